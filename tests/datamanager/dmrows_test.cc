// The handle's row operations on depots, domains, file state, users,
// groups, fixes and the ordered lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datamanager/dmroot.h"
#include "dbfmt.h"
#include "maplist.h"

namespace {

using RowsTest = DmRoot;

// Returns the text that was appended between two snapshots of the journal. It relies on the
// earlier snapshot being a prefix of the later one, which holds while the journal only grows;
// substr throws if the later text is shorter.
std::string Added(const std::string &before, const std::string &after) {
  return after.substr(before.size());
}

// Leaves the update time, access time and mount unset. Two calls with the same name and type
// therefore agree in every field filled in here, and the PutDomain test can change one field at a
// time.
DmrDomain Domain(const char *name, int type) {
  DmrDomain d;
  d.DOname.Set(name);
  d.DOtype = (unsigned char)type;
  d.DOowner.Set("ann");
  d.DOdesc.Set("Created by ann.\n");
  return d;
}

// Rows of db.view for a list of "depot client" lines, first line first.
void ViewRows(DbRecordArray *a, const std::vector<std::string> &lines) {
  // Neither the client name nor a line number is set on these rows. The journal lines expected
  // further down show both, so PutView supplies them: the name from its argument and the number
  // from the position in the list.
  for (const std::string &l : lines) {
    DmrView v;
    size_t sp = l.find(' ');
    std::string left = l.substr(0, sp);
    // The minus sign belongs to the left path, so it has to come off before the path is stored.
    // "-//depot/x/... //tmpl/x/..." becomes flag 1 with "//depot/x/..." as the depot side.
    if (left[0] == '-') {
      v.VImapflag = 1;
      left.erase(0, 1);
    }
    v.VIdfile.Set(left.c_str());
    v.VIvfile.Set(l.substr(sp + 1).c_str());
    a->Append(&v);
  }
}

}  // namespace

TEST_F(RowsTest, DepotsHaveTheDefaultAndSortByName) {
  Error e;
  std::unique_ptr<DbRecordArray> d(h->GetDepots(&e));
  ASSERT_TRUE(d);
  // This test has stored no depot yet, and the list still has one row. That default row stays when
  // others are added, which is why the count below goes to 3 and not 2.
  ASSERT_EQ(d->Count(), 1);
  DmrDepot *def = (DmrDepot *)d->Get(0);
  EXPECT_STREQ(def->DPname.Text(), "depot");
  EXPECT_EQ(def->DPtype, 0);
  EXPECT_STREQ(def->DPaddr.Text(), "");
  EXPECT_STREQ(def->DPmap.Text(), "depot/...");

  // Stored in reverse order, so that the sorted result below cannot simply be the order of
  // insertion.
  for (const char *n : {"zeta", "alpha"}) {
    DmrDepot r;
    r.DPname.Set(n);
    r.DPmap.Set(std::string(n).append("/...").c_str());
    EXPECT_EQ(h->PutDepot(r, &e), 1);
  }
  // An equal row put a second time must return 0 and leave the journal as it was. The return value
  // thus says whether something was written, not whether the call succeeded.
  DmrDepot again;
  again.DPname.Set("alpha");
  again.DPmap.Set("alpha/...");
  std::string before = Journal();
  EXPECT_EQ(h->PutDepot(again, &e), 0);
  EXPECT_EQ(Journal(), before);
  d.reset(h->GetDepots(&e));
  ASSERT_EQ(d->Count(), 3);
  EXPECT_STREQ(((DmrDepot *)d->Get(0))->DPname.Text(), "alpha");
  EXPECT_STREQ(((DmrDepot *)d->Get(1))->DPname.Text(), "depot");
  EXPECT_STREQ(((DmrDepot *)d->Get(2))->DPname.Text(), "zeta");

  // The mode only decides how a missing depot is reported: 0 says nothing, 1 says that it does not
  // exist, 2 adds the command that creates it. The return value is 0 in all three cases.
  struct {
    int mode;
    const char *msg;
  } modes[] = {
      {0, ""},
      {1, "Depot 'none' doesn't exist.\n"},
      {2, "Depot 'none' unknown - use 'depot' to create it.\n"},
  };
  for (auto &m : modes) {
    Error me;
    DmrDepot out;
    EXPECT_EQ(h->GetDepot(StrRef("none"), &out, m.mode, &me), 0);
    EXPECT_EQ(Err(me), m.msg);
  }
  StrBuf path;
  DmHandle::NameToPath(StrRef("alpha"), &path);
  EXPECT_STREQ(path.Text(), "//alpha/...");
  EXPECT_TRUE(DmHandle::AllFilesPath() == "//...");
}

