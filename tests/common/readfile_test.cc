/*
 * Checks ReadFile's bytes, size and cursor against files with known contents. Apart from the
 * missing-file case, each test writes its data through Make, opens the returned path and then
 * reads. The read and search calls share one cursor, so the expected values in a test depend on
 * the calls before them.
 */
#include "readfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil.h"

namespace {

class ReadFileTest : public testutil::TempDirTest {
 protected:
  // Every call writes the same path, so looping tests replace the previous case's file.
  std::string Make(const std::string &data) {
    testutil::Spit(P("f"), data);
    return P("f");
  }
};

TEST_F(ReadFileTest, EmptyFileMapsNothing) {
  ReadFile r;
  Error e;
  r.Open(Make("").c_str(), &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(r.Text(), nullptr);
  EXPECT_EQ(r.Size(), 0);
  char buf[8];
  EXPECT_EQ(r.Memcpy(buf, 8), 0);
  EXPECT_EQ(r.Memchr('x', -1), 0);
  EXPECT_EQ(r.Textcpy(buf, 8, 8, 2), 0);
  EXPECT_TRUE(r.Eof());
}

TEST_F(ReadFileTest, MissingFileIsAnError) {
  ReadFile r;
  Error e;
  r.Open((dir + "/none").c_str(), &e);
  ASSERT_TRUE(e.Test());
  StrBuf m;
  e.Fmt(&m);
  EXPECT_NE(strstr(m.Text(), "open for read: "), nullptr);
}

TEST_F(ReadFileTest, Cursor) {
  ReadFile r;
  Error e;
  r.Open(Make("abc\ndef\nxyz").c_str(), &e);
  ASSERT_FALSE(e.Test());
  char buf[32] = {0};
  EXPECT_EQ(r.Memccpy(buf, '\n', 32), 4);
  EXPECT_STREQ(buf, "abc\n");
  // The cursor stands at 4 after the copy; a failed search still moves it past the bytes searched,
  // here "de", to 6.
  EXPECT_EQ(r.Memchr('\n', 2), 2);  // no LF within two bytes
  EXPECT_EQ(r.Tell(), 6);
  EXPECT_EQ(r.Memchr('\n', -1), 1);
  EXPECT_EQ(r.Char(), '\n');
  r.Next();
  EXPECT_EQ(r.Memchr('q', 100), 3);
  EXPECT_TRUE(r.Eof());
  r.Seek(1);
  // Clearing supplies the NUL that the string comparison needs after the 10 bytes copied.
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(r.Memcpy(buf, 100), 10);
  EXPECT_STREQ(buf, "bc\ndef\nxyz");
}

TEST_F(ReadFileTest, Textcpy) {
  struct {
    std::string file;
    int dstLen, srcLen, lineType;
    std::string want;
    long after;  // cursor afterwards
  } cases[] = {
      {"a\r\nb", 100, 100, 0, "a\r\nb", 4},
      {"a\r\nb", 2, 100, 0, "a\r", 2},
      {"a\rb\r", 100, 100, 1, "a\nb\n", 4},
      {"\r\n\rx", 100, 100, 2, "\n\rx", 4},
      {"a\r\nb\r\n", 100, 100, 3, "a\nb\n", 6},
      {"a\r\nb", 100, 2, 2, "a\r", 2},  // the LF lies beyond srcLen
      {"a\r\nb", 2, 100, 2, "a\n", 3},  // the LF is consumed past dstLen
  };
  for (auto &c : cases) {
    ReadFile r;
    Error e;
    r.Open(Make(c.file).c_str(), &e);
    char buf[128];
    int n = r.Textcpy(buf, c.dstLen, c.srcLen, c.lineType);
    // The returned count bounds the string, so no terminator is expected in buf.
    EXPECT_EQ(std::string(buf, (size_t)n), c.want) << c.lineType;
    EXPECT_EQ(r.Tell(), c.after) << c.lineType;
  }
}

}  // namespace

namespace {

// Small files are read into memory, large ones mapped; either way the
// bytes are the file's, and one object reopened moves between the kinds.
TEST_F(ReadFileTest, SmallAndLargeFilesReadAlike) {
  ReadFile r;
  for (long n : {1L, 4095L, 65535L, 65536L, 65537L, 1L << 20, 3L}) {
    std::string data;
    // Adding n shifts the pattern: size 1 starts with 'b', size 4095 with 'n', so bytes left from
    // an earlier open would show.
    for (long i = 0; i < n; i++) data += (char)('a' + (i * 7 + n) % 26);
    Error e;
    r.Open(Make(data).c_str(), &e);
    ASSERT_FALSE(e.Test()) << n;
    ASSERT_EQ(r.Size(), n);
    EXPECT_EQ(std::string(r.Text(), (size_t)r.Size()), data) << n;
    r.Seek(n - 1);
    EXPECT_EQ(r.Char(), (unsigned char)data.back());
    r.Next();
    EXPECT_TRUE(r.Eof());
  }
  r.Close();
  EXPECT_EQ(r.Text(), nullptr);
}

}  // namespace
