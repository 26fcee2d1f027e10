// zqwThread: one browser connection, run in its own child process.

#include "zqwthread.h"

#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "datetime.h"

SharedFlag zqwThread::firstConnectionFlag(1);

const char zqwThread::kBadRequest[] =
    "HTTP/1.0 400 Bad Request\n"
    "Content-Type: text/html\n"
    "\n"
    "<HTML>\n"
    "  <HEAD>\n"
    "    <TITLE>Bad Request</TITLE>\n"
    "  </HEAD>\n"
    "  <BODY>\n"
    "    <H1>Bad Request</H1>\n"
    "    ZQWeb could not read this request.\n"
    "  </BODY>\n"
    "</HTML>\n";

const char zqwThread::kNotImplemented[] =
    "HTTP/1.0 501 Not Implemented\n"
    "Content-Type: text/html\n"
    "\n"
    "<HTML>\n"
    "  <HEAD>\n"
    "    <TITLE>Not Implemented</TITLE>\n"
    "  </HEAD>\n"
    "  <BODY>\n"
    "    <H1>Not Implemented</H1>\n"
    "    ZQWeb answers GET and POST requests only.\n"
    "  </BODY>\n"
    "</HTML>\n";

const char zqwThread::kBrowseOnly[] = "Operation not allowed in browse-only mode.";
const char zqwThread::kCrossSite[] =
    "Operation refused: the request came from a page of another site.";

zqwThread::zqwThread(NetTransport *t, Options *opts, const char *hp, const zqwPages *table)
    : message(t),
      request(nullptr),
      pages(table),
      firstConnection(0),
      localOnly((*opts)['l'] != nullptr),
      hostPort(hp),
      opened(0) {
  if (StrPtr *v = (*opts)['c']) api.SetClient(v);
  if (StrPtr *v = (*opts)['H']) api.SetHost(v);
  if (StrPtr *v = (*opts)['u']) api.SetUser(v);
  if (StrPtr *v = (*opts)['p']) api.SetPort(v);
  if (StrPtr *v = (*opts)['P']) api.SetPassword(v);
  for (int i = 0; StrPtr *v = opts->GetValue('Z', i); i++) api.SetProtocolV(v->Text());
  access.browseOnly = (*opts)['b'] != nullptr;
  access.noAuth = access.browseOnly || (*opts)['a'] != nullptr;
  if (StrPtr *v = (*opts)['J']) access.browserKind = v->Atoi();
  access.startUser.Set(api.GetUser());
}

zqwThread::~zqwThread() {
  delete request;
}

int zqwThread::RequestLineOK(int *known) {
  *known = 0;
  StrRef method, line;
  if (!message.HasRequestLine() || !message.GetVar(0, method, line)) return 0;
  *known = method == "get" || method == "post";
  if (!*known) return 0;
  const char *p = line.Text();
  if (*p != '/') return 0;
  // The URL, then at most one word, and that word a protocol version.
  const char *blank = strchr(p, ' ');
  if (!blank) return 1;
  return !strchr(blank + 1, ' ') && !strncmp(blank + 1, "HTTP/", 5);
}

int zqwThread::CrossSite(AllCommands) {
  return request->FromAnotherSite();
}

void zqwThread::ErrorPage(const StrPtr &text) {
  pages->error(*request, text);
}

int zqwThread::OpenServer() {
  api.SetProtocol("tag", "");
  api.SetProtocol("specstring", "");
  Error e;
  api.Init(&e);
  if (e.Test()) {
    StrBuf t;
    e.Fmt(&t);
    ErrorPage(t);
    return 0;
  }
  opened = 1;
  return 1;
}

void zqwThread::Run() {
  if (!message.LoadHeader()) {
    // A connection closed before a byte arrived (a port probe) gets nothing.
    if (message.GetFailure() != Web822::WF_CLOSED)
      message.Send(kBadRequest, sizeof kBadRequest - 1);
    return;
  }
  int known;
  if (!RequestLineOK(&known)) {
    const char *answer = known || !message.HasRequestLine() ? kBadRequest : kNotImplemented;
    message.Send(answer, (int)strlen(answer));
    return;
  }
  request = new zqwRequest(api, &message, access, hostPort.Text());
  if (message.GetFailure() != Web822::WF_NONE) {
    message.Send(kBadRequest, sizeof kBadRequest - 1);
    return;
  }
  AllCommands ac = request->GetCmd();

  if ((ac == AC_NONE || ac == AC_BAREFILE) && request->StateFromReferer()) {
    request->Redirect();
    return;
  }
  if (localOnly && !request->isLocalRequest()) {
    StrBuf m("Error: This ZQWeb is restricted to local access from ");
    m.Append(api.GetHost());
    m.Append(".");
    ErrorPage(m);
    return;
  }
  // The built-in icons are constants of this program: they need neither
  // credentials nor the server, and a page's images never make a browser
  // ask for a password.
  if (ac == AC_ICON) {
    doCommand(ac);
    return;
  }
  // Pages that change something answer only links and forms of our own.
  if (!zqwAllCommands::CanBrowse(ac) && CrossSite(ac)) {
    ErrorPage(StrRef(kCrossSite));
    return;
  }
  if (request->RefusedWorkspaceMode()) {
    ErrorPage(StrRef(kBrowseOnly));
    return;
  }

  if (!access.noAuth) {
    // The challenge goes to the first request that gets this far, in
    // whichever child serves it; a connection that brings no request (a
    // probe of the port) leaves it for the next.
    firstConnection = firstConnectionFlag.Take();
    if (firstConnection || !Authenticate()) {
      pages->challenge(*request);
      return;
    }
    if (request->GetDynArg("pw")) {
      if (!OpenServer()) return;
      if (pages->passwordRefused(*request)) {
        pages->challenge(*request);
        Error e;
        api.Final(&e);
        return;
      }
    }
  }

  if (!access.browseOnly || zqwAllCommands::CanBrowse(ac)) {
    if (ac != AC_SETTINGS && !opened && !OpenServer()) return;
    doCommand(ac);
  } else {
    ErrorPage(StrRef(kBrowseOnly));
  }
  if (opened) {
    Error e;
    api.Final(&e);
    if (e.Test()) {
      // The page is out already: the error follows it as one more line.
      StrBuf t;
      e.Fmt(&t);
      pages->errorLine(*request, t);
    }
  }
}

void zqwThread::doCommand(AllCommands code) {
  if (code < 0 || code > AC_LAST) code = AC_NONE;
  const zqwAction &a = pages->actions[code];
  a.page(*request, code, a.arg);
}

int zqwThread::Authenticate() {
  StrPtr *h = message.GetVar("authorization");
  if (!h || h->Length() < 5 || strncmp(h->Text(), "Basic", 5)) return 0;
  const char *blank = strchr(h->Text(), ' ');
  if (!blank) return 0;
  unsigned char buf[128];
  int n = Base64Decode(blank + 1, buf, sizeof buf);
  // Room for the NUL that ends the credentials.
  if (n <= 0 || n >= (int)sizeof buf) return 0;
  if (memchr(buf, 0, n)) return 0;
  buf[n] = 0;
  const char *text = (const char *)buf;
  const char *colon = strchr(text, ':');
  StrBuf user(colon ? StrRef(text, (int)(colon - text)) : StrRef(text));
  StrBuf password(colon ? colon + 1 : "");
  if (!password.Length()) {
    // No password was typed: one nobody knows keeps a protected user out.
    DateTime now;
    now.SetNow();
    srand((unsigned)now.Value());
    password << rand();
  }
  if (user.CCompare(access.startUser)) return 0;
  api.SetPassword(&password);
  return 1;
}
