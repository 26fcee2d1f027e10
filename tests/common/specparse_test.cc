// Form text: the tokenizer, Spec::Parse, Spec::Format and the form data
// bindings.
#include "specparse.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "debug.h"
#include "spec.h"
#include "testutil.h"

namespace {

using testutil::ErrText;

std::string Str(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

// "name=value|" for every variable, in the order they were set.
std::string Dump(StrDict *d) {
  // Walks the variables by index until GetVar answers 0, so the result shows their order as well
  // as their values.
  std::string out;
  StrRef n, v;
  for (int i = 0; d->GetVar(i, n, v); i++) out += Str(n) + "=" + Str(v) + "|";
  return out;
}

// Sets "name=value|..." (values may hold newlines).
void Load(StrDict *d, const std::string &vars) {
  // Every item must hold a '=' and end in '|', as the bar is what moves p on to the next item.
  // Only the first '=' splits, so a value may contain more of them, but no value can contain a
  // bar.
  size_t p = 0;
  while (p < vars.size()) {
    size_t bar = vars.find('|', p);
    std::string item = vars.substr(p, bar - p);
    size_t eq = item.find('=');
    d->SetVar(StrRef(item.substr(0, eq).c_str()), StrRef(item.substr(eq + 1).c_str()));
    p = bar + 1;
  }
}

std::string Format(Spec &s, SpecData *d) {
  StrBuf out;
  s.Format(d, &out);
  return Str(out);
}

void Parse(Spec &s, const std::string &text, SpecData *d, Error *e, int validate) {
  // Spec::Parse takes a writable char pointer, so it gets a copy rather than the caller's text.
  // For an empty string &copy[0] is still valid and points at the NUL.
  std::string copy = text;
  s.Parse(&copy[0], d, e, validate);
}

// The tokens of a text, one letter each and the token text: T(tag) V(value)
// E (end of values); text mode is used for values of tags beginning with 'T'.
std::string Tokens(const char *text, std::string *err = nullptr) {
  std::string copy = text;
  SpecParse ps(&copy[0]);
  Error e;
  StrBuf tok;
  std::string out;
  int textMode = 0;
  // Caps the loop at 100 tokens, so a tokenizer that stopped advancing would fail the comparison
  // instead of hanging the test.
  for (int guard = 0; guard < 100; guard++) {
    int t = ps.GetToken(textMode, &tok, &e);
    // A syntax error ends the loop here too: the failing rows of SyntaxErrors list only the tokens
    // before the error, and the message is picked up from e afterwards.
    if (t == SpecParse::tEOS) break;
    if (t == SpecParse::tTAG) {
      out += "T(" + Str(tok) + ")";
      // The caller picks the mode for the next token, since the tokenizer knows nothing of field
      // types. The choice has to be made between the tag and its value.
      textMode = tok.Length() && tok[0] == 'T';
    } else if (t == SpecParse::tVAL) {
      out += "V(" + Str(tok) + ")";
      // In text mode all lines come back as one value and no end-of-values token follows, so the
      // mode is dropped at once for the next tag.
      if (textMode) textMode = 0;
    } else {
      out += "E";
    }
  }
  if (e.Test()) {
    // Adds the line number as a further message; in the formatted text it comes before the syntax
    // error.
    ps.ErrorLine(&e);
    if (err) *err = ErrText(e);
  }
  return out;
}

TEST(SpecParseTokens, Sequences) {
  // Outside text mode each line is one value, trimmed of blanks at both ends. A '#' later in a
  // line starts a comment, but an indented line beginning with '#' is a value. Double quotes
  // protect '#' and newlines and stay in the token. In text mode one leading tab is taken off each
  // line, so "\t\tsecond" keeps its second tab; blank lines inside stay, those at the end go, and
  // the last line gets a newline if it had none.
  struct Case {
    const char *text, *tokens;
  } cases[] = {
      {"", ""},
      {"A:\tone  \n", "T(A)V(one)E"},
      {"  \n  A:x", "T(A)V(x)E"},
      {"A: x # note\nB: y\n", "T(A)V(x)ET(B)V(y)E"},
      {"A:\n\tone\n \t two \n\nB:\n", "T(A)V(one)V(two)ET(B)E"},
      {"A:\n\t#one\n", "T(A)V(#one)E"},
      {"# c1\n\n# c2\nA: x\n", "T(A)V(x)E"},
      {"A: \"x # y\" z\n", "T(A)V(\"x # y\" z)E"},
      {"A: \"x\ny\"\n", "T(A)V(\"x\ny\")E"},
      {"A: \"open", "T(A)V(\"open)E"},
      {"A: a:b\r\n", "T(A)V(a:b)E"},
      {"A::b\n", "T(A)V(:b)E"},
      {"\"Q\":v\n", "T(\"Q\")V(v)E"},
      {"A:#c\n\tv\n", "T(A)V(v)E"},
      {"T:\n\tl1\n\n\tl2\n\n\nA: x\n", "T(T)V(l1\n\nl2\n)T(A)V(x)E"},
      {"T: first\n\t\tsecond\n", "T(T)V(first\n\tsecond\n)"},
      {"T:\nA: x\n", "T(T)V()T(A)V(x)E"},
      {"T:\n\tlast", "T(T)V(last\n)"},
      {"T:\n\t# kept\n\t\"q\n", "T(T)V(# kept\n\"q\n)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    EXPECT_EQ(Tokens(c.text, &err), c.tokens);
    EXPECT_EQ(err, "");
  }
}

TEST(SpecParseTokens, SyntaxErrors) {
  struct Case {
    const char *text, *tokens, *msgs;
  } cases[] = {
      {"Tag : x\n", "", "Error detected at line 1.\nSyntax error at 'Tag'.\n"},
      {"Ta\tg: x\n", "", "Error detected at line 1.\nSyntax error at 'Ta'.\n"},
      {"Tag\n", "", "Error detected at line 1.\nSyntax error at 'Tag'.\n"},
      {"Tag#x:\n", "", "Error detected at line 1.\nSyntax error at 'Tag'.\n"},
      {"Tag", "", "Error detected at line 1.\nSyntax error at 'Tag'.\n"},
      {"A: x\n\nB", "T(A)V(x)E", "Error detected at line 3.\nSyntax error at 'B'.\n"},
      {"A: x\nB:", "T(A)V(x)ET(B)", "Error detected at line 2.\nSyntax error at 'B'.\n"},
      {"A:\n\tone\nnext line\n", "T(A)V(one)E",
       "Error detected at line 3.\nSyntax error at 'next'.\n"},
      {"A:\n\t", "T(A)", "Error detected at line 2.\nSyntax error at ''.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    EXPECT_EQ(Tokens(c.text, &err), c.tokens);
    EXPECT_EQ(err, c.msgs);
  }
  // A line that starts with ':' is an error wherever it stands.
  std::string err;
  Tokens(":x\n", &err);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves open
  // which text the message quotes.
  EXPECT_EQ(err.rfind("Error detected at line 1.\nSyntax error at '", 0), 0u) << err;
  Tokens("A: x\n:y\n", &err);
  EXPECT_EQ(err.rfind("Error detected at line 2.\nSyntax error at '", 0), 0u) << err;
}

TEST(SpecParseTokens, LinesAndEndOfInput) {
  std::string text = "A: x\n\n\nB:\n\ty\n";
  SpecParse ps(&text[0]);
  Error e;
  StrBuf tok;
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tTAG);
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tVAL);
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tENDVALUES);
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tTAG);
  ps.ErrorLine(&e);
  EXPECT_EQ(ErrText(e), "Error detected at line 4.\n");
  // ErrorLine has put a message into e, which would make the final check of e fail.
  e.Clear();
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tVAL);
  EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tENDVALUES);
  // The end is sticky: the cursor never moves past the NUL.
  for (int i = 0; i < 3; i++) EXPECT_EQ(ps.GetToken(0, &tok, &e), SpecParse::tEOS);
  EXPECT_FALSE(e.Test());
}

