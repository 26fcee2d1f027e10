// zqwFilePane: the body of the directory page and of its reports: a row per file and per
// subdirectory.

#include "zqwfilepane.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "zqwmenupane.h"

namespace {

std::string Str(const StrPtr *s) {
  return s ? std::string(s->Text(), (size_t)s->Length()) : std::string();
}

// What follows a file's name: " #have/head type" (no have revision in
// browse mode) ended by close, or a bare line break when the head is
// unknown.
void RevisionSuffix(StrDict *record, bool browse, zqwHtml close, zqwStrBuf &suffix) {
  StrPtr *headRev = record->GetVar("headRev");
  StrPtr *headType = record->GetVar("headType");
  if (headRev && headType) {
    // Both head fields are needed for this form. The FONT opened here is closed by the caller's
    // close, so each caller must pass markup that ends it.
    suffix << "<FONT class=f2> #"_html;
    if (!browse) {
      StrPtr *have = record->GetVar("haveRev");
      // A file the workspace does not hold counts as revision 0: head 5 of type text gives "#0/5
      // text", and browse mode gives "#5 text".
      suffix << (have ? *have : StrRef("0")) << "/"_html;
    }
    suffix << headRev << " "_html << headType << close;
  } else {
    suffix << "<BR>"_html;
  }
  suffix << "\n"_html;
}

}  // namespace

zqwFilePane::zqwFilePane(zqwView &v, zqwRequest &r, AllCommands ac)
    : zqwPane(v, r),
      phase(PH_DIRS),
      dirIndex(-1),
      action(ac),
      browsing(0),
      headingWritten(0),
      found(0),
      prefixLength(0),
      dirList(&subdirs),
      mixedPrefixes(0) {
  singleError = 0;
  int c = (int)ac;
  // These actions list the directory itself, so its own files arrive first. At "//" there are none
  // to list, and the pane starts with the depots. Every other action starts in PH_DIRS.
  if (c == 71 || c == 72 || c == 83) {
    browsing = 1;
    phase = request.GetDepotPath() == "//" ? PH_DIRS : PH_FILES;
  }
}

zqwFilePane::~zqwFilePane() {}

bool zqwFilePane::NoCase() {
  // Only the presence of the variable counts, not its value. Sorting, searching and prefix
  // matching must all use this same answer.
  return request.GetProtocol("nocase") != nullptr;
}

bool zqwFilePane::Deleted(StrDict *record) {
  StrPtr *a = record->GetVar("headAction");
  return a && *a == "delete";
}

// Chooses where a file row leads. With a dynamic "sr" it is also stored in args, and callers pass
// args on only when the result is 64, so the two tests must stay in step.
AllCommands zqwFilePane::LinkAction(StrBufDict *args) {
  StrPtr *sr = request.GetDynArg("sr");
  if (sr && sr->Length()) {
    args->SetVar("sr", *sr);
    return (AllCommands)64;
  }
  return request.GetDepotMode() == 2 ? AC_WORKSPACEFILE : AC_FILELOG;
}

void zqwFilePane::Begin() {
  if (headingWritten) return;
  headingWritten = 1;
  StrPtr *stateSr = request.GetStateArg("sr");
  StrPtr *sr = request.GetDynArg("sr");
  // The dynamic argument wins over the one kept in the page state. Only the state one brings up
  // the link to turn rewind browsing off, further down.
  if (!sr || !sr->Length()) sr = stateSr;
  zqwStrBuf asOf;
  if (sr && sr->Length()) asOf << " (as of @"_html << sr << ")"_html;
  int mode = request.GetDepotMode();
  bool browse = request.GetBrowseMode() != 0;
  zqwStrBuf out;
  out << "<FONT SIZE=\"-1\">"_html;
  int c = (int)action;
  if (c == 30) {
    out << "Showing files matching pattern "_html << request.GetStateArg("pat") << asOf << ":"_html;
    request << out;
  } else if (c == 71 || c == 72 || c == 73 || c == 83) {
    out << "Showing "_html
        << (mode == 1   ? "depot "_html
            : mode == 2 ? "workspace "_html
                        : "client view "_html)
        << "path"_html << asOf;
    if (!browse && mode != 2) out << " with opened files"_html;
    request << out;
    if (stateSr && stateSr->Length()) {
      // Each call changes one argument, so the address is built in two steps: "sr" is given as
      // null into a, then the path is set on that result in b.
      StrBuf a, b, p(request.GetDepotPath());
      request.UseNewBaseAndNode(a, nullptr, "sr", nullptr);
      request.UseNewBaseAndNode(b, a.Text(), "path", p.Text());
      zqwStrBuf here("here"_html);
      OutputHREF(".<BR>Rewind Browsing is <i>on</i> -- click "_html, b.Text(), AC_DIRBROWSER,
                 nullptr, here, " to turn it off."_html);
    } else {
      request << ":"_html;
    }
  } else {
    std::string label = zqwMenuPane::GetMenuItem(action, browse);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto &ch : label) ch = (char)tolower((unsigned char)ch);
    out << "Showing "_html << label.c_str() << asOf << ":"_html;
    request << out;
  }
  request << "</FONT><BR>\n"_html;
  StrBuf path(request.GetDepotPath());
  OutputHeader(path.Text(), false, true, mode != 2);
  request << "<BR>\n"_html;
}

