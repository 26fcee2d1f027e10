// zqwPane: the base of every pane.

#include "zqwpane.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "client.h"
#include "debug.h"
#include "diff.h"
#include "pathsys.h"

// Turns the callbacks of a server command into a pane's HTML. The output, record and error
// callbacks go through BeginOnce, which opens the frame and calls Begin, then hand their data to a
// rendering step or an error line; Finished closes the frame and readies the pane for another
// command. A record that carries a form definition is decoded and parsed before Render sees its
// values. The error layouts share ErrorLine, where singleError and errorShown decide whether a
// line is still written, while fatal records failures for FatalError to report. The link and
// header helpers derive their URLs from the request's current state, changing one state argument
// at a time.
const char zqwPane::kOldServer[] = "ZQweb requires Ostrand server version of 99.2 or above";

// The pane keeps the name pointer, not a copy, so the text must outlive the pane; a string literal
// does. singleError starts at 1, so after the first error line ErrorLine drops later ones unless a
// subclass clears it.
zqwPane::zqwPane(zqwView &v, zqwRequest &r, const char *name)
    : view(v),
      request(r),
      spec(nullptr),
      begun(0),
      fatal(0),
      errorShown(0),
      singleError(1),
      limitWarned(0),
      frameName(name) {
  userFlags = 0;
}

// The pane owns spec. OutputStat leaves it null on return, so there is something to free here only
// if the pane goes away in the middle of a record.
zqwPane::~zqwPane() {
  delete spec;
}

void zqwPane::BeginOnce() {
  if (begun) return;
  // Set before Begin runs, so a Begin that itself triggers an output callback does not open the
  // frame a second time.
  begun = 1;
  if (frameName) {
    zqwStrBuf c;
    c << "<!-- BEGIN "_html << frameName << " PANE -->\n"_html;
    request << c;
  }
  Begin();
}

// Level 8 is the lowest accepted: a value of 7 fails, and so does a server that reported no level.
int zqwPane::ServerNewEnough() {
  StrPtr *s = request.GetProtocol("server2");
  return s && s->Atoi() > 7;
}

void zqwPane::BaseWith(StrBuf &out, const char *name, const char *value) {
  request.UseNewBaseAndNode(out, nullptr, name, value);
}

void zqwPane::BaseWith(StrBuf &out, const StrBuf &from, const char *name, const char *value) {
  // The copy lets a caller pass the same buffer as out and from: the old base stays readable while
  // out is rewritten.
  StrBuf f(from);
  request.UseNewBaseAndNode(out, f.Text(), name, value);
}

// Runs the form both ways: the definition is decoded into a Spec, the posted fields are read
// through a table over the post arguments, and Format writes them as the text the server expects.
// Without a definition, or after an error, out is left untouched; the error cases also set fatal,
// so that a view can tell the form was not sent properly.
void zqwPane::InputData(StrBuf *out, Error *) {
  StrPtr *def = client ? client->GetVar("specdef") : nullptr;
  if (!def) return;
  int trace = zqdebug.GetLevel(DT_NET) > 2;
  if (trace) printf("specString = \"%s\"\n", def->Text());
  Spec form;
  Error e;
  StrBuf d(*def);
  form.Decode(&d, &e);
  if (e.Test()) {
    StrBuf t;
    e.Fmt(&t);
    RenderError(t.Text(), true);
    fatal = 1;
    return;
  }
  if (!request.ProcessForm(form, nullptr)) {
    RenderError("Form contains no data.", true);
    fatal = 1;
    return;
  }
  SpecDataTable table(request.GetPostArgs());
  StrBuf text;
  form.Format(&table, &text);
  out->Set(text);
  if (trace) printf("strbuf = \"%s\"\n", text.Text());
}

// A server below the needed protocol level gets the version message in place of its own text, and
// the pane becomes fatal; otherwise the text is shown escaped and fatal is unchanged.
void zqwPane::OutputError(const char *text) {
  BeginOnce();
  if (ServerNewEnough()) {
    RenderError(text, true);
  } else {
    RenderError(kOldServer, true);
    fatal = 1;
  }
}

void zqwPane::Prompt(const StrPtr &, StrBuf &rsp, int, Error *e) {
  // The answer is emptied even when an error is already set, so the caller cannot read a stale
  // response. The early return then keeps the first error instead of replacing it with this one.
  rsp.Clear();
  if (e->Test()) return;
  e->Set(E_FAILED, "ZQWeb cannot answer this command's prompt; run it with zq.");
}

