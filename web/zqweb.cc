// zqweb: the web front end's main. Reads the command line, chooses the HTTP
// port, makes sure nothing else answers on it, listens, says where
// browsers should point, and serves each browser connection in a forked
// child.

#include <cstdio>
#include <cstring>

#include "clientapi.h"
#include "debug.h"
#include "error.h"
#include "ident.h"
#include "options.h"
#include "strbuf.h"
#include "zqwactions.h"
#include "zqwprocess.h"
#include "zqwthread.h"

// A colon after a letter means that the option takes a value.
static const char kFlags[] = "?abc:hH:J:lp:P:u:v:Vz:Z:w:";
static const char kUsageHint[] = "zqweb -h for usage.";

static const char kUsage[] =
    "Usage:\n"
    "\n"
    "    zqweb [ options ]\n"
    "        Starts the web front end on the port given by -w. Without -w\n"
    "        the port is computed from your user id (or your user name).\n"
    "\n"
    "Options:\n"
    "    -h -?         Print this message\n"
    "    -w number     HTTP port to listen on\n"
    "    -v level      Debug levels: a number, or facility=number\n"
    "    -V            Print the program version\n"
    "    -a            No authentication: every browser works as the -u user\n"
    "    -b            Browse-only viewer: no authentication, no changes\n"
    "    -l            Serve only browsers on this host\n"
    "\n"
    "Server configuration options:\n"
    "    -c client     Client workspace name (default $ZQCLIENT)\n"
    "    -p port       Server address (default $ZQPORT)\n"
    "    -u user       User name (default $ZQUSER)\n"
    "    -P password   Password (default $ZQPASSWD)\n"
    "    -H host       Host name (default $ZQHOST)\n";

