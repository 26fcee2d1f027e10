// The built-in help pages (action 21): one page per topic, named by the URL's node, inside the
// normal page frame.

#include "zqwhelpview.h"

#include "zqwmenupane.h"

zqwHelpView::zqwHelpView(zqwRequest &r) : zqwView(r) {
  initHelp();
}

const char *zqwHelpView::GetHelpText(const StrPtr *topic) {
  if (!topic) return nullptr;
  for (int i = 0; i < kTopicCount; i++)
    if (*topic == kTopics[i].topic) return kTopics[i].text;
  return nullptr;
}

void zqwHelpView::initHelp() {
  const char *text = GetHelpText(&request.GetURL());
  if (text) {
    doHelpURLs(text);
    return;
  }
  content.Clear();
  content << "<FONT COLOR=red>Internal help file missing for: "_html << request.GetURL()
          << "</FONT>"_html;
}

void zqwHelpView::doHelpURLs(const char *text) {
  content.Clear();
  // The pages are constants of this program.
  content << zqwHtml::Trusted(StrRef(text));
}

void zqwHelpView::RenderTitle(bool) {
  request << "Help"_html;
}

void zqwHelpView::RenderContent() {
  request << "<!-- BEGIN HELP CONTENT -->\n"_html << content << "\n"_html
          << "<!-- END HELP CONTENT -->\n"_html;
}

void zqwHelpView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_NOHELP, "help");
  menu.Render(nullptr);
}
