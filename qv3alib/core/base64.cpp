// Base-64 encoding and decoding (RFC 4648 alphabet, '=' pad), with optional
// CR LF line breaks after every 76 characters.
#include <array>
#include <cstdint>

#include "core/platform.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Nineteen 4-character groups make a 76-character line, which encodes 57 input bytes.
constexpr std::size_t kGroupsPerLine = 19;  // 76 characters
constexpr std::size_t kBytesPerLine = kGroupsPerLine * 3;

// Both markers are negative, so they can never be confused with the alphabet values 0..63.
constexpr int8_t kNotInAlphabet = -1;
constexpr int8_t kPad = -2;

// The value of every byte: 0..63 for the alphabet, kPad for '=', else
// kNotInAlphabet.  Indexed by the unsigned byte, so every index is valid.
constexpr std::array<int8_t, 256> kDecode = [] {
  std::array<int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  table[static_cast<unsigned char>('=')] = kPad;
  return table;
}();

}  // namespace

// Each started 3-byte group gives 4 characters, and each started 57-byte line adds CR LF, whether
// or not breaks are used. For example, n = 58 gives 20 groups and 2 lines, so 84. The result is
// SIZE_MAX when the total would overflow.
std::size_t QVI_Base64EncodedSize(std::size_t n) {
  const std::size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
  const std::size_t lines = n / kBytesPerLine + (n % kBytesPerLine != 0 ? 1 : 0);
  if (groups > (SIZE_MAX - 2 * lines) / 4) return SIZE_MAX;
  return groups * 4 + lines * 2;
}

// Writes no terminator and returns the number of characters written. `out` needs room for
// QVI_Base64EncodedSize(n). Returns 0 when `out` is null, or when `data` is null with n > 0.
std::size_t QVI_Base64Encode(const void* data, std::size_t n, char* out, int lineBreaks) {
  if (out == nullptr || (data == nullptr && n > 0)) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  std::size_t groupsOnLine = 0;
  std::size_t i = 0;
  // Testing n - i, rather than i + 3 <= n, cannot overflow.
  for (; n - i >= 3; i += 3) {
    const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    out[written++] = kAlphabet[b0 >> 2];
    out[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[written++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[written++] = kAlphabet[b2 & 63];
    if (lineBreaks && ++groupsOnLine == kGroupsPerLine) {
      out[written++] = '\r';
      out[written++] = '\n';
      groupsOnLine = 0;
    }
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=".
  const std::size_t left = n - i;
  if (left > 0) {
    const unsigned b0 = bytes[i];
    const unsigned b1 = left == 2 ? bytes[i + 1] : 0;
    out[written++] = kAlphabet[b0 >> 2];
    out[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[written++] = left == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
    out[written++] = '=';
    if (lineBreaks) {
      out[written++] = '\r';
      out[written++] = '\n';
    }
  } else if (lineBreaks && groupsOnLine != 0) {
    out[written++] = '\r';
    out[written++] = '\n';
  }
  return written;
}

// Skips characters outside the alphabet, such as CR LF, and stops at the first '='. Returns the
// number of bytes written, or -1 once the output exceeds `capacity`.
std::ptrdiff_t QVI_Base64Decode(const char* text, std::size_t count, void* out,
                                std::size_t capacity) {
  if (text == nullptr) return 0;
  if (out == nullptr) capacity = 0;
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t written = 0;
  bool tooSmall = false;
  auto put = [&](unsigned value) {
    if (written < capacity) {
      bytes[written++] = static_cast<unsigned char>(value);
    } else {
      tooSmall = true;
    }
  };
  unsigned group[4] = {};
  int collected = 0;
  for (std::size_t i = 0; i < count && !tooSmall; ++i) {
    const int8_t value = kDecode[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) continue;
    if (value == kPad) {
      // The characters before the first '=' of a group give one byte fewer
      // than their count; the pad ends the data.
      if (collected >= 2) put((group[0] << 2) | (group[1] >> 4));
      if (collected >= 3) put(((group[1] & 15) << 4) | (group[2] >> 2));
      return tooSmall ? -1 : static_cast<std::ptrdiff_t>(written);
    }
    // Four 6-bit values make 24 bits, which is three bytes.
    group[collected++] = static_cast<unsigned>(value);
    if (collected == 4) {
      put((group[0] << 2) | (group[1] >> 4));
      put(((group[1] & 15) << 4) | (group[2] >> 2));
      put(((group[2] & 3) << 6) | group[3]);
      collected = 0;
    }
  }
  // An unpadded final group of 1 to 3 characters gives no bytes.
  return tooSmall ? -1 : static_cast<std::ptrdiff_t>(written);
}
