// Local path syntaxes: converting between canonical "/"-separated names below a root and the local
// names of UNIX, NT, Macintosh and VMS.

#include "pathsys.h"

#include <cctype>
#include <cstring>

// Turns "/"-separated names into local paths of four syntaxes and back, by text alone, without
// asking the file system. Each object is itself the buffer of one path: the SetRooted methods fill
// it, ToParent shortens it in place, and AppendUnrootedCanon compares it with a root and writes
// the rest to another buffer. UNIX, NT and Mac share component helpers steered by a Syntax value.
// VMS works from bracket positions instead, which have to be scanned again after the text changes.
const ErrorId ErrPathSys::OsUnknown = {ErrorOf(E_FATAL, 1, EV_NONE, 1, 40),
                                       "Don't know how to translate paths for OS '%1'!"};

PathSys::~PathSys() {}

PathSys *PathSys::Create() {
  return new PathUNIX;
}

PathSys *PathSys::Create(int os) {
  switch (os) {
    case 0:
      return new PathUNIX;
    case 1:
      return new PathVMS;
    case 2:
      return new PathNT;
    case 3:
      return new PathMAC;
  }
  static Error e;
  e.Set(ErrPathSys::OsUnknown) << "current";
  e.Abort();
  return nullptr;
}

PathSys *PathSys::Create(const StrPtr &name, Error *e) {
  // The index is the number passed to Create(int), so this order must match its cases: "NT" is at
  // 2 and makes a PathNT.
  static const char *const names[] = {"UNIX", "vms", "NT", "Mac"};
  for (int i = 0; i < 4; i++)
    if (name == names[i]) return Create(i);
  e->Set(ErrPathSys::OsUnknown) << name;
  return nullptr;
}

namespace {

enum Syntax { kUnix, kNT, kMac };

int IsSep(Syntax s, char c) {
  switch (s) {
    case kUnix:
      return c == '/';
    case kNT:
      return c == '/' || c == '\\';
    case kMac:
      return c == ':';
  }
  return 0;
}

int SameChar(Syntax s, char a, char b) {
  if (s == kUnix) return a == b;
  // On NT "a/b" and "a\b" name the same path, so either separator matches the other. Letter case
  // counts only on UNIX.
  if (s == kNT && IsSep(s, a) && IsSep(s, b)) return 1;
  return tolower((unsigned char)a) == tolower((unsigned char)b);
}

// Component match: when `path` begins with all of `prefix` (ending at a
// separator or the end of the path) advances it past the prefix and the
// separator that follows.
int IsUnder(Syntax s, StrRef *path, const StrPtr &prefix) {
  int n = prefix.Length();
  if (path->Length() < n) return 0;
  for (int i = 0; i < n; i++)
    if (!SameChar(s, path->Text()[i], prefix.Text()[i])) return 0;
  path->Advance(n);
  // A prefix such as "/a/" has already consumed the separator. Without one, the next character
  // must be a separator, so that "/ab" is not taken to lie under "/a".
  if (n && IsSep(s, prefix.Text()[n - 1])) return 1;
  if (!path->Length()) return 1;
  if (!IsSep(s, path->Text()[0])) return 0;
  path->Advance(1);
  return 1;
}

// Whether `p` begins with the single component `name` (alone or followed
// by a separator); advances past it and its separator.
int TakeComponent(Syntax s, const char *&p, const char *name) {
  size_t n = strlen(name);
  if (strncmp(p, name, n) != 0) return 0;
  // Only a whole component counts: "../x" leaves "x", while "..x" stays as it is.
  if (p[n] && !IsSep(s, p[n])) return 0;
  p += n;
  if (*p) p++;
  return 1;
}

int EndsInSep(Syntax s, const StrBuf &b) {
  return b.Length() > 0 && IsSep(s, b.Text()[b.Length() - 1]);
}

void AppendTranslated(StrBuf *out, const char *p, int n, char from, char to) {
  // Kept as an offset, since Append may move the text. Only the new bytes are translated, so the
  // root before them keeps its spelling.
  int start = out->Length();
  out->Append(p, n);
  char *t = out->Text() + start;
  for (int i = 0; i < n; i++)
    if (t[i] == from) t[i] = to;
}

// The common cut of UNIX and NT: `prefix` bytes are never removed.
int CutLast(Syntax s, StrBuf *path, int prefix, StrBuf *file) {
  const char *t = path->Text();
  int n = path->Length();
  int end = n;
  // One trailing separator belongs to the last component: with prefix 1, "/a/b/" becomes "/a" and
  // file gets "b/". The file text is copied out before the path is cut.
  if (end > prefix && IsSep(s, t[end - 1])) end--;
  if (end <= prefix) return 0;
  int pos = end - 1;
  while (pos >= prefix && !IsSep(s, t[pos])) pos--;
  int compStart = pos >= prefix ? pos + 1 : prefix;
  if (file) file->Set(t + compStart, n - compStart);
  path->SetLength(pos >= prefix ? pos : prefix);
  path->Terminate();
  return path->Length() < n;
}

}  // namespace

