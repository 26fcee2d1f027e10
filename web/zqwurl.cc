// zqwURL: the URLs of zqweb's pages.

#include "zqwurl.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "charclass.h"
#include "datetime.h"
#include "filesys.h"

// Splits a URL into a state and a dynamic dictionary, and writes URLs back from such dictionaries.
// Parsing cuts at the raw separators first and then %-decodes each value once; the builders
// reverse this by encoding each value for its place, so separators inside values survive the trip.
// SetNewBase and CreateBaseAndNode make the base part, and ConstructURL and ConstructLocationURL
// put the action code and arguments behind a base they are given. NormalizePath and
// GetNodeLocation work on decoded paths, not on encoded URLs.
zqwURL::~zqwURL() {}

// State arguments in the order a base URL writes them (after md and cd).
static const char *const kBaseOrder[] = {"cdf", "cl", "u",  "pt", "df", "cf",
                                         "ra",  "cn", "wr", "sr", "pc", "pat"};
// The order SetNewBase writes (rev1 included, c written last).
static const char *const kNewBaseOrder[] = {"md", "cd", "cdf", "cl", "u",    "pt", "df", "cf",
                                            "ra", "cn", "wr",  "sr", "rev1", "pc", "pat"};

// %-decodes a value once. CR and NUL, decoded or not, are dropped: no
// value needs them, and they would end or split a header or a C string
// later.
static void Decode(const char *p, const char *end, StrBuf &out) {
  out.Clear();
  while (p < end) {
    if (*p == '%' && end - p >= 3 && HexDigitValue(p[1]) >= 0 && HexDigitValue(p[2]) >= 0) {
      char c = (char)(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]));
      // A decoded line feed is kept here; HeaderSafeURL drops line feeds when a URL goes into a
      // header.
      if (c != '\r' && c != 0) out.Append(&c, 1);
      p += 3;
    } else {
      if (*p != '\r' && *p != 0) out.Append(p, 1);
      p++;
    }
  }
}

// name=value pairs separated by sep; a name without "=" gets an empty value.
static void ParseArgs(const char *p, const char *end, StrBufDict *into) {
  // Cutting comes before decoding, so "a=x%26y&b" gives a the value "x&y" and b an empty one. Only
  // the first "=" splits: "a=b=c" gives "b=c". A pair with an empty name is skipped.
  while (p < end) {
    const char *amp = (const char *)memchr(p, '&', end - p);
    if (!amp) amp = end;
    const char *eq = (const char *)memchr(p, '=', amp - p);
    const char *nameEnd = eq ? eq : amp;
    if (nameEnd > p) {
      StrBuf value;
      if (eq) Decode(eq + 1, amp, value);
      into->SetVar(StrRef(p, (int)(nameEnd - p)), value);
    }
    p = amp + 1;
  }
}

void zqwURL::ParseURL(const StrPtr &url, StrBufDict *state, StrBufDict *dynamic) {
  state->Clear();
  dynamic->Clear();
  const char *p = url.Text();
  const char *end = url.End();
  // Both dictionaries are already empty at this point, so a rejected URL leaves no old values
  // behind and sets no "path".
  if (p == end || *p != '/') return;
  p++;
  if (p < end && *p == '@') {
    p++;
    const char *close = (const char *)memchr(p, '@', end - p);
    if (!close) close = end;
    // The query may follow a state section that never closed.
    const char *q = (const char *)memchr(p, '?', close - p);
    // For "/@md=d?ac=22" the section ends at the "?", so md is "d" and ac still reaches the
    // dynamic arguments. In a closed section a "?" stays part of the state.
    if (q && close == end) close = q;
    ParseArgs(p, close, state);
    p = close < end && *close == '@' ? close + 1 : close;
    // Just one slash is taken: "@//depot/a/f.c" leaves the path "/depot/a/f.c", to which
    // NormalizePath gives two leading slashes again outside mode 2.
    if (p < end && *p == '/') p++;
  }
  const char *q = (const char *)memchr(p, '?', end - p);
  if (!q) q = end;
  StrBuf path;
  Decode(p, q, path);
  dynamic->SetVar("path", path);
  if (q < end) ParseArgs(q + 1, end, dynamic);
}

