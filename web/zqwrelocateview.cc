// zqwRelocate: the requests that change page state rather than show a page.

#include "zqwrelocateview.h"

#include <cstdlib>
#include <cstring>

#include "spec.h"
#include "zqwinfopane.h"

namespace {

// Answers requests that change page state with a redirect to the page that shows the result. The
// constructor applies the settings, client and workspace changes, looking up the client's root
// where needed; generateURL then picks a handler by code, which may change more state and leaves
// the next page's location in target. sendPage joins the request's base and target, so it must run
// after the last state change. When generateURL answers 0 no redirect is sent, and zqwRelocatePage
// shows an error page or the file's content instead.
bool StartsWithDash(const StrPtr *v) {
  return v && v->Length() && v->Text()[0] == '-';
}

const char *Text(StrBufDict &d, const char *name) {
  StrPtr *v = d.GetVar(name);
  return v ? v->Text() : "";
}

int Number(StrBufDict &d, const char *name) {
  // A missing field or one without digits gives 0, which the callers treat as no usable value.
  return atoi(Text(d, name));
}

// A body parsed with no declared field: every posted name is kept.
int ParseAll(zqwRequest &r, StrBufDict &into, const char *list = nullptr) {
  Spec def;
  // Declaring the name as a list makes ProcessForm store numbered entries, which MenuSelector
  // walks by index. Undeclared names keep a single value.
  if (list) def.Add(StrRef(list))->type = SDT_LLIST;
  return r.ProcessForm(def, &into);
}

}  // namespace

// Only codes 97, 102 and 73 do work here. The lookup comes last, after the client name is settled,
// and leaves failed and switches for generateURL to read.
zqwRelocate::zqwRelocate(zqwRequest &r, AllCommands c)
    : zqwView(r), code(c), failed(false), switches(0) {
  bool lookUp = false;
  StrBuf client;
  if ((int)code == 97) {
    StrBufDict posted;
    if (ParseAll(request, posted)) {
      StrPtr *radio = posted.GetVar("rwbRadio");
      if (radio && *radio == "on") {
        const char *at = Text(posted, "atVal");
        // sr is kept without its marker: "@120" is stored as "120", and the pages put the "@"
        // back.
        if (*at == '@') at++;
        request.ReplaceBase("sr", at);
      } else if (radio && *radio == "off") {
        request.ReplaceBase("sr", nullptr);
      }
      StrPtr *port = posted.GetVar("Port");
      StrPtr *now = request.GetPort();
      if (request.GetAllowPortChange() && port && (!now || *port != *now))
        request.ReplaceBase("pt", port->Text());
      StrPtr *cl = posted.GetVar("Client");
      StrPtr *current = request.GetClient();
      // A client name that would act as an option is no client.
      if (cl && !StartsWithDash(cl) && (!current || *cl != *current)) {
        request.ReplaceBase("cl", cl->Text());
        // ReplaceBase changes the client in the page state, not in the running connection, so the
        // name is kept for LookUpRoot to pass on.
        client.Set(*cl);
        if (request.GetDepotMode() == 2) lookUp = true;
      }
      const struct {
        const char *field;
        const char *state;
        int hidden;
      } kSwitches[] = {
          {"showFiles", "cf", request.HideCurrentDir()},
          {"showDel", "df", request.HideDeletedFiles()},
          {"showChanges", "ra", request.HideRecentChanges()},
      };
      // A browser posts nothing for an unchecked box, so a missing field means hide. State is
      // written just when the setting changes: showDel posted while deleted files are hidden sets
      // df to "s", and its absence while they are shown sets "h".
      for (auto &s : kSwitches) {
        if (posted.GetVar(s.field)) {
          if (s.hidden) request.ReplaceBase(s.state, "s");
        } else if (!s.hidden) {
          request.ReplaceBase(s.state, "h");
        }
      }
      StrPtr *view = posted.GetVar("pBrowserView");
      const char *letter = !view                   ? nullptr
                           : *view == "showDepot"  ? "d"
                           : *view == "showClient" ? "c"
                                                   : nullptr;
      if (letter) {
        // A local path means nothing in the depot and client views, so the place is reset to "//".
        // switches then tells generateURL to leave out the old node.
        if (request.GetDepotMode() == 2) {
          request.ReplaceBase("wr", nullptr);
          request.ReplaceBase("cdf", nullptr);
          request.ReplaceBase("cd", "//");
          request.ReplaceBase("md", letter);
          request.ReplaceBase("path", "//");
          switches++;
        } else {
          request.ReplaceBase("md", letter);
        }
      }
      int limit = Number(posted, "contentLimit");
      if (limit >= 1 && limit <= zqwRequest::kMaxPageKB && limit != request.GetPageKB()) {
        StrBuf n;
        n << limit;
        request.ReplaceBase("pc", n.Text());
      } else {
        request.ReplaceBase("pc", nullptr);
      }
    }
  } else if ((int)code == 102) {
    // Code 102 carries the client name as the node of its URL; an empty name, or one starting with
    // a dash, removes cl from the state.
    const StrBuf &node = request.GetURL();
    if (node.Length() && !StartsWithDash(&node)) {
      StrBuf n(node);
      request.ReplaceBase("cl", n.Text());
      client.Set(n);
    } else {
      request.ReplaceBase("cl", nullptr);
    }
    // The workspace root belongs to a client, so mode 2 has to look it up again after a switch.
    if (request.GetDepotMode() == 2) lookUp = true;
  } else if ((int)code == 73) {
    lookUp = true;
  }
  if (lookUp) LookUpRoot(client.Length() ? client.Text() : nullptr);
}

