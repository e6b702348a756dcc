// libFuzzer target: random bytes decoded under each defined term, and random
// UTF-16 (lone surrogates included) encoded into one set or several.  Every
// call must give a status, stay inside its input and its buffer, and
// terminate what it writes; UTF-8 and GB18030, which hold every character,
// must give well-formed text back unchanged.
//
// Input: byte 0 the mode (bit 0: encode) and the buffer size (bits 1-7),
// byte 1 the first term, byte 2 the count of sets (1-3) and terms of the
// others, then the bytes or the little-endian UTF-16 units.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "fuzz/fuzz_library.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

// Bytes 1 and 2 of the input pick entries here modulo kTermCount, so every entry, the null pointer
// and the unlisted term included, reaches the library; holdsEverything singles out the two that
// must survive the round trip.
const char* const kTerms[] = {"ISO_IR 6",
                              "ISO_IR 192",
                              "GB18030",
                              "ISO_IR 100",
                              "ISO_IR 101",
                              "ISO_IR 109",
                              "ISO_IR 110",
                              "ISO_IR 144",
                              "ISO_IR 127",
                              "ISO_IR 126",
                              "ISO_IR 138",
                              "ISO_IR 148",
                              "ISO_IR 13",
                              "ISO_IR 166",
                              "GBK",
                              "ISO 2022 IR 6",
                              "ISO 2022 IR 100",
                              "ISO 2022 IR 101",
                              "ISO 2022 IR 109",
                              "ISO 2022 IR 110",
                              "ISO 2022 IR 144",
                              "ISO 2022 IR 127",
                              "ISO 2022 IR 126",
                              "ISO 2022 IR 138",
                              "ISO 2022 IR 148",
                              "ISO 2022 IR 13",
                              "ISO 2022 IR 166",
                              "ISO 2022 IR 87",
                              "ISO 2022 IR 159",
                              "ISO 2022 IR 149",
                              "ISO 2022 IR 58",
                              "",
                              nullptr,
                              "ISO_IR 999"};
// Derived from the array, so adding or removing a term keeps every index produced by the modulo in
// range.
constexpr int kTermCount = static_cast<int>(sizeof(kTerms) / sizeof(kTerms[0]));

// Handed to QV_Library_Initialization as callbacks; each returns what the shared fuzz helpers
// build.
void* configuration() {
  return qv::fuzz::plainConfiguration();
}
void* emptyDictionary() {
  return qv::fuzz::emptyDictionary();
}

// A trap makes libFuzzer keep the input as a crash.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Any status outside this set from either conversion traps through check.
bool allowedStatus(int status) {
  switch (status) {
    case QV_NORMAL_COMPLETION:
    case QV_BUFFER_TOO_SMALL:
    case QV_CANNOT_COMPLY:
    case QV_INVALID_CHARS_IN_VALUE:
      return true;
    default:
      return false;
  }
}

// Tests the null pointer first, since a term drawn from kTerms may be null.
bool holdsEverything(const char* term) {
  return term != nullptr &&
         (std::strcmp(term, "ISO_IR 192") == 0 || std::strcmp(term, "GB18030") == 0);
}

// Rejects a zero unit, a high surrogate not followed by a low one, and a low surrogate on its own.
// For example, {0xD83D, 0xDE00} passes, while {0xDE00} and {0x0041, 0xD83D} fail.
bool wellFormed(const std::vector<char16_t>& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void decode(const char* term, const uint8_t* data, std::size_t size, int bufferSize) {
  // An exact copy, so that a read past the input is caught.
  std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  // The buffer has bufferSize / 2 + 1 units filled with 0x5A5A (bufferSize 7 gives 4), so a
  // terminator found after success was written by the call and not left by the fill.
  std::vector<char16_t> buffer(static_cast<std::size_t>(bufferSize) / 2 + 1, 0x5A5A);
  int unitCount = -1;
  const int status = QV_Byte_To_Unicode(term, bytes.get(), static_cast<int>(size), bufferSize,
                                        &unitCount, buffer.data());
  check(allowedStatus(status));
  // The reported count must be set and must fit the byte size given: 2 * unitCount <= bufferSize.
  check(unitCount >= 0 && 2 * unitCount <= bufferSize);
  if (status == QV_NORMAL_COMPLETION) check(buffer[static_cast<std::size_t>(unitCount)] == 0);
}

void encode(const char* const* terms, int termCount, const uint8_t* data, std::size_t size,
            int bufferSize) {
  // An odd last byte is dropped, so 5 bytes give 2 units.
  const std::size_t units = size / 2;
  // At least one element, so the pointer passed is never null on empty input.
  std::unique_ptr<char16_t[]> text(new char16_t[units == 0 ? 1 : units]);
  for (std::size_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  // One byte past bufferSize, so the terminator check below stays inside the vector even when
  // byteCount equals bufferSize.
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize) + 1, 'Z');
  int byteCount = -1;
  // All three are copied, though the call reads only termCount of them.
  const char* declared[3] = {terms[0], terms[1], terms[2]};
  const int status = QV_Unicode_To_Byte(declared, termCount, text.get(), static_cast<int>(units),
                                        bufferSize, &byteCount, buffer.data());
  check(allowedStatus(status));
  check(byteCount >= 0 && byteCount <= bufferSize);
  check(buffer[static_cast<std::size_t>(byteCount)] == '\0');
  // The round trip runs only for one term that holds every character, after a successful encode.
  if (status != QV_NORMAL_COMPLETION || termCount != 1 || !holdsEverything(terms[0])) return;
  const std::vector<char16_t> original(text.get(), text.get() + units);
  if (!wellFormed(original)) return;
  // The decode is told 2 * units + 2 bytes, room for the text and its terminator.
  std::vector<char16_t> back(units + 2, 0);
  int unitCount = -1;
  check(QV_Byte_To_Unicode(terms[0], buffer.data(), byteCount, static_cast<int>(2 * units + 2),
                           &unitCount, back.data()) == QV_NORMAL_COMPLETION);
  check(static_cast<std::size_t>(unitCount) == units &&
        std::equal(original.begin(), original.end(), back.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A function-local static, so the library starts once per process and later inputs reuse the
  // result.
  static const bool started =
      QV_Library_Initialization(configuration, emptyDictionary, nullptr) == QV_NORMAL_COMPLETION &&
      QV_Enable_Unicode_Conversion(1) == QV_NORMAL_COMPLETION;
  if (!started) __builtin_trap();
  if (size < 3) return 0;
  // Small buffers find the size checks; 0x7F stands for room for anything.
  const int sizeCode = data[0] >> 1;
  // Codes 0 to 126 are the size in bytes; 0x7F gives size * 8 + 16, so a 10-byte input gets 96.
  const int bufferSize = sizeCode == 0x7F ? static_cast<int>(size * 8 + 16) : sizeCode;
  // Byte 2 holds bits 0-1 for the count, bits 2-7 for the second term and bits 5-7 for the third.
  // For example, 0x27 gives a count of 1, term 9 and term 1.
  const char* terms[3] = {kTerms[data[1] % kTermCount], kTerms[(data[2] >> 2) % kTermCount],
                          kTerms[(data[2] >> 5) % kTermCount]};
  if ((data[0] & 1) == 0) {
    decode(terms[0], data + 3, size - 3, bufferSize);
  } else {
    // The count is 1 + (bits % 3): 0 gives 1, 1 gives 2, 2 gives 3, and 3 gives 1 again.
    encode(terms, 1 + (data[2] & 3) % 3, data + 3, size - 3, bufferSize);
  }
  return 0;
}
