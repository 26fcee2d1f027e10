#include "netbuffer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/peerproc.h"
#include "debug.h"

// Records every write; serves reads from a script.
class ScriptTransport : public NetTransport {
 public:
  StrPtr *GetAddress(int) override { return &addr; }
  StrPtr *GetPeerAddress(int) override { return &addr; }
  void Send(const char *buf, int len, Error *) override { writes.emplace_back(buf, len); }
  int Receive(char *buf, int len, Error *) override {
    if (reads.empty()) return 0;
    std::string r = reads.front();
    reads.erase(reads.begin());
    int n = (int)r.size() < len ? (int)r.size() : len;
    memcpy(buf, r.data(), n);
    return n;
  }
  void Close() override {}

  std::vector<std::string> writes;
  std::vector<std::string> reads;
  StrBuf addr;
};

TEST(NetBuffer, LargeSendWritesStraightFromTheCaller) {
  ScriptTransport *t = new ScriptTransport;
  NetBuffer b(t);
  const int size = NetBuffer::kBufSize;
  std::string data(2 * size + size / 2, 'a');
  Error e;
  b.Send(data.data(), (int)data.size(), &e);
  // Every whole buffer's worth in one write; the rest waits.
  ASSERT_EQ(t->writes.size(), 1u);
  EXPECT_EQ(t->writes[0].size(), 2u * size);
  b.Flush(&e);
  ASSERT_EQ(t->writes.size(), 2u);
  EXPECT_EQ(t->writes[1].size(), size / 2u);
  b.Flush(&e);  // nothing pending: no write
  EXPECT_EQ(t->writes.size(), 2u);
  EXPECT_EQ(t->writes[0] + t->writes[1], data);
}

// Small sends collect until the buffer is full: kBufSize, or kAnswerSize
// on a side that answers a stream (FlushBeforeWait).
TEST(NetBuffer, SmallSendsCollectUntilFull) {
  for (int coalesce : {0, 1}) {
    ScriptTransport *t = new ScriptTransport;
    NetBuffer b(t);
    Error e, se;
    if (coalesce) b.FlushBeforeWait(&se);
    const int size = coalesce ? NetBuffer::kAnswerSize : NetBuffer::kBufSize;
    const int piece = size / 4 - 24;
    for (int i = 0; i < 5; i++) b.Send(std::string(piece, 'b').data(), piece, &e);
    ASSERT_EQ(t->writes.size(), 1u) << coalesce;  // the fifth filled the buffer
    EXPECT_EQ(t->writes[0].size(), (size_t)size);
    b.Flush(&e);
    ASSERT_EQ(t->writes.size(), 2u);
    EXPECT_EQ(t->writes[1].size(), 5u * piece - size);
  }
}

// Answers to messages that arrived together go out in one write, made
// only when a receive has to wait for the transport; without the setting
// the caller flushes.
TEST(NetBuffer, FlushBeforeWaitWritesOnlyWhenAReceiveMustWait) {
  for (int coalesce : {1, 0}) {
    ScriptTransport *t = new ScriptTransport;
    t->reads = {"abcdef"};
    NetBuffer b(t);
    Error e, se;
    if (coalesce) b.FlushBeforeWait(&se);
    char buf[8];
    b.Send("x", 1, &e);
    EXPECT_EQ(3, b.Receive(buf, 3, &e));  // a read of the transport: x first
    EXPECT_EQ(coalesce ? 1u : 0u, t->writes.size());
    b.Send("y", 1, &e);
    b.Send("z", 1, &e);
    EXPECT_EQ(3, b.Receive(buf, 3, &e));  // from the buffer: nothing written
    EXPECT_EQ(coalesce ? 1u : 0u, t->writes.size());
    EXPECT_EQ(0, b.Receive(buf, 1, &e));  // waits, and the stream ends
    std::vector<std::string> want;
    if (coalesce) want = {"x", "yz"};
    EXPECT_EQ(want, t->writes);
    EXPECT_FALSE(se.Test());
    EXPECT_FALSE(e.Test());
  }
}

