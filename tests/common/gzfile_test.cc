/*
 * Writes gzip files through the FST_GZIP FileSys and reads them back, with the gzip and zcat
 * commands and zlib as independent judges of the format. The fixture's helpers build repeatable
 * data and raw headers, and read a file in pieces of a chosen size. Tests make a file in the
 * temporary directory, sometimes damage, cut or join its bytes, then compare what arrives and
 * which error message is set. Write tests also inject faults while data is written and closed.
 */
#include "gzfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "faultsim.h"
#include "testutil.h"

namespace {

using testutil::Shell;
using testutil::Slurp;
using testutil::Spit;

class GzipTest : public testutil::TempDirTest {
 protected:
  // Reads a gzip file through FileIOGzip; `e` tells how it went.
  std::string ReadGz(const std::string &path, Error *e, int piece = 1000) {
    // The loop appends whatever a Read returns, even if that same call also set the error, and
    // makes no further Read once `e` is set. A count of zero ends the file.
    std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
    f->Set(path.c_str());
    f->Open(FOM_READ, e);
    std::string out, buf((size_t)piece, 0);
    int n;
    while (!e->Test() && (n = f->Read(&buf[0], piece, e)) > 0) out.append(buf.data(), (size_t)n);
    // Close gets its own Error, so `e` reports only on opening and reading.
    Error e2;
    f->Close(&e2);
    return out;
  }

  static std::string Message(const Error &e) {
    StrBuf m;
    e.Fmt(&m);
    return m.Text();
  }

  // A gzip header with the given flag byte.
  static std::string Header(int flags) {
    // The lengths are given because the bytes include NULs, which would end a plain C string. The
    // result is the fixed ten-byte header: magic, method 8, flags, four time bytes, extra flags,
    // and system 3.
    return std::string("\x1f\x8b\x08", 3) + (char)flags + std::string("\0\0\0\0\0\x03", 6);
  }

  // Repeatable text from a fixed seed. The final cut may split a line, so a shorter sample is
  // always a prefix of a longer one.
  static std::string Sample(size_t n) {
    std::string s;
    unsigned v = 12345;
    while (s.size() < n) {
      v = v * 1103515245 + 12345;
      s += "line " + std::to_string(v % 1000) + " of text\n";
      // About one line in seven is followed by a raw byte of any value, so the data isn't pure
      // text.
      if (v % 7 == 0) s += std::string(1, (char)(v >> 16));
    }
    s.resize(n);
    return s;
  }
};

TEST_F(GzipTest, WrittenFilesAreStandardGzip) {
  // Size 0 makes no data writes at all, yet must still give a valid file. Size 5000 takes seven
  // writes, six of 777 bytes and a last one of 338.
  for (size_t size : {(size_t)0, (size_t)1, (size_t)5000, (size_t)300000}) {
    std::string data = Sample(size);
    std::string path = P("out.gz");
    {
      std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
      f->Set(path.c_str());
      Error e;
      f->Open(FOM_WRITE, &e);
      // Zero-length writes in between change nothing.
      f->Write("", 0, &e);
      for (size_t i = 0; i < data.size(); i += 777) {
        f->Write(data.data() + i, (int)std::min<size_t>(777, data.size() - i), &e);
        f->Write(data.data(), 0, &e);
      }
      f->Close(&e);
      ASSERT_FALSE(e.Test()) << Message(e);
    }
    std::string raw = Slurp(path);
    // Ten header bytes and eight trailer bytes are the least a member can have besides its deflate
    // data.
    ASSERT_GE(raw.size(), 18u);
    EXPECT_EQ(raw.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
    Shell("gzip -t '" + path + "'");
    EXPECT_EQ(Shell("zcat '" + path + "'"), data) << size;
    Error e;
    EXPECT_EQ(ReadGz(path, &e), data);
    EXPECT_FALSE(e.Test()) << Message(e);
  }
}

TEST_F(GzipTest, ReadsFilesOfOtherWriters) {
  std::string data = Sample(70000);
  Spit(P("plain"), data);
  Shell("gzip -c '" + P("plain") + "' > '" + P("named.gz") + "'");
  Shell("gzip -n -c '" + P("plain") + "' > '" + P("noname.gz") + "'");

  // zlib with every optional header field, an extra field longer than a
  // read buffer included.
  std::string extra(6000, 'E');
  {
    z_stream zs = {};
    // Window bits 31 means 15, the largest window, plus 16, which asks zlib for a gzip wrapper.
    // The header must be set after this call and before the first deflate.
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header h = {};
    h.extra = (Bytef *)&extra[0];
    h.extra_len = (uInt)extra.size();
    h.name = (Bytef *)"name.txt";
    h.comment = (Bytef *)"a comment";
    h.hcrc = 1;
    h.os = 3;
    ASSERT_EQ(deflateSetHeader(&zs, &h), Z_OK);
    // The spare 10000 bytes hold the 6000-byte extra field and the other header fields, so that a
    // single deflate call can finish the stream.
    std::string out(data.size() + 10000, 0);
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)&out[0];
    zs.avail_out = (uInt)out.size();
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    Spit(P("zlib.gz"), out);
  }
  for (const char *n : {"named.gz", "noname.gz", "zlib.gz"}) {
    // One byte at a time, a middling size, and a buffer larger than the whole 70000 bytes.
    for (int piece : {1, 4096, 100000}) {
      Error e;
      EXPECT_EQ(ReadGz(P(n), &e, piece), data) << n;
      EXPECT_FALSE(e.Test()) << n << ": " << Message(e);
    }
  }
}

TEST_F(GzipTest, DamagedFilesAreErrors) {
  std::string data = Sample(20000);
  Spit(P("plain"), data);
  std::string good = Shell("gzip -n -c '" + P("plain") + "'");
  size_t n = good.size();
  auto flip = [&](size_t at) {
    std::string s = good;
    // XOR with a nonzero value changes the byte whatever it was.
    s[at] ^= 0x55;
    return s;
  };
  // The trailer is the CRC and then the length, four bytes each, so n - 8 hits the CRC and n - 2
  // the length. Files that fail within the first ten bytes give the magic message; those cut later
  // give the inflate one. Header flags are 2 for a header CRC, 4 for an extra field, 8 for a name
  // and 16 for a comment; "\xff\xff" promises 65535 extra bytes where three follow.
  struct {
    const char *what;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"crc", flip(n - 8), "Gzip trailer wrong!"},
      {"length", flip(n - 2), "Gzip trailer wrong!"},
      {"truncated trailer", good.substr(0, n - 3), "Inflate failed!"},
      {"truncated data", good.substr(0, n / 2), "Inflate failed!"},
      {"magic", flip(1), "Gzip magic header wrong!"},
      {"method", flip(2), "Gzip magic header wrong!"},
      {"empty", "", "Gzip magic header wrong!"},
      {"plain text", "hello, world\n", "Gzip magic header wrong!"},
      {"short header", good.substr(0, 6), "Gzip magic header wrong!"},
      {"header alone", good.substr(0, 10), "Inflate failed!"},
      {"extra length cut", Header(4) + "\x05", "Inflate failed!"},
      {"extra field cut", Header(4) + std::string("\xff\xff", 2) + "abc", "Inflate failed!"},
      {"name unended", Header(8) + "name.txt", "Inflate failed!"},
      {"comment unended", Header(8 | 16) + std::string("n\0comment", 9), "Inflate failed!"},
      {"header crc cut", Header(2) + "\x01", "Inflate failed!"},
      {"garbage deflate", Header(0) + std::string(100, '\xff'), "Inflate failed!"},
  };
  for (auto &c : cases) {
    Spit(P("bad.gz"), c.bytes);
    Error e;
    ReadGz(P("bad.gz"), &e);
    ASSERT_TRUE(e.Test()) << c.what;
    EXPECT_TRUE(e.IsFatal()) << c.what;
    EXPECT_NE(Message(e).find(c.message), std::string::npos) << c.what << ": " << Message(e);
  }
}

