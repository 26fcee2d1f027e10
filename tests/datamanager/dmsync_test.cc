// The sync plan over a table of have, revision and opened-file states:
// every decision, revision ranges, labels, -f and the resolves scheduled,
// read in windows of every size so that a resumed walk decides as one.
#include "dmsync.h"

#include <gtest/gtest.h>

#include <string>

#include "dmcmdroot.h"
#include "dmopen.h"

namespace {

// Sets up one client, one label and a table of file states, then compares whole plans as text.
// Plan() builds new maps through Maps() on each call, so a test may change the view or the
// protections first and the next plan will follow them.
class DmSyncPlan : public DmCmdRoot {
 protected:
  void SetUp() override {
    DmCmdRoot::SetUp();
    Domain(DMD_CLIENT, "c", "/ws");
    View("c", {"//depot/... //c/..."});
    Domain(DMD_LABEL, "lab", "");
    Protect({"write user * * //..."});
    Error e;
    // Built once and kept in the fixture, because the path maps made for each plan are given a
    // plain pointer to it.
    depots.reset(new DmDepotMap(h.get(), &e));
    ASSERT_FALSE(e.Test()) << Err(e);
    States();
  }

  // Takes both paths as given. It is for have rows whose client file was synced from a depot file
  // other than the one the view now maps there, as with //c/rep and //depot/was/rep.
  void HaveRow(const char *cfile, const char *dfile, int rev) {
    DmrHave hv;
    hv.HAcfile.Set(cfile);
    hv.HAdfile.Set(dfile);
    hv.HArev = rev;
    Error e;
    h->UpdateHave(DMO_PUT, hv, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // Derives the client file from the depot file. The two revisions may differ from the have row,
  // or stand without one, as in the ednohave state.
  void Open(const char *dfile, int action, int hrev, int wrev) {
    DmrWorking w;
    w.WOcfile.Set(Cfile("c", dfile).c_str());
    w.WOdfile.Set(dfile);
    w.WOclient.Set("c");
    w.WOuser.Set("u");
    w.WOhrev = hrev;
    w.WOwrev = wrev;
    w.WOaction = (unsigned char)action;
    PutWork(w);
  }
  void Label(const char *dfile, int rev) {
    DmrLabel l;
    l.LAname.Set("lab");
    l.LAfile.Set(dfile);
    l.LArev = rev;
    Error e;
    h->UpdateLabel(DMO_PUT, l, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // One file per state: its revisions, have row and open. Change numbers
  // equal revision numbers.
  void States() {
    Rev("//depot/add", 1);                           // rev only: added
    // With no revision given the deleted head hides this file, but at #1 the live revision is
    // chosen, so that plan adds it.
    Rev("//depot/addgone", 2, DMA_DELETE);           // deleted rev only: nothing
    Rev("//depot/addgone", 1);                       //
    Rev("//depot/cur", 1);                           // have = head: current, -f refreshes
    Have("c", "//depot/cur", 1);                     //
    Rev("//depot/dead", 2, DMA_DELETE);              // head deleted: deleted
    Rev("//depot/dead", 1);                          //
    Have("c", "//depot/dead", 1);                    //
    // The resolve starts after the revision that was opened: 3 leads to #4,#5 at the head. With
    // the label, which holds revision 4, only #4 is left.
    Rev("//depot/ed", 5);                            // opened at 3, have 3: resolve #4,#5
    Rev("//depot/ed", 4);                            //
    Rev("//depot/ed", 3);                            //
    Have("c", "//depot/ed", 3);                      //
    Open("//depot/ed", DMA_EDIT, 3, 3);              //
    Rev("//depot/edpart", 4);                        // a resolve already covers #2
    Rev("//depot/edpart", 2);                        //
    Have("c", "//depot/edpart", 1);                  //
    Open("//depot/edpart", DMA_EDIT, 1, 1);          //
    Rev("//depot/edcur", 2);                         // opened at head: nothing
    Have("c", "//depot/edcur", 2);                   //
    Open("//depot/edcur", DMA_EDIT, 2, 2);           //
    // With no have row, the opened revision 1 is the base, and the resolve scheduled is #2.
    Rev("//depot/ednohave", 2);                      // opened, no have row
    Open("//depot/ednohave", DMA_EDIT, 1, 1);        //
    Rev("//depot/edadd", 1);                         // opened for add over a rev
    Have("c", "//depot/edadd", 1);                   //
    // Opened with revision 0, so the plan prints "#none" even though the have row says 1. The code
    // depends on what is asked for: 4 when a revision would replace the file, 3 when the label has
    // none and it would be deleted.
    Open("//depot/edadd", DMA_ADD, 0, 0);            //
    // The head is two revisions past the have row, but a file opened for delete gets no resolve,
    // just a line that names the revision the client has.
    Rev("//depot/eddel", 3);                         // opened for delete: have
    Rev("//depot/eddel", 1);                         //
    Have("c", "//depot/eddel", 1);                   //
    Open("//depot/eddel", DMA_DELETE, 1, 1);         //
    Rev("//depot/edgone", 2, DMA_DELETE);            // opened, head deleted: have
    Rev("//depot/edgone", 1);                        //
    Have("c", "//depot/edgone", 1);                  //
    Open("//depot/edgone", DMA_EDIT, 1, 1);          //
    // Quiet at the head, where the opened and the chosen revision are both 3. Asked for #1, the
    // plan would have to go back behind the open file and says so with code 9.
    Rev("//depot/edlater", 3);                       // at #1: opened later
    Rev("//depot/edlater", 1);                       //
    Have("c", "//depot/edlater", 3);                 //
    Open("//depot/edlater", DMA_EDIT, 3, 3);         //
    HaveRow("//c/edother", "//depot/x/edother", 1);  // opened from another file
    Rev("//depot/edother", 2);                       //
    Open("//depot/x/edother", DMA_EDIT, 1, 1);       //
    Have("c", "//depot/haveopen", 1);                // have and open, no rev
    Open("//depot/haveopen", DMA_EDIT, 1, 1);        //
    Rev("//depot/old", 2);                           // have behind: updated
    Rev("//depot/old", 1);                           //
    Have("c", "//depot/old", 1);                     //
    Open("//depot/openadd", DMA_ADD, 0, 0);          // open only: nothing
    // The view maps //depot/rep to this client file, so it is replaced at the head. With the
    // label, //depot/rep has no revision to offer, and the file is deleted under the name it was
    // synced from, //depot/was/rep.
    HaveRow("//c/rep", "//depot/was/rep", 1);        // have of another file: replaced
    Rev("//depot/rep", 1);                           //
    Have("c", "//depot/stray", 1);                   // have only: deleted
    // The label covers just three files. In its plan "old" stays silent, as the client already has
    // revision 1, "add" is added at 1, and "ed" is resolved up to 4.
    Label("//depot/old", 1);
    Label("//depot/add", 1);
    Label("//depot/ed", 4);

    // Without this row the file would need #2 to #4, as the client has 1. With #2 covered the plan
    // asks for #3,#4, and for the range @2,@2 it prints the opened line with no resolve under it.
    DmrResolve rs;  // covers edpart #1,#2
    rs.RStfile.Set("//c/edpart");
    rs.RSffile.Set("//depot/edpart");
    rs.RSsfrev = 1;
    rs.RSefrev = 2;
    rs.RShow = 6;
    rs.RSbfile.Set("//depot/edpart");
    rs.RSbrev = 1;
    Error e;
    h->PutResolve(rs, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The returned maps belong to the fixture and last until the next call, which replaces them
  // together with the client context. So there can be only one plan in use at a time.
  DmPathMaps *Maps(const char *arg, int maxResults = 0) {
    ctx = Ctx("c", "/ws", "u", maxResults);
    Error e;
    maps.reset(new DmPathMaps(h.get(), depots.get(), ctx.get(), RT_READ, &e));
    EXPECT_FALSE(e.Test()) << Err(e);
    // A null argument stands for the whole client and is passed on as null. The empty text is only
    // there because the buffer cannot be built from a null pointer.
    StrBuf a(arg ? arg : "");
    maps->SetArgument(arg ? &a : nullptr, DRA_ANY, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    return maps.get();
  }

  // The plan's lines with their codes, the resolves indented, then the
  // empty-result warning.
  std::string Plan(const char *arg, int refresh, int window, int maxResults = 0) {
    DmSyncOptions o;
    o.refresh = refresh;
    o.window = window;
    Error e;
    DmSync q(Maps(arg, maxResults), o, &e);
    std::string out;
    StrBuf line;
    // Next() returns null both at the end and on an error, so the Error has to be looked at after
    // the loop.
    while (const DmpSyncResult *r = q.Next(&e)) {
      // The fixed name "L" is printed where the local file would be, which keeps the expected
      // lines free of workspace paths.
      DmSync::Format(*r, StrRef("L"), &line);
      out += std::string(line.Text()) + " [" + std::to_string(r->code) + "]\n";
      // The resolves belong to the line just returned, so they are read out before Next() moves
      // on. That puts each one under its own file in the text.
      while (const DmrResolve *rs = q.NextResolve()) {
        DmSync::FormatMustResolve(*rs, &line);
        out += std::string("  ") + line.Text() + "\n";
      }
    }
    StrBuf a(arg ? arg : "");
    // Asked only when the walk ended without an error, so a failure such as the row limit is not
    // mixed with an "up-to-date" or "no such file(s)" message. A plan that had lines adds nothing
    // here.
    if (!e.Test()) q.CheckEmpty(arg ? &a : nullptr, &e);
    if (e.Test()) out += "! " + Err(e);
    return out;
  }

  // Members are destroyed in reverse order, so the maps go before the client context and the depot
  // map they were given pointers to. Keep this order when adding fields.
  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
  std::unique_ptr<DmPathMaps> maps;
};

// One run of the plan: the argument, or null for the whole client, the -f flag, and the full text
// expected for every window size.
struct PlanCase {
  const char *arg;
  int refresh;
  const char *lines;
};

// Lines are in the order of the client files, not of the depot paths printed. At #1,
// //depot/x/edother comes between edlater and edpart because its client file is //c/edother.
// States with nothing to do, such as an opened file already at the head, print no line, so an
// extra line fails the test as well.
const PlanCase kPlans[] = {
    {nullptr, 0,
     "//depot/add#1 - added as L [0]\n"
     "//depot/dead#1 - deleted as L [1]\n"
     "//depot/ed#5 - is opened and not being changed [7]\n"
     "  //depot/ed - must resolve #4,#5 before submitting\n"
     "//depot/edadd#none - is opened for add and can't be replaced [4]\n"
     "//depot/eddel#1 - is opened for delete - not changed [8]\n"
     "//depot/edgone#1 - is opened for edit - not changed [8]\n"
     "//depot/ednohave#2 - is opened and not being changed [7]\n"
     "  //depot/ednohave - must resolve #2 before submitting\n"
     "//depot/edother#2 - replacing L [2]\n"
     "//depot/edpart#4 - is opened and not being changed [7]\n"
     "  //depot/edpart - must resolve #3,#4 before submitting\n"
     "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/old#2 - updating L [5]\n"
     "//depot/rep#1 - replacing L [2]\n"
     "//depot/stray#1 - deleted as L [1]\n"},
    {nullptr, 1,
     "//depot/add#1 - added as L [0]\n"
     "//depot/cur#1 - refreshing L [6]\n"
     "//depot/dead#1 - deleted as L [1]\n"
     "//depot/ed#5 - is opened and not being changed [7]\n"
     "  //depot/ed - must resolve #4,#5 before submitting\n"
     "//depot/edadd#none - is opened for add and can't be replaced [4]\n"
     "//depot/eddel#1 - is opened for delete - not changed [8]\n"
     "//depot/edgone#1 - is opened for edit - not changed [8]\n"
     "//depot/ednohave#2 - is opened and not being changed [7]\n"
     "  //depot/ednohave - must resolve #2 before submitting\n"
     "//depot/edother#2 - replacing L [2]\n"
     "//depot/edpart#4 - is opened and not being changed [7]\n"
     "  //depot/edpart - must resolve #3,#4 before submitting\n"
     "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/old#2 - updating L [5]\n"
     "//depot/rep#1 - replacing L [2]\n"
     "//depot/stray#1 - deleted as L [1]\n"},
    {"//c/...#1", 0,
     "//depot/add#1 - added as L [0]\n"
     "//depot/addgone#1 - added as L [0]\n"
     "//depot/ed#3 - is opened for edit and can't be deleted [3]\n"
     "//depot/edadd#none - is opened for add and can't be replaced [4]\n"
     "//depot/edcur#2 - is opened for edit and can't be deleted [3]\n"
     "//depot/edlater#3 - is opened at a later revision - not changed [9]\n"
     "//depot/x/edother#1 - deleted as L [1]\n"
     "//depot/edpart#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/rep#1 - replacing L [2]\n"
     "//depot/stray#1 - deleted as L [1]\n"},
    // A range leaves the files outside it alone.
    {"//c/...@2,@2", 0,
     "//depot/dead#1 - deleted as L [1]\n"
     "//depot/edgone#1 - is opened for edit - not changed [8]\n"
     "//depot/ednohave#2 - is opened and not being changed [7]\n"
     "  //depot/ednohave - must resolve #2 before submitting\n"
     "//depot/edother#2 - replacing L [2]\n"
     "//depot/edpart#2 - is opened and not being changed [7]\n"
     "//depot/old#2 - updating L [5]\n"},
    // Files outside the label are deleted, opened ones kept.
    {"//c/...@lab", 0,
     "//depot/add#1 - added as L [0]\n"
     "//depot/cur#1 - deleted as L [1]\n"
     "//depot/dead#1 - deleted as L [1]\n"
     "//depot/ed#4 - is opened and not being changed [7]\n"
     "  //depot/ed - must resolve #4 before submitting\n"
     "//depot/edadd#none - is opened for add and can't be deleted [3]\n"
     "//depot/edcur#2 - is opened for edit and can't be deleted [3]\n"
     "//depot/eddel#1 - is opened for delete and can't be deleted [3]\n"
     "//depot/edgone#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/edlater#3 - is opened for edit and can't be deleted [3]\n"
     "//depot/x/edother#1 - deleted as L [1]\n"
     "//depot/edpart#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
     "//depot/was/rep#1 - deleted as L [1]\n"
     "//depot/stray#1 - deleted as L [1]\n"},
    {"//c/cur", 0, "! //c/cur - file(s) up-to-date.\n"},
    {"//c/cur", 1, "//depot/cur#1 - refreshing L [6]\n"},
    {"//c/nosuch", 0, "! //c/nosuch - no such file(s).\n"},
    {"//c/e...", 0,
     "//depot/ed#5 - is opened and not being changed [7]\n"
     "  //depot/ed - must resolve #4,#5 before submitting\n"
     "//depot/edadd#none - is opened for add and can't be replaced [4]\n"
     "//depot/eddel#1 - is opened for delete - not changed [8]\n"
     "//depot/edgone#1 - is opened for edit - not changed [8]\n"
     "//depot/ednohave#2 - is opened and not being changed [7]\n"
     "  //depot/ednohave - must resolve #2 before submitting\n"
     "//depot/edother#2 - replacing L [2]\n"
     "//depot/edpart#4 - is opened and not being changed [7]\n"
     "  //depot/edpart - must resolve #3,#4 before submitting\n"},
};

TEST_F(DmSyncPlan, DecidesEveryStateAsOneWalkInAnyWindow) {
  // All plans run over the same stored rows. That works because planning does not change them: a
  // file reported as added in one window is still missing from the have rows in the next.
  for (const PlanCase &c : kPlans)
    for (int window : {1, 2, 3, 7, 1000}) {
      SCOPED_TRACE(std::string(c.arg ? c.arg : "(all)") + " -f " + std::to_string(c.refresh) +
                   " window " + std::to_string(window));
      EXPECT_EQ(Plan(c.arg, c.refresh, window), c.lines);
    }
}

// Views whose lines rewrite paths differently: the plan still comes in
// client file order, whether the view keeps the depot order or not.
struct ViewCase {
  // Needs at least two lines, since the trace message below uses the second one to tell the cases
  // apart.
  std::vector<std::string> view;
  const char *lines;
};

TEST_F(DmSyncPlan, FollowsClientOrderUnderAnyView) {
  // In the first view the files starting with "e" move to //c/zz. Their old client files are
  // deleted or, if opened, kept, and the new ones come last: "ed" appears first at #3 and again as
  // added at #5. "edgone" is not added, as its head is deleted. The second view keeps the paths
  // and only excludes "old" and "ed".
  const ViewCase cases[] = {
      {{"//depot/... //c/...", "//depot/e... //c/zz/e...", "-//depot/old //c/old"},
       "//depot/add#1 - added as L [0]\n"
       "//depot/dead#1 - deleted as L [1]\n"
       "//depot/ed#3 - is opened for edit and can't be deleted [3]\n"
       "//depot/edadd#none - is opened for add and can't be deleted [3]\n"
       "//depot/edcur#2 - is opened for edit and can't be deleted [3]\n"
       "//depot/eddel#1 - is opened for delete and can't be deleted [3]\n"
       "//depot/edgone#1 - is opened for edit and can't be deleted [3]\n"
       "//depot/edlater#3 - is opened for edit and can't be deleted [3]\n"
       "//depot/x/edother#1 - deleted as L [1]\n"
       "//depot/edpart#1 - is opened for edit and can't be deleted [3]\n"
       "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
       "//depot/old#1 - deleted as L [1]\n"
       "//depot/rep#1 - replacing L [2]\n"
       "//depot/stray#1 - deleted as L [1]\n"
       "//depot/ed#5 - added as L [0]\n"
       "//depot/edadd#1 - added as L [0]\n"
       "//depot/edcur#2 - added as L [0]\n"
       "//depot/eddel#3 - added as L [0]\n"
       "//depot/edlater#3 - added as L [0]\n"
       "//depot/ednohave#2 - added as L [0]\n"
       "//depot/edother#2 - added as L [0]\n"
       "//depot/edpart#4 - added as L [0]\n"},
      {{"//depot/... //c/...", "-//depot/old //c/old", "//depot/e... //c/e...",
        "-//depot/ed //c/ed"},
       "//depot/add#1 - added as L [0]\n"
       "//depot/dead#1 - deleted as L [1]\n"
       "//depot/ed#3 - is opened for edit and can't be deleted [3]\n"
       "//depot/edadd#none - is opened for add and can't be replaced [4]\n"
       "//depot/eddel#1 - is opened for delete - not changed [8]\n"
       "//depot/edgone#1 - is opened for edit - not changed [8]\n"
       "//depot/ednohave#2 - is opened and not being changed [7]\n"
       "  //depot/ednohave - must resolve #2 before submitting\n"
       "//depot/edother#2 - replacing L [2]\n"
       "//depot/edpart#4 - is opened and not being changed [7]\n"
       "  //depot/edpart - must resolve #3,#4 before submitting\n"
       "//depot/haveopen#1 - is opened for edit and can't be deleted [3]\n"
       "//depot/old#1 - deleted as L [1]\n"
       "//depot/rep#1 - replacing L [2]\n"
       "//depot/stray#1 - deleted as L [1]\n"},
  };
  for (const ViewCase &c : cases) {
    // Replaces the view after the have and opened rows were stored. Those keep the client files of
    // the plain view, which is what makes old and new places meet in one plan.
    View("c", c.view);
    for (int window : {1, 4, 1000}) {
      SCOPED_TRACE(c.view[1] + " window " + std::to_string(window));
      EXPECT_EQ(Plan(nullptr, 0, window), c.lines);
    }
  }
}

// More revisions than the user may read fail the plan before it hands
// out anything, as a whole.
TEST_F(DmSyncPlan, MoreRevisionsThanTheMaximumPlanNothing) {
  // Even with a window of 1 no line comes before the error, so the limit is applied to the whole
  // request and not window by window.
  EXPECT_EQ(Plan(nullptr, 0, 1, 5), "! Request too large (over 5); see 'zq help maxresults'.\n");
  // The table holds 24 revisions, 15 of them in files starting with "e". A limit of 20 therefore
  // fits this argument, though it is less than the whole table. The first 16 characters are enough
  // to tell a plan from an error, which would start with "!".
  EXPECT_EQ(Plan("//c/e...", 0, 1, 20).substr(0, 16), "//depot/ed#5 - i");
}

// Rows of files the protections hide take no part: the stray have row and
// the opened file under an excluded path are left alone.
TEST_F(DmSyncPlan, LeavesFilesTheProtectionsHideAlone) {
  // The broad line comes first, and the two lines with a minus sign then take single files out of
  // it. Without them both files would have a line in the plan: "stray" as deleted and "haveopen"
  // as kept because it is opened.
  Protect({"write user * * //...", "write user * * -//depot/stray",
           "write user * * -//depot/haveopen"});
  std::string plan = Plan(nullptr, 0, 2);
  EXPECT_EQ(plan.find("stray"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("haveopen"), std::string::npos) << plan;
  // Shows that the rest of the plan is still there. An empty plan would pass the two checks above.
  EXPECT_NE(plan.find("//depot/rep#1 - replacing L [2]"), std::string::npos) << plan;
}

}  // namespace
