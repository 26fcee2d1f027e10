// The integration planner and the resolve query over rows written into a
// fresh root: the result codes and rows of the plan, and the kinds and
// revisions of the resolves.

#include "dminteg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbfmt.h"
#include "dmcmdroot.h"
#include "dmopen.h"
#include "dmresolve.h"

namespace {

// Plans integrations and queries resolves over rows that the helpers write straight into the
// tables, without running any command. Integrate builds a source and a target path map, runs the
// planner to its end and returns copied results, their printed lines and the error text as one
// Plan. The resolve test instead adds open files and resolve rows, then runs DmResolve under
// different options. The depot map and client context are built on first use and shared by later
// maps, so a changed limit takes effect only once the context is dropped.
class DmIntegRoot : public DmCmdRoot {
 protected:
  void SetUp() override {
    DmCmdRoot::SetUp();
    Domain('c', "c1", "/ws");
    // This view makes //depot/b the client file //c1/b, the pairing that the have, open and
    // resolve rows rely on.
    View("c1", {"//depot/... //c1/..."});
  }

  void Rev(const char *file, int rev, int action, int type = 0) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REchange = 1;
    r.REaction = (unsigned char)action;
    r.REtype = type;
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // Revisions 1 (add) to n (edits), the last one of the given action.
  void File(const char *file, int n, int lastAction = DMA_EDIT) {
    // Revision 1 is an add even when n is 1, so the given last action counts only from two
    // revisions up. File("//depot/d", 2, DMA_DELETE) is an add followed by a delete.
    for (int i = 1; i <= n; i++) Rev(file, i, i == 1 ? DMA_ADD : i == n ? lastAction : DMA_EDIT);
  }
  void Have(const char *cfile, const char *dfile, int rev, int type = 0) {
    DmrHave r;
    r.HAcfile.Set(cfile);
    r.HAdfile.Set(dfile);
    r.HArev = rev;
    r.HAtype = type;
    Error e;
    h->UpdateHave(DMO_PUT, r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // Start revisions are exclusive: sfrev 0 with efrev 1 covers source revision 1 alone.
  void Integ(const char *to, const char *from, int sfrev, int efrev, int etrev, int how) {
    DmrInteged i;
    i.INtfile.Set(to);
    i.INffile.Set(from);
    i.INsfrev = sfrev;
    i.INefrev = efrev;
    // The target range spans the single revision etrev, for example 0 to 1 for etrev 1.
    i.INstrev = etrev - 1;
    i.INetrev = etrev;
    i.INhow = (unsigned char)how;
    i.INchange = 1;
    Error e;
    h->PutInteged(i, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  void Open(const char *cfile, const char *dfile, int action, int type = 0) {
    DmrWorking w;
    w.WOcfile.Set(cfile);
    w.WOdfile.Set(dfile);
    w.WOclient.Set("c1");
    w.WOuser.Set("u");
    w.WOaction = (unsigned char)action;
    w.WOhrev = w.WOwrev = 1;
    w.WOtype = type;
    Error e;
    h->PutWorking(w, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // The res value decides whether a row is still to do: 0 is pending, 1 is resolved and can be
  // redone, and 2 was settled by integrate. b and brev name the base, which may be a different
  // file from the source.
  void Resolve(const char *t, const char *f, int sf, int ef, int res, const char *b, int brev) {
    DmrResolve r;
    r.RStfile.Set(t);
    r.RSffile.Set(f);
    r.RSsfrev = sf;
    r.RSefrev = ef;
    r.RShow = INH_IGNORED;
    r.RSres = res;
    r.RSbfile.Set(b);
    r.RSbrev = brev;
    Error e;
    h->PutResolve(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The caller owns the returned map. It holds on to the fixture's shared objects, so it must be
  // gone before ctx is reset.
  DmPathMaps *NewMaps(int right, const char *arg, int allowance, Error *e) {
    if (!depots) depots.reset(new DmDepotMap(h.get(), e));
    // The limit is read only when the context is built; setting maxResults later has no effect on
    // an existing one.
    if (!ctx) ctx = Ctx("c1", "/ws", "u", maxResults);
    DmPathMaps *m = new DmPathMaps(h.get(), depots.get(), ctx.get(), right, e);
    StrRef a(arg ? arg : "");
    // A null argument must stay null here, meaning no path restriction, which is how the resolve
    // test asks for its whole client.
    m->SetArgument(arg ? &a : nullptr, allowance, e);
    return m;
  }

  struct Plan {
    std::vector<DmpIntegResult> results;
    std::vector<std::string> lines;
    std::string error;
  };
  // integrate [flags] from to.
  Plan Integrate(const char *from, const char *to, int deletesOk = 0, int baselessOk = 0,
                 int isVirtual = 0) {
    Plan p;
    Error e;
    // The source may carry a revision range such as #3,#5, while the target is a plain path.
    std::unique_ptr<DmPathMaps> src(NewMaps(RT_BRANCH, from, DRA_UPTO, &e));
    std::unique_ptr<DmPathMaps> dst(NewMaps(RT_OPEN, to, DRA_NONE1, &e));
    EXPECT_FALSE(e.Test()) << Err(e);
    DmIntegOptions o;
    o.isVirtual = isVirtual;
    o.deletesOk = deletesOk;
    o.baselessOk = baselessOk;
    DmIntegData q(src.get(), dst.get(), src.get(), o, &e);
    StrBuf line;
    while (const DmpIntegResult *r = q.Next()) {
      // The results are copied because the Plan outlives the query they come from.
      p.results.push_back(*r);
      DmIntegData::Format(*r, &line);
      p.lines.push_back(line.Text());
    }
    // The reason for an empty plan is asked for only if nothing went wrong, so an error that
    // stopped the planner is reported by itself.
    if (!e.Test()) {
      StrRef a(from);
      q.CheckEmpty(&a, &e);
    }
    p.error = e.Test() ? Err(e) : "";
    return p;
  }

  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
  int maxResults = 0;
};

TEST_F(DmIntegRoot, PlanCodesLinesAndRows) {
  File("//depot/a", 5);
  File("//depot/b", 1);
  // The type 3 on this have row is there to be found again as deleteType at the end of the test.
  Have("//c1/b", "//depot/b", 1, 3);
  File("//depot/d", 2, DMA_DELETE);
  File("//depot/e", 1);
  // This credits revision 1 of d to revision 1 of e, which is still e's head, so nothing was
  // edited there since. For f the same credit ends at revision 1 of 2, so f counts as changed and
  // its delete needs permission.
  Integ("//depot/e", "//depot/d", 0, 1, 1, INH_BRANCH_FROM);
  File("//depot/f", 2);
  Integ("//depot/f", "//depot/d", 0, 1, 1, INH_BRANCH_FROM);
  Have("//c1/f", "//depot/f", 2);
  File("//depot/g", 1);
  Have("//c1/g", "//depot/zz", 1);

  struct Case {
    const char *from, *to;
    int deletesOk;
    int code;
    std::string line;
    // sfrev is one below the first revision used, so #3,#5 gives 2 and 5. hrev is the revision the
    // client has, 0 when it has none, and wrev the one it will work from.
    int sfrev, efrev, res, how, hrev, wrev;
  } cases[] = {
      // Revisions 3 to 5 into a synced live target.
      {"//depot/a#3,#5", "//depot/b", 0, 23, "//depot/b#1 - integrate from //depot/a#3,#5", 2, 5, 0,
       INH_IGNORED, 1, 1},
      // A source deleted at its head into a live target not on the client.
      {"//depot/d", "//depot/e", 0, 29, "//depot/e#1 - sync/delete from //depot/d#2", 1, 2, 3,
       INH_DELETE_FROM, 0, 1},
      // The target changed since the last integration: -d needed.
      {"//depot/d", "//depot/f", 0, 18, "//depot/f - can't delete from //depot/d#2 without -d flag",
       1, 2, 0, INH_IGNORED, 0, 0},
      {"//depot/d", "//depot/f", 1, 24, "//depot/f#2 - delete from //depot/d#2", 1, 2, 3,
       INH_DELETE_FROM, 2, 2},
      // The client's have row names another depot file.
      {"//depot/a#5,#5", "//depot/g", 1, 14, "//c1/g - must sync before integrating.", 4, 5, 0,
       INH_IGNORED, 0, 0},
      // A live target not on the client.
      {"//depot/a#4,#5", "//depot/e", 1, 28, "//depot/e#1 - sync/integrate from //depot/a#4,#5", 3,
       5, 0, INH_IGNORED, 0, 1},
      // A new target: the source revision goes to the client.
      {"//depot/a", "//depot/new", 0, 25, "//depot/new#1 - branch/sync from //depot/a#1,#5", 0, 5,
       2, INH_BRANCH_FROM, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    // Baseless merges are allowed throughout, so a missing common history doesn't hide the code a
    // case is after.
    Plan p = Integrate(c.from, c.to, c.deletesOk, 1);
    ASSERT_EQ(p.results.size(), 1u) << p.error;
    const DmpIntegResult &r = p.results[0];
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(p.lines[0], c.line);
    EXPECT_EQ(r.resolve.RSsfrev, c.sfrev);
    EXPECT_EQ(r.resolve.RSefrev, c.efrev);
    EXPECT_EQ(r.resolve.RSres, c.res);
    EXPECT_EQ(r.resolve.RShow, c.how);
    // In these cases the base is the revision just before the source range, the same number as
    // sfrev.
    EXPECT_EQ(r.resolve.RSbrev, c.sfrev);
    // Codes below 20 in this table are refusals, and no working record is checked for them.
    if (c.code >= 20) {
      EXPECT_EQ(r.work.WOhrev, c.hrev);
      EXPECT_EQ(r.work.WOwrev, c.wrev);
      EXPECT_EQ(std::string(r.work.WOclient.Text()), "c1");
      // Adding 8 skips "//depot/", so the target //depot/b is expected as //c1/b.
      EXPECT_EQ(std::string(r.resolve.RStfile.Text()), std::string("//c1/") + (c.to + 8));
    }
  }
  // The branch sends the source's head revision to the client; the
  // delete carries the have row's type (and none without one).
  EXPECT_EQ(Integrate("//depot/a", "//depot/new").results[0].rev.RErev, 5);
  EXPECT_EQ(Integrate("//depot/d", "//depot/f", 1).results[0].deleteType, 0);
  // Nothing of e is on the client, and 0xFFFF stands for that. Zero can't, since it is a real
  // type, as the line for f shows.
  EXPECT_EQ(Integrate("//depot/d", "//depot/e").results[0].deleteType, 0xFFFF);
  EXPECT_EQ(Integrate("//depot/a#5", "//depot/b", 0, 1).results[0].deleteType, 3);
}

TEST_F(DmIntegRoot, PlanRefusalsAndLimits) {
  File("//depot/a", 3);
  File("//depot/b", 1);
  Have("//c1/b", "//depot/b", 1);
  // The two files share no integration history, so without the baseless option the plan stops at a
  // refusal that still lists the range.
  Plan p = Integrate("//depot/a", "//depot/b");
  ASSERT_EQ(p.results.size(), 1u);
  EXPECT_EQ(p.lines[0], "//depot/b - can't integrate from //depot/a#1,#3 without -i flag");
  // Branching from the middle of a file's history, starting at #2, is refused where the whole of
  // #1,#3 is accepted.
  p = Integrate("//depot/a#2,#3", "//depot/c");
  EXPECT_EQ(p.lines[0], "//depot/c - can't branch from //depot/a#2,#3 without -d flag");
  // A virtual integrate leaves the client alone: code 20 "branch" in place of "branch/sync".
  p = Integrate("//depot/a", "//depot/c", 0, 0, 1);
  EXPECT_EQ(p.lines[0], "//depot/c#1 - branch from //depot/a#1,#3");
  EXPECT_EQ(p.results[0].code, 20);

  // Nothing left: the stage that emptied it names the reason.
  Integ("//depot/b", "//depot/a", 0, 3, 1, INH_COPY_FROM);
  p = Integrate("//depot/a", "//depot/b");
  EXPECT_TRUE(p.results.empty());
  EXPECT_EQ(p.error, "//depot/a - all revision(s) already integrated.\n");
  // The same range, but recorded only as a pending resolve for //c1/c, so the message speaks of a
  // pending changelist.
  Resolve("//c1/c", "//depot/a", 0, 3, 0, "//depot/a", 0);
  p = Integrate("//depot/a", "//depot/c");
  EXPECT_EQ(p.error, "//depot/a - all revision(s) already integrated in pending changelist.\n");
  p = Integrate("//depot/x", "//depot/y");
  EXPECT_EQ(p.error, "//depot/x - no such file(s).\n");
  // A deleted source with no live target: the file exists, there is just
  // nothing to do.
  File("//depot/gone", 2, DMA_DELETE);
  p = Integrate("//depot/gone", "//depot/none");
  EXPECT_TRUE(p.results.empty());
  EXPECT_EQ(p.error, "//depot/gone - no file(s) to integrate.\n");

  // A target name the path rules refuse stops the plan.
  Rev("//depot/s/a%b", 1, DMA_ADD);
  p = Integrate("//depot/s/...", "//depot/t/...");
  EXPECT_EQ(p.error, "Branch mapping produced illegal filename.\n");

  // An exclusive target another client has open.
  Rev("//depot/x", 1, DMA_ADD, kDmTypeExclusive);
  {
    DmrWorking w;
    // The other client's file is only open for add and has no revision, so the refusal must come
    // from the working record.
    w.WOcfile.Set("//c2/y");
    w.WOdfile.Set("//depot/y");
    w.WOclient.Set("c2");
    w.WOuser.Set("v");
    w.WOaction = DMA_ADD;
    w.WOtype = kDmTypeExclusive;
    Error e;
    h->PutWorking(w, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  p = Integrate("//depot/x", "//depot/y");
  ASSERT_EQ(p.results.size(), 1u) << p.error;
  EXPECT_EQ(p.results[0].code, 13);
  EXPECT_EQ(p.lines[0], "//depot/y - can't branch exclusive file already opened");

  // More results than the user may have.
  File("//depot/m/1", 1);
  File("//depot/m/2", 1);
  maxResults = 1;
  // The context from the earlier calls still carries the old limit. It can be dropped here because
  // Integrate has already destroyed the maps that used it.
  ctx.reset();
  p = Integrate("//depot/m/...", "//depot/n/...");
  EXPECT_NE(p.error.find("Request too large"), std::string::npos) << p.error;
}

TEST_F(DmIntegRoot, ResolveKindsAndRevisions) {
  Error e;
  int binary = ParseFileType(StrRef("binary"), &e);
  ASSERT_FALSE(e.Test());
  File("//depot/a", 3);
  Rev("//depot/bin", 1, DMA_ADD, binary);
  Rev("//depot/bin", 2, DMA_EDIT, binary);
  File("//depot/gone", 2, DMA_DELETE);
  // Revision 1 being a delete and revision 2 an add sets up the case where the recorded base can't
  // serve as one.
  Rev("//depot/base", 1, DMA_DELETE);
  Rev("//depot/base", 2, DMA_ADD);
  // The six files share one depot file, so only the client path can tie a resolve row to its open
  // file.
  for (const char *f : {"//c1/t", "//c1/b", "//c1/g", "//c1/z", "//c1/r", "//c1/s"})
    Open(f, "//depot/t", DMA_EDIT);
  // Open for integrate rather than edit, which is what makes this file's result not writable
  // below.
  Open("//c1/i", "//depot/i", DMA_INTEGRATE);
  Resolve("//c1/t", "//depot/a", 1, 3, 0, "//depot/a", 1);
  Resolve("//c1/b", "//depot/bin", 1, 2, 0, "//depot/bin", 1);
  Resolve("//c1/g", "//depot/gone", 1, 2, 0, "//depot/gone", 1);
  Resolve("//c1/z", "//depot/a", 0, 3, 0, "//depot/base", 0);
  Resolve("//c1/i", "//depot/a", 1, 2, 0, "//depot/a", 1);
  Resolve("//c1/r", "//depot/a", 1, 2, 1, "//depot/a", 1);
  Resolve("//c1/s", "//depot/a", 1, 2, 2, "//depot/a", 1);

  // The expected lines are ordered by client file. Asking for text changes only the binary file's
  // line. With reresolve, R joins the list, and accepting yours turns "merging" into "vs".
  struct {
    bool reresolve, asText;
    DmResolveAccept accept;
    std::vector<std::string> lines;
  } cases[] = {
      {false,
       false,
       DRS_ACCEPT_NONE,
       {"B - vs //depot/bin#2", "G - has been deleted - revert and sync.",
        "I - merging //depot/a#2", "T - merging //depot/a#2,#3", "Z - merging //depot/a#1,#3"}},
      {false,
       true,
       DRS_ACCEPT_NONE,
       {"B - binary/binary merge //depot/bin#2", "G - has been deleted - revert and sync.",
        "I - merging //depot/a#2", "T - merging //depot/a#2,#3", "Z - merging //depot/a#1,#3"}},
      // Rows integrate settled (RSres 2) never come back.
      {true,
       false,
       DRS_ACCEPT_YOURS,
       {"B - vs //depot/bin#2", "G - has been deleted - revert and sync.", "I - vs //depot/a#2",
        "R - vs //depot/a#2", "T - vs //depot/a#2,#3", "Z - vs //depot/a#1,#3"}},
  };
  for (const auto &c : cases) {
    std::unique_ptr<DmPathMaps> m(NewMaps(RT_READ, nullptr, DRA_NONE1, &e));
    DmResolveOptions o;
    o.reresolve = c.reresolve;
    o.asText = c.asText;
    o.accept = c.accept;
    DmResolve q(m.get(), o, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    std::vector<std::string> lines;
    StrBuf line;
    while (const DmpResolve *r = q.Next()) {
      std::string t = r->resolve.RStfile.Text();
      // The caller supplies the name to print. R is the fallback, so if the settled //c1/s ever
      // came back it would show up as an extra R line and fail the comparison.
      DmResolve::Format(*r,
                        StrRef(t == "//c1/t"   ? "T"
                               : t == "//c1/b" ? "B"
                               : t == "//c1/g" ? "G"
                               : t == "//c1/z" ? "Z"
                               : t == "//c1/i" ? "I"
                                               : "R"),
                        &line);
      lines.push_back(line.Text());
      if (t == "//c1/z") {
        // RSbrev 0 reads revision 1, a delete: the next live one stands in.
        EXPECT_EQ(r->base.RErev, 2);
        EXPECT_EQ(r->theirs.RErev, 3);
      }
      if (t == "//c1/i") {
        EXPECT_EQ(r->writable, 0);
      }
      if (t == "//c1/t") {
        EXPECT_EQ(r->writable, 1);
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
  StrBuf name;
  DmrRev rv;
  rv.REdfile.Set("//depot/dir/x.c");
  rv.RErev = 4;
  // The short name drops the directories and keeps the revision: //depot/dir/x.c at 4 becomes
  // x.c#4.
  DmResolve::FormatShortName(rv, &name);
  EXPECT_STREQ(name.Text(), "x.c#4");

  // A pending row whose source revision is missing stops the query.
  Resolve("//c1/t", "//depot/nosuch", 0, 1, 0, "//depot/nosuch", 0);
  std::unique_ptr<DmPathMaps> m(NewMaps(RT_READ, nullptr, DRA_NONE1, &e));
  // The missing revision is found while the query is being built, so the error is set before any
  // call to Next.
  DmResolve q(m.get(), DmResolveOptions(), &e);
  EXPECT_EQ(Err(e), "//depot/nosuch is missing from the rev table!\n");
}

}  // namespace
