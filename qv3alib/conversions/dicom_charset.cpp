// The table of defined terms and the one-set conversions: finding a set by
// term or by escape sequence, opening its converter once, decoding and
// encoding through it, valid code ranges, escapes and substitution
// characters.
#include "conversions/dicom_charset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// Valid ranges (inclusive pairs of codes read big endian, two bytes at a time).
constexpr CodeRange kJisX0201[] = {{0x0020, 0x007e}, {0x00a1, 0x00df}};
// DicomCharset_inValidRange reports the index of the first range that holds a code, so the order
// of these pairs decides what DicomCharset_escapeFor is given.
constexpr CodeRange kGbk[] = {{0x0000, 0x007e}, {0x8140, 0x8fff}, {0x9040, 0x9fff},
                              {0xa040, 0xafff}, {0xb040, 0xbfff}, {0xc040, 0xcfff},
                              {0xd040, 0xdfff}, {0xe040, 0xefff}, {0xf040, 0xfeff}};
constexpr CodeRange kGb2312[] = {{0xa1a0, 0xa9ff}, {0xb0a0, 0xbfff}, {0xc0a0, 0xcfff},
                                 {0xd0a0, 0xdfff}, {0xe0a0, 0xefff}, {0xf0a0, 0xf7ff}};

// The row byte becomes the high byte: row(0x30, 0x21, 0x7e) gives {0x3021, 0x307e}.
constexpr CodeRange row(unsigned rowByte, unsigned first, unsigned last) {
  return {static_cast<uint16_t>(rowByte << 8 | first), static_cast<uint16_t>(rowByte << 8 | last)};
}

// JIS X 0208: the rows of symbols, digits, kana, Greek, Cyrillic, then the
// kanji rows 0x30-0x73 (row 0x4f ends early) and the last row 0x74.
constexpr std::array<CodeRange, 86> makeJisX0208() {
  // 86 is 17 head ranges, 68 kanji rows 0x30 to 0x73 and the final row; since the tables are built
  // in a constant expression, a count that does not match makes ranges[at++] run past the end and
  // the build fails.
  std::array<CodeRange, 86> ranges{};
  constexpr CodeRange head[] = {
      {0x2121, 0x217e}, {0x2221, 0x222e}, {0x223a, 0x2241}, {0x224a, 0x2250}, {0x225c, 0x226a},
      {0x2272, 0x2279}, {0x227e, 0x227e}, {0x2330, 0x2339}, {0x2341, 0x235a}, {0x2361, 0x237a},
      {0x2421, 0x2473}, {0x2521, 0x2576}, {0x2621, 0x2638}, {0x2641, 0x2658}, {0x2721, 0x2741},
      {0x2751, 0x2771}, {0x2821, 0x2840}};
  std::size_t at = 0;
  for (const CodeRange& range : head) ranges[at++] = range;
  for (unsigned rowByte = 0x30; rowByte <= 0x73; ++rowByte) {
    // Row 0x4f gives {0x4f21, 0x4f53}; every other kanji row runs to 0x7e.
    ranges[at++] = row(rowByte, 0x21, rowByte == 0x4f ? 0x53 : 0x7e);
  }
  ranges[at++] = {0x7421, 0x7426};
  return ranges;
}

