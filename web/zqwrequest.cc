// zqwRequest: one browser request as views and panes see it: the decoded URL, the view mode and
// paths, the posted form and the page output.

#include "zqwrequest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charclass.h"
#include "clientroot.h"
#include "debug.h"

// Turns one browser message into the state that views read and change, and carries commands to the
// server and markup back. The constructor settles the host and whether the port may change, then
// ProcessURL splits the URL into lasting page state and arguments of this request, derives mode,
// paths and client from them, and builds base and node. ReplaceBase later edits the state and
// keeps the matching fields in step, while UseNewBase builds links from a copy. Commands are
// started by zq and finished by zqWait; output passes through WriteRaw, which counts the bytes.
zqwRequest::zqwRequest(ClientApi &a, Web822 *m, const zqwAccess &access, const char *hostPort)
    : api(a),
      message(m),
      mode(0),
      root("/"),
      ac(AC_NONE),
      hideDeleted(1),
      hideCurrentDir(0),
      hideRecent(1),
      pageLimit((int64_t)kDefaultPageKB * 1024),
      written(0),
      pageKB(kDefaultPageKB),
      defaultPageKB(kDefaultPageKB),
      postData(nullptr),
      postArgs(&postDict),
      browseOnly(access.browseOnly),
      noAuth(access.noAuth || access.browseOnly),
      refusedWorkspace(0),
      browserKind(access.browserKind),
      allowPortChange(0),
      stateFromReferer(0),
      startUser(access.startUser) {
  // The host has to be known first: the port decision below compares other headers with it, and it
  // becomes part of every base URL. A header with characters foreign to a host name, such as a
  // blank or a slash, is replaced by hostPort.
  StrPtr *h = message->GetVar("host");
  if (h && IsHostText(*h))
    host.Set(*h);
  else
    host.Set(hostPort);
  // Port changes reach only a zqweb without authentication, and only from
  // a browser on this host that no other site's page sent here: anyone
  // else would make zqweb a relay.
  allowPortChange = noAuth && !browseOnly && isLocalRequest() && !FromAnotherSite();

  StrPtr *url = message->GetVar("get");
  if (!url) url = message->GetVar("post");
  if (url) {
    StrBuf u(*url);
    ProcessURL(u);
  } else {
    // With neither request line, ProcessURL does not run, so base and node stay empty.
    path.Set("/");
  }
  postData = message->GetBodyData();
}

zqwRequest::~zqwRequest() {}

int zqwRequest::IsHostText(const StrPtr &h) {
  if (!h.Length()) return 0;
  for (int i = 0; i < h.Length(); i++) {
    unsigned char c = (unsigned char)h[i];
    if (!isalnum(c) && !strchr("-._:[]", c)) return 0;
  }
  return 1;
}

void zqwRequest::DirectoryOfPath(StrBuf &out) const {
  const char *loc = GetNodeLocation(path.Text(), mode != 2);
  out.Set(path.Text(), (int)(loc - path.Text()));
}

void zqwRequest::ApplyUser(const StrPtr &start) {
  StrPtr *u = state.GetVar("u");
  if (!u) return;
  // Only the user zqweb was started for works through it: with
  // authentication that is the user who signed in, and without it nobody
  // has shown who they are, so the URL cannot pick another.
  if (browseOnly || *u != start) state.RemoveVar("u");
}

