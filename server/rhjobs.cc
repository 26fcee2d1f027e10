// The job commands around the job form: fix, fixes, jobs, search, and index with its callback
// dm-Index.

#include "rhjobs.h"

#include "dbfmt.h"
#include "dmclient.h"
#include "dmfixes.h"
#include "dmhandle.h"
#include "dmjobexpr.h"
#include "dmjobtemplate.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "dmxsearch.h"
#include "rh.h"
#include "rhframe.h"
#include "rhmsg.h"
#include "strdict.h"
#include "zqtag.h"

// Raised by rhUserJobs when -s comes together with -e; -s alone is still accepted there. Both
// parameters get the same status word, so "-s open" yields "'jobs -s open' no longer supported;
// use 'jobs -e status=open'."
extern const ErrorId kJobsS = {ErrorOf(E_FAILED, 2, 1, 7, 0),
                               "'jobs -s %1' no longer supported; use 'jobs -e status=%2'."};

// fix

void rhUserFix(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "c:ds:", OPT_SOME, "fix [ -d ] [ -s status ] -c changelist# jobName ...", 0, RT_OPEN};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  // The option string lets -c be absent, so its presence is enforced here, before Begin: a call
  // without it ends with the usage text and the command is not begun.
  if (!f.Opt('c')) {
    e->Set(MsgServer::Usage) << def.usage;
    return;
  }
  f.Begin(e);
  if (e->Test()) return;
  int change = ParseChangeNumber(*f.Opt('c'), e);
  if (e->Test()) return;
  // One DmFix serves the whole argument list, so the change and the -s status (null when not
  // given) are the same for each job named.
  DmFix fix(f.Maps(), change, f.Opt('s'), e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    // A fresh Error per job keeps a failure out of e. The bad job is reported to the client, the
    // loop goes on with the next name, and EndCommand is still reached.
    Error one;
    StrBuf msg;
    if (f.Opt('d'))
      fix.DeleteFix(*f.Argv(i), &msg, &one);
    else
      fix.AddFix(*f.Argv(i), &msg, &one);
    if (one.Test())
      rh->SendError(&one);
    else
      rh->OutputData(msg);
  }
  rh->EndCommand();
}

// fixes

void rhUserFixes(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "c:ij:", OPT_ANY, "fixes [-i] [-c changelist# -j jobName] [files...] ", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  f.Begin(e);
  if (e->Test()) return;
  StrBuf job;
  int change = 0;
  if (StrPtr *j = f.Opt('j')) {
    // The name is checked in a copy, under a flag that asks for blanks to become underscores. The
    // query gets this copy through o.job, not the text the user typed.
    job.Set(*j);
    CheckIdentifier(job, IDF_BLANK_TO_UNDERSCORE, e);
  }
  if (StrPtr *c = f.Opt('c')) change = ParseChangeNumber(*c, e);
  // This one test covers both the job name and the change number parsed above.
  if (e->Test()) return;
  DmFixesOptions o;
  o.job = f.Opt('j') ? &job : nullptr;
  o.changeGiven = f.Opt('c') != nullptr;
  o.change = change;
  o.follow = f.Opt('i') != nullptr;
  for (int i = 0; i < f.Argc(); i++) {
    int files;
    // An argument that ListArgument turns down is skipped and the next one is tried. For the
    // others it sets files, which tells the query whether a file argument was given.
    if (!f.ListArgument(i, &files, e)) continue;
    o.filesGiven = files;
    DmFixes q(f.Maps(), o, e);
    if (e->Test()) return;
    StrBuf line;
    StrBufDict r;
    while (const DmrFix *fx = (const DmrFix *)q.Next()) {
      // A lost connection ends the command at once, without EndCommand, since nobody is left to
      // read it.
      if (rh->Dropped()) return;
      if (rh->IsTagged()) {
        r.Clear();
        r.SetVar("Job", fx->FXjob);
        r.SetVar("Change", fx->FXchange);
        r.SetVar("Date", fx->FXdate);
        r.SetVar("User", fx->FXuser);
        r.SetVar("Client", fx->FXclient);
        r.SetVar("Status", fx->FXstatus);
        rh->OutputStat(&r);
      } else {
        q.Format(fx, &line);
        rh->OutputData(line);
      }
    }
    if (rh->Dropped()) return;
  }
  rh->EndCommand();
}

// jobs

