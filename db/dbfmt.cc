// Field formats: the text forms of the small encoded values held in table columns (file types,
// actions, rights, options, numbers, revisions), their parsers, and the identifier rules.

#include "dbfmt.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "charclass.h"
#include "datetime.h"
#include "md5.h"

// Converts between small stored integers and the words or numbers people read and type. Enumerated
// values go through LookupName and NameOf, where the position in a table is the code; option bits
// go through ParseOptions and FmtOptions, whose rows pair a mask with a value. File types combine
// a base name with modifier letters and have tables of their own. Parsers that take an Error still
// return a usable-looking value on failure, often 0, so callers must test the Error. Most
// formatters return text in the shared buffers that FmtBuf hands out in turn.
#define FMT_ERR(argc) ErrorOf(E_FAILED, argc, EV_USAGE, 2, 0)

const ErrorId ErrFmt::BadName = {FMT_ERR(2), "Invalid %1 '%2'."};
const ErrorId ErrFmt::IdentTooLong = {FMT_ERR(0),
                                      "Identifiers can't be longer than 1024 characters."};
const ErrorId ErrFmt::InitialDash = {FMT_ERR(1), "Initial dash character not allowed in '%1'."};
const ErrorId ErrFmt::EmptyIdent = {FMT_ERR(0), "Empty identifier not allowed."};
const ErrorId ErrFmt::NonPrintable = {FMT_ERR(1), "Non-printable characters not allowed in '%1'."};
const ErrorId ErrFmt::RevChars = {FMT_ERR(1), "Revision chars (@, #) not allowed in '%1'."};
const ErrorId ErrFmt::Wildcards = {FMT_ERR(1), "Wildcards (*, %%x, ...) not allowed in '%s'."};
const ErrorId ErrFmt::Slashes = {FMT_ERR(1), "Slashes (/) not allowed in '%1'."};
const ErrorId ErrFmt::NullDir = {FMT_ERR(1), "Null directory (//) not allowed in '%1'."};
const ErrorId ErrFmt::RelPath = {FMT_ERR(1), "Relative paths (., ..) not allowed in '%1'."};
const ErrorId ErrFmt::Numeric = {FMT_ERR(1), "Purely numeric name not allowed - '%1'."};
const ErrorId ErrFmt::BadOption = {FMT_ERR(2), "Invalid option '%1' in %2 option field."};
const ErrorId ErrFmt::BadChange = {FMT_ERR(1), "Invalid changelist number '%1'."};
const ErrorId ErrFmt::BadMaxResults = {FMT_ERR(1), "Invalid MaxResult number '%1'."};
const ErrorId ErrFmt::BadRevNumber = {FMT_ERR(1), "Invalid revision number '%1'."};
const ErrorId ErrFmt::BadFileType = {FMT_ERR(1),
                                     "Invalid file type '%1'; see 'zq help filetypes'."};
const ErrorId ErrFmt::BadModifier = {
    FMT_ERR(1), "Invalid file type modifier on '%1'; see 'zq help filestypes'."};
const ErrorId ErrFmt::OneStorage = {FMT_ERR(1),
                                    "Only one storage modifier +C +D +F or +S allowed on '%1'."};
const ErrorId ErrFmt::Disallowed = {FMT_ERR(2),
                                    "Disallowed modifier (%1) on '%2'; see 'zq help filetypes'."};

// Both names of a pair share a mask, and the "no" form has value 0 (nocrlf is the exception). For
// mask 2, "clobber" sets the bit, "noclobber" clears it, and formatting finds exactly one of the
// two rows matching.
const DbOption dbClientOptions[] = {
    {"allwrite", 4, 4},       {"noallwrite", 4, 0},    {"clobber", 2, 2},     {"noclobber", 2, 0},
    {"compress", 0x20, 0x20}, {"nocompress", 0x20, 0}, {"locked", 8, 8},      {"unlocked", 8, 0},
    {"modtime", 1, 1},        {"nomodtime", 1, 0},     {"rmdir", 0x40, 0x40}, {"normdir", 0x40, 0},
    {"crlf", 0x710, 0},       {"nocrlf", 0x710, 0x10}, {nullptr, 0, 0},
};
// The five values of the line-end field, mask 0x710, inside the client option bits. "local" and
// "unix" are the same values as "crlf" and "nocrlf" above.
const DbOption dbLineEnds[] = {
    {"local", 0x710, 0},   {"unix", 0x710, 0x10},   {"mac", 0x710, 0x200},
    {"win", 0x710, 0x300}, {"share", 0x710, 0x400}, {nullptr, 0, 0},
};
const DbOption dbLabelOptions[] = {{"locked", 8, 8}, {"unlocked", 8, 0}, {nullptr, 0, 0}};

