// The change and history reports: describe, filelog, integrated and
// resolved.

#include "dbfmt.h"
#include "dmchanges.h"
#include "dmclient.h"
#include "dmfilelog.h"
#include "dmpathmaps.h"
#include "dmresolved.h"
#include "lbr.h"
#include "rh.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "rhreport.h"
#include "strdict.h"

// The tagged form of one change: its fields and, once submitted, its files.
static void TaggedDescribe(Rh *rh, DmDescribe &q, const DmpDescribe *d, int submitted) {
  StrBufDict r;
  r.SetVar("change", d->change.CHchange);
  r.SetVar("user", d->change.CHuser);
  r.SetVar("client", d->change.CHclient);
  r.SetVar("time", d->change.CHdate);
  r.SetVar("desc", q.Description());
  r.SetVar("status", submitted ? "submitted" : "pending");
  // submitted does not change in the loop: a pending change skips it altogether, and a submitted
  // one leaves by the break when NextRev has no more. The four variables of a file share the index
  // n, so a reader can match them up.
  for (int n = 0; submitted;) {
    const DmpDescribeRev *fr = q.NextRev();
    if (!fr) break;
    r.SetVar("depotFile", n, fr->rev.REdfile);
    r.SetVar("action", n, FmtAction(fr->rev.REaction));
    r.SetVar("type", n, FmtFileType(fr->rev.REtype));
    r.SetVar("rev", n, FmtRevNumber(fr->rev.RErev));
    n++;
  }
  rh->OutputStat(&r);
}

// The jobs a change fixes, under their heading when there are any.
static void OutputDescribeFixes(Rh *rh, DmDescribe &q) {
  StrBuf text;
  int fixes = 0;
  while (const DmpDescribeFix *fx = q.NextFix()) {
    // The heading goes out with the first fix only, so a change without fixes prints nothing here.
    if (!fixes++) rh->OutputText(StrRef("\nJobs fixed ...\n"));
    q.FormatFix(fx, &text);
    StrBuf line;
    line << "\n" << text;
    rh->OutputText(line);
  }
}

// Each changed file against its previous revision, with the diff flags;
// answers 0 when the client has gone.
static int OutputDescribeDiffs(Rh *rh, DmDescribe &q, const char *flags) {
  rh->OutputText(StrRef("\nDifferences ...\n"));
  StrBuf text;
  while (const DmpDescribeRev *fr = q.NextDiffRev()) {
    // Tested before each file, since opening and comparing two revisions is the costly part and is
    // wasted once the client has gone.
    if (rh->Dropped()) return 0;
    q.FormatDiffHeader(fr, &text);
    rh->OutputText(text);
    // The header has already been sent, so a file that cannot be compared is still listed.
    if (!fr->diffable) continue;
    // Each file has its own error: a revision that fails to open is reported to the client and the
    // loop goes on with the next file.
    Error le;
    Lbr *a = RhOpenLbr(rh, fr->prev, RHL_EXPAND, &le);
    // The second revision is opened only if the first was, and the diff runs only with both.
    // Either pointer may be null at the deletes, which is harmless.
    Lbr *b = a ? RhOpenLbr(rh, fr->rev, RHL_EXPAND, &le) : nullptr;
    if (b) RhDiffLbrFiles(rh, a, b, flags, &le);
    delete a;
    delete b;
    rh->SendError(&le);
  }
  return 1;
}

// The text form of one change: its head, its jobs and, once submitted, its
// files and (unless brief) their differences. Answers 0 when the client
// has gone.
static int TextDescribe(Rh *rh, DmDescribe &q, const DmpDescribe *d, int submitted, int brief,
                        const char *flags) {
  StrBuf text;
  q.FormatChange(d, &text);
  rh->OutputText(text);
  OutputDescribeFixes(rh, q);
  // A pending change ends after its jobs. This is a normal end, hence 1: only the diff step can
  // answer 0.
  if (!submitted) {
    rh->OutputText(StrRef("\n"));
    return 1;
  }
  rh->OutputText(StrRef("\nAffected files ...\n\n"));
  while (const DmpDescribeRev *fr = q.NextRev()) {
    q.FormatRev(fr, &text);
    rh->OutputDataLevel1(text);
  }
  if (brief) {
    rh->OutputText(StrRef("\n"));
    return 1;
  }
  return OutputDescribeDiffs(rh, q, flags);
}

