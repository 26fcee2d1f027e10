// Differences of two files, written in one of six forms: normal, context, unified, HTML, RCS (the
// edit script turning A into B) and summary.

#include "diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "diffanalyze.h"
#include "diffsequence.h"
#include "error.h"

// Reads two files as lines or words, has them analysed into a chain of common runs (snakes), and
// prints the gaps between neighbouring runs as differences. An input and an output must both be
// set, in either order, before a writer is called; otherwise Ready() is false and it prints
// nothing. The writers walk the same list: between snakes s and t, lines s.u to t.x-1 of A face
// lines s.v to t.y-1 of B, counted from 0 but numbered from 1 in the headings. CloseOutput comes
// last, since buffered write errors may only show there.
Diff::Diff()
    : spx(nullptr),
      spy(nullptr),
      out(nullptr),
      analysis(nullptr),
      closeOut(0),
      lineType(0),
      newLines("\n") {}

Diff::~Diff() {
  if (closeOut && out) fclose(out);
  Clear();
}

// The analysis points to both sequences, so it goes first. The nulls make Ready() false and let
// the destructor call this again after a failed SetInput.
void Diff::Clear() {
  delete analysis;
  delete spx;
  delete spy;
  analysis = nullptr;
  spx = spy = nullptr;
}

void Diff::SetInput(const char *fileA, const char *fileB, const char *flags, Error *e) {
  if (e->Test()) return;
  Clear();
  bool words = flags && flags[0] == 'h';
  if (words) {
    spx = new WordSequence;
    spy = new WordSequence;
  } else {
    spx = new LineSequence;
    spy = new LineSequence;
  }
  spx->EnterLines(fileA, e);
  if (!e->Test()) spy->EnterLines(fileB, e);
  if (e->Test()) {
    Clear();
    return;
  }
  analysis = new DiffAnalyze(spx, spy);
}

void Diff::SetOutput(const char *path, Error *e) {
  if (e->Test()) return;
  if (closeOut && out) fclose(out);
  // Private and never through a link: the output is often a temporary.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  // When fdopen fails the descriptor is still open and must be closed here; errno is kept across
  // close so that the report below gives the first failure.
  if (!out && fd >= 0) {
    int err = errno;
    close(fd);
    errno = err;
  }
  closeOut = out != nullptr;
  lineType = 0;
  if (!out) e->Sys("write", path);
}

void Diff::SetOutput(FILE *o) {
  if (closeOut && out) fclose(out);
  out = o;
  closeOut = 0;
  lineType = 0;
}

