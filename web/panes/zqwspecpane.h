// Form panes: a server form (its definition in specdef, its text in data,
// decoded by the framework) written field by field in the definition's
// order, read-only as a two-column table (zqwSpecPane) or as an HTML form
// that posts the edited fields back (zqwSpecEditPane). Subclasses choose
// the fields left out and may write a field themselves. Both write every
// error line, not only the first.
#pragma once

#include "zqwpane.h"

class zqwSpecPane : public zqwPane {
 public:
  zqwSpecPane(zqwView &v, zqwRequest &r);
  ~zqwSpecPane() override;

  void Begin() override;
  void Render(StrDict *values) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorTbl(text, escape); }

  // Non-zero for a field the pane leaves out.
  virtual int IgnoreField(const char *tag) = 0;
  // Non-zero when the pane has written the field's row itself.
  virtual int CustomField(const char *tag, StrDict *values) = 0;

  // A date value as "YYYY/MM/DD hh:mm" in local time; the value itself
  // when it is no date.
  static void FormatDate(const StrPtr &value, StrBuf &out);
};

class zqwSpecEditPane : public zqwPane {
 public:
  zqwSpecEditPane(zqwView &v, zqwRequest &r);
  ~zqwSpecEditPane() override;

  void Begin() override;
  void Render(StrDict *values) override;
  void End() override;
  void RenderError(const char *text, bool escape) override { RenderErrorList(text, escape); }

  virtual void DrawSubmitButton();
  virtual int IgnoreField(const char *tag) = 0;
  // size: the field's display width.
  virtual int CustomField(const char *tag, int size, StrDict *values) = 0;
  // The form's title and the encoded URL it posts to.
  virtual void GetAction(StrBuf &title, StrBuf &url) = 0;

 protected:
  // The hidden input that carries a field's value back to the server.
  void HiddenField(const char *tag, const StrPtr *value);
};
