#include "rhadmin.h"

#include <vector>

#include "dbtables.h"
#include "dbtableset.h"
#include "rhframe.h"
#include "rhmaint.h"
#include "rhmsg.h"
#include "rhservice.h"

static const char kUsage[] = "admin { checkpoint | journal | stop }";

// copyin and copyout: every existing table file, every table locked.
static void CopyTables(RhFrame &f, int in, Error *e) {
  Options none;
  int n;
  StrPtr *rest;
  f.ParseRest(none, "", OPT_ONE, in ? "admin copyin prefix" : "admin copyout prefix", n, rest, e);
  if (e->Test()) return;
  StrBuf prefix(rest[0]);
  DbTableSet set(dbTables(), DBT_NTABLES);
  if (in)
    set.CopyFiles(prefix.Text(), "", e);
  else
    set.CopyFiles("", prefix.Text(), e);
}

// checkpoint and journal: as zqd -jc and -jj, into the server's journal.
static void RotateJournal(Rh *rh, RhFrame &f, int flag, Error *e) {
  Options o;
  int n;
  StrPtr *rest;
  f.ParseRest(o, "z", OPT_NONE | OPT_ONE,
              flag == 'c' ? "admin checkpoint [ -z ] [ arg ] " : "admin journal [ -z ] [ arg ] ", n,
              rest, e);
  if (e->Test()) return;
  std::vector<StrBuf> words;
  std::vector<char *> argv;
  for (int i = 0; i < n; i++) words.emplace_back(rest[i]);
  for (auto &w : words) argv.push_back(w.Text());
  argv.push_back(nullptr);
  RunJournalOp(rh->GetRhService()->GetJournal(), flag, o['z'] != nullptr, 0, n, argv.data(), e);
}

void rhUserAdmin(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_SOME, kUsage, 0, RH_SUPER};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;

  const StrPtr &op = *f.Argv(0);
  if (op == "stop") {
    // From a connection's process this signals the server, which shuts
    // down once no process writes; in a single-process server the accept
    // loop ends after this connection.
    if (Threading *t = rh->GetRhService()->GetThreading()) t->Cancel();
  } else if (op == "copyin" || op == "copyout") {
    CopyTables(f, op == "copyin", e);
  } else if (op == "checkpoint" || op == "journal") {
    RotateJournal(rh, f, op == "checkpoint" ? 'c' : 'j', e);
  } else {
    e->Set(MsgServer::Usage) << kUsage;
  }
  if (e->Test()) return;
  rh->EndCommand();
}
