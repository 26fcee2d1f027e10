// The pages of forms, lists, descriptions, diffs of two revisions, submitted and pending
// changelists, and the choice of files to add.

#include "zqwformview.h"

#include <cstring>

#include "zqwchangepanes.h"
#include "zqwfileformpanes.h"
#include "zqwformpanes.h"
#include "zqwinfopane.h"
#include "zqwlistpanes.h"
#include "zqwmenupane.h"
#include "zqwpendingpanes.h"
#include "zqwtextpanes.h"

namespace {

// Turns web requests into pages that show the output of version control commands. The page makers
// at the end each build a view on the stack and call its Render. A view's RenderContent typically
// checks the request's arguments, makes a pane, queues arguments with zqArg or passes an argv,
// hands the pane to zq and waits with zqWait. The specification, list and description pages are
// rows of kPages, run by zqwObjectView; the other pages have views of their own because they
// combine several arguments or commands. Values that could act as options are checked before they
// are queued.
bool StartsWithDash(const StrPtr *v) {
  return v && v->Length() && v->Text()[0] == '-';
}

// Accepts "120" but refuses "", "-5" and "12a". The length is not limited, so a caller must not
// take success to mean that the number fits an int.
bool AllDigits(const StrPtr &v) {
  if (!v.Length()) return false;
  for (int i = 0; i < v.Length(); i++)
    if (v.Text()[i] < '0' || v.Text()[i] > '9') return false;
  return true;
}

// Pages get the small menu unless they ask for another type; here only the submitted changelists
// page asks, with MT_FULL.
void Menu(zqwView &v, zqwRequest &r, const char *topic, MenuType type = MT_MINI) {
  zqwMenuPane menu(v, r, type, topic);
  menu.Render(nullptr);
}

// Says whether the name from the URL becomes an argument: NODE_NONE ignores it, NODE_OPTIONAL
// passes it only when it is not empty, and NODE_ALWAYS passes it even when empty.
enum NodeUse { NODE_NONE, NODE_OPTIONAL, NODE_ALWAYS };

// This and the following functions give the pane constructors one common signature, since a table
// can hold a function's address but not a constructor's. Each returns a new pane that the caller
// must delete.
zqwPane *BranchPane(zqwView &v, zqwRequest &r) {
  return new zqwBranchPane(v, r);
}
zqwPane *ClientPane(zqwView &v, zqwRequest &r) {
  return new zqwClientPane(v, r);
}
zqwPane *LabelPane(zqwView &v, zqwRequest &r) {
  return new zqwLabelPane(v, r);
}
zqwPane *UserPane(zqwView &v, zqwRequest &r) {
  return new zqwUserPane(v, r);
}
zqwPane *ChangeEditPane(zqwView &v, zqwRequest &r) {
  return new zqwChangeEditPane(v, r);
}
zqwPane *ClientEditPane(zqwView &v, zqwRequest &r) {
  return new zqwClientEditPane(v, r);
}
zqwPane *UserEditPane(zqwView &v, zqwRequest &r) {
  return new zqwUserEditPane(v, r);
}
zqwPane *BranchesPane(zqwView &v, zqwRequest &r) {
  return new zqwBranchesPane(v, r);
}
zqwPane *ClientsPane(zqwView &v, zqwRequest &r) {
  return new zqwClientsPane(v, r);
}
zqwPane *LabelsPane(zqwView &v, zqwRequest &r) {
  return new zqwLabelsPane(v, r);
}
zqwPane *UsersPane(zqwView &v, zqwRequest &r) {
  return new zqwUsersPane(v, r);
}
zqwPane *DescribePane(zqwView &v, zqwRequest &r) {
  return new zqwDescribePane(v, r);
}

}  // namespace

// Stays outside the unnamed namespaces because the header declares this struct at global scope and
// zqwObjectView keeps a pointer to it; inside one it would be a different type.
struct zqwObjectRow {
  int code;
  const char *brief;  // the title; the full one adds fullPrefix + node
  // Null for the lists, whose title is then the brief one even when the full title is asked for.
  const char *fullPrefix;
  // Null for code 13, whose pane RenderContent makes itself. Any other row needs a function here,
  // as it is called without a check.
  zqwPane *(*pane)(zqwView &, zqwRequest &);
  const char *command;
  const char *option;  // before the node, or null
  NodeUse node;
  const char *topic;
};

