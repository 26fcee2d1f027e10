// The server's maintenance modes on its own database: the journal and
// checkpoint operations of -j and the database operations of -x.
#pragma once

#include "error.h"
#include "strbuf.h"

// flag: the first letter of the -j value ("c" checkpoint and rotate the
// journal, "d" dump, "j" rotate the journal, "r" restore); for "c" and "j"
// args[0], when given, is the prefix of the files (see RotateJournal in
// rhdbmaint.h).
// journal: the journal setting, or null. args: the remaining arguments.
void RunJournalOp(const char *journal, int flag, int compressed, int force, int argc, char **argv,
                  Error *e);

// op: the first letter of the -x value ("u" upgrade, "f" repair, "v"
// verify every table file, "x" consistency check); see rhdbmaint.h.
void RunMaintenanceOp(const char *journal, int op, int argc, char **argv, Error *e);

struct ErrServer {
  static const ErrorId RootInvalid;
  static const ErrorId NoDumpFile;
  static const ErrorId NoRestoreFiles;
  static const ErrorId BadJournalFlag;
  static const ErrorId BadMaintOp;
  static const ErrorId NotAvailable;
};
