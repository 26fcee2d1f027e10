// The panes of the single-file page: the file's state against the depot and the workspace
// (zqwFileBrowserPane, fed by fstat) and its revision history (zqwFilelogPane, fed by filelog -l).

#include "zqwfilebrowserpanes.h"

#include <cstdlib>
#include <cstring>

#include "filesys.h"
#include "pathsys.h"

namespace {

// A null variable counts as no match, so optional record fields can be passed in without a test.
// The match is on any substring.
bool Contains(StrPtr *v, const char *part) {
  return v && strstr(v->Text(), part);
}

// Unlike Contains this needs the whole value to match; an absent variable matches nothing.
bool Is(StrPtr *v, const char *text) {
  return v && !strcmp(v->Text(), text);
}

// Substring tests let a type with modifiers pass as well, so "text+x" and "ktext" both count as
// text. A missing type is not text-like.
bool TextLike(StrPtr *type) {
  return Contains(type, "text") || Contains(type, "symlink") || Contains(type, "unicode");
}

// The as-of revision of the request: the URL's own, else the state's.
StrPtr *AsOf(zqwRequest &r) {
  // An "sr" that is present but empty in the URL falls through to the state's value, and an empty
  // result becomes null, so callers need only a null test.
  StrPtr *sr = r.GetDynArg("sr");
  if (!sr || !sr->Length()) sr = r.GetStateArg("sr");
  return sr && sr->Length() ? sr : nullptr;
}

}  // namespace

// File status

zqwFileBrowserPane::zqwFileBrowserPane(zqwView &v, zqwRequest &r)
    : zqwPane(v, r), textFlag(1), headerDone(0) {
  singleError = 0;
}

zqwFileBrowserPane::~zqwFileBrowserPane() {}

void zqwFileBrowserPane::Begin() {
  request << "<!-- BEGIN FILEBROWSER PANE -->\n"_html;
}

void zqwFileBrowserPane::End() {
  request << "<!-- END FILEBROWSER PANE -->\n"_html;
}

// Render, RenderError and HandleError all call this, and whichever comes first prints the header.
// The later calls do nothing, so the syntax chosen by the first caller stays.
void zqwFileBrowserPane::Header(bool depotSyntax) {
  if (headerDone) return;
  headerDone = 1;
  StrBuf path(request.GetDepotPath());
  OutputHeader(path.Text(), true, true, depotSyntax);
  request << "<BR>\n"_html;
}

// An error can arrive before any record, so the path header is put out first; after a record it is
// already there and only the message is added.
void zqwFileBrowserPane::RenderError(const char *text, bool escape) {
  Header(request.GetDepotMode() != 2);
  zqwPane::RenderError(text, escape);
}

// The name is looked up on the disk of the host this code runs on, so the link appears only where
// that host itself can see the file with content in it.
void zqwFileBrowserPane::OutputWorkspaceLink(const StrPtr &name) {
  FileSys *f = FileSys::Create(FST_TEXT);
  f->Set(name);
  // The mask leaves only the basic file type, so extra flag bits in the result cannot upset the
  // comparisons below.
  int type = f->CheckType() & FST_MASK;
  delete f;
  if (type == FST_MISSING || type == FST_EMPTY) return;
  StrBuf url("file://"), encoded;
  zqwStrBuf::EncodeURLPart(name, "", encoded);
  url.Append(&encoded);
  zqwStrBuf out;
  out << "<b>Workspace:</b> <A HREF=\""_html;
  out.AppendURL(url);
  out << "\">"_html << name << "</A><BR>\n"_html;
  request << out;
}

