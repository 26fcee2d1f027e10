// Record schemas: columns, the in-memory layout of rows, their packed B-tree form, their journal
// form, orders over them and key pairs relating two schemas.

#include "dbrecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbjournal.h"
#include "debug.h"

// Each argument that is not null is appended in turn to fill the placeholders of fmt. The exit
// after Abort keeps the noreturn promise should Abort come back.
void DbSchemaFatal(const char *fmt, const char *a1, const char *a2, const char *a3) {
  AssertError.Set(E_FATAL, fmt);
  if (a1) AssertError << a1;
  if (a2) AssertError << a2;
  if (a3) AssertError << a3;
  AssertError.Abort();
  exit(-1);
}

// Integer division drops the remainder, so adding a - 1 first rounds up: AlignUp(5, 4) is 8 / 4 *
// 4 = 8, and a multiple such as 8 stays 8. REQUIRES a > 0.
static inline int AlignUp(int n, int a) {
  return (n + a - 1) / a * a;
}

// Writes the low byte first whatever the host's byte order, so packed rows read the same on
// another machine. GetLE is the inverse.
static inline void PutLE(char *p, uint32_t u) {
  p[0] = (char)(u & 0xff);
  p[1] = (char)((u >> 8) & 0xff);
  p[2] = (char)((u >> 16) & 0xff);
  p[3] = (char)((u >> 24) & 0xff);
}