void rhUserJobs(Rh *rh, Error *e) {
  static const RhCommandDef def = {"e:ilm:rRs:", OPT_ANY,
                                   "jobs [-e query -i -l -m count -r] [files...]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  StrBuf expr;
  int hasExpr = 0;
  if (StrPtr *x = f.Opt('e')) {
    expr.Set(*x);
    hasExpr = 1;
  }
  if (StrPtr *s = f.Opt('s')) {
    // -s is rewritten as a query: "-s open" becomes the expression "status=open" and from then on
    // behaves like -e. With both given there would be two expressions for one slot, hence the
    // error.
    if (hasExpr) {
      e->Set(kJobsS) << *s << *s;
      return;
    }
    expr.Set("status=");
    expr.Append(*s);
    hasExpr = 1;
  }
  int most = 0;
  if (StrPtr *m = f.Opt('m')) {
    most = ParseMaxResults(*m, e);
    if (e->Test()) return;
  }
  // -R is accepted by the option string but not named in the usage text. It raises the right asked
  // of Begin from RT_LIST to RT_SUPER, because it rewrites jobs instead of listing them.
  int upgrade = f.Opt('R') != nullptr;
  f.Begin(e, 1, upgrade ? RT_SUPER : RT_LIST);
  if (e->Test()) return;
  DmJobTemplate tmpl(rh->GetHandle(), e);
  if (e->Test()) return;
  // The template's definition is set for a client that announced specstring, before the first job
  // goes out.
  if (rh->GetProtocol("specstring")) rh->SetVar("specdef", tmpl.SpecDef());
  DmJobsOptions o;
  o.expr = hasExpr ? &expr : nullptr;
  o.follow = f.Opt('i') != nullptr;
  o.reverse = f.Opt('r') != nullptr;
  o.most = most;
  for (int i = 0; i < f.Argc(); i++) {
    int files;
    if (!f.ListArgument(i, &files, e)) continue;
    o.filesGiven = files;
    DmJobs q(f.Maps(), o, &tmpl, e);
    if (e->Test()) return;
    StrBuf line;
    StrBufDict r;
    while (const DmrJob *j = (const DmrJob *)q.Next()) {
      if (rh->Dropped()) return;
      // The upgrade is tested first, so with -R neither tagged output nor -l has an effect. A job
      // named job1 is answered with "job1...", sent after UpgradeJob has succeeded; a failure ends
      // the loop with that job unannounced.
      if (upgrade) {
        line.Set(j->JOjob);
        line.Append("...");
        tmpl.UpgradeJob(j->JOjob, e);
        if (e->Test()) return;
        rh->OutputData(line);
      } else if (rh->IsTagged()) {
        // The fields come from the template and the row, so without the Clear a field set for the
        // last job could show up under this one.
        r.Clear();
        tmpl.FormatVars(*j, &r, e);
        if (e->Test()) return;
        rh->OutputStat(&r);
      } else {
        q.FormatJob(j, f.Opt('l') != nullptr, &line);
        rh->OutputData(line);
      }
    }
    if (rh->Dropped()) return;
  }
  rh->EndCommand();
}

// search

void rhUserSearch(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_SOME, "search words ...", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  f.Begin(e);
  if (e->Test()) return;
  // The words are joined with single blanks into one expression: the arguments "disk" and "full"
  // are parsed as "disk full".
  StrBuf text;
  for (int i = 0; i < f.Argc(); i++) {
    if (i) text.Append(" ");
    text.Append(*f.Argv(i));
  }
  // The tree belongs to this function and is deleted even when Parse failed, in case it returned
  // part of one; deleting null does nothing.
  JobExpr *root = JobExpr::Parse(text, e);
  if (e->Test()) {
    delete root;
    return;
  }
  DbRecordArray *hits = DmxSearch::Search(rh->GetHandle(), root, nullptr, e);
  if (!e->Test())
    for (int i = 0; hits && i < hits->Count() && !rh->Dropped(); i++)
      rh->OutputData(StrRef(hits->Field(0).GetData(hits->Get(i))));
  // Both results are freed before e is tested, so a failed search leaks neither. hits may be null,
  // which the loop above allows for.
  delete hits;
  delete root;
  if (e->Test()) return;
  rh->EndCommand();
}

// index

void rhUserIndex(Rh *rh, Error *e) {
  static const RhCommandDef def = {"a:d", OPT_ONE, "index [ -a attrib ] [ -d ] name", 0, RT_OPEN};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  f.Begin(e);
  if (e->Test()) return;
  // dm-Index runs the prologue again with these.
  rh->CopyClientVars();
  // The variable is a flag: rhDmIndex looks at whether it exists, not at its value, so it must
  // stay unset when -d was not given.
  if (f.Opt('d')) rh->SetVar("delete", "");
  if (StrPtr *a = f.Opt('a')) rh->SetVar("attrib", *a);
  rh->SetVar("value", *f.Argv(0));
  // The command does not end here. The client is asked for the text and told to answer with
  // dm-Index, and rhDmIndex then does the indexing and sends EndCommand.
  rh->SetVar(ZQTag::v_confirm, "dm-Index");
  rh->Invoke(ZQTag::c_InputData);
}

// Second half of index. The name and the text must be present, or e is set; delete and attrib are
// optional, and a missing attrib counts as 0.
void rhDmIndex(Rh *rh, Error *e) {
  StrPtr *del = rh->GetVar("delete");
  StrPtr *attrib = rh->GetVar("attrib");
  StrPtr *value = rh->GetVar("value", e);
  StrPtr *data = rh->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  // Everything the client sent is copied or reduced to an int here, ahead of Begin, so nothing
  // below depends on the variables again.
  StrBuf name(*value), text(*data);
  int code = attrib ? attrib->Atoi() : 0;
  int deleting = del != nullptr;
  static const RhCommandDef def = {"", OPT_OPT, "index [ -a attrib ] [ -d ] name", 0, RT_OPEN};
  RhFrame f(rh, def);
  f.Begin(e);
  if (e->Test()) return;
  CheckIdentifier(name, IDF_BLANK_TO_UNDERSCORE, e);
  if (e->Test()) return;
  // The text goes into one of two slots, the first for words to add and the second for words to
  // delete, and the other slot is null. The count returned covers whichever was done, which is why
  // the message says added/deleted.
  int n = rh->GetHandle()->IndexJobWords(deleting ? nullptr : &text, deleting ? &text : nullptr,
                                         code, name, e);
  if (e->Test()) return;
  StrBuf msg;
  msg << n << " words added/deleted.";
  rh->OutputInfo(msg);
  rh->EndCommand();
}
