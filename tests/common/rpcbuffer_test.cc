#include "rpcbuffer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/peerproc.h"
#include "rpctrans.h"

using peertest::Header;
using peertest::Var;

static std::string Str(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

TEST(RpcSendBuffer, ByteLayouts) {
  struct Case {
    const char *what;
    void (*build)(RpcSendBuffer &);
    std::string expect;
  } cases[] = {
      {"func only", [](RpcSendBuffer &b) { b.SetVar(StrRef("func"), StrRef("user-info")); },
       std::string("func\0\x09\0\0\0user-info\0", 19)},
      {"empty value", [](RpcSendBuffer &b) { b.SetVar(StrRef("tag"), StrRef("")); },
       std::string("tag\0\0\0\0\0\0", 9)},
      {"positional and binary",
       [](RpcSendBuffer &b) {
         b.SetVar(StrRef(""), StrRef("a"));
         b.SetVar(StrRef("d"), StrRef("\0\1", 2));
       },
       Var("", "a") + Var("d", std::string("\0\1", 2))},
      {"MakeVar closed by the next variable",
       [](RpcSendBuffer &b) {
         b.MakeVar(StrRef("data"))->Append("xyz");
         b.SetVar(StrRef("func"), StrRef("f"));
       },
       Var("data", "xyz") + Var("func", "f")},
  };
  for (auto &c : cases) {
    RpcSendBuffer b;
    c.build(b);
    b.EndVar();
    EXPECT_EQ(Str(*b.GetBuffer()), c.expect) << c.what;
  }
}

TEST(RpcSendBuffer, LongValueLength) {
  RpcSendBuffer b;
  StrBuf *v = b.MakeVar(StrRef("x"));
  for (int i = 0; i < 70000; i++) v->Append("z", 1);
  b.EndVar();
  std::string s = Str(*b.GetBuffer());
  ASSERT_EQ(s.size(), 2u + 4 + 70000 + 1);
  // 70000 = 0x00011170, least significant byte first.
  EXPECT_EQ(s.substr(2, 4), std::string("\x70\x11\x01\x00", 4));
}

static void Fill(RpcRecvBuffer &r, const std::string &body) {
  r.Clear();
  r.GetBuffer()->Set(body.data(), (int)body.size());
  r.Parse();
}

TEST(RpcRecvBuffer, ParsesVariablesAndArguments) {
  RpcRecvBuffer r;
  Fill(r, Var("a", "1") + Var("", "p0") + Var("a", "2") + Var("bin", std::string("x\0y", 3)) +
              Var("", "p1") + Var("func", "f"));
  ASSERT_NE(r.GetVar(StrRef("a")), nullptr);
  EXPECT_EQ(Str(*r.GetVar(StrRef("a"))), "1");  // the first of a repeated name
  EXPECT_EQ(Str(*r.GetVar(StrRef("bin"))), std::string("x\0y", 3));
  EXPECT_EQ(r.GetArgc(), 2);
  EXPECT_EQ(Str(*r.GetArgi(0)), "p0");
  EXPECT_EQ(Str(r.GetArgv()[1]), "p1");
  EXPECT_EQ(r.GetArgi(2), nullptr);
  // Values are views that end in a NUL.
  EXPECT_STREQ(r.GetVar(StrRef("func"))->Text(), "f");
}

TEST(RpcRecvBuffer, TruncatedBodiesKeepWhatParsed) {
  std::string good = Var("a", "1");
  struct Case {
    const char *what;
    std::string tail;
  } cases[] = {
      {"name without NUL", "abc"},
      {"length cut short", std::string("b\0\x05\0", 4)},
      {"value past the end", std::string("b\0\x05\0\0\0xy", 8)},
      {"huge length", std::string("b\0\xff\xff\xff\xff", 6) + "x"},
  };
  for (auto &c : cases) {
    RpcRecvBuffer r;
    Fill(r, good + c.tail);
    EXPECT_NE(r.GetVar(StrRef("a")), nullptr) << c.what;
    EXPECT_EQ(r.GetVar(StrRef("b")), nullptr) << c.what;
    StrRef n, v;
    EXPECT_EQ(r.GetVarX(1, n, v), 0) << c.what;
  }
  // The NUL after the last value may be missing.
  RpcRecvBuffer r;
  Fill(r, std::string("c\0\x02\0\0\0zz", 8));
  ASSERT_NE(r.GetVar(StrRef("c")), nullptr);
  EXPECT_STREQ(r.GetVar(StrRef("c"))->Text(), "zz");
}

TEST(RpcSendBuffer, CopyVarsSkipsDataAndStopsAtFunc) {
  RpcRecvBuffer r;
  Fill(r, Var("a", "1") + Var("data", "d") + Var("b", "2") + Var("func", "f") + Var("c", "3"));
  RpcSendBuffer s;
  s.CopyVars(&r);
  s.EndVar();
  EXPECT_EQ(Str(*s.GetBuffer()), Var("a", "1") + Var("b", "2"));
}

// RpcTransport over one end of a socket pair; the test writes and reads
// the other end.
class RpcTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    t = new RpcTransport(new NetTcpTransport(sv[0]));
  }
  void TearDown() override {
    // The transport waits for its partner to close after a read.
    if (sv[1] >= 0) close(sv[1]);
    delete t;
  }
  void Peer(const std::string &s) { peertest::WriteAll(sv[1], s); }
  void ClosePeer() {
    close(sv[1]);
    sv[1] = -1;
  }
  int sv[2];
  RpcTransport *t;
};

