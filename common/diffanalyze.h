// An edit script between two sequences: the linear-space O(ND) search for
// a middle snake, which finds a shortest script unless the search limit
// is reached, where it splits the box at its midpoint instead.
#pragma once

#include <cstdint>

#include "diffsequence.h"

// Lines x to u-1 of A equal lines y to v-1 of B.
struct Snake {
  Snake *next;
  int x, u;
  int y, v;
};

// The analysis of A against B. After construction the snake list begins
// with a snake at (0, 0) and ends with one at (N, M); a difference lies
// between each two consecutive snakes s and t: lines s.u to t.x-1 of A are
// replaced by lines s.v to t.y-1 of B. Consecutive snakes never touch, so
// every difference has at least one line. A block that only inserts or
// only deletes among repeated lines is placed as late as it can be. Both
// sequences must outlive the analysis; it owns only its snakes.
class DiffAnalyze {
 public:
  DiffAnalyze(Sequence *fromFile, Sequence *toFile);
  ~DiffAnalyze();
  DiffAnalyze(const DiffAnalyze &) = delete;
  DiffAnalyze &operator=(const DiffAnalyze &) = delete;

  Snake *GetSnake() const { return head; }
  int Limit() const { return limit; }

  // The search limit for files of n and m lines.
  static int SearchLimit(int n, int m);

  // Above this many lines in all, lines found nowhere in the other file are
  // set aside before the search.
  static const int kSetAsideLines = 20000;

 private:
  // Line x of the searched A and line y of the searched B agree in hash
  // and length.
  bool Same(int x, int y) const { return ka[x] == kb[y]; }
  void SetAside();
  void Compare(int x1, int y1, int x2, int y2);
  void FindSnake(Snake &s, int x1, int y1, int x2, int y2);
  void AddSnake(int x, int y, int len);
  void Append(int x, int u, int y, int v);
  void BracketSnakes();
  void ApplyForwardBias();

  int limit;
  Sequence *A;
  Sequence *B;
  Snake *head;
  Snake *tail;
  int *fwd;  // furthest x on each forward diagonal, from -limit-1 to limit+1
  int *rev;  // the same for the search from the box's end

  // The lines searched: a key (hash and length) per line, and when lines
  // were set aside, the line number in the file of each searched line.
  uint64_t *ka;
  uint64_t *kb;
  int *ia;
  int *ib;
  int na;
  int nb;
};