namespace {

// One row describes a whole page. For code 10 and the URL name 1234, the title is "Changelist
// #1234" and the command is describe -s 1234; for code 80 it is plain clients. Codes 15 and 103
// run the same command and differ only in the "Switch to " that RenderTitle puts first. The titles
// in row 13 are not used, because RenderTitle writes that page's title itself.
const zqwObjectRow kPages[] = {
    {14, "Branch", "Branch ", BranchPane, "branch", "-o", NODE_OPTIONAL, "branch"},
    {15, "Client", "Client ", ClientPane, "client", "-o", NODE_OPTIONAL, "client"},
    {103, "Client", "Client ", ClientPane, "client", "-o", NODE_OPTIONAL, "client"},
    {16, "Label", "Label ", LabelPane, "label", "-o", NODE_OPTIONAL, "label"},
    {17, "User", "User ", UserPane, "user", "-o", NODE_OPTIONAL, "user"},
    {11, "Edit Changelist", "Edit Changelist #", ChangeEditPane, "change", "-o", NODE_ALWAYS,
     "editchange"},
    {75, "Edit Client Spec", "Edit Client Spec ", ClientEditPane, "client", "-o", NODE_OPTIONAL,
     "editclient"},
    {76, "Edit User", "Edit User ", UserEditPane, "user", "-o", NODE_OPTIONAL, "edituser"},
    {82, "Branch List", nullptr, BranchesPane, "branches", nullptr, NODE_NONE, "branches"},
    {80, "Client List", nullptr, ClientsPane, "clients", nullptr, NODE_NONE, "clients"},
    {77, "Label List", nullptr, LabelsPane, "labels", nullptr, NODE_NONE, "labels"},
    {81, "User List", nullptr, UsersPane, "users", nullptr, NODE_NONE, "users"},
    {13, "Changelists", nullptr, nullptr, "changes", nullptr, NODE_NONE, "changes"},
    {10, "Changelist", "Changelist #", DescribePane, "describe", "-s", NODE_ALWAYS, "describe"},
};

// A linear search in which the first row with the code wins. The result points into the static
// table, so a view may keep it; null means an unknown code, which each zqwObjectView method that
// uses page has to test for.
const zqwObjectRow *Find(int code) {
  for (auto &p : kPages)
    if (p.code == code) return &p;
  return nullptr;
}

}  // namespace

zqwObjectView::zqwObjectView(zqwRequest &r, AllCommands code)
    : zqwView(r), page(Find((int)code)), mine(false) {
  // For the changelists page the URL name is a switch and not an object: "mypending" narrows the
  // list to pending changelists. It is never passed to the command, as the row is NODE_NONE.
  if ((int)code == 13) mine = request.GetURL() == "mypending";
}

void zqwObjectView::RenderTitle(bool brief) {
  if (!page) return;
  // No return here: the usual title follows, giving "Switch to Client " and then the name.
  if (page->code == 103) request << "Switch to "_html;
  if (page->code == 13) {
    request << (mine ? "My Pending Changelists"_html : "Changelists"_html);
    return;
  }
  if (brief || !page->fullPrefix) {
    request << page->brief;
    return;
  }
  request << page->fullPrefix << request.GetURL();
}

void zqwObjectView::RenderMenu() {
  // An unknown code still gets a menu, with the general "result" topic, although its title and
  // content stay empty.
  Menu(*this, request, page ? page->topic : "result");
}

void zqwObjectView::RenderContent() {
  if (!page) return;
  const StrBuf &node = request.GetURL();
  // Refused before a pane is made or an argument queued, so the early return leaves nothing
  // behind. Rows that ignore the name skip the test.
  if (page->node != NODE_NONE && StartsWithDash(&node)) {
    RenderError(zqwRunView::kInvalid);
    return;
  }
  // The changes pane needs mine as a third argument, which the common signature of the table's
  // functions has no room for.
  zqwPane *pane =
      page->code == 13 ? new zqwChangesPane(*this, request, mine) : page->pane(*this, request);
  if (page->code == 13 && mine) {
    request.zqArg("-s");
    request.zqArg("pending");
  }
  // The option goes before the name, since arguments reach the command in the order they are
  // queued: client -o NAME.
  if (page->option) request.zqArg(page->option);
  if (page->node == NODE_ALWAYS || (page->node == NODE_OPTIONAL && node.Length()))
    request.zqArg(StrRef(node.Text(), node.Length()));
  // The count is 0 and the argv null because the arguments were already queued with zqArg.
  request.zq(page->command, 0, nullptr, pane);
  request.zqWait();
  // Deleted only after zqWait, because the pane was handed to the command to receive its output.
  delete pane;
}

// Diff2

