// Local files: one abstract class, FileSys, over every file either program
// reads or writes, with concrete types for text with line-end translation,
// binary, gzip, append under lock, symbolic links, resource forks and the
// two Apple formats.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "error.h"
#include "strbuf.h"

class StrArray;

typedef int FileSysType;

enum {
  FST_TEXT = 0x0001,
  FST_BINARY = 0x0002,
  FST_GZIP = 0x0003,
  FST_ATEXT = 0x0004,  // append-only text: journals, logs
  FST_DIRECTORY = 0x0005,
  FST_SYMLINK = 0x0006,
  FST_RESOURCE = 0x0007,
  FST_SPECIAL = 0x0008,
  FST_MISSING = 0x0009,
  FST_CANTTELL = 0x000A,
  FST_EMPTY = 0x000B,
  FST_UNICODE = 0x000C,
  FST_APPLEFILE = 0x0201,    // AppleSingle
  FST_APPLEDOUBLE = 0x0202,  // AppleDouble pair

  FST_MASK = 0x020F,          // base type
  FST_M_EXEC = 0x0100,        // permissions 0777 rather than 0666
  FST_C_COMPRESSED = 0x0400,  // CheckType only: already-compressed binary

  FST_L_MASK = 0xF000,  // line-end mode of text
  FST_L_LOCAL = 0x0000,
  FST_L_LF = 0x1000,
  FST_L_CR = 0x2000,
  FST_L_CRLF = 0x3000,
  FST_L_LFCRLF = 0x4000,  // LF on write, CRLF or LF on read
};

enum FileOpenMode { FOM_READ = 0, FOM_WRITE = 1 };

// A directory held open by its descriptor, closed when the last holder
// lets go.
class DirHandle {
 public:
  explicit DirHandle(int fd) : fd(fd) {}
  ~DirHandle();
  DirHandle(const DirHandle &) = delete;
  DirHandle &operator=(const DirHandle &) = delete;
  int Fd() const { return fd; }

 private:
  int fd;
};
typedef std::shared_ptr<DirHandle> DirRef;
enum FilePerm { FPM_RO = 0, FPM_RW = 1 };

// Status bits answered by Stat.
enum {
  FSF_EXISTS = 0x01,
  FSF_WRITEABLE = 0x02,  // mode bit 0200
  FSF_DIRECTORY = 0x04,
  FSF_SYMLINK = 0x08,     // the path itself is a link
  FSF_SPECIAL = 0x10,     // not a regular file
  FSF_EXECUTABLE = 0x20,  // mode bit 0100
  FSF_EMPTY = 0x40,
};

class FileSys {
 public:
  virtual ~FileSys();

  // Makes the object for a type (the caller owns it) and registers it for
  // the interrupt clean-up. The path is empty until Set.
  static FileSys *Create(FileSysType type);
  // Create, marked delete-on-close.
  static FileSys *CreateTemp(FileSysType type);
  // CreateTemp, named by MakeGlobalTemp.
  static FileSys *CreateGlobalTemp(FileSysType type);

  virtual void Set(const StrPtr &name);
  // Set, then names the file by `leaf` in the held directory `dir` for the
  // calls of the descriptor types (FileIOBinary and FileIOBuffer): open for
  // write, Stat, Unlink, and Rename onto a file of the same directory work
  // relative to it, so no link on the way to the directory is followed,
  // whatever changed since it was opened. `name` still names the file in
  // messages. MakeLocalTemp keeps the directory.
  void SetAt(const StrPtr &name, const DirRef &dir, const StrPtr &leaf);
  // Answers 1: a writer replacing an existing file writes a temporary
  // beside it (MakeLocalTemp) and renames it over the old one.
  virtual int DoIndirectWrites();
  virtual void Open(FileOpenMode mode, Error *e) = 0;
  // Writes all `len` bytes or sets the error.
  virtual void Write(const char *buf, int len, Error *e) = 0;
  // Answers the bytes read, 0 at the end, negative with the error set.
  virtual int Read(char *buf, int len, Error *e) = 0;
  // One line without its LF (at most 4096 bytes a call); 0 at the end.
  virtual int ReadLine(StrBuf *buf, Error *e);
  // Closing a file opened for write applies the stored modification time
  // and permissions.
  virtual void Close(Error *e) = 0;
  virtual int Stat() = 0;
  virtual int StatModTime() = 0;
  virtual void Truncate(Error *e) = 0;
  // Reports a failure only when `e` is given.
  virtual void Unlink(Error *e = nullptr) = 0;
  // On failure sets `e` and removes this file; on success clears `e`.
  virtual void Rename(FileSys *target, Error *e) = 0;
  virtual void Chmod(FilePerm perms, Error *e) = 0;

