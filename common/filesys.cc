// Local files: FileSys over every file either program reads or writes, and its concrete types.

#include "filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "applefork.h"
#include "charclass.h"
#include "datetime.h"
#include "faultsim.h"
#include "gzfile.h"
#include "md5.h"
#include "pathsys.h"
#include "signaler.h"
#include "strdict.h"
#include "threading.h"

namespace {

int tempCounter = 0;

// The process id, asked once a process: a temporary name is made for
// every file written. A child of fork asks again.
pid_t cachedPid = 0;

void ForgetPid() {
  cachedPid = 0;
}

pid_t ProcessId() {
  static int registered = pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
  if (!cachedPid || !registered) cachedPid = getpid();
  return cachedPid;
}

// The process umask, read once and kept.
int ProcessUmask() {
  static int value = -1;
  if (value < 0) {
    mode_t m = umask(0);
    umask(m);
    value = (int)m;
  }
  return value;
}

}  // namespace

int FileSys::WriteFully(int fd, const char *buf, int len, const StrPtr &name, Error *e) {
  while (len > 0) {
    ssize_t n = FaultSim::Write(fd, buf, (size_t)len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      e->Sys("write", name.Text());
      return -1;
    }
    buf += n;
    len -= (int)n;
  }
  return 0;
}

int lockFile(int fd, int mode) {
  static const int ops[] = {LOCK_UN, LOCK_SH, LOCK_EX};
  if (mode < 0 || mode > 2) return -1;
  int r;
  while ((r = flock(fd, ops[mode])) < 0 && errno == EINTR) {
  }
  return r;
}

// FileSys

FileSys::FileSys()
    : mode(FOM_READ),
      perms(FPM_RW),
      modTime(0),
      type(FST_TEXT),
      isDeleteOnClose(0),
      isPrivate(0),
      isSyncOnClose(0),
      isOverwrite(0),
      isStream(0),
      isTempName(0),
      isGlobalTemp(0),
      isWorkspaceTemp(0),
      tempMode(0),
      isTempMade(0),
      tempDev(0),
      tempIno(0),
      isOpen(0) {}

FileSys::~FileSys() {
  signaler.DeleteOnIntr(this);
}

void FileSys::Cleanup() {
  Error e;
  if (isOpen) Close(&e);
  if (isDeleteOnClose) Unlink(nullptr);
  isDeleteOnClose = 0;
}

void FileSysCleanup(FileSys *f) {
  if (!f->isDeleteOnClose) return;
  Error e;
  if (f->isOpen) f->Close(&e);
  f->Unlink(nullptr);
}

// The clean-up as the interrupt handler calls it: a function of the
// object's address, not of a FileSys.
static void CleanupOnIntr(void *f) {
  FileSysCleanup(static_cast<FileSys *>(f));
}

FileSys *FileSys::Create(FileSysType t) {
  FileSys *f;
  switch (t & FST_MASK) {
    case FST_TEXT:
    case FST_UNICODE:
      f = new FileIOBuffer(FileIOBuffer::LineTypeOf(t));
      break;
    case FST_GZIP:
      f = new FileIOGzip;
      break;
    case FST_ATEXT:
      f = new FileIOAppend;
      break;
    case FST_SYMLINK:
      f = new FileIOSymlink;
      break;
    case FST_RESOURCE:
      f = new FileIOResource;
      break;
    case FST_APPLEFILE:
    case FST_APPLEDOUBLE:
      f = new FileIOApple;
      break;
    default:
      f = new FileIOBinary;
      break;  // binary, and anything unknown
  }
  f->type = t;
  signaler.OnIntr(CleanupOnIntr, f);
  return f;
}

FileSys *FileSys::CreateTemp(FileSysType t) {
  FileSys *f = Create(t);
  f->SetDeleteOnClose();
  return f;
}

FileSys *FileSys::CreateGlobalTemp(FileSysType t) {
  FileSys *f = CreateTemp(t);
  f->MakeGlobalTemp();
  return f;
}

void FileSys::Set(const StrPtr &name) {
  path.Set(name);
  isTempName = isGlobalTemp = isWorkspaceTemp = isTempMade = 0;
  atDir.reset();
  atLeaf.Clear();
}

void FileSys::SetAt(const StrPtr &name, const DirRef &dir, const StrPtr &leaf) {
  Set(name);
  atDir = dir;
  atLeaf.Set(leaf);
}

int FileSys::AtFd() const {
  return atDir ? atDir->Fd() : AT_FDCWD;
}

DirHandle::~DirHandle() {
  if (fd >= 0) close(fd);
}

int FileSys::DoIndirectWrites() {
  return 1;
}

int FileSys::IsTextual() const {
  int base = type & FST_MASK;
  return base == FST_TEXT || base == FST_UNICODE;
}

