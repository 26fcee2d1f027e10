// The fixed blocks of a page: the banner, the strip of recent changes, the settings form and the
// reader of the workspace root.

#include "zqwinfopane.h"

#include <cstring>

// The banner

zqwInfoPane::~zqwInfoPane() {}

void zqwInfoPane::Render(StrDict *) {
  bool browse = request.GetBrowseMode() != 0;
  request
      << "<!-- BEGIN INFO PANE -->\n"_html
      << "<TABLE WIDTH=\"100%\" BORDER=\"1\" CELLPADDING=\"0\" CELLSPACING=\"0\" BGCOLOR=\"#000000\">\n"_html
      << "  <TR>\n"_html
      << "    <TD VALIGN=middle ALIGN=center>\n"_html
      << "      <TABLE WIDTH=\"100%\" CELLPADDING=\"3\" CELLSPACING=\"0\" BGCOLOR=\"#000000\">\n"_html
      << "        <TR>\n"_html
      << "          <TD NOWRAP>\n"_html
      << "            <b>\n"_html
      << "              <FONT COLOR=\"#cccccc\" SIZE=\"-1\">ZQWeb "_html
      << (browse ? "Viewer"_html : "Helper"_html) << "</FONT><br>\n"_html
      << "              <FONT COLOR=\"#eeeeee\" SIZE=\"-1\">"_html;
  view.RenderTitle(true);
  request << "</FONT>\n"_html
          << "            </b>\n"_html
          << "          </TD>\n"_html
          << "          <TD>\n"_html
          << "            <A HREF=\"http://zqweb.example.org/\">"_html;
  OutputIcon("/logoIcon", 29, 150, "zqweb.example.org", true);
  request << "</A>\n"_html
          << "          </TD>\n"_html;
  struct {
    zqwHtml label;
    StrPtr *value;
    bool shown;
  } cells[] = {
      {"              <FONT COLOR=\"#cccccc\" SIZE=\"-1\">User         </FONT><br>\n"_html,
       request.GetUser(), !browse},
      {"              <FONT COLOR=\"#cccccc\" SIZE=\"-1\">Client       </FONT><br>\n"_html,
       request.GetClient(), true},
      {"              <FONT COLOR=\"#cccccc\" SIZE=\"-1\">Port         </FONT><br>\n"_html,
       request.GetPort(), true},
  };
  for (auto &c : cells) {
    if (!c.shown) continue;
    zqwStrBuf out;
    out << "          <TD NOWRAP>\n"_html
        << "            <b>\n"_html << c.label
        << "              <FONT COLOR=\"#eeeeee\" SIZE=\"-1\">"_html << c.value << "</FONT>\n"_html
        << "            </b>\n"_html
        << "          </TD>\n"_html;
    request << out;
  }
  request << "        </TR>\n"_html
          << "      </TABLE>\n"_html
          << "    </TD>\n"_html
          << "  </TR>\n"_html
          << "</TABLE>\n"_html
          << "<!-- END INFO PANE -->\n"_html;
}

// Recent changes

ChangesHelper::ChangesHelper(ClientApi *a, const StrPtr &p, int m)
    : api(a), max(m > 0 ? m : 1), path(p), records(nullptr), count(0) {}

// Slots from count upwards were never filled, so the loop stops at count, not at max.
ChangesHelper::~ChangesHelper() {
  if (!records) return;
  for (int i = 0; i < count; i++) delete records[i];
  delete[] records;
}

// The API calls this for each record while Load runs the command. The record is copied pair by
// pair because it is read long after Run has returned; this object owns the copy. Records beyond
// max are dropped, so the array can't overflow.
void ChangesHelper::OutputStat(StrDict *record) {
  if (!records || count >= max) return;
  StrBufDict *copy = new StrBufDict;
  StrRef n, v;
  for (int i = 0; record->GetVar(i, n, v); i++) copy->SetVar(n, v);
  records[count++] = copy;
}

// Runs the command at most once. A non-null records marks it as done, even when nothing came back.
// The array must exist before Run, because OutputStat drops whatever arrives without it.
void ChangesHelper::Load() {
  if (records) return;
  records = new StrBufDict *[max];
  StrNum n(max);
  const char *argv[3] = {"-m", n.Text(), path.Text()};
  // The path //... covers the whole depot, so it is left out and the arguments are just -m 5;
  // //depot/a/...@1200 is passed as the third argument.
  api->SetArgv(path == "//..." ? 2 : 3, argv);
  api->Run("changes", this);
}