  void Set(const char *name) { Set(StrRef(name)); }
  StrPtr *Name() { return &path; }
  FileSysType GetType() const { return type; }
  FileOpenMode GetMode() const { return mode; }
  void Perms(FilePerm p) { perms = p; }
  FilePerm GetPerms() const { return perms; }
  void ModTime(StrPtr *t) { modTime = t->Atoi(); }
  void ModTime(int t) { modTime = t; }
  int GetModTime() const { return modTime; }
  int IsExec() const { return (type & FST_M_EXEC) != 0; }
  // Base type 1 or 12.
  int IsTextual() const;

  void SetDeleteOnClose() { isDeleteOnClose = 1; }
  void ClearDeleteOnClose() { isDeleteOnClose = 0; }
  int IsDeleteOnClose() const { return isDeleteOnClose; }

  // Files the server keeps to itself: created 0600 (0700 executable) and
  // kept within the owner's bits when permissions are applied.
  void SetPrivate(int on = 1) { isPrivate = on; }
  int IsPrivate() const { return isPrivate; }

  // Files that must be on the disk once closed (checkpoints, dumps, saved
  // journals): closing a file opened for write then syncs it first.
  void SetSyncOnClose(int on = 1) { isSyncOnClose = on; }
  // Writing replaces the content in place and cuts the file to what was
  // written at close, instead of emptying it at open: a file rewritten
  // over and over keeps its blocks rather than freeing them each time.
  void SetOverwrite(int on = 1) { isOverwrite = on; }
  // An existing FIFO or device written as it is: opened for writing
  // without creating, emptying or following a link (2: following links),
  // and its mode, times and data left to it (no chmod, no truncate, no
  // sync).
  void SetStream(int on = 1) { isStream = on; }

  void Write(const StrPtr *s, Error *e) { Write(s->Text(), s->Length(), e); }
  void Chmod(Error *e) { Chmod(perms, e); }
  // Read-write for exactly "rw", read-only for anything else.
  void Chmod(const char *perms, Error *e);

  // Sets `out` to the 32 upper-case hexadecimal digits of the MD5 digest
  // of the content; opens and closes the file.
  void Digest(StrBuf *out, Error *e);
  // Sets `out` to the rest of an opened file.
  void ReadWhole(StrBuf *out, Error *e);
  // Answers 1 when the contents differ, 0 when equal (or on error, with `e`
  // set). Closes both files.
  int Compare(FileSys *other, Error *e);
  // Copies this file's content into `target`, which gets `perms`.
  void Copy(FileSys *target, FilePerm perms, Error *e);

  // Creates every missing directory above `path` (never its last
  // component), with `mode` before the umask.
  static void MkDir(const StrPtr &path, Error *e, int mode = 0777);
  void MkDir(Error *e, int mode = 0777) { MkDir(path, e, mode); }
  // Removes empty directories above `path`, upward, silently stopping.
  static void RmDir(const StrPtr &path, Error *e);
  void RmDir(Error *e) { RmDir(path, e); }
  // Syncs the directory that holds `path` (the current one for a bare
  // name), so that a file renamed or made in it stays after a crash.
  static void SyncDir(const StrPtr &path, Error *e);
  // Forces every named file or directory to the disk, each name once, all
  // together (a FileSyncer's), so that the file system commits them in a
  // handful of journal transactions and device flushes rather than one
  // each. Only the named files are synced, never the whole file system.
  // "open" or "fsync" with the first failing name (in the order given).
  static void SyncTogether(const StrPtr *paths, int count, Error *e);
  // Syncs one file or directory, from any thread: 0, or the errno with
  // `op` set to "open" or "fsync". Never follows a link.
  static int SyncName(const char *path, const char **op);