int FileSys::ReadLine(StrBuf *buf, Error *e) {
  char line[4096];
  int n = 0;
  while (n < (int)sizeof line) {
    char c;
    int r = Read(&c, 1, e);
    if (r < 0 || e->Test()) return 0;
    if (r == 0) {
      if (!n) return 0;
      break;
    }
    if (c == '\n') break;
    line[n++] = c;
  }
  buf->Set(line, n);
  return 1;
}

void FileSys::Chmod(const char *p, Error *e) {
  Chmod(p && !strcmp(p, "rw") ? FPM_RW : FPM_RO, e);
}

void FileSys::Digest(StrBuf *out, Error *e) {
  Open(FOM_READ, e);
  if (e->Test()) return;
  MD5 md5;
  char buf[4096];
  for (;;) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    md5.Update(StrRef(buf, n));
  }
  Error e2;
  Close(e->Test() ? &e2 : e);
  if (!e->Test()) md5.Final(*out);
}

void FileSys::ReadWhole(StrBuf *out, Error *e) {
  out->Clear();
  for (;;) {
    char *p = out->Alloc(4096);
    int n = Read(p, 4096, e);
    if (n < 0 || e->Test()) n = 0;
    out->SetLength(out->Length() - 4096 + n);
    if (n <= 0) break;
  }
  out->Reserve(out->Length() + 1);
  out->Terminate();
}

int FileSys::Compare(FileSys *other, Error *e) {
  Open(FOM_READ, e);
  if (e->Test()) return 0;
  other->Open(FOM_READ, e);
  if (e->Test()) {
    Error e2;
    Close(&e2);
    return 0;
  }
  char b1[4096], b2[4096];
  int differ = 0;
  for (;;) {
    int n1 = Read(b1, sizeof b1, e);
    if (e->Test()) break;
    int n2 = other->Read(b2, sizeof b2, e);
    if (e->Test()) break;
    if (n1 != n2 || memcmp(b1, b2, n1 > 0 ? n1 : 0)) {
      differ = 1;
      break;
    }
    if (n1 <= 0) break;
  }
  Error e2;
  Close(e->Test() ? &e2 : e);
  other->Close(e->Test() ? &e2 : e);
  return e->Test() ? 0 : differ;
}

void FileSys::Copy(FileSys *target, FilePerm p, Error *e) {
  Open(FOM_READ, e);
  if (e->Test()) return;
  target->Perms(p);
  target->Open(FOM_WRITE, e);
  if (e->Test()) {
    Error e2;
    Close(&e2);
    return;
  }
  char buf[4096];
  while (!e->Test()) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    target->Write(buf, n, e);
  }
  Error e2;
  Close(e->Test() ? &e2 : e);
  target->Close(e->Test() ? &e2 : e);
}

void FileSys::MkDir(const StrPtr &p, Error *e, int dmode) {
  PathUNIX parent;
  parent.Set(p);
  if (!parent.ToParent(nullptr) || !parent.Length()) return;
  struct stat st;
  if (stat(parent.Text(), &st) == 0) return;
  MkDir(parent, e, dmode);
  if (e->Test()) return;
  if (mkdir(parent.Text(), (mode_t)dmode) < 0 && errno != EEXIST) e->Sys("mkdir", parent.Text());
}

void FileSys::SyncDir(const StrPtr &p, Error *e) {
  if (e->Test()) return;
  const char *slash = strrchr(p.Text(), '/');
  StrBuf dir;
  if (!slash)
    dir.Set(".");
  else
    dir.Set(p.Text(), slash == p.Text() ? 1 : (int)(slash - p.Text()));
  int fd = open(dir.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    e->Sys("open", dir.Text());
    return;
  }
  if (fsync(fd) < 0) e->Sys("fsync", dir.Text());
  close(fd);
}

int FileSys::SyncName(const char *path, const char **op) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *op = "open";
    return errno;
  }
  int err = FaultSim::Fsync(fd) < 0 ? errno : 0;
  close(fd);
  if (err) *op = "fsync";
  return err;
}

void FileSys::SyncTogether(const StrPtr *paths, int count, Error *e) {
  if (e->Test() || count <= 0) return;
  FileSyncer syncer;
  for (int i = 0; i < count; i++) syncer.Add(paths[i]);
  syncer.Wait(e);
}

// FileSyncer

struct FileSyncer::State : std::enable_shared_from_this<FileSyncer::State> {
  struct Job {
    std::string path;  // a sync, or empty for posted work
    std::function<void()> work;
    const char *op = nullptr;
    int err = 0;
  };

