// Remote depots: the reading side against a scripted remote server on
// loopback (tests/client/fakeserver.h), and the serving side's table over
// a real root.

#include "dmremote.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/fakeserver.h"
#include "dbrecord.h"
#include "dbtables.h"
#include "dmcmdroot.h"
#include "filesys.h"

namespace {

const DbTableDesc *RevDesc() {
  return &dbTables()[DBT_REV];
}
const DbRecord *Wire() {
  return RevDesc()->FindVersion(0);
}

// A db.rev row in the wire form.
std::string Row(const char *dfile, int rev, int change = 1) {
  const DbRecord *w = Wire();
  void *r = w->NewRecord();
  w->ClearRecord(r);
  w->FindField("REdfile")->GetStrBuf(r)->Set(dfile);
  w->FindField("RErev")->SetInt(r, rev);
  w->FindField("REchange")->SetInt(r, change);
  w->FindField("REafile")->GetStrBuf(r)->Set(dfile);
  w->FindField("REarev")->GetStrBuf(r)->Set(("1." + std::to_string(rev)).c_str());
  StrBuf out;
  w->Marshal(out, r);
  w->FreeRecord(r);
  return std::string(out.Text(), (size_t)out.Length());
}

// "file#rev" of a packed key or row.
std::string Key(const std::string &packed) {
  const DbRecord *w = Wire();
  void *r = w->NewRecord();
  StrRef in(packed.data(), (int)packed.size());
  std::string s = "<bad>";
  if (w->Unmarshal(in, r))
    s = std::string(w->FindField("REdfile")->GetData(r)) + "#" +
        std::to_string(w->FindField("RErev")->GetInt(r));
  w->FreeRecord(r);
  return s;
}

// Answers one rmt-DbPipe with the rows; answers the key it was asked from.
std::string ServeRows(FakeServer &s, const std::vector<std::string> &rows) {
  FakeMsg m = s.Expect("rmt-DbPipe");
  s.CheckEq("remote", m.Value("user"), "user");
  s.CheckEq("db.rev", m.Value("table"), "table");
  s.CheckEq("dmr-DbPipe", m.Value("confirm"), "confirm");
  for (const char *v : {"os", "cwd", "client"}) s.CheckEq("", m.Value(v), v);
  for (const auto &r : rows) s.Call("dmr-DbPipe", {{"data", r}});
  s.Release();
  return Key(m.Value("keyVal"));
}

std::string ErrText(const Error &e) {
  return testutil::ErrText(e);
}

// Every "file#rev" a pipe yields, positioned at the prefix first.
std::vector<std::string> Drain(DbPipe *p, const char *prefix, Error *e) {
  const DbRecord *w = p->Schema();
  void *k = w->NewRecord();
  w->ClearRecord(k);
  w->FindField("REdfile")->GetStrBuf(k)->Set(prefix);
  w->FindField("RErev")->SetInt(k, 0x7FFFFFFF);
  p->Position(k);
  std::vector<std::string> out;
  void *r = w->NewRecord();
  while (p->Get(r, e))
    out.push_back(std::string(w->FindField("REdfile")->GetData(r)) + "#" +
                  std::to_string(w->FindField("RErev")->GetInt(r)));
  w->FreeRecord(r);
  w->FreeRecord(k);
  return out;
}

typedef std::vector<std::string> Rows;

TEST(DmRemote, PipeReadsOneWholeRangeSortedAndKeepsItForNarrowerKeys) {
  FakeServer s;
  s.Start([](FakeServer &f) {
    f.CheckEq("//depot/a/#2147483647",
              ServeRows(f, {Row("//depot/a/y", 1), Row("//depot/a/x", 1), Row("//depot/a/x", 2)}),
              "key");
  });
  {
    DmRemoteDepots d(1);
    int i = d.Add(StrRef("rmt"), StrRef(s.Port()));
    std::unique_ptr<DbPipe> p(d.Pipe(i, RevDesc(), RevDesc()->Current()));
    Error e;
    EXPECT_EQ(Drain(p.get(), "//depot/a/", &e),
              (Rows{"//depot/a/x#2", "//depot/a/x#1", "//depot/a/y#1"}));
    EXPECT_FALSE(e.Test()) << ErrText(e);
    // A key inside the range fetched is served from the batch.
    EXPECT_EQ(Drain(p.get(), "//depot/a/y", &e), (Rows{"//depot/a/y#1"}));
    EXPECT_FALSE(e.Test()) << ErrText(e);
  }
  // Ends with one release2 and nothing more.
  EXPECT_EQ(s.Finish(), "");
}

TEST(DmRemote, OlderRemoteIsReadOnFromTheLastRowUntilOnlyThatComesBack) {
  FakeServer s;
  s.Start(
      [](FakeServer &f) {
        f.CheckEq("//depot/#2147483647", ServeRows(f, {Row("//depot/a", 2), Row("//depot/a", 1)}),
                  "first key");
        f.CheckEq("//depot/a#1", ServeRows(f, {Row("//depot/a", 1), Row("//depot/b", 1)}),
                  "second key");
        f.CheckEq("//depot/b#1", ServeRows(f, {Row("//depot/b", 1)}), "third key");
      },
      {"xfiles=4", "server=3", "server2=7"});
  {
    DmRemoteDepots d(1);
    std::unique_ptr<DbPipe> p(
        d.Pipe(d.Add(StrRef("rmt"), StrRef(s.Port())), RevDesc(), RevDesc()->Current()));
    Error e;
    EXPECT_EQ(Drain(p.get(), "//depot/", &e), (Rows{"//depot/a#2", "//depot/a#1", "//depot/b#1"}));
    EXPECT_FALSE(e.Test()) << ErrText(e);
  }
  EXPECT_EQ(s.Finish(), "");
}

TEST(DmRemote, FailuresNameTheDepot) {
  struct {
    std::vector<std::string> protocol;
    std::string reply;  // client-OutputError data, "row:" and a row's bytes, or "" for a row
    std::string want;
  } cases[] = {
      {{"server=3", "server2=11"},
       "Access for user 'remote' has not been enabled.\n",
       "Remote depot 'rmt' database access failed.\n"
       "Access for user 'remote' has not been enabled.\n"},
      {{"xfiles=4"},
       "anything\n",
       "Remote depot 'rmt' database access failed.\n"
       "Remote server is too old to support remote access.  Install a new server.\n"},
      {{"server=3", "server2=11"},
       "row:garbage",
       "Remote depot 'rmt' database access failed.\n"
       "Remote server sent a row of db.rev that does not unpack.\n"},
      {{"server=3", "server2=7", "nocase"},
       "",
       "Remote depot 'rmt' database access failed.\n"
       "Remote depot access is not supported between UNIX and NT prior to 99.2.\n"},
  };
  for (const auto &c : cases) {
    FakeServer s;
    std::string reply = c.reply;
    s.Start(
        [reply](FakeServer &f) {
          f.Expect("rmt-DbPipe");
          if (reply.empty())
            f.Call("dmr-DbPipe", {{"data", Row("//depot/a", 1)}});
          else if (reply.rfind("row:", 0) == 0)
            f.Call("dmr-DbPipe", {{"data", reply.substr(4)}});
          else
            f.Call("client-OutputError", {{"data", reply}});
          f.Release();
        },
        c.protocol);
    {
      DmRemoteDepots d(1);
      std::unique_ptr<DbPipe> p(
          d.Pipe(d.Add(StrRef("rmt"), StrRef(s.Port())), RevDesc(), RevDesc()->Current()));
      Error e;
      EXPECT_EQ(Drain(p.get(), "//depot/", &e), Rows{});
      EXPECT_EQ(ErrText(e), c.want);
    }
    EXPECT_EQ(s.Finish(), "");
  }

  // A remote that calls exit ends only its request, never this process.
  {
    FakeServer s;
    s.Start([](FakeServer &f) {
      f.Expect("rmt-DbPipe");
      f.Call("exit", {});
    });
    {
      DmRemoteDepots d(1);
      std::unique_ptr<DbPipe> p(
          d.Pipe(d.Add(StrRef("rmt"), StrRef(s.Port())), RevDesc(), RevDesc()->Current()));
      Error e;
      EXPECT_EQ(Drain(p.get(), "//depot/", &e), Rows{});
      EXPECT_EQ(ErrText(e),
                "Remote depot 'rmt' database access failed.\n"
                "Remote server asked this server to exit; it does not.\n");
    }
    EXPECT_EQ(s.Finish(), "");
  }

  // Nothing listening: the connection's own error, under the depot's.
  DmRemote r(StrRef("far"), StrRef("127.0.0.1:1"));
  DbRecordArray got(Wire());
  void *k = Wire()->NewRecord();
  Error e;
  EXPECT_EQ(r.FetchTable("db.rev", Wire(), k, &got, &e), 0);
  Wire()->FreeRecord(k);
  EXPECT_EQ(ErrText(e).rfind("Remote depot 'far' database access failed.\n", 0), 0u) << ErrText(e);
  EXPECT_GT(e.GetErrorCount(), 1);
}

// A remote that stalls, or sends more rows than are held at once, fails
// the request and loses its connection, which is out of step; nothing
// waits for it for ever.
TEST(DmRemote, StallingOrFloodingRemoteFailsTheRequestAndIsHungUpOn) {
  struct Restore {
    ~Restore() { DmRemote::SetLimits(DmRemote::kIdleMs, DmRemote::kRowBytes); }
  } restore;
  const int rowSize = (int)Row("//depot/a", 1).size();
  DmRemote::SetLimits(300, 3LL * rowSize);
  struct {
    int rows;  // sent before the release; -1 for none, and no release
    std::string want;
  } cases[] = {
      {-1, "Remote depot 'rmt' database access failed.\n"},
      {10,
       "Remote depot 'rmt' database access failed.\n"
       "Remote server sent more rows of db.rev in one answer than this server holds.\n"},
  };
  for (const auto &c : cases) {
    FakeServer s;
    int rows = c.rows;
    s.Start([rows](FakeServer &f) {
      f.Expect("rmt-DbPipe");
      for (int i = 0; i < rows; i++) f.Call("dmr-DbPipe", {{"data", Row("//depot/a", i + 1)}});
      if (rows >= 0) f.Release();
      // Hung up on, with no release2 over a connection out of step.
      f.Check(f.Next().func.empty(), "the caller hangs up");
    });
    {
      DmRemoteDepots d(1);
      std::unique_ptr<DbPipe> p(
          d.Pipe(d.Add(StrRef("rmt"), StrRef(s.Port())), RevDesc(), RevDesc()->Current()));
      Error e;
      EXPECT_EQ(Drain(p.get(), "//depot/", &e), Rows{}) << c.rows;
      EXPECT_EQ(ErrText(e).rfind(c.want, 0), 0u) << c.rows << ": " << ErrText(e);
    }
    EXPECT_EQ(s.Finish(), "") << c.rows;
  }
  // Within the bound the rows all come.
  FakeServer s;
  s.Start([](FakeServer &f) {
    ServeRows(f, {Row("//depot/a", 3), Row("//depot/a", 2), Row("//depot/a", 1)});
  });
  {
    DmRemoteDepots d(1);
    std::unique_ptr<DbPipe> p(
        d.Pipe(d.Add(StrRef("rmt"), StrRef(s.Port())), RevDesc(), RevDesc()->Current()));
    Error e;
    EXPECT_EQ(Drain(p.get(), "//depot/", &e), (Rows{"//depot/a#3", "//depot/a#2", "//depot/a#1"}));
    EXPECT_FALSE(e.Test()) << ErrText(e);
  }
  EXPECT_EQ(s.Finish(), "");
}

// "file#rev" and the head mark of each row an answer holds.
std::vector<std::string> Heads(const DbRecordArray &a) {
  const DbRecord *w = Wire();
  std::vector<std::string> out;
  for (int i = 0; i < a.Count(); i++) {
    const void *r = a.Get(i);
    out.push_back(std::string(w->FindField("REdfile")->GetData(r)) + "#" +
                  std::to_string(w->FindField("RErev")->GetInt(r)) +
                  (w->FindField("REishead")->GetInt(r) ? " head" : ""));
  }
  return out;
}

// Rows read ahead answer each request under their prefix as the remote
// would (from the key on, the first row of each file marked its head)
// without a word to it; a key outside the prefix is asked for, and once
// dropped, the prefix is asked for again.
TEST(DmRemote, ReadAheadAnswersKeysUnderItsPrefixAsTheRemoteWould) {
  FakeServer s;
  s.Start([](FakeServer &f) {
    f.CheckEq("//depot/a/#2147483647",
              ServeRows(f, {Row("//depot/a/y", 1), Row("//depot/a/x", 2), Row("//depot/a/x", 1)}),
              "read ahead");
    f.CheckEq("//depot/b#2147483647", ServeRows(f, {Row("//depot/b", 1)}), "outside");
    f.CheckEq("//depot/a/y#2147483647", ServeRows(f, {Row("//depot/a/y", 1)}), "dropped");
  });
  {
    DmRemoteDepots d(1);
    DmRemote *r = d.Remote(d.Add(StrRef("rmt"), StrRef(s.Port())));
    r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/a/"));
    // Covered by the rows read: nothing more is asked.
    r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/a/x"));
    struct {
      const char *file;
      int rev;
      std::vector<std::string> want;
    } cases[] = {
        {"//depot/a/", 0x7FFFFFFF, {"//depot/a/x#2 head", "//depot/a/x#1", "//depot/a/y#1 head"}},
        {"//depot/a/x", 0x7FFFFFFF, {"//depot/a/x#2 head", "//depot/a/x#1"}},
        // From inside a file's revisions, as the remote collects them.
        {"//depot/a/x", 1, {"//depot/a/x#1 head"}},
        {"//depot/a/z", 0x7FFFFFFF, {}},
        // The scripted remote marks no heads.
        {"//depot/b", 0x7FFFFFFF, {"//depot/b#1"}},
    };
    for (const auto &c : cases) {
      void *k = Wire()->NewRecord();
      Wire()->ClearRecord(k);
      Wire()->FindField("REdfile")->GetStrBuf(k)->Set(c.file);
      Wire()->FindField("RErev")->SetInt(k, c.rev);
      DbRecordArray got(Wire());
      Error e;
      EXPECT_EQ(r->FetchTable("db.rev", Wire(), k, &got, &e), (int)c.want.size()) << c.file;
      EXPECT_FALSE(e.Test()) << ErrText(e);
      EXPECT_EQ(Heads(got), c.want) << c.file << "#" << c.rev;
      Wire()->FreeRecord(k);
    }
    r->DropReadAhead();
    std::unique_ptr<DbPipe> p(d.Pipe(0, RevDesc(), RevDesc()->Current()));
    Error e;
    EXPECT_EQ(Drain(p.get(), "//depot/a/y", &e), (Rows{"//depot/a/y#1"}));
  }
  EXPECT_EQ(s.Finish(), "");
}

// A read ahead that fails answers its error under the prefix without
// asking again; an older remote, which sends part of a range at a time,
// keeps nothing and is asked as before.
TEST(DmRemote, ReadAheadKeepsItsErrorAndNothingFromAnOlderRemote) {
  {
    FakeServer s;
    s.Start([](FakeServer &f) {
      f.Expect("rmt-DbPipe");
      f.Call("client-OutputError", {{"data", "No way.\n"}});
      f.Release();
    });
    {
      DmRemoteDepots d(1);
      DmRemote *r = d.Remote(d.Add(StrRef("rmt"), StrRef(s.Port())));
      r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/"));
      for (int pass = 0; pass < 2; pass++) {
        std::unique_ptr<DbPipe> p(d.Pipe(0, RevDesc(), RevDesc()->Current()));
        Error e;
        EXPECT_EQ(Drain(p.get(), "//depot/x", &e), Rows{});
        EXPECT_EQ(ErrText(e), "Remote depot 'rmt' database access failed.\nNo way.\n") << pass;
      }
    }
    EXPECT_EQ(s.Finish(), "");
  }
  FakeServer s;
  s.Start(
      [](FakeServer &f) {
        ServeRows(f, {Row("//depot/a", 1)});
        f.CheckEq("//depot/a#2147483647", ServeRows(f, {Row("//depot/a", 1)}), "asked again");
      },
      {"xfiles=4", "server=3", "server2=7"});
  {
    DmRemoteDepots d(1);
    DmRemote *r = d.Remote(d.Add(StrRef("rmt"), StrRef(s.Port())));
    r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/"));
    void *k = Wire()->NewRecord();
    Wire()->ClearRecord(k);
    Wire()->FindField("REdfile")->GetStrBuf(k)->Set("//depot/a");
    Wire()->FindField("RErev")->SetInt(k, 0x7FFFFFFF);
    DbRecordArray got(Wire());
    Error e;
    EXPECT_EQ(r->FetchTable("db.rev", Wire(), k, &got, &e), 1);
    EXPECT_FALSE(e.Test()) << ErrText(e);
    Wire()->FreeRecord(k);
  }
  EXPECT_EQ(s.Finish(), "");
}

// The read aheads of one query together keep to the row bound of one
// request: once the rows kept fill it, a further prefix is not read ahead
// but asked for, as before, when a scan reaches it.
TEST(DmRemote, ReadAheadsTogetherKeepToTheRowBound) {
  struct Restore {
    ~Restore() { DmRemote::SetLimits(DmRemote::kIdleMs, DmRemote::kRowBytes); }
  } restore;
  const int rowSize = (int)Row("//depot/a/x", 1).size();
  DmRemote::SetLimits(DmRemote::kIdleMs, 2LL * rowSize);
  FakeServer s;
  s.Start([](FakeServer &f) {
    f.CheckEq("//depot/a/#2147483647", ServeRows(f, {Row("//depot/a/x", 2), Row("//depot/a/x", 1)}),
              "read ahead");
    f.CheckEq("//depot/b/x#2147483647", ServeRows(f, {Row("//depot/b/x", 1)}), "asked at its scan");
  });
  {
    DmRemoteDepots d(1);
    DmRemote *r = d.Remote(d.Add(StrRef("rmt"), StrRef(s.Port())));
    r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/a/"));
    r->ReadAhead("db.rev", Wire(), RevDesc()->keyOrderText, StrRef("//depot/b/"));
    struct {
      const char *file;
      std::vector<std::string> want;
    } cases[] = {
        {"//depot/b/x", {"//depot/b/x#1"}},
        {"//depot/a/x", {"//depot/a/x#2 head", "//depot/a/x#1"}},
    };
    for (const auto &c : cases) {
      void *k = Wire()->NewRecord();
      Wire()->ClearRecord(k);
      Wire()->FindField("REdfile")->GetStrBuf(k)->Set(c.file);
      Wire()->FindField("RErev")->SetInt(k, 0x7FFFFFFF);
      DbRecordArray got(Wire());
      Error e;
      r->FetchTable("db.rev", Wire(), k, &got, &e);
      EXPECT_FALSE(e.Test()) << ErrText(e);
      std::vector<std::string> rows = Heads(got);
      // The scripted remote marks no heads; the rows read ahead do.
      EXPECT_EQ(rows, c.want) << c.file;
      Wire()->FreeRecord(k);
    }
  }
  EXPECT_EQ(s.Finish(), "");
}

TEST(DmRemote, DepotsOfOneAddressShareOneConnection) {
  FakeServer s;
  s.Start([](FakeServer &f) {
    ServeRows(f, {Row("//depot/a", 1)});
    ServeRows(f, {Row("//other/b", 1)});
  });
  {
    DmRemoteDepots d(3);
    int r1 = d.Add(StrRef("r1"), StrRef(s.Port()));
    int r2 = d.Add(StrRef("r2"), StrRef(s.Port()));
    int r3 = d.Add(StrRef("r3"), StrRef("127.0.0.1:1"));
    EXPECT_EQ(d.Remote(r1), d.Remote(r2));
    EXPECT_NE(d.Remote(r1), d.Remote(r3));
    Error e;
    std::unique_ptr<DbPipe> p1(d.Pipe(r1, RevDesc(), RevDesc()->Current()));
    std::unique_ptr<DbPipe> p2(d.Pipe(r2, RevDesc(), RevDesc()->Current()));
    EXPECT_EQ(Drain(p1.get(), "//depot/", &e), Rows{"//depot/a#1"});
    EXPECT_EQ(Drain(p2.get(), "//other/", &e), Rows{"//other/b#1"});
    EXPECT_FALSE(e.Test()) << ErrText(e);
  }
  // One release2: the shared connection is ended and deleted once.
  EXPECT_EQ(s.Finish(), "");
}

// Remote archives go through private temporary files in the temporary
// directory, none of which is left behind.
class DmRemoteLbrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *old = getenv("TEMP");
    if (old) saved = old, hadTemp = true;
    setenv("TEMP", tmp.Path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTemp)
      setenv("TEMP", saved.c_str(), 1);
    else
      unsetenv("TEMP");
  }
  // The names in the temporary directory, with their modes.
  std::vector<std::string> Temps() {
    std::vector<std::string> out;
    DIR *d = opendir(tmp.Path().c_str());
    while (dirent *x = d ? readdir(d) : nullptr) {
      std::string n = x->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      stat(tmp.P(n).c_str(), &st);
      out.push_back(n + " " + std::to_string(st.st_mode & 0777));
    }
    if (d) closedir(d);
    return out;
  }
  testutil::TempDir tmp;
  std::string saved;
  bool hadTemp = false;
};

