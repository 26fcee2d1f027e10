#include "zqwactions.h"

#include <cstring>

#include "zqwcontentview.h"
#include "zqwerrorview.h"
#include "zqwfilebrowserview.h"
#include "zqwhelpview.h"
#include "zqwiconview.h"
#include "zqwpathbrowserview.h"

// Each placeholder row names in its comment the view that replaces it; its
// argument is the page's name until then (for command views, the server
// command the real row keeps).
const zqwAction zqwActionTable[kActionCount] = {
    /*   0 */ {zqwBarePage, "relocate"},               // zqwRelocate(code), else zqwMimeContentView
    /*   1 */ {zqwPendingPage, "sync"},                // command view
    /*   2 */ {zqwPendingPage, "resolve"},             // zqwResolveProcessorView(false)
    /*   3 */ {zqwPendingPage, "lock"},                // command view
    /*   4 */ {zqwPendingPage, "revert"},              // command view
    /*   5 */ {zqwPendingPage, "change"},              // command view
    /*   6 */ {zqwPendingPage, "pending changelist"},  // zqwCmdView without a command
    /*   7 */ {zqwPendingPage, "client"},              // command view
    /*   8 */ {zqwPendingPage, "user"},                // command view
    /*   9 */ {zqwPendingPage, "unlock"},              // command view
    /*  10 */ {zqwPendingPage, "describe"},            // zqwDescribeView
    /*  11 */ {zqwPendingPage, "change edit"},         // zqwChangeEditView
    /*  12 */ {zqwPendingPage, "pending change edit"},  // zqwChangePendingEditView
    /*  13 */ {zqwPendingPage, "changes"},              // zqwChangesView
    /*  14 */ {zqwPendingPage, "branch"},               // zqwBranchView
    /*  15 */ {zqwPendingPage, "client spec"},          // zqwClientView(false)
    /*  16 */ {zqwPendingPage, "label"},                // zqwLabelView
    /*  17 */ {zqwPendingPage, "user spec"},            // zqwUserView
    /*  18 */ {zqwPrintPage, nullptr},
    /*  19 */ {zqwPendingPage, "diff2"},  // zqwDiff2View
    /*  20 */ {zqwIconPage, nullptr},
    /*  21 */ {zqwHelpPage, nullptr},
    /*  22 */ {zqwFilePage, nullptr},      // zqwFileBrowserView(code)
    /*  23 */ {zqwPendingPage, "submit"},  // zqwSubmitView
    /*  24 */ {zqwPendingPage, "sync"},    // command view
    /*  25 */ {zqwPendingPage, "edit"},    // command view
    /*  26 */ {zqwPendingPage, "delete"},  // command view
    /*  27 */ {zqwPendingPage, "lock"},    // command view
    /*  28 */ {zqwPendingPage, "unlock"},  // command view
    /*  29 */ {zqwPendingPage, "revert"},  // command view
    /*  30 */ {zqwPathBrowserPage, nullptr},
    /*  31 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  32 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  33 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  34 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  35 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  36 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  37 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  38 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  39 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  40 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  41 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  42 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  43 */ {zqwPendingPage, "changes processor"},  // zqwChangesProcessorView
    /*  44 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  45 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  46 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  47 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  48 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  49 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  50 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  51 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  52 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  53 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  54 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  55 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  56 */ {zqwPathBrowserPage, nullptr},
    /*  57 */ {zqwPathBrowserPage, nullptr},
    /*  58 */ {zqwPathBrowserPage, nullptr},
    /*  59 */ {zqwPathBrowserPage, nullptr},
    /*  60 */ {zqwPathBrowserPage, nullptr},
    /*  61 */ {zqwPendingPage, "menu"},  // zqwMenuProcessorView(code)
    /*  62 */ {zqwPathBrowserPage, nullptr},
    /*  63 */ {zqwPendingPage, "menu"},               // zqwMenuProcessorView(code)
    /*  64 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  65 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  66 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  67 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  68 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  69 */ {zqwPendingPage, "changes processor"},  // zqwChangesProcessorView
    /*  70 */ {zqwFilePage, nullptr},                 // zqwFileBrowserView(code)
    /*  71 */ {zqwPathBrowserPage, nullptr},
    /*  72 */ {zqwPathBrowserPage, nullptr},
    /*  73 */ {zqwPendingPage, "workspace switch"},  // zqwRelocate(73), else error view
    /*  74 */ {zqwPendingPage, "menu"},              // zqwMenuProcessorView(code)
    /*  75 */ {zqwPendingPage, "client edit"},       // zqwClientEditView
    /*  76 */ {zqwPendingPage, "user edit"},         // zqwUserEditView
    /*  77 */ {zqwPendingPage, "labels"},            // zqwLabelsView
    /*  78 */ {zqwPendingPage, "info"},              // command view
    /*  79 */ {zqwPendingPage, "menu"},              // zqwMenuProcessorView(code)
    /*  80 */ {zqwPendingPage, "clients"},           // zqwClientsView
    /*  81 */ {zqwPendingPage, "users"},             // zqwUsersView
    /*  82 */ {zqwPendingPage, "branches"},          // zqwBranchesView
    /*  83 */ {zqwPathBrowserPage, nullptr},
    /*  84 */ {zqwPendingPage, "relocate"},             // zqwRelocate(code)
    /*  85 */ {zqwPendingPage, "add"},                  // zqwAddProcessorView
    /*  86 */ {zqwPendingPage, "sync processor"},       // zqwSyncProcessorView
    /*  87 */ {zqwPendingPage, "edit processor"},       // zqwEditProcessorView
    /*  88 */ {zqwPendingPage, "delete processor"},     // zqwDeleteProcessorView
    /*  89 */ {zqwPendingPage, "resolve processor"},    // zqwResolveProcessorView(true)
    /*  90 */ {zqwPendingPage, "revert processor"},     // zqwRevertProcessorView
    /*  91 */ {zqwPendingPage, "lock processor"},       // zqwLockProcessorView
    /*  92 */ {zqwPendingPage, "unlock processor"},     // zqwUnlockProcessorView
    /*  93 */ {zqwPendingPage, "relocate"},             // zqwRelocate(code)
    /*  94 */ {zqwPendingPage, "relocate"},             // zqwRelocate(30)
    /*  95 */ {zqwPendingPage, "integrate processor"},  // zqwIntegProcessorView
    /*  96 */ {zqwPendingPage, "file type processor"},  // zqwFTProcessorView
    /*  97 */ {zqwPendingPage, "settings"},             // zqwRelocate(97), else error view
    /*  98 */ {zqwBarePage, "relocate"},          // zqwRelocate(code), else zqwMimeContentView
    /*  99 */ {zqwAuthPage, nullptr},             // zqwAuthView
    /* 100 */ {zqwUnsupportedPage, nullptr},      // error view
    /* 101 */ {zqwPendingPage, "add select"},     // zqwAddSelectView
    /* 102 */ {zqwPendingPage, "relocate"},       // zqwRelocate(code)
    /* 103 */ {zqwPendingPage, "client switch"},  // zqwClientView(true)
    /* 104 */ {zqwFilePage, nullptr},             // zqwFileBrowserView(code)
    /* 105 */ {zqwPendingPage, "menu"},           // zqwMenuProcessorView(code)
    /* 106 */ {zqwTextContentPage, nullptr},
};

