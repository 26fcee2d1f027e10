// The action table: which page each action code shows.

#include "zqwactions.h"

#include <cstring>

#include "zqwcmdview.h"
#include "zqwcontentview.h"
#include "zqwerrorview.h"
#include "zqwfilebrowserview.h"
#include "zqwformview.h"
#include "zqwhelpview.h"
#include "zqwiconview.h"
#include "zqwintegview.h"
#include "zqwmenuprocessorview.h"
#include "zqwpathbrowserview.h"
#include "zqwrelocateview.h"
#include "zqwrunview.h"

// Each placeholder row names in its comment the view that replaces it; its
// argument is the page's name until then (for command views, the server
// command the real row keeps).
const zqwAction zqwActionTable[kActionCount] = {
    /*   0 */ {zqwRelocatePage, nullptr},
    /*   1 */ {zqwCmdPage, "sync"},
    /*   2 */ {zqwResolvePage, nullptr},
    /*   3 */ {zqwCmdPage, "lock"},
    /*   4 */ {zqwCmdPage, "revert"},
    /*   5 */ {zqwCmdPage, "change"},
    /*   6 */ {zqwPendingFormPage, nullptr},
    /*   7 */ {zqwCmdPage, "client"},
    /*   8 */ {zqwCmdPage, "user"},
    /*   9 */ {zqwCmdPage, "unlock"},
    /*  10 */ {zqwObjectPage, nullptr},
    /*  11 */ {zqwObjectPage, nullptr},
    /*  12 */ {zqwPendingPage12, nullptr},
    /*  13 */ {zqwObjectPage, nullptr},
    /*  14 */ {zqwObjectPage, nullptr},
    /*  15 */ {zqwObjectPage, nullptr},
    /*  16 */ {zqwObjectPage, nullptr},
    /*  17 */ {zqwObjectPage, nullptr},
    /*  18 */ {zqwPrintPage, nullptr},
    /*  19 */ {zqwDiff2Page, nullptr},
    /*  20 */ {zqwIconPage, nullptr},
    /*  21 */ {zqwHelpPage, nullptr},
    /*  22 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  23 */ {zqwPendingPage12, nullptr},
    /*  24 */ {zqwCmdPage, "sync"},
    /*  25 */ {zqwCmdPage, "edit"},
    /*  26 */ {zqwCmdPage, "delete"},
    /*  27 */ {zqwCmdPage, "lock"},
    /*  28 */ {zqwCmdPage, "unlock"},
    /*  29 */ {zqwCmdPage, "revert"},
    /*  30 */ {zqwPathBrowserPage, nullptr},
    /*  31 */ {zqwMenuProcessorPage, nullptr},
    /*  32 */ {zqwMenuProcessorPage, nullptr},
    /*  33 */ {zqwMenuProcessorPage, nullptr},
    /*  34 */ {zqwMenuProcessorPage, nullptr},
    /*  35 */ {zqwMenuProcessorPage, nullptr},
    /*  36 */ {zqwMenuProcessorPage, nullptr},
    /*  37 */ {zqwMenuProcessorPage, nullptr},
    /*  38 */ {zqwMenuProcessorPage, nullptr},
    /*  39 */ {zqwMenuProcessorPage, nullptr},
    /*  40 */ {zqwMenuProcessorPage, nullptr},
    /*  41 */ {zqwMenuProcessorPage, nullptr},
    /*  42 */ {zqwMenuProcessorPage, nullptr},
    /*  43 */ {zqwChangesProcessorPage, nullptr},
    /*  44 */ {zqwMenuProcessorPage, nullptr},
    /*  45 */ {zqwMenuProcessorPage, nullptr},
    /*  46 */ {zqwMenuProcessorPage, nullptr},
    /*  47 */ {zqwMenuProcessorPage, nullptr},
    /*  48 */ {zqwMenuProcessorPage, nullptr},
    /*  49 */ {zqwMenuProcessorPage, nullptr},
    /*  50 */ {zqwMenuProcessorPage, nullptr},
    /*  51 */ {zqwMenuProcessorPage, nullptr},
    /*  52 */ {zqwMenuProcessorPage, nullptr},
    /*  53 */ {zqwMenuProcessorPage, nullptr},
    /*  54 */ {zqwMenuProcessorPage, nullptr},
    /*  55 */ {zqwMenuProcessorPage, nullptr},
    /*  56 */ {zqwPathBrowserPage, nullptr},
    /*  57 */ {zqwPathBrowserPage, nullptr},
    /*  58 */ {zqwPathBrowserPage, nullptr},
    /*  59 */ {zqwPathBrowserPage, nullptr},
    /*  60 */ {zqwPathBrowserPage, nullptr},
    /*  61 */ {zqwMenuProcessorPage, nullptr},
    /*  62 */ {zqwPathBrowserPage, nullptr},
    /*  63 */ {zqwMenuProcessorPage, nullptr},
    /*  64 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  65 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  66 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  67 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  68 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  69 */ {zqwChangesProcessorPage, nullptr},
    /*  70 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /*  71 */ {zqwPathBrowserPage, nullptr},
    /*  72 */ {zqwPathBrowserPage, nullptr},
    /*  73 */ {zqwRelocatePage, nullptr},
    /*  74 */ {zqwMenuProcessorPage, nullptr},
    /*  75 */ {zqwObjectPage, nullptr},
    /*  76 */ {zqwObjectPage, nullptr},
    /*  77 */ {zqwObjectPage, nullptr},
    /*  78 */ {zqwCmdPage, "info"},
    /*  79 */ {zqwMenuProcessorPage, nullptr},
    /*  80 */ {zqwObjectPage, nullptr},
    /*  81 */ {zqwObjectPage, nullptr},
    /*  82 */ {zqwObjectPage, nullptr},
    /*  83 */ {zqwPathBrowserPage, nullptr},
    /*  84 */ {zqwRelocatePage, nullptr},
    /*  85 */ {zqwFileOpPage, nullptr},
    /*  86 */ {zqwFileOpPage, nullptr},
    /*  87 */ {zqwFileOpPage, nullptr},
    /*  88 */ {zqwFileOpPage, nullptr},
    /*  89 */ {zqwResolvePage, nullptr},
    /*  90 */ {zqwFileOpPage, nullptr},
    /*  91 */ {zqwFileOpPage, nullptr},
    /*  92 */ {zqwFileOpPage, nullptr},
    /*  93 */ {zqwRelocatePage, nullptr},
    /*  94 */ {zqwRelocatePage, nullptr},
    /*  95 */ {zqwIntegPage, nullptr},
    /*  96 */ {zqwFileOpPage, nullptr},
    /*  97 */ {zqwRelocatePage, nullptr},
    /*  98 */ {zqwRelocatePage, nullptr},
    /*  99 */ {zqwAuthPage, nullptr},         // zqwAuthView
    /* 100 */ {zqwUnsupportedPage, nullptr},  // error view
    /* 101 */ {zqwAddSelectPage, nullptr},
    /* 102 */ {zqwRelocatePage, nullptr},
    /* 103 */ {zqwObjectPage, nullptr},
    /* 104 */ {zqwFilePage, nullptr},  // zqwFileBrowserView(code)
    /* 105 */ {zqwMenuProcessorPage, nullptr},
    /* 106 */ {zqwTextContentPage, nullptr},
};

