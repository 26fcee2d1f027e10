// One side of a mapping line: a parsed pattern that matches paths, expands
// wildcard values and intersects with other patterns.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "mapchar.h"
#include "strbuf.h"

// Wildcard values of one match: for each slot a start and an end offset into
// base. Slots a match did not set hold the empty value.
struct MapParams {
  const char *base = "";
  int start[kMapSlots];
  int end[kMapSlots];

  MapParams() { Clear(); }
  void Clear() {
    for (int i = 0; i < kMapSlots; i++) start[i] = end[i] = 0;
  }
};

class Joiner;

class MapHalf {
 public:
  MapHalf() {}
  explicit MapHalf(const StrPtr &pattern) { Set(pattern); }
  MapHalf(const MapHalf &) = delete;
  MapHalf &operator=(const MapHalf &) = delete;

  void Set(const StrPtr &pattern);

  const StrBuf &Text() const { return text; }
  const MapChar *Chars() const { return mc.data(); }
  // Leading positions before the first wildcard (all characters or slashes).
  int FixedLen() const { return fixedLen; }
  // 1 when a wildcard follows the fixed prefix.
  int IsWild() const { return isWild; }
  // A wildcard lies outside its slot range (more than ten stars or "...").
  // Such a half matches nothing and meets nothing; validation refuses it.
  int IsBad() const { return bad; }

  // 1 when the path matches; params then hold each wildcard's value.
  int Match(const StrPtr &path, MapParams &params) const;
  // Sets out to the pattern with every wildcard replaced by its value.
  void Expand(StrBuf *out, const MapParams &params) const;

  // Wildcard checks of this pattern: sets the error and returns at the first
  // fault; otherwise marks each slot used in marks[kMapSlots].
  void Validate(char *marks, Error *e) const;
  // Checks of a line; right may be null for a one-sided line.
  static void ValidatePair(const MapHalf &left, const MapHalf *right, Error *e);

  // Order by fixed prefixes: a wildcard or the end sorts before any
  // character, a prefix before its extensions.
  int Compare(const MapHalf &o) const;
  // 1 when the pattern from position from on holds a slash or a "..."
  // before its end: it can match below that point's directory.
  int HasSubdirs(int from) const;

  // Calls j->Insert() once for every intersection of the two patterns.
  // Past kJoinSteps steps it stops and calls j->Abandon(); an intersection
  // that needs more than ten new positionals is skipped, and j->Abandon()
  // is called once for the pair. The steps and the lines of one joiner are
  // also drawn from its budget (kJoinBudget, each line kJoinLineCost steps):
  // once that is spent, every later pair that could meet is abandoned
  // unwalked, so a table operation does bounded work and makes at most
  // kJoinBudget / kJoinLineCost lines of its own.
  void Join(const MapHalf &other, Joiner *j) const;
  enum { kJoinSteps = 200000, kJoinBudget = 100000000, kJoinLineCost = 1000 };

 private:
  StrBuf text;
  std::vector<MapChar> mc;
  std::vector<int> ord;  // per position: ordinal among the wildcards, or -1
  int nwild = 0;
  int fixedLen = 0;
  int isWild = 0;
  int bad = 0;
};

// Receives the intersections of two halves. The walk fills params1 (this
// half's wildcards) and params2 (the other's) with offsets into data, which
// holds the joined wildcard values; Insert is called once per intersection.
// kinds runs beside data: at the first character of each wildcard the walk
// wrote its class, elsewhere 0.
struct JoinWalk;

class Joiner {
 public:
  Joiner();
  virtual ~Joiner();
  Joiner(const Joiner &) = delete;
  Joiner &operator=(const Joiner &) = delete;

  virtual void Insert() = 0;
  // The walk could not give every intersection (patterns built to make it
  // explode, or one needing more positionals than exist); a joiner whose
  // lines cut access covers the whole pair instead. May follow Insert
  // calls for the same pair.
  virtual void Abandon() {}

  // Sets left and right to hl expanded with pl and hr with pr. Returns 0
  // when either text, parsed again, would not read as what the walk meant:
  // a joined wildcard past the slots, or a "%" or "." beside another
  // value's text making a wildcard that no side wrote. Such a line cannot
  // be stored; the joiner gives the pair up instead.
  int ExpandPair(const MapHalf &hl, const MapParams &pl, const MapHalf &hr, const MapParams &pr);

  // The walk's stacks, kept from one pair to the next.
  JoinWalk &Walk();
  // Steps left to this joiner's pairs.
  int budget = MapHalf::kJoinBudget;

  MapParams params1;
  MapParams params2;
  StrBuf data;
  std::string kinds;
  StrBuf left;
  StrBuf right;

 private:
  int ReadsBack(const MapHalf &h, const MapParams &p, const StrPtr &text);
  std::vector<MapChar> parsed;  // scratch of ReadsBack
  JoinWalk *walk = nullptr;
};

// Messages of the wildcard checks.
struct ErrMap {
  static const ErrorId TooManyStars;  // "Too many *'s in '%1'."
  static const ErrorId Duplicate;     // "Duplicate wildcards in '%1'."
  static const ErrorId TooManyDots;   // "Only one ... permitted in '%1'."
  static const ErrorId Incompatible;  // "Incompatible wildcards '%1' <-> '%2'."
};