namespace {

// The page of a view that is not built yet.
class zqwPendingView : public zqwView {
 public:
  zqwPendingView(zqwRequest &r, AllCommands c, const char *n) : zqwView(r), code(c), name(n) {}

  void RenderTitle(bool) override { request << name; }

  void RenderContent() override {
    zqwStrBuf out;
    out << "<!-- BEGIN PENDING CONTENT -->\n"_html
        << "<H2>"_html << name << "</H2>\n"_html
        << "<P>This page is not available in this ZQWeb yet.</P>\n"_html
        << "<TABLE BORDER=\"0\">\n"_html;
    Row(out, StrRef("ac"), StrNum((int)code));
    Row(out, StrRef("path"), request.GetPath());
    StrRef n, v;
    for (int i = 0; request.GetState()->GetVar(i, n, v); i++) Row(out, n, v);
    for (int i = 0; request.GetDynamic()->GetVar(i, n, v); i++)
      if (n != "path" && n != "ac") Row(out, n, v);
    out << "</TABLE>\n"_html
        << "<!-- END PENDING CONTENT -->\n"_html;
    request.Write(out);
  }

 private:
  static void Row(zqwStrBuf &out, const StrPtr &n, const StrPtr &v) {
    out << "  <TR><TD>"_html << n << "</TD><TD>"_html << v << "</TD></TR>\n"_html;
  }

  AllCommands code;
  const char *name;
};

}  // namespace

void zqwPendingPage(zqwRequest &r, AllCommands code, const char *name) {
  zqwPendingView v(r, code, name ? name : "");
  v.Render();
}

void zqwAuthPage(zqwRequest &r, AllCommands, const char *) {
  zqwAuthView v(r);
  v.Render();
}

void zqwUnsupportedPage(zqwRequest &r, AllCommands, const char *) {
  StrBuf m("Command ");
  if (StrPtr *a = r.GetDynArg("arg")) m.Append(a);
  m.Append(" currently not supported.");
  zqwErrorView v(r, m, false);
  v.Render();
}

void zqwPrintPage(zqwRequest &r, AllCommands, const char *) {
  zqwPrintView v(r);
  v.Render();
}

void zqwTextContentPage(zqwRequest &r, AllCommands, const char *) {
  zqwTextContentView v(r);
  v.Render();
}

void zqwMimeContentPage(zqwRequest &r, AllCommands, const char *) {
  zqwMimeContentView v(r);
  v.Render();
}

void zqwFilePage(zqwRequest &r, AllCommands code, const char *) {
  zqwFileBrowserView v(r, code);
  v.Render();
}

void zqwBarePage(zqwRequest &r, AllCommands code, const char *name) {
  const StrBuf &path = r.GetPath();
  const char *p = path.Text();
  int n = path.Length();
  if (!n || p[n - 1] == '/' || zqwView::HasDirPattern(p) || strchr(p, '@') || strchr(p, '#')) {
    zqwPendingPage(r, code, name);
    return;
  }
  zqwMimeContentPage(r, code, name);
}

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

void ErrorPage(zqwRequest &r, const StrPtr &message) {
  zqwErrorView v(r, message, false);
  v.Render();
}

void ChallengePage(zqwRequest &r) {
  zqwAuthView v(r);
  v.Render();
}

int PasswordRefused(zqwRequest &r) {
  zqwPasswdTestView probe(r);
  probe.Render();
  return probe.HadPasswordError();
}

void ErrorLine(zqwRequest &r, const StrPtr &message) {
  zqwView line(r);
  StrBuf m(message);
  line.RenderError(m.Text());
}

}  // namespace

const zqwPages zqwPageSet = {zqwActionTable, ErrorPage, ChallengePage, PasswordRefused, ErrorLine};
