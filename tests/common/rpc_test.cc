// Rpc against a raw socket on 127.0.0.1: the test writes and reads the
// partner's bytes itself, built independently of the library.
#include "rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/peerproc.h"
#include "debug.h"

using peertest::Message;
using peertest::Var;

namespace {

std::string Str(const StrPtr *s) {
  return s ? std::string(s->Text(), s->Length()) : "<null>";
}

const std::string kGreeting = Message(Var("func", "protocol"));

// What handlers saw, for the tests to check.
std::vector<std::string> seen;

void Record(Rpc *rpc, Error *) {
  StrPtr *f = rpc->GetVar("func");
  StrPtr *x = rpc->GetVar("x");
  seen.push_back(Str(f) + (x ? " x=" + Str(x) : ""));
}

void RecordError(Rpc *, Error *e) {
  StrBuf t;
  e->Fmt(&t);
  seen.push_back("error " + std::string(t.Text()));
}

void Fail(Rpc *, Error *e) {
  e->Set(ErrorId{ErrorOf(E_FATAL, 0, 0, 0, 0), "handler broke"});
}

void Warn(Rpc *, Error *e) {
  e->Set(ErrorId{ErrorOf(E_WARN, 0, 0, 0, 0), "just a warning"});
}

class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    listenFd = peertest::RawListen(&port);
    Error e;
    service.SetEndpoint(("127.0.0.1:" + std::to_string(port)).c_str(), &e);
    ASSERT_FALSE(e.Test());
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    delete rpc;
    close(listenFd);
  }

  // Connects the Rpc and accepts its raw partner; consumes the greeting.
  void Open(const std::string &expectGreeting = kGreeting) {
    rpc = new Rpc(&service);
    Error e;
    rpc->Connect(&e);
    ASSERT_FALSE(e.Test());
    peer = accept(listenFd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(peertest::ReadN(peer, expectGreeting.size()), expectGreeting);
  }
  void Send(const std::string &bytes) { peertest::WriteAll(peer, bytes); }
  // Everything the Rpc still sends, once it has disconnected.
  std::string Drain() {
    shutdown(peer, SHUT_WR);  // the Rpc waits for us after a read
    rpc->Disconnect();
    return peertest::ReadAll(peer);
  }

  RpcService service;
  Rpc *rpc = nullptr;
  int listenFd = -1, port = 0, peer = -1;
};

TEST_F(RpcTest, ProtocolGreetingByteForByte) {
  service.SetProtocol("xfiles", "4");
  service.SetProtocol("server", "3");
  service.SetProtocolV("server2=11");
  std::string expect = Message(Var("xfiles", "4") + Var("server", "3") + Var("server2", "11") +
                               Var("func", "protocol"));
  // Spelled out once, so that the helpers cannot hide a layout error.
  ASSERT_EQ(expect, std::string("\x3b\x3b\0\0\0"
                                "xfiles\0\x01\0\0\0"
                                "4\0"
                                "server\0\x01\0\0\0"
                                "3\0"
                                "server2\0\x02\0\0\0"
                                "11\0"
                                "func\0\x08\0\0\0"
                                "protocol\0",
                                64));
  Open(expect);
}

TEST_F(RpcTest, ProtocolVariablesFromText) {
  for (const char *text : {"plain=v", "noequals", "two==equals", "=anonymous", ""})
    service.SetProtocolV(text);
  Open(Message(Var("plain", "v") + Var("noequals", "") + Var("two", "=equals") +
               Var("", "anonymous") + Var("", "") + Var("func", "protocol")));
}

TEST_F(RpcTest, AddressesOfBothEnds) {
  Open();
  // The Rpc's own port is the one its partner sees.
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  ASSERT_EQ(getpeername(peer, (sockaddr *)&sa, &len), 0);
  std::string own = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  std::string listen = "127.0.0.1:" + std::to_string(port);
  struct Case {
    StrPtr *(Rpc::*get)(int);
    int flags;
    std::string expect;
  } cases[] = {
      {&Rpc::GetPeerAddress, 0, "127.0.0.1"},
      {&Rpc::GetPeerAddress, NAF_PORT, listen},
      {&Rpc::GetAddress, 0, "127.0.0.1"},
      {&Rpc::GetAddress, NAF_PORT, own},
  };
  for (auto &c : cases) EXPECT_EQ(Str((rpc->*c.get)(c.flags)), c.expect) << c.flags;
  // A name, when the resolver has one, still followed by the port.
  std::string named = Str(rpc->GetPeerAddress(NAF_HOSTNAME | NAF_PORT));
  size_t colon = named.rfind(':');
  ASSERT_NE(colon, std::string::npos) << named;
  EXPECT_GT(colon, 0u) << named;
  EXPECT_EQ(named.substr(colon), ":" + std::to_string(port));
  rpc->Disconnect();
  EXPECT_EQ(rpc->GetPeerAddress(0), nullptr);
}