void zqwFilePane::Render(StrDict *record) {
  // Phases are numbered in order, so this one test drops all records that arrive after an error or
  // after the end.
  if (phase >= PH_STOPPED) return;
  bool deleted = Deleted(record);
  // A file deleted at the head is hidden only while the workspace has no revision of it. If one is
  // still held, the row stays so the user can see it needs a sync.
  if ((phase == PH_FILES || phase == PH_LISTING) && deleted && !record->GetVar("haveRev") &&
      request.HideDeletedFiles())
    return;
  switch (phase) {
    case PH_FILES:
      // With the directory's files hidden, a file that carries an action is still shown.
      if (request.HideCurrentDir() && !record->GetVar("action")) return;
      if (!CheckContentLimit()) RenderFileCurrentDir(record, deleted);
      return;
    case PH_DIRS: {
      StrPtr *dir = record->GetVar("dir");
      if (!dir) {
        // Depots in tagged form.
        if (StrPtr *name = record->GetVar("name")) {
          depots.push_back(Str(name) + "/");
          // Depot names stand right after the leading "//", hence a prefix of 2.
          prefixLength = 2;
        }
        return;
      }
      std::string d = Str(dir);
      const StrBuf &cur = request.GetDepotPath();
      if (request.GetDepotMode() == 2) {
        // Workspace directories are cut by the current path's length: with "//ws/src/" (9
        // characters), "//ws/src/lib" becomes "lib/". An entry no longer than the path is skipped.
        if (d.size() > (size_t)cur.Length()) subdirs.push_back(d.substr(cur.Length()) + "/");
        prefixLength = cur.Length();
        return;
      }
      size_t slash = d.rfind('/');
      std::string name = slash == std::string::npos ? d : d.substr(slash + 1);
      subdirs.push_back(name + "/");
      subdirPaths.push_back(d);
      // The prefix runs up to and including the last slash: "//depot/main/lib" gives the name
      // "lib/" and length 13. The full path is kept too, for cutting file names when prefixes
      // differ.
      int pl = slash == std::string::npos ? 0 : (int)slash + 1;
      // A prefix of 0 means none has been seen yet. Lengths alone are compared, because listing
      // rows are cut by length.
      if (prefixLength && pl != prefixLength) mixedPrefixes = 1;
      prefixLength = pl;
      return;
    }
    case PH_REPORT:
      if ((int)action == 62) {
        std::string f = Str(record->GetVar("depotFile"));
        // Repeated records for one file are collapsed only when they follow each other, as just
        // the last name is compared.
        if (!f.empty() && (reportFiles.empty() || reportFiles.back() != f))
          reportFiles.push_back(f);
        found = 1;
      }
      return;
    case PH_LISTING:
      if (record->GetVar("depotFile") && !CheckContentLimit()) RenderListingRow(record, deleted);
      return;
    default:
      return;
  }
}

