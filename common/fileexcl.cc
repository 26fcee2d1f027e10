// Files an archive writer needs beyond FileSys: a file created under a fixed name that doubles as a
// lock, directory removal bounded by a root, and broken-down local times.

#include "fileexcl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "datetime.h"
#include "pathsys.h"

FileIOExcl::FileIOExcl() : created(0), locked(0) {
  SetPrivate();
}

FileIOExcl::~FileIOExcl() {
  Cleanup();
}

void FileIOExcl::Open(FileOpenMode m, Error *e) {
  if (m == FOM_READ) {
    FileIOBinary::Open(m, e);
    return;
  }
  mode = m;
  isStd = 0;
  fd = open(path.Text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    e->Sys("open for write", path.Text());
    return;
  }
  created = 1;
  isOpen = 1;
}

void FileIOExcl::OpenLocked(Error *e) {
  mode = FOM_WRITE;
  isStd = 0;
  const char *name = path.Text();
  for (;;) {
    int made = 1;
    int f = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0 && errno == EEXIST) {
      made = 0;
      // Not blocking: a FIFO at the name must not hang the writer.
      f = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (f < 0 && errno == ENOENT) continue;  // gone meanwhile: try to make it
    }
    if (f < 0) {
      e->Sys("open for write", name);
      return;
    }
    struct stat held;
    if (!made && (fstat(f, &held) < 0 || !S_ISREG(held.st_mode))) {
      close(f);
      errno = EEXIST;
      e->Sys("open for write", name);
      return;
    }
    if (lockFile(f, 2) < 0) {
      e->Sys("lock", name);
      close(f);
      return;
    }
    // Holding the lock, the name must still be this file: a holder that
    // went before renamed or removed it, or took it for a leftover (which
    // a file made but not yet locked looks like), and then it is not ours.
    struct stat named;
    if (fstat(f, &held) < 0 || lstat(name, &named) < 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      close(f);
      continue;
    }
    if (!made) {
      // Nobody holds it: a writer died with it. Its bytes are stale. One
      // that cannot be removed would be found again and again.
      if (unlink(name) < 0 && errno != ENOENT) {
        e->Sys("unlink", name);
        close(f);
        return;
      }
      close(f);
      continue;
    }
    fd = f;
    created = 1;
    locked = 1;
    isOpen = 1;
    return;
  }
}

int FileRemoveAbandoned(const StrPtr &name) {
  int f = open(name.Text(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return 0;
  struct stat held, named;
  int removed = 0;
  // Held by nobody, and still the file at the name once we hold it.
  if (fstat(f, &held) == 0 && S_ISREG(held.st_mode) && flock(f, LOCK_EX | LOCK_NB) == 0 &&
      lstat(name.Text(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    removed = unlink(name.Text()) == 0;
  close(f);
  return removed;
}

void FileSweepAbandoned(const StrPtr &dir, char mark) {
  // A forked child sweeps again: its parent's sweeps are not its own.
  static pid_t sweeper = 0;
  static std::set<std::string> swept;
  if (sweeper != getpid()) {
    sweeper = getpid();
    swept.clear();
  }
  std::string key(dir.Text(), (size_t)dir.Length());
  if (!swept.insert(key).second) return;
  DIR *d = opendir(key.empty() ? "." : key.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *ent = readdir(d)) {
    size_t n = strlen(ent->d_name);
    if (n > 2 && ent->d_name[0] == mark && ent->d_name[n - 1] == mark)
      names.emplace_back(ent->d_name);
  }
  closedir(d);
  for (const std::string &n : names) {
    std::string path = key.empty() ? n : key + "/" + n;
    FileRemoveAbandoned(StrRef(path.c_str(), (int)path.size()));
  }
}

void FileIOExcl::Close(Error *e) {
  if (!isOpen) return;
  if (locked && isDeleteOnClose) {
    Unlink(nullptr);
    isDeleteOnClose = 0;
  }
  isOpen = 0;
  if (fd >= 0 && close(fd) < 0) e->Sys("close", path.Text());
  fd = -1;
}

void FileIOExcl::Unlink(Error *e) {
  if (locked && !isOpen) return;
  FileIOBinary::Unlink(e);
}

void FileIOExcl::Sync(Error *e) {
  if (isOpen && fd >= 0 && fsync(fd) < 0) e->Sys("fsync", path.Text());
}

void FileRmDirBelow(const StrPtr &path, const StrPtr &root) {
  PathUNIX dir;
  dir.Set(path);
  StrBuf rootDir(root);
  while (rootDir.Length() > 1 && rootDir.Text()[rootDir.Length() - 1] == '/') {
    rootDir.SetLength(rootDir.Length() - 1);
    rootDir.Terminate();
  }
  // "." is the working directory: every relative directory lies below it.
  int here = rootDir == ".";
  while (dir.ToParent(nullptr) && dir.Length()) {
    // Only a directory strictly below the root: its name is the root, a
    // "/" and at least one more byte.
    int n = rootDir.Length();
    if (here) {
      if (dir.Text()[0] == '/' || dir == "." || dir == "..") return;
    } else if (!n || dir.Length() <= n + 1 || memcmp(dir.Text(), rootDir.Text(), (size_t)n) != 0 ||
               dir.Text()[n] != '/') {
      return;
    }
    if (rmdir(dir.Text()) != 0) return;
  }
}

int LocalTimeSplit(int32_t t, int fields[6]) {
  time_t tt = (time_t)t;
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return 0;
  fields[0] = tm.tm_year + 1900;
  fields[1] = tm.tm_mon + 1;
  fields[2] = tm.tm_mday;
  fields[3] = tm.tm_hour;
  fields[4] = tm.tm_min;
  fields[5] = tm.tm_sec;
  return 1;
}

int LocalTimeMake(const int fields[6], int32_t *t) {
  return LocalTimeToTime(fields, t);
}