TEST_F(RpcTest, ReconnectIsRefusedAndHarmless) {
  Open();
  Error e;
  rpc->Connect(&e);
  StrBuf t;
  e.Fmt(&t);
  EXPECT_STREQ(t.Text(), "Can't connect an existing connection!\n");
  rpc->SetVar("a", "1");
  rpc->Invoke("f");
  EXPECT_EQ(Drain(), Message(Var("a", "1") + Var("func", "f")));
}

TEST_F(RpcTest, InvokeSendsVariablesInOrderFuncLast) {
  Open();
  rpc->SetVar("a", "1");
  const char *args[] = {"p0", "p1"};
  rpc->SetArgv(2, args);
  rpc->MakeVar("data")->Append("big value");
  rpc->SetVar("b", 7);
  rpc->RemoveVar("a");  // does nothing on an Rpc
  rpc->Invoke("user-x");
  rpc->Invoke("second");  // the buffer was emptied by the first
  EXPECT_EQ(Drain(), Message(Var("a", "1") + Var("", "p0") + Var("", "p1") +
                             Var("data", "big value") + Var("b", "7") + Var("func", "user-x")) +
                         Message(Var("func", "second")));
}

TEST_F(RpcTest, ReceivedVariablesArgumentsAndProtocol) {
  static const RpcDispatch table[] = {{"f", Record}, {nullptr, nullptr}};
  service.Dispatcher(table);
  Open();
  Send(Message(Var("server2", "11") + Var("func", "protocol")) +
       Message(Var("x", "1") + Var("", "a0") + Var("x", "2") + Var("", "a1") + Var("func", "f")));
  rpc->DispatchOne();
  rpc->DispatchOne();
  EXPECT_EQ(Str(rpc->GetProtocol("server2")), "11");
  EXPECT_EQ(rpc->GetProtocol("x"), nullptr);
  EXPECT_EQ(Str(rpc->GetVar("x")), "1");
  EXPECT_EQ(rpc->GetArgc(), 2);
  EXPECT_EQ(Str(&rpc->GetArgv()[1]), "a1");
  Error e;
  EXPECT_EQ(rpc->GetArgi(2, &e), nullptr);
  StrBuf t;
  e.Fmt(&t);
  EXPECT_STREQ(t.Text(), "Required positional parameter missing!\n");

  rpc->CopyVars();
  rpc->Invoke("confirm");
  EXPECT_EQ(Drain(), Message(Var("x", "1") + Var("", "a0") + Var("x", "2") + Var("", "a1") +
                             Var("func", "confirm")));
}