void zqwRelocate::LookUpRoot(const char *client) {
  zqwWorkspacePane pane(*this, request);
  // The client name is optional, so the arguments are collected one by one; the null argv below
  // makes zq use them. Without a name, the command reports on the connection's current client.
  request.zqArg("-o");
  if (client) request.zqArg(client);
  request.zq("client", 0, nullptr, &pane);
  request.zqWait();
  const char *root = pane.GetRoot();
  if (!root) {
    // Makes generateURL answer 0 for codes 73 and 97, which leads to the error page about the
    // unset root.
    failed = true;
    return;
  }
  StrBuf r(root);
  request.ReplaceBase("wr", r.Text());
  request.ReplaceBase("cd", r.Text());
  // A remembered file belongs to the former place and would not match the new root.
  request.ReplaceBase("cdf", nullptr);
  if ((int)code == 73) {
    request.ReplaceBase("md", "w");
    request.ReplaceBase("pat", nullptr);
    // An absolute root gets one more slash in front, so /home/ws/ becomes //home/ws/; a root that
    // starts otherwise is taken as it is.
    StrBuf p;
    if (r.Text()[0] == '/') p.Append("/");
    p.Append(&r);
    request.ReplaceBase("path", p.Text());
  }
}

void zqwRelocate::Target(AllCommands c, bool withNode, StrBufDict *dynamic) {
  StrBuf node;
  if (withNode) {
    const StrBuf &n = request.GetURL();
    const char *colon = strchr(n.Text(), ':');
    const char *slash = strchr(n.Text(), '/');
    // In a relative URL, a colon before the first slash reads as a scheme and a leading "//" as a
    // host. So a:b/c gets "./" in front, while a/b:c does not need it.
    if ((colon && (!slash || colon < slash)) || !strncmp(n.Text(), "//", 2)) node.Append("./");
    zqwURL::EncodePath(n, node);
  }
  zqwURL::ConstructLocationURL(target, withNode ? node.Text() : nullptr, c, dynamic);
}

void zqwRelocate::remapBogusURL() {
  if (request.GetURL().Length())
    Target(AC_FILELOG, true, nullptr);
  else
    Target(AC_DIRBROWSER, false, nullptr);
}