void zqwFilePane::RenderFileCurrentDir(StrDict *record, bool deleted) {
  std::string depotFile = Str(record->GetVar("depotFile"));
  std::string clientFile = Str(record->GetVar("clientFile"));
  StrBufDict args;
  AllCommands link = LinkAction(&args);
  std::string text;
  StrBuf target;
  if (request.GetDepotPath() == "//" && !depotFile.empty()) {
    // At the root the row shows the path without its slashes: "//depot/a.txt" becomes
    // "depot/a.txt".
    text = depotFile.substr(2);
    NameURL(StrRef(text.c_str()), target);
  } else if (request.GetDepotMode() == 2) {
    size_t slash = clientFile.rfind('/');
    text = slash == std::string::npos ? clientFile : clientFile.substr(slash + 1);
    // A workspace link carries the full path, made of the current directory and the bare file
    // name. The depot branches give NameURL a name relative to the page instead.
    std::string p = Str(&request.GetDepotPath()) + text;
    request.UseNewBaseAndNode(target, nullptr, "path", p.c_str());
  } else {
    size_t slash = depotFile.rfind('/');
    text = slash == std::string::npos ? depotFile : depotFile.substr(slash + 1);
    NameURL(StrRef(text.c_str()), target);
  }
  RenderIcons(record, true, deleted);
  zqwStrBuf t, suffix;
  t << text.c_str();
  RevisionSuffix(record, request.GetBrowseMode(), " </FONT><BR>"_html, suffix);
  OutputHREF(""_html, target.Text(), link, link == (AllCommands)64 ? &args : nullptr, t,
             zqwHtml::Trusted(suffix));
  found = 1;
}

// Fills six icon slots from the record's state and writes all of them, blank ones included, so
// that the names in every row line up. Slot order is fixed; the tests below only decide what each
// slot shows.
void zqwFilePane::RenderIcons(StrDict *record, bool currentDir, bool deleted) {
  bool browse = request.GetBrowseMode() != 0;
  StrPtr *action = record->GetVar("action");
  std::string act = Str(action);
  // Browse mode has no workspace of the user's own, so an open by the user counts as an open by
  // others, and the own action, lock, resolve and have revision are dropped.
  bool otherOpen = record->GetVar("otherOpen") || (browse && action);
  bool otherLock = record->GetVar("otherLock") != nullptr;
  bool ourLock = !browse && record->GetVar("ourLock");
  bool unresolved = !browse && record->GetVar("unresolved");
  if (browse) act.clear();
  StrPtr *haveRev = browse ? nullptr : record->GetVar("haveRev");
  StrPtr *headRev = record->GetVar("headRev");
  struct Icon {
    const char *name, *alt;
  };
  const Icon blank = {"/blankIcon", ""};
  auto opened = [&]() -> Icon {
    if (act == "edit") return {"/editIcon", "Opened for Edit"};
    if (act == "delete") return {"/deleteIcon", "Opened for Delete"};
    if (act == "integrate") return {"/integIcon", "Opened for Integrate"};
    return blank;
  };
  bool openedKind = act == "edit" || act == "delete" || act == "integrate";
  Icon icons[6] = {blank, blank, blank, blank, blank, blank};
  // There is one slot for both states, and deletion at the head wins over an open by others.
  if (deleted)
    icons[0] = {"/headdeletedIcon", "Deleted at Head Revision"};
  else if (otherOpen)
    icons[0] = {"/theiropenIcon", "Opened by other(s)"};
  if (otherLock) icons[1] = {"/theirlockIcon", "Locked by other(s)"};
  // The own lock moves left when a resolve is pending. A locked, unresolved edit shows lock, edit,
  // resolve in slots 2, 3 and 4; without the resolve it shows lock and edit in slots 3 and 4.
  if (ourLock && unresolved) icons[2] = {"/lockedIcon", "Locked by You"};
  if (unresolved && openedKind)
    icons[3] = opened();
  else if (ourLock && !unresolved && act != "add" && act != "branch")
    icons[3] = {"/lockedIcon", "Locked by You"};
  if (unresolved)
    icons[4] = {"/resolveIcon", "Needs Resolve"};
  else if (openedKind)
    icons[4] = opened();
  // The order of these tests matters: add and branch come before the revision tests, as such files
  // may have no head revision. Have 5 of head 5 is in sync; have 3 of head 5, or no have revision
  // at all, needs a sync. A record without a depot file, such as the one HandleError builds, gets
  // a blank.
  if (browse || !record->GetVar("depotFile"))
    icons[5] = blank;
  else if (act == "add")
    icons[5] = {"/addIcon", "Opened for Add"};
  else if (act == "branch")
    icons[5] = {"/branchIcon", "Opened for Branch"};
  else if (!deleted && !headRev && (haveRev || action))
    icons[5] = {"/unmappedIcon", "Not in Client View"};
  else if (deleted && !haveRev)
    icons[5] = {"/syncednoneIcon", "Not in Workspace"};
  else if (haveRev && headRev && *haveRev == *headRev && !deleted)
    icons[5] = {"/syncedIcon", "In Sync"};
  else
    icons[5] = {"/syncIcon", "Needs Sync"};
  for (auto &i : icons) OutputIcon(i.name, 12, 9, i.alt, false);
  if (!currentDir) {
    request << "\n"_html;
    OutputIcon("/subdirIcon", 12, 9, "", false);
  }
  request << "\n"_html;
}

