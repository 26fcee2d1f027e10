// zqwRunView: the base of the pages that answer a posted command form.

#include "zqwrunview.h"

#include <cstring>

#include "filesys.h"
#include "zqwinfopane.h"
#include "zqwmenupane.h"
#include "zqwtextpanes.h"

// Turns a posted form into one server command and shows its result. RenderContent drives the flow:
// ProcessForm fills the posted values, AddOptions queues the flags, AddFileArgs queues the files,
// then the command runs with what was queued. Options have to be queued before files, since
// arguments go out in the order they were added. Alongside the queue, an escaped title is built
// that repeats the command line. A step that fails writes its own error line and the command is
// not run.
const char zqwRunView::kInvalid[] = "Requested URL is invalid in this context.";

namespace {

// The fields every command form may post, in declaration order; File is
// the one list.
const char *const kFields[] = {
    "atVal",     "changelistVal", "dirVal",     "File", "Files",     "filetypeVal", "Option",
    "OptionChg", "OptionFt",      "OptionUnch", "Path", "LocalPath", "revVal"};

// Fields whose values go into the command line where a leading "-" would
// make them an option.
const char *const kArgumentFields[] = {"changelistVal", "filetypeVal", "Path", "LocalPath"};

// Null and empty values pass, so a field that was not posted does not make the form invalid.
bool StartsWithDash(const StrPtr *v) {
  return v && v->Length() && v->Text()[0] == '-';
}

}  // namespace

zqwRunView::zqwRunView(zqwRequest &r) : zqwView(r) {
  // Only File becomes a list, so its items are read by index with GetVar("File", i); the other
  // fields are read as single values.
  for (const char *f : kFields) {
    SpecElem *e = form.Add(StrRef(f));
    if (!strcmp(f, "File")) e->type = SDT_LLIST;
  }
}

zqwRunView::~zqwRunView() {}

void zqwRunView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_MINI, "result");
  menu.Render(nullptr);
}

// The message goes out through the escaping operator, so it may hold posted text such as a
// directory name; only the surrounding tags are markup.
void zqwRunView::RenderError(const char *message) {
  request << "<FONT COLOR=red>"_html << message << "</FONT><BR>\n"_html;
}

// Must succeed before Posted, Value or AddFileArgs are used, because they read the values filled
// here. On 0 some values may already be set, so the caller has to stop.
int zqwRunView::ProcessForm() {
  if (!request.ProcessForm(form, &values)) return 0;
  // A plain field posted twice: which value the form meant is unknown.
  const StrPtr *body = request.GetPostData();
  for (int i = 0; i < form.Count(); i++) {
    SpecElem *f = form.Get(i);
    if (f->IsList()) continue;
    int seen = 0;
    const char *p = body->Text();
    const char *end = body->End();
    // Walks the raw body one pair at a time. For "Path=a&Path=b" the name before each "=" matches
    // twice, seen becomes 2 and the form is refused. A pair without "=" counts by its whole text,
    // so "Path&Path=b" is refused too.
    while (p < end) {
      const char *amp = (const char *)memchr(p, '&', (size_t)(end - p));
      if (!amp) amp = end;
      const char *eq = (const char *)memchr(p, '=', (size_t)(amp - p));
      const char *nameEnd = eq ? eq : amp;
      if (StrRef(p, (int)(nameEnd - p)) == f->tag) seen++;
      p = amp + 1;
    }
    if (seen > 1) return 0;
  }
  for (const char *f : kArgumentFields)
    if (StartsWithDash(values.GetVar(f))) return 0;
  // The list was skipped in the loop over plain fields since it may repeat; here each item gets
  // the same dash check, up to the first missing index.
  for (int i = 0;; i++) {
    StrPtr *v = values.GetVar("File", i);
    if (!v) break;
    if (StartsWithDash(v)) return 0;
  }
  return 1;
}

// Returns a copy. A field posted empty and one not posted look the same here; use Posted where the
// difference matters.
StrBuf zqwRunView::Value(const char *name) {
  StrBuf out;
  if (StrPtr *v = values.GetVar(name)) out.Set(*v);
  return out;
}

// Queues the argument as it is and escapes only the title's copy, so the two must not be swapped.
void zqwRunView::ArgAndTitle(const StrPtr &arg) {
  request.zqArg(StrRef(arg.Text(), arg.Length()));
  title.EscapeHTML(arg) << " "_html;
}