TEST(SpecParseTokens, TracesEveryStep) {
  // The state trace appears at level 5 and not at 4. The level belongs to a global object, so it
  // is set back to 0 before the comparison, or later tests would trace as well.
  zqdebug.SetLevel(DT_SPEC, 5);
  testing::internal::CaptureStdout();
  Tokens("A: x\n");
  std::string out = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(DT_SPEC, 0);
  // Each line shows the state, the kind of character met and the action taken. "save start" marks
  // where a token begins, once at 'A' and once at 'x'. After a value, sLOOK reads on to see
  // whether another indented value follows; here it meets the end and closes the values before the
  // last step reports the end of the text.
  EXPECT_EQ(out,
            "x[sSTART][*] -> save start\n"
            "x[sTAG][:] -> return tag\n"
            "x[sTAGV][sp] -> advance\n"
            "x[sTAGV][*] -> save start\n"
            "x[sVAL][nl] -> return value\n"
            "x[sLOOK][nl] -> add newline\n"
            "x[sLOOK][EOS] -> done values\n"
            "x[sSTART][EOS] -> EOS\n");

  zqdebug.SetLevel(DT_SPEC, 4);
  testing::internal::CaptureStdout();
  Tokens("A: x\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  zqdebug.SetLevel(DT_SPEC, 0);
}

// Form data over rows: one vector of words per value of each field code.
class RowData : public SpecData {
 public:
  using SpecData::Get;
  using SpecData::Set;

  // Answers 0 once n is past the last row, which is how a caller learns that a field has no more
  // values. Only as many slots of words are filled as the row has, so the caller must have cleared
  // the rest. The pointers lead into the stored strings and hold only while the row is unchanged.
  int Get(SpecElem *field, int n, const char **words, const char **comment) override {
    // Indexing adds an empty entry for a code not seen before, so an unset field simply has no
    // values.
    auto &vals = rows[field->code];
    if (n < 0 || n >= (int)vals.size()) return 0;
    for (size_t i = 0; i < vals[n].size(); i++) words[i] = vals[n][i].c_str();
    // The comment is kept per field code, so each row of that field gets the same one.
    if (comment && comments.count(field->code)) *comment = comments[field->code].c_str();
    return 1;
  }
  void Set(SpecElem *field, int n, const char **words, Error *) override {
    auto &vals = rows[field->code];
    // Grows the list first so that row n exists; the loop below then relies on a null pointer
    // after the last word.
    if ((int)vals.size() <= n) vals.resize(n + 1);
    for (int i = 0; words[i]; i++) vals[n].push_back(words[i]);
  }

  std::map<int, std::vector<std::vector<std::string>>> rows;
  std::map<int, std::string> comments;
};

// One field of each type, and no code items, so the codes are the positions 0 to 7. Only Name is
// required.
const char *kDef =
    "Name;rq;;Line;type:line;;Words;type:wlist;words:2;;Lines;type:llist;;"
    "Sel;type:select;val:red/green/blue;;Text;type:text;;Date;type:date;;Bulk;type:bulk;;";

TEST(SpecParseForm, Parses) {
  // Variables take the definition's spelling of the tag, so "name:" sets Name, and the two list
  // types add a number counted from 0. Values set before an error stay in the data. With validate
  // off, a select value is stored as typed. Required fields are checked after the whole text,
  // whatever validate is, which is why that message carries no line.
  struct Case {
    const char *text;
    int validate;
    const char *vars, *msgs;
  } cases[] = {
      {"Name:\tjoe  \n\nLine:\tsome text  \n", 1, "Name=joe|Line=some text|", ""},
      {"Name: a\nLines:\n\tone\n\ttwo\n", 1, "Name=a|Lines0=one|Lines1=two|", ""},
      {"Name: a\nLines: zero\n\tone\n", 1, "Name=a|Lines0=zero|Lines1=one|", ""},
      {"Name: a\nWords:\n\tj1 closed\n\tj2 open\n", 1, "Name=a|Words0=j1 closed|Words1=j2 open|",
       ""},
      {"Name: a\nText:\n\tp1\n\n\tp2\n\n\nLine: z\n", 1, "Name=a|Text=p1\n\np2\n|Line=z|", ""},
      {"Name: a\nText: first\n\tsecond\n", 1, "Name=a|Text=first\nsecond\n|", ""},
      {"Name: a\nText:\nLine: x\n", 1, "Name=a|Text=|Line=x|", ""},
      {"Name: a\nBulk:\n\tb1\n\tb2", 1, "Name=a|Bulk=b1\nb2\n|", ""},
      {"# A form.\n#\n\nname: a # note\nDATE: 2001/01/01 10:00:00\n", 1,
       "Name=a|Date=2001/01/01 10:00:00|", ""},
      {"Name: a\nSel: GREEN\n", 1, "Name=a|Sel=green|", ""},
      {"Name: a\nSel: GREEN\n", 0, "Name=a|Sel=GREEN|", ""},
      {"Name: a\nSel: pink\n", 0, "Name=a|Sel=pink|", ""},
      {"Name: a\nSel: pink\n", 1, "Name=a|",
       "Error detected at line 2.\nValue for field 'Sel' must be one of red/green/blue.\n"},
      {"Name: a\nLine: x\n\ty\n", 1, "Name=a|Line=x|",
       "Error detected at line 3.\nToo many entries for field 'Line'.\n"},
      {"Name: a\nName: b\n", 1, "Name=a|",
       "Error detected at line 2.\nToo many entries for field 'Name'.\n"},
      {"Name: a\nText: x\nText: y\n", 1, "Name=a|Text=x\n|",
       "Error detected at line 4.\nToo many entries for field 'Text'.\n"},
      {"Name: a\nNope: x\n", 1, "Name=a|",
       "Error detected at line 2.\nUnknown field name 'Nope'.\n"},
      {"Name: a\nLines:\n\tone\nnot a tag\n", 1, "Name=a|Lines0=one|",
       "Error detected at line 4.\nSyntax error at 'not'.\n"},
      {"Name : a\n", 1, "", "Error detected at line 1.\nSyntax error at 'Name'.\n"},
      {"Line: x\n", 1, "Line=x|", "Missing required field 'Name'.\n"},
      {"Line: x\n", 0, "Line=x|", "Missing required field 'Name'.\n"},
      {"Name:\n", 1, "", "Missing required field 'Name'.\n"},
      {"", 0, "", "Missing required field 'Name'.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Spec s(kDef, "");
    SpecDataTable d;
    Error e;
    Parse(s, c.text, &d, &e, c.validate);
    EXPECT_EQ(Dump(d.Dict()), c.vars);
    EXPECT_EQ(ErrText(e), c.msgs);
  }
}

TEST(SpecParseForm, Formats) {
  // A field without a value is left out unless its option is default, in which case its bare tag
  // is printed. A value that is set but empty also prints the bare tag. One blank line separates
  // fields, and follows the comment when a field comes after it. List and text values go on
  // indented lines below the tag.
  struct Case {
    const char *def, *comment, *vars, *text;
  } cases[] = {
      {"A;;B;opt:default;;C;;L;type:llist;;T;type:text;;", "# c\n", "A=1|L0=x|L1=y|T=t1\nt2\n|",
       "# c\n\nA:\t1\n\nB:\n\nL:\n\tx\n\ty\n\nT:\n\tt1\n\tt2\n"},
      {"A;;B;opt:default;;", "", "A=1|", "A:\t1\n\nB:\n"},
      {"A;;B;;", "", "B=2|", "B:\t2\n"},
      {"A;;", "# only a comment\n", "", "# only a comment\n"},
      {"L;type:wlist;words:2;opt:default;;", "", "", "L:\n"},
      {"T;type:bulk;opt:default;;", "", "", "T:\n"},
      {"T;type:text;;", "", "T=|", "T:\n"},
      {"A;;", "", "A=|", "A:\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.def);
    Spec s(c.def, c.comment);
    SpecDataTable d;
    Load(d.Dict(), c.vars);
    EXPECT_EQ(Format(s, &d), c.text);
  }
}

// Format, parse, format again: the texts and the data agree.
TEST(SpecParseForm, RoundTrip) {
  // The values are ones that could be misread on the way back: a colon in a line, a list entry
  // starting with '#', a quoted newline, and text with a leading tab or blank lines. The variables
  // must be listed in definition order, because Dump shows the order of setting and the parser
  // sets them in the order of the form.
  struct Case {
    const char *def, *comment, *vars;
  } cases[] = {
      {kDef, "# Every type.\n#\n",
       "Name=n1|Line=a line: with colon|Words0=j1 closed|Words1=\"j 2\" open|Lines0=l0|"
       "Lines1=# not a comment|Sel=blue|Text=t1\n\n\tindented\nlast\n|Date=2001/02/03 04:05:06|"
       "Bulk=b1\n|"},
      {kDef, "", "Name=only|"},
      {kDef, "", "Name=\"two\nlines\"|Lines0=\"a # b\" c|"},
      {kDef, "", "Name=n|Text=|Bulk=\n\nafter blanks\n|"},
      {"Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
       "val:open/suspended/closed;;Description;code:105;type:text;rq;;",
       "# A job.\n", "Job=job000001|Status=suspended|Description=Fix it.\nSoon.\n|"},
      {"Protections;type:wlist;words:4;opt:default;;", "",
       "Protections0=super user joe *|Protections1=write group dev //depot/...|"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vars);
    Spec s(c.def, c.comment);
    SpecDataTable d1;
    Load(d1.Dict(), c.vars);
    std::string t1 = Format(s, &d1);

    SpecDataTable d2;
    Error e;
    Parse(s, t1, &d2, &e, 1);
    // A failed parse leaves d2 incomplete, so the comparisons below would only add noise.
    ASSERT_FALSE(e.Test()) << ErrText(e) << t1;
    EXPECT_EQ(Dump(d2.Dict()), Dump(d1.Dict())) << t1;
    EXPECT_EQ(Format(s, &d2), t1);
  }
}

// Arbitrary text never crashes the parser nor reads past its end; every
// outcome is a parsed form or an error with its line.
TEST(SpecParseForm, MalformedTextIsRefusedCleanly) {
  // Mostly characters that steer the tokenizer, plus three letters that are the tags of the second
  // definition, so some texts get past the tag lookup.
  const char alphabet[] = " \t\r\n:#\"aNT";
  const char *defs[] = {kDef, "N;words:2;;T;type:text;;a;type:wlist;words:3;;"};
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int n = next() % 48;
    // The - 1 keeps the array's closing NUL out of the choice; a NUL inside the text would end it
    // early.
    for (int i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    Spec s(defs[round % 2], "");
    Error e;
    // Rounds 0 and 1 of every four use the dictionary, and 2 and 3 the word rows, so both kinds of
    // form data meet both definitions. The lowest bit picks the definition and the validate flag
    // together.
    if (round % 4 < 2) {
      SpecDataTable d;
      Parse(s, text, &d, &e, round & 1);
    } else {
      RowData d;
      Parse(s, text, &d, &e, round & 1);
    }
    // A missing required field belongs to no line, so it is the one error exempt from the check
    // below.
    if (e.Test() && !e.CheckId(ErrSpec::FieldMissing)) {
      StrBuf last;
      // The line message is added after the error it belongs to, so it is the last one in the
      // Error.
      e.FmtOne(e.GetErrorCount() - 1, &last);
      EXPECT_EQ(Str(last).rfind("Error detected at line ", 0), 0u) << text;
    }
  }
}

// Formatting into a dictionary gives back the same variables, with lists numbered from 0 again; E
// has no value and so gets no variable.
TEST(SpecParseForm, FormatsIntoDictionary) {
  Spec s("A;;L;type:wlist;words:2;;T;type:text;;E;;", "");
  SpecDataTable d;
  Load(d.Dict(), "A=1|L0=x y|L1=z w|T=t\n|");
  StrBufDict out;
  s.Format(&d, &out);
  EXPECT_EQ(Dump(&out), "A=1|L0=x y|L1=z w|T=t\n|");
}

TEST(SpecParseForm, TableUsesGivenDictionary) {
  Spec s("A;;L;type:llist;;", "");
  StrBufDict mine;
  // The table writes straight into the caller's dictionary, so the results can be read from it
  // without going through the table.
  SpecDataTable d(&mine);
  EXPECT_EQ(d.Dict(), &mine);
  Error e;
  Parse(s, "A: 1\nL:\n\tx\n", &d, &e, 1);
  EXPECT_EQ(Dump(&mine), "A=1|L0=x|");
}

TEST(SpecWordsTest, SplitAndJoin) {
  // Blanks and tabs part words, and quotes hold a word together and are taken off. A closing quote
  // ends the word even without a blank, so "ab"cd is two words. An open quote runs to the end of
  // the line. Join puts quotes only around words that are empty or contain a blank or tab, so the
  // joined line can differ from the original.
  struct Case {
    const char *line;
    int count;
    std::vector<std::string> words;
    const char *joined;
  } cases[] = {
      {"a \"b c\" d", 3, {"a", "b c", "d"}, "a \"b c\" d"},
      {"", 0, {}, ""},
      {"  x \t ", 1, {"x"}, "x"},
      {"\"\" y", 2, {"", "y"}, "\"\" y"},
      {"\"open quote", 1, {"open quote"}, "\"open quote\""},
      {"\"ab\"cd", 2, {"ab", "cd"}, "ab cd"},
      {"\"t\tab\"", 1, {"t\tab"}, "\"t\tab\""},
      {"1 2 3 4 5 6 7 8 9 10",
       10,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "1 2 3 4 5 6 7 8 9 10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    SpecWords w;
    w.Set(c.line);
    ASSERT_EQ(w.Split(), c.count);
    EXPECT_FALSE(w.Overflow());
    for (int i = 0; i < c.count; i++) EXPECT_EQ(w.wv[i], c.words[i]);
    // A null pointer closes the list, which with ten words sits in slot 10, so the array needs
    // eleven slots.
    EXPECT_EQ(w.wv[c.count], nullptr);

    SpecWords j;
    // Takes over w's pointers, not copies of the words, including the closing null; w has to stay
    // as it is until Join has run.
    for (int i = 0; i <= c.count; i++) j.wv[i] = w.wv[i];
    j.Join(c.count);
    EXPECT_EQ(Str(j), c.joined);
  }
}

TEST(SpecWordsTest, BoundsOfTheWordArray) {
  SpecWords w;
  // Eleven words against room for ten: Split fills ten, reports the rest through Overflow and
  // still leaves the null in slot 10.
  w.Set("1 2 3 4 5 6 7 8 9 10 11");
  EXPECT_EQ(w.Split(), 10);
  EXPECT_TRUE(w.Overflow());
  EXPECT_EQ(w.wv[10], nullptr);

  // Join stops at a missing word and never reads past the array.
  SpecWords j;
  j.wv[0] = "a";
  j.wv[1] = "b";
  j.Join(5);
  EXPECT_EQ(Str(j), "a b");
  SpecWords k;
  // All ten slots are filled, so the limit has to come from the array's size, not from the count
  // of 200.
  for (int i = 0; i < 10; i++) k.wv[i] = "w";
  k.Join(200);
  EXPECT_EQ(Str(k), "w w w w w w w w w w");
}

TEST(SpecDataTest, WordFieldsSplitAndJoin) {
  // Jobs has code 8; the others take their positions, so Change is 0, Desc 2 and Ten 3. These are
  // the keys into rows below.
  Spec s("Change;;Jobs;type:wlist;words:2;code:8;;Desc;type:text;;Ten;words:10;;", "");
  RowData d;
  Error e;
  Parse(s, "Change: 12\nJobs:\n\tjob1 closed\n\t\"my job\" open\nDesc:\n\tline one\n", &d, &e, 1);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ(d.rows[0], (std::vector<std::vector<std::string>>{{"12"}}));
  EXPECT_EQ(d.rows[8],
            (std::vector<std::vector<std::string>>{{"job1", "closed"}, {"my job", "open"}}));
  // Text is not split: the whole value, blanks and newline included, arrives as a single word.
  EXPECT_EQ(d.rows[2], (std::vector<std::vector<std::string>>{{"line one\n"}}));

  d.comments[8] = "fixed";
  // The row's comment follows its words after a tab and "# ", and "my job" gets its quotes back
  // because it contains a blank.
  EXPECT_EQ(Format(s, &d),
            "Change:\t12\n\nJobs:\n\tjob1 closed\t# fixed\n\t\"my job\" open\t# fixed\n\n"
            "Desc:\n\tline one\n");

  struct Case {
    // The number of words must match the definition exactly, neither fewer nor more. Change has no
    // words item and so takes one. Eleven words for Ten are refused rather than cut to the ten
    // that fit.
    const char *text, *msgs;
  } bad[] = {
      {"Jobs:\n\tjob1\n", "Error detected at line 2.\nWrong number of words for field 'Jobs'.\n"},
      {"Jobs:\n\ta b c\n", "Error detected at line 2.\nWrong number of words for field 'Jobs'.\n"},
      {"Change: a b\n", "Error detected at line 1.\nWrong number of words for field 'Change'.\n"},
      {"Ten: 1 2 3 4 5 6 7 8 9 10 11\n",
       "Error detected at line 1.\nWrong number of words for field 'Ten'.\n"},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.text);
    RowData r;
    Error err;
    Parse(s, c.text, &r, &err, 1);
    EXPECT_EQ(ErrText(err), c.msgs);
    // A line with the wrong count is refused before Set is called, so no partial row is left
    // behind.
    EXPECT_TRUE(r.rows[8].empty());
  }
  RowData r;
  Parse(s, "Ten: 1 2 3 4 5 6 7 8 9 10\n", &r, &e, 1);
  EXPECT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ(r.rows[3].at(0).size(), 10u);
}

TEST(SpecDataTest, GetLineWithMissingWords) {
  Spec s("Jobs;type:wlist;words:3;;L;type:line;;", "");
  RowData d;
  // The row has two words where the field wants three. Joining stops at the missing one, so the
  // line has no trailing blank or empty quotes.
  d.rows[0] = {{"only", "two"}};
  // One row without words is still a value: it gives an empty line, whereas a row that does not
  // exist gives null.
  d.rows[1] = {{}};
  const char *cmt = nullptr;
  StrPtr *line = d.GetLine(s.Get(0), 0, &cmt);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(Str(*line), "only two");
  EXPECT_EQ(d.GetLine(s.Get(0), 1, &cmt), nullptr);
  line = d.GetLine(s.Get(1), 0, &cmt);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(Str(*line), "");
}

TEST(SpecDataTest, SetLineAcceptsItsOwnLine) {
  Spec s("Jobs;type:wlist;words:2;;", "");
  RowData d;
  d.rows[0] = {{"a b", "c"}};
  const char *cmt = nullptr;
  StrPtr *line = d.GetLine(s.Get(0), 0, &cmt);
  Error e;
  // Passes the line GetLine just returned back into the same object. Row 1 must receive both words
  // intact, with "a b" still one word, even though source and target share the object.
  d.SetLine(s.Get(0), 1, line, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ(d.rows[0].at(1), (std::vector<std::string>{"a b", "c"}));
}

// The base class Set reports through the Error it is given, so the parse returns normally with a
// fatal error, and the line number is still added.
TEST(SpecDataTest, BaseWithoutRowsFails) {
  Spec s("A;;", "");
  SpecData d;
  Error e;
  Parse(s, "A: x\n", &d, &e, 1);
  EXPECT_EQ(e.GetSeverity(), E_FATAL);
  EXPECT_EQ(ErrText(e), "Error detected at line 1.\nSpecData::Set called!\n");
}

// Get has no Error parameter to report through, so the base version prints its message and ends
// the process with status 255; the block therefore runs in a child process.
TEST(SpecDataDeathTest, BaseGetEndsTheProcess) {
  Spec s("A;;", "");
  EXPECT_EXIT(
      {
        SpecData d;
        StrBuf out;
        s.Format(&d, &out);
      },
      ::testing::ExitedWithCode(255), "SpecData::Get called!");
}

}  // namespace