void zqwFilePane::OutputDirAsUrl(const std::string &name) {
  // 54 is six times 9, the space of the six icons of a file row, so directory names line up with
  // file names.
  OutputIcon("/blankIcon", 12, 54, "", false);
  StrBuf target;
  // Under a pattern or in the workspace the link names the full path, with "pat" given as null so
  // that it opens the plain directory.
  if (request.GetStateArg("pat") || request.GetDepotMode() == 2) {
    StrBuf a;
    std::string p = Str(&request.GetDepotPath()) + name;
    request.UseNewBaseAndNode(a, nullptr, "pat", nullptr);
    request.UseNewBaseAndNode(target, a.Text(), "path", p.c_str());
  } else {
    NameURL(StrRef(name.c_str()), target);
  }
  zqwStrBuf t;
  t << name.c_str();
  OutputHREF("<B>"_html, target.Text(), AC_DIRBROWSER, nullptr, t, "</b><BR>\n"_html);
}

// dirIndex is the last row written, so repeated calls continue and never repeat a row: with
// dirIndex 1 and last 3, rows 2 and 3 are written. At the content limit it stops without
// advancing.
void zqwFilePane::DirRows(int last) {
  for (int i = dirIndex + 1; i <= last && i < (int)dirList->size(); i++) {
    if (CheckContentLimit()) return;
    OutputDirAsUrl((*dirList)[i]);
    dirIndex = i;
  }
}

void zqwFilePane::SortDirs() {
  bool fold = NoCase();
  std::sort(dirList->begin(), dirList->end(), [fold](const std::string &a, const std::string &b) {
    // This must stay the same order as the comparison in RenderListingRow, whose binary search
    // relies on a list sorted this way.
    return fold ? strcasecmp(a.c_str(), b.c_str()) < 0 : a < b;
  });
}

