// Escaping and templates of page text.

#include "zqwstrbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string S(const StrPtr &s) {
  return std::string(s.Text(), (size_t)s.Length());
}

// The length is passed explicitly so that a zero byte inside the input reaches EscapeHTML instead
// of ending the string.
std::string Html(const std::string &in) {
  zqwStrBuf b;
  b.EscapeHTML(StrRef(in.data(), (int)in.size()));
  return S(b);
}

TEST(EscapeHTML, EntitiesForMarkupCharactersAndHighBytes) {
  // High bytes become decimal references and must be read as unsigned: 0xE9 gives 233, where a
  // signed char would give -23. The single quote is left alone, so an attribute that holds escaped
  // text has to be put in double quotes.
  struct {
    std::string in, out;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"q\" & 'x'", "&quot;q&quot; &amp; 'x'"},
      {"\xe9", "&#233;"},
      {"\x80\xff", "&#128;&#255;"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
      {"plain text 100%", "plain text 100%"},
  };
  for (auto &c : cases) EXPECT_EQ(Html(c.in), c.out) << c.in;
}

TEST(EscapeURL, EscapesTheTableAndLeavesTheRest) {
  zqwStrBuf b;
  b.EscapeURL(StrRef("a b;c"));
  EXPECT_EQ(S(b), "a b%3Bc");
  zqwStrBuf all;
  all.EscapeURL(StrRef(";<>\"%{}|^~[]`&?#+\xe9"));
  // The characters that structure a URL, such as "&", "?" and "#", pass through, as do spaces and
  // high bytes. This suits a whole URL; for a single name AppendHref encodes more.
  EXPECT_EQ(S(all), "%3B%3C%3E%22%25%7B%7D%7C%5E%7E%5B%5D%60&?#+\xe9");
  zqwStrBuf none;
  none.AppendEscapedURL(StrBuf());
  EXPECT_EQ(S(none), "");
}

TEST(TextHelpers, UnescapeAmpAndQuotes) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"%41%42c", "ABc"}, {"%4", "%4"},     {"%zz1", "%zz1"},
      {"100%", "100%"},   {"%2f%2F", "//"}, {"a%%41", "a%A"},
  };
  for (auto &c : cases) {
    StrBuf out;
    zqwStrBuf::UnescapeURL(StrRef(c.in), out);
    EXPECT_EQ(S(out), c.out) << c.in;
  }
  StrBuf amp, dq;
  zqwStrBuf::EscapeAmp(StrRef("a&b&"), amp);
  zqwStrBuf::EscapeDQuotes(StrRef("\"x\""), dq);
  EXPECT_EQ(S(amp), "a%26b%26");
  EXPECT_EQ(S(dq), "%22x%22");
}

TEST(AppendHref, NamesNeverBecomeSchemesOrHosts) {
  struct {
    // A colon before the first slash would make a browser read the name as a scheme, and two
    // leading slashes as a host, so both get "./" in front. In "dir/a:b" the colon comes after a
    // slash and needs nothing. "&" turns into an entity, as the result goes into an HTML
    // attribute.
    const char *name, *href;
  } cases[] = {
      {"file.c", "file.c"},
      {"javascript:alert(1)", "./javascript:alert(1)"},
      {"JavaScript:x/y", "./JavaScript:x/y"},
      {"dir/a:b", "dir/a:b"},
      {"//evil.example/x", ".///evil.example/x"},
      {"a b#c?d%e", "a%20b%23c%3Fd%25e"},
      {"\"><script>", "%22%3E%3Cscript%3E"},
      {"a&b", "a&amp;b"},
      {"caf\xe9", "caf%E9"},
  };
  for (auto &c : cases) {
    zqwStrBuf b;
    b.AppendHref(StrRef(c.name));
    EXPECT_EQ(S(b), c.href) << c.name;
  }
}

TEST(Markup, TextIsEscapedAndMarkupIsNot) {
  zqwStrBuf b;
  StrBuf evil("<b>");
  // A literal without the _html suffix is text, so "&" comes out as "&amp;".
  b << "<TD>"_html << evil << "</TD>"_html << 42 << "&" << zqwHtml::Trusted(StrRef("<I>"));
  EXPECT_EQ(S(b), "<TD>&lt;b&gt;</TD>42&amp;<I>");
  zqwStrBuf c("<P>"_html);
  // Adding one buffer to another must not escape again, or "&lt;" would become "&amp;lt;".
  c << b;
  EXPECT_EQ(S(c), "<P><TD>&lt;b&gt;</TD>42&amp;<I>");
}

