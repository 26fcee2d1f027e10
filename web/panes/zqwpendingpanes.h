// The pending changelist page and the submit selection. One
// zqwChangePendingEditPane takes the output of three commands in turn (the
// changelist form, its opened files, the user's other pending changelists)
// and writes one form that posts to the pending changelist command page
// (action 6). zqwSubmitDefPane writes the small "Select files to submit:"
// form of the Run menu, which posts to the submit page (action 23).
#pragma once

#include "zqwspecpane.h"

class zqwChangePendingEditPane : public zqwSpecEditPane {
 public:
  // ownerTestOff: the changelist counts as the user's own whoever its
  // User field names (the submit page).
  zqwChangePendingEditPane(zqwView &v, zqwRequest &r, bool ownerTestOff);
  void Begin() override;
  void Render(StrDict *values) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorTbl(text, escape); }
  void DrawSubmitButton() override;
  int IgnoreField(const char *name) override;
  int CustomField(const char *name, int width, StrDict *data) override;
  void GetAction(StrBuf &title, StrBuf &url) override;

 private:
  void Close();
  void ReopenButton();

  int phase;
  int ownerTestOff;
  int filesRowPending;
  int moveListPending;
  int foreign;
};

class zqwSubmitDefPane : public zqwPane {
 public:
  zqwSubmitDefPane(zqwView &v, zqwRequest &r, bool isFile) : zqwPane(v, r), isFile(isFile) {}
  void Begin() override;
  void Render(StrDict *) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorList(text, escape); }
  // The form without the file choice, with no command run.
  void RenderPathOnly();
  void GetAction(StrBuf &url);

 private:
  int isFile;
};
