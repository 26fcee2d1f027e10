/*
 * Tests the splitting of AppleSingle and AppleDouble streams into forks and their combination back
 * into one stream. Stream builds input and expected bytes from a list of entries, and Parse turns
 * a result back into such a list, so most checks compare entries or whole streams. The AppleTest
 * cases go through files on disk, where a stream written to "mac" becomes a data file and a "%mac"
 * header file, or use the split and combine classes directly. The noise tests feed damaged streams
 * to a split joined to a combine, and call WriteClose with nothing open.
 */
#include "applefork.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// One row of the entry table together with its bytes. An offset of 0 is a request to Stream; Parse
// fills in the real offset instead, so the two do not compare equal field by field.
struct Entry {
  uint32_t id;
  std::string data;
  uint32_t offset;  // 0: right after the previous one
};

// The format stores numbers with the high byte first: 50 is written as 00 00 00 32 in hex.
void Put32(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += (char)(v >> (8 * i));
}
uint32_t Get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | (unsigned char)s[at + i];
  return v;
}

// Lays out 4 bytes of magic, 4 of version, 16 of filler and a 2-byte count, 26 in all, then 12
// bytes per entry and the data. With two entries the first data therefore starts at 26 + 24 = 50.
// The offsets go into the table unchecked, which lets tests build streams that contradict
// themselves.
std::string Stream(bool single, const std::vector<Entry> &entries) {
  // The lengths are passed explicitly because the literals begin with a zero byte and would
  // otherwise come out empty.
  std::string s(single ? std::string("\0\x05\x16\0", 4) : std::string("\0\x05\x16\x07", 4));
  s += std::string("\0\x02\0\0", 4) + std::string(16, '\0');
  s += (char)(entries.size() >> 8);
  s += (char)entries.size();
  uint32_t off = 26 + 12 * (uint32_t)entries.size();
  std::vector<uint32_t> offs;
  for (auto &en : entries) {
    uint32_t o = en.offset ? en.offset : off;
    offs.push_back(o);
    Put32(s, en.id);
    Put32(s, o);
    Put32(s, (uint32_t)en.data.size());
    off = o + (uint32_t)en.data.size();
  }
  for (size_t i = 0; i < entries.size(); i++) {
    // The filler is a visible letter, so gap bytes that slip into a fork change its content. An
    // offset that points backwards adds nothing here, and the data simply follows what is already
    // there.
    if (s.size() < offs[i]) s.resize(offs[i], 'G');  // a gap
    s += entries[i].data;
  }
  return s;
}

// Parses a stream into its entries, by the offsets in its table.
std::vector<Entry> Parse(const std::string &s, bool *single) {
  std::vector<Entry> out;
  *single = s.compare(0, 4, std::string("\0\x05\x16\0", 4)) == 0;
  int n = ((unsigned char)s[24] << 8) | (unsigned char)s[25];
  for (int i = 0; i < n; i++) {
    size_t at = 26 + 12 * (size_t)i;
    uint32_t off = Get32(s, at + 4), len = Get32(s, at + 8);
    // A length that runs past the end is cut short by substr, but an offset past the end throws,
    // so the input must have a sound table.
    out.push_back({Get32(s, at), s.substr(off, len), off});
  }
  return out;
}

using testutil::Slurp;

class AppleTest : public testutil::TempDirTest {
 protected:
  // Writes a stream into an Apple file in pieces; answers the error text.
  std::string WriteApple(const std::string &stream, size_t piece = 5) {
    std::unique_ptr<FileSys> f(FileSys::Create(FST_APPLEFILE));
    f->Set(P("mac").c_str());
    Error e;
    f->Open(FOM_WRITE, &e);
    // Writing stops at the first error, but Close still runs; a stream that merely ends too soon
    // can be noticed at that point. Small pieces make the header and the table arrive split over
    // several writes.
    for (size_t i = 0; i < stream.size() && !e.Test(); i += piece)
      f->Write(stream.data() + i, (int)std::min(piece, stream.size() - i), &e);
    f->Close(&e);
    StrBuf m;
    e.Fmt(&m);
    return m.Text();
  }
};