void zqwURL::EncodeStateValue(const StrPtr &v, StrBuf &out) {
  // A raw "&" would end the pair and a raw "@" the whole state section. "=" may stay, because
  // ParseArgs splits at the first one, which follows the name.
  zqwStrBuf::EncodeURLPart(v, "&@", out);
}

void zqwURL::EncodePath(const StrPtr &p, StrBuf &out) {
  // "/" and "@" stay readable, since the state section is closed before the path begins; "?" is
  // encoded because it would start the query.
  zqwStrBuf::EncodeURLPart(p, nullptr, out);
}

void zqwURL::EncodeQueryValue(const StrPtr &v, StrBuf &out) {
  zqwStrBuf::EncodeURLPart(v, "&", out);
}

void zqwURL::HeaderSafeURL(const StrPtr &url, StrBuf &out) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char *p = (const unsigned char *)url.Text();
  const unsigned char *end = p + url.Length();
  for (; p < end; p++) {
    unsigned c = *p;
    // These two vanish, while a carriage return falls to the next test and becomes "%0D".
    if (c == '\n' || c == 0) continue;
    if (c <= 0x20 || c >= 0x7F) {
      char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.Append(e, 3);
    } else {
      out.Append((const char *)p, 1);
    }
  }
}

void zqwURL::CacheBusterDigits(int n, char out[4]) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 238328 is 62 * 62 * 62, so the reduction keeps the first index below 62. For n = 5000 the
  // indexes are 5000 / 3844 = 1, 80 % 62 = 18 and 5000 % 62 = 40, which give "1iE".
  unsigned v = (unsigned)n % 238328u;
  out[0] = kDigits[v / 3844];
  out[1] = kDigits[v / 62 % 62];
  out[2] = kDigits[v % 62];
  out[3] = 0;
}

void zqwURL::NewCacheBuster(char out[4]) {
  static int seeded = 0;
  // Seeding again within the same second would restart rand() at the same number and repeat the
  // cache-buster.
  if (!seeded) {
    DateTime now;
    now.SetNow();
    srand((unsigned)now.Value());
    seeded = 1;
  }
  CacheBusterDigits(rand(), out);
}

static void AddArg(StrBuf &out, const char *sep, const char *name, const StrPtr &value) {
  out.Append(sep);
  out.Append(name);
  out.Append("=");
  zqwURL::EncodeStateValue(value, out);
}

void zqwURL::CreateBaseAndNode(StrBuf &base, StrBuf &node, const char *host, const char *path,
                               StrBufDict *state, bool depotSyntax, bool cacheBuster) {
  base.Set("http://");
  base.Append(host);
  // md and cd are written even when the state lacks them, so the section is never empty and every
  // later argument can start with "&".
  base.Append("/@md=");
  if (StrPtr *md = state->GetVar("md")) EncodeStateValue(*md, base);
  base.Append("&cd=");
  if (StrPtr *cd = state->GetVar("cd")) EncodeStateValue(*cd, base);
  if (cacheBuster) {
    char c[4];
    NewCacheBuster(c);
    base.Append("&c=");
    base.Append(c);
  }
  // A value that is present but empty is still written here, as "&cl="; SetOneBaseArg leaves such
  // values out.
  for (const char *name : kBaseOrder)
    if (StrPtr *v = state->GetVar(name)) AddArg(base, "&", name, *v);
  base.Append("@");
  // ParseURL removes one slash after the "@". The extra one lets a local "/home/x/" come back with
  // its leading slash.
  if (!depotSyntax) base.Append("/");
  const char *loc = GetNodeLocation(path, depotSyntax);
  // loc points into path, so the difference is the length of the directory part: "//depot/a/f.c"
  // puts "//depot/a/" into base, encoded, and "f.c" into node, decoded.
  EncodePath(StrRef(path, (int)(loc - path)), base);
  node.Set(loc);
}