TEST_F(RowsTest, GetDomainTypesModesAndReservedNames) {
  Error e;
  DmrDomain label = Domain("rel1", 'l');
  h->PutDomain(label, 0, &e);
  ASSERT_FALSE(e.Test());
  // A name already taken by another type is an error even in mode 0, where a plain missing name
  // stays quiet. "depot" and "typemap" are taken without this test storing them. The space in "my
  // branch" becomes an underscore before the lookup, so the message shows "my_branch".
  struct {
    int type;
    const char *name;
    int mode;
    int found;
    const char *msg;
  } cases[] = {
      {'l', "rel1", 1, 1, ""},
      {'c', "rel1", 0, 0, "rel1 is a label, not a client.\n"},
      {'c', "depot", 0, 0, "depot is a depot, not a client.\n"},
      {'b', "depot", 2, 0, "depot is a depot, not a branch.\n"},
      {'c', "typemap", 1, 0, "typemap is a typemap, not a client.\n"},
      {'d', "depot", 1, 0, "Depot 'depot' doesn't exist.\n"},
      {'c', "ws", 0, 0, ""},
      {'c', "ws", 1, 0, "Client 'ws' doesn't exist.\n"},
      {'c', "ws", 2, 0, "Client 'ws' unknown - use 'client' command to create it.\n"},
      {'b', "my branch", 1, 0, "Branch 'my_branch' doesn't exist.\n"},
      {'c', "a*b", 0, 0, nullptr},
  };
  for (auto &c : cases) {
    // A new Error for each case, since a message left over from one row of the table would show up
    // in the check of the next.
    Error ce;
    DmrDomain out;
    EXPECT_EQ(h->GetDomain(c.type, StrRef(c.name), &out, c.mode, &ce), c.found) << c.name;
    // A null message asks only that some error is set. The wildcard name "a*b" uses it, so its
    // exact wording is not fixed by this test.
    if (c.msg)
      EXPECT_EQ(Err(ce), c.msg) << c.name;
    else
      EXPECT_TRUE(ce.Test()) << c.name;
  }
}

TEST_F(RowsTest, AccessTimesAreRewrittenAfterThreeHundredSeconds) {
  Error e;
  DmrDomain ws = Domain("ws", 'c');
  h->PutDomain(ws, 0, &e);
  DmrDomain out;
  ASSERT_EQ(h->GetDomain('c', StrRef("ws"), &out, 2, &e), 1);
  // Domain() set no access time, so the value read back was filled in when the row was stored. It
  // is the clock value that the SetNow calls below count from.
  EXPECT_EQ(out.DOaccess, 1000000);

  std::string before = Journal();
  h->SetNow(1000000 + 299);
  EXPECT_EQ(h->GetDomain('c', StrRef("ws"), &out, 2, &e), 1);
  EXPECT_EQ(Journal(), before);
  // At exactly 300 seconds the time is due for a rewrite. The mode 1 read has to come before the
  // mode 2 read: the other way round, the time would already be fresh and the unchanged journal
  // would prove nothing about mode 1.
  h->SetNow(1000000 + 300);
  EXPECT_EQ(h->GetDomain('c', StrRef("ws"), &out, 1, &e), 1);
  EXPECT_EQ(Journal(), before) << "only mode 2 refreshes";
  EXPECT_EQ(h->GetDomain('c', StrRef("ws"), &out, 2, &e), 1);
  EXPECT_EQ(out.DOaccess, 1000300);
  EXPECT_NE(Journal(), before);

  // TouchDomain: clients and labels only, bad names quietly 0.
  DmrDomain br = Domain("br", 'b');
  h->PutDomain(br, 0, &e);
  // Starts at a value that is neither yes nor no, so the 1 expected below must have been written
  // by TouchDomain.
  int isClient = -1;
  EXPECT_EQ(h->TouchDomain(StrRef("br"), &isClient, &e), 0);
  EXPECT_EQ(h->TouchDomain(StrRef("ws"), &isClient, &e), 1);
  EXPECT_EQ(isClient, 1);
  // The wildcard name sets no error here, whereas GetDomain reports one for "a*b". A caller can
  // pass a name it has not checked and just look at the result.
  EXPECT_EQ(h->TouchDomain(StrRef("w*"), &isClient, &e), 0);
  EXPECT_FALSE(e.Test());
}

