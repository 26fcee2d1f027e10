// Action codes: the facts about each code and the action table.

#include "zqwallcommands.h"

#include <gtest/gtest.h>

#include <set>

#include "zqwactions.h"

namespace {

// Compares the yes/no facts about action codes as whole sets, so that one expectation covers the
// entire list. Codes gathers the actual set by asking about each code from -5 to kActionCount + 4,
// which means codes outside the table must answer no as well. Range and Join spell out the
// expected sets, and the remaining tests check the parsing of code text and the table's rows.
std::set<int> Codes(int (*fact)(AllCommands)) {
  std::set<int> s;
  for (int c = -5; c < kActionCount + 5; c++)
    if (fact((AllCommands)c)) s.insert(c);
  return s;
}

// Both ends belong to the set: Range(14, 22) holds nine codes.
std::set<int> Range(int from, int to) {
  std::set<int> s;
  for (int c = from; c <= to; c++) s.insert(c);
  return s;
}

std::set<int> Join(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (auto &p : parts) s.insert(p.begin(), p.end());
  return s;
}

TEST(AllCommands, FactsOfEachCode) {
  EXPECT_EQ(Codes(zqwAllCommands::CanBrowse), Join({{0, 10},
                                                    Range(14, 22),
                                                    {30, 43, 61, 62, 64, 69, 71, 72},
                                                    Range(77, 84),
                                                    {93, 94, 97, 98, 100, 102, 103, 104, 106}}));
  EXPECT_EQ(Codes(zqwAllCommands::IsPathBrowser),
            Join({{30, 43}, Range(56, 63), {71, 72, 73, 83}}));
  EXPECT_EQ(
      Codes(zqwAllCommands::IsFileBrowser),
      Join({{18, 19, 21, 22}, Range(24, 29), Range(44, 55), Range(64, 70), {98, 104, 105, 106}}));
  EXPECT_FALSE(zqwAllCommands::CanBrowse((AllCommands)101));
  EXPECT_TRUE(zqwAllCommands::CanBrowse((AllCommands)98));
}

TEST(AllCommands, FromText) {
  struct {
    const char *text;
    int code;
  } cases[] = {{"0", 0}, {"106", 106},  {"107", 0}, {"200", 0},   {"-3", 0},   {"", 0},
               {"x", 0}, {"22abc", 22}, {" 5", 0},  {"0030", 30}, {nullptr, 0}};
  // Leading digits count and the rest is ignored, so "22abc" gives 22. Text that does not start
  // with a digit, a null pointer and numbers past 106 fall back to 0.
  for (auto &c : cases) EXPECT_EQ(zqwAllCommands::FromText(c.text), c.code) << c.text;
}

TEST(ActionTable, EveryCodeHasAPage) {
  for (int c = 0; c < kActionCount; c++) EXPECT_NE(zqwActionTable[c].page, nullptr) << c;
  EXPECT_EQ(zqwActionTable[AC_AUTHENTICATE].page, zqwAuthPage);
  EXPECT_EQ(zqwActionTable[AC_UNSUPPORTED].page, zqwUnsupportedPage);
  // Codes that share a view share its row's argument.
  EXPECT_STREQ(zqwActionTable[1].arg, zqwActionTable[24].arg);
  EXPECT_STREQ(zqwActionTable[0].arg, zqwActionTable[98].arg);
  EXPECT_STREQ(zqwActionTable[30].arg, zqwActionTable[83].arg);
}

}  // namespace
