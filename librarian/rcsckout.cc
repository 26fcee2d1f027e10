// Checking a revision out of an in-memory archive without copying text: a table of pieces over the
// mapped texts, edited by each delta on the way.

#include "rcsckout.h"

#include <cstdio>
#include <cstring>

#include "debug.h"

namespace {

// Counts the line of p within the mapping at base, from 1.
int LineOf(const char *base, const char *p) {
  if (!base) return 0;
  int n = 1;
  for (const char *q = base; q < p && (q = (const char *)memchr(q, '\n', (size_t)(p - q))); q++)
    n++;
  return n;
}

// Parses "<digits> <digits>" exactly; answers 0 on anything else.
int ParseCommand(const char *s, int n, int *line, int *count) {
  int i = 0;
  long a = 0, b = 0;
  int da = 0, db = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9' && a < 100000000) a = a * 10 + (s[i++] - '0'), da++;
  if (i >= n || s[i] != ' ') return 0;
  i++;
  while (i < n && s[i] >= '0' && s[i] <= '9' && b < 100000000) b = b * 10 + (s[i++] - '0'), db++;
  if (i != n || !da || !db) return 0;
  *line = (int)a;
  *count = (int)b;
  return 1;
}

}  // namespace

RcsCkout::RcsCkout(RcsArchive *a)
    : archive(a),
      at(nullptr),
      atSteps(0),
      atTrunk(0),
      cur(0),
      curPos(0),
      curEnd(0),
      started(0),
      atPending(0) {}

RcsCkout::~RcsCkout() {}

RcsRev *RcsCkout::Step(RcsArchive *a, RcsRev *cur, const char *target, Error *e) {
  RcsRev *next = nullptr;
  switch (RevCmp(target, cur->name.Text())) {
    case REV_EQUAL:
      return cur;
    case REV_DOWN:
    case REV_OUT:
      next = a->FollowRevision(cur, e);
      break;
    case REV_BRANCH: {
      const StrBuf *found = nullptr;
      for (const RcsListNode &b : cur->branches) {
        int c = RevCmp(target, b.rev.Text());
        if (c == REV_EQUAL || c == REV_BRANCH || c == REV_OUT) found = &b.rev;
      }
      if (!found) {
        e->Set(ErrRcs::NoSuchBranch) << target;
        return nullptr;
      }
      next = a->FindRevision(*found, e);
      break;
    }
    default:
      e->Set(ErrRcs::NoSuchRev) << target;
      return nullptr;
  }
  if (!next) return nullptr;
  int c = RevCmp(next->name.Text(), cur->name.Text());
  if (c == REV_EQUAL || c == REV_MISMATCH || c == REV_UP || c == REV_IN) {
    e->Set(ErrRcs::Loop) << next->name;
    return nullptr;
  }
  return next;
}

namespace {

// "N.M" with N not 0 and neither field past nine digits: such names are
// ordered as pairs of numbers by RevCmp.
int IsTrunk(const char *r) {
  int n = 0;
  if (*r < '1' || *r > '9') return 0;
  while (*r >= '0' && *r <= '9' && n < 10) r++, n++;
  if (n > 9 || *r++ != '.') return 0;
  n = 0;
  while (*r >= '0' && *r <= '9' && n < 10) r++, n++;
  return n >= 1 && n <= 9 && !*r;
}

}  // namespace