// In the name tables a name's position is its code, so a new name belongs at the end, just before
// the null; inserting one earlier would renumber the rest.
DbNameTable dbActionNames = {"add", "edit", "delete", "branch", "integrate", "import", nullptr};
DbNameTable dbDepotTypeNames = {"local", "remote", nullptr};
DbNameTable dbChangeStatusNames = {"pending", "submitted", nullptr};
DbNameTable dbOldJobStatusNames = {"open", "closed", "suspended", nullptr};
DbNameTable dbReviewTypeNames = {"review", nullptr};
DbNameTable dbMapFlagNames = {"", "-", "+", nullptr};
// Positions follow DbIntegHow, which is why there are gaps: "theirs" is 4 (INH_COPY_FROM), "yours"
// 6 (INH_IGNORED) and "edit" 12 (INH_EDIT_FROM).
DbNameTable dbHowNames = {"merged", "", "", "", "theirs", "",     "yours",
                          "",       "", "", "", "",       "edit", nullptr};
DbNameTable dbIntegHowNames = {
    "merge from", "merge into",  "branch from", "branch into", "copy from", "copy into", "ignored",
    "ignored by", "delete from", "delete into", "edit into",   "add into",  "edit from", nullptr};

static int NameCount(DbNameTable t) {
  int n = 0;
  while (t[n]) n++;
  return n;
}

// Counts the table first, so a code out of range gives an empty text instead of a read past the
// null.
static const char *NameOf(DbNameTable t, int i) {
  return i >= 0 && i < NameCount(t) ? t[i] : "";
}

// The index moves on before use, so the buffer handed out is the one least recently given. Writers
// must stay within 40 bytes, terminator included.
char *FmtBuf() {
  static char bufs[10][40];
  static int next;
  next = (next + 1) % 10;
  return bufs[next];
}

static const char *Fmt(const char *fmt, int v) {
  char *b = FmtBuf();
  snprintf(b, 40, fmt, v);
  return b;
}

// An unknown name gives an error such as "Invalid action 'foo'." and 0, which is also the code of
// the table's first name.
int LookupName(const StrPtr &text, DbNameTable names, const char *label, Error *e) {
  for (int i = 0; names[i]; i++)
    if (text == names[i]) return i;
  e->Set(ErrFmt::BadName) << label << text;
  return 0;
}

