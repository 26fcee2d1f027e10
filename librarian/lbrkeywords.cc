// The keyword dictionary of one revision: "Id", "Header" and, with all keywords, "Date",
// "DateTime", "Change", "File", "Revision", "Author".

#include "lbrkeywords.h"

#include <cstring>

#include "dbfmt.h"

// Supplies keyword values for one revision, computing each at lookup from the copied revision row,
// or through the handle for the author. VGetVar builds its answer in the shared member value and
// returns a pointer to it, so a caller must use or copy the result before the next lookup. The set
// of names is fixed, so setting, removing and enumerating do nothing.
DmKeywordHandle::~DmKeywordHandle() {}

DmKeywords::DmKeywords(int all, const DmrRev *r, DmKeywordHandle *h)
    : allKeywords(all), hasRev(r != nullptr), dm(h) {
  if (r) rev = *r;
}

// The text "a$b" is appended as "a&#36;b"; text without a "$" is appended in one piece.
void DmKeywords::AppendSafe(const StrPtr &text) {
  const char *p = text.Text(), *end = p + text.Length();
  while (p < end) {
    const char *d = (const char *)memchr(p, '$', (size_t)(end - p));
    if (!d) {
      value.Append(p, (int)(end - p));
      break;
    }
    value.Append(p, (int)(d - p));
    value.Append("&#36;");
    p = d + 1;
  }
}

// Null means the name is unknown or needs the all-keywords flag; a known name with nothing to show
// gives an empty value instead.
StrPtr *DmKeywords::VGetVar(const StrPtr &name) {
  value.Clear();
  enum { ID, DATE, DATETIME, CHANGE, FILE, REVISION, AUTHOR };
  static const struct {
    const char *name;
    int all;  // needs the all-keywords flag
    int what;
  } kNames[] = {
      {"Id", 0, ID},
      {"Header", 0, ID},
      {"Date", 1, DATE},
      {"DateTime", 1, DATETIME},
      {"Change", 1, CHANGE},
      {"File", 1, FILE},
      {"Revision", 1, REVISION},
      {"Author", 1, AUTHOR},
  };
  int what = -1;
  for (auto &k : kNames)
    if (name == k.name && (!k.all || allKeywords)) what = k.what;
  if (what < 0) return nullptr;
  // rev was never filled in this case, so it must not be read below.
  if (!hasRev) return &value;
  switch (what) {
    case ID:
      AppendSafe(rev.REdfile);
      value.Append(FmtRev(rev.RErev));
      break;
    case DATE:
      value.Append(FmtDay(rev.REdate));
      break;
    case DATETIME:
      value.Append(FmtDate(rev.REdate));
      break;
    case CHANGE:
      value.Append(FmtChangeNumber(rev.REchange));
      break;
    case FILE:
      AppendSafe(rev.REdfile);
      break;
    case REVISION:
      value.Append(FmtRev(rev.RErev));
      break;
    case AUTHOR:
      if (dm) {
        StrBuf user;
        Error e;  // a failed lookup shows no author
        if (dm->ChangeUser(rev.REchange, &user, &e) && !e.Test()) AppendSafe(user);
      }
      break;
  }
  return &value;
}

void DmKeywords::VSetVar(const StrPtr &, const StrPtr &) {}

void DmKeywords::VRemoveVar(const StrPtr &) {}

int DmKeywords::VGetVarX(int, StrRef &, StrRef &) {
  return 0;
}
