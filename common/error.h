// Errors built from static message records, reported to the error log,
// formatted and marshalled for the wire.
#pragma once

#include <cstdio>

#include "strbuf.h"

enum ErrorSeverity { E_EMPTY = 0, E_INFO = 1, E_WARN = 2, E_FAILED = 3, E_FATAL = 4 };

// Composes a message record code: severity, argument count, generic,
// subsystem and number.
constexpr int ErrorOf(int sev, int argc, int generic, int subsys, int num) {
  return (int)(((unsigned)sev << 28) | ((unsigned)argc << 24) | ((unsigned)generic << 16) |
               ((unsigned)subsys << 8) | (unsigned)num);
}

// A static, constant message record.
struct ErrorId {
  int code;
  const char *fmt;

  int Severity() const { return (code >> 28) & 0xf; }
  int ArgCount() const { return (code >> 24) & 0xf; }
  int Generic() const { return (code >> 16) & 0xff; }
  int Subsystem() const { return (code >> 8) & 0xff; }
  int SubCode() const { return code & 0xff; }
};

// Generic codes used by the common library.
enum ErrorGeneric {
  EV_NONE = 0x00,
  EV_USAGE = 0x01,
  EV_EMPTY = 0x11,
  EV_FAULT = 0x21,
  EV_COMM = 0x26,
};

class Error {
 public:
  Error();
  ~Error();
  Error(const Error &) = delete;

  // Adds a message; arguments follow with <<.
  Error &Set(const ErrorId &id) { return Set(id.code, id.fmt); }
  Error &Set(ErrorSeverity s, const char *fmt) { return Set((int)((unsigned)s << 28), fmt); }
  Error &Set(int code, const char *fmt);

  Error &operator<<(const StrPtr &arg);
  Error &operator<<(const StrPtr *arg) { return *this << *arg; }
  Error &operator<<(const char *arg);
  Error &operator<<(int arg);

  // Empties the error: severity empty, no messages, generic 0.
  void Clear();

  int Test() const { return severity != E_EMPTY; }
  int IsError() const { return severity >= E_FAILED; }
  int IsWarning() const { return severity == E_WARN; }
  int IsInfo() const { return severity == E_INFO; }
  int IsFatal() const { return severity == E_FATAL; }
  int GetSeverity() const { return severity; }
  int GetGeneric() const { return generic; }
  int GetErrorCount() const { return count; }
  // Code of stored message i (0 is the first added), or 0.
  int GetCode(int i) const { return i >= 0 && i < count ? code[i] : 0; }
  // Tests whether any stored message was made from the given record: its
  // code and its format both match.
  int CheckId(const ErrorId &id) const;
  const char *FmtSeverity() const;

  // Sets out to every message, most recent first, each ended by a newline.
  void Fmt(StrBuf *out) const;
  // Appends message i (0 is the first added) expanded, without newline.
  void FmtOne(int i, StrBuf *out) const;
  // Like Fmt, but each line begins with a tab.
  void FmtIndented(StrBuf *out) const;

  void Report() const;
  void Abort() const;

  Error &operator=(const Error &o);

  void Marshall(StrBuf *out) const;
  // Replaces this error with the one in the wire text. A malformed text
  // leaves a failed error saying so.
  void UnMarshall(const StrPtr *in);
  void UnMarshall(const StrPtr &in) { UnMarshall(&in); }

  void Sys(const char *op, const char *obj);
  void Net(const char *op, const char *obj);

  static void SetLog(const char *path);
  static void SetSyslog() { useSyslog = 1; }
  static void UnsetSyslog() { useSyslog = 0; }
  static void SetTag(const char *tag) { errorTag = tag; }
  static const char *GetTag() { return errorTag; }
  static FILE *GetLog() { return errorLog ? errorLog : stderr; }

  static const int kMaxMessages = 8;

 private:
  int severity;
  int generic;
  signed char count;
  signed char lastDropped;  // the last Set was past the eighth message
  StrBuf *text;
  int code[kMaxMessages];
  int offset[kMaxMessages];

  static const char *errorTag;
  static FILE *errorLog;
  static int useSyslog;
};

extern Error AssertError;

struct ErrSys {
  static const ErrorId Sys;  // "%1: %2: %3"
  static const ErrorId Net;  // "%1: %2: %3"
};

struct ErrErr {
  static const ErrorId BadMarshall;
};
