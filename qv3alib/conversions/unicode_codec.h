// Whole-value conversions between DICOM character sets and UTF-16: the
// segment decoder and the two encoders.  The exports and the JSON and XML
// converters are built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "conversions/icu_library.h"

namespace qv::conversions {

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Decodes `length` bytes declared in one defined term (nullptr: "ISO_IR 6";
// "": "ISO 2022 IR 6") into `out`, stopping at a zero byte.  Segments are
// appended while twice their units stay within `byteLimit`; past it the
// result is QV_BUFFER_TOO_SMALL and `out` holds the segments that fitted.
// QV_CANNOT_COMPLY when the text cannot be decoded.
int decodeText(const char* charset, const unsigned char* bytes, std::size_t length,
               std::size_t byteLimit, std::u16string& out);

// Encodes `unitCount` units into the declared sets (one set without code
// extensions, two to six with them; a missing or empty entry as the
// callers say), at most `byteLimit` bytes.  On failure `out` is empty.
int encodeText(const char* const* charsets, int charsetCount, const UChar* text,
               std::size_t unitCount, std::size_t byteLimit, std::string& out);

}  // namespace qv::conversions
