// zqwFileBrowserView: the page of one depot or workspace file: its state, then by action code its
// history, text or a difference.

#include "zqwfilebrowserview.h"

#include <cstring>
#include <vector>

#include "zqprocess.h"
#include "zqwfilebrowserpanes.h"
#include "zqwinfopane.h"
#include "zqwmenupane.h"
#include "zqwtextpanes.h"

// Stores the file's path in the state as cdf while the view is built, before any part of the page
// is written. rootLookedUp starts at 0, so the client root is asked for when first needed.
zqwFileBrowserView::zqwFileBrowserView(zqwRequest &r, AllCommands c)
    : zqwView(r), code(c), rootLookedUp(0) {
  fromFileBrowser = 1;
  StrBuf path(request.GetPath());
  request.ReplaceBase("cdf", path.Text());
}

void zqwFileBrowserView::RenderTitle(bool) {
  request << "File Browser "_html;
}

int zqwFileBrowserView::RenderUpdateOK() {
  StrBuf p(request.GetPath());
  zqwUpdatePane updates(*this, request, &p);
  updates.RenderUpdates();
  return 1;
}

void zqwFileBrowserView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_FULL, "filebrowser");
  menu.Render(nullptr);
}

// ZQEDITOR wins over EDITOR, and "vi" is used when neither is set.
StrBuf zqwFileBrowserView::GetDefaultEditor(Enviro &env) {
  const char *e = env.Get("ZQEDITOR");
  if (!e) e = env.Get("EDITOR");
  return StrBuf(e ? e : "vi");
}

// Accepts a name strictly below root, judged by its text alone. With root "/home/a/",
// "/home/a/src/x.c" gives 1, while "/home/a/../b" and "/home/a/src/" give 0.
int zqwFileBrowserView::SafeToEdit(const StrPtr &local, const char *root) {
  const char *p = local.Text();
  size_t n = strlen(root);
  // The root must end in a slash: without it, "/home/a" would also match "/home/ab/x".
  if (*p != '/' || *root != '/' || !n || root[n - 1] != '/') return 0;
  // A zero byte inside the name would make the checks below see a shorter name than the buffer
  // holds.
  if ((int)strlen(p) != local.Length()) return 0;
  if (strncmp(p, root, n)) return 0;
  p += n;
  // The root itself is not a file below it.
  if (!*p) return 0;
  for (;;) {
    const char *slash = strchr(p, '/');
    int len = slash ? (int)(slash - p) : (int)strlen(p);
    // Refuses an empty component, as in "a//b" or after a final slash, as well as "." and "..",
    // which could lead back out of the root.
    if (!len || (len == 1 && *p == '.') || (len == 2 && !strncmp(p, "..", 2))) return 0;
    if (!slash) return *p != '-' && *p != '+';
    p = slash + 1;
  }
}

namespace {

// Waits before returning, so callers can read what the pane collected straight away, as ClientRoot
// does with GetRoot and RenderContent with IsWriteable.
void Run(zqwRequest &r, const char *cmd, std::initializer_list<const char *> args,
         ClientUser *pane) {
  std::vector<const char *> argv(args);
  r.zq(cmd, (int)argv.size(), argv.data(), pane);
  r.zqWait();
}

}  // namespace

const char *zqwFileBrowserView::ClientRoot() {
  if (!rootLookedUp) {
    // Set before the command runs, so a lookup that finds no root is not repeated; the method then
    // keeps returning null. The returned text belongs to the view.
    rootLookedUp = 1;
    zqwWorkspacePane ws(*this, request);
    Run(request, "client", {"-o"}, &ws);
    if (ws.GetRoot()) clientRoot.Set(ws.GetRoot());
  }
  return clientRoot.Length() ? clientRoot.Text() : nullptr;
}

void zqwFileBrowserView::UseClientRoot() {
  if (const char *root = ClientRoot()) {
    StrBuf r(root);
    // Takes off one final slash, "/ws/" becoming "/ws". The length test keeps a root of "/" from
    // becoming empty.
    if (r.Length() > 1 && r[r.Length() - 1] == '/') {
      r.SetLength(r.Length() - 1);
      // SetLength alone does not write the closing zero, so the text would still read with its
      // slash.
      r.Terminate();
    }
    request.GetClientApi().SetRoot(&r);
  }
}

