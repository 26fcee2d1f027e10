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

// Tells whether needle occurs somewhere in hay. The match is a plain substring search, so an empty
// needle would match any text; where the whole output matters, the tests use EXPECT_EQ instead.
bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Googletest builds a new fixture object for each test, so each test starts with its own server
// and tables. That is why several tests can use the name rel1, and why job and change numbers
// start at 1 in each of them.
class ZqForms : public ::testing::Test {
 protected:
  // A server that did not start ends the test here, before its body runs. The editor script takes
  // the form file as $1 and rewrites it in place. The path of the sed script is fixed here, while
  // its contents change with each Edit call.
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    editor = s.P("edit.sh");
    testutil::Spit(editor, "#!/bin/sh\nsed -i -f " + s.P("edit.sed") + " \"$1\"\n");
    // The script is run by its path, so it needs the execute bit.
    chmod(editor.c_str(), 0755);
  }
  // Runs after a failed ASSERT in the test body too, so the server is still stopped then. A test
  // that called Dump has already stopped it, and a second Stop is skipped.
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
    // The added newline makes an empty script a file with one blank line, which sed takes as no
    // command, so the form goes back unedited. The file must be written before zq starts, because
    // the editor reads it during that run.
    testutil::Spit(s.P("edit.sed"), sed + "\n");
    std::vector<std::string> argv = {zqsys::ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // A user without a workspace directory runs in the server's directory instead. PWD is set from
    // the same variable, so the two agree.
    std::string cwd = s.Workspace(user + "-ws");
    struct stat st;
    if (stat(cwd.c_str(), &st) != 0) cwd = s.Dir();
    // The environment is listed in full, with ZQEDITOR naming the script and TZ fixed to UTC for
    // the dates. The two newlines are standard input, so that a question from zq finds an answer
    // there and does not wait.
    return zqsys::Exec(
        argv,
        {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s.Dir(), "ZQPORT=" + s.Address(),
         "ZQUSER=" + user, "ZQCLIENT=" + user + "-ws", "PWD=" + cwd, "ZQEDITOR=" + editor},
        cwd, "\n\n");
  }

  // The tagged records a specstring client gets for a form command.
  std::vector<zqrep::Record> TaggedForm(const std::string &user, const std::string &func,
                                        const std::vector<std::string> &args) {
    // The peer takes a flat list of words: "set" with a name=value pair, "arg" with one argument,
    // then "invoke" with the function. The settings and arguments have to come before the invoke
    // that uses them.
    std::vector<std::string> a = {
        "set",         "client=" + user + "-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set",
        "user=" + user};
    for (const auto &x : args) {
      a.push_back("arg");
      a.push_back(x);
    }
    for (const char *x : {"invoke", func.c_str(), "dispatch", "release2"}) a.push_back(x);
    // Stats turns the peer's output lines into records, which the tests index by field name, such
    // as specdef and data.
    return zqrep::Stats(s.Peer(a, nullptr, {"-q", "-Ptag", "-Pspecstring", "-Pclient=6"}));
  }

  // The server's tables as journal text; the server is stopped for good.
  std::string Dump() {
    // The server must be down before zqd is run on the same root to write the tables out. Commands
    // that need the server no longer work after this, so a test calls it last.
    EXPECT_EQ(s.Stop(), 0);
    stopped = true;
    std::string dump = s.P("dump");
    Result d = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"PATH=/usr/bin:/bin"},
                           s.Dir());
    EXPECT_EQ(d.status, 0) << d.err;
    return testutil::Slurp(dump);
  }

  // Zq runs the real client, Peer sends a raw request, and Load puts rows straight into the
  // tables. P gives a path for a test's own files.
  ZqServer s;
  // Path of the editor script, passed to zq by Edit. It is set in SetUp, since it depends on the
  // server's directory.
  std::string editor;
  // Set by Dump so that TearDown does not stop the server twice.
  bool stopped = false;
};

// Fields are separated by ";;" and the attributes of a field by ";". The tests compare the whole
// string, so order, lengths and the closing separators count. View has no words count here,
// because a label line holds a single path.
const char *const kLabelDef =
    "Label;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;len:64;;";
// The same fields as a label except for the name and the view: words:2, since a branch line holds
// a source and a target.
const char *const kBranchDef =
    "Branch;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;words:2;len:64;;";
// In the Options values a slash separates the choices of one option and a comma separates the
// options, which gives six pairs here. Root carries rq, so it must be filled in.
const char *const kClientDef =
    "Client;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Host;len:32;;Description;type:text;len:128;;Root;rq;len:64;;Options;type:line;len:64;val:"
    "noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,"
    "normdir/rmdir;;LineEnd;code:9;type:select;len:12;val:local/unix/mac/win/share;;View;code:8;"
    "type:wlist;words:2;len:64;;";

// Asks for the forms as a tagged client does and compares the definition sent along with the text.
// A change to a field's length, order or flags shows up here first.
TEST_F(ZqForms, TaggedFormsCarryTheTextAndTheDefinition) {
  // The definition must match in full, while the text is only searched for its first field,
  // because the rest holds dates and other values that vary.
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
    // Fatal, because the lines below index the first record and an empty list has none.
    ASSERT_EQ(recs.size(), 1u) << c.func;
    EXPECT_EQ(recs[0]["specdef"], c.def) << c.func;
    EXPECT_TRUE(Has(recs[0]["data"], c.text)) << c.func << recs[0]["data"];
  }
  // The site forms' definitions, and the job forms' from their objects.
  struct Site {
    // No text to look for: the contents of these forms are checked in the tests of the single
    // commands.
    const char *func;
    std::vector<std::string> args;
    const char *def;
  } sites[] = {
      {"user-group",
       {"-o", "devs"},
       "Group;rq;ro;len:32;;MaxResults;word;len:12;;Subgroups;type:wlist;len:32;opt:default;;"
       "Users;type:wlist;len:32;opt:default;;"},
      {"user-depot",
       {"-o", "depot"},
       "Depot;rq;ro;len:32;;Owner;len:32;;Date;type:date;ro;len:20;;Description;type:text;len:"
       "128;;Type;rq;len:10;;Address;len:64;;Map;rq;len:64;;"},
      {"user-triggers", {"-o"}, "Triggers;type:wlist;words:3;len:64;opt:default;"},
      {"user-typemap", {"-o"}, "TypeMap;type:wlist;words:2;len:64;opt:default;"},
      {"user-jobspec",
       {"-o"},
       "Fields;type:wlist;words:5;rq;;Values;type:wlist;words:2;code:5;;Presets;type:wlist;"
       "words:2;code:6;;Comments;type:text;code:7;;"},
      {"user-job",
       {"-o"},
       "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;val:open/"
       "suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;len:20;"
       "pre:$now;;Description;code:105;type:text;rq;pre:$blank;;"},
  };
  for (const auto &c : sites) {
    // Run as admin, because some of these forms, triggers for one, are not even shown to alice.
    auto recs = TaggedForm("admin", c.func, c.args);
    ASSERT_EQ(recs.size(), 1u) << c.func;
    EXPECT_EQ(recs[0]["specdef"], c.def) << c.func;
    EXPECT_FALSE(recs[0]["data"].empty()) << c.func;
  }

  // An older client asking for the field description gets the old text.
  auto old = zqrep::Stats(
      s.Peer({"set", "client=alice-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=alice",
              "arg", "-o", "invoke", "user-client", "dispatch", "release2"},
             nullptr, {"-q", "-Ptag", "-Psendspec", "-Pclient=6"}));
  ASSERT_EQ(old.size(), 1u);
  // This is not kClientDef in another notation. It leaves LineEnd out, puts Options before Root
  // and Description, and gives Client a length of 64 where the new text says 32.
  EXPECT_EQ(old[0]["specdef"],
            "9 6 Client WORD 1 1 1 64 Owner WORD 1 0 0 32 Update WORD 2 0 1 10 Access WORD 2 0 1 "
            "10 Host WORD 1 0 0 32 Options LINE 0 0 0 64 Root WORD 1 0 0 64 Description TEXT 1 0 "
            "0 128 View WORDLIST 1 0 0 128");

  auto recs = TaggedForm("admin", "user-protect", {"-o"});
  ASSERT_EQ(recs.size(), 1u);
  // Five words make up a protection line: level, user or group, name, host and path, as in the row
  // looked for below.
  EXPECT_EQ(recs[0]["specdef"], "Protections;type:wlist;words:5;opt:default;len:64;;");
  EXPECT_TRUE(Has(recs[0]["data"], "\tsuper user admin * //...\n")) << recs[0]["data"];
  // The server writes nothing of its own to its standard error.
  EXPECT_EQ(s.Err(), "");
}

