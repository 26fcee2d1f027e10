// Name-to-value dictionaries and simple containers.

#include "strdict.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug.h"

// Name-value pairs and small growing arrays, held in insertion order and searched from the front.
// StrDict's public calls turn C strings, numbers and indexed names into StrPtr arguments, then
// pass through four virtual methods that do the storing. StrPtrDict keeps references to the
// caller's text, while StrBufDict keeps copies and reuses its entries. Setting a name appends
// without looking for an earlier one, and lookup returns the first match, so changing a value
// takes ReplaceVar. The arrays further down grow by reallocating, which ends the validity of
// pointers into their old storage.
const ErrorId ErrDict::NeedParam = {ErrorOf(E_FATAL, 1, EV_FAULT, 0, 0),
                                    "Required parameter '%1' not set!"};

// StrDict front ends

StrDict::~StrDict() {}

// The base versions find nothing, drop what is set and list no entries, so a derived class
// overrides just the operations it supports.
StrPtr *StrDict::VGetVar(const StrPtr &) {
  return nullptr;
}
void StrDict::VSetVar(const StrPtr &, const StrPtr &) {}
void StrDict::VRemoveVar(const StrPtr &) {}
int StrDict::VGetVarX(int, StrRef &, StrRef &) {
  return 0;
}

void StrDict::SetVar(const char *name, const char *value) {
  // A null value adds no entry, whereas the overload without a value adds the name with a default
  // StrRef.
  if (value) VSetVar(StrRef(name), StrRef(value));
}

void StrDict::SetVar(const char *name, const StrPtr *value) {
  if (value) VSetVar(StrRef(name), *value);
}

void StrDict::SetVar(const char *name, const StrPtr &value) {
  VSetVar(StrRef(name), value);
}

void StrDict::SetVar(const char *name) {
  VSetVar(StrRef(name), StrRef());
}

void StrDict::SetVar(const char *name, int value) {
  StrNum n(value);
  VSetVar(StrRef(name), n);
}

void StrDict::Compose(const StrPtr &name, int i) {
  scratch.Set(name);
  scratch << i;
}

// Set replaces what the last call left in scratch, then the indices are appended: name "file" with
// 3 and 4 gives "file3,4", and with 3 alone "file3".
void StrDict::Compose(const StrPtr &name, int i, int j) {
  scratch.Set(name);
  scratch << i;
  scratch << ",";
  scratch << j;
}

void StrDict::SetVar(const char *name, int i, const StrPtr &value) {
  Compose(StrRef(name), i);
  // The name is copied out of scratch because the next Compose on this dictionary overwrites it.
  StrBuf n(scratch);
  VSetVar(n, value);
}

void StrDict::SetVar(const char *name, int i, const char *value) {
  if (value) SetVar(name, i, StrRef(value));
}

void StrDict::SetVar(const char *name, int i, int j, const StrPtr &value) {
  Compose(StrRef(name), i, j);
  StrBuf n(scratch);
  VSetVar(n, value);
}

void StrDict::SetVar(const char *name, int i, int j, const char *value) {
  if (value) SetVar(name, i, j, StrRef(value));
}

StrPtr *StrDict::GetVar(const char *name) {
  return VGetVar(StrRef(name));
}

StrPtr *StrDict::GetVar(const StrPtr &name, int i) {
  Compose(name, i);
  StrBuf n(scratch);
  return VGetVar(n);
}

StrPtr *StrDict::GetVar(const StrPtr &name, int i, int j) {
  Compose(name, i, j);
  StrBuf n(scratch);
  return VGetVar(n);
}

StrPtr *StrDict::GetVar(const char *name, int i) {
  return GetVar(StrRef(name), i);
}

StrPtr *StrDict::GetVar(const char *name, int i, int j) {
  return GetVar(StrRef(name), i, j);
}

StrPtr *StrDict::GetVar(const char *name, Error *e) {
  return GetVar(StrRef(name), e);
}

StrPtr *StrDict::GetVar(const StrPtr &name, Error *e) {
  StrPtr *v = VGetVar(name);
  // The caller still gets null when the variable is missing, so it must check either the pointer
  // or e before using the result.
  if (!v) e->Set(ErrDict::NeedParam) << name;
  return v;
}

void StrDict::RemoveVar(const char *name) {
  VRemoveVar(StrRef(name));
}

void StrDict::ReplaceVar(const char *name, const char *value) {
  if (!value) return;
  ReplaceVar(StrRef(name), StrRef(value));
}

void StrDict::ReplaceVar(const StrPtr &name, const StrPtr &value) {
  // The value may live in the entry being removed: copy it first.
  StrBuf n(name), v(value);
  // The old entry has to go first: the dictionaries here append, and lookup stops at the first
  // match, so the old value would go on being found. The new pair therefore ends up last, not in
  // the old position.
  if (VGetVar(n)) VRemoveVar(n);
  VSetVar(n, v);
}

