// URL syntax: parsing, normalizing, and the builders, round-tripped with
// values that hold every character that means something in a URL.

#include "zqwurl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "testutil.h"

namespace {

std::string S(const StrPtr *s) {
  return s ? std::string(s->Text(), (size_t)s->Length()) : "<none>";
}
std::string S(const StrPtr &s) {
  return S(&s);
}

// Reads the entries by index until GetVar reports that there are no more. The map sorts them by
// name, so the comparisons below do not depend on the order in which ParseURL stored them.
std::map<std::string, std::string> All(StrBufDict &d) {
  std::map<std::string, std::string> m;
  StrRef n, v;
  for (int i = 0; d.GetVar(i, n, v); i++) m[S(n)] = S(v);
  return m;
}

TEST(ParseURL, StateNodeAndQuery) {
  StrBufDict state, dyn;
  // The state section lies between "/@" and the "@" before the node path, and its pairs are split
  // at "&". The path loses one leading slash on the way: "//depot/a/f.c" is stored as
  // "/depot/a/f.c".
  zqwURL::ParseURL(StrRef("/@md=d&cd=//depot/a/@//depot/a/f.c?ac=22&rev1=3"), &state, &dyn);
  EXPECT_EQ(All(state), (std::map<std::string, std::string>{{"md", "d"}, {"cd", "//depot/a/"}}));
  EXPECT_EQ(All(dyn), (std::map<std::string, std::string>{
                          {"path", "/depot/a/f.c"}, {"ac", "22"}, {"rev1", "3"}}));

  // The dictionaries still hold the values of the first call, so the zero count shows that
  // ParseURL empties them before it fills them. A URL without "/@" has no state at all.
  zqwURL::ParseURL(StrRef("/index.html"), &state, &dyn);
  EXPECT_EQ(state.GetCount(), 0);
  EXPECT_EQ(S(dyn.GetVar("path")), "index.html");

  // Values are decoded once, names never; CR and NUL are dropped; a bad
  // escape stays as it is.
  zqwURL::ParseURL(StrRef("/@%41=%41&cd=a%0Db%00c&x=%zz%4@/p%20q?pw&arg=%25%41&k"), &state, &dyn);
  EXPECT_EQ(S(state.GetVar("%41")), "A");
  EXPECT_EQ(S(state.GetVar("cd")), "abc");
  EXPECT_EQ(S(state.GetVar("x")), "%zz%4");
  EXPECT_EQ(S(dyn.GetVar("path")), "p q");
  EXPECT_EQ(S(dyn.GetVar("pw")), "");
  // "%25%41" decodes to "%" and "A". The "%" that comes out of an escape is not taken as the start
  // of another one.
  EXPECT_EQ(S(dyn.GetVar("arg")), "%A");
  EXPECT_EQ(S(dyn.GetVar("k")), "");

  // Nothing that does not begin with "/".
  zqwURL::ParseURL(StrRef("http://h/@md=d@/x"), &state, &dyn);
  // Both dictionaries were filled by the call before, so a rejected URL has to clear them as well
  // as add nothing.
  EXPECT_EQ(state.GetCount() + dyn.GetCount(), 0);
  // "&" is part of a node path; "+" is not decoded.
  zqwURL::ParseURL(StrRef("/@md=c@/a&b+c?ac=1"), &state, &dyn);
  EXPECT_EQ(S(dyn.GetVar("path")), "a&b+c");
  // A state section that never closes ends at the query.
  zqwURL::ParseURL(StrRef("/@md=d&cd=//x?ac=30"), &state, &dyn);
  EXPECT_EQ(S(state.GetVar("cd")), "//x");
  EXPECT_EQ(S(dyn.GetVar("ac")), "30");
  EXPECT_EQ(S(dyn.GetVar("path")), "");
}

TEST(NormalizePath, SlashesByModeAndCode) {
  // Each row gives the input, the command code, the mode and the result. In modes 0 and 1 the path
  // ends up with exactly two leading slashes, whether it had none, one or three; mode 2 leaves the
  // front alone. Codes 30 and 83 add a closing slash and code 22 takes it off, except that "//"
  // never gets shorter.
  struct {
    const char *in;
    int code, mode;
    const char *out;
  } cases[] = {
      {"///x", 30, 0, "//x/"},   {"//x/y/", 22, 0, "//x/y"},     {"", 22, 0, "//"},
      {"//", 22, 0, "//"},       {"x", 30, 1, "//x/"},           {"/x", 0, 1, "//x"},
      {"///", 22, 1, "//"},      {"/home/u/", 22, 2, "/home/u"}, {"/home/u", 83, 2, "/home/u/"},
      {"//a/b", 79, 0, "//a/b"},
  };
  for (auto &c : cases) {
    // NormalizePath changes the buffer in place, so every case starts from its own copy.
    StrBuf p(c.in);
    zqwURL::NormalizePath(p, (AllCommands)c.code, c.mode);
    EXPECT_EQ(S(p), c.out) << c.in << " " << c.code << " " << c.mode;
  }
}

TEST(GetNodeLocation, DepotAndLocalSyntax) {
  struct {
    const char *path, *node;
  } depot[] = {
      {"//depot/a/f.c", "f.c"}, {"//depot/a/", ""}, {"//depot/a/f.c@lab/x", "f.c@lab/x"},
      {"file", "file"},         {"@x", "@x"},
  };
  // With true, the node starts after the last slash that comes before the first "@". In
  // "//depot/a/f.c@lab/x" the slash after "lab" therefore does not count, and the node is
  // "f.c@lab/x".
  for (auto &c : depot) EXPECT_STREQ(zqwURL::GetNodeLocation(c.path, true), c.node) << c.path;

  testutil::TempDir tmp;
  testutil::Spit(tmp.P("f.c"), "x");
  // With false the answer depends on the file system: an existing directory has an empty node,
  // while a path that does not exist gives its last part. The directory must really be there,
  // hence the ASSERT.
  ASSERT_EQ(mkdir(tmp.P("sub").c_str(), 0700), 0);
  std::string file = tmp.P("f.c"), dir = tmp.P("sub"), gone = tmp.P("gone/g.c");
  EXPECT_STREQ(zqwURL::GetNodeLocation(file.c_str(), false), "f.c");
  EXPECT_STREQ(zqwURL::GetNodeLocation(dir.c_str(), false), "");
  EXPECT_STREQ(zqwURL::GetNodeLocation(gone.c_str(), false), "g.c");
  EXPECT_STREQ(zqwURL::GetNodeLocation("//", false), "");
}

TEST(CacheBuster, BaseSixtyTwoDigits) {
  // Three digits and the closing NUL.
  char d[4];
  zqwURL::CacheBusterDigits(0, d);
  EXPECT_STREQ(d, "000");
  // 62 * 62 * 62 is 238328, so this is the largest number that fits in three digits. The digits
  // run from 0 to 9, then a to z, then A to Z, which makes "Z" 61.
  zqwURL::CacheBusterDigits(238327, d);
  EXPECT_STREQ(d, "ZZZ");
  // 238328 wraps round to zero and leaves 72, which is 1 * 62 + 10: the digits 0, 1 and "a".
  zqwURL::CacheBusterDigits(238328 + 62 + 10, d);
  EXPECT_STREQ(d, "01a");
  zqwURL::NewCacheBuster(d);
  EXPECT_EQ(strlen(d), 3u);
}

TEST(ConstructURL, LinksAndIcons) {
  StrBufDict dyn;
  StrBuf out;
  zqwURL::ConstructURL(out, "http://h/@md=d@//a/", (AllCommands)98, &dyn);
  EXPECT_EQ(S(out), "http://h/@md=d@//a/");
  dyn.SetVar("rev1", "4");
  // The buffer still holds the previous URL, so the result also shows that ConstructURL replaces
  // the text and does not append to it.
  zqwURL::ConstructURL(out, "http://h/@md=d@//a/", (AllCommands)22, &dyn);
  EXPECT_EQ(S(out), "http://h/@md=d@//a/?ac=22&rev1=4");
  StrBufDict all;
  // The names go in in another order than they come out, so the builder's own order is what is
  // checked. "path" is left out, "ac" comes from the code and not from the dictionary, and "pw" is
  // written without a value.
  for (const char *n : {"pw", "mx", "sr2", "sr", "rev2", "rev1", "arg", "fl", "path", "ac"})
    all.SetVar(n, n);
  zqwURL::ConstructURL(out, nullptr, (AllCommands)19, &all);
  EXPECT_EQ(S(out), "?ac=19&fl=fl&arg=arg&rev1=rev1&rev2=rev2&sr=sr&sr2=sr2&mx=mx&pw");
  zqwURL::ConstructURL(out, "b", (AllCommands)10, nullptr);
  EXPECT_EQ(S(out), "b?ac=10");

  zqwStrBuf icon;
  zqwURL::ConstructIcon(icon, "/fileIcon", 16, 16, "File", true);
  EXPECT_EQ(S(icon),
            "<IMG SRC=\"/fileIcon?ac=20\" HEIGHT=\"16\" WIDTH=\"16\" BORDER=\"0\" ALT=\"File\">");
  zqwStrBuf icon2;
  // Different numbers for the two sizes show that the height is passed before the width. The last
  // argument decides whether BORDER is written.
  zqwURL::ConstructIcon(icon2, "/x", 1, 2, "a\"b", false);
  EXPECT_EQ(S(icon2), "<IMG SRC=\"/x?ac=20\" HEIGHT=\"1\" WIDTH=\"2\" ALT=\"a&quot;b\">");
}

TEST(ConstructLocationURL, ArgumentsByCode) {
  StrBufDict dyn;
  // Each argument has its own name as value, so an expected URL shows at once which arguments a
  // code lets through. "arg" passes for none of these codes, 30 drops the base as well, and 98
  // returns the base alone.
  for (const char *n : {"mx", "fl", "rev1", "rev2", "sr", "sr2", "arg"}) dyn.SetVar(n, n);
  struct {
    int code;
    const char *url;
  } cases[] = {
      {22, "B?ac=22&rev1=rev1&rev2=rev2&sr=sr&sr2=sr2"},
      {64, "B?ac=64&rev1=rev1&rev2=rev2&sr=sr&sr2=sr2"},
      {30, "?ac=30&sr=sr"},
      {43, "B?ac=43&mx=mx&fl=fl&rev1=rev1&rev2=rev2&sr=sr&sr2=sr2"},
      {69, "B?ac=69&mx=mx&fl=fl&rev1=rev1&rev2=rev2&sr=sr&sr2=sr2"},
      {83, "B?ac=83&sr=sr"},
      {98, "B"},
      {79, "B?ac=79"},
  };
  for (auto &c : cases) {
    StrBuf out;
    zqwURL::ConstructLocationURL(out, "B", (AllCommands)c.code, &dyn);
    EXPECT_EQ(S(out), c.url) << c.code;
  }
}

// Values with every character that ends or changes a part of a URL.
const char *const kHostile[] = {
    "a@b",        "a&b=c",       "x#frag",      "what?ac=1",       "100%",
    "%41",        "caf\xe9\xff", "two  blanks", "quote\"<script>", "semi;colon",
    "line\nfeed", "tab\tend",    "/slash/",     "plus+sign",       "~[]{}|^`'",
};

class BuilderRoundTrip : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, but within one test the same object serves all the
  // hostile values, so anything it kept from one value would show up with the next.
  zqwURL url;
};

