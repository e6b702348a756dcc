// Small text utilities shared across the library.
#pragma once

#include <cstdint>

// Copies `source` without its leading and trailing blanks into `buffer`
// (at most size - 1 characters).  QV_BUFFER_TOO_SMALL, copying nothing, when
// the source is longer than the buffer.
int QVI_CopyTrimmed(const char* source, char* buffer, uint64_t bufferSize);
// The value of two hexadecimal digits (reading stops at the first non-digit).
int QVI_HexPairToInt(char high, char low);
// The value of one hexadecimal digit, or -1.
int QVI_HexDigitValue(char c);
// The leading decimal number of a text (blanks, a sign, digits) as the C
// library's atoi reads it, but held to -INT_MAX..INT_MAX instead of
// overflowing; 0 when there are no digits.
int QVI_LeadingNumber(const char* text);
