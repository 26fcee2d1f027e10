// A job's field values in db.boddate and db.bodtext, each also entered in the index (db.ixdate,
// db.ixtext) by which jobs are searched.

#include "dmxbody.h"

#include <cstring>

#include "datetime.h"
#include "dbfmt.h"

// Holds one job's field values in two arrays, dates and texts, and keeps the body tables and the
// search index in step with them. A form fills the arrays through Set and reads them through Get,
// while Load fills them from the tables. Store loads the stored body into a second DmxBody, has
// Diff strip both of what they share, and lets WriteChanges write only the remainder to bodies and
// index. Rows gain their job key only in WriteChanges, so values are compared by field code and
// value alone.
const ErrorId ErrDmx::FieldMissing = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 40),
                                      "Field %1 missing from form."};

namespace {

// Orders under which two bodies are compared value by value.
struct BodyOrders {
  DbRecord date, text;
  // The job key is left out of both orders because rows added from a form have none yet; with it,
  // they would never match the stored ones.
  BodyOrders() {
    date.SetOrder(DmSchema(DBT_BODDATE), "BDattr,BDdate");
    text.SetOrder(DmSchema(DBT_BODTEXT), "BTattr,BTtext");
  }
};

const BodyOrders &Orders() {
  static BodyOrders o;
  return o;
}

// Line n of a text whose lines are separated by newlines.
int NthLine(const StrPtr &text, int n, StrBuf *out) {
  const char *p = text.Text();
  const char *end = p + text.Length();
  for (; n > 0; n--) {
    const char *nl = (const char *)memchr(p, '\n', end - p);
    if (!nl) return 0;
    p = nl + 1;
  }
  if (p == end && text.Length()) return 0;
  const char *nl = (const char *)memchr(p, '\n', end - p);
  out->Set(p, (int)((nl ? nl : end) - p));
  return 1;
}

// The value of one line of an element: the words of a several-word
// element joined as a form writes them, else the first word.
void LineOf(const SpecElem *elem, const char **words, StrBuf *out) {
  out->Clear();
  if (elem->IsWords() && elem->nWords > 1) {
    SpecWords w;
    // Slots past the element's words are set to null, up to and including the one at kMaxWords.
    for (int i = 0; i <= SpecElem::kMaxWords; i++) w.wv[i] = i < elem->nWords ? words[i] : nullptr;
    w.Join(elem->nWords);
    out->Set(w);
  } else if (words[0]) {
    out->Set(words[0]);
  }
}

}  // namespace

DmxBody::DmxBody(DmHandle *h)
    : handle(h),
      dates(new DbRecordArray(DmSchema(DBT_BODDATE))),
      texts(new DbRecordArray(DmSchema(DBT_BODTEXT))),
      spec(nullptr),
      npresets(0) {}

// Frees the two arrays only; spec is not owned.
DmxBody::~DmxBody() {
  delete dates;
  delete texts;
}

void DmxBody::Clear() {
  dates->Clear();
  texts->Clear();
}

// A date is the index-th row of its code, a list is one row holding newline-separated lines, and
// other fields have a row per value. The words point into value or split, so the next Get
// overwrites them.
int DmxBody::Get(SpecElem *elem, int index, const char **words, const char **comment) {
  if (comment) *comment = nullptr;
  words[0] = nullptr;
  if (elem->type == SDT_DATE) {
    DmrBoddate *d = FindDate(elem->code, index);
    if (!d) return 0;
    value.Set(FmtDate(d->BDdate));
  } else if (elem->IsList()) {
    DmrBodtext *t = FindText(elem->code);
    if (!t || !NthLine(t->BTtext, index, &value)) return 0;
  } else {
    DmrBodtext *t = FindText(elem->code, index);
    if (!t) return 0;
    value.Set(t->BTtext);
  }
  if (elem->IsWords() && elem->nWords > 1) {
    // Hand the words back as the form splits them.
    split.Set(value);
    int n = split.Split();
    for (int i = 0; i <= SpecElem::kMaxWords; i++) words[i] = i < n ? split.wv[i] : nullptr;
    return 1;
  }
  words[0] = value.Text();
  words[1] = nullptr;
  return 1;
}

void DmxBody::Set(SpecElem *elem, int index, const char **words, Error *e) {
  if (e->Test()) return;
  StrBuf line;
  LineOf(elem, words, &line);
  if (elem->IsList() && index > 0) {
    DmrBodtext *t = FindText(elem->code);
    if (t) {
      t->BTtext << "\n" << line;
      return;
    }
  }
  AddField(elem, line, e);
}

