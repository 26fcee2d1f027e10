// Job bodies, their index and the job expression search over a small job
// set.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datamanager/dmroot.h"
#include "datetime.h"
#include "dmjobexpr.h"
#include "dmwordlist.h"
#include "dmxbody.h"
#include "dmxsearch.h"
#include "spec.h"

namespace {

// The built-in job specification, with one more status spelt with
// capitals and a blank-free select value.
const char kJobSpec[] =
    "Job;code:101;rq;len:32;;"
    "Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/closed/In-Progress;;"
    "User;code:103;rq;len:32;pre:$user;;"
    "Date;code:104;type:date;ro;len:20;pre:$now;;"
    "Description;code:105;type:text;rq;pre:$blank;;"
    "Severity;code:106;type:select;len:10;val:A-High/B-Low;;";

// The members follow the order of the first five fields in kJobSpec, and AddJob relies on that
// order when it pairs values with fields by index.
struct JobFixture {
  const char *name, *status, *user, *date, *desc;
};

// Dates in UTC (the tests run with TZ=UTC). job2 falls on the midnight
// that ends 2001/07/09.
const JobFixture kJobs[] = {
    {"job1", "open", "ann", "2001/07/09 10:00:00", "Crash on START; crash!"},
    {"job2", "closed", "ann", "2001/07/10 00:00:00", "printer jam"},
    {"job3", "suspended", "bob", "2001/07/08 23:59:59", "crash in printer"},
    {"job4", "open", "bob", "2001/07/11 12:00:00", "Cranky display"},
    {"job5", "In-Progress", "cy", "2001/07/09 00:00:00", "display flicker"},
};

// Joins the first field of each record, the job name, with commas and in the array's own order. A
// null array and an empty one both give an empty string, so the expected "" covers either.
std::string Names(const DbRecordArray *a) {
  std::string s;
  for (int i = 0; a && i < a->Count(); i++) {
    if (i) s += ",";
    s += a->Field(0).GetData(a->Get(i));
  }
  return s;
}

class JobSearch : public DmRoot {
 protected:
  // The base class sets up the tables behind h first, and the specification must exist before
  // AddJob, which takes its fields from it.
  void SetUp() override {
    DmRoot::SetUp();
    spec.reset(new Spec(kJobSpec, ""));
    for (const JobFixture &j : kJobs) AddJob(j);
  }

