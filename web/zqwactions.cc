#include "zqwactions.h"

#include "zqwerrorview.h"

// Each placeholder row names in its comment the view that replaces it; its
// argument is the page's name until then (for command views, the server
// command the real row keeps).
const zqwAction zqwActionTable[kActionCount] = {
    /*   0 */ {zqwPendingPage, "relocate"},            // zqwRelocate(code), else zqwMimeContentView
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
    /*  18 */ {zqwPendingPage, "print"},                // zqwPrintView
    /*  19 */ {zqwPendingPage, "diff2"},                // zqwDiff2View
    /*  20 */ {zqwPendingPage, "icon"},                 // zqwIconView
    /*  21 */ {zqwPendingPage, "help"},                 // zqwHelpView
    /*  22 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  23 */ {zqwPendingPage, "submit"},               // zqwSubmitView
    /*  24 */ {zqwPendingPage, "sync"},                 // command view
    /*  25 */ {zqwPendingPage, "edit"},                 // command view
    /*  26 */ {zqwPendingPage, "delete"},               // command view
    /*  27 */ {zqwPendingPage, "lock"},                 // command view
    /*  28 */ {zqwPendingPage, "unlock"},               // command view
    /*  29 */ {zqwPendingPage, "revert"},               // command view
    /*  30 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  31 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  32 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  33 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  34 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  35 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  36 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  37 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  38 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  39 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  40 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  41 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  42 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  43 */ {zqwPendingPage, "changes processor"},    // zqwChangesProcessorView
    /*  44 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  45 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  46 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  47 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  48 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  49 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  50 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  51 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  52 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  53 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  54 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  55 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  56 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  57 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  58 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  59 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  60 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  61 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  62 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  63 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  64 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  65 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  66 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  67 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  68 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  69 */ {zqwPendingPage, "changes processor"},    // zqwChangesProcessorView
    /*  70 */ {zqwPendingPage, "file"},                 // zqwFileBrowserView(code)
    /*  71 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  72 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
    /*  73 */ {zqwPendingPage, "workspace switch"},     // zqwRelocate(73), else error view
    /*  74 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  75 */ {zqwPendingPage, "client edit"},          // zqwClientEditView
    /*  76 */ {zqwPendingPage, "user edit"},            // zqwUserEditView
    /*  77 */ {zqwPendingPage, "labels"},               // zqwLabelsView
    /*  78 */ {zqwPendingPage, "info"},                 // command view
    /*  79 */ {zqwPendingPage, "menu"},                 // zqwMenuProcessorView(code)
    /*  80 */ {zqwPendingPage, "clients"},              // zqwClientsView
    /*  81 */ {zqwPendingPage, "users"},                // zqwUsersView
    /*  82 */ {zqwPendingPage, "branches"},             // zqwBranchesView
    /*  83 */ {zqwPendingPage, "directory"},            // zqwPathBrowserView(code)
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
    /*  98 */ {zqwPendingPage, "relocate"},       // zqwRelocate(code), else zqwMimeContentView
    /*  99 */ {zqwAuthPage, nullptr},             // zqwAuthView
    /* 100 */ {zqwUnsupportedPage, nullptr},      // error view
    /* 101 */ {zqwPendingPage, "add select"},     // zqwAddSelectView
    /* 102 */ {zqwPendingPage, "relocate"},       // zqwRelocate(code)
    /* 103 */ {zqwPendingPage, "client switch"},  // zqwClientView(true)
    /* 104 */ {zqwPendingPage, "file"},           // zqwFileBrowserView(code)
    /* 105 */ {zqwPendingPage, "menu"},           // zqwMenuProcessorView(code)
    /* 106 */ {zqwPendingPage, "text"},           // zqwTextContentView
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