// The arrays are emptied even when e is already set, so a failed call leaves no values of an
// earlier job behind.
void DmxBody::Load(const DmrJob &job, Error *e) {
  Clear();
  if (e->Test()) return;
  DmLocks locks(handle);
  DbTable *bd = locks.GetDb(DBT_BODDATE, 1, e);
  DbTable *bt = locks.GetDb(DBT_BODTEXT, 1, e);
  if (!bd || !bt) return;

  DmrBoddate dk;
  dk.BDkey.Set(job.JOjob);
  // Positioned by the job alone, the scan starts at the job's first row and ends at the first row
  // of another job.
  bd->Position(&dk);
  for (;;) {
    // Rows are scanned straight into a new array slot; the slot that meets the end or another job
    // is popped again.
    DmrBoddate *d = (DmrBoddate *)dates->New();
    if (!bd->Scan(d, e) || d->BDkey != job.JOjob) {
      dates->Pop();
      break;
    }
  }
  DmrBodtext tk;
  tk.BTkey.Set(job.JOjob);
  bt->Position(&tk);
  for (;;) {
    DmrBodtext *t = (DmrBodtext *)texts->New();
    if (!bt->Scan(t, e) || t->BTkey != job.JOjob) {
      texts->Pop();
      break;
    }
  }
}

// Uses the body up: afterwards it holds only the values that differed from the stored ones, in
// sorted order. Load again before reading the whole job.
void DmxBody::Store(const DmrJob &job, Error *e) {
  if (e->Test()) return;
  DmxBody stored(handle);
  stored.SetSpec(spec);
  stored.Load(job, e);
  if (e->Test()) return;
  if (Diff(&stored)) WriteChanges(job, &stored, e);
}

// Leaves each side with just the values the other lacks, and returns nonzero if there are any.
// With status open stored, closed given and the other fields equal, this side keeps closed and the
// other keeps open. RemoveCommon needs both arrays sorted in the order it is given.
int DmxBody::Diff(DmxBody *other) {
  const BodyOrders &o = Orders();
  dates->Sort(o.date);
  other->dates->Sort(o.date);
  texts->Sort(o.text);
  other->texts->Sort(o.text);
  dates->RemoveCommon(other->dates, o.date);
  texts->RemoveCommon(other->texts, o.text);
  return dates->Count() || texts->Count() || other->dates->Count() || other->texts->Count();
}

// The status is one word even without a spec; other codes need the spec to show them as select
// fields, and are split into words without it.
int DmxBody::IsOneWord(int code) const {
  if (code == kDmJobStatusCode) return 1;
  const SpecElem *el = spec ? spec->Find(code) : nullptr;
  return el && el->type == SDT_SELECT;
}

// REQUIRES: Diff has run on both bodies. The rows here are then the ones to add, those of stored
// the ones to remove, and both text arrays are sorted by code for the index walk below.
void DmxBody::WriteChanges(const DmrJob &job, DmxBody *stored, Error *e) {
  if (e->Test()) return;
  for (int i = 0; i < dates->Count(); i++) ((DmrBoddate *)dates->Get(i))->BDkey.Set(job.JOjob);
  for (int i = 0; i < texts->Count(); i++) ((DmrBodtext *)texts->Get(i))->BTkey.Set(job.JOjob);

  DmLocks locks(handle);
  DbTable *bd = locks.GetDb(DBT_BODDATE, 2, e);
  DbTable *bt = locks.GetDb(DBT_BODTEXT, 2, e);
  DbTable *ix = locks.GetDb(DBT_IXDATE, 2, e);
  if (!bd || !bt || !ix) return;

  DbRecordArray &oldDates = *stored->dates, &oldTexts = *stored->texts;
  // Old rows go before new ones: where a changed value shares its key with the old one, deleting
  // afterwards would remove the new row.
  for (int i = 0; i < oldDates.Count() && !e->Test(); i++) bd->Delete(oldDates.Get(i), e);
  for (int i = 0; i < dates->Count() && !e->Test(); i++) bd->Put(dates->Get(i), e);
  for (int i = 0; i < oldTexts.Count() && !e->Test(); i++) bt->Delete(oldTexts.Get(i), e);
  for (int i = 0; i < texts->Count() && !e->Test(); i++) bt->Put(texts->Get(i), e);

  DmrIxdate row;
  // One index row serves for all the dates, since the job is the same and only date and code
  // change.
  row.IDvalue.Set(job.JOjob);
  for (int i = 0; i < oldDates.Count() && !e->Test(); i++) {
    DmrBoddate *d = (DmrBoddate *)oldDates.Get(i);
    row.IDdate = d->BDdate;
    row.IDattr = d->BDattr;
    ix->Delete(&row, e);
  }
  for (int i = 0; i < dates->Count() && !e->Test(); i++) {
    DmrBoddate *d = (DmrBoddate *)dates->Get(i);
    row.IDdate = d->BDdate;
    row.IDattr = d->BDattr;
    ix->Put(&row, e);
  }

  // Both sides are sorted by code: walk them together.
  int i = 0, k = 0;
  while (!e->Test() && (i < texts->Count() || k < oldTexts.Count())) {
    // The walk relies on Get giving null past the end, which marks the side that has run out.
    DmrBodtext *n = (DmrBodtext *)texts->Get(i);
    DmrBodtext *o = (DmrBodtext *)oldTexts.Get(k);
    // Takes the lower code of the two sides. New codes 105, 105 against old 105, 106 go as a pair
    // for 105, then 105 with only a new value, then 106 with only an old one.
    int code = !n ? o->BTattr : !o ? n->BTattr : (n->BTattr < o->BTattr ? n->BTattr : o->BTattr);
    const StrPtr *nt = n && n->BTattr == code ? &n->BTtext : nullptr;
    const StrPtr *ot = o && o->BTattr == code ? &o->BTtext : nullptr;
    handle->IndexJobWords(nt, ot, code, job.JOjob, e, IsOneWord(code));
    // A code may carry several values: pair them off one by one.
    if (nt) i++;
    if (ot) k++;
  }
}