  // Queues the job; `now`, or the first job since the last Wait, releases
  // every queued job to the helpers (the idle ones woken, more made up to
  // kThreads). 0 when the job waits for the Wait.
  int Queue(Job job, int now);
  // Releases every queued job, unlocked.
  void Release();
  // With mu held: runs the next released job unlocked; 0 when none is.
  int RunOne(std::unique_lock<std::mutex> &lock);
  static void *Loop(void *arg);

  std::mutex mu;
  std::condition_variable more, done;
  std::deque<Job> jobs;  // a job stays where it is while it runs
  std::set<std::string> named;
  size_t released = 0, taken = 0, finished = 0;
  int idle = 0, stop = 0;
  int making = 0;   // helpers being made, outside the lock
  int threads = 0;  // helpers made
};

int FileSyncer::State::Queue(Job job, int now) {
  {
    std::lock_guard<std::mutex> lock(mu);
    jobs.push_back(std::move(job));
    if (!now && released) return 0;
  }
  Release();
  return 1;
}

void FileSyncer::State::Release() {
  int make = 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    released = jobs.size();
    int unserved = (int)(released - taken) - idle;
    more.notify_all();
    if (unserved > 0) make = std::min(unserved, kThreads - threads - making);
    if (make <= 0) return;
    making += make;
  }
  int made = 0;
  for (int k = 0; k < make; k++) {
    // A helper holds the state: it ends on its own, after the syncer.
    auto *arg = new std::shared_ptr<State>(weak_from_this().lock());
    pthread_t t;
    SignalsHeld held;
    if (pthread_create(&t, nullptr, Loop, arg) == 0) {
      pthread_detach(t);
      made++;
    } else {
      delete arg;
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  // Jobs no helper could be made for wait for the others, or for Wait.
  threads += made;
  making -= make;
  if (!making) done.notify_all();
}

int FileSyncer::State::RunOne(std::unique_lock<std::mutex> &lock) {
  if (taken == released) return 0;
  Job &j = jobs[taken++];
  lock.unlock();
  if (j.path.empty())
    j.work();
  else
    j.err = FileSys::SyncName(j.path.c_str(), &j.op);
  lock.lock();
  if (++finished == jobs.size()) done.notify_all();
  return 1;
}

void *FileSyncer::State::Loop(void *arg) {
  std::shared_ptr<State> s;
  s.swap(*static_cast<std::shared_ptr<State> *>(arg));
  delete static_cast<std::shared_ptr<State> *>(arg);
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    if (s->RunOne(lock)) continue;
    if (s->stop) break;
    s->idle++;
    s->more.wait(lock);
    s->idle--;
  }
  lock.unlock();
  return nullptr;
}

FileSyncer::FileSyncer() : s(std::make_shared<State>()) {}

FileSyncer::~FileSyncer() {
  Error ignored;
  Wait(&ignored);
  {
    std::unique_lock<std::mutex> lock(s->mu);
    s->done.wait(lock, [&] { return !s->making; });
    s->stop = 1;
  }
  // The helpers end without being waited for: nothing of theirs is left
  // to run, and ending them is no work the owner needs to wait on.
  s->more.notify_all();
}

