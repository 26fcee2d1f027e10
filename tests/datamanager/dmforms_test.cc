// The protections, group and user forms and the users and groups listings.
#include <gtest/gtest.h>

#include "dmcmdroot.h"
#include "dmgroup.h"
#include "dmprotect.h"
#include "dmuser.h"

// Drives the protections, group and user forms with typed spec text and checks the outcome from
// several sides: the message left in the output buffer, the text in the Error, the form printed
// back, the raw table rows and, for groups, the journal. A typical test calls Update, reads the
// same data back through Get, and submits again to prove that unchanged text writes nothing.
// Refusals are run from case tables that also check that the table stayed empty. The two listings
// are queries: construct, loop on Next, pass the row to Format, and for users finish with
// CheckEmpty. Tests build on the rows their earlier steps stored, so the order of steps matters.
typedef std::vector<std::string> Lines_;

namespace {

std::string Take(StrBuf *b) {
  std::string s = b ? b->Text() : "<none>";
  delete b;
  return s;
}

// The form text after its comment.
std::string Body(const std::string &form, const char *comment) {
  size_t n = strlen(comment);
  EXPECT_EQ(form.compare(0, n, comment), 0) << form;
  // substr throws when the start lies past the end, so a form shorter than the comment comes back
  // whole and the comparison in the test fails normally.
  return form.size() >= n ? form.substr(n) : form;
}

class DmFormRoot : public DmCmdRoot {
 protected:
  // Filters the full table dump down to one table by searching for its name between @ signs, for
  // example "@db.protect@". Lines are joined as they come, with their newlines, so expected
  // strings must end each row with " \n". An empty string means the table has no rows.
  std::string Rows(int table) {
    std::string all = Tables(), out;
    const char *name = dbTables()[table].name;
    for (const std::string &l : testutil::Lines(all))
      if (l.find(std::string("@") + name + "@") != std::string::npos) out += l;
    return out;
  }
};

}  // namespace

// Protections form

