// One classified position of a mapping pattern.

#include "mapchar.h"

// Splits pattern text into classified positions, numbering stars and "..." from left to right, and
// tells whether a wildcard's slot fits its class.
int MapChar::SlotOk() const {
  switch (cc) {
    case cPERC:
      return slot >= 0 && slot <= 9;
    case cSTAR:
      return slot >= kMapStarBase && slot <= kMapStarLast;
    case cDOTS:
      return slot >= kMapDotsBase && slot <= kMapDotsMost;
    default:
      return 1;
  }
}

int MapChar::Set(const char *p, const char *end, MapChar *out) {
  int stars = 0, dots = 0, n = 0;
  while (p < end) {
    MapChar &m = out[n++];
    m.c = *p;
    m.slot = 0;
    if (end - p >= 3 && p[0] == '.' && p[1] == '.' && p[2] == '.') {
      m.cc = cDOTS;
      m.slot = kMapDotsBase + dots++;
      p += 3;
    } else if (end - p >= 2 && p[0] == '%' && p[1] >= '0' && p[1] <= '9') {
      m.cc = cPERC;
      m.slot = p[1] - '0';
      p += 2;
    } else if (*p == '*') {
      m.cc = cSTAR;
      // Numbering does not stop at the range's end: an eleventh star gets slot 20, which SlotOk
      // refuses, so callers must check before using the slot as an index.
      m.slot = kMapStarBase + stars++;
      p += 1;
    } else {
      m.cc = *p == '/' ? cSLASH : cCHAR;
      p += 1;
    }
  }
  out[n].c = 0;
  out[n].slot = 0;
  out[n].cc = cEND;
  return n;
}