// Follows one label from the default form to its deletion. The steps build on each other: the
// locked options saved halfway are what the refusals for bob depend on.
TEST_F(ZqForms, Label) {
  Result r = s.Zq("alice", {"label", "-o", "rel1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Label:\trel1\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Owner:\talice\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/...\n")) << r.out;
  // Kept because r is overwritten by the next command, and this text is what that command reads.
  std::string form = r.out;

  // The default form is saved even though nothing in it was edited, since rel1 is not stored yet.
  // The next save finds the stored label and reports no change.
  r = s.Zq("alice", {"label", "-i"}, form);
  EXPECT_EQ(r.out, "Label rel1 saved.\n") << r.err;
  r = s.Zq("alice", {"label", "-i"}, s.Zq("alice", {"label", "-o", "rel1"}).out);
  EXPECT_EQ(r.out, "Label rel1 not changed.\n") << r.err;
  // The dot in the sed pattern matches any character, here the full stop that ends the default
  // description.
  r = Edit("alice", {"label", "rel1"}, "s/Created by alice./First release./");
  EXPECT_EQ(r.out, "Label rel1 saved.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-o", "rel1"}).out, "\tFirst release.\n"));

  // Refusals of the form's own checks.
  struct Bad {
    // A sed command that spoils one part of a good form, and a piece of the error it must cause.
    // The last case looks for no more than the @ of the refused path.
    std::string sed, message;
  } bads[] = {
      {"s/unlocked/bogus/", "Invalid option 'bogus' in label option field."},
      {"s|//depot/...|//elsewhere/...|", "Mapping '//elsewhere/...' is not under '//depot/...'."},
      {"s|//depot/...|//depot/@x|", "@"},
  };
  // The spoiled forms are refused, so rel1 keeps its good form and the next case starts from the
  // same text.
  for (const auto &b : bads) {
    r = s.Zq("alice", {"label", "-i"}, s.Zq("alice", {"label", "-o", "rel1"}).out);
    testutil::Spit(s.P("f.sed"), b.sed + "\n");
    // Sed runs here as a filter on the printed form, not through Edit. That way the bad text
    // reaches label -i, which fails at once with a non-zero status and does not offer the form
    // again.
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
  // The form saved just above narrowed rel1 to //depot/a/..., so this view cannot be mistaken for
  // the default //depot/.... With -o rel2 is printed and not stored.
  r = s.Zq("alice", {"label", "-o", "-t", "rel1", "rel2"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/a/...\n")) << r.out << r.err;

  // Locked: another owner can see it, not change or delete it.
  EXPECT_EQ(s.Zq("bob", {"label", "-o", "rel1"}).status, 0);
  // The empty script changes nothing in the form, and the lock still refuses it: the check depends
  // on the owner and the lock, not on what was edited.
  r = Edit("bob", {"label", "rel1"}, "");
  EXPECT_TRUE(Has(r.err, "Locked label 'rel1' owned by 'alice'; use -f to force update.")) << r.err;
  r = s.Zq("bob", {"label", "-d", "rel1"});
  EXPECT_TRUE(Has(r.err, "Label 'rel1' is locked and can't be deleted.")) << r.err;

  // Deleting takes the label's rows with it.
  s.Load("pv 0 @db.label@ @rel1@ @//depot/a/x@ 1 \n");
  // Admin is not the owner and the label is locked, so the delete needs -f. The row loaded above
  // stands for a file in the label and must go too.
  r = s.Zq("admin", {"label", "-d", "-f", "rel1"});
  EXPECT_EQ(r.out, "Label rel1 deleted.\n") << r.err;
  r = s.Zq("alice", {"label", "-d", "rel1"});
  EXPECT_TRUE(Has(r.err, "Label 'rel1' doesn't exist.")) << r.err;
  // The tables are searched for the name in journal quoting, so a leftover row that still has rel1
  // as a value of its own fails the test, whichever table holds it.
  std::string rows = Dump();
  EXPECT_FALSE(Has(rows, "@rel1@")) << rows;
}

// Differs from a label in that the default view cannot be saved. The view saved here is then used
// by integrate, so the test covers what the form stores as well as what it prints.
TEST_F(ZqForms, Branch) {
  Result r = s.Zq("alice", {"branch", "-o", "br1"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/... //depot/...\n")) << r.out;
  // The default view maps //depot/... onto itself. It is printed as an example, and sending it
  // back unchanged must fail.
  r = s.Zq("alice", {"branch", "-i"}, r.out);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "You cannot use the default branch view; it is just a sample.")) << r.err;
  // The pattern uses | as its delimiter because the paths are full of slashes. The \t is turned
  // into a real tab by the C++ compiler before sed sees it.
  r = Edit("alice", {"branch", "br1"},
           "s|^\t//depot/... //depot/...|\t//depot/main/... //depot/rel/...|");
  EXPECT_EQ(r.out, "Branch br1 saved.\n") << r.err;
  r = s.Zq("alice", {"branch", "-o", "br1"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/main/... //depot/rel/...\n")) << r.out;
  r = s.Zq("alice", {"branch", "-i"}, r.out);
  EXPECT_EQ(r.out, "Branch br1 not changed.\n") << r.err;
  // The left side is good and the right side is not, so this shows that the target path is checked
  // too. The stored view stays as it was, which integrate depends on below.
  r = s.Zq("alice", {"branch", "-i"}, "Branch: br1\nView:\n\t//depot/... //other/...\n");
  EXPECT_TRUE(Has(r.err, "Mapping '//other/...' is not under '//depot/...'.")) << r.err;
  // With -i the name comes from the form, so a name on the command line is one argument too many.
  r = s.Zq("alice", {"branch", "-i", "-o", "br1"});
  EXPECT_TRUE(Has(r.err, "Unexpected arguments.")) << r.err;
  EXPECT_TRUE(Has(r.err, "Usage: branch -i [ -f ]")) << r.err;
  // The saved view is what integrate reads: source on the left.
  mkdir((s.Workspace("alice-ws") + "/main").c_str(), 0700);
  testutil::Spit(s.Workspace("alice-ws") + "/main/m.txt", "m\n");
  // Integrate needs a submitted source revision, so the file is added and submitted first.
  ASSERT_EQ(s.Zq("alice", {"add", "main/m.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"submit", "-i"},
                 "Change: new\nDescription:\n\tMain.\nFiles:\n\t//depot/main/m.txt\n")
                .status,
            0);
  // br1 maps //depot/main/... to //depot/rel/.... The "..." stands for m.txt, so
  // //depot/main/m.txt#1 is branched to //depot/rel/m.txt.
  r = s.Zq("alice", {"integrate", "-b", "br1"});
  EXPECT_EQ(r.out, "//depot/rel/m.txt#1 - branch/sync from //depot/main/m.txt#1\n") << r.err;
  r = s.Zq("alice", {"branch", "-d", "br1"});
  EXPECT_EQ(r.out, "Branch br1 deleted.\n") << r.err;
  // A name that belongs to another kind of domain.
  r = s.Zq("alice", {"branch", "-o", "alice-ws"});
  // Clients, labels, branches and depots share one set of names, so the client alice-ws blocks a
  // branch of that name.
  EXPECT_TRUE(Has(r.err, "alice-ws is a client, not a branch.")) << r.err;
}

// Compares the two ways in: the editor gives the user a second try, -i gives none. In both cases
// the label must not exist afterwards.
TEST_F(ZqForms, RejectedFormComesBackOnceAndInputFailsAtOnce) {
  // The editor's change is refused; the same text again gives up.
  Result r = Edit("alice", {"label", "rel1"}, "s/unlocked/bogus/");
  // The reason for the refusal is on standard error, while the message that zq gives up is on
  // standard output. On the second try the script finds no "unlocked" left to replace, so the form
  // comes back as it was.
  EXPECT_TRUE(Has(r.err, "Invalid option 'bogus' in label option field.")) << r.err;
  EXPECT_TRUE(Has(r.out, "Specification not corrected -- giving up.")) << r.out << r.err;
  // The delete serves as a probe: it can only complain that rel1 doesn't exist if the refused form
  // stored nothing.
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
  // -i does not retry.
  r = s.Zq("alice", {"label", "-i"}, "Label: rel1\nOptions: bogus\nView:\n\t//depot/...\n");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(Has(r.out, "giving up")) << r.out;
  // A form that is no form at all changes nothing either.
  r = s.Zq("alice", {"label", "-i"}, "Label: rel1\nView:\n\t\"//depot/...\nNoSuchField: x\n");
  // The form has two defects, a quote that is never closed and a field the label form does not
  // have.
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Error in label specification.")) << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
  // Nor does one with a NUL in it, which would be read cut short.
  r = s.Zq("alice", {"label", "-i"},
           std::string("Label: rel1\nView:\n\t//depot/a/...\n\0\t//depot/b/...\n", 49));
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Error in label specification.")) << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
}

// Saves, template, wrong arguments and then the two locks on a delete: open files need -f, and -f
// needs a user with more rights than alice.
TEST_F(ZqForms, ClientDeleteAndForcedDelete) {
  // Unlike a new label, the client is already stored when the test begins, so sending back its own
  // form changes nothing.
  Result r = s.Zq("alice", {"client", "-i"}, s.Zq("alice", {"client", "-o"}).out);
  EXPECT_EQ(r.out, "Client alice-ws not changed.\n") << r.err;
  // The apostrophe needs no shell quoting, because the sed script travels in a file.
  r = Edit("alice", {"client"}, "s/Workspace of alice./Alice's desk./");
  EXPECT_EQ(r.out, "Client alice-ws saved.\n") << r.err;
  // "dos" is not among the LineEnd values local, unix, mac, win and share.
  r = s.Zq("alice", {"client", "-i"}, "Client: alice-ws\nRoot: /tmp\nLineEnd: dos\n");
  EXPECT_TRUE(Has(r.err, "Error in client specification.")) << r.err;
  // A template's view moves under the new client's name.
  r = s.Zq("alice", {"client", "-o", "-t", "alice-ws", "carol-ws"});
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/... //carol-ws/...\n")) << r.out << r.err;
  // A template must exist, although the new client itself need not.
  r = s.Zq("alice", {"client", "-o", "-t", "nosuch", "carol-ws"});
  EXPECT_TRUE(Has(r.err, "Client 'nosuch' doesn't exist.")) << r.err;
  r = s.Zq("alice", {"client", "-o", "one", "two"});
  EXPECT_TRUE(Has(r.err, "Unexpected arguments.")) << r.err;
  EXPECT_TRUE(Has(r.err, "Usage: client -o [ -t template ] clientname")) << r.err;
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  // Opens a file, which is what makes the plain delete fail next.
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  r = s.Zq("alice", {"client", "-d", "alice-ws"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Client 'alice-ws' has files opened; use -f to force delete.")) << r.err;
  // This refusal is about the permission and no longer about the open file: alice owns the client
  // but may not use -f.
  r = s.Zq("alice", {"client", "-d", "-f", "alice-ws"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.out << r.err;
  r = s.Zq("admin", {"client", "-d", "-f", "alice-ws"});
  EXPECT_EQ(r.out, "Client alice-ws deleted.\n") << r.err;
  // The open file went with its client. The last argument names the client to ask for, and nothing
  // may be listed.
  EXPECT_EQ(s.Zq("alice", {"opened"}, "", "alice-ws").out, "");
}

// A user changes their own form freely. Another user's form can be looked at, and saving or
// deleting it takes admin with -f.
TEST_F(ZqForms, User) {
  Result r = s.Zq("alice", {"user", "-o"});
  EXPECT_TRUE(Has(r.out, "User:\talice\n")) << r.out;
  r = s.Zq("alice", {"user", "-i"}, r.out);
  EXPECT_EQ(r.out, "User alice not changed.\n") << r.err;
  // The rest of the line is replaced whatever the full name was. The result is then read back by
  // another user through the users list.
  r = Edit("alice", {"user"}, "s/^FullName:.*/FullName:\tAlice Liddell/");
  EXPECT_EQ(r.out, "User alice saved.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("bob", {"users"}).out, "(Alice Liddell)"));
  // Another user's form is shown only; an unknown one is refused.
  r = Edit("alice", {"user", "bob"}, "s/bob@test/alice@test/");
  EXPECT_EQ(r.status, 0) << r.err;
  // Alice's edit ended with status 0, so the status alone would not show that nothing was saved.
  // Bob's own form has to be read to see that.
  EXPECT_TRUE(Has(s.Zq("bob", {"user", "-o"}).out, "Email:\tbob@test\n"));
  // An unknown user is refused when the form is to be edited, while -o below prints a default form
  // for the same name.
  r = Edit("alice", {"user", "carol"}, "");
  EXPECT_TRUE(Has(r.err, "User carol doesn't exist.")) << r.err;
  r = s.Zq("alice", {"user", "-o", "carol"});
  EXPECT_TRUE(Has(r.out, "User:\tcarol\n")) << r.out;
  // The name in the form has to be the user running the command, so -i cannot be used to write to
  // bob's entry.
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
  // Status 0 above does not mean success, so the list is read to see that bob is still there.
  EXPECT_TRUE(Has(s.Zq("admin", {"users"}).out, "bob <bob@test>"));
  // Even admin needs -f to save a form for another name. The same text is refused first and then
  // stored with -f.
  ASSERT_EQ(s.Zq("admin", {"user", "-i"}, "User: dave\nEmail: d@e\nFullName: D\n").status, 1);
  ASSERT_EQ(s.Zq("admin", {"user", "-i", "-f"}, "User: dave\nEmail: d@e\nFullName: D\n").out,
            "User dave saved.\n");
  r = s.Zq("admin", {"user", "-d", "-f", "dave"});
  EXPECT_EQ(r.out, "User dave deleted.\n") << r.err;
}

// The two forms are tested together because the protections below name the group: alice's access
// comes from devs, so editing or deleting the group changes what she may do.
TEST_F(ZqForms, GroupAndProtections) {
  Result r = s.Zq("alice", {"group", "-i"}, "Group: devs\nUsers:\n\talice\n");
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"group", "-i"}, "Group: devs\nUsers:\n\talice\n");
  EXPECT_EQ(r.out, "Group devs created.\n") << r.err;
  r = s.Zq("alice", {"group", "-o", "devs"});
  EXPECT_TRUE(Has(r.out, "Users:\n\talice\n")) << r.out << r.err;
  // MaxResults has to be a number or a word the server knows, and "lots" is neither.
  r = s.Zq("admin", {"group", "-i"}, "Group: devs\nMaxResults: lots\nUsers:\n\talice\n");
  EXPECT_TRUE(Has(r.err, "Error in group specification.")) << r.err;
  // The doubled backslash leaves \n for sed, which writes a line break there. The result is two
  // user lines, alice and bob, each with its tab.
  r = Edit("admin", {"group", "devs"}, "s/^\talice/\talice\\n\tbob/");
  EXPECT_EQ(r.out, "Group devs updated.\n") << r.err;
  r = s.Zq("admin", {"group", "-i"}, s.Zq("admin", {"group", "-o", "devs"}).out);
  EXPECT_EQ(r.out, "Group devs not updated.\n") << r.err;

  // Protections: the form shows the rows; a new form decides what the
  // next command may do.
  r = s.Zq("alice", {"protect", "-o"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"protect", "-o"});
  EXPECT_TRUE(Has(r.out, "\twrite user * * //...\n\tsuper user admin * //...\n")) << r.out;
  // The form just printed is sent back, which must be recognised as the same table.
  r = s.Zq("admin", {"protect", "-i"}, r.out);
  EXPECT_EQ(r.out, "Protections not changed.\n") << r.err;
  // Both alice and bob are in devs now and get write through the first line. The last line then
  // takes //depot/... away from bob, so the two can be told apart by what they may still do.
  r = s.Zq("admin", {"protect", "-i"},
           "Protections:\n\twrite group devs * //...\n\tsuper user admin * //...\n"
           "\tread user bob * -//depot/...\n");
  EXPECT_EQ(r.out, "Protections saved.\n") << r.err;
  // Alice has no line of her own in the new table. The command works because she is in devs.
  EXPECT_EQ(s.Zq("alice", {"users"}).status, 0);
  testutil::Spit(s.Workspace("bob-ws") + "/b.txt", "b\n");
  r = s.Zq("bob", {"add", "b.txt"});
  EXPECT_TRUE(Has(r.err, "b.txt - protected namespace - access denied.")) << r.out << r.err;
  // Kept to compare the whole table after the two bad forms.
  std::string before = s.Zq("admin", {"protect", "-o"}).out;
  r = s.Zq("admin", {"protect", "-i"}, "Protections:\n\tbogus user * * //...\n");
  EXPECT_TRUE(Has(r.err, "Error in protections specification.")) << r.err;
  // Good lines before a bad one are not stored either.
  r = s.Zq("admin", {"protect", "-i"},
           "Protections:\n\tsuper user * * //...\n\twrite user * * relative\tpath\n");
  EXPECT_TRUE(Has(r.err, "Error in protections specification.")) << r.err;
  // The first line of the refused form was good and would have given super to everyone. If it had
  // been stored, this text would differ and bob's add below would succeed.
  EXPECT_EQ(s.Zq("admin", {"protect", "-o"}).out, before);
  EXPECT_TRUE(Has(s.Zq("bob", {"add", "b.txt"}).err, "protected namespace - access denied."));
  // No protection line is touched here. With the group gone, the line for devs no longer applies
  // to alice, and the users command that worked before is refused.
  r = s.Zq("admin", {"group", "-d", "devs"});
  EXPECT_EQ(r.out, "Group devs deleted\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"users"}).err, "You don't have permission for this operation."));
}

// Saving is for admin, looking at the form is not. The refused forms must leave the stored depot
// as it was, and the delete depends on whether revisions exist.
TEST_F(ZqForms, Depot) {
  Result r = s.Zq("alice", {"depot", "-o", "proj"});
  EXPECT_TRUE(Has(r.out, "Depot:\tproj\n")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Owner:\talice\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Type:\tlocal\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Address:\tsubdir\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Map:\tproj/...\n")) << r.out;
  // Printed by alice and used twice: her own save is refused, and the same text is accepted from
  // admin. This is why the owner and the description still name alice.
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
    // The map cases break one rule each: a leading slash, a ".." part, a "." part, no "/..." at
    // the end and an empty part. The other two have a bad name and an unknown type.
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
    // Owner, Description and Address are left out, so the error must come from the value under
    // test.
    r = s.Zq("admin", {"depot", "-i"},
             "Depot: " + b.depot + "\nType: " + b.type + "\nMap: " + b.map + "\n");
    EXPECT_NE(r.status, 0) << b.map;
    EXPECT_TRUE(Has(r.err, b.message)) << b.map << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "Error in depot specification.")) << r.err;
  }
  // The seven refusals left the map as it was first saved.
  EXPECT_TRUE(Has(s.Zq("admin", {"depot", "-o", "proj"}).out, "Map:\tproj/...\n"));
  // For a remote depot the map is a path on the other server, so it begins with //, which a local
  // map may not.
  r = s.Zq("admin", {"depot", "-i"},
           "Depot: far\nType: remote\nAddress: 127.0.0.1:1\nMap: //depot/...\n");
  EXPECT_EQ(r.out, "Depot far saved.\n") << r.err;

  // A depot with a revision is not deleted; an empty one is.
  s.Load(zqrep::RevRows("//proj/a.txt", 1, 0, 0, 1, 1700000000));
  // The revision was loaded as a row, without a submit and without an archive file. The row alone
  // is enough to keep the depot.
  r = s.Zq("admin", {"depot", "-d", "proj"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Depot proj isn't empty; clear it with 'zq obliterate' first.")) << r.err;
  r = s.Zq("admin", {"depot", "-d", "far"});
  EXPECT_EQ(r.out, "Depot far deleted.\n") << r.err;
  r = s.Zq("admin", {"depot", "-d", "far"});
  EXPECT_TRUE(Has(r.err, "Depot 'far' doesn't exist.")) << r.err;
  // Depots share the set of names too, so a client's name is refused even for -o.
  r = s.Zq("admin", {"depot", "-o", "alice-ws"});
  EXPECT_TRUE(Has(r.err, "alice-ws is a client, not a depot.")) << r.err;
}

// Two tables with opposite rules for reading: triggers are hidden from alice, the typemap is not.
// Both are saved by admin alone and as a whole, so one bad line stores nothing.
TEST_F(ZqForms, TriggersAndTypeMap) {
  Result r = s.Zq("alice", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.out, "# Ostrand Pre-Submit Trigger Specifications.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\nTriggers:\n")) << r.out;
  // A trigger has three words: name, path and command. The quotes make "/bin/true %changelist%"
  // one word, and the form must print them again so that it can be read back.
  r = s.Zq("admin", {"triggers", "-i"},
           "Triggers:\n\tcheck -//depot/secret/... \"/bin/true %changelist%\"\n");
  EXPECT_EQ(r.out, "Triggers saved.\n") << r.err;
  r = s.Zq("admin", {"triggers", "-o"});
  EXPECT_TRUE(Has(r.out, "Triggers:\n\tcheck -//depot/secret/... \"/bin/true %changelist%\"\n"))
      << r.out;
  r = s.Zq("admin", {"triggers", "-i"}, r.out);
  EXPECT_EQ(r.out, "Triggers not changed.\n") << r.err;
  // The path carries an @, which a depot path in this field may not.
  r = s.Zq("admin", {"triggers", "-i"}, "Triggers:\n\tcheck //depot/@x /bin/true\n");
  EXPECT_TRUE(Has(r.err, "Error in trigger specification.")) << r.err;
  // A line with more or fewer words than the field holds changes nothing
  // either.
  for (const char *bad :
       {"Triggers:\n\tcheck //depot/... cmd extra words\n", "Triggers:\n\tcheck\n"}) {
    // The first text has five words on its line and the second has one, where three are needed.
    r = s.Zq("admin", {"triggers", "-i"}, bad);
    EXPECT_TRUE(Has(r.err, "Error in trigger specification.")) << bad << r.err;
  }
  // The good trigger is still there after the three bad forms.
  EXPECT_TRUE(Has(s.Zq("admin", {"triggers", "-o"}).out, "\tcheck -//depot/secret/... "));
  // Deletes the one trigger line, so the form comes back with an empty table, which is a valid
  // thing to save.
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
  // The text line was good and stood before the bad one. It must not be in the table.
  EXPECT_EQ(s.Zq("alice", {"typemap", "-o"}).out.find("....txt"), std::string::npos);
  // The map gives added files their type.
  testutil::Spit(s.Workspace("alice-ws") + "/x.bin", "text really\n");
  r = s.Zq("alice", {"add", "x.bin"});
  // The file holds plain text, so the type binary shown below can only come from the map: in
  // //depot/....bin the "..." stands for x.
  EXPECT_EQ(r.out, "//depot/x.bin#1 - opened for add\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"opened"}).out, "(binary)")) << s.Zq("alice", {"opened"}).out;
}

// The site forms change what the server runs and who may do what: only a
// super user saves them, through the command or by calling the callback
// after a command that was allowed.
TEST_F(ZqForms, SiteFormsAreSavedOnlyBySuper) {
  // The command, the callback that does the saving, and a form that would be harmful or at least
  // visible if it were stored.
  struct Case {
    const char *cmd, *func, *text;
  } cases[] = {
      {"triggers", "dm-UpdateTriggerSpec", "Triggers:\n\tt1 //depot/... \"touch pwned\"\n"},
      {"protect", "dm-UpdateProtectSpec", "Protections:\n\tsuper user * * //...\n"},
      {"depot", "dm-UpdateDepotSpec",
       "Depot: rd\nType: remote\nAddress: rsh:/bin/true\nMap: //depot/...\n"},
      {"typemap", "dm-UpdateTypeMapSpec", "TypeMap:\n\tbinary //...\n"},
      {"jobspec", "dm-UpdateJobSpecSpec", "Fields:\n\t101 Job word 32 required\n"},
      {"group", "dm-UpdateGroupSpec", "Group: g\nUsers:\n\talice\n"},
  };
  for (const auto &c : cases) {
    // First way: the command itself, which must refuse alice before a form is saved.
    Result r = s.Zq("alice", {c.cmd, "-i"}, c.text);
    EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << c.cmd << r.err;
    // job -i is alice's to run; its conversation asks for no site form.
    std::vector<std::string> who = {"set", "client=alice-ws", "set", "user=alice",
                                    "set", "cwd=/tmp",        "set", "os=UNIX"};
    std::vector<std::string> a = who;
    // Second way: a command alice may run comes first on the connection, and the callback is
    // invoked after it with the form passed as data. The settings are given again for the second
    // call.
    for (const char *x : {"arg", "-i", "invoke", "user-job", "one"}) a.push_back(x);
    a.insert(a.end(), who.begin(), who.end());
    for (const std::string &x :
         {std::string("set"), std::string("func=") + c.func, std::string("set"),
          std::string("data=") + c.text, std::string("invoke"), std::string(c.func),
          std::string("dispatch"), std::string("release2")})
      a.push_back(x);
    auto out = s.Peer(a, nullptr, {"-q", "-Pclient=6"});
    // The peer's lines are joined so that the two checks search the whole conversation. "refused"
    // must be there, and "saved" must not.
    std::string all;
    for (const auto &l : out) all += l + "\n";
    EXPECT_TRUE(Has(all, "refused")) << c.func << all;
    EXPECT_FALSE(Has(all, "saved")) << c.func << all;
  }
  // The replies alone would not prove it, so the tables are searched for the trigger's command,
  // the depot's address and a group row.
  std::string rows = Dump();
  EXPECT_FALSE(Has(rows, "touch pwned")) << rows;
  EXPECT_FALSE(Has(rows, "rsh:")) << rows;
  EXPECT_FALSE(Has(rows, "@db.group@")) << rows;
}

// Begins with the built-in job specification, then adds fields to it. The order matters: the
// listings count on the jobs saved before them, and the last steps need the custom fields.
TEST_F(ZqForms, JobSpecAndJobs) {
  Result r = s.Zq("alice", {"jobspec", "-o"});
  EXPECT_TRUE(Has(r.out,
                  "Fields:\n\t101 Job word 32 required\n\t102 Status select 10 required\n"
                  "\t103 User word 32 required\n\t104 Date date 20 always\n"
                  "\t105 Description text 0 required\n"))
      << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Values:\n\tStatus open/suspended/closed\n")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "Presets:\n\tStatus open\n\tUser $user\n\tDate $now\n"
                  "\tDescription $blank\n"))
      << r.out;
  // Kept as the base for the custom specification below, and to try a save as alice.
  std::string spec = r.out;

  // A new job: the presets, no date; the blank description is refused.
  r = s.Zq("alice", {"job", "-o"});
  EXPECT_TRUE(Has(r.out,
                  "Job:\tnew\n\nStatus:\topen\n\nUser:\talice\n\nDescription:\n"
                  "\t<enter description here>\n"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "\nDate:\t")) << r.out;
  std::string blank = r.out;
  r = s.Zq("alice", {"job", "-i"}, blank);
  // The placeholder line stands for the $blank preset. Sending it back untouched counts as an
  // empty required field.
  EXPECT_TRUE(Has(r.err, "'Description' field blank.  You must provide it.")) << r.err;
  r = Edit("alice", {"job"}, "s/<enter description here>/Crash on start/");
  // The refused form did not use up a number: the first job that is saved is job000001.
  EXPECT_EQ(r.out, "Job job000001 saved.\n") << r.err;
  r = s.Zq("alice", {"job", "-i"},
           "Job: new\nStatus: suspended\nUser: bob\nDescription:\n\tSlow, very slow.\n");
  EXPECT_EQ(r.out, "Job job000002 saved.\n") << r.err;
  r = s.Zq("alice", {"job", "-o", "job000001"});
  EXPECT_TRUE(Has(r.out, "Job:\tjob000001\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\nDate:\t")) << r.out;
  // The date is set by the server and takes no part in deciding whether the job changed.
  r = s.Zq("alice", {"job", "-i"}, r.out);
  EXPECT_EQ(r.out, "Job job000001 not changed.\n") << r.err;
  // The word "new" asks for a number, while "job" cannot be a name at all.
  r = s.Zq("alice", {"job", "-i"}, "Job: job\nStatus: open\nUser: a\nDescription:\n\tx\n");
  EXPECT_TRUE(Has(r.err, "The job name 'job' is reserved.")) << r.err;
  // "broken" is not among the values open, suspended and closed.
  r = s.Zq("alice", {"job", "-i"}, "Job: j1\nStatus: broken\nUser: a\nDescription:\n\tx\n");
  EXPECT_TRUE(Has(r.err, "Error in job specification.")) << r.err;
  r = s.Zq("alice", {"job", "-i"},
           "Job: named\nStatus: open\nUser: alice\nDescription:\n\tA name.\n");
  EXPECT_EQ(r.out, "Job named saved.\n") << r.err;

  // Listings and expressions.
  r = s.Zq("alice", {"jobs"});
  EXPECT_TRUE(Has(r.out, "job000001 on ")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, " by alice *open* 'Crash on start'\n")) << r.out;
  EXPECT_TRUE(Has(r.out, " by bob *suspended* 'Slow, very slow.'\n")) << r.out;
  // The arguments of a listing and the jobs expected, in the order they are printed. The order is
  // part of the check, as the -r case shows.
  struct Query {
    std::vector<std::string> args;
    std::vector<std::string> jobs;
  } queries[] = {
      {{"jobs", "-e", "status=open"}, {"job000001", "named"}},
      {{"jobs", "-e", "status=open user=alice ^crash"}, {"named"}},
      {{"jobs", "-e", "status=suspended|crash"}, {"job000001", "job000002"}},
      {{"jobs", "-e", "slo*"}, {"job000002"}},
      {{"jobs", "-s", "suspended"}, {"job000002"}},
      {{"jobs", "-r", "-m", "2"}, {"named", "job000002"}},
  };
  // In the second query status=open and user=alice leave job000001 and named, and ^crash takes
  // job000001 out. In the last one the reversed order is named, job000002, job000001, of which -m
  // 2 keeps two.
  for (const auto &q : queries) {
    r = s.Zq("alice", q.args);
    std::string names;
    // Collects the first word of each line. The smaller of the two positions is taken so that a
    // line without a space ends at its newline and does not run into the next line.
    for (size_t p = 0; p < r.out.size();) {
      size_t sp = r.out.find(' ', p), nl = r.out.find('\n', p);
      if (nl == std::string::npos) break;
      names += r.out.substr(p, std::min(sp, nl) - p) + " ";
      p = nl + 1;
    }
    std::string want;
    for (const auto &j : q.jobs) want += j + " ";
    // Both strings have a space after each name, so they can be compared directly. Each query has
    // at least three arguments, which makes index 2 valid.
    EXPECT_EQ(names, want) << q.args[2] << ": " << r.out << r.err;
  }
  // The operator takes jobs out of what stands before it, as in the query above. At the start
  // there is nothing to take them from.
  r = s.Zq("alice", {"jobs", "-e", "^status=closed"});
  EXPECT_TRUE(Has(r.err, "Can't handle ^ (not) operator there.")) << r.err;
  r = s.Zq("alice", {"jobs", "-e", "status="});
  EXPECT_TRUE(Has(r.err, "Expression parse error at")) << r.err;
  // -s alone worked above. Together with -e it is refused, and the message gives the expression to
  // use.
  r = s.Zq("alice", {"jobs", "-s", "open", "-e", "user=bob"});
  EXPECT_TRUE(Has(r.err, "'jobs -s open' no longer supported; use 'jobs -e status=open'."))
      << r.err;
  r = s.Zq("alice", {"jobs", "-l", "-e", "slow"});
  EXPECT_TRUE(Has(r.out, "*suspended*\n\n\tSlow, very slow.\n")) << r.out;
  // Search takes the operator as a separate word and prints just the names. Case does not matter:
  // "crash" finds "Crash on start".
  r = s.Zq("alice", {"search", "crash", "|", "slow"});
  EXPECT_EQ(r.out, "job000001\njob000002\n") << r.err;

  // The job specification: checks, then a custom field.
  r = s.Zq("alice", {"jobspec", "-i"}, spec);
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  // Code 101 is the job's name, without which no job could be stored.
  r = s.Zq("admin", {"jobspec", "-i"}, "Fields:\n\t102 Status select 10 required\n");
  EXPECT_TRUE(Has(r.err, "A job name field with code 101 must be present.")) << r.err;
  r = s.Zq("admin", {"jobspec", "-i"},
           "Fields:\n\t101 Job word 32 required\n\t101 Other word 32 optional\n");
  EXPECT_TRUE(Has(r.err, "Fields 'Other' and 'Job' have the same code.")) << r.err;
  r = s.Zq("admin", {"jobspec", "-i"},
           "Fields:\n\t101 Job word 32 required\n\t200 X word 3 optional\n");
  EXPECT_TRUE(Has(r.err, "Field codes must be between 101-199 for jobs.")) << r.err;
  std::string custom = spec;
  // Replacing zero characters inserts the line in front of the one found, so Severity is placed
  // before Description.
  custom.replace(custom.find("\t105 Description"), 0, "\t106 Severity select 10 optional\n");
  // The newline that is found is the blank line before Presets, so the new line becomes the last
  // one under Values.
  custom.replace(custom.find("\nPresets:"), 0, "\tSeverity a/b/c\n");
  // An older client may use jobs while the job specification is the built-in
  // one, and no longer once it is custom.
  auto oldJob = [&]() {
    std::string all;
    for (const auto &l :
         s.Peer({"set", "client=alice-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=alice",
                 "arg", "-o", "invoke", "user-job", "dispatch", "release2"},
                nullptr, {"-q", "-Psendspec", "-Pclient=6"}))
      all += l + "\n";
    return all;
  };
  EXPECT_TRUE(Has(oldJob(), "func=client-OutputData")) << oldJob();
  r = s.Zq("admin", {"jobspec", "-i"}, custom);
  EXPECT_EQ(r.out, "Jobspec saved.\n") << r.err;
  // The text is passed through Esc because it is searched for in the peer's output, where messages
  // are written escaped.
  EXPECT_TRUE(Has(oldJob(), zqsys::Esc("Must upgrade to 98.2 zqwin to access jobs."))) << oldJob();
  r = s.Zq("admin", {"jobspec", "-i"}, s.Zq("admin", {"jobspec", "-o"}).out);
  EXPECT_EQ(r.out, "Jobspec not changed.\n") << r.err;
  r = s.Zq("alice", {"job", "-i"},
           "Job: job000002\nStatus: suspended\nUser: bob\nSeverity: B\n"
           "Description:\n\tSlow, very slow.\n");
  EXPECT_EQ(r.out, "Job job000002 saved.\n") << r.err;
  // The form said "B" and the job holds "b": a select value is matched without regard to case and
  // stored as the specification spells it.
  EXPECT_TRUE(Has(s.Zq("alice", {"job", "-o", "job000002"}).out, "Severity:\tb\n"));
  r = s.Zq("alice", {"jobs", "-e", "severity=b"});
  EXPECT_TRUE(Has(r.out, "job000002 on")) << r.out << r.err;

  // A once field takes its preset on creation and keeps it.
  custom = s.Zq("admin", {"jobspec", "-o"}).out;
  // The specification was read again before this, so Reporter is added to the one with Severity.
  custom.replace(custom.find("\t105 Description"), 0, "\t107 Reporter word 32 once\n");
  custom.replace(custom.find("\nComments:"), 0, "\tReporter $user\n");
  ASSERT_EQ(s.Zq("admin", {"jobspec", "-i"}, custom).out, "Jobspec saved.\n");
  r = s.Zq("bob", {"job", "-i"}, "Job: new\nStatus: open\nUser: bob\nDescription:\n\tOnce.\n");
  // Bob's form has no Reporter, so the preset $user fills it with bob. The number is 3 because the
  // job called named did not take one.
  EXPECT_EQ(r.out, "Job job000003 saved.\n") << r.err;
  r = s.Zq("bob", {"job", "-o", "job000003"});
  EXPECT_TRUE(Has(r.out, "Reporter:\tbob\n")) << r.out;
  std::string changed = r.out;
  // 13 is the length of "Reporter:", the tab and "bob": 9 + 1 + 3.
  changed.replace(changed.find("Reporter:\tbob"), 13, "Reporter:\talice");
  r = s.Zq("bob", {"job", "-i"}, changed);
  EXPECT_TRUE(Has(r.err, "Reporter is read-only and can't be changed from 'bob'.")) << r.err;

  r = s.Zq("alice", {"job", "-d"});
  EXPECT_TRUE(Has(r.err, "Usage: job -d jobName")) << r.err;
  r = s.Zq("alice", {"job", "-d", "named"});
  EXPECT_EQ(r.out, "Job named deleted.\n") << r.err;
  r = s.Zq("alice", {"job", "-d", "named"});
  EXPECT_TRUE(Has(r.err, "Job 'named' doesn't exist.")) << r.err;
  // The description of the deleted job was "A name.", and its words must have left the index with
  // it.
  EXPECT_TRUE(s.Zq("alice", {"search", "name"}).out.empty());
}

// A form for a new job with a one-line description. The name "new" makes the server number it, so
// the order of calls decides which job is which.
std::string NewJob(const std::string &status, const std::string &desc) {
  return "Job: new\nStatus: " + status + "\nUser: alice\nDescription:\n\t" + desc + "\n";
}

// Follows change 1 with its fixes through submit, after which it is change 4, since 2 and 3 were
// created in between. Jobs 1 and 2 start open and job 3 suspended, so a status that is closed
// later must come from a fix.
TEST_F(ZqForms, ChangeFormFixesAndJobLists) {
  ASSERT_EQ(s.Zq("alice", {"job", "-i"}, NewJob("open", "Crash on start")).status, 0);
  ASSERT_EQ(s.Zq("alice", {"job", "-i"}, NewJob("open", "Slow")).status, 0);
  ASSERT_EQ(s.Zq("alice", {"job", "-i"}, NewJob("suspended", "Later")).status, 0);
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);

  // A job that does not exist fails the update before anything is
  // written: no change, no counter step, no fix.
  std::string form =
      "Change: new\nDescription:\n\tFixing.\nJobs:\n\tjob000001\n\tnosuch\n"
      "Files:\n\t//depot/a.txt\n";
  Result r = s.Zq("alice", {"change", "-i"}, form);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Job 'nosuch' doesn't exist.")) << r.err;
  EXPECT_EQ(s.Zq("alice", {"changes"}).out, "");
  EXPECT_EQ(s.Zq("alice", {"fixes"}).out, "");
  // Takes the bad job out of the same form: a tab, six letters and a newline make 8 characters.
  form.replace(form.find("\tnosuch\n"), 8, "");
  r = s.Zq("alice", {"change", "-i"}, form);
  // Number 1 shows that the failed try did not step the counter.
  EXPECT_EQ(r.out, "Change 1 created with 1 open file(s) fixing 1 job(s).\n") << r.err;
  r = s.Zq("alice", {"change", "-o", "1"});
  EXPECT_TRUE(Has(r.out, "Jobs:\n\tjob000001\t# Crash on start\n")) << r.out;
  // The text after # in the Jobs field is a comment and is ignored when the form is read back.
  r = s.Zq("alice", {"change", "-i"}, s.Zq("alice", {"change", "-o", "1"}).out);
  EXPECT_EQ(r.out, "Change 1 updated.\n") << r.err;
  r = Edit("alice", {"change", "1"}, "s/Fixing./Fixing the crash./");
  EXPECT_EQ(r.out, "Change 1 updated.\n") << r.err;
  // The listing puts the description on one line, so its final newline appears as a space before
  // the quote.
  EXPECT_TRUE(Has(s.Zq("alice", {"changes"}).out, "'Fixing the crash. '"))
      << s.Zq("alice", {"changes"}).out;
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, "Change: new\nDescription:\n\tEmpty.\n").out,
            "Change 2 created.\n");
  r = s.Zq("alice", {"change", "-d", "2"});
  EXPECT_EQ(r.out, "Change 2 deleted.\n") << r.err;
  r = s.Zq("alice", {"change", "-o", "-s", "1"});
  // "closed" is the status the fix will give the job at submit. The job itself is still open, as
  // the change is pending.
  EXPECT_TRUE(Has(r.out, "Jobs:\n\tjob000001 closed\t# Crash on start\n")) << r.out;

  // fix: one line per job, an error for the job that cannot be fixed.
  r = s.Zq("alice", {"fix", "-c", "1", "-s", "Suspended", "job000002", "nosuch", "job000003"});
  // The unknown job in the middle does not stop the one after it. "Suspended" is accepted and
  // printed in lower case.
  EXPECT_EQ(r.out,
            "job000002 fixed by change 1 (suspended).\n"
            "job000003 fixed by change 1 (suspended).\n")
      << r.err;
  EXPECT_TRUE(Has(r.err, "Job 'nosuch' unknown - use 'job' to create it.")) << r.err;
  r = s.Zq("alice", {"fix", "-c", "1", "-s", "fixed", "job000002"});
  EXPECT_TRUE(Has(r.err, "Job fix status must be one of open/suspended/closed.")) << r.err;
  r = s.Zq("alice", {"fix", "job000002"});
  EXPECT_TRUE(Has(r.err, "Usage: fix [ -d ] [ -s status ] -c changelist# jobName ...")) << r.err;
  r = s.Zq("alice", {"fix", "-c", "9", "job000002"});
  EXPECT_TRUE(Has(r.err, "Change 9 unknown.")) << r.err;
  r = s.Zq("alice", {"fix", "-d", "-c", "1", "job000003"});
  EXPECT_EQ(r.out, "Deleted fix job000003 by change 1.\n") << r.err;
  r = s.Zq("alice", {"fix", "-d", "-c", "1", "job000003"});
  EXPECT_TRUE(Has(r.err, "No such fix.")) << r.err;

  r = s.Zq("alice", {"fixes"});
  // Takes the ten characters of the date after " on " from the first line, so the lines below can
  // be compared in full on any day.
  std::string day = r.out.substr(r.out.find(" on ") + 4, 10);
  // The fix of job000001 closes it, which is the default and is not printed. A different status is
  // shown in brackets.
  EXPECT_EQ(r.out, "job000001 fixed by change 1 on " + day + " by alice@alice-ws\n" +
                       "job000002 fixed by change 1 on " + day + " by alice@alice-ws (suspended)\n")
      << r.err;
  EXPECT_EQ(s.Zq("alice", {"fixes", "-j", "job000002"}).out.substr(0, 10), "job000002 ");
  EXPECT_EQ(s.Zq("alice", {"fixes", "-c", "1", "-j", "job000001"}).out,
            "job000001 fixed by change 1 on " + day + " by alice@alice-ws\n");
  auto recs = zqrep::Stats(zqrep::Tagged(s, "alice", "user-fixes", {"-c", "1"}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["Job"], "job000002");
  EXPECT_EQ(recs[1]["Change"], "1");
  EXPECT_EQ(recs[1]["Status"], "suspended");

  // A pending change with fixes is not deleted: an info line, status 0.
  ASSERT_EQ(
      s.Zq("alice", {"change", "-i"}, "Change: new\nDescription:\n\tHeld.\nJobs:\n\tjob000003\n")
          .out,
      "Change 3 created fixing 1 job(s).\n");
  r = s.Zq("alice", {"change", "-d", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Change 3 has 1 fixes associated with it and can't be deleted.\n") << r.err;
  r = s.Zq("alice", {"change", "-d", "1"});
  EXPECT_EQ(r.status, 0);
  // Change 1 has both an open file and fixes, and the open file is what is reported.
  EXPECT_EQ(r.out, "Change 1 has 1 open file(s) associated with it and can't be deleted.\n");

  // Submit closes the fixed jobs with their fix status.
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_TRUE(Has(r.out, "submitted.")) << r.out << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"jobs", "-e", "job000001"}).out, "*closed*"));
  // The fix of job000002 was made with -s suspended, so the submit changes it from open to
  // suspended and does not close it.
  EXPECT_TRUE(Has(s.Zq("alice", {"jobs", "-e", "job000002"}).out, "*suspended*"));
  // A fix of a submitted change sets the status at once.
  r = s.Zq("alice", {"fix", "-c", "4", "job000003"});
  EXPECT_EQ(r.out, "job000003 fixed by change 4.\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"jobs", "-e", "job000003"}).out, "*closed*"));
  // A forced update of the submitted change: its fixes set the job's
  // status at once, its date reaches its revisions.
  std::string done = s.Zq("alice", {"change", "-o", "4"}).out;
  EXPECT_TRUE(Has(done, "Status:\tsubmitted")) << done;
  // Alice owns the change, but after the submit a plain -i is refused. Admin uses -f below.
  r = s.Zq("alice", {"change", "-i"}, done);
  EXPECT_TRUE(Has(r.err, "Can't update committed change 4.")) << r.err;
  size_t d = done.find("Date:\t");
  // Needed before the replace: npos + 6 would wrap round to 5 and overwrite the wrong text.
  ASSERT_NE(d, std::string::npos);
  // "Date:" and its tab are 6 characters, and a date with its time is 19, so the line keeps its
  // length.
  done.replace(d + 6, 19, "2001/07/09 10:00:00");
  ASSERT_EQ(s.Zq("alice", {"job", "-i"}, NewJob("open", "Fourth")).out, "Job job000004 saved.\n");
  // Replaces the heading with itself and one more line, so job000004 joins the jobs already
  // listed.
  done.replace(done.find("Jobs:\n"), 6, "Jobs:\n\tjob000004\n");
  r = s.Zq("admin", {"change", "-i", "-f"}, done, "alice-ws");
  // One fix is counted, although the form lists four jobs: the other three were already there.
  EXPECT_EQ(r.out, "Change 4 updated, adding 1 fix(es).\n") << r.err;
  EXPECT_TRUE(Has(s.Zq("alice", {"jobs", "-e", "job000004"}).out, "*closed*"));
  EXPECT_TRUE(Has(s.Zq("alice", {"filelog", "a.txt"}).out, "change 4 add on 2001/07/09"))
      << s.Zq("alice", {"filelog", "a.txt"}).out;
  // The jobs are found through the change that submitted the file, so the fixes made before and
  // after the submit both count.
  r = s.Zq("alice", {"jobs", "//depot/a.txt"});
  EXPECT_EQ(r.out.substr(0, 10), "job000001 ") << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\njob000002 ")) << r.out;
  EXPECT_TRUE(Has(r.out, "\njob000003 ")) << r.out;
  // job000002 is tied to the file too but is suspended, so the expression must leave it out.
  EXPECT_EQ(s.Zq("alice", {"jobs", "-e", "status=closed", "//depot/a.txt"}).out.find("job000002"),
            std::string::npos);
  EXPECT_EQ(s.Zq("alice", {"fixes", "//depot/a.txt"}).out.substr(0, 10), "job000001 ");

  // The job view fills the Jobs of a new change; a bad one is refused.
  std::string user = s.Zq("alice", {"user", "-o"}).out;
  // The printed form ends with a newline, so the field can simply be added at its end.
  std::string viewed = user + "JobView: status=suspended\n";
  ASSERT_EQ(s.Zq("alice", {"user", "-i"}, viewed).out, "User alice saved.\n");
  r = s.Zq("alice", {"change", "-o"});
  // job000002 is the one job still suspended: the other three have been closed by change 4.
  EXPECT_TRUE(Has(r.out, "Jobs:\n\tjob000002\t# Slow\n")) << r.out;
  // The bracket is never closed, and the user form is saved all the same. The expression is first
  // parsed when a new change needs it.
  ASSERT_EQ(s.Zq("alice", {"user", "-i"}, user + "JobView: (status=open\n").status, 0);
  r = s.Zq("alice", {"change", "-o"});
  EXPECT_TRUE(Has(r.err, "Invalid JobView.  Set with 'zq user'.")) << r.err;
}

// The values of JobStatus are the job statuses with "(default)" in front, so a client can offer
// them as a choice.
TEST_F(ZqForms, ChangeSpecDefOffersTheJobStatuses) {
  auto recs = TaggedForm("alice", "user-change", {"-o"});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(Has(recs[0]["specdef"],
                  "JobStatus;type:select;len:10;val:(default)/open/suspended/"
                  "closed;;"))
      << recs[0]["specdef"];
  EXPECT_TRUE(Has(recs[0]["data"], "Change:\tnew\n")) << recs[0]["data"];
}

// Code 105 is the Description field, so words are added to the index under that field without
// changing the job itself.
TEST_F(ZqForms, IndexAddsAndTakesOutWords) {
  ASSERT_EQ(s.Zq("alice", {"job", "-i"}, NewJob("open", "Crash")).status, 0);
  // A tagged listing carries each field of the job under its name.
  auto recs = zqrep::Stats(zqrep::Tagged(s, "alice", "user-jobs", {}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["Job"], "job000001");
  EXPECT_EQ(recs[0]["Status"], "open");
  EXPECT_EQ(recs[0]["User"], "alice");
  EXPECT_EQ(recs[0]["Description"], "Crash\n");
  // A date with its time, yyyy/mm/dd hh:mm:ss, has 19 characters. The value itself depends on when
  // the test runs.
  EXPECT_EQ(recs[0]["Date"].size(), 19u) << recs[0]["Date"];
  Result r = s.Zq("alice", {"index", "-a", "105", "job000001"}, "Zebra stripes\n");
  // "Zebra" and "stripes" are counted separately. They are then found in lower case, with or
  // without the field's code.
  EXPECT_EQ(r.out, "2 words added/deleted.\n") << r.err;
  EXPECT_EQ(s.Zq("alice", {"search", "zebra"}).out, "job000001\n");
  EXPECT_EQ(s.Zq("alice", {"search", "105=stripes"}).out, "job000001\n");
  // Takes out one of the two words, so the count is 1.
  r = s.Zq("alice", {"index", "-d", "-a", "105", "job000001"}, "zebra\n");
  EXPECT_EQ(r.out, "1 words added/deleted.\n") << r.err;
  EXPECT_EQ(s.Zq("alice", {"search", "zebra"}).out, "");
  r = s.Zq("alice", {"search", "(zebra"});
  EXPECT_TRUE(Has(r.err, "Expression parse error at")) << r.err;
  r = s.Zq("alice", {"index"});
  EXPECT_TRUE(Has(r.err, "Usage: index [ -a attrib ] [ -d ] name")) << r.err;
}

// Jobs in the old layout have a row in db.job and a long text in db.jobdesc. Until they are
// converted they can be listed but not opened as a form.
TEST_F(ZqForms, OldJobsAreConvertedByJobsUpgrade) {
  s.Load(
      "pv 0 @db.job@ @old1@ @carol@ 1000000000 2 @Short.@ \n"
      "pv 0 @db.jobdesc@ @old1@ @The whole old story.@ \n");
  Result r = s.Zq("alice", {"job", "-o", "old1"});
  EXPECT_TRUE(Has(r.err, "Jobs database must be upgraded with 'zq jobs -R'!")) << r.err;
  // Before the upgrade the listing shows the short text from db.job, with no date, user or status.
  EXPECT_EQ(s.Zq("alice", {"jobs"}).out, "old1 'Short.'\n");
  r = s.Zq("alice", {"jobs", "-R"});
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.err;
  r = s.Zq("admin", {"jobs", "-R"});
  EXPECT_EQ(r.out, "old1...\n") << r.err;
  r = s.Zq("alice", {"job", "-o", "old1"});
  // The values come from the loaded rows: status 2 becomes suspended, and 1000000000 seconds is
  // 2001/09/09 in UTC.
  EXPECT_TRUE(Has(r.out, "Job:\told1\n\nStatus:\tsuspended\n\nUser:\tcarol\n\nDate:\t2001/09/09"))
      << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\tThe whole old story.")) << r.out;
  EXPECT_EQ(s.Zq("alice", {"search", "story"}).out, "old1\n");
  // The short text is gone: the listing now takes its line from the long description.
  EXPECT_EQ(s.Zq("alice", {"jobs", "-e", "status=suspended"}).out,
            "old1 on 2001/09/09 by carol *suspended* 'The whole old story.'\n");
}

// The peer states no client level here, unlike the other peer calls in these tests. A refused form
// then ends the command, where zq is offered the form a second time.
TEST_F(ZqForms, ALevelZeroClientIsNotAskedAgain) {
  std::vector<std::string> a = {
      "set",      "client=alice-ws", "set", "cwd=/tmp", "set",    "os=UNIX",
      "set",      "user=alice",      "arg", "rel1",     "invoke", "user-label",
      "dispatch", "release2"};
  // The -r argument gives the peer its answer to client-EditData: a form with a bad option, which
  // the server must refuse.
  auto lines = s.Peer(
      a, nullptr,
      {"-q", "-r", "client-EditData:data=Label: rel1\nOptions: bogus\nView:\n\t//depot/...\n"});
  int edits = 0;
  std::string all;
  for (const auto &l : lines) {
    // Has gives 0 or 1, so the sum is the number of lines that ask for an edit.
    edits += Has(l, "func=client-EditData");
    all += l + "\n";
  }
  EXPECT_EQ(edits, 1) << all;
  EXPECT_TRUE(Has(all, "bogus")) << all;
  EXPECT_TRUE(Has(s.Zq("alice", {"label", "-d", "rel1"}).err, "doesn't exist"));
}

}  // namespace
