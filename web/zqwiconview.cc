// The built-in icons (action 20): each a GIF image compiled into the program, answered by its
// exact, case-sensitive name.

#include "zqwiconview.h"

#include <cstring>

const zqwIcon *zqwIconView::Find(const StrPtr &name) {
  for (int i = 0; i < kIconCount; i++)
    if (name == kIcons[i].name) return &kIcons[i];
  return nullptr;
}

void zqwIconView::Render() {
  const zqwIcon *icon = Find(request.GetURL());
  if (!icon) {
    request << "HTTP/1.0 404 Not Found\n"_html
            << "Content-Type: text/html\n"_html
            << "\n"_html
            << "<HTML><BODY>No such icon.</BODY></HTML>\n"_html;
    return;
  }
  zqwStrBuf head;
  head << "HTTP/1.0 200 OK\n"_html
       << "Content-Type: image/gif\n"_html
       << "Content-Length: "_html << icon->length << "\n"_html
       << "\n"_html;
  request << head;
  request.WriteRaw((const char *)icon->bytes, icon->length);
}
