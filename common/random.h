// Unpredictable bytes from the operating system, for tokens a peer must not
// guess (a password challenge).
#pragma once

#include "error.h"
#include "strbuf.h"

// Fills buf with length bytes. A failure sets e and leaves buf unusable.
void RandomBytes(unsigned char *buf, int length, Error *e);

// Appends length random bytes to out as 2 * length lower-case hex digits.
void RandomHex(int length, StrBuf *out, Error *e);
