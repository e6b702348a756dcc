// Trimmed bounded copies, hexadecimal digits and leading numbers.
#include "core/text_utils.h"

#include <climits>
#include <cstring>

#include "qv3msg.h"

// The length check counts leading blanks too, so a source of exactly bufferSize characters passes
// and is cut to bufferSize - 1 characters after its leading blanks go.
int QVI_CopyTrimmed(const char* source, char* buffer, uint64_t bufferSize) {
  if (bufferSize == 0 || std::strlen(source) > bufferSize) return QV_BUFFER_TOO_SMALL;
  while (*source == ' ') ++source;
  std::size_t length = std::strlen(source);
  if (length > bufferSize - 1) length = bufferSize - 1;
  std::memcpy(buffer, source, length);
  buffer[length] = '\0';
  while (length > 1 && buffer[length - 1] == ' ') buffer[--length] = '\0';
  return QV_NORMAL_COMPLETION;
}

int QVI_HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "99999999999" gives INT_MAX and "-99999999999" gives -INT_MAX; text with no digits gives 0.
int QVI_LeadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) break;
  }
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

int QVI_HexPairToInt(char high, char low) {
  const int first = QVI_HexDigitValue(high);
  if (first < 0) return 0;
  const int second = QVI_HexDigitValue(low);
  // A bad low digit leaves the high digit alone: ('A', 'z') gives 10.
  return second < 0 ? first : first * 16 + second;
}