void zqwRequest::ProcessURL(const StrPtr &requestUrl) {
  // The last word is the protocol version when it looks like one; a
  // request without one keeps its whole URL.
  StrBuf url(requestUrl);
  const char *blank = strrchr(url.Text(), ' ');
  if (blank && !strncmp(blank + 1, "HTTP/", 5)) {
    // Keeps the blank in front, which separates the version from the browser's name when it is
    // appended to userAgent below.
    httpVersion.Set(blank);
    url.SetLength((int)(blank - url.Text()));
    url.Terminate();
  }

  ParseURL(url, &state, &dynamic);
  StrPtr *referer = message->GetVar("referer");
  // A URL without page state takes over that of the page it was reached from.
  if (!state.GetCount() && referer) {
    const char *r = referer->Text();
    if (*r != '/') {
      for (int slashes = 0; *r && slashes < 3; r++)
        if (*r == '/' && ++slashes == 3) break;
    }
    if (*r == '/') {
      // Just the page state is inherited; the arguments belonged to the earlier request.
      StrBufDict ignored;
      ParseURL(StrRef(r), &state, &ignored);
      stateFromReferer = 1;
      // Another site's URL may look like ours; its server address is not
      // taken.
      if (!OurOwnPage(referer->Text())) allowPortChange = 0;
    }
  }

  StrPtr *code = dynamic.GetVar("ac");
  ac = zqwAllCommands::FromText(code ? code->Text() : nullptr);
  if (StrPtr *v = dynamic.GetVar("fl")) fl.Set(*v);
  if (StrPtr *v = dynamic.GetVar("arg")) arg.Set(*v);

  StrPtr *md = state.GetVar("md");
  // Browse-only access starts in depot mode and others in client mode. A refused "w" leaves this
  // default in place and is noted in refusedWorkspace.
  int m = browseOnly ? 1 : 0;
  if (md && *md == "c") m = 0;
  if (md && *md == "d") m = 1;
  if (md && *md == "w") {
    if (browseOnly)
      refusedWorkspace = 1;
    else
      m = 2;
  }
  // Writes the mode in effect back to the state, so that links carry it and not a refused or
  // missing value.
  SetDepotMode(m);

  if (StrPtr *ua = message->GetVar("user-agent")) userAgent.Set(*ua);
  userAgent.Append(&httpVersion);
  if (browserKind < 0 || browserKind > 2) browserKind = DetectBrowser();

  // Mode 2 holds a local path, which gets no root in front.
  StrBuf p(mode == 2 ? "" : root.Text());
  StrPtr *dp = dynamic.GetVar("path");
  if (dp && dp->Length())
    p.Append(dp);
  else
    p.Append("/");
  // Normalizing depends on the command and the mode, so both must be settled before this call.
  SetPath(p.Text(), true);

  StrBuf dir;
  if (StrPtr *c = state.GetVar("cd"))
    dir.Set(*c);
  else if (!path.Length())
    dir.Set("//");
  else
    DirectoryOfPath(dir);
  SetCdPath(dir.Text(), true);
  if (StrPtr *c = state.GetVar("cdf")) cdf.Set(*c);

  // Client, user and port are applied here, before a view runs its first command.
  if (StrPtr *c = state.GetVar("cl")) api.SetClient(c);
  ApplyUser(startUser);
  if (StrPtr *pt = state.GetVar("pt")) {
    if (allowPortChange)
      api.SetPort(pt);
    else
      state.RemoveVar("pt");
  }

  StrPtr *v;
  // The defaults differ: deleted files and recent changes stay hidden until the state says "s",
  // while the current directory is shown until it says "h".
  hideDeleted = !((v = state.GetVar("df")) && *v == "s");
  hideCurrentDir = (v = state.GetVar("cf")) && *v == "h";
  hideRecent = !((v = state.GetVar("ra")) && *v == "s");
  if ((v = state.GetVar("sr"))) sr.Set(*v);
  if ((v = state.GetVar("pc"))) {
    // Digits only, held at the limit: the byte count must not overflow.
    long long kb = 0;
    const char *q = v->Text();
    for (; *q >= '0' && *q <= '9'; q++)
      if (kb <= kMaxPageKB) kb = kb * 10 + (*q - '0');
    if (kb > kMaxPageKB) kb = kMaxPageKB;
    // Zero, or text without leading digits, keeps the default size.
    if (kb > 0) {
      pageKB = (int)kb;
      pageLimit = (int64_t)pageKB * 1024;
    }
  }

  // Comes last, because base is made from the state after the refused entries were removed and
  // mode and directories were written back.
  CreateBaseAndNode(base, node, host.Text(), path.Text(), &state, mode != 2, ac != AC_HELP);
}

int zqwRequest::DetectBrowser() {
  if (!userAgent.Length()) return 0;
  const char *ua = userAgent.Text();
  int kind = 0;
  // Looked for first, since browsers that say MSIE also start with "Mozilla/". "Mozilla/4.0
  // (compatible; MSIE 6.0)" gives kind 2 with version 6.0.
  const char *v = strstr(ua, "MSIE");
  if (v) {
    kind = 2;
    v += 4;
  } else if ((v = strstr(ua, "Mozilla/"))) {
    kind = 1;
    v += 8;
  } else {
    return 0;
  }
  double version = strtod(v, nullptr);
  // Older versions count as unknown: "MSIE 4.0" gives 0, "Mozilla/5.0" gives 1.
  return version < 4.5 ? 0 : kind;
}