// JIS X 0212: its symbol and Latin rows, then the kanji rows 0x30-0x6c and
// the last row 0x6d.
constexpr std::array<CodeRange, 84> makeJisX0212() {
  // 84 is 22 head ranges, 61 kanji rows 0x30 to 0x6c and the final row.
  std::array<CodeRange, 84> ranges{};
  constexpr CodeRange head[] = {
      {0x222f, 0x2239}, {0x2242, 0x2244}, {0x226b, 0x2271}, {0x2661, 0x2665}, {0x2667, 0x2667},
      {0x2669, 0x266a}, {0x266c, 0x266c}, {0x2671, 0x267c}, {0x2742, 0x274e}, {0x2772, 0x277e},
      {0x2921, 0x2922}, {0x2924, 0x2924}, {0x2926, 0x2926}, {0x2928, 0x2929}, {0x292b, 0x292d},
      {0x292f, 0x2930}, {0x2941, 0x2950}, {0x2a21, 0x2a38}, {0x2a3a, 0x2a77}, {0x2b21, 0x2b3b},
      {0x2b3d, 0x2b43}, {0x2b45, 0x2b77}};
  std::size_t at = 0;
  for (const CodeRange& range : head) ranges[at++] = range;
  for (unsigned rowByte = 0x30; rowByte <= 0x6c; ++rowByte) ranges[at++] = row(rowByte, 0x21, 0x7e);
  ranges[at++] = {0x6d21, 0x6d63};
  return ranges;
}

constexpr std::array<CodeRange, 86> kJisX0208 = makeJisX0208();
constexpr std::array<CodeRange, 84> kJisX0212 = makeJisX0212();

// Fills the entry's last two fields, the range pointer and its count as an int.
#define QV_RANGES(table) table, static_cast<int>(std::size(table))