// UNIX

void PathUNIX::SetRootedCanon(StrPtr *root, const char *canon) {
  Set(*root);
  if (!EndsInSep(kUnix, *this)) Append("/");
  Append(canon);
}

void PathUNIX::SetRootedLocal(StrPtr *root, const char *local) {
  if (*local == '/') {
    Set(local);
    return;
  }
  Set(*root);
  // Leading ".." and "." are used up against the root: "/a/b" with "../c" gives "/a/c". At "/"
  // ToParent changes nothing, so surplus ".." stay there.
  for (;;) {
    if (TakeComponent(kUnix, local, ".."))
      ToParent(nullptr);
    else if (!TakeComponent(kUnix, local, "."))
      break;
  }
  // No separator is added once local is used up, so ".." from "/a/b" gives "/a", not "/a/".
  if (!(EndsInSep(kUnix, *this) || !*local)) Append("/");
  Append(local);
}

int PathUNIX::AppendUnrootedCanon(StrPtr *root, StrBuf *canon) {
  StrRef rest(*this);
  if (!IsUnder(kUnix, &rest, *root)) return 0;
  if (rest.Length()) {
    if (rest.Text()[0] != '/') canon->Append("/");
    canon->Append(rest);
  }
  return 1;
}

int PathUNIX::ToParent(StrBuf *file) {
  // The prefix is 1 for an absolute path, which keeps the leading slash: "/a" goes to "/", and "/"
  // has no parent.
  return CutLast(kUnix, this, Length() && Text()[0] == '/', file);
}

// NT

namespace {
int HasDrive(const char *p) {
  return isalpha((unsigned char)p[0]) && p[1] == ':';
}
int IsNetName(const char *p) {
  return IsSep(kNT, p[0]) && IsSep(kNT, p[1]);
}
}  // namespace

void PathNT::SetRootedCanon(StrPtr *root, const char *canon) {
  Clear();
  // A root spelled "null" means no root: "c:/x" becomes "c:\x" here, and AppendUnrootedCanon
  // accepts every path under it.
  if (*root != "null") Append(*root);
  if (Length() && !EndsInSep(kNT, *this)) Append("\\");
  AppendTranslated(this, canon, (int)strlen(canon), '/', '\\');
}

void PathNT::SetRootedLocal(StrPtr *root, const char *local) {
  Clear();
  StrRef r(*root);
  int driveRelative = 0;
  if (HasDrive(local)) {
    Append(local, 2);
    local += 2;
    // With root "c:\r", "c:x" gives "c:\r\x" but "d:x" gives "d:\x", because the root's directory
    // means nothing on another drive.
    if (!IsSep(kNT, *local)) {
      // A drive-relative name: below the root when it is on the same drive,
      // else below the top of the named drive.
      if (HasDrive(r.Text()) && SameChar(kNT, r.Text()[0], Text()[0]))
        r.Advance(2);
      else
        driveRelative = 1;
    }
  } else if (!IsNetName(local) && HasDrive(r.Text())) {
    // A local name without a drive takes the root's, so "\x" under "c:\r" becomes "c:\x". Net
    // names, which start with two separators, take none.
    Append(r.Text(), 2);
    r.Advance(2);
  }
  if (IsSep(kNT, *local)) {
    Append(local);
    return;
  }
  if (driveRelative)
    Append("\\");
  else
    Append(r);
  int drive = HasDrive(Text()) ? 2 : 0;
  for (;;) {
    if (TakeComponent(kNT, local, ".."))
      ToParent(nullptr);
    else if (!TakeComponent(kNT, local, "."))
      break;
  }
  if (!((Length() > drive && EndsInSep(kNT, *this)) || !*local)) Append("\\");
  Append(local);
}

