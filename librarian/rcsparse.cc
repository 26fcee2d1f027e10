// The RCS file reader: a lexer over the mapped bytes and the grammar of
// the header, the revision blocks and the deltatexts.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "debug.h"
#include "rcsarchive.h"
#include "readfile.h"

namespace {

enum Tok {
  T_EOF,
  T_SEMI,
  T_COLON,
  T_AT,
  T_COMMA,
  T_HEAD,
  T_ACCESS,
  T_SYMBOLS,
  T_LOCKS,
  T_STRICT,
  T_COMMENT,
  T_DATE,
  T_BRANCHES,
  T_AUTHOR,
  T_STATE,
  T_NEXT,
  T_DESC,
  T_LOG,
  T_TEXT,
  T_NAME,
  T_STRING,
  T_REV,
  T_BRANCH,
  T_EXPAND,
  T_FORMAT,
  T_EXT
};

const char *const kTokNames[] = {
    "EOF",    ";",       ":",        "@",        ",",      "head",   "access", "symbols", "locks",
    "strict", "comment", "date",     "branches", "author", "state",  "next",   "desc",    "log",
    "text",   "name",    "<string>", "<rev>",    "branch", "expand", "format", "ext"};

// Ordered by decreasing length; a search stops at the first row shorter
// than the word.
struct Keyword {
  const char *name;
  int len;
  Tok tok;
};
const Keyword kKeywords[] = {
    {"branches", 8, T_BRANCHES}, {"symbols", 7, T_SYMBOLS}, {"comment", 7, T_COMMENT},
    {"strict", 6, T_STRICT},     {"branch", 6, T_BRANCH},   {"author", 6, T_AUTHOR},
    {"access", 6, T_ACCESS},     {"expand", 6, T_EXPAND},   {"format", 6, T_FORMAT},
    {"state", 5, T_STATE},       {"locks", 5, T_LOCKS},     {"text", 4, T_TEXT},
    {"next", 4, T_NEXT},         {"head", 4, T_HEAD},       {"desc", 4, T_DESC},
    {"date", 4, T_DATE},         {"ext", 3, T_EXT},         {"log", 3, T_LOG},
    {nullptr, -1, T_EOF},
};

inline int IsSpace(unsigned char c) {
  return (c >= 8 && c <= 13) || c == ' ';
}

class RcsLexer {
 public:
  RcsLexer(const char *base, long size) : base(base), p(base), end(base + size) {}

  // The next token; words and strings are left in word / str.
  Tok Next(Error *e);
  // Reads the next token and wants it to be `want`.
  int Expect(Tok want, Error *e) {
    Tok t = Next(e);
    if (e->Test()) return 0;
    if (t == want) return 1;
    e->Set(ErrRcs::Expected) << kTokNames[want] << kTokNames[t];
    return 0;
  }
  int Line() const {
    int n = 1;
    for (const char *q = base; q < p && (q = (const char *)memchr(q, '\n', (size_t)(p - q))); q++)
      n++;
    return n;
  }

  const char *base;
  const char *p;
  const char *end;
  StrBuf word;
  RcsText str;

