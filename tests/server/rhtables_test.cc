// The server's tables as the design lists them: every RPC function in
// exactly one dispatch table, the help topics in their order, and the rules
// of the per-file variables and of the handshake count.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rh.h"
#include "rhdispatch.h"
#include "rhhelp.h"
#include "rhserve.h"

namespace {

// Pins the server's static tables and two small rule sets to literal expected values, so a change
// to a table or rule has to be repeated here. Names walks a dispatch table to the row whose name
// is null and returns the names in table order. The dispatch test compares those lists with fixed
// sets, then pools them to find a name used twice. The help test steps through the topics beside
// an ordered list, and the remaining tests feed fixed inputs to RhFileVars and to a fresh
// RhHandshakeCount.
std::vector<std::string> Names(const RpcDispatch *table) {
  std::vector<std::string> v;
  // The null name is the only end mark, so a table without that last row would be read past its
  // end.
  for (const RpcDispatch *d = table; d->name; d++) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a vector. A row with a null function is reported by name
    // and the walk goes on.
    EXPECT_NE(d->function, nullptr) << d->name;
    v.push_back(d->name);
  }
  return v;
}

// Each table is compared as a set, so rows may move within a table, but a row that is added,
// dropped or moved to another table fails. A new server command needs its name in the list below
// and both counts of 103 raised.
TEST(RhTables, EveryFunctionHasOneRow) {
  const std::set<std::string> commands = {"dm-AbortCommand",
                                          "user-passwd",
                                          "user-password",
                                          "dm-Passwd",
                                          "user-admin",
                                          "user-sync",
                                          "user-get",
                                          "user-flush",
                                          "user-refresh",
                                          "dm-TookFile",
                                          "user-submit",
                                          "dm-SubmitChange",
                                          "dm-LbrOpen",
                                          "dm-CommitSubmit",
                                          "user-add",
                                          "user-edit",
                                          "user-delete",
                                          "user-open",
                                          "dm-OpenFile",
                                          "user-branch",
                                          "user-change",
                                          "user-client",
                                          "user-depot",
                                          "user-group",
                                          "user-job",
                                          "user-jobspec",
                                          "user-label",
                                          "user-protect",
                                          "user-triggers",
                                          "user-typemap",
                                          "user-user",
                                          "dm-UpdateBranchSpec",
                                          "dm-UpdateBranchSpecF",
                                          "dm-UpdateChangeSpec",
                                          "dm-UpdateChangeSpecF",
                                          "dm-UpdateClientSpec",
                                          "dm-UpdateClientSpecF",
                                          "dm-UpdateDepotSpec",
                                          "dm-UpdateGroupSpec",
                                          "dm-UpdateJobSpec",
                                          "dm-UpdateJobSpecF",
                                          "dm-UpdateJobSpecSpec",
                                          "dm-UpdateLabelSpec",
                                          "dm-UpdateLabelSpecF",
                                          "dm-UpdateProtectSpec",
                                          "dm-UpdateTriggerSpec",
                                          "dm-UpdateTypeMapSpec",
                                          "dm-UpdateUserSpec",
                                          "dm-UpdateUserSpecF",
                                          "user-fix",
                                          "user-fixes",
                                          "user-index",
                                          "dm-Index",
                                          "user-jobs",
                                          "user-search",
                                          "user-changes",
                                          "user-counter",
                                          "user-counters",
                                          "user-depots",
                                          "user-branches",
                                          "user-clients",
                                          "user-labels",
                                          "user-groups",
                                          "user-users",
                                          "user-logger",
                                          "user-review",
                                          "user-reviews",
                                          "user-dirs",
                                          "user-files",
                                          "user-print",
                                          "user-fstat",
                                          "user-have",
                                          "user-got",
                                          "user-opened",
                                          "user-where",
                                          "user-describe",
                                          "user-filelog",
                                          "user-integrated",
                                          "user-integed",
                                          "user-resolved",
                                          "user-diff",
                                          "server-DiffFile",
                                          "server-CmpFile",
                                          "user-diff2",
                                          "user-integrate",
                                          "user-integ",
                                          "dm-IntegFile",
                                          "user-resolve",
                                          "user-reresolve",
                                          "dm-ResolvedFile",
                                          "dm-ResolvedFailed",
                                          "user-lock",
                                          "user-revert",
                                          "server-ReleaseFile",
                                          "dm-ReleaseFile",
                                          "user-reopen",
                                          "user-unlock",
                                          "user-labelsync",
                                          "user-obliterate",
                                          "user-verify",
                                          "user-help",
                                          "user-info",
                                          "user-rename"};
  // A std::set silently drops repeats, so a name typed twice above would leave 102 entries. This
  // stops the test before a faulty list is compared with the table.
  ASSERT_EQ(commands.size(), 103u);

  std::vector<std::string> server = Names(rhServerCommands);
  // The count is taken on the vector, which keeps repeats. With 103 rows here and 103 distinct
  // names matched on the next line, no command can have two rows.
  EXPECT_EQ(server.size(), 103u);
  EXPECT_EQ(std::set<std::string>(server.begin(), server.end()), commands);

  // The server's own answers to three built-ins sit with the special
  // functions.
  std::vector<std::string> special = Names(rhSpecialFunctions);
  // The set comparison catches a missing or extra name but not a row repeated inside this table,
  // since the copy collapses. The count over all the tables at the end of the test catches that.
  EXPECT_EQ(
      std::set<std::string>(special.begin(), special.end()),
      (std::set<std::string>{"errorHandler", "funcHandler", "crypto", "exit", "echo", "release2"}));
  std::vector<std::string> archive = Names(rhArchiveService);
  EXPECT_EQ(std::set<std::string>(archive.begin(), archive.end()),
            (std::set<std::string>{"lbr-OpenFile", "lbr-OpenMerge", "lbr-WriteFile",
                                   "lbr-ForsakeFile", "lbr-SubmitFile", "lbr-MergeFile3"}));
  std::vector<std::string> remote = Names(rhRemoteService);
  EXPECT_EQ(std::set<std::string>(remote.begin(), remote.end()),
            (std::set<std::string>{"rmt-DbPipe", "rmt-FileFetch"}));

  // Names are unique across the four tables.
  std::multiset<std::string> all;
  // A multiset keeps every copy, so a name found in two tables, or twice in one, has a count of 2.
  // The earlier set comparisons would not show the second case for the three smaller tables.
  for (auto *v : {&server, &special, &archive, &remote}) all.insert(v->begin(), v->end());
  for (const auto &n : all) EXPECT_EQ(all.count(n), 1u) << n;
}