  // Classifies the existing file: a type, or 5 directory, 6 link,
  // 8 special, 9 missing, 10 unreadable, 11 empty.
  FileSysType CheckType();

  // "tmp.<pid>.<counter>"; `buf` holds at least 64 bytes.
  static void TempName(char *buf);
  // Whether a file name (no directory) is one MakeWorkspaceTemp makes, or
  // the header ("%" and the name) of an Apple pair written under one.
  static int IsTempFileName(const char *name);
  // The descriptor and name that system calls on this file use: the leaf
  // in the SetAt directory, else AT_FDCWD and the path.
  int AtFd() const;
  const char *AtName() const { return atDir ? atLeaf.Text() : path.Text(); }

  // Removes from the directory `dir` the temporaries that processes which
  // are gone left there (killed while writing): files and links with a
  // MakeWorkspaceTemp name of another process id, owned by this user.
  // Everything else stays, and so does what cannot be removed. With `dirFd`
  // the directory is the one held open by it (`dir` is then only its name).
  static void RemoveStaleTemps(const StrPtr &dir, int dirFd = -1);
  // Names this file by a temporary name in the directory of `path`.
  void MakeLocalTemp(const char *path);
  // As MakeLocalTemp, but named ".zq" and the temporary name: a name no
  // user gives a file of their own, so that IsTempFileName and
  // RemoveStaleTemps may take it for what a writer left. The file is
  // created in the mode its Perms give (set before Open), so its close
  // needs no chmod; the rename onto the real name is its last step.
  void MakeWorkspaceTemp(const char *path);
  // Names this file by a temporary name in $TEMP, $TMP or /tmp, and makes
  // it private (see SetPrivate).
  void MakeGlobalTemp();
  // Whether the name came from MakeLocalTemp or MakeGlobalTemp: such a
  // file is created exclusively, mode 0600, never through a link (a local
  // temporary gets its ordinary permissions when closed, as it is meant to
  // replace a file).
  int IsTempName() const { return isTempName; }

  // The names in the directory of this path, without "." and "..", in
  // directory order; the caller owns the array. Null on error.
  StrArray *ScanDir(Error *e);

  // Writes every byte to `fd`, retrying short writes; a result of -1 or 0
  // sets "write" on `e` with `name`. Goes through the fault plan
  // (faultsim.h), as every file write does. Answers 0 on success, -1 on error.
  static int WriteFully(int fd, const char *buf, int len, const StrPtr &name, Error *e);

 protected:
  FileSys();
  // The leaf destructors call this: close and remove a delete-on-close file.
  void Cleanup();
  // Opens `path` for write with `flags` (O_TRUNC or O_APPEND). A temporary
  // name is created exclusively, moving on to the next name if taken.
  int OpenForWrite(int flags, Error *e);
  // Names this file `name` in the directory of `p` as a temporary.
  void NameBeside(const char *p, const char *name);
  // The creation mode and the mode bits applied by Chmod.
  int CreateMode() const;
  int PermMode(FilePerm p) const;

  FileOpenMode mode;
  FilePerm perms;
  int modTime;
  StrBuf path;
  FileSysType type;
  int isDeleteOnClose;
  int isPrivate;
  int isSyncOnClose;
  int isOverwrite;
  int isStream;
  int isTempName;
  int isGlobalTemp;     // kept private as well
  int isWorkspaceTemp;  // named by MakeWorkspaceTemp
  int tempMode;         // the mode the temporary was created with
  int isTempMade;       // this object created the file under its temporary name
  uint64_t tempDev;     // and which file that was
  uint64_t tempIno;
  int isOpen;
  DirRef atDir;  // set by SetAt: the directory that holds atLeaf
  StrBuf atLeaf;

  friend void FileSysCleanup(FileSys *f);
};

