// zqwPathBrowserView: the page of one directory: its files, its subdirectories, the recent activity
// under it, and the directory reports.

#include "zqwpathbrowserview.h"

#include <cstring>
#include <string>
#include <vector>

#include "filesys.h"
#include "zqwfilepane.h"
#include "zqwinfopane.h"
#include "zqwmenupane.h"

// Queues server commands whose output goes to one zqwFilePane and waits between the stages that
// depend on each other. The constructor stores the directory and, for two codes, the view mode in
// the request state; RenderContent then lists files, then subdirectories, and last runs the report
// that the code picks. In mode 2 the entries come from the local disk through ListLocalDir, which
// asks InsideClientRoot before it opens the directory. The root found there is kept in clientRoot
// for later checks on the same page. WaitStop ends the page early when the pane holds a fatal
// error.
zqwPathBrowserView::zqwPathBrowserView(zqwRequest &r, AllCommands c) : zqwView(r), code(c) {
  StrBuf path(request.GetPath());
  request.ReplaceBase("cd", path.Text());
  if (request.GetStateArg("cdf")) request.ReplaceBase("cdf", nullptr);
  if ((int)c == 72) request.ReplaceBase("md", "c");
  if ((int)c == 71) request.ReplaceBase("md", "d");
  // Codes 71 and 72 both leave workspace mode, so the stored workspace root goes with it.
  if (((int)c == 71 || (int)c == 72) && request.GetStateArg("wr"))
    request.ReplaceBase("wr", nullptr);
}

void zqwPathBrowserView::RenderTitle(bool) {
  request << "Path Browser"_html;
}

int zqwPathBrowserView::RenderUpdateOK() {
  StrBuf p(request.GetPath());
  p.Append("...");
  zqwUpdatePane updates(*this, request, &p);
  updates.RenderUpdates();
  return 1;
}

void zqwPathBrowserView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_FULL, "pathbrowser");
  menu.Render(nullptr);
}

bool zqwPathBrowserView::WaitStop(zqwFilePane &pane) {
  // The pane learns of an error as output arrives, so the wait has to come before the test.
  request.zqWait();
  return pane.FatalError() != 0;
}

void zqwPathBrowserView::fstatFileList(zqwFilePane &pane, bool clientSyntax) {
  const std::vector<std::string> &names = pane.ReportFiles();
  // With no names, fstat would run without a file argument.
  if (names.empty()) return;
  std::vector<const char *> argv;
  if (clientSyntax) argv.push_back("-C");
  for (auto &n : names) argv.push_back(n.c_str());
  request.zq("fstat", (int)argv.size(), argv.data(), &pane);
}

int zqwPathBrowserView::InsideClientRoot(const StrPtr &dir) {
  if (!rootLookedUp) {
    // Set before the query, so a lookup that fails is not repeated: clientRoot stays empty and
    // later calls answer 0.
    rootLookedUp = 1;
    zqwWorkspacePane ws(*this, request);
    const char *argv[] = {"-o"};
    request.zq("client", 1, argv, &ws);
    request.zqWait();
    if (ws.GetRoot()) clientRoot.Set(ws.GetRoot());
  }
  const char *root = clientRoot.Text();
  size_t n = strlen(root);
  const char *p = dir.Text();
  // The root must be absolute and end in a slash, so that the prefix test stops at a component
  // boundary: /ws/ does not match /ws2/a. The length test refuses a dir with a zero byte inside,
  // which the string functions below would cut short.
  if (!n || *root != '/' || root[n - 1] != '/' || (int)strlen(p) != dir.Length()) return 0;
  // The root itself, without its separator, is inside too.
  if (!strncmp(p, root, n - 1) && !p[n - 1]) return 1;
  if (strncmp(p, root, n)) return 0;
  // Checks each component after the root. With root /ws/, the path /ws/a//b fails on its empty
  // component, while the trailing slash of /ws/a/ passes because the loop ends there.
  for (p += n; *p;) {
    const char *slash = strchr(p, '/');
    size_t len = slash ? (size_t)(slash - p) : strlen(p);
    if (!len || (len == 1 && *p == '.') || (len == 2 && !strncmp(p, "..", 2))) return 0;
    if (!slash) break;
    p = slash + 1;
  }
  // A link on the way may lead out of the root: the name alone says
  // nothing.
  return ResolvesInsideRoot(dir, clientRoot);
}

int zqwPathBrowserView::ListLocalDir(zqwFilePane &pane, bool files) {
  StrBuf dir(request.GetPath());
  // The URL names the directory: only those of the client's workspace
  // are shown, whatever root the URL claims.
  if (!InsideClientRoot(dir)) {
    if (files) pane.Begin();
    pane.End();
    return 0;
  }
  FileSys *d = FileSys::Create(FST_BINARY);
  d->Set(dir);
  Error e;
  StrArray *names = d->ScanDir(&e);
  delete d;
  if (!names) {
    pane.End();
    return 0;
  }
  names->Sort(0);
  std::vector<std::string> paths;
  std::string base(dir.Text());
  if (base.empty() || base.back() != '/') base += "/";
  for (int i = 0; i < names->Count(); i++) {
    // A client's temporary, left by a killed writer, is no workspace file.
    if (FileSys::IsTempFileName(names->Get(i)->Text())) continue;
    std::string full = base + names->Get(i)->Text();
    FileSys *f = FileSys::Create(FST_BINARY);
    f->Set(full.c_str());
    bool isDir = (f->Stat() & FSF_DIRECTORY) != 0;
    delete f;
    // With files set, directories are skipped; without it, everything else is.
    if (isDir != !files) continue;
    // A directory reached through a link out of the root is not offered.
    if (isDir && !InsideClientRoot(StrRef(full.c_str()))) continue;
    paths.push_back(full);
  }
  delete names;
  if (files) {
    // With no fstat to run, the pane has to be begun and ended here.
    if (paths.empty()) {
      pane.Begin();
      pane.End();
      return 0;
    }
    std::vector<const char *> argv = {"-C"};
    // paths is complete by now; adding to it later could move the strings that argv points to.
    for (auto &p : paths) argv.push_back(p.c_str());
    request.zq("fstat", (int)argv.size(), argv.data(), &pane);
  } else {
    for (auto &p : paths) {
      // A hand-made record takes the place of command output, so nothing is queued for
      // directories.
      StrBufDict rec;
      rec.SetVar("dir", p.c_str());
      pane.Render(&rec);
    }
    pane.End();
  }
  return (int)paths.size();
}

