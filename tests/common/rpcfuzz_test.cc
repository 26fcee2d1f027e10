// Bad input from a partner: random, truncated and garbled messages, huge
// announced lengths. The receiver must end the connection with a clean
// error, never crash, and never allocate what a header merely announces.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/peerproc.h"
#include "rpc.h"

using peertest::Header;
using peertest::Message;
using peertest::Var;

namespace {

using Lines = std::vector<std::string>;

// A fixed-seed generator, so that every run feeds the same bytes.
struct Rng {
  uint32_t s;
  uint32_t Next() {
    s = s * 1103515245u + 12345u;
    return s >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  std::string Bytes(uint32_t max) {
    std::string b(Below(max + 1), 0);
    for (auto &c : b) c = (char)Next();
    return b;
  }
};

// Well-formed messages that mutations start from. "exit" is left out: it
// ends the receiving process by design.
const std::vector<std::string> &Corpus() {
  static const std::vector<std::string> corpus = {
      Message(Var("func", "protocol")),
      Message(Var("a", "1") + Var("", "p") + Var("func", "f")),
      Message(Var("fseq", "700") + Var("rseq", "3") + Var("data", "x") + Var("func", "flush1")),
      Message(Var("fseq", "-2147483648") + Var("rseq", "2147483647") + Var("func", "flush2")),
      Message(Var("fseq", "99999999999") + Var("rseq", "-99999999999") + Var("func", "flush2")),
      Message(Var("func", "compress1")),
      Message(Var("func", "compress2")),
      Message(Var("arg", "x") + Var("func", "echo")),
      Message(Var("x", "no func")),
      Message(Var("func", std::string("f\0g", 3))),
      Message(Var("func", "release")),
      Message(Var("func", "release2")),
      Message(""),
  };
  return corpus;
}

// One partner's whole input: a few pieces, then a few flipped bits and
// perhaps a cut.
std::string Garble(Rng &r) {
  const std::vector<std::string> &corpus = Corpus();
  std::string s;
  for (int n = 1 + r.Below(5); n > 0; n--) {
    switch (r.Below(8)) {
      case 0:
        // A right check byte over a huge or arbitrary length.
        s += Header(r.Below(2) ? 0x1FFFFFFF - r.Below(3) : r.Next() << 8 | r.Below(256));
        s += r.Bytes(64);
        break;
      case 1:
        s += r.Bytes(64);  // no framing at all
        break;
      case 2:
        s += Message(r.Bytes(64));  // framed garbage
        break;
      case 3: {
        // A variable cut short: no NUL after the name, or a length or value
        // running past the body.
        std::string v = Var("name", "value") + Var("func", "f");
        s += Message(v.substr(0, r.Below((uint32_t)v.size())));
        break;
      }
      default:
        s += corpus[r.Below((uint32_t)corpus.size())];
    }
  }
  for (int flips = (int)r.Below(3); flips > 0 && !s.empty(); flips--)
    s[r.Below((uint32_t)s.size())] ^= (char)(1 << r.Below(8));
  if (!r.Below(4)) s.resize(r.Below((uint32_t)s.size() + 1));
  return s;
}

void Swallow(Rpc *, Error *) {}

// Everything a receive may end with.
bool CleanReceiveError(int code) {
  static const ErrorId *const clean[] = {
      &ErrRpc::Closed,   &ErrRpc::NotZQ,   &ErrRpc::Read, &ErrDict::NeedParam,
      &ErrZlib::Inflate, &ErrNet::TcpRecv, &ErrSys::Net,
  };
  for (const ErrorId *id : clean)
    if (id->code == code) return true;
  return false;
}

TEST(RpcFuzz, GarbledInputEndsTheConnectionCleanly) {
  static const RpcDispatch table[] = {{"funcHandler", Swallow},
                                      {"errorHandler", Swallow},
                                      {"echo", Swallow},
                                      {"exit", Swallow},
                                      {nullptr, nullptr}};
  int port = 0;
  int lfd = peertest::RawListen(&port);
  RpcService service;
  service.Dispatcher(table);
  Error e;
  service.SetEndpoint(("127.0.0.1:" + std::to_string(port)).c_str(), &e);
  ASSERT_FALSE(e.Test());
  const std::string greeting = Message(Var("func", "protocol"));

  Rng r{20261221};
  for (int round = 0; round < 1500; round++) {
    std::string input = Garble(r);
    Rpc *rpc = new Rpc(&service);
    rpc->Connect(&e);
    ASSERT_FALSE(e.Test());
    int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(peertest::ReadN(peer, greeting.size()), greeting);
    peertest::WriteAll(peer, input);
    shutdown(peer, SHUT_WR);
    // Each run ends at a release or at the end of the input.
    for (int runs = 0; runs < 50 && !rpc->Dropped(); runs++) rpc->Dispatch();
    const Error &re = rpc->GetRecvError();
    EXPECT_TRUE(rpc->Dropped()) << "round " << round;
    EXPECT_TRUE(re.CheckId(ErrRpc::Closed) || re.CheckId(ErrDict::NeedParam)) << "round " << round;
    for (int i = 0; i < re.GetErrorCount(); i++)
      EXPECT_TRUE(CleanReceiveError(re.GetCode(i)))
          << "round " << round << " code " << std::hex << re.GetCode(i);
    close(peer);
    delete rpc;
  }
  close(lfd);
}

int Count(const Lines &lines, const std::string &prefix) {
  int n = 0;
  for (auto &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

// The same through a forking rpcpeer: every connection ends with "done",
// no child crashes, and the server goes on serving.
TEST(RpcFuzz, AForkingPeerSurvivesGarbledPartners) {
  peertest::Listener srv({"-m", "multi", "-q"}, {"dispatch"});
  ASSERT_GT(srv.port, 0);
  Rng r{4242};
  const int kPartners = 60;
  for (int i = 0; i < kPartners; i++) {
    int fd = peertest::RawConnect(srv.port);
    ASSERT_GE(fd, 0);
    peertest::WriteAll(fd, Garble(r));
    shutdown(fd, SHUT_WR);
    peertest::ReadAll(fd);
    close(fd);
  }
  int done = 0;
  for (std::string l = srv.child->Line(); l != "<eof>"; l = srv.child->Line())
    if (l == "done" && ++done == kPartners) break;
  EXPECT_EQ(done, kPartners);
  Lines ok = peertest::RunClient(srv.Address(), {"one", "invoke", "still-here", "release"}, nullptr,
                                 {"-q"});
  EXPECT_EQ(ok.back(), "done");
  Lines served = srv.child->Until("done");
  EXPECT_EQ(Count(served, "recv func=still-here"), 1);
  kill(srv.child->pid, SIGTERM);
  Lines rest = srv.child->Rest();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "stopped");
  EXPECT_EQ(srv.child->Wait(), 0);
  std::string err = srv.child->Err();
  for (const char *crash : {"exited on a signal", "Sanitizer", "runtime error"})
    EXPECT_EQ(err.find(crash), std::string::npos) << err;
}

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_ASAN 1
#endif
#endif

// A peer with far less memory than a header may announce. (The address
// sanitizer reserves more address space than any such limit allows.)
void LimitMemory() {
#ifndef ZQ_ASAN
  rlimit r = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_AS, &r);
#endif
}

TEST(RpcFuzz, AnnouncedLengthsAreNotBelieved) {
  struct Case {
    const char *what;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"nearly 512 MiB announced, 100000 bytes sent", Header(0x1FFFFFFE) + std::string(100000, 'v'),
       "ioerror RpcTransport: partial message read"},
      {"the limit itself", Header(0x1FFFFFFF) + "xyz",
       "ioerror RpcTransport: partner is not a Ostrand client/server."},
      {"4 GiB less one", Header(0xFFFFFFFF),
       "ioerror RpcTransport: partner is not a Ostrand client/server."},
  };
  for (auto &c : cases) {
    peertest::Listener srv({"-n", "1", "-q"}, {"dispatch"}, LimitMemory);
    ASSERT_GT(srv.port, 0) << c.what;
    int fd = peertest::RawConnect(srv.port);
    ASSERT_GE(fd, 0);
    peertest::WriteAll(fd, c.bytes);
    shutdown(fd, SHUT_WR);
    peertest::ReadAll(fd);
    close(fd);
    Lines l = srv.child->Rest();
    EXPECT_EQ(srv.child->Wait(), 0) << c.what << ": " << srv.child->Err();
    EXPECT_EQ(Count(l, c.error), 1) << c.what;
    EXPECT_EQ(Count(l, "ioerror Connection with partner closed unexpectedly."), 1) << c.what;
    EXPECT_EQ(l.back(), "stopped") << c.what;
  }
}

}  // namespace
