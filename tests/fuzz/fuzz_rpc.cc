// libFuzzer target: a partner's byte stream framed into messages and each
// body parsed into variables, as a connection receives them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rpcbuffer.h"
#include "rpctrans.h"

namespace {

// The partner: the fuzzer's bytes, delivered in small uneven pieces.
class MemTransport : public NetTransport {
 public:
  MemTransport(const uint8_t *d, size_t n) : data(d), size(n) {}
  StrPtr *GetAddress(int) override { return &none; }
  StrPtr *GetPeerAddress(int) override { return &none; }
  void Send(const char *, int, Error *) override {}
  int Receive(char *buf, int len, Error *) override {
    size_t n = size - pos;
    size_t piece = 1 + (pos * 31) % 700;
    if (n > piece) n = piece;
    if (n > (size_t)len) n = (size_t)len;
    memcpy(buf, data + pos, n);
    pos += n;
    return (int)n;
  }
  void Close() override {}

 private:
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  StrBuf none;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RpcTransport t(new MemTransport(data, size));
  Error e;
  for (;;) {
    RpcRecvBuffer recv;
    int got = t.Receive(recv.GetBuffer(), &e);
    if (got <= 0) break;
    // No body is larger than what arrived.
    if ((size_t)recv.GetBuffer()->Length() > size) abort();
    recv.Parse();
    StrRef name, value;
    int vars = 0;
    for (int i = 0; recv.GetVarX(i, name, value); i++) {
      vars++;
      // Views lie inside the body.
      const char *b = recv.GetBuffer()->Text();
      const char *end = b + recv.GetBuffer()->Length();
      if (name.Text() < b || name.Text() + name.Length() > end) abort();
      if (value.Text() < b || value.Text() + value.Length() > end) abort();
      if (recv.GetVar(name) == nullptr) abort();
    }
    for (int i = 0; i < recv.GetArgc(); i++)
      if (!recv.GetArgi(i)) abort();
  }
  return 0;
}
