// zqwCmdView: runs one server command on the current page's object and
// shows its result: the sync, lock, unlock, revert, edit and delete links
// of the current file or directory, the saved change, client and user
// forms, and the server information. Its second constructor answers the
// buttons of the pending changelist form.
//
// What a request may make these commands do is fixed here: each command
// takes only the flags its own links post, an argument never begins with
// "-", only the change, client and user forms are read from a posted
// body, and of the pending changelist form's own actions only "change"
// and "submit" run as commands.
#pragma once

#include "strdict.h"
#include "zqwview.h"

class zqwCmdView : public zqwView {
 public:
  zqwCmdView(zqwRequest &r, const char *command);
  // The pending changelist form.
  explicit zqwCmdView(zqwRequest &r);

  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;

  // Whether the command may take the flag from a link.
  static bool FlagAllowed(const char *command, const StrPtr &flag);

 private:
  StrBuf command;
  StrArray flags;
  StrBuf argument;
  bool useFormInput;
  bool takePostedFiles;
  // The request asked for something the command does not take.
  bool refused;
};

// The page makers: a command view with the row's command word, and the
// pending changelist form (6).
void zqwCmdPage(zqwRequest &r, AllCommands code, const char *command);
void zqwPendingFormPage(zqwRequest &r, AllCommands code, const char *arg);