// Stops at the first broken rule in most cases. With IDF_BLANK_TO_UNDERSCORE the text is edited in
// place during the scan, so "a b#c" may be refused after it has become "a_b#c".
void CheckIdentifier(StrBuf &text, int flags, Error *e) {
  if (text.Length() > 1024) {
    e->Set(ErrFmt::IdentTooLong);
    return;
  }
  // 48 is IDF_REVCHARS_OK and IDF_WILDS_OK with no other flag: just the length limit applies, and
  // even control characters pass.
  if (flags == 48) return;
  if (flags & IDF_NAME) {
    if (text.Length() && text.Text()[0] == '-') {
      e->Set(ErrFmt::InitialDash) << text;
      return;
    }
    if (!text.Length()) {
      e->Set(ErrFmt::EmptyIdent);
      return;
    }
  }
  char *s = text.Text();
  int n = text.Length();
  for (int i = 0; i < n; i++) {
    // Unsigned, because isprint is undefined for negative values and bytes from 128 up must fail
    // the c < 128 test to be let through.
    unsigned char c = (unsigned char)s[i];
    // Tabs, newlines and other control characters are refused before the
    // blank rule: only a blank may stand in a name (or become "_").
    if (c < 128 && !isprint(c)) {
      e->Set(ErrFmt::NonPrintable) << text;
      return;
    }
    if (c == ' ') {
      if (flags & IDF_BLANK_TO_UNDERSCORE) s[i] = '_';
      continue;
    }
    if ((c == '@' || c == '#') && !(flags & IDF_REVCHARS_OK)) {
      e->Set(ErrFmt::RevChars) << text;
      return;
    }
    // A single "*" or "%" counts as a wildcard, but dots need three in a row: "a..b" passes and
    // "a...b" does not.
    if ((c == '*' || c == '%' || (c == '.' && i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.')) &&
        !(flags & IDF_WILDS_OK)) {
      e->Set(ErrFmt::Wildcards) << text;
      return;
    }
    if (c != '/') continue;
    if (flags & IDF_NO_SLASH) {
      e->Set(ErrFmt::Slashes) << text;
      return;
    }
    if (flags & IDF_PATH) {
      // The test for i > 0 lets a leading "//" through, as in "//depot/x". A slash at the very end
      // counts as a null directory too.
      if (i > 0 && (i + 1 == n || s[i + 1] == '/')) {
        e->Set(ErrFmt::NullDir) << text;
        continue;
      }
      int dots = 0;
      while (i + 1 + dots < n && dots < 2 && s[i + 1 + dots] == '.') dots++;
      // Checks whether the path component ends after one dot or after two. In "/a/../b" the slash
      // at 2 has two dots behind it; position 4 is a dot, but position 5 is a slash, so the text
      // is refused. "/.x" passes.
      for (int d = 1; d <= dots; d++) {
        int after = i + 1 + d;
        if (after == n || s[after] == '/') {
          e->Set(ErrFmt::RelPath) << text;
          return;
        }
      }
    }
  }
  // Refuses a name made up of digits alone: "123" fails, "123a" passes.
  if ((flags & IDF_NAME) && n) {
    int i = 0;
    while (i < n && isdigit((unsigned char)s[i])) i++;
    if (i == n) e->Set(ErrFmt::Numeric) << text;
  }
}

// n counts the terminator, so 10 gives at most 9 characters; the limit is 128, and n of 0 or less
// gives an empty text. Each whitespace character becomes one blank. There is a single buffer here,
// so the next call overwrites the result.
const char *FmtOneLine(const StrPtr &text, int n) {
  static char buf[128];
  if (n > 128) n = 128;
  int len = n > 0 ? n - 1 : 0;
  if (len > text.Length()) len = text.Length();
  for (int i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text.Text()[i];
    buf[i] = IsCSpace(c) ? ' ' : (char)c;
  }
  buf[len] = 0;
  return buf;
}

const char *FmtInt(int v) {
  return Fmt("%d", v);
}

int ParseOptions(const StrPtr &text, const DbOption *table, const char *label, Error *e) {
  StrBuf copy(text);
  char *words[10];
  int n = StrOps::Words(copy, words, 10);
  int bits = 0;
  // Works from right to left, so the leftmost of two conflicting words wins: "clobber noclobber"
  // clears bit 2, then sets it. Options not named stay 0, and an unknown word returns the bits
  // gathered from the words to its right.
  for (int w = n - 1; w >= 0; w--) {
    const DbOption *o = table;
    while (o->name && strcmp(o->name, words[w])) o++;
    if (!o->name) {
      e->Set(ErrFmt::BadOption) << words[w] << label;
      return bits;
    }
    bits = (bits & ~o->mask) | o->value;
  }
  return bits;
}

void FmtOptions(StrBuf &out, int bits, const DbOption *table) {
  int first = 1;
  for (const DbOption *o = table; o->name; o++) {
    // Compares the whole masked field with the row's value, so rows with value 0 match when their
    // field is clear.
    if ((bits & o->mask) != o->value) continue;
    if (!first) out << " ";
    out << o->name;
    first = 0;
  }
}

int ParseAction(const StrPtr &t, Error *e) {
  return LookupName(t, dbActionNames, "action", e);
}
const char *FmtAction(int a) {
  return NameOf(dbActionNames, a);
}
const char *FmtRcsRev(int n) {
  return Fmt("1.%d", n);
}

// Parses a text of decimal digits only; -1 when it is not one or does not
// fit 31 bits.
static int ParseDigits(const StrPtr &t) {
  if (!t.Length()) return -1;
  long long v = 0;
  for (int i = 0; i < t.Length(); i++) {
    char c = t.Text()[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
    if (v > 0x7FFFFFFF) return -1;
  }
  return (int)v;
}

// 0 stands for "default" and can be given only by that word; a typed "0" is refused. Since an
// error returns 0 as well, test the Error before using the result.
int ParseChangeNumber(const StrPtr &t, Error *e) {
  if (t == "default") return 0;
  int v = ParseDigits(t);
  if (v < 1) {
    e->Set(ErrFmt::BadChange) << t;
    return 0;
  }
  return v;
}

const char *FmtChangeNumber(int n) {
  return n ? Fmt("%d", n) : "default";
}
const char *FmtChange(int n) {
  return n ? Fmt("Change %d", n) : "Default change";
}
const char *FmtChangeLc(int n) {
  return n ? Fmt("change %d", n) : "default change";
}
void SetDateNow(int &field) {
  DateTime d;
  d.SetNow();
  field = d.Value();
}

static const char *FmtDateWith(int t, void (DateTime::*fmt)(char *) const) {
  char tmp[DateTime::kBufSize];
  (DateTime(t).*fmt)(tmp);
  char *b = FmtBuf();
  // Copied out of the local buffer and cut to 39 characters, which with the terminator fills one
  // shared buffer.
  snprintf(b, 40, "%.39s", tmp);
  return b;
}

const char *FmtDate(int t) {
  return FmtDateWith(t, &DateTime::Fmt);
}
const char *FmtDay(int t) {
  return FmtDateWith(t, &DateTime::FmtDay);
}
const char *FmtDateZone(int t) {
  return FmtDateWith(t, &DateTime::FmtTz);
}

int ParseDate(const StrPtr &text, Error *e) {
  DateTime d;
  d.Set(text.Text(), e);
  return d.Value();
}

int ParseDepotType(const StrPtr &t, Error *e) {
  return LookupName(t, dbDepotTypeNames, "depot type", e);
}
const char *FmtDepotType(int t) {
  return NameOf(dbDepotTypeNames, t);
}

void ClearDigest(unsigned char *d) {
  memset(d, 0, 16);
}
int DigestDiffers(const unsigned char *a, const unsigned char *b) {
  return memcmp(a, b, 16) != 0;
}
// A digest of 16 zero bytes, as ClearDigest leaves it, counts as not set.
int DigestIsSet(const unsigned char *d) {
  for (int i = 0; i < 16; i++)
    if (d[i]) return 1;
  return 0;
}
const char *FmtDigest(const unsigned char *d) {
  static const char hex[] = "0123456789ABCDEF";
  char *b = FmtBuf();
  // High half of each byte first, so 0x3A becomes "3A". The 32 digits and the terminator take 33
  // of the buffer's 40 bytes.
  for (int i = 0; i < 16; i++) {
    b[2 * i] = hex[d[i] >> 4];
    b[2 * i + 1] = hex[d[i] & 15];
  }
  b[32] = 0;
  return b;
}

static const char *DomainName(int c, int lower) {
  switch (c) {
    case 'b':
      return lower ? "branch" : "Branch";
    case 'c':
      return lower ? "client" : "Client";
    case 'd':
      return lower ? "depot" : "Depot";
    case 'l':
      return lower ? "label" : "Label";
    case 't':
      return lower ? "typemap" : "Typemap";
  }
  return "";
}
const char *FmtDomainType(int c) {
  return DomainName(c, 0);
}
const char *FmtDomainTypeLc(int c) {
  return DomainName(c, 1);
}

// For clients the line-end field is forced to 0x710, which equals neither 0 nor 0x10, so neither
// "crlf" nor "nocrlf" is printed; FmtLineEnd shows that field. Types other than c, l and b append
// nothing.
void FmtDomainOptions(StrBuf &out, int options, int type) {
  if (type == 'c')
    FmtOptions(out, (options & ~0x710) | 0x710, dbClientOptions);
  else if (type == 'l' || type == 'b')
    FmtOptions(out, options, dbLabelOptions);
}

int ParseDomainOptions(const StrPtr &text, int type, Error *e) {
  if (type == 'c') return ParseOptions(text, dbClientOptions, "client", e);
  if (type == 'l') return ParseOptions(text, dbLabelOptions, "label", e);
  if (type == 'b') return ParseOptions(text, dbLabelOptions, "branch", e);
  return 0;
}

const char *FmtLineEnd(int options) {
  for (const DbOption *o = dbLineEnds; o->name; o++)
    if ((options & o->mask) == o->value) return o->name;
  return "";
}

// Replaces just the line-end field and keeps the other bits: "share" turns options 0x12 into
// 0x402. A single unknown word sets the Error and leaves the field at 0, "local".
int ParseLineEnd(const StrPtr &text, int options, Error *e) {
  int v = ParseOptions(text, dbLineEnds, "lineend", e);
  return (options & ~0x710) | (v & 0x710);
}

// Returns a pointer into path, not a copy: the whole path without a slash, an empty text when it
// ends in one.
const char *PathTail(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

int IsFixClosed(const StrPtr &s) {
  return s == "closed";
}
void SetFixClosed(StrBuf &s) {
  s.Set("closed");
}

int ParseHow(const StrPtr &t, Error *e) {
  return LookupName(t, dbHowNames, "how", e);
}
const char *FmtIntegHow(int how) {
  return NameOf(dbIntegHowNames, how);
}

// Column 0 turns a "from" code into its "into" partner, such as copy from (4) to copy into (5),
// and codes without a partner into merge into (1). Column 1 gives edit into (10), except branch
// from (2), which gives add into (11), and delete from (8), which gives delete into (9). Arguments
// out of range return how unchanged.
int MapHow(int how, int column) {
  static const int map[2][13] = {
      {1, 1, 3, 1, 5, 1, 7, 1, 9, 1, 1, 1, 10},
      {10, 10, 11, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10},
  };
  if (how < 0 || how > 12 || column < 0 || column > 1) return how;
  return map[column][how];
}

// The newer code wins with two exceptions: an ignore keeps what was there, and a merge does not
// replace an earlier edit.
int CombineHow(int acc, int now) {
  if (now == INH_MERGE_FROM && acc == INH_EDIT_FROM) return acc;
  if (now == INH_IGNORED) return acc;
  return now;
}

// The order of the pair matters: merge then copy gives ignored, while copy then merge gives merge.
// A listed pair rewrites *first and returns 1; otherwise *first is untouched and the result is 0.
int CombineResolveHow(int *first, int second) {
  static const int rules[][3] = {
      {INH_MERGE_FROM, INH_COPY_FROM, INH_IGNORED},
      {INH_MERGE_FROM, INH_EDIT_FROM, INH_EDIT_FROM},
      {INH_COPY_FROM, INH_MERGE_FROM, INH_MERGE_FROM},
      {INH_COPY_FROM, INH_COPY_FROM, INH_IGNORED},
      {INH_COPY_FROM, INH_EDIT_FROM, INH_EDIT_FROM},
      {INH_EDIT_FROM, INH_COPY_FROM, INH_IGNORED},
  };
  for (auto &r : rules)
    if (*first == r[0] && second == r[1]) {
      *first = r[2];
      return 1;
    }
  return 0;
}

const char *FmtNumberedName(const char *prefix, int n) {
  char *b = FmtBuf();
  // The prefix is cut to 26 characters so the number, at most 11, is never cut off. "job" with 42
  // gives "job000042".
  snprintf(b, 40, "%.26s%06d", prefix, n);
  return b;
}

const char *FmtOldJobStatus(int s) {
  return NameOf(dbOldJobStatusNames, s);
}
int ParseMapFlagName(const StrPtr &t, Error *e) {
  return LookupName(t, dbMapFlagNames, "flag", e);
}
// The results are positions in dbMapFlagNames, so FmtMapFlag turns them back into the sign.
int ParseMapFlag(StrRef &p) {
  if (p.Length() && p.Text()[0] == '-') {
    p.Advance(1);
    return 1;
  }
  if (p.Length() && p.Text()[0] == '+') {
    p.Advance(1);
    return 2;
  }
  return 0;
}
const char *FmtMapFlag(int f) {
  return NameOf(dbMapFlagNames, f);
}

int ParseMaxResults(const StrPtr &t, Error *e) {
  if (t == "unlimited") return 0;
  int v = ParseDigits(t);
  if (v < 1) {
    e->Set(ErrFmt::BadMaxResults) << t;
    return 0;
  }
  return v;
}
const char *FmtMaxResults(int n) {
  return n ? Fmt("%d", n) : "unlimited";
}

// Maps codes 1 to 7 to rights masks, for example 2 to 31 (write) and 3 to 127 (super). Other codes
// give 0, no rights.
int ConvertOldPermission(int code) {
  static const int map[] = {0, 7, 31, 127, 1, 39, 15, 3};
  return code >= 1 && code <= 7 ? map[code] : 0;
}

// The mask column holds the rights; the value column is not read. A plain name includes lower
// rights, so "write" is 1+2+4+8+16 = 31, while "=write" is the single bit 16.
static const DbOption rights[] = {
    {"none", 0, 0},    {"list", 1, 0},    {"read", 7, 0},  {"write", 31, 0},
    {"super", 127, 0}, {"review", 39, 0}, {"open", 15, 0}, {"=read", 2, 0},
    {"=branch", 4, 0}, {"=write", 16, 0}, {"=open", 8, 0}, {nullptr, 0, 0},
};

int ParsePermission(const StrPtr &t, Error *e) {
  for (const DbOption *r = rights; r->name; r++)
    if (t == r->name) return r->mask;
  e->Set(ErrFmt::BadName) << "permission" << t;
  return 0;
}

// Needs an exact match, so a combination without a row of its own shows as "none".
const char *FmtPermission(int mask) {
  for (const DbOption *r = rights; r->name; r++)
    if (r->mask == mask) return r->name;
  return "none";
}

// Unlike change numbers, a typed "0" is accepted here and means the same as "none".
int ParseRevNumber(const StrPtr &t, Error *e) {
  if (t == "none") return 0;
  int v = ParseDigits(t);
  if (v < 0) {
    e->Set(ErrFmt::BadRevNumber) << t;
    return 0;
  }
  return v;
}
const char *FmtRevNumber(int n) {
  return n ? Fmt("%d", n) : "none";
}
const char *FmtRev(int n) {
  return n ? Fmt("#%d", n) : "#none";
}
// low is exclusive and high inclusive: 2 and 5 give "#3,#5", while 4 and 5 give just "#5".
const char *FmtRevRange(int low, int high) {
  if (high == low + 1) return FmtRev(high);
  char *b = FmtBuf();
  snprintf(b, 40, "#%d,#%d", low + 1, high);
  return b;
}
int ParseReviewType(const StrPtr &t, Error *e) {
  return LookupName(t, dbReviewTypeNames, "review type", e);
}
const char *FmtReviewType(int t) {
  return NameOf(dbReviewTypeNames, t);
}
int ParseChangeStatus(const StrPtr &t, Error *e) {
  return LookupName(t, dbChangeStatusNames, "status", e);
}
const char *FmtChangeStatus(int s) {
  return NameOf(dbChangeStatusNames, s);
}

// File types

struct TypeName {
  const char *name;
  int value;
};

// Order matters to FmtFileType, which takes the first row whose 0x0D00 bits fit as its base. Plain
// names such as "text" and "binary" must therefore stay ahead of their variants.
static const TypeName typeNames[] = {
    {"text", 0x0000},     {"binary", 0x0103},   {"symlink", 0x0400}, {"unicode", 0x0800},
    {"resource", 0x0503}, {"tempobj", 0x1104},  {"apple", 0x0D03},   {"ltext", 0x0001},
    {"ctext", 0x0003},    {"ktext", 0x0020},    {"ttext", 0x0002},   {"xtext", 0x0200},
    {"cxtext", 0x0203},   {"xltext", 0x0201},   {"kxtext", 0x0220},  {"ubinary", 0x0101},
    {"tbinary", 0x0102},  {"uxbinary", 0x0301}, {"xbinary", 0x0303}, {"uresource", 0x0501},
    {"xtempobj", 0x1304}, {nullptr, 0},
};

struct TypeModifier {
  char letter;
  int mask;
  int value;
};

// Parsing takes the first row for a letter, so "+k" sets 0x20. A field of 0x10 matches the second
// k row and the o row and prints as "ko"; read back, k sets 0x20 and o then replaces it with 0x10,
// so k must stay ahead of o.
static const TypeModifier typeMods[] = {
    {'C', 0x000F, 3},    {'D', 0x000F, 0},      {'F', 0x000F, 1},      {'S', 0x000F, 4},
    {'T', 0x000F, 2},    {'k', 0x0030, 0x20},   {'k', 0x0030, 0x10},   {'o', 0x0030, 0x10},
    {'l', 0x0040, 0x40}, {'m', 0x2000, 0x2000}, {'w', 0x1000, 0x1000}, {'x', 0x0200, 0x0200},
    {0, 0, 0},
};

struct TypeForbidden {
  int mask;
  int value;
  const char *name;
};

static const TypeForbidden typeForbidden[] = {
    {0x0F00, 0x0600, "executable symlinks"},
    {0x0F00, 0x0700, "executable resource forks"},
    {0, 0, nullptr},
};

// Splits at the first "+" and applies the letters from left to right. "binary+Sw" starts at
// 0x0103, S makes it 0x0104 and w 0x1104, the same value as "tempobj". An unknown base name
// returns 0; a bad modifier returns the base type's value.
int ParseFileType(const StrPtr &text, Error *e) {
  const char *plus = (const char *)memchr(text.Text(), '+', text.Length());
  StrBuf base;
  base.Set(text.Text(), plus ? (int)(plus - text.Text()) : text.Length());
  const TypeName *n = typeNames;
  while (n->name && base != n->name) n++;
  if (!n->name) {
    e->Set(ErrFmt::BadFileType) << text;
    return 0;
  }
  int type = n->value;
  int storage = 0;
  for (const char *p = plus ? plus + 1 : text.End(); p < text.End(); p++) {
    const TypeModifier *m = typeMods;
    while (m->letter && m->letter != *p) m++;
    if (!m->letter) {
      e->Set(ErrFmt::BadModifier) << text;
      return n->value;
    }
    if (m->mask == 0x000F) {
      // Needs its own flag: the base type already carries a storage value and +D stores 0, so type
      // cannot show whether a storage letter was given.
      if (storage) {
        e->Set(ErrFmt::OneStorage) << text;
        return n->value;
      }
      storage = 1;
    }
    type = (type & ~m->mask) | m->value;
  }
  // Tested on the finished value, so "symlink+x" (0x0400 with 0x0200, giving 0x0600) is refused.
  for (const TypeForbidden *f = typeForbidden; f->name; f++)
    if ((type & f->mask) == f->value) {
      e->Set(ErrFmt::Disallowed) << f->name << text;
      return n->value;
    }
  return type;
}

// An exact value prints its plain name. Otherwise a base is chosen and letters are added for
// fields that differ from it: 0x0202 prints as "text+Tx", and 0x0100 as "binary+D". Kind bits that
// fit no row print "unset".
void FmtFileType(StrBuf &out, int type) {
  for (const TypeName *n = typeNames; n->name; n++)
    if (n->value == type) {
      out << n->name;
      return;
    }
  const TypeName *b = typeNames;
  while (b->name && (b->value & 0x0D00) != (type & 0x0D00)) b++;
  if (!b->name) {
    out << "unset";
    return;
  }
  out << b->name << "+";
  for (const TypeModifier *m = typeMods; m->letter; m++) {
    int field = type & m->mask;
    if (field != (b->value & m->mask) && field == m->value) out.Append(&m->letter, 1);
  }
}

const char *FmtFileType(int type) {
  StrBuf s;
  FmtFileType(s, type);
  char *b = FmtBuf();
  snprintf(b, 40, "%s", s.Text());
  return b;
}

// Builds two characters, a hex digit for the kind and a digit for the line end. The mask 0x2
// carries over the bit that +x sets, so with line end 0x10 "text" gives "91" and "xtext" gives
// "B1".
const char *ClientTypeCode(int type, int lineEnd, int forceText) {
  int nibble = (type & 0x0F00) >> 8;
  if (lineEnd == 0x10 && !(type & (0x100 | 0x400 | 0x800))) nibble = (nibble & 0x2) | 9;
  if (forceText) {
    if ((type & 0x0D00) == 0x100)
      nibble = (nibble & 0x2) | 9;
    else if ((type & 0x0F00) >= 0xD00)
      nibble = (nibble & 0x2) | 0xC;
  }
  char *b = FmtBuf();
  b[0] = "0123456789ABCDEF"[nibble & 15];
  switch (lineEnd) {
    case 0x200:
      b[1] = '2';
      break;
    case 0x10:
      b[1] = '1';
      break;
    case 0x300:
      b[1] = '3';
      break;
    case 0x400:
      b[1] = '4';
      break;
    default:
      b[1] = '0';
      break;
  }
  b[2] = 0;
  return b;
}

// A text is kept as it is only when it already is a stored digest (32
// hexadecimal digits), is empty, or is the "******" mask that forms show
// in place of the stored password.
static int IsDigestText(const StrPtr &t) {
  if (t.Length() != 32) return 0;
  for (int i = 0; i < 32; i++)
    if (HexDigitValue(t.Text()[i]) < 0) return 0;
  return 1;
}

void HashPassword(StrBuf &pw) {
  // Empty text is skipped because MD5 of no input is a digest like others, and the field would
  // stop being empty.
  if (!pw.Length() || pw == "******" || IsDigestText(pw)) return;
  MD5 md5;
  md5.Update(pw);
  StrBuf hex;
  md5.Final(hex);
  pw.Swap(hex);
}