void StrDict::SetArgv(int argc, const char *const *argv) {
  // The arguments all share one default name, so they are told apart by position, through the
  // GetVar that takes an index.
  for (int i = 0; i < argc; i++) VSetVar(StrRef(), StrRef(argv[i]));
}

void StrDict::SetVarV(const char *text) {
  const char *eq = strchr(text, '=');
  if (!eq) {
    VSetVar(StrRef(text), StrRef());
    return;
  }
  // The split is at the first '=', so "a=b=c" sets a to "b=c". Text without '=' has been stored
  // above as a name alone.
  VSetVar(StrRef(text, (int)(eq - text)), StrRef(eq + 1));
}

void StrDict::Save(FILE *out) {
  StrRef name, value;
  for (int i = 0; VGetVarX(i, name, value); i++) {
    fwrite(name.Text(), 1, name.Length(), out);
    fputc('=', out);
    fwrite(value.Text(), 1, value.Length(), out);
    fputc('\n', out);
  }
}

void StrDict::Load(FILE *in) {
  char line[4097];
  while (fgets(line, sizeof line, in)) {
    size_t n = strlen(line);
    // The last line of a file may lack its newline, so it is cut only when present.
    if (n && line[n - 1] == '\n') line[--n] = 0;
    if (line[0] == '#') continue;
    char *eq = strchr(line, '=');
    // A line without '=' is skipped here, where SetVarV would store it as a name.
    if (!eq) continue;
    // Both references point into the line buffer, which the next fgets overwrites, so the
    // dictionary being loaded must copy its text, as StrBufDict does.
    VSetVar(StrRef(line, (int)(eq - line)), StrRef(eq + 1));
  }
}

// StrPtrDict

StrPtrDict::StrPtrDict() : entries(nullptr), capacity(0), count(0) {}

StrPtrDict::~StrPtrDict() {
  delete[] entries;
}

StrPtr *StrPtrDict::VGetVar(const StrPtr &name) {
  for (int i = 0; i < count; i++)
    if (entries[i].name == name) return &entries[i].value;
  return nullptr;
}

void StrPtrDict::VSetVar(const StrPtr &name, const StrPtr &value) {
  if (count == capacity) {
    // Growing moves the entries to a new array, so a pointer returned earlier by VGetVar is no
    // longer valid after a set that grows.
    Entry *n = new Entry[capacity + 10];
    for (int i = 0; i < count; i++) n[i] = entries[i];
    delete[] entries;
    entries = n;
    capacity += 10;
  }
  entries[count].name.Set(name);
  entries[count].value.Set(value);
  count++;
}

void StrPtrDict::VRemoveVar(const StrPtr &name) {
  for (int i = 0; i < count; i++) {
    if (entries[i].name == name) {
      // Closing the gap keeps the order for access by index. Only the first entry of that name
      // goes; a later duplicate then becomes the one found.
      for (int j = i; j + 1 < count; j++) entries[j] = entries[j + 1];
      count--;
      return;
    }
  }
}

int StrPtrDict::VGetVarX(int i, StrRef &name, StrRef &value) {
  if (i < 0 || i >= count) return 0;
  name.Set(entries[i].name);
  value.Set(entries[i].value);
  return 1;
}

// StrBufDict

StrBufDict::StrBufDict() : entries(nullptr), capacity(0), count(0), allocated(0) {}

StrBufDict::StrBufDict(StrDict &other) : StrBufDict() {
  CopyFrom(other);
}

StrBufDict::StrBufDict(const StrBufDict &other) : StrBufDict() {
  CopyFrom(const_cast<StrBufDict &>(other));
}

StrBufDict::~StrBufDict() {
  Free();
}

void StrBufDict::Free() {
  // Runs to allocated, not count, since entries left over from Clear or a removal still exist past
  // count.
  for (int i = 0; i < allocated; i++) delete entries[i];
  free(entries);
  entries = nullptr;
  capacity = count = allocated = 0;
}

void StrBufDict::CopyFrom(StrDict &other) {
  StrRef n, v;
  for (int i = 0; other.GetVar(i, n, v); i++) VSetVar(n, v);
}

StrBufDict &StrBufDict::operator=(StrDict &other) {
  // Must come before Free, which would otherwise destroy the entries about to be copied.
  if (&other == this) return *this;
  Free();
  CopyFrom(other);
  return *this;
}

StrBufDict &StrBufDict::operator=(const StrBufDict &other) {
  // The cast to StrDict selects the other assignment operator; without it this one would call
  // itself forever. The const_cast is needed because reading by index is not a const method.
  return *this = static_cast<StrDict &>(const_cast<StrBufDict &>(other));
}

StrPtr *StrBufDict::VGetVar(const StrPtr &name) {
  for (int i = 0; i < count; i++)
    if (entries[i]->name == name) return &entries[i]->value;
  return nullptr;
}

