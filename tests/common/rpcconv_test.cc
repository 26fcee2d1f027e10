// Conversations between this test, speaking raw bytes built independently
// of the library, and tests/tools/rpcpeer in a process of its own, over TCP
// on 127.0.0.1. Each case fixes everything the test sends and checks every
// byte the peer sends back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/peerproc.h"

using peertest::Message;
using peertest::Var;

namespace {

using Lines = std::vector<std::string>;

const std::string kGreeting = Message(Var("func", "protocol"));

// A duplex call "w" of 300 bytes, as rpcpeer's "big data=279" and its
// peer-Stream build it.
std::string W(char fill) {
  std::string data(279, fill);
  if (fill == '0')
    for (int i = 0; i < 279; i++) data[i] = "0123456789"[i % 10];
  return Message(Var("data", data) + Var("func", "w"));
}

std::string Flush1(const std::string &fseq) {
  return Message(Var("fseq", fseq) + Var("func", "flush1"));
}

struct Conversation {
  const char *what;
  std::vector<std::string> actions;  // of the connecting rpcpeer
  std::string input;                 // all the test sends, at once
  std::string output;                // plain bytes the peer must send
  std::string inflated;              // then a raw deflate stream of these
  Lines lines;                       // the peer's output after "conn pid="
  int status;
};

// Runs the peer against a raw listener; returns its bytes and lines.
void Converse(const Conversation &c, std::string *bytes, Lines *lines, int *status) {
  int port = 0;
  int lfd = peertest::RawListen(&port);
  std::vector<std::string> args = {peertest::PeerPath(), "-q", "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), c.actions.begin(), c.actions.end());
  peertest::Child peer(args);
  pollfd pf = {lfd, POLLIN, 0};
  int fd = poll(&pf, 1, 30000) == 1 ? accept(lfd, nullptr, nullptr) : -1;
  close(lfd);
  ASSERT_GE(fd, 0) << c.what;
  peertest::WriteAll(fd, c.input);
  *bytes = peertest::ReadAll(fd);  // the peer's close ends it
  close(fd);
  *lines = peer.Rest();
  *status = peer.Wait();
  if (!lines->empty() && lines->front().compare(0, 9, "conn pid=") == 0)
    lines->erase(lines->begin());
}

TEST(RpcConversation, WithAnIndependentPartner) {
  std::string stream3 = W('0') + W('0') + W('0');
  std::string dup = W('d');
  const Conversation cases[] = {
      {"three duplex calls of 300 bytes: one flush1 with fseq=900, no waiting",
       {"one", "big", "data=279", "duplex", "w", "big", "data=279", "duplex", "w", "big",
        "data=279", "duplex", "w", "release"},
       kGreeting,
       kGreeting + stream3 + Flush1("900") + Message(Var("func", "release")),
       "",
       {"done"},
       0},
      // The call in between shows that FlushDuplex served incoming calls
      // until the acknowledgement came.
      {"FlushDuplex with nothing outstanding: flush1 fseq=1, then waits for flush2",
       {"one", "flush", "release"},
       kGreeting + Message(Var("func", "mark")) + Message(Var("fseq", "1") + Var("func", "flush2")),
       kGreeting + Flush1("1") + Message(Var("func", "release")),
       "",
       {"recv func=mark", "done"},
       0},
      {"a handler streaming in duplex waits in the middle and keeps its variables",
       {"dispatch"},
       kGreeting + Message(Var("x", "outer-x") + Var("n", "8") + Var("func", "peer-Stream")) +
           Message(Var("fseq", "900") + Var("y", "inner") + Var("func", "flush2")) +
           Message(Var("func", "release")),
       kGreeting + dup + dup + dup + Flush1("900") + dup + dup + dup + Flush1("900") + dup + dup,
       "",
       {"recv x=outer-x n=8 func=peer-Stream", "done"},
       0},
      {"StartCompression: compress1 in plain bytes, then raw deflate",
       {"one", "compress", "set", "k=v", "invoke", "hello", "release"},
       kGreeting,
       kGreeting + Message(Var("func", "compress1")),
       Message(Var("k", "v") + Var("func", "hello")) + Message(Var("func", "release")),
       {"done"},
       0},
      {"compress1 received: compress2 in plain bytes, then both ways raw deflate",
       {"dispatch"},
       kGreeting + Message(Var("func", "compress1")) +
           peertest::PythonDeflate(Message(Var("fseq", "5") + Var("func", "flush1")) +
                                   Message(Var("func", "release"))),
       kGreeting + Message(Var("func", "compress2")),
       Message(Var("fseq", "5") + Var("func", "flush2")),
       {"done"},
       0},
      {"echo prints its arg (or nothing) and a newline; release2 ends dispatch",
       {"dispatch"},
       kGreeting + Message(Var("arg", "hello world") + Var("func", "echo")) +
           Message(Var("func", "echo")) + Message(Var("func", "release2")),
       kGreeting,
       "",
       {"hello world", "", "done"},
       0},
      {"exit ends the receiving process with status 1",
       {"dispatch"},
       kGreeting + Message(Var("func", "exit")),
       kGreeting,
       "",
       {},
       1},
  };
  for (const Conversation &c : cases) {
    std::string bytes;
    Lines lines;
    int status = -1;
    Converse(c, &bytes, &lines, &status);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    ASSERT_GE(bytes.size(), c.output.size()) << c.what;
    EXPECT_EQ(bytes.substr(0, c.output.size()), c.output) << c.what;
    std::string rest = bytes.substr(c.output.size());
    if (c.inflated.empty())
      EXPECT_EQ(rest, "") << c.what;
    else
      EXPECT_EQ(peertest::PythonInflate(rest), c.inflated) << c.what;
  }
}

}  // namespace
