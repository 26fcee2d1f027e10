// zqwView: the base of every page. Render writes the status and header
// lines, the HTML skeleton and the page's parts in a fixed order: banner,
// recent activity, menu bar, content, copyright. A view overrides the parts
// it fills; views that answer with something other than an HTML page (the
// 401 challenge, redirects, icons, raw content) override Render itself.
//
// A view is made per request by the action dispatch (zqwactions.cc),
// rendered once and destroyed. Its output goes through the request.
//
// The views' library stands above the panes (the banner and the menu bar
// are panes), while every pane holds the view it writes into: panes call
// only the virtual and inline members of this class.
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
  // Recent activity, on the pages that show it; the base writes nothing
  // and answers 1.
  virtual int RenderUpdateOK();
  // The banner; the mini menu bar with the help topic "pathbrowser".
  virtual void RenderInfo();
  virtual void RenderMenu();
  virtual void RenderCopyright();
  // "<FONT COLOR=red>", the message HTML-escaped, "</FONT>\n".
  virtual void RenderError(const char *message);

  int IsFromFileBrowser() const { return fromFileBrowser; }
  // Whether the path holds "*" or "...".
  static bool HasDirPattern(const char *path);
  // Whether the absolute local path is the client's root or lies below it
  // once the symbolic links on its way, its last component's too, are
  // resolved. "." and ".." components are refused.
  static bool ResolvesInsideRoot(const StrPtr &path, const StrPtr &root);

  // The status and header lines of an HTML page and the empty line after
  // them.
  void RenderHtmlHeader();

 protected:
  zqwRequest &request;
  int fromFileBrowser;
};