 private:
  Tok String(Error *e);
  Tok Counted(Error *e);
};

Tok RcsLexer::Next(Error *e) {
  while (p < end && IsSpace((unsigned char)*p)) p++;
  if (p >= end) return T_EOF;
  switch (*p) {
    case ';':
      p++;
      return T_SEMI;
    case ':':
      p++;
      return T_COLON;
    case ',':
      p++;
      return T_COMMA;
    case '@':
      p++;
      return String(e);
    case '%':
      p++;
      return Counted(e);
  }
  const char *s = p;
  while (p < end && !IsSpace((unsigned char)*p) && *p != ':' && *p != ';' && *p != '@') p++;
  int n = (int)(p - s);
  if (n >= 128) {
    e->Set(ErrRcs::TokenTooBig);
    return T_EOF;
  }
  word.Set(s, n);
  int rev = 1;
  for (int i = 0; i < n && rev; i++)
    if (!(s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) rev = 0;
  if (rev) return T_REV;
  if (n <= 8) {
    for (const Keyword *k = kKeywords; k->len >= n; k++)
      if (k->len == n && !memcmp(k->name, s, (size_t)n)) return k->tok;
  }
  return T_STRING;
}

Tok RcsLexer::String(Error *e) {
  const char *s = p;
  int flag = RCS_PLAIN;
  for (;;) {
    const char *at = (const char *)memchr(p, '@', (size_t)(end - p));
    if (!at) {
      p = end;
      e->Set(ErrRcs::EofInAt);
      return T_EOF;
    }
    if (at + 1 < end && at[1] == '@') {
      flag = RCS_DOUBLED;
      p = at + 2;
      continue;
    }
    str.SetRef(base, s, at - s, flag);
    p = at + 1;
    return T_AT;
  }
}

Tok RcsLexer::Counted(Error *e) {
  // The length runs to the end of its line, at most 31 bytes.
  char num[32];
  int n = 0;
  while (p < end && *p != '\n' && n < 31) num[n++] = *p++;
  if (p >= end || *p != '\n') {
    e->Set(ErrRcs::EofInAt);
    return T_EOF;
  }
  p++;
  num[n] = 0;
  long len = 0;
  for (int i = 0; i < n; i++) {
    if (num[i] < '0' || num[i] > '9' || len > end - p) {
      e->Set(ErrRcs::EofInAt);
      return T_EOF;
    }
    len = len * 10 + (num[i] - '0');
  }
  if (!n || len > end - p) {
    e->Set(ErrRcs::EofInAt);
    return T_EOF;
  }
  // Raw bytes: an "@" among them is doubled when the string is written
  // back in "@" form, which is the only form the writer has.
  str.SetRef(base, p, len, memchr(p, '@', (size_t)len) ? RCS_RAW : RCS_PLAIN);
  p += len;
  return T_AT;
}

void Trace(const char *what, const StrPtr &s) {
  if (zqdebug.GetLevel(DT_RCS) > 3) printf(": %s: %s\n", what, s.Text());
}

void Trace(const char *what, const RcsText &t) {
  if (zqdebug.GetLevel(DT_RCS) > 3) printf(": %s: %d bytes\n", what, (int)t.Length());
}

// What a list holds, which is what the writer writes back of it: access
// names, symbol and lock pairs, branch revisions.
enum RcsListKind { LIST_NAMES, LIST_PAIRS, LIST_REVS };

// Whether the last node is one the writer can write back.
int Whole(const RcsList *list, RcsListKind kind) {
  if (list->empty()) return 1;
  const RcsListNode &n = list->back();
  switch (kind) {
    case LIST_NAMES:
      return n.name.Length() && !n.rev.Length();
    case LIST_PAIRS:
      return n.name.Length() && n.rev.Length();
    case LIST_REVS:
      return !n.name.Length() && n.rev.Length();
  }
  return 0;
}

// A list up to its ";". A node the writer could not write back as read
// (a symbol without its revision, a name among branches) is an error:
// written out it would be lost or make an archive that does not parse.
void ReadList(RcsLexer &lx, RcsList *list, RcsListKind kind, Error *e) {
  int lastWasName = 0;
  for (;;) {
    Tok t = lx.Next(e);
    if (e->Test()) return;
    if (t == T_SEMI || t == T_STRING || t == T_COMMA) {
      if (!Whole(list, kind)) {
        e->Set(ErrRcs::Expected) << kTokNames[kind == LIST_PAIRS ? T_COLON : T_SEMI]
                                 << kTokNames[t];
        return;
      }
      if (t != T_SEMI && kind == LIST_REVS) {
        e->Set(ErrRcs::Expected) << kTokNames[T_REV] << kTokNames[t];
        return;
      }
    }
    switch (t) {
      case T_SEMI:
        return;
      case T_STRING:
        list->emplace_back();
        list->back().name.Set(lx.word);
        lastWasName = 1;
        continue;
      case T_REV:
        if (lastWasName) {
          list->back().rev.Set(lx.word);
        } else {
          list->emplace_back();
          list->back().rev.Set(lx.word);
        }
        break;
      case T_COLON:
        if (!lx.Expect(T_REV, e)) return;
        if (list->empty()) list->emplace_back();
        list->back().rev.Set(lx.word);
        break;
      case T_COMMA:
        if (!lx.Expect(T_STRING, e)) return;
        list->emplace_back();
        list->back().name.Set(lx.word);
        lastWasName = 1;
        continue;
      default:
        e->Set(ErrRcs::ExpSemi);
        return;
    }
    lastWasName = 0;
    if (!Whole(list, kind) && (kind != LIST_PAIRS || !list->back().name.Length())) {
      e->Set(ErrRcs::Expected) << kTokNames[kind == LIST_REVS ? T_SEMI : T_STRING]
                               << kTokNames[T_REV];
      return;
    }
  }
}

// A word or string value then ";".
int ReadString(RcsLexer &lx, RcsText *out, Error *e) {
  if (!lx.Expect(T_AT, e)) return 0;
  *out = lx.str;
  return 1;
}

// `seen` holds the revision numbers read so far: a number given twice
// would leave two deltas of one name that no writer can tell apart.
void ReadRevision(RcsLexer &lx, RcsArchive *a, std::unordered_set<std::string> *seen, Error *e) {
  if (!seen->insert(std::string(lx.word.Text(), lx.word.Length())).second) {
    e->Set(ErrRcs::DupRev) << lx.word;
    return;
  }
  RcsRev *r = a->AddRevision(lx.word, a->RevCount() ? a->Rev(a->RevCount() - 1) : nullptr);
  if (zqdebug.GetLevel(DT_RCS) > 1) printf("rev %s = %x\n", r->name.Text(), r->hash);
  if (!lx.Expect(T_DATE, e) || !lx.Expect(T_REV, e)) return;
  r->date.Set(lx.word);
  Trace("date", r->date);
  if (!lx.Expect(T_SEMI, e) || !lx.Expect(T_AUTHOR, e) || !lx.Expect(T_STRING, e)) return;
  r->author.Set(lx.word);
  Trace("author", r->author);
  if (!lx.Expect(T_SEMI, e) || !lx.Expect(T_STATE, e) || !lx.Expect(T_STRING, e)) return;
  r->state.Set(lx.word);
  Trace("state", r->state);
  if (!lx.Expect(T_SEMI, e) || !lx.Expect(T_BRANCHES, e)) return;
  ReadList(lx, &r->branches, LIST_REVS, e);
  if (e->Test() || !lx.Expect(T_NEXT, e)) return;
  Tok t = lx.Next(e);
  if (e->Test()) return;
  if (t == T_REV) {
    r->next.Set(lx.word);
    Trace("next", r->next);
    t = lx.Next(e);
    if (e->Test()) return;
  }
  if (t != T_SEMI) e->Set(ErrRcs::Expected) << kTokNames[T_SEMI] << kTokNames[t];
}

void ReadHeader(RcsLexer &lx, RcsArchive *a, Error *e) {
  if (zqdebug.GetLevel(DT_RCS) > 1) printf("*** - archive header - ***\n");
  std::unordered_set<std::string> seen;
  for (;;) {
    Tok t = lx.Next(e);
    if (e->Test()) return;
    switch (t) {
      case T_HEAD:
        if (!lx.Expect(T_REV, e)) return;
        a->head.Set(lx.word);
        Trace("head", a->head);
        if (!lx.Expect(T_SEMI, e)) return;
        break;
      case T_BRANCH:
        t = lx.Next(e);
        if (e->Test()) return;
        if (t == T_REV) {
          a->branch.Set(lx.word);
          t = lx.Next(e);
          if (e->Test()) return;
        }
        if (t != T_SEMI) {
          e->Set(ErrRcs::ExpOptRev);
          return;
        }
        break;
      case T_ACCESS:
        ReadList(lx, &a->access, LIST_NAMES, e);
        break;
      case T_SYMBOLS:
        ReadList(lx, &a->symbols, LIST_PAIRS, e);
        break;
      case T_LOCKS:
        ReadList(lx, &a->locks, LIST_PAIRS, e);
        break;
      case T_STRICT:
        a->strict = 1;
        lx.Expect(T_SEMI, e);
        break;
      case T_COMMENT:
        if (ReadString(lx, &a->comment, e)) lx.Expect(T_SEMI, e);
        Trace("comment", a->comment);
        break;
      case T_EXPAND:
        if (ReadString(lx, &a->expand, e)) lx.Expect(T_SEMI, e);
        a->hasExpand = 1;
        break;
      case T_FORMAT:
        if (lx.Expect(T_STRING, e)) lx.Expect(T_SEMI, e);
        break;
      case T_EXT: {
        RcsText dropped;
        ReadString(lx, &dropped, e);
        break;
      }
      case T_REV:
        ReadRevision(lx, a, &seen, e);
        break;
      case T_DESC:
        // Without a head the archive could not be written back: the
        // writer's "head ;" is refused above.
        if (!a->head.Length()) {
          e->Set(ErrRcs::Expected) << kTokNames[T_HEAD] << kTokNames[T_DESC];
          return;
        }
        ReadString(lx, &a->desc, e);
        Trace("desc", a->desc);
        return;
      default:
        e->Set(ErrRcs::ExpDesc);
        return;
    }
    if (e->Test()) return;
  }
}

}  // namespace

void RcsArchive::Parse(ReadFile *file, int headOnly, Error *e) {
  if (e->Test()) return;
  RcsLexer lx(file->Text() ? file->Text() : "", file->Size());
  ReadHeader(lx, this, e);
  if (!e->Test() && zqdebug.GetLevel(DT_RCS) > 1) printf("*** - revision logs - ***\n");
  while (!e->Test()) {
    Tok t = lx.Next(e);
    if (e->Test() || t == T_EOF) break;
    if (t != T_REV) {
      e->Set(ErrRcs::ExpEof);
      break;
    }
    Error fe;
    RcsRev *r = FindRevision(lx.word, &fe);
    if (!r) {
      e->Set(ErrRcs::LogNoRev);
      break;
    }
    if (!lx.Expect(T_LOG, e) || !ReadString(lx, &r->log, e)) break;
    Trace("log", r->log);
    if (!lx.Expect(T_TEXT, e) || !ReadString(lx, &r->text, e)) break;
    Trace("text", r->text);
    if (headOnly && r->name == head) break;
  }
  if (e->Test()) e->Set(ErrRcs::ParseError) << lx.Line();
}
