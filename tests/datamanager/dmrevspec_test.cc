// Revision specifications of file arguments: every "#" and "@" form,
// ranges, operators, allowances and the messages for what is refused.
#include "dmrevspec.h"

#include <gtest/gtest.h>

#include "dmcmdroot.h"

namespace {

// The argument as cut, then each element as "kind,op,value".
std::string Show(DmPathMaps &pm) {
  // The bar is added even when no element follows, so an argument without a revision part shows as
  // "//depot/a,b.c|" and can't be mistaken for a message.
  std::string s = std::string(pm.Argument().Text()) + "|";
  for (int i = 0; i < pm.RevCount(); i++) {
    const DmRevSpec *r = pm.Rev(i);
    if (i) s += ";";
    s += std::to_string(r->kind) + "," + std::to_string(r->op);
    // Elements from "#have" and "#head" have no case here and stop after the operator, as in "6,0"
    // and "7,0".
    switch (r->kind) {
      case DRK_REV:
        s += "," + std::to_string(r->rev->RErev);
        break;
      case DRK_CHANGE:
        s += "," + std::to_string(r->rev->REchange);
        break;
      case DRK_DATE:
        s += "," + std::to_string(r->rev->REdate);
        break;
      case DRK_ACTION:
        s += "," + std::to_string(r->rev->REaction);
        break;
      case DRK_LABEL:
        s += std::string(",") + r->label->LAname.Text();
        break;
      case DRK_CLIENT:
        // Only the first line of the client's map is shown, enough to tell which client was found:
        // "@cl1" gives "5,0, -> //cl1/...".
        s += "," + DmCmdRoot::Lines(r->clientMap)[0];
        break;
    }
  }
  return s;
}

}  // namespace