void StrBufDict::VSetVar(const StrPtr &name, const StrPtr &value) {
  if (count == capacity) {
    // Only the pointers move when the array grows, so the Entry objects, and pointers to their
    // values, stay where they are.
    Entry **n = (Entry **)malloc(sizeof(Entry *) * (capacity + 10));
    if (capacity) memcpy(n, entries, sizeof(Entry *) * capacity);
    free(entries);
    entries = n;
    capacity += 10;
  }
  // count <= allocated <= capacity holds throughout. An Entry is made only when no spare is left
  // past count; otherwise a spare is refilled.
  if (count == allocated) entries[allocated++] = new Entry;
  // Copy through temporaries: name or value may be our own text.
  StrBuf nn(name), vv(value);
  entries[count]->name.Swap(nn);
  entries[count]->value.Swap(vv);
  count++;
}

void StrBufDict::VRemoveVar(const StrPtr &name) {
  for (int i = 0; i < count; i++) {
    if (entries[i]->name == name) {
      Entry *gone = entries[i];
      // Spare entries shift along too, and the removed one becomes the last spare, so no Entry is
      // lost or listed twice. With A B C in use and x y spare, removing B gives A C x y B and
      // count 2.
      for (int j = i; j + 1 < allocated; j++) entries[j] = entries[j + 1];
      entries[allocated - 1] = gone;
      count--;
      return;
    }
  }
}

int StrBufDict::VGetVarX(int i, StrRef &name, StrRef &value) {
  if (i < 0 || i >= count) return 0;
  name.Set(entries[i]->name);
  value.Set(entries[i]->value);
  return 1;
}

// StrPtrTable

StrPtrTable::StrPtrTable() : table(nullptr), capacity(0), count(0) {}

StrPtrTable::~StrPtrTable() {
  delete[] table;
}

void StrPtrTable::SetVar(const StrPtr &value) {
  if (count == capacity) {
    StrRef *n = new StrRef[capacity + 10];
    for (int i = 0; i < count; i++) n[i] = table[i];
    delete[] table;
    table = n;
    capacity += 10;
  }
  // Stores a reference, not a copy, so the text must outlive its place in the table.
  table[count++].Set(value);
}

// VarArray

VarArray::VarArray() : capacity(0), count(0), elems(nullptr) {}

VarArray::~VarArray() {
  if (zqdebug.GetLevel(DT_RECORDS) > 0) printf("~VarArray %d/%d\n", count, capacity);
  free(elems);
}

void **VarArray::New() {
  if (count == capacity) {
    // Grows by half plus 75: 0, 75, 187, 355.
    int nc = (capacity * 3 + 150) / 2;
    void **n = (void **)malloc(sizeof(void *) * nc);
    if (count) memcpy(n, elems, sizeof(void *) * count);
    free(elems);
    elems = n;
    capacity = nc;
    if (zqdebug.GetLevel(DT_RECORDS) > 1) printf("VarArray extend %d\n", nc);
  }
  elems[count] = nullptr;
  // The slot's address holds only until a later New reallocates the array, so store through it at
  // once, as Put does.
  return &elems[count++];
}

void VarArray::Remove(int i) {
  if (i < 0 || i >= count) return;
  // Moves the elements after i down by one, none when i is the last. The removed pointer's target
  // is not freed.
  memmove(elems + i, elems + i + 1, sizeof(void *) * (count - i - 1));
  count--;
}

// StrArray

StrArray::~StrArray() {
  // VarArray frees only its pointer array, so the strings made by Put are deleted here.
  for (int i = 0; i < array.Count(); i++) delete (StrBuf *)array.Get(i);
}

StrBuf *StrArray::Put() {
  StrBuf *b = new StrBuf;
  array.Put(b);
  return b;
}

void StrArray::Sort(int caseFolding) {
  StrBuf **b = (StrBuf **)array.Elems();
  int n = array.Count();
  // Both sorts are stable: strings that compare equal keep the order in which they were put.
  if (caseFolding)
    std::stable_sort(b, b + n, [](StrBuf *x, StrBuf *y) { return x->CCompare(*y) < 0; });
  else
    std::stable_sort(b, b + n, [](StrBuf *x, StrBuf *y) { return x->Compare(*y) < 0; });
}

// IntArray

IntArray::IntArray(int n) : count(0), elems(nullptr) {
  ReAlloc(n);
}

IntArray::~IntArray() {
  free(elems);
}

void IntArray::ReAlloc(int n) {
  if (n < 0) n = 0;
  // calloc makes added elements 0, and asking for at least one avoids a zero-size request. Growing
  // from 3 to 5 keeps three values and adds two zeros; shrinking from 5 to 3 drops the last two.
  int *ne = (int *)calloc(n ? n : 1, sizeof(int));
  int keep = n < count ? n : count;
  if (keep) memcpy(ne, elems, sizeof(int) * keep);
  free(elems);
  elems = ne;
  count = n;
}
