// Repairs of rows that earlier releases wrote wrongly, and the consistency
// check of table pairs. They run on the tables (and journal) of one
// process, from the server's maintenance modes, and print their summaries
// on standard output.
#pragma once

#include "error.h"

class DbTableSet;

// Lazy copies that point at the wrong archive: each "copy from"
// integration's target revision takes its source's archive fields.
// argv[0] is the repair number; exactly one argument.
void FixBug4164(DbTableSet *set, int argc, char **argv, Error *e);
// Reverse integration records of change argv[1] or later whose direction
// does not match their forward record. Exactly two arguments.
void FixBug3104(DbTableSet *set, int argc, char **argv, Error *e);
// Lock rows out of step with opened files: extra ones go, missing ones are
// made from the opened file.
void FixBug925(DbTableSet *set, Error *e);

// Compares the pairs of related tables (all, or those whose first table is
// argv[0] and, when given, whose second is argv[1]) and writes a "dv"
// record for every row without its partner to the journal "jnl.fix" of the
// current directory, which is made anew. No table is changed. Each pair's
// findings are reported on the error log; e is set only when the check
// itself cannot run (jnl.fix cannot be made).
void CheckTables(DbTableSet *set, int argc, char **argv, Error *e);

struct ErrRepair {
  static const ErrorId Usage4164;     // "Usage: zqd -jf 4164"
  static const ErrorId Usage3104;     // "Usage: zqd -jf 3104 starting_change_for_99.2"
  static const ErrorId NoTargetRev;   // "No target rev for %1%2"
  static const ErrorId NoSourceRev;   // "No source rev for %1%2"
  static const ErrorId Inconsistent;  // "%1/%2 inconsistencies found."
};
