// The built-in help pages (action 21): one page per topic, named by the
// URL's node, inside the normal page frame.
#pragma once

#include "zqwview.h"

struct zqwHelpTopic {
  const char *topic;
  // Markup: the navigation bar on its first line, then the page.
  const char *text;
};

class zqwHelpView : public zqwView {
 public:
  explicit zqwHelpView(zqwRequest &r);

  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;

  void initHelp();
  // The page of the exactly matching topic, or null.
  static const char *GetHelpText(const StrPtr *topic);
  void doHelpURLs(const char *text);

  static const zqwHelpTopic kTopics[];
  static const int kTopicCount;

 private:
  zqwStrBuf content;
};
