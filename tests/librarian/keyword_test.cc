// Keyword expansion over every keyword and the span rules, with spans cut
// at any read or write boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datetime.h"
#include "lbr.h"
#include "lbrkeyed.h"
#include "lbrkeywords.h"

namespace {

// A revision in memory that answers reads of at most `piece` bytes.
class MemLbr : public Lbr {
 public:
  MemLbr(const std::string &content, std::string *written, int piece = 4096)
      : Lbr(StrRef("depot/f"), StrRef("1.1")), data(content), written(written), piece(piece) {}
  void Open(int, Error *) override { pos = 0; }
  void Write(const char *buf, int len, Error *) override { written->append(buf, (size_t)len); }
  int Read(char *buf, int len, Error *) override {
    int n = (int)std::min<size_t>(data.size() - pos, (size_t)std::min(len, piece));
    memcpy(buf, data.data() + pos, (size_t)n);
    pos += (size_t)n;
    return n;
  }
  void Close(Error *) override {}
  void CheckIn(Error *) override {}
  void Delete(Error *) override {}

 private:
  std::string data;
  std::string *written;
  size_t pos = 0;
  int piece;
};

// The change table of the fixture: change 7 was made by "ann$e".
class Changes : public DmKeywordHandle {
 public:
  int ChangeUser(int change, StrBuf *user, Error *) override {
    if (change != 7) return 0;
    user->Set("ann$e");
    return 1;
  }
};

DmrRev Revision(const char *file = "//depot/main/f.c") {
  DmrRev r;
  r.REdfile.Set(file);
  r.RErev = 3;
  r.REchange = 7;
  r.REdate = 1600000000;  // 2020/09/13 12:26:40 UTC
  return r;
}

// Reads content through the filter in reads of `chunk` bytes.
std::string ReadThrough(const std::string &content, StrDict *dict, int piece = 4096,
                        int chunk = 4096) {
  std::string unused;
  LbrKeyed k(new MemLbr(content, &unused, piece), dict);
  Error e;
  k.Open(0, &e);
  std::string out, buf((size_t)chunk, 0);
  int n;
  while ((n = k.Read(&buf[0], chunk, &e)) > 0) out.append(buf.data(), (size_t)n);
  k.Close(&e);
  EXPECT_FALSE(e.Test());
  return out;
}

// Writes content through the filter in writes of `chunk` bytes.
std::string WriteThrough(const std::string &content, StrDict *dict, int chunk = 4096) {
  std::string written;
  LbrKeyed k(new MemLbr("", &written), dict);
  Error e;
  k.Open(1, &e);
  for (size_t i = 0; i < content.size(); i += (size_t)chunk)
    k.Write(content.data() + i, (int)std::min(content.size() - i, (size_t)chunk), &e);
  k.Close(&e);
  EXPECT_FALSE(e.Test());
  return written;
}

TEST(Keywords, EveryKeywordAndSpanRule) {
  const struct {
    int all;
    const char *in, *want;
  } cases[] = {
      {0, "$Id$", "$Id: //depot/main/f.c#3 $"},
      {0, "x $Id: old value $ y", "x $Id: //depot/main/f.c#3 $ y"},
      {0, "$Header$", "$Header: //depot/main/f.c#3 $"},
      {0, "$Date$", "$Date$"},  // only Id and Header without bit 0x20
      {1, "$Date$", "$Date: 2020/09/13 $"},
      {1, "$DateTime$", "$DateTime: 2020/09/13 12:26:40 $"},
      {1, "$Change$", "$Change: 7 $"},
      {1, "$File$", "$File: //depot/main/f.c $"},
      {1, "$Revision$", "$Revision: #3 $"},
      {1, "$Author$", "$Author: ann&#36;e $"},
      {1, "$Id $", "$Id $"},  // a blank after the name
      {1, "$Nope$", "$Nope$"},
      {1, "$Foo$Id$", "$Foo$Id: //depot/main/f.c#3 $"},
      {1, "$Id\n$Id$", "$Id\n$Id: //depot/main/f.c#3 $"},
      {1, "a $ b\nc $Id$ d", "a $ b\nc $Id: //depot/main/f.c#3 $ d"},
      {1, "$Id: never closed", "$Id: never closed"},
      {1, "$", "$"},
      {1, "$$Id$$", "$$Id: //depot/main/f.c#3 $$"},
      {1, "$Id:x$", "$Id: //depot/main/f.c#3 $"},
  };
  for (auto &c : cases) {
    Changes changes;
    DmrRev r = Revision();
    for (int piece : {4096, 1, 2, 5}) {
      for (int chunk : {4096, 1, 3}) {
        EXPECT_EQ(c.want, ReadThrough(c.in, new DmKeywords(c.all, &r, &changes), piece, chunk))
            << c.in << " piece " << piece << " chunk " << chunk;
      }
    }
  }
  // A NUL ends no span by itself: the bytes around it pass unchanged.
  std::string nul("$Id\0$", 5);
  DmrRev r = Revision();
  EXPECT_EQ(nul, ReadThrough(nul, new DmKeywords(1, &r, nullptr)));
}

TEST(Keywords, WithoutRevisionOrHandle) {
  EXPECT_EQ("$Id$ $Change$ $Date$",
            ReadThrough("$Id: x $ $Change: 5 $ $Date: y $", new DmKeywords(1, nullptr, nullptr)));
  EXPECT_EQ("$Id$ $Author$",
            WriteThrough("$Id: //depot/x#1 $ $Author: bob $", new DmKeywords(1, nullptr, nullptr)));
  DmrRev r = Revision();
  EXPECT_EQ("$Author$", ReadThrough("$Author$", new DmKeywords(1, &r, nullptr)));
  Changes changes;
  r.REchange = 8;  // not in the table
  EXPECT_EQ("$Author$ $Change: 8 $",
            ReadThrough("$Author$ $Change$", new DmKeywords(1, &r, &changes)));
  r.REchange = 0;
  r.RErev = 0;
  EXPECT_EQ("$Change: default $ $Revision: #none $",
            ReadThrough("$Change$ $Revision$", new DmKeywords(1, &r, &changes)));
  DmrRev dollar = Revision("//depot/a$b");
  EXPECT_EQ("$File: //depot/a&#36;b $", ReadThrough("$File$", new DmKeywords(1, &dollar, nullptr)));
}

TEST(Keywords, SpansAcrossTheBufferBoundary) {
  DmrRev r = Revision();
  const std::string expanded = "$Id: //depot/main/f.c#3 $";
  for (int offset = 4096 - 6; offset <= 4096 + 1; offset++) {
    std::string pad((size_t)offset, 'x');
    pad[100] = '\n';
    std::string text = pad + "$Id: stale $\n" + pad + "$Id$";
    std::string want = pad + expanded + "\n" + pad + expanded;
    EXPECT_EQ(want, ReadThrough(text, new DmKeywords(0, &r, nullptr))) << offset;
    EXPECT_EQ(want, WriteThrough(text, new DmKeywords(0, &r, nullptr))) << offset;
    EXPECT_EQ(want, WriteThrough(text, new DmKeywords(0, &r, nullptr), 4095)) << offset;
    // An expansion longer than the buffer's room is delivered across reads.
    EXPECT_EQ(want, ReadThrough(text, new DmKeywords(0, &r, nullptr), 4096, 4093)) << offset;
  }
  // A span too long to be a keyword is given up; the next one still works.
  std::string ys(200000, 'y');
  EXPECT_EQ("$" + ys + expanded + "\n",
            ReadThrough("$" + ys + "$Id$\n", new DmKeywords(0, &r, nullptr)));
  EXPECT_EQ("$" + ys + expanded + "\n",
            WriteThrough("$" + ys + "$Id$\n", new DmKeywords(0, &r, nullptr), 1000));
}

}  // namespace