int ChangesHelper::Count() {
  Load();
  return count;
}

StrDict *ChangesHelper::GetChange(unsigned i) {
  Load();
  return i < (unsigned)count ? records[i] : nullptr;
}

int ChangesHelper::ChangeNumber(unsigned i) {
  StrDict *r = GetChange(i);
  StrPtr *c = r ? r->GetVar("change") : nullptr;
  return c ? c->Atoi() : -1;
}

// With no records the index is -1, which the cast turns into a huge unsigned number. GetChange
// rejects it like any index past the end, so the result is -1.
int ChangesHelper::LastChange() {
  return ChangeNumber((unsigned)(Count() - 1));
}

int ChangesHelper::HasChange(int n) {
  for (int i = 0; i < Count(); i++)
    if (ChangeNumber((unsigned)i) == n) return 1;
  return 0;
}

// Only prepares the query, which runs when RenderUpdates first asks for the count. The revision is
// the request's sr argument or, if that is missing or empty, the sr in the page state. The path
// //depot/a/... with sr 1200 gives //depot/a/...@1200, so the strip stops at that change.
zqwUpdatePane::zqwUpdatePane(zqwView &v, zqwRequest &r, const StrPtr *path) : zqwPane(v, r) {
  StrBuf arg;
  if (path) arg.Set(*path);
  StrPtr *sr = request.GetDynArg("sr");
  if (!sr || !sr->Length()) sr = request.GetStateArg("sr");
  if (sr && sr->Length()) {
    arg.Append("@");
    arg.Append(sr);
  }
  changes = new ChangesHelper(&request.GetClientApi(), arg, 5);
}

zqwUpdatePane::~zqwUpdatePane() {
  delete changes;
}

void zqwUpdatePane::RenderUpdates() {
  request
      << "<!-- BEGIN UPDATE PANE -->\n"_html
      << "<TABLE WIDTH=\"100%\" BORDER=\"1\" CELLPADDING=\"3\" CELLSPACING=\"0\" BGCOLOR=\"#ffcc66\">\n"_html
      << "  <TR>\n"_html;
  StrBuf slash;
  request.UseNewBaseAndNode(slash, nullptr, "path", "/");
  // Walks backwards: the server lists the newest change first, so the oldest of the five lands at
  // the left and the newest at the right.
  for (int i = changes->Count() - 1; i >= 0; i--) {
    int n = changes->ChangeNumber((unsigned)i);
    if (n == -1) continue;
    // A fresh copy of the root path each time, so that the numbers of earlier changes don't pile
    // up in the link.
    StrBuf base(slash), url;
    base << n;
    zqwURL::ConstructURL(url, base.Text(), (AllCommands)10, nullptr);
    zqwStrBuf out;
    out << "    <TD VALIGN=top BGCOLOR=\"#dddddd\">\n"_html
        << "      <FONT SIZE=\"-1\"><A HREF=\""_html;
    out.AppendURL(url);
    out << "\">"_html;
    // The record can't be null here, because ChangeNumber gave something other than -1 for the
    // same index.
    out.Expand(
        "%change%</A> %time@*Y/*m/*d% <FONT COLOR=\"#800000\">%user%</FONT> %desc%</FONT>"_html,
        *changes->GetChange((unsigned)i));
    out << "\n"_html
        << "    </TD>\n"_html;
    request << out;
  }
  request << "  </TR>\n"_html
          << "</TABLE>\n"_html
          << "<!-- END UPDATE PANE -->\n"_html;
}

// Settings

zqwConfigPane::~zqwConfigPane() {}

void zqwConfigPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Configuration Settings");
  StrBuf node;
  NodeURL(node);
  zqwURL::ConstructURL(url, node.Text(), (AllCommands)97, nullptr);
}

