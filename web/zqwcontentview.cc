// Depot file contents: the file itself as the browser fetches a document (zqwMimeContentView), the
// file as plain text (zqwTextContentView), and the file's text inside a page (zqwPrintView).

#include "zqwcontentview.h"

#include <strings.h>

#include <cstring>

#include "zqwmenupane.h"
#include "zqwtextpanes.h"

// The state's rev1 wins over a snapshot: "//depot/a.c" with rev1 3 gives "//depot/a.c#3", with sr
// 120 and no rev1 "//depot/a.c@120". With neither, the path stays bare.
void zqwMimeContentView::FileArgument(StrBuf &out) {
  out.Set(request.GetPath());
  if (StrPtr *rev = request.GetStateArg("rev1")) {
    out.Append("#");
    out.Append(rev);
    return;
  }
  StrPtr *sr = request.GetDynArg("sr");
  // An empty sr in the dynamic arguments counts as absent and falls back to the state's value.
  if (!sr || !sr->Length()) sr = request.GetStateArg("sr");
  if (sr && sr->Length()) {
    out.Append("@");
    out.Append(sr);
  }
}

const char *zqwMimeContentView::ContentType(const StrPtr &path) {
  static const struct {
    const char *ext, *type;
  } kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},  {"txt", "text/plain"},
      {"c", "text/plain"},        {"h", "text/plain"},   {"cc", "text/plain"},
      {"css", "text/css"},        {"xml", "text/xml"},   {"gif", "image/gif"},
      {"png", "image/png"},       {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"pdf", "application/pdf"},
  };
  const char *slash = strrchr(path.Text(), '/');
  // The search starts at the last slash, so a dot in a directory name is not taken for an
  // extension: "//depot/v1.html/readme" has none. Case is ignored, so "A.TXT" is text/plain.
  const char *dot = strrchr(slash ? slash : path.Text(), '.');
  if (dot)
    for (auto &t : kTypes)
      if (!strcasecmp(dot + 1, t.ext)) return t.type;
  return "application/octet-stream";
}

void zqwMimeContentView::Render() {
  StrBuf f;
  FileArgument(f);
  // The type comes from the path without its revision, because "a.html#3" would have the extension
  // "html#3" and match no row.
  zqwMimeContentPane pane(*this, request, ContentType(request.GetPath()));
  const char *argv[] = {"-q", f.Text()};
  request.zq("print", 2, argv, &pane);
  request.zqWait();
}

// Same file argument as the base class, but the type is fixed, so an HTML file is sent as its
// source text.
void zqwTextContentView::Render() {
  StrBuf f;
  FileArgument(f);
  zqwMimeContentPane pane(*this, request, "text/plain");
  const char *argv[] = {"-q", f.Text()};
  request.zq("print", 2, argv, &pane);
  request.zqWait();
}

void zqwPrintView::RenderTitle(bool brief) {
  if (brief)
    request << "Print"_html;
  else
    request << "Print "_html << request.GetPath();
}

void zqwPrintView::RenderContent() {
  StrBuf f(request.GetPath());
  // The revision is read from the dynamic arguments here, not from the state as in FileArgument,
  // and no snapshot is applied.
  if (StrPtr *rev = request.GetDynArg("rev1")) {
    f.Append("#");
    f.Append(rev);
  }
  request << "<b>Print "_html << f << ":</b><BR><BR>\n"_html;
  zqwPrintPane pane(*this, request);
  const char *argv[] = {"-q", f.Text()};
  request.zq("print", 2, argv, &pane);
  request.zqWait();
}

void zqwPrintView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_MINI, "filebrowser");
  menu.Render(nullptr);
}
