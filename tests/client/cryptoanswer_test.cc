// The answer to the server's password challenge, against md5sum: MD5 of
// the token and the password's digest, or of the token and the password
// itself when that is exactly 32 characters (a digest already).
#include <gtest/gtest.h>

#include <string>

#include "clientservice.h"
#include "testutil.h"

namespace {

// Upper-case hex MD5 of the bytes, by md5sum.
std::string Md5(const std::string &bytes) {
  std::string hex = testutil::Shell("printf '%s' '" + bytes + "' | md5sum");
  hex.resize(32);
  for (char &c : hex) c = (char)toupper((unsigned char)c);
  return hex;
}

TEST(ClientCryptoAnswer, DigestOfTokenAndPassword) {
  const std::string token = "A1B2C3D4";
  for (int len : {1, 8, 31, 32, 33, 40, 64}) {
    std::string password;
    for (int i = 0; i < len; i++) password += (char)('a' + i % 26);
    StrBuf answer;
    ClientCryptoAnswer(StrRef(token.c_str()), StrRef(password.c_str()), &answer);
    std::string secret = len == 32 ? password : Md5(password);
    EXPECT_EQ(std::string(answer.Text()), Md5(token + secret)) << len;
  }
  StrBuf answer("stale");
  ClientCryptoAnswer(StrRef(token.c_str()), StrRef(""), &answer);
  EXPECT_EQ(answer.Length(), 0);
}

}  // namespace
