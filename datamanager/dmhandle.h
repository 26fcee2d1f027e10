// DmHandle: the data manager's handle on the database of one process. It
// owns the open tables, the journal every put and delete goes to, and the
// queue of event-log records a command produces. Every data-manager
// operation takes it first.
//
// Contract of every row operation:
// - the Error comes last; nothing is done once it is set;
// - the operation takes its tables through one DbLockHolder, in catalogue
//   order, and releases them before it returns (inside a DbXact the locks
//   are write locks held until the transaction ends);
// - operations that answer a flag or an object answer 0 or null on error;
// - lookups with an existence mode (DmExistMode) report nothing in mode 0,
//   that the object does not exist in mode 1, and the command that creates
//   it in mode 2;
// - rows passed by reference may be changed as the Algorithms say (keys
//   filled in, names checked, stored fields kept); rows passed as const are
//   not.
//
// The operations are spread over files by family: dmhandle.cc (journal,
// changes, counters, event log), dmdomain.cc (depots, domains, file state),
// dmjobrows.cc (jobs and fixes), dmuserrows.cc (groups, users),
// dmlistrows.cc (reviews, triggers, protections, views).
#pragma once

#include "dbrecordarray.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "dmrows.h"
#include "error.h"
#include "strbuf.h"

class DbJournalFile;
class MapList;

class DmHandle {
 public:
  // An empty set over the given tables (the catalogue by default), an
  // empty event queue and no journal.
  explicit DmHandle(DbTableDesc *tables = nullptr, int count = DBT_NTABLES);
  // Deletes the journal, the event queue and the table set, in that order.
  ~DmHandle();
  DmHandle(const DmHandle &) = delete;
  DmHandle &operator=(const DmHandle &) = delete;

  DbTableSet *Tables() { return tables; }
  // The attached journal (owned by the handle), or null.
  DbJournalFile *Journal() { return journal; }

  // Attaches the journal: the named file (created when missing), or without
  // a name the file "journal" of the current directory only if it exists;
  // otherwise nothing is journaled. From then on every put and delete of
  // every table is written to it.
  void OpenJournal(const char *name, Error *e);

  // The time used for access and fix dates: the clock unless a test fixed
  // it (0 goes back to the clock).
  int Now() const;
  void SetNow(int t) { fixedNow = t; }

  // Changes and descriptions.

  // 1 and the row when the change exists; 0 and "%1 unknown." (the change
  // as "Change %d" or "Default change") otherwise.
  int GetChange(int change, DmrChange *out, Error *e);
  // Reads the description whose DEkey is set; absent: fatal
  // "%1 description missing!".
  int GetDesc(DmrDesc *d, Error *e);
  // Writes the change and its description (DEkey = CHkey; CHdesc = the
  // first 31 bytes of DEdesc); queues the change's event.
  void PutChange(DmrChange &c, DmrDesc &d, Error *e);
  // A pending change that belongs to this client and user: otherwise
  // "%1 unknown.", "%1 is already committed.", "%1 belongs to client %2."
  // or "%1 belongs to user %2.".
  void CheckChange(int change, const StrPtr &client, const StrPtr &user, Error *e);
  // Marks a pending change submitted with the date, renumbered to newNum
  // when it differs. A newNum that another change already holds is refused
  // ("The new change number '%1' is already in use; check the change
  // counter.") and nothing is written. The description stays under CHkey.
  void CommitChange(int oldNum, int newNum, int date, Error *e);
  void DeleteChange(const DmrChange &c, Error *e);

  // Counters.

  // Adds 1 to the counter (absent counts as 0) under one write lock and
  // answers the new value; 0 on error. The name is not checked.
  int NextCounter(const char *name, Error *e);
  // Writes the counter's value (0 when absent) to the journal as a "vv"
  // record; the table is not changed.
  void JournalCounter(const char *name, Error *e);
  // Names are checked as identifiers (no leading dash, not empty, not
  // numeric, no slash, no revision characters or wildcards; blanks become
  // underscores). GetCounter answers 0 when absent or on error.
  int GetCounter(const StrPtr &name, Error *e);
  // Without force refuses "change", "job", "journal" and "upgrade" with
  // "Too dangerous to touch counter '%1'.".
  void SetCounter(const StrPtr &name, int value, int force, Error *e);
  // Always refuses those four; "No such counter '%1'." when absent.
  void DeleteCounter(const StrPtr &name, Error *e);

  // Event log.

  void QueueEvent(const char *key, const StrPtr &attr);
  // Queues ("change", number) unless the number is 0.
  void LogChange(int change);
  void LogJob(const StrPtr &job);
  // Writes the queued events to db.logger when the counter "logger"
  // exists (an event equal to the one written before it is skipped), then
  // empties the queue and advances the counter. Without the counter the
  // queue stays as it is.
  void FlushLogger(Error *e);
  // Deletes every db.logger row; the counter is not touched.
  void ClearLogger(Error *e);
  // The queued events (db.logger records, LGseq 0).
  const DbRecordArray &Events() const { return *events; }

  // Depots.

