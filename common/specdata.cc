// The words of a form's lines (SpecWords) and the binding of a form to its data (SpecData).

#include <cstdlib>
#include <cstring>

#include "charclass.h"
#include "spec.h"

// SpecWords

SpecWords::SpecWords() : overflow(0) {
  ClearWords();
}

void SpecWords::ClearWords() {
  for (const char *&w : wv) w = nullptr;
}

// Cuts the text in place: the blank or closing quote after a word becomes a NUL and wv points into
// the buffer, so the words last only as long as the text. A quote counts only where a word starts:
// a "b c" d gives the words a, b c and d.
int SpecWords::Split() {
  ClearWords();
  overflow = 0;
  if (IsShared()) return 0;  // never written: nothing to split
  char *p = Text();
  char *end = End();
  int count = 0;
  for (;;) {
    while (p < end && IsWordSpace(*p)) p++;
    if (p >= end) break;
    // Reached only when a further word is waiting, so exactly kMaxWords words are no overflow.
    if (count == SpecElem::kMaxWords) {
      overflow = 1;
      break;
    }
    if (*p == '"') {
      wv[count++] = ++p;
      char *q = (char *)memchr(p, '"', end - p);
      p = q ? q : end;
    } else {
      wv[count++] = p;
      while (p < end && !IsWordSpace(*p)) p++;
    }
    if (p < end) *p++ = 0;
  }
  return count;
}

void SpecWords::Join(int n) {
  if (n > SpecElem::kMaxWords) n = SpecElem::kMaxWords;
  for (int i = 0; i < n && wv[i]; i++) {
    if (i) Append(" ", 1);
    const char *w = wv[i];
    // An empty word or one with blanks goes back in quotes, so that Split finds it as one word
    // again.
    if (!*w || strpbrk(w, " \t")) {
      Append("\"", 1);
      Append(w);
      Append("\"", 1);
    } else {
      Append(w);
    }
  }
}

// SpecData

SpecData::~SpecData() {}

// The result is specWords itself, so its text holds only until the next GetLine or SetLine on this
// object.
StrPtr *SpecData::GetLine(SpecElem *field, int n, const char **comment) {
  specWords.ClearWords();
  if (!Get(field, n, specWords.wv, comment)) return nullptr;

  // The words may point into specWords itself: build the line aside.
  SpecWords line;
  for (int i = 0; i <= SpecElem::kMaxWords; i++) line.wv[i] = specWords.wv[i];
  if (field->IsWords())
    line.Join(field->nWords);
  else if (line.wv[0])
    line.Append(line.wv[0]);
  specWords.Swap(line);
  return &specWords;
}

void SpecData::SetLine(SpecElem *field, int n, const StrPtr *line, Error *e) {
  if (e->Test()) return;
  // Copied aside first: line may be what GetLine returned.
  StrBuf copy(*line);
  specWords.Swap(copy);
  if (field->IsWords()) {
    int count = specWords.Split();
    if (count != field->nWords || specWords.Overflow()) {
      e->Set(ErrSpec::FieldWords) << field->tag;
      return;
    }
  } else {
    // A field without words takes the whole line, blanks and quotes included, as its single word.
    specWords.ClearWords();
    specWords.wv[0] = specWords.Text();
  }
  Set(field, n, specWords.wv, e);
}

int SpecData::Get(SpecElem *field, int n, const char **words, const char **comment) {
  // The casts pick the char ** overload; without them this would call itself.
  return Get(field, n, const_cast<char **>(words), const_cast<char **>(comment));
}

void SpecData::Set(SpecElem *field, int n, const char **words, Error *e) {
  Set(field, n, const_cast<char **>(words), e);
}

int SpecData::Get(SpecElem *, int, char **, char **) {
  AssertError.Set(E_FATAL, "SpecData::Get called!");
  AssertError.Abort();
  return 0;
}

void SpecData::Set(SpecElem *, int, char **, Error *e) {
  e->Set(E_FATAL, "SpecData::Set called!");
}

// SpecDataTable

SpecDataTable::SpecDataTable(StrDict *dict)
    : table(dict ? dict : new StrBufDict), owned(dict == nullptr) {}

SpecDataTable::~SpecDataTable() {
  // The table is ours only when the constructor was given no dict; a caller's dict is left alone.
  if (owned) delete table;
}

StrPtr *SpecDataTable::GetLine(SpecElem *field, int n, const char **comment) {
  if (comment) *comment = nullptr;
  if (field->IsList()) return table->GetVar(field->tag, n);
  return n ? nullptr : table->GetVar(field->tag);
}

void SpecDataTable::SetLine(SpecElem *field, int n, const StrPtr *line, Error *e) {
  if (e->Test()) return;
  if (field->IsList())
    table->SetVar(field->tag.Text(), n, *line);
  else
    table->SetVar(field->tag, *line);
}
