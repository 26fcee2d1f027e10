// Errors built from static message records, reported to the error log, formatted and marshalled for
// the wire.

#include "error.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char *Error::errorTag = "Error";
FILE *Error::errorLog = nullptr;
int Error::useSyslog = 0;

Error AssertError;

const ErrorId ErrSys::Sys = {ErrorOf(E_FAILED, 3, EV_FAULT, 0, 0), "%1: %2: %3"};
const ErrorId ErrSys::Net = {ErrorOf(E_FAILED, 3, EV_COMM, 0, 0), "%1: %2: %3"};
const ErrorId ErrErr::BadMarshall = {ErrorOf(E_FAILED, 0, EV_COMM, 0, 0),
                                     "Partner sent a malformed error message."};

static const char *const severityNames[] = {"empty", "info", "warning", "error", "error"};

Error::Error() : severity(E_EMPTY), generic(0), count(0), lastDropped(0), text(new StrBuf) {}

Error::~Error() {
  delete text;
}

void Error::Clear() {
  severity = E_EMPTY;
  generic = 0;
  count = 0;
  lastDropped = 0;
  text->Clear();
}

Error &Error::Set(int c, const char *fmt) {
  if (severity == E_EMPTY) {
    count = 0;
    text->Clear();
  }
  int sev = (c >> 28) & 0xf;
  if (sev >= severity) {
    severity = sev;
    generic = (c >> 16) & 0xff;
  }
  lastDropped = count >= kMaxMessages;
  if (lastDropped) return *this;
  code[(int)count] = c;
  offset[(int)count] = text->Length();
  count++;
  text->Append(fmt ? fmt : "");
  text->Alloc(1)[0] = 0;  // the NUL is part of the stored text
  return *this;
}

// Appends an argument and its NUL to the stored text, but only when the
// last message was stored (past eight, arguments are dropped too).
static void AddArg(StrBuf *text, int stored, const char *p, int n) {
  if (!stored) return;
  text->Append(p, n);
  text->Alloc(1)[0] = 0;
}

Error &Error::operator<<(const StrPtr &arg) {
  AddArg(text, count > 0 && !lastDropped, arg.Text(), arg.Length());
  return *this;
}

Error &Error::operator<<(const char *arg) {
  AddArg(text, count > 0 && !lastDropped, arg ? arg : "", arg ? (int)strlen(arg) : 0);
  return *this;
}

Error &Error::operator<<(int arg) {
  StrNum n(arg);
  return *this << n;
}

// Records of one code differ in their text (message numbers are mostly 0),
// so both must match.
int Error::CheckId(const ErrorId &id) const {
  for (int i = 0; i < count; i++)
    if (code[i] == id.code && !strcmp(text->Text() + offset[i], id.fmt ? id.fmt : "")) return 1;
  return 0;
}

const char *Error::FmtSeverity() const {
  return severityNames[severity >= 0 && severity <= 4 ? severity : 3];
}

void Error::FmtOne(int i, StrBuf *out) const {
  if (i < 0 || i >= count) return;
  const char *base = text->Text();
  const char *end = base + text->Length();
  const char *f = base + offset[i];
  if (f >= end) return;
  // The message's text runs to the next message's offset (or the end).
  const char *msgEnd = i + 1 < count ? base + offset[i + 1] : end;
  if (msgEnd > end || msgEnd < f) msgEnd = end;
  const char *fEnd = (const char *)memchr(f, 0, msgEnd - f);
  if (!fEnd) fEnd = msgEnd;
  const char *arg = fEnd < msgEnd ? fEnd + 1 : msgEnd;
  for (const char *p = f; p < fEnd;) {
    if (*p != '%') {
      const char *q = (const char *)memchr(p, '%', fEnd - p);
      if (!q) q = fEnd;
      out->Append(p, (int)(q - p));
      p = q;
      continue;
    }
    if (p + 1 >= fEnd) {  // a lone '%' at the end stays as it is
      out->Append("%", 1);
      break;
    }
    if (p[1] == '%') {
      out->Append("%", 1);
      p += 2;
      continue;
    }
    if (arg >= msgEnd) {  // no arguments left: copy the rest unchanged
      out->Append(p, (int)(fEnd - p));
      break;
    }
    const char *aEnd = (const char *)memchr(arg, 0, msgEnd - arg);
    if (!aEnd) aEnd = msgEnd;
    out->Append(arg, (int)(aEnd - arg));
    arg = aEnd < msgEnd ? aEnd + 1 : msgEnd;
    p += 2;
  }
}