// Shows the file's state first for whatever code, then the part the code selects. path stays bare,
// F carries the snapshot, and arg starts bare and gets its revision in the cases that need one.
void zqwFileBrowserView::RenderContent() {
  StrPtr *rev1 = request.GetDynArg("rev1");
  StrPtr *sr = request.GetDynArg("sr");
  if (!sr || !sr->Length()) sr = request.GetStateArg("sr");
  // From here on a non-null sr has text, so the cases below need no length test.
  if (sr && !sr->Length()) sr = nullptr;
  StrPtr *fl = request.GetDynArg("fl");
  zqwFileBrowserPane pane(*this, request);
  StrBuf path(request.GetPath());
  // The reports work on a single file, so a path with wildcards stops here, before any command is
  // run.
  if (HasDirPattern(path.Text())) {
    StrBuf m(zqwMenuPane::GetMenuItem(code, true));
    m.Append(" not available for multiple files.");
    pane.RenderError(m.Text(), true);
    return;
  }
  StrBuf F(path);
  if (sr) {
    F.Append("@");
    F.Append(sr);
  }
  if (request.GetDepotMode() == 1)
    Run(request, "fstat", {F.Text()}, &pane);
  else
    Run(request, "fstat", {"-C", F.Text()}, &pane);

  int c = (int)code;
  StrBuf arg(path);
  switch (c) {
    case 64: {
      zqwStrBuf head;
      // The heading is collected and written after the check below, so a refused file shows the
      // error without a heading. rev1 wins over the snapshot, and the head revision is the
      // fallback.
      if (rev1) {
        head << "<b>File text "_html << path << "#"_html << rev1 << ":</b><BR><BR>"_html;
        arg.Append("#");
        arg.Append(rev1);
      } else if (sr) {
        head << "<b>File text "_html << path << "@"_html << sr << ":</b><BR><BR>"_html;
        arg.Append("@");
        arg.Append(sr);
      } else {
        head << "<b>File text at head revision:</b><BR><BR>"_html;
      }
      // pane describes the file at the snapshot or head, which says nothing about revision rev1,
      // so the test is skipped when rev1 is given.
      if (!rev1 && !pane.IsWriteable()) {
        pane.RenderError("Operation not allowed on non-text file", true);
        break;
      }
      head << "\n"_html;
      request << head;
      zqwPrintPane print(*this, request);
      Run(request, "print", {"-q", arg.Text()}, &print);
      break;
    }
    case 65: {
      if (!pane.IsWriteable()) {
        pane.RenderError("Operation not allowed on non-text file", true);
        break;
      }
      request << "<b>File text (local file):</b><BR><BR>\n"_html;
      // The file is read from the workspace, so fstat is run on the bare path, without the
      // snapshot. ClientRoot may give null here.
      zqwReadLocalPane local(*this, request, ClientRoot());
      Run(request, "fstat", {arg.Text()}, &local);
      break;
    }
    case 66: {
      request << "<b>Workspace vs client rev diffs:</b><BR><BR>\n"_html;
      // diff reads the workspace file, so the API needs the client's root before the command runs.
      // Case 67 compares two stored revisions and does without it.
      UseClientRoot();
      arg.Append("#have");
      zqwDiffPane diff(*this, request);
      Run(request, "diff", {"-f", arg.Text()}, &diff);
      break;
    }
    case 67: {
      request << "<b>Client vs head rev diffs:</b><BR><BR>\n"_html;
      // For "//depot/a.c" with snapshot 120 this compares "//depot/a.c#have" with
      // "//depot/a.c@120"; without a snapshot the second is "//depot/a.c#head".
      StrBuf have(path), other(path);
      have.Append("#have");
      if (sr) {
        other.Append("@");
        other.Append(sr);
      } else {
        other.Append("#head");
      }
      zqwDiffPane diff(*this, request);
      Run(request, "diff2", {have.Text(), other.Text()}, &diff);
      break;
    }
    case 68: {
      request << "<b>Workspace vs head rev diffs:</b><BR><BR>\n"_html;
      UseClientRoot();
      if (sr) {
        arg.Append("@");
        arg.Append(sr);
      } else {
        arg.Append("#head");
      }
      zqwDiffPane diff(*this, request);
      Run(request, "diff", {"-f", arg.Text()}, &diff);
      break;
    }
    case 70:
      LaunchEditor(F);
      break;
    // Shows the file's state alone; without this case the default would add the history.
    case 104:
      break;
    default: {
      // fl is compared, not passed on: "-i" with code 22 selects the longer report, and any other
      // value is ignored.
      bool extended = c == 22 && fl && *fl == "-i";
      if (extended)
        request << "<b>Extended Filelog:</b><BR><BR>\n"_html;
      else
        request << "<b>Filelog:</b><BR><BR>\n"_html;
      zqwFilelogPane log(*this, request);
      if (extended)
        Run(request, "filelog", {"-l", "-i", F.Text()}, &log);
      else
        Run(request, "filelog", {"-l", F.Text()}, &log);
      break;
    }
  }
}

