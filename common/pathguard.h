// Keeps paths that come from a peer inside one directory tree: the local
// files a server asks a client to write, remove, change or read.
#pragma once

#include <string>
#include <unordered_map>

#include "error.h"
#include "filesys.h"
#include "strbuf.h"
#include "strdict.h"

class PathGuard {
 public:
  PathGuard() {}
  PathGuard(const PathGuard &) = delete;
  PathGuard &operator=(const PathGuard &) = delete;

  // The directory every checked path must lie in. It is resolved (symbolic
  // links, "." and "..") at each check, so it may be created later. An
  // empty root refuses everything. A new root forgets the held directories.
  void SetRoot(const StrPtr &root);
  const StrPtr &GetRoot() const { return root; }

  // Lets one exact path text through whatever the root (a file the user
  // named, such as an output file given on the command line).
  void Allow(const StrPtr &path);
  void ClearAllowed() { allowed.Clear(); }
  // Whether path is one let through by Allow.
  int IsAllowed(const StrPtr &path) { return allowed.GetVar(path) != nullptr; }

  // How Check treats the last component.
  enum {
    // Resolve it too when it exists, and refuse a symbolic link that leads
    // nowhere (for operations that would follow it).
    kFollowLast = 1,
    // The root itself may be named (a directory to list); otherwise only
    // what lies below it.
    kRootToo = 2,
  };

  // Answers 1 when path may be used. Refused with a failed error: an empty
  // path or one too long for the system, a "." or ".." component, a path whose parent directory,
  // with its symbolic links resolved, lies outside the root, or the root itself unless flags has
  // kRootToo.
  int Check(const StrPtr &path, int flags, Error *e);

  // For writing a file below the root with no lookup of its directory:
  // the directory of path held open, and its last component in leaf. The
  // directories are opened one component at a time from the root, never
  // through a symbolic link, and made (0777 before the umask) where
  // missing when make is set (else a missing one answers null); each is kept for later calls, so a link planted on the way
  // afterwards is never followed (the held directory is used, wherever it
  // is now). Null, with nothing kept, for a path that takes the checked way
  // by name (Check): one not plainly the root's text, a slash, then
  // components with no "." or "..", or with a symbolic link or a failure on
  // the way, or one let through by Allow.
  DirRef HeldDir(const StrPtr &path, StrBuf *leaf, int make = 1);
  // Closes the held directories (those a FileSys still holds stay open for
  // it): after directories are removed, or to see the tree afresh.
  void ForgetDirs() { held.clear(); }

  // Removes the empty directories above path, upward, stopping below the
  // root (which is never removed) and at the first that cannot go. The held
  // directories are forgotten once one is removed.
  void RmDir(const StrPtr &path);

  // The absolute form of path with the symbolic links of its existing
  // leading directories resolved; the part that does not exist yet is
  // appended unchanged. Exposed for tests.
  static void Resolve(const StrPtr &path, StrBuf *out);

 private:
  int Inside(const StrPtr &resolved, const StrPtr &resolvedRoot) const;

  // Opens dir (relative to the root, "" the root itself) from its nearest
  // held ancestor; null when a component is a link or cannot be opened.
  DirRef OpenHeld(const std::string &dir, int make);

  StrBuf root;
  StrBufDict allowed;
  std::unordered_map<std::string, DirRef> held;
  // Past this many held directories the oldest are let go all at once.
  static const size_t kMaxHeld = 128;
};

struct ErrPathGuard {
  static const ErrorId DotDot;    // "Path %1 contains a '..' component; refused."
  static const ErrorId Dot;       // "Path %1 contains a '.' component; refused."
  static const ErrorId TooLong;   // "A path of %1 bytes is too long; refused."
  static const ErrorId IsRoot;    // "Path %1 is the workspace root itself; refused."
  static const ErrorId Outside;   // "Path %1 is outside %2; refused."
  static const ErrorId Empty;     // "Empty path refused."
  static const ErrorId Dangling;  // "Path %1 is a symbolic link to nowhere; refused."
};