namespace {

// The page of a view that is not built yet.
class zqwPendingView : public zqwView {
 public:
  // Only the pointer n is kept, so the string must outlive the view, and it must not be null;
  // zqwPendingPage replaces null with an empty string.
  zqwPendingView(zqwRequest &r, AllCommands c, const char *n) : zqwView(r), code(c), name(n) {}

  void RenderTitle(bool) override { request << name; }

  // Shows what the request asked for as a table: the action code, the path, the state's variables,
  // then the dynamic arguments. The page is gathered in out and written in one call at the end.
  void RenderContent() override {
    zqwStrBuf out;
    out << "<!-- BEGIN PENDING CONTENT -->\n"_html
        << "<H2>"_html << name << "</H2>\n"_html
        << "<P>This page is not available in this ZQWeb yet.</P>\n"_html
        << "<TABLE BORDER=\"0\">\n"_html;
    // This row takes the code the view was built with, not the request's own "ac" argument.
    Row(out, StrRef("ac"), StrNum((int)code));
    Row(out, StrRef("path"), request.GetPath());
    StrRef n, v;
    // Lookup by index returns zero past the last variable, which ends the loop. State variables
    // are not filtered, so a name held in both dictionaries gets two rows.
    for (int i = 0; request.GetState()->GetVar(i, n, v); i++) Row(out, n, v);
    // "path" and "ac" already have their rows above. With the arguments ac=12, path=//a/b and x=1,
    // this loop adds a row for x alone.
    for (int i = 0; request.GetDynamic()->GetVar(i, n, v); i++)
      if (n != "path" && n != "ac") Row(out, n, v);
    out << "</TABLE>\n"_html
        << "<!-- END PENDING CONTENT -->\n"_html;
    request.Write(out);
  }

 private:
  // Names and values come from the request, so they go in as plain strings, which the buffer
  // escapes; only the _html literals pass as markup. Wrapping n or v as markup would let a request
  // put tags into the page.
  static void Row(zqwStrBuf &out, const StrPtr &n, const StrPtr &v) {
    out << "  <TR><TD>"_html << n << "</TD><TD>"_html << v << "</TD></TR>\n"_html;
  }