// m indexes kModes, so it must be 0, 1 or 2.
void zqwRequest::SetDepotMode(int m) {
  static const char *const kModes[] = {"c", "d", "w"};
  mode = m;
  state.ReplaceVar("md", kModes[m]);
}

void zqwRequest::SetCdPath(const char *dir, bool normalize) {
  cd.Set(dir);
  // Text from a URL is normalized; values that ReplaceBase passes on are taken as they are.
  if (normalize) NormalizePath(cd, AC_DIRBROWSER, mode);
  state.ReplaceVar(StrRef("cd"), cd);
}

void zqwRequest::SetPath(const char *p, bool normalize) {
  path.Set(p);
  // A mode 2 path without a command code is normalized as in mode 0.
  if (normalize) NormalizePath(path, ac, ac == AC_NONE && mode == 2 ? 0 : mode);
  dynamic.ReplaceVar(StrRef("path"), path);
}

void zqwRequest::UseNewBase(StrBuf &out, const char *url, const char *name, const char *value,
                            bool cacheBuster) {
  StrBuf dir;
  DirectoryOfPath(dir);
  if (url) {
    // With url the new link starts from the state in that URL; otherwise from a copy of the
    // current state, which the change must not reach.
    StrBufDict s, d;
    ParseURL(StrRef(url), &s, &d);
    SetNewBase(out, &s, false, dir, name, value, cacheBuster);
  } else {
    StrBufDict s(state);
    SetNewBase(out, &s, false, dir, name, value, cacheBuster);
  }
}

void zqwRequest::UseNewBaseAndNode(StrBuf &out, const char *url, const char *name,
                                   const char *value) {
  UseNewBase(out, url, name, value, true);
}

void zqwRequest::UseNewBaseOnly(StrBuf &out, const char *url, const char *name, const char *value) {
  UseNewBase(out, url, name, value, false);
}

void zqwRequest::ReplaceBase(const char *name, const char *value) {
  StrBuf keep;
  // value may point into the very state or field that is about to change, so it is copied first.
  if (value) keep.Set(value);
  const char *v = value ? keep.Text() : nullptr;
  StrBuf dir, rel;
  DirectoryOfPath(dir);
  SetNewBase(rel, &state, true, dir, name, v, true);
  base.Set("http://");
  base.Append(&host);
  base.Append(&rel);
  if (!strcmp(name, "cdf") && !v) cdf.Clear();
  // Removing an entry leaves mode, cd and path as they were; cdf alone is cleared above.
  if (!v) return;
  if (!strcmp(name, "md")) {
    if (!strcmp(v, "c")) SetDepotMode(0);
    if (!strcmp(v, "d")) SetDepotMode(1);
    if (!strcmp(v, "w") && !browseOnly) SetDepotMode(2);
  } else if (!strcmp(name, "cd")) {
    SetCdPath(v, false);
  } else if (!strcmp(name, "path")) {
    SetPath(v, false);
  } else if (!strcmp(name, "cdf")) {
    cdf.Set(v);
  }
}

AllCommands zqwRequest::GetLastReturnType() {
  if (state.GetVar("cdf")) return mode == 2 ? AC_WORKSPACEFILE : AC_FILELOG;
  return AC_DIRBROWSER;
}

// A client without a root keeps only the rules on "." and ".." components
// and links; when info does not answer, zqweb's directory stays the
// boundary.
void zqwRequest::LearnClientRoot() {
  StrPtr *client = api.GetClient();
  // One lookup serves until the client changes. Without a client the test fails, so the lookup is
  // made each time.
  if (rootLearned && client && rootClient == *client) return;
  rootLearned = 1;
  rootClient.Set(client ? client->Text() : "");
  ClientLearnRoot(api);
}

