// zqwRequest: one browser request as views and panes see it: the decoded
// URL (state and dynamic arguments), the view mode and current paths, the
// base URL that the page's links start from, the posted form, the
// ClientApi that runs server commands, and the page output with its byte
// count.
//
// Page output: every byte goes through this object and counts against the
// page-content limit. Text is HTML-escaped on its way out (<< of a StrPtr
// or char*); markup is written as zqwHtml or zqwStrBuf; bytes that must go
// out as they are (a file's content) take WriteRaw. URLs in header lines
// go through WriteHeaderURL.
//
// Values read from the request (GetPath, GetStateArg, GetReturnURL ...) are
// decoded text; links are made with the builders of zqwURL, which encode.
#pragma once

#include <cstdint>
#include <vector>

#include "clientapi.h"
#include "spec.h"
#include "strdict.h"
#include "web822.h"
#include "zqwallcommands.h"
#include "zqwstrbuf.h"
#include "zqwurl.h"

// How a request may act, fixed by the command line for every request.
struct zqwAccess {
  int browseOnly = 0;    // -b: a viewer; no authentication
  int noAuth = 0;        // -a or -b: no authentication
  int browserKind = -1;  // -J, or -1 to detect it
  StrBuf startUser;      // the user zqweb was started for
};

class zqwRequest : public zqwURL {
 public:
  // Parses the request that `message` has read. hostPort (host:port of
  // the listener) stands in for a missing or malformed Host header.
  zqwRequest(ClientApi &api, Web822 *message, const zqwAccess &access, const char *hostPort);
  ~zqwRequest() override;
  zqwRequest(const zqwRequest &) = delete;
  zqwRequest &operator=(const zqwRequest &) = delete;

  void ProcessURL(const StrPtr &url);
  // Parses the posted application/x-www-form-urlencoded body into `into`
  // (the posted-argument dictionary when null); fields of spec with type
  // wlist or llist are lists, one item per encoded line end. Values hold
  // no carriage return or NUL. 0 without a body.
  int ProcessForm(Spec &spec, StrBufDict *into);
  void SetDepotMode(int mode);
  void SetCdPath(const char *dir, bool normalize);
  void SetPath(const char *p, bool normalize);

  // Server-relative, encoded link URLs with one state argument replaced
  // (removed for a null value); url is a URL to take the state from, or
  // null for this request's.
  void UseNewBaseAndNode(StrBuf &out, const char *url, const char *name, const char *value);
  void UseNewBaseOnly(StrBuf &out, const char *url, const char *name, const char *value);
  void UseNewBase(StrBuf &out, const char *url, const char *name, const char *value,
                  bool cacheBuster);
  // Rebuilds the base with one state argument changed and applies it.
  void ReplaceBase(const char *name, const char *value);

  int DetectBrowser();
  // 104 (workspace) or 22 with a current file, else 83.
  AllCommands GetLastReturnType();

  // Server commands on the request's connection. Arguments from zqArg are
  // held for the next zq without an argv of its own. Before the first command
  // that names workspace files, the client library is bounded by the
  // client's root as the server's info gives it, not by zqweb's own
  // directory.
  void zq(const char *cmd, int argc, const char *const *argv, ClientUser *ui);
  void zqWait();
  void zqArg(const StrRef &a);
  void zqArg(const char *a);

  // Page output.
  void Write(zqwHtml markup);
  // Writes the markup and empties the buffer.
  void Write(zqwStrBuf &markup);
  // Bytes as they are: a file's content, never text from the request or
  // the server that is meant to be read as HTML.
  void WriteRaw(const char *data, int length);
  // A URL into a header line: LF and NUL dropped, blanks, controls and
  // bytes outside ASCII percent-encoded.
  void WriteHeaderURL(const StrPtr &url);
  void WriteLine() { Write("\n"_html); }
  void WriteLine(zqwStrBuf &markup);
  zqwRequest &operator<<(zqwHtml markup) {
    Write(markup);
    return *this;
  }
  zqwRequest &operator<<(zqwStrBuf &markup) {
    Write(markup);
    return *this;
  }
  zqwRequest &operator<<(int v);
  // Text, HTML-escaped.
  zqwRequest &operator<<(const char *text);
  zqwRequest &operator<<(const StrPtr &text);
  zqwRequest &operator<<(const StrPtr *text);

  int isLocalRequest();
  // Whether a page of another site sent the browser here: the browser says
  // so (Sec-Fetch-Site other than "same-origin" or "none"), or the Referer
  // or the Origin is not this zqweb's.
  int FromAnotherSite();
  int StateFromReferer() const { return stateFromReferer; }
  // "HTTP/1.0 301 OK", the LOCATION line of base + node, and the empty
  // line that ends the header.
  void Redirect();
  int OverPageLimit() const { return written > pageLimit; }
  int64_t GetWritten() const { return written; }