// One DmPathMaps serves all the cases in turn, so a case also fails if elements or the cut
// argument of the case before it are left behind.
TEST_F(DmCmdRoot, RevisionSpecifications) {
  Domain('l', "rel1");
  Domain('c', "cl1");
  Domain('c', "my_ws");
  // "@1234" below must still come out as "2,0,1234": a plain number is taken as a change even
  // though a client has that name.
  Domain('c', "1234");  // a client named like a change number
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  ASSERT_FALSE(e.Test()) << Err(e);

  const char *const kUnint = "Unintelligible revision specification '%s'.\n";
  // Builds the message around the text the parser could not use. For "#1,#2,#3,#4,#5" that is
  // "4,#5", because four elements are the limit and the fourth is left with the rest.
  auto unint = [&](const char *t) {
    char b[256];
    snprintf(b, sizeof b, kUnint, t);
    return std::string(b);
  };
  const std::string noRev = "A revision specification (# or @) cannot be used here.\n";
  // Expected under DRA_ONE for "#1,#3" and also for "#>3": a single element with an operator
  // counts as a range.
  const std::string noRange = "A revision range cannot be used here.\n";
  // The answer is either Show's text or the whole error message. In a range the first element gets
  // operator 2 and the last 4, so "#1,5" becomes "1,2,1;1,4,5", the 5 taking its kind from the "#"
  // before it. DRA_UPTO and DRA_EXACT supply operator 4 or 1 to a lone plain element, but leave
  // "#>3" and "@10,@20" as written. The dates are seconds in UTC: 991353600 is midnight of
  // 2001/06/01, and noon is 43200 more.
  struct Case {
    int allowance;
    const char *arg;
    std::string answer;
  } cases[] = {
      {DRA_ANY, "//depot/f#3", "//depot/f|1,0,3"},
      {DRA_ANY, "//depot/f#head", "//depot/f|7,0"},
      {DRA_ANY, "//depot/f#have", "//depot/f|6,0"},
      {DRA_ANY, "//depot/f#none", "//depot/f|1,0,0"},
      {DRA_ANY, "//depot/f#edit", "//depot/f|8,0,1"},
      {DRA_ANY, "//depot/f#integrate", "//depot/f|8,0,4"},
      {DRA_ANY, "//depot/f@1234", "//depot/f|2,0,1234"},
      {DRA_ANY, "//depot/f@default", "//depot/f|2,0,0"},
      {DRA_ANY, "//depot/f@2001/06/01", "//depot/f|3,0,991353600"},
      {DRA_ANY, "//depot/f@2001/06/01:12:00:00", "//depot/f|3,0,991396800"},
      {DRA_ANY, "//depot/f@rel1", "//depot/f|4,0,rel1"},
      {DRA_ANY, "//depot/f@cl1", "//depot/f|5,0, -> //cl1/..."},
      // Names are stored with underscores for blanks.
      {DRA_ANY, "//depot/f@my ws", "//depot/f|5,0, -> //my_ws/..."},
      {DRA_ANY, "//depot/f@nosuch", "Invalid changelist/client/label/date '@nosuch'.\n"},
      {DRA_ANY, "//depot/f@rel*", "Wildcards (*, %x, ...) not allowed in 'rel*'.\n"},
      {DRA_ANY, "//depot/f#1,#5", "//depot/f|1,2,1;1,4,5"},
      {DRA_ANY, "//depot/f#1,5", "//depot/f|1,2,1;1,4,5"},
      {DRA_ANY, "//depot/f@10,@20", "//depot/f|2,2,10;2,4,20"},
      {DRA_ANY, "//depot/f#3,@20", "//depot/f|1,2,3;2,4,20"},
      {DRA_ANY, "//depot/f@rel1,#head", "//depot/f|4,2,rel1;7,4"},
      {DRA_ANY, "//depot/f#>3", "//depot/f|1,3,3"},
      {DRA_ANY, "//depot/f#<=3", "//depot/f|1,4,3"},
      {DRA_ANY, "//depot/f@=5", "//depot/f|2,1,5"},
      {DRA_ANY, "//depot/f@<rel1", "//depot/f|4,5,rel1"},
      {DRA_ANY, "//depot/f#>=head", "//depot/f|7,2"},
      {DRA_ANY, "//depot/f#<=head", "//depot/f|7,4"},
      {DRA_ANY, "//depot/f#>have", "//depot/f|6,3"},
      {DRA_ANY, "//depot/f#>head", "Can't yet do relative operations on 'head'.\n"},
      {DRA_ANY, "//depot/f#=head", "Can't yet do relative operations on 'head'.\n"},
      {DRA_ANY, "//depot/f#<add", "Can't yet do relative operations on 'add'.\n"},
      {DRA_ANY, "//depot/f#1,#2,#3,#4", "//depot/f|1,2,1;1,4,2;1,4,3;1,4,4"},
      {DRA_ANY, "//depot/f#1,#2,#3,#4,#5", unint("4,#5")},
      {DRA_ANY, "//depot/f@", unint("")},
      {DRA_ANY, "//depot/f#", unint("")},
      {DRA_ANY, "//depot/f@1@2", unint("1@2")},
      {DRA_ANY, "//depot/f#1,", unint("")},
      {DRA_ANY, "//depot/f#1,,2", unint(",2")},
      {DRA_ANY, "//depot/f#@1", unint("@1")},
      {DRA_ANY, "//depot/f#abc", "Invalid revision number 'abc'.\n"},
      {DRA_ANY, "//depot/f#-1", "Invalid revision number '-1'.\n"},
      {DRA_ANY, "//depot/a,b.c", "//depot/a,b.c|"},
      {DRA_ANY, "//depot/a,b#2", "//depot/a,b|1,0,2"},
      {DRA_NONE, "//depot/f", "//depot/f|"},
      {DRA_NONE, "//depot/f#3", noRev},
      {DRA_NONE1, "//depot/f@3", noRev},
      {DRA_ONE, "//depot/f#3", "//depot/f|1,0,3"},
      {DRA_ONE, "//depot/f#>3", noRange},
      {DRA_ONE, "//depot/f#1,#3", noRange},
      {DRA_UPTO, "//depot/f@100", "//depot/f|2,4,100"},
      {DRA_EXACT, "//depot/f@100", "//depot/f|2,1,100"},
      {DRA_EXACT, "//depot/f#3", "//depot/f|1,1,3"},
      {DRA_UPTO, "//depot/f#>3", "//depot/f|1,3,3"},
      {DRA_UPTO, "//depot/f@10,@20", "//depot/f|2,2,10;2,4,20"},
      {DRA_EXACT, "//depot/f@10,@20", "//depot/f|2,2,10;2,4,20"},
  };
  for (const Case &c : cases) {
    // A new Error for each case, since many cases are meant to fail and a kept error would make
    // the next ones look refused too.
    Error pe;
    StrRef arg(c.arg);
    pm.SetArgument(&arg, c.allowance, &pe);
    std::string got = pe.Test() ? Err(pe) : Show(pm);
    // The allowance is printed as well because the same argument appears under several:
    // "//depot/f#3" is accepted, refused or given an operator depending on it.
    EXPECT_EQ(got, c.answer) << c.arg << " allowance " << c.allowance;
  }
}

