/*
 * Checks how Options::Parse splits a command's arguments into options and the rest. Parse takes
 * argc and argv by reference, stores each option it recognises with its value, and leaves argc and
 * argv describing what remains, whose count must then fit the OPT_ flags. Values are read back by
 * letter and occurrence. The tests drive both forms of the call, a char ** array and an array of
 * StrPtr, and compare failures by their full message text, since several of the errors share one
 * code.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Fmt(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

// Gives the n-th value of option c, counting from 0; "<null>" keeps an option that was not given
// apart from one given with an empty value.
std::string Val(Options &o, char c, int n = 0) {
  StrPtr *v = o.GetValue(c, n);
  return v ? std::string(v->Text(), v->Length()) : std::string("<null>");
}

// Holds a writable argv for one parse.
struct Args {
  // The pointers lead into the strings of store, so they are taken only after store has its final
  // contents. Changing store later, or copying an Args, would leave argv pointing at the wrong
  // strings.
  explicit Args(std::vector<std::string> a) : store(std::move(a)) {
    for (auto &s : store) ptrs.push_back(&s[0]);
    argv = ptrs.data();
    argc = (int)ptrs.size();
  }
  std::vector<std::string> store;
  std::vector<char *> ptrs;
  char **argv;
  int argc;
};

struct OptCase {
  std::vector<std::string> args;
  const char *opts;
  int flags;
  // Expected: remaining count, or -1 for a failure with the given text.
  int left;
  // Compared only when left is -1; the successful rows leave it empty.
  const char *err;
};

TEST(Options, ParseTable) {
  const char *usage = "changes [-i -l -m max -s status] [file...]";
  // Some rows need care. With OPT_ANY and nothing left, as after "-il", the count becomes 1, not
  // 0: an absent argument stands in. A lone "-" is an ordinary argument, and the first ordinary
  // argument ends the options, so {"a", "-i"} leaves two. An unknown letter is reported together
  // with the rest of its group: "-izq" accepts i and then names "-zq".
  const OptCase cases[] = {
      {{"-il"}, "ilm:s:", OPT_ANY, 1, ""},
      {{"-m5", "a"}, "ilm:s:", OPT_ANY, 1, ""},
      {{"-m", "5", "a", "b"}, "ilm:s:", OPT_ANY, 2, ""},
      {{"-", "x"}, "ilm:s:", OPT_TWO, 2, ""},
      {{"a", "-i"}, "ilm:s:", OPT_TWO, 2, ""},
      {{"-m"},
       "ilm:s:",
       OPT_ANY,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nOption: -m needs argument.\n"},
      {{"-iz"},
       "ilm:s:",
       OPT_ANY,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nInvalid option: -z.\n"},
      {{"-izq"},
       "ilm:s:",
       OPT_ANY,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nInvalid option: -zq.\n"},
      {{"-i", "f"},
       "ilm:s:",
       OPT_NONE,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nUnexpected arguments.\n"},
      {{"-i"},
       "ilm:s:",
       OPT_ONE,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nMissing/wrong number of arguments.\n"},
      {{"a", "b", "c"},
       "",
       OPT_ONE | OPT_TWO,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nMissing/wrong number of arguments.\n"},
      {{"a", "b", "c"}, "", OPT_THREE, 3, ""},
      {{"a", "b", "c", "d", "e"}, "", OPT_MORE, 5, ""},
      {{"a", "b", "c", "d"},
       "",
       OPT_THREE,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nMissing/wrong number of arguments.\n"},
      {{}, "", OPT_NONE, 0, ""},
      {{}, "", OPT_OPT, 0, ""},
      {{},
       "",
       OPT_SOME,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nMissing/wrong number of arguments.\n"},
      // ':' is a modifier in the flag string, never a letter.
      {{"-:"},
       "m:",
       OPT_ANY,
       -1,
       "Usage: changes [-i -l -m max -s status] [file...]\nInvalid option: -:.\n"},
  };
  for (const auto &c : cases) {
    Args a(c.args);
    Options o;
    Error e;
    // Parse changes both variables, so it gets copies and the Args keeps its own.
    int argc = a.argc;
    char **argv = a.argv;
    o.Parse(argc, argv, c.opts, c.flags, usage, &e);
    // The row without arguments has no args[0] to use as a label.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (c.left < 0) {
      EXPECT_TRUE(e.Test()) << what;
      EXPECT_EQ(Fmt(e), c.err) << what;
      EXPECT_EQ(e.GetSeverity(), E_FAILED) << what;
      EXPECT_EQ(e.GetGeneric(), EV_USAGE) << what;
    } else {
      EXPECT_FALSE(e.Test()) << what << ": " << Fmt(e);
      EXPECT_EQ(argc, c.left) << what;
    }
  }
}

TEST(Options, Values) {
  // Traced with "ilm:s:d.": "-il" gives two switches, "-m5" takes the attached 5, "-s" and the
  // second "-m" take the next argument, "-dx" takes x, and the last "-d" takes nothing, so "file"
  // remains. That makes seven stored options.
  Args a({"-il", "-m5", "-s", "open", "-m", "7", "-dx", "-d", "file"});
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "ilm:s:d.", OPT_ONE, nullptr, &e);
  ASSERT_FALSE(e.Test()) << Fmt(e);
  ASSERT_EQ(argc, 1);
  EXPECT_STREQ(argv[0], "file");
  EXPECT_EQ(Val(o, 'i'), "true");
  EXPECT_EQ(Val(o, 'l'), "true");
  EXPECT_EQ(Val(o, 'm', 0), "5");
  EXPECT_EQ(Val(o, 'm', 1), "7");
  EXPECT_EQ(Val(o, 'm', 2), "<null>");
  EXPECT_EQ(Val(o, 's'), "open");
  EXPECT_EQ(Val(o, 'd', 0), "x");
  // An empty string, not null: the option was given, only without a value.
  EXPECT_EQ(Val(o, 'd', 1), "");
  EXPECT_EQ(Val(o, 'z'), "<null>");
  EXPECT_EQ(o.Count(), 7);
}

TEST(Options, RepeatedValueIsNth) {
  Args a({"-m", "1", "-m", "2"});
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "m:", OPT_NONE, nullptr, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Val(o, 'm', 1), "2");
  EXPECT_EQ(argc, 0);
}

TEST(Options, DotValueTakesRestOfArgument) {
  // A '.' option never takes the next argument, and ends its group.
  Args a({"-ami", "x"});
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "a.i", OPT_ONE, nullptr, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Val(o, 'a'), "mi");
  // The i in "-ami" belongs to the value of a, although the flag string also allows i as a switch.
  EXPECT_EQ(Val(o, 'i'), "<null>");
  EXPECT_EQ(argc, 1);
}

TEST(Options, AbsentArgument) {
  Args a({"-i"});
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "i", OPT_ANY, nullptr, &e);
  ASSERT_FALSE(e.Test());
  // The absent argument is counted but has no text: argc is 1 and argv[0] is null, so code that
  // uses argv after OPT_ANY must check for null.
  ASSERT_EQ(argc, 1);
  EXPECT_EQ(argv[0], nullptr);

  // A second parse over the absent argument only checks the count.
  o.Parse(argc, argv, "", OPT_ONE, "u", &e);
  EXPECT_FALSE(e.Test()) << Fmt(e);
  EXPECT_EQ(argc, 1);

  // In the StrPtr form the elements are objects, not pointers, so the absent argument shows as a
  // null array pointer. Starting from a real array with a count of 0 proves that Parse itself set
  // rv to null.
  StrRef rpcArgs[1];
  StrPtr *rv = rpcArgs;
  int rc = 0;
  Options o2;
  o2.Parse(rc, rv, "", OPT_ONE | OPT_MAKEONE, nullptr, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(rv, nullptr);
  // Here Parse meets a count of 1 with a null array and must not look at the first element.
  o2.Parse(rc, rv, "", OPT_ONE, nullptr, &e);
  EXPECT_FALSE(e.Test());
}

TEST(Options, RpcArgumentsAreBoundedByLength) {
  // RPC arguments are views: the length, not a NUL, ends each one.
  const char buf[] = "-m5junk-ifile";
  // The views are "-m5", "-i" and "file". Reading the first one up to the NUL would make the value
  // of m "5junk-ifile" instead of "5".
  StrRef args[3] = {StrRef(buf, 3), StrRef(buf + 7, 2), StrRef(buf + 9, 4)};
  StrPtr *argv = args;
  int argc = 3;
  Options o;
  Error e;
  o.Parse(argc, argv, "im:", OPT_ONE, nullptr, &e);
  ASSERT_FALSE(e.Test()) << Fmt(e);
  EXPECT_EQ(Val(o, 'm'), "5");
  EXPECT_EQ(Val(o, 'i'), "true");
  ASSERT_EQ(argc, 1);
  EXPECT_EQ(std::string(argv[0].Text(), argv[0].Length()), "file");

  StrRef miss[1] = {StrRef("-m", 2)};
  StrPtr *mv = miss;
  int mc = 1;
  Options o2;
  o2.Parse(mc, mv, "m:", OPT_ANY, nullptr, &e);
  // With a null usage text the message has no "Usage:" line.
  EXPECT_EQ(Fmt(e), "Option: -m needs argument.\n");
}

TEST(Options, TooManyOptions) {
  // One more than the 20 options an Options can hold.
  std::vector<std::string> v(21, "-i");
  Args a(v);
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "i", OPT_ANY, "u", &e);
  EXPECT_EQ(Fmt(e), "Too many options on command!\n");
  EXPECT_EQ(e.GetSeverity(), E_FATAL);
  // The first 20 stay stored; the 21st raises the error, which is fatal where the usage errors are
  // merely failures.
  EXPECT_EQ(o.Count(), 20);

  // Exactly 20 must still pass, which pins the limit from below.
  Args ok(std::vector<std::string>(20, "-i"));
  Options o2;
  Error e2;
  argc = ok.argc;
  argv = ok.argv;
  o2.Parse(argc, argv, "i", OPT_ANY, "u", &e2);
  EXPECT_FALSE(e2.Test());
}

TEST(Options, GroupedLettersCannotOverrun) {
  // One argument of 25 switches must stop at the limit, not past it.
  Args a({"-" + std::string(25, 'i'), "-m", "x"});
  Options o;
  Error e;
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "im:", OPT_ANY, nullptr, &e);
  EXPECT_EQ(Fmt(e), "Too many options on command!\n");
  EXPECT_EQ(o.Count(), 20);
  // Parsing stopped inside the first argument, so "-m" was never reached.
  EXPECT_EQ(Val(o, 'm'), "<null>");
}

TEST(Options, FailedErrorStopsParse) {
  Args a({"-i"});
  Options o;
  Error e;
  e.Set(ErrOptions::WrongArg);
  int argc = a.argc;
  char **argv = a.argv;
  o.Parse(argc, argv, "i", OPT_ANY, nullptr, &e);
  // This is the check that tells: argc would be 1 even after a full parse, because OPT_ANY turns
  // an empty rest into one absent argument.
  EXPECT_EQ(o.Count(), 0);
  EXPECT_EQ(argc, 1);
}

TEST(Options, RecordCodes) {
  // The first number is the severity: 4 here agrees with the E_FATAL seen for too many options,
  // and 3 below with the E_FAILED of the usage errors.
  EXPECT_EQ(ErrOptions::TooMany.code, ErrorOf(4, 0, 0x21, 1, 0));
  EXPECT_EQ(ErrOptions::Invalid.code, ErrorOf(3, 1, 0x01, 1, 0));
  EXPECT_EQ(ErrOptions::NeedsArg.code, ErrorOf(3, 1, 0x01, 1, 0));
  EXPECT_EQ(ErrOptions::ExtraArg.code, ErrorOf(3, 0, 0x01, 1, 0));
  EXPECT_EQ(ErrOptions::WrongArg.code, ErrorOf(3, 0, 0x01, 1, 0));
  EXPECT_EQ(ErrOptions::Usage.code, ErrorOf(3, 1, 0x01, 1, 0));
}

}  // namespace

namespace {

// Every count of arguments against every count rule: "more" is four and
// up, and the three exact rules take exactly their count, also next to it.
TEST(Options, CountRules) {
  const int rules[] = {
      OPT_NONE, OPT_ONE, OPT_TWO, OPT_THREE, OPT_MORE, OPT_MAKEONE, OPT_ONE | OPT_TWO | OPT_THREE,
      OPT_SOME, OPT_OPT, OPT_ANY};
  for (int rule : rules) {
    for (int n = 0; n <= 6; n++) {
      // The expected result is worked out from the rule's bits, one term for each count. For
      // OPT_ONE | OPT_TWO | OPT_THREE, n = 3 matches a term and passes, while n = 4 matches none
      // and must fail. No arguments pass under OPT_NONE and also under OPT_MAKEONE, which supplies
      // the absent one.
      int ok = (n == 0 && (rule & (OPT_NONE | OPT_MAKEONE))) || (n == 1 && (rule & OPT_ONE)) ||
               (n == 2 && (rule & OPT_TWO)) || (n == 3 && (rule & OPT_THREE)) ||
               (n >= 4 && (rule & OPT_MORE));
      std::vector<std::string> a;
      for (int i = 0; i < n; i++) a.push_back("f" + std::to_string(i));
      Args args(a);
      int argc = args.argc;
      char **argv = args.argv;
      Options o;
      Error e;
      o.Parse(argc, argv, "i", rule, nullptr, &e);
      EXPECT_EQ(!e.Test(), ok) << "rule " << rule << ", " << n << " arguments";
      // The same through the RPC form of the arguments.
      std::vector<StrBuf> bufs;
      for (const std::string &s : a) bufs.emplace_back(StrRef(s.c_str()));
      // With no arguments the array pointer is null from the start, so Parse must accept a null
      // array with a count of 0.
      StrPtr *rv = bufs.empty() ? nullptr : bufs.data();
      int rc = n;
      Options r;
      Error re;
      r.Parse(rc, rv, "i", rule, nullptr, &re);
      EXPECT_EQ(!re.Test(), ok) << "rpc, rule " << rule << ", " << n << " arguments";
      // A count of 0 is left out because OPT_MAKEONE changes it to 1.
      if (ok && n) {
        EXPECT_EQ(argc, n);
        EXPECT_EQ(rc, n);
      }
    }
  }
  // Four arguments after an option still count as four.
  Args four({"-i", "a", "b", "c", "d"});
  int argc = four.argc;
  char **argv = four.argv;
  Options o;
  Error e;
  o.Parse(argc, argv, "i", OPT_MORE, nullptr, &e);
  EXPECT_FALSE(e.Test()) << Fmt(e);
  EXPECT_EQ(argc, 4);
  EXPECT_EQ(Val(o, 'i'), "true");
}

}  // namespace
