// Text types: read-only views, references, owned growable buffers,
// integers as text, and the static text operations and packings.
#pragma once

#include <cstdint>
#include <cstring>

class StrDict;

// A read-only view of text: a pointer and a length. Owns nothing.
class StrPtr {
 public:
  char *Text() const { return buffer; }
  char *Value() const { return buffer; }
  int Length() const { return length; }
  char *End() const { return buffer + length; }
  int IsEmpty() const { return length == 0; }

  // Byte comparison (memcmp order, shorter first on a tie); 0 when equal.
  int Compare(const StrPtr &o) const;
  // Case-insensitive comparison.
  int CCompare(const StrPtr &o) const;
  int operator==(const StrPtr &o) const { return Compare(o) == 0; }
  int operator!=(const StrPtr &o) const { return Compare(o) != 0; }
  int operator==(const char *s) const;
  int operator!=(const char *s) const { return !(*this == s); }
  char operator[](int i) const { return buffer[i]; }

  // Decimal value of the text (atoi semantics).
  int Atoi() const;
  // Pointer to the first occurrence of s in the text, or null.
  const char *Contains(const StrPtr &s) const;

 protected:
  StrPtr() : buffer(nullptr), length(0) {}
  StrPtr(char *b, int l) : buffer(b), length(l) {}

  char *buffer;
  int length;
};

// A view that can be pointed at text it does not own.
class StrRef : public StrPtr {
 public:
  StrRef() : StrPtr(const_cast<char *>(""), 0) {}
  StrRef(const char *s) { Set(s); }
  StrRef(const char *s, int n) { Set(s, n); }
  StrRef(const StrPtr &s) { Set(s); }
  StrRef(const StrRef &s) : StrPtr(s.buffer, s.length) {}
  StrRef &operator=(const StrRef &s) {
    buffer = s.buffer;
    length = s.length;
    return *this;
  }

  void Set(const char *s) { Set(s, (int)strlen(s)); }
  void Set(const char *s, int n) {
    buffer = const_cast<char *>(s);
    length = n;
  }
  void Set(const StrPtr *s) { Set(s->Text(), s->Length()); }
  void Set(const StrPtr &s) { Set(s.Text(), s.Length()); }

  // Moves the cursor forward by n bytes.
  void Advance(int n) {
    buffer += n;
    length -= n;
  }

  // A shared empty view.
  static const StrRef &Null();
};

// The decimal text of an int, held in a buffer of its own.
class StrNum : public StrPtr {
 public:
  StrNum() : StrPtr(buf, 0) { buf[0] = 0; }
  StrNum(int v) : StrPtr(buf, 0) { Set(v); }
  StrNum(const StrNum &o) : StrPtr(buf, o.length) { memcpy(buf, o.buf, sizeof buf); }
  StrNum &operator=(const StrNum &o) {
    memcpy(buf, o.buf, sizeof buf);
    length = o.length;
    return *this;
  }
  void Set(int v);

 private:
  char buf[24];
};

// An owning, growable, NUL-terminated string.
class StrBuf : public StrPtr {
 public:
  StrBuf() { StringInit(); }
  StrBuf(const char *s) {
    StringInit();
    Set(s);
  }
  StrBuf(const StrPtr &s) {
    StringInit();
    Set(s);
  }
  StrBuf(const StrBuf &s) : StrPtr() {
    StringInit();
    Set(s);
  }
  ~StrBuf();

  StrBuf &operator=(const StrBuf &s) {
    if (this != &s) Set(s);
    return *this;
  }
  StrBuf &operator=(const StrPtr &s) {
    if (this != &s) Set(s);
    return *this;
  }
  StrBuf &operator=(const char *s) {
    Set(s);
    return *this;
  }

  void StringInit() {
    buffer = nullBuf;
    length = 0;
    size = 0;
  }

  // Adds n to the length and returns the n bytes at the old end for the
  // caller to fill. Writes no NUL.
  char *Alloc(int n);

  void Clear() {
    length = 0;
    if (buffer != nullBuf) buffer[0] = 0;
  }
  void Reset() { Clear(); }
  void Set(const char *s) {
    Clear();
    Append(s);
  }
  void Set(const char *s, int n) {
    Clear();
    Append(s, n);
  }
  void Set(const StrPtr *s) { Set(*s); }
  void Set(const StrPtr &s);

  void Append(const char *s) { Append(s, (int)strlen(s)); }
  void Append(const char *s, int n);
  void Append(const StrPtr *s) { Append(s->Text(), s->Length()); }
  void Append(const StrPtr &s) { Append(s.Text(), s.Length()); }

  // Cuts the text to n bytes (n not above the length) and terminates it.
  void SetLength(int n) { length = n; }
  // Writes the terminating NUL at the current length.
  void Terminate() {
    if (buffer != nullBuf) buffer[length] = 0;
  }
  // Makes room for at least n bytes without changing the text.
  void Reserve(int n);

  int BufSize() const { return size; }
  int IsShared() const { return buffer == nullBuf; }

  StrBuf &operator<<(const char *s) {
    Append(s);
    return *this;
  }
  StrBuf &operator<<(const StrPtr &s) {
    Append(s.Text(), s.Length());
    return *this;
  }
  StrBuf &operator<<(const StrPtr *s) {
    Append(s->Text(), s->Length());
    return *this;
  }
  StrBuf &operator<<(int v);

  // Swaps contents with another buffer.
  void Swap(StrBuf &o);

 private:
  void Grow(int64_t newLength, int copyLen);

  int size;
  static char nullBuf[1];
};

// Static text operations and the byte packings of records and the wire.
class StrOps {
 public:
  static int Words(StrBuf &buf, char **vec, int max);
  static int Lines(StrBuf &buf, char **vec, int max);
  static void Dump(const StrPtr &s);
  static void Lower(StrBuf &buf);
  static void Upper(StrBuf &buf);
  static void Caps(StrBuf &buf);
  static void Indent(StrBuf &out, const StrPtr &text);
  static void Sub(StrPtr &s, char from, char to);
  static void Replace(StrBuf &out, const StrPtr &text, const StrPtr &find, const StrPtr &with);
  static void Expand(StrBuf &out, const StrPtr &tmpl, StrDict &dict);
  static void XfromO(StrBuf &out, const unsigned char *octets, int n);
  static void OfromX(const StrPtr &hex, unsigned char *octets, int n);

  static void PackInt(StrBuf &o, int v);
  static void PackIntA(StrBuf &o, int v);
  static void PackChar(StrBuf &o, const char *p, int n);
  static void PackOctet(StrBuf &o, const unsigned char *p, int n);
  static void PackStrBuf(StrBuf &o, const StrPtr *s);
  static void PackStrBufA(StrBuf &o, const StrPtr *s);

  static int UnpackInt(StrRef &in);
  static int UnpackIntA(StrRef &in);
  static void UnpackChar(StrRef &in, char *dest, int n);
  static void UnpackOctet(StrRef &in, unsigned char *dest, int n);
  static void UnpackStrBuf(StrRef &in, StrBuf *out);
  static void UnpackStrBufA(StrRef &in, StrBuf *out);
};
