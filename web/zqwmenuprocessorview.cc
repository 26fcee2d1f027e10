// zqwMenuProcessorView: the entries of the Run menu of the directory and file pages.

#include "zqwmenuprocessorview.h"

#include "zqwchangepanes.h"
#include "zqwfileformpanes.h"
#include "zqwinfopane.h"
#include "zqwmenupane.h"
#include "zqwpendingpanes.h"
#include "zqwselectpanes.h"
#include "zqwtextpanes.h"

namespace {

// Help topic for the menu of each page. Codes with no row, such as 49 and 52 to 55, get "result"
// from RenderMenu.
const struct {
  int code;
  const char *topic;
} kTopics[] = {
    {31, "sync"},
    {44, "sync"},
    {32, "submit"},
    {45, "submit"},
    {33, "edit"},
    {46, "edit"},
    {34, "addselect"},
    {105, "addselect"},
    {35, "delete"},
    {47, "delete"},
    {36, "filetype"},
    {48, "filetype"},
    {37, "remove"},
    {38, "integrate"},
    {50, "integrate"},
    {39, "resolve"},
    {51, "resolve"},
    {40, "lock"},
    {41, "unlock"},
    {42, "revert"},
    {61, "pathbrowser"},
    {63, "pathbrowser"},
    {74, "pendingchangelists"},
    {79, "settings"},
};

}  // namespace

zqwMenuProcessorView::zqwMenuProcessorView(zqwRequest &r, AllCommands c) : zqwView(r), code(c) {
  // Decides for the whole view whether the path is a file or a directory; doFstat and the panes
  // that take a file flag depend on it.
  fromFileBrowser = zqwMenuPane::FromFileBrowser(c);
  if ((int)c == 34)
    titleText.Set("Select files to add");
  else
    titleText.Set(zqwMenuPane::GetMenuItem(c, request.GetBrowseMode() != 0));
}

void zqwMenuProcessorView::RenderTitle(bool) {
  request << titleText;
}

void zqwMenuProcessorView::RenderMenu() {
  const char *topic = "result";
  for (auto &t : kTopics)
    if (t.code == (int)code) topic = t.topic;
  zqwMenuPane menu(*this, request, MT_MINI, topic);
  menu.Render(nullptr);
}

// Used as the first step of many forms: the pane receives the pending changelists before it sees
// any file.
void zqwMenuProcessorView::doPendingChanges(zqwPane *pane) {
  const char *argv[] = {"-s", "pending"};
  request.zq("changes", 2, argv, pane);
  request.zqWait();
}

void zqwMenuProcessorView::doFstat(zqwPane *pane) {
  StrBuf p(request.GetPath());
  if (!fromFileBrowser) p.Append("*");
  const char *argv[] = {p.Text()};
  request.zq("fstat", 1, argv, pane);
  request.zqWait();
}

void zqwMenuProcessorView::doError(const char *message) {
  request << "<FONT COLOR=red>"_html << message << "</FONT><BR>\n"_html;
}

void zqwMenuProcessorView::RunTree(const char *command, zqwPane *pane, const char *option) {
  StrBuf p(request.GetPath());
  // No separator is added, so the path must already end in one: "//depot/a/" gives
  // "//depot/a/...", whereas "//depot/a" would give "//depot/a...", which also matches names that
  // merely begin with "a".
  p.Append("...");
  // Queued ahead of the path, because options have to precede the files.
  if (option) request.zqArg(option);
  request.zqArg(StrRef(p.Text(), p.Length()));
  request.zq(command, 0, nullptr, pane);
  request.zqWait();
}

// Runs a command at once and shows its output, with no form in between. For code 54 on
// "//depot/a/f.c" the title reads "Revert -a //depot/a/f.c" and the same flag and path are sent.
void zqwMenuProcessorView::RunStatus(const char *title, const char *command, const char *flag,
                                     const char *suffix) {
  StrBuf p(request.GetPath());
  // Appended before the title is built, so the title shows the same argument that is sent.
  if (suffix) p.Append(suffix);
  StrBuf t(title);
  if (flag) {
    t.Append(flag);
    t.Append(" ");
  }
  t.Append(&p);
  zqwCmdPane pane(*this, request, t.Text());
  if (flag) request.zqArg(flag);
  request.zqArg(StrRef(p.Text(), p.Length()));
  request.zq(command, 0, nullptr, &pane);
  request.zqWait();
}

