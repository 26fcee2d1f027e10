// zqwPathBrowserView: the page of one directory: its files with their
// state, its subdirectories (the depots at the root), the recent activity
// under it, and the directory reports of the Show menu. One listing pane
// takes the output of every command, which the view runs in a fixed order.
#pragma once

#include "zqwview.h"

class zqwFilePane;

class zqwPathBrowserView : public zqwView {
 public:
  zqwPathBrowserView(zqwRequest &r, AllCommands code);

  void RenderTitle(bool brief) override;
  void RenderContent() override;
  int RenderUpdateOK() override;
  void RenderMenu() override;

  // Queues fstat of the names the pane collected ("-C" first with
  // clientSyntax); nothing without names.
  void fstatFileList(zqwFilePane &pane, bool clientSyntax);
  // Lists the local directory of the path: its files through fstat, or
  // its subdirectories straight to the pane. Answers the entries handled.
  int ListLocalDir(zqwFilePane &pane, bool files);

 private:
  // Waits for the queued commands; true when the pane stopped the page.
  bool WaitStop(zqwFilePane &pane);

  // 1 when dir lies in the client's root as the server has it, with no
  // "." or ".." component (asks the server once per page).
  int InsideClientRoot(const StrPtr &dir);

  AllCommands code;
  int rootLookedUp = 0;
  StrBuf clientRoot;
};
