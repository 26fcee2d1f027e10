// The planning queries of opening files, sync and submit, and the change
// and client forms, over real tables.
#include <gtest/gtest.h>

#include <memory>

#include "dmchangeform.h"
#include "dmclientform.h"
#include "dmcmdroot.h"
#include "dmopen.h"
#include "dmsubmit.h"
#include "dmsync.h"

namespace {

// Two clients, c and o, map the same whole depot, so a file opened on one can collide with the
// other. The tests put rows straight into the tables, run a planning query through Maps, and
// compare the lines it yields.
class DmMainRoad : public DmCmdRoot {
 protected:
  void SetUp() override {
    DmCmdRoot::SetUp();
    Domain(DMD_CLIENT, "c", "/ws");
    View("c", {"//depot/... //c/..."});
    Domain(DMD_CLIENT, "o", "/other");
    View("o", {"//depot/... //o/..."});
    Protect({"write user * * //..."});
    Error e;
    // Built after the clients, views and protections are in place; Maps and the client form both
    // use it.
    depots.reset(new DmDepotMap(h.get(), &e));
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // Writes the working row directly and so skips the checks that opening a file would make, which
  // lets a test set up states at will. The head and the working revision are set to the same
  // number. A change of 0 is the default change, and locked is passed on for the lock row that
  // PutWork writes.
  void Open(const char *client, const char *user, const char *dfile, int action, int wrev,
            int change = 0, int type = 0, int locked = 0) {
    DmrWorking w;
    w.WOcfile.Set(Cfile(client, dfile).c_str());
    w.WOdfile.Set(dfile);
    w.WOclient.Set(client);
    w.WOuser.Set(user);
    w.WOhrev = w.WOwrev = wrev;
    w.WOaction = (unsigned char)action;
    w.WOchange = change;
    w.WOtype = type;
    PutWork(w, locked);
  }

  // The path maps of user u on client c with the argument set.
  DmPathMaps *Maps(const char *arg, int right = RT_OPEN, int allowance = DRA_NONE1) {
    // Context and maps are kept in the fixture and replaced on each call, so the returned pointer
    // is valid only until the next call.
    ctx = Ctx("c", "/ws", "u");
    Error e;
    maps.reset(new DmPathMaps(h.get(), depots.get(), ctx.get(), right, &e));
    EXPECT_FALSE(e.Test()) << Err(e);
    StrBuf a(arg ? arg : "");
    // A null argument is passed on as a null pointer and not as an empty string, which would be an
    // argument of its own.
    maps->SetArgument(arg ? &a : nullptr, allowance, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    return maps.get();
  }

  // The result lines of an open, and the warning and other-open lines
  // after each, indented.
  std::string OpenLines(const char *arg, int action, int change = 0, int type = kDmTypeUnknown,
                        int changeGiven = 0) {
    // Drives one open query from start to end and turns it into text. The result's code is put in
    // brackets, so a test pins the decision as well as its wording.
    Error e;
    DmOpenOptions o;
    o.action = action;
    o.changeGiven = changeGiven;
    o.change = change;
    o.type = type;
    DmOpenData q(Maps(arg), o, &e);
    std::string out;
    StrBuf line;
    while (const DmpOpenResult *r = q.Next()) {
      DmOpenData::FormatResult(*r, &line);
      out += std::string(line.Text()) + " [" + std::to_string(r->code) + "]\n";
      if (DmOpenData::FormatWarning(*r, &line)) out += std::string("  ") + line.Text() + "\n";
      if (DmOpenData::FormatResolve(*r, &line)) out += std::string("  ") + line.Text() + "\n";
      // The other opens belong to the result just returned, so they are read out before the next
      // call of Next.
      while (const DmrLocks *l = q.NextOtherOpen()) {
        DmOpenData::FormatOtherOpen(*l, &line);
        out += std::string("  ") + line.Text() + "\n";
      }
    }
    StrBuf a(arg);
    // Comes after the loop because only then is it known whether the argument matched anything.
    // "//c/nothing" gives no result line, and this call supplies the error.
    q.CheckEmpty(&a, &e);
    if (e.Test()) out += "error: " + Err(e);
    return out;
  }

  // Members are destroyed in reverse order: the maps go first, then the context and the depot map
  // whose raw pointers they were given. Keep this order when adding members.
  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
  std::unique_ptr<DmPathMaps> maps;
};

TEST_F(DmMainRoad, OpenDecisions) {
  // The files cover the states that matter: live is at its head, gone has revision 1 on the client
  // under a deleted head 2, and behind has 3 while the head is 5. Only revision 5 of behind has a
  // row, so the "#4,#5" in its warning is worked out from the two numbers and not from rows found.
  Rev("//depot/live", 1);
  Rev("//depot/gone", 2, DMA_DELETE);
  Rev("//depot/gone", 1);
  Rev("//depot/behind", 5);
  Have("c", "//depot/live", 1);
  Have("c", "//depot/gone", 1);
  Have("c", "//depot/behind", 3);

  struct Case {
    const char *arg;
    int action;
    const char *lines;
  } cases[] = {
      {"//c/live", DMA_EDIT, "//depot/live#1 - opened for edit [22]\n"},
      {"//c/live", DMA_DELETE, "//depot/live#1 - opened for delete [24]\n"},
      {"//c/live", DMA_ADD, "//depot/live - can't add existing file [5]\n"},
      {"//c/gone", DMA_EDIT,
       "//depot/gone#1 - opened for edit [22]\n  //depot/gone - warning: edit of deleted file\n"},
      // Add over a deleted head opens at the head revision.
      {"//c/gone", DMA_ADD, "//depot/gone#2 - opened for add [19]\n"},
      {"//c/behind", DMA_EDIT,
       "//depot/behind#3 - opened for edit [22]\n"
       "  //depot/behind - must sync/resolve #4,#5 before submitting\n"},
      {"//c/behind", DMA_DELETE, "//depot/behind#3 - opened for delete [24]\n"},
      {"//c/new", DMA_ADD, "//depot/new#1 - opened for add [19]\n"},
      {"//c/nothing", DMA_EDIT, "error: //c/nothing - file(s) not on client.\n"},
  };
  // The query only plans and writes no rows, so the cases run on the same state. Otherwise the
  // delete of live would meet the edit opened just before it.
  for (const Case &c : cases)
    EXPECT_EQ(OpenLines(c.arg, c.action), c.lines) << c.arg << " " << c.action;
}

TEST_F(DmMainRoad, OpenOverOpenedFiles) {
  Rev("//depot/a", 1);
  Have("c", "//depot/a", 1);
  // The file is already open for edit in change 7 with type 0, and the requests below differ from
  // that in one point at a time.
  Open("c", "u", "//depot/a", DMA_EDIT, 1, 7);
  EXPECT_EQ(OpenLines("//c/a", DMA_EDIT), "//depot/a#1 - currently opened for edit [30]\n");
  // A different change is refused only when changeGiven is 1. The request before this one also had
  // another number, 0, but it was not given and so not compared.
  EXPECT_EQ(OpenLines("//c/a", DMA_EDIT, 9, kDmTypeUnknown, 1),
            "//depot/a - can't change from change 7 - use 'reopen' [3]\n");
  EXPECT_EQ(
      OpenLines("//c/a", DMA_EDIT, 0, 0x0101),
      "//depot/a - can't change from " + std::string(FmtFileType(0)) + " - use 'reopen' [4]\n");
  EXPECT_EQ(OpenLines("//c/a", DMA_DELETE),
            "//depot/a - can't delete (already opened for edit) [0]\n");

  // Opened for add elsewhere: an add here is no exclusive refusal while
  // the type is not known; with an exclusive type it is.
  Open("o", "v", "//depot/n", DMA_ADD, 1);
  EXPECT_EQ(OpenLines("//c/n", DMA_ADD),
            "//depot/n#1 - opened for add [19]\n  //depot/n - also opened by v@o\n");
  EXPECT_EQ(OpenLines("//c/n", DMA_ADD, 0, 0x0040),
            "//depot/n - can't add exclusive file already opened [13]\n"
            "  //depot/n - also opened by v@o\n");
}

TEST_F(DmMainRoad, AddWithWildcardsIsRefused) {
  // The refusal comes as an error and not as a result, so no file line stands before it.
  EXPECT_EQ(OpenLines("//c/...", DMA_ADD),
            "error: Can't add filenames with wildcards in them.\n"
            "List files separately on the command line or use the shell's * wildcard.\n");
}

// Sync

std::string SyncLines(DmSync &q) {
  // The fixed "L" takes the place of the local path, which keeps the expected lines free of the
  // client's root. The pending resolves belong to the result just returned and are read out before
  // the next one.
  std::string out;
  StrBuf line;
  Error e;
  while (const DmpSyncResult *r = q.Next(&e)) {
    DmSync::Format(*r, StrRef("L"), &line);
    out += std::string(line.Text()) + " [" + std::to_string(r->code) + "]\n";
    while (const DmrResolve *rs = q.NextResolve()) {
      DmSync::FormatMustResolve(*rs, &line);
      out += std::string("  ") + line.Text() + "\n";
    }
  }
  return out;
}

TEST_F(DmMainRoad, SyncPlan) {
  // Each file stands for one sync outcome. cur is at its head and never has a deleted head the
  // client does not hold, so neither gives a line. stray is on the client's list without any
  // revision in the depot and is removed. ed is open, so its file is left alone, and moving from
  // #3 to #5 leaves #4,#5 to resolve.
  Rev("//depot/new", 1);
  Rev("//depot/old", 2);
  Rev("//depot/old", 1);
  Rev("//depot/cur", 1);
  Rev("//depot/dead", 2, DMA_DELETE);
  Rev("//depot/dead", 1);
  Rev("//depot/never", 1, DMA_DELETE);
  Rev("//depot/ed", 5);
  Have("c", "//depot/old", 1);
  Have("c", "//depot/cur", 1);
  Have("c", "//depot/dead", 1);
  Have("c", "//depot/ed", 3);
  Have("c", "//depot/stray", 1);
  Open("c", "u", "//depot/ed", DMA_EDIT, 3);
  Error e;
  DmSync q(Maps(nullptr, RT_READ, DRA_ANY), DmSyncOptions(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(SyncLines(q),
            "//depot/dead#1 - deleted as L [1]\n"
            "//depot/ed#5 - is opened and not being changed [7]\n"
            "  //depot/ed - must resolve #4,#5 before submitting\n"
            "//depot/new#1 - added as L [0]\n"
            "//depot/old#2 - updating L [5]\n"
            "//depot/stray#1 - deleted as L [1]\n");

  DmSyncOptions f;
  f.refresh = 1;
  DmSync refresh(Maps("//c/cur", RT_READ, DRA_ANY), f, &e);
  // With refresh set, a file already at its head is sent again. The same argument with default
  // options gives no line.
  EXPECT_EQ(SyncLines(refresh), "//depot/cur#1 - refreshing L [6]\n");
  DmSync none(Maps("//c/cur", RT_READ, DRA_ANY), DmSyncOptions(), &e);
  EXPECT_EQ(SyncLines(none), "");
  StrBuf a("//c/cur");
  // An argument that matches a file but yields no work is reported as up-to-date, which is a
  // different message from a file not on the client.
  none.CheckEmpty(&a, &e);
  EXPECT_EQ(Err(e), "//c/cur - file(s) up-to-date.\n");
}

// Submit

TEST_F(DmMainRoad, SubmitScanStates) {
  Rev("//depot/a", 1);
  Rev("//depot/b", 4);
  Rev("//depot/x", 1);
  // Three of the files in change 3 can go on. b was opened at revision 2 under a head of 4, so
  // #3,#4 must be resolved first. x is locked by the other client. The file in change 4 must not
  // show up in this scan.
  Open("c", "u", "//depot/a", DMA_EDIT, 1, 3);
  Open("c", "u", "//depot/b", DMA_EDIT, 2, 3);
  Open("c", "u", "//depot/n", DMA_ADD, 1, 3);
  Open("c", "u", "//depot/x", DMA_EDIT, 1, 3);
  Open("o", "v", "//depot/x", DMA_EDIT, 1, 0, 0, 1);
  Open("c", "u", "//depot/other", DMA_ADD, 1, 4);
  Error e;
  DmSubmit scan(Maps(nullptr, RT_WRITE), 3, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  std::string out;
  StrBuf line;
  while (const DmpSubmit *f = scan.NextFile()) {
    // Prints the lock line, then headState/source, and then the revision the submit would create.
    // For b the head is 4, so that is #5 with archive revision 1.5; n has no revision yet and gets
    // #1 and 1.1.
    DmSubmit::FormatLock(*f, &line);
    out += line.Text();
    out += " " + std::to_string(f->headState) + "/" + std::to_string(f->source) + " " +
           f->rev.REdfile.Text() + FmtRev(f->rev.RErev) + " " + f->rev.REarev.Text() + "\n";
    if (f->headState) {
      DmSubmit::FormatState(*f, &line);
      out += std::string("  ") + line.Text() + "\n";
    }
    // Gives the resolves of the file returned last, so this loop has to finish before the next
    // NextFile.
    while (const DmrResolve *r = scan.NextPendingResolve()) {
      DmSubmit::FormatMustResolve(*r, &line);
      out += std::string("  ") + line.Text() + "\n";
    }
  }
  EXPECT_EQ(out,
            "//depot/a - locking 0/1 //depot/a#2 1.2\n"
            "//depot/b - locking 3/1 //depot/b#5 1.5\n"
            "  //depot/b - must resolve before submitting\n"
            "  //depot/b - must resolve #3,#4\n"
            "//depot/n - locking 0/1 //depot/n#1 1.1\n"
            "//depot/x - already locked by v@o 0/1 //depot/x#2 1.2\n");

  DmSubmitChanges others(Maps(nullptr, RT_WRITE), &e);
  // The declarators run from left to right, so c1 holds the first change. The changes come in
  // rising order, and -1 marks the end.
  int c1 = others.Next(), c2 = others.Next();
  EXPECT_EQ(c1, 3);
  EXPECT_EQ(c2, 4);
  EXPECT_EQ(others.Next(), -1);
  DmSubmitChanges::Format(4, &line);
  EXPECT_STREQ(line.Text(), "Use 'zq submit -c 4' to submit file(s) in pending change 4.");
}

// A server killed while the lock transaction wrote its tables back can
// leave the lock row locked and the working row not: the file is locked
// again, so that both say so before its upload rewrites the working row.
TEST_F(DmMainRoad, SubmitLocksAgainAFileOnlyItsLockRowCallsLocked) {
  // Starts with both rows locked, and the block below then clears the flag in the working row
  // alone.
  Open("c", "u", "//depot/n", DMA_ADD, 1, 3, 0, 1);
  {
    DmrWorking w;
    w.WOcfile.Set("//c/n");
    Error e;
    // The braces end this lock object's life before the scan opens the same tables.
    DmLocks l(h.get());
    DbTable *t = l.GetDb(DBT_WORKING, 2, &e);
    // Reads the row by its client file, so that writing it back changes only the lock flag and
    // keeps the other fields.
    ASSERT_TRUE(t && t->Get(&w, &e)) << Err(e);
    w.WOislocked = 0;
    t->Put(&w, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  Error e;
  DmSubmit scan(Maps(nullptr, RT_WRITE), 3, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  const DmpSubmit *f = scan.NextFile();
  ASSERT_TRUE(f);
  // The lock row alone is not enough: with the working row unlocked, the file is still reported as
  // one to lock.
  EXPECT_EQ(f->lockState, DSL_TO_LOCK);
}

TEST_F(DmMainRoad, SubmitContentFromTheRememberedCopyRow) {
  Rev("//depot/m", 1);
  Rev("//depot/src", 2);
  Rev("//depot/src", 1);
  // Adds a finished resolve of //c/t. The range starts one below the given revision, so rev 2
  // stands for 1 to 2 and takes in just that revision.
  auto resolved = [&](const char *from, int rev, int how) {
    DmrResolve r;
    r.RStfile.Set("//c/t");
    r.RSffile.Set(from);
    r.RSsfrev = rev - 1;
    r.RSefrev = rev;
    r.RShow = (unsigned char)how;
    r.RSres = 1;
    Error e;
    h->PutResolve(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  };
  // The merge row sorts first; the copy comes from the branch row.
  resolved("//depot/m", 1, INH_MERGE_FROM);
  resolved("//depot/src", 2, INH_BRANCH_FROM);
  struct Case {
    // The source files and resolve rows stay the same in both cases, so the open type alone
    // decides. Type 0x0000 gives a lazy copy and 0x0004 a real one.
    int type;
    int source;
  } cases[] = {{0x0000, DSS_LAZY}, {0x0004, DSS_COPY}};
  for (const Case &c : cases) {
    Open("c", "u", "//depot/t", DMA_BRANCH, 0, 6, c.type);
    Error e;
    DmSubmit scan(Maps(nullptr, RT_WRITE), 6, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    const DmpSubmit *f = scan.NextFile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->column, 0);
    EXPECT_EQ(f->source, c.source) << c.type;
    // The source must be the branch row even though the merge row is read first, so taking the
    // first resolve found would give //depot/m.
    const DmpSubmitResolve *copy = scan.CopySource(*f);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->source.REdfile.Text(), "//depot/src");
    EXPECT_EQ(copy->source.RErev, 2);
    if (c.source == DSS_LAZY) {
      // A lazy revision points at the archive of its source, //depot/src at 1.2. A real copy has
      // an archive under its own path, which the other branch checks.
      EXPECT_STREQ(f->rev.REafile.Text(), "//depot/src");
      EXPECT_STREQ(f->rev.REarev.Text(), "1.2");
    } else {
      EXPECT_STREQ(f->rev.REafile.Text(), "//depot/t");
    }
  }
}

TEST_F(DmMainRoad, TriggersByPathMap) {
  DbRecordArray rows(DmSchema(DBT_TRIGGER));
  auto add = [&](const char *name, int flag, const char *path) {
    DmrTrigger t;
    t.TRtrigger.Set(name);
    t.TRmapflag = flag;
    t.TRdfile.Set(path);
    t.TRaction.Set((std::string("run ") + name).c_str());
    rows.Append(&t);
  };
  // The order of the rows counts. "one" maps the whole depot and then takes skip out again, so
  // //depot/skip/f falls outside it. "two" maps it, and "three" has a path the file is not on.
  add("one", DMF_MAP, "//depot/...");
  add("one", DMF_UNMAP, "//depot/skip/...");
  add("two", DMF_MAP, "//depot/skip/...");
  add("three", DMF_MAP, "//elsewhere/...");
  Error e;
  h->PutTriggers(rows, &e);
  Open("c", "u", "//depot/skip/f", DMA_ADD, 1, 5);
  DmTriggers t(Maps(nullptr, RT_WRITE), 5, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  const DmrTrigger *r = t.Next();
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->TRtrigger.Text(), "two");
  // A trigger is returned once, and a null result ends the list.
  EXPECT_EQ(t.Next(), nullptr);
}

// Forms

TEST_F(DmMainRoad, ChangeFormCreatesMovesAndRefusesOthersChanges) {
  // Both files are opened in the default change, so the new form lists them both.
  Open("c", "u", "//depot/a", DMA_ADD, 1);
  Open("c", "u", "//depot/b", DMA_ADD, 1);
  Error e;
  DmChangeForm form(Maps(nullptr), DmChangeForm::kDefinition, DmChangeForm::kComment, &e);
  StrBuf *text = form.GetNew(1, &e);
  ASSERT_NE(text, nullptr) << Err(e);
  std::string t = text->Text();
  delete text;
  EXPECT_NE(t.find("Files:\n\t//depot/a\t# add\n\t//depot/b\t# add\n"), std::string::npos) << t;

  // Left unchanged, the placeholder is refused.
  StrBuf msg;
  // The form's text goes back untouched, so the description is still the placeholder. The error is
  // cleared afterwards, since each later check reads the text of the same object.
  form.Update(StrRef(t.c_str()), 0, 0, &msg, &e);
  EXPECT_NE(Err(e).find("Change description missing.  You must enter one.\n"), std::string::npos);
  EXPECT_NE(Err(e).find("Error in change specification.\n"), std::string::npos) << Err(e);
  e.Clear();

  // Names only one of the two opened files, so the new change takes //depot/a alone and the
  // message counts one.
  std::string mine = "Change: new\nDescription:\n\tMine.\nFiles:\n\t//depot/a\n";
  EXPECT_EQ(form.Update(StrRef(mine.c_str()), 0, 0, &msg, &e), 1);
  EXPECT_STREQ(msg.Text(), "Change 1 created with 1 open file(s).") << Err(e);
  std::string bad = "Change: new\nDescription:\n\tNo.\nFiles:\n\t//depot/zz\n";
  // A change can only take files that are already open, and //depot/zz is not.
  form.Update(StrRef(bad.c_str()), 0, 0, &msg, &e);
  EXPECT_EQ(
      Err(e),
      "Can't include file(s) not already opened.\nOpen new files with zq add, zq edit, etc.\n");
  e.Clear();

  // Another user's change: refused without force.
  DmrChange c;
  DmrDesc d;
  c.CHchange = 5;
  c.CHkey = 5;
  c.CHclient.Set("o");
  c.CHuser.Set("v");
  d.DEdesc.Set("Theirs.\n");
  h->PutChange(c, d, &e);
  std::string theirs =
      "Change: 5\nClient: o\nUser: v\nStatus: pending\nDescription:\n\tMine now.\n";
  // The form is the same in both calls and only the second argument, force, differs. The change
  // belongs to client o and user v while the maps are for u on c, so it is refused until force is
  // 1.
  form.Update(StrRef(theirs.c_str()), 0, 0, &msg, &e);
  EXPECT_NE(Err(e).find("Change 5 belongs to client o."), std::string::npos) << Err(e);
  e.Clear();
  form.Update(StrRef(theirs.c_str()), 1, 0, &msg, &e);
  EXPECT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(msg.Text(), "Change 5 updated.");
}

TEST_F(DmMainRoad, ClientFormDefaultViewAndUpdate) {
  DmDomainForm form(h.get(), DMD_CLIENT, depots.get(), StrRef("u"));
  Error e;
  // There is no client named fresh yet, so the form comes from defaults, with a view that maps the
  // depot to the new name.
  StrBuf *text = form.Get(StrRef("fresh"), nullptr, nullptr, nullptr, 0, &e);
  ASSERT_NE(text, nullptr) << Err(e);
  std::string t = text->Text();
  delete text;
  EXPECT_NE(t.find("View:\n\t//depot/... //fresh/...\n"), std::string::npos) << t;
  t += "Root:\t/ws/fresh\n";
  StrBuf msg;
  form.Update(StrRef(t.c_str()), 0, &msg, &e);
  EXPECT_STREQ(msg.Text(), "Client fresh saved.") << Err(e);
  // Sends the same text a second time. It now equals what is stored, so nothing is saved.
  form.Update(StrRef(t.c_str()), 0, &msg, &e);
  EXPECT_STREQ(msg.Text(), "Client fresh not changed.") << Err(e);

  // The right side of the view names //c/ while the client is called fresh, so the view would map
  // outside its own client and is refused.
  std::string other = "Client: fresh\nRoot: /ws\nView:\n\t//depot/... //c/...\n";
  form.Update(StrRef(other.c_str()), 0, &msg, &e);
  EXPECT_NE(Err(e).find("is not under '//fresh/...'"), std::string::npos) << Err(e);
  e.Clear();
  // The refused update did not touch the saved client, so it is still there to delete.
  form.Delete(StrRef("fresh"), 0, &msg, &e);
  EXPECT_STREQ(msg.Text(), "Client fresh deleted.") << Err(e);
}

}  // namespace
