// The integrate and resolve processors. zqwIntegProcessorView turns the
// integrate form (two paths or a branch view, direction, revisions,
// pattern, changelist, flags) into one "integrate" command or its preview.
// zqwResolveProcessorView answers the resolve form and the resolve links:
// an automatic resolve or its preview runs here; an interactive one first
// asks the server whether anything needs resolving, then starts the
// command-line client in a terminal window of its own.
//
// Posted values never become options: paths, branch names and changelists
// that begin with "-" are refused, and flags and resolve choices must be
// among those the forms and links offer. The interactive client is started
// without a shell, its password in its environment only; the terminal
// program is the setting ZQTERMINAL.
#pragma once

#include "clientuser.h"
#include "strdict.h"
#include "zqwrunview.h"

class zqwIntegProcessorView : public zqwView {
 public:
  explicit zqwIntegProcessorView(zqwRequest &r)
      : zqwView(r), integType(1), preview(false), haveAction(false) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;

 private:
  void Arg(const StrPtr &a);
  int integType;
  bool preview;
  bool haveAction;
  StrBuf title;
};

class zqwResolveHelper : public ClientUser {
 public:
  zqwResolveHelper() : resolveNeeded(true) {}
  void HandleError(Error *err) override;
  void OutputError(const char *) override {}
  void OutputInfo(char, const char *) override {}
  void OutputBinary(const char *, int) override {}
  void OutputText(const char *, int) override {}
  void OutputStat(StrDict *) override {}
  void Finished() override {}
  bool resolveNeeded;
};

class zqwResolveProcessorView : public zqwRunView {
 public:
  zqwResolveProcessorView(zqwRequest &r, bool fromForm)
      : zqwRunView(r), preview(false), fromForm(fromForm) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;

  // Starts "zq [-c client] [-p port] [-u user] resolve flags files" in a
  // terminal window and does not wait for it.
  static void LaunchInteractiveResolve(StrArray &flags, zqwRequest &r, StrArray &files);
  // The resolve choices the form and the links offer.
  static bool ModeAllowed(const StrPtr &mode);

 private:
  bool preview;
  bool fromForm;
};

// The page makers: integrate (95), resolve from its form (89) and from a
// link (2).
void zqwIntegPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwResolvePage(zqwRequest &r, AllCommands code, const char *arg);
