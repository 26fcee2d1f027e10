// TCP address texts: parsing "host:port" into a socket address and
// formatting a socket address as text.
#pragma once

#include <netinet/in.h>

#include "error.h"
#include "strbuf.h"

class NetPortParser {
 public:
  // Parses a host, a colon and a port, or a port alone. An absent or empty
  // host is every local address; a host beginning with a digit is a dotted
  // address, any other is looked up by name; a port beginning with a digit
  // is decimal, any other a TCP service name; an empty port is 0.
  // On failure sets TcpHost or TcpService naming the part and returns 0.
  static int Parse(const StrPtr &address, sockaddr_in *out, Error *e);

  // Formats an IPv4 socket address under NetAddrFlags into out.
  static void Format(const sockaddr_in &sa, int flags, StrBuf *out);
};