// In search order: a term is found by the first entry that equals it, an
// escape by the first entry that has it.
const DicomCharset kCharsets[kCharsetCount] = {
    {"ISO_IR 6", "iso-ir-6", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 192", "utf-8", {"", ""}, 0, nullptr, 0},
    {"GB18030", "gb18030", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 100", "iso-ir-100", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 101", "iso-ir-101", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 109", "iso-ir-109", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 110", "iso-ir-110", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 144", "iso-ir-144", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 127", "iso-ir-127", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 126", "iso-ir-126", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 138", "iso-ir-138", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 148", "iso-ir-148", {"", ""}, 0, nullptr, 0},
    {"ISO_IR 13", "cp943", {"", ""}, 1, QV_RANGES(kJisX0201)},
    {"ISO_IR 166", "tis620.2533", {"", ""}, 0, nullptr, 0},
    {"GBK", "GBK", {"", ""}, 1, QV_RANGES(kGbk)},
    {"ISO 2022 IR 6", "iso-ir-6", {"(B", ""}, 1, nullptr, 0},
    {"ISO 2022 IR 100", "iso-ir-100", {"", "-A"}, 1, nullptr, 0},
    {"ISO 2022 IR 101", "iso-ir-101", {"", "-B"}, 1, nullptr, 0},
    {"ISO 2022 IR 109", "iso-ir-109", {"", "-C"}, 1, nullptr, 0},
    {"ISO 2022 IR 110", "iso-ir-110", {"", "-D"}, 1, nullptr, 0},
    {"ISO 2022 IR 144", "iso-ir-144", {"", "-L"}, 1, nullptr, 0},
    {"ISO 2022 IR 127", "iso-ir-127", {"", "-G"}, 1, nullptr, 0},
    {"ISO 2022 IR 126", "iso-ir-126", {"", "-F"}, 1, nullptr, 0},
    {"ISO 2022 IR 138", "iso-ir-138", {"", "-H"}, 1, nullptr, 0},
    {"ISO 2022 IR 148", "iso-ir-148", {"", "-M"}, 1, nullptr, 0},
    {"ISO 2022 IR 13", "cp943", {"(J", ")I"}, 1, QV_RANGES(kJisX0201)},
    {"ISO 2022 IR 166", "tis620.2533", {"", "-T"}, 1, nullptr, 0},
    {"ISO 2022 IR 87",
     "ISO-2022-JP",
     {"", "$B"},
     1,
     kJisX0208.data(),
     static_cast<int>(kJisX0208.size())},
    {"ISO 2022 IR 159",
     "jisx-212",
     {"", "$(D"},
     0,
     kJisX0212.data(),
     static_cast<int>(kJisX0212.size())},
    {"ISO 2022 IR 149", "iso-ir-149", {"", "$)C"}, 1, nullptr, 0},
    {"ISO 2022 IR 58", "GB2312", {"", "$)A"}, 1, QV_RANGES(kGb2312)},
};

#undef QV_RANGES

// The values of CharsetState::open.
enum OpenState : int { kNotTried = 0, kUsable = 1, kUnusable = 2 };

// What changes while the library runs.  The converter and the substitution
// characters are written under S.icu4cSemaphore and published by the
// release store of their flag; readers that see the flag set read them
// without the lock.
struct CharsetState {
  // Goes from kNotTried to kUsable or kUnusable on first use, and back to kNotTried only in
  // closeAllConverters.
  std::atomic<int> open{kNotTried};
  UConverter* converter = nullptr;
  // Once true, it is never set back to false, not even by closeAllConverters.
  std::atomic<bool> substitutionFetched{false};
  bool substitutionUsable = false;
  int8_t substitutionLength = 0;
  char substitution[kMaxSubstitutionBytes] = {};
};

// Indexed in step with kCharsets; indexOf gives the index only for pointers into kCharsets.
CharsetState gStates[kCharsetCount];

int indexOf(const DicomCharset* set) {
  return static_cast<int>(set - kCharsets);
}

// Opens the converter of an entry on its first use; false when unusable.
bool ensureOpen(int index) {
  CharsetState& state = gStates[index];
  // Fast path: an acquire load that sees a settled state also sees the converter stored before it.
  int open = state.open.load(std::memory_order_acquire);
  if (open == kNotTried) {
    qv::core::LockGuard guard(qv::core::S.icu4cSemaphore);
    // Read again under the lock, because another thread may have settled the state in the
    // meantime; the lock orders this read, so relaxed is enough.
    open = state.open.load(std::memory_order_relaxed);
    if (open == kNotTried) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* converter = icu().open(kCharsets[index].converterName, &status);
      if (U_FAILURE(status) || converter == nullptr) {
        QVlog(QV_LOG_ERROR, "(unicode_3) u_open returns NULL converter for %s, status %d (%s)",
              kCharsets[index].converterName, static_cast<int>(status), icuErrorName(status));
        // A converter returned along with a failure status is closed, not kept.
        if (converter != nullptr) icu().close(converter);
        // A failure is remembered, so the open is neither tried nor logged again until
        // closeAllConverters.
        open = kUnusable;
      } else {
        state.converter = converter;
        open = kUsable;
      }
      // Stored only after state.converter is set, so any reader that sees kUsable finds the
      // converter.
      state.open.store(open, std::memory_order_release);
    }
  }
  return open == kUsable;
}

bool startsWithEscape(const unsigned char* at, std::size_t remaining, const char* escape) {
  const std::size_t length = std::strlen(escape);
  // The escapes in the table omit the ESC byte: "$B" matches only ESC, '$', 'B', and at least
  // three bytes must remain; an empty escape never matches.
  if (length == 0 || remaining < length + 1 || at[0] != kEscape) return false;
  return std::memcmp(at + 1, escape, length) == 0;
}

void logToUCharsError(const char* name, int32_t length, UErrorCode status) {
  QVlog(QV_LOG_ERROR, "(unicode_4) Error U_TO_UCHARS, charset %s, length %d, status %d (%s)", name,
        length, static_cast<int>(status), icuErrorName(status));
}

void logToUCharsWarning(UErrorCode status) {
  QVlog(QV_LOG_WARNING, "(unicode_5) U_TO_UCHARS returned status %d (%s)", static_cast<int>(status),
        icuErrorName(status));
}

void logFromUCharsError(const char* name, int32_t length, UErrorCode status) {
  QVlog(QV_LOG_ERROR, "(unicode_6) Error U_FROM_UCHARS, charset %s, length %d, status %d (%s)",
        name, length, static_cast<int>(status), icuErrorName(status));
}

void logFromUCharsWarning(UErrorCode status) {
  QVlog(QV_LOG_WARNING, "(unicode_7) U_FROM_UCHARS returned status %d (%s)",
        static_cast<int>(status), icuErrorName(status));
}

// Converts bytes to units into `out` (capacity units + room for the
// terminator); the units written, or -1 after logging an error.
int32_t toUnits(const DicomCharset* set, const unsigned char* bytes, std::size_t length,
                std::u16string& out, bool emptyIsError) {
  const auto byteCount = static_cast<int32_t>(length);
  // One unit per input byte plus a terminator; the same byteCount + 1 is passed as the capacity.
  out.resize(length + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t units = QVI_IcuToUChars(converterOf(set), out.data(), byteCount + 1,
                                        reinterpret_cast<const char*>(bytes), byteCount, &status);
  // emptyIsError lets the conversion of a designation alone yield nothing without failing.
  if (U_FAILURE(status) || units < 0 || (emptyIsError && units == 0)) {
    logToUCharsError(set->term, byteCount, status);
    out.clear();
    return -1;
  }
  // Statuses that are not failures, such as warnings, are logged and the result is kept.
  if (status != U_ZERO_ERROR) logToUCharsWarning(status);
  out.resize(static_cast<std::size_t>(units));
  return units;
}

// Converts n units into `raw` (capacity bytes); the bytes, or -1 after
// logging an error under `name`.
int32_t fromUnits(const DicomCharset* set, const UChar* units, int n, char* raw, int32_t capacity,
                  const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = QVI_IcuFromUChars(converterOf(set), raw, capacity, units, n, &status);
  // A conversion that yields no bytes is treated as a failure, the same as an error status.
  if (U_FAILURE(status) || length <= 0) {
    logFromUCharsError(name, n, status);
    return -1;
  }
  if (status != U_ZERO_ERROR) logFromUCharsWarning(status);
  return length;
}

// Whether raw bytes decode back to exactly the n units.
bool roundTrips(const DicomCharset* set, const char* raw, int32_t length, const UChar* units,
                int n) {
  // With four units of room and 2 * n passed as the capacity, n can be at most 2, and only units 0
  // and 1 are compared, so this serves one- or two-unit characters.
  UChar back[4] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count = QVI_IcuToUChars(converterOf(set), back, 2 * n, raw, length, &status);
  if (U_FAILURE(status) || count <= 0) {
    logToUCharsError(set->converterName, length, status);
    return false;
  }
  if (status != U_ZERO_ERROR) logToUCharsWarning(status);
  return count == n && back[0] == units[0] && (n == 1 || back[1] == units[1]);
}

// A stateful converter wraps a character in its designation and a return to
// ASCII; the set's own escape and everything from the last ESC go.
std::string_view withoutStatefulEscapes(const DicomCharset* set, const char* raw, int32_t length) {
  // For example, ESC '$' 'B', two bytes, ESC '(' 'B' from "ISO 2022 IR 87": begin skips the 3-byte
  // designation and end stops at the final ESC, which leaves the two bytes.
  const char* begin = raw;
  const char* end = raw + length;
  // Only output of at least 4 bytes that begins with ESC, from a set that has an escape, is
  // trimmed.
  if (hasEscape(set) && length > 3 && static_cast<unsigned char>(raw[0]) == kEscape) {
    for (const char* escape : set->escapes) {
      if (startsWithEscape(reinterpret_cast<const unsigned char*>(raw),
                           static_cast<std::size_t>(length), escape)) {
        begin += 1 + std::strlen(escape);
        break;
      }
    }
    // Searches back from the end and stops at begin, so an ESC inside the skipped designation is
    // never taken as the end.
    for (const char* at = end; at > begin;) {
      if (static_cast<unsigned char>(*--at) == kEscape) {
        end = at;
        break;
      }
    }
  }
  // Anything from the first NUL on is dropped as well.
  const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(end - begin));
  if (zero != nullptr) end = static_cast<const char*>(zero);
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

bool hasEscape(const DicomCharset* set) {
  // True when either of the two escapes is non-empty.
  return set->escapes[0][0] != '\0' || set->escapes[1][0] != '\0';
}

const char* firstEscape(const DicomCharset* set) {
  // escapes[0] when it is non-empty, else escapes[1], which may also be empty.
  return set->escapes[0][0] != '\0' ? set->escapes[0] : set->escapes[1];
}

UConverter* converterOf(const DicomCharset* set) {
  // nullptr until ensureOpen succeeds for the entry, and again after closeAllConverters.
  return gStates[indexOf(set)].converter;
}

const DicomCharset* DicomCharset_find(std::string_view term) {
  for (int index = 0; index < kCharsetCount; ++index) {
    // Only the first entry with the term is tried; when its converter cannot be opened the result
    // is nullptr, the same as for an unknown term.
    if (term == kCharsets[index].term) return ensureOpen(index) ? &kCharsets[index] : nullptr;
  }
  return nullptr;
}

// Entries are tried in table order: ESC, '-', 'A' finds "ISO 2022 IR 100". *escapeLength counts
// the ESC byte, is set even when the converter cannot be opened, and is left untouched when no
// escape matches.
const DicomCharset* DicomCharset_findByEscape(const unsigned char* at, std::size_t remaining,
                                              std::size_t* escapeLength) {
  for (int index = 0; index < kCharsetCount; ++index) {
    for (const char* escape : kCharsets[index].escapes) {
      if (!startsWithEscape(at, remaining, escape)) continue;
      *escapeLength = 1 + std::strlen(escape);
      return ensureOpen(index) ? &kCharsets[index] : nullptr;
    }
  }
  return nullptr;
}

bool DicomCharset_decode(const DicomCharset* set, const unsigned char* bytes, std::size_t offset,
                         std::size_t length, std::u16string& out) {
  out.clear();
  std::size_t start = offset;
  int32_t escapeUnits = 0;
  // Only for sets with an escape and segmentFlag 1, and only when more than two bytes come before
  // the text.
  if (offset > 2 && hasEscape(set) && set->segmentFlag == 1) {
    // The designation before the text goes through the converter too, so a
    // stateful converter sees it; what it yields alone is dropped after.
    for (std::size_t at = offset; at-- > 0;) {
      // The nearest ESC before offset starts the conversion, so every byte from it up to offset is
      // converted together with the text.
      if (bytes[at] == kEscape) {
        start = at;
        break;
      }
    }
    if (start < offset) {
      std::u16string escapeText;
      // The stretch from the ESC to offset is converted on its own only to count its units; if it
      // yields 2 units, the first 2 units of out are erased below.
      escapeUnits = toUnits(set, bytes + start, offset - start, escapeText, false);
      if (escapeUnits < 0) return false;
    }
  }
  const int32_t units = toUnits(set, bytes + start, offset + length - start, out, true);
  if (units < 0) return false;
  // Capped at out's size, so erase never goes past the end.
  out.erase(0, std::min<std::size_t>(out.size(), static_cast<std::size_t>(escapeUnits)));
  return true;
}

bool DicomCharset_encode(const DicomCharset* set, const UChar* units, int n, std::string& out,
                         bool* roundTripped) {
  // The converter's capacity is kBytesPerUnit * n + 1 bytes, which fits this buffer only for n up
  // to 2.
  char raw[kBytesPerUnit * 2 + 1];
  const int32_t length = fromUnits(set, units, n, raw, kBytesPerUnit * n + 1, set->term);
  if (length < 0) return false;
  // The kept bytes have the converter's escapes stripped, while the round trip below checks the
  // raw bytes with their escapes.
  out.assign(withoutStatefulEscapes(set, raw, length));
  // roundTripped is optional; when it is null, the round trip is not checked at all.
  if (roundTripped != nullptr) *roundTripped = roundTrips(set, raw, length, units, n);
  return true;
}

bool encodeWholeIfFaithful(const DicomCharset* set, const UChar* units, std::size_t n,
                           std::string& out) {
  // Only for sets with no escapes and no valid ranges; n is also capped so that n * 2 *
  // kBytesPerUnit stays within int32.
  if (hasEscape(set) || set->validRanges != nullptr || n > INT32_MAX / (2 * kBytesPerUnit)) {
    return false;
  }
  // Text with a NUL unit is refused here.
  if (std::find(units, units + n, UChar{0}) != units + n) return false;
  const auto count = static_cast<int32_t>(n);
  out.resize(n * kBytesPerUnit + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = QVI_IcuFromUChars(converterOf(set), out.data(),
                                           static_cast<int32_t>(out.size()), units, count, &status);
  // Any status other than U_ZERO_ERROR, warnings included, refuses the whole conversion, unlike
  // fromUnits.
  if (status != U_ZERO_ERROR || length <= 0) return false;
  out.resize(static_cast<std::size_t>(length));
  // Sized n + 1 to match the count + 1 capacity; success needs the same count and the same units
  // back.
  std::u16string back(n + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t backCount =
      QVI_IcuToUChars(converterOf(set), back.data(), count + 1, out.data(), length, &status);
  return status == U_ZERO_ERROR && backCount == count && std::equal(units, units + n, back.data());
}

// The encoded bytes must convert back to the same units, and then fall in the set's ranges when it
// has any.
bool DicomCharset_canEncode(const DicomCharset* set, const UChar* units, int n, int* rangeIndex) {
  char scratch[kScratchBytes];
  const int32_t length = fromUnits(set, units, n, scratch, kScratchBytes, set->converterName);
  if (length < 0) return false;
  if (!roundTrips(set, scratch, length, units, n)) return false;
  *rangeIndex = 0;
  if (set->validRanges != nullptr &&
      !DicomCharset_inValidRange({scratch, static_cast<std::size_t>(length)}, set, rangeIndex)) {
    return false;
  }
  return true;
}

bool DicomCharset_inValidRange(std::string_view bytes, const DicomCharset* set, int* rangeIndex) {
  // An empty piece, or a set without ranges, never counts as in range.
  if (bytes.empty() || set->validRanges == nullptr) return false;
  // A leading ESC must start one of the set's own escapes; another set's designation gives false.
  if (static_cast<unsigned char>(bytes[0]) == kEscape) {
    const char* matched = nullptr;
    for (const char* escape : set->escapes) {
      if (startsWithEscape(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           escape)) {
        matched = escape;
        break;
      }
    }
    if (matched == nullptr) return false;
    bytes.remove_prefix(1 + std::strlen(matched));
  }
  // Only the bytes before any later ESC are checked.
  const std::size_t nextEscape = bytes.find(static_cast<char>(kEscape));
  if (nextEscape != std::string_view::npos) bytes = bytes.substr(0, nextEscape);
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    const auto high = static_cast<unsigned char>(bytes[at]);
    // Codes are read two bytes at a time, high byte first; an odd last byte is checked alone as
    // its own value. For example, 0x30 0x21 is code 0x3021, inside the JIS X 0208 row 0x30.
    const unsigned code =
        at + 1 < bytes.size() ? (high << 8 | static_cast<unsigned char>(bytes[at + 1])) : high;
    bool inside = false;
    for (int pair = 0; pair < set->rangeCount; ++pair) {
      if (code >= set->validRanges[pair].low && code <= set->validRanges[pair].high) {
        *rangeIndex = pair;
        inside = true;
        break;
      }
    }
    if (!inside) return false;
  }
  return true;
}

// For "ISO 2022 IR 13", range 0 gives "(J" and range 1 gives ")I"; for a set with only escapes[1],
// such as "-A", index 0 picks it, because nonEmptyBefore is still 0 there.
void DicomCharset_escapeFor(const DicomCharset* set, int rangeIndex,
                            char (&buffer)[kEscapeBufferBytes]) {
  buffer[0] = '\0';
  if (!hasEscape(set)) return;
  const char* chosen = nullptr;
  int nonEmptyBefore = 0;
  for (int i = 0; i < 2 && chosen == nullptr; ++i) {
    const char* escape = set->escapes[i];
    if (escape[0] == '\0') continue;
    if (nonEmptyBefore == rangeIndex || (i == 1 && rangeIndex >= 1)) chosen = escape;
    ++nonEmptyBefore;
  }
  // For example, index 1 with only escapes[0] set matches nothing in the loop and falls back to
  // escapes[0].
  if (chosen == nullptr) chosen = firstEscape(set);
  buffer[0] = static_cast<char>(kEscape);
  // At most kEscapeBufferBytes - 2 bytes of the escape follow the ESC, and the final byte is
  // always NUL.
  std::strncpy(buffer + 1, chosen, kEscapeBufferBytes - 2);
  buffer[kEscapeBufferBytes - 1] = '\0';
}

// Fetched once under the same double check as ensureOpen; a failure is remembered too, so the
// substitution is never asked for again.
bool DicomCharset_getSubstChars(const DicomCharset* set) {
  CharsetState& state = gStates[indexOf(set)];
  if (state.substitutionFetched.load(std::memory_order_acquire)) return state.substitutionUsable;
  qv::core::LockGuard guard(qv::core::S.icu4cSemaphore);
  if (!state.substitutionFetched.load(std::memory_order_relaxed)) {
    char bytes[kMaxSubstitutionBytes] = {};
    // Passes the buffer's capacity in and receives the number of bytes written.
    int8_t length = kMaxSubstitutionBytes;
    UErrorCode status = U_ZERO_ERROR;
    icu().getSubstChars(converterOf(set), bytes, &length, &status);
    if (U_FAILURE(status)) {
      QVlog(QV_LOG_ERROR,
            "(unicode_8) Failed to get substitute characters, charset %s, status %d (%s)",
            set->term, static_cast<int>(status), icuErrorName(status));
      state.substitutionLength = 0;
      state.substitutionUsable = false;
    } else {
      if (status != U_ZERO_ERROR) {
        QVlog(QV_LOG_WARNING, "(unicode_9) u_getsubstchars returns status %d (%s)",
              static_cast<int>(status), icuErrorName(status));
      }
      // Japanese single-byte text is given the DICOM default's question mark.
      if (std::strcmp(set->converterName, "cp943") == 0) {
        state.substitution[0] = '?';
        state.substitutionLength = 1;
      } else {
        // A negative length is kept as no bytes.
        const int8_t kept = length < 0 ? 0 : length;
        std::memcpy(state.substitution, bytes, static_cast<std::size_t>(kept));
        state.substitutionLength = kept;
      }
      state.substitutionUsable = true;
    }
    // Published only after the length, the bytes and the usable flag are written.
    state.substitutionFetched.store(true, std::memory_order_release);
  }
  return state.substitutionUsable;
}

std::string_view substitutionChars(const DicomCharset* set) {
  const CharsetState& state = gStates[indexOf(set)];
  // Empty until DicomCharset_getSubstChars has run for the set, and also empty after a failed
  // fetch, whose length is 0.
  if (!state.substitutionFetched.load(std::memory_order_acquire)) return {};
  return {state.substitution, static_cast<std::size_t>(state.substitutionLength)};
}

void closeAllConverters() {
  qv::core::LockGuard guard(qv::core::S.icu4cSemaphore);
  for (int index = 0; index < kCharsetCount; ++index) {
    CharsetState& state = gStates[index];
    // Only converters that were opened successfully are closed; every entry is reset to kNotTried,
    // so the next lookup opens its converter again.
    if (state.open.load(std::memory_order_relaxed) == kUsable && state.converter != nullptr) {
      icu().close(state.converter);
    }
    state.converter = nullptr;
    state.open.store(kNotTried, std::memory_order_release);
  }
}

}  // namespace qv::conversions
