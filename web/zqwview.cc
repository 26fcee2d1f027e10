// zqwView: the base of every page.

#include "zqwview.h"

#include <cstring>

#include "pathguard.h"
#include "zqwinfopane.h"
#include "zqwmenupane.h"

zqwView::~zqwView() {}

// The empty line ends the headers, so whatever is written to the request after this call is page
// body.
void zqwView::RenderHtmlHeader() {
  request << "HTTP/1.0 200 OK\n"_html
          << "Server: ZQWeb/2001.1/LINUX24X86/25842\n"_html
          << "Content-Type: text/html\n"_html
          << "\n"_html;
}

void zqwView::Render() {
  RenderHtmlHeader();
  request << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"\n"_html
          << "\"http://www.w3.org/TR/REC-html40/loose.dtd\">\n"_html
          << "<HTML>\n"_html
          << "<HEAD>\n"_html
          << "  <TITLE>ZQWeb - "_html;
  // The title lands between the TITLE tags, so an override should write plain text, not markup.
  RenderTitle(false);
  request << "</TITLE>\n"_html
          << "  <STYLE TYPE=\"text/css\"><!--\n"_html
          << "  A { text-decoration: none }\n"_html
          << "  UL.none {list-style-type: none}\n"_html
          << "  .f1 {color:#999999; font-size:small}\n"_html
          << "  .f2 {color:#999999; font-size:smaller}\n"_html
          << "  .f3 {color:#999999; font-size:small; font-style:italic}\n"_html
          << "  .f4 {font-weight:bold; font-size:small}\n"_html
          << "  --></STYLE>\n"_html;
  // The BASE element comes before the body because it sets how the browser resolves every relative
  // link in the parts below.
  zqwStrBuf baseTag;
  baseTag << "  <BASE HREF=\""_html;
  baseTag.AppendURL(request.GetBase());
  baseTag << "\">\n"_html;
  request << baseTag << "</HEAD>\n"_html
          << "<BODY BGCOLOR=\"#ffffff\" LINK=\"#0000cc\" VLINK=\"#0000cc\">\n"_html
          << "<A NAME=\"Top\"></A>\n"_html;
  RenderInfo();
  // The returned int is dropped here, so an override cannot stop the page through it.
  if (!request.HideRecentChanges()) RenderUpdateOK();
  RenderMenu();
  RenderContent();
  RenderCopyright();
  request << "</BODY>\n"_html
          << "</HTML>\n"_html;
}

void zqwView::RenderTitle(bool) {}

void zqwView::RenderContent() {}

int zqwView::RenderUpdateOK() {
  return 1;
}

void zqwView::RenderInfo() {
  // The pane lives on the stack for this one call and borrows both the view and the request.
  zqwInfoPane info(*this, request);
  info.Render(nullptr);
}

void zqwView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_MINI, "pathbrowser");
  menu.Render(nullptr);
}

void zqwView::RenderCopyright() {
  request << "<P>\n"_html
          << "  <HR WIDTH=\"100%\" SIZE=\"1\">\n"_html
          << "  <i>\n"_html
          << "  <FONT SIZE=\"-1\" COLOR=\"#999999\">\n"_html
          << "  Copyright (c) 2001 the ZQWeb developers. All rights reserved.\n"_html
          << "  </FONT>\n"_html
          << "  </i>\n"_html
          << "</P>\n"_html;
}

void zqwView::RenderError(const char *message) {
  // The message lacks the _html suffix that marks literal markup, so tags inside it show up as
  // text.
  request << "<FONT COLOR=red>"_html << message << "</FONT>\n"_html;
}

bool zqwView::HasDirPattern(const char *path) {
  // Three dots in a row are needed: "/a/..." matches, while "/a/../b" does not. The path must not
  // be null, since strchr and strstr both read it.
  return strchr(path, '*') || strstr(path, "...");
}

bool zqwView::ResolvesInsideRoot(const StrPtr &path, const StrPtr &root) {
  // Empty or relative arguments answer false before the guard is set up.
  if (!root.Length() || root[0] != '/' || !path.Length() || path[0] != '/') return false;
  PathGuard guard;
  guard.SetRoot(root);
  Error e;
  // kRootToo admits the root itself, and kFollowLast makes a final link count by its target: with
  // root "/ws", a link "/ws/a" to "/etc" gives false. Error details are discarded, so a failed
  // check looks the same as a path outside.
  return guard.Check(path, PathGuard::kFollowLast | PathGuard::kRootToo, &e) != 0;
}