void Error::Fmt(StrBuf *out) const {
  out->Clear();
  if (severity == E_EMPTY) return;
  for (int i = count - 1; i >= 0; i--) {
    FmtOne(i, out);
    out->Append("\n", 1);
  }
}

void Error::FmtIndented(StrBuf *out) const {
  out->Clear();
  if (severity == E_EMPTY) return;
  for (int i = count - 1; i >= 0; i--) {
    out->Append("\t", 1);
    FmtOne(i, out);
    out->Append("\n", 1);
  }
}

void Error::Report() const {
  if (severity == E_EMPTY) return;
  StrBuf lines;
  FmtIndented(&lines);
  if (useSyslog) {
    openlog(errorTag, LOG_PID, LOG_DAEMON);
    syslog(severity > E_WARN ? LOG_ERR : LOG_WARNING, "%s: %s", FmtSeverity(), lines.Text());
    closelog();
    return;
  }
  FILE *f = GetLog();
  fprintf(f, "%s %s:\n%s", errorTag, FmtSeverity(), lines.Text());
  fflush(f);
}

void Error::Abort() const {
  if (severity == E_EMPTY) return;
  Report();
  exit(-1);
}

Error &Error::operator=(const Error &o) {
  if (this == &o) return *this;
  severity = o.severity;
  if (severity != E_EMPTY) {
    generic = o.generic;
    count = o.count;
    text->Set(*o.text);
    for (int i = 0; i < count; i++) {
      code[i] = o.code[i];
      offset[i] = o.offset[i];
    }
  }
  return *this;
}

void Error::Marshall(StrBuf *out) const {
  StrOps::PackIntA(*out, severity);
  if (severity == E_EMPTY) return;
  StrOps::PackIntA(*out, generic);
  StrOps::PackIntA(*out, count);
  for (int i = 0; i < count; i++) {
    StrOps::PackIntA(*out, code[i]);
    StrOps::PackIntA(*out, offset[i]);
  }
  StrOps::PackStrBufA(*out, text);
}

// Reads one integer of the wire form: an optional '-', decimal digits and
// a NUL, all within the text. 0 when anything else is there.
static int TakeInt(StrRef &r, int *v) {
  const char *p = r.Text();
  const char *end = p + r.Length();
  int neg = 0;
  if (p < end && *p == '-') {
    neg = 1;
    p++;
  }
  const char *digits = p;
  long long n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++)
    if ((n = n * 10 + (*p - '0')) > 0x80000000LL) return 0;
  if (p == digits || p >= end || *p) return 0;
  if (neg) n = -n;
  if (n > 0x7fffffffLL) return 0;
  *v = (int)n;
  r.Advance((int)(p + 1 - r.Text()));
  return 1;
}

void Error::UnMarshall(const StrPtr *in) {
  // The text comes from a peer: every field is checked before use, and a
  // malformed text leaves one failed message saying so.
  StrRef r(*in);
  Clear();
  int sev = 0, gen = 0, n = 0, len = 0;
  if (!TakeInt(r, &sev)) {
    Set(ErrErr::BadMarshall);
    return;
  }
  if (sev == E_EMPTY) return;
  int codes[kMaxMessages], offs[kMaxMessages];
  int ok = sev > 0 && sev <= E_FATAL && TakeInt(r, &gen) && TakeInt(r, &n) && n >= 0 &&
           n <= kMaxMessages;
  for (int i = 0; ok && i < n; i++) ok = TakeInt(r, &codes[i]) && TakeInt(r, &offs[i]);
  ok = ok && TakeInt(r, &len) && len >= 0 && len <= r.Length();
  StrBuf t;
  if (ok) t.Set(r.Text(), len);
  for (int i = 0; ok && i < n; i++)
    ok = offs[i] >= 0 && offs[i] < t.Length() && (i == 0 || offs[i] > offs[i - 1]);
  if (!ok) {
    Set(ErrErr::BadMarshall);
    return;
  }
  severity = sev;
  generic = gen;
  count = (signed char)n;
  for (int i = 0; i < n; i++) {
    code[i] = codes[i];
    offset[i] = offs[i];
  }
  text->Set(t);
}

void Error::Sys(const char *op, const char *obj) {
  const char *msg = strerror(errno);
  Set(ErrSys::Sys) << op << obj << msg;
}

void Error::Net(const char *op, const char *obj) {
  const char *msg = strerror(errno);
  Set(ErrSys::Net) << op << obj << msg;
}

void Error::SetLog(const char *path) {
  // The log may quote what users sent: the server's own, whatever the umask.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!f) {
    int err = errno;
    if (fd >= 0) close(fd);
    errno = err;
    Error e;
    e.Sys("open", path);
    e.Abort();
  }
  errorLog = f;
}
