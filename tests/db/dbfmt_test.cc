/*
 * Checks the conversions between stored numeric codes and the text users type or read, along with
 * the rules for identifiers, integration codes and password digests. Most tests walk a table of
 * input, expected value and expected message, and give each row a fresh Error so that one refusal
 * can't leak into the next. Parsers report failure through that Error, and Msg turns it into text
 * for an exact comparison. A returned 0 alone proves nothing, since it is also the value of legal
 * words such as "default" and "none".
 */
#include "dbfmt.h"

#include <gtest/gtest.h>

#include <string>

// An Error with nothing in it formats to the empty string, which the number table relies on for
// its accepted rows.
static std::string Msg(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

// Formatting is not the inverse of parsing: where a code has an older one-word name, that name is
// printed. "binary+x" parses to 0x0303 and comes back as "xbinary", while "text+w" (0x1000) has no
// such name and returns unchanged.
TEST(DbFmtFileType, ParseAndFormat) {
  struct {
    const char *text;
    int type;
    const char *fmt;
  } cases[] = {
      {"binary+x", 0x0303, "xbinary"}, {"text+kx", 0x0220, "kxtext"},
      {"text+ko", 0x0010, "text+ko"},  {"text", 0x0000, "text"},
      {"ktext", 0x0020, "ktext"},      {"binary+F", 0x0101, "ubinary"},
      {"text+w", 0x1000, "text+w"},    {"binary+S", 0x0104, "binary+S"},
      {"apple", 0x0D03, "apple"},      {"text+lm", 0x2040, "text+lm"},
  };
  for (auto &c : cases) {
    Error e;
    EXPECT_EQ(ParseFileType(StrRef(c.text), &e), c.type) << c.text;
    EXPECT_FALSE(e.Test()) << c.text << Msg(e);
    EXPECT_STREQ(FmtFileType(c.type), c.fmt) << c.text;
  }
  EXPECT_STREQ(FmtFileType(0x0900), "unset");
}

// Messages are compared whole, closing newline included, so a change of wording must be made here
// too. "texty" shows that starting with a valid base type is not enough.
TEST(DbFmtFileType, Refusals) {
  struct {
    const char *text;
    const char *msg;
  } cases[] = {
      {"binary+CF", "Only one storage modifier +C +D +F or +S allowed on 'binary+CF'.\n"},
      {"symlink+x",
       "Disallowed modifier (executable symlinks) on 'symlink+x'; see 'zq help filetypes'.\n"},
      {"text+q", "Invalid file type modifier on 'text+q'; see 'zq help filestypes'.\n"},
      {"texty", "Invalid file type 'texty'; see 'zq help filetypes'.\n"},
  };
  for (auto &c : cases) {
    Error e;
    ParseFileType(StrRef(c.text), &e);
    EXPECT_EQ(Msg(e), c.msg);
  }
}

TEST(DbFmtOptions, FirstWordWins) {
  Error e;
  // Bit 8 is the locked option; the mask keeps the other option bits out of the comparison.
  EXPECT_EQ(ParseOptions(StrRef("locked unlocked"), dbClientOptions, "client", &e) & 8, 8);
  EXPECT_EQ(ParseOptions(StrRef("unlocked locked"), dbClientOptions, "client", &e) & 8, 0);
  EXPECT_FALSE(e.Test());
  ParseOptions(StrRef("locked bogus"), dbClientOptions, "client", &e);
  EXPECT_EQ(Msg(e), "Invalid option 'bogus' in client option field.\n");

  StrBuf out;
  FmtDomainOptions(out, 0x8 | 0x1, 'c');
  EXPECT_STREQ(out.Text(), "noallwrite noclobber nocompress locked modtime normdir");
  out.Clear();
  FmtDomainOptions(out, 0, 'l');
  EXPECT_STREQ(out.Text(), "unlocked");
  EXPECT_STREQ(FmtLineEnd(0x300), "win");
  Error e2;
  // Only the line-end bits are replaced: 0x10 gives way to 0x200, and the locked bit 0x8 in the
  // same word survives.
  EXPECT_EQ(ParseLineEnd(StrRef("mac"), 0x8 | 0x10, &e2), 0x8 | 0x200);
}

// The flags are bits that add up: 16 admits revision characters and 32 admits wildcards, so 48
// accepts "a*#". The same text can pass or fail by flags alone, as the empty name does under 0 and
// 65. Bytes above 0x7f pass, so UTF-8 names are accepted, but 0x7f itself is refused.
TEST(DbFmtIdentifier, Rules) {
  struct {
    const char *text;
    int flags;
    const char *msg;  // null: accepted
    const char *after;
  } cases[] = {
      {"1234", 65, "Purely numeric name not allowed - '1234'.\n", nullptr},
      {"my client", 65, nullptr, "my_client"},
      {"//depot/a//b", 8, "Null directory (//) not allowed in '//depot/a//b'.\n", nullptr},
      {"//depot/../x", 8, "Relative paths (., ..) not allowed in '//depot/../x'.\n", nullptr},
      {"//depot/./x", 8, "Relative paths (., ..) not allowed in '//depot/./x'.\n", nullptr},
      {"//depot/.x", 8, nullptr, "//depot/.x"},
      {"//depot/x", 8, nullptr, "//depot/x"},
      {"-x", 65, "Initial dash character not allowed in '-x'.\n", nullptr},
      {"", 65, "Empty identifier not allowed.\n", nullptr},
      {"", 0, nullptr, ""},
      {"a@b", 0, "Revision chars (@, #) not allowed in 'a@b'.\n", nullptr},
      {"a@b", 16, nullptr, "a@b"},
      {"a...", 0, "Wildcards (*, %x, ...) not allowed in 'a...'.\n", nullptr},
      {"a*", 32, nullptr, "a*"},
      {"a/b", 69, "Slashes (/) not allowed in 'a/b'.\n", nullptr},
      {"a\x01", 0, "Non-printable characters not allowed in 'a\x01'.\n", nullptr},
      // Only a blank becomes "_"; a tab or newline is refused even where
      // blanks are allowed.
      {"my\tclient", 65, "Non-printable characters not allowed in 'my\tclient'.\n", nullptr},
      {"//depot/a\nb", 8, "Non-printable characters not allowed in '//depot/a\nb'.\n", nullptr},
      {"//depot/a b", 8, nullptr, "//depot/a b"},
      {"a\x7f", 0, "Non-printable characters not allowed in 'a\x7f'.\n", nullptr},
      {"caf\xc3\xa9", 65, nullptr, "caf\xc3\xa9"},
      {"a*#", 48, nullptr, "a*#"},
  };
  for (auto &c : cases) {
    // CheckIdentifier edits its argument in place, so it needs a buffer of its own; "my client"
    // comes back as "my_client".
    StrBuf t(c.text);
    Error e;
    CheckIdentifier(t, c.flags, &e);
    if (c.msg) {
      EXPECT_EQ(Msg(e), c.msg) << c.text;
    } else {
      EXPECT_FALSE(e.Test()) << c.text << Msg(e);
      EXPECT_STREQ(t.Text(), c.after);
    }
  }
  StrBuf longId;
  // 1025 characters is one past the longest accepted name.
  for (int i = 0; i < 1025; i++) longId.Append("a");
  Error e;
  CheckIdentifier(longId, 0, &e);
  EXPECT_EQ(Msg(e), "Identifiers can't be longer than 1024 characters.\n");
}

TEST(DbFmtNumbers, RevisionsChangesResults) {
  // The lower bound is exclusive: (4, 5) covers revision 5 alone, and (0, 7) covers 1 to 7.
  EXPECT_STREQ(FmtRevRange(4, 5), "#5");
  EXPECT_STREQ(FmtRevRange(0, 7), "#1,#7");
  EXPECT_STREQ(FmtRev(0), "#none");
  EXPECT_STREQ(FmtRcsRev(3), "1.3");
  EXPECT_STREQ(FmtChange(0), "Default change");
  EXPECT_STREQ(FmtChangeLc(12), "change 12");
  EXPECT_STREQ(FmtNumberedName("job", 42), "job000042");
  struct {
    // The parsers share one signature, so a single loop can run them all.
    int (*parse)(const StrPtr &, Error *);
    const char *text;
    int value;
    const char *msg;
  } cases[] = {
      {ParseMaxResults, "0", 0, "Invalid MaxResult number '0'.\n"},
      {ParseMaxResults, "unlimited", 0, nullptr},
      {ParseMaxResults, "25", 25, nullptr},
      {ParseChangeNumber, "default", 0, nullptr},
      {ParseChangeNumber, "12x", 0, "Invalid changelist number '12x'.\n"},
      {ParseChangeNumber, "99999999999", 0, "Invalid changelist number '99999999999'.\n"},
      {ParseRevNumber, "none", 0, nullptr},
      {ParseRevNumber, "7", 7, nullptr},
      {ParseRevNumber, "-1", 0, "Invalid revision number '-1'.\n"},
      {ParseAction, "branch", 3, nullptr},
      {ParseAction, "move", 0, "Invalid action 'move'.\n"},
      {ParsePermission, "review", 39, nullptr},
      {ParsePermission, "=branch", 4, nullptr},
      {ParseHow, "edit", 12, nullptr},
  };
  for (auto &c : cases) {
    Error e;
    EXPECT_EQ(c.parse(StrRef(c.text), &e), c.value) << c.text;
    // The message separates a refusal from a real zero: "unlimited" and "0" both give 0 as
    // MaxResults, but only "0" is an error. 99999999999 doesn't fit a 32-bit int and is refused,
    // not wrapped.
    EXPECT_EQ(Msg(e), c.msg ? c.msg : "") << c.text;
  }
  EXPECT_STREQ(FmtPermission(127), "super");
  EXPECT_STREQ(FmtPermission(3), "none");
  EXPECT_STREQ(FmtMaxResults(0), "unlimited");
}

// FmtInt returns pointers into ten buffers used in turn. Ten results can be held at once, but the
// eleventh call overwrites the oldest, so v[0] then reads "99". Copy a result that must live
// longer.
TEST(DbFmtBuffers, TenRotate) {
  const char *v[10];
  for (int i = 0; i < 10; i++) v[i] = FmtInt(i);
  for (int i = 0; i < 10; i++) EXPECT_EQ(std::string(v[i]), std::to_string(i));
  FmtInt(99);
  EXPECT_STREQ(v[0], "99");
  EXPECT_STREQ(FmtOneLine(StrRef("a\nb\tc"), 4), "a b");
}

TEST(DbFmtDates, UtcForms) {
  // Tests run with TZ=UTC.
  EXPECT_STREQ(FmtDate(994636800), "2001/07/09 00:00:00");
  EXPECT_STREQ(FmtDay(994636800 + 3600), "2001/07/09");
  Error e;
  // The parsed form joins date and time with a colon, where FmtDate prints a blank.
  EXPECT_EQ(ParseDate(StrRef("2001/07/09:01:00:00"), &e), 994636800 + 3600);
  EXPECT_FALSE(e.Test()) << Msg(e);
  ParseDate(StrRef("tomorrow"), &e);
  EXPECT_TRUE(e.Test());
  int now = 0;
  SetDateNow(now);
  // The clock's value can't be predicted, so it only has to be later than the fixed 2001 date.
  EXPECT_GT(now, 994636800);
}

TEST(DbFmtHow, Tables) {
  EXPECT_EQ(MapHow(INH_BRANCH_FROM, 0), INH_BRANCH_INTO);
  EXPECT_EQ(MapHow(INH_EDIT_FROM, 0), INH_EDIT_INTO);
  // With a second argument of 1, a branch maps to an add on the other side instead of a branch.
  EXPECT_EQ(MapHow(INH_BRANCH_FROM, 1), INH_ADD_INTO);
  EXPECT_EQ(CombineHow(INH_EDIT_FROM, INH_MERGE_FROM), INH_EDIT_FROM);
  EXPECT_EQ(CombineHow(INH_COPY_FROM, INH_IGNORED), INH_COPY_FROM);
  EXPECT_EQ(CombineHow(INH_COPY_FROM, INH_MERGE_FROM), INH_MERGE_FROM);
  int h = INH_MERGE_FROM;
  // The result is stored back through the pointer, and the return value tells whether it changed.
  // Merge with copy turns h into ignored and answers 1; the next call starts from that and answers
  // 0, so the order of these calls matters.
  EXPECT_EQ(CombineResolveHow(&h, INH_COPY_FROM), 1);
  EXPECT_EQ(h, INH_IGNORED);
  EXPECT_EQ(CombineResolveHow(&h, INH_MERGE_FROM), 0);
  EXPECT_EQ(h, INH_IGNORED);
  EXPECT_STREQ(FmtIntegHow(INH_DELETE_INTO), "delete into");
}

TEST(DbFmtClientType, Codes) {
  EXPECT_STREQ(ClientTypeCode(0x0000, 0x10, 0), "91");
  EXPECT_STREQ(ClientTypeCode(0x0200, 0x300, 0), "23");
  EXPECT_STREQ(ClientTypeCode(0x0103, 0x10, 0), "11");
  // The last argument alone changes the code here, from "11" to "91" for the same type and line
  // end.
  EXPECT_STREQ(ClientTypeCode(0x0103, 0x10, 1), "91");
  EXPECT_STREQ(ClientTypeCode(0x0D03, 0, 1), "C0");
}

TEST(DbFmtPassword, HashOnlyClearText) {
  // md5("secret") in upper-case hex.
  StrBuf p("secret");
  HashPassword(p);
  EXPECT_STREQ(p.Text(), "5EBE2294ECD0E0F08EAB7690D2A6EE69");
  StrBuf again(p);
  // Hashing a digest again leaves it as it is, so a value that may already be hashed can be passed
  // in.
  HashPassword(again);
  EXPECT_STREQ(again.Text(), p.Text());
  // A 32-character password that is not a digest is hashed, not stored.
  StrBuf clear("this password has 32 characters!");
  // The case depends on this length: at any other, it would not show that length alone doesn't
  // mark a digest.
  ASSERT_EQ(clear.Length(), 32);
  HashPassword(clear);
  EXPECT_STRNE(clear.Text(), "this password has 32 characters!");
  EXPECT_EQ(clear.Length(), 32);
  for (const char *keep : {"", "******"}) {
    StrBuf k(keep);
    HashPassword(k);
    EXPECT_STREQ(k.Text(), keep);
  }
}
