// zqwRelocate: the requests that change page state rather than show a
// page: the settings form, switching client or workspace mode, the menu
// bar's selectors, the changelist-range and files-matching forms, and
// bare URLs typed by the user (a wildcard or a revision in the path). It
// updates the request's state arguments, computes the next page's URL and
// answers with a redirect; it never writes a page of its own.
#pragma once

#include "zqwview.h"

class zqwRelocate : public zqwView {
 public:
  zqwRelocate(zqwRequest &r, AllCommands code);
  void Render() override {}

  // 1 when the redirect was sent; 0 when the caller shows a page instead.
  int DoRelocate();
  int generateURL();
  void sendPage();
  void remapBogusURL();

  const StrBuf &Target() const { return target; }

 private:
  // The target as the location URL of code, on the node when withNode.
  void Target(AllCommands code, bool withNode, StrBufDict *dynamic);
  void LookUpRoot(const char *client);
  int TypedURL();
  int MenuSelector();
  void ChangeRange();
  // Splits rest (after the marker) at "," into first and second.
  static void SplitRange(const char *rest, char marker, StrBuf &first, StrBuf &second);

  StrBuf target;
  AllCommands code;
  bool failed;
  int switches;
};

// The page maker of codes 0, 73, 84, 93, 94, 97, 98 and 102: the redirect,
// or the page its caller shows instead.
void zqwRelocatePage(zqwRequest &r, AllCommands code, const char *arg);
