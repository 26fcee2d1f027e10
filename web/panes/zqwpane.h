// zqwPane: the base of every pane. A pane renders one server command's
// output, or one fixed block of a page, as HTML. It is a ClientUser: a view
// hands it to a command (zqwRequest::zq) and the client library delivers
// the command's records, text, errors and end through the callbacks, which
// this class turns into a few rendering steps for subclasses: Begin once
// per command, Render per tagged record (a form record arrives decoded),
// RenderText, RenderBinary, RenderInfo, RenderError, and End.
//
// Everything a pane writes goes through the request, which counts it
// against the page-content limit. Text from the server or the URL is
// always escaped; a `markup` argument must be markup this code built
// (zqwHtml or zqwStrBuf).
//
// Every pane's output is framed by "<!-- BEGIN NAME PANE -->" and
// "<!-- END NAME PANE -->" lines. Panes that write their own frame pass no
// name; a pane that passes one gets the two lines from the framework,
// around Begin and after End.
//
// The view a pane belongs to lives in the views' library above this one:
// panes use only its virtual and inline members.
#pragma once

#include "clientuser.h"
#include "spec.h"
#include "zqwrequest.h"
#include "zqwstrbuf.h"
#include "zqwview.h"

class zqwPane : public ClientUser {
 public:
  // frameName: the pane's name in capitals for the framework's comments,
  // or null when the pane writes its own.
  zqwPane(zqwView &v, zqwRequest &r, const char *frameName = nullptr);
  ~zqwPane() override;
  zqwPane(const zqwPane &) = delete;
  zqwPane &operator=(const zqwPane &) = delete;

  // The server asks for a form's text: it is built from the posted form
  // with the form definition of the call being served.
  void InputData(StrBuf *buf, Error *e) override;
  void HandleError(Error *err) override { DoHandleError(err, false); }
  void OutputError(const char *text) override;
  void OutputInfo(char level, const char *text) override;
  void OutputBinary(const char *data, int length) override;
  void OutputText(const char *data, int length) override;
  void OutputStat(StrDict *record) override;
  // Compares two files for a diff the server asks the client to show; the
  // difference arrives as OutputText, at most as much as the page may
  // still hold.
  void Diff(FileSys *a, FileSys *b, int doPage, const char *diffFlags, Error *e) override;
  // A command that asks for a terminal, an editor or a merge program gets
  // an error instead: the console is zqweb's host's, not the browser's,
  // and waiting on it would hang the request. A paused error is shown on
  // the page.
  void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) override;
  void ErrorPause(const char *text, Error *e) override;
  void Edit(FileSys *f, Error *e) override;
  void Merge(FileSys *base, FileSys *theirs, FileSys *yours, FileSys *result, Error *e) override;
  void Help(const char *const *) override {}
  void Finished() override;

  // Subclasses' rendering steps; each writes nothing here.
  virtual void Begin() {}
  virtual void Render(StrDict *) {}
  virtual void RenderText(const char *) {}
  virtual void RenderBinary(const char *, int) {}
  virtual void End() {}
  // A pane that expects tagged output takes informational text as the
  // sign of a server too old for it.
  virtual void RenderInfo(const char *text);
  // The plain error line: "<BR>", the red text, "<BR>". With escape set the
  // text is escaped; without, it is markup built by this code.
  virtual void RenderError(const char *text, bool escape);

  // Turns a server error into an error line; quiet drops errors below the
  // failed severity.
  void DoHandleError(Error *err, bool quiet);
  // Error lines in the other layouts, with RenderError's single-error rule.
  void RenderErrorTbl(const char *text, bool escape);
  void RenderErrorList(const char *text, bool escape);
  void RenderErrorUList(const char *text, bool escape);
  // "<FONT COLOR=red>", the text, "</FONT>" into out.
  static void RenderErrorTxt(zqwStrBuf &out, const char *text, bool escape);

  // The linked path header of browser pages: depot syntax, or a path
  // under the workspace root.
  void OutputHeader(const char *path, bool isFile, bool big, bool depotSyntax);
  void OutputDirectoryHeader(const char *path, bool isFile, bool big);
  void OutputRootedDirectoryHeader(const char *path, bool isFile, bool big);
  void OutputIcon(const char *name, int height, int width, const char *alt, bool noBorder);
  // prefix, <A HREF="url">, text, </A>, suffix; base null is the current
  // page. The three pieces are markup.
  void OutputHREF(zqwHtml prefix, const char *base, AllCommands ac, StrBufDict *args,
                  const zqwStrBuf &text, zqwHtml suffix);
  // 1 once the page is past its content limit (the warning is written the
  // first time), else 0. Listing panes call it before each row.
  int CheckContentLimit();
  int FatalError() const { return fatal; }

  // The message of a server too old for zqweb.
  static const char kOldServer[];

 protected:
  zqwView &view;
  zqwRequest &request;
  Spec *spec;  // the current record's form definition, during OutputStat
  int begun;
  int fatal;
  int errorShown;
  int singleError;
  int limitWarned;

  void BeginOnce();
  // Whether the server speaks the protocol level zqweb needs.
  int ServerNewEnough();
  // A base from the current page with one state argument changed, then
  // more changes on that base.
  void BaseWith(StrBuf &out, const char *name, const char *value);
  void BaseWith(StrBuf &out, const StrBuf &from, const char *name, const char *value);
  // One error line in a layout: before, the red text, after.
  // The page's node as an encoded link relative to the page's base.
  void NodeURL(StrBuf &out);
  // A name (a file, a client, a user...) as an encoded link relative to
  // the page's base: never read as a scheme or another host.
  static void NameURL(const StrPtr &name, StrBuf &out);
  void ErrorLine(zqwHtml before, const char *text, bool escape, zqwHtml after);

 private:
  const char *frameName;
};