void zqwPane::ErrorPause(const char *text, Error *) {
  OutputError(text);
}

void zqwPane::Edit(FileSys *, Error *e) {
  if (e->Test()) return;
  e->Set(E_FAILED, "ZQWeb cannot edit files in an editor; run this command with zq.");
}

void zqwPane::Merge(FileSys *, FileSys *, FileSys *, FileSys *, Error *e) {
  if (e->Test()) return;
  e->Set(E_FAILED, "ZQWeb cannot run a merge program; run this command with zq.");
}

void zqwPane::OutputInfo(char, const char *text) {
  BeginOnce();
  RenderInfo(text);
}

void zqwPane::OutputBinary(const char *data, int length) {
  BeginOnce();
  if (length > 0) RenderBinary(data, length);
}

// Subclasses receive no length, so data must end in a NUL. An empty piece still opens the frame
// but draws nothing, which Diff uses when there is no difference to show.
void zqwPane::OutputText(const char *data, int length) {
  BeginOnce();
  if (length > 0) RenderText(data);
}

namespace {

// Prints each field of the form with its values, for traces.
void TraceForm(Spec *spec, StrDict *values, const StrPtr *def) {
  // A field may hold one plain value or a numbered list. The list is read from index 0 and stops
  // at the first gap, so entries 0, 1 and 3 print only 0 and 1.
  for (int i = 0; i < spec->Count(); i++) {
    SpecElem *f = spec->Get(i);
    if (StrPtr *v = values->GetVar(f->tag)) printf("%s: %s\n", f->tag.Text(), v->Text());
    for (int j = 0;; j++) {
      StrPtr *v = values->GetVar(f->tag, j);
      if (!v) break;
      printf("%s: %s\n", f->tag.Text(), v->Text());
    }
  }
  if (def) printf("specString = %s\n", def->Text());
}

}  // namespace

// Render gets its values from one of two places: the parsed form when the record has both specdef
// and data, or else the record itself. spec is non-null during Render in either case, but stays an
// empty Spec when no definition came. It is freed right after, so a subclass must not keep the
// pointer.
void zqwPane::OutputStat(StrDict *record) {
  BeginOnce();
  delete spec;
  spec = new Spec;
  StrPtr *def = record->GetVar("specdef");
  StrPtr *data = record->GetVar("data");
  // A form the server sends that does not decode or parse is shown as an
  // error line; the page goes on with what did parse.
  if (def) {
    Error e;
    StrBuf d(*def);
    spec->Decode(&d, &e);
    if (e.Test()) {
      StrBuf t;
      e.Fmt(&t);
      RenderError(t.Text(), true);
      fatal = 1;
      delete spec;
      // Nulled after the delete so that the next record or the destructor does not free it again.
      spec = nullptr;
      return;
    }
  }
  SpecDataTable table;
  StrDict *values = record;
  if (def && data) {
    Error e;
    StrBuf text(*data);
    spec->Parse(text.Text(), &table, &e, 0);
    // Required fields are the server's business; the form is shown as sent.
    if (e.Test() && !e.CheckId(ErrSpec::FieldMissing)) {
      StrBuf t;
      e.Fmt(&t);
      RenderError(t.Text(), true);
    }
    values = table.Dict();
  }
  if (zqdebug.GetLevel(DT_NET) > 2) TraceForm(spec, values, def);
  Render(values);
  delete spec;
  spec = nullptr;
}

// Two text files are compared into a temporary file, which is then sent on through OutputText. If
// either file is not text, they are only compared as a whole: one line if they differ, nothing if
// they match. Each step is skipped once e holds an error, so the first failure is the one the
// caller sees.
void zqwPane::Diff(FileSys *a, FileSys *b, int, const char *diffFlags, Error *e) {
  if (a->IsTextual() && b->IsTextual()) {
    FileSys *t = FileSys::CreateGlobalTemp(a->GetType());
    ::Diff d;
    if (!e->Test()) d.SetInput(a->Name()->Text(), b->Name()->Text(), diffFlags, e);
    if (!e->Test()) d.SetOutput(t->Name()->Text(), e);
    if (!e->Test()) {
      d.DiffWithFlags(diffFlags);
      d.CloseOutput(e);
    }
    // Read back in pieces, and only as much as the page may still hold.
    if (!e->Test()) t->Open(FOM_READ, e);
    StrBuf chunk;
    bool any = false;
    while (!e->Test()) {
      chunk.Clear();
      // One byte more than a read for the NUL that ends the text.
      char *at = chunk.Alloc(8192 + 1);
      int n = t->Read(at, 8192, e);
      // Ends the loop at the end of the file and on a failed read alike; in the second case e
      // carries the error.
      if (n <= 0) break;
      chunk.SetLength(n);
      chunk.Terminate();
      any = true;
      OutputText(chunk.Text(), n);
      // The page says it was cut short, as a listing does.
      if (CheckContentLimit()) break;
    }
    // Closing reports into its own Error, so a failure here neither hides nor replaces the result
    // in e.
    Error ce;
    t->Close(&ce);
    delete t;
    if (!any) OutputText("", 0);
    return;
  }
  if (a->Compare(b, e)) OutputInfo(0, "(... files differ ...)\n");
}

