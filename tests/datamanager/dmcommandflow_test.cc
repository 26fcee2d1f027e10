// A report command as the server's handler runs it: the client context,
// the command's path-mapping context with its protections, each file
// argument set in turn, a query over the revisions, each record turned
// into its depot, client and local paths, and the empty-result warning.
#include <gtest/gtest.h>

#include "dbtableset.h"
#include "dmcmdroot.h"
#include "dmpipe.h"
#include "dmprotect.h"
#include "dmquery.h"

namespace {

// The whole scan runs in the constructor, while the local DmLocks exists. Callers read the rows
// through Next after that object is gone, so Format must work from the record alone.
class FilesQuery : public DmQuery {
 public:
  FilesQuery(DmPathMaps *pm, Error *e) : DmQuery("no such file(s)") {
    DmLocks locks(pm->Handle());
    // The positions matter: t[i] is the table named by tables[i], and the scan below is given
    // have, label and rev in that order. Reordering this list means changing the indexes as well.
    static const int tables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
    DbTable *t[3];
    ReadLock(&locks, tables, 3, t, e);
    // Without its tables the query stays empty, and the caller learns why from e.
    if (e->Test()) return;
    Drain(DmRevisionScan(pm, t[0], t[1], t[2]), pm->MaxResults(), e);
  }
  void Format(const void *rec, StrBuf *out) const override {
    const DmrRev *r = (const DmrRev *)rec;
    out->Set(r->REdfile);
    *out << "#" << r->RErev;
  }
};

// This client's have rows of the argument, as the have command reads
// them.
class HaveQuery : public DmQuery {
 public:
  HaveQuery(DmPathMaps *pm, Error *e) : DmQuery("file(s) not on client") {
    DmLocks locks(pm->Handle());
    DbTable *have = locks.GetDb(DBT_HAVE, 1, e);
    if (e->Test()) return;
    // The limit is 0 here, where FilesQuery passes MaxResults, so a user's maximum is not handed
    // to this query.
    Drain(new DmPipeHave(have, pm), 0, e);
  }
  void Format(const void *rec, StrBuf *out) const override {
    const DmrHave *r = (const DmrHave *)rec;
    out->Set(r->HAdfile);
    *out << "#" << r->HArev << " " << r->HAcfile;
  }
};

// The defaults are user u standing in c1's root and needing read access; cases copy a Command and
// change single fields. The client is not among them, because Run always uses c1. A maxResults of
// 0 asks for no limit from the client's side, which leaves the one from the groups.
struct Command {
  const char *user = "u";
  const char *peer = "127.0.0.1";
  const char *cwd = "/home/u/ws";
  int right = RT_READ;
  int allowance = DRA_ANY;
  int maxResults = 0;
};

class DmCommandFlow : public DmCmdRoot {
 protected:
  void SetUp() override {
    DmCmdRoot::SetUp();
    Domain('c', "c1", "/home/u/ws");
    // The view covers //depot/main/ except junk, so //depot/rel/ and //other/ have no client path.
    // The secret directory is inside the view on purpose of the tests below: only protections can
    // hide it.
    View("c1", {"//depot/main/... //c1/...", "-//depot/main/junk/... //c1/junk/..."});
    Domain('c', "c2", "/ws2");
    View("c2", {"//depot/... //c2/..."});
    Depot("other", 0, "other/...");
    Rev("//depot/main/a", 1);
    Rev("//depot/main/a", 2);
    Rev("//depot/main/b", 1);
    Rev("//depot/main/secret/s", 1);
    Rev("//depot/main/junk/j", 1);
    Rev("//depot/rel/r", 1);
    Rev("//other/o", 1);
    // c1 has revision 1 while the newest is 2, so "a#have" and plain "a" give different answers.
    // The rows of c2 serve the "@c2" cases.
    Have("c1", "//depot/main/a", "//c1/a", 1);
    Have("c2", "//depot/main/b", "//c2/main/b", 1);
    Have("c2", "//depot/main/secret/s", "//c2/main/secret/s", 1);
  }

