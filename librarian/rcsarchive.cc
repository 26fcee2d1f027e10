// The in-memory RCS archive: revisions, their strings (mostly references into the mapped archive
// file), revision-number comparison and dates.

#include "rcsarchive.h"

#include <cstdio>
#include <cstring>

#include "datetime.h"
#include "debug.h"
#include "fileexcl.h"
#include "filesys.h"

// Stores an archive's revisions as a list linked by names rather than pointers, and writes that
// list back as RCS text. Lookups compare a stored hash first and start at lastFound, which both
// searching and adding move. Write sends everything through RcsOut, which doubles "@" only in raw
// text and keeps the first write error to itself. RevCmp gives the tree walks in checkout and
// checkin their direction at each revision.
#define RCS_ERR(name, argc, text) \
  const ErrorId ErrRcs::name = {ErrorOf(E_FATAL, argc, EV_FAULT, 2, 0), text}

RCS_ERR(ParseError, 1, "RCS parse error at line %1");
RCS_ERR(EofInAt, 0, "EOF in @ block");
RCS_ERR(TokenTooBig, 0, "token too big");
RCS_ERR(Expected, 2, "expected %1, got %2");
RCS_ERR(ExpOptRev, 0, "expected optional revision");
RCS_ERR(ExpDesc, 0, "expected desc");
RCS_ERR(ExpSemi, 0, "expected ;");
RCS_ERR(ExpEof, 0, "expected EOF");
RCS_ERR(LogNoRev, 0, "log without matching revision");
RCS_ERR(NoSuchRev, 1, "no such revision %1");
RCS_ERR(DupRev, 1, "duplicate revision %1");
RCS_ERR(NoRevAfter, 1, "no revision after %1!");
RCS_ERR(RevMissing, 1, "expected revision %1 missing!");
RCS_ERR(NoSuchBranch, 1, "no such branch %1");
RCS_ERR(Loop, 1, "loop in revision tree at %1");
RCS_ERR(CheckoutFailed, 1, "checkout %1 failed");
RCS_ERR(EditPast, 0, "editLineNumber past currLineNumber");
RCS_ERR(EditCount, 0, "editLineCount bogus in RcsPieceDelete");
RCS_ERR(EditBogus, 1, "editLine '%1' bogus");
RCS_ERR(NoBranchTo, 1, "no branch to revision %1");
RCS_ERR(EmptyAuthor, 0, "Checkin author/state empty!");
RCS_ERR(CheckinFailed, 2, "RCS checkin %1#%2 failed.");
RCS_ERR(DiffFailed, 1, "diff %1 failed");
RCS_ERR(Mangled, 1, "Delta mangled: %1");
RCS_ERR(NoDelete, 1, "Non-existant revision %1 to delete.");
RCS_ERR(MkDir, 1, "can't make directory for %1");
RCS_ERR(Lock, 1, "lock on %1 failed");
RCS_ERR(Commit, 1, "can't commit changes to %1");

// RcsText

RcsText &RcsText::operator=(const RcsText &o) {
  if (this == &o) return *this;
  // Bytes held in o.owned must be copied, since a pointer to them would dangle once o changes or
  // goes. A reference into a mapping copies only the pointer.
  if (o.base || o.ptr != o.owned.Text()) {
    ptr = o.ptr;
    len = o.len;
    flag = o.flag;
    base = o.base;
  } else {
    Set(o.ptr, (int)o.len);
  }
  return *this;
}

void RcsText::Set(const char *p, int n) {
  owned.Set(p, n);
  ptr = owned.Text();
  len = n;
  // Owned bytes count as raw, so PutString doubles each "@" in them.
  flag = RCS_RAW;
  base = nullptr;
}

void RcsText::SetRef(const char *mapBase, const char *p, long n, int f) {
  owned.Clear();
  // A null p reads as an empty string, so n must be 0 with it.
  ptr = p ? p : "";
  len = n;
  flag = f;
  base = mapBase;
}

void RcsText::Content(StrBuf *out) const {
  out->Clear();
  if (flag != RCS_DOUBLED) {
    out->Append(ptr, (int)len);
    return;
  }
  const char *p = ptr, *end = ptr + len;
  while (p < end) {
    const char *at = (const char *)memchr(p, '@', (size_t)(end - p));
    if (!at) {
      out->Append(p, (int)(end - p));
      break;
    }
    // Copies up to and including the "@", then skips one directly after it: "a@@b" gives "a@",
    // then "b". A single "@" is kept.
    out->Append(p, (int)(at - p + 1));
    p = at + 1;
    if (p < end && *p == '@') p++;
  }
}

// RcsRev

int RcsHash(const char *name, int len) {
  // The signed char cast gives the same hash whether or not plain char is signed. For "1.2" h goes
  // 0x31, 0x33e, 0x33d2.
  unsigned h = 0;
  for (int i = 0; i < len; i++) h = (h << 4) ^ (unsigned)(int)(signed char)name[i];
  return (int)h;
}