  // Every depot row in name order, with the default depot ("depot", local,
  // map "depot/...") when no row has that name. The caller deletes it.
  DbRecordArray *GetDepots(Error *e);
  // Modes: "Depot '%1' doesn't exist." / "Depot '%1' unknown - use 'depot'
  // to create it.".
  int GetDepot(const StrPtr &name, DmrDepot *out, int mode, Error *e);
  // 1 written, 0 when the stored row has the same type, address and map.
  int PutDepot(DmrDepot &d, Error *e);
  void DeleteDepot(DmrDepot &d, Error *e);
  // out = "//" name "/...".
  static void NameToPath(const StrPtr &name, StrBuf *out);
  static const StrPtr &AllFilesPath();  // "//..."

  // Domains (clients, labels, branches, depots, the type map).

  // Reads the domain of that type (db.domain write-locked: in mode 2 an
  // access time 300 seconds old or more is rewritten). A name of another
  // type, and the names "depot" and "typemap" for other types even without
  // a row, fail with "%1 is a %2, not a %3.". The name is checked and
  // copied into out->DOname.
  int GetDomain(int type, const StrPtr &name, DmrDomain *out, int mode, Error *e);
  // 1 when the name is a client (*isClient 1) or a label (0), refreshing
  // its access time; 0 otherwise, also for a bad name (no error left).
  int TouchDomain(const StrPtr &name, int *isClient, Error *e);
  // 1 written; 0 when stored and (without force) host, root, owner, options
  // and description are unchanged. A new domain gets now as access time, an
  // existing one keeps the stored access time.
  int PutDomain(DmrDomain &d, int force, Error *e);
  void DeleteDomain(DmrDomain &d, Error *e);

  // File state.

  // DMO_DELETE deletes the row, any other operation puts it.
  void UpdateHave(int op, DmrHave &h, Error *e);
  void UpdateLabel(int op, DmrLabel &l, Error *e);
  // Puts the working row, then the matching db.locks row.
  void PutWorking(DmrWorking &w, Error *e);
  void PutWorkingLocked(DmrWorking &w, Error *e);
  void PutWorkingUnlocked(DmrWorking &w, Error *e);
  // Puts the revision and its db.revcx row, deletes the locks and working
  // rows; each step only after the one before succeeded.
  void SubmitRev(DmrWorking &w, DmrLocks &l, DmrRev &r, Error *e);
  void PutRev(DmrRev &r, Error *e);
  // Stores the digest into the revision whose key is set, when it exists.
  void SetRevDigest(DmrRev &r, const unsigned char *digest, Error *e);
  // Deletes the file's pending resolves, its lock row and then its working
  // row.
  void RevertFile(DmrWorking &w, Error *e);
  void PutInteged(DmrInteged &i, Error *e);
  void PutResolve(DmrResolve &r, Error *e);
  // Puts the row and folds its RShow into the other rows of the same
  // target file.
  void PutResolved(DmrResolve &r, Error *e);
  void DeleteResolve(DmrResolve &r, Error *e);

  // Jobs and fixes.

  // Modes: "Job '%1' doesn't exist." / "Job '%1' unknown - use 'job' to
  // create it.". The name is checked and copied into out->JOjob.
  int GetJob(const StrPtr &name, DmrJob *out, int mode, Error *e);
  // 1 written; 0 when stored with the same user, status and description
  // (without force). Queues the job's event when it writes.
  int PutJob(DmrJob &j, int force, Error *e);
  void DeleteJob(DmrJob &j, Error *e);
  // Absent: fatal "%1 description missing!".
  int GetJobDesc(const StrPtr &name, DmrJobdesc *out, Error *e);
  void DeleteJobDesc(const StrPtr &name, Error *e);
  // Updates the text index of one field of one job from the old text to
  // the new one (either may be null): rows for words only in the new text
  // are put, rows for words only in the old one deleted. Answers the number
  // of words left in both lists after the common ones were dropped. With
  // oneWord each text is one lower-cased word (select values, such as the
  // status), as a search looks it up.
  int IndexJobWords(const StrPtr *newText, const StrPtr *oldText, int code, const StrPtr &job,
                    Error *e, int oneWord = 0);
  // Sets the job's status field (body and index, the status indexed the
  // way a search looks it up) when it differs; queues the job's event in
  // any case.
  void SetJobStatus(const StrPtr &job, const StrPtr &status, Error *e);
  void AddFix(const DmrChange &c, const DmrJob &j, const StrPtr &user, const StrPtr &client,
              const StrPtr &status, Error *e);
  // "No such fix." when the change does not fix the job.
  void DeleteFix(const DmrChange &c, const DmrJob &j, Error *e);
  // Moves the fix to another change number (f is changed).
  void RenumberFix(DmrFix &f, int newChange, Error *e);
  void DeleteJobFixes(const StrPtr &job, Error *e);

  // Groups.

  // Appends to out (a db.group array) every row of the group, in
  // (GRuser, GRgroup) order.
  void GetGroup(const StrPtr &group, DbRecordArray *out, Error *e);
  // Deletes the first array's rows, then puts the second's (either may be
  // null).
  void UpdateGroup(const DbRecordArray *del, const DbRecordArray *put, Error *e);

