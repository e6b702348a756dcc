// Helpers of the character-set tests: a started library with Unicode
// conversion enabled, and the conversion exports over standard strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/library_fixture.h"

namespace qv::test {

// Conversion is turned on only after the base fixture starts the library, and turned off before
// the base fixture releases it, so each test runs with conversion on and leaves it off.
class UnicodeFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Enable_Unicode_Conversion(0);
    LibraryFixture::TearDown();
  }
};

struct Decoded {
  int status;
  std::u16string text;
  int unitCount;
};

// QV_Byte_To_Unicode with a buffer of `bufferSize` bytes (-1: room for all).
inline Decoded decodeBytes(const char* charset, const std::string& bytes, int bufferSize = -1) {
  // Sizes are in bytes; the default allows two bytes per input byte plus 8, so 3 input bytes give
  // 14.
  const int size = bufferSize < 0 ? static_cast<int>(bytes.size() * 2 + 8) : bufferSize;
  // Half the byte size in units plus two spare, all U+FFFF: a 14-byte size gives 9 units.
  std::vector<char16_t> buffer(static_cast<std::size_t>(size) / 2 + 2, u'\xFFFF');
  Decoded out{0, {}, -7};
  out.status = QV_Byte_To_Unicode(charset, bytes.data(), static_cast<int>(bytes.size()), size,
                                  &out.unitCount, buffer.data());
  // The text runs to the first zero unit in the buffer, not to unitCount.
  out.text = buffer.data();
  return out;
}

struct Encoded {
  int status;
  std::string bytes;
};

inline Encoded encodeText(const std::vector<const char*>& sets, const std::u16string& text,
                          int bufferSize = 4096) {
  // One byte past bufferSize, all 'x', so the check below can see whether a zero follows the count
  // bytes.
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize) + 1, 'x');
  int count = -7;
  std::vector<const char*> terms = sets;
  Encoded out{0, {}};
  out.status = QV_Unicode_To_Byte(terms.data(), static_cast<int>(terms.size()), text.data(),
                                  static_cast<int>(text.size()), bufferSize, &count, buffer.data());
  // A zero or negative count, as after a failed call, gives no bytes.
  out.bytes.assign(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
  EXPECT_EQ(buffer[static_cast<std::size_t>(count > 0 ? count : 0)], '\0');
  return out;
}

// Two lowercase hex digits and a space per byte, e.g. "\xC4\xE9" gives "c4 e9 ".
inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Four hex digits and a space per UTF-16 unit, so a surrogate pair shows as two units.
inline std::string unitsOf(const std::u16string& text) {
  std::string out;
  char piece[8];
  for (char16_t unit : text) {
    std::snprintf(piece, sizeof(piece), "%04x ", static_cast<unsigned>(unit));
    out += piece;
  }
  return out;
}

}  // namespace qv::test