void zqwDiff2View::RenderTitle(bool brief) {
  request << "Diff2"_html;
  if (!brief) request << " "_html << request.GetPath();
}

void zqwDiff2View::RenderMenu() {
  Menu(*this, request, "filebrowser");
}

void zqwDiff2View::RenderContent() {
  StrPtr *r1 = request.GetDynArg("rev1");
  StrPtr *r2 = request.GetDynArg("rev2");
  // Both revisions are needed; with one missing there is nothing to compare.
  if (!r1 || !r2) {
    RenderError(zqwRunView::kInvalid);
    return;
  }
  // Builds one argument for each side: for //depot/a.c with rev1 3 and rev2 5 these are
  // //depot/a.c#3 and //depot/a.c#5. Neither can be read as an option on account of its revision,
  // which never comes first.
  StrBuf a(request.GetPath()), b(request.GetPath());
  a.Append("#");
  a.Append(r1);
  b.Append("#");
  b.Append(r2);
  request << "<B>Diff2 "_html << a << " "_html << b << ":</B><BR><BR>\n"_html;
  zqwDiffPane pane(*this, request);
  // Points into a and b, so neither may be changed or go out of scope before zqWait returns.
  const char *argv[] = {a.Text(), b.Text()};
  request.zq("diff2", 2, argv, &pane);
  request.zqWait();
}

// Submitted changelists of a directory or a file

zqwChangesProcessorView::zqwChangesProcessorView(zqwRequest &r, AllCommands code) : zqwView(r) {
  // Code 69 means that the path names one file; any other code treats it as a directory, to which
  // a pattern is added.
  fromFileBrowser = (int)code == 69;
}

void zqwChangesProcessorView::RenderTitle(bool) {
  request << (fromFileBrowser ? "File Browser"_html : "Path Browser"_html);
}

void zqwChangesProcessorView::RenderMenu() {
  Menu(*this, request, "submittedchangelists", MT_FULL);
}

// Runs the updates before the page's own content, over the file itself or everything below the
// directory. Returns 0 after a fatal error and 1 otherwise.
int zqwChangesProcessorView::RenderUpdateOK() {
  StrBuf p(request.GetPath());
  if (!fromFileBrowser) p.Append("...");
  zqwUpdatePane updates(*this, request, &p);
  updates.RenderUpdates();
  return updates.FatalError() ? 0 : 1;
}

void zqwChangesProcessorView::RenderContent() {
  StrPtr *fl = request.GetDynArg("fl");
  StrPtr *mx = request.GetDynArg("mx");
  // The range form posts only "-i", and a number of changes.
  if ((fl && *fl != "-i") || (mx && !AllDigits(*mx))) {
    RenderError(zqwRunView::kInvalid);
    return;
  }
  // The flags are queued first and the file argument last, as in changes -i -m 50 FILE.
  zqwSubmittedChangesPane pane(*this, request, fromFileBrowser);
  if (fl) request.zqArg(*fl);
  if (mx) {
    request.zqArg("-m");
    request.zqArg(*mx);
  }
  StrBuf file(request.GetPath());
  if (!fromFileBrowser) {
    StrPtr *pat = request.GetStateArg("pat");
    file.Append(pat && pat->Length() ? pat->Text() : "...");
  }
  StrPtr *r1 = request.GetDynArg("rev1");
  StrPtr *sr = request.GetDynArg("sr");
  // A value sent with this request wins over the one kept in the page's state.
  if (!sr) sr = request.GetStateArg("sr");
  // A revision range takes precedence, and sr is then ignored. Otherwise sr 100 and sr2 200 append
  // @100,200, while sr alone appends @100. The second bound counts only when the first is present.
  if (r1) {
    file.Append("#");
    file.Append(r1);
    if (StrPtr *r2 = request.GetDynArg("rev2")) {
      file.Append(",");
      file.Append(r2);
    }
  } else if (sr && sr->Length()) {
    file.Append("@");
    file.Append(sr);
    if (StrPtr *sr2 = request.GetDynArg("sr2")) {
      file.Append(",");
      file.Append(sr2);
    }
  }
  request.zqArg(StrRef(file.Text(), file.Length()));
  request.zq("changes", 0, nullptr, &pane);
  request.zqWait();
}

// The pending changelist and the submit page

void zqwChangePendingEditView::RenderTitle(bool brief) {
  StrPtr *arg = request.GetDynArg("arg");
  request << "Pending Changelist"_html;
  if (!brief && arg) request << " #"_html << arg;
}

void zqwChangePendingEditView::RenderMenu() {
  Menu(*this, request, "editpending");
}

