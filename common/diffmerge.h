// Three-way merge: the changes of two legs from a common base, handed out
// as chunks labelled with selector bits.
#pragma once

class Error;
class DiffFfile;
class DiffAnalyze;
struct Snake;

// Selector bits of a chunk.
enum DiffMergeBits {
  SEL_BASE = 1,  // the base's text
  SEL_LEG1 = 2,  // leg 1's text
  SEL_LEG2 = 4,  // leg 2's text
  SEL_RSLT = 8,  // goes into the merged result unchanged
  SEL_CONF = 16  // part of a conflicting group
};

class DiffMerge {
 public:
  // Reads the three files and diffs the base against each leg. On a read
  // error e is set and Read answers 0 at once. lineType is the line-end
  // translation applied to the text handed out.
  DiffMerge(const char *base, const char *leg1, const char *leg2, int lineType, Error *e);
  ~DiffMerge();
  DiffMerge(const DiffMerge &) = delete;
  DiffMerge &operator=(const DiffMerge &) = delete;

  // Copies the next piece of the current chunk (at most size bytes) into
  // buf, sets *len and answers the chunk's selector bits. Each chunk ends
  // with one piece of length 0, so an empty chunk shows as that piece
  // alone. Answers 0 (with *len 0) when everything has been read.
  int Read(char *buf, int size, int *len);

  // The trace name of a chunk kind ("ALL", "L1 CONFLICT", ...), or "?".
  static const char *BitNames(int bits);

 private:
  // A walk over the differences of the base against one leg: the current
  // difference is base lines b0..b1-1 against leg lines l0..l1-1; `after`
  // is the snake that follows it.
  struct Cursor {
    Snake *after;
    int b0, b1, l0, l1;
    bool end;
    void Start(Snake *head);
    void Next();
    void Absorb();
  };

  int Classify();
  bool IsConflict() const;
  bool NextChunk();
  void SetChunk(DiffFfile *f, int from, int to, int b);

  DiffFfile *bf;
  DiffFfile *lf1;
  DiffFfile *lf2;
  DiffAnalyze *d1;
  DiffAnalyze *d2;
  Cursor c1, c2;

  int state;      // where the chunk machine is within a group
  int group;      // 0 none left, 2 leg 1 only, 4 leg 2 only, 6 both
  bool conflict;  // the current group of both legs conflicts
  bool active;    // a chunk is being read
  int bits;
  DiffFfile *from;
  int endLine;
};