void zqwURL::SetOneBaseArg(const char *name, const StrPtr *existing, int *count, StrBuf &out,
                           StrBufDict *state, bool update, const char *replacedName,
                           const char *newValue) {
  // The first argument actually written opens the section with "@". Skipped arguments do not raise
  // the count, so they cannot leave a stray "&".
  const char *sep = *count ? "&" : "@";
  if (replacedName && !strcmp(name, replacedName)) {
    // Null and empty differ: null drops the argument, while an empty string is written as "name=".
    if (newValue) {
      AddArg(out, sep, name, StrRef(newValue));
      ++*count;
    }
    if (update) {
      if (newValue)
        state->ReplaceVar(name, newValue);
      else
        state->RemoveVar(name);
    }
  } else if (existing && existing->Length()) {
    AddArg(out, sep, name, *existing);
    ++*count;
  }
}

void zqwURL::SetNewBase(StrBuf &out, StrBufDict *state, bool update, const StrPtr &node,
                        const char *name, const char *value, bool cacheBuster) {
  // The value may be held by the dictionary that is about to change.
  StrBuf keep;
  if (value) keep.Set(value);
  // Null must stay null, because SetOneBaseArg takes it as a request to remove the argument.
  const char *v = value ? keep.Text() : nullptr;
  out.Set("/");
  int count = 0;
  for (const char *arg : kNewBaseOrder) {
    StrPtr *existing = state->GetVar(arg);
    StrBuf copy;
    if (existing) copy.Set(*existing);
    SetOneBaseArg(arg, existing ? &copy : nullptr, &count, out, state, update, name, v);
  }
  if (cacheBuster) {
    char c[4];
    NewCacheBuster(c);
    // With no argument written so far, the cache-buster has to open the state section itself.
    out.Append(count ? "&c=" : "@c=");
    out.Append(c);
    count++;
  }
  // Without any argument the URL still needs its state section.
  out.Append(count ? "@" : "@@");
  // "path" is not in kNewBaseOrder, so the loop above neither writes it nor updates the dictionary
  // for it; it replaces the node here, and a null value gives an empty path.
  StrRef n = name && !strcmp(name, "path") ? StrRef(v ? v : "") : StrRef(node);
  // ParseURL takes one slash off again, so "/home/x" is written as "//home/x" and read back
  // unchanged.
  if (!(n.Length() >= 2 && n[0] == '/' && n[1] == '/')) out.Append("/");
  EncodePath(n, out);
}

static const char *const kLinkArgs[] = {"fl", "arg", "rev1", "rev2", "sr", "sr2", "mx"};

static void AddQuery(StrBuf &out, StrBufDict *dynamic, const char *const *names, int n) {
  if (!dynamic) return;
  for (int i = 0; i < n; i++) {
    if (StrPtr *v = dynamic->GetVar(names[i])) {
      // The leading "&" relies on the caller having written "?ac=" and the code first. Names go
      // out unencoded, so the tables must hold plain ones.
      out.Append("&");
      out.Append(names[i]);
      out.Append("=");
      zqwURL::EncodeQueryValue(*v, out);
    }
  }
}

void zqwURL::ConstructURL(StrBuf &out, const char *base, AllCommands code, StrBufDict *dynamic) {
  // The base is taken as already encoded. Without one the link starts at "?ac=", which a browser
  // resolves against the current page.
  out.Set(base ? base : "");
  if (code == AC_BAREFILE) return;
  out.Append("?ac=");
  out << (int)code;
  // The count must match the number of names in kLinkArgs.
  AddQuery(out, dynamic, kLinkArgs, 7);
  // pw goes out as a bare name: its presence is the signal, and ParseArgs reads it back with an
  // empty value.
  if (dynamic && dynamic->GetVar("pw")) out.Append("&pw");
}

