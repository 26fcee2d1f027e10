/*
 * Checks the texts an Ident builds: the "@(#)" record, the date and the three-line message, first
 * from a program name alone, then from a record set whole.
 */
#include "ident.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(Ident, Message) {
  Ident id("ZQD");
  std::string s = id.GetIdent().Text();
  EXPECT_EQ(s.substr(0, 7), "@(#)ZQD");
  // FNM_PATHNAME keeps '*' from matching a slash, so the record must have exactly four fields.
  EXPECT_EQ(fnmatch("@(#)ZQD/*/*/*", s.c_str(), FNM_PATHNAME), 0) << s;
  EXPECT_EQ(fnmatch("[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9]", id.GetDate().Text(), 0), 0);
  StrBuf m;
  m.Set("stale");
  id.GetMessage(&m);
  std::string msg = m.Text();
  // The last line repeats the record without its four-character "@(#)" mark, hence substr(4).
  std::string last = "Rev. " + s.substr(4) + " (" + id.GetDate().Text() + ").\n";
  ASSERT_GE(msg.size(), last.size());
  EXPECT_EQ(msg.substr(msg.size() - last.size()), last);
  // Two banner lines come first.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 3);
  // Starting with "ZQD" also shows that GetMessage replaced "stale" instead of appending to it.
  EXPECT_EQ(msg.substr(0, 3), "ZQD");

  id.SetProgram("ZQWEB");
  EXPECT_EQ(std::string(id.GetIdent().Text()).substr(0, 9), "@(#)ZQWEB");
}

}  // namespace

namespace {

TEST(Ident, WholeRecord) {
  Ident id("X");
  id.Set("@(#)ZQD/LINUX24X86/2001.1/24277", "2001/07/09");
  EXPECT_STREQ(id.GetIdent().Text(), "@(#)ZQD/LINUX24X86/2001.1/24277");
  EXPECT_STREQ(id.GetDate().Text(), "2001/07/09");
  StrBuf m;
  id.GetMessage(&m);
  EXPECT_STREQ(m.Text(),
               "ZQD (LINUX24X86)\nRelease 2001.1, build 24277.\n"
               "Rev. ZQD/LINUX24X86/2001.1/24277 (2001/07/09).\n");
}

}  // namespace