void zqwRequest::zq(const char *cmd, int argc, const char *const *argv, ClientUser *ui) {
  // Uses the same connection, so it must be done before arguments for this command are set on it.
  if (ClientTouchesFiles(cmd)) LearnClientRoot();
  // A command with its own argv (a look-up in the middle of building
  // another) leaves the collected arguments to the command they are for.
  if (argv) {
    api.SetArgv(argc, argv);
  } else {
    for (const StrBuf &a : pendingArgs) api.SetVar(StrRef(), a);
    // Emptied so that the next command does not inherit these arguments.
    pendingArgs.clear();
  }
  // Output may arrive as late as the next zqWait, so ui must live until then.
  api.RunTag(cmd, ui);
}

void zqwRequest::zqWait() {
  api.WaitTag(nullptr);
}

void zqwRequest::zqArg(const StrRef &a) {
  pendingArgs.emplace_back(a);
}

void zqwRequest::zqArg(const char *a) {
  pendingArgs.emplace_back(a);
}

// Output

void zqwRequest::WriteRaw(const char *data, int length) {
  if (length <= 0) return;
  written += length;
  message->Send(data, length);
}

void zqwRequest::Write(zqwHtml markup) {
  WriteRaw(markup.Text(), markup.Length());
}

void zqwRequest::Write(zqwStrBuf &markup) {
  WriteRaw(markup.Text(), markup.Length());
  // Leaves the buffer empty, so a caller can fill it again for the next piece.
  markup.Clear();
}

void zqwRequest::WriteLine(zqwStrBuf &markup) {
  markup << "\n"_html;
  Write(markup);
}

void zqwRequest::WriteHeaderURL(const StrPtr &url) {
  StrBuf safe;
  HeaderSafeURL(url, safe);
  WriteRaw(safe.Text(), safe.Length());
}

zqwRequest &zqwRequest::operator<<(int v) {
  StrNum n(v);
  WriteRaw(n.Text(), n.Length());
  return *this;
}

zqwRequest &zqwRequest::operator<<(const char *text) {
  if (text) *this << StrRef(text);
  return *this;
}

zqwRequest &zqwRequest::operator<<(const StrPtr &text) {
  // Plain text goes through the buffer's own operator, unlike zqwHtml, which is sent as it stands.
  zqwStrBuf b;
  b << text;
  Write(b);
  return *this;
}

zqwRequest &zqwRequest::operator<<(const StrPtr *text) {
  if (text) *this << *text;
  return *this;
}

int zqwRequest::FromAnotherSite() {
  StrPtr *site = message->GetVar("sec-fetch-site");
  // "none" is what a browser sends for an address the user typed; the remaining values,
  // "same-site" and "cross-site", count as another site.
  if (site && *site != "same-origin" && *site != "none") return 1;
  // A link followed from another site's page may bring only its Referer.
  StrPtr *referer = message->GetVar("referer");
  if (referer && !OurOwnPage(referer->Text())) return 1;
  StrPtr *origin = message->GetVar("origin");
  if (!origin) return 0;
  StrBuf ours("http://");
  ours.Append(&host);
  // An https origin or the text "null" differs from ours and counts as another site.
  return origin->CCompare(ours) != 0;
}

int zqwRequest::OurOwnPage(const char *referer) const {
  if (*referer == '/') return 1;
  const char *start = strstr(referer, "//");
  // Requires a scheme before the slashes; testing start against referer keeps start[-1] inside the
  // text.
  if (!start || start == referer || start[-1] != ':') return 0;
  start += 2;
  const char *end = strchr(start, '/');
  if (!end) end = start + strlen(start);
  StrRef authority(start, (int)(end - start));
  return !authority.CCompare(host);
}

int zqwRequest::isLocalRequest() {
  StrBuf local(*message->GetAddress(0));
  StrBuf peer(*message->GetPeerAddress(0));
  // Equal addresses at both ends mean the browser runs on this host. "unknown" is ruled out
  // because two failed lookups would be equal too.
  return local == peer && local != "unknown";
}

void zqwRequest::Redirect() {
  StrBuf url(base);
  EncodePath(node, url);
  Write("HTTP/1.0 301 OK\n"_html);
  Write("LOCATION: "_html);
  WriteHeaderURL(url);
  Write("\n\n"_html);
}

// Posted forms

