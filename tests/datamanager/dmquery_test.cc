// The common shape of query objects: results gathered under read locks in
// the constructor, handed out with no lock held; the maximum result
// count; the empty-result reason of the stage that emptied the result.
#include "dmquery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbtableset.h"
#include "dmcmdroot.h"

namespace {

// A query over the revisions of the current argument, as a report does.
class RevQuery : public DmQuery {
 public:
  RevQuery(DmPathMaps *pm, Error *e) : DmQuery("no such file(s)") {
    DmLocks locks(pm->Handle());
    static const int tables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
    DbTable *t[3];
    ReadLock(&locks, tables, 3, t, e);
    if (e->Test()) return;
    Drain(DmRevisionScan(pm, t[0], t[1], t[2]), pm->MaxResults(), e);
  }
  void Format(const void *rec, StrBuf *out) const override {
    const DmrRev *r = (const DmrRev *)rec;
    out->Set(r->REdfile);
    *out << "#" << r->RErev;
  }
};

class DmQueryRoot : public DmCmdRoot {
 protected:
  void Rev(const char *file, int rev) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REchange = rev;
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The report lines of one argument, or the error; the empty-result
  // warning after them.
  std::string Run(const char *arg, int maxResults = 0, const char *user = "u") {
    Error e;
    if (!depots) depots.reset(new DmDepotMap(h.get(), &e));
    auto ctx = Ctx("c1", "/ws", user, maxResults);
    DmPathMaps pm(h.get(), depots.get(), ctx.get(), RT_READ, &e);
    StrRef a(arg ? arg : "");
    pm.SetArgument(arg ? &a : nullptr, DRA_UPTO, &e);
    if (e.Test()) return Err(e);
    RevQuery q(&pm, &e);
    std::string out;
    StrBuf line;
    while (const void *r = q.Next()) {
      q.Format(r, &line);
      out += std::string(line.Text()) + "\n";
    }
    if (!e.Test()) q.CheckEmpty(arg ? &a : nullptr, &e);
    return out + Err(e);
  }

  std::unique_ptr<DmDepotMap> depots;
};

}  // namespace

TEST_F(DmQueryRoot, MaximumResultsBoundaryIsExact) {
  for (int i = 1; i <= 5; i++) Rev("//depot/a", i);
  const std::string all = "//depot/a#5\n//depot/a#4\n//depot/a#3\n//depot/a#2\n//depot/a#1\n";
  EXPECT_EQ(Run("//depot/...", 5), all);
  EXPECT_EQ(Run("//depot/...", 6), all);
  EXPECT_EQ(Run("//depot/...", 0), all);
  EXPECT_EQ(Run("//depot/...", 4),
            "//depot/a#5\n//depot/a#4\n//depot/a#3\n//depot/a#2\n"
            "Request too large (over 4); see 'zq help maxresults'.\n");
  // The groups' limit, and a client that asks for more than it.
  Group("u", "g", 0, 3);
  EXPECT_EQ(Run("//depot/...", 0),
            "//depot/a#5\n//depot/a#4\n//depot/a#3\n"
            "Request too large (over 3); see 'zq help maxresults'.\n");
  EXPECT_EQ(Run("//depot/...", 100),
            "//depot/a#5\n//depot/a#4\n//depot/a#3\n"
            "Request too large (over 3); see 'zq help maxresults'.\n");
  EXPECT_EQ(Run("//depot/a#>2", 0), "//depot/a#5\n//depot/a#4\n//depot/a#3\n");
}

TEST_F(DmQueryRoot, EmptyResultsNameTheStageThatEmptiedThem) {
  Rev("//depot/a", 1);
  Rev("//depot/secret/b", 1);
  Rev("//depot/pub/c", 1);
  Protect({"read user * * //depot/...", "list user * * -//depot/secret/...",
           "=read user * * -//depot/pub/..."});
  EXPECT_EQ(Run("//depot/nosuch"), "//depot/nosuch - no such file(s).\n");
  EXPECT_EQ(Run("//depot/a#>1"), "//depot/a#>1 - no revision(s) above that revision.\n");
  EXPECT_EQ(Run("//depot/secret/..."),
            "//depot/secret/... - protected namespace - access denied.\n");
  // Listed but not readable: the right's map drops it, with its reason.
  EXPECT_EQ(Run("//depot/pub/..."), "//depot/pub/... - no permission for operation on file(s).\n");
  EXPECT_EQ(Run("//depot/a"), "//depot/a#1\n");
  EXPECT_EQ(Run(nullptr), "//depot/a#1\n");
}

TEST_F(DmQueryRoot, NoArgumentMeansEveryDepotWithinTheProtections) {
  Depot("other", 0, "other/...");
  Rev("//depot/a", 1);
  Rev("//other/b", 1);
  Rev("//nodepot/c", 1);
  EXPECT_EQ(Run(nullptr), "//depot/a#1\n//other/b#1\n");
  Protect({"read user * * //other/..."});
  EXPECT_EQ(Run(nullptr), "//other/b#1\n");
}

// The constructor's locks are gone before the first record is handed
// out: another process can write the tables meanwhile, and what it writes
// is not in this result.
TEST_F(DmQueryRoot, NoLockIsHeldWhileResultsAreHandedOut) {
  for (int i = 1; i <= 3; i++) Rev("//depot/a", i);
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  pm.SetArgument(nullptr, DRA_UPTO, &e);
  RevQuery q(&pm, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  ASSERT_NE(q.Next(), nullptr);

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing may hold db.rev: a lock that would have to wait is a fault.
    char status = 'w';
    int fd = open("db.rev", O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) status = 'L';
    if (fd >= 0) close(fd);
    if (status == 'w') {
      DmHandle other;
      Error ce;
      DmrRev r;
      r.REdfile.Set("//depot/a");
      r.RErev = 4;
      other.PutRev(r, &ce);
      DmrUser u;
      u.USuser.Set("newcomer");
      other.PutUser(u, 0, &ce);
      if (ce.Test()) status = 'E';
    }
    if (write(pipefd[1], &status, 1) != 1) _exit(2);
    _exit(0);
  }
  close(pipefd[1]);
  char status = 0;
  ASSERT_EQ(read(pipefd[0], &status, 1), 1);
  close(pipefd[0]);
  int ws;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_EQ(status, 'w') << "L: db.rev was locked; E: the write failed";

  // The rest of the result is the snapshot taken at construction.
  std::string rest;
  StrBuf line;
  while (const void *r = q.Next()) {
    q.Format(r, &line);
    rest += std::string(line.Text()) + "\n";
  }
  EXPECT_EQ(rest, "//depot/a#2\n//depot/a#1\n");
  RevQuery again(&pm, &e);
  EXPECT_EQ(again.Count(), 4);
}
