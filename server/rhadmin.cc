// admin: a super user stops the server or works on its table files and journal.

#include "rhadmin.h"

#include <vector>

#include "dbtableset.h"
#include "dmhandle.h"
#include "pathguard.h"
#include "rhdbmaint.h"
#include "rhframe.h"
#include "rhmsg.h"
#include "rhservice.h"

static const char kUsage[] = "admin { checkpoint | journal | stop }";
// Saving a journal that does not exist would only move the counter and
// report success.
static const ErrorId kNoJournal = {
    ErrorOf(E_FAILED, 0, 1, 7, 0),
    "This server keeps no journal to save: start it with -J, or with the file 'journal' in its "
    "root."};

// The progress lines of a rotation go to the client that asked for it.
class ClientLines : public RhMaintOutput {
 public:
  explicit ClientLines(Rh *r) : rh(r) {}
  void Line(const StrPtr &text) override {
    int n = text.Length();
    if (n && text[n - 1] == '\n') n--;
    rh->OutputInfo(StrRef(text.Text(), n));
  }

 private:
  Rh *rh;
};

// copyin and copyout: every existing table file, every table locked. The
// prefix comes from a client: its files must lie inside the server root.
static void CopyTables(Rh *rh, RhFrame &f, int in, Error *e) {
  Options none;
  int n;
  StrPtr *rest;
  f.ParseRest(none, "", OPT_ONE, in ? "admin copyin prefix" : "admin copyout prefix", n, rest, e);
  if (e->Test()) return;
  StrBuf prefix(rest[0]);
  PathGuard guard;
  guard.SetRoot(StrRef("."));
  StrBuf probe;
  probe << prefix << "db.counters";
  if (!guard.Check(probe, 0, e)) return;
  // The connection's own tables, so that it reads nothing stale afterwards.
  DbTableSet *set = rh->GetHandle()->Tables();
  if (in)
    set->CopyFiles(prefix.Text(), "", e);
  else
    set->CopyFiles("", prefix.Text(), e);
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
  if (flag == 'j' && !rh->GetHandle()->Journal()) {
    e->Set(kNoJournal);
    return;
  }
  StrBuf prefix;
  if (n) prefix.Set(rest[0]);
  ClientLines lines(rh);
  RotateJournalForClient(rh->GetRhService()->GetJournal(), flag, o['z'] != nullptr,
                         n ? prefix.Text() : nullptr, &lines, e);
}

void rhUserAdmin(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_SOME, kUsage, 0, RT_SUPER};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;

  const StrPtr &op = *f.Argv(0);
  if (op == "stop") {
    // Nothing may follow: a mistyped command must not stop the server.
    Options none;
    int n;
    StrPtr *rest;
    f.ParseRest(none, "", OPT_NONE, kUsage, n, rest, e);
    if (e->Test()) return;
    // From a connection's process this signals the server, which shuts
    // down once no process writes; in a single-process server the accept
    // loop ends after this connection.
    if (Threading *t = rh->GetRhService()->GetThreading()) t->Cancel();
  } else if (op == "copyin" || op == "copyout") {
    CopyTables(rh, f, op == "copyin", e);
  } else if (op == "checkpoint" || op == "journal") {
    RotateJournal(rh, f, op == "checkpoint" ? 'c' : 'j', e);
  } else {
    e->Set(MsgServer::Usage) << kUsage;
  }
  if (e->Test()) return;
  rh->EndCommand();
}
