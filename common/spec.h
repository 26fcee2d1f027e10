// Form definitions (Spec, SpecElem), the binding of a form to its data
// (SpecData, SpecDataTable) and the form's messages (ErrSpec).
//
// A definition is a one-line string of fields, each its tag and items,
// each item introduced by ';', the field closed by ";;":
//   "Change;rq;ro;len:10;;Jobs;type:wlist;words:2;len:32;code:8;;"
// The form text itself is read by Spec::Parse and written by Spec::Format
// (specparse.cc).
#pragma once

#include "error.h"
#include "strbuf.h"
#include "strdict.h"

class SpecData;

// Field types; the values are part of what callers and stored data see.
enum SpecType {
  SDT_WORD = 0,
  SDT_WLIST = 1,
  SDT_SELECT = 2,
  SDT_LINE = 3,
  SDT_LLIST = 4,
  SDT_DATE = 5,
  SDT_TEXT = 6,
  SDT_BULK = 7,
};

// Field options.
enum SpecOpt {
  SDO_OPTIONAL = 0,
  SDO_DEFAULT = 1,
  SDO_REQUIRED = 2,
  SDO_ONCE = 3,
  SDO_ALWAYS = 4,
};

// One field of a form.
class SpecElem {
 public:
  // Most words a word or wlist line may hold (the size of SpecWords).
  static const int kMaxWords = 10;

  SpecElem();

  int IsList() const { return type == SDT_WLIST || type == SDT_LLIST; }
  int IsText() const { return type == SDT_TEXT || type == SDT_BULK; }
  // Values of these types are split into nWords words.
  int IsWords() const { return type == SDT_WORD || type == SDT_WLIST || type == SDT_SELECT; }

  // By name, exact and case-sensitive. An unknown name sets FieldTypeBad
  // or FieldOptBad and leaves the field as it was. SetOpt also sets rq for
  // "required" and ro for "once" and "always".
  void SetType(const char *name, Error *e);
  void SetOpt(const char *name, Error *e);
  const char *FmtType() const;
  const char *FmtOpt() const;

  // For a select field with values: 1 when value is one of them ignoring
  // case (value then takes the choice's own spelling), else 0. Any other
  // field accepts every value.
  int CheckValue(StrBuf &value) const;

  // Appends this field's definition text; the code is written only when it
  // differs from index.
  void Encode(StrBuf *out, int index) const;
  // Reads one field from in and advances in past it. A bad type or option
  // name, or a word count outside 1 to kMaxWords, sets e.
  void Decode(StrRef *in, Error *e);

  int type;
  StrBuf tag;      // matched ignoring case
  StrBuf preset;   // "pre"
  StrBuf values;   // "val": a select field's choices, '/'-separated
  int code;        // identifies the field to its SpecData
  StrBuf scratch;  // free for the element's users
  int nWords;      // words of a word, wlist or select line
  int maxLength;   // "len"; 0 for none
  int opt;
  unsigned char rq;  // required
  unsigned char ro;  // read-only
  int index;         // position in the form definition
};

// A form definition: the comment printed at the head of the form, then the
// fields in order. Owns its fields.
class Spec {
 public:
  Spec();
  // Decodes a definition that is a program constant: a bad one reports and
  // ends the process.
  Spec(const char *definition, const char *comment);
  virtual ~Spec();
  Spec(const Spec &) = delete;
  Spec &operator=(const Spec &) = delete;

  // A new field with the given tag, code and index equal to its position,
  // type word, option optional, one word, no flags, no limits.
  SpecElem *Add(const StrPtr &tag);
  int Count() const { return elems.Count(); }
  SpecElem *Get(int i) const { return (SpecElem *)elems.Get(i); }

  // The first field with that code (or tag, ignoring case); none gives
  // null and, when e is given, FieldBadIndex (or FieldUnknown).
  SpecElem *Find(int code, Error *e = nullptr) const;
  SpecElem *Find(const StrPtr &tag, Error *e = nullptr) const;

  // out becomes the definition string of every field.
  void Encode(StrBuf *out) const;
  // Appends the fields that in describes; stops at the first error.
  void Decode(StrPtr *in, Error *e);

  // The comment is held as a copy.
  void SetComment(const StrPtr &c) { comment.Set(c); }
  const StrPtr &GetComment() const { return comment; }