int main(int argc, char **argv) {
  // Drops the program name, so that the parser sees the options alone.
  argc--;
  argv++;
  Error::SetTag("zqweb");
  ident.Set("@(#)ZQWEB/LINUX24X86/2001.1/25842", "2001/07/09");

  Error e;
  Options opts;
  opts.Parse(argc, argv, kFlags, OPT_NONE, kUsageHint, &e);
  // A command line that does not parse prints the usage and exits with 1, while -h prints the same
  // text and exits with 0.
  if (e.Test()) {
    e.Report();
    fputs(kUsage, stdout);
    return 1;
  }
  // Handled before any port work, so -V and -h also succeed while another zqweb is running. -V
  // wins when both are given.
  if (opts['V']) {
    StrBuf msg;
    ident.GetMessage(&msg);
    fputs(msg.Text(), stdout);
    return 0;
  }
  if (opts['h'] || opts['?']) {
    fputs(kUsage, stdout);
    return 0;
  }

  StrBuf port;
  if (StrPtr *w = opts['w']) port.Set(w);
  // -v may be repeated; the loop ends at the first index that has no value.
  for (int i = 0; StrPtr *v = opts.GetValue('v', i); i++) zqdebug.SetLevel(v->Text());
  if (!port.Length()) {
    // Zero means that no port could be derived, and the user must then give one with -w.
    int n = ChoosePort();
    if (!n) {
      fputs("Error: Cannot choose a port number based on your uid or your username.\n", stdout);
      fputs("Please specify one by adding -w <port_number> after 'zqweb' on the command line.\n",
            stdout);
      return 1;
    }
    port << n;
  }

  // Something that already answers on the port must not be shadowed.
  NetEndPoint *probe = NetEndPoint::Create(port.Text(), &e);
  e.Abort();
  // A successful connection is the bad case here: it shows that another program already answers on
  // the port.
  NetTransport *t = probe->Connect(&e);
  if (t) {
    delete t;
    delete probe;
    printf("Error: port %s is already in use.\n", port.Text());
    fputs("Please restart zqweb using a different port via the -w option, as in:\n", stdout);
    fputs("          zqweb -w <portnumber>\n", stdout);
    return 1;
  }
  // The failed connection was the hoped-for result. Its error has to go, or the Abort after the
  // next Create would take it for a failure of that call.
  e.Clear();
  delete probe;

  NetEndPoint *endPoint = NetEndPoint::Create(port.Text(), &e);
  e.Abort();
  endPoint->Listen(&e);
  e.Abort();
  // The stop signal's handler is in place before the banner tells anyone
  // that zqweb is there to be stopped.
  zqwProcess *process = new zqwProcess(endPoint);
  Threading *threading = new Threading(ThreadMulti, process);

  // Used to find out the names to print; no connection is opened with it here. Options that were
  // not given leave the values ClientApi finds by itself.
  ClientApi *banner = new ClientApi;
  if (StrPtr *v = opts['c']) banner->SetClient(v);
  if (StrPtr *v = opts['u']) banner->SetUser(v);
  if (StrPtr *v = opts['p']) banner->SetPort(v);
  if (StrPtr *v = opts['P']) banner->SetPassword(v);
  // Points into text held by banner, so banner must stay alive until hostPort has copied it below.
  const char *host = banner->GetHost()->Text();
  // Browsers need the port alone, also when -w names an address too.
  const char *colon = strrchr(port.Text(), ':');
  // The text after the last colon: "somehost:8080" gives "8080", and a plain "8080" is used whole.
  const char *portNumber = colon ? colon + 1 : port.Text();
  printf("\nZQWeb started on host %s.\n", host);
  printf("User: %s, Client: %s, Port: %s\n\n", banner->GetUser()->Text(),
         banner->GetClient()->Text(), banner->GetPort()->Text());
  if (opts['l']) {
    fputs("Please point your browser to:\n", stdout);
    printf("  http://localhost:%s/\n", portNumber);
  } else {
    printf("If your web browser is running on %s,\n", host);
    fputs(" for speed purposes, please point your browser to:\n", stdout);
    printf("  http://localhost:%s/\n", portNumber);
    printf("\nbut if your web browser is running on a machine other than %s,\n", host);
    fputs("please point your browser to:\n", stdout);
    printf("  http://%s:%s/\n", host, portNumber);
  }
  // Warns only when all of it holds: -a without the limits of -b or -l, and a password that
  // browsers would be using without having to give it.
  if (opts['a'] && !opts['b'] && !opts['l'] && banner->GetPassword()->Length()) {
    printf(
        "\nWarning: -a turns authentication off, and a password is set: anyone who\n"
        "can reach port %s works with the server as %s. Add -l to serve only\n"
        "browsers on this host.\n",
        port.Text(), banner->GetUser()->Text());
  }
  // Must come before the first fork. Text still in the stdout buffer would be copied into the
  // children and could be printed again by them.
  fflush(stdout);

  // The host name comes from banner, not from an address given with -w.
  StrBuf hostPort(host);
  hostPort << ":" << portNumber;

  while (!threading->GetCancelled()) {
    NetTransport *conn = endPoint->Accept(&e);
    if (conn) {
      // The options and the host text are passed as pointers, so both are kept outside the loop
      // and outlive it.
      threading->Launch(new zqwThread(conn, &opts, hostPort.Text(), &zqwPageSet));
      continue;
    }
    // Anything but a warning ends the loop, and the error stays in e until the Abort after the
    // cleanup.
    if (!e.IsWarning()) break;
    // Listening can resume: start again with a fresh end point.
    e.Clear();
    // Taken down in the reverse order of construction, since threading was given process and
    // process was given endPoint.
    delete threading;
    delete process;
    delete endPoint;
    endPoint = NetEndPoint::Create(port.Text(), &e);
    e.Abort();
    endPoint->Listen(&e);
    e.Abort();
    process = new zqwProcess(endPoint);
    threading = new Threading(ThreadMulti, process);
  }
  // Same order as in the loop. The Abort comes after these deletes, so the end point is released
  // even when the program ends with an error.
  delete threading;
  delete process;
  delete endPoint;
  e.Abort();
  delete banner;
  return 0;
}