RcsRev::RcsRev(const StrPtr &n) : removed(0) {
  SetName(n);
}

void RcsRev::SetName(const StrPtr &n) {
  name.Set(n);
  // The hash must follow the name: a name set without it would no longer be found by FindRevision.
  hash = RcsHash(name.Text(), name.Length());
}

// RcsArchive

RcsArchive::RcsArchive() : strict(0), hasExpand(0), lastFound(0) {}

RcsArchive::~RcsArchive() {
  // The archive owns its revisions, including those marked removed.
  for (RcsRev *r : revs) delete r;
}

RcsRev *RcsArchive::FindRevision(const StrPtr &name, Error *e) {
  int h = RcsHash(name.Text(), name.Length());
  int n = (int)revs.size();
  for (int k = 0; k < n; k++) {
    // Starting at the last hit makes lookups in list order short; the modulo wraps round so that
    // the whole list is still searched. An empty list never gets here, so n is not 0.
    int i = (lastFound + k) % n;
    RcsRev *r = revs[i];
    if (r->hash == h && r->name == name) {
      lastFound = i;
      return r;
    }
  }
  e->Set(ErrRcs::NoSuchRev) << name;
  return nullptr;
}

RcsRev *RcsArchive::FollowRevision(RcsRev *rev, Error *e) {
  if (!rev->next.Length()) {
    e->Set(ErrRcs::NoRevAfter) << rev->name;
    return nullptr;
  }
  // A private error swallows "no such revision", so that the caller sees only that an expected one
  // is missing.
  Error fe;
  RcsRev *r = FindRevision(rev->next, &fe);
  if (!r) e->Set(ErrRcs::RevMissing) << rev->next;
  return r;
}

RcsRev *RcsArchive::AddRevision(const StrPtr &name, RcsRev *after) {
  RcsRev *r = new RcsRev(name);
  // Stays 0, the front, when after is null or not in the list. Duplicate names are not looked for
  // here; RcsCkin adds only when RcsFindInsert found no existing revision.
  size_t at = 0;
  // The parser adds each revision after the last one: look from the end,
  // or reading a long trunk takes time quadratic in its length.
  if (after) {
    for (size_t i = revs.size(); i-- > 0;)
      if (revs[i] == after) {
        at = i + 1;
        break;
      }
  }
  revs.insert(revs.begin() + (long)at, r);
  lastFound = (int)at;
  return r;
}

// Writer

static void PutList(RcsOut *out, const RcsList &l, int pairs) {
  for (size_t i = 0; i < l.size(); i++) {
    if (i) out->Put(" ", 1);
    if (pairs) {
      out->Put(l[i].name);
      out->Put(":", 1);
      out->Put(l[i].rev);
    } else {
      // Without pairs, a node gives its name or, if that is empty, its revision.
      out->Put(l[i].name.Length() ? l[i].name : l[i].rev);
    }
  }
}

// The end of the output may still be in out's buffer on return, and write errors are not passed to
// e: the caller flushes and then looks at Err().
void RcsArchive::Write(RcsOut *out, Error *e) {
  if (e->Test()) return;
  out->Put("head     ");
  out->Put(head);
  out->Put(";\n");
  if (branch.Length()) {
    out->Put("branch   ");
    out->Put(branch);
    out->Put(";\n");
  }
  out->Put("access   ");
  PutList(out, access, 0);
  out->Put(";\nsymbols  ");
  PutList(out, symbols, 1);
  out->Put(";\nlocks    ");
  PutList(out, locks, 1);
  out->Put(";");
  if (strict) out->Put(" strict;");
  out->Put("\ncomment  ");
  out->PutString(comment);
  out->Put(";\n");
  if (hasExpand) {
    out->Put("expand   ");
    out->PutString(expand);
    out->Put(";\n");
  }
  out->Put("\n");
  for (RcsRev *r : revs) {
    // The same test stands in the second loop, so that a removed revision leaves neither a header
    // nor a text behind.
    if (r->removed) continue;
    out->Put("\n");
    out->Put(r->name);
    out->Put("\ndate     ");
    out->Put(r->date);
    out->Put(";  author ");
    out->Put(r->author);
    out->Put(";  state ");
    out->Put(r->state);
    out->Put(";\nbranches ");
    for (size_t i = 0; i < r->branches.size(); i++) {
      if (i) out->Put(" ", 1);
      out->Put(r->branches[i].rev);
    }
    out->Put(";\nnext     ");
    out->Put(r->next);
    out->Put(";\n");
  }
  out->Put("\n\ndesc\n");
  out->PutString(desc);
  out->Put("\n");
  for (RcsRev *r : revs) {
    if (r->removed) continue;
    out->Put("\n\n");
    out->Put(r->name);
    out->Put("\nlog\n");
    out->PutString(r->log);
    out->Put("\ntext\n");
    out->PutString(r->text);
    out->Put("\n");
  }
}