// The order is literal, not alphabetical: "zq" stands between "opened" and "passwd", and "simple"
// comes before "set". A new topic has to be put at its exact place in this array, and the two
// limits of 81 raised with it.
TEST(RhTables, HelpTopicsInOrder) {
  const char *const order[] = {
      "add",         "admin",      "branch",    "branches",  "change",     "changes",  "client",
      "clients",     "commands",   "counter",   "counters",  "credits",    "delete",   "depot",
      "depots",      "describe",   "diff",      "diff2",     "dirs",       "edit",     "env",
      "environment", "filelog",    "files",     "filetypes", "fix",        "fixes",    "flags",
      "flush",       "fstat",      "group",     "groups",    "have",       "help",     "index",
      "info",        "integ",      "integed",   "integrate", "integrated", "job",      "jobs",
      "jobspec",     "jobview",    "label",     "labels",    "labelsync",  "lock",     "logger",
      "maxresults",  "obliterate", "opened",    "zq",        "passwd",     "ostrand",  "print",
      "protect",     "registry",   "rename",    "reopen",    "resolve",    "resolved", "revert",
      "review",      "reviews",    "revisions", "simple",    "set",        "submit",   "sync",
      "trigger",     "triggers",   "typemap",   "unlock",    "undoc",      "usage",    "user",
      "users",       "verify",     "views",     "where"};
  int n = 0;
  for (const RhHelpTopic *t = rhHelpTopics; t->name; t++, n++) {
    // Must come before the lookup in order: the last valid index is 80, so an 82nd topic would
    // read past the array. ASSERT leaves the test at that point, where EXPECT would carry on into
    // the bad read.
    ASSERT_LT(n, 81);
    EXPECT_STREQ(t->name, order[n]);
    // A topic listed without text stops the test here.
    ASSERT_NE(t->text, nullptr);
  }
  // Catches a table that ends early. With 80 topics, each comparison in the loop could pass and
  // only this count would show the missing last one.
  EXPECT_EQ(n, 81);
  // Compares pointers, not characters: both of these topics must lead to the general text itself,
  // and an equal copy elsewhere would fail.
  EXPECT_EQ(RhHelpText(StrRef("zq")), rhHelpGeneral);
  EXPECT_EQ(RhHelpText(StrRef("ostrand")), rhHelpGeneral);
  // Lookup is case-sensitive, so "Zq" finds nothing although "zq" is a topic. An unknown name and
  // an empty one both give null, not the general text, so a caller has to check the result.
  EXPECT_EQ(RhHelpText(StrRef("Zq")), nullptr);
  EXPECT_EQ(RhHelpText(StrRef("")), nullptr);
}

