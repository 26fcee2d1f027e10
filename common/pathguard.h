// Keeps paths that come from a peer inside one directory tree: the local
// files a server asks a client to write, remove, change or read.
#pragma once

#include "error.h"
#include "strbuf.h"
#include "strdict.h"

class PathGuard {
 public:
  PathGuard() {}
  PathGuard(const PathGuard &) = delete;
  PathGuard &operator=(const PathGuard &) = delete;

  // The directory every checked path must lie in. It is resolved (symbolic
  // links, "." and "..") at each check, so it may be created later. An
  // empty root refuses everything.
  void SetRoot(const StrPtr &root) { this->root.Set(root); }
  const StrPtr &GetRoot() const { return root; }

  // Lets one exact path text through whatever the root (a file the user
  // named, such as an output file given on the command line).
  void Allow(const StrPtr &path);
  void ClearAllowed() { allowed.Clear(); }

  // Answers 1 when path may be used. Refused with a failed error: an empty
  // path, a ".." component, or a path whose parent directory, with its
  // symbolic links resolved, lies outside the root. With followLast the
  // last component is resolved too when it exists, and a symbolic link
  // that leads nowhere is refused (for operations that would follow it).
  int Check(const StrPtr &path, int followLast, Error *e);

  // Removes the empty directories above path, upward, stopping below the
  // root (which is never removed) and at the first that cannot go.
  void RmDir(const StrPtr &path);

  // The absolute form of path with the symbolic links of its existing
  // leading directories resolved; the part that does not exist yet is
  // appended unchanged. Exposed for tests.
  static void Resolve(const StrPtr &path, StrBuf *out);

 private:
  int Inside(const StrPtr &resolved, const StrPtr &resolvedRoot) const;

  StrBuf root;
  StrBufDict allowed;
};

struct ErrPathGuard {
  static const ErrorId DotDot;    // "Path %1 contains a '..' component; refused."
  static const ErrorId Outside;   // "Path %1 is outside %2; refused."
  static const ErrorId Empty;     // "Empty path refused."
  static const ErrorId Dangling;  // "Path %1 is a symbolic link to nowhere; refused."
};
