// zqwMenuPane: the menu bar at the top of every page.

#include "zqwmenupane.h"

#include <cstring>

// Builds the menu bar from constant tables that pair a command code with its label. Render writes
// either the full bar, a form with Run, Show and Go To selectors followed by a row of icons, or a
// small one with a return link and Go To alone. One routine writes each selector; it is handed a
// table and two member functions, which decide what is offered and what is preselected. The
// request's browse mode, search revision and depot mode and the view's page kind steer these
// choices. Output goes to the request in page order, so the calls can't be rearranged.
#define N_ITEMS(a) ((int)(sizeof(a) / sizeof((a)[0])))

const zqwMenuPane::Item zqwMenuPane::kDirRun[] = {
    {31, "Sync..."},
    {32, "Submit default changelist..."},
    {33, "Open files for edit..."},
    {34, "Open files for add..."},
    {35, "Open files for delete..."},
    {36, "Change filetypes..."},
    {37, "Remove workspace files..."},
    {38, "Integrate..."},
    {39, "Resolve..."},
    {40, "Lock opened files..."},
    {41, "Unlock opened files..."},
    {42, "Revert..."},
};

// Add (105) is listed here for every file page, but OfferRun lets it through only in depot mode 2.
const zqwMenuPane::Item zqwMenuPane::kFileRun[] = {
    {44, "Sync file..."},
    {70, "Launch editor"},
    {45, "Submit default changelist..."},
    {46, "Open for edit..."},
    {105, "Open for add..."},
    {47, "Open for delete..."},
    {48, "Change filetype..."},
    {49, "Remove from workspace"},
    {50, "Integrate..."},
    {51, "Resolve file..."},
    {52, "Lock file"},
    {53, "Unlock file"},
    {54, "Revert if unchanged"},
    {55, "Revert even though changed"},
};

// These codes do more than fill the Show selector: doReturn searches this table, and a current
// command found in it makes the return link lead to the path browser. A new entry changes that
// link too.
const zqwMenuPane::Item zqwMenuPane::kDirShow[] = {
    {83, "Path & opened files"},    {56, "Unsynced files"},
    {57, "Unresolved files"},       {58, "Files missing from workspace"},
    {59, "Opened unchanged files"}, {60, "Changed unopened files"},
    {61, "Files matching..."},      {62, "Opened files -- all clients"},
    {43, "Submitted changelists"},
};

const zqwMenuPane::Item zqwMenuPane::kFileShow[] = {
    {22, "Filelog"},         {104, "File state"},         {98, "Depot file in browser"},
    {64, "Depot file text"}, {65, "Workspace file text"}, {66, "Workspace diffs"},
    {67, "Depot diffs"},     {68, "All diffs"},           {69, "Submitted changelists"},
};

const zqwMenuPane::Item zqwMenuPane::kPages[] = {
    {83, "Path Browser"},     {74, "Pending Changelists"},
    {80, "Client List"},      {81, "User List"},
    {77, "Label List"},       {82, "Branch List"},
    {75, "Edit Client Spec"}, {76, "Edit User Spec"},
    {71, "Depot root"},       {73, "Workspace root"},
    {79, "Settings"},         {78, "Server Info"},
};

zqwMenuPane::zqwMenuPane(zqwView &v, zqwRequest &r, MenuType t, const char *helpTopic)
    : zqwPane(v, r), type(t), topic(helpTopic ? helpTopic : "") {}

zqwMenuPane::~zqwMenuPane() {}

// The first match wins, so the order of the tables matters. Code 83 is in both kDirShow and
// kPages; kDirShow is searched first, so the result is "Path & opened files", not "Path Browser".
// A code found in no table gives "Unknown command", never null.
const char *zqwMenuPane::GetMenuItem(AllCommands ac, bool browseOnly) {
  if (browseOnly && ac == AC_DIRBROWSER) return "Path files";
  const struct {
    const Item *items;
    int n;
  } menus[] = {{kDirRun, N_ITEMS(kDirRun)},
               {kFileRun, N_ITEMS(kFileRun)},
               {kDirShow, N_ITEMS(kDirShow)},
               {kFileShow, N_ITEMS(kFileShow)},
               {kPages, N_ITEMS(kPages)}};
  for (auto &m : menus)
    for (int i = 0; i < m.n; i++)
      if (m.items[i].code == (int)ac) return m.items[i].label;
  return "Unknown command";
}