TEST_F(AppleTest, SplitsIntoDataFileAndHeaderAndCombinesBack) {
  std::string data(150000, 'd'), rsrc = "resource fork";
  ASSERT_EQ(WriteApple(Stream(true, {{1, data, 0}, {2, rsrc, 0}}), 4000), "");
  EXPECT_EQ(Slurp(P("mac")), data);
  // The header file is a double stream without the data fork, so its one entry starts at 26 + 12 =
  // 38.
  EXPECT_EQ(Slurp(P("%mac")), Stream(false, {{2, rsrc, 0}}));

  std::unique_ptr<FileSys> f(FileSys::Create(FST_APPLEFILE));
  f->Set(P("mac").c_str());
  Error e;
  f->Open(FOM_READ, &e);
  ASSERT_FALSE(e.Test());
  StrBuf all;
  f->ReadWhole(&all, &e);
  f->Close(&e);
  ASSERT_FALSE(e.Test());
  bool single;
  auto got = Parse(std::string(all.Text(), (size_t)all.Length()), &single);
  EXPECT_TRUE(single);
  ASSERT_EQ(got.size(), 2u);
  // Reading puts the resource fork first and the data fork last, the reverse of the order in which
  // they were written.
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[0].data, rsrc);
  EXPECT_EQ(got[1].id, 1u);
  EXPECT_EQ(got[1].data, data);
  EXPECT_EQ(f->Stat() & FSF_EXISTS, FSF_EXISTS);
  f->Unlink(&e);
  EXPECT_EQ(access(P("mac").c_str(), F_OK), -1);
  EXPECT_EQ(access(P("%mac").c_str(), F_OK), -1);
}

TEST_F(AppleTest, HonoursOffsetsWithGaps) {
  // The table ends at byte 50, so there are 150 filler bytes before RSRC and 96 more between its
  // end at 204 and DATA at 300. None of them may reach either file.
  std::string stream = Stream(true, {{2, "RSRC", 200}, {1, "DATA", 300}});
  ASSERT_EQ(WriteApple(stream, 7), "");
  EXPECT_EQ(Slurp(P("mac")), "DATA");
  EXPECT_EQ(Slurp(P("%mac")), Stream(false, {{2, "RSRC", 0}}));
}

TEST_F(AppleTest, BadStreams) {
  std::string tooMany = Stream(false, {});
  // The count becomes 1001, bytes 3 and 233, with no table behind it. The header error shows that
  // the count is refused before any entry is awaited.
  tooMany[24] = (char)(1001 >> 8);
  tooMany[25] = (char)(1001 & 0xff);
  std::string badVersion = Stream(true, {{1, "x", 0}});
  badVersion[5] = 3;
  // The stream is 58 bytes long: 50 of header and table, then two entries of 4. Cutting it to 20
  // ends inside the fixed header, and dropping 2 ends inside RSRC.
  std::string full = Stream(true, {{1, "DATA", 0}, {2, "RSRC", 0}});
  struct {
    const char *what;
    std::string stream;
    const char *message;
  } cases[] = {
      {"1001 entries", tooMany, "Bad AppleSingle/Double header."},
      {"version", badVersion, "Bad AppleSingle/Double header."},
      {"short header", full.substr(0, 20), "Premature end of AppleSingle/Double data."},
      {"inside an entry", full.substr(0, full.size() - 2),
       "Premature end of AppleSingle/Double data."},
      {"trailing bytes", full + "junk", "AppleSingle/Double corrupted."},
      {"offset backwards", Stream(true, {{1, "DATA", 100}, {2, "RSRC", 60}}),
       "AppleSingle/Double corrupted."},
  };
  for (auto &c : cases)
    EXPECT_NE(WriteApple(c.stream).find(c.message), std::string::npos) << c.what;

  // No handler takes the resource fork.
  AppleForkSplit split;
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  f->Set(P("d").c_str());
  DataFork df(f.get());
  split.AddHandler(&df);
  Error e;
  std::string s = Stream(true, {{2, "RSRC", 0}});
  split.Write(s.data(), (int)s.size(), &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_TRUE(e.CheckId(ErrApple::MissingHandler));
}

TEST_F(AppleTest, LargeCombineUsesATemporaryFile) {
  setenv("TEMP", dir.c_str(), 1);
  // Just over the limit for holding data in memory, so the combine has to move to a file.
  std::string big(AppleForkCombine::kMemoryLimit + 5000, 'b');
  std::string name;
  {
    AppleForkCombine c;
    Error e;
    c.WriteOpen(2, &e);
    for (size_t i = 0; i < big.size(); i += 1000)
      c.Write(big.data() + i, (int)std::min<size_t>(1000, big.size() - i), &e);
    c.WriteClose(&e);
    ASSERT_NE(c.TempFile(), nullptr);
    // The name is copied because the combine, and the file with it, is gone after the block; the
    // last check needs the name to see that the file was removed.
    name = c.TempFile()->Name()->Text();
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    std::string out;
    char buf[3000];
    int n;
    while ((n = c.Read(buf, sizeof buf, &e)) > 0) out.append(buf, (size_t)n);
    ASSERT_FALSE(e.Test());
    std::string want = Stream(false, {{2, big, 0}});
    EXPECT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want);
  }
  EXPECT_EQ(access(name.c_str(), F_OK), -1);
  unsetenv("TEMP");
}

}  // namespace

