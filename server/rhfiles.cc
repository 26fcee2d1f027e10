// The file reports: fstat, files and print, have, opened, where and dirs.

#include <memory>

#include "dbfmt.h"
#include "dmclient.h"
#include "dmfstat.h"
#include "dmlists.h"
#include "dmpathmaps.h"
#include "dmprotect.h"
#include "lbr.h"
#include "rh.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "rhreport.h"
#include "strdict.h"
#include "zqtag.h"

namespace {

// Answers the file listing commands over one shared course: a frame parses the options, Begin
// builds the path maps, and then a query is run over those maps for one argument at a time. An
// error in one argument, or in the paths or content of one record, is sent and the loop goes on; a
// query that fails returns with e set, which ends the command. CheckEmpty comes after the loop
// over the records. EndCommand is reached only when the arguments are done, not once the
// connection has dropped. The helpers at the top mainly serve fstat.
struct ErrRhFiles {
  static const ErrorId DirsWildcard;
};

const ErrorId ErrRhFiles::DirsWildcard = {ErrorOf(E_FAILED, 0, 0, 5, 0),
                                          "Wildcard ... not allowed by 'zq dirs'.  Use * instead."};

// The change number of -c, or 0 with changeGiven 0.
int ChangeOption(RhFrame &f, int *given, Error *e) {
  // The flag given is needed beside the number, because an absent -c and a number that parses to 0
  // both return 0.
  StrPtr *c = f.Opt('c');
  *given = c != nullptr;
  return c ? ParseChangeNumber(*c, e) : 0;
}

// Sets the argument; an error goes to the client and the argument is
// skipped (0).
int Argument(Rh *rh, RhFrame &f, int i, int allowance, Error *e) {
  // Null when the rule allows no argument and none came; SetArgument then gets the null, which
  // stands for the whole client view.
  StrPtr *arg = f.Argv(i);
  f.Maps()->SetArgument(arg, allowance, e);
  if (!e->Test()) return 1;
  rh->SendError(e);
  return 0;
}

// The file's depot path and its client path as fstat shows it: in client
// syntax with -P, none with -s or when the view maps no client file, else
// the local path. 0 for a record of no file or a local path that failed
// (the error sent).
int FstatPaths(Rh *rh, const DmpFstat *p, int syntaxP, int shortS, StrBuf *local,
               const StrPtr **depot, const StrPtr **clientVar) {
  // The order of the tests decides whose paths are shown: the opened record first, then the have
  // record, then the head revision.
  const StrPtr *client;
  int mapped = 1;
  if (p->openedPresent) {
    *depot = &p->working.WOdfile;
    client = &p->working.WOcfile;
  } else if (p->havePresent) {
    *depot = &p->have.HAdfile;
    client = &p->have.HAcfile;
  } else if (p->headPresent) {
    *depot = &p->rev.REdfile;
    client = &p->clientFile;
    // Only a file known by its head alone can lack a client file; for the other two cases mapped
    // stays 1.
    mapped = p->clientKnown;
  } else {
    // Here depot and clientVar are left unset, so the caller must not read them after a 0.
    return 0;
  }
  *clientVar = nullptr;
  // -P is tested before -s, so with both given the path is still sent, in client syntax.
  if (mapped && syntaxP) {
    *clientVar = client;
  } else if (mapped && !shortS) {
    local->Clear();
    // An error of its own keeps the handler's e untouched: one bad path costs this record, not the
    // command.
    Error le;
    rh->GetClient()->ClientToLocal(*client, local, &le);
    if (le.Test()) {
      rh->SendError(&le);
      return 0;
    }
    *clientVar = local;
  }
  return 1;
}

// The size of the head revision for -l: 1 with size set; a failure is sent.
int FstatSize(Rh *rh, const DmpFstat *p, StrBuf *size) {
  // -l says nothing for a file without a head revision or with head action 2, and no archive is
  // opened for it.
  if (!p->headPresent || p->rev.REaction == 2) return 0;
  Error le;
  // Opened in the same mode as print uses, so the size is that of the expanded content.
  Lbr *lbr = RhOpenLbr(rh, p->rev, RHL_EXPAND, &le);
  size->Clear();
  if (lbr) lbr->FileSize(size, &le);
  delete lbr;
  if (!le.Test()) return 1;
  rh->SendError(&le);
  return 0;
}

// Sets the file's variables, its other opens taken from the query, and
// sends them.
void SendFstatFile(Rh *rh, DmFstat *q, const DmpFstat *p, const StrPtr &depot,
                   const StrPtr *clientVar, const StrPtr *size, StrBuf *who) {
  // From here to Invoke the variables belong to one pending call; nothing else may be sent in
  // between.
  rh->SetVar("depotFile", depot);
  if (clientVar) rh->SetVar("clientFile", *clientVar);
  if (p->headPresent) {
    rh->SetVar("headAction", FmtAction(p->rev.REaction));
    rh->SetVar("headType", FmtFileType(p->rev.REtype));
    rh->SetVar("headTime", p->rev.REdate);
    rh->SetVar("headRev", FmtRevNumber(p->rev.RErev));
    rh->SetVar("headChange", FmtChangeNumber(p->rev.REchange));
  }
  // The head, have and opened groups are independent: a file that is synced and open sends all
  // that are present.
  if (p->havePresent) rh->SetVar("haveRev", FmtRevNumber(p->have.HArev));
  if (p->openedPresent) {
    rh->SetVar("action", FmtAction(p->working.WOaction));
    rh->SetVar("change", FmtChangeNumber(p->working.WOchange));
  }
  if (p->unresolved) rh->SetVar("unresolved");
  int n = 0;
  // The locks come from the query, not from p, so q must still stand on the file that p describes.
  while (const DmrLocks *l = q->NextLock()) {
    who->Clear();
    *who << l->LOuser << "@" << l->LOclient;
    rh->SetVar("otherOpen", n, *who);
    rh->SetVar("otherAction", n, FmtAction(l->LOaction));
    n++;
  }
  // The same name without an index carries the count: two other opens give entries 0 and 1 and
  // then the value 2. With none, it is not set.
  if (n) rh->SetVar("otherOpen", n);
  if (p->lockState == 1) rh->SetVar("ourLock");
  if (p->lockState == 2) rh->SetVar("otherLock");
  // A null size means that -l was not given or that the size could not be had; the record goes out
  // without it.
  if (size) rh->SetVar("fileSize", *size);
  rh->Invoke(Rh::c_FstatInfo);
}

}  // namespace

