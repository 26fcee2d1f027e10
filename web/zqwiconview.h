// The built-in icons (action 20): each a GIF image compiled into the
// program, answered by its exact, case-sensitive name.
#pragma once

#include "zqwview.h"

struct zqwIcon {
  const char *name;
  int width;
  int height;
  const unsigned char *bytes;
  int length;
};

class zqwIconView : public zqwView {
 public:
  explicit zqwIconView(zqwRequest &r) : zqwView(r) {}
  // The image with its Content-Type and Content-Length, or "404 Not Found"
  // for a name that is no icon.
  void Render() override;

  // The icon of that name, or null.
  static const zqwIcon *Find(const StrPtr &name);

  static const zqwIcon kIcons[];
  static const int kIconCount;
};