void zqwChangePendingEditView::RenderContent() {
  StrPtr *arg = request.GetDynArg("arg");
  // A missing number is allowed and selects the default changelist below; one that is present must
  // be all digits, which also keeps out options.
  if (arg && !AllDigits(*arg)) {
    RenderError(zqwRunView::kInvalid);
    return;
  }
  // The same pane takes the output of three commands in turn: the change form, the opened files
  // and the pending changelists. Each zqWait ends one before the next starts, and a fatal error
  // stops the sequence, so keep this order.
  zqwChangePendingEditPane pane(*this, request, submit);
  if (arg) {
    const char *a1[] = {"-o", arg->Text()};
    request.zq("change", 2, a1, &pane);
    request.zqWait();
    if (pane.FatalError()) return;
    const char *a2[] = {"-c", arg->Text()};
    request.zq("opened", 2, a2, &pane);
    request.zqWait();
  } else {
    // With no number, change -o gives the form of a new changelist, and the opened files are those
    // of the default one.
    const char *a1[] = {"-o"};
    request.zq("change", 1, a1, &pane);
    request.zqWait();
    if (pane.FatalError()) return;
    request.zqArg("-c");
    request.zqArg("default");
    const StrBuf &path = request.GetPath();
    if (!submit) {
      // The pending page limits the files to the current path, unless the URL is empty or the path
      // is the depot root, where a limit would exclude nothing.
      if (request.GetURL().Length() && path.Length() && path != "//") request.zqArg(path);
    } else if (request.GetPostData()) {
      // Names the fields that ProcessForm is to read from the posted form into posted.
      Spec def;
      def.Add(StrRef("File"));
      def.Add(StrRef("Files"));
      def.Add(StrRef("Path"));
      def.Add(StrRef("dirVal"));
      StrBufDict posted;
      request.ProcessForm(def, &posted);
      StrPtr *files = posted.GetVar("Files");
      StrPtr *p = posted.GetVar("Path");
      StrPtr *f = posted.GetVar("File");
      if (files && *files == "in" && p && !StartsWithDash(p)) {
        StrBuf a(*p);
        StrPtr *d = posted.GetVar("dirVal");
        a.Append(d && *d == "and subdirectories" ? "..." : "*");
        request.zqArg(StrRef(a.Text(), a.Length()));
      } else if (files && *files == "file" && f && !StartsWithDash(f)) {
        request.zqArg(*f);
      }
    }
    request.zq("opened", 0, nullptr, &pane);
    request.zqWait();
  }
  if (pane.FatalError()) return;
  const char *a3[] = {"-s", "pending"};
  request.zq("changes", 2, a3, &pane);
  request.zqWait();
}

// Files to open for add

void zqwAddSelectView::RenderTitle(bool) {
  request << "Open files for add..."_html;
}

void zqwAddSelectView::RenderMenu() {
  Menu(*this, request, "add");
}

void zqwAddSelectView::RenderContent() {
  // Must come first: a form that is refused ends the page before any command runs.
  if (!ProcessForm()) {
    RenderError(kInvalid);
    return;
  }
  zqwAddPane pane(*this, request, false);
  const char *a1[] = {"-s", "pending"};
  request.zq("changes", 2, a1, &pane);
  request.zqWait();
  if (pane.FatalError()) return;
  // Nothing to look up means no fstat at all, since the command is given no files other than the
  // queued ones.
  if (AddFileArgs()) {
    request.zq("fstat", 0, nullptr, &pane);
    request.zqWait();
  } else {
    // The form that the changelists opened is closed all the same.
    pane.End();
  }
}

// The page makers share one signature, so parameters that a page does not use are left unnamed.
void zqwObjectPage(zqwRequest &r, AllCommands code, const char *) {
  zqwObjectView v(r, code);
  v.Render();
}

void zqwDiff2Page(zqwRequest &r, AllCommands, const char *) {
  zqwDiff2View v(r);
  v.Render();
}

void zqwChangesProcessorPage(zqwRequest &r, AllCommands code, const char *) {
  zqwChangesProcessorView v(r, code);
  v.Render();
}

// Serves two pages with one view: code 23 sets submit, which makes the view take its file choice
// from the posted form, and any other code takes it from the path.
void zqwPendingPage12(zqwRequest &r, AllCommands code, const char *) {
  zqwChangePendingEditView v(r, (int)code == 23);
  v.Render();
}

void zqwAddSelectPage(zqwRequest &r, AllCommands, const char *) {
  zqwAddSelectView v(r);
  v.Render();
}
