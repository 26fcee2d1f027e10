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

// The users (DmrUser rows) whose review lines match a file of the change
// (changeGiven), or else the argument's files.
class DmReviews : public DmQuery {
 public:
  DmReviews(DmPathMaps *maps, int changeGiven, int change, Error *e);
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
