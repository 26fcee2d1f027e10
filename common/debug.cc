// Numeric trace levels of the named facilities.

#include "debug.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

// Holds one trace level per facility for the whole process and sets it by number, by facility or
// from text such as "rpc=3". The names follow DebugType order, because a match at index i sets
// level[i].
const char *const DebugNames[DT_LAST + 1] = {
    "db",      "dbmap", "diff",   "dm",   "handle", "index", "lbr", "map", "net",  "rcs",
    "records", "rpc",   "server", "spec", "ftp",    "proc",  "app", "wg",  nullptr};

Debug zqdebug;

Debug::Debug() {
  for (int &l : level) l = 0;
}

void Debug::Unbuffer() {
  setvbuf(stdout, nullptr, _IONBF, 0);
}

void Debug::SetLevel(int n) {
  for (int &l : level) l = n;
  Unbuffer();
}

void Debug::SetLevel(DebugType t, int n) {
  if (t >= 0 && t < DT_LAST) level[t] = n;
  Unbuffer();
}

// Reads a decimal level (optionally signed) that makes up the whole text;
// 0 when the text is not one.
static int ParseLevel(const char *p, int *out) {
  int neg = 0;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (!isdigit((unsigned char)*p)) return 0;
  // Wider than int, so INT_MAX * 10 + 9 still fits and a long run of digits cannot overflow before
  // it is capped.
  long long v = 0;
  for (; isdigit((unsigned char)*p); p++)
    if ((v = v * 10 + (*p - '0')) > INT_MAX) v = INT_MAX;
  if (*p) return 0;
  *out = (int)(neg ? -v : v);
  return 1;
}

void Debug::SetLevel(const char *text) {
  if (!text) return;
  const char *eq = strchr(text, '=');
  int n;
  if (!eq) {
    if (ParseLevel(text, &n)) SetLevel(n);
    return;
  }
  if (!ParseLevel(eq + 1, &n)) return;
  // Only the part before '=' is compared: "db=2" sets db and dbmap, while "=2" has length 0 and
  // sets every facility.
  size_t len = (size_t)(eq - text);
  for (int i = 0; i < DT_LAST; i++)
    if (!strncmp(DebugNames[i], text, len)) level[i] = n;
  Unbuffer();
}