namespace {

// A span never crosses a newline, wherever the newline falls: the text
// goes out as it came, and the "$" before the newline's line still opens
// the next span.
TEST(Keywords, SpanCrossingANewlineIsNoSpan) {
  const std::string id = "$Id: //depot/main/f.c#3 $";
  const struct {
    const char *in;
    std::string want;
  } cases[] = {
      {"$\nId$", "$\nId$"},
      {"$I\nd$", "$I\nd$"},
      {"$Id:\n$", "$Id:\n$"},
      {"$Id: x\ny $", "$Id: x\ny $"},
      {"$Id: x \n$", "$Id: x \n$"},
      {"$Id: x\n$Id$", "$Id: x\n" + id},
      {"$Id: x\ny $Id$ z", "$Id: x\ny " + id + " z"},
      {"$Id$\n$Id: a\n$", id + "\n$Id: a\n$"},
  };
  for (const auto &c : cases) {
    DmrRev r = Revision();
    for (int piece : {4096, 1, 3}) {
      for (int chunk : {4096, 1, 2}) {
        EXPECT_EQ(c.want, ReadThrough(c.in, new DmKeywords(1, &r, nullptr), piece, chunk))
            << c.in << " piece " << piece << " chunk " << chunk;
      }
      EXPECT_EQ(c.want, WriteThrough(c.in, new DmKeywords(1, &r, nullptr), piece)) << c.in;
    }
  }
}

}  // namespace
