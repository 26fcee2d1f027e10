// Two-way and three-way merges: chunk counting, markers, the automatic
// choice, the resolve dialogue and installing the chosen file.

#include "clientmerge.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>

#include "client/fakeserver.h"
#include "client/testuser.h"

namespace {

// One Write call of a merge: a piece of text and the bits string sent with it. In these tests "15"
// text reaches base, theirs and result alike, while "17", "26" and "28" are the base, theirs and
// yours sides of one conflict.
struct Chunk {
  const char *data;
  const char *bits;
};

class MergeTest : public ::testing::Test {
 protected:
  // A three-way merge of yours (the workspace file) fed with chunks.
  ClientMerge3 *Merge3(const std::vector<Chunk> &chunks, bool showAll = false,
                       MergeType type = CMT_THREEWAY) {
    // The workspace file is written anew for each merge, so a Select in an earlier case cannot
    // leak into the next one.
    Spit(yours, yoursText);
    ClientMerge *m = ClientMerger::Default()->Create(FST_TEXT, type);
    // The fixture owns the merge. A second call of Merge3 destroys the first merge, and the
    // pointer returned for it dangles from then on.
    merge.reset(m);
    m->SetUi(&ui);
    if (showAll) m->SetShowAll();
    StrBuf b("base"), t("theirs"), y("yours");
    m->SetNames(&b, &t, &y);
    StrBuf name(yours.c_str());
    Error e;
    m->Open(&name, &e);
    // One Error runs through Open, the writes and Close and is tested once at the end, so a
    // failure along the way shows up there.
    for (auto &c : chunks) {
      StrBuf d(c.data), bits(c.bits);
      m->Write(&d, &bits, &e);
    }
    m->Close(&e);
    EXPECT_FALSE(e.Test());
    // The cast gives null for a merge of another class, and the callers use the result unchecked.
    // CMT_NOBASE must therefore also yield a ClientMerge3.
    return dynamic_cast<ClientMerge3 *>(m);
  }

  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    DIR *d = opendir(dir.Path().c_str());
    while (dirent *ent = readdir(d))
      if (ent->d_name[0] != '.') out.push_back(ent->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the merge goes first, while the ui it points to and
  // the directory with its files still exist. Keep merge last.
  TempDir dir;
  std::string yours = dir.P("file.txt");
  std::string yoursText = "a\nmine\nc\n";
  TestUser ui;
  Enviro env;
  std::unique_ptr<ClientMerge> merge;
};

// A chunk is counted where the bits change. In the second case the bits run 15, 12, 15, 10, 15:
// one change to yours and one to theirs, which auto and force merge but safe skips. In the fourth
// they run 15, 17, 26, 28, 15, and the three pieces make one conflict, which force alone settles,
// as an edit.
TEST_F(MergeTest, CountsChunksAndChoosesAutomatically) {
  struct Case {
    std::vector<Chunk> chunks;
    const char *line;
    MergeStatus autoR, safe, force;
  } cases[] = {
      {{{"a\n", "15"}, {"t\n", "10"}, {"c\n", "15"}},
       "Diff chunks: 0 yours + 1 theirs + 0 both + 0 conflicting",
       CMS_THEIRS,
       CMS_THEIRS,
       CMS_THEIRS},
      {{{"a\n", "15"}, {"y\n", "12"}, {"b\n", "15"}, {"t\n", "10"}, {"c\n", "15"}},
       "Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting",
       CMS_MERGED,
       CMS_SKIP,
       CMS_MERGED},
      {{{"a\n", "15"}, {"y\n", "12"}, {"c\n", "15"}},
       "Diff chunks: 1 yours + 0 theirs + 0 both + 0 conflicting",
       CMS_YOURS,
       CMS_YOURS,
       CMS_YOURS},
      {{{"a\n", "15"}, {"b\n", "17"}, {"t\n", "26"}, {"y\n", "28"}, {"c\n", "15"}},
       "Diff chunks: 0 yours + 0 theirs + 0 both + 1 conflicting",
       CMS_SKIP,
       CMS_SKIP,
       CMS_EDIT},
      // The first chunk is never counted: only a change of bits counts.
      {{{"t\n", "10"}, {"c\n", "15"}},
       "Diff chunks: 0 yours + 0 theirs + 0 both + 0 conflicting",
       CMS_THEIRS,
       CMS_THEIRS,
       CMS_THEIRS},
  };
  for (auto &c : cases) {
    ClientMerge3 *m = Merge3(c.chunks);
    EXPECT_EQ(c.autoR, m->AutoResolve(CMF_AUTO)) << c.line;
    EXPECT_EQ(c.safe, m->AutoResolve(CMF_SAFE)) << c.line;
    EXPECT_EQ(c.force, m->AutoResolve(CMF_FORCE)) << c.line;
    // Each of the three AutoResolve calls prints the counts again, hence the same line three times
    // at level 0.
    EXPECT_EQ(std::string("0:") + c.line + "\n0:" + c.line + "\n0:" + c.line + "\n", ui.Infos());
    ui.infos.clear();
  }
}

// The last conflicting piece, "mine", has no newline, yet the closing marker must start on a line
// of its own. The four markers counted are the ORIGINAL, THEIRS and YOURS lines and the closing
// one.
TEST_F(MergeTest, ConflictMarkersInTheResult) {
  ClientMerge3 *m =
      Merge3({{"a\n", "15"}, {"b\n", "17"}, {"theirs\n", "26"}, {"mine", "28"}, {"c\n", "15"}});
  EXPECT_EQ(
      "a\n>>>> ORIGINAL base\nb\n==== THEIRS theirs\ntheirs\n==== YOURS yours\nmine\n<<<<\nc\n",
      Slurp(m->GetResult()->Name()->Text()));
  EXPECT_EQ("a\nb\nc\n", Slurp(m->GetBase()->Name()->Text()));
  EXPECT_EQ("a\ntheirs\nc\n", Slurp(m->GetTheirs()->Name()->Text()));
  EXPECT_EQ(4, m->GetMarkers());
  Error e;
  EXPECT_TRUE(m->CheckForMarkers(m->GetResult(), &e));
  EXPECT_FALSE(m->CheckForMarkers(m->GetBase(), &e));
}

// The same chunks without show-all resolve to theirs. Here the lone change is put between markers,
// so even force reports an edit.
TEST_F(MergeTest, ShowAllMarksEveryChange) {
  ClientMerge3 *m = Merge3({{"a\n", "15"}, {"t\n", "10"}, {"c\n", "15"}}, true);
  EXPECT_EQ("a\n==== THEIRS theirs\nt\n<<<<\nc\n", Slurp(m->GetResult()->Name()->Text()));
  EXPECT_EQ(CMS_EDIT, m->AutoResolve(CMF_FORCE));
}

// Without a base a difference cannot be credited to one side, so auto skips and force takes
// theirs. With no difference at all even safe takes theirs.
TEST_F(MergeTest, WithoutBase) {
  ClientMerge3 *m = Merge3({{"a\n", "15"}, {"t\n", "10"}, {"c\n", "15"}}, false, CMT_NOBASE);
  EXPECT_EQ(CMS_SKIP, m->AutoResolve(CMF_AUTO));
  EXPECT_EQ(CMS_THEIRS, m->AutoResolve(CMF_FORCE));
  EXPECT_EQ("0:Diff chunks: 1 between yours and theirs (no common base)\n", ui.infos[0] + "\n");
  ClientMerge3 *same = Merge3({{"a\n", "15"}}, false, CMT_NOBASE);
  EXPECT_EQ(CMS_THEIRS, same->AutoResolve(CMF_SAFE));
}

// The chunks hold no change of yours, so merged and theirs install the same text. "mine" stands in
// the workspace file alone and shows that yours and skip leave it untouched.
TEST_F(MergeTest, SelectInstallsTheChoiceAndTemporariesGo) {
  struct Case {
    MergeStatus st;
    std::string want;
  } cases[] = {
      {CMS_MERGED, "a\nt\nc\n"},
      {CMS_THEIRS, "a\nt\nc\n"},
      {CMS_YOURS, yoursText},
      {CMS_SKIP, yoursText},
  };
  for (auto &c : cases) {
    Merge3({{"a\n", "15"}, {"t\n", "10"}, {"c\n", "15"}});
    Error e;
    merge->Select(c.st, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(c.want, Slurp(yours)) << c.st;
    // The merge is destroyed before the directory is listed, because its temporaries need to be
    // gone only by then.
    merge.reset();
    EXPECT_EQ(std::vector<std::string>{"file.txt"}, Entries()) << c.st;
  }
}

// The answers in turn: "ae" is questioned because of the markers and "n" goes back, "?" prints
// help, "x" is an unknown flag, "dt", "dm" and "d" show three diffs, "e" runs the editor. With the
// markers gone the suggestion changes from e to ae, and the empty answer accepts it.
TEST_F(MergeTest, ResolveDialogueUntilTheMarkersAreGone) {
  std::string editor = dir.P("ed.sh");
  // The script stands in for a user: it deletes the lines that begin with four marker characters
  // and keeps the text of all three sides.
  Spit(editor, "#!/bin/sh\nsed -i '/^[<>=][<>=][<>=][<>=]/d' \"$1\"\n", 0755);
  setenv("ZQEDITOR", editor.c_str(), 1);
  ui.SetClient(nullptr, &env);
  ClientMerge3 *m =
      Merge3({{"a\n", "15"}, {"b\n", "17"}, {"theirs\n", "26"}, {"mine\n", "28"}, {"c\n", "15"}});
  ui.answers = {"ae", "n", "?", "x", "dt", "dm", "d", "e", ""};
  Error e;
  EXPECT_EQ(CMS_EDIT, m->Resolve(&ui, &e));
  const std::string prompt = "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [";
  EXPECT_EQ((std::vector<std::string>{
                prompt + "e]: ", "There are still change markers: confirm accept (y/n)? ",
                prompt + "e]: ", prompt + "e]: ", prompt + "e]: ", prompt + "e]: ", prompt + "e]: ",
                prompt + "e]: ", prompt + "ae]: "}),
            ui.prompts);
  EXPECT_GT(ui.helpLines, 10);
  EXPECT_EQ((std::vector<std::string>{"Unknown flag.  Try ? for help.\n"}), ui.errors);
  ASSERT_EQ(3u, ui.diffs.size());
  std::string base = m->GetBase()->Name()->Text(), result = m->GetResult()->Name()->Text();
  EXPECT_EQ(base + " " + m->GetTheirs()->Name()->Text() + " 1 ", ui.diffs[0]);
  EXPECT_EQ(base + " " + result + " 1 ", ui.diffs[1]);
  EXPECT_EQ(yours + " " + result + " 1 ", ui.diffs[2]);
  EXPECT_EQ(0, m->GetMarkers());
  m->Select(CMS_EDIT, &e);
  EXPECT_EQ("a\nb\ntheirs\nmine\nc\n", Slurp(yours));
  // The environment belongs to the whole process, so the editor must not stay set for later tests.
  unsetenv("ZQEDITOR");
}

TEST_F(MergeTest, ResolveQuestionsBeforeOverridingYours) {
  // The count of prompts tells whether a second question was asked. Taking theirs would lose the
  // one change of yours, so "at" needs a confirmation, and "n" returns to the main prompt for the
  // third answer.
  struct Case {
    std::vector<std::string> answers;
    MergeStatus want;
    size_t prompts;
  } cases[] = {
      {{"at", "y"}, CMS_THEIRS, 2}, {{"at", "n", "s"}, CMS_SKIP, 3},
      {{"ay"}, CMS_YOURS, 1},       {{""}, CMS_MERGED, 1},  // the suggestion
      {{"a"}, CMS_MERGED, 1},       {{}, CMS_QUIT, 1},      // the prompt fails
  };
  for (auto &c : cases) {
    ClientMerge3 *m =
        Merge3({{"a\n", "15"}, {"y\n", "12"}, {"b\n", "15"}, {"t\n", "10"}, {"c\n", "15"}});
    ui.prompts.clear();
    ui.answers.assign(c.answers.begin(), c.answers.end());
    Error e;
    EXPECT_EQ(c.want, m->Resolve(&ui, &e));
    EXPECT_EQ(c.prompts, ui.prompts.size());
    if (c.want == CMS_THEIRS) {
      EXPECT_EQ("This overrides your changes: confirm accept (y/n)? ", ui.prompts[1]);
    }
  }
}

// "am" accepts the file with its markers as a plain merge. The result is then CMS_MERGED, not
// CMS_EDIT, so this question has its own wording.
TEST_F(MergeTest, AcceptMergeOfAnEditSuggestionAsks) {
  ClientMerge3 *m =
      Merge3({{"a\n", "15"}, {"b\n", "17"}, {"theirs\n", "26"}, {"mine\n", "28"}, {"c\n", "15"}});
  ui.answers = {"am", "y"};
  Error e;
  EXPECT_EQ(CMS_MERGED, m->Resolve(&ui, &e));
  EXPECT_EQ("Use 'ae' to indicate original edits: confirm accept merge (y/n)? ", ui.prompts[1]);
}

TEST_F(MergeTest, TwoWayResolve) {
  Spit(yours, "mine");
  std::unique_ptr<ClientMerge> m(ClientMerger::Default()->Create(FST_BINARY, CMT_TWOWAY));
  StrBuf name(yours.c_str()), data("theirs");
  Error e;
  m->Open(&name, &e);
  m->Write(&data, nullptr, &e);
  m->Close(&e);
  ui.answers = {"d", "h", "at", "y"};
  EXPECT_EQ(CMS_THEIRS, m->Resolve(&ui, &e));
  EXPECT_EQ("0:Non-text file merge.\n", ui.Infos());
  ASSERT_EQ(1u, ui.diffs.size());
  // The first name in the diff is a temporary that the test cannot know, so the comparison starts
  // at the first space.
  EXPECT_EQ(" " + yours + " 1 ", ui.diffs[0].substr(ui.diffs[0].find(' ')));
  EXPECT_GT(ui.helpLines, 5);
  m->Select(CMS_THEIRS, &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ("theirs", Slurp(yours));
  m.reset();
  EXPECT_EQ(std::vector<std::string>{"file.txt"}, Entries());
}

}  // namespace
