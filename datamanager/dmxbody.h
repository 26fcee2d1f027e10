// A job's field values: one row per field in db.boddate (date fields) or
// db.bodtext (every other field), keyed by job name and field code, each
// value also entered in the index (db.ixdate, db.ixtext) by which jobs are
// searched. DmxBody is the form data of the job form and the reader and
// writer of those rows.
#pragma once

#include "dbrecordarray.h"
#include "dmhandle.h"
#include "spec.h"

class DmxBody : public SpecData {
 public:
  explicit DmxBody(DmHandle *h);
  ~DmxBody() override;

  using SpecData::Get;
  using SpecData::Set;

  // Value `index` of the element: a date element's as a date text
  // ("YYYY/MM/DD hh:mm:ss"), any other's text; the lines of a list
  // element are its values. 0 when there is none.
  int Get(SpecElem *elem, int index, const char **words, const char **comment) override;
  // Adds the value: a date element parses it as a date ("Invalid date
  // '%1'."), any other keeps it as text (the words of a word element
  // joined by blanks; a list element's values become the lines of one
  // value).
  void Set(SpecElem *elem, int index, const char **words, Error *e) override;

  // Empties the body and reads the job's stored rows (read locks).
  void Load(const DmrJob &job, Error *e);
  // Writes what differs from the stored rows, with their index entries.
  // An empty body deletes every row and index entry of the job.
  void Store(const DmrJob &job, Error *e);
  // Removes from both bodies every value both hold; 1 when anything is
  // left on either side.
  int Diff(DmxBody *other);
  // Writes this body's remaining values over the stored body's remaining
  // ones (see Store), under write locks on the body and index tables.
  void WriteChanges(const DmrJob &job, DmxBody *stored, Error *e);

  // Value n of a field code, or null.
  DmrBoddate *FindDate(int code, int n = 0) const;
  DmrBodtext *FindText(int code, int n = 0) const;
  // The first value of the element; missing: null and, when e is given,
  // "Field %1 missing from form.".
  DmrBoddate *GetDateField(const SpecElem *elem, Error *e) const;
  DmrBodtext *GetTextField(const SpecElem *elem, Error *e) const;
  // Adds a value (a date parsed); SetField replaces the first value of the
  // code or adds one.
  void AddField(const SpecElem *elem, const StrPtr &value, Error *e);
  void SetField(const SpecElem *elem, const StrPtr &value, Error *e);
  // The first value through Get, or null (valid until the next call).
  const char *GetValue(SpecElem *elem);

  // Presets ("$user", "$blank", "$now"): at most kMaxPresets.
  void AddPreset(const char *name, const StrPtr &value);
  // A text that is a registered preset name gives its value; any other
  // text is returned unchanged.
  const StrPtr &ExpandPreset(const StrPtr &text) const;

  // Field codes whose values are indexed as one lower-cased word, as a
  // search looks them up: the status field and the select fields of the
  // job specification given here (not owned; may be null).
  void SetSpec(const Spec *s) { spec = s; }
  int IsOneWord(int code) const;

  DbRecordArray &Dates() { return *dates; }
  DbRecordArray &Texts() { return *texts; }
  void Clear();

  static const int kMaxPresets = 10;

 private:
  DmHandle *handle;
  DbRecordArray *dates;
  DbRecordArray *texts;
  const Spec *spec;
  int npresets;
  StrBuf presetNames[kMaxPresets];
  StrBuf presetValues[kMaxPresets];
  StrBuf value;     // what Get and GetValue hand out
  SpecWords split;  // the words Get hands out for several-word elements
};

struct ErrDmx {
  static const ErrorId FieldMissing;  // "Field %1 missing from form."
};
