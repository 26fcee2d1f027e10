// Form definitions: decoding, encoding, lookups and value checks.
#include "spec.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

using testutil::ErrText;

// Copies by length rather than up to a NUL, so a stray NUL in the encoding would show up in the
// comparison.
std::string Encoded(const Spec &s) {
  StrBuf b;
  s.Encode(&b);
  return std::string(b.Text(), b.Length());
}

std::string Str(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

// A single ';' parts the items of a field and ';;' ends the field; the first item is the tag. The
// fields avoid the default code, which is the position, by giving codes from 101 up.
const char *kJobDef =
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
    "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;"
    "type:date;ro;len:20;pre:$now;;Description;code:105;type:text;rq;pre:$blank;;";

TEST(SpecDefinition, DecodesTheJobDefinition) {
  Spec s(kJobDef, "# comment\n");
  ASSERT_EQ(s.Count(), 5);
  EXPECT_EQ(Str(s.GetComment()), "# comment\n");

  // None of the fields has an opt item, so opt comes from the flags: rq gives SDO_REQUIRED, and ro
  // without rq gives SDO_ALWAYS. A preset does not change that, as Status, User and Date show. A
  // field without len gets 0, and one without type is a word.
  struct Want {
    const char *tag;
    int code, type, opt, rq, ro, len;
    const char *pre, *val;
  } want[] = {
      {"Job", 101, SDT_WORD, SDO_REQUIRED, 1, 0, 32, "", ""},
      {"Status", 102, SDT_SELECT, SDO_REQUIRED, 1, 0, 10, "open", "open/suspended/closed"},
      {"User", 103, SDT_WORD, SDO_REQUIRED, 1, 0, 32, "$user", ""},
      {"Date", 104, SDT_DATE, SDO_ALWAYS, 0, 1, 20, "$now", ""},
      {"Description", 105, SDT_TEXT, SDO_REQUIRED, 1, 0, 0, "$blank", ""},
  };
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(want[i].tag);
    SpecElem *el = s.Get(i);
    EXPECT_EQ(Str(el->tag), want[i].tag);
    EXPECT_EQ(el->code, want[i].code);
    EXPECT_EQ(el->type, want[i].type);
    EXPECT_EQ(el->opt, want[i].opt);
    EXPECT_EQ(el->rq, want[i].rq);
    EXPECT_EQ(el->ro, want[i].ro);
    EXPECT_EQ(el->maxLength, want[i].len);
    EXPECT_EQ(Str(el->preset), want[i].pre);
    EXPECT_EQ(Str(el->values), want[i].val);
    // No field in the definition has a words item, so each one falls back to one word.
    EXPECT_EQ(el->nWords, 1);
    EXPECT_EQ(el->index, i);
  }
  // Valid positions run from 0 to Count() - 1; outside them Get answers null at both ends, so 5 is
  // the first one past the last field.
  EXPECT_EQ(s.Get(5), nullptr);
  EXPECT_EQ(s.Get(-1), nullptr);
}

