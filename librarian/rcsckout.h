// Checking a revision out of an in-memory archive without copying text:
// a table of pieces (runs of lines) over the mapped head and delta texts,
// edited by each delta script on the way to the revision.
#pragma once

#include <vector>

#include "error.h"
#include "rcsarchive.h"

class RcsCkout {
 public:
  // The archive and the mappings it refers to must outlive this object.
  explicit RcsCkout(RcsArchive *archive);
  ~RcsCkout();
  RcsCkout(const RcsCkout &) = delete;
  RcsCkout &operator=(const RcsCkout &) = delete;

  // Prepares the pieces for `rev` (the head when null or empty); adds
  // "checkout %1 failed" to any error.
  void Checkout(const char *rev, Error *e);
  // The same, but going on from the revision the pieces hold when the way
  // from the head to `rev` passes through it: trunk revisions asked for
  // from the head down cost one walk of the deltas between them. A delta
  // that failed leaves the pieces at the revision before it.
  void CheckoutNext(const char *rev, Error *e);
  // Delivers up to len bytes of the content; 0 at the end.
  int Read(char *buf, int len);

  // One step from `cur` toward `target`, or null with e set.
  static RcsRev *Step(RcsArchive *a, RcsRev *cur, const char *target, Error *e);

 private:
  struct Chunk {
    const char *text;  // the region
    long len;
    int flag;          // RcsTextFlag
    const char *base;  // the mapping it lies in, for messages
    long pos;          // read position, only moving forward
    int line;          // line number (from 0) at pos
  };
  struct Piece {
    int chunk;
    int first;  // first line within the chunk, from 0
    int count;
  };

  void Apply(RcsRev *rev, Error *e);
  int StartPiece();
  // Walks from `at` to target, applying each delta.
  void WalkTo(const char *target, Error *e);

  RcsArchive *archive;
  // The revision the pieces hold (null before any checkout), the steps
  // taken from the head to it, and whether each revision on the way is
  // of the trunk.
  RcsRev *at;
  int atSteps;
  int atTrunk;
  std::vector<Chunk> chunks;
  std::vector<Piece> pieces;
  std::vector<Piece> scratch;
  // The read in progress.
  size_t cur;
  long curPos, curEnd;  // byte range of the current piece in its chunk
  int started;
  int atPending;  // an "@" of a doubled chunk went out last
};