// Severity and generic code alone do not single out an unknown file, so the message text is
// searched too. If one of these tests fails, the error takes the ordinary route at the end.
void zqwFileBrowserPane::HandleError(Error *err) {
  if (err->GetSeverity() == E_WARN && err->GetGeneric() == 17 && request.GetDepotMode() == 2) {
    StrBuf text;
    err->Fmt(&text);
    const char *at = strstr(text.Text(), "- no such file");
    if (!at) at = strstr(text.Text(), "- file(s) not in client");
    if (at) {
      // This path prints without any record having been rendered, so the pane's opening has to be
      // ensured before the header.
      BeginOnce();
      const char *end = at;
      // Drops the blank before the marker: "/ws/a.c - no such file" yields "/ws/a.c". The first
      // test keeps a marker at the very start of the text from reading in front of the buffer.
      if (end > text.Text() && end[-1] == ' ') end--;
      StrBuf name(StrRef(text.Text(), (int)(end - text.Text())));
      Header(false);
      // The name in this host's own syntax, rebuilt from its topmost
      // ancestor.
      PathSys *climb = PathSys::Create();
      // The loop below climbs until there is no further parent, so top ends up holding the last
      // ancestor reached. It stays empty if the name has no parent at all.
      climb->Set(name);
      StrBuf top;
      while (climb->ToParent(nullptr)) top.Set(*climb);
      PathSys *local = PathSys::Create();
      // The rest can be cut off by length only when top is a shorter, leading part of the name.
      // With top "/" and name "/ws/a.c" the rest is "ws/a.c"; otherwise the name is used
      // unchanged.
      if (top.Length() && top.Length() < name.Length()) {
        const char *rest = name.Text() + top.Length();
        while (*rest == '/') rest++;
        local->SetRootedCanon(&top, rest);
      } else {
        local->Set(name);
      }
      request << "<FONT SIZE=\"-1\">\n"_html;
      OutputWorkspaceLink(*local);
      request << "</FONT><BR>\n"_html;
      delete climb;
      delete local;
      // Returning here keeps the message from being shown as an error as well as a link.
      return;
    }
  }
  DoHandleError(err, false);
}