// The variables that tell the client how to write a file.
TEST(RhTables, PerFileVariables) {
  // Option bits and type bits are separate number spaces that share values: binary (0x0103)
  // contains the bits of modtime and clobber, yet does not act as either. Swapping the two
  // arguments would compile and give wrong answers.
  const int none = 0, modtime = 0x01, clobber = 0x02, allwrite = 0x04;
  // text is zero, so text | writable is simply 0x1000 and text | keepTime is 0x2000.
  const int text = 0x0000, binary = 0x0103, symlink = 0x0400, writable = 0x1000, keepTime = 0x2000;
  // Stands for a file whose type is not known. In the rows below it gives "rw", no noclobber, and
  // a time to send even with no option set.
  const int unknown = RhFileVars::kNoType;
  struct {
    int options, level, type;
    const char *perms;
    // noclobber is 1 just where perms is "ro" and the clobber option is off. ifSupported also
    // depends on level: plain text gives 1 at 51 but 0 at 6, and the unknown type gives 1 at 7 but
    // 0 at 6, although its noclobber is 0. time is 1 for the modtime option, the keepTime bit or
    // the unknown type.
    int noclobber, ifSupported, time;
  } cases[] = {
      {none, 51, text, "ro", 1, 1, 0},
      {none, 51, binary, "ro", 1, 1, 0},
      {none, 51, text | writable, "rw", 0, 0, 0},
      {none, 51, symlink, "rw", 0, 0, 0},
      {none, 51, text | keepTime, "ro", 1, 1, 1},
      {modtime, 51, text, "ro", 1, 1, 1},
      {allwrite, 51, text, "rw", 0, 0, 0},
      {allwrite, 51, unknown, "rw", 0, 0, 1},
      {clobber, 51, text, "ro", 0, 0, 0},
      {none, 7, unknown, "rw", 0, 1, 1},
      {none, 6, unknown, "rw", 0, 0, 1},
      {none, 6, text, "ro", 1, 0, 0},
  };
  for (auto &c : cases) {
    EXPECT_STREQ(RhFileVars::Perms(c.options, c.type, 0), c.perms) << c.options << "/" << c.type;
    // A third argument of 1 overrides options and type: even plain text with no options, "ro" on
    // the line before, becomes "rw".
    EXPECT_STREQ(RhFileVars::Perms(c.options, c.type, 1), "rw");
    EXPECT_EQ(RhFileVars::Noclobber(c.options, c.type), c.noclobber) << c.options << "/" << c.type;
    // The only one of these calls that takes the level, so the rows that differ only in level,
    // such as the unknown type at 7 and at 6, matter just here.
    EXPECT_EQ(RhFileVars::NoclobberIfSupported(c.options, c.level, c.type), c.ifSupported)
        << c.options << "/" << c.level << "/" << c.type;
    EXPECT_EQ(RhFileVars::SendTime(c.options, c.type), c.time) << c.options << "/" << c.type;
  }
}

// Eleven handshake failures in a row leave the server running; the twelfth
// ends it; one success in between starts the count again.
TEST(RhTables, HandshakeCount) {
  RhHandshakeCount c;
  for (int i = 0; i < 11; i++) EXPECT_EQ(c.Failed(), 0) << i;
  // Without a reset here, the first call of the next loop would be the twelfth failure and return
  // 1 at i = 0.
  c.Succeeded();
  for (int i = 0; i < 11; i++) EXPECT_EQ(c.Failed(), 0) << i;
  // This is the 23rd failure overall but the twelfth since the success, so it shows that the count
  // runs over consecutive failures and not over the total.
  EXPECT_EQ(c.Failed(), 1);
}

}  // namespace