TEST_F(DmCmdRoot, RevisionRangeFlag) {
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  // The flag follows the meaning, not the number of elements: "#3" and "#>3" both have one
  // element, but only the second is a range.
  const struct {
    const char *arg;
    int range;
  } cases[] = {{"//depot/f", 0}, {"//depot/f#3", 0}, {"//depot/f#>3", 1}, {"//depot/f#1,3", 1}};
  for (auto &c : cases) {
    StrRef arg(c.arg);
    pm.SetArgument(&arg, DRA_ANY, &e);
    // All these arguments are valid, so one Error is shared and the first failure ends the test.
    ASSERT_FALSE(e.Test()) << Err(e);
    EXPECT_EQ(pm.IsRange(), c.range) << c.arg;
  }
}

TEST_F(DmCmdRoot, RevisionElementsLookUpClientsAndLabels) {
  Domain('l', "rel1");
  Error e;
  DmrDomain d;
  h->GetDomain(DMD_LABEL, StrRef("rel1"), &d, DMX_QUIET, &e);
  // Moves the clock past the label's stored access time, so that the comparison with Now() below
  // can hold only if parsing wrote a new time.
  h->SetNow(d.DOaccess + 300);
  DmRevSpec r;
  // The first argument tells the marker: 0 parses the text as after "@", 1 as after "#".
  r.Parse(0, h.get(), StrRef("rel1"), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(r.kind, DRK_LABEL);
  // Read again into the same row, since the copy from before the parse still has the old access
  // time.
  h->GetDomain(DMD_LABEL, StrRef("rel1"), &d, DMX_QUIET, &e);
  EXPECT_EQ(d.DOaccess, h->Now());  // a label named in a revision was used

  DmRevSpec hash;
  // A revision number needs no lookup in the tables, so a null handle will do here; a name such as
  // "rel1" has to be looked up through one.
  hash.Parse(1, nullptr, StrRef("7"), &e);
  EXPECT_EQ(hash.kind, DRK_REV);
  EXPECT_EQ(hash.rev->RErev, 7);
}

// Random revision parts never crash the parser: each either fails with a
// message or leaves at most four elements of known kinds and operators,
// with the argument cut before its first marker.
TEST_F(DmCmdRoot, RandomRevisionPartsParseOrFail) {
  Domain('l', "l1");
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  // The markers, comma and operators make up the syntax, and the letters can spell "head", "have",
  // "none" and the label "l1", so some random parts are valid and reach the checks after the
  // parse.
  const char alphabet[] = "@#,<>=0123456789headvnolt1/";
  // A fixed seed gives the same 3000 arguments on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition.
  unsigned seed = 12345;
  for (int n = 0; n < 3000; n++) {
    std::string arg = "//depot/f";
    // The shift drops the low bits, which vary least in such a generator, and keeps the value
    // small enough to stay positive as an int. Lengths run from 0 to 13; the first draw is 54236,
    // and 54236 % 14 is 0, so the first argument is the bare path.
    int len = (int)((seed = seed * 1103515245 + 12345) >> 16) % 14;
    // The modulus is one less than the array's size, to keep the terminating null out of the
    // argument.
    for (int i = 0; i < len; i++)
      arg += alphabet[((seed = seed * 1103515245 + 12345) >> 16) % (sizeof alphabet - 1)];
    Error pe;
    StrRef a(arg.c_str());
    pm.SetArgument(&a, DRA_ANY, &pe);
    if (pe.Test()) {
      EXPECT_GE(pe.GetErrorCount(), 1) << arg;
      continue;
    }
    // Without a marker this is npos, and substr then gives the whole argument: a comma alone, as
    // in "//depot/f,1", cuts nothing.
    size_t cut = arg.find_first_of("@#");
    EXPECT_EQ(std::string(pm.Argument().Text()), arg.substr(0, cut)) << arg;
    // An ASSERT, so that the loop over the elements does not run with a count that is already
    // wrong.
    ASSERT_LE(pm.RevCount(), 4) << arg;
    for (int i = 0; i < pm.RevCount(); i++) {
      // The bounds depend on the order of the enumerators: DRK_REV is the lowest kind a parsed
      // element may have and DRK_ACTION the highest, so a new kind or operator must fit between
      // them or these lines must change.
      EXPECT_GE(pm.Rev(i)->kind, DRK_REV) << arg;
      EXPECT_LE(pm.Rev(i)->kind, DRK_ACTION) << arg;
      EXPECT_LE(pm.Rev(i)->op, DRO_LT) << arg;
    }
  }
}
