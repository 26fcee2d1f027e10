// Depot file contents: the file itself as the browser fetches a document
// (zqwMimeContentView), the file as plain text (zqwTextContentView), and
// the file's text inside a page (zqwPrintView).
#pragma once

#include "zqwview.h"

class zqwMimeContentView : public zqwView {
 public:
  explicit zqwMimeContentView(zqwRequest &r) : zqwView(r) {}
  void Render() override;

  // The file argument: the path with "#" and the state's rev1, else "@"
  // and the snapshot revision.
  void FileArgument(StrBuf &out);
  // The content type of a depot file by its name's extension; a name
  // without a known one is sent as bytes to save.
  static const char *ContentType(const StrPtr &path);
};

class zqwTextContentView : public zqwMimeContentView {
 public:
  explicit zqwTextContentView(zqwRequest &r) : zqwMimeContentView(r) {}
  void Render() override;
};

class zqwPrintView : public zqwView {
 public:
  explicit zqwPrintView(zqwRequest &r) : zqwView(r) { fromFileBrowser = 1; }
  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;
};