TEST_F(RpcTransportTest, HeaderOfA300ByteBody) {
  std::string body(300, 'x');
  StrRef b(body.data(), 300);
  Error e;
  t->Send(&b, &e);
  t->Flush(&e);
  ASSERT_FALSE(e.Test());
  std::string got = peertest::ReadN(sv[1], 305);
  EXPECT_EQ(got.substr(0, 5), std::string("\x2d\x2c\x01\x00\x00", 5));
  EXPECT_EQ(got.substr(5), body);
}

TEST_F(RpcTransportTest, ReceivesMessagesThenEnd) {
  Peer(Header(3) + "abc" + Header(0));
  ClosePeer();
  StrBuf body;
  Error e;
  EXPECT_EQ(t->Receive(&body, &e), 1);
  EXPECT_EQ(Str(body), "abc");
  body.Clear();
  EXPECT_EQ(t->Receive(&body, &e), 1);
  EXPECT_EQ(body.Length(), 0);
  EXPECT_EQ(t->Receive(&body, &e), 0);  // closed between messages: no error
  EXPECT_FALSE(e.Test());
}

TEST_F(RpcTransportTest, BadHeadersAndShortBodies) {
  struct Case {
    const char *what;
    std::string bytes;
    const ErrorId *err;
  } cases[] = {
      {"wrong check byte", std::string("\x00\x01\x00\x00\x00zzzz", 9), &ErrRpc::NotZQ},
      {"closed mid-body", Header(100) + "0123456789", &ErrRpc::Read},
      {"closed mid-header", std::string("\x2d\x2c", 2), nullptr},
      {"absurd length", Header(0x1FFFFFFF), &ErrRpc::NotZQ},
  };
  for (auto &c : cases) {
    TearDown();
    SetUp();
    Peer(c.bytes);
    ClosePeer();
    StrBuf body;
    Error e;
    int r = t->Receive(&body, &e);
    if (!c.err) {
      EXPECT_EQ(r, 0) << c.what;
      EXPECT_FALSE(e.Test()) << c.what;
      continue;
    }
    EXPECT_EQ(r, -1) << c.what;
    EXPECT_TRUE(e.CheckId(*c.err)) << c.what;
    EXPECT_EQ(body.Length(), 0) << c.what;
  }
}

// A header may announce nearly 512 MiB; the buffer must grow only with the
// bytes that actually arrive.
TEST_F(RpcTransportTest, AnnouncedSizeIsNotAllocatedUpFront) {
  Peer(Header(0x1FFFFFFE) + std::string(1000, 'q'));
  ClosePeer();
  StrBuf body;
  Error e;
  EXPECT_EQ(t->Receive(&body, &e), -1);
  EXPECT_TRUE(e.CheckId(ErrRpc::Read));
  EXPECT_LT(body.BufSize(), 4 * RpcTransport::kReadPiece);
}

