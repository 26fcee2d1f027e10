// Repairs of rows that earlier releases wrote wrongly, and the consistency check of table pairs.

#include "dbrepair.h"

#include <cstdio>

#include "dbfmt.h"
#include "dbjournal.h"
#include "dbpipejoin.h"
#include "dbrows.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "filesys.h"

// Repairs stored rows and checks pairs of related tables for rows without partners. Each repair
// locks its tables, picks out the rows to change through arrays or a join, writes the corrections,
// releases the locks and then prints a count, provided nothing failed. The check goes through a
// list of pairs, joins each one and writes delete records to a journal file, leaving the tables
// alone. Once e is set, the repairs' write loops stop and no summary appears.
const ErrorId ErrRepair::Usage4164 = {ErrorOf(E_FAILED, 0, EV_USAGE, 2, 40), "Usage: zqd -jf 4164"};
const ErrorId ErrRepair::Usage3104 = {ErrorOf(E_FAILED, 0, EV_USAGE, 2, 41),
                                      "Usage: zqd -jf 3104 starting_change_for_99.2"};
const ErrorId ErrRepair::NoTargetRev = {ErrorOf(E_WARN, 2, EV_NONE, 2, 42),
                                        "No target rev for %1%2"};
const ErrorId ErrRepair::NoSourceRev = {ErrorOf(E_WARN, 2, EV_NONE, 2, 43),
                                        "No source rev for %1%2"};
const ErrorId ErrRepair::Inconsistent = {ErrorOf(E_FAILED, 2, EV_NONE, 2, 44),
                                         "%1/%2 inconsistencies found."};

static const DbRecord *Schema(int table) {
  return dbTables()[table].Current();
}

// Appends every row of a locked table to out, in key order.
static void ReadAll(DbTable *t, DbRecordArray *out, Error *e) {
  // Scan needs a record to fill, so one is added ahead of each read and the unused one is popped
  // at the end. A failed read also ends here, leaving the rows read so far in out and e set.
  t->Position(nullptr);
  for (;;) {
    void *r = out->New();
    if (!t->Scan(r, e)) {
      out->Pop();
      return;
    }
  }
}

