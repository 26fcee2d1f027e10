// zqd: the server's main. Reads the environment and the command line,
// changes into the server root and runs a maintenance mode or serves.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "enviro.h"
#include "error.h"
#include "ident.h"
#include "options.h"
#include "rcsimport.h"
#include "rhmaint.h"
#include "rhserve.h"
#include "strbuf.h"
#include "workdir.h"

static const char kFlags[] = "?dfhij:J:L:mp:qv:r:sVx:z";
static const char kUsageHint[] = "zqd -h for usage.";

static const char kUsage[] =
    "Usage:\n"
    "\n"
    "    zqd [ options ]\n"
    "        Starts the server, or runs one of the maintenance options.\n"
    "\n"
    "    zqd -j? [ -z ] [ args ... ]\n"
    "        Dumps, checkpoints, saves or restores the database.\n"
    "\n"
    "Server options:\n"
    "    -d            Run as a daemon (fork first, then run)\n"
    "    -f            Run as a single-threaded (non-forking) server\n"
    "    -i            Run for inetd (socket on stdin/stdout)\n"
    "    -q            Run quietly (no startup messages)\n"
    "    -s            Accepted and ignored\n"
    "    -xu           Run database upgrades and exit\n"
    "    -xv           Verify every table file and exit\n"
    "    -xx [ table [ table ] ]\n"
    "                  Check related tables; the deletes that mend them go to jnl.fix\n"
    "    -xf 4164 | 3104 change | 925\n"
    "                  Run a database repair and exit\n"
    "    -m archive ...\n"
    "                  Dump the metadata of RCS archives as journal records\n"
    "\n"
    "Checkpointing options:\n"
    "    -jc [ prefix ]  Checkpoint the database and save and truncate the journal\n"
    "    -jd file        Dump every table into the file (a FIFO or device is\n"
    "                    written in place, a symbolic link refused)\n"
    "    -jd -           Dump every table to standard output\n"
    "    -jj [ prefix ]  Save and truncate the journal\n"
    "    -jr file ...    Restore from checkpoint and journal files (-f: force)\n"
    "    -z              Compress (gzip) the checkpoint and journal files\n"
    "\n"
    "General Options:\n"
    "    -h -?         Print this message\n"
    "    -V            Print the server version\n"
    "    -J journal    Journal file name (ZQJOURNAL, default journal)\n"
    "    -L log        Error log file (ZQLOG, default standard error)\n"
    "    -p port       Port to listen on (ZQPORT, default 1666)\n"
    "    -r root       Server root directory (ZQROOT, default .)\n"
    "    -v level      Debug levels: a number, or facility=number\n";

// Settings come from the environment cache; a value that is set but
// empty counts as unset.
static const char *Setting(const char *name) {
  return enviro.Get(name);
}

// The string settings: each has a variable and a flag, the flag winning;
// the journal and the log also say that they were given.
struct StringSetting {
  const char *var;
  char flag;
  StrBuf RhSettings::*value;
  int RhSettings::*given;
};

static const StringSetting kStringSettings[] = {
    {"ZQPORT", 'p', &RhSettings::port, nullptr},
    {"ZQROOT", 'r', &RhSettings::root, nullptr},
    {"ZQJOURNAL", 'J', &RhSettings::journal, &RhSettings::hasJournal},
    {"ZQLOG", 'L', &RhSettings::log, &RhSettings::hasLog},
};

static void SetString(RhSettings *s, const StringSetting &row, const StrPtr &v) {
  (s->*row.value).Set(v);
  if (row.given) s->*row.given = 1;
}

static void FromEnvironment(RhSettings *s) {
  for (const StringSetting &row : kStringSettings)
    if (const char *v = Setting(row.var)) SetString(s, row, StrRef(v));
  if (const char *v = Setting("ZQFIRSTWAIT")) {
    int n = atoi(v);
    if (n > 0) s->firstWait = n;
  }
  if (const char *v = Setting("ZQDEBUG")) {
    StrBuf words(v);
    char *w[10];
    int n = StrOps::Words(words, w, 10);
    for (int i = 0; i < n; i++) zqdebug.SetLevel(w[i]);
  }
}

// Parses the flags; without a maintenance mode no argument may be left.
static void ParseFlags(int &argc, char **&argv, Options *opts, Error *e) {
  opts->Parse(argc, argv, kFlags, OPT_OPT, kUsageHint, e);
  e->Abort();
  Options &o = *opts;
  if (o['m'] || o['j'] || o['x']) return;
  Options none;
  none.Parse(argc, argv, "", OPT_NONE, kUsageHint, e);
  e->Abort();
}

// Options win over the environment, the environment over the defaults.
static void FromOptions(Options &opts, RhSettings *s) {
  for (int i = 0; StrPtr *v = opts.GetValue('v', i); i++) zqdebug.SetLevel(v->Text());
  for (const StringSetting &row : kStringSettings)
    if (StrPtr *v = opts[row.flag]) SetString(s, row, *v);
  if (opts['d']) s->threadMode = RhSettings::kDaemon;
  if (opts['f']) s->threadMode = RhSettings::kSingle;
  if (opts['i']) {
    s->port.Set("rsh");
    s->quiet = 1;
    s->inetd = 1;
  }
  for (int i = 0; opts.GetValue('q', i); i++) s->quiet++;
}

// Runs the mode the flags ask for, or serves; answers the exit status.
static int RunMode(Options &opts, RhSettings &s, int argc, char **argv, Error *e) {
  const char *journal = s.hasJournal ? s.journal.Text() : nullptr;
  if (opts['V']) {
    if (e->Test()) e->Report();
    e->Clear();
    StrBuf msg;
    ident.GetMessage(&msg);
    fputs(msg.Text(), stdout);
    return 0;
  }
  if (opts['m']) {
    // The dump reads the named archives; a bad root does not stop it.
    if (e->Test()) e->Report();
    e->Clear();
    return DumpRcsMetadata(argc, argv, e);
  }
  if (StrPtr *j = opts['j']) {
    e->Abort();
    RunJournalOp(journal, j->Text()[0], opts['z'] != nullptr, opts['f'] != nullptr, argc, argv, e);
    e->Abort();
    return 0;
  }
  if (StrPtr *x = opts['x']) {
    e->Abort();
    RunMaintenanceOp(journal, x->Text()[0], argc, argv, e);
    e->Abort();
    return 0;
  }
  e->Abort();
  return RhServe(s, e);
}

int main(int argc, char **argv) {
  // The program name is not an argument.
  argc--;
  argv++;

  Error::SetTag("Ostrand server");
  ident.Set("@(#)ZQD/LINUX24X86/2001.1/24277", "2001/07/09");

  enviro.BeServer();
  RhSettings s;
  FromEnvironment(&s);

  Error e;
  Options opts;
  ParseFlags(argc, argv, &opts, &e);
  if (opts['h'] || opts['?']) {
    fputs(kUsage, stdout);
    return 0;
  }
  FromOptions(opts, &s);

  // A bad root is an error only for the modes that use it (not -V).
  ChangeDir(s.root, &e);
  if (e.Test()) e.Set(ErrServer::RootInvalid);
  return RunMode(opts, s, argc, argv, &e);
}