void zqwPane::Finished() {
  // A command that produced no output still gets its Begin, so the frame is complete and End can
  // rely on Begin having run.
  BeginOnce();
  End();
  if (frameName) {
    zqwStrBuf c;
    c << "<!-- END "_html << frameName << " PANE -->\n"_html;
    request << c;
  }
  // Only begun is reset. fatal, errorShown and limitWarned carry over when the same pane serves
  // another command, so an error already shown still silences later ones.
  begun = 0;
}

void zqwPane::RenderInfo(const char *) {
  RenderError("ZQweb requires Ostrand server version of 99.2 or above.", true);
}

// With escape false the text goes into the page as it stands, so the caller must have escaped any
// server or URL text inside it already.
void zqwPane::RenderErrorTxt(zqwStrBuf &out, const char *text, bool escape) {
  out << "<FONT COLOR=red>"_html;
  if (escape)
    out << text;
  else
    out << zqwHtml::Trusted(StrRef(text));
  out << "</FONT>"_html;
}

void zqwPane::ErrorLine(zqwHtml before, const char *text, bool escape, zqwHtml after) {
  // Suppression covers the whole line, including its surrounding markup, so no empty table row or
  // list item is left behind.
  if (singleError && errorShown) return;
  zqwStrBuf out;
  out << before;
  RenderErrorTxt(out, text, escape);
  out << after;
  request << out;
  errorShown = 1;
}

void zqwPane::RenderError(const char *text, bool escape) {
  ErrorLine("<BR>\n"_html, text, escape, "<BR>\n"_html);
}

void zqwPane::RenderErrorTbl(const char *text, bool escape) {
  ErrorLine("    <TR><TD COLSPAN=\"4\" NOWRAP>"_html, text, escape, "</TD></TR>\n"_html);
}

void zqwPane::RenderErrorList(const char *text, bool escape) {
  ErrorLine("  <DD>"_html, text, escape, "\n"_html);
}

void zqwPane::RenderErrorUList(const char *text, bool escape) {
  ErrorLine("  <LI>"_html, text, escape, "  </LI>\n"_html);
}