void FileSyncer::Add(const StrPtr &path) {
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->named.insert(path.Text()).second) return;
  }
  State::Job job;
  job.path = path.Text();
  if (s->Queue(std::move(job), 0)) return;
  // Its sync waits for the Wait: its writing starts now.
  int fd = open(path.Text(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: the sync decides
  close(fd);
}

void FileSyncer::Post(std::function<void()> work) {
  State::Job job;
  job.work = std::move(work);
  s->Queue(std::move(job), 1);
}

void FileSyncer::Wait(Error *e) {
  std::deque<State::Job> ran;
  s->Release();
  {
    std::unique_lock<std::mutex> lock(s->mu);
    // Jobs no helper has taken (too few could be made) run here.
    while (s->RunOne(lock)) {
    }
    s->done.wait(lock, [&] { return s->finished == s->jobs.size(); });
    ran.swap(s->jobs);
    s->named.clear();
    s->released = s->taken = s->finished = 0;
  }
  for (auto &j : ran)
    if (j.err && !e->Test()) {
      errno = j.err;
      e->Sys(j.op, j.path.c_str());
    }
}

void FileSys::RmDir(const StrPtr &p, Error *) {
  PathUNIX parent;
  parent.Set(p);
  while (parent.ToParent(nullptr) && parent.Length() && rmdir(parent.Text()) == 0) {
  }
}

FileSysType FileSys::CheckType() {
  // Sniff the raw bytes on disk, whatever this object's own type would make
  // of them.
  FileIOBinary probe;
  probe.Set(path);
  int st = probe.Stat();
  if (st & FSF_SYMLINK) return FST_SYMLINK;
  if (!(st & FSF_EXISTS)) return FST_MISSING;
  if (st & FSF_DIRECTORY) return FST_DIRECTORY;
  if (st & FSF_SPECIAL) return FST_SPECIAL;
  if (st & FSF_EMPTY) return FST_EMPTY;
  int exec = (st & FSF_EXECUTABLE) != 0;

  Error e;
  probe.Open(FOM_READ, &e);
  if (e.Test()) return FST_CANTTELL;
  unsigned char buf[1024];
  int n = probe.Read((char *)buf, sizeof buf, &e);
  Error e2;
  probe.Close(&e2);
  if (e.Test() || n <= 0) return FST_EMPTY;

  int text = 1;
  for (int i = 0; i < n && text; i++) {
    unsigned char c = buf[i];
    if (c < 0x20 && !IsCSpace(c)) text = 0;
    if (c == 0x7f) text = 0;
  }
  if (n > 4 && !memcmp(buf, "%PDF-", 5)) text = 0;
  if (text) return exec ? FST_TEXT | FST_M_EXEC : FST_TEXT;

  if (!exec && n > 4) {
    static const struct {
      const char *sig;
      int len;
    } kSignatures[] = {
        {"GIF", 3},      {"\xff\xd8\xff\xee", 4}, {"\xff\xd8\xff\xe0", 4},
        {"\x1f\x8b", 2}, {"\xff\x1f", 2},         {"\x1f\x9d", 2},
    };
    for (const auto &s : kSignatures)
      if (!memcmp(buf, s.sig, s.len)) return FST_BINARY | FST_C_COMPRESSED;
  }
  return exec ? FST_BINARY | FST_M_EXEC : FST_BINARY;
}

void FileSys::TempName(char *buf) {
  snprintf(buf, 64, "tmp.%d.%d", (int)ProcessId(), tempCounter++);
}

namespace {

// Before the temporary name in what MakeWorkspaceTemp makes.
const char kWorkspaceTempPrefix[] = ".zq";

// Reads a run of digits into `value` (capped); answers the byte after
// them, or null when there is no digit.
const char *SkipDigits(const char *p, long *value) {
  const char *start = p;
  *value = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (*value < 100000000L) *value = *value * 10 + (*p - '0');
  return p > start ? p : nullptr;
}

// The process id in a MakeWorkspaceTemp name, or 0 when it is none.
long TempNamePid(const char *name) {
  if (*name == '%') name++;
  size_t n = sizeof kWorkspaceTempPrefix - 1;
  if (strncmp(name, kWorkspaceTempPrefix, n)) return 0;
  name += n;
  if (strncmp(name, "tmp.", 4)) return 0;
  long pid, counter;
  const char *p = SkipDigits(name + 4, &pid);
  if (!p || *p != '.') return 0;
  p = SkipDigits(p + 1, &counter);
  return p && !*p && pid > 0 ? pid : 0;
}

}  // namespace

int FileSys::IsTempFileName(const char *name) {
  return TempNamePid(name) != 0;
}

void FileSys::RemoveStaleTemps(const StrPtr &dir, int dirFd) {
  DIR *d;
  if (dirFd >= 0) {
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
  } else {
    d = opendir(dir.Length() ? dir.Text() : ".");
  }
  if (!d) return;
  int dfd = dirfd(d);
  while (struct dirent *ent = readdir(d)) {
    long pid = TempNamePid(ent->d_name);
    if (!pid || pid == (long)ProcessId()) continue;
    // A live process may be writing it still (another command in the
    // same directory); kill(2) with no signal only asks.
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) continue;
    if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || st.st_uid != geteuid()) continue;
    (void)unlinkat(dfd, ent->d_name, 0);
  }
  closedir(d);
}

void FileSys::MakeLocalTemp(const char *p) {
  char name[64];
  TempName(name);
  NameBeside(p, name);
}

void FileSys::MakeWorkspaceTemp(const char *p) {
  char temp[64], name[80];
  TempName(temp);
  snprintf(name, sizeof name, "%s%s", kWorkspaceTempPrefix, temp);
  NameBeside(p, name);
  isWorkspaceTemp = 1;
}

void FileSys::NameBeside(const char *p, const char *name) {
  DirRef held = atDir;
  PathUNIX dir;
  dir.Set(p);
  dir.ToParent(nullptr);
  if (dir.Length()) {
    PathUNIX t;
    t.SetRootedLocal(&dir, name);
    Set(t);
  } else {
    // A bare file name: the temporary goes beside it, in the current
    // directory, not in "/".
    Set(name);
  }
  if (held) {
    atDir = held;
    atLeaf.Set(name);
  }
  isTempName = 1;
}

