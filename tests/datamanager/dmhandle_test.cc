// The handle's journal, changes, counters and event log.
#include "dmhandle.h"

#include <gtest/gtest.h>

#include "datamanager/dmroot.h"
#include "dbfmt.h"

namespace {

using HandleTest = DmRoot;

// Exercises the handle by writing changes, counters and events and then comparing the fetched
// records, the table dump, the journal text and the in-memory event log. Change builds the usual
// starting record: pending, owned by ws and ann, with the description key equal to the change
// number, which a later commit may pull apart. Events turns the log into one string so that order
// and repeats can be compared at once. Where a call must write nothing, the tables or journal are
// captured before it and compared afterwards.
DmrChange Change(int n, const char *client = "ws", const char *user = "ann") {
  DmrChange c;
  c.CHchange = n;
  c.CHkey = n;
  c.CHclient.Set(client);
  c.CHuser.Set(user);
  c.CHdate = 500;
  return c;
}

// Reads the log without flushing it, in the order logged, as "key:value " with a trailing space
// that expected strings need too.
std::string Events(const DmHandle &h) {
  std::string s;
  for (int i = 0; i < h.Events().Count(); i++) {
    const DmrLogger *l = (const DmrLogger *)h.Events().Get(i);
    s += std::string(l->LGkey.Text()) + ":" + l->LGattr.Text() + " ";
  }
  return s;
}

}  // namespace