TEST_F(RowsTest, PutDomainComparesTheEditableFields) {
  Error e;
  DmrDomain d = Domain("ws", 'c');
  EXPECT_EQ(h->PutDomain(d, 0, &e), 1);
  // Moves the clock well away from the first put, so that a kept access time (1000000) can be told
  // from one taken at the second put (2000000).
  h->SetNow(2000000);
  DmrDomain same = Domain("ws", 'c');
  // The update time does not count as an edit: with 77 here and all else equal, the first put
  // below returns 0. Only the call with the second argument set to 1 writes the row, and then the
  // 77 is stored too.
  same.DOupdate = 77;
  EXPECT_EQ(h->PutDomain(same, 0, &e), 0);
  EXPECT_EQ(h->PutDomain(same, 1, &e), 1);
  DmrDomain out;
  h->GetDomain('c', StrRef("ws"), &out, 0, &e);
  EXPECT_EQ(out.DOaccess, 1000000) << "the stored access time is kept";
  EXPECT_EQ(out.DOupdate, 77);
  DmrDomain changed = Domain("ws", 'c');
  // One editable field that differs is enough for a write without the force argument.
  changed.DOmount.Set("/home/ann");
  EXPECT_EQ(h->PutDomain(changed, 0, &e), 1);
}

TEST_F(RowsTest, WorkingLocksRevertAndSubmit) {
  Error e;
  DmrWorking w;
  w.WOcfile.Set("//ws/a");
  w.WOdfile.Set("//depot/a");
  w.WOclient.Set("ws");
  w.WOuser.Set("ann");
  w.WOaction = 1;
  // One call writes two rows, the lock under the depot file and the working row under the client
  // file. Both are checked below, and RevertFile must later take both away.
  h->PutWorkingLocked(w, &e);
  ASSERT_FALSE(e.Test());
  std::string t = Tables();
  EXPECT_NE(t.find("pv 1 @db.locks@ @//depot/a@ @ws@ @ann@ 1 1 \n"), std::string::npos) << t;
  EXPECT_NE(t.find("@db.working@ @//ws/a@ @//depot/a@ @ws@ @ann@ 0 0 0 1 0 0 1 \n"),
            std::string::npos)
      << t;

  // Two resolves share the target //ws/a and differ only in the source. The extra row for //ws/z
  // reuses the source //depot/b, so a revert that picked its rows by source would wrongly remove
  // it.
  for (const char *from : {"//depot/b", "//depot/c"}) {
    DmrResolve r;
    r.RStfile.Set("//ws/a");
    r.RSffile.Set(from);
    h->PutResolve(r, &e);
  }
  DmrResolve other;
  other.RStfile.Set("//ws/z");
  other.RSffile.Set("//depot/b");
  h->PutResolve(other, &e);
  // The given working row is enough to find everything that belongs to the file: the working row,
  // its lock, and each resolve with that client file as target.
  h->RevertFile(w, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  t = Tables();
  EXPECT_EQ(t.find("db.working"), std::string::npos);
  EXPECT_EQ(t.find("db.locks"), std::string::npos);
  EXPECT_EQ(t.find("@//ws/a@"), std::string::npos) << t;
  EXPECT_NE(t.find("@//ws/z@"), std::string::npos);

  // Submit: rev and revcx written, lock and working rows gone.
  h->PutWorking(w, &e);
  DmrLocks l;
  l.LOdfile.Set(w.WOdfile);
  l.LOclient.Set(w.WOclient);
  DmrRev r;
  r.REdfile.Set("//depot/a");
  r.RErev = 1;
  r.REchange = 4;
  r.REaction = 0;
  h->SubmitRev(w, l, r, &e);
  ASSERT_FALSE(e.Test());
  t = Tables();
  EXPECT_EQ(t.find("db.working"), std::string::npos);
  EXPECT_EQ(t.find("db.locks"), std::string::npos);
  // This row begins with the change number 4, followed by file, revision and action. SubmitRev
  // derives it from the revision row it is given.
  EXPECT_NE(t.find("pv 0 @db.revcx@ 4 @//depot/a@ 1 0 \n"), std::string::npos) << t;

  unsigned char digest[16];
  // Multiplying by 17 gives each byte two equal hex digits: 1 becomes 11, 10 becomes AA, 15
  // becomes FF. A lost or swapped byte would be plain to see in the table dump.
  for (int i = 0; i < 16; i++) digest[i] = (unsigned char)(i * 17);
  // Only file and revision are filled in, which is enough to find the stored row. The digest is
  // then added to it.
  DmrRev key;
  key.REdfile.Set("//depot/a");
  key.RErev = 1;
  h->SetRevDigest(key, digest, &e);
  EXPECT_NE(Tables().find("00112233445566778899AABBCCDDEEFF"), std::string::npos);

  DmrHave hv;
  hv.HAcfile.Set("//ws/a");
  hv.HAdfile.Set("//depot/a");
  hv.HArev = 1;
  h->UpdateHave(DMO_PUT, hv, &e);
  EXPECT_NE(Tables().find("db.have"), std::string::npos);
  h->UpdateHave(DMO_DELETE, hv, &e);
  EXPECT_EQ(Tables().find("db.have"), std::string::npos);
}

// The dump shows how the values combine: the merge how prints as 0, the copy how as 4, and the
// sibling row ends up with 6. Its resolved flag stays 0, since only the given row has been dealt
// with.
TEST_F(RowsTest, PutResolvedFoldsTheHowIntoTheTargetsOtherRows) {
  Error e;
  DmrResolve a, b, c;
  a.RStfile.Set("//ws/f");
  a.RSffile.Set("//depot/x");
  a.RShow = INH_MERGE_FROM;
  b.RStfile.Set("//ws/f");
  b.RSffile.Set("//depot/y");
  b.RShow = INH_MERGE_FROM;
  // Same source as the second row but a different target. It must keep its 0, which shows that the
  // rows to combine are chosen by target and not by source.
  c.RStfile.Set("//ws/g");
  c.RSffile.Set("//depot/y");
  c.RShow = INH_MERGE_FROM;
  h->PutResolve(a, &e);
  h->PutResolve(b, &e);
  h->PutResolve(c, &e);
  // A copy of the first row with the same target and source, so PutResolved replaces that row and
  // does not add another.
  DmrResolve done = a;
  done.RShow = INH_COPY_FROM;
  done.RSres = 1;
  h->PutResolved(done, &e);
  ASSERT_FALSE(e.Test());
  std::string t = Tables();
  // The given row as given; the other row of //ws/f combined; //ws/g not.
  EXPECT_NE(t.find("@db.resolve@ @//ws/f@ @//depot/x@ 0 0 0 0 4 1 "), std::string::npos) << t;
  EXPECT_NE(t.find("@db.resolve@ @//ws/f@ @//depot/y@ 0 0 0 0 6 0 "), std::string::npos) << t;
  EXPECT_NE(t.find("@db.resolve@ @//ws/g@ @//depot/y@ 0 0 0 0 0 0 "), std::string::npos) << t;
}

TEST_F(RowsTest, UsersDefaultsPasswordsAndAccess) {
  Error e;
  DmrUser u;
  u.USuser.Set("ann");
  u.USemail.Set("ann@x");
  u.USfullname.Set("Ann");
  u.USpassword.Set("5EF50BDFAEBA5BE9DABDC9804099A663");
  EXPECT_EQ(h->PutUser(u, 0, &e), 1);
  DmrUser got;
  ASSERT_EQ(h->GetUser(StrRef("ann"), &got, &e), 1);
  EXPECT_EQ(got.USaccess, 1000000);

  DmrUser keep = u;
  // The asterisks mean that the password was not edited. They compare as equal to the stored one,
  // so the unforced put returns 0, and the forced put below must still leave the real value in the
  // row.
  keep.USpassword.Set("******");
  EXPECT_EQ(h->PutUser(keep, 0, &e), 0);
  h->SetNow(1000500);
  EXPECT_EQ(h->PutUser(keep, 1, &e), 1);
  h->GetUser(StrRef("ann"), &got, &e);
  EXPECT_STREQ(got.USpassword.Text(), "5EF50BDFAEBA5BE9DABDC9804099A663");
  EXPECT_EQ(got.USaccess, 1000000);

  // A user first seen at a command gets the defaults.
  DmrUser bob;
  bob.USuser.Set("bob");
  // The row is passed in with just a name and is filled in for the caller: the mail address from
  // user and client, the full name from the user name, and both times from the clock.
  h->UpdateUserAccess(bob, StrRef("bobws"), &e);
  ASSERT_FALSE(e.Test());
  EXPECT_STREQ(bob.USemail.Text(), "bob@bobws");
  EXPECT_STREQ(bob.USfullname.Text(), "bob");
  EXPECT_EQ(bob.USupdate, 1000500);
  EXPECT_EQ(bob.USaccess, 1000500);
  std::string before = Journal();
  // Same limit as for domains: 299 seconds after the last access nothing is written, at 300 the
  // time moves on to 1000800.
  h->SetNow(1000500 + 299);
  h->UpdateUserAccess(bob, StrRef("bobws"), &e);
  EXPECT_EQ(Journal(), before);
  h->SetNow(1000500 + 300);
  h->UpdateUserAccess(bob, StrRef("bobws"), &e);
  EXPECT_EQ(bob.USaccess, 1000800);
  EXPECT_NE(Journal(), before);
}

TEST_F(RowsTest, GroupsAreFoundByAFullScan) {
  Error e;
  DbRecordArray put(DmSchema(DBT_GROUP));
  // The members come in unsorted and "dev" is spread over several users. The ("ann", "qa") row
  // belongs to another group and must stay out of the three rows expected for "dev".
  const char *rows[][2] = {{"zed", "dev"}, {"ann", "dev"}, {"ann", "qa"}, {"qa", "dev"}};
  for (auto &r : rows) {
    DmrGroup g;
    g.GRuser.Set(r[0]);
    g.GRgroup.Set(r[1]);
    // "qa" is both a group and a member of "dev", so its row as a member carries the subgroup
    // flag.
    g.GRissub = !strcmp(r[0], "qa");
    put.Append(&g);
  }
  // The first array holds the rows to delete and the second those to put. Either may be null, as
  // this call and the one further down show.
  h->UpdateGroup(nullptr, &put, &e);
  DbRecordArray dev(DmSchema(DBT_GROUP));
  h->GetGroup(StrRef("dev"), &dev, &e);
  ASSERT_EQ(dev.Count(), 3);
  EXPECT_STREQ(((DmrGroup *)dev.Get(0))->GRuser.Text(), "ann");
  EXPECT_STREQ(((DmrGroup *)dev.Get(1))->GRuser.Text(), "qa");
  EXPECT_STREQ(((DmrGroup *)dev.Get(2))->GRuser.Text(), "zed");
  DbRecordArray del(DmSchema(DBT_GROUP));
  del.Append(dev.Get(2));
  h->UpdateGroup(&del, nullptr, &e);
  DbRecordArray after(DmSchema(DBT_GROUP));
  h->GetGroup(StrRef("dev"), &after, &e);
  EXPECT_EQ(after.Count(), 2);
}

TEST_F(RowsTest, FixesAndTheirEvents) {
  Error e;
  DmrJob job;
  job.JOjob.Set("job1");
  DmrChange ch;
  ch.CHchange = 7;
  // The job has to exist before a fix can name it. The failed call must leave no row behind, and
  // since "db.fixrev" also contains "db.fix", the search below covers both tables.
  h->AddFix(ch, job, StrRef("ann"), StrRef("ws"), StrRef("closed"), &e);
  EXPECT_EQ(Err(e), "Job 'job1' doesn't exist.\n");
  EXPECT_EQ(Tables().find("db.fix"), std::string::npos);

  e.Clear();
  h->PutJob(job, 0, &e);
  // Empties the list so that the count of 2 below comes from AddFix alone and not from storing the
  // job.
  const_cast<DbRecordArray &>(h->Events()).Clear();
  h->AddFix(ch, job, StrRef("ann"), StrRef("ws"), StrRef("closed"), &e);
  ASSERT_FALSE(e.Test());
  std::string t = Tables();
  EXPECT_NE(t.find("pv 1 @db.fix@ @job1@ 7 1000000 @closed@ @ws@ @ann@ \n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("pv 1 @db.fixrev@ @job1@ 7 1000000 @closed@ @ws@ @ann@ \n"), std::string::npos);
  EXPECT_EQ(h->Events().Count(), 2);

  DmrFix f;
  f.FXjob.Set("job1");
  f.FXchange = 7;
  f.FXstatus.Set("closed");
  // Moves the fix from change 7 to change 9: the new row must be there and the old one gone. The
  // delete that follows depends on this, as it asks for change 7 and has to fail without adding an
  // event.
  h->RenumberFix(f, 9, &e);
  t = Tables();
  EXPECT_NE(t.find("@db.fix@ @job1@ 9 "), std::string::npos) << t;
  EXPECT_EQ(t.find("@db.fix@ @job1@ 7 "), std::string::npos) << t;

  DmrChange seven;
  seven.CHchange = 7;
  const_cast<DbRecordArray &>(h->Events()).Clear();
  h->DeleteFix(seven, job, &e);
  EXPECT_EQ(Err(e), "No such fix.\n");
  EXPECT_EQ(h->Events().Count(), 0);
  e.Clear();

  DmrChange ten;
  ten.CHchange = 10;
  h->AddFix(ten, job, StrRef("ann"), StrRef("ws"), StrRef("open"), &e);
  // The job now has two fixes, at changes 9 and 10, and one call must remove both. The search for
  // "db.fix" would also hit "db.fixrev", so that table has to be empty as well.
  h->DeleteJobFixes(StrRef("job1"), &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Tables().find("db.fix"), std::string::npos);
}

// Ordered lists are rewritten from the first line that differs, and the
// rows past the new end are deleted: the journal shows exactly that.
TEST_F(RowsTest, SequenceRewriteStartsAtTheFirstDifference) {
  Error e;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; i++)
    ten.push_back("//depot/d" + std::to_string(i) + "/... //ws/d" + std::to_string(i) + "/...");
  DbRecordArray rows(DmSchema(DBT_VIEW));
  ViewRows(&rows, ten);
  EXPECT_EQ(h->PutView(StrRef("ws"), rows, &e), 1);

  // The same lines: nothing written.
  std::string before = Journal();
  DbRecordArray same(DmSchema(DBT_VIEW));
  ViewRows(&same, ten);
  EXPECT_EQ(h->PutView(StrRef("ws"), same, &e), 0);
  EXPECT_EQ(Journal(), before);

  // Line 3 changed: lines 3 to 9 are put again, 0 to 2 untouched.
  std::vector<std::string> changed = ten;
  // Only the flag differs from the stored line, the paths are the same. That still counts as the
  // first difference.
  changed[3] = "-//depot/d3/... //ws/d3/...";
  DbRecordArray c(DmSchema(DBT_VIEW));
  ViewRows(&c, changed);
  EXPECT_EQ(h->PutView(StrRef("ws"), c, &e), 1);
  std::string added = Added(before, Journal());
  std::string want;
  for (int i = 3; i < 10; i++)
    want += "rv 0 @db.view@ @ws@ " + std::to_string(i) + (i == 3 ? " 1" : " 0") + " @//ws/d" +
            std::to_string(i) + "/...@ @//depot/d" + std::to_string(i) + "/...@ \n";
  EXPECT_EQ(added, want);

  // The last line dropped: one delete.
  before = Journal();
  changed.pop_back();
  DbRecordArray shorter(DmSchema(DBT_VIEW));
  ViewRows(&shorter, changed);
  EXPECT_EQ(h->PutView(StrRef("ws"), shorter, &e), 1);
  EXPECT_EQ(Added(before, Journal()), "dv 0 @db.view@ @ws@ 9 0 @//ws/d9/...@ @//depot/d9/...@ \n");

  std::unique_ptr<MapList> view(h->GetView(StrRef("ws"), &e));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Count(), 9);
  DbRecordArray back(DmSchema(DBT_VIEW));
  // Turning the map back into rows must keep the order of the lines: the excluded line is again at
  // index 3, with its flag.
  DmHandle::ViewToRows(*view, &back);
  ASSERT_EQ(back.Count(), 9);
  EXPECT_STREQ(((DmrView *)back.Get(0))->VIdfile.Text(), "//depot/d0/...");
  EXPECT_EQ(((DmrView *)back.Get(3))->VImapflag, 1);

  h->DeleteView(StrRef("ws"), &e);
  EXPECT_EQ(Tables().find("db.view"), std::string::npos);
}

TEST_F(RowsTest, ViewRowsMoveToANewClientAndAreCheckedAgainstARoot) {
  Error e;
  DbRecordArray rows(DmSchema(DBT_VIEW));
  ViewRows(&rows, {"//depot/... //tmpl/...", "-//depot/x/... //tmpl/x/..."});
  h->PutView(StrRef("tmpl"), rows, &e);
  StrRef newName("ws");
  DbRecordArray moved(DmSchema(DBT_VIEW));
  // With a new name, the client part of the right side is replaced while the rows are read:
  // "//tmpl/x/..." comes back as "//ws/x/...". The flag and the order are kept.
  h->GetViewRows(StrRef("tmpl"), &newName, &moved, &e);
  ASSERT_EQ(moved.Count(), 2);
  EXPECT_STREQ(((DmrView *)moved.Get(0))->VIvfile.Text(), "//ws/...");
  EXPECT_STREQ(((DmrView *)moved.Get(1))->VIvfile.Text(), "//ws/x/...");
  EXPECT_EQ(((DmrView *)moved.Get(1))->VImapflag, 1);

  MapList root;
  root.Insert(StrRef("//..."), StrRef("//ws/..."));
  // Each side is held against the same side of the root mapping. With oneSided set, the right side
  // may lie elsewhere, so "//other/a/..." passes. In the last case the left side has a "*" that
  // the right side lacks.
  struct {
    const char *line;
    int oneSided;
    const char *msg;
  } cases[] = {
      {"//depot/a/... //ws/a/...", 0, ""},
      {"depot/a/... //ws/a/...", 0, "Mapping 'depot/a/...' is not under '//...'.\n"},
      {"//depot/a/... //other/a/...", 0, "Mapping '//other/a/...' is not under '//ws/...'.\n"},
      {"//depot/a/... //other/a/...", 1, ""},
      {"//depot/*/... //ws/a/...", 0, "Incompatible wildcards '//depot/*/...' <-> '//ws/a/...'.\n"},
  };
  for (auto &c : cases) {
    DbRecordArray one(DmSchema(DBT_VIEW));
    ViewRows(&one, {c.line});
    Error ce;
    DmHandle::CheckViewRows(root, c.oneSided, one, &ce);
    EXPECT_EQ(Err(ce), c.msg) << c.line;
  }
}

TEST_F(RowsTest, ReviewsTriggersAndProtections) {
  Error e;
  DbRecordArray rv(DmSchema(DBT_REVIEW));
  for (const char *p : {"//depot/a/...", "//depot/b/..."}) {
    DmrReview r;
    r.RVdfile.Set(p);
    rv.Append(&r);
  }
  EXPECT_EQ(h->PutReviews(StrRef("ann"), rv, &e), 1);
  std::unique_ptr<MapList> m(h->GetReviewMap(StrRef("ann"), &e));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Count(), 2);
  StrBuf out;
  // A result of 0 or more means that a line matched, a negative one that none did. The path under
  // //depot/b matches the second stored line.
  EXPECT_GE(m->Translate(0, StrRef("//depot/b/x"), &out), 0);
  EXPECT_LT(m->Translate(0, StrRef("//depot/c/x"), &out), 0);

  DmHandle::CheckPathsUnder(StrRef("//..."), rv, &e);
  EXPECT_FALSE(e.Test());
  DmrReview bad;
  // Shares the array with the good paths, so the check has to get past two valid rows before it
  // meets the one to report.
  bad.RVdfile.Set("src/...");
  rv.Append(&bad);
  DmHandle::CheckPathsUnder(StrRef("//..."), rv, &e);
  EXPECT_EQ(Err(e), "Path 'src/...' is not under '//...'.\n");
  e.Clear();
  h->DeleteReviews(StrRef("ann"), &e);
  EXPECT_EQ(Tables().find("db.review"), std::string::npos);

  // Triggers: a "-" alone is a change.
  DbRecordArray tr(DmSchema(DBT_TRIGGER));
  DmrTrigger t;
  t.TRtrigger.Set("check");
  t.TRdfile.Set("//depot/...");
  t.TRaction.Set("/bin/check %changelist%");
  tr.Append(&t);
  EXPECT_EQ(h->PutTriggers(tr, &e), 1);
  EXPECT_EQ(h->PutTriggers(tr, &e), 0);
  ((DmrTrigger *)tr.Get(0))->TRmapflag = 1;
  EXPECT_EQ(h->PutTriggers(tr, &e), 1);
  DbRecordArray got(DmSchema(DBT_TRIGGER));
  h->GetTriggers(&got, &e);
  ASSERT_EQ(got.Count(), 1);
  EXPECT_EQ(((DmrTrigger *)got.Get(0))->TRmapflag, 1);

  DbRecordArray pr(DmSchema(DBT_PROTECT));
  // The cast gives both list elements the type int, which the loop over a braced list needs. The
  // two rows differ in nothing but the permission.
  for (int perm : {RT_SUPER | RT_WRITE, (int)RT_READ}) {
    DmrProtect p;
    p.PRuser.Set("*");
    p.PRhost.Set("*");
    p.PRperm = (unsigned char)perm;
    p.PRdfile.Set("//...");
    pr.Append(&p);
  }
  EXPECT_EQ(h->PutProtections(pr, &e), 1);
  EXPECT_EQ(h->PutProtections(pr, &e), 0);
  DbRecordArray gp(DmSchema(DBT_PROTECT));
  h->GetProtections(&gp, &e);
  ASSERT_EQ(gp.Count(), 2);
  // The rows were put without a sequence number, so the 1 on the second row comes from its place
  // in the list.
  EXPECT_EQ(((DmrProtect *)gp.Get(1))->PRseq, 1);
}
