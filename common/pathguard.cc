// Keeps paths that come from a peer inside one directory tree: the local files a server asks a
// client to write, remove, change or read.

#include "pathguard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

const ErrorId ErrPathGuard::DotDot = {ErrorOf(E_FAILED, 1, EV_NONE, 0, 0),
                                      "Path %1 contains a '..' component; refused."};
const ErrorId ErrPathGuard::Dot = {ErrorOf(E_FAILED, 1, EV_NONE, 0, 0),
                                   "Path %1 contains a '.' component; refused."};
const ErrorId ErrPathGuard::IsRoot = {ErrorOf(E_FAILED, 1, EV_NONE, 0, 0),
                                      "Path %1 is the workspace root itself; refused."};
const ErrorId ErrPathGuard::TooLong = {ErrorOf(E_FAILED, 1, EV_NONE, 0, 0),
                                       "A path of %1 bytes is too long; refused."};
const ErrorId ErrPathGuard::Outside = {ErrorOf(E_FAILED, 2, EV_NONE, 0, 0),
                                       "Path %1 is outside %2; refused."};
const ErrorId ErrPathGuard::Empty = {ErrorOf(E_FAILED, 0, EV_NONE, 0, 0), "Empty path refused."};
const ErrorId ErrPathGuard::Dangling = {ErrorOf(E_FAILED, 1, EV_NONE, 0, 0),
                                        "Path %1 is a symbolic link to nowhere; refused."};

namespace {

void StripSlashes(StrBuf &p) {
  while (p.Length() > 1 && p[p.Length() - 1] == '/') p.SetLength(p.Length() - 1);
  p.Terminate();
}

// Splits p (without trailing slashes) into its directory and last component.
void Split(const StrBuf &p, StrBuf *dir, StrBuf *last) {
  const char *slash = strrchr(p.Text(), '/');
  if (!slash) {
    dir->Set(".");
    last->Set(p);
  } else if (slash == p.Text()) {
    dir->Set("/");
    last->Set(slash + 1);
  } else {
    dir->Set(p.Text(), (int)(slash - p.Text()));
    last->Set(slash + 1);
  }
}

int IsLink(const char *p) {
  struct stat st;
  return lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
}

// The length of the first "." or ".." component (1 or 2), else 0.
int DotComponent(const StrPtr &path) {
  const char *p = path.Text();
  const char *end = path.End();
  int found = 0;
  while (p < end) {
    const char *q = (const char *)memchr(p, '/', (size_t)(end - p));
    if (!q) q = end;
    if (q - p == 2 && p[0] == '.' && p[1] == '.') return 2;
    if (q - p == 1 && p[0] == '.' && !found) found = 1;
    p = q + 1;
  }
  return found;
}

// Resolve with a verdict: 0 when a symbolic link on the way leads nowhere,
// so that what lies below it cannot be judged. Climbs to the nearest
// existing ancestor without recursion: a peer chooses how deep the path is.
int ResolveSafe(const StrPtr &path, StrBuf *out) {
  StrBuf p(path);
  StripSlashes(p);
  if (!p.Length()) p.Set(".");
  StrBuf tail, dir, last;
  int ok = 1;
  char buf[PATH_MAX];
  for (;;) {
    if (realpath(p.Text(), buf)) {
      out->Set(buf);
      break;
    }
    if (IsLink(p.Text())) ok = 0;
    Split(p, &dir, &last);
    if (dir == p) {
      // Cannot happen for "/" or "." (realpath answers those); stop anyway.
      out->Set(p);
      break;
    }
    if (tail.Length()) last << "/" << tail;
    tail.Set(last);
    p.Set(dir);
    StripSlashes(p);
  }
  if (tail.Length()) {
    if (!out->Length() || (*out)[out->Length() - 1] != '/') out->Append("/");
    out->Append(&tail);
  }
  return ok;
}

}  // namespace

void PathGuard::Resolve(const StrPtr &path, StrBuf *out) {
  (void)ResolveSafe(path, out);
}

void PathGuard::SetRoot(const StrPtr &r) {
  if (r == root) return;
  root.Set(r);
  held.clear();
}

DirRef PathGuard::HeldDir(const StrPtr &path, StrBuf *leaf, int make) {
  if (!path.Length() || path.Length() >= PATH_MAX || allowed.GetVar(path) || DotComponent(path))
    return nullptr;
  StrBuf r(root);
  StripSlashes(r);
  int n = r.Length();
  if (n < 2 || r[0] != '/' || path.Length() <= n + 1 || memcmp(path.Text(), r.Text(), n) ||
      path[n] != '/')
    return nullptr;
  const char *rel = path.Text() + n + 1;
  const char *end = path.End();
  if (*rel == '/' || end[-1] == '/' || memmem(rel, (size_t)(end - rel), "//", 2)) return nullptr;
  const char *slash = (const char *)memrchr(rel, '/', (size_t)(end - rel));
  leaf->Set(slash ? slash + 1 : rel, (int)(end - (slash ? slash + 1 : rel)));
  std::string dir = slash ? std::string(rel, (size_t)(slash - rel)) : std::string();
  auto it = held.find(dir);
  if (it != held.end()) return it->second;
  return OpenHeld(dir, make);
}

