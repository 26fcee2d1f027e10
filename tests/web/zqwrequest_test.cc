// The request object: what a request line and its headers become, the
// posted form, and the page output.

#include "zqwrequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debug.h"
#include "web/webpeer.h"

namespace {

std::string S(const StrPtr *s) {
  return s ? std::string(s->Text(), (size_t)s->Length()) : "<none>";
}
std::string S(const StrPtr &s) {
  return S(&s);
}

zqwAccess Access(int browseOnly, int noAuth, const char *startUser = "alice") {
  zqwAccess a;
  a.browseOnly = browseOnly;
  a.noAuth = noAuth;
  a.startUser.Set(startUser);
  return a;
}

// One request: the browser's bytes, the engine's objects made from them,
// and the response once they are gone.
class Req {
 public:
  // The steps depend on each other: the bytes must be sent before the message can read them, and
  // the headers must be loaded before the request object is built from them. Nothing here calls
  // Init on the client, so these tests need no server; the user, port and client set below are
  // what a request falls back on.
  explicit Req(const std::string &request, zqwAccess access = Access(0, 0), bool local = false)
      : peer(local) {
    api.SetUser("alice");
    api.SetPort("127.0.0.1:1666");
    api.SetClient("ws");
    peer.Send(request, true);
    msg.reset(new Web822(peer.Transport()));
    msg->LoadHeader();
    req.reset(new zqwRequest(api, msg.get(), access, "listener:8"));
  }
  zqwRequest *operator->() { return req.get(); }
  zqwRequest &operator*() { return *req; }
  // Ends the request first, then the message it points to, and only then reads the response. After
  // this the arrow operator yields null, so a test must fetch counters such as GetWritten before
  // calling it.
  std::string Output() {
    req.reset();
    msg.reset();
    return peer.Response();
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // request goes before the message, and the message before the peer whose transport it uses.
  WebPeer peer;
  ClientApi api;
  std::unique_ptr<Web822> msg;
  std::unique_ptr<zqwRequest> req;
};

TEST(Request, UrlBecomesStatePathAndCode) {
  // The state lies between "/@" and the next "@" as pairs joined by "&", then comes the path, then
  // the arguments after "?". Here md=d gives depot mode 1, cd gives the directory to return to,
  // and ac=22 the code.
  Req r(
      "GET /@md=d&cd=//depot/a/@//depot/a/f.c?ac=22&rev1=3&fl=-l&arg=x HTTP/1.0\r\n"
      "Host: example:81\r\nUser-Agent: Mozilla/4.7 [en]\r\n\r\n");
  EXPECT_EQ(r->GetCmd(), 22);
  EXPECT_EQ(S(r->GetPath()), "//depot/a/f.c");
  EXPECT_EQ(S(r->GetReturnURL(AC_DIRBROWSER)), "//depot/a/");
  EXPECT_EQ(S(r->GetURL()), "f.c");
  EXPECT_EQ(S(r->GetCmdFlag()), "-l");
  EXPECT_EQ(S(r->GetCmdArg()), "x");
  EXPECT_EQ(S(r->GetDynArg("rev1")), "3");
  EXPECT_EQ(r->GetDepotMode(), 1);
  EXPECT_EQ(S(r->GetUserAgent()), "Mozilla/4.7 [en] HTTP/1.0");
  EXPECT_EQ(r->GetJavascriptMode(), 1);
  std::string base = S(r->GetBase());
  // Only the two ends of the base are compared, 40 characters up to "&c=" and the last 11, so the
  // value of c is left open. The base ends in the directory of the path, not in f.c.
  EXPECT_EQ(base.substr(0, 40), "http://example:81/@md=d&cd=//depot/a/&c=");
  EXPECT_EQ(base.substr(base.size() - 11), "@//depot/a/");
  EXPECT_TRUE(r->HideDeletedFiles());
  EXPECT_TRUE(r->HideRecentChanges());
  EXPECT_FALSE(r->HideCurrentDir());
  EXPECT_FALSE(r->StateFromReferer());
}

TEST(Request, DefaultsAndOddRequestLines) {
  // No state: client mode, the directory of the path, the default limit.
  Req a("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(a->GetCmd(), 0);
  EXPECT_EQ(a->GetDepotMode(), 0);
  EXPECT_EQ(S(a->GetPath()), "//");
  EXPECT_EQ(S(a->GetReturnURL(AC_DIRBROWSER)), "//");
  EXPECT_EQ(a->GetPageKB(), 1024);
  // No Host header, or one that is not a host: the listener's.
  EXPECT_EQ(S(a->GetBase()).substr(0, 19), "http://listener:8/@");
  Req b("GET /x HTTP/1.0\r\nHost: evil/<b>\"\r\n\r\n");
  EXPECT_EQ(S(b->GetBase()).substr(0, 19), "http://listener:8/@");
  // A request line without a version keeps its URL.
  Req c("GET /@md=d@//depot/x?ac=30\r\n\r\n");
  EXPECT_EQ(c->GetCmd(), 30);
  EXPECT_EQ(S(c->GetPath()), "//depot/x/");
  EXPECT_EQ(S(c->GetUserAgent()), "");
  // Codes outside the table count as 0; so does garbage.
  for (const char *code : {"200", "-1", "abc", "107", "99999999999999999999"}) {
    Req d("GET /?ac=" + std::string(code) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(d->GetCmd(), 0) << code;
  }
  // Neither GET nor POST: the root and nothing else.
  Req e("FOO /?ac=5 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(e->GetCmd(), 0);
  // A plain GET of "/" gives "//", so the single slash shows that the URL was not parsed at all;
  // its ac=5 is dropped as well.
  EXPECT_EQ(S(e->GetPath()), "/");
}

TEST(Request, StateFromTheReferer) {
  Req r("GET /?ac=30 HTTP/1.0\r\nReferer: http://h:8/@md=d&cd=//a/@//a/\r\n\r\n");
  EXPECT_TRUE(r->StateFromReferer());
  EXPECT_EQ(r->GetDepotMode(), 1);
  EXPECT_EQ(S(r->GetStateArg("cd")), "//a/");
  // A referer without scheme and host is read the same way, from its "/@" on.
  Req s("GET /?ac=30 HTTP/1.0\r\nReferer: /@md=d&cd=//b/@//b/\r\n\r\n");
  EXPECT_EQ(S(s->GetStateArg("cd")), "//b/");
  // A URL with state of its own ignores the referer.
  Req t("GET /@md=c@//?ac=30 HTTP/1.0\r\nReferer: http://h/@md=d&cd=//a/@/\r\n\r\n");
  EXPECT_FALSE(t->StateFromReferer());
  EXPECT_EQ(t->GetDepotMode(), 0);
}

TEST(Request, UserFromTheUrlByMode) {
  const char *request = "GET /@md=d&u=mallory@//?ac=30 HTTP/1.0\r\n\r\n";
  // Every mode keeps the start-up user and drops another u: without
  // authentication too, nobody has shown who they are.
  for (zqwAccess a : {Access(1, 1), Access(0, 0), Access(0, 1)}) {
    Req r(request, a);
    EXPECT_EQ(S(r->GetUser()), "alice");
    // The other user is removed from the state, not merely passed over, so the base and the links
    // built on it do not carry it on. The search in the next line is for a bare "u=" and would
    // also hit any new state name that ends in u.
    EXPECT_EQ(r->GetStateArg("u"), nullptr);
    EXPECT_EQ(S(r->GetBase()).find("u="), std::string::npos);
  }
  // The start-up user itself stays in the URL.
  Req same("GET /@md=d&u=alice@//?ac=30 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(S(same->GetStateArg("u")), "alice");
}

TEST(Request, ServerAddressOnlyFromLocalBrowsersWithoutAuthentication) {
  const char *request = "GET /@md=d&pt=10.1.2.3:1666@//?ac=30 HTTP/1.0\r\n\r\n";
  struct {
    zqwAccess access;
    bool local;
    const char *port;
  } cases[] = {
      {Access(0, 1), true, "10.1.2.3:1666"},
      {Access(0, 1), false, "127.0.0.1:1666"},
      {Access(0, 0), true, "127.0.0.1:1666"},
      {Access(1, 1), true, "127.0.0.1:1666"},
  };
  for (auto &c : cases) {
    Req r(request, c.access, c.local);
    EXPECT_EQ(S(r->GetPort()), c.port);
    EXPECT_EQ(r->GetAllowPortChange(), std::string(c.port) != "127.0.0.1:1666");
    EXPECT_EQ(r->isLocalRequest(), c.local ? 1 : 0);
    if (std::string(c.port) == "127.0.0.1:1666") {
      EXPECT_EQ(r->GetStateArg("pt"), nullptr);
    }
  }
}

TEST(Request, ServerAddressNeverFromAnotherSitesPage) {
  // A local browser led here by another site's link, form or redirect
  // must not point zqweb at a server of that site's choosing.
  const std::string url = "GET /@md=d&pt=10.1.2.3:1666@//?ac=30 HTTP/1.0\r\nHost: h:8\r\n";
  // The rows run with the access and the local browser that let the address through in the test
  // above, so the headers alone decide. No header at all counts as our own page. An Origin has to
  // match the Host, h:8, and "null" matches no host.
  struct {
    const char *headers;
    bool moves;
  } cases[] = {
      {"", true},
      {"Sec-Fetch-Site: none\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nOrigin: http://h:8\r\n", true},
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},
      {"Origin: http://evil.example\r\n", false},
      {"Origin: null\r\n", false},
  };
  for (auto &c : cases) {
    Req r(url + c.headers + "\r\n", Access(0, 1), true);
    EXPECT_EQ(S(r->GetPort()), c.moves ? "10.1.2.3:1666" : "127.0.0.1:1666") << c.headers;
    EXPECT_EQ(r->FromAnotherSite(), c.moves ? 0 : 1) << c.headers;
    if (!c.moves) {
      EXPECT_EQ(r->GetStateArg("pt"), nullptr) << c.headers;
    }
  }
  // State taken from the page of another site does not carry a server
  // address either; from our own pages it does.
  const std::string bare = "GET / HTTP/1.0\r\nHost: h:8\r\nReferer: ";
  // The referer's state is still used, as md=d shows; just the server address is left out of it.
  Req foreign(bare + "http://evil.example/@md=d&pt=10.1.2.3:1666@//\r\n\r\n", Access(0, 1), true);
  EXPECT_TRUE(foreign->StateFromReferer());
  EXPECT_EQ(S(foreign->GetStateArg("md")), "d");
  EXPECT_EQ(foreign->GetStateArg("pt"), nullptr);
  EXPECT_EQ(S(foreign->GetPort()), "127.0.0.1:1666");
  // The referer says H:8 and the Host header h:8: host names compare without regard to case.
  Req own(bare + "http://H:8/@md=d&pt=10.1.2.3:1666@//\r\n\r\n", Access(0, 1), true);
  EXPECT_EQ(S(own->GetPort()), "10.1.2.3:1666");
}

TEST(Request, BrowseOnlyNeverEntersWorkspaceMode) {
  Req r("GET /@md=w&cd=/etc/@/etc/passwd?ac=104 HTTP/1.0\r\n\r\n", Access(1, 1));
  EXPECT_TRUE(r->RefusedWorkspaceMode());
  EXPECT_EQ(r->GetDepotMode(), 1);
  // Without any state a browse-only request starts in depot mode 1, where other requests start in
  // 0. The refusal is flagged only when the URL asked for md=w.
  Req d("GET /?ac=30 HTTP/1.0\r\n\r\n", Access(1, 1));
  EXPECT_EQ(d->GetDepotMode(), 1);
  EXPECT_FALSE(d->RefusedWorkspaceMode());
  Req w("GET /@md=w&cd=/tmp/@//tmp/?ac=104 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(w->GetDepotMode(), 2);
  // In workspace mode the path becomes a local one: the doubled slash at the front is folded into
  // one and the closing slash dropped, so "//tmp/" turns into "/tmp".
  EXPECT_EQ(S(w->GetPath()), "/tmp");
}

TEST(Request, PageContentLimit) {
  struct {
    const char *pc;
    int kb;
  } cases[] = {
      {"2", 2},
      {"0", 1024},
      {"-5", 1024},
      {"abc", 1024},
      {"", 1024},
      {"99999999999999999999", zqwRequest::kMaxPageKB},
      {"2097152", zqwRequest::kMaxPageKB},
      {"7x", 7},
  };
  for (auto &c : cases) {
    Req r("GET /@md=d&pc=" + std::string(c.pc) + "@//?ac=30 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r->GetPageKB(), c.kb) << c.pc;
  }
  // The limit of 2 KB is 2048 bytes. Writing exactly that many is still within it; byte 2049 goes
  // over. That byte is written and counted all the same, so a page has to ask OverPageLimit
  // itself.
  Req r("GET /@md=d&pc=2@//?ac=30 HTTP/1.0\r\n\r\n");
  std::string k(1024, 'x');
  r->WriteRaw(k.data(), 1024);
  r->WriteRaw(k.data(), 1024);
  EXPECT_FALSE(r->OverPageLimit());
  r->WriteRaw("y", 1);
  EXPECT_TRUE(r->OverPageLimit());
  EXPECT_EQ(r->GetWritten(), 2049);
}

TEST(Request, OutputEscapesTextAndCountsBytes) {
  Req r("GET / HTTP/1.0\r\n\r\n");
  StrBuf evil("<script>\"&");
  zqwStrBuf markup;
  markup << "<B>"_html << evil << "</B>"_html;
  *r << "<P>"_html << evil << 7 << "x<y" << &evil << markup;
  r->WriteLine();
  r->WriteRaw("<raw>", 5);
  EXPECT_EQ(markup.Length(), 0);  // written buffers are emptied
  int64_t n = r->GetWritten();
  std::string out = r.Output();
  EXPECT_EQ(out,
            "<P>&lt;script&gt;&quot;&amp;7x&lt;y&lt;script&gt;&quot;&amp;"
            "<B>&lt;script&gt;&quot;&amp;</B>\n<raw>");
  // The count is of the bytes sent, after escaping: "<" adds four, for "&lt;".
  EXPECT_EQ(n, (int64_t)out.size());
}

TEST(Request, RedirectIsACompleteHeaderThatNothingCanSplit) {
  // The %0D%0A in cd decodes to a real carriage return and line feed. The return is dropped and
  // the line feed encoded again as %0A, so the value cannot start a header line of its own.
  Req r("GET /@md=d&cd=//a/%0D%0ASet-Cookie:%20x=1%0A@//a/f%0Ag?ac=0 HTTP/1.0\r\nHost: h\r\n\r\n");
  r->Redirect();
  std::string out = r.Output();
  ASSERT_EQ(out.substr(0, 27), "HTTP/1.0 301 OK\nLOCATION: h");
  // The status line with its line end takes 16 characters and "LOCATION: " ten more. The search
  // from 16 therefore finds the end of the LOCATION line, and the URL starts at 26.
  size_t end = out.find('\n', 16);
  EXPECT_EQ(out.substr(end), "\n\n");  // the LOCATION line, then the empty line
  std::string location = out.substr(26, end - 26);
  for (char c : location) EXPECT_TRUE(c > ' ' && c < 0x7f) << location;
  // Encoded once: the URL parses back to the state it was made from.
  EXPECT_NE(location.find("cd=//a/%0ASet-Cookie:%20x=1%0A/&c="), std::string::npos) << location;
  EXPECT_EQ(location.substr(location.size() - 10), "@//a/f%0Ag");
}

TEST(Request, ReplaceBaseAndNewBases) {
  Req r("GET /@md=d&cd=//a/&cdf=//a/f@//a/f?ac=22 HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r->GetLastReturnType(), AC_FILELOG);
  r->ReplaceBase("cd", "//b&c/");
  EXPECT_EQ(S(r->GetReturnURL(AC_DIRBROWSER)), "//b&c/");
  // A bare "&" would end the cd value when the URL is parsed again, hence %26.
  EXPECT_NE(S(r->GetBase()).find("cd=//b%26c/"), std::string::npos);
  // A null value removes the argument, and the return type falls back from the file log to the
  // directory page.
  r->ReplaceBase("cdf", nullptr);
  EXPECT_EQ(S(r->GetReturnURL(AC_FILELOG)), "");
  EXPECT_EQ(r->GetLastReturnType(), AC_DIRBROWSER);
  r->ReplaceBase("md", "c");
  EXPECT_EQ(r->GetDepotMode(), 0);

  StrBuf out;
  r->UseNewBaseOnly(out, nullptr, "pat", "*.c");
  EXPECT_EQ(S(out), "/@md=c&cd=//b%26c/&pat=*.c@//a/");
  // With a base given, the request's own state is not used. The name "path" is special: it
  // replaces what follows the state, //z/x here, where "pat" above was added as a state argument.
  r->UseNewBaseOnly(out, "/@md=d&cd=//z/@//z/x", "path", "//q/");
  EXPECT_EQ(S(out), "/@md=d&cd=//z/@//q/");

  Req w("GET /@md=w&cd=/tmp/&cdf=/tmp/x@//tmp/x?ac=104 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(w->GetLastReturnType(), AC_WORKSPACEFILE);
}

TEST(Request, DetectBrowser) {
  struct {
    const char *agent;
    int kind;
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows)", 2},
      {"Mozilla/4.0 (compatible; MSIE 4.0)", 0},
      {"Mozilla/4.7 [en]", 1},
      {"Mozilla/4.08", 0},
      {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120", 1},
      {"curl/8.0", 0},
  };
  for (auto &c : cases) {
    Req r("GET / HTTP/1.0\r\nUser-Agent: " + std::string(c.agent) + "\r\n\r\n");
    EXPECT_EQ(r->GetJavascriptMode(), c.kind) << c.agent;
  }
  Req none("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(none->DetectBrowser(), 0);
  zqwAccess forced = Access(0, 0);
  forced.browserKind = 2;
  Req f("GET / HTTP/1.0\r\nUser-Agent: curl/8.0\r\n\r\n", forced);
  EXPECT_EQ(f->GetJavascriptMode(), 2);
}

std::string Post(const std::string &body) {
  return "POST /?ac=85 HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST(Request, PostedForms) {
  // The spec decides how a value is stored. The list types are split at line ends into Files0,
  // Files1 and so on, while text stays one value. Options is not in the spec; its repeated values
  // are joined, each after a space.
  Spec spec("Files;type:llist;;Jobs;type:wlist;;Description;type:text;;", "");
  Req r(Post("Files=a%0Ab&Options=-n&Options=-f&Description=x+y%0D%0Az%&Jobs=j1%0Aj2%0A&k"));
  StrBufDict into;
  ASSERT_EQ(r->ProcessForm(spec, &into), 1);
  EXPECT_EQ(S(into.GetVar("Files0")), "a");
  EXPECT_EQ(S(into.GetVar("Files1")), "b");
  EXPECT_EQ(into.GetVar("Files2"), nullptr);
  EXPECT_EQ(S(into.GetVar("Options")), " -n -f");
  EXPECT_EQ(S(into.GetVar("Description")), "x y\nz%");
  EXPECT_EQ(S(into.GetVar("Jobs0")), "j1");
  EXPECT_EQ(S(into.GetVar("Jobs1")), "j2");
  EXPECT_EQ(S(into.GetVar("Jobs2")), "");  // a trailing line end adds an empty item
  EXPECT_EQ(S(into.GetVar("k")), "");

  // Into the request's own dictionary, emptied first.
  ASSERT_EQ(r->ProcessForm(spec, nullptr), 1);
  EXPECT_EQ(S(r->GetPostArgs()->GetVar("Files1")), "b");
  Req none("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(none->ProcessForm(spec, &into), 0);
}

TEST(Request, TracesOfPostedFormsHidePasswords) {
  StrBuf shown;
  // The name of a field decides, not its value: Desc=pw stays. The mask has eight stars whatever
  // the length, so it does not tell how long the password was.
  zqwRequest::RedactPostData(StrRef("User=bob&Password=s3cret&oldpasswd=x&Desc=pw"), shown);
  EXPECT_EQ(S(shown), "User=bob&Password=********&oldpasswd=********&Desc=pw");

  Spec spec("Password;type:line;;", "");
  Req r(Post("User=bob&Password=s3cret"));
  // The trace level is shared by the whole process, so it goes back to 0 below; otherwise later
  // tests would print traces too. The form itself still receives the real password, as only the
  // trace is masked.
  zqdebug.SetLevel(DT_NET, 3);
  testing::internal::CaptureStdout();
  StrBufDict into;
  r->ProcessForm(spec, &into);
  std::string trace = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(DT_NET, 0);
  EXPECT_EQ(S(into.GetVar("Password")), "s3cret");
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Post data 'User=bob&Password=********'"), std::string::npos) << trace;
}

}  // namespace