  // Writes the job's own row first and then its body, which fills the value and index tables that
  // the searches read. An ASSERT in a helper leaves only the helper, so the calling test would go
  // on after a failure here.
  void AddJob(const JobFixture &j) {
    Error e;
    DmrJob row;
    row.JOjob.Set(j.name);
    row.JOuser.Set(j.user);
    h->PutJob(row, 1, &e);
    DmxBody body(h.get());
    body.SetSpec(spec.get());
    const char *values[] = {j.name, j.status, j.user, j.date, j.desc};
    // Pairs value i with field i of the specification. The loop stops at 5, so Severity at index 5
    // stays unset until a test fills it.
    for (int i = 0; i < 5; i++) body.AddField(spec->Get(i), StrRef(values[i]), &e);
    body.Store(row, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The jobs found, or the error's text.
  std::string Search(const char *expr, const Spec *s) {
    // Parse errors are returned before any search is run. A null specification is passed on as it
    // is and makes the search treat field names as codes. The unique pointers free the tree and
    // the result on every way out.
    Error e;
    std::unique_ptr<JobExpr> root(JobExpr::Parse(StrRef(expr), &e));
    if (e.Test()) return Err(e);
    std::unique_ptr<DbRecordArray> found(DmxSearch::Search(h.get(), root.get(), s, &e));
    if (e.Test()) return Err(e);
    return Names(found.get());
  }

  // Bodies and searches are handed the raw pointer, so the specification has to outlive them; the
  // fixture keeps it until the test ends.
  std::unique_ptr<Spec> spec;
};

}  // namespace

TEST(WordList, SplitsLowerCasesSortsAndDropsRepeats) {
  WordList w;
  w.Split(StrRef("Crash, on START; crash!"));
  ASSERT_EQ(w.Count(), 3);
  EXPECT_STREQ(w.Word(0), "crash");
  EXPECT_STREQ(w.Word(1), "on");
  EXPECT_STREQ(w.Word(2), "start");

  WordList a, b;
  a.Split(StrRef("open printer"));
  b.Split(StrRef("closed printer"));
  // Works on both lists at once: the shared "printer" leaves a and b alike, so a keeps the words
  // only it had and b keeps its own. With an old and a new text this gives the index rows to drop
  // and to add.
  a.Difference(b);
  ASSERT_EQ(a.Count(), 1);
  EXPECT_STREQ(a.Word(0), "open");
  ASSERT_EQ(b.Count(), 1);
  EXPECT_STREQ(b.Word(0), "closed");

  WordList none;
  none.Split(StrRef(" ;,! "));
  EXPECT_EQ(none.Count(), 0);
}

TEST(JobExprParse, PrecedenceAndErrors) {
  // The trees show how tightly the operators bind: ^ first, then comparisons and &, then |, and a
  // blank last. So "a | b & c" groups b with c, while "a | b c" groups a with b. A lower-case
  // "and" is an ordinary word. Errors quote the text from the token that could not be used, which
  // is empty when the expression ends too early.
  struct {
    const char *expr, *tree;
  } cases[] = {
      {"a", "?a"},
      {"a | b c", "((?a | ?b) & ?c)"},
      {"a | b & c", "(?a | (?b & ?c))"},
      {"a b c", "((?a & ?b) & ?c)"},
      {"^a b", "((^ ?a) & ?b)"},
      {"( a | b ) c", "((?a | ?b) & ?c)"},
      {"status=open user>=ann", "((?status = ?open) & (?user >= ?ann))"},
      {"d<2001/07/09 d<=x d>y", "(((?d < ?2001/07/09) & (?d <= ?x)) & (?d > ?y))"},
      {"(a and a)", "((?a & ?and) & ?a)"},
      {" \t\na\n", "?a"},
      {"status=", "Expression parse error at ''.\n"},
      {"status= (no value)", "Expression parse error at '(no value)'.\n"},
      {"(a and a", "Expression parse error at ''.\n"},
      {"a )", "Expression parse error at ')'.\n"},
      {"a | | b", "Expression parse error at '| b'.\n"},
      {"a & ", "Expression parse error at ''.\n"},
      {"", "Expression parse error at ''.\n"},
      {"()", "Expression parse error at ')'.\n"},
      {"a \x01 b", "Expression parse error at '\x01 b'.\n"},
      {"a = = b", "Expression parse error at '= b'.\n"},
  };
  for (auto &c : cases) {
    Error e;
    std::unique_ptr<JobExpr> root(JobExpr::Parse(StrRef(c.expr), &e));
    StrBuf out;
    if (root) root->Print(&out);
    std::string got = e.Test() ? testutil::ErrText(e) : std::string(out.Text());
    EXPECT_EQ(got, c.tree) << c.expr;
    // A tree is returned exactly when there is no error, so a caller may test either one.
    EXPECT_EQ(root == nullptr, e.Test() != 0) << c.expr;
  }
}

TEST_F(JobSearch, ExpressionsAgainstTheJobSet) {
  // Each expression has one result with the specification and one without; a null in the last
  // column skips the second run. A ^ term works only by taking jobs away from a set found by
  // another term: user=ann finds job1 and job2, ^status=closed removes job2, and job1 is left. Two
  // ^ terms alone have no set to start from and are refused. With "status>open" only job3's
  // "suspended" counts; without the specification the words "start" and "printer" bring in job1
  // and job2 too.
  struct {
    const char *expr, *withSpec, *withoutSpec;
  } cases[] = {
      {"status=open user=ann", "job1", "job1"},
      {"status=open|status=suspended user=ann", "job1", "job1"},
      {"status=open|status=suspended", "job1,job3,job4", "job1,job3,job4"},
      {"status=open & user=bob | user=ann", "job1,job2,job4", "job1,job2,job4"},
      {"^status=closed", "Can't handle ^ (not) operator there.\n",
       "Can't handle ^ (not) operator there.\n"},
      {"user=ann | ^status=closed", "Can't handle ^ (not) operator there.\n",
       "Can't handle ^ (not) operator there.\n"},
      {"^user=ann ^status=closed", "Can't handle ^ (not) operator there.\n",
       "Can't handle ^ (not) operator there.\n"},
      {"user=ann ^status=closed", "job1", "job1"},
      {"^status=closed user=ann", "job1", "job1"},
      {"user=nobody ^status=closed", "", ""},
      // A day is the 86400 seconds from its midnight: job2 at the next
      // midnight belongs to the next day.
      {"date=2001/07/09", "job1,job5", nullptr},
      {"date>2001/07/09", "job2,job4", nullptr},
      {"date>=2001/07/09", "job1,job2,job4,job5", nullptr},
      {"date<2001/07/09", "job3", nullptr},
      {"date<=2001/07/09", "job1,job3,job5", nullptr},
      {"date=2001/07/10:00:00:00", "job2", nullptr},
      {"date>2001/07/09:10:00:00", "job2,job4", nullptr},
      {"date=yesterday", "Invalid date 'yesterday'.\n", ""},
      {"crash", "job1,job3", "job1,job3"},
      {"Crash", "job1,job3", "job1,job3"},
      {"cra*", "job1,job3,job4", "job1,job3,job4"},
      {"*", "job1,job2,job3,job4,job5", "job1,job2,job3,job4,job5"},
      {"description=crash", "job1,job3", "job1,job3"},
      {"105=crash", "Unknown field name '105'.\n", "job1,job3"},
      {"103=ann", "Unknown field name '103'.\n", "job1,job2"},
      {"user=crash", "", "job1,job3"},
      {"nosuch=x", "Unknown field name 'nosuch'.\n", ""},
      {"status>open", "job3", "job1,job2,job3"},
      {"user<bob", "job1,job2", "job1,job2"},
      {"user<=bob", "job1,job2,job3,job4", "job1,job2,job3,job4"},
      {"user>=bob", "job3,job4,job5", nullptr},
      // Select values are one word, found as the search spells them.
      {"status=In-Progress", "job5", "job5"},
      {"status=in-progress", "job5", "job5"},
      {"progress", "", ""},
      {"display flicker", "job5", "job5"},
      {"print*", "job2,job3", "job2,job3"},
      {"printer|display", "job2,job3,job4,job5", "job2,job3,job4,job5"},
      {"(crash | jam) printer", "job2,job3", "job2,job3"},
      // Patterns are checked as the maps check them before any use.
      {"***********", "Too many *'s in '***********'.\n", "Too many *'s in '***********'.\n"},
      {"a...b...c...d...", "Only one ... permitted in 'a...b...c...d...'.\n",
       "Only one ... permitted in 'a...b...c...d...'.\n"},
      {"%1%1", "Duplicate wildcards in '%1%1'.\n", "Duplicate wildcards in '%1%1'.\n"},
      {"status=", "Expression parse error at ''.\n", "Expression parse error at ''.\n"},
  };
  for (auto &c : cases) {
    // Runs against the five jobs of SetUp; the cases only read, so their order does not matter.
    EXPECT_EQ(Search(c.expr, spec.get()), c.withSpec) << c.expr;
    // Without a specification field names are codes: a name means any
    // field, and dates are words.
    if (c.withoutSpec) {
      EXPECT_EQ(Search(c.expr, nullptr), c.withoutSpec) << c.expr << " (no spec)";
    }
  }
}

TEST_F(JobSearch, BodyReadsBackAndStoresOnlyChanges) {
  Error e;
  DmrJob row;
  row.JOjob.Set("job1");
  DmxBody body(h.get());
  body.Load(row, &e);
  ASSERT_FALSE(e.Test());
  const char *words[SpecElem::kMaxWords + 1];
  ASSERT_TRUE(body.Get(spec->Get(3), 0, words, nullptr));
  EXPECT_STREQ(words[0], "2001/07/09 10:00:00");
  ASSERT_TRUE(body.Get(spec->Get(4), 0, words, nullptr));
  EXPECT_STREQ(words[0], "Crash on START; crash!");
  // The description was stored once, so asking for a second value at index 1 finds none.
  EXPECT_FALSE(body.Get(spec->Get(4), 1, words, nullptr));

  // Storing the same body writes nothing.
  std::string before = Journal();
  // The body was loaded from the same rows, so there is no difference to write and the journal
  // must stay as it was.
  body.Store(row, &e);
  EXPECT_EQ(Journal(), before);

  // Changing the description rewrites its row and only the words that
  // changed.
  DmxBody edit(h.get());
  edit.SetSpec(spec.get());
  // Loading comes before the edit because Store makes the tables match the body. Without it the
  // other fields would be missing from the body and their rows would be removed, as the deletion
  // test does on purpose.
  edit.Load(row, &e);
  edit.SetField(spec->Get(4), StrRef("crash on exit"), &e);
  edit.Store(row, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // The journal only grows, so what follows its earlier length is what this edit wrote.
  std::string added = Journal().substr(before.size());
  // The old words are crash, on and start, the new ones crash, exit and on. Only exit is added and
  // start deleted, while the shared words are left alone. The text row itself is replaced by a
  // delete followed by a put, and 105 is the code of Description.
  EXPECT_EQ(added,
            "dv 0 @db.bodtext@ @job1@ 105 @Crash on START; crash!@ \n"
            "pv 0 @db.bodtext@ @job1@ 105 @crash on exit@ \n"
            "pv 0 @db.ixtext@ @exit@ 105 @job1@ \n"
            "dv 0 @db.ixtext@ @start@ 105 @job1@ \n");
  EXPECT_EQ(Search("start", spec.get()), "");
  EXPECT_EQ(Search("exit", spec.get()), "job1");
}

TEST_F(JobSearch, DeletingAJobLeavesNoRowInTheFourTables) {
  Error e;
  DmrJob row;
  row.JOjob.Set("job3");
  // This body is never loaded, so it holds no fields, and storing it removes each row the job had
  // in the four tables.
  DmxBody empty(h.get());
  empty.SetSpec(spec.get());
  empty.Store(row, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  std::string t = Tables();
  for (const char *table : {"db.boddate", "db.bodtext", "db.ixdate", "db.ixtext"})
    for (size_t at = t.find(table); at != std::string::npos; at = t.find(table, at + 1)) {
      // Cuts from the table's name to the end of that line, where the job name would stand. If no
      // line end follows, the length is huge and substr simply stops at the end of the text.
      std::string line = t.substr(at, t.find('\n', at) - at);
      EXPECT_EQ(line.find("job3"), std::string::npos) << line;
    }
  // Rows of another job must still be there, or the checks above would also pass on emptied
  // tables.
  EXPECT_NE(t.find("job1"), std::string::npos);
  EXPECT_EQ(Search("crash", spec.get()), "job1");
}

TEST_F(JobSearch, StatusIsIndexedAsOneLowerCasedWord) {
  Error e;
  // Moves job1 out of "open", where only job4 is left, and into the value job5 already has. Both
  // searches are needed to see that the old index row went and the new one came.
  h->SetJobStatus(StrRef("job1"), StrRef("In-Progress"), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(Search("status=In-Progress", spec.get()), "job1,job5");
  EXPECT_EQ(Search("status=open", spec.get()), "job4");
  // The same status again writes nothing but still queues the job.
  std::string before = Journal();
  // Events() gives a const reference, so the cast is needed to empty the queue. After that, the
  // count of 1 can only come from the second call.
  const_cast<DbRecordArray &>(h->Events()).Clear();
  h->SetJobStatus(StrRef("job1"), StrRef("In-Progress"), &e);
  EXPECT_EQ(Journal(), before);
  EXPECT_EQ(h->Events().Count(), 1);
}

TEST_F(JobSearch, IndexJobWordsCountsTheWordsLeft) {
  Error e;
  StrRef oldText("open printer"), newText("closed printer");
  // The new text comes first and the old one second. "printer" is in both and drops out, which
  // leaves "closed" to add and "open" to delete, so the count is 2. No row for "printer" may
  // appear, because a shared word is taken to be indexed already.
  EXPECT_EQ(h->IndexJobWords(&newText, &oldText, 105, StrRef("job9"), &e), 2);
  std::string t = Tables();
  EXPECT_NE(t.find("@closed@ 105 @job9@"), std::string::npos);
  EXPECT_EQ(t.find("@printer@ 105 @job9@"), std::string::npos);
  // A null new text removes the words of the old one. The count is 2 for "closed" and "printer"
  // although "printer" never had a row, so it counts words and not rows, and deleting an absent
  // row is no error.
  EXPECT_EQ(h->IndexJobWords(nullptr, &newText, 105, StrRef("job9"), &e), 2);
  EXPECT_EQ(Tables().find("job9"), std::string::npos);
}

TEST_F(JobSearch, PresetsExpandOnlyRegisteredNames) {
  DmxBody b(h.get());
  // The '$' is part of the registered name. That is why "user" without it comes back unchanged,
  // just like the unregistered "$other".
  b.AddPreset("$user", StrRef("ann"));
  b.AddPreset("$now", StrRef("now"));
  EXPECT_EQ(std::string(b.ExpandPreset(StrRef("$user")).Text()), "ann");
  EXPECT_EQ(std::string(b.ExpandPreset(StrRef("$other")).Text()), "$other");
  EXPECT_EQ(std::string(b.ExpandPreset(StrRef("user")).Text()), "user");
  Error e;
  // Nothing was added to this body, so the field is missing: the result is null and the error
  // names the field.
  EXPECT_EQ(b.GetTextField(spec->Get(4), &e), nullptr);
  EXPECT_EQ(Err(e), "Field Description missing from form.\n");
}

TEST_F(JobSearch, DeepExpressionsAreRefusedNotOverflowed) {
  // Each of the four strings grows a different way: nested parentheses, a run of ^, a chain of
  // blank-joined words and a chain of |. Code that recurses once per level would run out of stack
  // at this depth, so a parse error is the expected answer.
  const int n = 200000;
  std::string parens = std::string(n, '(') + "crash" + std::string(n, ')');
  std::string nots = "crash " + std::string(n, '^') + "jam";
  std::string words;
  for (int i = 0; i < n; i++) words += "crash ";
  std::string ors = "crash";
  for (int i = 0; i < n; i++) ors += "|crash";
  for (const std::string *expr : {&parens, &nots, &words, &ors}) {
    std::string got = Search(expr->c_str(), spec.get());
    // Position 0 means the text starts with the parse error. Only 80 characters are shown on
    // failure, as the message quotes the rest of a very long expression.
    EXPECT_EQ(got.find("Expression parse error at '"), 0u) << got.substr(0, 80);
  }
  // Long and nested expressions of sensible size still work.
  std::string fine = std::string(300, '(') + "crash" + std::string(300, ')');
  // Each round joins "^jam" and "crash|crash" to what came before. The first removes only job2,
  // which was never in the set, and the second finds job1 and job3 again, so 300 rounds leave the
  // result as it was.
  for (int i = 0; i < 300; i++) fine += " ^jam crash|crash";
  EXPECT_EQ(Search(fine.c_str(), spec.get()), "job1,job3");
}

// The last day the dates can hold ends past the largest date: its day
// still counts whole, and nothing lies after it.
TEST_F(JobSearch, TheLastDayOfTheDatesIsAWholeDay) {
  // The largest signed 32-bit time is 2147483647, which is 03:14:07 on this day. Its midnight is
  // 2147472000, and adding 86400 gives 2147558400, past that limit. An end of day worked out in 32
  // bits would wrap and lose this job.
  AddJob({"job6", "open", "dee", "2038/01/19 03:00:00", "late"});
  EXPECT_EQ(Search("date=2038/01/19", spec.get()), "job6");
  EXPECT_EQ(Search("date>2038/01/19", spec.get()), "");
  EXPECT_EQ(Search("date<=2038/01/19", spec.get()), "job1,job2,job3,job4,job5,job6");
  EXPECT_EQ(Search("date<2038/01/19", spec.get()), "job1,job2,job3,job4,job5");
}

// Every select field is one word, not only the status.
TEST_F(JobSearch, SelectValuesAreOneWord) {
  Error e;
  DmrJob row;
  row.JOjob.Set("job2");
  DmxBody body(h.get());
  body.SetSpec(spec.get());
  // Loads the stored fields first, so that storing the body adds Severity and leaves job2's other
  // rows in place.
  body.Load(row, &e);
  body.SetField(spec->Get(5), StrRef("A-High"), &e);
  body.Store(row, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(Search("severity=A-High", spec.get()), "job2");
  EXPECT_EQ(Search("severity=a-high", spec.get()), "job2");
  // The value is indexed whole as "a-high", so its part "high" finds nothing.
  EXPECT_EQ(Search("high", spec.get()), "");
  body.SetField(spec->Get(5), StrRef("B-Low"), &e);
  // Stores through the same body a second time. It has to compare with what the first Store wrote,
  // or the row for "a-high" would stay and the next search would still find job2.
  body.Store(row, &e);
  EXPECT_EQ(Search("severity=a-high", spec.get()), "");
  // Without a specification the field is given by its code, 106 for Severity.
  EXPECT_EQ(Search("106=b-low", nullptr), "job2");
}