void RcsCkout::Checkout(const char *rev, Error *e) {
  if (e->Test()) return;
  chunks.clear();
  pieces.clear();
  cur = 0;
  started = 0;
  atPending = 0;
  at = nullptr;
  atSteps = 0;
  const char *target = rev && *rev ? rev : archive->head.Text();
  RcsRev *r = archive->FindRevision(archive->head, e);
  if (r) {
    chunks.push_back({r->text.Text(), r->text.Length(), r->text.Flag(), r->text.Base(), 0, 0});
    // One piece of exactly the head's lines (the last may lack its LF), so
    // that a script reaching past the end is caught rather than read as
    // lines that are not there, and no file is too long for the count.
    const char *t = r->text.Text(), *end = t + r->text.Length();
    long lines = 0;
    for (const char *q = t; q < end && (q = (const char *)memchr(q, '\n', (size_t)(end - q))); q++)
      lines++;
    if (end > t && end[-1] != '\n') lines++;
    if (lines > 0x3fffffff) lines = 0x3fffffff;
    pieces.push_back({0, 0, (int)lines});
    at = r;
    atTrunk = IsTrunk(r->name.Text());
    WalkTo(target, e);
  }
  if (e->Test()) e->Set(ErrRcs::CheckoutFailed) << target;
}

void RcsCkout::CheckoutNext(const char *rev, Error *e) {
  if (e->Test()) return;
  const char *target = rev && *rev ? rev : archive->head.Text();
  // On a trunk each step goes down to a lower revision whatever the
  // target below it, so the walk to a lower trunk target passes the
  // revision held.
  int c = at && atTrunk && IsTrunk(target) ? RevCmp(target, at->name.Text()) : REV_MISMATCH;
  if (c != REV_DOWN && !(c == REV_EQUAL && at->name == target)) {
    Checkout(rev, e);
    return;
  }
  cur = 0;
  started = 0;
  atPending = 0;
  WalkTo(target, e);
  if (e->Test()) e->Set(ErrRcs::CheckoutFailed) << target;
}

void RcsCkout::WalkTo(const char *target, Error *e) {
  // Each step moves down or out, so a tree without loops ends; a loop is
  // caught by Step. The bound stops a chain longer than the archive.
  while (!e->Test() && at->name != target) {
    RcsRev *r = Step(archive, at, target, e);
    if (!r) break;
    if (atSteps + 1 > archive->RevCount()) {
      e->Set(ErrRcs::Loop) << r->name;
      break;
    }
    Apply(r, e);
    if (e->Test()) break;
    at = r;
    atSteps++;
    if (!IsTrunk(r->name.Text())) atTrunk = 0;
  }
}

void RcsCkout::Apply(RcsRev *rev, Error *e) {
  const char *s = rev->text.Text();
  const char *end = s + rev->text.Length();
  if (zqdebug.GetLevel(DT_RCS) > 1)
    printf("applying edit for %s: %d bytes at %d\n", rev->name.Text(), (int)rev->text.Length(),
           rev->text.Base() ? (int)(rev->text.Text() - rev->text.Base()) : 0);
  scratch.clear();
  size_t oi = 0;  // the old piece at the cursor
  Piece at = pieces.empty() ? Piece{0, 0, 0} : pieces[0];
  int curLine = 1;

  // Steps the cursor onto the next old piece, or past the last one.
  auto nextPiece = [&] {
    if (++oi < pieces.size())
      at = pieces[oi];
    else
      at.count = 0;
  };

  // Moves whole pieces, or the front of one, to the new table until the
  // cursor stands at line `target`.
  auto advance = [&](int target) -> int {
    while (curLine < target) {
      if (oi >= pieces.size()) return 0;
      int left = target - curLine;
      if (at.count <= left) {
        scratch.push_back(at);
        curLine += at.count;
        nextPiece();
      } else {
        scratch.push_back({at.chunk, at.first, left});
        at.first += left;
        at.count -= left;
        curLine = target;
      }
    }
    return 1;
  };

  while (s < end) {
    const char *cmd = s;
    const char *nl = (const char *)memchr(s, '\n', (size_t)(end - s));
    const char *lineEnd = nl ? nl : end;
    int n = (int)(lineEnd - cmd);
    s = nl ? nl + 1 : end;
    char letter = n ? cmd[0] : 0;
    int line = 0, count = 0;
    if (n > 63 || (letter != 'a' && letter != 'd') ||
        !ParseCommand(cmd + 1, n - 1, &line, &count)) {
      StrBuf text;
      text.Set(cmd, n > 63 ? 63 : n);
      e->Set(ErrRcs::EditBogus) << text;
      return;
    }
    if (zqdebug.GetLevel(DT_RCS) > 2)
      printf("action %c%d,%d curlin %d\n", letter, line, count, curLine);
    if (letter == 'a') {
      // The added lines follow in the script; they must all be there.
      const char *t = s;
      for (int i = 0; i < count; i++) {
        if (t >= end) {
          e->Set(ErrRcs::ParseError) << LineOf(rev->text.Base(), cmd);
          return;
        }
        const char *q = (const char *)memchr(t, '\n', (size_t)(end - t));
        t = q ? q + 1 : end;
      }
      chunks.push_back({s, (long)(t - s), rev->text.Flag(), rev->text.Base(), 0, 0});
      s = t;
      line++;
    }
    if (line < curLine) {
      e->Set(ErrRcs::EditPast);
      return;
    }
    if (!advance(line)) {
      e->Set(ErrRcs::ParseError) << LineOf(rev->text.Base(), cmd);
      return;
    }
    if (letter == 'a') {
      if (count) scratch.push_back({(int)chunks.size() - 1, 0, count});
      continue;
    }
    int left = count;
    while (left > 0) {
      if (oi >= pieces.size()) {
        e->Set(ErrRcs::EditCount);
        return;
      }
      if (at.count <= left) {
        left -= at.count;
        nextPiece();
      } else {
        at.first += left;
        at.count -= left;
        left = 0;
      }
    }
    curLine += count;
  }
  if (oi < pieces.size()) {
    if (at.count) scratch.push_back(at);
    for (size_t i = oi + 1; i < pieces.size(); i++) scratch.push_back(pieces[i]);
  }
  pieces.swap(scratch);
}