// Severity is sorted first: a fatal error is shown even when quiet, and anything below failed is
// at most a line. Failed errors then go by generic code, where some set fatal and two can turn a
// known phrase in the message into links.
void zqwPane::DoHandleError(Error *err, bool quiet) {
  BeginOnce();
  StrBuf text;
  err->Fmt(&text);
  int sev = err->GetSeverity();
  int gen = err->GetGeneric();
  if (sev == E_FATAL) {
    fatal = 1;
    RenderError(text.Text(), true);
    return;
  }
  if (sev < E_FAILED) {
    if (!quiet) RenderError(text.Text(), true);
    return;
  }
  static const char kClientCmd[] = "use 'client' command";
  static const char kPasswd[] = "Ostrand password (ZQPASSWD)";
  const char *at;
  switch (gen) {
    case 0:
      return;
    case 1:
      if (!ServerNewEnough()) {
        RenderError(kOldServer, true);
        fatal = 1;
      } else {
        RenderError(text.Text(), true);
      }
      return;
    case 2:
      if ((at = strstr(text.Text(), kClientCmd))) {
        // The server's own words up to the hint, then a link to the form
        // that creates the client.
        StrBuf base, url;
        BaseWith(base, "path", "/");
        zqwURL::ConstructURL(url, base.Text(), (AllCommands)75, nullptr);
        zqwStrBuf m;
        // "Client 'ws1' unknown - use 'client' command to create it." becomes "Client 'ws1'
        // unknown - click here to create it.": the text before the hint is kept and escaped, the
        // rest is replaced. The result is markup by then, hence escape false below; escaping again
        // would show the tags as text.
        m << StrRef(text.Text(), (int)(at - text.Text())) << "click <A HREF=\""_html;
        m.AppendURL(url);
        m << "\">here</A> to create it."_html;
        RenderError(m.Text(), false);
        return;
      }
      if (!quiet) RenderError(text.Text(), true);
      return;
    case 33:
    case 34:
    case 35:
    case 37:
    case 38:
      fatal = 1;
      RenderError(text.Text(), true);
      return;
    case 36:
      fatal = 1;
      if (!strstr(text.Text(), kPasswd)) {
        RenderError(text.Text(), true);
        return;
      }
      if (request.GetNoAuth()) {
        // No credentials can be asked for: the reason is all the browser
        // can be shown.
        fatal = 0;
        RenderError(text.Text(), true);
        return;
      }
      {
        StrBuf node, retry, base, help;
        StrBufDict dyn;
        dyn.SetVar("pw", "");
        // The retry link repeats the current page and command, so after logging in the user lands
        // where the error arose.
        NodeURL(node);
        zqwURL::ConstructURL(retry, node.Text(), request.GetCmd(), &dyn);
        BaseWith(base, "path", "/auth");
        zqwURL::ConstructURL(help, base.Text(), AC_HELP, nullptr);
        zqwStrBuf m;
        m << text << "Click <A HREF=\""_html;
        m.AppendURL(retry);
        m << "\">here</A> to re-enter username and password,"_html
          << " or click <A HREF=\""_html;
        m.AppendURL(help);
        m << "\">here</A> for help."_html;
        RenderError(m.Text(), false);
      }
      return;
    default:
      RenderError(text.Text(), true);
      return;
  }
}

void zqwPane::NodeURL(StrBuf &out) {
  NameURL(request.GetURL(), out);
}

void zqwPane::NameURL(const StrPtr &name, StrBuf &out) {
  StrBuf n(name);
  const char *colon = strchr(n.Text(), ':');
  const char *slash = strchr(n.Text(), '/');
  out.Clear();
  // A colon before any slash would read as a scheme, and a leading "//" as a host. So "a:b" and
  // "//depot/x" get "./" in front, while "dir/a:b" does not need it.
  if ((colon && (!slash || colon < slash)) || !strncmp(n.Text(), "//", 2)) out.Append("./");
  zqwURL::EncodePath(n, out);
}

void zqwPane::OutputIcon(const char *name, int height, int width, const char *alt, bool noBorder) {
  // A listing writes the same few icons on every row: each is built once.
  static std::unordered_map<std::string, std::string> built;
  // The NUL between the parts keeps different pairs apart: "ab" with "c" and "a" with "bc" would
  // otherwise share a key. name and alt must not be null.
  std::string key = std::string(name) + '\0' + alt + '\0' + std::to_string(height) + ',' +
                    std::to_string(width) + (noBorder ? "b" : "");
  auto it = built.find(key);
  if (it == built.end()) {
    zqwStrBuf out;
    zqwURL::ConstructIcon(out, name, height, width, alt, noBorder);
    it = built.emplace(key, std::string(out.Text(), out.Length())).first;
  }
  request << zqwHtml::Trusted(StrRef(it->second.data(), (int)it->second.size()));
}

void zqwPane::OutputHREF(zqwHtml prefix, const char *base, AllCommands ac, StrBufDict *args,
                         const zqwStrBuf &text, zqwHtml suffix) {
  // node is declared out here because base may point into it until the URL is built.
  StrBuf url, node;
  if (!base) {
    NodeURL(node);
    base = node.Text();
  }
  zqwURL::ConstructURL(url, base, ac, args);
  zqwStrBuf out;
  out << prefix << "<A HREF=\""_html;
  out.AppendURL(url);
  out << "\">"_html << text << "</A>"_html << suffix;
  request << out;
}

int zqwPane::CheckContentLimit() {
  // Once the limit is noted, each later call answers 1 without asking the request again, so the
  // warning is composed once per pane.
  if (limitWarned) return 1;
  if (!request.OverPageLimit()) return 0;
  StrBuf base, url;
  BaseWith(base, "path", "/");
  zqwURL::ConstructURL(url, base.Text(), AC_SETTINGS, nullptr);
  zqwStrBuf m;
  m << "WARNING: page content limit exceeded: "_html
    << "data on this page has been truncated!<BR>"_html
    << "Click <A HREF=\""_html;
  m.AppendURL(url);
  m << "\">here</A> to change the page content limit."_html;
  RenderError(m.Text(), false);
  limitWarned = 1;
  return 1;
}

