// Every row type written through the handle goes to the journal in a form
// that rebuilds the same tables: put, replay into an empty root with zqd
// -jr, dump both roots with zqd -jd and compare byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "datamanager/dmroot.h"
#include "dbfmt.h"
#include "dmxbody.h"
#include "spec.h"

namespace {

using RoundTrip = DmRoot;

// Values that stress the journal's quoting and the packing of columns.
const char kAwkward[] = "at @ sign, @@ twice\nsecond line\ttab \xe9\xff end";

std::string Zqd(const std::string &args) {
  // The three variables are removed so that settings of the calling shell can't affect the run;
  // the root comes from the -r in the arguments.
  std::string cmd =
      "env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG '" ZQ_BINARY_DIR "/server/zqd' " + args + " 2>&1";
  int st = 0;
  std::string out = testutil::Shell(cmd, &st);
  // EXPECT and not ASSERT, because a fatal assertion can only return from a function without a
  // result. The command and its output, errors included, go into the message.
  EXPECT_EQ(st, 0) << cmd << "\n" << out;
  return out;
}

}  // namespace

// One Error passes through every write and is looked at once, before the handle is closed. A new
// table in the catalogue needs a row written here, or the last loop fails.
TEST_F(RoundTrip, EveryRowTypeReplaysToTheSameTables) {
  Error e;
  DmHandle &d = *h;
  // db.counters, db.logger
  d.SetCounter(StrRef("logger"), -5, 0, &e);
  d.NextCounter("change", &e);
  d.LogJob(StrRef(kAwkward));
  d.FlushLogger(&e);
  // db.user
  DmrUser u;
  u.USuser.Set("ann");
  u.USemail.Set(kAwkward);
  u.USjobview.Set("status=open");
  u.USfullname.Set("Ann @ Home");
  u.USpassword.Set("5EF50BDFAEBA5BE9DABDC9804099A663");
  // Negative numbers, here and in the modification times below, check that the sign survives the
  // journal and the replay.
  u.USupdate = -1;
  d.PutUser(u, 0, &e);
  // db.group
  DbRecordArray groups(DmSchema(DBT_GROUP));
  DmrGroup g;
  g.GRuser.Set("ann");
  g.GRgroup.Set("dev");
  g.GRissub = 1;
  // The largest signed 32-bit value, to catch a column that loses its top bits.
  g.GRmaxr = 2147483647;
  groups.Append(&g);
  d.UpdateGroup(nullptr, &groups, &e);
  // db.depot
  DmrDepot dp;
  dp.DPname.Set("remote");
  dp.DPtype = 1;
  dp.DPaddr.Set("host:1666");
  dp.DPmap.Set("//depot/...");
  d.PutDepot(dp, &e);
  // db.domain
  DmrDomain dom;
  dom.DOname.Set("ws");
  dom.DOtype = 'c';
  dom.DOhost.Set("box");
  dom.DOmount.Set("/home/ann/my ws");
  dom.DOowner.Set("ann");
  dom.DOoptions = 0x710;
  dom.DOdesc.Set(kAwkward);
  d.PutDomain(dom, 0, &e);
  // db.view
  DbRecordArray view(DmSchema(DBT_VIEW));
  DmrView v;
  v.VIdfile.Set("//depot/a b/...");
  v.VIvfile.Set("//ws/a b/...");
  v.VImapflag = 2;
  view.Append(&v);
  // The rows are built without the domain's name, which is passed beside them; the reviews below
  // get their user in the same way.
  d.PutView(StrRef("ws"), view, &e);
  // db.review
  DbRecordArray reviews(DmSchema(DBT_REVIEW));
  DmrReview rv;
  rv.RVdfile.Set("//depot/%1/*");
  rv.RVtype = 1;
  reviews.Append(&rv);
  d.PutReviews(StrRef("ann"), reviews, &e);
  // db.have, db.label
  DmrHave hv;
  hv.HAcfile.Set("//ws/a");
  hv.HAdfile.Set("//depot/a");
  hv.HArev = 3;
  hv.HAtype = 0x0103;
  d.UpdateHave(DMO_PUT, hv, &e);
  DmrLabel lb;
  lb.LAname.Set("rel");
  lb.LAfile.Set("//depot/a");
  lb.LArev = 2;
  d.UpdateLabel(DMO_PUT, lb, &e);
  // db.integed, db.resolve
  DmrInteged ig;
  ig.INtfile.Set("//depot/b");
  ig.INffile.Set("//depot/a");
  ig.INsfrev = 0;
  ig.INefrev = 3;
  ig.INstrev = 0;
  ig.INetrev = 1;
  ig.INhow = INH_BRANCH_FROM;
  ig.INchange = 4;
  d.PutInteged(ig, &e);
  DmrResolve rs;
  rs.RStfile.Set("//ws/b");
  rs.RSffile.Set("//depot/a");
  rs.RSefrev = 3;
  rs.RShow = INH_MERGE_FROM;
  rs.RSbfile.Set("//depot/a");
  rs.RSbrev = 1;
  d.PutResolve(rs, &e);
  // db.working, db.locks (and the ones a submit writes: db.rev, db.revcx)
  DmrWorking w;
  w.WOcfile.Set("//ws/c");
  w.WOdfile.Set("//depot/c");
  w.WOclient.Set("ws");
  w.WOuser.Set("ann");
  w.WOtype = 0x0103;
  w.WOaction = 1;
  w.WOchange = 5;
  w.WOmodtime = -7;
  // This file is not part of the submit below, so its rows stay in db.working and db.locks for the
  // final check, whatever the submit does with the rows of "//depot/a".
  d.PutWorkingLocked(w, &e);
  DmrRev r;
  r.REdfile.Set("//depot/a");
  r.RErev = 3;
  r.REtype = 0x0103;
  r.REaction = 1;
  r.REchange = 4;
  r.REdate = 987654321;
  r.REmodtime = -1;
  // The bytes run from 255 down to 240, all with the high bit set, so treating them as signed
  // characters would show in the dumps.
  for (int i = 0; i < 16; i++) r.REdigest[i] = (unsigned char)(255 - i);
  r.REafile.Set("//depot/a");
  r.REarev.Set("1.3");
  r.REatype = 0x0103;
  // Keeps the client, user and change and replaces just the two paths. The opened file, the lock
  // and the revision given to SubmitRev must all name "//depot/a".
  DmrWorking w2 = w;
  w2.WOcfile.Set("//ws/a");
  w2.WOdfile.Set("//depot/a");
  d.PutWorking(w2, &e);
  DmrLocks l2;
  l2.LOdfile.Set("//depot/a");
  l2.LOclient.Set("ws");
  d.SubmitRev(w2, l2, r, &e);
  // db.change, db.desc
  DmrChange ch;
  // The same number as in the revision and the integration record above, so the rows describe one
  // change.
  ch.CHchange = 4;
  ch.CHkey = 4;
  ch.CHclient.Set("ws");
  ch.CHuser.Set("ann");
  ch.CHdate = 123;
  ch.CHstatus = 1;
  DmrDesc desc;
  desc.DEdesc.Set(kAwkward);
  d.PutChange(ch, desc, &e);
  // db.job, db.fix, db.fixrev, the body and index tables
  DmrJob job;
  job.JOjob.Set("job000001");
  job.JOuser.Set("ann");
  job.JOdate = 55;
  job.JOstatus = 2;
  job.JOdesc.Set("Crash");
  d.PutJob(job, 0, &e);
  d.AddFix(ch, job, StrRef("ann"), StrRef("ws"), StrRef("closed"), &e);
  // Four fields of different types, separated by ";;". Get(0) to Get(3) follow their order here,
  // so a field added in the middle shifts the values given below.
  Spec spec(
      "Job;code:101;;Status;code:102;type:select;;Date;code:104;type:date;;"
      "Description;code:105;type:text;;",
      "");
  DmxBody body(&d);
  body.SetSpec(&spec);
  body.AddField(spec.Get(0), StrRef("job000001"), &e);
  body.AddField(spec.Get(1), StrRef("open"), &e);
  body.AddField(spec.Get(2), StrRef("2001/07/09 12:00:00"), &e);
  body.AddField(spec.Get(3), StrRef(kAwkward), &e);
  // Comes after the AddField calls, since it is the step that takes the job whose fields were
  // gathered.
  body.Store(job, &e);
  // db.protect, db.trigger
  DbRecordArray prot(DmSchema(DBT_PROTECT));
  DmrProtect p;
  p.PRgroup = 1;
  p.PRuser.Set("dev");
  p.PRhost.Set("10.0.*");
  p.PRperm = RT_SUPER;
  p.PRmapflag = 1;
  p.PRdfile.Set("//depot/secret/...");
  prot.Append(&p);
  d.PutProtections(prot, &e);
  DbRecordArray trig(DmSchema(DBT_TRIGGER));
  DmrTrigger t;
  t.TRtrigger.Set("check");
  t.TRdfile.Set("//depot/...");
  t.TRaction.Set("/bin/check %changelist% \"quoted\"");
  trig.Append(&t);
  d.PutTriggers(trig, &e);
  // The tables no handle operation writes any more: the old integration
  // table and the old job descriptions.
  {
    // The locks are built on the handle, so this block must end before the handle is reset below.
    DmLocks locks(&d);
    DbTable *integ = locks.GetDb(DBT_INTEG, 2, &e);
    DbTable *jobdesc = locks.GetDb(DBT_JOBDESC, 2, &e);
    // Checked before the rows are built, since both pointers are used directly by the Put calls.
    ASSERT_TRUE(integ && jobdesc) << Err(e);
    DmrInteg in;
    in.INtfile.Set("//depot/b");
    in.INffile.Set("//depot/a");
    in.INefrev = 3;
    in.INtrev = 1;
    in.INcomm = 1;
    in.INchange = 4;
    integ->Put(&in, &e);
    DmrJobdesc jd;
    jd.JDjob.Set("old1");
    jd.JDdesc.Set(kAwkward);
    jobdesc->Put(&jd, &e);
  }
  ASSERT_FALSE(e.Test()) << Err(e);
  // From here on the reference d is dangling and must not be used. The programs run below are
  // separate processes and see only what is in the files.
  h.reset();  // everything written back

  ASSERT_EQ(mkdir(tmp.P("b").c_str(), 0700), 0);
  // The journal was opened on a fresh root, before any row was written, so replaying it alone into
  // an empty directory has to give every table.
  Zqd("-r '" + tmp.P("b") + "' -jr '" + tmp.P("journal") + "'");
  Zqd("-r '" + tmp.Path() + "' -jd '" + tmp.P("a.dump") + "'");
  Zqd("-r '" + tmp.P("b") + "' -jd '" + tmp.P("b.dump") + "'");
  std::string a = testutil::Slurp(tmp.P("a.dump"));
  std::string b = testutil::Slurp(tmp.P("b.dump"));
  // Compares the complete dumps, so a lost row, a changed value or a different order fails alike.
  EXPECT_EQ(a, b);

  // Every table of the catalogue with a file holds a row.
  std::set<std::string> seen;
  // A row starts with "pv ", and the test for it at position 0 passes over the later lines of
  // values that contain a newline. In "pv 1 @db.have@" the blank is at 4 and the closing sign at
  // 13, so 7 characters from 6 give "db.have".
  for (const std::string &line : testutil::Lines(a)) {
    size_t at = line.find(" @db.");
    if (line.rfind("pv ", 0) == 0 && at != std::string::npos)
      seen.insert(line.substr(at + 2, line.find('@', at + 2) - at - 2));
  }
  // The catalogue ends with an entry whose name is null. Tables marked noFile are left out, as no
  // row of theirs is expected in the dump.
  for (DbTableDesc *td = dbTables(); td->name; td++)
    if (!td->noFile) {
      EXPECT_TRUE(seen.count(td->name)) << td->name;
    }
}
