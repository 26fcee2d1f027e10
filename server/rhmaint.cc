// The server's maintenance modes on its own database: the journal and checkpoint operations of -j
// and the database operations of -x.

#include "rhmaint.h"

#include <cstdio>
#include <cstring>

#include "dbjournal.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "rhdbmaint.h"

// Carries out one maintenance request on the server's own database, chosen by a single letter.
// Journal operations build a DbTableSet over the tables and stream it to or from a DbJournalFile,
// or hand rotation to RotateJournal; of the database operations only the verify runs here, the
// others being passed on. Both entry points return at once when the Error they get is already set,
// and report their outcome through it.
const ErrorId ErrServer::RootInvalid = {ErrorOf(E_FATAL, 0, 35, 7, 0),
                                        "Root directory (set with $ZQROOT or -r flag) invalid."};
// NoDumpFile, NoRestoreFiles, BadJournalFlag and BadMaintOp are built from the same ErrorOf
// arguments, so their text is the only thing that tells them apart.
const ErrorId ErrServer::NoDumpFile = {ErrorOf(E_FAILED, 0, 1, 7, 0), "Must specify dump file."};
const ErrorId ErrServer::NoRestoreFiles = {ErrorOf(E_FAILED, 0, 1, 7, 0),
                                           "Must specify checkpoint/journal files."};
const ErrorId ErrServer::BadJournalFlag = {ErrorOf(E_FAILED, 0, 1, 7, 0),
                                           "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."};
const ErrorId ErrServer::BadMaintOp = {ErrorOf(E_FAILED, 0, 1, 7, 0),
                                       "Unknown -x operation.  Try 'f', 'v', or 'x'."};
const ErrorId ErrServer::NotAvailable = {ErrorOf(E_FAILED, 1, 1, 7, 0),
                                         "Operation %1 is not available in this server."};

void RunJournalOp(const char *journal, int flag, int compressed, int force, int argc, char **argv,
                  Error *e) {
  if (e->Test()) return;
  // The type comes from the caller's setting, not from the file name, and a restore uses it for
  // each file in its list.
  FileSysType type = compressed ? FST_GZIP : FST_TEXT;
  switch (flag) {
    case 'd': {
      if (argc < 1) {
        e->Set(ErrServer::NoDumpFile);
        return;
      }
      // A dump to standard output must be the dump alone.
      FILE *say = strcmp(argv[0], "-") ? stdout : stderr;
      fprintf(say, "Dumping to %s...\n", argv[0]);
      fflush(say);
      DbTableSet set(dbTables(), DBT_NTABLES);
      // The old dump of that name stays until the new one is complete.
      DbJournalFile j(type);
      j.SetName(argv[0]);
      j.OpenReplace(e);
      set.Checkpoint(&j, e);
      // Commit comes last because the new dump must be complete before it takes the old one's
      // place; it shares e with the open and the checkpoint before it.
      j.Commit(e);
      return;
    }
    case 'r': {
      if (argc < 1) {
        e->Set(ErrServer::NoRestoreFiles);
        return;
      }
      DbTableSet set(dbTables(), DBT_NTABLES);
      // Files are replayed in argument order, and an error still in e ends the loop, so the files
      // after a failed one are not tried.
      for (int i = 0; i < argc && !e->Test(); i++) {
        printf("Recovering from %s...\n", argv[i]);
        fflush(stdout);
        DbJournalFile j(type);
        j.SetName(argv[i]);
        j.Open(FOM_READ, e);
        set.Replay(&j, force, e);
        // Closing reports into its own Error, so the test below sees only what Open and Replay
        // left in e.
        Error ce;
        j.Close(&ce);
        // A file skipped as out of sequence is reported; the next follows.
        if (e->Test() && !e->IsError()) {
          // Without the Clear, a mere warning left in e would stop the loop at its next test.
          e->Report();
          e->Clear();
        }
      }
      return;
    }
    case 'c':
    case 'j':
      RotateJournal(journal, flag, compressed, argc ? argv[0] : nullptr, nullptr, e);
      return;
    default:
      // The letter is looked at only after the tests above, so an unknown one touches neither
      // tables nor files.
      e->Set(ErrServer::BadJournalFlag);
  }
}

void RunMaintenanceOp(const char *journal, int op, int argc, char **argv, Error *e) {
  if (e->Test()) return;
  switch (op) {
    case 'v': {
      DbTableSet set(dbTables(), DBT_NTABLES);
      set.Validate(e);
      return;
    }
    case 'u':
      RunDbUpgrades(journal, e);
      return;
    case 'f':
      RunDbRepair(journal, argc, argv, e);
      return;
    case 'x':
      RunDbCheck(argc, argv, e);
      return;
    default:
      e->Set(ErrServer::BadMaintOp);
  }
}