// Checks who is asking, then the file's type, then where the file lies, and starts the editor
// last. A failed check prints its reason and returns.
void zqwFileBrowserView::LaunchEditor(const StrBuf &F) {
  // Only the person zqweb runs for, at this host's own browser, may start
  // a program here: any page on the web can make a browser ask for a URL.
  if (!request.isLocalRequest() || request.GetNoAuth() || request.GetBrowseMode()) {
    RenderError(
        "The editor is started only for the user ZQWeb was started for, from a browser on "
        "this host.");
    return;
  }
  ClientApi &api = request.GetClientApi();
  FstatHelper fstat(F, api);
  Enviro env;
  // Lets settings kept in a configuration file for that directory supply the editor and terminal
  // looked up further down.
  if (StrPtr *cwd = api.GetCwd()) env.Config(*cwd);
  int type = fstat.GetFileType();
  // Type 10 is what GetFileType gives when the server reports no type, as for a file it does not
  // know. Such a file may still be edited if it passes the path checks below.
  if (!fstat.IsTextFile() && type != 10) {
    StrBuf m("File: ");
    m.Append(&F);
    m.Append(" is not a text file.");
    RenderError(m.Text());
    return;
  }
  StrBuf local;
  if (const StrPtr *p = fstat.GetLocalPath()) {
    // The server's own mapping comes first. In depot mode 2 the requested path is itself taken as
    // the local name, and in the other modes an unmapped file is an error.
    local.Set(*p);
  } else if (request.GetDepotMode() == 2) {
    local.Set(request.GetPath());
  } else {
    StrBuf m("File: ");
    m.Append(&F);
    m.Append(" could not be found on your client workspace.");
    RenderError(m.Text());
    return;
  }
  // The name must lie inside the client's root as the server has it,
  // whatever the URL says the root is.
  if (!ClientRoot() || !SafeToEdit(local, ClientRoot())) {
    StrBuf m("File: ");
    m.Append(&local);
    m.Append(" is not a file the editor may be started on.");
    RenderError(m.Text());
    return;
  }
  StrBuf editor = GetDefaultEditor(env);
  ZQProcessMaker maker(editor.Text());
  maker.SetTerminal(env.Get("ZQTERMINAL"));
  // The file name is a single argument, so spaces in it do not split it.
  const char *argv[] = {local.Text()};
  Error e;
  delete maker.RunInNewConsole(1, argv, &e);
}

// FstatHelper

FstatHelper::FstatHelper(const StrPtr &f, ClientApi &a)
    : api(a), file(f), results(nullptr), local(nullptr), ran(0) {}

// Results, the path and the local file handed out by the getters belong to the helper and end with
// it.
FstatHelper::~FstatHelper() {
  delete results;
  delete local;
}

// Called back during the run in GetResults. It copies the wanted fields, as the record belongs to
// the caller. Each record replaces the one before, so with several the last one counts, and with
// none results stays null.
void FstatHelper::OutputStat(StrDict *record) {
  static const char *const kKept[] = {
      "clientFile", "depotFile", "headAction", "headChange", "headRev",   "headType",  "headTime",
      "haveRev",    "action",    "change",     "unresolved", "otherOpen", "otherLock", "ourLock"};
  delete results;
  results = new StrBufDict;
  for (const char *k : kKept)
    if (StrPtr *v = record->GetVar(k)) results->SetVar(k, *v);
}

StrDict *FstatHelper::GetResults() {
  if (!ran) {
    // Set before the run, so fstat is sent once per helper. If it brings no record, later calls
    // return null without asking again.
    ran = 1;
    StrBuf name(file);
    const char *argv[] = {name.Text()};
    api.SetArgv(1, argv);
    // Run returns when the command is finished, so OutputStat has already filled results by the
    // next line.
    api.Run("fstat", this);
  }
  return results;
}

int FstatHelper::GetFileType() {
  static const struct {
    const char *type;
    int code;
  } kTypes[] = {
      {"text", 1},       {"xtext", 257},     {"binary", 2},   {"xbinary", 258}, {"apple", 514},
      {"ubinary", 1026}, {"symlink", 6},     {"resource", 7}, {"special", 8},   {"directory", 5},
      {"missing", 9},    {"unreadable", 10}, {"empty", 11},
  };
  StrDict *r = GetResults();
  StrPtr *t = r ? r->GetVar("headType") : nullptr;
  // No record, or a record without headType, gives the same code as "unreadable".
  if (!t) return 10;
  for (auto &k : kTypes)
    if (*t == k.type) return k.code;
  // A type name that matches no row in full is treated as plain text.
  return 1;
}

int FstatHelper::IsTextFile() {
  // "xtext" gives 257 and passes. A file without a known type gives 10 and does not, which is why
  // LaunchEditor tests for 10 separately.
  int t = GetFileType();
  return t == 1 || t == 4 || t == 257 || t == 4097 || t == 4353;
}

const StrPtr *FstatHelper::GetLocalPath() {
  StrDict *r = GetResults();
  // Null when there is no record or when the record has no clientFile. The text lives in results.
  return r ? r->GetVar("clientFile") : nullptr;
}

FileSys *FstatHelper::GetLocalFile() {
  // Created once and reused; the caller must not delete it. Without a local path nothing is stored
  // and null is returned.
  if (!local) {
    const StrPtr *p = GetLocalPath();
    if (!p) return nullptr;
    local = FileSys::Create((FileSysType)GetFileType());
    local->Set(*p);
  }
  return local;
}