// Handles one fstat record: the type and revision line first, then the state lines, the lock and
// open notes, and the link that ends rewinding. Most fields are optional, and a missing one drops
// or changes its part of the output.
void zqwFileBrowserPane::Render(StrDict *record) {
  Header(request.GetDepotMode() != 2);
  StrPtr *headType = record->GetVar("headType");
  StrPtr *action = record->GetVar("action");
  StrPtr *headRev = record->GetVar("headRev");
  StrPtr *haveRev = record->GetVar("haveRev");
  StrPtr *clientFile = record->GetVar("clientFile");
  bool deleted = Is(record->GetVar("headAction"), "delete");
  bool added = Is(action, "add") || Is(action, "branch");
  // The conditional applies to the whole "or". A file opened for add may have no headType yet, so
  // it counts as text whatever its type; each record overwrites the flag.
  textFlag = TextLike(headType) || added ? 1 : 0;
  bool browse = request.GetBrowseMode() != 0;
  StrPtr *asOf = AsOf(request);

  zqwStrBuf out;
  out << "<FONT SIZE=\"-1\">\n"_html;
  if (headType) out << "<b>Type:</b> "_html << headType << "&nbsp; &nbsp;"_html;
  // Gives "#3" when revision 3 is in the workspace and "#none" when nothing is, but no entry at
  // all for a file that is only being added.
  if (!browse) {
    if (haveRev)
      out << "<b>Have:</b> #"_html << haveRev << "&nbsp; &nbsp;"_html;
    else if (!added)
      out << "<b>Have:</b> #none&nbsp; &nbsp;"_html;
  }
  if (headRev) out << "<b>Head:</b> #"_html << headRev;
  if (asOf) out << " (as of @"_html << asOf << ")"_html;
  out << "<BR>\n"_html;
  request << out;
  // The link leads to the workspace copy, which is not tied to the as-of revision, so an as-of
  // request leaves it out.
  if (!browse && !asOf && clientFile) OutputWorkspaceLink(*clientFile);

  struct Line {
    bool on;
    const char *icon, *alt, *text;
  };
  // Of the three sync lines at most one: the first row that matches.
  int sync = 0;  // 1 needs sync, 2 not in workspace, 3 not in client view
  // Order matters: a head deletion is settled first, and the middle tests remove each case with a
  // missing revision, so the final strcmp has two values. Have 3 and head 5 gives 1, have 5 and
  // head 5 gives 0; a deleted head gives 1 if a revision is still held, else 2.
  if (deleted)
    sync = haveRev ? 1 : 2;
  else if (haveRev && !headRev)
    sync = 3;
  else if (!haveRev && !headRev && action && !added)
    sync = 3;
  else if (!haveRev)
    sync = added ? 0 : 1;
  else
    sync = strcmp(haveRev->Text(), headRev->Text()) ? 1 : 0;
  // The rows are tested independently and shown in this order, so one file can be opened for edit,
  // locked and in need of sync at once. Only the head deletion is shown to a browse-only viewer,
  // as the other rows depend on workspace state.
  const Line lines[] = {
      {deleted, "/headdeletedIcon", "Deleted at Head Revison",
       " deleted at head revision &nbsp; &nbsp; &nbsp;"},
      {!browse && Is(action, "edit"), "/editIcon", "Opened for Edit",
       " opened for edit &nbsp; &nbsp; &nbsp;"},
      {!browse && Is(action, "delete"), "/deleteIcon", "Opened for Delete",
       " opened for delete &nbsp; &nbsp; &nbsp;"},
      {!browse && Is(action, "add"), "/addIcon", "Opened for Add",
       " opened for add &nbsp; &nbsp; &nbsp;"},
      {!browse && Is(action, "branch"), "/branchIcon", "Opened for Branch",
       " opened for branch &nbsp; &nbsp; &nbsp;"},
      {!browse && Is(action, "integrate"), "/integIcon", "Opened for Integrate",
       " opened for integrate &nbsp; &nbsp; &nbsp;"},
      {!browse && record->GetVar("ourLock"), "/lockedIcon", "Locked by You",
       " locked &nbsp; &nbsp; &nbsp;"},
      {!browse && sync == 1, "/syncIcon", "Needs Sync", " needs sync &nbsp; &nbsp; &nbsp;"},
      {!browse && sync == 2, "/syncednoneIcon", "Not in Workspace",
       " not in workspace &nbsp; &nbsp; &nbsp;"},
      {!browse && sync == 3, "/unmappedIcon", "Not in Client View",
       " file not mapped in client view &nbsp; &nbsp; &nbsp;"},
      {!browse && record->GetVar("unresolved"), "/resolveIcon", "Needs Resolve",
       " needs resolve &nbsp; &nbsp; &nbsp;"},
  };
  for (const Line &l : lines) {
    if (!l.on) continue;
    OutputIcon(l.icon, 12, 9, l.alt, true);
    // The texts contain entities such as &nbsp; and must go out as markup, so only literals belong
    // in this table.
    request << zqwHtml::Trusted(StrRef(l.text));
  }
  // Kept out of the table because its text includes a value from the record. It is shown in browse
  // mode too.
  if (StrPtr *lock = record->GetVar("otherLock")) {
    OutputIcon("/theirlockIcon", 12, 9, "Locked by Other(s)", true);
    zqwStrBuf t;
    t << " locked by "_html << lock << "&nbsp; &nbsp; &nbsp;"_html;
    request << t;
  }
  // In browse mode the "opened for" rows are suppressed, so the viewer's own action is reported
  // through this line instead.
  if (record->GetVar("otherOpen") || (browse && action)) OpenedBy(record);

  // Looks at the state alone, unlike AsOf, so an "sr" given only in the URL does not bring up this
  // link.
  if (StrPtr *sr = request.GetStateArg("sr")) {
    if (sr->Length()) {
      StrBuf off, base;
      // The two steps build on each other: the first base is made with a null "sr", and the second
      // adds the path to that result, not to the current state.
      BaseWith(off, "sr", nullptr);
      StrBuf path(request.GetDepotPath());
      BaseWith(base, off, "path", path.Text());
      zqwStrBuf here("here"_html);
      OutputHREF("<BR>Rewind Browsing is <i>on</i> -- click "_html, base.Text(), AC_FILELOG,
                 nullptr, here, " to turn it off."_html);
    }
  }
  request << "<BR><BR>\n"_html
          << "</FONT>\n"_html;
}

