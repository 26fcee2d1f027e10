// Adding, replacing and removing revisions of an in-memory archive, and
// the deltas between revisions that checkin builds with the diff engine.
#pragma once

#include <vector>

#include "error.h"
#include "rcsarchive.h"
#include "readfile.h"

// Where a revision sits, or would sit, in the tree.
struct RcsPlace {
  int onBranch = 0;
  RcsRev *above = nullptr;      // whose next name or branch entry leads here
  RcsRev *existing = nullptr;   // a revision of exactly that name
  RcsRev *following = nullptr;  // the next one below the place
  StrBuf *link = nullptr;       // the head, a next name or a branch entry
  int linkIsHead = 0;
};

// Finds the place of `name`. Answers 0 when the name has no place in the
// tree (nothing set) or on error (e set); an archive without a head gives
// an empty place (the first revision).
int RcsFindInsert(RcsArchive *a, const StrPtr &name, RcsPlace *place, Error *e);

// A delta held in memory: the diff output of one checkin.
class RcsDelta {
 public:
  RcsDelta() : data(nullptr), size(0) {}
  ~RcsDelta();
  RcsDelta(const RcsDelta &) = delete;
  RcsDelta &operator=(const RcsDelta &) = delete;

  const char *Data() const { return data ? data : ""; }
  long Size() const { return (long)size; }

  // Writes the delta between revision `rev` (checked out into a private
  // temporary) and `other`: with flag 2 the script turning `other` into
  // the revision, otherwise the script turning the revision into `other`.
  void Make(RcsArchive *a, const StrPtr &rev, const char *other, int flags, Error *e);

 private:
  char *data;
  size_t size;
};

// Checks the content of the file `newText` in as revision `rev`. The
// archive refers to the deltas and the mapping of `newText` held by this
// object until the archive has been written; then it may go.
class RcsCkin {
 public:
  RcsCkin(RcsArchive *a, const char *newText, const StrPtr &rev, const StrPtr &log,
          const StrPtr &author, const StrPtr &state, Error *e);
  ~RcsCkin();

 private:
  RcsDelta back;   // the following revision's new text
  RcsDelta ahead;  // the new revision's text when it has one above
  ReadFile full;   // the new text, when it becomes the head
};

// Removes revision `name`. Answers 1 when nothing is left and the archive
// file is to be removed, 0 otherwise (the archive changed in memory, or
// an error set).
int RcsDelete(RcsArchive *a, const StrPtr &name, Error *e);
// Removes revision `name` whole when it is the head of the trunk with an
// older revision and no branch: the older one becomes the head, with its
// full text. Any other revision goes as RcsDelete removes it. Answers as
// RcsDelete does.
int RcsDropHead(RcsArchive *a, const StrPtr &name, Error *e);