int PathNT::AppendUnrootedCanon(StrPtr *root, StrBuf *canon) {
  StrRef rest(*this);
  if (*root != "null" && !IsUnder(kNT, &rest, *root)) return 0;
  if (rest.Length()) {
    if (!IsSep(kNT, rest.Text()[0])) canon->Append("/");
    AppendTranslated(canon, rest.Text(), rest.Length(), '\\', '/');
  }
  return 1;
}

int PathNT::ToParent(StrBuf *file) {
  int prefix = 0;
  if (HasDrive(Text()) || IsNetName(Text())) prefix = 2;
  // The separator after the drive is protected too, so "c:\a" goes to "c:\" and stops there.
  if (Length() > prefix && IsSep(kNT, Text()[prefix])) prefix++;
  return CutLast(kNT, this, prefix, file);
}

// Macintosh

void PathMAC::SetRootedCanon(StrPtr *root, const char *canon) {
  Set(*root);
  if (!EndsInSep(kMac, *this)) Append(":");
  AppendTranslated(this, canon, (int)strlen(canon), '/', ':');
}

void PathMAC::SetRootedLocal(StrPtr *root, const char *local) {
  // A colon further on, with none in front, marks a full name starting at a volume.
  if (*local != ':' && strchr(local, ':')) {
    Set(local);
    return;
  }
  Set(*root);
  if (*local == ':') local++;
  // The first colon only marks a relative name; each one after it climbs a level. Root "d:a:b"
  // with "::c" gives "d:a:c".
  while (*local == ':') {
    ToParent(nullptr);
    local++;
  }
  if (!(EndsInSep(kMac, *this) || !*local)) Append(":");
  Append(local);
}

int PathMAC::AppendUnrootedCanon(StrPtr *root, StrBuf *canon) {
  StrRef rest(*this);
  if (!IsUnder(kMac, &rest, *root)) return 0;
  if (!rest.Length()) return 1;
  if (rest.Text()[0] != '/') canon->Append("/");
  AppendTranslated(canon, rest.Text(), rest.Length(), ':', '/');
  return 1;
}

int PathMAC::ToParent(StrBuf *file) {
  const char *t = Text();
  int n = Length();
  int end = n;
  if (end > 0 && t[end - 1] == ':') end--;
  int pos = end - 1;
  while (pos >= 0 && t[pos] != ':') pos--;
  if (file) file->Set(t + pos + 1, n - pos - 1);
  // A lone component is the volume, so the path is left whole, though file has already received
  // it.
  if (pos < 0) return 0;
  SetLength(pos);
  Terminate();
  return 1;
}

// VMS

void PathVMS::Scan() {
  const char *t = Text();
  const char *l = (const char *)memchr(t, '[', Length());
  lbracket = l ? (int)(l - t) : -1;
  rbracket = -1;
  if (l) {
    const char *r = (const char *)memchr(l, ']', Length() - lbracket);
    rbracket = r ? (int)(r - t) : -1;
  }
  // The closing bracket of "[000000]" lies 7 past the opening one. A path with no bracket counts
  // as top too.
  atTop = lbracket < 0 || (rbracket - lbracket == 7 && !strncmp(t + lbracket, "[000000]", 8));
}

void PathVMS::AddDirectory(const char *name, int len) {
  Scan();
  if (lbracket < 0 || rbracket < 0) {
    Append("[");
  } else if (atTop) {
    SetLength(lbracket + 1);
  } else {
    // Cutting at the bracket reopens the list: "d:[a]" plus "b" becomes "d:[a.b]". At the top the
    // zeros are replaced instead, giving "d:[b]".
    SetLength(rbracket);
    Append(".");
  }
  Append(name, len);
  Append("]");
}

