// Gzip members with an extra header field of every size class: its length
// is two bytes, low first, and the reader must skip exactly that many.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesys.h"
#include "gzfile.h"
#include "testutil.h"

namespace {

using testutil::Shell;
using testutil::Slurp;
using testutil::Spit;

class GzipExtraTest : public testutil::TempDirTest {
 protected:
  std::string ReadGz(const std::string &path, Error *e) {
    std::unique_ptr<FileSys> f(FileSys::Create(FST_GZIP));
    f->Set(path.c_str());
    f->Open(FOM_READ, e);
    std::string out, buf(333, 0);
    int n;
    while (!e->Test() && (n = f->Read(&buf[0], 333, e)) > 0) out.append(buf.data(), (size_t)n);
    Error e2;
    f->Close(&e2);
    return out;
  }
};

TEST_F(GzipExtraTest, ExtraFieldsOfAnyLengthAreSkipped) {
  std::string data;
  for (int i = 0; i < 2000; i++) data += "row " + std::to_string(i * 7919 % 1000) + "\n";
  Spit(P("plain"), data);
  const std::string gz = Shell("gzip -n -c '" + P("plain") + "'");
  ASSERT_GT(gz.size(), 18u);
  ASSERT_EQ(gz[3], 0);  // no optional fields
  // The extra field holds the start of another deflate stream, so that a
  // reader skipping the wrong number of bytes meets data that looks right.
  const std::string other = Shell("printf 'other text\\n' | gzip -n -c").substr(10);
  for (int len : {0, 1, 44, 255, 256, 300, 511, 4097, 65535}) {
    std::string extra;
    while ((int)extra.size() < len) extra += other;
    extra.resize((size_t)len);
    std::string file = gz.substr(0, 3) + (char)0x04 + gz.substr(4, 6) + (char)(len & 0xff) +
                       (char)(len >> 8) + extra + gz.substr(10);
    std::string path = P("x" + std::to_string(len) + ".gz");
    Spit(path, file);
    // What gzip makes of it is what the file holds.
    EXPECT_EQ(Shell("gzip -dc '" + path + "'"), data) << len;
    Error e;
    EXPECT_EQ(ReadGz(path, &e), data) << len;
    EXPECT_FALSE(e.Test()) << len << ": " << testutil::ErrText(e);
  }
}

}  // namespace