static int IsPasswordName(const StrPtr &name) {
  // Matches anywhere in the name and in any case, so OldPassword counts.
  for (int i = 0; i + 5 <= name.Length(); i++)
    if (!strncasecmp(name.Text() + i, "passw", 5)) return 1;
  return 0;
}

void zqwRequest::RedactPostData(const StrPtr &body, StrBuf &out) {
  out.Clear();
  const char *p = body.Text();
  const char *end = body.End();
  while (p < end) {
    const char *amp = (const char *)memchr(p, '&', end - p);
    if (!amp) amp = end;
    const char *eq = (const char *)memchr(p, '=', amp - p);
    // "user=a&Password=b" comes out as "user=a&Password=********"; a field without "=" has no
    // value to hide and is copied.
    if (eq && IsPasswordName(StrRef(p, (int)(eq - p)))) {
      out.Append(p, (int)(eq + 1 - p));
      out.Append("********");
    } else {
      out.Append(p, (int)(amp - p));
    }
    if (amp < end) out.Append("&");
    p = amp + 1;
  }
}

int zqwRequest::ProcessForm(Spec &spec, StrBufDict *into) {
  // 0 means there was no body at all; an empty body still answers 1 with nothing stored.
  if (!postData) return 0;
  int trace = zqdebug.GetLevel(DT_NET) > 2;
  if (trace) {
    StrBuf shown;
    RedactPostData(*postData, shown);
    printf("Post data '%s'\n", shown.Text());
  }
  StrBufDict *target = into ? into : &postDict;
  // Fields from an earlier form must not mix with these.
  target->Clear();

  StrBuf options;
  int haveOptions = 0;
  StrBuf lastList;
  int item = 0;
  const char *p = postData->Text();
  const char *end = postData->End();
  while (p < end) {
    const char *nameEnd = p;
    while (nameEnd < end && *nameEnd != '=' && *nameEnd != '&') nameEnd++;
    // Names are compared and stored as posted; just the values are decoded.
    StrBuf name(StrRef(p, (int)(nameEnd - p)));
    p = nameEnd < end && *nameEnd == '=' ? nameEnd + 1 : nameEnd;
    SpecElem *el = spec.Find(name);
    int isList = el && (el->type == SDT_WLIST || el->type == SDT_LLIST);
    // Numbering restarts when another list begins, so the entries of one list must follow each
    // other in the body: coming back to a list later would start at 0 again.
    if (isList && name != lastList) {
      lastList.Set(name);
      item = 0;
    }
    int secret = IsPasswordName(name);
    StrBuf value;
    // The raw "&" ends the value before decoding, so an encoded %26 stays part of it.
    while (p < end && *p != '&') {
      if (*p == '+') {
        value.Append(" ");
        p++;
      } else if (*p == '%' && end - p >= 3 && HexDigitValue(p[1]) >= 0 &&
                 HexDigitValue(p[2]) >= 0) {
        // %2F gives 2 * 16 + 15 = 47, a slash. A "%" without two hex digits after it falls to the
        // branch below and is kept.
        char c = (char)(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]));
        p += 3;
        // Each line of a list value becomes its own entry: "a%0D%0Ab" stores a as 0 and, after the
        // loop, b as 1. Carriage returns and zero bytes are dropped from all values.
        if (isList && c == '\n') {
          if (trace)
            printf("\"%s\" nl= \"%s\" %d\n", name.Text(), secret ? "********" : value.Text(), item);
          target->SetVar(name.Text(), item++, value);
          value.Clear();
        } else if (c != '\r' && c != 0) {
          value.Append(&c, 1);
        }
      } else {
        if (*p != '\r' && *p != 0) value.Append(p, 1);
        p++;
      }
    }
    if (p < end) p++;  // the "&"
    if (!name.Length()) continue;
    if (trace) printf("\"%s\" = \"%s\"\n", name.Text(), secret ? "********" : value.Text());
    if (name == "Options") {
      // Options can be posted several times; the values are joined with a blank before each, so x
      // and y end up as " x y", stored once after the loop.
      options.Append(" ");
      options.Append(&value);
      haveOptions = 1;
    } else if (isList) {
      target->SetVar(name.Text(), item++, value);
    } else {
      target->SetVar(name, value);
    }
  }
  if (haveOptions) target->SetVar("Options", options);
  return 1;
}