void zqwRunView::ArgAndTitle(const char *arg) {
  ArgAndTitle(StrRef(arg));
}

// A revVal of "3" or "#3" gives "#3" either way, and an atVal of "12" gives "@12". Any other
// Option leaves the suffix empty, so it can be appended without a test.
StrBuf zqwRunView::Suffix() {
  StrBuf out;
  StrBuf option = Value("Option");
  if (option == "rev") {
    StrBuf rev = Value("revVal");
    if (rev.Text()[0] != '#') out.Append("#");
    out.Append(&rev);
  } else if (option == "at") {
    StrBuf at = Value("atVal");
    if (at.Text()[0] != '@') out.Append("@");
    out.Append(&at);
  } else if (option == "have") {
    out.Set("#have");
  }
  return out;
}

namespace {

// For these codes "all" is spelled out as "//..."; for other codes AddFileArgs passes the bare
// suffix, or no file argument when there is none.
bool AllFilesMeansDepot(AllCommands code) {
  return (int)code == 90 || (int)code == 89;
}

// Nothing is inserted between path and wildcard, so path must bring its own trailing slash:
// "//depot/a/" with "and subdirectories" and "#3" gives "//depot/a/...#3". Any other dirVal gives
// "*", one level only.
void InPath(StrBuf &out, StrBuf &path, StrBuf &dirVal, const StrBuf &suffix) {
  out.Set(path);
  out.Append(dirVal == "and subdirectories" ? "..." : "*");
  out.Append(&suffix);
}

}  // namespace

int zqwRunView::AddFileArgs() {
  StrBuf suffix = Suffix();
  StrPtr *files = values.GetVar("Files");
  StrBuf how = Value("Files");
  // A form without a Files field is treated as "selected", but then an empty list is no error: the
  // command simply gets no file arguments.
  if (!files || how == "selected") {
    int n = 0;
    for (int i = 0;; i++) {
      StrPtr *v = values.GetVar("File", i);
      if (!v) break;
      scratch.Set(*v);
      scratch.Append(&suffix);
      request.zqArg(StrRef(scratch.Text(), scratch.Length()));
      if (n++) title << " "_html;
      title.EscapeHTML(scratch);
    }
    if (files && !n) {
      RenderError("Error: No files were selected.");
      return 0;
    }
    return 1;
  }
  if (how == "entered") {
    StrPtr *local = values.GetVar("LocalPath");
    if (!local) return 1;
    int n = 0;
    for (int i = 0;; i++) {
      StrPtr *v = values.GetVar("File", i);
      if (!v) break;
      // Blank entries are skipped and not counted, so a form with only blank lines ends in the
      // error below. The suffix is not applied to entered names.
      if (!v->Length()) continue;
      scratch.Set(*local);
      scratch.Append(v);
      request.zqArg(StrRef(scratch.Text(), scratch.Length()));
      if (!n++) title << "<i>entered files</i>"_html;
    }
    if (!n) {
      RenderError("Error: No files were selected.");
      return 0;
    }
    return 1;
  }
  if (how == "all") {
    if (AllFilesMeansDepot(request.GetCmd())) {
      scratch.Set("//...");
      scratch.Append(&suffix);
      ArgAndTitle(StrBuf(scratch));
    } else if (suffix.Length()) {
      ArgAndTitle(suffix);
    }
    return 1;
  }
  if (how == "changelist") {
    ArgAndTitle("-c");
    ArgAndTitle(Value("changelistVal"));
    return 1;
  }
  if (how == "in") {
    StrBuf path = Value("Path"), dirVal = Value("dirVal");
    InPath(scratch, path, dirVal, suffix);
    ArgAndTitle(StrBuf(scratch));
    return 1;
  }
  if (how == "inAdd") {
    StrBuf local = Value("LocalPath");
    if (!InClientRoot(local)) {
      RenderError(kInvalid);
      return 0;
    }
    if (!GetDirList(local, Value("dirVal") == "and subdirectories")) {
      StrBuf m("Error: no files available to add in ");
      m.Append(&local);
      RenderError(m.Text());
      return 0;
    }
    return 1;
  }
  return 1;
}