// n counts only rows of this code, from 0, in array order, which Diff's sorting changes. The
// pointer is into the array, not a copy.
DmrBoddate *DmxBody::FindDate(int code, int n) const {
  for (int i = 0; i < dates->Count(); i++) {
    DmrBoddate *d = (DmrBoddate *)dates->Get(i);
    if (d->BDattr == code && !n--) return d;
  }
  return nullptr;
}

DmrBodtext *DmxBody::FindText(int code, int n) const {
  for (int i = 0; i < texts->Count(); i++) {
    DmrBodtext *t = (DmrBodtext *)texts->Get(i);
    if (t->BTattr == code && !n--) return t;
  }
  return nullptr;
}

// A null e makes this a quiet lookup: a missing field then just returns null.
DmrBoddate *DmxBody::GetDateField(const SpecElem *elem, Error *e) const {
  DmrBoddate *d = FindDate(elem->code);
  if (!d && e) e->Set(ErrDmx::FieldMissing) << elem->tag;
  return d;
}

DmrBodtext *DmxBody::GetTextField(const SpecElem *elem, Error *e) const {
  DmrBodtext *t = FindText(elem->code);
  if (!t && e) e->Set(ErrDmx::FieldMissing) << elem->tag;
  return t;
}

// Adds a row even if the code already has one; SetField is the call that replaces. The date is
// parsed before the row is made, so a bad date adds nothing.
void DmxBody::AddField(const SpecElem *elem, const StrPtr &v, Error *e) {
  if (e->Test()) return;
  if (elem->type == SDT_DATE) {
    DateTime d;
    StrBuf text(v);
    d.Set(text.Text(), e);
    if (e->Test()) return;
    DmrBoddate *r = (DmrBoddate *)dates->New();
    r->BDattr = elem->code;
    r->BDdate = d.Value();
  } else {
    DmrBodtext *r = (DmrBodtext *)texts->New();
    r->BTattr = elem->code;
    r->BTtext.Set(v);
  }
}

// Replaces the first value of the code and leaves further ones alone, or adds the value if there
// is none. A date that does not parse leaves the old one in place.
void DmxBody::SetField(const SpecElem *elem, const StrPtr &v, Error *e) {
  if (e->Test()) return;
  if (elem->type == SDT_DATE) {
    DmrBoddate *d = FindDate(elem->code);
    if (!d) return AddField(elem, v, e);
    DateTime t;
    StrBuf text(v);
    t.Set(text.Text(), e);
    if (!e->Test()) d->BDdate = t.Value();
  } else {
    DmrBodtext *t = FindText(elem->code);
    if (!t) return AddField(elem, v, e);
    t->BTtext.Set(v);
  }
}

// Joins the words Get split back into one text, held in value: the pointer lasts until the next
// Get or GetValue. Null means the field has no value.
const char *DmxBody::GetValue(SpecElem *elem) {
  const char *words[SpecElem::kMaxWords + 1];
  if (!Get(elem, 0, words, nullptr)) return nullptr;
  if (elem->IsWords() && elem->nWords > 1) {
    SpecWords w;
    for (int i = 0; i <= SpecElem::kMaxWords; i++) w.wv[i] = words[i];
    w.Join(elem->nWords);
    value.Set(w);
  }
  return value.Text();
}

// Presets beyond kMaxPresets are ignored. The name must include its leading "$", because
// ExpandPreset compares it with the whole text.
void DmxBody::AddPreset(const char *name, const StrPtr &v) {
  if (npresets >= kMaxPresets) return;
  presetNames[npresets].Set(name);
  presetValues[npresets].Set(v);
  npresets++;
}

// Only a text that is a preset name as a whole is replaced: with $x defined, "$x" expands and "$x
// y" does not. If a name was added twice, the first counts. The result may refer to text itself,
// so text must outlive it.
const StrPtr &DmxBody::ExpandPreset(const StrPtr &text) const {
  if (!text.Length() || text.Text()[0] != '$') return text;
  for (int i = 0; i < npresets; i++)
    if (presetNames[i] == text) return presetValues[i];
  return text;
}