// Each test gets a fresh fixture and so starts with no variables set.
class Templates : public ::testing::Test {
 protected:
  std::string Expand(zqwHtml tmpl) {
    zqwStrBuf b;
    b.Expand(tmpl, vars);
    return S(b);
  }
  StrBufDict vars;
};

TEST_F(Templates, HolesAndLiterals) {
  vars.SetVar("v", "a<b");
  vars.SetVar("desc", "x");
  vars.SetVar("user", "bob");
  vars.SetVar("client", "ws&1");
  EXPECT_EQ(Expand("%%d"_html), "%d");
  EXPECT_EQ(Expand("100%"_html), "100%");
  EXPECT_EQ(Expand("%v%"_html), "a&lt;b");
  EXPECT_EQ(Expand("%missing%"_html), "");
  // The text after "?" stands in for a missing variable only; desc is set, so its value "x" would
  // be expected to matter, yet the hole yields nothing.
  EXPECT_EQ(Expand("%desc?(none)%"_html), "");
  EXPECT_EQ(Expand("%nodesc?(none)%"_html), "(none)");
  EXPECT_EQ(Expand(" by %user%@%client%"_html), " by bob@ws&amp;1");
  EXPECT_EQ(Expand("a %v% b % c"_html), "a a&lt;b b % c");
  EXPECT_EQ(Expand("<B>%v%</B>%%"_html), "<B>a&lt;b</B>%");
}

TEST_F(Templates, DatesInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  vars.SetVar("time", "0");
  vars.SetVar("neg", "-5");
  vars.SetVar("t", "1000000000");
  // The date format writes "*" where strftime has "%", because a "%" would close the hole; "**"
  // gives one star.
  EXPECT_EQ(Expand("%time@*Y/*m/*d%"_html), "1970/01/01");
  EXPECT_EQ(Expand("%neg@*Y/*m/*d%"_html), "");
  EXPECT_EQ(Expand("%gone@*Y%"_html), "");
  EXPECT_EQ(Expand("%gone@*Y?never%"_html), "never");
  EXPECT_EQ(Expand("%t@*Y?never%"_html), "2001");
  EXPECT_EQ(Expand("%t@**%"_html), "*");
  EXPECT_EQ(Expand(" on %t@*m/*d/*Y% by"_html), " on 09/09/2001 by");
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  // Time 0 is still 19:00 on 31 December 1969 in a zone five hours behind UTC. The zone belongs to
  // the process, so it is set back afterwards.
  EXPECT_EQ(Expand("%time@*Y/*m/*d%"_html), "1969/12/31");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(Templates, IndexedNames) {
  vars.SetVar("depotFile", 0, "//a");
  vars.SetVar("depotFile", 1, "//b<");
  vars.SetVar("erev", 1, 2, "#3");
  zqwStrBuf b;
  b.ExpandList("%depotFile%,"_html, vars, 0).ExpandList("%depotFile%"_html, vars, 1);
  EXPECT_EQ(S(b), "//a,//b&lt;");
  zqwStrBuf c;
  // No erev is set for 0 and 2, so that hole is empty.
  c.ExpandArray("[%erev%]"_html, vars, 1, 2).ExpandArray("[%erev%]"_html, vars, 0, 2);
  EXPECT_EQ(S(c), "[#3][]");
}

TEST_F(Templates, HolesOpeningALinkAreLinks) {
  vars.SetVar("name", "javascript:alert(1)");
  vars.SetVar("file", "a b#1");
  vars.SetVar("Email", "x\"@y");
  EXPECT_EQ(Expand("<A HREF=\"%name%\">%name%</A>"_html),
            "<A HREF=\"./javascript:alert(1)\">javascript:alert(1)</A>");
  EXPECT_EQ(Expand("<img src=\"%file%\">"_html), "<img src=\"a%20b%231\">");
  // This hole does not open the attribute value, so it gets plain HTML escaping: no "./" and no
  // %22.
  EXPECT_EQ(Expand("<A HREF=\"mailTo:%Email%\">"_html), "<A HREF=\"mailTo:x&quot;@y\">");
}

}  // namespace
