// The server's maintenance of its own database beyond dumps, restores and
// verification: checkpoints with journal rotation, upgrades, repairs, the
// consistency check, and the upgrade check at start. Each builds its own
// data-manager handle over the tables of the current directory (the
// server root).
#pragma once

#include "error.h"
#include "strbuf.h"

// Where the progress lines of a rotation go ("Checkpointing to ...",
// "Saving journal to ...", "Truncating ..."), each ending in a newline.
// The default writes them on standard output.
class RhMaintOutput {
 public:
  virtual ~RhMaintOutput() {}
  virtual void Line(const StrPtr &text);
};

// Checkpoint (flag 'c') and journal rotation ('c' and 'j'): every table
// is write-locked from the counter "journal" (n, once advanced) to the
// end; 'c' writes every table to "checkpoint.<n>"; a live journal (the
// named one, or "journal" when it exists) is copied to "journal.<n-1>",
// then truncated and given a "vv" record of the counter. With a prefix the
// names are <prefix>.ckp.<n> and <prefix>.jnl.<n-1>; compressed adds ".gz"
// to both (gzip). Each file is complete and on the disk before the live
// journal is truncated; a failure leaves the live journal whole.
// journal: the journal setting, or null; prefix: null or empty for none.
void RotateJournal(const char *journal, int flag, int compressed, const char *prefix,
                   RhMaintOutput *out, Error *e);

// The same for the admin command, whose prefix comes from a client: a
// prefix whose files would lie outside the server root (an absolute path,
// a "." or ".." component, a link out) is refused before anything is
// locked or written.
void RotateJournalForClient(const char *journal, int flag, int compressed, const char *prefix,
                            RhMaintOutput *out, Error *e);

// -xu: attaches the journal and runs every pending upgrade step.
void RunDbUpgrades(const char *journal, Error *e);
// -xf: attaches the journal and runs repair argv[0] ("4164", "3104" with a
// starting change in argv[1], or "925").
void RunDbRepair(const char *journal, int argc, char **argv, Error *e);
// -xx: the consistency check, optionally of the pairs of the named tables.
void RunDbCheck(int argc, char **argv, Error *e);

// At every start, before serving: upgrades a database that is below this
// server's level and small enough (printing the steps unless quiet); a
// database above this server's level, or one that must be upgraded with
// "zqd -xu", sets its fatal error and the server must not serve.
void CheckUpgrade(const char *journal, int quiet, Error *e);

struct ErrRhMaint {
  static const ErrorId RepairUsage;
};
