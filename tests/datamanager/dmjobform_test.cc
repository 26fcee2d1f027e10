// The job template's save rules, job deletion, the jobspec form in both
// its shapes, and the depot checks that keep archive files in place.
#include <gtest/gtest.h>

#include "dmcmdroot.h"
#include "dmjobtemplate.h"
#include "dmsiteforms.h"

namespace {

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

class DmJobForm : public DmCmdRoot {
 protected:
  // Picks the lines of the table dump that hold both the table's name and the word. The '@' on
  // either side of the name keeps "db.job" from matching a table whose name merely starts that
  // way. An empty result means no row matched, which is what the deletion test compares with.
  std::string Rows(const char *table, const std::string &word) {
    std::string out;
    for (const std::string &l : testutil::Lines(Tables()))
      if (l.find(std::string("@") + table + "@") != std::string::npos &&
          l.find(word) != std::string::npos)
        out += l;
    return out;
  }
  // Runs one update as user ann with a fresh message buffer. The error object is the caller's and
  // carries over between calls, so a refused save shows up in it and not in the returned text.
  std::string Save(DmJobTemplate &t, const std::string &text, int force, Error *e) {
    StrBuf msg;
    t.UpdateJob(StrRef("ann"), StrRef(text.c_str()), force, &msg, e);
    return msg.Text();
  }
  // Reads the job back as a form, with an error object of its own so that the caller's stays as it
  // was. The form comes back as a heap buffer that the caller must delete; a null one is turned
  // into an empty string.
  std::string Form(DmJobTemplate &t, const char *name) {
    Error e;
    StrRef n(name);
    StrBuf *f = t.GetJobForm(StrRef("ann"), &n, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    std::string s = f ? f->Text() : "";
    delete f;
    return s;
  }
};

const char *const kJob =
    "Job: job1\nStatus: open\nUser: ann\nDate: 2001/07/09 10:00:00\nDescription:\n\tCrash.\n";

TEST_F(DmJobForm, ForceAndAlwaysFields) {
  Error e;
  DmJobTemplate t(h.get(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // The typed date is replaced by now (Date is always) unless forced.
  EXPECT_EQ(Save(t, kJob, 0, &e), "Job job1 saved.");
  EXPECT_FALSE(Has(Form(t, "job1"), "2001/07/09")) << Form(t, "job1");
  std::string stored = Form(t, "job1");
  // Saving the form just as it was read back counts as no change, even though Date is an always
  // field. With force the same text is saved again.
  EXPECT_EQ(Save(t, stored, 0, &e), "Job job1 not changed.");
  EXPECT_EQ(Save(t, stored, 1, &e), "Job job1 saved.");
  EXPECT_EQ(Save(t, kJob, 1, &e), "Job job1 saved.");
  EXPECT_TRUE(Has(Form(t, "job1"), "Date:\t2001/07/09 10:00:00\n")) << Form(t, "job1");
  ASSERT_FALSE(e.Test()) << Err(e);
  // Required fields and presets hold under force as well.
  Save(t, "Job: job1\nStatus: open\nUser: ann\n", 1, &e);
  // The form above leaves out Description, which is required, so it is refused although force is
  // 1.
  EXPECT_TRUE(Has(Err(e), "Error in job specification.")) << Err(e);
}

TEST_F(DmJobForm, DeletingAJobLeavesNoRow) {
  Error e;
  DmJobTemplate t(h.get(), &e);
  Save(t, kJob, 0, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // Shows that the index held the job before the deletion; otherwise the empty results below would
  // prove nothing.
  EXPECT_NE(Rows("db.ixtext", "@job1@"), "");
  StrBuf msg;
  t.DeleteJob(StrRef("job1"), &msg, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(msg.Text(), "Job job1 deleted.");
  for (const char *table : {"db.job", "db.boddate", "db.bodtext", "db.ixdate", "db.ixtext"})
    EXPECT_EQ(Rows(table, "@job1@"), "") << table;
  t.DeleteJob(StrRef("job1"), &msg, &e);
  EXPECT_EQ(Err(e), "Job 'job1' doesn't exist.\n");
}

TEST_F(DmJobForm, JobSpecFormBothShapes) {
  DmJobSpecForm form(h.get());
  Error e;
  // The argument 1 asks for the shape with separate Required and Readonly lists. The returned
  // buffer is deleted here once checked.
  StrBuf *older = form.Get(1, &e);
  ASSERT_TRUE(older) << Err(e);
  EXPECT_TRUE(Has(older->Text(), "Required:\n\tJob\n\tStatus\n\tUser\n\tDescription\n"))
      << older->Text();
  EXPECT_TRUE(Has(older->Text(), "Readonly:\n\tDate\n")) << older->Text();
  delete older;

  // Older per-field entries after the Fields list are read too.
  StrBuf msg;
  form.Update(StrRef("Fields:\n\t101 Job word 32 required\n\t102 Status select 10 required\n"
                     "Values-Status:\tnew/done\nPreset-Status:\tnew\n"),
              &msg, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(msg.Text(), "Jobspec saved.");
  DmJobTemplate t(h.get(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_TRUE(t.IsCustom());
  // The status is matched without regard to case and the buffer is rewritten to the listed
  // spelling, so "DONE" becomes "done". "closed" is not in new/done, so the second call leaves an
  // error that names the allowed values.
  StrBuf status("DONE");
  t.CheckFixStatus(status, &e);
  EXPECT_STREQ(status.Text(), "done");
  status.Set("closed");
  t.CheckFixStatus(status, &e);
  EXPECT_EQ(Err(e), "Job fix status must be one of new/done.\n");

  // Each form starts with a valid Job field, so the refusal can only come from what follows it.
  // The message is searched for as a part of the error's text, which may hold more lines.
  struct Bad {
    const char *fields, *message;
  } bads[] = {
      {"\t101 Job word 32 required\n\t102 S word 3 sometimes\n",
       "Unknown option 'sometimes' for field 'S'."},
      {"\t101 Job word 32 required\n\t102 S colour 3 optional\n",
       "Unknown type 'colour' for field 'S'."},
      {"\t101 Job word 32 required\n\t102 S word 3 always\n",
       "Field 'S' is readonly but has no default."},
      // A ';' would end the field in the stored definition.
      {"\t101 Job word 32 required\n\t106 Bad;type:nonsense word 32 optional\n",
       "Field name 'Bad;type:nonsense' can't have ;'s in it."},
      {"\t101 Job word 32 required\n\t102 S select 10 optional\nValues:\n\tS a/b;rq\n",
       "Values for 'S' can't have ;'s in it."},
      // A job form could not name such a field.
      {"\t101 Job word 32 required\n\t106 Due:Date word 32 required\n",
       "Field name 'Due:Date' can't have blanks or :'s in it."},
      {"\t101 Job word 32 required\n\t106 \"Due Date\" word 32 required\n",
       "Field name 'Due Date' can't have blanks or :'s in it."},
  };
  for (const auto &b : bads) {
    // A new error object for each form keeps one refusal from being taken for the next.
    Error be;
    form.Update(StrRef((std::string("Fields:\n") + b.fields).c_str()), &msg, &be);
    EXPECT_TRUE(Has(Err(be), b.message)) << Err(be);
    // The stored specification is the one saved above, still usable.
    Error te;
    DmJobTemplate still(h.get(), &te);
    EXPECT_FALSE(te.Test()) << Err(te);
    EXPECT_TRUE(Has(still.SpecDef().Text(), "val:new/done")) << still.SpecDef().Text();
  }
}

TEST(DmDepotChecks, MapsStayUnderTheDepotsDirectory) {
  // A case passes only if both the name and the map are acceptable. The last three pair the plain
  // map "x/..." with the names "..", "." and "a/b", so there it is the name that is refused. The
  // "//depot/..." map is accepted with type 1.
  struct Case {
    const char *name;
    int type;
    const char *map;
    bool ok;
  } cases[] = {
      {"proj", 0, "proj/...", true},    {"proj", 0, "area/proj/...", true},
      {"proj", 1, "//depot/...", true}, {"proj", 0, "/abs/...", false},
      {"proj", 0, "../x/...", false},   {"proj", 0, "a/../x/...", false},
      {"proj", 0, "./x/...", false},    {"proj", 0, "a//x/...", false},
      {"proj", 0, "proj", false},       {"proj", 0, "...", false},
      {"proj", 0, "a/*/...", false},    {"..", 0, "x/...", false},
      {".", 0, "x/...", false},         {"a/b", 0, "x/...", false},
  };
  for (const auto &c : cases) {
    DmrDepot d;
    d.DPname.Set(c.name);
    d.DPtype = c.type;
    d.DPmap.Set(c.map);
    Error e;
    DmDepotForm::CheckDepot(d, &e);
    EXPECT_EQ(!e.Test(), c.ok) << c.name << " " << c.map;
  }
}

}  // namespace