  AllCommands code;
  const char *name;
};

}  // namespace

// Builds the view on the stack and renders it before returning, so the borrowed name only has to
// last for this call. zqwBarePage falls back to this page for paths that do not name one plain
// file.
void zqwPendingPage(zqwRequest &r, AllCommands code, const char *name) {
  zqwPendingView v(r, code, name ? name : "");
  v.Render();
}

// The unnamed parameters are there because every page in the action table has the same signature.
// ChallengePage shows the same view under the shorter signature that zqwPageSet needs.
void zqwAuthPage(zqwRequest &r, AllCommands, const char *) {
  zqwAuthView v(r);
  v.Render();
}

// Names the command from the dynamic argument "arg": arg=foo gives "Command foo currently not
// supported." Without the argument the sentence is still written, only with no name in it.
void zqwUnsupportedPage(zqwRequest &r, AllCommands, const char *) {
  StrBuf m("Command ");
  if (StrPtr *a = r.GetDynArg("arg")) m.Append(a);
  m.Append(" currently not supported.");
  zqwErrorView v(r, m, false);
  v.Render();
}

// The code and the name are not passed on; the view gets only the request.
void zqwPrintPage(zqwRequest &r, AllCommands, const char *) {
  zqwPrintView v(r);
  v.Render();
}

void zqwTextContentPage(zqwRequest &r, AllCommands, const char *) {
  zqwTextContentView v(r);
  v.Render();
}

// Has no row in the action table; zqwBarePage calls it directly once it has settled that the path
// names a single file.
void zqwMimeContentPage(zqwRequest &r, AllCommands, const char *) {
  zqwMimeContentView v(r);
  v.Render();
}

// Several rows share this function, among them 22, 64 and 104, so the code is handed to the view
// as the only thing that tells them apart.
void zqwFilePage(zqwRequest &r, AllCommands code, const char *) {
  zqwFileBrowserView v(r, code);
  v.Render();
}

// Chooses a page by the path alone. A plain file path is answered with the file's bytes; a
// directory, a pattern or a path with '@' or '#' gets the pending page. So //depot/a.txt is sent
// as content as long as HasDirPattern finds nothing in it, while //depot/a/ and //depot/a.txt#3
// are not.
void zqwBarePage(zqwRequest &r, AllCommands code, const char *name) {
  const StrBuf &path = r.GetPath();
  const char *p = path.Text();
  int n = path.Length();
  // The empty path has to be tested first: with n at 0, p[n - 1] would read the byte before the
  // string. '@' and '#' count wherever they stand in the path, not only at its end.
  if (!n || p[n - 1] == '/' || zqwView::HasDirPattern(p) || strchr(p, '@') || strchr(p, '#')) {
    zqwPendingPage(r, code, name);
    return;
  }
  zqwMimeContentPage(r, code, name);
}

// The code goes to the view because many rows, such as 30, 56 and 83, lead here.
void zqwPathBrowserPage(zqwRequest &r, AllCommands code, const char *) {
  zqwPathBrowserView v(r, code);
  v.Render();
}

void zqwIconPage(zqwRequest &r, AllCommands, const char *) {
  zqwIconView v(r);
  v.Render();
}

void zqwHelpPage(zqwRequest &r, AllCommands, const char *) {
  zqwHelpView v(r);
  v.Render();
}

namespace {

// Answers with a whole page around the message, unlike ErrorLine, which writes the message alone.
void ErrorPage(zqwRequest &r, const StrPtr &message) {
  zqwErrorView v(r, message, false);
  v.Render();
}

void ChallengePage(zqwRequest &r) {
  zqwAuthView v(r);
  v.Render();
}

// Non-zero when the server refused the password. The answer exists only after Render has run the
// probe, so the two calls cannot change places.
int PasswordRefused(zqwRequest &r) {
  zqwPasswdTestView probe(r);
  probe.Render();
  return probe.HadPasswordError();
}

// Uses a bare zqwView and calls its RenderError without Render, so the line can be written without
// starting another page.
void ErrorLine(zqwRequest &r, const StrPtr &message) {
  zqwView line(r);
  // RenderError takes a C string, and a StrPtr may point into a longer text with no terminating
  // zero; the copy supplies one.
  StrBuf m(message);
  line.RenderError(m.Text());
}

}  // namespace

// The initializers are matched to the members of zqwPages by position. ErrorPage and ErrorLine
// have the same signature, so swapping them would compile without complaint and put a full page
// where a line belongs. The four functions are local to this file and are reached from outside
// only through this object.
const zqwPages zqwPageSet = {zqwActionTable, ErrorPage, ChallengePage, PasswordRefused, ErrorLine};