void zqwURL::ConstructLocationURL(StrBuf &out, const char *base, AllCommands code,
                                  StrBufDict *dynamic) {
  static const char *const kRevs[] = {"rev1", "rev2", "sr", "sr2"};
  static const char *const kChanges[] = {"mx", "fl", "rev1", "rev2", "sr", "sr2"};
  static const char *const kSr[] = {"sr"};
  out.Set(code == AC_DIRECTORY || !base ? "" : base);
  if (code == AC_BAREFILE) return;
  out.Append("?ac=");
  out << (int)code;
  // The code decides which arguments survive: with rev1 = 3 and fl set, code 22 gives
  // "?ac=22&rev1=3" and loses fl. Codes not listed carry no arguments.
  switch ((int)code) {
    case 22:
    case 64:
      AddQuery(out, dynamic, kRevs, 4);
      break;
    case 30:
    case 83:
      AddQuery(out, dynamic, kSr, 1);
      break;
    case 43:
    case 69:
      AddQuery(out, dynamic, kChanges, 6);
      break;
    default:
      break;
  }
}

void zqwURL::ConstructIcon(zqwStrBuf &out, const char *src, int height, int width, const char *alt,
                           bool noBorder) {
  StrBuf url;
  EncodePath(StrRef(src), url);
  // This is added after encoding, since EncodePath would turn the "?" into "%3F".
  url.Append("?ac=20");
  out << "<IMG SRC=\""_html;
  out.AppendURL(url);
  // Each markup piece closes the quote of the value before it, which lets the optional BORDER fit
  // in between. A null alt gives an empty ALT.
  out << "\" HEIGHT=\""_html << height << "\" WIDTH=\""_html << width;
  if (noBorder) out << "\" BORDER=\"0"_html;
  out << "\" ALT=\""_html << alt << "\">"_html;
}

void zqwURL::NormalizePath(StrBuf &path, AllCommands code, int mode) {
  if (path == "//") return;
  if (!path.Length()) {
    path.Set("//");
    return;
  }
  if (mode != 2) {
    const char *p = path.Text();
    while (*p == '/') p++;
    // The new text is built apart because p points into the buffer of path. "depot/a", "/depot/a"
    // and "///depot/a" all become "//depot/a".
    StrBuf fixed("//");
    fixed.Append(p);
    path.Set(fixed);
  }
  int n = path.Length();
  bool slash = n && path[n - 1] == '/';
  if (zqwAllCommands::IsPathBrowser(code)) {
    if (!slash) path.Append("/");
  } else if (zqwAllCommands::IsFileBrowser(code)) {
    // The depot root keeps its slashes.
    if (slash && !(mode != 2 && n <= 2) && n > 1) {
      // Only one slash is removed. The test above spares a lone "/" in mode 2 and "//" in the
      // other modes.
      path.SetLength(n - 1);
      path.Terminate();
    }
  }
}

const char *zqwURL::GetNodeLocation(const char *path, bool depotSyntax) {
  const char *end = path + strlen(path);
  if (depotSyntax) {
    // Stopping at the first "@" keeps a slash in the revision from counting: "//depot/f.c@a/b"
    // yields "f.c@a/b".
    const char *at = strchr(path, '@');
    const char *limit = at ? at : end;
    const char *slash = nullptr;
    for (const char *p = path; p < limit; p++)
      if (*p == '/') slash = p;
    return slash ? slash + 1 : path;
  }
  if (!strcmp(path, "//")) return end;
  std::unique_ptr<FileSys> f(FileSys::Create(FST_TEXT));
  f->Set(StrRef(path));
  int type = f->CheckType() & FST_MASK;
  // The returned end means that a directory written without a final slash goes whole into the
  // base, with an empty node.
  if (type == FST_DIRECTORY) return end;
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *zqwURL::GetPathSeparator(char *out) {
  // A non-null out needs room for two bytes.
  if (out) strcpy(out, "/");
  return "/";
}

bool zqwURL::IsRootPath(const char *path) {
  // Null and the depot root "//" both give false.
  return path && !strcmp(path, "/");
}