// Bytes damaged anywhere give either the original data or an error, and
// are never read past their end.
TEST_F(GzipTest, DamagedBytesNeverCrash) {
  std::string data = Sample(9000);
  Spit(P("plain"), data);
  // Without -n the header also stores the file name, giving the damage an optional field to hit.
  std::string good = Shell("gzip -c '" + P("plain") + "'");
  unsigned x = 99;
  // The shift drops the low bits, which repeat with short periods in this kind of generator. The
  // fixed seed makes each run the same.
  auto rnd = [&x]() { return (x = x * 1103515245 + 12345) >> 8; };
  int errors = 0;
  for (int round = 0; round < 300; round++) {
    std::string s = good;
    for (int k = 1 + rnd() % 3; k > 0; k--) {
      // Half the picks fall in the first 24 bytes, which cover the ten-byte header, the name
      // "plain" with its NUL, and the start of the deflate data.
      size_t at = rnd() % 2 ? rnd() % 24 : rnd() % s.size();
      s[at] = (char)rnd();
    }
    if (round % 4 == 0) s.resize(rnd() % s.size());
    Spit(P("bad.gz"), s);
    Error e;
    std::string got = ReadGz(P("bad.gz"), &e, 1 + (int)(rnd() % 5000));
    // Damage to a field such as the stored time can go unnoticed, so success is allowed, but only
    // with the data intact.
    if (e.Test())
      errors++;
    else
      EXPECT_EQ(got, data) << round;
  }
  EXPECT_GT(errors, 0);
}

