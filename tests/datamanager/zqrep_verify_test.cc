// The revisions verify reads and what it does with a digest that
// differs: a stored digest is the only record of the good content.
#include <gtest/gtest.h>

#include <cstring>

#include "dbtableset.h"
#include "dmcmdroot.h"
#include "dmreview.h"

namespace {

// Revision rows are written straight to the table, run through the verify query, and the stored
// digest is then read back to see whether the check changed it. The fixture supplies the three
// steps: one helper seeds a row, one returns the query's formatted output with any error text, and
// one reads the table afresh. That separate read matters because the row held by a query can show
// a digest that was never saved. The tests cover which revisions a mode selects, then when a
// computed digest replaces the stored one.
class VerifyRoot : public DmCmdRoot {
 protected:
  void Rev(const char *file, int rev, int action, const unsigned char *digest) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REaction = (unsigned char)action;
    r.REchange = rev;
    // A null digest leaves the field as DmrRev starts it, which the tests expect to read back as
    // kZero.
    if (digest) memcpy(r.REdigest, digest, 16);
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // The stored digest of a revision.
  std::string Stored(const char *file, int rev) {
    DmLocks locks(h.get());
    Error e;
    DbTable *t = locks.GetDb(DBT_REV, 1, &e);
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    EXPECT_TRUE(t && t->Get(&r, &e));
    return FmtDigest(r.REdigest);
  }
  // The verify lines of an argument in the mode.
  std::string Lines(const char *arg, int mode) {
    Error e;
    // Built on first use and kept, so later calls in the same test share one depot map.
    if (!depots) depots.reset(new DmDepotMap(h.get(), &e));
    auto ctx = Ctx("c1", "/ws", "u", 0);
    DmPathMaps pm(h.get(), depots.get(), ctx.get(), RT_SUPER, &e);
    StrRef a(arg);
    pm.SetArgument(&a, DRA_UPTO, &e);
    DmVerify q(&pm, mode, &e);
    std::string out;
    StrBuf line;
    while (const void *r = q.Next()) {
      q.Format(r, &line);
      out += std::string(line.Text()) + "\n";
    }
    // Runs only after a scan without errors; its message goes into e and so ends up in the
    // returned text.
    if (!e.Test()) q.CheckEmpty(&a, &e);
    return out + Err(e);
  }
  std::unique_ptr<DmDepotMap> depots;
};

// Each array must match its hex string below: 16 bytes give 32 upper-case digits, so 10 becomes
// 0A.
const unsigned char kGood[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kOther[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
const char kGoodHex[] = "0102030405060708090A0B0C0D0E0F10";
const char kOtherHex[] = "09090909090909090909090909090909";
const char kZero[] = "00000000000000000000000000000000";

TEST_F(VerifyRoot, ModesSelectByDigestAndAction) {
  Rev("//depot/a", 1, 0, kGood);
  Rev("//depot/a", 2, 1, nullptr);
  Rev("//depot/a", 3, 2, nullptr);
  const std::string a1 = std::string("//depot/a#1 - add change 1 (text) ") + kGoodHex + "\n";
  const std::string a2 = std::string("//depot/a#2 - edit change 2 (text) ") + kZero + "\n";
  const std::string a3 = std::string("//depot/a#3 - delete change 3 (text) ") + kZero + "\n";
  // With #1 holding a digest, #2 an edit without one and #3 a delete without one, mode 0 gives #1,
  // mode 1 gives #2, mode 2 both, and mode 3 adds the delete. Higher revisions come first.
  EXPECT_EQ(Lines("//depot/a", 0), a1);
  EXPECT_EQ(Lines("//depot/a", 1), a2);
  EXPECT_EQ(Lines("//depot/a", 2), a2 + a1);
  EXPECT_EQ(Lines("//depot/a", 3), a3 + a2 + a1);
  // A lone revision means every revision up to it.
  EXPECT_EQ(Lines("//depot/a#2", 3), a2 + a1);
  // Revision 1 exists but has a digest, so mode 1 selects nothing; the message differs from that
  // for a file with no revisions.
  EXPECT_EQ(Lines("//depot/a#1", 1), "//depot/a#1 - file(s) already have digests.\n");
  EXPECT_EQ(Lines("//depot/nosuch", 1), "//depot/nosuch - no such file(s).\n");
}

TEST_F(VerifyRoot, ADifferingDigestIsKeptUnlessUpdating) {
  Rev("//depot/a", 1, 0, kGood);
  Error e;
  auto check = [&](int readOk, int update, int remote, const unsigned char *computed) {
    if (!depots) depots.reset(new DmDepotMap(h.get(), &e));
    auto ctx = Ctx("c1", "/ws", "u", 0);
    DmPathMaps pm(h.get(), depots.get(), ctx.get(), RT_SUPER, &e);
    StrRef a("//depot/a");
    pm.SetArgument(&a, DRA_UPTO, &e);
    // A new query for each call, so Check starts from the row as now stored, not one altered by an
    // earlier call.
    DmVerify q(&pm, 2, &e);
    DmrRev *r = (DmrRev *)q.Next();
    EXPECT_NE(r, nullptr);
    const char *suffix = q.Check(r, computed, readOk, update, remote, &e);
    StrBuf line;
    q.Format(r, suffix, &line);
    return std::string(line.Text());
  };
  const std::string head = "//depot/a#1 - add change 1 (text) ";
  // Plain verify: reported, the stored digest stays.
  EXPECT_EQ(check(1, 0, 0, kOther), head + kOtherHex + " BAD!");
  EXPECT_EQ(Stored("//depot/a", 1), kGoodHex);
  EXPECT_EQ(check(1, 0, 0, kGood), head + kGoodHex);
  // With readOk 0 the computed digest is ignored even though update is 1, and the line shows the
  // stored one.
  EXPECT_EQ(check(0, 1, 0, kOther), head + kGoodHex + " MISSING!");
  EXPECT_EQ(Stored("//depot/a", 1), kGoodHex);
  // A remote depot's digest is never rewritten.
  EXPECT_EQ(check(1, 1, 1, kOther), head + kOtherHex + " BAD!");
  EXPECT_EQ(Stored("//depot/a", 1), kGoodHex);
  // Updating replaces it.
  EXPECT_EQ(check(1, 1, 0, kOther), head + kOtherHex + " BAD!");
  EXPECT_EQ(Stored("//depot/a", 1), kOtherHex);
  EXPECT_FALSE(e.Test()) << Err(e);
}

TEST_F(VerifyRoot, UpdateStoresAMissingDigest) {
  Rev("//depot/b", 1, 0, nullptr);
  Error e;
  depots.reset(new DmDepotMap(h.get(), &e));
  auto ctx = Ctx("c1", "/ws", "u", 0);
  DmPathMaps pm(h.get(), depots.get(), ctx.get(), RT_SUPER, &e);
  StrRef a("//depot/b");
  pm.SetArgument(&a, DRA_UPTO, &e);
  DmVerify q(&pm, 1, &e);
  DmrRev *r = (DmrRev *)q.Next();
  ASSERT_NE(r, nullptr);
  // No suffix is returned for an absent digest, and with update 0 the table stays as it was.
  EXPECT_EQ(q.Check(r, kGood, 1, 0, 0, &e), nullptr);
  EXPECT_EQ(Stored("//depot/b", 1), kZero);
  // The revision still lacks a digest, so mode 1 selects it a second time.
  DmVerify again(&pm, 1, &e);
  r = (DmrRev *)again.Next();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(again.Check(r, kGood, 1, 1, 0, &e), nullptr);
  EXPECT_EQ(Stored("//depot/b", 1), kGoodHex);
  EXPECT_FALSE(e.Test()) << Err(e);
}

}  // namespace