TEST_F(BuilderRoundTrip, CreateBaseAndNodeKeepsEveryStateValue) {
  for (const char *v : kHostile) {
    StrBufDict state;
    state.SetVar("md", "d");
    state.SetVar("cd", v);
    state.SetVar("cl", v);
    state.SetVar("u", v);
    state.SetVar("sr", v);
    state.SetVar("pat", v);
    state.SetVar("bogus", "dropped");
    StrBuf base, node;
    // The value stands in both the directory and the file name. For "a@b" the path is
    // "//depot/a@b/fa@b", whose node begins before the first "@": the directory part is "//depot/"
    // and the node is "a@b/fa@b".
    std::string path = std::string("//depot/") + v + "/f" + v;
    url.CreateBaseAndNode(base, node, "h:1", path.c_str(), &state, true, true);
    ASSERT_EQ(std::string(base.Text(), 9), "http://h:") << v;
    StrBuf linked(base.Text() + 10);  // the server-relative part
    EXPECT_EQ(linked[0], '/');
    StrBufDict back, dyn;
    // A real query behind the base shows whether a value such as "what?ac=1" was escaped. A bare
    // "?" in it would start the query too early and "ac" would not be 30.
    linked.Append("?ac=30");
    zqwURL::ParseURL(linked, &back, &dyn);
    for (const char *n : {"cd", "cl", "u", "sr", "pat"}) EXPECT_EQ(S(back.GetVar(n)), v) << n;
    EXPECT_EQ(S(back.GetVar("md")), "d");
    EXPECT_EQ(S(back.GetVar("bogus")), "<none>");
    // "c" was never put into the state; the builder adds it, with as many characters as
    // NewCacheBuster makes.
    EXPECT_EQ(S(back.GetVar("c")).size(), 3u);
    EXPECT_EQ(S(dyn.GetVar("ac")), "30") << v;
    // The base ends with the path's directory part; the node is the rest.
    EXPECT_STREQ(node.Text(), zqwURL::GetNodeLocation(path.c_str(), true)) << v;
    std::string dir = path.substr(0, path.size() - S(node).size());
    EXPECT_EQ("/" + S(dyn.GetVar("path")), dir) << v;
    // Nothing in it may end a header or an attribute.
    for (char c : std::string(base.Text()))
      EXPECT_TRUE(c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '#') << v;
  }
}

