// The pages that are not about depot objects: one error message in a page of its own, the HTTP
// Basic challenge, and the probe that finds out whether a request's password is accepted.

#include "zqwerrorview.h"

#include <cstring>

#include "zqwhelpview.h"
#include "zqwmenupane.h"
#include "zqwtextpanes.h"

// helpTopic stays empty, which makes RenderContent stop after the message.
zqwErrorView::zqwErrorView(zqwRequest &r, const StrPtr &m, bool b)
    : zqwView(r), message(m), bare(b) {}

// A null topic becomes an empty one, so the page is the same as with the shorter constructor.
zqwErrorView::zqwErrorView(zqwRequest &r, const StrPtr &m, bool b, const char *topic)
    : zqwView(r), message(m), bare(b), helpTopic(topic ? topic : "") {}

void zqwErrorView::RenderTitle(bool) {
  request << "Error"_html;
}

// With bare set, this method, RenderInfo and RenderCopyright write nothing; title and content are
// still shown.
void zqwErrorView::RenderMenu() {
  if (bare) return;
  zqwMenuPane menu(*this, request, MT_MINI, "trouble");
  menu.Render(nullptr);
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
  if (!helpTopic.Length()) return;
  const char *help = zqwHelpView::GetHelpText(&helpTopic);
  if (!help) {
    request << helpTopic;
    return;
  }
  // The page without its navigation bar.
  const char *body = strchr(help, '\n');
  // What follows the first newline is written as markup, because help texts carry tags. A help
  // text without a newline adds nothing.
  request << zqwHtml::Trusted(StrRef(body ? body + 1 : ""));
}

// Replaces the whole page, status line and headers included, so nothing may be written to the
// connection before it. The empty line after Content-Type ends the headers. On a 401 with a Basic
// challenge, a browser asks for a name and password and repeats the request with them.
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

// The probe's answers are read after zqWait, once the command has run. A fatal error counts as a
// refused password too, so a caller cannot tell the two apart. Before Render, HadPasswordError
// gives false.
void zqwPasswdTestView::Render() {
  zqwPasswdTestPane probe(*this, request);
  request.zq("groups", 0, nullptr, &probe);
  request.zqWait();
  passwordError = probe.FatalError() || probe.HadPasswordError();
}