void FileSys::MakeGlobalTemp() {
  const char *dir = getenv("TEMP");
  if (!dir) dir = getenv("TMP");
  if (!dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  char name[64];
  TempName(name);
  StrBuf root(dir);
  PathUNIX t;
  t.SetRootedLocal(&root, name);
  Set(t);
  isTempName = 1;
  // Nothing but this process has business reading a shared temporary.
  isGlobalTemp = 1;
}

StrArray *FileSys::ScanDir(Error *e) {
  DIR *d = opendir(path.Text());
  if (!d) {
    e->Sys("opendir", path.Text());
    return nullptr;
  }
  StrArray *a = new StrArray;
  while (struct dirent *ent = readdir(d)) {
    if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, "..")) continue;
    a->Put()->Set(ent->d_name);
  }
  closedir(d);
  return a;
}

int FileSys::CreateMode() const {
  if (isWorkspaceTemp && !isPrivate) return PermMode(perms);
  if (isPrivate || isTempName) return IsExec() ? 0700 : 0600;
  return 0666;
}

int FileSys::PermMode(FilePerm p) const {
  int m = IsExec() ? 0777 : 0666;
  if (p == FPM_RO) m &= ~0222;
  // A private file is the owner's whatever the umask: a umask that takes
  // the owner's own bits must not leave a table or journal unwritable.
  if (isPrivate || isGlobalTemp) return m & 0700;
  return m & ~ProcessUmask();
}

int FileSys::OpenForWrite(int flags, Error *e) {
  int base = O_WRONLY | O_CLOEXEC | flags;
  if (isStream) {
    int fd = open(path.Text(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (isStream == 2 ? 0 : O_NOFOLLOW));
    if (fd < 0) e->Sys("open for write", path.Text());
    return fd;
  }
  if (!isTempName) {
    int fd = openat(AtFd(), AtName(), base | O_CREAT, (mode_t)CreateMode());
    if (fd < 0) {
      e->Sys("open for write", path.Text());
      return fd;
    }
    // A private file that existed already keeps its old mode until close;
    // close the group and other bits now, before anything is written.
    struct stat st;
    if (isPrivate && fstat(fd, &st) == 0 && (st.st_mode & 077))
      (void)fchmod(fd, st.st_mode & 07700);
    return fd;
  }
  // A temporary name in a shared directory: never follow a link, never
  // write into a file someone else made. One we made already is reused.
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = openat(AtFd(), AtName(), base | O_CREAT | O_EXCL | O_NOFOLLOW, (mode_t)CreateMode());
    if (fd >= 0) {
      struct stat st;
      isTempMade = fstat(fd, &st) == 0;
      tempMode = CreateMode();
      tempDev = isTempMade ? st.st_dev : 0;
      tempIno = isTempMade ? st.st_ino : 0;
      return fd;
    }
    if (errno == EEXIST && isTempMade) {
      // Only the file made before: one removed meanwhile (a cleaner) may
      // have been made again under its name by someone else. Its inode
      // number may come again too: it must also be ours and private.
      fd = openat(AtFd(), AtName(), (base & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == tempDev &&
          st.st_ino == tempIno && st.st_uid == geteuid() && !(st.st_mode & 077) &&
          st.st_nlink == 1) {
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if ((flags & O_TRUNC) && ftruncate(fd, 0) < 0) {
          e->Sys("ftruncate", path.Text());
          close(fd);
          return -1;
        }
        return fd;
      }
      if (fd >= 0) close(fd);
      isTempMade = 0;
      errno = EEXIST;
    }
    if (errno != EEXIST) break;
    StrBuf old(path);
    int global = isGlobalTemp;
    if (isWorkspaceTemp)
      MakeWorkspaceTemp(old.Text());
    else
      MakeLocalTemp(old.Text());
    isGlobalTemp = global;
  }
  e->Sys("open for write", path.Text());
  return -1;
}

// FileIO

FileIO::FileIO() : fd(-1), isStd(0) {
  (void)ProcessUmask();
}

FileIO::~FileIO() {}

int FileIO::Stat() {
  struct stat st;
  if (fstatat(AtFd(), AtName(), &st, AT_SYMLINK_NOFOLLOW) < 0) return 0;
  int bits = 0;
  if (S_ISLNK(st.st_mode)) {
    bits |= FSF_SYMLINK;
    if (fstatat(AtFd(), AtName(), &st, 0) < 0) return bits;
  }
  bits |= FSF_EXISTS;
  if (st.st_mode & S_IWUSR) bits |= FSF_WRITEABLE;
  if (st.st_mode & S_IXUSR) bits |= FSF_EXECUTABLE;
  if (S_ISDIR(st.st_mode)) bits |= FSF_DIRECTORY;
  if (!S_ISREG(st.st_mode)) bits |= FSF_SPECIAL;
  if (st.st_size == 0) bits |= FSF_EMPTY;
  return bits;
}

int FileIO::StatModTime() {
  struct stat st;
  if (stat(path.Text(), &st) < 0) return 0;
  return DateTime::FromFileTime((int)st.st_mtime);
}

void FileIO::ChmodTime(int t, Error *e) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = (time_t)DateTime::ToFileTime(t);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  if (utimes(path.Text(), tv) < 0) e->Sys("utime", path.Text());
}