void zqwMenuProcessorView::RenderContent() {
  bool file = fromFileBrowser != 0;
  // Panes are locals of their case, which works because the helpers wait for their command before
  // returning. Where a case runs two commands, one pane takes both results in turn.
  switch ((int)code) {
    case 31:
    case 44:
    case 37: {
      // Three entries share this form; the last argument sets code 37 apart from the two sync
      // ones.
      zqwSyncPane pane(*this, request, file, (int)code == 37);
      doFstat(&pane);
      break;
    }
    case 33:
    case 46: {
      zqwEditPane pane(*this, request, file);
      doPendingChanges(&pane);
      // The file list follows only if the changelist step left no fatal error in the pane. The
      // other two-step cases keep the same order and test.
      if (!pane.FatalError()) doFstat(&pane);
      break;
    }
    case 35:
    case 47: {
      zqwDeletePane pane(*this, request, file);
      doPendingChanges(&pane);
      if (!pane.FatalError()) doFstat(&pane);
      break;
    }
    case 105: {
      zqwAddPane pane(*this, request, true);
      doPendingChanges(&pane);
      if (!pane.FatalError()) doFstat(&pane);
      break;
    }
    // Selecting files to add starts from the whole tree below the path, while code 105 above takes
    // the changelists first and then the files.
    case 34: {
      zqwAddSelectPane pane(*this, request);
      RunTree("where", &pane);
      break;
    }
    case 36: {
      zqwFTypePane pane(*this, request, false);
      RunTree("opened", &pane);
      break;
    }
    // The file page queries its one file, where code 36 goes through the opened files of the tree.
    case 48: {
      zqwFTypePane pane(*this, request, true);
      doFstat(&pane);
      break;
    }
    case 38:
    case 50: {
      zqwIntegPane pane(*this, request, (int)code == 50);
      // One command is enough here: the pane gets only the changelists, and no file query follows.
      doPendingChanges(&pane);
      break;
    }
    case 39: {
      zqwResolvePane pane(*this, request, false);
      RunTree("fstat", &pane, "-W");
      break;
    }
    case 51: {
      zqwResolvePane pane(*this, request, true);
      doFstat(&pane);
      break;
    }
    case 40: {
      zqwLockPane pane(*this, request);
      doPendingChanges(&pane);
      if (!pane.FatalError()) RunTree("opened", &pane);
      break;
    }
    case 41: {
      zqwUnlockPane pane(*this, request);
      doPendingChanges(&pane);
      if (!pane.FatalError()) RunTree("opened", &pane);
      break;
    }
    case 42: {
      zqwRevertPane pane(*this, request);
      doPendingChanges(&pane);
      if (!pane.FatalError()) RunTree("fstat", &pane, "-W");
      break;
    }
    case 49:
      // The suffix makes "//depot/a/f.c" into "//depot/a/f.c#none", so the ordinary sync command
      // serves this entry too.
      RunStatus("Sync ", "sync", nullptr, "#none");
      break;
    case 52:
      RunStatus("Lock ", "lock", nullptr, nullptr);
      break;
    case 53:
      RunStatus("Unlock ", "unlock", nullptr, nullptr);
      break;
    case 54:
      RunStatus("Revert ", "revert", "-a", nullptr);
      break;
    case 55:
      RunStatus("Revert ", "revert", nullptr, nullptr);
      break;
    case 61: {
      zqwMatchPane pane(*this, request);
      // This pane is rendered directly, with no command run from here; code 79 works the same way.
      pane.Render(nullptr);
      break;
    }
    case 74: {
      zqwChangesPane pane(*this, request, true);
      doPendingChanges(&pane);
      break;
    }
    case 32: {
      zqwSubmitDefPane pane(*this, request, false);
      // The directory form needs only the path, so no command is sent from here, unlike code 45,
      // which lists what is opened.
      pane.RenderPathOnly();
      break;
    }
    case 45: {
      zqwSubmitDefPane pane(*this, request, true);
      StrBuf p(request.GetPath());
      // Limits the listing to this path within the default changelist.
      const char *argv[] = {"-c", "default", p.Text()};
      request.zq("opened", 3, argv, &pane);
      request.zqWait();
      break;
    }
    case 79: {
      zqwConfigPane pane(*this, request);
      pane.Render(nullptr);
      break;
    }
    case 63:
      doError("Pending integrations currently not supported.");
      break;
    // A code without a case leaves the content empty; title and menu do not depend on this switch.
    default:
      break;
  }
}

void zqwMenuProcessorPage(zqwRequest &r, AllCommands code, const char *) {
  zqwMenuProcessorView v(r, code);
  v.Render();
}
