// The in-memory RCS archive: revisions, their strings (mostly references
// into the mapped archive file), revision-number comparison and dates.
#pragma once

#include <cstdint>
#include <vector>

#include "error.h"
#include "strbuf.h"

class ReadFile;
class RcsOut;

struct ErrRcs {
  static const ErrorId ParseError;      // "RCS parse error at line %1"
  static const ErrorId EofInAt;         // "EOF in @ block"
  static const ErrorId TokenTooBig;     // "token too big"
  static const ErrorId Expected;        // "expected %1, got %2"
  static const ErrorId ExpOptRev;       // "expected optional revision"
  static const ErrorId ExpDesc;         // "expected desc"
  static const ErrorId ExpSemi;         // "expected ;"
  static const ErrorId ExpEof;          // "expected EOF"
  static const ErrorId LogNoRev;        // "log without matching revision"
  static const ErrorId NoSuchRev;       // "no such revision %1"
  static const ErrorId DupRev;          // "duplicate revision %1"
  static const ErrorId NoRevAfter;      // "no revision after %1!"
  static const ErrorId RevMissing;      // "expected revision %1 missing!"
  static const ErrorId NoSuchBranch;    // "no such branch %1"
  static const ErrorId Loop;            // "loop in revision tree at %1"
  static const ErrorId CheckoutFailed;  // "checkout %1 failed"
  static const ErrorId EditPast;        // "editLineNumber past currLineNumber"
  static const ErrorId EditCount;       // "editLineCount bogus in RcsPieceDelete"
  static const ErrorId EditBogus;       // "editLine '%1' bogus"
  static const ErrorId NoBranchTo;      // "no branch to revision %1"
  static const ErrorId EmptyAuthor;     // "Checkin author/state empty!"
  static const ErrorId CheckinFailed;   // "RCS checkin %1#%2 failed."
  static const ErrorId DiffFailed;      // "diff %1 failed"
  static const ErrorId Mangled;         // "Delta mangled: %1"
  static const ErrorId NoDelete;        // "Non-existant revision %1 to delete."
  static const ErrorId MkDir;           // "can't make directory for %1"
  static const ErrorId Lock;            // "lock on %1 failed"
  static const ErrorId Commit;          // "can't commit changes to %1"
};

// How the bytes of a string are stored.
enum RcsTextFlag {
  RCS_PLAIN = 0,    // no "@" to care about
  RCS_RAW = 1,      // file content: "@" is doubled when written
  RCS_DOUBLED = 2,  // "@" string bytes holding "@@": collapsed when read
};

// One string of the archive: an owned copy or a reference into a mapped
// file (the archive or a delta file), which must outlive it.
class RcsText {
 public:
  RcsText() : ptr(""), len(0), flag(RCS_PLAIN), base(nullptr) {}
  RcsText(const RcsText &o) { *this = o; }
  RcsText &operator=(const RcsText &o);

  // An owned copy of raw bytes.
  void Set(const char *p, int n);
  // A reference into a mapping that starts at `mapBase`.
  void SetRef(const char *mapBase, const char *p, long n, int f);
  void Clear() { Set("", 0); }

  const char *Text() const { return ptr; }
  long Length() const { return len; }
  int Flag() const { return flag; }
  // The start of the mapping the text lies in (null for owned text), for
  // line numbers in messages.
  const char *Base() const { return base; }
  // The content with "@@" collapsed.
  void Content(StrBuf *out) const;

 private:
  const char *ptr;
  long len;
  int flag;
  const char *base;
  StrBuf owned;
};

// One node of the access, symbols, locks and branches lists.
struct RcsListNode {
  StrBuf name;
  StrBuf rev;
};
typedef std::vector<RcsListNode> RcsList;

struct RcsRev {
  explicit RcsRev(const StrPtr &n);
  void SetName(const StrPtr &n);

  StrBuf name;
  int hash;
  StrBuf date;
  StrBuf author;
  StrBuf state;
  RcsList branches;
  StrBuf next;
  RcsText log;
  RcsText text;
  int removed;  // not written when non-zero
};

int RcsHash(const char *name, int len);

class RcsArchive {
 public:
  RcsArchive();
  ~RcsArchive();
  RcsArchive(const RcsArchive &) = delete;
  RcsArchive &operator=(const RcsArchive &) = delete;

  // Parses the mapped file; with headOnly it stops after the head's
  // deltatext. Every read is bounded by the mapping.
  void Parse(ReadFile *file, int headOnly, Error *e);
  // Writes the whole archive.
  void Write(RcsOut *out, Error *e);

  // Sets "no such revision %1" when the name is not there.
  RcsRev *FindRevision(const StrPtr &name, Error *e);
  // The revision named by rev's next name: "no revision after %1!" or
  // "expected revision %1 missing!" when there is none.
  RcsRev *FollowRevision(RcsRev *rev, Error *e);
  // A new revision after `after` (at the front when null).
  RcsRev *AddRevision(const StrPtr &name, RcsRev *after);

  int RevCount() const { return (int)revs.size(); }
  RcsRev *Rev(int i) { return revs[i]; }

  StrBuf head;
  StrBuf branch;
  RcsList access;
  RcsList symbols;
  RcsList locks;
  int strict;
  RcsText comment;
  RcsText expand;
  int hasExpand;
  RcsText desc;

 private:
  std::vector<RcsRev *> revs;
  int lastFound;
};

// Revision comparison: how a lies relative to b.
enum RcsRevCmp {
  REV_EQUAL = 0,
  REV_MISMATCH = 1,
  REV_DOWN = 2,
  REV_UP = 3,
  REV_BRANCH = 4,
  REV_OUT = 5,
  REV_IN = 6,
};
int RevCmp(const char *a, const char *b);

// RCS dates: "%Y.%m.%d.%H.%M.%S" in local time ("%y" before 2000).
// `buf` holds at least 32 bytes.
void RcsDateFormat(int32_t t, char *buf);
void RcsDateNow(char *buf);
// Back to a time (at most 19 bytes of the text are read); 0 when it is
// not a date. Dates after 2038 keep their value.
int64_t RcsDateParse(const char *text);

// A buffered output stream over a file, or into a string for tests.
class FileSys;
class RcsOut {
 public:
  explicit RcsOut(FileSys *file) : file(file), str(nullptr) {}
  explicit RcsOut(StrBuf *str) : file(nullptr), str(str) {}
  ~RcsOut() {}

  void Put(const char *p, long n);
  void Put(const char *s) { Put(s, (long)strlen(s)); }
  void Put(const StrPtr &s) { Put(s.Text(), s.Length()); }
  // An "@" string of the text by its flag.
  void PutString(const RcsText &t);
  // Writes what is buffered; the first write error stays in Err().
  void Flush();
  const Error &Err() const { return err; }

 private:
  FileSys *file;
  StrBuf *str;
  StrBuf buf;
  Error err;
};