  // This hides the base class's Rev, defaults included, so calls in these tests take two arguments
  // and leave action, type and archive fields unset.
  void Rev(const char *file, int rev) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REchange = rev;
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // The client path is passed in full because the base helper would derive //c1/main/a from
  // //depot/main/a, while c1's view maps that file to //c1/a. The first argument is ignored; the
  // client is known from cfile.
  void Have(const char *, const char *dfile, const char *cfile, int rev) {
    DmrHave r;
    r.HAcfile.Set(cfile);
    r.HAdfile.Set(dfile);
    r.HArev = rev;
    Error e;
    h->UpdateHave(DMO_PUT, r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The lines a files-like handler writes for one argument: the depot
  // file and revision, and for files in the view their client and local
  // paths; then the warning or error.
  std::string Run(const Command &c, const char *arg, int have = 0) {
    // Everything is built anew on each call, so protections or groups written between two runs
    // take effect. The order is fixed by the pointers: pm is given depots and ctx, and the query
    // is given pm, so each object must outlive the ones declared after it.
    Error e;
    DmDepotMap depots(h.get(), &e);
    DmClient ctx(h.get(), DMC_ANY, StrRef("c1"), StrRef(c.cwd), nullptr, StrRef("UNIX"),
                 StrRef(c.user), StrRef(c.peer), c.maxResults, &e);
    if (e.Test()) return Err(e);
    DmPathMaps pm(h.get(), &depots, &ctx, c.right, &e);
    if (e.Test()) return Err(e);
    // A null argument means none was given, which is different from an empty string, so the
    // pointer is passed on as null instead of pointing at an empty a.
    StrRef a(arg ? arg : "");
    pm.SetArgument(arg ? &a : nullptr, c.allowance, &e);
    if (e.Test()) return Err(e);
    std::unique_ptr<DmQuery> query;
    if (have)
      query.reset(new HaveQuery(&pm, &e));
    else
      query.reset(new FilesQuery(&pm, &e));
    DmQuery &q = *query;
    std::string out;
    StrBuf line, cpath, lpath;
    // An error from the query does not stop this loop. Rows gathered before the limit was passed
    // are still written, and the message follows them at the end.
    while (const void *r = q.Next()) {
      q.Format(r, &line);
      out += line.Text();
      // Format has already written the client path of a have row. Going on would also treat a
      // DmrHave record as a DmrRev.
      if (have) {
        out += "\n";
        continue;
      }
      const DmrRev *rev = (const DmrRev *)r;
      // Direction 0 goes from depot to client, and a negative result means the view does not map
      // the file. //depot/main/a gives //c1/a and then /home/u/ws/a, while //depot/main/junk/j
      // ends after its revision.
      if (pm.ClientMap()->Translate(0, rev->REdfile, &cpath) >= 0) {
        // A separate Error keeps a failed local path within its own line; in e it would suppress
        // the empty check and be appended to the output.
        Error te;
        ctx.ClientToLocal(cpath, &lpath, &te);
        out += std::string(" ") + cpath.Text() + " " + (te.Test() ? Err(te) : lpath.Text());
      }
      out += "\n";
    }
    if (!e.Test()) q.CheckEmpty(arg ? &a : nullptr, &e);
    return out + Err(e);
  }
};

}  // namespace

TEST_F(DmCommandFlow, FilesInEverySyntaxWithinViewAndProtections) {
  Protect({"write user * * //...", "read user * * -//depot/main/secret/...",
           "read user bob 10.0.0.* //depot/main/secret/..."});
  Command c;
  Command src;
  src.cwd = "/home/u/ws/sub";
  Command bob;
  bob.user = "bob";
  bob.peer = "::ffff:10.0.0.5";
  Command bobAway = bob;
  bobAway.peer = "10.0.1.5";
  struct Case {
    const Command *cmd;
    const char *arg;
    const char *out;
  } cases[] = {
      {&c, nullptr,
       "//depot/main/a#2 //c1/a /home/u/ws/a\n"
       "//depot/main/b#1 //c1/b /home/u/ws/b\n"
       "//depot/main/junk/j#1\n"
       "//depot/rel/r#1\n"
       "//other/o#1\n"},
      {&c, "...",
       "//depot/main/a#2 //c1/a /home/u/ws/a\n"
       "//depot/main/b#1 //c1/b /home/u/ws/b\n"},
      {&c, "//c1/...",
       "//depot/main/a#2 //c1/a /home/u/ws/a\n"
       "//depot/main/b#1 //c1/b /home/u/ws/b\n"},
      {&c, "a#1", "//depot/main/a#1 //c1/a /home/u/ws/a\n"},
      {&c, "a#have", "//depot/main/a#1 //c1/a /home/u/ws/a\n"},
      {&src, "../a", "//depot/main/a#2 //c1/a /home/u/ws/a\n"},
      {&c, "//depot/main/...@c2", "//depot/main/b#1 //c1/b /home/u/ws/b\n"},
      {&c, "secret/...", "secret/... - protected namespace - access denied.\n"},
      {&c, "//depot/main/secret/...",
       "//depot/main/secret/... - protected namespace - access denied.\n"},
      {&bob, "secret/...", "//depot/main/secret/s#1 //c1/secret/s /home/u/ws/secret/s\n"},
      {&bob, "//depot/...@c2",
       "//depot/main/b#1 //c1/b /home/u/ws/b\n"
       "//depot/main/secret/s#1 //c1/secret/s /home/u/ws/secret/s\n"},
      {&bobAway, "secret/...", "secret/... - protected namespace - access denied.\n"},
      {&c, "junk/...", "junk/... - file(s) not in client view.\n"},
      {&c, "//c2/...", "//c2/... - must refer to client 'c1'.\n"},
      {&c, "../../etc/passwd",
       "Path '/home/etc/passwd' is not under client's root '/home/u/ws'.\n"},
      {&c, "//c1/../c2/x", "Relative paths (., ..) not allowed in '//c1/../c2/x'.\n"},
      {&c, "//depot/main/junk/../secret/s",
       "Relative paths (., ..) not allowed in '//depot/main/junk/../secret/s'.\n"},
      {&c, "//depot/main/./a", "Relative paths (., ..) not allowed in '//depot/main/./a'.\n"},
      {&c, "//depot/main/..a", "//depot/main/..a - no such file(s).\n"},
      {&c, "a#3", "a#3 - no file(s) at that revision.\n"},
      {&c, "a@nosuch", "Invalid changelist/client/label/date '@nosuch'.\n"},
  };
  // Climbs are judged by syntax. "../../etc/passwd" is resolved to /home/etc/passwd and fails
  // against the root, while a path starting with "//" is refused for having a "." or ".."
  // component. "..a" is an ordinary name, so it is looked up and merely not found.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.arg ? k.arg : "(none)");
    EXPECT_EQ(Run(*k.cmd, k.arg), k.out) << (k.arg ? k.arg : "(none)") << " as " << k.cmd->user;
  }
}

TEST_F(DmCommandFlow, MaximumResultsOfGroupsAndClient) {
  Protect({"write user * * //...", "write group big * //...", "write group small * //..."});
  Group("u", "small", 0, 2);
  Group("u", "big", 0, 1000);
  Command c;
  // The largest limit of the user's groups holds; the client may lower it.
  EXPECT_EQ(Run(c, "//depot/..."),
            "//depot/main/a#2 //c1/a /home/u/ws/a\n"
            "//depot/main/b#1 //c1/b /home/u/ws/b\n"
            "//depot/main/junk/j#1\n"
            "//depot/main/secret/s#1 //c1/secret/s /home/u/ws/secret/s\n"
            "//depot/rel/r#1\n");
  c.maxResults = 2;
  // The third row would pass the limit of 2, so the first two are written and the error comes
  // after them. A single row under the same limit is fine.
  EXPECT_EQ(Run(c, "//depot/..."),
            "//depot/main/a#2 //c1/a /home/u/ws/a\n"
            "//depot/main/b#1 //c1/b /home/u/ws/b\n"
            "Request too large (over 2); see 'zq help maxresults'.\n");
  EXPECT_EQ(Run(c, "//depot/main/a"), "//depot/main/a#2 //c1/a /home/u/ws/a\n");
}

// A missing right shows in three ways: a broad argument silently loses the files that lack it, an
// argument with no permitted file gets an error naming it, and a user without the right on any
// path is refused outright.
TEST_F(DmCommandFlow, RightsOfTheCommand) {
  Protect({"read user * * //...", "write user u * //depot/rel/..."});
  Command c;
  c.right = RT_WRITE;
  EXPECT_EQ(Run(c, "//depot/..."), "//depot/rel/r#1\n");
  EXPECT_EQ(Run(c, "//depot/main/..."),
            "//depot/main/... - no permission for operation on file(s).\n");
  Command other;
  other.user = "v";
  other.right = RT_WRITE;
  EXPECT_EQ(Run(other, "//depot/..."), "You don't have permission for this operation.\n");
}

TEST_F(DmCommandFlow, HaveRowsOfThisClientWithinTheProtections) {
  // SetUp gives c1 no row for this file. With it in place, an empty answer for "secret/..." below
  // comes from the protections and not from a missing row.
  Have("c1", "//depot/main/secret/s", "//c1/secret/s", 1);
  Protect({"write user * * //...", "read user * * -//depot/main/secret/..."});
  Command c;
  EXPECT_EQ(Run(c, nullptr, 1), "//depot/main/a#1 //c1/a\n");
  EXPECT_EQ(Run(c, "...", 1), "//depot/main/a#1 //c1/a\n");
  // The file is in c1's view, but only c2 has it, and another client's row must not count.
  EXPECT_EQ(Run(c, "//depot/main/b", 1), "//depot/main/b - file(s) not on client.\n");
  EXPECT_EQ(Run(c, "secret/...", 1), "secret/... - file(s) not on client.\n");
  EXPECT_EQ(Run(c, "//depot/main/secret/...", 1),
            "//depot/main/secret/... - protected namespace - access denied.\n");
  EXPECT_EQ(Run(c, "//c2/main/b", 1), "//c2/main/b - must refer to client 'c1'.\n");
  Command bob;
  bob.user = "bob";
  EXPECT_EQ(Run(bob, "secret/...", 1), "secret/... - file(s) not on client.\n");
  Protect({"write user * * //..."});
  // The same row now appears, which confirms that it was stored all along and only filtered out
  // before.
  EXPECT_EQ(Run(c, "secret/...", 1), "//depot/main/secret/s#1 //c1/secret/s\n");
}