// Syncs files and directories together. The first sync named after a
// Wait starts at once, while the caller goes on with its work: the cache
// flush it needs, which may first have to write out what other writers
// left on the device, is then under way. The others start their writing
// when named and are synced at the Wait, all at once, each on a thread of
// its own (up to kThreads), so that they share the file system's commits
// and the device's flushes; syncs started each on its own as files are
// made would each flush, and hold up the making of the next ones. Work
// posted runs on the same threads at once. Wait returns once everything
// added and posted has run. Add and Post are safe from any thread, the
// helpers' too; Wait and the destructor (which waits as well) belong to
// the owner.
class FileSyncer {
 public:
  FileSyncer();
  ~FileSyncer();
  FileSyncer(const FileSyncer &) = delete;
  FileSyncer &operator=(const FileSyncer &) = delete;

  // Syncs `path`: each name once until the next Wait.
  void Add(const StrPtr &path);
  // Runs `work` on a helper thread.
  void Post(std::function<void()> work);
  // Waits for all added and posted; then "open" or "fsync" with the
  // first name (in the order added) whose sync failed. Starts afresh.
  void Wait(Error *e);

  enum { kThreads = 128 };

 private:
  struct State;
  std::shared_ptr<State> s;
};

// The interrupt clean-up: closes and removes a delete-on-close file.
void FileSysCleanup(FileSys *f);

// flock: 0 unlock, 1 shared, 2 exclusive; anything else answers -1.
int lockFile(int fd, int mode);

// Files with a descriptor.
class FileIO : public FileSys {
 public:
  FileIO();
  ~FileIO() override;

  int Stat() override;
  int StatModTime() override;
  void Truncate(Error *e) override;
  void Unlink(Error *e = nullptr) override;
  void Rename(FileSys *target, Error *e) override;
  void Chmod(FilePerm perms, Error *e) override;
  using FileSys::Chmod;
  virtual void ChmodTime(int t, Error *e);

  int GetFd() const { return fd; }

 protected:
  int fd;
  int isStd;  // the path is "-": standard input or output, never closed
};

class FileIOBinary : public FileIO {
 public:
  ~FileIOBinary() override;
  void Open(FileOpenMode mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;

 protected:
  // Reads once from the descriptor; -1 with "read" on `e` on failure.
  int ReadFd(char *buf, int len, Error *e);
};

// Text with line-end translation through a 4096-byte buffer.
class FileIOBuffer : public FileIOBinary {
 public:
  explicit FileIOBuffer(int lineType);
  ~FileIOBuffer() override;
  void Open(FileOpenMode mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;

  enum { kBufSize = 4096 };
  // 0 LF, 1 CR, 2 CRLF, 3 LF on write and CRLF or LF on read.
  static int LineTypeOf(FileSysType t);

 private:
  void Flush(Error *e);
  // Refills the read buffer; answers the bytes now held (0 at the end).
  int Fill(Error *e);
  void Put(char c, Error *e);

  char *rptr;
  int rcv;
  int snd;
  int lineType;
  char buf[kBufSize];
};

// Every write is one record appended under an exclusive flock; a write
// that fails leaves the file as it was before it.
class FileIOAppend : public FileIOBinary {
 public:
  ~FileIOAppend() override;
  void Open(FileOpenMode mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  void Close(Error *e) override;
  // For files of whole lines (journals): a last line without its newline
  // (a writer killed in the middle of its write) is cut off under the
  // lock, now and before every later write, so that what is appended
  // starts a line of its own.
  void CutTornLine(Error *e);

 private:
  off_t CutLocked(off_t size, Error *e);
  int rfd = -1;  // reads the file for CutTornLine
};

class FileIOResource : public FileIOBinary {
 public:
  ~FileIOResource() override;
};

// The content of a symbolic link is its target.
class FileIOSymlink : public FileIO {
 public:
  ~FileIOSymlink() override;
  void Open(FileOpenMode mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  int Stat() override;
  int StatModTime() override;
  void Truncate(Error *e) override;
  void Chmod(FilePerm perms, Error *e) override;
  using FileSys::Chmod;
  void ChmodTime(int t, Error *e) override;

 private:
  StrBuf value;
  int offset = 0;
};
