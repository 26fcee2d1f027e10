// Where the files a command names may lie: the workspace root the server reports, so that commands
// work from anywhere inside the workspace.

#include "clientroot.h"

#include <cstring>

#include "clientapi.h"

namespace {

const char *const kFileCommands[] = {"add",     "delete",    "diff",   "edit", "flush",   "get",
                                     "integ",   "integrate", "lock",   "open", "refresh", "reopen",
                                     "resolve", "revert",    "submit", "sync", "unlock",  nullptr};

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

}  // namespace

int ClientTouchesFiles(const char *cmd) {
  for (int i = 0; cmd && kFileCommands[i]; i++)
    if (!strcmp(cmd, kFileCommands[i])) return 1;
  return 0;
}

void ClientLearnRoot(ClientApi &api) {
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
