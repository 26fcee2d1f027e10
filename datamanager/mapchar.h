// One classified position of a mapping pattern.
#pragma once

enum MapCharClass {
  cEND = 0,    // end of the pattern
  cCHAR = 1,   // any other character
  cSLASH = 2,  // "/"
  cPERC = 3,   // "%0" to "%9"
  cSTAR = 4,   // "*"
  cDOTS = 5,   // "..."
};

// Wildcard slots: positionals take their digit, stars 10 up, dots 20 up.
// Users may write three "..." (kMapDotsLast); a joined line, whose "..."
// come from meetings of "..." with "...", may hold as many as the slots
// do (kMapDotsMost).
enum {
  kMapSlots = 30,
  kMapStarBase = 10,
  kMapStarLast = 19,
  kMapDotsBase = 20,
  kMapDotsLast = 22,
  kMapDotsMost = kMapSlots - 1,
};

struct MapChar {
  char c;    // the character, or a wildcard's first character
  int slot;  // wildcard slot; may lie past the valid range on a bad pattern
  int cc;    // a MapCharClass

  int IsWild() const { return cc >= cPERC; }
  // The slot lies inside the array and in the range its class can hold
  // (wider than what the wildcard checks let users write).
  int SlotOk() const;

  // Classifies the pattern text [p, end) into out[], which needs room for
  // (end - p) + 1 entries; the last one is class end. Returns the number of
  // positions before the end.
  static int Set(const char *p, const char *end, MapChar *out);
};
