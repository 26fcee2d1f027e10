// The pages that are not about depot objects: one error message in a page
// of its own, the HTTP Basic challenge, and the probe that finds out
// whether a request's password is accepted.
#pragma once

#include "clientuser.h"
#include "zqwview.h"

class zqwErrorView : public zqwView {
 public:
  // A bare page has no banner, menu bar or copyright block. A help topic
  // adds its help text after the message (the topic itself while there is
  // no help text for it).
  zqwErrorView(zqwRequest &r, const StrPtr &message, bool bare);
  zqwErrorView(zqwRequest &r, const StrPtr &message, bool bare, const char *helpTopic);

  void RenderTitle(bool brief) override;
  void RenderContent() override;
  void RenderMenu() override;
  void RenderInfo() override;
  void RenderCopyright() override;

 private:
  StrBuf message;
  bool bare;
  StrBuf helpTopic;
};

// The 401 answer: it asks the browser for the user's name and password.
class zqwAuthView : public zqwView {
 public:
  explicit zqwAuthView(zqwRequest &r) : zqwView(r) {}
  void Render() override;
};

// Runs "groups" and notes whether the server refused the password. Writes
// nothing.
class zqwPasswdTestView : public zqwView {
 public:
  explicit zqwPasswdTestView(zqwRequest &r) : zqwView(r), passwordError(false) {}
  void Render() override;
  bool HadPasswordError() const { return passwordError; }

 private:
  bool passwordError;
};