// Serves each change number in turn. A bad number is reported and the others still run, while a
// failure of the query itself ends the command with e left set for the caller.
void rhUserDescribe(Rh *rh, Error *e) {
  static const RhCommandDef def = {"sd:", OPT_SOME, "describe [-d<flag> -s] [changelist#...]", 0,
                                   RT_READ};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  // Parse must have succeeded before the options are read. With -s no file contents are sent, so
  // the list right is enough; otherwise the diffs need the read right.
  int brief = f.Opt('s') != nullptr;
  f.Begin(e, 1, brief ? RT_LIST : RT_READ);
  if (e->Test()) return;
  const char *flags = f.Opt('d') ? f.Opt('d')->Text() : nullptr;
  for (int i = 0; i < f.Argc(); i++) {
    int change = ParseChangeNumber(*f.Argv(i), e);
    if (e->Test()) {
      // SendError clears e, so the next argument starts without an error.
      rh->SendError(e);
      continue;
    }
    DmDescribe q(f.Maps(), change, e);
    if (e->Test()) return;
    while (const DmpDescribe *d = q.NextChange(e)) {
      if (rh->Dropped()) return;
      int submitted = d->change.CHstatus == 1;
      if (rh->IsTagged())
        TaggedDescribe(rh, q, d, submitted);
      else if (!TextDescribe(rh, q, d, submitted, brief, flags))
        return;
    }
    // NextChange also answers null when it fails, so a real error must be told apart from the end
    // of the rows before CheckEmpty uses e.
    if (e->Test()) return;
    if (rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

// Three nested loops walk files, their revisions and each revision's integrations. Text output is
// sent line by line, while tagged output gathers a whole file into one record and sends it after
// the last revision.
void rhUserFilelog(Rh *rh, Error *e) {
  static const RhCommandDef def = {"ilm:", OPT_SOME, "filelog [ -l -m maxRevs ] files...", 0,
                                   RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  // Stays 0 when -m is not given.
  int most = 0;
  if (StrPtr *m = f.Opt('m')) {
    most = ParseMaxResults(*m, e);
    if (e->Test()) return;
  }
  f.Begin(e);
  if (e->Test()) return;
  int longDesc = f.Opt('l') != nullptr;
  for (int i = 0; i < f.Argc(); i++) {
    f.Maps()->SetArgument(f.Argv(i), DRA_ONE, e);
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    DmFilelogOptions o;
    o.most = most;
    o.follow = f.Opt('i') != nullptr;
    o.longDescs = longDesc;
    DmFilelog q(f.Maps(), o, e);
    if (e->Test()) return;
    StrBuf text;
    while (const DmpFilelog *fl = q.NextFile(e)) {
      if (rh->Dropped()) return;
      // Made afresh for each file, so the revisions of a longer history do not linger in the
      // record of the next file.
      StrBufDict r;
      if (rh->IsTagged()) {
        r.SetVar("depotFile", fl->rev.REdfile);
      } else {
        q.FormatFile(fl, &text);
        rh->OutputData(text);
      }
      int n = 0;
      while (const DmpFilelogRev *rv = q.NextRev(e)) {
        if (rh->IsTagged()) {
          r.SetVar("rev", n, FmtRevNumber(rv->rev.RErev));
          r.SetVar("change", n, FmtChangeNumber(rv->rev.REchange));
          r.SetVar("action", n, FmtAction(rv->rev.REaction));
          r.SetVar("type", n, FmtFileType(rv->rev.REtype));
          r.SetVar("time", n, FmtInt(rv->rev.REdate));
          r.SetVar("user", n, rv->change.CHuser);
          r.SetVar("client", n, rv->change.CHclient);
          // With -l the text comes from Description; otherwise the description held in the change
          // row itself is used.
          r.SetVar("desc", n, longDesc ? q.Description() : rv->change.CHdesc);
        } else {
          q.FormatRev(rv, &text);
          rh->OutputDataLevel1(text);
        }
        // m restarts for each revision, so integration variables carry two indexes: the second
        // integration of the third revision listed has n = 2 and m = 1.
        int m = 0;
        while (const DmrInteged *in = q.NextInteg()) {
          if (rh->IsTagged()) {
            r.SetVar("how", n, m, FmtIntegHow(in->INhow));
            r.SetVar("file", n, m, in->INffile);
            r.SetVar("srev", n, m, FmtRev(in->INsfrev));
            r.SetVar("erev", n, m, FmtRev(in->INefrev));
          } else {
            q.FormatInteg(in, &text);
            rh->OutputDataLevel2(text);
          }
          m++;
        }
        n++;
      }
      // A failure while reading revisions also ends the inner loop. Returning here keeps a
      // half-filled tagged record from being sent as if it were complete.
      if (e->Test()) return;
      if (rh->IsTagged()) rh->OutputStat(&r);
    }
    if (e->Test() || rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

// Works through the arguments one at a time: a bad one is reported and skipped, but a failed query
// ends the command without the release that EndCommand sends.
void rhUserIntegrated(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_SOME, "integrated files...", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    f.Maps()->SetArgument(f.Argv(i), DRA_NONE1, e);
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    DmInteged q(f.Maps(), e);
    if (e->Test()) return;
    StrBuf line;
    while (const void *rec = q.Next(e)) {
      if (rh->Dropped()) return;
      q.Format(rec, &line);
      rh->OutputData(line);
    }
    // Tests for failure and for a lost client before CheckEmpty, so that neither is taken for an
    // argument that matched nothing.
    if (e->Test() || rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}

void rhUserResolved(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_ANY, "resolved [files...]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    f.Maps()->SetArgument(f.Argv(i), DRA_NONE1, e);
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    DmResolved q(f.Maps(), e);
    if (e->Test()) return;
    StrBuf line, local;
    while (const DmrResolve *r = (const DmrResolve *)q.Next()) {
      if (rh->Dropped()) return;
      // A file whose client path cannot be turned into a local one is reported through its own
      // error and left out, and the remaining rows are still listed.
      Error le;
      rh->GetClient()->ClientToLocal(r->RStfile, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      q.Format(r, local, &line);
      rh->OutputData(line);
    }
    // Next takes no error argument here, so only a lost client needs testing after the loop.
    if (rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  rh->EndCommand();
}