// The bytes are read as unsigned so that one above 0x7f is not sign-extended over its neighbours,
// and widened before the shift so that the top byte never shifts into a signed int's sign bit. FE
// FF FF FF gives -2.
static inline int GetLE(const char *c) {
  const unsigned char *p = (const unsigned char *)c;
  return (int)(p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// DbField

static inline char *At(void *rec, int pos) {
  return (char *)rec + pos;
}
static inline const char *At(const void *rec, int pos) {
  return (const char *)rec + pos;
}

// A byte column keeps the low 8 bits: 256 is stored as 0 and -1 as 255. String and octets columns
// are left untouched.
void DbField::SetInt(void *rec, int v) const {
  if (type == DBT_BYTE)
    *(unsigned char *)At(rec, position) = (unsigned char)v;
  else if (IsInt())
    memcpy(At(rec, position), &v, sizeof v);
}

int DbField::GetInt(const void *rec) const {
  if (type == DBT_BYTE) return *(const unsigned char *)At(rec, position);
  if (IsInt()) {
    int v;
    memcpy(&v, At(rec, position), sizeof v);
    return v;
  }
  return 0;
}

void DbField::SetData(void *rec, const char *data) const {
  if (type == DBT_OCTETS)
    memcpy(At(rec, position), data, size);
  else if (IsString())
    ((StrBuf *)At(rec, position))->Set(data);
}

StrBuf *DbField::GetStrBuf(void *rec) const {
  return IsString() ? (StrBuf *)At(rec, position) : nullptr;
}

// The pointer leads into the record itself, so it must not be used after the column changes or the
// record is freed. Integer columns give an empty text, matching the 0 from GetLength.
const char *DbField::GetData(const void *rec) const {
  if (type == DBT_OCTETS) return At(rec, position);
  if (IsString()) return ((const StrBuf *)At(rec, position))->Text();
  return "";
}

int DbField::GetLength(const void *rec) const {
  if (type == DBT_OCTETS) return size;
  if (IsString()) return ((const StrBuf *)At(rec, position))->Length();
  return 0;
}

// This column's type decides what is copied. An integer taken from a string or octets column
// becomes 0, because GetInt yields 0 there; a string or octets column keeps its value when the
// source is of another kind. A shorter octets source overwrites only the leading bytes and leaves
// the tail as it was.
void DbField::CopyField(void *rec, const DbField &from, const void *src) const {
  switch (type) {
    case DBT_BYTE:
    case DBT_INT:
    case DBT_INT2:
      SetInt(rec, from.GetInt(src));
      break;
    case DBT_OCTETS:
      if (from.type == DBT_OCTETS) {
        int n = from.size < size ? from.size : size;
        memcpy(At(rec, position), At(src, from.position), n);
      }
      break;
    case DBT_KEY:
    case DBT_TEXT:
      if (from.IsString()) *(StrBuf *)At(rec, position) = *(const StrBuf *)At(src, from.position);
      break;
  }
}

int DbField::Alignment() const {
  switch (type) {
    case DBT_INT:
    case DBT_INT2:
      return alignof(int32_t);
    case DBT_KEY:
    case DBT_TEXT:
      return alignof(StrBuf);
    default:
      return 1;
  }
}

// Octets keep the size declared in the schema; the other types get theirs here. For an int after a
// byte, *offset is 1, so the int is placed at 4 and *offset becomes 8.
void DbField::SetOffset(int *offset) {
  switch (type) {
    case DBT_BYTE:
      size = 1;
      break;
    case DBT_INT:
    case DBT_INT2:
      size = sizeof(int32_t);
      break;
    case DBT_OCTETS:
      break;
    case DBT_KEY:
    case DBT_TEXT:
      size = sizeof(StrBuf);
      break;
    default:
      DbSchemaFatal("SetOffset unknown type for %s!", name);
  }
  position = AlignUp(*offset, Alignment());
  *offset = position + size;
}

// DbRecord

DbRecord::DbRecord()
    : capacity(0), count(0), recordSize(0), version(0), converter(nullptr), fields(nullptr) {}

DbRecord::~DbRecord() {
  Clear();
}

// A nonzero capacity marks a heap array made by AddField and owned here; a static array from
// SetOffsets is only forgotten. The version and the converter stay as they were.
void DbRecord::Clear() {
  if (capacity) delete[] fields;
  fields = nullptr;
  capacity = count = recordSize = 0;
}

// Starting from 4 means that even a schema made only of byte columns has its size rounded to a
// multiple of 4.
int DbRecord::MaxAlignment() const {
  int a = 4;
  for (int i = 0; i < count; i++)
    if (fields[i].Alignment() > a) a = fields[i].Alignment();
  return a;
}

// Sizes and positions are written into the caller's array, which must therefore be writable and
// outlive this schema. The final rounding adds the padding a structure has at its end: an int and
// a byte use 5 bytes, and recordSize becomes 8.
void DbRecord::SetOffsets(DbField *cols, int n, int v, DbConverter conv) {
  Clear();
  fields = cols;
  count = n;
  version = v;
  converter = conv;
  int off = 0;
  for (int i = 0; i < n; i++) fields[i].SetOffset(&off);
  recordSize = AlignUp(off, MaxAlignment());
}

// The rounding matters after AddRec, whose sum may lack the end padding: 28 bytes become 32 when a
// column needs alignment 8. After SetOffsets it changes nothing.
void DbRecord::CheckSize(int expected, const char *name) {
  recordSize = AlignUp(recordSize, MaxAlignment());
  if (recordSize != expected) {
    StrNum a(expected), b(recordSize);
    DbSchemaFatal("DbRecord %s size %s vs %s!", name, a.Text(), b.Text());
  }
}

// Names are compared with case, and the first of two columns with the same name wins.
int DbRecord::FieldIndex(const char *name) const {
  for (int i = 0; i < count; i++)
    if (!strcmp(fields[i].name, name)) return i;
  return -1;
}

const DbField *DbRecord::FindField(const char *name) const {
  int i = FieldIndex(name);
  if (i < 0) DbSchemaFatal("Bad type attr %s!", name);
  return &fields[i];
}

// The first call moves a static column list into a heap array, so the shared static array is never
// written. All kMaxFields slots are allocated at once, so pointers into the array stay good
// through later additions. The column keeps the position it came with and recordSize does not
// change, which suits an order that reads records of its source schema.
void DbRecord::AddField(const DbField &f) {
  if (!capacity) {
    DbField *n = new DbField[kMaxFields];
    for (int i = 0; i < count; i++) n[i] = fields[i];
    fields = n;
    capacity = kMaxFields;
  }
  if (count >= capacity) DbSchemaFatal("Too many fields for %s!", fields[count - 1].name);
  fields[count++] = f;
}

// Places the other schema's columns as a block behind this one, keeping their spacing. With
// recordSize 20 and an alignment of 8, base is 24; if the other's first column is at 0, its column
// at 8 moves to 32. The count is checked before the first column is added, so the block is never
// partly appended.
void DbRecord::AddRec(const DbRecord &other) {
  if (count + other.count > kMaxFields) DbSchemaFatal("Too many fields!", nullptr);
  int base = AlignUp(recordSize, other.MaxAlignment());
  int shift = base - other.FirstPosition();
  for (int i = 0; i < other.count; i++) {
    DbField f = other.fields[i];
    f.position += shift;
    AddField(f);
  }
  recordSize = base + other.recordSize;
}

// Zeroed memory serves the integer and octets columns, but a StrBuf must be constructed in place
// before use. An empty schema still gets one byte. Release the record with FreeRecord of a schema
// that has the same string columns, since free alone would not run the string destructors.
void *DbRecord::NewRecord() const {
  void *rec = calloc(1, recordSize ? recordSize : 1);
  for (int i = 0; i < count; i++)
    if (fields[i].IsString()) new (At(rec, fields[i].position)) StrBuf;
  return rec;
}

void DbRecord::FreeRecord(void *rec) const {
  if (!rec) return;
  for (int i = 0; i < count; i++)
    if (fields[i].IsString()) ((StrBuf *)At(rec, fields[i].position))->~StrBuf();
  free(rec);
}

// Strings are emptied through their own method, because zeroing their bytes would wipe the state
// of a live StrBuf.
void DbRecord::ClearRecord(void *rec) const {
  for (int i = 0; i < count; i++) {
    const DbField &f = fields[i];
    if (f.IsString())
      ((StrBuf *)At(rec, f.position))->Clear();
    else
      memset(At(rec, f.position), 0, f.size);
  }
}

void DbRecord::CopyRecord(void *to, const void *from) const {
  for (int i = 0; i < count; i++) fields[i].CopyField(to, fields[i], from);
}

// Columns are paired by index and names are not compared. When fs has fewer columns, the remaining
// ones of the target keep their values; Convert is the variant that pairs by name.
void DbRecord::CopyRecord(void *to, const DbRecord &fs, const void *from) const {
  for (int i = 0; i < count && i < fs.count; i++) fields[i].CopyField(to, fs.fields[i], from);
}

// Columns without a namesake in old keep what the record held. The converter runs last, on the
// finished record in this schema's layout, so it can derive new columns from those just copied.
void DbRecord::Convert(void *to, const DbRecord &old, const void *from) const {
  for (int i = 0; i < count; i++) {
    int j = old.FieldIndex(fields[i].name);
    if (j >= 0) fields[i].CopyField(to, old.fields[j], from);
  }
  if (old.converter) old.converter(to);
}

// A string takes its text plus one byte, so "ab" packs to 3 bytes; there is no length prefix, and
// PackedWidth finds the end by the NUL.
static void PackField(StrBuf &out, const DbField &f, const void *rec) {
  switch (f.type) {
    case DBT_BYTE:
      out.Alloc(1)[0] = *At(rec, f.position);
      break;
    case DBT_INT:
    case DBT_INT2:
      PutLE(out.Alloc(4), (uint32_t)f.GetInt(rec));
      break;
    case DBT_OCTETS:
      memcpy(out.Alloc(f.size), At(rec, f.position), f.size);
      break;
    case DBT_KEY:
    case DBT_TEXT: {
      // The NUL ends the text; a caller's NUL inside it ends it there too,
      // so the columns after it are never misread.
      const StrBuf *s = (const StrBuf *)At(rec, f.position);
      const char *z = (const char *)memchr(s->Text(), 0, s->Length());
      int n = z ? (int)(z - s->Text()) : s->Length();
      char *p = out.Alloc(n + 1);
      memcpy(p, s->Text(), n);
      p[n] = 0;
      break;
    }
  }
}

void DbRecord::Pack(StrBuf &out, const void *rec, int from, int to) const {
  for (int i = from; i < to && i < count; i++) PackField(out, fields[i], rec);
}

// Width of the packed value of f at p (strings: up to and with the NUL);
// -1 when the bytes end first.
static inline int PackedWidth(const DbField &f, const char *p, int len) {
  int w;
  switch (f.type) {
    case DBT_BYTE:
      w = 1;
      break;
    case DBT_INT:
    case DBT_INT2:
      w = 4;
      break;
    case DBT_OCTETS:
      w = f.size;
      break;
    default: {
      // The search stops at len, so a text whose NUL was cut off gives -1 instead of running past
      // the buffer.
      const char *z = (const char *)memchr(p, 0, len);
      return z ? (int)(z - p) + 1 : -1;
    }
  }
  return w <= len ? w : -1;
}

// Takes w from PackedWidth, which has already shown that the bytes are there. For strings w counts
// the NUL, hence w - 1.
static void StoreField(const DbField &f, void *rec, const char *p, int w) {
  switch (f.type) {
    case DBT_BYTE:
      *(unsigned char *)At(rec, f.position) = (unsigned char)*p;
      break;
    case DBT_INT:
    case DBT_INT2:
      f.SetInt(rec, GetLE(p));
      break;
    case DBT_OCTETS:
      memcpy(At(rec, f.position), p, f.size);
      break;
    default:
      ((StrBuf *)At(rec, f.position))->Set(p, w - 1);
      break;
  }
}

// On -1 the columns read before the short one are already stored, so the record is partly filled.
// Bytes left over are no error; the caller can see them by comparing the result with len.
int DbRecord::Unpack(void *rec, const char *p, int len, int from, int to) const {
  int used = 0;
  for (int i = from; i < to && i < count; i++) {
    int w = PackedWidth(fields[i], p + used, len - used);
    if (w < 0) return -1;
    StoreField(fields[i], rec, p + used, w);
    used += w;
  }
  return used;
}

// Here this is the older schema and supplies the column widths, while cur supplies the positions
// in rec. The first k columns are skipped, as they are not among the data bytes.
int DbRecord::UnpackConvert(const DbRecord &cur, void *rec, const char *p, int len, int k) const {
  int used = 0;
  int last = k - 1;
  for (int i = k; i < count; i++) {
    const DbField &f = fields[i];
    int w = PackedWidth(f, p + used, len - used);
    if (w < 0) return -1;
    // Search circularly from after the column found last.
    const DbField *target = nullptr;
    // Columns in the same order match on the first try. With cur A, B, C, D, old A, B, D and k =
    // 1, B is found at once at index 1, and D at index 3 after one miss on C. The wrap-around
    // finds columns that were moved forward.
    for (int n = 1; n <= cur.count; n++) {
      int j = (last + n) % cur.count;
      if (!strcmp(cur.fields[j].name, f.name)) {
        target = &cur.fields[j];
        last = j;
        break;
      }
    }
    if (target) {
      if (target->IsString() && f.IsString())
        ((StrBuf *)At(rec, target->position))->Set(p + used, w - 1);
      else if (target->type == DBT_BYTE || target->IsInt())
        target->SetInt(rec, f.type == DBT_BYTE ? (unsigned char)p[used]
                            : f.IsInt()        ? GetLE(p + used)
                                               : 0);
      else if (target->type == DBT_OCTETS && f.type == DBT_OCTETS)
        memcpy(At(rec, target->position), p + used, f.size < target->size ? f.size : target->size);
    }
    // The width is added even when cur no longer has the column, or the next one would be read
    // from the wrong place.
    used += w;
  }
  if (converter) converter(rec);
  return used;
}

static void PutField(DbJournal *j, const DbField &f, const void *rec, Error *e) {
  switch (f.type) {
    case DBT_BYTE:
    case DBT_INT:
    case DBT_INT2:
      j->PutNumber(f.GetInt(rec), e);
      break;
    case DBT_OCTETS:
      j->PutOctets((const unsigned char *)At(rec, f.position), f.size, e);
      break;
    default: {
      // As packed: the text up to a NUL, so that replay gives the row.
      const StrBuf *s = (const StrBuf *)At(rec, f.position);
      const char *z = (const char *)memchr(s->Text(), 0, s->Length());
      j->PutWord(StrRef(s->Text(), z ? (int)(z - s->Text()) : s->Length()), e);
      break;
    }
  }
}

// Stops at the first column that fails and does not end the journal record; that is left to the
// caller.
void DbRecord::PutJournal(DbJournal *j, const void *rec, Error *e) const {
  for (int i = 0; i < count && !e->Test(); i++) PutField(j, fields[i], rec, e);
}

// On 0 the columns before the failing one have already been stored in rec. The limit keyMax
// applies only to string columns with an index below keys.
int DbRecord::GetJournal(DbJournal *j, void *rec, int keys, int keyMax, Error *e) const {
  for (int i = 0; i < count; i++) {
    const DbField &f = fields[i];
    int ok;
    switch (f.type) {
      case DBT_BYTE:
      case DBT_INT:
      case DBT_INT2: {
        int v = 0;
        ok = j->GetNumber(&v, e);
        // A byte column would silently keep only the low 8 bits.
        if (ok && f.type == DBT_BYTE && (v < 0 || v > 255)) {
          e->Set(ErrJournal::BadNumber) << StrNum(v);
          ok = 0;
        }
        if (ok) f.SetInt(rec, v);
        break;
      }
      case DBT_OCTETS:
        ok = j->GetOctets(f.size, (unsigned char *)At(rec, f.position), e);
        break;
      default: {
        StrBuf *s = (StrBuf *)At(rec, f.position);
        ok = i < keys ? j->GetWord(s, keyMax, e) : j->GetWord(s, e);
        // A stored string ends at its NUL: one inside would cut the row.
        if (ok && memchr(s->Text(), 0, s->Length())) {
          StrBuf v;
          DbJournal::Visible(*s, &v);
          e->Set(ErrJournal::NulInWord) << v;
          ok = 0;
        }
        break;
      }
    }
    if (!ok || e->Test()) return 0;
  }
  return 1;
}

// The counterpart of Unmarshal, and a different form from Pack: Unmarshal expects four bytes even
// for a byte column, and a string carries its length in front instead of a NUL behind.
void DbRecord::Marshal(StrBuf &out, const void *rec) const {
  for (int i = 0; i < count; i++) {
    const DbField &f = fields[i];
    switch (f.type) {
      case DBT_BYTE:
      case DBT_INT:
      case DBT_INT2:
        StrOps::PackInt(out, f.GetInt(rec));
        break;
      case DBT_OCTETS:
        StrOps::PackOctet(out, (const unsigned char *)At(rec, f.position), f.size);
        break;
      default:
        StrOps::PackStrBuf(out, (const StrBuf *)At(rec, f.position));
        break;
    }
  }
}

int DbRecord::Unmarshal(StrRef &in, void *rec) const {
  for (int i = 0; i < count; i++) {
    const DbField &f = fields[i];
    switch (f.type) {
      case DBT_BYTE:
      case DBT_INT:
      case DBT_INT2:
        if (in.Length() < 4) return 0;
        f.SetInt(rec, StrOps::UnpackInt(in));
        break;
      case DBT_OCTETS:
        if (in.Length() < f.size) return 0;
        StrOps::UnpackOctet(in, (unsigned char *)At(rec, f.position), f.size);
        break;
      default: {
        if (in.Length() < 4) return 0;
        int n = GetLE(in.Text());
        // Comparing n with the length less 4 avoids the overflow that n + 4 could cause. With 7
        // bytes left, a length of 3 is accepted and 4 refused; a length with its top bit set reads
        // as negative. On refusal, in still stands at this column.
        if (n < 0 || n > in.Length() - 4) return 0;
        // A stored string ends at its NUL: one inside would cut the row.
        if (memchr(in.Text() + 4, 0, n)) return 0;
        in.Advance(4);
        ((StrBuf *)At(rec, f.position))->Set(in.Text(), n);
        in.Advance(n);
        break;
      }
    }
  }
  return 1;
}

// A trace shows every column but a password (or its digest).
static int IsSecretColumn(const char *name) {
  // Leaving off the first letter lets one search match both "Password" and "password".
  return name && strstr(name, "assword") != nullptr;
}

void DbRecord::Dump(const void *rec) const {
  DbJournalStdio out;
  DumpTo(&out, rec);
}

// The error is local, so a failed write cuts the trace short without reaching the caller.
// EndRecord is called even then.
void DbRecord::DumpTo(DbJournal *out, const void *rec) const {
  Error e;
  for (int i = 0; i < count && !e.Test(); i++) {
    if (IsSecretColumn(fields[i].name))
      out->PutWord(StrRef("<hidden>"), &e);
    else
      PutField(out, fields[i], rec, &e);
  }
  out->EndRecord(&e);
}

// Comparisons

static inline int CompareValues(const DbField &fa, const char *a, const char *b) {
  // Works on packed bytes, which may be unaligned, so integers go through GetLE. They are compared
  // rather than subtracted because the difference of two distant ints can overflow; byte
  // differences stay within 255.
  switch (fa.type) {
    case DBT_BYTE:
      return (int)*(const unsigned char *)a - (int)*(const unsigned char *)b;
    case DBT_INT:
    case DBT_INT2: {
      int x = GetLE(a), y = GetLE(b);
      return x < y ? -1 : x > y;
    }
    case DBT_OCTETS: {
      int c = memcmp(a, b, fa.size);
      return c < 0 ? -1 : c > 0;
    }
    case DBT_KEY:
    case DBT_TEXT:
      return strcmp(a, b);
  }
  return 0;
}

// The type and size of fa govern both sides, so fb must be of the same kind and at least as wide;
// AddKey checks this for key pairs.
int DbCompareField(const DbField &fa, const void *a, const DbField &fb, const void *b) {
  switch (fa.type) {
    case DBT_BYTE:
      return (int)*(const unsigned char *)At(a, fa.position) -
             (int)*(const unsigned char *)At(b, fb.position);
    case DBT_INT:
    case DBT_INT2: {
      int x = fa.GetInt(a), y = fb.GetInt(b);
      return x < y ? -1 : x > y;
    }
    case DBT_OCTETS: {
      int c = memcmp(At(a, fa.position), At(b, fb.position), fa.size);
      return c < 0 ? -1 : c > 0;
    }
    case DBT_KEY:
    case DBT_TEXT:
      return strcmp(((const StrBuf *)At(a, fa.position))->Text(),
                    ((const StrBuf *)At(b, fb.position))->Text());
  }
  return 0;
}

// Turns a comparison into a test: 0 means the condition holds, and otherwise the sign tells which
// side of the range the left value is on. For DBK_GE, 5 against 3 gives 0 and 2 against 3 gives
// -1.
static inline int ApplyOp(int c, int op) {
  switch (op) {
    case DBK_GE:
      return c >= 0 ? 0 : -1;
    case DBK_GT:
      return c > 0 ? 0 : -1;
    case DBK_LE:
      return c <= 0 ? 0 : 1;
    case DBK_LT:
      return c < 0 ? 0 : 1;
    case DBK_NE:
      return c != 0 ? 0 : 1;
    default:
      return c;
  }
}

// Only as many columns as the shorter order has are compared, so it acts as a prefix of the
// longer. A condition in ops that holds yields 0 and lets the next column decide. The direction
// comes from the right order: DBK_GE with 2 against 3 gives -1, which a descending right column
// turns into 1.
int DbRecord::Compare(const DbRecord &lo, const void *l, const void *r, const DbRecord &ro,
                      const int *ops) {
  int n = lo.count < ro.count ? lo.count : ro.count;
  for (int i = 0; i < n; i++) {
    int c = DbCompareField(lo.fields[i], l, ro.fields[i], r);
    if (ops) c = ApplyOp(c, ops[i]);
    if (c) return c * ro.fields[i].direction;
  }
  return 0;
}

// Tests whether each string of a is a prefix of the same column in b: "ab" against "abc" gives 0,
// "abc" against "ab" does not. An empty string matches anything, and columns that are not strings
// are passed over.
int DbRecord::LeftCompare(const DbRecord &o, const void *a, const void *b) {
  for (int i = 0; i < o.count; i++) {
    const DbField &f = o.fields[i];
    if (!f.IsString()) continue;
    const StrBuf *x = (const StrBuf *)At(a, f.position);
    const StrBuf *y = (const StrBuf *)At(b, f.position);
    int c = strncmp(x->Text(), y->Text(), x->Length());
    if (c) return c * f.direction;
  }
  return 0;
}

// Fills in the value each column's direction puts first, for positioning at the start of a range.
// Ascending integers begin at 0, so negative ones sort before this record. For octets only the
// first byte is set; the rest keep what the record held.
void DbRecord::SetLow(void *rec) const {
  for (int i = 0; i < count; i++) {
    const DbField &f = fields[i];
    int desc = f.direction < 0;
    switch (f.type) {
      case DBT_BYTE:
        f.SetInt(rec, desc ? 0xFF : 0);
        break;
      case DBT_INT:
      case DBT_INT2:
        f.SetInt(rec, desc ? 0x7FFFFFFF : 0);
        break;
      case DBT_OCTETS:
        if (f.size) *(unsigned char *)At(rec, f.position) = desc ? 0xFF : 0;
        break;
      default:
        ((StrBuf *)At(rec, f.position))->Set(desc ? "\xff" : "");
        break;
    }
  }
}

// "A=d,B" gives A descending and B with the direction it has in src. Only the first letter after
// the equals sign counts, and empty names, as after a trailing comma, are skipped. src must be
// another object, since Clear empties this one before src is searched.
void DbRecord::SetOrder(const DbRecord *src, const char *text) {
  Clear();
  const char *p = text;
  while (*p) {
    const char *end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char *eq = (const char *)memchr(p, '=', end - p);
    StrBuf name;
    name.Set(p, (int)((eq ? eq : end) - p));
    if (name.Length()) {
      DbField f = *src->FindField(name.Text());
      if (eq && eq + 1 < end) {
        if (eq[1] == 'd') f.direction = -1;
        if (eq[1] == 'a') f.direction = 1;
      }
      AddField(f);
    }
    // Steps over a comma but stays on the final NUL, which ends the loop.
    p = *end ? end + 1 : end;
  }
  if (zqdebug.GetLevel(DT_DB) > 2) {
    printf("SetOrder:\n");
    for (int i = 0; i < count; i++)
      printf("\t%s type %d direction %d\n", fields[i].name, fields[i].type, fields[i].direction);
  }
}

// DbRecordDb

void DbRecordDb::SetSchema(const DbRecord *s) {
  // Only the pointer is kept, so the schema must outlive this order and keep its columns
  // unchanged.
  schema = s;
  span = 0;
  for (int i = 0; i < count; i++) {
    colIndex[i] = s->FieldIndex(fields[i].name);
    // Packed columns vary in width, so reaching one means walking those before it. Key columns at
    // 0 and 2 give a span of 3, although column 1 is not a key. A column missing from the schema
    // has index -1 and leaves span alone.
    if (colIndex[i] + 1 > span) span = colIndex[i] + 1;
  }
}

void DbRecordDb::Locate(const char *p, int len, const char **at, int *cut) const {
  int used = 0;
  *cut = span;
  for (int i = 0; i < span; i++) {
    int w = used <= len ? PackedWidth(schema->Field(i), p + used, len - used) : -1;
    if (w < 0) {
      *cut = i;
      // A column with no bytes left still gets a start, at the end of the key, and so counts as a
      // leading part of length 0. For a text, an int and a byte in the bytes "ab", NUL and two
      // more, the starts are 0, 3 and null, and *cut is 1.
      at[i] = used <= len ? p + used : nullptr;
      for (i++; i < span; i++) at[i] = nullptr;
      return;
    }
    at[i] = p + used;
    used += w;
  }
}

int DbRecordDb::Compare(const char *a, int alen, const char *b, int blen) const {
  const char *pa[kMaxFields], *pb[kMaxFields];
  int ca, cb;
  Locate(a, alen, pa, &ca);
  Locate(b, blen, pb, &cb);
  for (int i = 0; i < count; i++) {
    int col = colIndex[i];
    const char *x = col >= 0 ? pa[col] : nullptr;
    const char *y = col >= 0 ? pb[col] : nullptr;
    // When the whole key is present the cut equals span, which no column index reaches, so neither
    // flag is set.
    int xcut = x && col == ca, ycut = y && col == cb;
    int type = fields[i].type;
    if ((xcut || ycut) && x && y && (type == DBT_KEY || type == DBT_TEXT || type == DBT_OCTETS)) {
      // A leading part of the column: its bytes, bytewise.
      int xn = xcut ? (int)(a + alen - x) : PackedWidth(schema->Field(col), x, (int)(a + alen - x));
      // The width of a whole text includes its NUL. A cut "ab" has 2 bytes against 3 for a whole
      // "ab"; the shared bytes are equal, so the shorter one comes first.
      int yn = ycut ? (int)(b + blen - y) : PackedWidth(schema->Field(col), y, (int)(b + blen - y));
      int c = memcmp(x, y, (size_t)(xn < yn ? xn : yn));
      if (!c) c = xn - yn;
      if (c) return (c < 0 ? -1 : 1) * fields[i].direction;
      continue;
    }
    // An integer or byte column cut short has no usable value, so it is treated like a missing one
    // below.
    if (xcut) x = nullptr;
    if (ycut) y = nullptr;
    // A short key sorts before a whole one; two short keys tie.
    if (!x || !y) {
      // The direction applies here too, so in a descending column the short key comes after the
      // whole one.
      if (x || y) return (x ? 1 : -1) * fields[i].direction;
      continue;
    }
    int c = CompareValues(fields[i], x, y);
    if (c) return c * fields[i].direction;
  }
  return 0;
}

// DbRecordKey

void DbRecordKey::AddKey(const DbField &l, const DbField &r, int dir, int op) {
  if (nkeys >= kMaxKeys) DbSchemaFatal("Too many keys!", nullptr);
  // Folds the types that are handled alike, so an INT2 column may pair with an INT and a TEXT with
  // a KEY.
  auto norm = [](int t) { return t == DBT_INT2 ? DBT_INT : t == DBT_TEXT ? DBT_KEY : t; };
  if (norm(l.type) != norm(r.type) || l.size != r.size)
    DbSchemaFatal("Keys %s %s have incompatible length/type!", l.name, r.name);
  DbField a = l, b = r;
  // A descending flag overrides both columns; otherwise each keeps the direction from its own
  // schema, and Compare uses the right one's.
  if (dir < 0) a.direction = b.direction = -1;
  left.AddField(a);
  right.AddField(b);
  // The index in ops must match the position of the pair in left and right, because Compare looks
  // up all three with the same i.
  ops[nkeys++] = op;
}

// "A/B=dg" pairs the left column A with the right column B, descending, with DBK_GE. Without a
// slash both sides use the same name.
void DbRecordKey::SetOrder(const DbRecord *l, const DbRecord *r, const char *text) {
  left.Clear();
  right.Clear();
  nkeys = 0;
  if (!r) r = l;
  const char *p = text;
  while (*p) {
    const char *end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char *eq = (const char *)memchr(p, '=', end - p);
    const char *nameEnd = eq ? eq : end;
    const char *slash = (const char *)memchr(p, '/', nameEnd - p);
    StrBuf lname, rname;
    lname.Set(p, (int)((slash ? slash : nameEnd) - p));
    if (slash)
      rname.Set(slash + 1, (int)(nameEnd - slash - 1));
    else
      rname = lname;
    int dir = 1, op = DBK_NONE;
    // Without an equals sign f starts at end and no flag is read. Flags combine in any order; of
    // several operators the last wins, and unknown letters are ignored.
    for (const char *f = eq ? eq + 1 : end; f < end; f++) {
      switch (*f) {
        case 'd':
          dir = -1;
          break;
        case 'g':
          op = DBK_GE;
          break;
        case 'G':
          op = DBK_GT;
          break;
        case 'l':
          op = DBK_LE;
          break;
        case 'L':
          op = DBK_LT;
          break;
        case '!':
          op = DBK_NE;
          break;
        default:
          break;
      }
    }
    if (lname.Length()) AddKey(*l->FindField(lname.Text()), *r->FindField(rname.Text()), dir, op);
    p = *end ? end + 1 : end;
  }
}