  // Users and their reviews.

  // The name is checked and copied into out->USuser.
  int GetUser(const StrPtr &name, DmrUser *out, Error *e);
  // 1 written; 0 when stored and (without force) email, full name and job
  // view are the same and the password is "******" or the stored one. The
  // stored access time and, for "******", the stored password are kept.
  int PutUser(DmrUser &u, int force, Error *e);
  void DeleteUser(DmrUser &u, Error *e);
  // Defaults of a user not yet stored: email name@host, full name the
  // name, no job view, no password, dates 0.
  static void SetUserDefaults(DmrUser &u, const StrPtr &host);
  // At a command's start: reads the user into u (USuser set), creating it
  // with the defaults, and rewrites the access time when it is 300 seconds
  // old or more.
  void UpdateUserAccess(DmrUser &u, const StrPtr &host, Error *e);

  // Appends the user's db.review rows to out in RVseq order.
  void GetReviews(const StrPtr &user, DbRecordArray *out, Error *e);
  // A new table of the user's review paths (one-sided lines); the caller
  // deletes it.
  MapList *GetReviewMap(const StrPtr &user, Error *e);
  // Every RVdfile must match the root pattern: "Path '%1' is not under
  // '%2'.".
  static void CheckPathsUnder(const StrPtr &root, const DbRecordArray &rows, Error *e);
  // Sequence rewrites of ordered lists: each row gets its owner and
  // sequence (0, 1, ...); rows from the first one that differs from the
  // stored row of its key are put, rows before it are left alone, then
  // stored rows past the new list's end are deleted. 1 when anything was
  // put or deleted.
  int PutReviews(const StrPtr &user, DbRecordArray &rows, Error *e);
  void DeleteReviews(const StrPtr &user, Error *e);

  // Triggers and protection rows (db.trigger, db.protect in sequence
  // order).
  void GetTriggers(DbRecordArray *out, Error *e);
  int PutTriggers(DbRecordArray &rows, Error *e);
  void GetProtections(DbRecordArray *out, Error *e);
  int PutProtections(DbRecordArray &rows, Error *e);

  // Views of clients, labels and branches.

  // A new table of the domain's view, later lines tried first; empty when
  // the domain has no rows. The caller deletes it.
  MapList *GetView(const StrPtr &domain, Error *e);
  // The view of an existing branch (the domain found as mode says),
  // disambiguated; null on error. The caller deletes it.
  MapList *GetBranchView(const StrPtr &branch, int mode, Error *e);
  // Appends one db.view row per line, in the order the lines were written
  // (VIname and VIseq are left for PutView).
  static void ViewToRows(const MapList &map, DbRecordArray *out);
  // The domain's view as rows; with a new client name the client sides are
  // moved from //name/... to //newname/....
  void GetViewRows(const StrPtr &domain, const StrPtr *newClient, DbRecordArray *out, Error *e);
  // Every row's depot side under the root's left side and, unless
  // one-sided, its client side under the root's right side with matching
  // wildcards: "Mapping '%1' is not under '%2'.".
  static void CheckViewRows(const MapList &root, int oneSided, const DbRecordArray &rows, Error *e);
  int PutView(const StrPtr &domain, DbRecordArray &rows, Error *e);
  void DeleteView(const StrPtr &domain, Error *e);

 private:
  DbTableSet *tables;
  DbRecordArray *events;
  DbJournalFile *journal;
  int fixedNow;
};

// A lock holder over the handle's tables for one operation.
class DmLocks : public DbLockHolder {
 public:
  explicit DmLocks(DmHandle *h) : DbLockHolder(h->Tables()) {}
};

// The messages of the handle's row operations.
struct ErrDm {
  static const ErrorId ChangeUnknown;     // "%1 unknown."
  static const ErrorId DescMissing;       // "%1 description missing!"
  static const ErrorId AlreadyCommitted;  // "%1 is already committed."
  static const ErrorId NotClientChange;   // "%1 belongs to client %2."
  static const ErrorId NotUserChange;     // "%1 belongs to user %2."
  static const ErrorId ChangeInUse;       // "The new change number '%1' is already in use; ..."
  static const ErrorId TooDangerous;      // "Too dangerous to touch counter '%1'."
  static const ErrorId NoSuchCounter;     // "No such counter '%1'."
  static const ErrorId DepotMissing;      // "Depot '%1' doesn't exist."
  static const ErrorId DepotNoCreate;     // "Depot '%1' unknown - use 'depot' to create it."
  static const ErrorId DomainMissing;     // "%1 '%2' doesn't exist."
  static const ErrorId DomainNoCreate;    // "%1 '%2' unknown - use '%3' command to create it."
  static const ErrorId DomainIsA;         // "%1 is a %2, not a %3."
  static const ErrorId JobMissing;        // "Job '%1' doesn't exist."
  static const ErrorId JobNoCreate;       // "Job '%1' unknown - use 'job' to create it."
  static const ErrorId NoSuchFix;         // "No such fix."
  static const ErrorId PathNotUnder;      // "Path '%1' is not under '%2'."
  static const ErrorId MappingNotUnder;   // "Mapping '%1' is not under '%2'."
};