// Covers the codes of kFileRun (44 to 55, 70 and 105) and those of kFileShow from 64 to 69 and 98.
// Codes 22 and 104 give false. The ranges are written out here, so a change to the tables doesn't
// carry over by itself.
bool zqwMenuPane::FromFileBrowser(AllCommands ac) {
  int c = (int)ac;
  return (c >= 44 && c <= 55) || (c >= 64 && c <= 70) || c == 98 || c == 105;
}

// The selectors of a bar share one form, so they all post to this one URL with action 84. In depot
// mode 2 the path is set from the current depot path; otherwise the page's own node serves as the
// base.
void zqwMenuPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Menu");
  StrBuf base;
  if (request.GetDepotMode() == 2) {
    StrBuf p(request.GetDepotPath());
    request.UseNewBaseAndNode(base, nullptr, "path", p.Text());
  } else {
    NodeURL(base);
  }
  zqwURL::ConstructURL(url, base.Text(), (AllCommands)84, nullptr);
}

void zqwMenuPane::Render(StrDict *) {
  request << "<!-- BEGIN MENU BAR PANE -->\n"_html;
  if (type == MT_FULL)
    doFull();
  else
    doMini(type == MT_NOHELP);
  request << "<!-- END MENU BAR PANE -->\n"_html;
}

// The form opens in the first cell and closes in the last, so the selectors between them are
// posted together. Run is left out in browse mode and while a search revision is set, which leaves
// Show and Go To.
void zqwMenuPane::doFull() {
  StrBuf title, url;
  GetAction(title, url);
  zqwStrBuf out;
  out << "<TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"1\" BGCOLOR=\"#999999\" WIDTH=\"100%\">\n"_html
      << "  <TR>\n"_html
      << "    <TD ALIGN=left VALIGN=top>\n"_html
      << "        <TABLE CELLPADDING=\"0\" CELLSPACING=\"0\">\n"_html
      << "          <TR>\n"_html
      << "           <TD><FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
  out.AppendURL(url);
  out << "\"></TD>\n"_html;
  // The buffer must go out before the selectors, which write to the request themselves; otherwise
  // they would land ahead of the form tag.
  request << out;
  if (!request.GetBrowseMode() && !request.GetSearchRev().Length()) doRun();
  doShow();
  doGoto();
  request << "            <TD></FORM></TD>\n"_html
          << "          </TR>\n"_html
          << "        </TABLE>\n"_html
          << "    </TD>\n"_html
          << "  </TR>\n"_html
          << "</TABLE>\n"_html;
  doIconBar();
}

// The return and help links are cells of the outer bar, outside the form; only Go To sits inside
// it. There is no icon row, so this bar calls doReturn and doHelp itself.
void zqwMenuPane::doMini(bool noHelp) {
  StrBuf title, url;
  GetAction(title, url);
  request
      << "<TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"0\" WIDTH=\"100%\" >\n"_html
      << "  <TR>\n"_html
      << "    <TD ALIGN=left VALIGN=top>\n"_html
      << "        <TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"1\" BGCOLOR=\"#999999\" >\n"_html
      << "         <TR>\n"_html;
  doReturn();
  if (!noHelp) doHelp();
  zqwStrBuf out;
  out << "           <TD>\n"_html
      << "           <TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"0\" >\n"_html
      << "           <TR>\n"_html
      << "           <TD>\n"_html
      << "             <FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
  out.AppendURL(url);
  out << "\" >\n"_html
      << "           </TD>\n"_html;
  request << out;
  doGoto();
  request << "           <TD>\n"_html
          << "             </FORM>\n"_html
          << "           </TD>\n"_html
          << "           </TR>\n"_html
          << "           </TABLE>\n"_html
          << "          </TD>\n"_html
          << "          </TR>\n"_html
          << "        </TABLE>\n"_html
          << "    </TD>\n"_html;
  doVersion();
  request << "  </TR>\n"_html
          << "</TABLE>\n"_html;
}

bool zqwMenuPane::OfferRun(int code) {
  return code != 105 || request.GetDepotMode() == 2;
}

// Browse mode filters first, whatever the page. A search revision then removes entries about the
// present workspace or opened files: file pages lose 65 and 66, directory pages lose 57, 59, 60
// and 62. For example, "Workspace diffs" (66) goes while "Depot diffs" (67) stays.
bool zqwMenuPane::OfferShow(int code) {
  if (request.GetBrowseMode() && !zqwAllCommands::CanBrowse((AllCommands)code)) return false;
  if (!request.GetSearchRev().Length()) return true;
  if (view.IsFromFileBrowser()) return code != 65 && code != 66;
  return code != 57 && code != 59 && code != 60 && code != 62;
}

