// zqwThread: one browser connection, run in its own child process. It reads
// one HTTP request, builds the request object, refuses, redirects or
// challenges where it must, connects to the server through its own
// ClientApi, runs the page of the action code and closes the server
// connection. The response leaves when the object is deleted.
#pragma once

#include "clientapi.h"
#include "options.h"
#include "sharedflag.h"
#include "threading.h"
#include "web822.h"
#include "zqwactions.h"
#include "zqwrequest.h"

class zqwThread : public Thread {
 public:
  // Made in the parent for an accepted connection (taking the transport);
  // options are the command line's, hostPort the listener's host:port, and
  // pages the action table and the pages of refusals (zqwPageSet).
  zqwThread(NetTransport *t, Options *options, const char *hostPort, const zqwPages *pages);
  ~zqwThread() override;
  zqwThread(const zqwThread &) = delete;
  zqwThread &operator=(const zqwThread &) = delete;

  void Run() override;
  // Non-zero when the request carries Basic credentials of the user zqweb
  // was started for; their password is then set on the ClientApi.
  int Authenticate();
  void doCommand(AllCommands code);

  // Set until the first request of a zqweb run that needs authentication
  // has taken it; shared by the children.
  static SharedFlag firstConnectionFlag;

  // Answers for requests that never reach a page.
  static const char kBadRequest[];
  static const char kNotImplemented[];
  // Texts of refusals.
  static const char kBrowseOnly[];
  static const char kCrossSite[];

 private:
  // Whether the request line is a GET or POST of a URL beginning with "/",
  // with at most a protocol version after it. Sets *known when the method
  // is one zqweb serves.
  int RequestLineOK(int *known);
  // Whether a request for code came from a page of another site.
  int CrossSite(AllCommands code);
  void ErrorPage(const StrPtr &message);
  int OpenServer();

  ClientApi api;
  Web822 message;
  zqwRequest *request;
  const zqwPages *pages;
  zqwAccess access;
  int firstConnection;
  int localOnly;
  StrBuf hostPort;
  int opened;
};
