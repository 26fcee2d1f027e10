// zq: the command-line client. Global options, then a command sent to the
// server as "user-<command>" with the remaining words as its arguments;
// the console ClientUser does the rest.

#include <cstring>

#include "clientapi.h"
#include "clientroot.h"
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
  if (ClientTouchesFiles(cmd)) ClientLearnRoot(api);
  api.SetArgv(argc, argv);
  api.Run(cmd);

  int failed = api.Final(&e);
  if (e.Test()) ui.HandleError(&e);
  return failed ? 1 : 0;
}
