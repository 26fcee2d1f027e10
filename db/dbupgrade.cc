// Database upgrades: layout changes between releases that the per-row schema versions cannot
// absorb.

#include "dbupgrade.h"

#include <cstdio>

#include "dbpipemap.h"
#include "dbrows.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "mapapi.h"

// Both messages take the stored level first and this server's level second, in the order the
// callers append them with <<.
const ErrorId ErrUpgrade::TooNew = {ErrorOf(E_FATAL, 2, EV_NONE, 2, 50),
                                    "Database is at upgrade level %1 past this server's level %2!"};
const ErrorId ErrUpgrade::TooOld = {
    ErrorOf(E_FATAL, 2, EV_NONE, 2, 51),
    "Database is at old upgrade level %1.  Use 'zqd -xu' to upgrade to level %2."};

// A database with fewer changes than this is upgraded at start.
static const int kSmallDatabase = 1000;

// Rows are moved in batches: each batch is read, then written, so no scan
// stays open across the deletes.
static const int kBatch = 1000;

static const DbRecord *Schema(int table) {
  return dbTables()[table].Current();
}

// A missing counter gives 0 with *found cleared, so a caller can tell it from a stored 0 by
// looking at found.
static int Counter(DbTable *t, const char *name, int *found, Error *e) {
  DmrCounters c;
  c.COname.Set(name);
  *found = t->Get(&c, e);
  return *found ? c.COvalue : 0;
}

// The stored level indexes the step table: a level below the first step
// is read as no level at all.
static int Level(DbTable *t, Error *e) {
  int found;
  int level = Counter(t, "upgrade", &found, e);
  return level < 0 ? 0 : level;
}

// Releases explicitly so that an error in writing a table back reaches the caller; the holder's
// destructor would only report it. An error already in e is kept.
static void ReleaseInto(DbLockHolder &locks, Error *e) {
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

// Returns 1 when steps are still to run. 0 means either up to date or failed, so e must be looked
// at as well. With an old level and a "change" counter of 999 the result is 1 without an error; at
// 1000 it is still 1, but e holds TooOld. A database with no "change" counter counts as small.
int CheckUpgradeLevel(DbTableSet *set, Error *e) {
  if (e->Test()) return 0;
  DbLockHolder locks(set);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 1, e);
  if (!t) return 0;
  int found;
  int level = Level(t, e);
  // This call overwrites found, so the size test below asks whether "change" exists, not
  // "upgrade".
  int changes = Counter(t, "change", &found, e);
  ReleaseInto(locks, e);
  if (e->Test()) return 0;
  if (level > kDbUpgradeLevel) {
    e->Set(ErrUpgrade::TooNew) << level << kDbUpgradeLevel;
    return 0;
  }
  if (level == kDbUpgradeLevel) return 0;
  if (found && changes >= kSmallDatabase) e->Set(ErrUpgrade::TooOld) << level << kDbUpgradeLevel;
  return 1;
}

// db.integ splits into the pending resolves and the recorded integrations.
static void Upgrade0SplitInteg(DbTableSet *set, DbUpgradeMaps *, Error *e) {
  DbLockHolder locks(set);
  // The tables are taken in catalogue order, as GetDb demands; the counters table that RunUpgrades
  // holds comes before them all.
  DbTable *integ = locks.GetDb(DBT_INTEG, 2, e);
  DbTable *integed = locks.GetDb(DBT_INTEGED, 2, e);
  DbTable *resolve = locks.GetDb(DBT_RESOLVE, 2, e);
  if (!integ || !integed || !resolve) return;
  while (!e->Test()) {
    DbRecordArray rows(Schema(DBT_INTEG));
    // Each pass scans afresh: rows moved by the pass before have been deleted, so only the
    // remaining ones turn up. 2500 rows go as 1000, 1000 and 500, and an empty batch then ends the
    // loop.
    integ->Position(nullptr);
    while (rows.Count() < kBatch) {
      void *r = rows.New();
      if (!integ->Scan(r, e)) {
        rows.Pop();
        break;
      }
    }
    if (!rows.Count() || e->Test()) break;
    for (int i = 0; i < rows.Count() && !e->Test(); i++) {
      DmrInteg *in = (DmrInteg *)rows.Get(i);
      // A row with INcomm zero is still pending and goes to db.resolve; any other is recorded in
      // db.integed.
      if (!in->INcomm) {
        DmrResolve r;
        r.RStfile.Set(in->INtfile);
        r.RSffile.Set(in->INffile);
        r.RSsfrev = in->INsfrev;
        r.RSefrev = in->INefrev;
        r.RShow = in->INhow;
        r.RSres = in->INres;
        r.RSbfile.Set(in->INffile);
        r.RSbrev = in->INsfrev;
        resolve->Put(&r, e);
      } else {
        DmrInteged d;
        d.INtfile.Set(in->INtfile);
        d.INffile.Set(in->INffile);
        d.INsfrev = in->INsfrev;
        d.INefrev = in->INefrev;
        // The single target revision becomes a start and end pair: INtrev 5 gives 4 and 5.
        d.INstrev = in->INtrev - 1;
        d.INetrev = in->INtrev;
        d.INhow = in->INhow;
        d.INchange = in->INchange;
        integed->Put(&d, e);
      }
      // The old row goes only after its replacement was put without error, so a failed put leaves
      // it in db.integ.
      if (!e->Test()) integ->Delete(in, e);
    }
  }
  ReleaseInto(locks, e);
}