// Browse mode and a search revision both cut the list down to the commands that CanBrowse accepts.
bool zqwMenuPane::OfferGoto(int code) {
  if (request.GetBrowseMode() || request.GetSearchRev().Length())
    return zqwAllCommands::CanBrowse((AllCommands)code);
  return true;
}

bool zqwMenuPane::SelectedCurrent(int code) {
  return code == (int)request.GetCmd();
}

// Commands 30 and 93 are in none of the tables, so each is mapped to the entry it belongs to: 93
// preselects "Submitted changelists", which is 69 on file pages and 43 on directory pages, and 30
// preselects "Files matching..." (61) on directory pages.
bool zqwMenuPane::SelectedShow(int code) {
  int ac = (int)request.GetCmd();
  if (code == ac) return true;
  if (view.IsFromFileBrowser()) return ac == 93 && code == 69;
  return (ac == 30 && code == 61) || (ac == 93 && code == 43);
}

// Writes two cells, a submit button and a list. The option values are the command codes, so the
// post carries the number and the label is for display only.
void zqwMenuPane::doSelector(Selector kind, const Item *items, int n,
                             bool (zqwMenuPane::*offer)(int), bool (zqwMenuPane::*selected)(int)) {
  // Indexed by kind, so the rows must stay in the order of the Selector values. A browser posts
  // every hidden formActions field in the form but only the button that was pressed, so it is the
  // button's name that tells which selector was used.
  static const struct {
    zqwHtml button, hidden, select;
  } kKinds[] = {
      {"                <INPUT TYPE=submit NAME=\"run\" VALUE=\"Run   \">\n"_html,
       "                <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"run\">\n"_html,
       "              <SELECT NAME=runValue SIZE=1>\n"_html},
      {"                <INPUT TYPE=submit NAME=\"show\" VALUE=\"Show  \">\n"_html,
       "                <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"show\">\n"_html,
       "              <SELECT NAME=showValue SIZE=1>\n"_html},
      {"                <INPUT TYPE=submit NAME=\"goto\" VALUE=\"Go To  \">\n"_html,
       "                <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"goto\">\n"_html,
       "              <SELECT NAME=gotoValue SIZE=1>\n"_html},
  };
  zqwStrBuf out;
  out << "            <TD ALIGN=right>\n"_html
      << "              <FONT SIZE=\"-1\">\n"_html << kKinds[kind].button << kKinds[kind].hidden
      << "              </FONT>\n"_html
      << "            </TD>\n"_html
      << "            <TD>\n"_html << kKinds[kind].select;
  for (int i = 0; i < n; i++) {
    int code = items[i].code;
    if (!(this->*offer)(code)) continue;
    const char *label = kind == SEL_SHOW ? ShowLabel(code, items[i].label) : items[i].label;
    out << "                <OPTION VALUE="_html << code;
    if ((this->*selected)(code)) out << " SELECTED"_html;
    out << ">"_html << label << "\n"_html;
  }
  out << "              </SELECT>&nbsp;&nbsp;\n"_html
      << "            </TD>\n"_html;
  request << out;
}

// On directory pages in browse mode or depot mode 2, code 83 is called "Path files", the same
// words GetMenuItem uses for browsing.
const char *zqwMenuPane::ShowLabel(int code, const char *label) {
  if (code == 83 && !view.IsFromFileBrowser() &&
      (request.GetBrowseMode() || request.GetDepotMode() == 2))
    return "Path files";
  return label;
}

// N_ITEMS has to be applied here, where the table is still an array; inside doSelector it is a
// pointer and the macro would give a wrong count.
void zqwMenuPane::doRun() {
  if (view.IsFromFileBrowser())
    doSelector(SEL_RUN, kFileRun, N_ITEMS(kFileRun), &zqwMenuPane::OfferRun,
               &zqwMenuPane::SelectedCurrent);
  else
    doSelector(SEL_RUN, kDirRun, N_ITEMS(kDirRun), &zqwMenuPane::OfferRun,
               &zqwMenuPane::SelectedCurrent);
}

void zqwMenuPane::doShow() {
  if (view.IsFromFileBrowser())
    doSelector(SEL_SHOW, kFileShow, N_ITEMS(kFileShow), &zqwMenuPane::OfferShow,
               &zqwMenuPane::SelectedShow);
  else
    doSelector(SEL_SHOW, kDirShow, N_ITEMS(kDirShow), &zqwMenuPane::OfferShow,
               &zqwMenuPane::SelectedShow);
}

void zqwMenuPane::doGoto() {
  doSelector(SEL_GOTO, kPages, N_ITEMS(kPages), &zqwMenuPane::OfferGoto,
             &zqwMenuPane::SelectedCurrent);
}