static void ReleaseInto(DbLockHolder &locks, Error *e) {
  // Release runs even when e is already set, so it gets its own error; the earlier error wins.
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

// Repair 4164.

static int OwnArchive(const DmrRev &r) {
  // For revision 5 the archive revision must read "1.5", with the archive file and type equal to
  // the row's own.
  StrBuf own;
  own << "1." << r.RErev;
  return r.REafile == r.REdfile && r.REarev == own && r.REatype == r.REtype;
}

void FixBug4164(DbTableSet *set, int argc, char **, Error *e) {
  if (e->Test()) return;
  if (argc != 1) {
    e->Set(ErrRepair::Usage4164);
    return;
  }
  DbLockHolder locks(set);
  DbTable *integed = locks.GetDb(DBT_INTEGED, 1, e);
  DbTable *rev = locks.GetDb(DBT_REV, 2, e);
  if (!integed || !rev) return;

  DbRecordArray copies(Schema(DBT_INTEGED));
  {
    DbRecordArray all(Schema(DBT_INTEGED));
    ReadAll(integed, &all, e);
    for (int i = 0; i < all.Count(); i++) {
      DmrInteged *in = (DmrInteged *)all.Get(i);
      if (in->INchange >= 1 && in->INhow == INH_COPY_FROM) copies.Append(in);
    }
  }
  DbRecord order;
  order.SetOrder(Schema(DBT_INTEGED), "INtfile,INetrev=d");
  copies.Sort(order);

  int updated = 0, ignored = 0;
  for (int i = 0; i < copies.Count() && !e->Test(); i++) {
    DmrInteged *in = (DmrInteged *)copies.Get(i);
    DmrRev target, source;
    target.REdfile.Set(in->INtfile);
    target.RErev = in->INetrev;
    if (!rev->Get(&target, e)) {
      // Get also returns 0 on a read failure, which must stop the repair instead of passing for a
      // missing revision.
      if (e->Test()) break;
      Error w;
      w.Set(ErrRepair::NoTargetRev) << in->INtfile << FmtRev(in->INetrev);
      w.Report();
      continue;
    }
    source.REdfile.Set(in->INffile);
    source.RErev = in->INefrev;
    if (!rev->Get(&source, e)) {
      if (e->Test()) break;
      Error w;
      w.Set(ErrRepair::NoSourceRev) << in->INffile << FmtRev(in->INefrev);
      w.Report();
      continue;
    }
    if (target.REafile == source.REafile && target.REarev == source.REarev &&
        target.REatype == source.REatype)
      continue;
    // A revision with its own archive keeps it, since pointing it elsewhere would detach it from
    // its stored content. The action decides just whether it is counted.
    if (OwnArchive(target)) {
      if (target.REaction >= 3 && target.REaction <= 5) ignored++;
      continue;
    }
    target.REafile.Set(source.REafile);
    target.REarev.Set(source.REarev);
    target.REatype = source.REatype;
    rev->Put(&target, e);
    if (!e->Test()) updated++;
  }
  ReleaseInto(locks, e);
  if (e->Test()) return;
  printf("Updated %d revision records affected by bug 4164.\n", updated);
  printf("Ignored %d pre-2000.1 not-so-lazy copies.\n", ignored);
  fflush(stdout);
}

// Repair 3104.

void FixBug3104(DbTableSet *set, int argc, char **argv, Error *e) {
  if (e->Test()) return;
  if (argc != 2) {
    e->Set(ErrRepair::Usage3104);
    return;
  }
  int start = ParseChangeNumber(StrRef(argv[1]), e);
  if (e->Test()) return;
  DbLockHolder locks(set);
  DbTable *integed = locks.GetDb(DBT_INTEGED, 2, e);
  if (!integed) return;

  DbRecordArray *forward = new DbRecordArray(Schema(DBT_INTEGED));
  DbRecordArray *reverse = new DbRecordArray(Schema(DBT_INTEGED));
  {
    DbRecordArray all(Schema(DBT_INTEGED));
    ReadAll(integed, &all, e);
    for (int i = 0; i < all.Count(); i++) {
      DmrInteged *in = (DmrInteged *)all.Get(i);
      if (in->INchange < start) continue;
      forward->Append(in);
      reverse->Append(in);
    }
  }
  // Both arrays hold the same rows because the join matches the table against itself with target
  // and source swapped: target b, source a, change 10 meets target a, source b, change 10.
  DbPipeFullJoin join(new DbPipeSort(new DbPipeArray(forward), "INtfile,INffile,INchange,INefrev"),
                      new DbPipeSort(new DbPipeArray(reverse), "INffile,INtfile,INchange,INetrev"),
                      nullptr, "INtfile/INffile,INffile/INtfile,INchange");

  DbRecordArray fixed(Schema(DBT_INTEGED));
  void *rec = join.Schema()->NewRecord();
  while (join.Get(rec, e)) {
    if (join.State() != 3) continue;
    DmrInteged *fwd = (DmrInteged *)rec;
    DmrInteged *rv = (DmrInteged *)join.RightPart(rec);
    // "Into" directions are the odd ones up to delete into; each pairs
    // with the "from" just below it.
    int how = rv->INhow;
    // A mirrored pair comes up twice, once from either side, and a visit with an even value on the
    // right is dropped. An in-range 3 on the right agrees with 2 on the left; any other left value
    // gets the right row rewritten.
    if (!(how & 1) || how > INH_DELETE_INTO) continue;
    if (fwd->INhow == how - 1) continue;
    rv->INhow = (unsigned char)MapHow(fwd->INhow, 0);
    fixed.Append(rv);
  }
  join.Schema()->FreeRecord(rec);
  // e is still set here if reading or joining failed, and then nothing is written from the partial
  // result.
  for (int i = 0; i < fixed.Count() && !e->Test(); i++) integed->Put(fixed.Get(i), e);
  ReleaseInto(locks, e);
  if (e->Test()) return;
  printf("Updated %d integration records affected by bug 3104.\n", fixed.Count());
  fflush(stdout);
}

// Repair 925.

void FixBug925(DbTableSet *set, Error *e) {
  if (e->Test()) return;
  DbLockHolder locks(set);
  DbTable *lo = locks.GetDb(DBT_LOCKS, 2, e);
  DbTable *wo = locks.GetDb(DBT_WORKING, 1, e);
  if (!lo || !wo) return;

  DbRecordArray extra(Schema(DBT_LOCKS));
  DbRecordArray missing(Schema(DBT_LOCKS));
  {
    DbPipeFullJoin join(new DbPipeSort(new DbPipeDb(wo), "WOdfile,WOclient"), new DbPipeDb(lo),
                        nullptr, "WOdfile/LOdfile,WOclient/LOclient");
    void *rec = join.Schema()->NewRecord();
    while (join.Get(rec, e)) {
      // State 2 is a lock row without an opened file, state 1 an opened file without a lock row; 3
      // means they match.
      if (join.State() == 2) {
        extra.Append(join.RightPart(rec));
      } else if (join.State() == 1) {
        DmrWorking *w = (DmrWorking *)rec;
        DmrLocks l = LockRowOf(*w);
        missing.Append(&l);
      }
    }
    join.Schema()->FreeRecord(rec);
  }
  // Changes wait until the join and its scan of the same table are gone, so no row is added or
  // removed under the scan.
  for (int i = 0; i < extra.Count() && !e->Test(); i++) lo->Delete(extra.Get(i), e);
  for (int i = 0; i < missing.Count() && !e->Test(); i++) lo->Put(missing.Get(i), e);
  ReleaseInto(locks, e);
  if (e->Test()) return;
  printf("Deleted %d extra and synthesized %d missing lock records.\n", extra.Count(),
         missing.Count());
  fflush(stdout);
}

// The consistency check.

namespace {

// Rows of the first table that have no partner to look for.
typedef int (*NoPartner)(const void *row);

// Revision 0 is "nothing had": a file opened for add or branch has no
// have row and no revision to find, and deleting its opened file would
// lose it.
int NothingHad(const void *row) {
  return ((const DmrWorking *)row)->WOhrev == 0;
}

// Describes one check. A null order reads that table in key order, join lists first/second column
// pairs, and skip, when set, excuses first rows without a partner.
struct TablePair {
  int first;
  const char *firstOrder;
  int second;
  const char *secondOrder;
  const char *join;
  int mode;  // 2: each first row needs a partner; 3: both ways
  NoPartner skip;
};

const TablePair kPairs[] = {
    {DBT_CHANGE, "CHkey=d", DBT_DESC, nullptr, "CHkey/DEkey", 3, nullptr},
    {DBT_FIX, nullptr, DBT_JOB, nullptr, "FXjob/JOjob", 2, nullptr},
    {DBT_HAVE, "HAdfile", DBT_REV, nullptr, "HAdfile/REdfile,HArev/RErev", 2, nullptr},
    {DBT_INTEG, "INffile,INefrev", DBT_REV, nullptr, "INffile/REdfile,INefrev/RErev", 2, nullptr},
    {DBT_WORKING, nullptr, DBT_HAVE, nullptr, "WOcfile/HAcfile,WOhrev/HArev", 2, NothingHad},
    {DBT_WORKING, "WOdfile", DBT_REV, nullptr, "WOdfile/REdfile,WOhrev/RErev", 2, NothingHad},
    {DBT_REV, "REchange=d,REdfile", DBT_REVCX, nullptr, "REchange/RXchange,REdfile/RXdfile", 3,
     nullptr},
    {DBT_LOCKS, nullptr, DBT_WORKING, "WOdfile,WOclient", "LOdfile/WOdfile,LOclient/WOclient", 3,
     nullptr},
};

DbPipe *Scan(DbTable *t, const char *order) {
  DbPipe *p = new DbPipeDb(t);
  return order ? new DbPipeSort(p, order) : p;
}

void CheckTablePair(DbTableSet *set, const TablePair &p, DbJournal *fix, Error *e) {
  DbTableDesc *tables = dbTables();
  DbLockHolder locks(set);
  // Locks go in catalogue order whichever table the pair names first.
  int lo = p.first < p.second ? p.first : p.second;
  int hi = p.first < p.second ? p.second : p.first;
  locks.GetDb(lo, 1, e);
  locks.GetDb(hi, 1, e);
  DbTable *t1 = locks.GetDb(p.first, 1, e);
  DbTable *t2 = locks.GetDb(p.second, 1, e);
  if (!t1 || !t2) return;
  printf("Check %s/%s...\n", tables[p.first].name, tables[p.second].name);
  fflush(stdout);

  DbPipe *left = Scan(t1, p.firstOrder);
  DbPipe *right = Scan(t2, p.secondOrder);
  // Mode 2 asks about first rows alone, so probing the second table is enough; mode 3 also needs
  // the rows found only in the second, which the full join yields. The cast gives both branches
  // one type.
  DbPipeJoin *join = p.mode == 2 ? (DbPipeJoin *)new DbPipeProbeJoin(left, right, p.join)
                                 : new DbPipeFullJoin(left, right, nullptr, p.join);
  const DbRecord *s1 = t1->Schema();
  const DbRecord *s2 = t2->Schema();
  int found = 0;
  void *rec = join->Schema()->NewRecord();
  while (join->Get(rec, e)) {
    int state = join->State();
    // Without bit 2 the second table has no match, and rec itself starts with the first table's
    // row.
    if (!(state & 2)) {
      if (p.skip && p.skip(rec)) continue;
      fix->PutRecord(tables[p.first].name, *s1, DBJ_DEL, rec, e);
      found++;
    } else if (p.mode == 3 && !(state & 1)) {
      fix->PutRecord(tables[p.second].name, *s2, DBJ_DEL, join->RightPart(rec), e);
      found++;
    }
  }
  // The record goes first because its schema is reached through the join, and the join goes before
  // the locks its scans rely on.
  join->Schema()->FreeRecord(rec);
  delete join;
  ReleaseInto(locks, e);
  // After a failure the count may be incomplete, so that error stands instead.
  if (found && !e->Test())
    e->Set(ErrRepair::Inconsistent) << tables[p.first].name << tables[p.second].name;
}

}  // namespace

// Here argv holds table names, without a repair number in front. A name that starts two pairs, as
// that of DBT_WORKING does, runs both.
void CheckTables(DbTableSet *set, int argc, char **argv, Error *e) {
  if (e->Test()) return;
  DbTableDesc *tables = dbTables();
  FileSys *old = FileSys::Create(FST_BINARY);
  old->Set(StrRef("jnl.fix"));
  // Removed first so that findings of an earlier check do not stay in the file.
  old->Unlink();
  delete old;

  DbJournalFile fix(FST_ATEXT);
  fix.SetName("jnl.fix");
  fix.Open(FOM_WRITE, e);
  if (e->Test()) return;
  for (const TablePair &p : kPairs) {
    if (argc >= 1 && StrRef(argv[0]) != tables[p.first].name) continue;
    if (argc >= 2 && StrRef(argv[1]) != tables[p.second].name) continue;
    // A fresh error for each pair lets the remaining pairs run after one has findings.
    Error pe;
    CheckTablePair(set, p, &fix, &pe);
    if (pe.Test()) pe.Report();
  }
  fix.Close(e);
}