void Diff::CloseOutput(Error *e) {
  if (!closeOut || !out) return;
  // ferror also catches a write that failed earlier, even when this flush succeeds. The stream is
  // closed in either case, and the errno of the first failure noticed is the one reported.
  bool bad = fflush(out) != 0 || ferror(out);
  int err = errno;
  if (fclose(out) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  out = nullptr;
  closeOut = 0;
  if (bad && !e->Test()) {
    errno = err;
    e->Sys("write", "diff");
  }
}

void Diff::DiffWithFlags(const char *flags) {
  char letter = flags ? flags[0] : 0;
  int context = 0;
  if (letter) {
    for (const char *p = flags + 1; *p >= '0' && *p <= '9'; ++p) {
      context = context * 10 + (*p - '0');
      // Stops the number at 10000009 at most, so that 2 * context in HunkFrom cannot overflow an
      // int.
      if (context > 1000000) break;
    }
  }
  switch (letter) {
    case 'c':
    case 'C':
      DiffContext(context);
      break;
    case 'u':
    case 'U':
      DiffUnified(context);
      break;
    case 'h':
    case 'H':
      DiffHTML();
      break;
    case 'n':
      DiffRcs();
      break;
    case 's':
      DiffSummary();
      break;
    default:
      DiffNorm();
      break;
  }
}

// fwrite is given the length of the line, so a zero byte inside it does not cut it short.
void Diff::Walker(const char *prefix, Sequence *s, int from, int to) {
  for (int i = from; i < to; ++i) {
    fputs(prefix, out);
    if (lineType == 0)
      fwrite(s->Text(i), 1, (size_t)s->Length(i), out);
    else
      s->Dump(out, i, i + 1, lineType);
  }
}

void Diff::Header(const char *fmt, int a, int b) {
  fprintf(out, fmt, a, b);
  fputs(newLines, out);
}

void Diff::DiffNorm() {
  if (!Ready()) return;
  for (Snake *s = analysis->GetSnake(), *t; s && (t = s->next); s = t) {
    int a1 = s->u, a2 = t->x, b1 = s->v, b2 = t->y;
    if (a1 == a2 && b1 == b2) continue;
    if (a1 == a2) {
      fprintf(out, "%da%d", a1, b1 + 1);
      if (b2 > b1 + 1) fprintf(out, ",%d", b2);
    } else {
      fprintf(out, "%d", a1 + 1);
      if (a2 > a1 + 1) fprintf(out, ",%d", a2);
      if (b1 == b2) {
        fprintf(out, "d%d", b1);
      } else {
        fprintf(out, "c%d", b1 + 1);
        if (b2 > b1 + 1) fprintf(out, ",%d", b2);
      }
    }
    fputs(newLines, out);
    Walker("< ", spx, a1, a2);
    if (a1 != a2 && b1 != b2) {
      fputs("---", out);
      fputs(newLines, out);
    }
    Walker("> ", spy, b1, b2);
  }
}

void Diff::DiffRcs() {
  if (!Ready()) return;
  for (Snake *s = analysis->GetSnake(), *t; s && (t = s->next); s = t) {
    int a1 = s->u, a2 = t->x, b1 = s->v, b2 = t->y;
    if (a1 != a2) Header("d%d %d", a1 + 1, a2 - a1);
    if (b1 != b2) {
      Header("a%d %d", a2, b2 - b1);
      Walker("", spy, b1, b2);
    }
  }
}

// Hunks: differences separated by at most 2 * context common lines go
// together. The hunk runs from snake s (before its first difference) to
// snake e (after its last); its lines, context included and clipped to
// the n and m lines of the files, are [aStart, aEnd) and [bStart, bEnd).
namespace {
struct Hunk {
  Snake *e;
  int aStart, bStart, aEnd, bEnd;
};
}  // namespace

// Needs s->next. The run e->x to e->u is the common text after a difference: with context 3, a run
// of 6 lines joins the next difference to this hunk and a run of 7 ends it. Clipping cuts both
// files alike, because the first snake starts at (0, 0) and the last ends at both file ends.
static Hunk HunkFrom(Snake *s, int context, int n, int m) {
  Snake *e = s->next;
  while (e->next && e->u - e->x <= 2 * context) e = e->next;
  Hunk h;
  h.e = e;
  h.aStart = s->u - context < 0 ? 0 : s->u - context;
  h.bStart = s->v - context < 0 ? 0 : s->v - context;
  h.aEnd = e->x + context > n ? n : e->x + context;
  h.bEnd = e->y + context > m ? m : e->y + context;
  return h;
}

void Diff::DiffUnified(int context) {
  if (!Ready()) return;
  if (context <= 0) context = 3;
  int n = spx->Lines(), m = spy->Lines();
  for (Snake *s = analysis->GetSnake(); s && s->next;) {
    Hunk h = HunkFrom(s, context, n, m);
    fprintf(out, "@@ -%d,%d +%d,%d @@", h.aStart + 1, h.aEnd - h.aStart, h.bStart + 1,
            h.bEnd - h.bStart);
    fputs(newLines, out);
    // cur is the first line of A in the hunk not yet written; common lines are taken from A alone,
    // as B has the same ones.
    int cur = h.aStart;
    for (Snake *p = s; p != h.e; p = p->next) {
      Snake *t = p->next;
      Walker(" ", spx, cur, p->u);
      Walker("-", spx, p->u, t->x);
      Walker("+", spy, p->v, t->y);
      cur = t->x;
    }
    Walker(" ", spx, cur, h.aEnd);
    // The snake after this hunk's last difference is also the one before the next hunk's first;
    // the final snake has no next and ends the loop.
    s = h.e;
  }
}

void Diff::DiffContext(int context) {
  if (!Ready()) return;
  if (context <= 0) context = 3;
  int n = spx->Lines(), m = spy->Lines();
  for (Snake *s = analysis->GetSnake(); s && s->next;) {
    Hunk h = HunkFrom(s, context, n, m);

    fputs("***************", out);
    fputs(newLines, out);
    Header("*** %d,%d ****", h.aStart + 1, h.aEnd);
    int cur = h.aStart;
    bool any = false;
    for (Snake *p = s; p != h.e; p = p->next) {
      Snake *t = p->next;
      // An insertion has no lines on the A side. If the hunk holds nothing else, any stays false
      // and the "***" part is left without a body, context included; the B side below does the
      // same for deletions.
      if (t->x == p->u) continue;
      Walker("  ", spx, cur, p->u);
      Walker(t->y > p->v ? "! " : "- ", spx, p->u, t->x);
      cur = t->x;
      any = true;
    }
    if (any) Walker("  ", spx, cur, h.aEnd);

    Header("--- %d,%d ----", h.bStart + 1, h.bEnd);
    cur = h.bStart;
    any = false;
    for (Snake *p = s; p != h.e; p = p->next) {
      Snake *t = p->next;
      if (t->y == p->v) continue;
      Walker("  ", spy, cur, p->v);
      Walker(t->x > p->u ? "! " : "+ ", spy, p->v, t->y);
      cur = t->y;
      any = true;
    }
    if (any) Walker("  ", spy, cur, h.bEnd);
    s = h.e;
  }
}

// The text goes into a web page: &, < and > become entities so that only
// the markers are markup.
void Diff::Escaped(Sequence *s, int from, int to) {
  if (from >= to) return;
  char buf[1024];
  int l = from;
  s->SeekLine(l);
  int n;
  while ((n = s->CopyLines(l, to, buf, sizeof buf, lineType)) > 0) {
    // run marks the first byte not yet written, so plain stretches go out in one call: "a<b" is
    // written as "a", "&lt;" and "b".
    const char *p = buf, *end = buf + n, *run = buf;
    for (; p < end; ++p) {
      const char *ent = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
      if (!ent) continue;
      fwrite(run, 1, (size_t)(p - run), out);
      fputs(ent, out);
      run = p + 1;
    }
    fwrite(run, 1, (size_t)(end - run), out);
  }
}

void Diff::DiffHTML() {
  if (!Ready()) return;
  // Unlike the other writers, this one also visits the last snake, because the common text is
  // printed in full and its tail lies there.
  for (Snake *s = analysis->GetSnake(); s; s = s->next) {
    Escaped(spx, s->x, s->u);
    Snake *t = s->next;
    if (!t) break;
    fputs("<font color=red>", out);
    Escaped(spx, s->u, t->x);
    fputs("</font><font color=blue>", out);
    Escaped(spy, s->v, t->y);
    fputs("</font>", out);
  }
}

void Diff::DiffSummary() {
  if (!Ready()) return;
  int addChunks = 0, addLines = 0, delChunks = 0, delLines = 0;
  int chgChunks = 0, chgA = 0, chgB = 0;
  for (Snake *s = analysis->GetSnake(), *t; s && (t = s->next); s = t) {
    // A gap with lines on both sides counts as one changed chunk, with the lines of A and B
    // totalled apart.
    int a = t->x - s->u, b = t->y - s->v;
    if (a == 0 && b > 0) {
      ++addChunks;
      addLines += b;
    } else if (b == 0 && a > 0) {
      ++delChunks;
      delLines += a;
    } else if (a > 0 && b > 0) {
      ++chgChunks;
      chgA += a;
      chgB += b;
    }
  }
  fprintf(out,
          "add %d chunks %d lines\ndeleted %d chunks %d lines\nchanged %d chunks %d / %d lines\n",
          addChunks, addLines, delChunks, delLines, chgChunks, chgA, chgB);
}