// The flag travels as the argument fl, which lets one command serve two icons: command 1 syncs,
// and with -n it previews the sync. Without a flag a null dictionary is passed.
void zqwMenuPane::Button(const char *base, const char *icon, const char *alt, int code,
                         const char *flag) {
  zqwStrBuf img;
  zqwURL::ConstructIcon(img, icon, 20, 24, alt, true);
  StrBufDict dyn;
  if (flag) dyn.SetVar("fl", flag);
  OutputHREF("          <TD ALIGN=center>"_html, base, (AllCommands)code, flag ? &dyn : nullptr,
             img, "</TD>\n"_html);
}

// File and directory pages get different icon sets. Icons that change something need writing,
// which is false in browse mode and while a search revision is set.
void zqwMenuPane::doIconBar() {
  bool filePage = view.IsFromFileBrowser();
  bool writing = !request.GetBrowseMode() && !request.GetSearchRev().Length();
  bool ws = request.GetDepotMode() == 2;
  StrBuf current(request.GetDepotPath());

  StrBuf base;
  if (ws)
    request.UseNewBaseAndNode(base, nullptr, "path", current.Text());
  else
    NodeURL(base);
  // On a directory page the commands act on the whole tree below it, so /depot/main/ becomes
  // /depot/main/... here.
  if (!filePage) base.Append("...");
  // For the commands that don't depend on the page's path: submit and the client spec.
  StrBuf slashBase;
  request.UseNewBaseAndNode(slashBase, nullptr, "path", "/");

  request
      << "<TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"0\" WIDTH=\"100%\">\n"_html
      << "  <TR>\n"_html
      << "    <TD VALIGN=top ALIGN=left>\n"_html
      << "      <TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"1\" BGCOLOR=\"#bbbbbb\">\n"_html
      << "        <TR>\n"_html;
  if (filePage) {
    doReturn();
    if (writing) {
      Button(base.Text(), "/runsyncIcon", "Sync to head revision", 24, nullptr);
      Button(base.Text(), "/runresolveIcon", "Resolve interactively", 2, nullptr);
      Button(base.Text(), "/runeditIcon", "Open for edit", 25, nullptr);
      Button(base.Text(), "/rundeleteIcon", "Open for delete", 26, nullptr);
      Button(base.Text(), "/rundiffIcon", "Diff", 66, nullptr);
      Button(base.Text(), "/launcheditIcon", "Launch editor", 70, nullptr);
    }
    Button(base.Text(), "/showtextIcon", "Show text", 64, nullptr);
    Button(base.Text(), "/showfilelogIcon", "Show filelog", 22, nullptr);
    Button(base.Text(), "/showextlogIcon", "Show extended filelog", 22, "-i");
    if (writing) {
      Button(slashBase.Text(), "/runsubmitIcon", "Submit", 23, nullptr);
      Button(base.Text(), "/runlockIcon", "Lock file", 27, nullptr);
      Button(base.Text(), "/rununlockIcon", "Unlock file", 28, nullptr);
      Button(base.Text(), "/runrevertIcon", "Revert if unchanged", 29, "-a");
    }
  } else {
    if (writing) {
      Button(base.Text(), "/runsyncnIcon", "Preview sync to head revisions", 1, "-n");
      Button(base.Text(), "/runsyncIcon", "Sync to head revisions", 1, nullptr);
      Button(base.Text(), "/runresolveIcon", "Resolve interactively", 2, nullptr);
      Button(base.Text(), "/runlockIcon", "Lock opened files", 3, nullptr);
      Button(base.Text(), "/rununlockIcon", "Unlock opened files", 9, nullptr);
      Button(slashBase.Text(), "/runsubmitIcon", "Submit default changelist", 23, nullptr);
      Button(base.Text(), "/runrevertIcon", "Revert unchanged files", 4, "-a");
    }
    // The switches keep the page and change one state argument.
    auto switchBase = [&](StrBuf &out, const char *name, const char *value) {
      // Each call builds on the result of the one before: first the changed argument, then pat
      // with a null value, then the current path. Passing null as the base again in a later call
      // would drop the earlier changes.
      StrBuf a, b;
      request.UseNewBaseAndNode(a, nullptr, name, value);
      request.UseNewBaseAndNode(b, a.Text(), "pat", nullptr);
      request.UseNewBaseAndNode(out, b.Text(), "path", current.Text());
    };
    StrBuf files, recent;
    bool filesHidden = request.HideCurrentDir();
    // The link carries the opposite of the present state: with files hidden it sends s and shows
    // the "Show files" icon, otherwise it sends h. The ra switch below works the same way.
    switchBase(files, "cf", filesHidden ? "s" : "h");
    if (filesHidden)
      Button(files.Text(), "/showfilesIcon", "Show files in current path", 83, nullptr);
    else
      Button(files.Text(), "/hidefilesIcon", "Hide files in current path", 83, nullptr);
    bool recentHidden = request.HideRecentChanges();
    switchBase(recent, "ra", recentHidden ? "s" : "h");
    if (recentHidden)
      Button(recent.Text(), "/showrecentIcon", "Show recent activity", 83, nullptr);
    else
      Button(recent.Text(), "/hiderecentIcon", "Hide recent activity", 83, nullptr);
    if (!ws) {
      // Mode 1 is the entire depot and mode 0 the client view, so the icon offers command 72 in
      // the first and 71 in the second. Depot mode 2 has no such switch.
      int code = request.GetDepotMode() == 1 ? 72 : 71;
      // With a pattern in the page state the link needs its own base, with pat given as null and
      // the current path set again; without one a null base is enough.
      if (request.GetStateArg("pat")) {
        StrBuf a, b;
        request.UseNewBaseAndNode(a, nullptr, "pat", nullptr);
        request.UseNewBaseAndNode(b, a.Text(), "path", current.Text());
        Button(b.Text(), "/showviewIcon", "Entire depot/Client view", code, nullptr);
      } else {
        Button(nullptr, "/showviewIcon", "Entire depot/Client view", code, nullptr);
      }
    }
    if (writing) Button(slashBase.Text(), "/editclientIcon", "Edit client spec", 75, nullptr);
  }
  doHelp();
  request << "        </TR>\n"_html
          << "      </TABLE>\n"_html
          << "    </TD>\n"_html;
  doVersion();
  request << "  </TR>\n"_html
          << "</TABLE>\n"_html;
}