void zqwFileBrowserPane::OpenedBy(StrDict *record) {
  OutputIcon("/theiropenIcon", 12, 9, "Opened by Other(s)", true);
  zqwStrBuf out;
  out << " opened by "_html;
  int i = 0;
  // Reads otherOpen0, otherOpen1 and so on until a number is missing. Afterwards i is the count of
  // names written, which tells the code below whether a comma is needed.
  for (; StrPtr *who = record->GetVar(StrRef("otherOpen"), i); i++) {
    if (i) out << ", "_html;
    out << who << "\n"_html;
  }
  // A browse-only viewer's own opened files count as another's.
  if (request.GetBrowseMode() && record->GetVar("action")) {
    if (i) out << ", "_html;
    out << request.GetUser() << "@"_html << request.GetClient() << "\n"_html;
  }
  request << out;
}

// File history

zqwFilelogPane::~zqwFilelogPane() {}

void zqwFilelogPane::Begin() {
  request << "<!-- BEGIN FILELOG PANE -->\n"_html;
}

// listOpen is set by the first record, so it decides between closing the list and reporting that
// no history came.
void zqwFilelogPane::End() {
  if (listOpen)
    request << "</UL>\n"_html;
  else
    request << "Filelog not available.\n"_html;
  request << "<!-- END FILELOG PANE -->\n"_html;
}

// Called once per file in the history. The first record is taken as the page's own file and opens
// the list; each later one is linked by its own depot path.
void zqwFilelogPane::Render(StrDict *record) {
  StrPtr *depotFile = record->GetVar("depotFile");
  StrBuf file(depotFile ? *depotFile : StrRef(""));
  StrBuf fileBase;
  if (!records++) {
    NodeURL(fileBase);
    listOpen = 1;
    request << "<UL CLASS=none>\n"_html;
  } else {
    BaseWith(fileBase, "path", file.Text());
  }
  request << "<P>"_html;
  OutputHeader(file.Text(), true, false, true);
  StrBuf rootBase;
  BaseWith(rootBase, "path", "/");
  // In workspace mode the links of this file's texts stay on its local
  // page.
  if (request.GetDepotMode() == 2) {
    StrBuf path(request.GetDepotPath());
    BaseWith(fileBase, "path", path.Text());
  }
  // Revisions are numbered rev0, rev1 and so on, and the first gap ends them. Revision closes each
  // tag it opens, so stopping at the content limit leaves the list well formed.
  for (int n = 0; record->GetVar(StrRef("rev"), n); n++) {
    if (CheckContentLimit()) break;
    Revision(record, n, fileBase, rootBase);
  }
}