// Positions the current piece's chunk at its first line and finds where
// its lines end. Answers 0 when the piece has no bytes.
int RcsCkout::StartPiece() {
  Piece &p = pieces[cur];
  Chunk &c = chunks[p.chunk];
  if (c.line > p.first) {
    c.pos = 0;
    c.line = 0;
  }
  while (c.line < p.first && c.pos < c.len) {
    const char *q = (const char *)memchr(c.text + c.pos, '\n', (size_t)(c.len - c.pos));
    c.pos = q ? q - c.text + 1 : c.len;
    c.line++;
  }
  curPos = c.pos;
  atPending = 0;
  long e = c.pos;
  int lines = 0;
  while (lines < p.count && e < c.len) {
    const char *q = (const char *)memchr(c.text + e, '\n', (size_t)(c.len - e));
    e = q ? q - c.text + 1 : c.len;
    lines++;
  }
  curEnd = e;
  c.pos = e;
  c.line += lines;
  if (zqdebug.GetLevel(DT_RCS) > 2)
    printf("piece lines %d,%d now %d; chunk %d,+%d\n", p.first, p.count, lines, (int)curPos,
           (int)(curEnd - curPos));
  return curEnd > curPos;
}

int RcsCkout::Read(char *buf, int len) {
  int done = 0;
  while (done < len && cur < pieces.size()) {
    if (!started) {
      started = 1;
      if (!StartPiece()) {
        cur++;
        started = 0;
        continue;
      }
    }
    Chunk &c = chunks[pieces[cur].chunk];
    if (c.flag != RCS_DOUBLED) {
      long n = curEnd - curPos;
      if (n > len - done) n = len - done;
      memcpy(buf + done, c.text + curPos, (size_t)n);
      done += (int)n;
      curPos += n;
    } else {
      while (done < len && curPos < curEnd) {
        char ch = c.text[curPos++];
        if (ch == '@') {
          if (atPending) {
            atPending = 0;
            continue;
          }
          atPending = 1;
        } else {
          atPending = 0;
        }
        buf[done++] = ch;
      }
    }
    if (curPos >= curEnd) {
      cur++;
      started = 0;
    }
  }
  return done;
}
