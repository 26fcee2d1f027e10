// The form commands through the real zq: each form shown, created, saved
// unchanged and changed, refused by its checks, deleted; edited through
// the editor setting (a script run on the form file), rejected forms
// offered again once; tagged forms through rpcpeer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"
#include "system/zqrep_fixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

class ZqForms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    editor = s.P("edit.sh");
    testutil::Spit(editor, "#!/bin/sh\nsed -i -f " + s.P("edit.sed") + " \"$1\"\n");
    chmod(editor.c_str(), 0755);
  }
  void TearDown() override {
    if (!stopped) {
      EXPECT_EQ(s.Stop(), 0);
    }
    EXPECT_TRUE(s.NoneLeft());
  }

  // zq as user in the editor mode: the editor applies the sed script to
  // the form (an empty script leaves it as it is).
  Result Edit(const std::string &user, const std::vector<std::string> &args,
              const std::string &sed) {
    testutil::Spit(s.P("edit.sed"), sed + "\n");
    std::vector<std::string> argv = {zqsys::ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string cwd = s.Workspace(user + "-ws");
    struct stat st;
    if (stat(cwd.c_str(), &st) != 0) cwd = s.Dir();
    return zqsys::Exec(
        argv,
        {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s.Dir(), "ZQPORT=" + s.Address(),
         "ZQUSER=" + user, "ZQCLIENT=" + user + "-ws", "PWD=" + cwd, "ZQEDITOR=" + editor},
        cwd, "\n\n");
  }

  // The tagged records a specstring client gets for a form command.
  std::vector<zqrep::Record> TaggedForm(const std::string &user, const std::string &func,
                                        const std::vector<std::string> &args) {
    std::vector<std::string> a = {
        "set",         "client=" + user + "-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set",
        "user=" + user};
    for (const auto &x : args) {
      a.push_back("arg");
      a.push_back(x);
    }
    for (const char *x : {"invoke", func.c_str(), "dispatch", "release2"}) a.push_back(x);
    return zqrep::Stats(s.Peer(a, nullptr, {"-q", "-Ptag", "-Pspecstring", "-Pclient=6"}));
  }

  // The server's tables as journal text; the server is stopped for good.
  std::string Dump() {
    EXPECT_EQ(s.Stop(), 0);
    stopped = true;
    std::string dump = s.P("dump");
    Result d = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"PATH=/usr/bin:/bin"},
                           s.Dir());
    EXPECT_EQ(d.status, 0) << d.err;
    return testutil::Slurp(dump);
  }

  ZqServer s;
  std::string editor;
  bool stopped = false;
};

const char *const kLabelDef =
    "Label;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;len:64;;";
const char *const kBranchDef =
    "Branch;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;words:2;len:64;;";
const char *const kClientDef =
    "Client;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Host;len:32;;Description;type:text;len:128;;Root;rq;len:64;;Options;type:line;len:64;val:"
    "noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,"
    "normdir/rmdir;;LineEnd;code:9;type:select;len:12;val:local/unix/mac/win/share;;View;code:8;"
    "type:wlist;words:2;len:64;;";

TEST_F(ZqForms, TaggedFormsCarryTheTextAndTheDefinition) {
  struct Case {
    const char *func;
    std::vector<std::string> args;
    const char *def;
    const char *text;
  } cases[] = {
      {"user-client", {"-o"}, kClientDef, "Client:\talice-ws\n"},
      {"user-label", {"-o", "rel1"}, kLabelDef, "Label:\trel1\n"},
      {"user-branch", {"-o", "br1"}, kBranchDef, "Branch:\tbr1\n"},
      {"user-user",
       {"-o"},
       "User;rq;ro;len:32;;Email;rq;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:"
       "20;;FullName;type:line;rq;len:32;;JobView;type:line;len:64;;Password;len:32;;Reviews;type:"
       "wlist;len:64;;",
       "User:\talice\n"},
  };
  for (const auto &c : cases) {
    auto recs = TaggedForm("alice", c.func, c.args);
    ASSERT_EQ(recs.size(), 1u) << c.func;
    EXPECT_EQ(recs[0]["specdef"], c.def) << c.func;
    EXPECT_TRUE(Has(recs[0]["data"], c.text)) << c.func << recs[0]["data"];
  }
  auto recs = TaggedForm("admin", "user-protect", {"-o"});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["specdef"], "Protections;type:wlist;words:5;opt:default;len:64;;");
  EXPECT_TRUE(Has(recs[0]["data"], "\tsuper user admin * //...\n")) << recs[0]["data"];
}