// Dispatch outcomes, one raw input each.
TEST_F(RpcTest, DispatchOutcomes) {
  struct Case {
    const char *what;
    std::string input;
    std::vector<std::string> seen;
    const char *recvError;  // first line of the receive error, or ""
  } cases[] = {
      {"release ends",
       Message(Var("x", "1") + Var("func", "f")) + Message(Var("func", "release")),
       {"f x=1"},
       ""},
      {"release2 ends", Message(Var("func", "release2")), {}, ""},
      {"unknown function",
       Message(Var("func", "nope")) + Message(Var("func", "release")),
       {"error Internal function 'nope' unregistered!\n"},
       ""},
      {"fatal handler error",
       Message(Var("func", "fail")) + Message(Var("func", "release")),
       {"error Operation 'fail' failed.\nhandler broke\n"},
       ""},
      {"a name is matched whole, NULs and all",
       Message(Var("func", std::string("f\0x", 3))) + Message(Var("func", "release")),
       {"error Internal function 'f' unregistered!\n"},
       ""},
      {"a warning reaches errorHandler alone",
       Message(Var("func", "warn")) + Message(Var("func", "release")),
       {"error just a warning\n"},
       ""},
      // Acknowledgements far outside what was sent must not overflow the
      // counters (the sanitizer build checks).
      {"absurd acknowledgements",
       Message(Var("fseq", "-2147483648") + Var("rseq", "-2147483648") + Var("func", "flush2")) +
           Message(Var("fseq", "-2147483648") + Var("rseq", "-2147483648") +
                   Var("func", "flush2")) +
           Message(Var("fseq", "2147483647") + Var("rseq", "99999999999") + Var("func", "flush2")) +
           Message(Var("fseq", "2147483647") + Var("rseq", "2147483647") + Var("func", "flush2")) +
           Message(Var("fseq", "2147483647") + Var("func", "flush2")) +
           Message(Var("func", "release")),
       {},
       ""},
      {"no func", Message(Var("x", "1")), {}, "Required parameter 'func' not set!"},
      {"closed", "", {}, "Connection with partner closed unexpectedly."},
      {"bad check byte",
       std::string("\x01\x00\x00\x00\x00", 5),
       {},
       "Connection with partner closed unexpectedly."},
      {"partial",
       Message(Var("func", "f")).substr(0, 8),
       {},
       "Connection with partner closed unexpectedly."},
  };
  static const RpcDispatch table[] = {{"f", Record},
                                      {"fail", Fail},
                                      {"warn", Warn},
                                      {"errorHandler", RecordError},
                                      {nullptr, nullptr}};
  service.Dispatcher(table);
  for (auto &c : cases) {
    TearDown();
    SetUp();
    rpc = nullptr;
    Open();
    Send(c.input);
    shutdown(peer, SHUT_WR);
    rpc->Dispatch();
    EXPECT_EQ(seen, c.seen) << c.what;
    StrBuf t;
    rpc->GetRecvError().Fmt(&t);
    std::string first = t.Text();
    first = first.substr(0, first.find('\n'));
    EXPECT_EQ(first, c.recvError) << c.what;
    EXPECT_EQ(rpc->Dropped(), *c.recvError != 0) << c.what;
  }
}

TEST_F(RpcTest, ReceiveErrorsNameTheCause) {
  struct Case {
    std::string input;
    const ErrorId *id;
  } cases[] = {
      {std::string("\x01\x00\x00\x00\x00", 5), &ErrRpc::NotZQ},
      {Message(Var("func", "f")).substr(0, 8), &ErrRpc::Read},
  };
  for (auto &c : cases) {
    TearDown();
    SetUp();
    rpc = nullptr;
    Open();
    Send(c.input);
    shutdown(peer, SHUT_WR);
    rpc->Dispatch();
    EXPECT_TRUE(rpc->GetRecvError().CheckId(*c.id));
    // Later invokes are skipped.
    rpc->Invoke("ignored");
    EXPECT_EQ(Drain(), "");
  }
}

TEST_F(RpcTest, NewestTableWinsAndFuncHandlerCatchesTheRest) {
  static const RpcDispatch first[] = {{"echo", Record}, {nullptr, nullptr}};
  static const RpcDispatch second[] = {{"funcHandler", Record}, {nullptr, nullptr}};
  service.Dispatcher(first);
  service.Dispatcher(second);
  Open();
  Send(Message(Var("x", "e") + Var("func", "echo")) + Message(Var("func", "other")) +
       Message(Var("func", "release")));
  rpc->Dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"echo x=e", "other"}));
}

static std::string Body300(const char *func) {
  // data (279 bytes) + func of one letter: 5+4+279+1 + 5+4+1+1 = 300.
  return Var("data", std::string(279, 'd')) + Var("func", func);
}

TEST_F(RpcTest, ThreeDuplexInvokesSendOneFlush) {
  Open();
  for (int i = 0; i < 3; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplex("w");
  }
  ASSERT_EQ(Body300("w").size(), 300u);
  std::string m = Message(Body300("w"));
  EXPECT_EQ(Drain(), m + m + m + Message(Var("fseq", "900") + Var("func", "flush1")));
}