void zqwPane::OutputHeader(const char *path, bool isFile, bool big, bool depotSyntax) {
  if (depotSyntax)
    OutputDirectoryHeader(path, isFile, big);
  else
    OutputRootedDirectoryHeader(path, isFile, big);
}

// Writes each directory of a depot path as a link to itself. "//depot/main/" gives links for "//",
// "depot" (path "//depot/") and "main", then "/..."; for the file "//depot/main/a.c" the name
// after the last slash is plain text.
void zqwPane::OutputDirectoryHeader(const char *path, bool isFile, bool big) {
  zqwStrBuf out;
  out << "<b>"_html;
  if (big) out << "<FONT SIZE=\"+1\">\n"_html;
  request << out;
  bool ws = request.GetDepotMode() == 2;
  bool pat = request.GetStateArg("pat") != nullptr;
  bool root = !strcmp(path, "//");

  // The base that the links change path on.
  StrBuf base;
  bool haveBase = false;
  if (isFile || ws || pat || !root) {
    StrBuf b;
    const char *from = nullptr;
    // Chains state changes: the first starts from the current page (from is null), later ones from
    // the previous result. The new base is built in o because from points into b, which is
    // overwritten only afterwards.
    auto step = [&](const char *n, const char *v) {
      StrBuf o;
      request.UseNewBaseAndNode(o, from, n, v);
      b.Set(o);
      from = b.Text();
    };
    if (isFile) step("cdf", nullptr);
    if (ws) {
      step("md", "d");
      step("cd", "//");
      step("wr", nullptr);
    }
    if (pat) step("pat", nullptr);
    // The state the path links share; each link sets its own path.
    base.Set(from ? from : "");
    // Stays false only for a plain depot root, where the link can use the current page as it is.
    haveBase = true;
  }
  auto withPath = [&](StrBuf &out, const StrPtr &p) {
    StrBuf pv(p);
    request.UseNewBaseAndNode(out, base.Length() ? base.Text() : nullptr, "path", pv.Text());
  };

  StrBuf rootBase;
  if (haveBase) withPath(rootBase, StrRef("//"));
  if (root) {
    zqwStrBuf t("//"_html);
    OutputHREF(""_html, haveBase ? rootBase.Text() : nullptr, AC_DIRBROWSER, nullptr, t,
               big ? "...</FONT></b>\n"_html : "...</b>\n"_html);
    return;
  }
  zqwStrBuf t("//"_html);
  OutputHREF(""_html, rootBase.Text(), AC_DIRBROWSER, nullptr, t, ""_html);

  const char *p = path;
  if (!strncmp(p, "//", 2)) p += 2;
  if (*p == '/') p++;
  // With a file, depot mode 2 or a pattern, the current page is not the plain directory listing,
  // so even the last directory needs a link with its own path. Otherwise the last one links to the
  // current page.
  bool everyOwn = isFile || ws || pat;
  bool first = true;
  const char *elem = p;
  for (;;) {
    const char *slash = strchr(elem, '/');
    if (!slash) break;
    StrRef name(elem, (int)(slash - elem));
    bool last = slash[1] == 0;
    if (!first) request << "/"_html;
    zqwStrBuf nt;
    nt << name;
    if (last && !everyOwn) {
      OutputHREF(""_html, nullptr, AC_DIRBROWSER, nullptr, nt, ""_html);
    } else {
      StrBuf upTo, link;
      upTo.Set(path, (int)(slash + 1 - path));
      withPath(link, upTo);
      OutputHREF(""_html, link.Text(), AC_DIRBROWSER, nullptr, nt, ""_html);
    }
    first = false;
    elem = slash + 1;
  }
  zqwStrBuf tail;
  if (isFile) {
    tail << "/"_html << elem;
    request << tail;
  } else if (!*elem) {
    request << "/..."_html;
  } else {
    if (!first) request << "/"_html;
    zqwStrBuf nt;
    nt << elem;
    if (everyOwn) {
      StrBuf link;
      withPath(link, StrRef(path));
      OutputHREF(""_html, link.Text(), AC_DIRBROWSER, nullptr, nt, "/..."_html);
    } else {
      OutputHREF(""_html, nullptr, AC_DIRBROWSER, nullptr, nt, "/..."_html);
    }
  }
  if (big) request << "</FONT>"_html;
  request << "</b>\n"_html;
}