// Writes one file found below the directory. The name is made relative, its first level selects
// the directory row to write before it, and the levels after that become links of their own.
void zqwFilePane::RenderListingRow(StrDict *record, bool deleted) {
  std::string depotFile = Str(record->GetVar("depotFile"));
  std::string cur = Str(&request.GetDepotPath());
  bool ws = request.GetDepotMode() == 2;
  std::string rel;
  if (cur == "//") {
    rel = depotFile.substr(2);
  } else if (ws) {
    std::string cf = Str(record->GetVar("clientFile"));
    rel = cf.size() > cur.size() ? cf.substr(cur.size()) : cf;
  } else {
    // No subdirectory or depot has set a prefix, so the current path's length serves.
    if (!prefixLength) prefixLength = (int)cur.size();
    int pl = prefixLength;
    // When the subdirectories have different parents, one length cannot fit all files. The first
    // parent that starts this file's name is used, or the last parent in the list if none does.
    if (mixedPrefixes && !subdirPaths.empty()) {
      std::string pick;
      for (auto &sp : subdirPaths) {
        std::string dirPart = sp.substr(0, sp.rfind('/') + 1);
        bool match = NoCase() ? !strncasecmp(dirPart.c_str(), depotFile.c_str(), dirPart.size())
                              : !depotFile.compare(0, dirPart.size(), dirPart);
        if (match) {
          pick = dirPart;
          break;
        }
        pick = dirPart;
      }
      pl = (int)pick.size();
    }
    rel = depotFile.size() > (size_t)pl ? depotFile.substr(pl) : depotFile;
  }
  size_t slash = rel.find('/');
  if (slash == std::string::npos) {
    // When browsing, files directly in the directory were already written during PH_FILES, so
    // writing them here would show them twice.
    if (!browsing) RenderFileCurrentDir(record, deleted);
    return;
  }
  // For "lib/util/a.c" top is "lib/", and the rest, "util/a.c", is split further below.
  std::string top = rel.substr(0, slash + 1);
  bool fold = NoCase();
  auto less = [fold](const std::string &a, const std::string &b) {
    return fold ? strcasecmp(a.c_str(), b.c_str()) < 0 : a < b;
  };
  auto it = std::lower_bound(dirList->begin(), dirList->end(), top, less);
  bool same = it != dirList->end() && (fold ? !strcasecmp(it->c_str(), top.c_str()) : *it == top);
  if (!same) {
    // A directory the earlier command did not report is added. Adding and sorting invalidate the
    // earlier position, so the search is repeated.
    dirList->push_back(top);
    SortDirs();
    it = std::lower_bound(dirList->begin(), dirList->end(), top, less);
  }
  int pos = (int)(it - dirList->begin());
  // Reports skip directories without matches: with dirIndex 0 and pos 4, dirIndex becomes 3 and
  // only row 4 is written. When browsing, the directories in between are written as well. A row
  // already written is not repeated in either case.
  if (!browsing && dirIndex < pos - 1) dirIndex = pos - 1;
  DirRows(pos);
  RenderIcons(record, false, deleted);

  // Each deeper level links to its directory.
  bool full = request.GetStateArg("pat") || ws;
  std::string sofar = top;
  std::string rest = rel.substr(slash + 1);
  // sofar grows by one level each time, from "lib/" to "lib/util/", so each link leads to its own
  // depth. What remains in rest is the file name.
  for (size_t s; (s = rest.find('/')) != std::string::npos;) {
    std::string level = rest.substr(0, s);
    sofar += level + "/";
    StrBuf target;
    if (full) {
      std::string p = cur + sofar;
      request.UseNewBaseAndNode(target, nullptr, "path", p.c_str());
    } else {
      NameURL(StrRef(sofar.c_str()), target);
    }
    zqwStrBuf t;
    t << level.c_str();
    OutputHREF(""_html, target.Text(), AC_DIRBROWSER, nullptr, t, " /"_html);
    rest = rest.substr(s + 1);
  }
  StrBufDict args;
  AllCommands link = LinkAction(&args);
  StrBuf target;
  if (ws) {
    std::string p = cur + rel;
    request.UseNewBaseAndNode(target, nullptr, "path", p.c_str());
  } else {
    NameURL(StrRef(rel.c_str()), target);
  }
  zqwStrBuf t, suffix;
  t << rest.c_str();
  RevisionSuffix(record, request.GetBrowseMode(), "</FONT><BR>"_html, suffix);
  OutputHREF(""_html, target.Text(), link, link == (AllCommands)64 ? &args : nullptr, t,
             zqwHtml::Trusted(suffix));
  found = 1;
}

void zqwFilePane::RenderInfo(const char *text) {
  if (phase >= PH_STOPPED) return;
  if (phase == PH_DIRS) {
    // "Depot name date type ..."
    const char *p = strchr(text, ' ');
    if (!p) return;
    p++;
    const char *e = strchr(p, ' ');
    // The name lies between the first and second blank, or runs to the end of the line if there is
    // no second one.
    depots.push_back(std::string(p, e ? (size_t)(e - p) : strlen(p)) + "/");
    prefixLength = 2;
    return;
  }
  // Only the warnings of this phase matter, and HandleError collects those.
  if (phase == PH_WHERE) return;
  const char *sep = nullptr;
  // Each report ends the file name differently: 57 at " - ", 56 at the '#', so "//depot/a.c#3"
  // gives "//depot/a.c", and 58 to 60 use the whole line. Other actions collect nothing from text
  // lines.
  switch ((int)action) {
    case 57:
      sep = strstr(text, " - ");
      break;
    case 56:
      sep = strchr(text, '#');
      break;
    case 58:
    case 59:
    case 60:
      sep = text + strlen(text);
      break;
    default:
      return;
  }
  if (!sep) return;
  reportFiles.push_back(std::string(text, (size_t)(sep - text)));
  found = 1;
}

void zqwFilePane::RenderEmptyWarning() {
  int c = (int)action;
  if (!(c == 30 || (c >= 56 && c <= 60) || c == 62)) return;
  // An error already on the page explains the missing rows, and setting the flag keeps this
  // message from appearing twice.
  if (errorShown) return;
  request << "No files found.\n"_html;
  errorShown = 1;
}