// A stream sends the very messages and flushes of duplex calls, but reads
// nothing back until a wide window is full: here the partner answers only
// at the end, and thirty calls never wait for it.
TEST_F(RpcTest, StreamInvokesFlushAlikeAndWaitOnlyPastTheWideWindow) {
  Open();
  for (int i = 0; i < 30; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplexStream("w");
  }
  std::string m = Message(Body300("w"));
  std::string flush = Message(Var("fseq", "900") + Var("func", "flush1"));
  std::string ten;
  for (int i = 0; i < 10; i++) ten += m + m + m + flush;
  // Only now the acknowledgements come; FlushDuplex takes them all.
  std::string acks;
  for (int i = 0; i < 10; i++) acks += Message(Var("fseq", "900") + Var("func", "flush2"));
  Send(acks + Message(Var("fseq", "1") + Var("func", "flush2")));
  rpc->FlushDuplex();
  EXPECT_FALSE(rpc->Dropped());
  EXPECT_EQ(Drain(), ten + Message(Var("fseq", "1") + Var("func", "flush1")));
}

// A stream past its window takes answers until a quarter of the window is
// free, not just until it is back under it: calls the partner made among
// the answers are served on the way.
TEST_F(RpcTest, StreamPastItsWindowTakesAnswersUntilAQuarterIsFree) {
  static const RpcDispatch table[] = {{"echo", Record}, {nullptr, nullptr}};
  service.Dispatcher(table);
  Open();
  std::string ack = Message(Var("fseq", "900") + Var("func", "flush2"));
  // One answer brings it back under the window; eighteen more free the
  // quarter (65700 bytes sent, 19 x 900 taken leaves 48600).
  std::string answers = ack + Message(Var("x", "between") + Var("func", "echo"));
  for (int i = 0; i < 18; i++) answers += ack;
  Send(answers);
  const int calls = Rpc::kStreamWindow / 300 + 1;
  ASSERT_EQ(calls % 3, 0);
  for (int i = 0; i < calls; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplexStream("w");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"echo x=between"}));
  std::string rest;
  for (int i = 19; i < calls / 3; i++) rest += ack;
  Send(rest + Message(Var("fseq", "1") + Var("func", "flush2")));
  rpc->FlushDuplex();
  EXPECT_FALSE(rpc->Dropped());
  std::string m = Message(Body300("w")), out;
  for (int i = 0; i < calls / 3; i++)
    out += m + m + m + Message(Var("fseq", "900") + Var("func", "flush1"));
  EXPECT_EQ(Drain(), out + Message(Var("fseq", "1") + Var("func", "flush1")));
}

// An acknowledgement of bytes never sent takes back nothing: a later plain
// invoke must not start serving the partner's calls (it would read here and
// find the end of the stream).
TEST_F(RpcTest, UnaskedAcknowledgementsLeaveInvokesPlain) {
  const char *acks[] = {"-5", "-2147483648", "7", "2147483647"};
  for (const char *a : acks) {
    TearDown();
    SetUp();
    rpc = nullptr;
    Open();
    Send(Message(Var("fseq", a) + Var("rseq", a) + Var("func", "flush2")) +
         Message(Var("func", "release")));
    shutdown(peer, SHUT_WR);
    rpc->Dispatch();
    rpc->Invoke("x");
    EXPECT_FALSE(rpc->GetRecvError().Test()) << a;
    EXPECT_EQ(Drain(), Message(Var("func", "x"))) << a;
  }
}

TEST_F(RpcTest, DuplexRevCountsBytesExpectedBack) {
  Open();
  for (int i = 0; i < 3; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplexRev("w");
  }
  // With bytes expected back outstanding, plain invokes join the count.
  for (int i = 0; i < 3; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->Invoke("w");
  }
  std::string m = Message(Body300("w"));
  EXPECT_EQ(Drain(), m + m + m +
                         Message(Var("fseq", "900") + Var("rseq", "900") + Var("func", "flush1")) +
                         m + m + m + Message(Var("fseq", "900") + Var("func", "flush1")));
}

TEST_F(RpcTest, FlushDuplexWithNothingOutstanding) {
  Open();
  // The acknowledgement is already on its way when FlushDuplex starts.
  Send(Message(Var("fseq", "1") + Var("func", "flush2")));
  rpc->FlushDuplex();
  EXPECT_FALSE(rpc->Dropped());
  EXPECT_EQ(Drain(), Message(Var("fseq", "1") + Var("func", "flush1")));
}