// Draws the path from the workspace root down. With root "/w/ws/" and the file "/w/ws/src/a.c",
// the links are "/w/ws/" and "src" (path "/w/ws/src/"), followed by "a.c" as text.
void zqwPane::OutputRootedDirectoryHeader(const char *path, bool isFile, bool big) {
  zqwStrBuf out;
  out << "<b>"_html;
  if (big) out << "<FONT SIZE=\"+1\">\n"_html;
  request << out;

  StrPtr *wrv = request.GetStateArg("wr");
  StrBuf root, cur(path);
  if (wrv) {
    root.Set(*wrv);
    // Both paths lose one trailing slash so that "/w/ws/" and "/w/ws" compare equal; the length
    // test keeps a bare "/" intact. SetLength alone does not end the text, hence Terminate.
    if (root.Length() > 1 && root[root.Length() - 1] == '/') root.SetLength(root.Length() - 1);
    root.Terminate();
  }
  if (cur.Length() > 1 && cur[cur.Length() - 1] == '/') {
    cur.SetLength(cur.Length() - 1);
    cur.Terminate();
  }
  int depth = -1;
  if (wrv) {
    if (cur == root) {
      depth = 0;
    } else {
      // Climbing parent by parent matches whole names, so "/w/ws2" is not taken to lie under
      // "/w/ws", as a prefix test would have it. The guard bounds the climb if ToParent keeps
      // succeeding.
      PathSys *ps = PathSys::Create();
      ps->Set(cur);
      int n = 0;
      for (int guard = 0; guard < 4096; guard++) {
        StrBuf here(*ps);
        if (here == root) {
          depth = n;
          break;
        }
        if (!ps->ToParent(nullptr)) break;
        n++;
      }
      delete ps;
    }
  }
  if (depth < 0) {
    zqwStrBuf t;
    t << path;
    if (big) t << "</FONT>"_html;
    t << "</b><BR>\n"_html;
    request << t;
    RenderError("Workspace root is unset or not in current path!", true);
    return;
  }

  StrBuf sep("/");
  StrBuf rootText(root);
  // A root of "/" already ends in the separator; adding another would put "//" in front of the
  // links.
  if (rootText != "/") rootText.Append(&sep);
  StrBuf b;
  const char *from = nullptr;
  auto step = [&](const char *n, const char *v) {
    StrBuf o;
    request.UseNewBaseAndNode(o, from, n, v);
    b.Set(o);
    from = b.Text();
  };
  if (isFile) step("cdf", nullptr);
  if (request.GetStateArg("pat")) step("pat", nullptr);
  StrBuf shared(from ? from : "");
  auto withPath = [&](StrBuf &o, const StrPtr &p) {
    StrBuf pv(p);
    request.UseNewBaseAndNode(o, shared.Length() ? shared.Text() : nullptr, "path", pv.Text());
  };
  StrBuf rootLink;
  withPath(rootLink, rootText);
  if (depth == 0) {
    zqwStrBuf t;
    // wrv cannot be null here, since depth leaves -1 only when a workspace root is set.
    t << StrRef(wrv->Text(), wrv->Length());
    OutputHREF(""_html, rootLink.Text(), AC_DIRBROWSER, nullptr, t,
               big ? "...</FONT></b>\n"_html : "...</b>\n"_html);
    return;
  }
  zqwStrBuf rt;
  rt << rootText;
  OutputHREF(""_html, rootLink.Text(), AC_DIRBROWSER, nullptr, rt, ""_html);

  // The names below the root, top first.
  const char *rest = cur.Text() + root.Length();
  while (*rest == '/') rest++;
  StrBuf acc(rootText);
  const char *p = rest;
  for (;;) {
    const char *slash = strchr(p, '/');
    StrRef name(p, slash ? (int)(slash - p) : (int)strlen(p));
    zqwStrBuf nt;
    nt << name;
    if (!slash) {
      if (isFile) {
        request << nt;
      } else {
        StrBuf link;
        withPath(link, request.GetDepotPath());
        OutputHREF(""_html, link.Text(), AC_DIRBROWSER, nullptr, nt, "/..."_html);
      }
      break;
    }
    acc.Append(&name);
    acc.Append(&sep);
    StrBuf link;
    withPath(link, acc);
    OutputHREF(""_html, link.Text(), AC_DIRBROWSER, nullptr, nt, "/"_html);
    p = slash + 1;
  }
  zqwStrBuf end;
  if (big) end << "</FONT>"_html;
  end << "</b>\n"_html;
  request << end;
}
