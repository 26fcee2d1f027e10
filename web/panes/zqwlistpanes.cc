// The list pages: one entry per record of branches, clients, labels or users, each a link to the
// object's page, a line of dates and owner, and its description.

#include "zqwlistpanes.h"

// Turns each record of a list command into an HTML entry, driven by one constant table row per
// kind of object. The shared base class reads its row through the kind reference, and a subclass
// adds at most the name of the front end's own entry. Begin writes only a comment, Render opens
// the list with the first entry it writes, and End closes it, so the calls must come in that
// order.
const zqwListPane::Kind zqwBranchesPane::kKind = {
    "BRANCHES",           "branch", 14,          " updated %Update@*Y/*m/*d% owner "_html, true,
    "%Description%"_html, false,    CLOSE_LISTED};

const zqwListPane::Kind zqwLabelsPane::kKind = {
    "LABELS", "label",     16, " updated %Update@*Y/*m/*d% owner "_html, true, "%Description%"_html,
    false,    CLOSE_LISTED};

const zqwListPane::Kind zqwClientsPane::kKind = {
    "CLIENTS", "client",
    15,        " updated %Update@*Y/*m/*d% root %Root%"_html,
    false,     "%Description%"_html,
    true,      CLOSE_NO_ERROR};

const zqwListPane::Kind zqwUsersPane::kKind = {
    "USERS", "User",
    17,      " accessed %Access@*Y/*m/*d%"_html,
    false,   "%FullName% <A HREF=\"mailTo:%Email%\">%Email%</A>"_html,
    true,    CLOSE_LISTED | CLOSE_NO_ERROR};

void zqwListPane::Begin() {
  zqwStrBuf out;
  out << "<!-- BEGIN "_html << kind.word << " PANE -->\n"_html;
  request << out;
}

// The content limit is checked before anything is written, so a refused entry leaves no half-open
// tags. The front end's own client or user links with an empty base instead of its name.
void zqwListPane::Render(StrDict *record) {
  StrPtr *name = record->GetVar(kind.name);
  StrBuf base;
  bool bare = false;
  if (name && kind.ownLinkBare) {
    StrPtr *own = Own();
    bare = own && *own == *name;
  }
  if (CheckContentLimit()) return;
  if (!listed) {
    request << "<UL CLASS=none>\n"_html;
    listed = 1;
  }
  StrBuf empty;
  if (!name) name = &empty;
  if (!bare) NameURL(*name, base);
  zqwStrBuf text;
  text << name;
  OutputHREF("  <LI>"_html, bare ? "" : base.Text(), (AllCommands)kind.action, nullptr, text,
             ""_html);
  zqwStrBuf line;
  line.Expand(kind.line, *record);
  request << line;
  // Action 17 is also the page of the users list's entries, so the owner links to that user.
  if (kind.ownerLink) {
    StrBuf owner(record->GetVar("Owner") ? *record->GetVar("Owner") : StrRef(""));
    StrBuf ob;
    NameURL(owner, ob);
    zqwStrBuf ot;
    ot << owner;
    OutputHREF(""_html, ob.Text(), (AllCommands)17, nullptr, ot, ""_html);
  }
  zqwStrBuf out;
  out << "\n"_html
      << "    <UL CLASS=none>\n"_html
      << "      <LI><FONT SIZE=\"-1\">"_html;
  out.Expand(kind.description, *record);
  out << "</FONT></LI>\n"_html
      << "    </UL>\n"_html
      << "  </LI>\n"_html;
  request << out;
}

void zqwListPane::End() {
  bool close = true;
  // Each flag adds a condition: the users list sets both, so it needs a written entry and no error
  // shown.
  if (kind.closeWhen & CLOSE_LISTED) close = close && listed;
  if (kind.closeWhen & CLOSE_NO_ERROR) close = close && !errorShown;
  zqwStrBuf out;
  if (close) out << "</UL>\n"_html;
  out << "<!-- END "_html << kind.word << " PANE -->\n"_html;
  request << out;
}