void rhUserFstat(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "Cc:lHPsW", OPT_SOME, "fstat [-c changelist#] [-C -l -H -P -s -W] file[rev]...", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  int changeGiven;
  // Checked before Begin, so a bad number ends the command before any prologue, path maps or
  // password challenge.
  int change = ChangeOption(f, &changeGiven, e);
  if (e->Test()) return;
  f.Begin(e);
  if (e->Test()) return;
  int syntaxP = f.Opt('P') != nullptr, shortS = f.Opt('s') != nullptr;
  // The last result is freed after the reply: the client need not wait
  // while a large one is taken apart.
  std::unique_ptr<DmFstat> held;
  for (int i = 0; i < f.Argc(); i++) {
    if (!Argument(rh, f, i, DRA_ANY, e)) continue;
    // Frees the previous argument's result before the next query is built; the reset below alone
    // would hold both at once.
    held.reset();
    DmFstatOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    o.mappedOnly = f.Opt('C') != nullptr;
    o.onClientOnly = f.Opt('H') != nullptr;
    o.openedOnly = f.Opt('W') != nullptr;
    held.reset(new DmFstat(f.Maps(), o, e));
    DmFstat &q = *held;
    if (e->Test()) return;
    // Each record's variables go straight into the call: what may fail
    // (the local path, the file size) is worked out first, so an error
    // sent on its own never carries a half-set record.
    StrBuf local, size, who;
    while (const DmpFstat *p = q.NextFile(e)) {
      if (rh->Dropped()) return;
      const StrPtr *depot, *clientVar;
      if (!FstatPaths(rh, p, syntaxP, shortS, &local, &depot, &clientVar)) continue;
      // A failed size does not drop the record: its error has been sent, and sized is 0.
      int sized = f.Opt('l') && FstatSize(rh, p, &size);
      SendFstatFile(rh, &q, p, *depot, clientVar, sized ? &size : nullptr, &who);
    }
    if (e->Test() || rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

// Serves two commands told apart by the row's variant. Print sends content and so asks for RT_READ
// in place of the listing right in def.
void rhUserFiles(Rh *rh, Error *e) {
  static const RhCommandDef def = {"qo:", OPT_SOME, "files/print [-o localFile -q] files...", 0,
                                   RT_LIST};
  int print = rh->CommandVariant() == RHF_PRINT;
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  f.Begin(e, 1, print ? RT_READ : RT_LIST);
  if (e->Test()) return;
  StrPtr *local = f.Opt('o');
  // -q counts only for print; files accepts it and still lists.
  int quiet = print && f.Opt('q');
  for (int i = 0; i < f.Argc(); i++) {
    if (!Argument(rh, f, i, DRA_ANY, e)) continue;
    DmFiles q(f.Maps(), e);
    if (e->Test()) return;
    StrBuf line;
    while (const DmrRev *r = (const DmrRev *)q.Next(e)) {
      if (rh->Dropped()) return;
      // Tested before the header line, so a revision with action 2 gives neither a line nor
      // content.
      if (print && r->REaction == 2) continue;
      if (!quiet) {
        q.Format(r, &line);
        rh->OutputData(line);
      }
      if (!print) continue;
      // Fresh for each revision, so one that cannot be opened or sent is reported and the next is
      // still printed.
      Error le;
      Lbr *lbr = RhOpenLbr(rh, *r, RHL_EXPAND, &le);
      if (!lbr) {
        rh->SendError(&le);
        continue;
      }
      if (local) {
        // The client writes only the file its user named: the server
        // sends that name back as it came.
        rh->SetVar(ZQTag::v_path, *local);
        rh->SetTypeVar(r->REtype, 0);
        rh->SetPermsVar(r->REtype, 0);
        rh->SetTimeVar(*r);
        RhSendLbrFile(rh, "print", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile,
                      &le);
      } else {
        int level = rh->ProtocolLevel();
        // Binary output needs the client variable, level 4 or more, and either the low type bit or
        // one of the option bits. A file of type 1 goes out as binary at level 4 but as text at
        // level 3.
        int binary = rh->GetProtocol(ZQTag::v_client) && level >= 4 &&
                     ((r->REtype & 1) || (rh->ClientOptions() & 0x710));
        const char *out = binary ? ZQTag::c_OutputBinary : ZQTag::c_OutputText;
        // No open or close function is named here, which is why the closing call is made by hand
        // below.
        RhSendLbrFile(rh, nullptr, lbr, nullptr, out, nullptr, &le);
        // The closing call carries an empty data: clients require it.
        if (!le.Test() && !rh->Dropped()) {
          rh->SetVar(ZQTag::v_commit, "");
          rh->SetVar(ZQTag::v_data, "");
          rh->Invoke(out);
        }
      }
      // The archive handle is owned here and freed after either way of sending, whether or not
      // that failed.
      delete lbr;
      rh->SendError(&le);
    }
    if (e->Test() || rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

void rhUserHave(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_ANY, "have [files...]", 1, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  // No test is needed after Parse: Begin returns at once when e is already set.
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    if (!Argument(rh, f, i, DRA_NONE1, e)) continue;
    DmHave q(f.Maps(), e);
    if (e->Test()) return;
    StrBuf line, local;
    while (const DmrHave *h = (const DmrHave *)q.Next(e)) {
      if (rh->Dropped()) return;
      Error le;
      // The have record holds a client path, while the line shows the local one; a path that
      // cannot be converted skips its record.
      rh->GetClient()->ClientToLocal(h->HAcfile, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      q.Format(h, local, &line);
      rh->OutputData(line);
    }
    if (e->Test() || rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

void rhUserOpened(Rh *rh, Error *e) {
  static const RhCommandDef def = {"ac:", OPT_ANY, "opened [ -a -c changelist# ] [ files... ]", 1,
                                   RT_LIST};
  static const RhCommandDef defAll = {"ac:", OPT_ANY, "opened [ -a -c changelist# ] [ files... ]",
                                      0, RT_LIST};
  // The options are parsed twice because -a decides which definition applies: with it the client
  // workspace need not exist. The probe never calls Begin, so it has no path maps and leaves those
  // of the command alone.
  RhFrame probe(rh, def);
  probe.Parse(e);
  if (e->Test()) return;
  int all = probe.Opt('a') != nullptr;
  RhFrame f(rh, all ? defAll : def);
  f.Parse(e);
  if (e->Test()) return;
  int changeGiven;
  int change = ChangeOption(f, &changeGiven, e);
  if (e->Test()) return;
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    if (!Argument(rh, f, i, DRA_NONE1, e)) continue;
    DmOpenedOptions o;
    o.allClients = all;
    o.changeGiven = changeGiven;
    o.change = change;
    DmOpened q(f.Maps(), o, e);
    if (e->Test()) return;
    StrBuf line;
    StrBufDict r;
    // Inside this loop o is the record and hides the options of the same name.
    while (const DmpOpened *o = (const DmpOpened *)q.Next(e)) {
      if (rh->Dropped()) return;
      if (rh->IsTagged()) {
        const DmrWorking &w = o->working;
        // The dictionary is reused, and ourLock is set only for some records; without the clearing
        // it would carry over to the next file.
        r.Clear();
        r.SetVar("depotFile", w.WOdfile);
        r.SetVar("clientFile", w.WOcfile);
        r.SetVar("rev", FmtRevNumber(w.WOwrev));
        r.SetVar("action", FmtAction(w.WOaction));
        r.SetVar("change", FmtChangeNumber(w.WOchange));
        r.SetVar("type", FmtFileType(w.WOtype));
        r.SetVar("user", w.WOuser);
        r.SetVar("client", w.WOclient);
        if (o->locks.LOislocked) r.SetVar("ourLock");
        rh->OutputStat(&r);
      } else {
        q.Format(o, &line);
        rh->OutputData(line);
      }
    }
    if (e->Test() || rh->Dropped()) return;
    // A tagged client gets no message for an argument that matched nothing, just no records.
    if (!rh->IsTagged()) {
      q.CheckEmpty(f.Argv(i), e);
      rh->SendError(e);
    }
  }
  rh->EndCommand();
}

void rhUserWhere(Rh *rh, Error *e) {
  static const RhCommandDef def = {"T:", OPT_ANY, "where [files...]", 1, DM_RIGHT_ANY};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  StrPtr *tag = f.Opt('T');
  StrRef dots("...");
  for (int i = 0; i < f.Argc(); i++) {
    // A missing argument becomes the pattern itself rather than null, so SetArgument and
    // CheckEmpty both get a text.
    const StrPtr *arg = f.Argv(i) ? f.Argv(i) : &dots;
    f.Maps()->SetArgument(arg, DRA_NONE1, e);
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    DmWhere q(f.Maps());
    DmpWhere w;
    StrBuf line, local;
    StrBufDict r;
    for (;;) {
      Error le;
      // Next can yield an entry and set le as well; the entry is then reported as an error and the
      // loop goes on.
      if (!q.Next(&w, &le)) break;
      if (rh->Dropped()) return;
      if (!le.Test()) rh->GetClient()->ClientToLocal(w.clientPath, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      // The form depends on -T here, not on IsTagged as in opened and dirs.
      if (!tag) {
        q.Format(w, local, &line);
        rh->OutputData(line);
        continue;
      }
      r.Clear();
      r.SetVar("tag", *tag);
      if (w.type == 1) r.SetVar("unmap");
      r.SetVar("depotFile", w.depotPath);
      r.SetVar("clientFile", w.clientPath);
      r.SetVar("path", local);
      rh->OutputStat(&r);
    }
    if (rh->Dropped()) return;
    if (!tag) {
      q.CheckEmpty(arg, e);
      rh->SendError(e);
    }
  }
  rh->EndCommand();
}

void rhUserDirs(Rh *rh, Error *e) {
  static const RhCommandDef def = {"CDH", OPT_SOME, "dirs [-C -D -H] dirs...", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  int deleted = f.Opt('D') != nullptr;
  // A client that sends a value below 4 gets deleted directories as if -D were given: 3 turns it
  // on, 4 leaves it to the option.
  if (StrPtr *wingui = rh->GetProtocol(ZQTag::p_wingui))
    if (wingui->Atoi() < 4) deleted = 1;
  // The query reads two sets of maps side by side, so the second needs an object of its own, built
  // with the same right.
  DmPathMaps second(rh->GetHandle(), rh->GetDepotMap(), rh->GetClient(), RT_LIST, e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    StrBuf a(*f.Argv(i));
    f.Maps()->ParseRevisions(&a, DRA_ANY, e);
    // Must come before the append below, whose own dots would make every argument fail.
    if (!e->Test() && strstr(a.Text(), "...")) e->Set(ErrRhFiles::DirsWildcard);
    if (!e->Test()) {
      a.Append("/...");
      f.Maps()->MapArgument(a, e);
    }
    StrBuf b(*f.Argv(i));
    if (!e->Test()) second.ParseRevisions(&b, DRA_ANY, e);
    if (!e->Test()) {
      b.Append("///...");
      second.MapArgument(b, e);
    }
    // One test covers both patterns, since each step is skipped once an earlier one has failed.
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    DmDirsOptions o;
    o.mappedOnly = f.Opt('C') != nullptr;
    o.includeDeleted = deleted;
    o.onClient = f.Opt('H') != nullptr;
    DmDirs q(f.Maps(), &second, o, e);
    if (e->Test()) return;
    StrBufDict r;
    StrBuf line;
    // This Next takes no error, so after the loop only a dropped connection needs testing.
    while (const DmpDirs *d = (const DmpDirs *)q.Next()) {
      if (rh->Dropped()) return;
      if (rh->IsTagged()) {
        r.Clear();
        r.SetVar("dir", d->DIdir);
        rh->OutputStat(&r);
      } else {
        rh->OutputData(d->DIdir);
      }
    }
    if (rh->Dropped()) return;
    if (!rh->IsTagged()) {
      q.CheckEmpty(f.Argv(i), e);
      rh->SendError(e);
    }
  }
  rh->EndCommand();
}