void zqwRelocate::sendPage() {
  // The base is read here, not earlier, because each ReplaceBase call rebuilds it.
  StrBuf url(request.GetBase());
  url.Append(&target);
  request << "HTTP/1.0 301 OK\n"_html
          << "LOCATION: "_html;
  request.WriteHeaderURL(url);
  request << "\n\n"_html;
}

int zqwRelocate::DoRelocate() {
  if (!generateURL()) return 0;
  sendPage();
  return 1;
}

// With marker "#", both "10,#20" and "10,20" give 10 and 20, and "10" leaves second empty. rest
// must not point into first or second, as both are cleared before it is copied.
void zqwRelocate::SplitRange(const char *rest, char marker, StrBuf &first, StrBuf &second) {
  const char *comma = strchr(rest, ',');
  first.Clear();
  second.Clear();
  if (!comma) {
    first.Set(rest);
    return;
  }
  first.Set(StrRef(rest, (int)(comma - rest)));
  const char *s = comma + 1;
  if (*s == marker) s++;
  second.Set(s);
}

int zqwRelocate::MenuSelector() {
  StrBufDict posted;
  if (!ParseAll(request, posted, "formActions")) {
    remapBogusURL();
    return 1;
  }
  StrBuf action;
  // Each formActions entry names another field; the first one that was itself posted becomes the
  // action. If none was, action stays empty and the request falls through to remapBogusURL.
  for (int i = 0;; i++) {
    StrPtr *name = posted.GetVar("formActions", i);
    if (!name) break;
    if (posted.GetVar(*name)) {
      action.Set(*name);
      break;
    }
  }
  StrBufDict dyn;
  if (action == "run") {
    Target(zqwAllCommands::FromText(Text(posted, "runValue")), true, nullptr);
  } else if (action == "show") {
    AllCommands c = zqwAllCommands::FromText(Text(posted, "showValue"));
    bool node = true;
    if ((int)c == 71 || (int)c == 72) {
      request.ReplaceBase("pat", nullptr);
      // The node is a local name in mode 2 and cannot be carried over to the depot or client view.
      if (request.GetDepotMode() == 2) {
        request.ReplaceBase("path", "/");
        node = false;
      }
    }
    if ((int)c == 43 || (int)c == 69) dyn.SetVar("mx", "50");
    Target(c, node, &dyn);
  } else if (action == "goto") {
    AllCommands c = zqwAllCommands::FromText(Text(posted, "gotoValue"));
    if ((int)c == 83) {
      StrBuf dir(request.GetReturnURL(AC_DIRBROWSER));
      request.ReplaceBase("cdf", nullptr);
      request.ReplaceBase("pat", nullptr);
      request.ReplaceBase("path", dir.Text());
    } else if ((int)c == 71) {
      // Leaves any workspace: mode, root, file and pattern are all reset, so that nothing of the
      // old place is left in the next page's links.
      request.ReplaceBase("cdf", nullptr);
      request.ReplaceBase("md", "d");
      request.ReplaceBase("cd", "//");
      request.ReplaceBase("wr", nullptr);
      request.ReplaceBase("pat", nullptr);
      request.ReplaceBase("path", "/");
    } else {
      request.ReplaceBase("path", "/");
    }
    Target(c, false, nullptr);
  } else {
    remapBogusURL();
  }
  return 1;
}

