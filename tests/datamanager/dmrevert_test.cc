// The planning queries of revert, reopen and lock, and of obliterate and
// label sync, over real tables.
#include "dmrevert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dbrepair.h"
#include "dmcmdroot.h"
#include "dmlabelsync.h"
#include "dmobliterate.h"
#include "dmopen.h"
#include "faultsim.h"

namespace {

// Shared ground for the tests below. The row writers fill real tables, Maps() resolves an argument
// for one user, and Revert, Lock and ReopenLines run a planning query over it and return its lines
// as one string to compare.
class DmHistory : public DmCmdRoot {
 protected:
  void SetUp() override {
    DmCmdRoot::SetUp();
    Base();
  }
  // Kept apart from SetUp because the failed-write test wipes the root on each round and has to
  // lay this ground again without a new fixture.
  void Base() {
    Domain(DMD_CLIENT, "c", "/ws");
    View("c", {"//depot/... //c/..."});
    Protect({"write user * * //..."});
    Error e;
    depots.reset(new DmDepotMap(h.get(), &e));
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // Writes the db.rev row and its by-change row together. The change number equals the revision,
  // so a later "@1" selects every #1. Without afile and arev the revision points at its own
  // archive: Rev("//depot/a", 2) gives //depot/a 1.2, while passing another file makes a lazy
  // copy.
  void Rev(const char *dfile, int rev, int action = DMA_EDIT, const char *afile = nullptr,
           int arev = 0) {
    DmrRev r;
    r.REdfile.Set(dfile);
    r.RErev = rev;
    r.REaction = (unsigned char)action;
    r.REchange = rev;
    r.REafile.Set(afile ? afile : dfile);
    r.REarev.Set(FmtRcsRev(arev ? arev : rev));
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    DmLocks locks(h.get());
    DmrRevcx cx;
    cx.RXchange = r.REchange;
    cx.RXdfile.Set(dfile);
    cx.RXrev = rev;
    cx.RXaction = r.REaction;
    DbTable *t = locks.GetDb(DBT_REVCX, 2, &e);
    if (t) t->Put(&cx, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // An hrev of 0 stands for a file opened with no have revision; the work revision then falls back
  // to 1. No db.have row is written here, so tests that need one call Have themselves.
  void Open(const char *client, const char *user, const char *dfile, int action, int hrev,
            int locked = 0, int change = 0, int type = 0) {
    DmrWorking w;
    w.WOcfile.Set(Cfile(client, dfile).c_str());
    w.WOdfile.Set(dfile);
    w.WOclient.Set(client);
    w.WOuser.Set(user);
    w.WOhrev = hrev;
    w.WOwrev = hrev ? hrev : 1;
    w.WOaction = (unsigned char)action;
    w.WOchange = change;
    w.WOtype = type;
    PutWork(w, locked);
  }
  // The source range runs from sfrev to efrev. A res of 0 leaves the row pending; the tests pass 1
  // for a resolve already done.
  void Resolve(const char *tfile, const char *ffile, int sfrev, int efrev, int res) {
    DmrResolve r;
    r.RStfile.Set(tfile);
    r.RSffile.Set(ffile);
    r.RSsfrev = sfrev;
    r.RSefrev = efrev;
    r.RSres = res;
    Error e;
    h->PutResolve(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The fixture owns the result, and the next call replaces both ctx and maps, so finish with any
  // query over the returned pointer before calling again.
  DmPathMaps *Maps(const char *arg, int right = RT_OPEN, int allowance = DRA_NONE1,
                   const char *user = "u") {
    ctx = Ctx("c", "/ws", user);
    Error e;
    maps.reset(new DmPathMaps(h.get(), depots.get(), ctx.get(), right, &e));
    EXPECT_FALSE(e.Test()) << Err(e);
    StrBuf a(arg ? arg : "");
    // A null arg reaches the maps as no argument at all, not as an empty string; the lock and
    // label tests use that to mean everything the command covers.
    maps->SetArgument(arg ? &a : nullptr, allowance, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    return maps.get();
  }

  // The caller must pass the same Error it gave the query's constructor, since that is where a
  // failure while planning or reading shows up. Rec appears in no parameter, so it has to be named
  // at the call, while Fmt is deduced.
  template <class Query, class Rec, class Fmt>
  std::string Drain(Query &q, const char *arg, Fmt fmt, Error &e) {
    std::string out;
    StrBuf line;
    while (const Rec *r = q.Next()) {
      fmt(*r, &line);
      out += std::string(line.Text()) + "\n";
    }
    // CheckEmpty supplies the "not opened" kind of message when nothing matched. It is skipped
    // after an error so that the first failure is the one reported, and lines already produced
    // stay in front of it.
    if (!e.Test()) {
      StrBuf a(arg ? arg : "");
      q.CheckEmpty(arg ? &a : nullptr, &e);
    }
    if (e.Test()) out += "error: " + Err(e);
    return out;
  }

  // changeGiven tells "no changelist limit" from a limit to change 0, which is itself a valid
  // change to ask for.
  std::string Revert(const char *arg, int unchanged = 0, int changeGiven = 0, int change = 0) {
    Error e;
    DmRevertOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    o.unchanged = unchanged;
    DmRevert q(Maps(arg), o, &e);
    return Drain<DmRevert, DmpRelease>(q, arg, DmRevert::Format, e);
  }
  // The lock flag picks the formatter and nothing else; the query is the same either way. One
  // state therefore reads differently by direction: a file locked by the caller is "already
  // locked" for lock and "unlocking" for unlock.
  std::string Lock(const char *arg, int lock, int changeGiven = 0, int change = 0) {
    Error e;
    DmLockOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    DmLock q(Maps(arg, RT_WRITE), o, &e);
    return Drain<DmLock, DmpLock>(q, arg, lock ? DmLock::FormatLock : DmLock::FormatUnlock, e);
  }
  // Two values mean "leave alone": changeGiven 0 for the changelist and kDmTypeUnknown for the
  // type. A type of 0 is a real type and is compared with the one the file has.
  std::string ReopenLines(const char *arg, int changeGiven, int change, int type,
                          const char *user) {
    Error e;
    DmReopenOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    o.type = type;
    DmReopen q(Maps(arg, RT_OPEN, DRA_NONE1, user), o, &e);
    return Drain<DmReopen, DmpReopen>(q, arg, DmReopen::Format, e);
  }

  // Declared in the order they depend on each other. Members are destroyed in reverse, so maps
  // goes before the ctx and depots it was built from.
  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
  std::unique_ptr<DmPathMaps> maps;
};

TEST_F(DmHistory, RevertDispositionsByActionAndHaveRevision) {
  struct Case {
    const char *file;
    int action, hrev;
  };
  // Each name is a letter for the action and a digit for the have revision, so an expected line
  // can be matched to its row by eye.
  const Case cases[] = {
      {"//depot/a1", DMA_ADD, 1},       {"//depot/b0", DMA_BRANCH, 0},
      {"//depot/b1", DMA_BRANCH, 1},    {"//depot/d0", DMA_DELETE, 0},
      {"//depot/d1", DMA_DELETE, 1},    {"//depot/e0", DMA_EDIT, 0},
      {"//depot/e1", DMA_EDIT, 1},      {"//depot/i0", DMA_INTEGRATE, 0},
      {"//depot/i1", DMA_INTEGRATE, 1}, {"//depot/m0", DMA_IMPORT, 0},
      {"//depot/m1", DMA_IMPORT, 1},
  };
  // file[9] is the digit after the letter, as "//depot/" fills indexes 0 to 7. The condition holds
  // for //depot/e1 alone, which is why that line says "unlocked and reverted".
  for (const Case &c : cases)
    Open("c", "u", c.file, c.action, c.hrev, c.file[9] == '1' && c.action == DMA_EDIT);
  // With have revision 0 an edit, branch, integrate or import ends as deleted, and an open for
  // delete is just cleared. With revision 1, edit, delete and integrate go back to it, while
  // branch and import are cleared.
  EXPECT_EQ(Revert("//depot/..."),
            "//depot/a1#1 - was add, abandoned\n"
            "//depot/b0#none - was branch, deleted\n"
            "//depot/b1#1 - was branch, cleared\n"
            "//depot/d0#none - was delete, cleared\n"
            "//depot/d1#1 - was delete, reverted\n"
            "//depot/e0#none - was edit, deleted\n"
            "//depot/e1#1 - was edit, unlocked and reverted\n"
            "//depot/i0#none - was integrate, deleted\n"
            "//depot/i1#1 - was integrate, reverted\n"
            "//depot/m0#none - was import, deleted\n"
            "//depot/m1#1 - was import, cleared\n");
  // e1 is open in change 0, so a limit to change 5 leaves nothing. The message differs from the
  // one for a file not open at all, which follows.
  EXPECT_EQ(Revert("//depot/e1", 0, 1, 5),
            "error: //depot/e1 - file(s) not opened in that changelist.\n");
  EXPECT_EQ(Revert("//depot/nosuch"),
            "error: //depot/nosuch - file(s) not opened on this client.\n");
}

TEST_F(DmHistory, RevertUnchangedKeepsPendingIntegrationsAndSkipsOtherActions) {
  Open("c", "u", "//depot/a", DMA_ADD, 1);
  Open("c", "u", "//depot/e", DMA_EDIT, 1);
  Open("c", "u", "//depot/i", DMA_INTEGRATE, 1);
  Open("c", "u", "//depot/j", DMA_INTEGRATE, 1);
  // i has a resolved integration from another file; j's only resolve
  // names itself, and e's is not resolved.
  Resolve("//c/i", "//depot/src", 0, 1, 1);
  Resolve("//c/j", "//depot/j", 0, 1, 1);
  Resolve("//c/e", "//depot/src", 0, 1, 0);
  // The add of a is passed over without a line when other files match. Named alone, as below, it
  // leaves the result empty and gets an error instead.
  EXPECT_EQ(Revert("//depot/...", 1),
            "//depot/e#1 - was edit, reverted\n"
            "//depot/i#1 - has pending integrations, not reverted\n"
            "//depot/j#1 - was integrate, reverted\n");
  EXPECT_EQ(Revert("//depot/a", 1), "error: //depot/a - file(s) not opened for edit.\n");
}

TEST_F(DmHistory, RevertOfAnOpenWithoutItsLockRowIsFatal) {
  Open("c", "u", "//depot/a", DMA_EDIT, 1);
  Open("c", "u", "//depot/b", DMA_EDIT, 1);
  {
    // The block ends this DmLocks before the query takes its own tables. Deleting from db.locks by
    // file and client leaves the db.working row of b without its partner.
    DmLocks locks(h.get());
    Error e;
    DmrLocks l;
    l.LOdfile.Set("//depot/b");
    l.LOclient.Set("c");
    DbTable *t = locks.GetDb(DBT_LOCKS, 2, &e);
    ASSERT_TRUE(t);
    t->Delete(&l, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  Error e;
  // The plan is made in the constructor: the fatal error is already set here, with no call to
  // Next. Files go in path order, so a was decided before b failed.
  DmRevert q(Maps("//depot/..."), DmRevertOptions(), &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_EQ(Err(e), "Working and locked tables out of sync!\n");
  // The file decided before stays decided.
  EXPECT_EQ(q.Count(), 1);
}

TEST_F(DmHistory, LockStates) {
  // Files under ro are listed but not writable.
  Protect(
      {"write user * * //...", "write user * * -//depot/ro/...", "read user * * //depot/ro/..."});
  Open("c", "u", "//depot/free", DMA_EDIT, 1);
  Open("c", "u", "//depot/mine", DMA_EDIT, 1, 1);
  Open("c", "u", "//depot/theirs", DMA_EDIT, 1);
  Open("o", "v", "//depot/theirs", DMA_EDIT, 1, 1);
  Open("c", "u", "//depot/ro/f", DMA_EDIT, 1);
  // Locked by the caller and in change 3. The lock shows that missing permission is reported ahead
  // of the lock state, and the change gives the limited call below exactly one file to find.
  Open("c", "u", "//depot/ro/g", DMA_EDIT, 1, 1, 3);
  // Another user's open in the same client is not this command's.
  Open("c", "w", "//depot/other", DMA_EDIT, 1);
  EXPECT_EQ(Lock(nullptr, 1),
            "//depot/free - locking\n"
            "//depot/mine - already locked\n"
            "//depot/ro/f - no permission to lock file\n"
            "//depot/ro/g - no permission to lock file\n"
            "//depot/theirs - already locked by v@o\n");
  // free is still unlocked and mine still locked after the call above, since these queries plan
  // and write nothing.
  EXPECT_EQ(Lock(nullptr, 0),
            "//depot/free - already unlocked\n"
            "//depot/mine - unlocking\n"
            "//depot/ro/f - no permission to lock file\n"
            "//depot/ro/g - no permission to lock file\n"
            "//depot/theirs - locked by v@o\n");
  EXPECT_EQ(Lock(nullptr, 1, 1, 3), "//depot/ro/g - no permission to lock file\n");
  // With no argument to name, the error carries the change number instead of a file.
  EXPECT_EQ(Lock(nullptr, 1, 1, 4), "error: File(s) not opened in that changelist (change 4).\n");
  EXPECT_EQ(Lock("//depot/nosuch", 1),
            "error: //depot/nosuch - file(s) not opened on this client.\n");
}

TEST_F(DmHistory, ReopenMasks) {
  Open("c", "u", "//depot/a", DMA_EDIT, 2, 0, 0, 0);
  Open("c", "w", "//depot/b", DMA_EDIT, 1, 0, 7, 0);
  // Change 0 and type 0 are both given and both match what the file has, so the request counts as
  // no change.
  EXPECT_EQ(ReopenLines("//depot/a", 1, 0, 0, "u"), "//depot/a#2 - nothing changed\n");
  Error te;
  int xtext = ParseFileType(StrRef("xtext"), &te);
  EXPECT_EQ(ReopenLines("//depot/a", 1, 7, xtext, "u"),
            "//depot/a#2 - reopened; type xtext; change 7\n");
  // The file is open by w in change 7. Neither change nor type is asked for, so taking the open
  // over for u is the whole difference, and the line mentions nothing else.
  EXPECT_EQ(ReopenLines("//depot/b", 0, 0, kDmTypeUnknown, "u"),
            "//depot/b#1 - reopened; user u\n");
  EXPECT_EQ(ReopenLines("//depot/x", 0, 0, kDmTypeUnknown, "u"),
            "error: //depot/x - file(s) not opened on this client.\n");
}

TEST_F(DmHistory, ArchiveOwnership) {
  struct Case {
    int action;
    const char *afile;
    int arev;
    int owner;
  };
  // An add, edit or delete owns its archive revision whatever the archive fields say. The other
  // actions own it when both file and number are the revision's own: for //depot/f#2 that is
  // //depot/f 1.2, so //depot/f 1.1 and //depot/src 1.2 are both someone else's.
  const Case cases[] = {
      {DMA_ADD, "//depot/src", 3, 1},       {DMA_EDIT, "//depot/src", 3, 1},
      {DMA_DELETE, "//depot/src", 3, 1},    {DMA_BRANCH, "//depot/f", 2, 1},
      {DMA_BRANCH, "//depot/src", 2, 0},    {DMA_BRANCH, "//depot/f", 1, 0},
      {DMA_INTEGRATE, "//depot/src", 2, 0}, {DMA_IMPORT, "//depot/f", 2, 1},
  };
  for (const Case &c : cases) {
    DmrRev r;
    r.REdfile.Set("//depot/f");
    r.RErev = 2;
    r.REaction = (unsigned char)c.action;
    r.REafile.Set(c.afile);
    r.REarev.Set(FmtRcsRev(c.arev));
    EXPECT_EQ(DmIsRevOwner(r), c.owner) << c.action << " " << c.afile << " " << c.arev;
  }
}

class DmObliterateRows : public DmHistory {
 protected:
  void SetUp() override {
    DmHistory::SetUp();
    Rows();
  }
  // Callable again after Base, for the test that rebuilds the root each round. The counts expected
  // in the tests below come from exactly these rows, so adding one here changes them.
  void Rows() {
    Protect({"super user * * //..."});
    // a#1..a#3; //depot/br/a#1 a lazy copy of a#2 with a pending resolve
    // from a#3; b#1 untouched; c only in a label.
    Rev("//depot/a", 1, DMA_ADD);
    Rev("//depot/a", 2);
    Rev("//depot/a", 3);
    Rev("//depot/br/a", 1, DMA_BRANCH, "//depot/a", 2);
    Rev("//depot/b", 1, DMA_ADD);
    Have("c", "//depot/a", 2);
    Have("c", "//depot/b", 1);
    Have("c", "//depot/br/a", 1);
    Open("c", "u", "//depot/br/a", DMA_INTEGRATE, 1);
    // The tests find that such a row goes with the revision at the end of its range, not the one
    // at its start. This resolve, 2 to 3, survives the purge of a#2 and goes with a#3; the
    // integration record below, 1 to 2, survives a#1 and goes with a#2.
    Resolve("//c/br/a", "//depot/a", 2, 3, 0);
    Label("l", "//depot/a", 1);
    Label("l", "//depot/b", 1);
    Label("l", "//depot/c", 4);
    DmrInteged in;
    in.INtfile.Set("//depot/br/a");
    in.INffile.Set("//depot/a");
    in.INsfrev = 1;
    in.INefrev = 2;
    in.INetrev = 1;
    Error e;
    h->PutInteged(in, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  void Label(const char *name, const char *file, int rev) {
    DmrLabel l;
    l.LAname.Set(name);
    l.LAfile.Set(file);
    l.LArev = rev;
    Error e;
    h->UpdateLabel(DMO_PUT, l, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // The snapshot, purge and summary lines of an argument.
  std::string Obliterate(const char *arg, int doDelete) {
    std::string out;
    StrBuf line;
    Error e;
    DmPathMaps *m = Maps(arg, RT_SUPER, DRA_EXACT);
    // Lists the lazy copies whose archive is about to go, which is why "copy from" lines come
    // ahead of the purge lines. It reads through the same maps as the deletion and so covers the
    // same argument.
    DmSnap snap(m, &e);
    while (const DmpSnap *r = snap.Next()) {
      DmSnap::Format(*r, &line);
      out += std::string(line.Text()) + "\n";
    }
    DmObliterate q(m, &e);
    while (const DmrRev *r = q.Next()) {
      DmObliterate::Format(*r, &line);
      out += std::string(line.Text()) + "\n";
    }
    // With doDelete 0 this fills in the "Would delete" summary and leaves the tables alone. It
    // replaces the text in line, so the last purge line must already have been added to out.
    q.DeleteRecords(doDelete, &line, &e);
    out += std::string(line.Text()) + "\n";
    if (e.Test()) out += "error: " + Err(e);
    return out;
  }
  // The consistency check's findings (the dv records it would write).
  std::string Inconsistencies() {
    Error e;
    // The findings go to jnl.fix in the current directory, which is the test root here. An empty
    // result means the check had nothing to repair.
    CheckTables(h->Tables(), 0, nullptr, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    return testutil::Slurp(tmp.P("jnl.fix"));
  }
};

TEST_F(DmObliterateRows, ReportCountsWhatARealRunDeletes) {
  std::string before = Tables();
  const std::string lines =
      "//depot/br/a#1 - copy from //depot/a 1.2\n"
      "//depot/a#1 - purged\n//depot/a#2 - purged\n//depot/a#3 - purged\n";
  // One have row, one label row, the integration record and the pending
  // resolve whose source goes, three revisions.
  EXPECT_EQ(Obliterate("//depot/a", 0),
            lines + "Would delete 1 client 1 label 2 integration 3 revision record(s).\n");
  EXPECT_EQ(Tables(), before);
  EXPECT_EQ(Obliterate("//depot/a", 1),
            lines + "Deleted 1 client 1 label 2 integration 3 revision record(s).\n");
  std::string after = Tables();
  EXPECT_EQ(after.find("@db.rev@ @//depot/a@"), std::string::npos) << after;
  // Aims at the label row, where the revision number follows the path. The path alone would not do
  // as a search: the lazy copy //depot/br/a stays and still names //depot/a as its archive.
  EXPECT_EQ(after.find("@//depot/a@ 1"), std::string::npos) << after;
  EXPECT_EQ(after.find("@db.resolve@"), std::string::npos) << after;
  EXPECT_EQ(after.find("@db.integed@"), std::string::npos) << after;
  // Losing the source takes the pending resolve away but leaves the file open.
  EXPECT_NE(after.find("@db.working@ @//c/br/a@"), std::string::npos) << after;
  EXPECT_EQ(Inconsistencies(), "");
  EXPECT_EQ(Obliterate("//depot/a", 1), "No records to delete.\n");
}

TEST_F(DmObliterateRows, ARevisionRangeTakesOnlyTheRowsAtThoseRevisions) {
  // a#1 only: its label row; the have row at #2 and the resolve from #3
  // stay; the integration record ends at #2 and stays.
  EXPECT_EQ(Obliterate("//depot/a#1", 1),
            "//depot/a#1 - purged\nDeleted 1 label 1 revision record(s).\n");
  // a#2: the have row and the integration record from it; the lazy copy
  // is listed; the resolve of #3 stays.
  EXPECT_EQ(Obliterate("//depot/a#2", 1),
            "//depot/br/a#1 - copy from //depot/a 1.2\n//depot/a#2 - purged\n"
            "Deleted 1 client 1 integration 1 revision record(s).\n");
  // Its range ends at #3, so purging #2 has not touched it.
  EXPECT_NE(Tables().find("@db.resolve@"), std::string::npos);
  // a#3: the resolve whose range holds it.
  EXPECT_EQ(Obliterate("//depot/a#3", 1),
            "//depot/a#3 - purged\nDeleted 1 integration 1 revision record(s).\n");
  EXPECT_EQ(Inconsistencies(), "");
  // A file with label rows only.
  EXPECT_EQ(Obliterate("//depot/c", 0), "Would delete 1 label record(s).\n");
  // The opened file goes with its lock row; a lazy copy has no archive
  // revision of its own to purge.
  EXPECT_EQ(Obliterate("//depot/br/...", 1), "Deleted 1 client 1 opened 1 revision record(s).\n");
  EXPECT_EQ(Inconsistencies(), "");
}

// More rows than one commit takes: the transaction commits between files
// and the rest still go, leaving nothing for the check.
TEST_F(DmObliterateRows, ALargeDeletionCommitsBetweenFiles) {
  // One have row and one revision per file make 2200 rows to delete, before counting any that go
  // along with them.
  for (int i = 0; i < 1100; i++) {
    std::string f = "//depot/many/f" + std::to_string(i);
    Rev(f.c_str(), 1, DMA_ADD);
    Have("c", f.c_str(), 1);
  }
  std::string out = Obliterate("//depot/many/...", 1);
  // The summary must add up over all the commits, not report the last one. On failure just the
  // tail is printed, since the output holds a line for each file.
  EXPECT_NE(out.find("Deleted 1100 client 1100 revision record(s).\n"), std::string::npos)
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  std::string after = Tables();
  EXPECT_EQ(after.find("//depot/many/"), std::string::npos);
  EXPECT_NE(after.find("@db.rev@ @//depot/b@"), std::string::npos);
  EXPECT_EQ(Inconsistencies(), "");
}

// A write that fails anywhere in the deletion stops it with the rows
// deleted so far gone: the journal, replayed into a fresh root as a
// recovery does, leaves every table pair the consistency check compares
// in step.
TEST_F(DmObliterateRows, AFailedWriteLeavesTheTablesConsistent) {
  // Round n makes the nth write of the deletion fail. The loop ends at the first n for which no
  // fault fired, which means each write has had its turn.
  for (long n = 1;; n++) {
    SCOPED_TRACE(n);
    // The handle is closed before its files are removed from under it, and Reopen then starts on
    // an empty root.
    h.reset();
    ASSERT_EQ(system(("rm -rf " + tmp.Path() + "/db.* " + tmp.Path() + "/journal " + tmp.Path() +
                      "/replay")
                         .c_str()),
              0);
    Reopen();
    Base();
    Rows();
    int fired;
    {
      DmPathMaps *m = Maps("//depot/...", RT_SUPER, DRA_EXACT);
      Error e;
      StrBuf line;
      DmObliterate q(m, &e);
      // Armed after the query is built, so the count covers the deletion and not the planning.
      // Fired() is read before the scope ends because the fault object is gone afterwards.
      FaultScope fault(n, FK_FAIL);
      q.DeleteRecords(1, &line, &e);
      fired = fault.Fired();
    }
    // Taken down from the dependents to the handle: the maps, then the client and depot map they
    // were built from, then the tables themselves.
    maps.reset();
    ctx.reset();
    depots.reset();
    h.reset();
    ASSERT_EQ(mkdir(tmp.P("replay").c_str(), 0700), 0);
    // Changed to before the new handle is made, so that its tables and the check's jnl.fix land in
    // replay, away from the damaged root. The journal is therefore opened by its full path.
    ASSERT_EQ(chdir(tmp.P("replay").c_str()), 0);
    h.reset(new DmHandle);
    {
      DbJournalFile j(FST_TEXT);
      j.SetName(tmp.P("journal").c_str());
      Error e;
      j.Open(FOM_READ, &e);
      h->Tables()->Replay(&j, 0, &e);
      // Closing reports into its own Error so that it cannot disturb the result of the replay,
      // which is what the assertion looks at.
      Error ce;
      j.Close(&ce);
      ASSERT_FALSE(e.Test()) << Err(e);
    }
    Error e;
    CheckTables(h->Tables(), 0, nullptr, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    EXPECT_EQ(testutil::Slurp(tmp.P("replay/jnl.fix")), "");
    h.reset();
    // Back to the root before the next round removes replay and builds new tables here.
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
    if (!fired) break;
    // A bound in case the fault fires on every round, which would otherwise keep the loop going
    // for ever.
    ASSERT_LT(n, 300);
  }
}

TEST_F(DmHistory, LabelSyncModes) {
  Domain(DMD_LABEL, "l", "", 0, "u");
  View("l", {"//depot/..."});
  Rev("//depot/a", 1, DMA_ADD);
  Rev("//depot/a", 2);
  Rev("//depot/b", 1, DMA_ADD);
  Rev("//depot/d", 1, DMA_ADD);
  Rev("//depot/d", 2, DMA_DELETE);
  Have("c", "//depot/a", 2);
  Have("c", "//depot/b", 1);
  // Unlike the other helpers, this one applies each result to the label as it arrives, so every
  // call below starts from what the previous one left. The number in brackets is the operation
  // handed to UpdateLabel: 0 puts the row, 2 deletes it.
  auto sync = [&](const char *arg, DmLabelSyncMode mode, int allowance = DRA_ANY) {
    Error e;
    DmLabelSync q(Maps(arg, RT_OPEN, allowance), StrRef("l"), mode, &e);
    std::string out;
    StrBuf line;
    while (const DmpLabSyncResult *r = q.Next()) {
      DmLabelSync::Format(*r, &line);
      out += std::string(line.Text()) + " [" + std::to_string(r->op) + "]\n";
      DmrLabel row = r->label;
      h->UpdateLabel(r->op, row, &e);
    }
    if (!e.Test()) q.CheckEmpty(nullptr, &e);
    if (e.Test()) out += "error: " + Err(e);
    return out;
  };
  EXPECT_EQ(sync(nullptr, DLS_DELETE_ONLY), "error: File(s) not in label.\n");
  // Without an argument the client's have rows decide: a#2 and b#1. d has no have row and does not
  // appear.
  EXPECT_EQ(sync(nullptr, DLS_ADD_ONLY), "//depot/a#2 - added [0]\n//depot/b#1 - added [0]\n");
  EXPECT_EQ(sync(nullptr, DLS_BOTH), "error: Label in sync.\n");
  // Deleted revisions are never added; a named revision updates.
  EXPECT_EQ(sync("//depot/...@1", DLS_BOTH),
            "//depot/a#1 - updated [0]\n//depot/d#1 - added [0]\n");
  // d is in the label at #1 from the call above, but its head is a delete and the client does not
  // have it, so syncing both ways takes it out.
  EXPECT_EQ(sync("//depot/d", DLS_BOTH), "//depot/d#1 - deleted [2]\n");
  EXPECT_EQ(sync(nullptr, DLS_ADD_ONLY), "//depot/a#2 - updated [0]\n");
  // -d takes only what the argument names, whatever the revision.
  EXPECT_EQ(sync("//depot/a#1", DLS_DELETE_ONLY), "//depot/a#2 - deleted [2]\n");
  // b#1 is already in the label at that revision, so there is nothing to add.
  EXPECT_EQ(sync("//depot/b#1", DLS_ADD_ONLY), "error: Label in sync.\n");
  EXPECT_EQ(sync(nullptr, DLS_BOTH), "//depot/a#2 - added [0]\n");
  // More results than the user's groups allow.
  Group("u", "g", 0, 1);
  // The limit is one result. The update of a still comes out and is applied, and the error takes
  // the place of d#1, which the same call added earlier.
  EXPECT_EQ(
      sync("//depot/...@1", DLS_BOTH),
      "//depot/a#1 - updated [0]\nerror: Request too large (over 1); see 'zq help maxresults'.\n");
  // Ownership is checked before any result is given: the caller is still u, and no label line
  // precedes the error.
  Domain(DMD_LABEL, "l", "", 0, "other");
  EXPECT_EQ(sync(nullptr, DLS_BOTH), "error: Can't modify label 'l' owned by 'other'.\n");
}

}  // namespace