TEST_F(RpcTest, FlushAnswersWithTheSameCounters) {
  Open();
  Send(Message(Var("fseq", "700") + Var("rseq", "30") + Var("data", "x") + Var("func", "flush1")));
  rpc->DispatchOne();
  EXPECT_EQ(Drain(), Message(Var("fseq", "700") + Var("rseq", "30") + Var("func", "flush2")));
}

// A handler that streams duplex data waits for an acknowledgement in the
// middle; afterwards it still reads its own message's variables.
static std::vector<std::string> nested;
static void Streamer(Rpc *rpc, Error *) {
  for (int i = 0; i < 8; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplex("w");
  }
  nested.push_back(Str(rpc->GetVar("x")));
  nested.push_back(Str(rpc->GetVar("y")));
}

TEST_F(RpcTest, NestedDispatchKeepsTheOuterVariables) {
  static const RpcDispatch table[] = {{"outer", Streamer}, {nullptr, nullptr}};
  service.Dispatcher(table);
  nested.clear();
  Open();
  Send(Message(Var("x", "outer-x") + Var("func", "outer")) +
       Message(Var("fseq", "900") + Var("y", "inner") + Var("func", "flush2")));
  rpc->DispatchOne();
  EXPECT_EQ(nested, (std::vector<std::string>{"outer-x", "<null>"}));
  std::string m = Message(Body300("w"));
  std::string flush = Message(Var("fseq", "900") + Var("func", "flush1"));
  // Flushes after the third and sixth; the seventh waits for the flush2.
  EXPECT_EQ(Drain(), m + m + m + flush + m + m + m + flush + m + m);
}

static void Answer(Rpc *rpc, Error *) {
  seen.push_back("zz z=" + Str(rpc->GetVar("z")));
  rpc->SetVar("w", "2");
  rpc->Invoke("back");
}

TEST_F(RpcTest, CompressionAsInitiator) {
  Open();
  Error e;
  rpc->StartCompression(&e);
  ASSERT_FALSE(e.Test());
  rpc->SetVar("k", "v");
  rpc->Invoke("hello");
  std::string out = Drain();
  std::string plain = Message(Var("func", "compress1"));
  ASSERT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(peertest::PythonInflate(out.substr(plain.size())),
            Message(Var("k", "v") + Var("func", "hello")));
}

TEST_F(RpcTest, CompressionAsResponder) {
  static const RpcDispatch table[] = {{"zz", Answer}, {nullptr, nullptr}};
  service.Dispatcher(table);
  Open();
  std::string z = peertest::PythonDeflate(Message(Var("z", "1") + Var("func", "zz")));
  ASSERT_FALSE(z.empty());
  // compress1 and the start of the compressed stream arrive together.
  Send(Message(Var("func", "compress1")) + z);
  rpc->DispatchOne();
  rpc->DispatchOne();
  EXPECT_EQ(seen, (std::vector<std::string>{"zz z=1"}));
  std::string out = Drain();
  std::string plain = Message(Var("func", "compress2"));
  ASSERT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(peertest::PythonInflate(out.substr(plain.size())),
            Message(Var("w", "2") + Var("func", "back")));
}

TEST(Rpc, UnconnectedDoesNothing) {
  RpcService service;
  Rpc rpc(&service);
  rpc.SetVar("a", "1");
  rpc.Invoke("f");
  rpc.Dispatch();  // returns at once
  EXPECT_TRUE(rpc.Dropped());
  EXPECT_EQ(rpc.GetAddress(0), nullptr);
  Error e;
  rpc.Connect(&e);  // connect mode without an end point
  StrBuf t;
  e.Fmt(&t);
  EXPECT_STREQ(t.Text(), "Connection attempt on unopened rpc!\n");
}

TEST(RpcService, ListenFailureNamesTheAddress) {
  int port;
  int fd = peertest::RawListen(&port);
  RpcService s;
  Error e;
  std::string addr = "127.0.0.1:" + std::to_string(port);
  s.SetEndpoint(addr.c_str(), &e);
  s.Listen(&e);
  StrBuf t;
  e.Fmt(&t);
  EXPECT_EQ(std::string(t.Text()).find("Listen " + addr + " failed.\n"), 0u);
  EXPECT_NE(std::string(t.Text()).find("TCP listen on " + addr + " failed.\n"), std::string::npos);
  EXPECT_EQ(s.GetMode(), RpcService::None);
  close(fd);
}

}  // namespace