  // Accessors.
  ClientApi &GetClientApi() { return api; }
  Web822 *GetMessage() { return message; }
  StrPtr *GetStateArg(const char *name) { return state.GetVar(name); }
  StrPtr *GetDynArg(const char *name) { return dynamic.GetVar(name); }
  StrBufDict *GetState() { return &state; }
  StrBufDict *GetDynamic() { return &dynamic; }
  AllCommands GetCmd() const { return ac; }
  const StrPtr &GetCmdFlag() const { return fl; }
  const StrPtr &GetCmdArg() const { return arg; }
  const StrBuf &GetBase() const { return base; }
  const StrBuf &GetURL() const { return node; }
  const StrBuf &GetPath() const { return path; }
  const StrBuf &GetDepotPath() const { return path; }
  const StrBuf &GetReturnURL(AllCommands code) const { return code == AC_DIRBROWSER ? cd : cdf; }
  const StrBuf &GetHostText() const { return host; }
  const StrBuf &GetUserAgent() const { return userAgent; }
  const StrPtr *GetPostData() const { return postData; }
  StrDict *GetPostArgs() { return postArgs.Dict(); }
  int GetDepotMode() const { return mode; }
  int GetBrowseMode() const { return browseOnly; }
  int GetJavascriptMode() const { return browserKind; }
  int HideDeletedFiles() const { return hideDeleted; }
  int HideCurrentDir() const { return hideCurrentDir; }
  int HideRecentChanges() const { return hideRecent; }
  const StrBuf &GetSearchRev() const { return sr; }
  int GetPageKB() const { return pageKB; }
  int GetDefaultPageKB() const { return defaultPageKB; }
  // Whether the state argument pt may change the server address (-a, and
  // the browser on this host).
  int GetAllowPortChange() const { return allowPortChange; }
  // Whether authentication is off (-a or -b).
  int GetNoAuth() const { return noAuth; }
  // Whether the state asked for workspace mode where it is refused (a
  // browse-only viewer never looks at local files).
  int RefusedWorkspaceMode() const { return refusedWorkspace; }
  StrPtr *GetCwd() { return api.GetCwd(); }
  StrPtr *GetClient() { return api.GetClient(); }
  StrPtr *GetHost() { return api.GetHost(); }
  StrPtr *GetOs() { return api.GetOs(); }
  StrPtr *GetPassword() { return api.GetPassword(); }
  StrPtr *GetPort() { return api.GetPort(); }
  StrPtr *GetUser() { return api.GetUser(); }
  StrPtr *GetProtocol(const char *name) { return api.GetProtocol(name); }
  void SetUser(const char *u) { api.SetUser(u); }
  void SetPassword(const char *p) { api.SetPassword(p); }

  // Page-content limits, in kilobytes.
  static const int kDefaultPageKB = 1024;
  static const int kMaxPageKB = 1024 * 1024;

  // The posted body with the value of every field whose name holds
  // "passw" (any case) replaced by "********", for traces.
  static void RedactPostData(const StrPtr &body, StrBuf &out);
  // Whether a Host header is a plain host[:port] (letters, digits, "-",
  // ".", "_", ":", "[", "]").
  static int IsHostText(const StrPtr &host);

 private:
  void ApplyUser(const StrPtr &startUser);
  // Whether a Referer URL names this zqweb (a server-relative one does).
  int OurOwnPage(const char *referer) const;
  // The path up to its last component.
  void DirectoryOfPath(StrBuf &out) const;
  // Sets the client library's root from info, once per client name.
  void LearnClientRoot();

  ClientApi &api;
  std::vector<StrBuf> pendingArgs;
  StrBuf rootClient;  // the client whose root is set; empty before
  int rootLearned = 0;
  Web822 *message;
  StrBuf node;
  StrBufDict state;
  StrBufDict dynamic;
  StrBuf cd;
  StrBuf cdf;
  int mode;
  StrBuf root;
  StrBuf path;
  AllCommands ac;
  StrBuf fl;
  StrBuf arg;
  StrBuf base;
  StrBuf host;
  StrBuf userAgent;
  StrBuf httpVersion;
  int hideDeleted;
  int hideCurrentDir;
  int hideRecent;
  int64_t pageLimit;
  int64_t written;
  int pageKB;
  int defaultPageKB;
  const StrPtr *postData;
  StrBufDict postDict;
  SpecDataTable postArgs;
  int browseOnly;
  int noAuth;
  int refusedWorkspace;
  int browserKind;
  int allowPortChange;
  StrBuf sr;
  int stateFromReferer;
  StrBuf startUser;
};