void zqwRelocate::ChangeRange() {
  StrBufDict posted;
  if (!ParseAll(request, posted)) {
    zqwView::RenderError("Requested URL is invalid in this context.");
    target.Clear();
    return;
  }
  // Code 69 is for a single file and 43 for a directory.
  AllCommands c = posted.GetVar("IsFile") ? (AllCommands)69 : (AllCommands)43;
  StrBufDict dyn;
  if (StrPtr *i = posted.GetVar("Int")) dyn.SetVar("fl", *i);
  int max = Number(posted, "Max");
  // Zero, missing or unreadable input leaves mx out of the URL.
  if (max) {
    StrBuf n;
    n << max;
    dyn.SetVar("mx", n);
  }
  StrPtr *pat = posted.GetVar("PatVal");
  if (pat && pat->Length()) request.ReplaceBase("pat", pat->Text());
  StrBuf upTo(Text(posted, "UpToVal"));
  const char *hash = strchr(upTo.Text(), '#');
  const char *at = strchr(upTo.Text(), '@');
  // A "#" wins over an "@" wherever they stand. "//depot/a/f#3,#5" gives rev1=3 and rev2=5;
  // "//depot/a/...@100,200" gives sr=100 and sr2=200.
  const char *mark = hash ? hash : at;
  if (mark) {
    StrBuf first, second;
    SplitRange(mark + 1, *mark, first, second);
    dyn.SetVar(hash ? "rev1" : "sr", first);
    if (second.Length()) dyn.SetVar(hash ? "rev2" : "sr2", second);
  }
  Target(c, true, &dyn);
}

int zqwRelocate::TypedURL() {
  // A copy, because p and the marks found below point into it while ReplaceBase changes the
  // request's own path.
  StrBuf path(request.GetPath());
  const StrBuf &node = request.GetURL();
  const char *p = path.Text();
  const char *star = strchr(p, '*');
  const char *dots = strstr(p, "...");
  // The earlier of the two wildcards decides where the directory part ends.
  const char *wild = star && (!dots || star < dots) ? star : dots;
  StrBufDict dyn;
  if (wild) {
    int w = (int)(wild - p);
    // The split is at the last slash before the wildcard: //depot/a/b*.c has it at index 9, which
    // gives the directory //depot/a/ and the pattern b*.c. With no slash, slash + 1 is 0 and the
    // whole text is the pattern.
    int slash = -1;
    for (int i = 0; i < w; i++)
      if (p[i] == '/') slash = i;
    StrBuf dir(StrRef(p, slash + 1));
    StrBuf rest(path);
    if (!node.Length()) {
      request.ReplaceBase("cd", dir.Text());
      if (rest.Length()) {
        rest.SetLength(rest.Length() - 1);
        rest.Terminate();
      }
    }
    StrBuf pat(rest.Text() + slash + 1);
    request.ReplaceBase("pat", pat.Text());
    request.ReplaceBase("path", dir.Text());
    if (const char *at = strchr(p, '@')) dyn.SetVar("sr", at + 1);
    Target(AC_DIRECTORY, false, &dyn);
    return 1;
  }
  const char *hash = strchr(p, '#');
  const char *mark = hash ? hash : strchr(p, '@');
  if (!mark) {
    if (path.Length() && p[path.Length() - 1] == '/') {
      Target(AC_DIRBROWSER, false, nullptr);
      return 1;
    }
    // A plain file path needs no redirect; the caller shows the file's content.
    return 0;
  }
  char m = *mark;
  const char *firstName = m == '#' ? "rev1" : "sr";
  const char *secondName = m == '#' ? "rev2" : "sr2";
  // The last component: from the node's place, or back from the marker.
  StrBuf work(path);
  int compStart;
  if (node.Length()) {
    // The node is the tail of the path: //depot/a/f.c#3 has 15 characters and f.c#3 has 5, so the
    // component starts at 10.
    compStart = work.Length() - node.Length();
    if (compStart < 0) compStart = 0;
  } else {
    if (work.Length()) {
      work.SetLength(work.Length() - 1);
      work.Terminate();
    }
    int markAt = (int)(mark - p);
    if (markAt > work.Length()) markAt = work.Length();
    // Without a node the component starts after the last slash before the marker: //depot/a/@100/
    // is cut to //depot/a/@100, and the component is @100.
    compStart = 0;
    for (int i = 0; i < markAt; i++)
      if (work.Text()[i] == '/') compStart = i + 1;
    StrBuf dir(StrRef(work.Text(), compStart));
    request.ReplaceBase("cd", dir.Text());
    request.ReplaceBase("path", dir.Text());
  }
  StrBuf comp(work.Text() + compStart);
  StrBuf before(StrRef(work.Text(), compStart));
  const char *cm = strchr(comp.Text(), m);
  // The marker can stand in an earlier directory name, as in //depot/a#b/f; then the last
  // component has no revision to split off.
  if (!cm) {
    Target((AllCommands)64, true, nullptr);
    return 1;
  }
  StrBuf first, second;
  SplitRange(cm + 1, m, first, second);
  StrBuf fileName(StrRef(comp.Text(), (int)(cm - comp.Text())));
  if (second.Length()) {
    dyn.SetVar(firstName, first);
    dyn.SetVar(secondName, second);
    request.ReplaceBase("path", before.Text());
  }
  // A marker with no name before it applies to the directory: a range goes to code 43, a single
  // "@" value becomes the page's sr.
  if (cm == comp.Text()) {
    if (second.Length()) {
      Target((AllCommands)43, false, &dyn);
    } else {
      if (m == '@') request.ReplaceBase("sr", first.Text());
      request.ReplaceBase("path", before.Text());
      Target(AC_DIRBROWSER, false, nullptr);
    }
    return 1;
  }
  if (second.Length()) {
    Target((AllCommands)69, false, &dyn);
    // The request's node still holds the revision text, so Target is called without it and the
    // bare file name is put in front: f.c#3,#5 becomes f.c followed by the arguments for 3 and 5.
    StrBuf n;
    zqwURL::EncodePath(fileName, n);
    StrBuf t(n);
    t.Append(&target);
    target.Set(t);
    return 1;
  }
  // A single revision goes into the page state, unlike a range, which travels in the arguments of
  // this one URL.
  request.ReplaceBase(firstName, first.Text());
  request.ReplaceBase("path", before.Text());
  StrBuf n;
  zqwURL::EncodePath(fileName, n);
  zqwURL::ConstructLocationURL(target, n.Text(), AC_BAREFILE, nullptr);
  return 1;
}

