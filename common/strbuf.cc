// Text types: read-only views, references, owned growable buffers, integers as text, and the static
// text operations and packings.

#include "strbuf.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "charclass.h"
#include "strdict.h"

// The empty text of a StrBuf that has no storage yet. It is shared, so it must never be written or
// freed; size 0 makes the first Append allocate.
char StrBuf::nullBuf[1] = {0};

static const StrRef nullRef;

const StrRef &StrRef::Null() {
  return nullRef;
}

int StrPtr::Compare(const StrPtr &o) const {
  int n = length < o.length ? length : o.length;
  int r = n ? memcmp(buffer, o.buffer, n) : 0;
  if (r) return r < 0 ? -1 : 1;
  return length < o.length ? -1 : length > o.length ? 1 : 0;
}

int StrPtr::CCompare(const StrPtr &o) const {
  int n = length < o.length ? length : o.length;
  for (int i = 0; i < n; i++) {
    int a = tolower((unsigned char)buffer[i]);
    int b = tolower((unsigned char)o.buffer[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return length < o.length ? -1 : length > o.length ? 1 : 0;
}

int StrPtr::operator==(const char *s) const {
  int n = (int)strlen(s);
  return n == length && !memcmp(buffer, s, n);
}

int StrPtr::Atoi() const {
  // The text need not be terminated: read at most length bytes.
  int i = 0, neg = 0;
  int64_t v = 0;
  while (i < length && IsCSpace((unsigned char)buffer[i])) i++;
  if (i < length && (buffer[i] == '-' || buffer[i] == '+')) neg = buffer[i++] == '-';
  for (; i < length && isdigit((unsigned char)buffer[i]); i++) {
    v = v * 10 + (buffer[i] - '0');
    // One past INT32_MAX is let through so that -2147483648 comes out exact; without the minus the
    // same digits are cut to 2147483647 below. Clamping at each digit also keeps v from
    // overflowing.
    if (v > 0x80000000LL) v = 0x80000000LL;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return (int)v;
}

const char *StrPtr::Contains(const StrPtr &s) const {
  if (!s.length) return buffer;
  for (int i = 0; i + s.length <= length; i++)
    if (!memcmp(buffer + i, s.buffer, s.length)) return buffer + i;
  return nullptr;
}

void StrNum::Set(int v) {
  length = snprintf(buf, sizeof buf, "%d", v);
  buffer = buf;
}

StrBuf::~StrBuf() {
  if (buffer != nullBuf) free(buffer);
}

// Largest capacity a StrBuf may have: lengths are signed 32-bit.
static const int64_t kMaxSize = INT32_MAX;

// No caller can go on without the bytes it asked for, and no Error is at
// hand here: stop with a message rather than wrap into a short buffer.
static void TooLong(int64_t n) {
  fprintf(stderr, "StrBuf: cannot grow to %lld bytes\n", (long long)n);
  abort();
}

// A first block is sized to the request; later ones get half as much again plus 45 bytes: 100
// gives (300 + 90) / 2 = 195. The sums are 64-bit, so they cannot wrap before the limit is tested.
void StrBuf::Grow(int64_t newLength, int copyLen) {
  int64_t cap;
  if (buffer == nullBuf)
    cap = newLength < 4096 ? newLength + 1 : newLength;
  else
    cap = (newLength * 3 + 90) / 2;
  if (cap > kMaxSize) cap = newLength;
  if (newLength > kMaxSize) TooLong(newLength);
  char *nb = (char *)malloc((size_t)cap);
  if (!nb) {
    fprintf(stderr, "StrBuf: out of memory for %lld bytes\n", (long long)cap);
    abort();
  }
  if (buffer != nullBuf) {
    if (copyLen) memcpy(nb, buffer, copyLen);
    free(buffer);
  }
  buffer = nb;
  size = (int)cap;
}

// The pointer holds only until the buffer next grows, as Grow frees the old block.
char *StrBuf::Alloc(int n) {
  int64_t L = (int64_t)length + n;
  if (L > size) Grow(L, length);
  char *p = buffer + length;
  length = (int)L;
  return p;
}

void StrBuf::Reserve(int n) {
  if (n > size) {
    int old = length;
    Grow(n, old);
  }
}

void StrBuf::Set(const StrPtr &s) {
  if (&s == this) return;
  // Clear would write a NUL on buffer[0] before the bytes were copied, so a source in this buffer
  // cannot take the path below.
  if (s.Text() >= buffer && s.Text() < buffer + size && buffer != nullBuf) {
    // Source lies inside our own buffer: move it down.
    int n = s.Length();
    memmove(buffer, s.Text(), n);
    length = n;
    buffer[n] = 0;
    return;
  }
  Clear();
  Append(s.Text(), s.Length());
}

void StrBuf::Append(const char *s, int n) {
  if (n < 0) n = 0;
  // The text and its NUL must fit the 32-bit length; n + 1 itself must
  // not wrap on the way to Alloc.
  int64_t need = (int64_t)length + n + 1;
  if (need > kMaxSize) TooLong(need);
  // The source may lie inside this buffer; remember its offset.
  int64_t off = -1;
  if (buffer != nullBuf && s >= buffer && s < buffer + size) off = s - buffer;
  char *p = Alloc(n + 1);
  if (off >= 0) s = buffer + off;
  if (n) memmove(p, s, n);
  p[n] = 0;
  // Alloc counted the NUL, so take it off again: appending 2 bytes to 3 gives 6, then 5. Even n =
  // 0 leaves the text terminated.
  length--;
}

StrBuf &StrBuf::operator<<(int v) {
  StrNum n(v);
  Append(n.Text(), n.Length());
  return *this;
}

// Only the pointers change hands: addresses into either text stay good but now belong to the other
// object.
void StrBuf::Swap(StrBuf &o) {
  char *b = buffer;
  int l = length, s = size;
  buffer = o.buffer;
  length = o.length;
  size = o.size;
  o.buffer = b;
  o.length = l;
  o.size = s;
}

// StrOps

int StrOps::Words(StrBuf &buf, char **vec, int max) {
  // Cuts buf in place with NULs and returns pointers into it. It stops after max words and leaves
  // the rest uncut; quotes have no meaning here, unlike in SpecWords::Split.
  char *p = buf.Text();
  char *end = p + buf.Length();
  int count = 0;
  while (count < max) {
    while (p < end && IsWordSpace(*p)) p++;
    if (p >= end) break;
    vec[count++] = p;
    while (p < end && !IsWordSpace(*p)) p++;
    if (p >= end) break;
    *p++ = 0;
  }
  return count;
}

int StrOps::Lines(StrBuf &buf, char **vec, int max) {
  char *p = buf.Text();
  char *end = p + buf.Length();
  int count = 0;
  // A CR right before the end of the text is removed.
  if (end > p && end[-1] == '\r') *--end = 0;
  while (p < end && count < max) {
    vec[count++] = p;
    while (p < end && *p != '\n' && *p != '\r') p++;
    if (p >= end) break;
    // CR LF is one line end: the CR is cleared here and the LF by the next statement. Otherwise
    // the LF would count as an extra empty line.
    if (*p == '\r' && p + 1 < end && p[1] == '\n') *p++ = 0;
    *p++ = 0;
  }
  return count;
}

void StrOps::Dump(const StrPtr &s) {
  for (int i = 0; i < s.Length(); i++) {
    unsigned char c = (unsigned char)s.Text()[i];
    if (isprint(c))
      putchar(c);
    else
      printf("<%02x>", c);
  }
  putchar('\n');
}

void StrOps::Lower(StrBuf &buf) {
  for (int i = 0; i < buf.Length(); i++)
    if (isupper((unsigned char)buf.Text()[i]))
      buf.Text()[i] = (char)tolower((unsigned char)buf.Text()[i]);
}

void StrOps::Upper(StrBuf &buf) {
  for (int i = 0; i < buf.Length(); i++)
    if (islower((unsigned char)buf.Text()[i]))
      buf.Text()[i] = (char)toupper((unsigned char)buf.Text()[i]);
}

void StrOps::Caps(StrBuf &buf) {
  if (buf.Length() && islower((unsigned char)buf.Text()[0]))
    buf.Text()[0] = (char)toupper((unsigned char)buf.Text()[0]);
}

// A last line without a newline gets one, and empty text adds nothing. text must not lie in out,
// since Append may free the block it points into.
void StrOps::Indent(StrBuf &out, const StrPtr &text) {
  const char *p = text.Text();
  const char *end = p + text.Length();
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', end - p);
    const char *e = nl ? nl : end;
    out.Append("\t", 1);
    out.Append(p, (int)(e - p));
    out.Append("\n", 1);
    p = nl ? nl + 1 : end;
  }
}

// Writes through the view into the owner's bytes, and stops at the first NUL even within the
// length.
void StrOps::Sub(StrPtr &s, char from, char to) {
  char *p = s.Text();
  for (int i = 0; i < s.Length() && p[i]; i++)
    if (p[i] == from) p[i] = to;
}

// Builds the result aside, so out may be the same buffer as text. Replaced text is not searched
// again: aaa with aa turned into b gives ba.
void StrOps::Replace(StrBuf &out, const StrPtr &text, const StrPtr &find, const StrPtr &with) {
  StrBuf r;
  const char *p = text.Text();
  const char *end = p + text.Length();
  int fl = find.Length();
  if (!fl) {
    r.Append(p, text.Length());
  } else {
    while (p < end) {
      if (end - p >= fl && !memcmp(p, find.Text(), fl)) {
        r.Append(with.Text(), with.Length());
        p += fl;
      } else {
        // No match at p, so jump to the next byte that could start one; beginning at p + 1
        // guarantees progress.
        const char *q = p + 1;
        while (q < end && *q != find.Text()[0]) q++;
        r.Append(p, (int)(q - p));
        p = q;
      }
    }
  }
  out.Swap(r);
}

// Appends to out. An unknown name gives nothing, %% gives one %, and a % without a partner is
// copied as it stands. With x set to 5, "100%% of %x%" gives "100% of 5".
void StrOps::Expand(StrBuf &out, const StrPtr &tmpl, StrDict &dict) {
  const char *p = tmpl.Text();
  const char *end = p + tmpl.Length();
  while (p < end) {
    const char *a = (const char *)memchr(p, '%', end - p);
    const char *b = a ? (const char *)memchr(a + 1, '%', end - a - 1) : nullptr;
    if (!a || !b) {
      out.Append(p, (int)(end - p));
      return;
    }
    out.Append(p, (int)(a - p));
    if (b == a + 1) {
      out.Append("%", 1);
    } else {
      StrRef name(a + 1, (int)(b - a - 1));
      StrPtr *v = dict.GetVar(name);
      if (v) out.Append(v->Text(), v->Length());
    }
    p = b + 1;
  }
}

void StrOps::XfromO(StrBuf &out, const unsigned char *octets, int n) {
  static const char hex[] = "0123456789ABCDEF";
  if (n <= 0) return;
  int64_t need = (int64_t)out.Length() + (int64_t)n * 2 + 1;
  if (need > kMaxSize) TooLong(need);
  char *p = out.Alloc(n * 2 + 1);
  for (int i = 0; i < n; i++) {
    *p++ = hex[octets[i] >> 4];
    *p++ = hex[octets[i] & 15];
  }
  *p = 0;
  out.SetLength(out.Length() - 1);
}

// Any other character still gives four bits, as it always has.
static int HexVal(char c) {
  int v = HexDigitValue(c);
  // G, for example, is 6 + 10 = 16, and the mask makes it 0.
  return v >= 0 ? v : (c - 'A' + 10) & 15;
}

// Ends at n octets or the last full pair, whichever comes first: 3FA with n = 2 sets one octet to
// 0x3F and leaves the second as it was.
void StrOps::OfromX(const StrPtr &hex, unsigned char *octets, int n) {
  const char *p = hex.Text();
  for (int i = 0; i < n && 2 * i + 1 < hex.Length(); i++)
    octets[i] = (unsigned char)(HexVal(p[2 * i]) << 4 | HexVal(p[2 * i + 1]));
}

// Low byte first on any host: 258 gives 02 01 00 00. No NUL follows.
void StrOps::PackInt(StrBuf &o, int v) {
  uint32_t u = (uint32_t)v;
  char *p = o.Alloc(4);
  p[0] = (char)(u & 0xff);
  p[1] = (char)((u >> 8) & 0xff);
  p[2] = (char)((u >> 16) & 0xff);
  p[3] = (char)((u >> 24) & 0xff);
}

// Here the NUL is part of the packed data and counts in the length; UnpackIntA finds the end of
// the digits by it.
void StrOps::PackIntA(StrBuf &o, int v) {
  StrNum n(v);
  char *p = o.Alloc(n.Length() + 1);
  memcpy(p, n.Text(), n.Length());
  p[n.Length()] = 0;
}

// Packs up to and including the first NUL, or n bytes if there is none: "ab" with n = 8 takes 3
// bytes.
void StrOps::PackChar(StrBuf &o, const char *s, int n) {
  const char *z = (const char *)memchr(s, 0, n);
  int len = z ? (int)(z - s) + 1 : n;
  memcpy(o.Alloc(len), s, len);
}

// No length is stored, so the reader must know n.
void StrOps::PackOctet(StrBuf &o, const unsigned char *s, int n) {
  if (n > 0) memcpy(o.Alloc(n), s, n);
}

void StrOps::PackStrBuf(StrBuf &o, const StrPtr *s) {
  PackInt(o, s->Length());
  if (s->Length()) memcpy(o.Alloc(s->Length()), s->Text(), s->Length());
}

void StrOps::PackStrBufA(StrBuf &o, const StrPtr *s) {
  PackIntA(o, s->Length());
  if (s->Length()) memcpy(o.Alloc(s->Length()), s->Text(), s->Length());
}

int StrOps::UnpackInt(StrRef &in) {
  // Short input gives 0, just as a packed 0 does, but is not consumed.
  if (in.Length() < 4) return 0;
  const unsigned char *p = (const unsigned char *)in.Text();
  uint32_t u = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  in.Advance(4);
  return (int)u;
}

int StrOps::UnpackIntA(StrRef &in) {
  const char *p = in.Text();
  const char *end = p + in.Length();
  int neg = 0;
  // Unsigned, so that 2147483648 fits and negating it gives the smallest int.
  uint32_t v = 0;
  if (p < end && *p == '-') {
    neg = 1;
    p++;
  }
  while (p < end && *p) v = v * 10 + (uint32_t)(*p++ - '0');
  if (p < end) p++;  // the NUL
  in.Advance((int)(p - in.Text()));
  return neg ? (int)(0u - v) : (int)v;
}

// Stops after the first NUL, n bytes or the end of the input. Only a NUL found in the input ends
// dest; none is added.
void StrOps::UnpackChar(StrRef &in, char *dest, int n) {
  int take = n < in.Length() ? n : in.Length();
  int i = 0;
  while (i < take) {
    char c = in.Text()[i];
    dest[i++] = c;
    if (!c) break;
  }
  in.Advance(i);
}

void StrOps::UnpackOctet(StrRef &in, unsigned char *dest, int n) {
  int take = n < in.Length() ? n : in.Length();
  if (take > 0) memcpy(dest, in.Text(), take);
  in.Advance(take > 0 ? take : 0);
}

// A negative length gives empty text, and one beyond the input is cut to what is left, so in does
// not move past its end. out must not own the bytes that in views, since Clear writes to its
// buffer.
static void UnpackBytes(StrRef &in, StrBuf *out, int len) {
  out->Clear();
  if (len < 0) {
    out->Terminate();
    return;
  }
  if (len > in.Length()) len = in.Length();
  out->Append(in.Text(), len);
  in.Advance(len);
}

void StrOps::UnpackStrBuf(StrRef &in, StrBuf *out) {
  // in is a reference: UnpackInt has already moved it past the length when UnpackBytes reads it.
  UnpackBytes(in, out, UnpackInt(in));
}

void StrOps::UnpackStrBufA(StrRef &in, StrBuf *out) {
  UnpackBytes(in, out, UnpackIntA(in));
}
