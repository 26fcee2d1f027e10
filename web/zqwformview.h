// The pages of one specification, the forms that edit one, the lists, a
// changelist's description, a diff of two revisions, the submitted
// changelists of a path or file, the pending changelist and submit pages
// and the choice of files to add. Most differ only in title, pane and
// command, and are rows of one table (zqwObjectView); the rest follow.
//
// A name from the URL that would act as an option of the command (it
// begins with "-") is refused, as is a flag or a number argument that the
// page's own links never post.
#pragma once

#include "zqwrunview.h"
#include "zqwview.h"

class zqwPane;

struct zqwObjectRow;

class zqwObjectView : public zqwView {
 public:
  // code: one of 10, 11, 13, 14, 15, 16, 17, 75, 76, 77, 80, 81, 82, 103.
  zqwObjectView(zqwRequest &r, AllCommands code);
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;

 private:
  const zqwObjectRow *page;
  bool mine;
};

class zqwDiff2View : public zqwView {
 public:
  explicit zqwDiff2View(zqwRequest &r) : zqwView(r) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;
};

class zqwChangesProcessorView : public zqwView {
 public:
  zqwChangesProcessorView(zqwRequest &r, AllCommands code);
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;
  int RenderUpdateOK() override;
};

// 12 the pending changelist, 23 the submit page.
class zqwChangePendingEditView : public zqwView {
 public:
  zqwChangePendingEditView(zqwRequest &r, bool submit) : zqwView(r), submit(submit) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;

 private:
  bool submit;
};

class zqwAddSelectView : public zqwRunView {
 public:
  explicit zqwAddSelectView(zqwRequest &r) : zqwRunView(r) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;
};

// The page makers: the object pages and lists, diff2 (19), the submitted
// changelists (43, 69), the pending changelist (12) and submit (23) pages,
// and the add selection (101).
void zqwObjectPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwDiff2Page(zqwRequest &r, AllCommands code, const char *arg);
void zqwChangesProcessorPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwPendingPage12(zqwRequest &r, AllCommands code, const char *arg);
void zqwAddSelectPage(zqwRequest &r, AllCommands code, const char *arg);