TEST_F(BuilderRoundTrip, SetNewBaseAndLinks) {
  for (const char *v : kHostile) {
    StrBufDict state;
    state.SetVar("md", "d");
    state.SetVar("cd", "//x/");
    state.SetVar("cdf", "old");
    state.SetVar("rev1", "4");
    state.SetVar("pc", "");
    StrBuf out;
    // The third argument says whether the dictionary takes the change, and the last whether "c" is
    // added. With both false, the new "cdf" appears only in the URL, and the old value is checked
    // in the dictionary below.
    url.SetNewBase(out, &state, false, StrRef("//x/"), "cdf", v, false);
    StrBufDict dyn;
    dyn.SetVar("arg", v);
    dyn.SetVar("rev2", v);
    StrBuf link;
    zqwURL::ConstructURL(link, out.Text(), (AllCommands)22, &dyn);
    StrBufDict back, backDyn;
    zqwURL::ParseURL(link, &back, &backDyn);
    EXPECT_EQ(S(back.GetVar("cdf")), v);
    EXPECT_EQ(S(back.GetVar("rev1")), "4");
    EXPECT_EQ(S(back.GetVar("pc")), "<none>");  // empty arguments are left out
    EXPECT_EQ(S(backDyn.GetVar("arg")), v);
    EXPECT_EQ(S(backDyn.GetVar("rev2")), v);
    EXPECT_EQ(S(backDyn.GetVar("path")), "/x/");
    EXPECT_EQ(S(state.GetVar("cdf")), "old");  // no update asked

    // A new node path, with the dictionary taking the change.
    std::string p = std::string("//d/") + v;
    // The name "path" replaces the node path itself and not a state variable, so the "//x/" passed
    // beside it does not show in the result.
    url.SetNewBase(out, &state, true, StrRef("//x/"), "path", p.c_str(), true);
    zqwURL::ParseURL(out, &back, &backDyn);
    EXPECT_EQ("/" + S(backDyn.GetVar("path")), p);
    EXPECT_EQ(S(back.GetVar("c")).size(), 3u);
  }
  // Removing an argument, with and without update.
  StrBufDict state;
  state.SetVar("md", "c");
  state.SetVar("pat", "*.c");
  StrBuf out;
  // A null value removes the argument. As the update is asked for, "pat" is gone from the
  // dictionary too and stays out of the next URL.
  url.SetNewBase(out, &state, true, StrRef("a"), "pat", nullptr, false);
  EXPECT_EQ(S(out), "/@md=c@/a");
  EXPECT_EQ(S(state.GetVar("pat")), "<none>");
  url.SetNewBase(out, &state, true, StrRef("//a"), "md", nullptr, false);
  // With the last state variable removed, both "@" signs remain around an empty section. The path
  // "//a" keeps its slashes, while "a" above was given one.
  EXPECT_EQ(S(out), "/@@//a");
}

TEST(HeaderSafeURL, NothingCanEndTheLine) {
  // The text holds a NUL, so its length is taken from sizeof, less the closing NUL. Measured as a
  // C string it would end after "x".
  static const char in[] = "http://h/@cd=a\r\nSet-Cookie: x\0y\x7f\xe9 %41";
  StrBuf out;
  zqwURL::HeaderSafeURL(StrRef(in, (int)sizeof in - 1), out);
  // CR becomes "%0D", LF and NUL are dropped, and blanks and bytes outside printable ASCII are
  // escaped. "%41" passes unchanged, so a URL that is already escaped is not escaped twice.
  EXPECT_EQ(S(out), "http://h/@cd=a%0DSet-Cookie:%20xy%7F%E9%20%41");
}

}  // namespace
