// Differences of two files, written in one of six forms: normal, context,
// unified, HTML, RCS (the edit script turning A into B) and summary.
#pragma once

#include <cstdio>

class Error;
class Sequence;
class DiffAnalyze;

class Diff {
 public:
  Diff();
  // Closes the output if this object opened it.
  ~Diff();
  Diff(const Diff &) = delete;
  Diff &operator=(const Diff &) = delete;

  // Reads both files (as words when flags begin with 'h', else as lines)
  // and analyses them. On a read error e is set and nothing is analysed;
  // the Diff* writers then write nothing.
  void SetInput(const char *fileA, const char *fileB, const char *flags, Error *e);

  // Creates path for writing; failure sets e ("write" and the path).
  void SetOutput(const char *path, Error *e);
  // Writes to a stream the caller owns and closes.
  void SetOutput(FILE *out);
  // Flushes and closes an output opened by SetOutput(path); a write error
  // is reported here, unless e already holds one.
  void CloseOutput(Error *e);

  // Selects the form by the first letter of flags (c, u, h, n, s; anything
  // else is normal) with an optional context size after it.
  void DiffWithFlags(const char *flags);

  void DiffNorm();
  void DiffContext(int context = 0);
  void DiffUnified(int context = 0);
  void DiffHTML();
  void DiffRcs();
  void DiffSummary();

  // Writes prefix before each of the lines from..to-1 of s.
  void Walker(const char *prefix, Sequence *s, int from, int to);

 private:
  void Clear();
  bool Ready() const { return analysis && out; }
  void Header(const char *fmt, int a, int b);
  void Escaped(Sequence *s, int from, int to);

  Sequence *spx;
  Sequence *spy;
  FILE *out;
  DiffAnalyze *analysis;
  int closeOut;
  int lineType;
  const char *newLines;
};
