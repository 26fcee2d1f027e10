// Character classes the parsers share: hexadecimal digits and white space,
// fixed whatever the locale.
#pragma once

// The value of a hexadecimal digit of either case, or -1.
inline int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Space, tab, CR or LF: what words and lines of text are split on.
inline bool IsWordSpace(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// White space as the C locale has it: also form feed and vertical tab.
inline bool IsCSpace(int c) {
  return IsWordSpace(c) || c == '\f' || c == '\v';
}
