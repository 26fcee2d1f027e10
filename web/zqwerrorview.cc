#include "zqwerrorview.h"

#include <cstring>

zqwErrorView::zqwErrorView(zqwRequest &r, const StrPtr &m, bool b)
    : zqwView(r), message(m), bare(b) {}

zqwErrorView::zqwErrorView(zqwRequest &r, const StrPtr &m, bool b, const char *topic)
    : zqwView(r), message(m), bare(b), helpTopic(topic ? topic : "") {}

void zqwErrorView::RenderTitle(bool) {
  request << "Error"_html;
}

void zqwErrorView::RenderMenu() {
  if (!bare) zqwView::RenderMenu();
}

void zqwErrorView::RenderInfo() {
  if (!bare) zqwView::RenderInfo();
}

void zqwErrorView::RenderCopyright() {
  if (!bare) zqwView::RenderCopyright();
}

void zqwErrorView::RenderContent() {
  request << "<!-- BEGIN ERROR CONTENT -->\n"_html
          << "<TABLE BORDER=\"0\">\n"_html
          << "  <TR>\n"_html
          << "    <TD>\n"_html
          << "<FONT COLOR=red>"_html << message << "</FONT>"_html
          << "    </TD>\n"_html
          << "  </TR>\n"_html
          << "</TABLE>\n"_html
          << "<!-- END ERROR CONTENT -->\n"_html;
  // The help pages are not built in yet: the topic stands for its text.
  if (helpTopic.Length()) request << helpTopic;
}

void zqwAuthView::Render() {
  request << "HTTP/1.0 401 Authenticate\n"_html
          << "WWW-Authenticate: Basic realm=\"ZQWeb\"\n"_html
          << "Content-Type: text/html\n"_html
          << "\n"_html
          << "<HTML>\n"_html
          << "  <HEAD>\n"_html
          << "    <TITLE>Authenticate</TITLE>\n"_html
          << "  </HEAD>\n"_html
          << "  <BODY>\n"_html
          << "    <H1>Authenticate</H1>\n"_html
          << "    Please enter your Ostrand user name and password.\n"_html
          << "    If you have no Ostrand password, you may leave it\n"_html
          << "    blank.\n"_html
          << "\n"_html
          << "  </BODY>\n"_html
          << "</HTML>\n"_html;
}

namespace {

// Takes the output of the probe's command and keeps only whether the
// server asked for a password.
class PasswordProbe : public ClientUser {
 public:
  PasswordProbe() : refused(false) {}
  void HandleError(Error *err) override {
    StrBuf t;
    err->Fmt(&t);
    if (strstr(t.Text(), "ZQPASSWD")) refused = true;
  }
  void OutputError(const char *text) override {
    if (strstr(text, "ZQPASSWD")) refused = true;
  }
  void OutputInfo(char, const char *) override {}
  void OutputText(const char *, int) override {}
  void OutputBinary(const char *, int) override {}
  void OutputStat(StrDict *) override {}
  // A web request has no terminal: nothing is read from ours.
  void Prompt(const StrPtr &, StrBuf &rsp, int, Error *) override { rsp.Clear(); }
  void InputData(StrBuf *buf, Error *) override { buf->Clear(); }

  bool refused;
};

}  // namespace

void zqwPasswdTestView::Render() {
  PasswordProbe probe;
  request.zq("groups", 0, nullptr, &probe);
  request.zqWait();
  passwordError = probe.refused;
}