void zqwFilelogPane::Revision(StrDict *record, int n, const StrBuf &fileBase,
                              const StrBuf &rootBase) {
  // Returns a copy of the n-th value, or an empty string when it is missing; a missing rev
  // therefore becomes 0 below and matches neither the r > 1 nor the r == 1 test.
  auto var = [&](const char *name) {
    StrPtr *v = record->GetVar(StrRef(name), n);
    return v ? StrBuf(*v) : StrBuf();
  };
  StrBuf rev = var("rev"), change = var("change"), type = var("type"), action = var("action");
  StrPtr *depotFile = record->GetVar("depotFile");
  StrBuf file(depotFile ? *depotFile : StrRef(""));
  int r = rev.Atoi();
  bool textLike = TextLike(&type);

  auto link = [&](zqwStrBuf &out, const char *base, AllCommands ac, StrBufDict *dyn,
                  const zqwStrBuf &text) {
    StrBuf url;
    zqwURL::ConstructURL(url, base, ac, dyn);
    out << "<A HREF=\""_html;
    out.AppendURL(url);
    out << "\">"_html << text << "</A>"_html;
  };

  zqwStrBuf out;
  out << " <LI>"_html;
  // The revision: the file as of its changelist.
  zqwStrBuf revText;
  revText << "#"_html << rev;
  // A deleted revision has no content to open, so its number stays plain text.
  if (action == "delete") {
    out << revText;
  } else {
    StrBuf asOf, base;
    // The changelist number serves as the as-of point: a revision submitted in change 1200 is
    // linked with sr set to 1200, on top of which the file's path is set.
    BaseWith(asOf, "sr", change.Text());
    BaseWith(base, asOf, "path", file.Text());
    link(out, base.Text(), AC_BAREFILE, nullptr, revText);
  }
  out << " "_html;
  // The change word: its difference from the previous revision, or the
  // first text.
  zqwStrBuf word("change"_html);
  // The r > 1 test guarantees a predecessor: an edit at #3 compares rev1=2 with rev2=3.
  if (r > 1 && (action == "edit" || action == "integrate")) {
    StrBufDict dyn;
    dyn.SetVar("rev1", StrNum(r - 1));
    dyn.SetVar("rev2", rev);
    link(out, fileBase.Text(), (AllCommands)19, &dyn, word);
  } else if (textLike && (r == 1 || action == "add" || action == "branch")) {
    // An add at #4, say after a delete, has no earlier text to compare with, so the link prints
    // the whole revision. Cases that fit neither branch get the bare word.
    StrBufDict dyn;
    dyn.SetVar("rev1", rev);
    link(out, fileBase.Text(), AC_PRINT, &dyn, word);
  } else {
    out << word;
  }
  out << " "_html;
  // The number is appended directly, which relies on rootBase having been built with "/" as its
  // path.
  StrBuf changeBase(rootBase);
  changeBase.Append(&change);
  zqwStrBuf changeText;
  changeText << change;
  link(out, changeBase.Text(), (AllCommands)10, nullptr, changeText);
  out << " "_html;
  out.ExpandList("%action% on %time@*Y/*m/*d% by %user%@%client% ("_html, *record, n);
  zqwStrBuf typeText;
  typeText << type;
  if (textLike && action != "delete") {
    StrBufDict dyn;
    dyn.SetVar("rev1", rev);
    link(out, fileBase.Text(), (AllCommands)64, &dyn, typeText);
  } else {
    out << typeText;
  }
  out << ")\n"_html
      << "    <UL CLASS=none>\n"_html
      << "      <LI><FONT SIZE=\"-1\">"_html;
  out.ExpandList("%desc%"_html, *record, n);
  out << "</FONT></LI>\n"_html;
  // Must be written before the loop, because Integration writes to the request itself and its
  // lines would otherwise come ahead of their revision.
  request << out;
  // Integration records carry two indexes, so those of revision 2 are erev2,0, erev2,1 and so on,
  // up to the first gap.
  for (int m = 0; record->GetVar(StrRef("erev"), n, m); m++) Integration(record, n, m);
  request << "    </UL>\n"_html
          << "  </LI>\n"_html;
}

void zqwFilelogPane::Integration(StrDict *record, int n, int m) {
  StrPtr *fileVar = record->GetVar(StrRef("file"), n, m);
  StrPtr *erevVar = record->GetVar(StrRef("erev"), n, m);
  StrBuf file(fileVar ? *fileVar : StrRef("")), erev(erevVar ? *erevVar : StrRef(""));
  zqwStrBuf how;
  how << "      <LI><i><FONT SIZE=\"-1\">"_html;
  how.ExpandArray("%how% "_html, *record, n, m);
  StrBuf base;
  // The partner file is named by a depot path, so a workspace page has to switch its link state
  // first. Each BaseWith takes the previous result as its base; skipping one would lose the
  // settings made before it.
  if (request.GetDepotMode() == 2) {
    StrBuf a, b, c, d;
    BaseWith(a, "md", "d");
    BaseWith(b, a, "cd", "//");
    BaseWith(c, b, "wr", nullptr);
    BaseWith(d, c, "cdf", nullptr);
    BaseWith(base, d, "path", file.Text());
  } else {
    BaseWith(base, "path", file.Text());
  }
  zqwStrBuf text, after;
  text << file;
  // Closes the tags that "how" opens. The line goes out in three parts, the opening, the link and
  // this tail, so the tail is handed to OutputHREF as finished markup.
  after << erev << "</FONT></i></LI>\n"_html;
  request << how;
  OutputHREF(""_html, base.Text(), AC_FILELOG, nullptr, text,
             zqwHtml::Trusted(StrRef(after.Text(), after.Length())));
}
