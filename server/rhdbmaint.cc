// The server's maintenance of its own database beyond dumps, restores and verification:
// checkpoints, upgrades, repairs and the consistency check.

#include "rhdbmaint.h"

#include <unistd.h>

#include <cstdio>

#include "dbjournal.h"
#include "dbrepair.h"
#include "dbtable.h"
#include "dbtableset.h"
#include "dmhandle.h"
#include "dmupgrade.h"
#include "filesys.h"
#include "pathguard.h"

const ErrorId ErrRhMaint::RepairUsage = {ErrorOf(E_FAILED, 0, EV_USAGE, 7, 60),
                                         "Usage: zqd -xf { 4164 | 3104 starting_change | 925 }"};

void RhMaintOutput::Line(const StrPtr &text) {
  fwrite(text.Text(), 1, (size_t)text.Length(), stdout);
  fflush(stdout);
}

static void RotationNames(int n, int compressed, const char *prefix, StrBuf *ckp, StrBuf *jnl) {
  ckp->Clear();
  jnl->Clear();
  if (prefix && *prefix) {
    *ckp << prefix << ".ckp." << n;
    *jnl << prefix << ".jnl." << (n - 1);
  } else {
    *ckp << "checkpoint." << n;
    *jnl << "journal." << (n - 1);
  }
  if (compressed) {
    *ckp << ".gz";
    *jnl << ".gz";
  }
}

static void Say(RhMaintOutput *out, const char *what, const StrPtr &name) {
  StrBuf line;
  line << what << name << "...\n";
  out->Line(line);
}

void RotateJournal(const char *journal, int flag, int compressed, const char *prefix,
                   RhMaintOutput *out, Error *e) {
  if (e->Test()) return;
  RhMaintOutput stdoutLines;
  if (!out) out = &stdoutLines;
  FileSysType type = compressed ? FST_GZIP : FST_TEXT;

  DmHandle h;
  h.OpenJournal(journal, e);
  if (e->Test()) return;
  DbTableSet *set = h.Tables();
  int n = 0;
  {
    // No other process may write a table from the counter update until the
    // live journal holds only what the checkpoint lacks.
    DbXact xact(set);
    {
      DmLocks all(&h);
      all.LockAll(2, e);
      Error re;
      all.Release(&re);
      if (re.Test() && !e->Test()) *e = re;
    }
    n = h.NextCounter("journal", e);
    // The counter's change belongs to the journal being saved: it goes
    // out now, ahead of the checkpoint and the copy.
    xact.Commit(e);
    StrBuf ckpName, jnlName;
    RotationNames(n, compressed, prefix, &ckpName, &jnlName);

    if (flag == 'c' && !e->Test()) {
      Say(out, "Checkpointing to ", ckpName);
      DbJournalFile ckp(type);
      ckp.SetName(ckpName);
      ckp.OpenReplace(e);
      set->Checkpoint(&ckp, e);
      ckp.Commit(e);
    }
    DbJournalFile *live = h.Journal();
    if (live && !e->Test()) {
      Say(out, "Saving journal to ", jnlName);
      DbJournalFile reader(FST_BINARY);
      reader.SetName(live->Name());
      DbJournalFile saved(type);
      saved.SetName(jnlName);
      reader.Copy(&saved, e);
      if (!e->Test()) {
        Say(out, "Truncating ", StrRef(live->Name()));
        live->Truncate(e);
        h.JournalCounter("journal", e);
      }
    }
    // The saved files are numbered by the counter: it must not come back
    // from a crash at its old value and name the next rotation's files
    // after these.
    if (!e->Test()) {
      DmLocks counters(&h);
      DbTable *t = counters.GetDb(DBT_COUNTERS, 2, e);
      if (t) t->Sync(e);
    }
    // The new journal's first record goes out here, where a failure is
    // still the rotation's.
    xact.Commit(e);
  }
  // The counter's page reaches its file only as the transaction ends,
  // which reports a failed write but cannot return it: read it back. A
  // rotation that ran since may have moved it on, never back.
  if (!e->Test() && h.GetCounter(StrRef("journal"), e) < n && !e->Test())
    e->Set(ErrDb::WriteError) << "db.counters";
}

// A prefix from a client names files inside the server root only.
static void CheckClientPrefix(const char *prefix, Error *e) {
  if (!prefix || !*prefix) return;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    e->Sys("getcwd", ".");
    return;
  }
  StrBuf p(prefix);
  if (p.Text()[0] == '/') {
    e->Set(ErrPathGuard::Outside) << p << cwd;
    return;
  }
  PathGuard guard;
  guard.SetRoot(StrRef(cwd));
  StrBuf abs;
  abs << cwd << "/" << p << ".ckp";
  guard.Check(abs, 0, e);
}

void RotateJournalForClient(const char *journal, int flag, int compressed, const char *prefix,
                            RhMaintOutput *out, Error *e) {
  CheckClientPrefix(prefix, e);
  RotateJournal(journal, flag, compressed, prefix, out, e);
}

void RunDbUpgrades(const char *journal, Error *e) {
  if (e->Test()) return;
  DmHandle h;
  h.OpenJournal(journal, e);
  DmRunUpgrades(&h, 0, e);
}

void RunDbRepair(const char *journal, int argc, char **argv, Error *e) {
  if (e->Test()) return;
  StrRef which(argc ? argv[0] : "");
  if (which != "4164" && which != "3104" && which != "925") {
    e->Set(ErrRhMaint::RepairUsage);
    return;
  }
  DmHandle h;
  h.OpenJournal(journal, e);
  if (e->Test()) return;
  if (which == "4164")
    FixBug4164(h.Tables(), argc, argv, e);
  else if (which == "3104")
    FixBug3104(h.Tables(), argc, argv, e);
  else
    FixBug925(h.Tables(), e);
}

void RunDbCheck(int argc, char **argv, Error *e) {
  if (e->Test()) return;
  DmHandle h;
  CheckTables(h.Tables(), argc, argv, e);
}

void CheckUpgrade(const char *journal, int quiet, Error *e) {
  if (e->Test()) return;
  DmHandle h;
  int must = DmCheckUpgradeLevel(&h, e);
  // The check answers 1 also when the upgrade may not run here: its error
  // then ends the start.
  if (!must || e->Test()) return;
  h.OpenJournal(journal, e);
  DmRunUpgrades(&h, quiet, e);
}
