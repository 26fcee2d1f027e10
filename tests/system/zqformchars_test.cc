// Files with awkward characters in their names, opened and submitted
// through the change form by the real zq (its editor setting) and by
// zqweb (curl); names the form cannot carry are refused when opened.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "system/zqfixture.h"
#include "system/zqweb_fixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;
using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

std::string UrlEncode(const std::string &s) {
  std::string o;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '/' || c == '.') {
      o += (char)c;
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      o += b;
    }
  }
  return o;
}

class ZqFormChars : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    ws = s.Workspace("alice-ws");
    // The editor fills in the description and leaves the rest as the
    // server wrote it.
    editor = s.P("editor.sh");
    testutil::Spit(editor, "#!/bin/sh\nsed -i -f " + s.P("edit.sed") + " \"$1\"\n");
    chmod(editor.c_str(), 0755);
    Edits("s/<enter description here>/Odd names./");
  }
  void TearDown() override { EXPECT_EQ(s.Stop(), 0); }

  Result Zq(const std::vector<std::string> &args, const std::string &input = "",
            const std::string &user = "alice") {
    std::vector<std::string> argv = {zqsys::ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqsys::Exec(argv,
                       {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s.Dir(), "ZQPORT=" + s.Address(),
                        "ZQUSER=" + user, "ZQCLIENT=alice-ws", "PWD=" + ws, "ZQEDITOR=" + editor},
                       ws, input);
  }

  // The sed script the editor runs on every form.
  void Edits(const std::string &sed) { testutil::Spit(s.P("edit.sed"), sed + "\n"); }

  // Adds the files (made in the workspace) and checks that each is opened.
  void Add(const std::vector<std::string> &names) {
    std::vector<std::string> args = {"add"};
    for (const auto &n : names) {
      testutil::Spit(ws + "/" + n, n + "\n");
      args.push_back(n);
    }
    Result r = Zq(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string opened = Zq({"opened"}).out;
    for (const auto &n : names)
      EXPECT_TRUE(Has(opened, "//depot/" + n + "#1 - add default change")) << n << "\n" << opened;
  }

  ZqServer s;
  std::string ws, editor;
};

const std::vector<std::string> kZqNames = {"it's (1) [x] {y} & a+b=c!.txt", "sp ace:semi;colon.txt",
                                           "caf\xc3\xa9.txt", " lead", "back\\slash~|`^$.txt"};

// zq submit runs the editor on the server's form and returns it: every
// name comes back from the Files field and is submitted.
TEST_F(ZqFormChars, ZqSubmitsEveryNameTheFormCarries) {
  Add(kZqNames);
  Result sub = Zq({"submit"});
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_TRUE(Has(sub.out, "Change 1 submitted.")) << sub.out << sub.err;
  std::string files = Zq({"files", "//depot/..."}).out;
  for (const auto &n : kZqNames)
    EXPECT_TRUE(Has(files, "//depot/" + n + "#1 - add change 1 (text)")) << n << "\n" << files;
  EXPECT_EQ(Zq({"opened"}).out, "");
}

// The client form carries view lines whose paths hold blanks and other
// awkward characters: the files they map are opened and submitted under
// the depot names the view gives.
TEST_F(ZqFormChars, ClientViewLinesWithAwkwardPathsComeBack) {
  const std::string line = "\t\"//depot/sp ace/it's & ~x/...\" \"//alice-ws/other dir/...\"";
  Edits("$a\\\n" + line);
  Result c = Zq({"client"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  std::string form = Zq({"client", "-o"}).out;
  EXPECT_TRUE(Has(form, line + "\n")) << form;

  mkdir((ws + "/other dir").c_str(), 0700);
  Edits("s/<enter description here>/Odd names./");
  testutil::Spit(ws + "/other dir/a;b.txt", "x\n");
  Result a = Zq({"add", "other dir/a;b.txt"});
  EXPECT_TRUE(Has(a.out, "//depot/sp ace/it's & ~x/a;b.txt#1 - opened for add")) << a.out << a.err;
  Result sub = Zq({"submit"});
  EXPECT_TRUE(Has(sub.out, "Change 1 submitted.")) << sub.out << sub.err;
  EXPECT_TRUE(Has(Zq({"files", "//depot/..."}).out, "//depot/sp ace/it's & ~x/a;b.txt#1 - add"));
}

// A name the form cannot carry is refused when it is opened, with a
// message that names the character; nothing is left opened.
TEST_F(ZqFormChars, NamesTheFormCannotCarryAreRefusedWhenOpened) {
  struct {
    const char *name;
    const char *message;
  } cases[] = {
      {"a\"b.c", "Double quote (\") not allowed in '//depot/a\"b.c'."},
      {"trail ", "Leading or trailing blanks not allowed in '//depot/trail '."},
  };
  for (const auto &c : cases) {
    testutil::Spit(ws + "/" + c.name, "x\n");
    Result r = Zq({"add", c.name});
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_TRUE(Has(r.err, c.message)) << c.name << ": " << r.out << r.err;
    EXPECT_FALSE(Has(Zq({"opened"}).out, c.name)) << c.name;
  }

  // Nor can a branch create such a name.
  Add({"src.txt"});
  ASSERT_EQ(Zq({"submit"}).status, 0);
  Result b = Zq({"integrate", "//depot/src.txt", "//depot/a\"b.txt"});
  EXPECT_TRUE(Has(b.err, "Double quote (\") not allowed in '//depot/a\"b.txt'.")) << b.out << b.err;
  EXPECT_EQ(Zq({"opened"}).out, "");

  // Nor can a user whose name the change form's User field cannot carry
  // back open a file, whatever its name.
  const std::vector<std::vector<std::string>> opens = {
      {"edit", "src.txt"}, {"add", "trail"}, {"integrate", "//depot/src.txt", "//depot/dst.txt"}};
  testutil::Spit(ws + "/trail", "x\n");
  for (const auto &args : opens) {
    Result q = Zq(args, "", "q\"user");
    EXPECT_NE(q.status, 0) << args[0];
    EXPECT_TRUE(Has(q.err, "Double quote (\") not allowed in 'q\"user'.")) << q.out << q.err;
    EXPECT_EQ(Zq({"opened", "-a"}).out, "") << args[0];
  }

  // A form naming such a file is refused for that reason.
  Result f =
      Zq({"change", "-i"}, "Change: new\n\nDescription:\n\tQ.\n\nFiles:\n\t//depot/q\"u\"ote\n");
  EXPECT_TRUE(Has(f.err, "Double quote (\") not allowed in '//depot/q\"u\"ote'."))
      << f.out << f.err;
}

// zqweb's changelist form posts the names back to the server as form text.
TEST_F(ZqFormChars, ZqwebSubmitsAndRefusesTheSameNames) {
  const std::string name = "web it's & a+b=c;d:e caf\xc3\xa9.txt";
  Add({name});
  WebOptions o;
  o.server = s.Address();
  o.args = {"-a"};
  ZqWeb web(o);
  ASSERT_TRUE(web.Started()) << web.Out();
  auto post = [&](const std::string &url, const std::string &body) {
    return web.Get(
        url, {"-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", body});
  };

  std::string refused = post("/?ac=85", "File=" + UrlEncode(ws + "/q\"uote.txt"));
  EXPECT_TRUE(Has(refused, "Double quote (&quot;) not allowed in")) << refused;
  EXPECT_FALSE(Has(Zq({"opened"}).out, "uote")) << Zq({"opened"}).out;

  std::string sub = post("/?ac=6",
                         "formActions=submit&submit=1&Change=new&Description=From%20the%20web&"
                         "Files=" +
                             UrlEncode("//depot/" + name));
  EXPECT_TRUE(Has(sub, "Change 1 submitted.")) << sub;
  EXPECT_TRUE(Has(Zq({"files", "//depot/..."}).out, "//depot/" + name + "#1 - add change 1"))
      << Zq({"files", "//depot/..."}).out;
  EXPECT_EQ(web.Stop(), 0);
}

}  // namespace