// What arrives is taken in reads of up to 64 KB, whatever the caller asks.
TEST(NetBuffer, ReceiveTakesWhatArrivedInOneRead) {
  ScriptTransport *t = new ScriptTransport;
  t->reads = {std::string(NetBuffer::kRecvSize, 'r'), "tail"};
  NetBuffer b(t);
  Error e;
  char buf[100];
  for (int got = 0; got < NetBuffer::kRecvSize; got += 64) ASSERT_EQ(64, b.Receive(buf, 64, &e));
  EXPECT_EQ(1u, t->reads.size());
  EXPECT_EQ(4, b.Receive(buf, 4, &e));
  EXPECT_EQ("tail", std::string(buf, 4));
}

TEST(NetBuffer, ReceiveExactlyOrEnd) {
  ScriptTransport *t = new ScriptTransport;
  t->reads = {"ab", "cde", "fg"};
  NetBuffer b(t);
  char buf[8];
  Error e;
  EXPECT_EQ(b.Receive(buf, 4, &e), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(b.Receive(buf, 5, &e), 0);  // "efg" and then the end
  EXPECT_FALSE(e.Test());
}

TEST(NetBuffer, ReceiveOfFiveWhenPartnerClosesAfterThree) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NetBuffer b(new NetTcpTransport(sv[0]));
  peertest::WriteAll(sv[1], "xyz");
  close(sv[1]);
  char buf[5];
  Error e;
  EXPECT_EQ(b.Receive(buf, 5, &e), 0);
  EXPECT_FALSE(e.Test());
}

using peertest::PythonDeflate;
using peertest::PythonInflate;

TEST(NetBuffer, SendCompressionIsARawDeflateStream) {
  ScriptTransport *t = new ScriptTransport;
  NetBuffer b(t);
  Error e;
  b.Send("plain", 5, &e);
  b.SendCompression(&e);  // the plain bytes go out first
  ASSERT_EQ(t->writes.size(), 1u);
  EXPECT_EQ(t->writes[0], "plain");
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + "\n";
  b.Send(text.data(), (int)text.size(), &e);
  b.Flush(&e);
  std::string first;
  for (size_t i = 1; i < t->writes.size(); i++) first += t->writes[i];
  b.Send("more", 4, &e);
  b.Flush(&e);
  ASSERT_FALSE(e.Test());
  std::string all;
  for (size_t i = 1; i < t->writes.size(); i++) all += t->writes[i];
  // Each full flush point is decodable on its own.
  EXPECT_EQ(PythonInflate(first), text);
  EXPECT_EQ(PythonInflate(all), text + "more");
}

TEST(NetBuffer, RecvCompressionStartsWithBufferedBytes) {
  std::string z = PythonDeflate(std::string(5000, 'k') + "tail");
  ASSERT_FALSE(z.empty());
  ScriptTransport *t = new ScriptTransport;
  // Plain bytes and the start of the stream arrive in one read.
  t->reads = {"hi" + z.substr(0, 10), z.substr(10)};
  NetBuffer b(t);
  char buf[6000];
  Error e;
  ASSERT_EQ(b.Receive(buf, 2, &e), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  b.RecvCompression(&e);
  ASSERT_EQ(b.Receive(buf, 5004, &e), 5004);
  EXPECT_EQ(std::string(buf, 5004), std::string(5000, 'k') + "tail");
  EXPECT_EQ(b.Receive(buf, 1, &e), 0);
}

TEST(NetBuffer, CorruptCompressedInputFails) {
  ScriptTransport *t = new ScriptTransport;
  t->reads = {std::string("\xff\xff\xff\xff\xff\xff", 6)};
  NetBuffer b(t);
  Error e;
  b.RecvCompression(&e);
  char buf[10];
  EXPECT_EQ(b.Receive(buf, 10, &e), -1);
  EXPECT_TRUE(e.CheckId(ErrZlib::Inflate));
}

// A network trace shows sizes, never the bytes: they may hold a password.
TEST(NetBuffer, TraceShowsNoBytes) {
  ScriptTransport *t = new ScriptTransport;
  t->reads.push_back("hunter2-in");
  NetBuffer b(t);
  zqdebug.SetLevel(DT_NET, 5);
  testing::internal::CaptureStdout();
  Error e;
  b.Send("hunter2-out", 11, &e);
  b.Flush(&e);
  char in[10];
  EXPECT_EQ(b.Receive(in, 10, &e), 10);
  std::string out = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(DT_NET, 0);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_NE(out.find("NetBuffer snd 11"), std::string::npos) << out;
}