// Writes its rows itself between Begin and End. Depot mode 2 leaves out the deleted-files box and
// the rewind block, and neither radio button is checked then, since they stand for modes 1 and 0.
void zqwConfigPane::Render(StrDict *) {
  Begin();
  bool ws = request.GetDepotMode() == 2;
  int mode = request.GetDepotMode();
  zqwStrBuf out;
  out << "    <TR><TD><DL>\n"_html
      << "        <DT><B>Ostrand Settings</B></DT>\n"_html
      << "        <DD>\n"_html
      << "          Client <INPUT TYPE=text NAME=\"Client\" SIZE=32 VALUE=\""_html
      << request.GetClient() << "\">\n"_html;
  if (!request.GetBrowseMode() && request.GetAllowPortChange())
    out << "          Port   <INPUT TYPE=text NAME=\"Port\" SIZE=32 VALUE=\""_html
        << request.GetPort() << "\">\n"_html;
  out << "        </DD>\n"_html
      << "        <P>\n"_html
      << "        <DT><B>Path Browser Preferences</B></DT>\n"_html;
  // The request holds these settings as hide flags while the boxes say show, so a box is checked
  // when its flag is false.
  if (!ws)
    out << "        <DD>Show deleted files <INPUT TYPE=checkbox NAME=\"showDel\" VALUE=\"\""_html
        << (request.HideDeletedFiles() ? ""_html : " checked"_html) << "></DD>\n"_html;
  out << "        <DD>Show files as well as directories <INPUT TYPE=checkbox NAME=\"showFiles\" VALUE=\"\""_html
      << (request.HideCurrentDir() ? ""_html : " checked"_html) << "></DD>\n"_html
      << "        <DD>Show recent activity <INPUT TYPE=checkbox NAME=\"showChanges\" VALUE=\"\""_html
      << (request.HideRecentChanges() ? ""_html : " checked"_html) << "></DD>\n"_html
      << "        <DD>Show  <INPUT TYPE=radio NAME=\"pBrowserView\" VALUE=\"showDepot\""_html
      << (mode == 1 ? " checked"_html : ""_html)
      << ">entire depot <INPUT TYPE=radio NAME=\"pBrowserView\" VALUE=\"showClient\""_html
      << (mode == 0 ? " checked"_html : ""_html) << ">client view of depot  "_html
      << "      </DD>\n"_html;
  // The search revision doubles as the switch: 2001/05/01 checks On and fills the text field, an
  // empty one checks Off.
  if (!ws) {
    const StrBuf &sr = request.GetSearchRev();
    out << "        <P>\n"_html
        << "      <DT><B>Rewind Browsing&#153;</B></DT>\n"_html
        << "      <DD>\n"_html
        << "      <input type=\"radio\" name=\"rwbRadio\" value=\"off\""_html
        << (sr.Length() ? ""_html : " checked"_html) << ">Off\n"_html
        << "      &nbsp;&nbsp; <input type=\"radio\" name=\"rwbRadio\" value=\"on\""_html
        << (sr.Length() ? " checked"_html : ""_html) << ">On \n"_html
        << "<input type=\"text\" name=\"atVal\" size=\"20\" value=\""_html << sr << "\">\n"_html
        << "      <font size=-1><i>(date yyyy/mm/dd or changelist number)</i></font>\n"_html
        << "      </DD>\n"_html;
  }
  out << "        <P>\n"_html
      << "        <DT><B>Miscellaneous</B></DT>\n"_html
      << "        <DD>Page content limit <INPUT TYPE=text NAME=\"contentLimit\" SIZE=6 VALUE=\""_html
      << request.GetPageKB() << "\">K bytes\n"_html
      << "       </DD>\n"_html
      << "    </DL></TD></TR>\n"_html;
  request << out;
  End();
}

// The workspace root

zqwWorkspacePane::~zqwWorkspacePane() {}

// Picks the Root field out of the form. Once a root is found, later calls return at once, so the
// first one wins. If the spec or the value is missing, found stays false and GetRoot returns null.
void zqwWorkspacePane::Render(StrDict *values) {
  if (found || !spec) return;
  for (int i = 0; i < spec->Count(); i++) {
    SpecElem *f = spec->Get(i);
    if (strcmp(f->tag.Text(), "Root")) continue;
    StrPtr *v = values->GetVar(f->tag);
    if (!v) return;
    int n = v->Length();
    const char *t = v->Text();
    // A value in double quotes loses them: "/home/my ws" becomes /home/my ws. The length test
    // keeps a lone quote mark from counting as both ends.
    if (n >= 2 && t[0] == '"' && t[n - 1] == '"')
      root.Set(t + 1, n - 2);
    else
      root.Set(*v);
    char sep[2];
    zqwURL::GetPathSeparator(sep);
    // The length is tested first, so an empty root isn't indexed at -1. Where the separator is a
    // slash, both /ws and /ws/ end up as /ws/.
    if (!root.Length() || root[root.Length() - 1] != sep[0]) root.Append(sep);
    found = true;
    return;
  }
}
