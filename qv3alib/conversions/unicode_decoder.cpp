// Decoding a byte string declared in a DICOM character set into UTF-16: a
// set without code extensions in one conversion, an ISO 2022 set segment by
// segment, each segment in the set its escape sequence designates.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "conversions/dicom_charset.h"
#include "conversions/unicode_codec.h"
#include "core/log.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// The term used when no charset is given, and the fallback when the given term is not found; an
// empty term selects the ISO 2022 form below instead.
const char* kDefaultCharset = "ISO_IR 6";
const char* kDefaultExtensionCharset = "ISO 2022 IR 6";
// A segment that opens with an escape sequence DicomCharset_findByEscape does not recognise is
// decoded in this set, escape bytes included, after a warning.
const char* kUnicodeCharset = "ISO_IR 192";

// Comparing with half the limit keeps units * 2 from overflowing; a 5-byte limit admits 2 units,
// since the division rounds down.
bool fits(std::size_t units, std::size_t byteLimit) {
  return units <= byteLimit / 2;
}

void logBufferTooSmall(int place, std::size_t byteLimit, std::size_t units) {
  QVlog(QV_LOG_ERROR, "(unicode_%d) Buffer size not enough, available %d, needed %d", place,
        static_cast<int>(std::min<std::size_t>(byteLimit, INT32_MAX)),
        static_cast<int>(std::min<std::size_t>(units * 2, INT32_MAX)));
}

// Where the segment that starts at `start` ends: at the next ESC or zero
// byte after its first byte, or at the end.  Looking from the byte after
// the start guarantees progress when the segment's text begins at an ESC
// that designates nothing known.
std::size_t segmentEnd(const unsigned char* bytes, std::size_t length, std::size_t start,
                       std::size_t textStart) {
  std::size_t at = std::max(textStart, start + 1);
  while (at < length && bytes[at] != kEscape && bytes[at] != 0) ++at;
  return std::min(at, length);
}

// Each pass decodes one segment, from `position` to the next ESC or zero byte. A segment without a
// leading escape is decoded in the declared set, not in the set the previous escape designated.
int decodeSegments(const DicomCharset* declared, const unsigned char* bytes, std::size_t length,
                   std::size_t byteLimit, std::u16string& out) {
  std::u16string segment;
  std::size_t position = 0;
  do {
    const DicomCharset* set = declared;
    std::size_t textStart = position;
    std::size_t end = position;
    // A zero byte here leaves `end` at `position`, so the segment is empty and the loop condition
    // stops at that byte.
    if (bytes[position] != 0) {
      if (bytes[position] == kEscape) {
        std::size_t escapeLength = 0;
        const DicomCharset* designated =
            DicomCharset_findByEscape(bytes + position, length - position, &escapeLength);
        if (designated != nullptr) {
          set = designated;
          textStart = position + escapeLength;
        } else {
          // `textStart` stays at the ESC, so the unknown escape bytes are decoded as text in
          // ISO_IR 192.
          QVlog(QV_LOG_WARNING,
                "(unicode_20) Unknown escape sequence in string value, decoding as Unicode");
          set = DicomCharset_find(kUnicodeCharset);
        }
      }
      end = segmentEnd(bytes, length, position, textStart);
    }
    segment.clear();
    // An escape with no text after it gives an empty segment, which is not decoded but still
    // passes the limit check.
    if (end > textStart) {
      if (set == nullptr || !DicomCharset_decode(set, bytes, textStart, end - textStart, segment)) {
        QVlog(QV_LOG_ERROR, "(unicode_21) StringValueDecoder_decode failed");
        return QV_CANNOT_COMPLY;
      }
    }
    // The limit covers all output so far. On overflow, `out` keeps the earlier segments and this
    // one is dropped.
    if (!fits(out.size() + segment.size(), byteLimit)) {
      logBufferTooSmall(22, byteLimit, out.size() + segment.size());
      return QV_BUFFER_TOO_SMALL;
    }
    out += segment;
    position = end;
  } while (position < length && bytes[position] != 0);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int decodeText(const char* charset, const unsigned char* bytes, std::size_t length,
               std::size_t byteLimit, std::u16string& out) {
  out.clear();
  // `out` was cleared first, so an empty input gives an empty result.
  if (length == 0) return QV_NORMAL_COMPLETION;
  const char* term = charset == nullptr   ? kDefaultCharset
                     : charset[0] == '\0' ? kDefaultExtensionCharset
                                          : charset;
  const DicomCharset* declared = DicomCharset_find(term);
  // An unknown term falls back to ISO_IR 6 with a warning; it fails only if that set is missing
  // too.
  if (declared == nullptr) {
    declared = DicomCharset_find(kDefaultCharset);
    if (declared == nullptr) {
      QVlog(QV_LOG_ERROR,
            "(unicode_23) Unknown character set %s. No default ISO-IR 6 charset to decode", term);
      return QV_CANNOT_COMPLY;
    }
    QVlog(QV_LOG_WARNING, "(unicode_24) Unknown character set %s. Decoding using charset %s", term,
          kDefaultCharset);
  }
  // A set without code extensions is decoded in one conversion up to the first zero byte: "AB\0C"
  // with length 4 decodes only "AB".
  if (!hasEscape(declared)) {
    std::u16string whole;
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, length));
    const std::size_t used = zero != nullptr ? static_cast<std::size_t>(zero - bytes) : length;
    if (used > 0 && !DicomCharset_decode(declared, bytes, 0, used, whole)) {
      QVlog(QV_LOG_ERROR, "(unicode_25) Failed to decode string value");
      return QV_CANNOT_COMPLY;
    }
    // Unlike the segmented path, an overflow here leaves `out` empty.
    if (!fits(whole.size(), byteLimit)) {
      logBufferTooSmall(26, byteLimit, whole.size());
      return QV_BUFFER_TOO_SMALL;
    }
    out = std::move(whole);
    return QV_NORMAL_COMPLETION;
  }
  return decodeSegments(declared, bytes, length, byteLimit, out);
}

}  // namespace qv::conversions
