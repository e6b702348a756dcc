// Small text utilities shared across the library.
#pragma once

#include <cstdint>

// Copies `source` without its leading and trailing blanks into `buffer`
// (at most size - 1 characters).  QV_BUFFER_TOO_SMALL, copying nothing, when
// the source is longer than the buffer.
int QVI_CopyTrimmed(const char* source, char* buffer, uint64_t bufferSize);
// The value of two hexadecimal digits (reading stops at the first non-digit).
int QVI_HexPairToInt(char high, char low);