TEST_F(DmFormRoot, ProtectionsForm) {
  Spec spec(DmProtectForm::kDefinition, DmProtectForm::kComment);
  DmProtectForm form(h.get(), &spec);
  Error e;
  // With no protections stored, Get gives null and no form. The caller must then ask GetDefault,
  // which builds a starting table naming the given user as super.
  EXPECT_EQ(form.Get(&e), nullptr);
  std::string def = Take(form.GetDefault(StrRef("admin"), &e));
  EXPECT_EQ(Body(def, DmProtectForm::kComment),
            "\nProtections:\n\twrite user * * //...\n\tsuper user admin * //...\n");

  StrBuf out;
  // Saving the default unedited still counts as a change, because the table is empty until now.
  // The second identical Update below finds the same rows and reports no change.
  form.Update(StrRef(def.c_str()), &out, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(out.Text(), "Protections saved.");
  EXPECT_EQ(Take(form.Get(&e)), def);
  form.Update(StrRef(def.c_str()), &out, &e);
  EXPECT_STREQ(out.Text(), "Protections not changed.");

  // Covers the optional marks of a line: "=" before the permission, "-" and "+" before the path, a
  // group instead of a user, and a host pattern. They must survive the trip through the table and
  // be printed back exactly.
  const char *three =
      "Protections:\n"
      "\twrite user * * //...\n"
      "\t=write group rel 10.0.0.* -//depot/rel/...\n"
      "\tlist user * * +//depot/extra/...\n";
  form.Update(StrRef(three), &out, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(out.Text(), "Protections saved.");
  EXPECT_EQ(Body(Take(form.Get(&e)), DmProtectForm::kComment), std::string("\n") + three);
  // Dropping the last line deletes the highest row.
  form.Update(StrRef("Protections:\n\twrite user * * //...\n\t=write group rel 10.0.0.* "
                     "-//depot/rel/...\n"),
              &out, &e);
  EXPECT_STREQ(out.Text(), "Protections saved.");
  // The row numbers follow the line order from 0. Plain write is stored as 31 and =write as 16,
  // the single top bit of that value. The group line has 1 where the user line has 0, and the
  // minus sign has become the 1 before the path, which is itself stored without it.
  EXPECT_EQ(Rows(DBT_PROTECT),
            "pv 2 @db.protect@ 0 0 @*@ @*@ 31 0 @//...@ \n"
            "pv 2 @db.protect@ 1 1 @rel@ @10.0.0.*@ 16 1 @//depot/rel/...@ \n");
}

TEST_F(DmFormRoot, ProtectionsFormRefusals) {
  Spec spec(DmProtectForm::kDefinition, DmProtectForm::kComment);
  DmProtectForm form(h.get(), &spec);
  const std::string kBad = "Error in protections specification.\n";
  // Each case is one bad line and the message it must cause. The messages quote the offending word
  // alone: the path case drops its leading minus. The user pattern a*b*...*l holds eleven stars,
  // which is over the limit.
  struct Case {
    const char *line, *error;
  } cases[] = {
      {"write users * * //...", "Indicator must be 'user' or 'group', not 'users'.\n"},
      {"writ user * * //...", "Invalid permission 'writ'.\n"},
      {"write user * 10.0.0.0/8 //...", "Slashes (/) not allowed in '10.0.0.0/8'.\n"},
      {"write user -x * //...", "Initial dash character not allowed in '-x'.\n"},
      {"write user * * //depot/../x", "Relative paths (., ..) not allowed in '//depot/../x'.\n"},
      {"read user * * -//depot/*/*/*/*/*/*/*/*/*/*/*",
       "Too many *'s in '//depot/*/*/*/*/*/*/*/*/*/*/*'.\n"},
      {"read user a*b*c*d*e*f*g*h*i*j*k*l * //...", "Too many *'s in 'a*b*c*d*e*f*g*h*i*j*k*l'.\n"},
      {"write user * *", "Wrong number of words for field 'Protections'.\n"},
  };
  for (const Case &c : cases) {
    Error e;
    StrBuf out;
    // A valid line goes first, so the empty table at the end shows that one bad line rejects the
    // whole form rather than just its own row.
    std::string text = std::string("Protections:\n\tsuper user admin * //...\n\t") + c.line + "\n";
    form.Update(StrRef(text.c_str()), &out, &e);
    std::string got = Err(e);
    // The general message must open the error text, while the specific one may stand anywhere
    // after it.
    EXPECT_EQ(got.compare(0, kBad.size(), kBad), 0) << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << c.line << "\n" << got;
    EXPECT_EQ(Rows(DBT_PROTECT), "");  // nothing stored
  }
}

// Group form and listing

TEST_F(DmFormRoot, GroupForm) {
  Spec spec(DmGroupForm::kDefinition, DmGroupForm::kComment);
  DmGroupForm form(h.get(), &spec);
  Error e;
  // Unlike the user and protections forms, asking for an unknown group yields a filled-in
  // template, not null, so a null check can't tell whether a group exists.
  EXPECT_EQ(Body(Take(form.Get(StrRef("g"), &e)), DmGroupForm::kComment),
            "\nGroup:\tg\n\nMaxResults:\tunlimited\n\nSubgroups:\n\nUsers:\n");
  StrBuf out;
  // A group exists only as its member rows. With neither users nor subgroups there is nothing to
  // store, so the form is accepted without error but creates no group.
  form.Update(StrRef("Group: g\nMaxResults: unlimited\n"), &out, &e);
  EXPECT_STREQ(out.Text(), "Group g not created.");
  EXPECT_EQ(Rows(DBT_GROUP), "");

  const char *g = "Group: g\nMaxResults: 100\nSubgroups:\n\th\nUsers:\n\tann\n\tbob\n";
  form.Update(StrRef(g), &out, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(out.Text(), "Group g created.");
  EXPECT_EQ(Body(Take(form.Get(StrRef("g"), &e)), DmGroupForm::kComment),
            "\nGroup:\tg\n\nMaxResults:\t100\n\nSubgroups:\n\th\n\nUsers:\n\tann\n\tbob\n");
  form.Update(StrRef(g), &out, &e);
  EXPECT_STREQ(out.Text(), "Group g not updated.");
  // The journal only grows, so its length before the update is the point where the new records
  // start.
  std::string before = Journal();
  form.Update(StrRef("Group: g\nMaxResults: 200\nSubgroups:\n\th\nUsers:\n\tann\n\tbob\n"), &out,
              &e);
  EXPECT_STREQ(out.Text(), "Group g updated.");
  // Every row carries the limit: all three are rewritten.
  std::string added = Journal().substr(before.size());
  // Three members, h, ann and bob, give two journal records each when rewritten, hence six.
  EXPECT_EQ(testutil::Lines(added).size(), 6u) << added;
  // Leaving out h and bob removes their rows. The one left shows the layout: member, group, 0 for
  // a user, then the limit.
  form.Update(StrRef("Group: g\nMaxResults: 200\nUsers:\n\tann\n"), &out, &e);
  EXPECT_STREQ(out.Text(), "Group g updated.");
  EXPECT_EQ(Rows(DBT_GROUP), "pv 2 @db.group@ @ann@ @g@ 0 200 \n");
  // Emptying an existing group through the form is how it gets deleted, the counterpart of the
  // refused creation above.
  form.Update(StrRef("Group: g\nMaxResults: 200\n"), &out, &e);
  EXPECT_STREQ(out.Text(), "Group g deleted.");
  EXPECT_EQ(Rows(DBT_GROUP), "");

  // The failure is expected, so it goes into its own Error and leaves e clean for the steps that
  // follow.
  Error d;
  form.Delete(StrRef("g"), &out, &d);
  EXPECT_EQ(Err(d), "Group 'g' doesn't exist.\n");
  form.Update(StrRef(g), &out, &e);
  form.Delete(StrRef("g"), &out, &e);
  // Delete words its message without a full stop, while the Update that empties a group says
  // "Group g deleted." with one. The two strings differ on purpose in these checks.
  EXPECT_STREQ(out.Text(), "Group g deleted");
  EXPECT_EQ(Rows(DBT_GROUP), "");

  Error bad;
  form.Update(StrRef("Group: g\nMaxResults: lots\n"), &out, &bad);
  EXPECT_NE(Err(bad).find("Error in group specification.\n"), std::string::npos) << Err(bad);
  EXPECT_NE(Err(bad).find("Invalid MaxResult number 'lots'."), std::string::npos) << Err(bad);
  Error badName;
  form.Update(StrRef("Group: g\nUsers:\n\t123\n"), &out, &badName);
  EXPECT_NE(Err(badName).find("Purely numeric name not allowed - '123'."), std::string::npos);
}

TEST_F(DmFormRoot, GroupsListing) {
  Group("ann", "dev", 0, 0);
  Group("bob", "dev", 0, 0);
  Group("ann", "all", 0, 0);
  // The 1 marks dev as a subgroup, so ann and bob belong to all through dev. The listing must not
  // follow that link for them.
  Group("dev", "all", 1, 0);
  Group("bob", "qa", 0, 0);
  // Runs the listing for one member name, or for no name at all. A null user must reach the query
  // as a null pointer, since an empty name would be a filter and not the absence of one. The query
  // gets the address of u, so u is declared first and outlives it.
  auto list = [&](const char *user) {
    Error e;
    StrRef u(user ? user : "");
    DmGroups q(h.get(), user ? &u : nullptr, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    std::vector<std::string> out;
    StrBuf line;
    while (const void *r = q.Next()) {
      q.Format(r, &line);
      out.push_back(line.Text());
    }
    return out;
  };
  // Both all and dev have two rows here, yet each is named once, and the names come out sorted.
  EXPECT_EQ(list(nullptr), (Lines_{"all", "dev", "qa"}));
  // Direct memberships only: ann is in all through dev too, listed once.
  EXPECT_EQ(list("ann"), (Lines_{"all", "dev"}));
  EXPECT_EQ(list("bob"), (Lines_{"dev", "qa"}));
  // A subgroup's name works as the member too: dev is found directly in all.
  EXPECT_EQ(list("dev"), (Lines_{"all"}));
  EXPECT_EQ(list("nobody"), Lines_{});
  Error e;
  StrRef bad("-x");
  // The name is checked when the query is built, so the error is there before the first Next.
  DmGroups q(h.get(), &bad, &e);
  EXPECT_EQ(Err(e), "Initial dash character not allowed in '-x'.\n");
}

// User form and listing

TEST_F(DmFormRoot, UserForm) {
  Spec spec(DmUserForm::kDefinition, DmUserForm::kComment);
  DmUserForm form(h.get(), &spec);
  Error e;
  EXPECT_EQ(form.Get(StrRef("ann"), &e), nullptr);
  // The suggested address joins the user and client names, giving ann@ws1. Password and Reviews
  // are absent until they have a value.
  std::string fresh = Take(form.GetNew(StrRef("ann"), StrRef("ws1"), &e));
  EXPECT_EQ(Body(fresh, DmUserForm::kComment),
            "\nUser:\tann\n\nEmail:\tann@ws1\n\nFullName:\tann\n");

  StrBuf out;
  const char *typed =
      "User: ann\nEmail: ann@x\nFullName: Ann A\nPassword: secret\nReviews:\n\t//depot/...\n"
      "\t-//depot/private/...\n";
  // The last two numbers are force and passwords, as named in the refusal cases below: no force,
  // and a client able to set a password.
  form.Update(StrRef("ann"), StrRef(typed), 0, 1, &out, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_STREQ(out.Text(), "User ann saved.");
  DmrUser u;
  h->GetUser(StrRef("ann"), &u, &e);
  EXPECT_STREQ(u.USpassword.Text(), "5EF50BDFAEBA5BE9DABDC9804099A663");  // md5 of "secret"

  // The form shows the digest masked, and the mask keeps it.
  std::string shown = Take(form.Get(StrRef("ann"), &e));
  EXPECT_EQ(shown.find("5EBE2294"), std::string::npos);
  EXPECT_NE(shown.find("Password:\t******\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Reviews:\n\t//depot/...\n\t-//depot/private/...\n"), std::string::npos);
  // Feeding the printed form straight back must be harmless. If the mask were taken as a new
  // password, this would report a save and the digest below would differ.
  form.Update(StrRef("ann"), StrRef(shown.c_str()), 0, 1, &out, &e);
  EXPECT_STREQ(out.Text(), "User ann not changed.");
  h->GetUser(StrRef("ann"), &u, &e);
  EXPECT_STREQ(u.USpassword.Text(), "5EF50BDFAEBA5BE9DABDC9804099A663");

  // Changing only the reviews writes the user row too.
  const char *reviews = "User: ann\nEmail: ann@x\nFullName: Ann A\nPassword: ******\n";
  form.Update(StrRef("ann"), StrRef(reviews), 0, 1, &out, &e);
  EXPECT_STREQ(out.Text(), "User ann saved.");

  // Only 32 hexadecimal digits pass as a digest; other text, 32
  // characters long or not, is hashed.
  struct PwCase {
    const char *typed, *stored;  // stored null: hashed
  } pws[] = {
      {"0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF"},
      {"0123456789abcdefg123456789ABCDEF", nullptr},
      {"ghijklmnopqrstuvwxyzghijklmnopqr", nullptr},
      {"", ""},
  };
  for (const PwCase &p : pws) {
    std::string t = std::string("User: ann\nEmail: a\nFullName: A\nPassword: ") + p.typed + "\n";
    form.Update(StrRef("ann"), StrRef(t.c_str()), 0, 1, &out, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    h->GetUser(StrRef("ann"), &u, &e);
    if (p.stored) {
      EXPECT_STREQ(u.USpassword.Text(), p.stored) << p.typed;
    } else {
      StrBuf digest(StrRef(p.typed));
      // HashPassword replaces the buffer's contents, so the expected digest comes from the same
      // routine the form is checked against. The check that it differs from the typed text guards
      // against both sides being left unhashed.
      HashPassword(digest);
      EXPECT_STREQ(u.USpassword.Text(), digest.Text()) << p.typed;
      EXPECT_STRNE(u.USpassword.Text(), p.typed);
    }
  }
}

TEST_F(DmFormRoot, UserFormRefusals) {
  Spec spec(DmUserForm::kDefinition, DmUserForm::kComment);
  DmUserForm form(h.get(), &spec);
  const std::string kBad = "Error in user specification.\n";
  // The first case fails because the form names someone other than the command's user without
  // force. The third fails because passwords is 0 and the text is a real password, not the mask.
  struct Case {
    const char *cmdUser;
    int force, passwords;
    const char *text, *error;
  } cases[] = {
      {"bob", 0, 1, "User: ann\nEmail: a\nFullName: A\n", "User name can't be changed from 'bob'."},
      {"ann", 0, 1, "User: ann\nEmail: a\nFullName: A\nReviews:\n\tsrc/...\n",
       "Path 'src/...' is not under '//...'."},
      {"ann", 0, 0, "User: ann\nEmail: a\nFullName: A\nPassword: pw\n",
       "You need a 98.2 or newer client to set a password."},
      {"ann", 0, 1, "User: ann\nEmail: a\nFullName: A\nReviews:\n\t//*/*/*/*/*/*/*/*/*/*/*\n",
       "Too many *'s in '//*/*/*/*/*/*/*/*/*/*/*'."},
  };
  for (const Case &c : cases) {
    Error e;
    StrBuf out;
    form.Update(StrRef(c.cmdUser), StrRef(c.text), c.force, c.passwords, &out, &e);
    std::string got = Err(e);
    EXPECT_EQ(got.compare(0, kBad.size(), kBad), 0) << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << got;
    // The table is never written before this loop, so one case that stored something would make
    // this check fail for the cases after it as well.
    EXPECT_EQ(Rows(DBT_USER), "");
  }
  // An old client may save with the mask or no password; with force an
  // administrator may save another user's form.
  Error e;
  StrBuf out;
  form.Update(StrRef("admin"), StrRef("User: ann\nEmail: a\nFullName: A\nPassword: ******\n"), 1, 0,
              &out, &e);
  EXPECT_STREQ(out.Text(), "User ann saved.") << Err(e);
  DmrUser u;
  h->GetUser(StrRef("ann"), &u, &e);
  EXPECT_STREQ(u.USpassword.Text(), "");  // the mask on a new user stores nothing
}

TEST_F(DmFormRoot, UserDelete) {
  Spec spec(DmUserForm::kDefinition, DmUserForm::kComment);
  DmUserForm form(h.get(), &spec);
  Error e;
  StrBuf out;
  form.Update(StrRef("ann"), StrRef("User: ann\nEmail: a\nFullName: A\nReviews:\n\t//...\n"), 0, 1,
              &out, &e);
  // Neither the name nor force would let ann delete zed, yet the answer is that zed doesn't exist,
  // so existence is tested before ownership. This answer goes to the output buffer, and the Error
  // stays empty; a wrong user is an error.
  form.Delete(StrRef("zed"), StrRef("ann"), 0, &out, &e);
  EXPECT_STREQ(out.Text(), "User zed doesn't exist.");
  Error other;
  form.Delete(StrRef("ann"), StrRef("bob"), 0, &out, &other);
  EXPECT_EQ(Err(other), "Not user 'ann'; use -f to force delete.\n");

  // Four open files on two clients. The message must say 2, so it counts distinct clients and not
  // open files.
  for (const char *c : {"c1", "c2"})
    for (const char *f : {"a", "b"}) {
      DmrWorking w;
      w.WOcfile.Set((std::string("//") + c + "/" + f).c_str());
      w.WOdfile.Set((std::string("//depot/") + f).c_str());
      w.WOclient.Set(c);
      w.WOuser.Set("ann");
      h->PutWorking(w, &e);
    }
  form.Delete(StrRef("ann"), StrRef("ann"), 0, &out, &e);
  EXPECT_STREQ(out.Text(), "User ann has file(s) open on 2 client(s) and can't be deleted.");
  EXPECT_NE(Rows(DBT_USER), "");

  Domain('c', "c3");
  form.Update(StrRef("bob"), StrRef("User: bob\nEmail: b\nFullName: B\nReviews:\n\t//...\n"), 0, 1,
              &out, &e);
  form.Delete(StrRef("bob"), StrRef("admin"), 1, &out, &e);
  EXPECT_STREQ(out.Text(), "User bob deleted.");
  // Deleting a user takes the review rows along. Only bob's name is searched for, because ann was
  // not deleted and still has a review row.
  EXPECT_EQ(Rows(DBT_REVIEW).find("@bob@"), std::string::npos);
  EXPECT_FALSE(e.Test()) << Err(e);
}

TEST_F(DmFormRoot, UsersListing) {
  Spec spec(DmUserForm::kDefinition, DmUserForm::kComment);
  DmUserForm form(h.get(), &spec);
  Error e;
  StrBuf out;
  // Stored out of alphabetical order, so the listing has to do the sorting: abe comes before ann.
  for (const char *u : {"ann", "abe", "bob"}) {
    std::string t = std::string("User: ") + u + "\nEmail: " + u + "@x\nFullName: Full " + u + "\n";
    form.Update(StrRef(u), StrRef(t.c_str()), 0, 1, &out, &e);
  }
  ASSERT_FALSE(e.Test()) << Err(e);
  auto list = [&](const char *pattern, Error *err) {
    StrRef p(pattern ? pattern : "");
    DmUsers q(h.get(), pattern ? &p : nullptr, err);
    std::vector<std::string> lines;
    StrBuf line;
    while (const void *r = q.Next()) {
      q.Format(r, &line);
      lines.push_back(line.Text());
    }
    // CheckEmpty has to follow the loop, since only then is it known whether a row matched. It
    // adds the "no such user(s)" warning when none did.
    q.CheckEmpty(pattern ? &p : nullptr, err);
    return lines;
  };
  // The accessed date is a constant, so the test relies on a clock that does not follow the real
  // time.
  EXPECT_EQ(list(nullptr, &e), (Lines_{"abe <abe@x> (Full abe) accessed 1970/01/12",
                                       "ann <ann@x> (Full ann) accessed 1970/01/12",
                                       "bob <bob@x> (Full bob) accessed 1970/01/12"}));
  EXPECT_EQ(list("a*", &e).size(), 2u);
  EXPECT_FALSE(e.Test()) << Err(e);
  Error none;
  EXPECT_EQ(list("z*", &none), Lines_{});
  EXPECT_EQ(Err(none), "z* - no such user(s).\n");
  EXPECT_TRUE(none.IsWarning());
  Error bad;
  // A refused pattern makes Next return null at once, and CheckEmpty adds nothing to an error
  // already set: the text checked next holds the one message alone.
  EXPECT_EQ(list("*a*b*c*d*e*f*g*h*i*j*k", &bad), Lines_{});
  EXPECT_EQ(Err(bad), "Too many *'s in '*a*b*c*d*e*f*g*h*i*j*k'.\n");
}
