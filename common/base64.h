// Base64 with the standard alphabet and "=" padding, as HTTP Basic
// credentials carry it.
#pragma once

// Decodes src (NUL-ended) into target. White space is skipped, decoding
// stops at the first "=" and only white space may follow the padding.
// Returns the bytes written, or -1 for a character outside the alphabet,
// bad padding or output beyond size.
int Base64Decode(const char *src, unsigned char *target, int size);

// Encodes length bytes of src into target, ended by a NUL. Returns the
// length written plus one, or -1 when size is too small.
int Base64Encode(const unsigned char *src, int length, char *target, int size);
