// zqwMenuProcessorView: the entries of the Run menu of the directory and
// file pages. An operation that needs choices shows its form, filled with
// the user's pending changelists and the candidate files; one that needs
// none (remove, lock, unlock or revert one file) runs at once.
#pragma once

#include "zqwview.h"

class zqwPane;

class zqwMenuProcessorView : public zqwView {
 public:
  zqwMenuProcessorView(zqwRequest &r, AllCommands code);
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  int RenderUpdateOK() override { return 1; }
  void RenderMenu() override;

 private:
  void doPendingChanges(zqwPane *pane);
  void doFstat(zqwPane *pane);
  void doError(const char *message);
  // "opened" or "fstat" with the arguments and P + "..." .
  void RunTree(const char *command, zqwPane *pane, const char *option = nullptr);
  void RunStatus(const char *title, const char *command, const char *flag, const char *suffix);

  AllCommands code;
  StrBuf titleText;
};

void zqwMenuProcessorPage(zqwRequest &r, AllCommands code, const char *arg);