TEST_F(ZqForms, Label) {
  Result r = s.Zq("alice", {"label", "-o", "rel1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Label:\trel1\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Owner:\talice\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/...\n")) << r.out;
  std::string form = r.out;

  r = s.Zq("alice", {"label", "-i"}, form);
  EXPECT_EQ(r.out, "Label rel1 saved.\n") << r.err;
  r = s.Zq("alice", {"label", "-i"}, s.Zq("alice", {"label", "-o", "rel1"}).out);
  EXPECT_EQ(r.out, "Label rel1 not changed.\n") << r.err;
  r = Edit("alice", {"label", "rel1"}, "s/Created by alice./First release./");
  EXPECT_EQ(r.out, "Label rel1 saved.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-o", "rel1"}).out, "\tFirst release.\n"));

  // Refusals of the form's own checks.
  struct Bad {
    std::string sed, message;
  } bads[] = {
      {"s/unlocked/bogus/", "Invalid option 'bogus' in label option field."},
      {"s|//depot/...|//elsewhere/...|", "Mapping '//elsewhere/...' is not under '//depot/...'."},
      {"s|//depot/...|//depot/@x|", "@"},
  };
  for (const auto &b : bads) {
    r = s.Zq("alice", {"label", "-i"}, s.Zq("alice", {"label", "-o", "rel1"}).out);
    testutil::Spit(s.P("f.sed"), b.sed + "\n");
    std::string bad = zqsys::Exec({"/bin/sed", "-f", s.P("f.sed")}, {"PATH=/usr/bin:/bin"}, s.Dir(),
                                  s.Zq("alice", {"label", "-o", "rel1"}).out)
                          .out;
    r = s.Zq("alice", {"label", "-i"}, bad);
    EXPECT_NE(r.status, 0) << b.sed;
    EXPECT_TRUE(Has(r.err, b.message)) << b.sed << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "Error in label specification.")) << r.err;
  }

  // A template's view: rel2 gets rel1's.
  ASSERT_EQ(s.Zq("alice", {"label", "-i"},
                 "Label: rel1\nOwner: alice\nOptions: locked\nView:\n\t//depot/a/...\n")
                .status,
            0);
  r = s.Zq("alice", {"label", "-o", "-t", "rel1", "rel2"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/a/...\n")) << r.out << r.err;

  // Locked: another owner can see it, not change or delete it.
  EXPECT_EQ(s.Zq("bob", {"label", "-o", "rel1"}).status, 0);
  r = Edit("bob", {"label", "rel1"}, "");
  EXPECT_TRUE(Has(r.err, "Locked label 'rel1' owned by 'alice'; use -f to force update.")) << r.err;
  r = s.Zq("bob", {"label", "-d", "rel1"});
  EXPECT_TRUE(Has(r.err, "Label 'rel1' is locked and can't be deleted.")) << r.err;

  // Deleting takes the label's rows with it.
  s.Load("pv 0 @db.label@ @rel1@ @//depot/a/x@ 1 \n");
  r = s.Zq("admin", {"label", "-d", "-f", "rel1"});
  EXPECT_EQ(r.out, "Label rel1 deleted.\n") << r.err;
  r = s.Zq("alice", {"label", "-d", "rel1"});
  EXPECT_TRUE(Has(r.err, "Label 'rel1' doesn't exist.")) << r.err;
  std::string rows = Dump();
  EXPECT_FALSE(Has(rows, "@rel1@")) << rows;
}

TEST_F(ZqForms, Branch) {
  Result r = s.Zq("alice", {"branch", "-o", "br1"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/... //depot/...\n")) << r.out;
  r = s.Zq("alice", {"branch", "-i"}, r.out);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "You cannot use the default branch view; it is just a sample.")) << r.err;
  r = Edit("alice", {"branch", "br1"},
           "s|^\t//depot/... //depot/...|\t//depot/main/... //depot/rel/...|");
  EXPECT_EQ(r.out, "Branch br1 saved.\n") << r.err;
  r = s.Zq("alice", {"branch", "-o", "br1"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/main/... //depot/rel/...\n")) << r.out;
  r = s.Zq("alice", {"branch", "-i"}, r.out);
  EXPECT_EQ(r.out, "Branch br1 not changed.\n") << r.err;
  r = s.Zq("alice", {"branch", "-i"}, "Branch: br1\nView:\n\t//depot/... //other/...\n");
  EXPECT_TRUE(Has(r.err, "Mapping '//other/...' is not under '//depot/...'.")) << r.err;
  r = s.Zq("alice", {"branch", "-i", "-o", "br1"});
  EXPECT_TRUE(Has(r.err, "Unexpected arguments.")) << r.err;
  EXPECT_TRUE(Has(r.err, "Usage: branch -i [ -f ]")) << r.err;
  r = s.Zq("alice", {"branch", "-d", "br1"});
  EXPECT_EQ(r.out, "Branch br1 deleted.\n") << r.err;
  // A name that belongs to another kind of domain.
  r = s.Zq("alice", {"branch", "-o", "alice-ws"});
  EXPECT_TRUE(Has(r.err, "alice-ws is a client, not a branch.")) << r.err;
}

TEST_F(ZqForms, RejectedFormComesBackOnceAndInputFailsAtOnce) {
  // The editor's change is refused; the same text again gives up.
  Result r = Edit("alice", {"label", "rel1"}, "s/unlocked/bogus/");
  EXPECT_TRUE(Has(r.err, "Invalid option 'bogus' in label option field.")) << r.err;
  EXPECT_TRUE(Has(r.out, "Specification not corrected -- giving up.")) << r.out << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
  // -i does not retry.
  r = s.Zq("alice", {"label", "-i"}, "Label: rel1\nOptions: bogus\nView:\n\t//depot/...\n");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(Has(r.out, "giving up")) << r.out;
  // A form that is no form at all changes nothing either.
  r = s.Zq("alice", {"label", "-i"}, "Label: rel1\nView:\n\t\"//depot/...\nNoSuchField: x\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Error in label specification.")) << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
}

TEST_F(ZqForms, ClientDeleteAndForcedDelete) {
  Result r = s.Zq("alice", {"client", "-i"}, s.Zq("alice", {"client", "-o"}).out);
  EXPECT_EQ(r.out, "Client alice-ws not changed.\n") << r.err;
  r = Edit("alice", {"client"}, "s/Workspace of alice./Alice's desk./");
  EXPECT_EQ(r.out, "Client alice-ws saved.\n") << r.err;
  r = s.Zq("alice", {"client", "-i"}, "Client: alice-ws\nRoot: /tmp\nLineEnd: dos\n");
  EXPECT_TRUE(Has(r.err, "Error in client specification.")) << r.err;
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  r = s.Zq("alice", {"client", "-d", "alice-ws"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Client 'alice-ws' has files opened; use -f to force delete.")) << r.err;
  r = s.Zq("alice", {"client", "-d", "-f", "alice-ws"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.out << r.err;
  r = s.Zq("admin", {"client", "-d", "-f", "alice-ws"});
  EXPECT_EQ(r.out, "Client alice-ws deleted.\n") << r.err;
  EXPECT_EQ(s.Zq("alice", {"opened"}, "", "alice-ws").out, "");
}

TEST_F(ZqForms, User) {
  Result r = s.Zq("alice", {"user", "-o"});
  EXPECT_TRUE(Has(r.out, "User:\talice\n")) << r.out;
  r = s.Zq("alice", {"user", "-i"}, r.out);
  EXPECT_EQ(r.out, "User alice not changed.\n") << r.err;
  r = Edit("alice", {"user"}, "s/^FullName:.*/FullName:\tAlice Liddell/");
  EXPECT_EQ(r.out, "User alice saved.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("bob", {"users"}).out, "(Alice Liddell)"));
  // Another user's form is shown only; an unknown one is refused.
  r = Edit("alice", {"user", "bob"}, "s/bob@test/alice@test/");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(s.Zq("bob", {"user", "-o"}).out, "Email:\tbob@test\n"));
  r = Edit("alice", {"user", "carol"}, "");
  EXPECT_TRUE(Has(r.err, "User carol doesn't exist.")) << r.err;
  r = s.Zq("alice", {"user", "-o", "carol"});
  EXPECT_TRUE(Has(r.out, "User:\tcarol\n")) << r.out;
  r = s.Zq("alice", {"user", "-i"}, "User: bob\nEmail: x@y\nFullName: B\n");
  EXPECT_TRUE(Has(r.err, "User name can't be changed from 'alice'.")) << r.err;
  r = s.Zq("alice", {"user", "-d", "bob"});
  EXPECT_TRUE(Has(r.err, "Not user 'bob'; use -f to force delete.")) << r.err;

  // A user with open files is not deleted: the refusal is an info line
  // and zq ends with status 0.
  testutil::Spit(s.Workspace("bob-ws") + "/b.txt", "b\n");
  ASSERT_EQ(s.Zq("bob", {"add", "b.txt"}).status, 0);
  r = s.Zq("bob", {"user", "-d", "bob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "User bob has file(s) open on 1 client(s) and can't be deleted.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("admin", {"users"}).out, "bob <bob@test>"));
  ASSERT_EQ(s.Zq("admin", {"user", "-i"}, "User: dave\nEmail: d@e\nFullName: D\n").status, 1);
  ASSERT_EQ(s.Zq("admin", {"user", "-i", "-f"}, "User: dave\nEmail: d@e\nFullName: D\n").out,
            "User dave saved.\n");
  r = s.Zq("admin", {"user", "-d", "-f", "dave"});
  EXPECT_EQ(r.out, "User dave deleted.\n") << r.err;
}

TEST_F(ZqForms, GroupAndProtections) {
  Result r = s.Zq("alice", {"group", "-i"}, "Group: devs\nUsers:\n\talice\n");
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"group", "-i"}, "Group: devs\nUsers:\n\talice\n");
  EXPECT_EQ(r.out, "Group devs created.\n") << r.err;
  r = s.Zq("alice", {"group", "-o", "devs"});
  EXPECT_TRUE(Has(r.out, "Users:\n\talice\n")) << r.out << r.err;
  r = s.Zq("admin", {"group", "-i"}, "Group: devs\nMaxResults: lots\nUsers:\n\talice\n");
  EXPECT_TRUE(Has(r.err, "Error in group specification.")) << r.err;
  r = Edit("admin", {"group", "devs"}, "s/^\talice/\talice\\n\tbob/");
  EXPECT_EQ(r.out, "Group devs updated.\n") << r.err;

  // Protections: the form shows the rows; a new form decides what the
  // next command may do.
  r = s.Zq("alice", {"protect", "-o"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"protect", "-o"});
  EXPECT_TRUE(Has(r.out, "\twrite user * * //...\n\tsuper user admin * //...\n")) << r.out;
  r = s.Zq("admin", {"protect", "-i"}, r.out);
  EXPECT_EQ(r.out, "Protections not changed.\n") << r.err;
  r = s.Zq("admin", {"protect", "-i"},
           "Protections:\n\twrite group devs * //...\n\tsuper user admin * //...\n"
           "\tread user bob * -//depot/...\n");
  EXPECT_EQ(r.out, "Protections saved.\n") << r.err;
  EXPECT_EQ(s.Zq("alice", {"users"}).status, 0);
  testutil::Spit(s.Workspace("bob-ws") + "/b.txt", "b\n");
  r = s.Zq("bob", {"add", "b.txt"});
  EXPECT_TRUE(Has(r.err, "b.txt - protected namespace - access denied.")) << r.out << r.err;
  r = s.Zq("admin", {"protect", "-i"}, "Protections:\n\tbogus user * * //...\n");
  EXPECT_TRUE(Has(r.err, "Error in protections specification.")) << r.err;
  r = s.Zq("admin", {"group", "-d", "devs"});
  EXPECT_EQ(r.out, "Group devs deleted\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"users"}).err, "You don't have permission for this operation."));
}

TEST_F(ZqForms, Depot) {
  Result r = s.Zq("alice", {"depot", "-o", "proj"});
  EXPECT_TRUE(Has(r.out, "Depot:\tproj\n")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Owner:\talice\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Type:\tlocal\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Address:\tsubdir\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Map:\tproj/...\n")) << r.out;
  std::string form = r.out;
  r = s.Zq("alice", {"depot", "-i"}, form);
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"depot", "-i"}, form);
  EXPECT_EQ(r.out, "Depot proj saved.\n") << r.err;
  r = s.Zq("admin", {"depot", "-i"}, s.Zq("admin", {"depot", "-o", "proj"}).out);
  EXPECT_EQ(r.out, "Depot proj not changed.\n") << r.err;
  r = Edit("admin", {"depot", "proj"}, "s/Created by alice./Projects./");
  EXPECT_EQ(r.out, "Depot proj saved.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"depots"}).out, "Depot proj")) << s.Zq("alice", {"depots"}).out;

  // Archive files stay inside the depot's directory under the root.
  struct Bad {
    std::string depot, type, map, message;
  } bads[] = {
      {"proj", "local", "/etc/...", "Invalid depot map '/etc/...'."},
      {"proj", "local", "../up/...", "Invalid depot map '../up/...'."},
      {"proj", "local", "a/./b/...", "Invalid depot map 'a/./b/...'."},
      {"proj", "local", "proj", "Invalid depot map 'proj'."},
      {"proj", "local", "a//b/...", "Invalid depot map 'a//b/...'."},
      {"..", "local", "x/...", "Invalid depot name '..'."},
      {"proj", "nearby", "proj/...", "Invalid depot type 'nearby'."},
  };
  for (const auto &b : bads) {
    r = s.Zq("admin", {"depot", "-i"},
             "Depot: " + b.depot + "\nType: " + b.type + "\nMap: " + b.map + "\n");
    EXPECT_NE(r.status, 0) << b.map;
    EXPECT_TRUE(Has(r.err, b.message)) << b.map << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "Error in depot specification.")) << r.err;
  }
  EXPECT_TRUE(Has(s.Zq("admin", {"depot", "-o", "proj"}).out, "Map:\tproj/...\n"));
  r = s.Zq("admin", {"depot", "-i"},
           "Depot: far\nType: remote\nAddress: 127.0.0.1:1\nMap: //depot/...\n");
  EXPECT_EQ(r.out, "Depot far saved.\n") << r.err;

  // A depot with a revision is not deleted; an empty one is.
  s.Load(zqrep::RevRows("//proj/a.txt", 1, 0, 0, 1, 1700000000));
  r = s.Zq("admin", {"depot", "-d", "proj"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Depot proj isn't empty; clear it with 'zq obliterate' first.")) << r.err;
  r = s.Zq("admin", {"depot", "-d", "far"});
  EXPECT_EQ(r.out, "Depot far deleted.\n") << r.err;
  r = s.Zq("admin", {"depot", "-d", "far"});
  EXPECT_TRUE(Has(r.err, "Depot 'far' doesn't exist.")) << r.err;
  r = s.Zq("admin", {"depot", "-o", "alice-ws"});
  EXPECT_TRUE(Has(r.err, "alice-ws is a client, not a depot.")) << r.err;
}

TEST_F(ZqForms, TriggersAndTypeMap) {
  Result r = s.Zq("alice", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.out, "# Ostrand Pre-Submit Trigger Specifications.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\nTriggers:\n")) << r.out;
  r = s.Zq("admin", {"triggers", "-i"},
           "Triggers:\n\tcheck -//depot/secret/... \"/bin/true %changelist%\"\n");
  EXPECT_EQ(r.out, "Triggers saved.\n") << r.err;
  r = s.Zq("admin", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.out, "Triggers:\n\tcheck -//depot/secret/... \"/bin/true %changelist%\"\n"))
      << r.out;
  r = s.Zq("admin", {"triggers", "-i"}, r.out);
  EXPECT_EQ(r.out, "Triggers not changed.\n") << r.err;
  r = s.Zq("admin", {"triggers", "-i"}, "Triggers:\n\tcheck //depot/@x /bin/true\n");
  EXPECT_TRUE(Has(r.err, "Error in trigger specification.")) << r.err;
  r = Edit("admin", {"triggers"}, "/^\tcheck/d");
  EXPECT_EQ(r.out, "Triggers saved.\n") << r.err;

  r = s.Zq("alice", {"typemap", "-o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "TypeMap:\n")) << r.out;
  r = s.Zq("alice", {"typemap", "-i"}, "TypeMap:\n\tbinary //depot/....bin\n");
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"typemap", "-i"}, "TypeMap:\n\tbinary //depot/....bin\n");
  EXPECT_EQ(r.out, "Typemap saved.\n") << r.err;
  r = s.Zq("admin", {"typemap", "-i"}, "TypeMap:\n\tbinary //depot/....bin\n");
  EXPECT_EQ(r.out, "Typemap not changed.\n") << r.err;
  // One bad type fails the whole form.
  r = s.Zq("admin", {"typemap", "-i"},
           "TypeMap:\n\ttext //depot/....txt\n\tgibberish //depot/....x\n");
  EXPECT_TRUE(Has(r.err, "Error in typemap specification.")) << r.err;
  EXPECT_EQ(s.Zq("alice", {"typemap", "-o"}).out.find("....txt"), std::string::npos);
  // The map gives added files their type.
  testutil::Spit(s.Workspace("alice-ws") + "/x.bin", "text really\n");
  r = s.Zq("alice", {"add", "x.bin"});
  EXPECT_EQ(r.out, "//depot/x.bin#1 - opened for add\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"opened"}).out, "(binary)")) << s.Zq("alice", {"opened"}).out;
}

}  // namespace