  // Parses form text (modified in place, ended by a NUL) into data. With
  // validate set, select values must be among the field's choices. Required
  // fields are checked either way. On error, "Error detected at line %1."
  // follows the cause; values already handed to data stay there.
  void Parse(char *text, SpecData *data, Error *e, int validate);
  // out becomes the form text of data.
  void Format(SpecData *data, StrBuf *out);
  // One variable per value: list values as tag0, tag1, ..., other fields
  // under the tag.
  void Format(SpecData *data, StrDict *dict);

  // Sets e when value, written as one line of a list or line field, would
  // not read back unchanged although it is printable and free of '#' (what
  // the identifier rules for paths already refuse): a double quote opens a
  // quoted stretch that runs on past the line, and blanks at either end
  // are dropped. Names that forms must carry back (the depot path of an
  // opened file) are checked with it before they are stored.
  static void CheckFormValue(const StrPtr &value, Error *e);

 private:
  StrBuf comment;
  VarArray elems;
  StrBuf decoding;  // the definition text being decoded
};

// A line buffer and the words it splits into, at most SpecElem::kMaxWords,
// with a null after the last.
class SpecWords : public StrBuf {
 public:
  SpecWords();

  // Splits the buffer in place at white space. A word that begins with '"'
  // runs to the next '"' (or the end) and loses both quotes. Returns the
  // count, at most kMaxWords; Overflow() tells whether words were left over.
  int Split();
  int Overflow() const { return overflow; }
  // Appends wv[0] to wv[n-1] separated by one blank, quoting a word that is
  // empty or holds a blank or tab. Stops at the first null word and never
  // reads past kMaxWords.
  void Join(int n);
  // Sets every word pointer to null.
  void ClearWords();

  const char *wv[SpecElem::kMaxWords + 1];

 private:
  int overflow;
};

// Binds a form to its data. Subclasses over table rows override the first
// Get/Set pair (or the second); SpecDataTable overrides GetLine and
// SetLine. A subclass that overrides one overload of Get or Set should add
// "using SpecData::Get; using SpecData::Set;" to keep the others visible.
class SpecData {
 public:
  SpecData() {}
  virtual ~SpecData();
  SpecData(const SpecData &) = delete;
  SpecData &operator=(const SpecData &) = delete;

  // Value n of field as one line (valid until the next call), or null when
  // there is none; *comment may be set to a comment for the line.
  virtual StrPtr *GetLine(SpecElem *field, int n, const char **comment);
  // Stores value n of field; a word field's line must hold nWords words.
  virtual void SetLine(SpecElem *field, int n, const StrPtr *line, Error *e);

  // Fills words (null-terminated, kMaxWords at most) with value n of field;
  // 0 when there is no such value.
  virtual int Get(SpecElem *field, int n, const char **words, const char **comment);
  virtual void Set(SpecElem *field, int n, const char **words, Error *e);
  virtual int Get(SpecElem *field, int n, char **words, char **comment);
  virtual void Set(SpecElem *field, int n, char **words, Error *e);

 protected:
  SpecWords specWords;
};

// Form data in a dictionary: a single-value field under its tag, value n
// of a wlist or llist field under the tag followed by n.
class SpecDataTable : public SpecData {
 public:
  // Uses dict (not owned) when given, else a StrBufDict of its own.
  explicit SpecDataTable(StrDict *dict = nullptr);
  ~SpecDataTable() override;

  StrDict *Dict() { return table; }

  StrPtr *GetLine(SpecElem *field, int n, const char **comment) override;
  void SetLine(SpecElem *field, int n, const StrPtr *line, Error *e) override;

 private:
  StrDict *table;
  int owned;
};

struct ErrSpec {
  static const ErrorId Field2Many;
  static const ErrorId FieldBadVal;
  static const ErrorId FieldWords;
  static const ErrorId FieldMissing;
  static const ErrorId FieldBadIndex;
  static const ErrorId FieldUnknown;
  static const ErrorId FieldTypeBad;
  static const ErrorId FieldOptBad;
  static const ErrorId Syntax;
  static const ErrorId LineNo;
  static const ErrorId ValueQuote;
  static const ErrorId ValueBlanks;
};
