// TCP address texts: parsing "host:port" into a socket address and formatting a socket address as
// text.

#include "netport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "nettransport.h"

int NetPortParser::Parse(const StrPtr &address, sockaddr_in *out, Error *e) {
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_addr.s_addr = htonl(INADDR_ANY);

  StrBuf host, port;
  const char *text = address.Text();
  const char *colon = (const char *)memrchr(text, ':', address.Length());
  if (colon) {
    host.Set(text, (int)(colon - text));
    port.Set(colon + 1, (int)(address.End() - colon - 1));
  } else {
    port.Set(address);
  }

  if (host.Length()) {
    if (host[0] >= '0' && host[0] <= '9') {
      if (!inet_aton(host.Text(), &out->sin_addr)) {
        e->Set(ErrNet::TcpHost) << host;
        return 0;
      }
    } else {
      addrinfo hints;
      // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid below.
      memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo *res = nullptr;
      if (getaddrinfo(host.Text(), nullptr, &hints, &res) || !res) {
        e->Set(ErrNet::TcpHost) << host;
        return 0;
      }
      out->sin_addr = ((sockaddr_in *)res->ai_addr)->sin_addr;
      freeaddrinfo(res);
    }
  }

  long p = 0;
  if (port.Length() && port[0] >= '0' && port[0] <= '9') {
    char *end = nullptr;
    p = strtol(port.Text(), &end, 10);
    // Leftover characters fail, so "80x" is refused, as is 65536; p cannot be negative because the
    // first character is a digit.
    if (*end || p > 65535) {
      e->Set(ErrNet::TcpService) << port;
      return 0;
    }
    out->sin_port = htons((uint16_t)p);
  } else if (port.Length()) {
    servent *s = getservbyname(port.Text(), "tcp");
    if (!s) {
      e->Set(ErrNet::TcpService) << port;
      return 0;
    }
    out->sin_port = (uint16_t)s->s_port;  // already in network order
  }
  return 1;
}

void NetPortParser::Format(const sockaddr_in &sa, int flags, StrBuf *out) {
  out->Clear();
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a failed lookup return an error instead of a numeric text, which leads to
  // the dotted form below.
  if ((flags & NAF_HOSTNAME) &&
      !getnameinfo((const sockaddr *)&sa, sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD)) {
    out->Set(host);
  } else {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
    out->Set(dotted);
  }
  if (flags & NAF_PORT) {
    *out << ":";
    *out << (int)ntohs(sa.sin_port);
  }
}