namespace {

// Whatever bytes arrive, splitting stays within its buffers and ends either
// in an error or in entries the combine can hand back whole.
TEST(AppleNoise, SplitOfDamagedStreamsIsBounded) {
  // Three entries make the table end at 26 + 36 = 62, which is the bound used for most edits
  // below. The gap before byte 400 is there so that damage can hit skipped bytes as well.
  const std::string good =
      Stream(true, {{1, std::string(300, 'd'), 0}, {2, "RSRC", 400}, {9, "finder", 0}});
  unsigned x = 7;
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated. The shift
  // drops the low bits, which repeat quickly in a generator of this kind.
  auto rnd = [&x]() { return (x = x * 1103515245 + 12345) >> 8; };
  for (int round = 0; round < 2000; round++) {
    std::string s = good;
    int edits = 1 + rnd() % 6;
    for (int k = 0; k < edits; k++) {
      // Aim most edits at the header and entry table, where the lengths
      // and offsets are.
      size_t at = rnd() % 3 ? rnd() % 62 : rnd() % s.size();
      s[at] = (char)rnd();
    }
    // Every fifth round also cuts the stream, possibly down to nothing.
    if (round % 5 == 0) s.resize(rnd() % s.size());
    AppleForkCombine combine;
    AppleForkSplit split;
    split.AddHandler(&combine);
    Error e;
    size_t piece = 1 + rnd() % 50;
    for (size_t i = 0; i < s.size() && !e.Test(); i += piece)
      split.Write(s.data() + i, (int)std::min(piece, s.size() - i), &e);
    split.Done(&e);
    // An error is a proper outcome for a damaged stream. What follows applies to streams that were
    // still accepted.
    if (e.Test()) continue;
    std::string out;
    char buf[700];
    int n;
    while ((n = combine.Read(buf, sizeof buf, &e)) > 0) out.append(buf, (size_t)n);
    ASSERT_FALSE(e.Test());
    bool single;
    auto entries = Parse(out, &single);
    // The output must be exactly header, table and entry data, with nothing lost, added or left
    // between entries.
    size_t total = 26 + 12 * entries.size();
    for (auto &en : entries) total += en.data.size();
    EXPECT_EQ(out.size(), total);
  }
}

TEST(AppleNoise, CombineClosesOnlyWhatItOpened) {
  AppleForkCombine c;
  Error e;
  c.WriteClose(&e);  // nothing open: no entry, nothing written past the header
  c.WriteOpen(2, &e);
  c.Write("ab", 2, &e);
  c.WriteClose(&e);
  c.WriteClose(&e);
  std::string out;
  char buf[64];
  int n;
  while ((n = c.Read(buf, sizeof buf, &e)) > 0) out.append(buf, (size_t)n);
  // The unmatched closes before and after the entry must leave no trace: one entry in the count
  // and 38 + 2 bytes in all.
  EXPECT_EQ(out, Stream(false, {{2, "ab", 0}}));
}

}  // namespace