void FileIO::Truncate(Error *e) {
  if (truncate(path.Text(), 0) == 0) return;
  int f = open(path.Text(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (f >= 0) {
    close(f);
    return;
  }
  e->Sys("truncate", path.Text());
}

void FileIO::Unlink(Error *e) {
  if (!path.Length()) return;
  if (unlinkat(AtFd(), AtName(), 0) < 0 && e) e->Sys("unlink", path.Text());
}

void FileIO::Rename(FileSys *target, Error *e) {
  int at = AtFd() != AT_FDCWD || target->AtFd() != AT_FDCWD;
  int r = at ? renameat(AtFd(), AtName(), target->AtFd(), target->AtName())
             : rename(path.Text(), target->Name()->Text());
  if (r < 0) {
    e->Sys("rename", target->Name()->Text());
    unlinkat(AtFd(), AtName(), 0);
    return;
  }
  e->Clear();
}

void FileIO::Chmod(FilePerm p, Error *e) {
  if (chmod(path.Text(), (mode_t)PermMode(p)) == 0) return;
  e->Sys("chmod", path.Text());

  // Not our file to chmod (another owner's file in a directory we may
  // write): replace it by a copy of our own. The copy is of raw bytes, so
  // no line end is rewritten on the way.
  Error re;
  FileSys *copy = FileSys::Create(FST_BINARY | (type & FST_M_EXEC));
  copy->SetDeleteOnClose();
  copy->SetPrivate(isPrivate || isGlobalTemp);
  copy->MakeLocalTemp(path.Text());
  FileIOBinary raw;
  raw.Set(path);
  raw.Copy(copy, p, &re);
  if (!re.Test()) {
    copy->Rename(&raw, &re);
    if (!re.Test()) {
      copy->ClearDeleteOnClose();
      e->Clear();
    }
  }
  delete copy;
}

// FileIOBinary

FileIOBinary::~FileIOBinary() {
  Cleanup();
}

void FileIOBinary::Open(FileOpenMode m, Error *e) {
  if (isOpen && !isStd && fd >= 0) close(fd);
  mode = m;
  isStd = 0;
  if (path == "-") {
    isStd = 1;
    if (m == FOM_WRITE) fflush(stdout);
    fd = m == FOM_WRITE ? 1 : 0;
    isOpen = 1;
    return;
  }
  if (m == FOM_READ) {
    // Through a held directory the file itself is no link either.
    fd = openat(AtFd(), AtName(), O_RDONLY | O_CLOEXEC | (atDir ? O_NOFOLLOW : 0));
    if (fd < 0) e->Sys("open for read", path.Text());
  } else {
    fd = OpenForWrite(isOverwrite ? 0 : O_TRUNC, e);
  }
  isOpen = fd >= 0;
}

int FileIOBinary::ReadFd(char *buf, int len, Error *e) {
  ssize_t n;
  while ((n = read(fd, buf, (size_t)len)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    e->Sys("read", path.Text());
    return -1;
  }
  return (int)n;
}

int FileIOBinary::Read(char *buf, int len, Error *e) {
  return ReadFd(buf, len, e);
}

void FileIOBinary::Write(const char *buf, int len, Error *e) {
  WriteFully(fd, buf, len, path, e);
}

void FileIOBinary::Close(Error *e) {
  if (!isOpen) return;
  isOpen = 0;
  if (isStream && !isStd) {
    if (fd >= 0 && close(fd) < 0) e->Sys("close", path.Text());
    fd = -1;
    return;
  }
  if (!isStd && fd >= 0 && mode == FOM_WRITE && isOverwrite && !e->Test()) {
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd, end) < 0) e->Sys("ftruncate", path.Text());
  }
  if (!isStd && fd >= 0 && mode == FOM_WRITE && isSyncOnClose && !e->Test() && fsync(fd) < 0)
    e->Sys("fsync", path.Text());
  // Time and mode through the descriptor while it is open: no second
  // lookup of the name. Only a file that is not ours to change (fchmod
  // refused) takes the way by name below.
  int timed = 0, moded = 0;
  if (!isStd && fd >= 0 && mode == FOM_WRITE) {
    if (modTime) {
      struct timespec ts[2];
      ts[0].tv_sec = ts[1].tv_sec = (time_t)DateTime::ToFileTime(modTime);
      ts[0].tv_nsec = ts[1].tv_nsec = 0;
      timed = futimens(fd, ts) == 0;
    }
    // A workspace temporary was made in its final mode already.
    moded = isWorkspaceTemp && isTempMade && tempMode == PermMode(perms);
    if (!moded) moded = fchmod(fd, (mode_t)PermMode(perms)) == 0;
  }
  if (!isStd && fd >= 0 && close(fd) < 0) e->Sys("close", path.Text());
  fd = -1;
  if (isStd) {
    isStd = 0;
    return;
  }
  if (mode == FOM_WRITE) {
    if (modTime && !timed) ChmodTime(modTime, e);
    if (!moded) Chmod(perms, e);
  }
}

// FileIOBuffer

FileIOBuffer::FileIOBuffer(int lt) : rptr(buf), rcv(0), snd(0), lineType(lt) {}

FileIOBuffer::~FileIOBuffer() {
  Cleanup();
}

int FileIOBuffer::LineTypeOf(FileSysType t) {
  switch (t & FST_L_MASK) {
    case FST_L_CR:
      return 1;
    case FST_L_CRLF:
      return 2;
    case FST_L_LFCRLF:
      return 3;
  }
  return 0;
}

void FileIOBuffer::Open(FileOpenMode m, Error *e) {
  rptr = buf;
  rcv = snd = 0;
  FileIOBinary::Open(m, e);
}

void FileIOBuffer::Flush(Error *e) {
  if (snd && !e->Test()) WriteFully(fd, buf, snd, path, e);
  snd = 0;
}

void FileIOBuffer::Put(char c, Error *e) {
  if (snd == kBufSize) Flush(e);
  buf[snd++] = c;
}

void FileIOBuffer::Write(const char *p, int len, Error *e) {
  while (len > 0 && !e->Test()) {
    if (snd == kBufSize) Flush(e);
    int room = kBufSize - snd;
    int n = len < room ? len : room;
    if (lineType == 1 || lineType == 2) {
      const char *lf = (const char *)memchr(p, '\n', (size_t)n);
      if (lf) n = (int)(lf - p);
    }
    memcpy(buf + snd, p, (size_t)n);
    snd += n;
    p += n;
    len -= n;
    if (len > 0 && *p == '\n' && (lineType == 1 || lineType == 2)) {
      Put('\r', e);
      if (lineType == 2) Put('\n', e);
      p++;
      len--;
    }
  }
}

int FileIOBuffer::Fill(Error *e) {
  rptr = buf;
  rcv = 0;
  int n = ReadFd(buf, kBufSize, e);
  if (n < 0) return -1;
  rcv = n;
  return n;
}

int FileIOBuffer::Read(char *out, int len, Error *e) {
  int done = 0;
  while (done < len) {
    if (!rcv) {
      int n = Fill(e);
      if (n < 0) return -1;
      if (!n) break;
    }
    int n = len - done < rcv ? len - done : rcv;
    if (lineType == 0) {
      memcpy(out + done, rptr, (size_t)n);
      rptr += n;
      rcv -= n;
      done += n;
      continue;
    }
    const char *cr = (const char *)memchr(rptr, '\r', (size_t)n);
    int run = cr ? (int)(cr - rptr) + 1 : n;
    memcpy(out + done, rptr, (size_t)run);
    rptr += run;
    rcv -= run;
    done += run;
    if (!cr) continue;
    if (lineType == 1) {
      out[done - 1] = '\n';
      continue;
    }
    // A CR: an LF right after it, even in the next buffer, makes it LF.
    if (!rcv && Fill(e) < 0) return -1;
    if (rcv && *rptr == '\n') {
      rptr++;
      rcv--;
      out[done - 1] = '\n';
    }
  }
  return done;
}

void FileIOBuffer::Close(Error *e) {
  if (isOpen && mode == FOM_WRITE) Flush(e);
  FileIOBinary::Close(e);
}

// FileIOAppend

FileIOAppend::~FileIOAppend() {
  Cleanup();
}

void FileIOAppend::Open(FileOpenMode m, Error *e) {
  if (rfd >= 0) close(rfd);
  rfd = -1;
  if (m == FOM_READ || path == "-") {
    FileIOBinary::Open(m, e);
    return;
  }
  if (isOpen && !isStd && fd >= 0) close(fd);
  mode = m;
  isStd = 0;
  fd = OpenForWrite(O_APPEND, e);
  isOpen = fd >= 0;
}

void FileIOAppend::Write(const char *buf, int len, Error *e) {
  if (lockFile(fd, 2) < 0) {
    e->Sys("lock", path.Text());
    return;
  }
  // The whole record goes out under the one lock, so concurrent writers
  // never interleave within it. A write that fails part-way (a full disk)
  // is taken back, so that no torn record stays ahead of the next one.
  struct stat st;
  int sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A writer killed in the middle of its record left a torn line: this
  // record must not run into it.
  if (sized && rfd >= 0) {
    Error ce;
    st.st_size = CutLocked(st.st_size, &ce);
  }
  if (WriteFully(fd, buf, len, path, e) < 0 && sized) {
    while (ftruncate(fd, st.st_size) < 0 && errno == EINTR) {
    }
  }
  if (lockFile(fd, 0) < 0) e->Sys("unlock", path.Text());
}

void FileIOAppend::CutTornLine(Error *e) {
  if (e->Test() || !isOpen || isStd || fd < 0 || mode != FOM_WRITE) return;
  // The descriptor only appends: the bytes are read through another one,
  // of the same file, kept for the checks before each record.
  struct stat st, rs;
  if (rfd < 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    rfd = open(path.Text(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0 && (fstat(rfd, &rs) < 0 || rs.st_dev != st.st_dev || rs.st_ino != st.st_ino)) {
      close(rfd);
      rfd = -1;
    }
  }
  if (rfd < 0) return;
  if (lockFile(fd, 2) < 0) {
    e->Sys("lock", path.Text());
    return;
  }
  if (fstat(fd, &st) == 0) CutLocked(st.st_size, e);
  if (lockFile(fd, 0) < 0) e->Sys("unlock", path.Text());
}

// Under the lock, of a file of `size` bytes: the size once a last line
// without its newline is cut off.
off_t FileIOAppend::CutLocked(off_t size, Error *e) {
  if (rfd < 0 || size <= 0) return size;
  off_t end = size, keep = -1;
  char buf[4096];
  while (end > 0 && keep < 0) {
    // The last byte alone first: almost always a newline.
    off_t want = end == size ? 1 : (off_t)sizeof buf;
    off_t from = end > want ? end - want : 0;
    ssize_t n;
    while ((n = pread(rfd, buf, (size_t)(end - from), from)) < 0 && errno == EINTR) {
    }
    if (n != end - from) {
      // A rotation that does not take this lock may have emptied the file
      // meanwhile: start again from its new size.
      struct stat now;
      if (n >= 0 && fstat(rfd, &now) == 0 && now.st_size < size) return CutLocked(now.st_size, e);
      e->Sys("read", path.Text());
      return size;
    }
    for (ssize_t i = n; i-- > 0;)
      if (buf[i] == '\n') {
        keep = from + i + 1;
        break;
      }
    end = from;
  }
  if (keep < 0) keep = 0;
  if (keep == size) return size;
  int r;
  while ((r = ftruncate(fd, keep)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    e->Sys("truncate", path.Text());
    return size;
  }
  return keep;
}

void FileIOAppend::Close(Error *e) {
  if (rfd >= 0) close(rfd);
  rfd = -1;
  FileIOBinary::Close(e);
}

FileIOResource::~FileIOResource() {
  Cleanup();
}

// FileIOSymlink

FileIOSymlink::~FileIOSymlink() {
  Cleanup();
}

void FileIOSymlink::Open(FileOpenMode m, Error *e) {
  mode = m;
  offset = 0;
  value.Clear();
  if (m == FOM_READ) {
    char buf[1024];
    ssize_t n = readlink(path.Text(), buf, sizeof buf);
    if (n < 0) {
      e->Sys("readlink", path.Text());
      return;
    }
    value.Set(buf, (int)n);
    value.Append("\n");
  }
  isOpen = 1;
}

void FileIOSymlink::Write(const char *buf, int len, Error *) {
  value.Append(buf, len);
}

int FileIOSymlink::Read(char *buf, int len, Error *) {
  int n = value.Length() - offset;
  if (n > len) n = len;
  if (n <= 0) return 0;
  memcpy(buf, value.Text() + offset, (size_t)n);
  offset += n;
  return n;
}

void FileIOSymlink::Close(Error *e) {
  if (!isOpen) return;
  isOpen = 0;
  if (mode != FOM_WRITE || !value.Length()) return;
  const char *lf = (const char *)memchr(value.Text(), '\n', (size_t)value.Length());
  if (lf) {
    value.SetLength((int)(lf - value.Text()));
    value.Terminate();
  }
  if (symlink(value.Text(), path.Text()) < 0) e->Sys("symlink", path.Text());
}

int FileIOSymlink::Stat() {
  struct stat st;
  return lstat(path.Text(), &st) == 0 ? FSF_EXISTS : 0;
}

int FileIOSymlink::StatModTime() {
  struct stat st;
  return lstat(path.Text(), &st) == 0 ? (int)st.st_mtime : 0;
}

void FileIOSymlink::Truncate(Error *) {}
void FileIOSymlink::Chmod(FilePerm, Error *) {}
void FileIOSymlink::ChmodTime(int, Error *) {}