TEST_F(HandleTest, PutChangeKeepsThirtyOneCharactersInTheRow) {
  // The change row keeps the first 31 characters, so the 40-digit text ends at the fourth 0, while
  // the description record returns it in full.
  struct {
    const char *desc;
    const char *row;
  } cases[] = {
      {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
      {"short", "short"},
      {"", ""},
  };
  int n = 1;
  for (auto &c : cases) {
    Error e;
    DmrChange ch = Change(n);
    // The description's key is left unset here. PutChange has to file it under the change's own
    // key, or the lookup by n below would miss it.
    DmrDesc d;
    d.DEdesc.Set(c.desc);
    h->PutChange(ch, d, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    DmrChange got;
    ASSERT_EQ(h->GetChange(n, &got, &e), 1);
    EXPECT_STREQ(got.CHdesc.Text(), c.row);
    DmrDesc gd;
    // GetDesc uses the record both ways: it reads the key from it and fills in the text, so the
    // key must be set first.
    gd.DEkey = n;
    ASSERT_EQ(h->GetDesc(&gd, &e), 1);
    EXPECT_STREQ(gd.DEdesc.Text(), c.desc);
    n++;
  }
  Error e;
  DmrDesc missing;
  missing.DEkey = 99;
  EXPECT_EQ(h->GetDesc(&missing, &e), 0);
  EXPECT_EQ(Err(e), "Change 99 description missing!\n");
  EXPECT_TRUE(e.IsFatal());
}

TEST_F(HandleTest, CheckChangeRefusesInOrder) {
  Error e;
  DmrChange c = Change(5);
  DmrDesc d;
  h->PutChange(c, d, &e);
  DmrChange s = Change(6);
  // Status 1 marks a change as committed.
  s.CHstatus = 1;
  h->PutChange(s, d, &e);
  ASSERT_FALSE(e.Test());
  // Change 6 is asked for with the wrong client and user as well, and must still be reported as
  // committed, so that check comes before the ownership checks. "WS" against "ws" shows that
  // client names are compared with case.
  struct {
    int change;
    const char *client, *user, *msg;
  } cases[] = {
      {5, "ws", "ann", ""},
      {7, "ws", "ann", "Change 7 unknown.\n"},
      {0, "ws", "ann", "Default change unknown.\n"},
      {6, "other", "bob", "Change 6 is already committed.\n"},
      {5, "WS", "ann", "Change 5 belongs to client ws.\n"},
      {5, "ws", "bob", "Change 5 belongs to user ann.\n"},
  };
  for (auto &k : cases) {
    Error ce;
    h->CheckChange(k.change, StrRef(k.client), StrRef(k.user), &ce);
    EXPECT_EQ(Err(ce), k.msg) << k.change << k.client << k.user;
  }
}

TEST_F(HandleTest, CommitRenumbersAndKeepsTheDescriptionKey) {
  Error e;
  DmrChange c = Change(12);
  DmrDesc d;
  d.DEdesc.Set("the description");
  h->PutChange(c, d, &e);
  // Drops what PutChange logged, so that the comparison at the end sees only the commit's own
  // events. The accessor is const, hence the cast.
  const_cast<DbRecordArray &>(h->Events()).Clear();
  // Takes the pending number, the final number and the new date.
  h->CommitChange(12, 15, 777, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  DmrChange got;
  EXPECT_EQ(h->GetChange(12, &got, &e), 0);
  EXPECT_EQ(Err(e), "Change 12 unknown.\n");
  // The failed lookup of 12 was expected, but its error would stay in e and spoil the later
  // checks.
  e.Clear();
  ASSERT_EQ(h->GetChange(15, &got, &e), 1);
  // Only the change number moves from 12 to 15. The key stays 12, so the description is still
  // found without being rewritten; code that looks it up by change number would miss it.
  EXPECT_EQ(got.CHkey, 12);
  EXPECT_EQ(got.CHstatus, 1);
  EXPECT_EQ(got.CHdate, 777);
  DmrDesc gd;
  gd.DEkey = got.CHkey;
  EXPECT_EQ(h->GetDesc(&gd, &e), 1);
  EXPECT_EQ(Events(*h), "change:12 change:15 ");

  h->CommitChange(15, 15, 778, &e);
  EXPECT_EQ(Err(e), "Change 15 is already committed.\n");
}

TEST_F(HandleTest, CommitUnderItsOwnNumberRewritesInPlace) {
  Error e;
  DmrChange c = Change(3);
  DmrDesc d;
  h->PutChange(c, d, &e);
  const_cast<DbRecordArray &>(h->Events()).Clear();
  // With old and new number equal there is one row and one event, where renumbering logs two. The
  // row must still be there afterwards.
  h->CommitChange(3, 3, 900, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Events(*h), "change:3 ");
  DmrChange got;
  ASSERT_EQ(h->GetChange(3, &got, &e), 1);
  EXPECT_EQ(got.CHstatus, 1);
}

// A counter set back by hand must not let a submit overwrite a change.
TEST_F(HandleTest, CommitOntoATakenNumberWritesNothing) {
  Error e;
  DmrDesc d;
  DmrChange taken = Change(8, "other", "bob");
  taken.CHstatus = 1;
  h->PutChange(taken, d, &e);
  DmrChange pending = Change(9);
  h->PutChange(pending, d, &e);
  ASSERT_FALSE(e.Test());
  // Both dumps must match in full afterwards, so the refusal has to come before the commit's first
  // write. Otherwise change 9 could be lost or bob's change 8 replaced.
  std::string before = Tables();
  std::string jbefore = Journal();
  h->CommitChange(9, 8, 1234, &e);
  EXPECT_EQ(Err(e), "The new change number '8' is already in use; check the change counter.\n");
  EXPECT_EQ(Tables(), before);
  EXPECT_EQ(Journal(), jbefore);
}

TEST_F(HandleTest, CountersAndTheirGuards) {
  Error e;
  // A counter that doesn't exist counts as 0, so the first call returns 1.
  EXPECT_EQ(h->NextCounter("change", &e), 1);
  EXPECT_EQ(h->NextCounter("change", &e), 2);
  EXPECT_EQ(h->GetCounter(StrRef("change"), &e), 2);
  EXPECT_EQ(h->GetCounter(StrRef("absent"), &e), 0);
  EXPECT_FALSE(e.Test());

  // Force lifts the guard on change. The last name is stored with its space turned into an
  // underscore, as the lookup of my_counter shows.
  struct {
    const char *name;
    int force;
    const char *msg;
  } sets[] = {
      {"change", 0, "Too dangerous to touch counter 'change'.\n"},
      {"upgrade", 0, "Too dangerous to touch counter 'upgrade'.\n"},
      {"change", 1, ""},
      {"mine", 0, ""},
      {"my counter", 0, ""},
  };
  for (auto &s : sets) {
    Error se;
    h->SetCounter(StrRef(s.name), 40, s.force, &se);
    EXPECT_EQ(Err(se), s.msg) << s.name;
  }
  EXPECT_EQ(h->GetCounter(StrRef("change"), &e), 40);
  EXPECT_EQ(h->GetCounter(StrRef("my_counter"), &e), 40);

  // The order matters: mine was set above, so its first deletion works and the second finds
  // nothing. Deleting an absent counter is an error, though reading one just gives 0.
  struct {
    const char *name;
    const char *msg;
  } dels[] = {
      {"job", "Too dangerous to touch counter 'job'.\n"},
      {"journal", "Too dangerous to touch counter 'journal'.\n"},
      {"never", "No such counter 'never'.\n"},
      {"mine", ""},
      {"mine", "No such counter 'mine'.\n"},
  };
  for (auto &d : dels) {
    Error de;
    h->DeleteCounter(StrRef(d.name), &de);
    EXPECT_EQ(Err(de), d.msg) << d.name;
  }
  // Identifier rules: numeric and leading-dash names are refused.
  for (const char *bad : {"123", "-x", ""}) {
    Error be;
    // The value 0 is also what an absent counter gives, so only the Error tells a refused name
    // apart.
    EXPECT_EQ(h->GetCounter(StrRef(bad), &be), 0);
    EXPECT_TRUE(be.Test()) << bad;
  }
}

TEST_F(HandleTest, JournalCounterWritesAVerifyRecordOnly) {
  Error e;
  // The counter is set before the snapshots, so they differ only by what JournalCounter does. An
  // unknown counter is recorded too, with value 0.
  h->SetCounter(StrRef("journal"), 4, 1, &e);
  std::string tables = Tables();
  std::string before = Journal();
  h->JournalCounter("journal", &e);
  h->JournalCounter("nothing", &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Journal().substr(before.size()),
            "vv 0 @db.counters@ @journal@ 4 \nvv 0 @db.counters@ @nothing@ 0 \n");
  EXPECT_EQ(Tables(), tables);
}

TEST_F(HandleTest, FlushLoggerWaitsForItsCounterAndSkipsRepeats) {
  Error e;
  h->LogJob(StrRef("A"));
  h->LogJob(StrRef("A"));
  h->LogChange(0);
  h->LogChange(7);
  // Without a logger counter the flush writes nothing and keeps the events. Change 0 was never
  // logged at all.
  h->FlushLogger(&e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Events(*h), "job:A job:A change:7 ");
  EXPECT_EQ(Tables().find("db.logger"), std::string::npos);

  // Creating the counter turns logging on, and the three events still waiting go out with the new
  // one. The second A repeats its neighbour and is skipped; the last A follows change 7 and is
  // kept. That makes three rows, numbered 11 to 13 from a counter of 10.
  h->SetCounter(StrRef("logger"), 10, 0, &e);
  h->LogJob(StrRef("A"));
  h->FlushLogger(&e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(Events(*h), "");
  std::string t = Tables();
  EXPECT_NE(t.find("pv 0 @db.counters@ @logger@ 13 \n"), std::string::npos) << t;
  EXPECT_NE(t.find("pv 0 @db.logger@ 11 @job@ @A@ \n"
                   "pv 0 @db.logger@ 12 @change@ @7@ \n"
                   "pv 0 @db.logger@ 13 @job@ @A@ \n"),
            std::string::npos)
      << t;

  h->ClearLogger(&e);
  ASSERT_FALSE(e.Test());
  t = Tables();
  EXPECT_EQ(t.find("db.logger"), std::string::npos);
  // Clearing removes the rows but leaves the counter at 13, so later events don't reuse numbers.
  EXPECT_NE(t.find("@logger@ 13"), std::string::npos);
}

TEST_F(HandleTest, NoJournalWithoutNameOrFile) {
  h.reset(new DmHandle);
  // A journal left from the fixture would defeat the check below that none was created.
  unlink("journal");
  Error e;
  h->OpenJournal(nullptr, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(h->Journal(), nullptr);
  h->NextCounter("change", &e);
  EXPECT_EQ(access("journal", F_OK), -1);

  h.reset(new DmHandle);
  h->OpenJournal("named", &e);
  ASSERT_FALSE(e.Test());
  h->NextCounter("change", &e);
  // The value is 2 because the first increment reached the table through the handle without a
  // journal. Only the second one was recorded.
  EXPECT_EQ(testutil::Slurp(tmp.P("named")), "rv 0 @db.counters@ @change@ 2 \n");
}
