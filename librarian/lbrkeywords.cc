#include "lbrkeywords.h"

#include <cstring>

#include "datetime.h"

DmKeywordHandle::~DmKeywordHandle() {}

DmKeywords::DmKeywords(int all, const DmKeywordRev *r, DmKeywordHandle *h)
    : allKeywords(all), hasRev(r != nullptr), dm(h) {
  if (r) rev = *r;
}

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

void DmKeywords::AppendRev() {
  value.Append("#");
  if (rev.rev)
    value << rev.rev;
  else
    value.Append("none");
}

StrPtr *DmKeywords::VGetVar(const StrPtr &name) {
  value.Clear();
  enum { ID, DATE, DATETIME, CHANGE, FILE, REVISION, AUTHOR };
  static const struct {
    const char *name;
    int all;  // needs the all-keywords flag
    int what;
  } kNames[] = {
      {"Id", 0, ID},        {"Header", 0, ID},     {"Date", 1, DATE},
      {"DateTime", 1, DATETIME}, {"Change", 1, CHANGE}, {"File", 1, FILE},
      {"Revision", 1, REVISION}, {"Author", 1, AUTHOR},
  };
  int what = -1;
  for (auto &k : kNames)
    if (name == k.name && (!k.all || allKeywords)) what = k.what;
  if (what < 0) return nullptr;
  if (!hasRev) return &value;
  char buf[DateTime::kBufSize];
  switch (what) {
  case ID:
    AppendSafe(rev.depotFile);
    AppendRev();
    break;
  case DATE:
    DateTime(rev.date).FmtDay(buf);
    value.Append(buf);
    break;
  case DATETIME:
    DateTime(rev.date).Fmt(buf);
    value.Append(buf);
    break;
  case CHANGE:
    if (rev.change)
      value << rev.change;
    else
      value.Append("default");
    break;
  case FILE:
    AppendSafe(rev.depotFile);
    break;
  case REVISION:
    AppendRev();
    break;
  case AUTHOR:
    if (dm) {
      StrBuf user;
      Error e;  // a failed lookup shows no author
      if (dm->ChangeUser(rev.change, &user, &e) && !e.Test()) AppendSafe(user);
    }
    break;
  }
  return &value;
}

void DmKeywords::VSetVar(const StrPtr &, const StrPtr &) {}

void DmKeywords::VRemoveVar(const StrPtr &) {}

int DmKeywords::VGetVarX(int, StrPtr &, StrPtr &) { return 0; }
