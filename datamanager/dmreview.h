// Review reports: submitted changes with their users, the users whose
// review subscriptions match a change or files, and the reader's mark
// of the event log.
#pragma once

#include "dmquery.h"
#include "dmrows.h"

class DmHandle;

struct DmpReview {
  DmrChange change;
  DmrUser user;
};

// The submitted changes from first to last, inclusive, in ascending
// order, each with its user (a user without a row shows the change's
// user name in all three places).
class DmReview : public DmQuery {
 public:
  DmReview(DmHandle *h, int first, int last, Error *e);
  // "Change N USER <EMAIL> (FULL NAME)".
  void Format(const void *rec, StrBuf *out) const override;
};

// Whose reviews are asked for.
struct DmReviewsOptions {
  bool changeGiven = false;  // those of a file of change, not of the argument's files
  int change = 0;
};

// The users (DmrUser rows) whose review lines match a file of the change
// (changeGiven), or else the argument's files.
class DmReviews : public DmQuery {
 public:
  DmReviews(DmPathMaps *maps, const DmReviewsOptions &o, Error *e);
  // "USER <EMAIL> (FULL NAME)".
  void Format(const void *rec, StrBuf *out) const override;

 private:
  DmrReview key;
};

// Marks the reader's counter at value. When value is the last sequence
// number written (the counter "logger"), every event-log entry is
// deleted, and when that number is past 2^30 both counters start again
// at 0. The comparison and the deletion hold the counters and the log
// together, so an entry written meanwhile is never lost.
void DmLoggerMark(DmHandle *h, const StrPtr &counter, int value, Error *e);

// The revisions whose archive digests verify checks or stores. Modes: 0
// not deletes with a stored digest; 1 not deletes without one; 2 every
// revision not a delete; 3 every revision. Streamed a window of files at
// a time (read them with Next(e)): digests are stored between windows,
// with no lock held.
class DmVerify : public DmQuery {
 public:
  DmVerify(DmPathMaps *maps, int mode, Error *e);
  ~DmVerify() override;
  // "FILE#REV - ACTION change N (TYPE) DIGEST[ SUFFIX]".
  void Format(const void *rec, StrBuf *out) const override { Format(rec, nullptr, out); }
  void Format(const void *rec, const char *suffix, StrBuf *out) const;

  // The outcome of one revision read from its archive (readOk 0 when the
  // archive could not be read): the suffix ("BAD!", "MISSING!" or null)
  // and the digest to show, left in rec. A stored digest that differs is
  // reported and kept, and replaced only with update; with update a
  // revision without a stored digest gets the computed one, unless its
  // file is in a remote depot.
  const char *Check(DmrRev *rec, const unsigned char *computed, int readOk, int update, int remote,
                    Error *e);

 private:
  void ReadWindow(Error *e) override;

  DmPathMaps *maps;
  DmHandle *handle;
  int mode;
  std::unique_ptr<DmRemoteReadAhead> ahead;
};
