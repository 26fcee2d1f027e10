// The oracle of the map matcher's tests: the match as plainly written,
// where each wildcard takes as much as it can and gives back one character
// at a time. Exponential, for small cases only.
#pragma once

#include <string>

#include "maplist.h"

inline int NaiveMatch(const MapChar *m, const std::string &s, size_t j, MapParams &p) {
  switch (m->cc) {
    case cEND:
      return j == s.size();
    case cCHAR:
    case cSLASH:
      return j < s.size() && s[j] == m->c && NaiveMatch(m + 1, s, j + 1, p);
  }
  size_t lim = j;
  if (m->cc == cDOTS)
    lim = s.size();
  else
    while (lim < s.size() && s[lim] != '/') lim++;
  for (size_t e = lim + 1; e-- > j;) {
    p.start[m->slot] = (int)j;
    p.end[m->slot] = (int)e;
    if (NaiveMatch(m + 1, s, e, p)) return 1;
  }
  return 0;
}