// One field per row: its definition, and what it decodes to and encodes as.
TEST(SpecDefinition, FieldsDecodeAndEncode) {
  // Where opt is not given it is worked out: rq makes it required even beside ro, ro alone makes
  // it always, and a preset alone makes it once. Once also turns ro on, which is why "P;pre:x;;"
  // encodes as "P;opt:once;ro;pre:x;;". The encoding spells the worked-out option, while optional,
  // the word type and a word count of 1 are left out.
  struct Case {
    const char *def;
    int type, opt, rq, ro, words;
    const char *encoded;  // when the field is at position 0
  } cases[] = {
      {"Tag;;", SDT_WORD, SDO_OPTIONAL, 0, 0, 1, "Tag;;"},
      {"Tag", SDT_WORD, SDO_OPTIONAL, 0, 0, 1, "Tag;;"},
      {"Tag;", SDT_WORD, SDO_OPTIONAL, 0, 0, 1, "Tag;;"},
      {"S;type:select;val:a/b;;", SDT_SELECT, SDO_OPTIONAL, 0, 0, 1, "S;type:select;val:a/b;;"},
      {"R;ro;;", SDT_WORD, SDO_ALWAYS, 0, 1, 1, "R;opt:always;ro;;"},
      {"P;pre:x;;", SDT_WORD, SDO_ONCE, 0, 1, 1, "P;opt:once;ro;pre:x;;"},
      {"Q;rq;ro;;", SDT_WORD, SDO_REQUIRED, 1, 1, 1, "Q;opt:required;rq;ro;;"},
      {"D;opt:default;pre:x;;", SDT_WORD, SDO_DEFAULT, 0, 0, 1, "D;opt:default;pre:x;;"},
      {"O;opt:once;;", SDT_WORD, SDO_ONCE, 0, 1, 1, "O;opt:once;ro;;"},
      {"Jobs;type:wlist;words:2;len:32;code:8;;", SDT_WLIST, SDO_OPTIONAL, 0, 0, 2,
       "Jobs;code:8;type:wlist;words:2;len:32;;"},
      // Items in any order; unknown names are ignored.
      {"X;len:5;junk:1;zz;type:llist;;", SDT_LLIST, SDO_OPTIONAL, 0, 0, 1, "X;type:llist;len:5;;"},
      {"W;words:10;;", SDT_WORD, SDO_OPTIONAL, 0, 0, 10, "W;words:10;;"},
      // The word count is written only for types that have words.
      {"L;type:line;words:3;;", SDT_LINE, SDO_OPTIONAL, 0, 0, 3, "L;type:line;;"},
      {"B;type:bulk;;", SDT_BULK, SDO_OPTIONAL, 0, 0, 1, "B;type:bulk;;"},
      {"T;type:date;;", SDT_DATE, SDO_OPTIONAL, 0, 0, 1, "T;type:date;;"},
      {"V;pre:a:b;;", SDT_WORD, SDO_ONCE, 0, 1, 1, "V;opt:once;ro;pre:a:b;;"},
  };
  // Each definition goes into an empty Spec, so its field lands at position 0. An omitted code is
  // then 0 and stays out of the encoding, while code:8 differs from the position and is written.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.def);
    Spec s;
    Error e;
    StrRef def(c.def);
    s.Decode(&def, &e);
    ASSERT_FALSE(e.Test()) << ErrText(e);
    ASSERT_EQ(s.Count(), 1);
    SpecElem *el = s.Get(0);
    EXPECT_EQ(el->type, c.type);
    EXPECT_EQ(el->opt, c.opt);
    EXPECT_EQ(el->rq, c.rq);
    EXPECT_EQ(el->ro, c.ro);
    EXPECT_EQ(el->nWords, c.words);
    EXPECT_EQ(Encoded(s), c.encoded);
  }
}

// Three fields come first so that Tag stands at position 3. This tells a code taken from the
// position apart from a plain zero.
TEST(SpecDefinition, EncodesItemsInFixedOrder) {
  Spec s;
  s.Add(StrRef("A"));
  s.Add(StrRef("B"));
  s.Add(StrRef("C"));
  SpecElem *el = s.Add(StrRef("Tag"));
  EXPECT_EQ(el->index, 3);
  EXPECT_EQ(el->code, 3);
  EXPECT_EQ(el->type, SDT_WORD);
  EXPECT_EQ(el->opt, SDO_OPTIONAL);
  StrBuf one;
  // The second argument is the position that the code is compared with: code 3 at position 3 is
  // the default and is left out.
  el->Encode(&one, 3);
  EXPECT_EQ(Str(one), "Tag;;");

  // Code 7 no longer matches position 3, so it now has to be written; each other member also gets
  // a value that differs from its default, so that every item appears.
  el->code = 7;
  el->type = SDT_WLIST;
  el->opt = SDO_DEFAULT;
  el->nWords = 3;
  el->rq = el->ro = 1;
  el->maxLength = 20;
  el->preset.Set("p");
  el->values.Set("a/b");
  one.Clear();
  el->Encode(&one, 3);
  EXPECT_EQ(Str(one), "Tag;code:7;type:wlist;opt:default;words:3;rq;ro;len:20;pre:p;val:a/b;;");
  EXPECT_EQ(Encoded(s), "A;;B;;C;;" + Str(one));
}

