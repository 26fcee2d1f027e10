/*
 * Checks how a level text turns into per-type debug levels, and what those levels make VarArray
 * print. The parsing tests use a fresh Debug each time, while the trace test changes the shared
 * zqdebug and so sets it to 0 before its first case and again for its last.
 */
#include "debug.h"

#include <gtest/gtest.h>

#include <string>

#include "strdict.h"

namespace {

// Lists just the nonzero levels, in enum order, so an ignored text and a level of 0 both give "".
std::string Set(const char *text) {
  Debug d;
  d.SetLevel(text);
  std::string r;
  for (int i = 0; i < DT_LAST; i++)
    if (d.GetLevel((DebugType)i))
      r += std::string(DebugNames[i]) + "=" + std::to_string(d.GetLevel((DebugType)i)) + " ";
  return r;
}

TEST(Debug, Names) {
  const char *want[] = {"db",  "dbmap",   "diff", "dm",     "handle", "index", "lbr",  "map", "net",
                        "rcs", "records", "rpc",  "server", "spec",   "ftp",   "proc", "app", "wg"};
  for (int i = 0; i < DT_LAST; i++) EXPECT_STREQ(DebugNames[i], want[i]);
  EXPECT_EQ(DT_LAST, 18);
  EXPECT_EQ(DebugNames[DT_LAST], nullptr);
}

TEST(Debug, SetLevelText) {
  struct {
    const char *text;
    const char *want;
  } cases[] = {
      {"rpc=3", "rpc=3 "},
      {"r=1", "rcs=1 records=1 rpc=1 "},
      {"d=2", "db=2 dbmap=2 diff=2 dm=2 "},
      {"dbmap=4", "dbmap=4 "},
      {"dbmapx=4", ""},
      {"wg=0", ""},
      {"nosuch=5", ""},
      {"rpc=", ""},
      {"rpc=x", ""},
      {"junk", ""},
      {"", ""},
      {"1",
       "db=1 dbmap=1 diff=1 dm=1 handle=1 index=1 lbr=1 map=1 net=1 rcs=1 records=1 "
       "rpc=1 server=1 spec=1 ftp=1 proc=1 app=1 wg=1 "},
  };
  for (const auto &c : cases) EXPECT_EQ(Set(c.text), c.want) << c.text;
  Debug d;
  d.SetLevel("2");
  for (int i = 0; i < DT_LAST; i++) EXPECT_EQ(d.GetLevel((DebugType)i), 2);
  d.SetLevel(0);
  d.SetLevel(DT_NET, 3);
  EXPECT_EQ(d.GetLevel(DT_NET), 3);
  EXPECT_EQ(d.GetLevel(DT_MAP), 0);
  // DT_LAST is one past the last type, and asking for it must read as 0.
  EXPECT_EQ(d.GetLevel(DT_LAST), 0);
}

TEST(Debug, VarArrayTraces) {
  zqdebug.SetLevel(0);
  zqdebug.SetLevel("records=2");
  testing::internal::CaptureStdout();
  {
    // The inner block destroys the array before the capture is read, so the destructor's line is
    // included.
    VarArray a;
    for (int i = 0; i < 76; i++) a.New();
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The 76th New passes the first capacity of 75 and grows it to 187; the destructor then reports
  // 76 used of 187.
  EXPECT_EQ(out, "VarArray extend 75\nVarArray extend 187\n~VarArray 76/187\n");

  zqdebug.SetLevel("records=1");
  testing::internal::CaptureStdout();
  {
    VarArray a;
    a.New();
  }
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "~VarArray 1/75\n");

  zqdebug.SetLevel(0);
  testing::internal::CaptureStdout();
  {
    VarArray a;
    a.New();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