DirRef PathGuard::OpenHeld(const std::string &dir, int make) {
  if (held.size() >= kMaxHeld) held.clear();
  // The nearest held ancestor, climbing without recursion: a peer chooses
  // how deep the path is.
  size_t have = dir.size();
  DirRef base;
  for (;;) {
    auto it = held.find(dir.substr(0, have));
    if (it != held.end()) {
      base = it->second;
      break;
    }
    if (!have) break;
    size_t slash = dir.rfind('/', have - 1);
    have = slash == std::string::npos ? 0 : slash;
  }
  if (!base) {
    // The root as the user named it: links in its own path are the user's.
    int fd = open(root.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    base = std::make_shared<DirHandle>(fd);
    held[std::string()] = base;
    have = 0;
  }
  while (have < dir.size()) {
    size_t from = have ? have + 1 : 0;
    size_t to = dir.find('/', from);
    if (to == std::string::npos) to = dir.size();
    std::string comp = dir.substr(from, to - from);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(base->Fd(), comp.c_str(), flags);
    if (fd < 0 && errno == ENOENT && make) {
      if (mkdirat(base->Fd(), comp.c_str(), 0777) < 0 && errno != EEXIST) return nullptr;
      fd = openat(base->Fd(), comp.c_str(), flags);
    }
    // A link (ELOOP) or a file (ENOTDIR) in the way: the checked way decides.
    if (fd < 0) return nullptr;
    base = std::make_shared<DirHandle>(fd);
    held[dir.substr(0, to)] = base;
    have = to;
  }
  return base;
}

void PathGuard::Allow(const StrPtr &path) {
  if (!allowed.GetVar(path)) allowed.SetVar(path, StrRef(""));
}

int PathGuard::Inside(const StrPtr &r, const StrPtr &rr) const {
  if (rr == "/") return r.Length() > 0 && r[0] == '/';
  if (r.Length() < rr.Length() || memcmp(r.Text(), rr.Text(), (size_t)rr.Length())) return 0;
  return r.Length() == rr.Length() || r[rr.Length()] == '/';
}

int PathGuard::Check(const StrPtr &path, int flags, Error *e) {
  if (e->Test()) return 0;
  if (!path.Length()) {
    e->Set(ErrPathGuard::Empty);
    return 0;
  }
  if (path.Length() >= PATH_MAX) {
    e->Set(ErrPathGuard::TooLong) << path.Length();
    return 0;
  }
  if (allowed.GetVar(path)) return 1;
  // "." is refused as well: "root/." names the root, and no peer has a
  // reason to send it.
  if (int dots = DotComponent(path)) {
    e->Set(dots == 2 ? ErrPathGuard::DotDot : ErrPathGuard::Dot) << path;
    return 0;
  }
  if (!root.Length()) {
    e->Set(ErrPathGuard::Outside) << path << "the unset root";
    return 0;
  }

  StrBuf p(path), dir, last, r;
  StripSlashes(p);
  Split(p, &dir, &last);
  if (!ResolveSafe(dir, &r)) {
    e->Set(ErrPathGuard::Dangling) << path;
    return 0;
  }
  if (!r.Length() || r[r.Length() - 1] != '/') r.Append("/");
  r.Append(&last);
  if ((flags & kFollowLast) && IsLink(p.Text())) {
    char buf[PATH_MAX];
    if (!realpath(p.Text(), buf)) {
      e->Set(ErrPathGuard::Dangling) << path;
      return 0;
    }
    r.Set(buf);
  }

  StrBuf rr;
  Resolve(root, &rr);
  if (!Inside(r, rr)) {
    e->Set(ErrPathGuard::Outside) << path << root;
    return 0;
  }
  // Changing, replacing or removing the root itself (or writing temporaries
  // beside it, in its parent) is not for a peer to ask.
  if (r == rr && !(flags & kRootToo)) {
    e->Set(ErrPathGuard::IsRoot) << path;
    return 0;
  }
  return 1;
}

void PathGuard::RmDir(const StrPtr &path) {
  if (!root.Length()) return;
  StrBuf rr;
  Resolve(root, &rr);
  StrBuf p(path);
  StripSlashes(p);
  for (;;) {
    const char *slash = strrchr(p.Text(), '/');
    if (!slash || slash == p.Text()) return;
    p.SetLength((int)(slash - p.Text()));
    p.Terminate();
    StripSlashes(p);
    StrBuf r;
    if (!ResolveSafe(p, &r)) return;
    if (!Inside(r, rr) || r == rr) return;
    if (rmdir(p.Text()) != 0) return;
    held.clear();
  }
}
