// The defined terms of Specific Character Set (0008,0005) as ICU converters:
// the 31-entry table with each set's escape sequences, valid code ranges and
// substitution characters, and the one-set operations the decoder and the
// encoders are built on.
//
// Converters are opened on first use of their entry and stay open until
// Unicode conversion is disabled; the opening and the fetch of the
// substitution characters are made once, under S.icu4cSemaphore, and
// published before the flag that says they are done, so that threads making
// their first use of a set at the same time see one converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversions/icu_library.h"

namespace qv::conversions {

constexpr int kCharsetCount = 31;
constexpr int kMaxDeclaredCharsets = 6;
constexpr int kEscapeBufferBytes = 17;
constexpr int kScratchBytes = 17;
constexpr int kBytesPerUnit = 16;
constexpr int kMaxSubstitutionBytes = 65;
constexpr unsigned char kEscape = 0x1B;

struct CodeRange {
  uint16_t low;
  uint16_t high;
};

// One entry of the table: fixed at build time.
struct DicomCharset {
  const char* term;
  const char* converterName;
  const char* escapes[2];  // the text after ESC; "" when none
  int segmentFlag;
  const CodeRange* validRanges;  // nullptr for most sets
  int rangeCount;
};

// The set of a defined term, its converter open; nullptr when the term is
// unknown or its converter cannot be opened.
const DicomCharset* DicomCharset_find(std::string_view term);
// The set whose escape sequence begins at `at` (ESC included; the text must
// be at least one byte longer than the escape); *escapeLength receives the
// escape's bytes with the ESC.  nullptr when none matches or the matching
// set's converter cannot be opened.
const DicomCharset* DicomCharset_findByEscape(const unsigned char* at, std::size_t remaining,
                                              std::size_t* escapeLength);

bool hasEscape(const DicomCharset* set);
// The first non-empty escape of a set ("" when none).
const char* firstEscape(const DicomCharset* set);
UConverter* converterOf(const DicomCharset* set);

// Decodes bytes[offset, offset + length) into `out`; false on failure (logged).
bool DicomCharset_decode(const DicomCharset* set, const unsigned char* bytes, std::size_t offset,
                         std::size_t length, std::u16string& out);
// Encodes n (1 or 2) units; false on failure (logged).  A stateful
// converter's own escape and its return to ASCII are left out.  With
// `roundTripped`, whether the bytes decode back to the same units: ICU
// reports no error when it puts its substitution in for a character the set
// cannot hold.
bool DicomCharset_encode(const DicomCharset* set, const UChar* units, int n, std::string& out,
                         bool* roundTripped = nullptr);
// Encodes a whole text in one conversion when the set is stateless and
// without valid ranges and every character comes back unchanged; false
// otherwise (nothing logged), and the caller goes character by character.
bool encodeWholeIfFaithful(const DicomCharset* set, const UChar* units, std::size_t n,
                           std::string& out);
// Whether the set encodes the character and gets it back unchanged, with
// its bytes inside the set's valid ranges; *rangeIndex is the range matched.
bool DicomCharset_canEncode(const DicomCharset* set, const UChar* units, int n, int* rangeIndex);
bool DicomCharset_inValidRange(std::string_view bytes, const DicomCharset* set, int* rangeIndex);
// ESC and the escape for a range of the set, into a 17-byte buffer.
void DicomCharset_escapeFor(const DicomCharset* set, int rangeIndex,
                            char (&buffer)[kEscapeBufferBytes]);
// Fetches the substitution characters once per set; false when ICU refused.
bool DicomCharset_getSubstChars(const DicomCharset* set);
// The substitution characters (after DicomCharset_getSubstChars).
std::string_view substitutionChars(const DicomCharset* set);
// Closes every open converter and forgets the opening (disabling).
void closeAllConverters();

}  // namespace qv::conversions
