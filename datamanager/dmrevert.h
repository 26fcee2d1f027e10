// Reverting, reopening and locking opened files: three planning queries
// over the client's db.working rows. Each reads its tables under read
// locks taken and released inside its constructor, decides per file and
// writes nothing; the command writes the rows through the handle
// (DmHandle::RevertFile, PutWorking, PutWorkingLocked/Unlocked).
#pragma once

#include <vector>

#include "dbrows.h"
#include "dmopen.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

struct ErrDmRevert {
  static const ErrorId OutOfSync;  // fatal "Working and locked tables out of sync!"
};

extern const char *const kDmReasonNotInChange;  // "file(s) not opened in that changelist"

// What reverting one file means for the client's copy.
enum DmRevertDisposition {
  DMR_ABANDONED = 0,  // opened for add: drop the open, leave the copy
  DMR_CLEARED = 1,    // drop the open, leave the copy
  DMR_DELETED = 2,    // delete the copy, drop the open
  DMR_REVERTED = 3,   // restore the have revision, then drop the open
  DMR_PENDING = 4,    // -a: resolved integrations from another file; nothing
};

struct DmpRelease {
  DmrWorking work;
  DmrLocks locks;
  DmrRev rev;  // the have revision (WOdfile#WOhrev); empty when none
  int unlock = 0;
  int disposition = 0;
};

// Which opened files a revert takes.
struct DmRevertOptions {
  bool changeGiven = false;  // only those open in change
  int change = 0;
  bool unchanged = false;  // -a: only those open for edit or integrate
};

class DmRevert {
 public:
  DmRevert(DmPathMaps *maps, const DmRevertOptions &o, Error *e);
  const DmpRelease *Next();
  static void Format(const DmpRelease &r, StrBuf *out);
  // With no record: "file(s) not opened on this client" (or the reason of
  // the narrowing that emptied the result).
  void CheckEmpty(const StrPtr *arg, Error *e);
  int Count() const { return (int)results.size(); }

 private:
  std::vector<DmpRelease> results;
  const char *reason;
  int next = 0;
};

// Change mask bits of a reopen.
enum { DMRO_CHANGE = 1, DMRO_TYPE = 2, DMRO_USER = 4 };

struct DmpReopen {
  DmrWorking old;
  DmrLocks locks;
  DmrWorking work;  // the row to write
  int mask = 0;
};

// What a reopen changes of each opened file.
struct DmReopenOptions {
  bool changeGiven = false;  // moves the files to change
  int change = 0;
  int type = kDmTypeUnknown;  // the new type; kDmTypeUnknown: the type stays
};

class DmReopen {
 public:
  DmReopen(DmPathMaps *maps, const DmReopenOptions &o, Error *e);
  const DmpReopen *Next();
  static void Format(const DmpReopen &r, StrBuf *out);
  void CheckEmpty(const StrPtr *arg, Error *e);

 private:
  std::vector<DmpReopen> results;
  const char *reason;
  int next = 0;
};

// Lock states.
enum {
  DML_UNLOCKED = 0,
  DML_MINE = 1,    // locked by this client and user
  DML_OTHER = 2,   // locked by another
  DML_NORIGHT = 3  // the command's right does not reach the file
};

struct DmpLock {
  DmrWorking work;
  DmrLocks locks;  // the file's first locked row, when any
  int state = 0;
};

// Which opened files a lock or unlock takes.
struct DmLockOptions {
  bool changeGiven = false;  // only those open in change
  int change = 0;
};

class DmLock {
 public:
  DmLock(DmPathMaps *maps, const DmLockOptions &o, Error *e);
  const DmpLock *Next();
  static void FormatLock(const DmpLock &r, StrBuf *out);
  static void FormatUnlock(const DmpLock &r, StrBuf *out);
  // "file(s) not opened in that changelist (change N)" when a change was
  // named, else the reason of the narrowing that emptied the result.
  void CheckEmpty(const StrPtr *arg, Error *e);

 private:
  std::vector<DmpLock> results;
  const char *reason;
  DmLockOptions options;
  int next = 0;
};
