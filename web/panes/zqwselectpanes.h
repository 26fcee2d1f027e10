// The remaining command forms of the Run menu: the first page of adding
// files (zqwAddSelectPane, fed the lines of "where"), the files-matching
// form (zqwMatchPane, no command), the integrate form (zqwIntegPane, fed
// the user's pending changelists) and the resolve form (zqwResolvePane,
// fed fstat records). Values written back into the forms are escaped and
// quoted.
#pragma once

#include "zqwspecpane.h"

class zqwAddSelectPane : public zqwPane {
 public:
  zqwAddSelectPane(zqwView &v, zqwRequest &r) : zqwPane(v, r), matchCount(0), formStarted(0) {}
  ~zqwAddSelectPane() override;
  void HandleError(Error *err) override;
  void Begin() override;
  void End() override;
  void RenderInfo(const char *line) override;
  void RenderError(const char *text, bool escape) override { RenderErrorList(text, escape); }
  virtual void GetAction(StrBuf &title, StrBuf &url);

  const StrBuf &LocalPath() const { return localPath; }

 private:
  int matchCount;
  int formStarted;
  StrBuf localPath;
};

class zqwMatchPane : public zqwSpecEditPane {
 public:
  zqwMatchPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  ~zqwMatchPane() override;
  void Render(StrDict *) override;
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override;
};

class zqwIntegPane : public zqwSpecEditPane {
 public:
  zqwIntegPane(zqwView &v, zqwRequest &r, bool singleFile)
      : zqwSpecEditPane(v, r), integType(singleFile ? 0 : 1), singleFile(singleFile) {}
  ~zqwIntegPane() override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void RenderError(const char *text, bool escape) override;
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override;

 private:
  void Buttons();
  int integType;
  int singleFile;
};

class zqwResolvePane : public zqwSpecEditPane {
 public:
  zqwResolvePane(zqwView &v, zqwRequest &r, bool singleFile)
      : zqwSpecEditPane(v, r), singleFile(singleFile), listStarted(0) {}
  ~zqwResolvePane() override;
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override;

 private:
  void HiddenFile(const StrPtr &file);
  int singleFile;
  int listStarted;
};