int zqwRelocate::generateURL() {
  switch ((int)code) {
    case 30:
    case 94: {
      Spec def;
      def.Add(StrRef("Pattern"));
      StrBufDict posted;
      StrBufDict dyn;
      if (request.ProcessForm(def, &posted)) {
        if (StrPtr *pat = posted.GetVar("Pattern")) {
          request.ReplaceBase("pat", pat->Text());
          // The revision after "@" is also passed as sr; without a posted pattern, the redirect
          // uses the pat already in the state.
          if (const char *at = strchr(pat->Text(), '@')) dyn.SetVar("sr", at + 1);
        }
      }
      Target(AC_DIRECTORY, false, &dyn);
      return 1;
    }
    case 73:
      if (failed) return 0;
      Target(AC_DIRBROWSER, false, nullptr);
      return 1;
    case 97:
      if (failed) return 0;
      Target(AC_SETTINGS, switches == 0, nullptr);
      return 1;
    case 102:
      Target((AllCommands)103, false, nullptr);
      return 1;
    case 84:
      return MenuSelector();
    case 93:
      ChangeRange();
      return 1;
    default:
      return TypedURL();
  }
}

#include "zqwcontentview.h"
#include "zqwerrorview.h"

void zqwRelocatePage(zqwRequest &r, AllCommands code, const char *) {
  int c = (int)code;
  // A range form without its body has nothing to redirect to: one
  // well-formed error page instead of an error line before a redirect.
  if (c == 93 && !r.GetPostData()) {
    zqwErrorView v(r, StrRef("Requested URL is invalid in this context."), false);
    v.Render();
    return;
  }
  zqwRelocate relocate(r, c == 94 ? AC_DIRECTORY : code);
  if (relocate.DoRelocate()) return;
  // These two codes get here just when the root lookup failed.
  if (c == 73 || c == 97) {
    zqwErrorView v(r, StrRef("Cannot switch to workspace mode: client root is unset"), false);
    v.Render();
    return;
  }
  zqwMimeContentView v(r);
  v.Render();
}