TEST_F(DmRemoteLbrTest, ReadsAFreshCopyAtEachOpenAndLeavesNothing) {
  FakeServer s;
  s.Start([](FakeServer &f) {
    for (int pass = 0; pass < 2; pass++) {
      FakeMsg m = f.Expect("rmt-FileFetch");
      f.CheckEq("remote", m.Value("user"), "user");
      f.CheckEq("//depot/a", m.Value("lbrFile"), "lbrFile");
      f.CheckEq("1.2", m.Value("lbrRev"), "lbrRev");
      f.CheckEq("3", m.Value("lbrType"), "lbrType");
      f.CheckEq("dmr-FileFetch", m.Value("confirm"), "confirm");
      f.Call("dmr-FileFetch", {{"data", pass ? "again\n" : "first "}});
      if (!pass) f.Call("dmr-FileFetch", {{"data", "part\n"}});
      f.Release();
    }
    // A failure of the remote's own.
    f.Expect("rmt-FileFetch");
    f.Call("dmr-FileFetch", {{"data", "half"}});
    f.Call("client-OutputError", {{"data", "Librarian checkout //depot/a failed.\n"}});
    f.Release();
  });
  {
    DmRemoteDepots d(1);
    int i = d.Add(StrRef("rmt"), StrRef(s.Port()));
    std::unique_ptr<Lbr> lbr(d.Lbr(i, StrRef("//depot/a"), StrRef("1.2"), StrRef("3")));
    Error w;
    lbr->Open(1, &w);
    EXPECT_EQ(ErrText(w), "//depot/a - can't checkin remote file!\n");
    Error del;
    lbr->Delete(&del);
    EXPECT_EQ(ErrText(del), "//depot/a - can't delete remote file!\n");

    for (const char *want : {"first part\n", "again\n"}) {
      Error e;
      lbr->Open(0, &e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
      Rows open = Temps();
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(open[0].substr(open[0].size() - 4), " 384") << open[0];  // 0600
      char buf[64];
      int n = lbr->Read(buf, sizeof buf, &e);
      EXPECT_EQ(std::string(buf, (size_t)(n > 0 ? n : 0)), want);
      lbr->Close(&e);
      EXPECT_EQ(Temps(), Rows{});
    }

    Error e;
    lbr->Open(0, &e);
    EXPECT_EQ(ErrText(e),
              "Remote depot 'rmt' archive access failed.\nLibrarian checkout //depot/a failed.\n");
    EXPECT_EQ(Temps(), Rows{});
  }
  EXPECT_EQ(s.Finish(), "");
}

// The serving side.
class DmRemoteServe : public DmCmdRoot {
 protected:
  void Rev(const char *dfile, int rev) {
    DmrRev r;
    r.REdfile.Set(dfile);
    r.RErev = rev;
    r.REchange = rev;
    r.REafile.Set(dfile);
    r.REarev.Set(("1." + std::to_string(rev)).c_str());
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // The rows served to user remote from a key, as "file#rev#ishead".
  Rows Serve(const char *table, const std::string &key, Error *e) {
    if (!depots) depots.reset(new DmDepotMap(h.get(), e));
    // The server names a caller without a client by its address.
    ctx = Ctx("127.0.0.1", "", "remote");
    DmPathMaps maps(h.get(), depots.get(), ctx.get(), RT_READ, e);
    Rows out;
    if (e->Test()) return out;
    DmRemoteTable t(&maps, StrRef(table), StrRef(key.data(), (int)key.size()), e);
    StrBuf row;
    const DbRecord *w = Wire();
    void *r = w->NewRecord();
    while (t.Next(&row)) {
      StrRef in(row.Text(), row.Length());
      EXPECT_TRUE(w->Unmarshal(in, r));
      out.push_back(std::string(w->FindField("REdfile")->GetData(r)) + "#" +
                    std::to_string(w->FindField("RErev")->GetInt(r)) + "#" +
                    std::to_string(w->FindField("REishead")->GetInt(r)));
    }
    w->FreeRecord(r);
    return out;
  }
  // A key in the wire form: the prefix, the rest of the fields empty.
  static std::string KeyOf(const char *prefix, int rev = 0x7FFFFFFF) {
    const DbRecord *w = Wire();
    void *r = w->NewRecord();
    w->ClearRecord(r);
    w->FindField("REdfile")->GetStrBuf(r)->Set(prefix);
    w->FindField("RErev")->SetInt(r, rev);
    StrBuf out;
    w->Marshal(out, r);
    w->FreeRecord(r);
    return std::string(out.Text(), (size_t)out.Length());
  }
  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
};

TEST_F(DmRemoteServe, RowsUnderTheKeyThatRemoteMayReadWithHeadsMarked) {
  Protect({"write user * * //...", "list user remote * -//depot/secret/..."});
  Rev("//depot/a/x", 1);
  Rev("//depot/a/x", 2);
  Rev("//depot/a/y", 1);
  Rev("//depot/ab", 1);
  Rev("//depot/secret/s", 1);
  Error e;
  EXPECT_EQ(Serve("db.rev", KeyOf(""), &e),
            (Rows{"//depot/a/x#2#1", "//depot/a/x#1#0", "//depot/a/y#1#1", "//depot/ab#1#1"}));
  EXPECT_EQ(Serve("db.rev", KeyOf("//depot/a/"), &e),
            (Rows{"//depot/a/x#2#1", "//depot/a/x#1#0", "//depot/a/y#1#1"}));
  EXPECT_EQ(Serve("db.rev", KeyOf("//depot/secret/"), &e), Rows{});
  EXPECT_EQ(Serve("db.rev", KeyOf("//depot/zz"), &e), Rows{});
  EXPECT_FALSE(e.Test()) << Err(e);
}

TEST_F(DmRemoteServe, OnlyTheRevisionTableFromAWholeKey) {
  struct {
    const char *table;
    std::string key;
    const char *want;
  } cases[] = {
      {"db.user", KeyOf(""), "Remote depot access reads only db.rev; db.user is not served.\n"},
      {"db.protect", KeyOf(""),
       "Remote depot access reads only db.rev; db.protect is not served.\n"},
      {"db.nosuch", KeyOf(""), "Remote depot access reads only db.rev; db.nosuch is not served.\n"},
      {"db.rev", "", "Remote depot access key is not a whole row.\n"},
      {"db.rev", KeyOf("//depot/").substr(0, 10), "Remote depot access key is not a whole row.\n"},
      {"db.rev", KeyOf("//depot/") + "x", "Remote depot access key is not a whole row.\n"},
  };
  for (const auto &c : cases) {
    Error e;
    EXPECT_EQ(Serve(c.table, c.key, &e), Rows{}) << c.table;
    EXPECT_EQ(Err(e), c.want) << c.table;
  }
}

}  // namespace

namespace {

// The depot map hands a remote depot's revisions to the other server,
// under the names that server gave them.
TEST_F(DmRemoteServe, DepotMapReadsRemoteArchivesFromTheOtherServer) {
  Depot("rmt", 1, "//depot/...", "127.0.0.1:1");
  Error e;
  DmDepotMap d(h.get(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  DmrRev r;
  r.REdfile.Set("//rmt/a");
  r.REafile.Set("//depot/a");
  r.REarev.Set("1.3");
  r.REatype = 3;
  std::unique_ptr<Lbr> lbr(d.MapToArchive(&r, &e));
  ASSERT_FALSE(e.Test()) << Err(e);
  DmRemoteLbr *remote = dynamic_cast<DmRemoteLbr *>(lbr.get());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(std::string(remote->LbrFile().Text()), "//depot/a");
  EXPECT_EQ(std::string(remote->LbrRev().Text()), "1.3");

  // Nothing listens there: the open fails naming the depot, and the
  // temporary file is gone.
  testutil::TempDir temp;
  const char *old = getenv("TEMP");
  std::string saved = old ? old : "";
  setenv("TEMP", temp.Path().c_str(), 1);
  Error oe;
  lbr->Open(0, &oe);
  EXPECT_EQ(Err(oe).rfind("Remote depot 'rmt' archive access failed.\n", 0), 0u) << Err(oe);
  DIR *dir = opendir(temp.Path().c_str());
  int names = 0;
  while (dirent *x = dir ? readdir(dir) : nullptr) names += x->d_name[0] != '.';
  if (dir) closedir(dir);
  EXPECT_EQ(names, 0);
  if (old)
    setenv("TEMP", saved.c_str(), 1);
  else
    unsetenv("TEMP");
}

}  // namespace
