// Changelists: the pending list (zqwChangesPane), the submitted list of a
// directory or a file with its range form (zqwSubmittedChangesPane), and
// one changelist's description (zqwDescribePane).
#pragma once

#include "zqwpane.h"

class zqwChangesPane : public zqwPane {
 public:
  // ownClientOnly: list only the changelists of the front end's client.
  zqwChangesPane(zqwView &v, zqwRequest &r, bool ownClientOnly)
      : zqwPane(v, r), ownClient(ownClientOnly) {}
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorUList(text, escape); }

 private:
  int ownClient;
};

class zqwSubmittedChangesPane : public zqwPane {
 public:
  zqwSubmittedChangesPane(zqwView &v, zqwRequest &r, bool isFile);
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void generateTitle();
  void doSubmitButton();

 private:
  StrPtr *Sr();
  int isFile;
  StrBuf lastChange;
  StrBuf title;
  int records;
};

class zqwDescribePane : public zqwPane {
 public:
  zqwDescribePane(zqwView &v, zqwRequest &r) : zqwPane(v, r) {}
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
};