// Runs once per command and moves the phase on, so the view's commands must come in the order of
// the phases. The end comment is written when the pane has nothing more to show.
void zqwFilePane::End() {
  switch (phase) {
    case PH_FILES:
      phase = PH_DIRS;
      return;
    case PH_DIRS:
    case PH_WHERE: {
      bool root = request.GetDepotPath() == "//";
      int mode = request.GetDepotMode();
      if (root && mode != 2) {
        if (depots.empty()) depots.push_back("depot/");
        // The client view at the root needs one more command to learn which depots it maps. The
        // same case is then entered again from PH_WHERE, with depots already filled.
        if (mode == 0 && phase == PH_DIRS) {
          phase = PH_WHERE;
          return;
        }
        if (mode == 1) {
          // Depot mode lists all depots directly; otherwise those the view does not map are left
          // out and the rest join subdirs.
          dirList = &depots;
        } else {
          for (auto &d : depots)
            if (std::find(depotsNotInView.begin(), depotsNotInView.end(), d) ==
                depotsNotInView.end())
              subdirs.push_back(d);
        }
      }
      // Sorting must come before the listing, which searches dirList, and before any row is
      // written, since dirIndex counts positions in the sorted list.
      SortDirs();
      dirIndex = -1;
      int c = (int)action;
      if ((request.GetBrowseMode() && c != 30 && c != 62) || (mode == 2 && c == 83)) {
        DirRows((int)dirList->size() - 1);
        request << "<!-- END FILE PANE -->\n"_html;
        phase = PH_FINISHED;
        return;
      }
      phase = (c == 30 || c == 71 || c == 72 || c == 73 || c == 83) ? PH_LISTING : PH_REPORT;
      return;
    }
    case PH_REPORT:
      phase = PH_LISTING;
      // With names found, the end comment is left to the listing that follows.
      if (!found) {
        RenderEmptyWarning();
        request << "<!-- END FILE PANE -->\n"_html;
      }
      return;
    case PH_LISTING:
      // Directories after the last listed file have not been reached yet and are written now.
      if (browsing) DirRows((int)dirList->size() - 1);
      if (!found) RenderEmptyWarning();
      request << "<!-- END FILE PANE -->\n"_html;
      phase = PH_FINISHED;
      return;
    case PH_STOPPED:
      request << "<!-- END FILE PANE -->\n"_html;
      phase = PH_FINISHED;
      return;
    default:
      return;
  }
}

void zqwFilePane::OutputError(const char *text) {
  if (phase >= PH_STOPPED) return;
  BeginOnce();
  // The text passed in is not shown. A server that is new enough leaves the listing running; an
  // older one gets the fixed message and stops it.
  if (ServerNewEnough()) return;
  RenderError(kOldServer, true);
  fatal = 1;
  phase = PH_STOPPED;
  (void)text;
}

void zqwFilePane::HandleError(Error *err) {
  if (phase >= PH_STOPPED) return;
  StrBuf text;
  err->Fmt(&text);
  bool warn17 = err->GetSeverity() == E_WARN && err->GetGeneric() == 17;
  if (phase == PH_WHERE && warn17) {
    const char *t = text.Text();
    const char *hit = strstr(t, "/... - file(s) not in client view");
    // Takes the name with its slash, the form used in depots: "//depot/... - file(s) not in client
    // view" gives "depot/". Any other such warning in this phase is dropped without a message.
    if (hit && !strncmp(t, "//", 2)) depotsNotInView.push_back(std::string(t + 2, hit + 1));
    return;
  }
  if (phase == PH_FILES && request.GetDepotMode() == 2 && warn17) {
    const char *t = text.Text();
    const char *hit = strstr(t, " - no such file");
    if (!hit) hit = strstr(t, " - file(s) not in client view");
    if (hit) {
      if (!request.HideCurrentDir()) {
        // It may be the command's first output: the heading goes first.
        BeginOnce();
        StrBufDict rec;
        // A workspace file the server does not know still gets a row. Its record holds only the
        // client name, so the row has blank icons and no revisions.
        rec.SetVar("clientFile", StrRef(t, (int)(hit - t)));
        RenderFileCurrentDir(&rec, false);
      }
      return;
    }
  }
  int wasFatal = fatal;
  DoHandleError(err, true);
  // Only an error that has just become fatal ends the listing. The remaining directories are
  // written first, because no rows follow once the phase is PH_STOPPED.
  if (fatal && !wasFatal) {
    if (phase == PH_LISTING && browsing) DirRows((int)dirList->size() - 1);
    phase = PH_STOPPED;
  }
}

void zqwFilePane::RenderError(const char *text, bool escape) {
  // While the files are listed, messages are dropped except the one about the content limit, which
  // tells the user that rows are missing.
  if (phase == PH_LISTING && !strstr(text, "WARNING: page content limit")) return;
  request << "<BR>\n"_html;
  zqwPane::RenderError(text, escape);
}