// A command from kDirShow returns to the path browser; any other returns to the page type the
// request remembers last. The path comes from the return URL stored for that type, not from the
// current page.
void zqwMenuPane::doReturn() {
  int ac = (int)request.GetCmd();
  bool showCode = false;
  for (int i = 0; i < N_ITEMS(kDirShow); i++)
    if (kDirShow[i].code == ac) showCode = true;
  AllCommands target = showCode ? AC_DIRBROWSER : request.GetLastReturnType();
  StrBuf base;
  const char *alt;
  if (target == AC_DIRBROWSER) {
    // The path browser link also passes null for cdf and pat before it sets the path, so the
    // return isn't tied to the values of the page being left.
    StrBuf a, b, dir(request.GetReturnURL(AC_DIRBROWSER));
    request.UseNewBaseAndNode(a, nullptr, "cdf", nullptr);
    request.UseNewBaseAndNode(b, a.Text(), "pat", nullptr);
    request.UseNewBaseAndNode(base, b.Text(), "path", dir.Text());
    alt = "Return to path browser";
  } else {
    StrBuf file(request.GetReturnURL(target));
    request.UseNewBaseAndNode(base, nullptr, "path", file.Text());
    alt = "Return to file browser";
  }
  zqwStrBuf img;
  zqwURL::ConstructIcon(img, "/returnIcon", 20, 24, alt, true);
  OutputHREF(view.IsFromFileBrowser() ? "           <TD ALIGN=center>"_html
                                      : "           <TD VALIGN=middle>"_html,
             base.Text(), target, nullptr, img, "</TD>\n"_html);
}

// The encoded topic is added to a base made from the root path. An empty topic, which the
// constructor stores for null, adds no name.
void zqwMenuPane::doHelp() {
  StrBuf base;
  request.UseNewBaseOnly(base, nullptr, "path", "/");
  zqwURL::EncodePath(topic, base);
  zqwStrBuf text("&nbsp;Help&nbsp;"_html);
  OutputHREF("           <TD BGCOLOR=\"#ffcc66\" ALIGN=center><FONT class=f4>"_html, base.Text(),
             AC_HELP, nullptr, text, "</FONT></TD>\n"_html);
}

// Writes one cell of the outer row, so both bars call it after closing their inner table and
// before ending the row.
void zqwMenuPane::doVersion() {
  zqwStrBuf out;
  out << "    <TD NOWRAP VALIGN=top ALIGN=right>\n"_html
      << "    <FONT class=f1>ZQWeb/2001.1/LINUX24X86/25842</FONT><BR><FONT class=f2>"_html
      << request.GetUserAgent() << "</FONT>\n"_html
      << "    </TD>\n"_html;
  request << out;
}