// The field is added before its items are checked, so the failing field counts among those kept,
// and decoding stops there: "F;opt:maybe;;B;;" keeps F and never reaches B. Type names must match
// in case. A word count must lie from 1 to 10, and 4294967297 is 2^32 + 1, which would pass as 1
// if it were cut to 32 bits before the check.
TEST(SpecDefinition, BadDefinitionsFail) {
  struct Case {
    const char *def;
    const char *msgs;
    int fieldsKept;
  } cases[] = {
      {"A;;F;type:6;;", "Unknown type '6' for field 'F'.\n", 2},
      {"F;type:Word;;", "Unknown type 'Word' for field 'F'.\n", 1},
      {"F;opt:maybe;;B;;", "Unknown option 'maybe' for field 'F'.\n", 1},
      {"F;type:wlist;words:11;;", "Wrong number of words for field 'F'.\n", 1},
      {"F;words:0;;", "Wrong number of words for field 'F'.\n", 1},
      {"F;words:-3;;", "Wrong number of words for field 'F'.\n", 1},
      {"F;words:x;;", "Wrong number of words for field 'F'.\n", 1},
      {"F;words:4294967297;;", "Wrong number of words for field 'F'.\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.def);
    Spec s;
    Error e;
    StrRef def(c.def);
    s.Decode(&def, &e);
    EXPECT_EQ(ErrText(e), c.msgs);
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(s.Count(), c.fieldsKept);
  }
}

// This constructor takes no Error, so a bad definition prints its message and ends the process
// with status 255; the statement therefore runs in a child process.
TEST(SpecDefinitionDeathTest, ConstantDefinitionMustDecode) {
  EXPECT_EXIT(Spec("A;type:nope;;", ""), ::testing::ExitedWithCode(255),
              "Unknown type 'nope' for field 'A'.");
}

// A second Decode goes on from the fields already there. D is second in its own text but fourth in
// the Spec, so its index and default code are 3. C's code:2 equals its position and so vanishes
// from the encoding.
TEST(SpecDefinition, DecodeAppendsAndCountsPositions) {
  Spec s;
  Error e;
  StrRef one("A;;B;;");
  StrRef two("C;code:2;;D;;");
  s.Decode(&one, &e);
  s.Decode(&two, &e);
  ASSERT_EQ(s.Count(), 4);
  EXPECT_EQ(s.Get(3)->index, 3);
  EXPECT_EQ(s.Get(3)->code, 3);
  EXPECT_EQ(Encoded(s), "A;;B;;C;;D;;");
}

// Tags match in any case but only as a whole, so "Chang" does not find Change. Date has no code
// item and is found by its position, 1. Jobs stands at position 2 but has code 8, so looking up 2
// finds nothing.
TEST(SpecDefinition, FindByTagAndCode) {
  Spec s("Change;rq;ro;len:10;;Date;type:date;ro;len:20;;Jobs;type:wlist;words:2;code:8;;", "");
  Error e;
  EXPECT_EQ(s.Find(StrRef("change"), &e), s.Get(0));
  EXPECT_EQ(s.Find(StrRef("DATE")), s.Get(1));
  EXPECT_EQ(s.Find(8, &e), s.Get(2));
  EXPECT_EQ(s.Find(1), s.Get(1));
  EXPECT_FALSE(e.Test());

  // Without an Error a miss is just a null result; with one, the same miss also records a message.
  EXPECT_EQ(s.Find(StrRef("Chang")), nullptr);  // no error wanted
  EXPECT_EQ(s.Find(StrRef("Chang"), &e), nullptr);
  EXPECT_EQ(ErrText(e), "Unknown field name 'Chang'.\n");
  e.Clear();
  EXPECT_EQ(s.Find(2, &e), nullptr);
  EXPECT_EQ(ErrText(e), "Can't find numbered field in spec.\n");
}

// Both lists are in the order of the SDT_ and SDO_ values, because the loops compare the index
// itself with type and opt. A new name has to go in at the place of its value.
TEST(SpecDefinition, TypeAndOptionNames) {
  const char *types[] = {"word", "wlist", "select", "line", "llist", "date", "text", "bulk"};
  const char *opts[] = {"optional", "default", "required", "once", "always"};
  for (int i = 0; i < 8; i++) {
    SpecElem el;
    Error e;
    el.SetType(types[i], &e);
    EXPECT_EQ(el.type, i);
    EXPECT_STREQ(el.FmtType(), types[i]);
    EXPECT_FALSE(e.Test());
  }
  // One row per option, in the order of opts: required turns on rq, once and always turn on ro,
  // and optional and default leave both off.
  struct {
    int rq, ro;
  } flags[] = {{0, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 1}};
  for (int i = 0; i < 5; i++) {
    SpecElem el;
    Error e;
    el.SetOpt(opts[i], &e);
    EXPECT_EQ(el.opt, i);
    EXPECT_STREQ(el.FmtOpt(), opts[i]);
    EXPECT_EQ(el.rq, flags[i].rq) << opts[i];
    EXPECT_EQ(el.ro, flags[i].ro) << opts[i];
  }
  SpecElem el;
  el.tag.Set("F");
  Error e;
  // Option names, unlike tags in Find, must match in case. A refused name leaves opt at its
  // default.
  el.SetOpt("Required", &e);
  EXPECT_EQ(el.opt, SDO_OPTIONAL);
  EXPECT_EQ(ErrText(e), "Unknown option 'Required' for field 'F'.\n");
}

// A select value is matched against the '/' list in any case and rewritten to the list's spelling,
// so "LOCKED" becomes "locked". A mere prefix such as "lock" fails and stays as it was. An empty
// list lets every value through, and a word field is not held to its list.
TEST(SpecDefinition, CheckValue) {
  struct Case {
    int type;
    const char *values, *in;
    int ok;
    const char *out;
  } cases[] = {
      {SDT_SELECT, "unlocked/locked", "LOCKED", 1, "locked"},
      {SDT_SELECT, "unlocked/locked", "Unlocked", 1, "unlocked"},
      {SDT_SELECT, "unlocked/locked", "lock", 0, "lock"},
      {SDT_SELECT, "unlocked/locked", "", 0, ""},
      {SDT_SELECT, "open/suspended/closed", "closed", 1, "closed"},
      {SDT_SELECT, "", "anything", 1, "anything"},
      {SDT_WORD, "a/b", "c", 1, "c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    SpecElem el;
    el.type = c.type;
    el.values.Set(c.values);
    StrBuf v(c.in);
    EXPECT_EQ(el.CheckValue(v), c.ok);
    EXPECT_EQ(Str(v), c.out);
  }
}

// Encoding then decoding a definition gives the same fields.
TEST(SpecDefinition, RoundTrip) {
  const char *defs[] = {
      kJobDef,
      "Change;rq;ro;len:10;;Date;type:date;ro;len:20;;Client;ro;len:32;;User;ro;len:32;;"
      "Status;ro;len:10;;Description;type:text;rq;;Jobs;type:wlist;words:2;len:32;code:8;;"
      "Files;type:llist;len:64;;",
      "Fields;type:wlist;words:5;rq;;Values;type:wlist;words:2;code:5;;"
      "Presets;type:wlist;words:2;code:6;;Comments;type:text;code:7;;",
      "A;type:bulk;opt:default;pre:x y;;B;type:select;words:3;val:1/2/3;code:0;;",
  };
  for (const char *d : defs) {
    SCOPED_TRACE(d);
    Spec a(d, "");
    std::string e1 = Encoded(a);
    Spec b(e1.c_str(), "");
    // Stops the test on a mismatch, as the loop below would otherwise follow a null from Get.
    ASSERT_EQ(a.Count(), b.Count());
    for (int i = 0; i < a.Count(); i++) {
      SpecElem *x = a.Get(i), *y = b.Get(i);
      EXPECT_EQ(Str(x->tag), Str(y->tag));
      EXPECT_EQ(x->type, y->type);
      EXPECT_EQ(x->code, y->code);
      EXPECT_EQ(x->opt, y->opt);
      EXPECT_EQ(x->rq, y->rq);
      EXPECT_EQ(x->ro, y->ro);
      EXPECT_EQ(x->maxLength, y->maxLength);
      EXPECT_EQ(Str(x->preset), Str(y->preset));
      EXPECT_EQ(Str(x->values), Str(y->values));
      // Encoding drops the count for types without words, as with words:3 on a line field, so it
      // cannot be expected to come back for them.
      if (x->IsWords()) {
        EXPECT_EQ(x->nWords, y->nWords);
      }
    }
    EXPECT_EQ(Encoded(b), e1);
  }
}

// Arbitrary definition text either fails cleanly or decodes to fields whose
// encoding decodes back to the same encoding.
TEST(SpecDefinition, ArbitraryDefinitions) {
  // Whole and broken fragments are mixed, such as "type:" without a name or "words:12" beyond the
  // limit of 10, so that both outcomes turn up.
  const char *pieces[] = {";",         ";;",     ":",       "A",        "type:",    "type:wlist",
                          "type:text", "words:", "words:3", "words:12", "opt:once", "rq",
                          "ro",        "pre:x",  "val:a/b", "code:7",   "len:9",    "x"};
  // The fixed seed makes every run build the same texts, so a failure can be repeated; the
  // unsigned product wraps by definition.
  unsigned seed = 7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper bits, as the low bits of such a generator repeat after short periods.
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; round++) {
    std::string def;
    int n = next() % 12;
    for (int i = 0; i < n; i++) def += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    SCOPED_TRACE(def);
    Spec a;
    Error e;
    StrRef in(def.c_str());
    a.Decode(&in, &e);
    // Past this point e is clean, so it can be used again for the second Decode.
    if (e.Test()) continue;
    std::string e1 = Encoded(a);
    Spec b;
    StrRef in2(e1.c_str());
    b.Decode(&in2, &e);
    ASSERT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(b.Count(), a.Count());
    EXPECT_EQ(Encoded(b), e1);
  }
}

TEST(SpecDefinition, MessageRecords) {
  const ErrorId *ids[] = {&ErrSpec::Field2Many,   &ErrSpec::FieldBadVal,   &ErrSpec::FieldWords,
                          &ErrSpec::FieldMissing, &ErrSpec::FieldBadIndex, &ErrSpec::FieldUnknown,
                          &ErrSpec::FieldTypeBad, &ErrSpec::FieldOptBad,   &ErrSpec::Syntax,
                          &ErrSpec::LineNo};
  // Holds the number of arguments of each message, in step with ids; a change to one array needs
  // the same change in the other. For example, FieldTypeBad takes 2, the type and the field named
  // in its text.
  int argc[] = {1, 2, 1, 1, 0, 1, 2, 2, 1, 1};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(ids[i]->Severity(), E_FAILED);
    EXPECT_EQ(ids[i]->Generic(), 0x01);
    EXPECT_EQ(ids[i]->Subsystem(), 4);
    EXPECT_EQ(ids[i]->SubCode(), 0);
    EXPECT_EQ(ids[i]->ArgCount(), argc[i]) << ids[i]->fmt;
  }
}

}  // namespace
