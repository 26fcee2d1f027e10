// The panes of the single-file page: the file's state against the depot
// and the workspace (zqwFileBrowserPane, fed by fstat) and its revision
// history (zqwFilelogPane, fed by filelog -l).
#pragma once

#include "zqwpane.h"

class zqwFileBrowserPane : public zqwPane {
 public:
  zqwFileBrowserPane(zqwView &v, zqwRequest &r);
  ~zqwFileBrowserPane() override;

  // A file the server does not know in workspace mode is shown as its
  // local link; every other error goes to the framework.
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  // Also the file page's own error lines, under the path header.
  void RenderError(const char *text, bool escape) override;

  // "Workspace:" and a file:// link to the local name; nothing for a
  // missing or empty file.
  void OutputWorkspaceLink(const StrPtr &name);
  // Whether the page may show the file as text: set by the last record,
  // 1 before any.
  int IsWriteable() const { return textFlag; }

 private:
  void Header(bool depotSyntax);
  void OpenedBy(StrDict *record);

  int textFlag;
  int headerDone;
};

class zqwFilelogPane : public zqwPane {
 public:
  zqwFilelogPane(zqwView &v, zqwRequest &r) : zqwPane(v, r), listOpen(0), records(0) {}
  ~zqwFilelogPane() override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorUList(text, escape); }

 private:
  void Revision(StrDict *record, int n, const StrBuf &fileBase, const StrBuf &rootBase);
  void Integration(StrDict *record, int n, int m);

  int listOpen;
  int records;
};