// Short writes of the compressed bytes are completed, wherever they fall.
TEST_F(GzipTest, ShortWritesAreCompleted) {
  std::string data = Sample(50000);
  for (int nth : {1, 2, 3}) {
    std::string path = P("short.gz");
    std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
    f->Set(path.c_str());
    Error e;
    f->Open(FOM_WRITE, &e);
    {
      // Set up after Open, so only the calls made by Write and Close can meet the fault, and gone
      // before zcat runs.
      FaultScope fault(nth, FK_SHORT);
      f->Write(data.data(), (int)data.size(), &e);
      f->Close(&e);
      ASSERT_FALSE(e.Test()) << Message(e);
      // Without this, a fault that never happened would pass as one that was handled.
      EXPECT_TRUE(fault.Fired()) << nth;
    }
    EXPECT_EQ(Shell("zcat '" + path + "'"), data) << nth;
  }
}

TEST_F(GzipTest, WriteFailureIsReported) {
  std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
  f->Set(P("full.gz").c_str());
  Error e;
  f->Open(FOM_WRITE, &e);
  FaultScope fault(1, FK_FULL);
  std::string data = Sample(100000);
  f->Write(data.data(), (int)data.size(), &e);
  // The failure may surface in Write or only in Close, so both share one Error and the check comes
  // last.
  f->Close(&e);
  EXPECT_TRUE(e.Test());
}

}  // namespace

namespace {

// A file of several members (cat a.gz b.gz) reads as every member in turn,
// the way zcat reads it; what follows a member must be another one.
TEST_F(GzipTest, EveryMemberIsRead) {
  // Both samples start alike, so `b` repeats the first 4000 bytes of `a`; the "tail" line gives it
  // an end of its own.
  std::string a = Sample(30000), b = Sample(5000).substr(0, 4000) + "tail\n";
  Spit(P("a"), a);
  Spit(P("b"), b);
  // A member that yields no bytes must not be taken for the end of the file.
  Spit(P("empty"), "");
  Shell("gzip -n -c '" + P("a") + "' > '" + P("a.gz") + "'");
  Shell("gzip -c '" + P("b") + "' > '" + P("b.gz") + "'");
  Shell("gzip -n -c '" + P("empty") + "' > '" + P("empty.gz") + "'");
  {
    // One of our own as a member too.
    std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
    f->Set(P("ours.gz").c_str());
    Error e;
    f->Open(FOM_WRITE, &e);
    f->Write("ours\n", 5, &e);
    f->Close(&e);
    ASSERT_FALSE(e.Test()) << Message(e);
  }
  std::string ga = Slurp(P("a.gz")), gb = Slurp(P("b.gz")), ge = Slurp(P("empty.gz"));
  std::string go = Slurp(P("ours.gz"));
  // In the wrong trailer case the replaced byte is the top byte of the length, stored low first.
  // It is 0 for the 4005 bytes of `b`, so 0x7f is sure to differ.
  struct {
    const char *what;
    std::string bytes;
    const char *message;  // null: reads as zcat does
    // With a message: the bytes that arrive before it (every member that
    // was read whole and checked), when that is known.
    const std::string *before;
  } cases[] = {
      {"two", ga + gb, nullptr, nullptr},
      {"three with an empty one", ga + ge + gb, nullptr, nullptr},
      {"empty first", ge + gb + go, nullptr, nullptr},
      {"ours between", gb + go + ga, nullptr, nullptr},
      // zcat ignores zero bytes after the last member (a file padded to a
      // block, or a tail a crash left zeroed).
      {"zeros after the last one", ga + gb + std::string(5000, '\0'), nullptr, nullptr},
      {"one zero after the last one", ga + std::string(1, '\0'), nullptr, nullptr},
      {"garbage after a member", ga + "junk", "Gzip magic header wrong!", &a},
      {"garbage after zeros", ga + std::string(10, '\0') + "x", "Gzip magic header wrong!", &a},
      {"second member cut short", ga + gb.substr(0, gb.size() / 2), "Inflate failed!", nullptr},
      {"second header cut", ga + gb.substr(0, 5), "Gzip magic header wrong!", &a},
      {"second trailer wrong", ga + gb.substr(0, gb.size() - 1) + "\x7f", "Gzip trailer wrong!",
       nullptr},
  };
  for (auto &c : cases) {
    Spit(P("cat.gz"), c.bytes);
    int st;
    std::string want = Shell("zcat '" + P("cat.gz") + "' 2>/dev/null", &st);
    for (int piece : {1, 777, 100000}) {
      Error e;
      std::string got = ReadGz(P("cat.gz"), &e, piece);
      if (!c.message) {
        EXPECT_EQ(st, 0) << c.what;
        EXPECT_FALSE(e.Test()) << c.what << ": " << Message(e);
        // Comparing with == keeps a failure from printing tens of thousands of bytes.
        EXPECT_TRUE(got == want) << c.what << " " << piece;
      } else {
        EXPECT_NE(Message(e).find(c.message), std::string::npos) << c.what << ": " << Message(e);
        if (c.before) {
          // With pieces of 100000, one Read can take in all 30000 bytes of `a` and reach the bad
          // header too; the good bytes must still be delivered.
          EXPECT_TRUE(got == *c.before) << c.what << " " << piece << ": " << got.size() << " of "
                                        << c.before->size() << " bytes";
        }
      }
    }
  }
}

}  // namespace