// RcsOut

void RcsOut::Put(const char *p, long n) {
  if (str) {
    str->Append(p, (int)n);
    return;
  }
  // Flushing before the append keeps the bytes in order. A block over 65536 always passes this
  // test, so the buffer is empty when the block is written directly.
  if (buf.Length() + n > 65536) Flush();
  if (n > 65536) {
    if (!err.Test()) file->Write(p, (int)n, &err);
    return;
  }
  buf.Append(p, (int)n);
}

void RcsOut::PutString(const RcsText &t) {
  Put("@", 1);
  // Plain and doubled text is already in its stored form and goes out unchanged; doubling it again
  // would alter the content. Raw "a@b" becomes "@a@@b@".
  if (t.Flag() != RCS_RAW) {
    Put(t.Text(), t.Length());
  } else {
    const char *p = t.Text(), *end = p + t.Length();
    while (p < end) {
      const char *at = (const char *)memchr(p, '@', (size_t)(end - p));
      if (!at) {
        Put(p, end - p);
        break;
      }
      Put(p, at - p + 1);
      Put("@", 1);
      p = at + 1;
    }
  }
  Put("@", 1);
}

void RcsOut::Flush() {
  if (str || !buf.Length()) return;
  if (!err.Test()) file->Write(buf.Text(), buf.Length(), &err);
  // Cleared even after a failed write, so the buffer cannot grow without end; the error stays in
  // err.
  buf.Clear();
}

// Revision numbers

static long RevField(const char *&p) {
  // Reads one field and leaves p past its dot. An empty field or one with a non-digit counts as 0.
  // Digits after the ninth significant one are dropped: 1234567890 reads as 123456789.
  long v = 0;
  int digits = 1;
  const char *s = p;
  while (*p && *p != '.') {
    if (*p < '0' || *p > '9')
      digits = 0;
    else if (v < 100000000)
      v = v * 10 + (*p - '0');
    p++;
  }
  if (!digits || p == s) v = 0;
  if (*p == '.') p++;
  return v;
}

// Indexed by the result of RevCmpOf, so the order must match enum RcsRevCmp.
static const char *const kRevCmpNames[] = {"EQUAL",  "MISMATCH", "DOWN", "UP",
                                           "BRANCH", "OUT",      "IN"};

static int RevCmpOf(const char *a, const char *b) {
  int fields = 0;
  for (;;) {
    if (!*a && !*b) return REV_EQUAL;
    if (!*a) return REV_MISMATCH;
    if (!*b) return REV_BRANCH;
    long fa = RevField(a);
    long fb = RevField(b);
    // A "0" field of b followed by more is the magic branch form.
    if (fb == 0 && *b) fb = RevField(b);
    fields++;
    if (fa == fb) continue;
    // The first two fields are the trunk, where the walk from the head goes to lower numbers:
    // "1.2" against "1.5" is REV_DOWN.
    if (fields <= 2) return fa < fb ? REV_DOWN : REV_UP;
    if (fields & 1) return REV_MISMATCH;
    return fa > fb ? REV_OUT : REV_IN;
  }
}

int RevCmp(const char *a, const char *b) {
  int r = RevCmpOf(a, b);
  if (zqdebug.GetLevel(DT_RCS) > 1) printf("rev cmp %s %s: %s\n", a, b, kRevCmpNames[r]);
  return r;
}

// Dates

void RcsDateFormat(int32_t t, char *buf) {
  int f[6];
  if (!LocalTimeSplit(t, f)) {
    // A time that cannot be split is written as the start of 1970, so buf always holds a
    // well-formed date.
    f[0] = 1970;
    f[1] = f[2] = 1;
    f[3] = f[4] = f[5] = 0;
  }
  // 1999 is written as "99", which RcsDateParse turns back into 1999 by adding 1900.
  if (f[0] >= 2000)
    snprintf(buf, 32, "%04d.%02d.%02d.%02d.%02d.%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
  else
    snprintf(buf, 32, "%02d.%02d.%02d.%02d.%02d.%02d", f[0] % 100, f[1], f[2], f[3], f[4], f[5]);
}

void RcsDateNow(char *buf) {
  DateTime now;
  now.SetNow();
  RcsDateFormat(now.Value(), buf);
}

int64_t RcsDateParse(const char *text) {
  // Holds the 19 characters of "2024.01.02.03.04.05" and the terminator; longer text is cut.
  char copy[20];
  snprintf(copy, sizeof copy, "%s", text);
  int f[6] = {0, 0, 0, 0, 0, 0};
  const char *p = copy;
  // Fields missing from a short text stay 0.
  for (int i = 0; i < 6 && *p; i++) f[i] = DateTimeParse(p, '.');
  // Two-digit years are of the 1900s; four-digit years are taken whole.
  if (f[0] < 100) f[0] += 1900;
  int64_t t = 0;
  if (!LocalTimeToTime64(f, &t)) return 0;
  return t;
}