void PathVMS::ToTop() {
  Scan();
  if (lbracket >= 0) SetLength(lbracket);
  Append("[000000]");
}

void PathVMS::AppendFileName(const char *name, int len) {
  if (!len) return;
  Append(name, len);
  // A name without a type still ends in a dot here, "makefile" becoming "makefile.";
  // AppendUnrootedCanon takes it off again.
  if (!memchr(name, '.', len)) Append(".");
}

int PathVMS::ToParent(StrBuf *file) {
  Scan();
  const char *t = Text();
  int fileStart = (lbracket >= 0 && rbracket >= 0) ? rbracket + 1 : 0;
  if (file) file->Set(t + fileStart, Length() - fileStart);
  if (lbracket < 0 || rbracket < 0 || atTop) return 0;
  // The file name goes first, then one directory a call: "d:[a.b]x.c", "d:[a.b]", "d:[a]",
  // "d:[000000]", after which the answer is 0.
  if (Length() > fileStart) {
    SetLength(fileStart);
    Terminate();
    return 1;
  }
  int dot = rbracket - 1;
  while (dot > lbracket && t[dot] != '.') dot--;
  if (dot > lbracket) {
    SetLength(dot);
    Append("]");
  } else {
    SetLength(lbracket);
    Append("[000000]");
  }
  return 1;
}

void PathVMS::SetRootedCanon(StrPtr *root, const char *canon) {
  Set(*root);
  for (;;) {
    const char *slash = strchr(canon, '/');
    if (!slash) break;
    AddDirectory(canon, (int)(slash - canon));
    canon = slash + 1;
  }
  AppendFileName(canon, (int)strlen(canon));
}

void PathVMS::SetRootedLocal(StrPtr *root, const char *local) {
  if (strchr(local, ':')) {
    Set(local);
    return;
  }
  Set(*root);
  if (*local == '[') {
    local++;
    // "[x]" starts from the top of the root's device, while "[.x]" and "[-.x]" start from the
    // root's directory. Root "d:[a.b]" with "[-.c]f" gives "d:[a.c]f."
    if (*local != '-' && *local != '.') ToTop();
    while (*local == '-') {
      ToParent(nullptr);
      local++;
    }
    if (*local == '.') local++;
    while (*local && *local != ']') {
      const char *end = local;
      while (*end && *end != '.' && *end != ']') end++;
      if (end > local) AddDirectory(local, (int)(end - local));
      local = *end == '.' ? end + 1 : end;
    }
    if (*local == ']') local++;
  }
  AppendFileName(local, (int)strlen(local));
}

int PathVMS::AppendUnrootedCanon(StrPtr *root, StrBuf *canon) {
  const char *p = Text(), *pe = p + Length();
  const char *r = root->Text(), *re = r + root->Length();
  // Walks both texts together, ignoring case; what is left of each decides whether the path is
  // below the root.
  while (p < pe && r < re && tolower((unsigned char)*p) == tolower((unsigned char)*r)) {
    p++;
    r++;
  }
  if (r < re) {
    // The root may stop at its "]" where the path goes on into a
    // subdirectory.
    if (!(r + 1 == re && *r == ']' && p < pe && *p == '.')) return 0;
    // Skips the dot: root "d:[a]" and path "d:[a.b]c." leave "b]c.", which ends as "/b/c".
    p++;
  } else if (p < pe && *p == '[') {
    // A root that is only a device, such as "d:", stops before the bracket, so "d:[a]x.y" gives
    // "/a/x.y".
    p++;
  }
  if (p == pe) return 1;
  canon->Append("/");
  const char *rb = (const char *)memchr(p, ']', pe - p);
  if (rb) {
    while (p < rb) {
      const char *e = p;
      while (e < rb && *e != '.') e++;
      canon->Append(p, (int)(e - p));
      canon->Append("/");
      p = e < rb ? e + 1 : e;
    }
    p = rb + 1;
  }
  int n = (int)(pe - p);
  const char *dot = (const char *)memchr(p, '.', n);
  // Drops the dot only when it is the name's first and also its last character: "c." becomes "c",
  // "x.y" stays.
  if (dot && dot == pe - 1) n--;
  canon->Append(p, n);
  return 1;
}