void zqwPathBrowserView::RenderContent() {
  zqwFilePane pane(*this, request, code);
  int c = (int)code;
  int mode = request.GetDepotMode();
  StrPtr *srv = request.GetDynArg("sr");
  if (!srv || !srv->Length()) srv = request.GetStateArg("sr");
  StrBuf R;
  if (srv && srv->Length()) {
    R.Append("@");
    R.Append(srv);
  }
  StrBuf P(request.GetPath());
  StrBuf A(P);
  A.Append("*");
  A.Append(&R);
  bool listed = false;

  // The directory's own files.
  if (c == 71 || c == 72 || c == 83) {
    if (mode == 2) {
      // An answer of 0 means that no fstat was queued, so there is nothing to wait for.
      if (ListLocalDir(pane, true) && WaitStop(pane)) return;
      listed = true;
    } else if (strncmp(A.Text(), "//*", 3)) {
      std::vector<const char *> argv;
      if (mode != 1) argv.push_back("-C");
      argv.push_back(A.Text());
      request.zq("fstat", (int)argv.size(), argv.data(), &pane);
      if (WaitStop(pane)) return;
      listed = true;
    }
  }
  // Its subdirectories.
  if (P == "//" && mode != 2) {
    request.zq("depots", 0, nullptr, &pane);
    // Mode 0 needs the wait because Depots() below is filled from the output of this command.
    if (!listed || mode == 0) {
      if (WaitStop(pane)) return;
    }
    if (mode == 0) {
      std::vector<std::string> args;
      for (auto &d : pane.Depots()) args.push_back("//" + d + "...");
      std::vector<const char *> argv;
      for (auto &a : args) argv.push_back(a.c_str());
      if (!argv.empty()) request.zq("where", (int)argv.size(), argv.data(), &pane);
    }
  } else if (mode == 2) {
    ListLocalDir(pane, false);
  } else {
    std::vector<const char *> argv;
    if (mode == 0) argv.push_back("-C");
    if (!request.HideDeletedFiles()) argv.push_back("-D");
    argv.push_back(A.Text());
    request.zq("dirs", (int)argv.size(), argv.data(), &pane);
    // When files were listed, the wait is left to the next step, since each path below waits too.
    if (!listed && WaitStop(pane)) return;
  }
  if ((request.GetBrowseMode() && c != 30 && c != 62) || (mode == 2 && c == 83)) {
    // Output of the commands queued above is still due when the reports are skipped.
    request.zqWait();
    return;
  }
  // The reports.
  StrBuf all(P);
  all.Append("...");
  StrBuf allR(all);
  allR.Append(&R);
  // With list set, cmd merely names files: the pane collects them and fstat then fetches their
  // records. The wait between the two is needed because the names arrive with the output.
  auto run = [&](const char *cmd, std::vector<const char *> argv, bool list, bool clientSyntax) {
    request.zq(cmd, (int)argv.size(), argv.data(), &pane);
    if (WaitStop(pane)) return;
    if (!list) return;
    fstatFileList(pane, clientSyntax);
    request.zqWait();
  };
  switch (c) {
    case 30: {
      StrPtr *pat = request.GetStateArg("pat");
      if (!pat || !pat->Length()) {
        // Lets the queued listing come out before the error text.
        request.zqWait();
        RenderError("No file matching pattern was entered.");
        break;
      }
      StrBuf f(P);
      f.Append(pat);
      f.Append(&R);
      run("fstat", {f.Text()}, false, false);
      break;
    }
    case 56:
      run("sync", {"-n", allR.Text()}, true, true);
      break;
    case 57:
      // resolve and opened take the path without the revision; the other reports append it. The -n
      // here and on sync asks for a preview, so that showing a report changes no files.
      run("resolve", {"-n", all.Text()}, true, true);
      break;
    case 58:
      run("diff", {"-sd", allR.Text()}, true, true);
      break;
    case 59:
      run("diff", {"-sr", allR.Text()}, true, true);
      break;
    case 60:
      run("diff", {"-se", allR.Text()}, true, true);
      break;
    case 62:
      run("opened", {"-a", all.Text()}, true, false);
      break;
    default: {
      StrBuf below(P);
      below.Append("*/...");
      below.Append(&R);
      std::vector<const char *> argv;
      if (mode != 1) argv.push_back("-C");
      argv.push_back("-W");
      argv.push_back(below.Text());
      run("fstat", argv, false, false);
      break;
    }
  }
}