// Mirrors the choices of AddFileArgs as one string, without queuing anything or touching the
// title; keep the two in step. Names are joined with plain spaces, so the result cannot be split
// back reliably. "inAdd" yields an empty string.
StrBuf zqwRunView::GetFileArg() {
  StrBuf out;
  StrBuf suffix = Suffix();
  StrPtr *files = values.GetVar("Files");
  StrBuf how = Value("Files");
  if (!files || how == "selected") {
    for (int i = 0;; i++) {
      StrPtr *v = values.GetVar("File", i);
      if (!v) break;
      if (i) out.Append(" ");
      out.Append(v);
      out.Append(&suffix);
    }
  } else if (how == "entered") {
    StrPtr *local = values.GetVar("LocalPath");
    if (!local) return out;
    int n = 0;
    for (int i = 0;; i++) {
      StrPtr *v = values.GetVar("File", i);
      if (!v) break;
      if (!v->Length()) continue;
      if (n++) out.Append(" ");
      out.Append(local);
      out.Append(v);
    }
  } else if (how == "all") {
    if (AllFilesMeansDepot(request.GetCmd())) out.Set("//...");
    out.Append(&suffix);
  } else if (how == "changelist") {
    out.Set("-c");
    out.Append(Value("changelistVal").Text());
  } else if (how == "in") {
    StrBuf path = Value("Path"), dirVal = Value("dirVal");
    InPath(out, path, dirVal, suffix);
  }
  return out;
}

bool zqwRunView::InClientRoot(const StrPtr &dir) {
  // No "." or ".." component, nor a link on the way, may lead the scan
  // elsewhere.
  zqwWorkspacePane pane(*this, request);
  // Passing an argv matters: options already queued with zqArg stay held for the real command
  // instead of being used up by this one.
  const char *argv[] = {"-o"};
  request.zq("client", 1, argv, &pane);
  request.zqWait();
  const char *root = pane.GetRoot();
  // The length test refuses a value with an embedded NUL, where C string functions would see a
  // shorter path than the one posted. Without a root the answer is false.
  return root && (int)strlen(dir.Text()) == dir.Length() && ResolvesInsideRoot(dir, StrRef(root));
}

// Counts files, not directories, and returns 0 if the directory cannot be read. Callers check the
// starting directory with InClientRoot first; this function does not.
int zqwRunView::GetDirList(const StrPtr &dir, bool recurse) {
  FileSys *d = FileSys::Create(FST_BINARY);
  d->Set(dir);
  Error e;
  StrArray *names = d->ScanDir(&e);
  delete d;
  if (!names) {
    if (e.Test()) e.Report();
    return 0;
  }
  names->Sort(0);
  int count = 0;
  for (int i = 0; i < names->Count(); i++) {
    // A client's temporary, left by a killed writer, is no workspace file.
    if (FileSys::IsTempFileName(names->Get(i)->Text())) continue;
    StrBuf full(dir);
    if (!full.Length() || full.Text()[full.Length() - 1] != '/') full.Append("/");
    full.Append(names->Get(i));
    FileSys *f = FileSys::Create(FST_BINARY);
    f->Set(full);
    int st = f->Stat();
    delete f;
    if (st & FSF_DIRECTORY) {
      // A link to a directory is not followed: it may lead out of the
      // client's root or back up into the scan.
      if (recurse && !(st & FSF_SYMLINK)) count += GetDirList(full, true);
      continue;
    }
    // A name beginning with "-" is never passed: the full path begins
    // with the directory, so it cannot act as an option.
    ArgAndTitle(full);
    count++;
  }
  delete names;
  return count;
}

// Parses the body into its own dictionary, leaving the posted values alone. Returns the first
// formActions entry that is both allowed and posted as a field itself; noBody tells a missing body
// from no button pressed.
StrBuf zqwRunView::FindAction(std::initializer_list<const char *> allowed, int *noBody) {
  StrBuf action;
  Spec def;
  def.Add(StrRef("formActions"))->type = SDT_LLIST;
  StrBufDict posted;
  *noBody = !request.ProcessForm(def, &posted);
  if (*noBody) return action;
  for (int i = 0;; i++) {
    StrPtr *name = posted.GetVar("formActions", i);
    if (!name) break;
    bool known = false;
    for (const char *a : allowed) known = known || *name == a;
    // Only the action names the forms post can be pressed.
    if (!known) continue;
    if (posted.GetVar(*name)) {
      action.Set(*name);
      break;
    }
  }
  return action;
}

