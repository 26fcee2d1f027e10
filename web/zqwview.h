// zqwView: the base of every page. Render writes the status and header
// lines, the HTML skeleton and the page's parts in a fixed order: banner,
// recent activity, menu bar, content, copyright. A view overrides the parts
// it fills; views that answer with something other than an HTML page (the
// 401 challenge, redirects, icons, raw content) override Render itself.
//
// A view is made per request by the action dispatch (zqwactions.cc),
// rendered once and destroyed. Its output goes through the request.
#pragma once

#include "zqwrequest.h"

class zqwView {
 public:
  explicit zqwView(zqwRequest &r) : request(r), fromFileBrowser(0) {}
  virtual ~zqwView();
  zqwView(const zqwView &) = delete;
  zqwView &operator=(const zqwView &) = delete;

  virtual void Render();
  // The page's title text (after "ZQWeb - "); brief for short forms.
  virtual void RenderTitle(bool brief);
  virtual void RenderContent();
  // Recent activity; 0 stops nothing here, the result is for views.
  virtual int RenderUpdateOK();
  // The banner and the menu bar; the panes that fill them are not part of
  // the engine, so the base writes nothing yet.
  virtual void RenderInfo();
  virtual void RenderMenu();
  virtual void RenderCopyright();
  // "<FONT COLOR=red>", the message HTML-escaped, "</FONT>\n".
  virtual void RenderError(const char *message);

  int IsFromFileBrowser() const { return fromFileBrowser; }
  // Whether the path holds "*" or "...".
  static bool HasDirPattern(const char *path);

  // The status and header lines of an HTML page and the empty line after
  // them.
  void RenderHtmlHeader();

 protected:
  zqwRequest &request;
  int fromFileBrowser;
};
