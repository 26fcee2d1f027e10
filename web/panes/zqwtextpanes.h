// Panes that show a command's plain output: the command and its result
// lines (zqwCmdPane), diffs (zqwDiffPane), a depot file's text
// (zqwPrintPane), a workspace file's text (zqwReadLocalPane), a file's
// bytes as the whole response (zqwMimeContentPane), and the probe that
// only notes a refused password (zqwPasswdTestPane).
#pragma once

#include "zqwpane.h"

class zqwCmdPane : public zqwPane {
 public:
  // command: the command line shown above the results, as text; or as
  // markup whose user-supplied parts the caller escaped.
  zqwCmdPane(zqwView &v, zqwRequest &r, const char *command);
  zqwCmdPane(zqwView &v, zqwRequest &r, const zqwStrBuf &commandMarkup);
  ~zqwCmdPane() override;
  void Begin() override;
  void End() override;
  void RenderInfo(const char *text) override;
  void RenderError(const char *text, bool escape) override { RenderErrorList(text, escape); }

 private:
  int cmdBegun;
  zqwStrBuf command;
};

class zqwDiffPane : public zqwPane {
 public:
  zqwDiffPane(zqwView &v, zqwRequest &r) : zqwPane(v, r), tableOpen(0), outputSeen(0) {}
  ~zqwDiffPane() override;
  void Begin() override;
  void RenderText(const char *text) override;
  void End() override;
  void RenderInfo(const char *text) override;

 private:
  int tableOpen;
  int outputSeen;
};

// The text of a file in a one-cell table.
class zqwTextBlockPane : public zqwPane {
 public:
  // name: the pane's name in its comments ("PRINT", "READ LOCAL").
  zqwTextBlockPane(zqwView &v, zqwRequest &r, const char *name)
      : zqwPane(v, r), tableOpen(0), name(name) {}
  void Begin() override;
  void End() override;

 protected:
  // Writes bytes of the file, escaped, up to the page-content limit.
  void Text(const char *data, int length);
  int tableOpen;

 private:
  const char *name;
};

class zqwPrintPane : public zqwTextBlockPane {
 public:
  zqwPrintPane(zqwView &v, zqwRequest &r) : zqwTextBlockPane(v, r, "PRINT") {}
  ~zqwPrintPane() override;
  void RenderText(const char *text) override { Text(text, (int)strlen(text)); }
  void RenderBinary(const char *data, int length) override { Text(data, length); }
};

// Shows the workspace file named by an fstat record's clientFile, read in
// pieces and never past the page-content limit.
// The workspace copy (fstat's clientFile), read only when it lies inside
// the client root once links are resolved.
class zqwReadLocalPane : public zqwTextBlockPane {
 public:
  zqwReadLocalPane(zqwView &v, zqwRequest &r, const char *clientRoot)
      : zqwTextBlockPane(v, r, "READ LOCAL"), root(clientRoot ? clientRoot : "") {}
  ~zqwReadLocalPane() override;
  void Render(StrDict *record) override;

 private:
  StrBuf root;
};

// A file's bytes as the response. The header goes out before the first
// byte: a status line, the content type the view chose, and the headers
// that keep a browser from reading depot bytes as something else or
// running them as a page of zqweb's origin. A response has one status
// line, whatever comes after.
class zqwMimeContentPane : public zqwPane {
 public:
  zqwMimeContentPane(zqwView &v, zqwRequest &r, const char *contentType = nullptr);
  ~zqwMimeContentPane() override;
  void RenderText(const char *text) override;
  void RenderBinary(const char *data, int length) override;
  void End() override;
  void RenderError(const char *text, bool escape) override;

 private:
  void Header(const char *type);
  int dataWritten;
  int headerWritten;
  StrBuf contentType;
};

class zqwPasswdTestPane : public zqwPane {
 public:
  zqwPasswdTestPane(zqwView &v, zqwRequest &r) : zqwPane(v, r), passwordError(0) {}
  ~zqwPasswdTestPane() override;
  void Render(StrDict *) override {}
  void RenderError(const char *text, bool escape) override;
  int HadPasswordError() const { return passwordError; }

 private:
  int passwordError;
};