// The file operations

namespace {

const zqwFileOp kAdd = {"Add Result", "Add ", "add", FO_CHANGE | FO_TYPE};
const zqwFileOp kEdit = {"Edit Result", "Edit ", "edit", FO_CHANGE | FO_TYPE};
const zqwFileOp kDelete = {"Delete Result", "Delete ", "delete", FO_CHANGE};
const zqwFileOp kRevert = {"Revert Result", "Revert ", "revert", FO_UNCHANGED | FO_CHANGE};
const zqwFileOp kLock = {"Lock Result", "Lock ", "lock", 0};
const zqwFileOp kUnlock = {"Unlock Result", "Unlock ", "unlock", 0};
const zqwFileOp kReopen = {"Reopen Result ", "Reopen ", "reopen", FO_ALWAYSTYPE};
const zqwFileOp kSync = {"Sync Result ", "Sync ", "sync", 0};

}  // namespace

// Null for a code without a table row, including 86, which zqwFileOpPage handles before asking
// here.
const zqwFileOp *zqwFileOpFor(int code) {
  switch (code) {
    case 85:
      return &kAdd;
    case 87:
      return &kEdit;
    case 88:
      return &kDelete;
    case 90:
      return &kRevert;
    case 91:
      return &kLock;
    case 92:
      return &kUnlock;
    case 96:
      return &kReopen;
    default:
      return nullptr;
  }
}

void zqwFileOpProcessorView::RenderTitle(bool) {
  request << zqwHtml::Trusted(StrRef(op.pageTitle));
}

// Each option needs both its bit in the table and its posted field, except FO_ALWAYSTYPE, which
// needs no field. For revert, OptionUnch and OptionChg with changelistVal 12 give "-a -c 12".
bool zqwFileOpProcessorView::AddOptions() {
  if (op.options & FO_UNCHANGED && Posted("OptionUnch")) ArgAndTitle("-a");
  if (op.options & FO_CHANGE && Posted("OptionChg")) {
    ArgAndTitle("-c");
    ArgAndTitle(Value("changelistVal"));
  }
  if ((op.options & FO_TYPE && Posted("OptionFt")) || op.options & FO_ALWAYSTYPE) {
    ArgAndTitle("-t");
    ArgAndTitle(Value("filetypeVal"));
  }
  return true;
}

void zqwFileOpProcessorView::RenderContent() {
  if (!ProcessForm()) {
    RenderError(kInvalid);
    return;
  }
  title.Clear();
  title << op.word;
  if (!AddOptions()) return;
  if (!AddFileArgs()) return;
  zqwCmdPane pane(*this, request, title);
  request.zq(op.command, 0, nullptr, &pane);
  // The pane is a local object handed to the command by address, so wait here before it goes out
  // of scope.
  request.zqWait();
}

zqwSyncProcessorView::zqwSyncProcessorView(zqwRequest &r)
    : zqwFileOpProcessorView(r, kSync), preview(false) {}

// Also decides preview, which AddOptions reads later, so the title has to be rendered before the
// content.
void zqwSyncProcessorView::RenderTitle(bool) {
  int noBody;
  StrBuf action = FindAction({"preview", "sync"}, &noBody);
  if (noBody) {
    request << "Error "_html;
    return;
  }
  if (action == "preview") {
    preview = true;
    request << "Sync Preview Result "_html;
  } else if (action == "sync") {
    preview = false;
    request << "Sync Result "_html;
  }
}

bool zqwSyncProcessorView::AddOptions() {
  if (preview) ArgAndTitle("-n");
  if (Posted("Force")) ArgAndTitle("-f");
  return true;
}

// Sync needs its own view class for its buttons and flags; the other codes share one class driven
// by their table row. An unknown code writes nothing.
void zqwFileOpPage(zqwRequest &r, AllCommands code, const char *) {
  if ((int)code == 86) {
    zqwSyncProcessorView v(r);
    v.Render();
    return;
  }
  const zqwFileOp *op = zqwFileOpFor((int)code);
  if (!op) return;
  zqwFileOpProcessorView v(r, *op);
  v.Render();
}