// The files of labels move from db.have, where they were kept under the
// client path of the label's name, into db.label.
static void Upgrade1SplitHave(DbTableSet *set, DbUpgradeMaps *maps, Error *e) {
  DbLockHolder locks(set);
  DbTable *domain = locks.GetDb(DBT_DOMAIN, 1, e);
  DbTable *have = locks.GetDb(DBT_HAVE, 2, e);
  DbTable *label = locks.GetDb(DBT_LABEL, 2, e);
  if (!domain || !have || !label) return;

  DbRecordArray labels(Schema(DBT_DOMAIN));
  domain->Position(nullptr);
  for (;;) {
    DmrDomain *d = (DmrDomain *)labels.New();
    if (!domain->Scan(d, e)) {
      labels.Pop();
      break;
    }
    // Keeps only the label domains; the row just scanned is dropped otherwise.
    if (d->DOtype != 'l') labels.Pop();
  }
  for (int i = 0; i < labels.Count() && !e->Test(); i++) {
    DmrDomain *d = (DmrDomain *)labels.Get(i);
    StrBuf pattern;
    // A label named rel1 gives the pattern //rel1/..., matched against HAcfile.
    pattern << "//" << d->DOname << "/...";
    MapApi *map = maps->OneSided(pattern);
    DbRecordArray files(Schema(DBT_HAVE));
    {
      DbPipeMapScan *scan = new DbPipeMapScan(new DbPipeDb(have), "HAcfile", map, 0, nullptr);
      DbPipeMapCheck check(scan, "HAcfile", map, 0, nullptr);
      // All matching rows are gathered before the first delete from db.have below.
      check.Fill(&files, e);
    }
    // Freed only after the block has ended, since the scan and the check were both given this map.
    delete map;
    for (int k = 0; k < files.Count() && !e->Test(); k++) {
      DmrHave *h = (DmrHave *)files.Get(k);
      DmrLabel l;
      l.LAname.Set(d->DOname);
      l.LAfile.Set(h->HAdfile);
      l.LArev = h->HArev;
      label->Put(&l, e);
      if (!e->Test()) have->Delete(h, e);
    }
  }
  ReleaseInto(locks, e);
}

struct UpgradeStep {
  const char *text;
  void (*step)(DbTableSet *, DbUpgradeMaps *, Error *);
};

// Indexed by the stored level: entry 0 takes a database from level 0 to 1. Order therefore
// matters, and raising kDbUpgradeLevel without adding an entry would leave a null step to be
// called.
static const UpgradeStep kSteps[kDbUpgradeLevel] = {
    {"2001.1: splitting db.integ into db.integed and db.resolve.", Upgrade0SplitInteg},
    {"2001.1: splitting db.have into db.have and db.label.", Upgrade1SplitHave},
};

void RunUpgrades(DbTableSet *set, DbUpgradeMaps *maps, int quiet, Error *e) {
  if (e->Test()) return;
  DbLockHolder locks(set);
  // The write lock on the counters is held across all steps, so a step may newly lock only tables
  // later in the catalogue.
  DbTable *counters = locks.GetDb(DBT_COUNTERS, 2, e);
  if (!counters) return;
  int level = Level(counters, e);
  if (e->Test()) return;
  if (level > kDbUpgradeLevel) {
    e->Set(ErrUpgrade::TooNew) << level << kDbUpgradeLevel;
    return;
  }
  int ran = 0;
  while (level < kDbUpgradeLevel && !e->Test()) {
    if (!quiet) {
      printf("%s\n", kSteps[level].text);
      fflush(stdout);
    }
    kSteps[level].step(set, maps, e);
    if (e->Test()) break;
    level++;
    ran = 1;
    // The level is stored after each step, not once at the end. If the second step fails, level 1
    // is already recorded and the next run starts at kSteps[1].
    DmrCounters c;
    c.COname.Set("upgrade");
    c.COvalue = level;
    counters->Put(&c, e);
  }
  ReleaseInto(locks, e);
  if (ran && !e->Test() && !quiet) {
    printf("...upgrades done\n");
    fflush(stdout);
  }
}