namespace {

// Runs f with standard output going to a file; returns what it printed.
template <class F>
std::string CaptureStdout(F f) {
  fflush(stdout);
  char path[] = "/tmp/rpctraceXXXXXX";
  int fd = mkstemp(path);
  int saved = dup(1);
  dup2(fd, 1);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  lseek(fd, 0, SEEK_SET);
  std::string s = peertest::ReadAll(fd);
  close(fd);
  unlink(path);
  return s;
}

TEST_F(RpcTest, TracesShowVariablesButNeverSecrets) {
  Open();
  zqdebug.SetLevel(DT_RPC, 3);
  std::string out = CaptureStdout([&] {
    rpc->SetVar("user", "bob");
    rpc->SetVar("token", "ANSWER1");
    rpc->MakeVar("data")->Append(std::string(200, 'x').c_str());
    rpc->Invoke("dm-Check");
    rpc->SetVar("data", "hunter2");
    rpc->Invoke("client-SetPassword");
    rpc->SetVar("data", "hunter3");
    rpc->SetVar("noecho", "");
    rpc->Invoke("dm-Answer");
  });
  zqdebug.SetLevel(DT_RPC, 0);
  EXPECT_NE(out.find("Rpc invoking dm-Check\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RpcSendBuffer user = bob\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RpcSendBuffer data = <big>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RpcSendBuffer func = client-SetPassword\n"), std::string::npos) << out;
  for (const char *secret : {"ANSWER1", "hunter2", "hunter3"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

}  // namespace

namespace {

// The challenge's message hides every value: its name ends in "rypto".
TEST_F(RpcTest, TraceOfTheChallengeHidesItsValues) {
  Open();
  zqdebug.SetLevel(DT_RPC, 3);
  std::string out = CaptureStdout([&] {
    rpc->SetVar("confirm", "dm-Login-secret");
    rpc->SetVar("data", "hunter4");
    rpc->Invoke("client-Crypto");
  });
  zqdebug.SetLevel(DT_RPC, 0);
  EXPECT_NE(out.find("RpcSendBuffer func = client-Crypto\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RpcSendBuffer data = <hidden>\n"), std::string::npos) << out;
  for (const char *secret : {"hunter4", "dm-Login-secret"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// A partner that acknowledges more than was sent takes back only what is
// outstanding: after it, the window is counted afresh and the Rpc waits
// again once it is full. Waiting here finds the end of the stream.
TEST_F(RpcTest, OverLargeAcknowledgementEmptiesTheCountOnly) {
  Open();
  Send(Message(Var("fseq", "100000") + Var("func", "flush2")));
  shutdown(peer, SHUT_WR);
  auto duplex = [&] {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplex("w");
  };
  // The seventh message passes the window: the Rpc reads the
  // acknowledgement, of all 2,100 bytes and no more.
  for (int i = 0; i < 7; i++) duplex();
  EXPECT_FALSE(rpc->GetRecvError().Test());
  for (int i = 0; i < 6; i++) duplex();
  EXPECT_FALSE(rpc->GetRecvError().Test());
  // 2,100 bytes outstanding again: it waits, and finds nothing more.
  duplex();
  EXPECT_TRUE(rpc->GetRecvError().Test());
}

// Plain invokes join the duplex count only while bytes are expected back:
// after plain duplex invokes they are sent and nothing is awaited.
TEST_F(RpcTest, PlainInvokeAfterDuplexIsPlain) {
  Open();
  shutdown(peer, SHUT_WR);
  for (int i = 0; i < 6; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->InvokeDuplex("w");
  }
  for (int i = 0; i < 3; i++) {
    rpc->MakeVar("data")->Append(std::string(279, 'd').c_str());
    rpc->Invoke("w");
  }
  EXPECT_FALSE(rpc->GetRecvError().Test());
  std::string m = Message(Body300("w"));
  std::string flush = Message(Var("fseq", "900") + Var("func", "flush1"));
  EXPECT_EQ(Drain(), m + m + m + flush + m + m + m + flush + m + m + m);
}

}  // namespace
