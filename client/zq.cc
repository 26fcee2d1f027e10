// zq: the command-line client. Global options, then a command sent to the
// server as "user-<command>" with the remaining words as its arguments;
// the console ClientUser does the rest.

#include <cstring>

#include "clientapi.h"
#include "options.h"
#include "signaler.h"

namespace {

const char kUsage[] =
    "zq [ -c client -d dir -H host -p port -P password -u user ] cmd [ args ... ]";

// print -o writes the file the user named, wherever it is: let that one
// path past the workspace boundary.
void AllowPrintOutput(ClientApi &api, int argc, char **argv) {
  Options opts;
  Error e;
  opts.Parse(argc, argv, "o:q", OPT_ANY, nullptr, &e);
  if (e.Test()) return;
  for (int i = 0; StrPtr *o = opts.GetValue('o', i); i++) {
    api.AllowPath(o);
    // The server may name it relative to the cwd setting instead.
    if (o->Length() && (*o)[0] != '/') {
      StrBuf rooted(*api.GetCwd());
      rooted << "/" << *o;
      api.AllowPath(&rooted);
    }
  }
}

// Commands whose server names workspace files.
const char *const kFileCommands[] = {"add",     "delete",    "diff",   "edit", "flush",   "get",
                                     "integ",   "integrate", "lock",   "open", "refresh", "reopen",
                                     "resolve", "revert",    "submit", "sync", "unlock",  nullptr};

int TouchesFiles(const char *cmd) {
  for (int i = 0; cmd && kFileCommands[i]; i++)
    if (!strcmp(cmd, kFileCommands[i])) return 1;
  return 0;
}

// Keeps what info says of the client's root, and says nothing.
class RootProbe : public ClientUser {
 public:
  void OutputInfo(char, const char *data) override {
    static const char kRoot[] = "Client root: ";
    static const char kName[] = "Client name: ";
    if (!strncmp(data, kRoot, sizeof kRoot - 1)) root.Set(data + sizeof kRoot - 1);
    if (!strncmp(data, kName, sizeof kName - 1)) answered = 1;
    if (!strcmp(data, "Client unknown.")) unknown = 1;
  }
  void OutputError(const char *) override {}
  void HandleError(Error *) override {}
  StrBuf root;
  int answered = 0;
  int unknown = 0;
};

// Files the server names are confined to the workspace root, not to the
// current directory, so that commands work from anywhere inside it. A
// client that has no root keeps only the rules on "." and ".." components
// and links; when info does not answer, the current directory stays the
// boundary.
void LearnRoot(ClientApi &api) {
  RootProbe probe;
  api.SetArgv(0, nullptr);
  api.Run("info", &probe);
  if (probe.root.Length()) {
    api.SetRoot(&probe.root);
  } else if (probe.answered && !probe.unknown) {
    StrBuf top("/");
    api.SetRoot(&top);
  }
}

}  // namespace

int main(int argc, char **argv) {
  ClientUser ui;
  ClientApi api(&ui);
  Error e;

  argc--;
  argv++;
  Options opts;
  opts.Parse(argc, argv, "c:d:H:p:P:u:", OPT_OPT, kUsage, &e);
  if (e.Test()) {
    ui.HandleError(&e);
    return 1;
  }

  if (StrPtr *v = opts['d']) api.SetCwd(v);
  if (StrPtr *v = opts['c']) api.SetClient(v);
  if (StrPtr *v = opts['H']) api.SetHost(v);
  if (StrPtr *v = opts['p']) api.SetPort(v);
  if (StrPtr *v = opts['P']) api.SetPassword(v);
  if (StrPtr *v = opts['u']) api.SetUser(v);

  const char *cmd = argc > 0 ? argv[0] : nullptr;
  if (cmd) {
    argc--;
    argv++;
  }
  if (cmd && !strcmp(cmd, "print")) AllowPrintOutput(api, argc, argv);

  api.Init(&e);
  if (e.Test()) {
    ui.HandleError(&e);
    return 1;
  }
  if (TouchesFiles(cmd)) LearnRoot(api);
  api.SetArgv(argc, argv);
  api.Run(cmd);

  int failed = api.Final(&e);
  if (e.Test()) ui.HandleError(&e);
  return failed ? 1 : 0;
}
