// SV, UV and OV values as documents give them.
#include "conversions/wide_values.h"

#include <charconv>
#include <cstring>

#include "objects/attribute_list.h"
#include "qv3msg.h"

namespace qv::conversions {

// Only the first two characters are looked at. For example "SVx" gives 'S', while "OB" and "US"
// give 0.
char wideVRLetterOf(std::string_view vrName) {
  if (vrName.size() < 2 || vrName[1] != 'V') return 0;
  return vrName[0] == 'S' || vrName[0] == 'U' || vrName[0] == 'O' ? vrName[0] : 0;
}

const char* documentVRName(const TagObj* node) {
  // wideVR is consulted only when the node's VR is UN. A UN node whose wideVR is 0 keeps the name
  // "UN".
  return node->vr == UN && node->wideVR != 0 ? wideVRName(node->wideVR)
                                             : QVI_VRCodeToName(node->vr);
}

bool isWideNumberNode(const TagObj* node) {
  return node->vr == UN && (node->wideVR == 'S' || node->wideVR == 'U');
}

namespace {

// Least significant byte first: 0x0102 appends 02 01 00 00 00 00 00 00.
void appendLittleEndian(uint64_t value, std::vector<unsigned char>& bytes) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

bool appendWideNumber(char letter, std::string_view text, std::vector<unsigned char>& bytes) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trailing NULs are trimmed along with blanks and tabs, so " 42\0" is read as "42".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  // One leading '+' is dropped because from_chars accepts only '-'. Under 'U' a text such as "-5"
  // fails, since unsigned from_chars takes no sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  if (letter == 'U') {
    uint64_t value = 0;
    const auto read = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "12 34" fails. An overflow gives a non-zero ec, so the
    // function returns false and nothing is appended.
    if (read.ec != std::errc() || read.ptr != end) return false;
    appendLittleEndian(value, bytes);
    return true;
  }
  int64_t value = 0;
  const auto read = std::from_chars(text.data(), end, value);
  // Any letter other than 'S' reaching this point, such as 'O', returns false.
  if (letter != 'S' || read.ec != std::errc() || read.ptr != end) return false;
  appendLittleEndian(static_cast<uint64_t>(value), bytes);
  return true;
}

bool appendWideNumber(char letter, int64_t value, std::vector<unsigned char>& bytes) {
  if (letter != 'S' && (letter != 'U' || value < 0)) return false;
  appendLittleEndian(static_cast<uint64_t>(value), bytes);
  return true;
}

std::vector<std::string> wideNumberTexts(char letter, const std::vector<unsigned char>& bytes) {
  std::vector<std::string> texts;
  texts.reserve(bytes.size() / 8);
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    uint64_t value = 0;
    // The eight bytes are rebuilt from byte 7 down to byte 0. A trailing group shorter than eight
    // bytes is ignored, so 12 bytes give one text.
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    // Under 'S' the bits are read as two's complement: eight 0xFF bytes give "-1" as SV and
    // "18446744073709551615" as UV.
    texts.push_back(letter == 'S' ? std::to_string(static_cast<int64_t>(value))
                                  : std::to_string(value));
  }
  return texts;
}

bool wideNumberFitsJson(std::string_view text) {
  constexpr int64_t kLargestExact = (int64_t{1} << 53) - 1;
  int64_t value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  // For example, 9007199254740991 fits while 9007199254740992 does not. A UV text above INT64_MAX
  // makes from_chars fail, so it counts as not fitting.
  return read.ec == std::errc() && value >= -kLargestExact && value <= kLargestExact;
}

}  // namespace qv::conversions
