// A client killed (SIGKILL) in the middle of writing the workspace: at
// fixed writes of a sync, a revert and a resolve (tests/tools/killwrite
// preloaded into zq kills it in place of its nth write to a file). A real
// name only ever holds a whole file in its final mode; the next command
// that writes into the directory removes the temporary the kill left; a
// plain sync then completes and the workspace equals the depot.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "system/zqfixture.h"
#include "system/zqweb_fixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;

// What a workspace holds: the files by path below the root, with their
// contents and modes, and the temporaries apart.
struct Tree {
  std::map<std::string, std::string> files;
  std::map<std::string, mode_t> modes;
  std::map<std::string, std::string> temps;
};

bool TempName(const std::string &name) {
  return name.compare(0, 7, ".zqtmp.") == 0;
}

void Walk(const std::string &root, const std::string &rel, Tree *t) {
  DIR *d = opendir((root + rel).c_str());
  if (!d) return;
  while (dirent *ent = readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string r = rel + "/" + name;
    struct stat st;
    if (lstat((root + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Walk(root, r, t);
    } else if (TempName(name)) {
      t->temps[r] = testutil::Slurp(root + r);
    } else {
      t->files[r] = testutil::Slurp(root + r);
      t->modes[r] = st.st_mode;
    }
  }
  closedir(d);
}

Tree Scan(const std::string &root) {
  Tree t;
  Walk(root, "", &t);
  return t;
}

// The depot's files: text of one line, or, every 50th, text of several
// buffers' worth (a kill may then cut it in the middle); every 100th is
// binary with NUL bytes, the next executable text.
struct Depot {
  std::map<std::string, std::string> files;  // "/dN/fI.txt" -> content
  std::vector<std::string> binary, exec;

  explicit Depot(int count) {
    for (int i = 0; i < count; i++) {
      std::string path = "/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
      std::string c = "file " + std::to_string(i) + "\n";
      if (i % 50 == 7) {
        for (int l = 0; l < 700; l++) c += "line " + std::to_string(l) + " of a long file\n";
      }
      if (i % 100 == 3) {
        c = std::string("bin\0ary ", 8) + std::to_string(i);
        binary.push_back(path.substr(1));
      }
      if (i % 100 == 4) exec.push_back(path.substr(1));
      files[path] = c;
    }
  }
};

class KilledClientTest : public ::testing::Test {
 protected:
  // Alice adds and submits the depot's files.
  void Populate(const Depot &depot) {
    ASSERT_TRUE(s.Started()) << s.Err();
    std::string ws = s.Workspace("alice-ws");
    std::vector<std::string> text;
    for (const auto &f : depot.files) {
      std::string dir = ws + f.first.substr(0, f.first.rfind('/'));
      mkdir(dir.c_str(), 0755);
      testutil::Spit(ws + f.first, f.second);
      std::string rel = f.first.substr(1);
      bool other = false;
      for (const auto &v : {depot.binary, depot.exec})
        for (const auto &p : v) other |= p == rel;
      if (!other) text.push_back(rel);
    }
    Add(text, "");
    Add(depot.binary, "binary");
    Add(depot.exec, "xtext");
    Result r = s.Zq("alice", {"change", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string form = r.out;
    size_t at = form.find("<enter description here>");
    ASSERT_NE(at, std::string::npos) << form;
    form.replace(at, 24, "Everything.");
    r = s.Zq("alice", {"submit", "-i"}, form);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void Add(const std::vector<std::string> &paths, const std::string &type) {
    if (paths.empty()) return;
    std::vector<std::string> args = {"add"};
    if (!type.empty()) args.insert(args.end(), {"-t", type});
    args.insert(args.end(), paths.begin(), paths.end());
    Result r = s.Zq("alice", args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // zq as bob; the command must succeed.
  void Bob(const std::vector<std::string> &args, const std::string &input = "") {
    Result r = s.Zq("bob", args, input);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }

  // zq as user (bob by default), killed in place of its nth write to a
  // file.
  Result Killed(int nth, const std::vector<std::string> &args, const std::string &user = "bob") {
    testutil::Spit(plan, std::to_string(nth));
    std::string ws = s.Workspace(user + "-ws");
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "TZ=UTC",
        "HOME=" + s.Dir(),
        "ZQPORT=" + s.Address(),
        "ZQUSER=" + user,
        "ZQCLIENT=" + user + "-ws",
        "PWD=" + ws,
        "LD_PRELOAD=" + std::string(ZQ_BINARY_DIR) + "/tests/tools/killwrite.so",
        "ZQKILLPLAN=" + plan,
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    std::vector<std::string> argv = {zqsys::ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqsys::Exec(argv, env, ws);
  }

  // Every file under a real name is one of its whole versions, read-only
  // (the workspace is not allwrite) unless it is opened.
  void ExpectWholeFiles(const Tree &t, const std::map<std::string, std::vector<std::string>> &ok,
                        bool writable) {
    for (const auto &f : t.files) {
      auto want = ok.find(f.first);
      ASSERT_NE(want, ok.end()) << f.first;
      bool known = false;
      for (const auto &v : want->second) known |= v == f.second;
      EXPECT_TRUE(known) << f.first << " holds " << f.second.size() << " bytes";
      if (!writable) {
        EXPECT_EQ(t.modes.at(f.first) & 0222, 0u) << f.first;
      }
    }
  }

  // After the plain sync: the workspace is the depot, every file read-only
  // (executable where its type says), listed by have, no temporary left;
  // files still opened hold what `opened` says instead.
  void ExpectSynced(const Depot &depot, const std::map<std::string, std::string> &opened = {}) {
    Result r = s.Zq("bob", {"sync"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Tree t = Scan(s.Workspace("bob-ws"));
    EXPECT_TRUE(t.temps.empty()) << t.temps.begin()->first;
    EXPECT_EQ(t.files.size(), depot.files.size());
    for (const auto &f : depot.files) {
      auto got = t.files.find(f.first);
      ASSERT_NE(got, t.files.end()) << f.first;
      auto mine = opened.find(f.first);
      EXPECT_EQ(got->second, mine == opened.end() ? f.second : mine->second) << f.first;
      if (mine != opened.end()) continue;
      mode_t m = t.modes.at(f.first);
      EXPECT_EQ(m & 0222, 0u) << f.first;
      bool exec = false;
      for (const auto &p : depot.exec) exec |= "/" + p == f.first;
      EXPECT_EQ((m & 0100) != 0, exec) << f.first;
    }
    r = s.Zq("bob", {"have"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, depot.files.size());
  }

  static std::map<std::string, std::vector<std::string>> Versions(const Depot &depot) {
    std::map<std::string, std::vector<std::string>> v;
    for (const auto &f : depot.files) v[f.first] = {f.second};
    return v;
  }

  testutil::TempDir marks;
  std::string plan = marks.P("plan");
  ZqServer s;
};

// A sync of 3,000 files into an empty workspace, killed at fixed writes:
// the first, within the first files, in the middle of long files and near
// the end.
TEST_F(KilledClientTest, SyncKilledAtAWriteLeavesOnlyWholeFilesAndTheNextSyncCompletes) {
  Depot depot(3000);
  Populate(depot);
  ASSERT_FALSE(HasFailure());
  bool cutInTheMiddle = false;
  for (int nth : {1, 2, 11, 55, 56, 700, 1504, 2501, 2990}) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    Result none = s.Zq("bob", {"sync", "#none"});
    ASSERT_EQ(none.status, 0) << none.err;
    ASSERT_TRUE(Scan(s.Workspace("bob-ws")).files.empty());

    Result k = Killed(nth, {"sync"});
    ASSERT_EQ(k.status, 128 + SIGKILL) << k.out << k.err;
    Tree t = Scan(s.Workspace("bob-ws"));
    ExpectWholeFiles(t, Versions(depot), false);
    EXPECT_LT(t.files.size(), depot.files.size());
    EXPECT_LE(t.temps.size(), 1u);
    for (const auto &tmp : t.temps) {
      // The file being written when the kill came: a beginning of one not
      // yet under its real name in that directory.
      std::string dir = tmp.first.substr(0, tmp.first.rfind('/') + 1);
      bool begins = false;
      for (const auto &f : depot.files)
        begins |= !f.first.compare(0, dir.size(), dir) && !t.files.count(f.first) &&
                  !f.second.compare(0, tmp.second.size(), tmp.second);
      EXPECT_TRUE(begins) << tmp.first;
      if (!tmp.second.empty()) cutInTheMiddle = true;
    }
    ExpectSynced(depot);
  }
  // One of the kills came between two writes of a long file.
  EXPECT_TRUE(cutInTheMiddle);
}

// A revert of 100 edited files killed at fixed writes: each file is its
// edited or its depot text, whole; the revert again puts every one back.
TEST_F(KilledClientTest, RevertKilledAtAWriteLeavesWholeFilesAndTheRevertAgainCompletes) {
  Depot depot(300);
  Populate(depot);
  ASSERT_FALSE(HasFailure());
  Bob({"sync"});
  std::string ws = s.Workspace("bob-ws");
  std::map<std::string, std::vector<std::string>> versions = Versions(depot);
  for (auto &v : versions)
    if (!v.first.compare(0, 4, "/d0/")) v.second.push_back("edited " + v.first + "\n");
  for (int nth : {1, 2, 40, 56, 99}) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    Bob({"edit", "d0/..."});
    for (const auto &v : versions)
      if (v.second.size() > 1) testutil::Spit(ws + v.first, v.second[1]);

    Result k = Killed(nth, {"revert", "d0/..."});
    ASSERT_EQ(k.status, 128 + SIGKILL) << k.out << k.err;
    Tree t = Scan(ws);
    ExpectWholeFiles(t, versions, true);
    EXPECT_EQ(t.files.size(), depot.files.size());
    EXPECT_LE(t.temps.size(), 1u);

    Bob({"revert", "d0/..."});
    ExpectSynced(depot);
  }
}

// A resolve of files changed on both sides, killed at fixed writes of its
// merges: each file is bob's or the merge, whole; the temporaries of the
// merges go with the next resolve into that directory.
TEST_F(KilledClientTest, ResolveKilledAtAWriteLeavesWholeFilesAndTheResolveAgainCompletes) {
  Depot depot(300);
  Populate(depot);
  ASSERT_FALSE(HasFailure());
  Bob({"sync"});
  const std::vector<int> kills = {1, 2, 3, 4, 31};
  // Set k: the text files among f(100 + 20k) to f(119 + 20k) of d1.
  std::vector<std::vector<std::string>> sets(kills.size());
  std::map<std::string, std::string> yours, theirs, merged;
  for (size_t k = 0; k < kills.size(); k++) {
    for (int i = 0; i < 20; i++) {
      int n = 100 + 20 * (int)k + i;
      std::string rel = "d1/f" + std::to_string(n) + ".txt";
      if (std::find(depot.binary.begin(), depot.binary.end(), rel) != depot.binary.end()) continue;
      sets[k].push_back(rel);
      std::string base = depot.files.at("/" + rel);
      yours["/" + rel] = base + "yours\n";
      theirs["/" + rel] = "theirs\n" + base;
      merged["/" + rel] = "theirs\n" + base + "yours\n";
    }
  }
  std::vector<std::string> edit = {"edit"};
  for (const auto &set : sets) edit.insert(edit.end(), set.begin(), set.end());
  Result r = s.Zq("alice", edit);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &f : theirs) testutil::Spit(s.Workspace("alice-ws") + f.first, f.second);
  r = s.Zq("alice", {"change", "-o"});
  size_t at = r.out.find("<enter description here>");
  ASSERT_NE(at, std::string::npos) << r.out;
  r = s.Zq("alice", {"submit", "-i"}, r.out.replace(at, 24, "Theirs."));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  edit[0] = "edit";
  Bob(edit);
  std::string ws = s.Workspace("bob-ws");
  for (const auto &f : yours) testutil::Spit(ws + f.first, f.second);
  Bob({"sync"});

  std::map<std::string, std::vector<std::string>> versions = Versions(depot);
  for (const auto &f : yours) versions[f.first] = {f.second, merged[f.first]};
  for (size_t k = 0; k < kills.size(); k++) {
    SCOPED_TRACE("killed at write " + std::to_string(kills[k]));
    std::vector<std::string> args = {"resolve", "-am"};
    args.insert(args.end(), sets[k].begin(), sets[k].end());
    Result killed = Killed(kills[k], args);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    Tree t = Scan(ws);
    ExpectWholeFiles(t, versions, true);
    EXPECT_EQ(t.files.size(), depot.files.size());
    // At most the base, theirs and the result of the merge under way.
    EXPECT_LE(t.temps.size(), 3u);
    EXPECT_FALSE(t.temps.empty());

    Bob(args);
    t = Scan(ws);
    EXPECT_TRUE(t.temps.empty()) << t.temps.begin()->first;
    for (const auto &rel : sets[k]) EXPECT_EQ(t.files["/" + rel], merged["/" + rel]) << rel;
  }
  std::map<std::string, std::string> opened;
  for (const auto &f : yours) opened[f.first] = merged[f.first];
  ExpectSynced(depot, opened);
}

// A print -o killed while it writes leaves the output as it was and its
// temporary beside it, which the next print -o into that directory,
// outside the workspace too, removes. A user's own file named as other
// programs name their temporaries stays through syncs into its directory.
TEST_F(KilledClientTest, KilledPrintLeavesItsOutputAsItWasAndUsersFilesStay) {
  Depot depot(10);
  Populate(depot);
  ASSERT_FALSE(HasFailure());
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  int st;
  waitpid(gone, &st, 0);
  std::string mine = "tmp." + std::to_string(gone) + ".0";
  std::string ws = s.Workspace("bob-ws");
  Bob({"sync"});
  testutil::Spit(ws + "/d0/" + mine, "my notes\n");
  Bob({"sync", "-f"});
  EXPECT_EQ(testutil::Slurp(ws + "/d0/" + mine), "my notes\n");

  std::string out = s.P("out");
  mkdir(out.c_str(), 0755);
  testutil::Spit(out + "/f7.txt", "old output\n");
  testutil::Spit(out + "/" + mine, "my notes\n");
  Result k = Killed(2, {"print", "-q", "-o", out + "/f7.txt", "//depot/d0/f7.txt"});
  ASSERT_EQ(k.status, 128 + SIGKILL) << k.out << k.err;
  Tree t = Scan(out);
  EXPECT_EQ(t.files["/f7.txt"], "old output\n");
  EXPECT_EQ(t.temps.size(), 1u);
  Result r = s.Zq("bob", {"print", "-q", "-o", out + "/f1.txt", "//depot/d0/f1.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  t = Scan(out);
  EXPECT_TRUE(t.temps.empty()) << t.temps.begin()->first;
  EXPECT_EQ(t.files["/f1.txt"], depot.files.at("/d0/f1.txt"));
  EXPECT_EQ(t.files["/f7.txt"], "old output\n");
  EXPECT_EQ(t.files["/" + mine], "my notes\n");
}

// What a killed forced sync left in a directory is no workspace file for the
// web's workspace listing either.
TEST_F(KilledClientTest, WorkspaceListingLeavesOutWhatAKilledClientLeft) {
  Depot depot(10);
  Populate(depot);
  ASSERT_FALSE(HasFailure());
  std::string ws = s.Workspace("alice-ws");
  Result k = Killed(3, {"sync", "-f"}, "alice");
  ASSERT_EQ(k.status, 128 + SIGKILL) << k.out << k.err;
  Tree t = Scan(ws);
  ASSERT_EQ(t.temps.size(), 1u);
  std::string temp = t.temps.begin()->first;
  temp = temp.substr(temp.rfind('/') + 1);

  zqwebsys::WebOptions o;
  o.server = s.Address();
  zqwebsys::ZqWeb web(o);
  ASSERT_TRUE(web.Started()) << web.Out();
  web.Get("/?ac=79");  // the first request's challenge
  std::string page = web.Get("/@md=w&wr=" + ws + "/@/" + ws + "/d0/?ac=83", {"-u", "alice:"});
  EXPECT_TRUE(page.find(">f1.txt</A>") != std::string::npos) << page;
  EXPECT_EQ(page.find(temp), std::string::npos) << page;
  EXPECT_EQ(web.Stop(), 0);
}

}  // namespace
