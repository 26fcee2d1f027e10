// Byte-stream connections and the end points that make them.

#include "nettransport.h"

#include <cstring>

#include "netcmd.h"
#include "nettcp.h"

// Chooses the kind of end point from the prefix of an address and holds the network error ids.
// Create tests for "rsh", then "tcp", and hands the text after the first colon to the end point;
// other text goes whole to a TCP end point.
const ErrorId ErrNet::TcpAccept = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 11),
                                   "TCP connection accept failed."};
const ErrorId ErrNet::TcpConnect = {ErrorOf(E_FATAL, 1, EV_COMM, 3, 12),
                                    "TCP connect to %1 failed."};
const ErrorId ErrNet::TcpHost = {ErrorOf(E_FATAL, 1, EV_COMM, 3, 13), "%1: host unknown."};
const ErrorId ErrNet::TcpListen = {ErrorOf(E_FATAL, 1, EV_COMM, 3, 14), "TCP listen on %1 failed."};
const ErrorId ErrNet::TcpRecv = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 15), "TCP receive failed."};
const ErrorId ErrNet::TcpSend = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 16), "TCP send failed."};
const ErrorId ErrNet::TcpService = {ErrorOf(E_FATAL, 1, EV_COMM, 3, 17), "%1: service unknown."};

NetTransport::~NetTransport() {}
NetEndPoint::~NetEndPoint() {}

// True when the address starts with the prefix and has no ':' or its first
// ':' right after the prefix.
static int HasPrefix(const char *address, const char *prefix) {
  size_t n = strlen(prefix);
  if (strncmp(address, prefix, n)) return 0;
  // For "rshost:1666" the prefix "rsh" matches but the first colon is at 6, not 3, so it stays a
  // TCP host name.
  const char *colon = strchr(address, ':');
  return !colon || colon == address + n;
}

static const char *AfterColon(const char *address) {
  const char *colon = strchr(address, ':');
  // Without a colon the text comes back whole: a bare "rsh" becomes the command "rsh".
  return colon ? colon + 1 : address;
}

NetEndPoint *NetEndPoint::Create(const char *address, Error *e) {
  if (e->Test()) return nullptr;
  if (HasPrefix(address, "rsh")) return new NetStdioEndPoint(AfterColon(address));
  if (HasPrefix(address, "tcp")) return new NetTcpEndPoint(AfterColon(address));
  return new NetTcpEndPoint(address);
}