// A body over the receive limit is refused by its header, none of it
// held; skipping it leaves the stream at the next message. The limit
// itself is accepted.
TEST_F(RpcTransportTest, BodyOverTheLimitIsRefusedAndSkipped) {
  t->SetReceiveLimit(1000);
  std::string bytes = Header(1000) + std::string(1000, 'a');
  bytes += Header(1001) + std::string(1001, 'b') + Header(3) + "abc";
  Peer(bytes);
  ClosePeer();
  StrBuf body;
  Error e;
  EXPECT_EQ(t->Receive(&body, &e), 1);
  EXPECT_EQ(body.Length(), 1000);
  body.Clear();
  EXPECT_EQ(t->Receive(&body, &e), -1);
  EXPECT_TRUE(e.CheckId(ErrRpc::Refused));
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_STREQ(msg.Text(),
               "RpcTransport: message of 1001 bytes refused; messages may hold at most 1000 "
               "bytes.\n");
  EXPECT_EQ(t->Refused(), 1001u);
  EXPECT_EQ(body.Length(), 0);
  Error se;
  t->SkipRefused(&se);
  EXPECT_FALSE(se.Test());
  EXPECT_EQ(t->Refused(), 0u);
  EXPECT_EQ(t->Receive(&body, &se), 1);
  EXPECT_STREQ(body.Text(), "abc");
}

TEST_F(RpcTransportTest, LargeBodyArrivesWhole) {
  std::string big(300000, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    peertest::WriteAll(sv[1], Header((uint32_t)big.size()) + big);
    _exit(0);
  }
  StrBuf body;
  Error e;
  EXPECT_EQ(t->Receive(&body, &e), 1);
  EXPECT_EQ(Str(body), big);
  waitpid(pid, nullptr, 0);
}

TEST(RpcTransport, RefusesToSendTooBig) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RpcTransport t(new NetTcpTransport(sv[0]));
  // A view with an impossible length; Send must refuse before touching it.
  struct Fake : StrPtr {
    Fake() : StrPtr((char *)"", 0x1FFFFFFF) {}
  } big;
  Error e;
  t.Send(&big, &e);
  EXPECT_TRUE(e.CheckId(ErrRpc::TooBig));
  close(sv[1]);
}

// Arbitrary bytes never make the parser read outside the body, and every
// value it yields lies inside it and ends in a NUL.
TEST(RpcRecvBuffer, ArbitraryBodiesStayInBounds) {
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xff;
  };
  for (int round = 0; round < 3000; round++) {
    std::string body(next() % 64, 0);
    for (auto &c : body) {
      unsigned r = next();
      c = (char)(r < 96 ? 0 : r < 160 ? r % 4 : r);  // many NULs and small lengths
    }
    RpcRecvBuffer r;
    Fill(r, body);
    const char *lo = r.GetBuffer()->Text();
    const char *hi = lo + r.GetBuffer()->Length();
    StrRef n, v;
    for (int i = 0; r.GetVarX(i, n, v); i++) {
      ASSERT_GE(v.Text(), lo);
      ASSERT_LE(v.End(), hi);
      ASSERT_EQ(*v.End(), 0);
    }
    for (int i = 0; i < r.GetArgc(); i++) ASSERT_LE(r.GetArgi(i)->End(), hi);
  }
}

// A partner may send millions of tiny variables before anything is
// authenticated; indexing them must take time in proportion (a fixed
// growth step made this body take hours).
TEST(RpcRecvBuffer, MillionsOfTinyVariables) {
  const int n = 1000000;
  std::string body;
  body.reserve((size_t)n * 12);
  for (int i = 0; i < n; i++) body += Var("", "") + Var("v", "");
  RpcRecvBuffer r;
  Fill(r, body);
  EXPECT_EQ(r.GetArgc(), n);
  StrRef name, value;
  EXPECT_TRUE(r.GetVarX(n - 1, name, value));
  EXPECT_FALSE(r.GetVarX(n, name, value));
  EXPECT_EQ(Str(name), "v");
}
