// Encoding UTF-16 text into the declared DICOM character sets: one set
// character by character with its valid ranges and substitution, or several
// sets with ISO 2022 code extensions, each character in the first set that
// holds it and an escape sequence at every change of set.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "conversions/dicom_charset.h"
#include "conversions/unicode_codec.h"
#include "core/log.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

const char* kDefaultCharset = "ISO_IR 6";
const char* kDefaultExtensionCharset = "ISO 2022 IR 6";

bool isHighSurrogate(UChar unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(UChar unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Units of the character at `at`: 2 for a surrogate pair, else 1 (a lone
// surrogate is a character of its own).
int characterWidth(const UChar* text, std::size_t unitCount, std::size_t at) {
  // D83D DE00 gives 2. D83D as the last unit, or followed by anything other than a low surrogate,
  // gives 1.
  return isHighSurrogate(text[at]) && at + 1 < unitCount && isLowSurrogate(text[at + 1]) ? 2 : 1;
}

// A delimiter is always written in the initial set, after any escape back to it, so no other set
// stays designated across one.
bool isDelimiter(UChar unit) {
  switch (unit) {
    case u'\t':
    case u'\n':
    case u'\f':
    case u'\r':
    case u' ':
    case u'=':
    case u'\\':
    case u'^':
      return true;
    default:
      return false;
  }
}

// TAB, LF, FF and CR: the control characters text values hold, encoded as
// themselves in every set, whatever its valid ranges.
bool isTextControl(UChar unit) {
  return unit == u'\t' || unit == u'\n' || unit == u'\f' || unit == u'\r';
}

// Keeps byte counts printable with %d in the log lines.
int clampInt(std::size_t value) {
  return static_cast<int>(std::min<std::size_t>(value, INT32_MAX));
}

// The two sets designated to G1 that leave the ASCII of G0 in place.
bool leavesAsciiInG0(const DicomCharset* set) {
  return std::string_view(set->term) == "ISO 2022 IR 149" ||
         std::string_view(set->term) == "ISO 2022 IR 58";
}

// Appends to the caller's string under a byte limit. An append that would pass the limit adds
// nothing, logs the need and returns false.
class ExtensionOutput {
 public:
  ExtensionOutput(std::string& out, std::size_t byteLimit) : out_(out), limit_(byteLimit) {}
  bool append(std::string_view bytes) {
    // With limit 10, 8 bytes written and 3 more offered, nothing is added and 11 is logged as
    // needed.
    if (out_.size() + bytes.size() > limit_) {
      QVlog(QV_LOG_ERROR, "(unicode_30) Buffer size not enough, available %d, needed %d",
            clampInt(limit_), clampInt(out_.size() + bytes.size()));
      return false;
    }
    out_ += bytes;
    return true;
  }

 private:
  std::string& out_;
  std::size_t limit_;
};

// `current` indexes `sets`, and sets[0] is the initial set. The function starts and ends in the
// initial set, and every delimiter is written in it.
int DicomStringEncoder_encodeWithCodeExtension(const UChar* text, std::size_t unitCount,
                                               const DicomCharset* const* sets, int setCount,
                                               std::size_t byteLimit, std::string& out) {
  ExtensionOutput output(out, byteLimit);
  const DicomCharset* initial = sets[0];
  int current = 0;
  std::string bytes;
  char escape[kEscapeBufferBytes];
  // Back to the initial set, with its escape unless G0 still holds ASCII.
  auto returnToInitial = [&]() {
    // Already in the initial set: no escape is written.
    if (current == 0) return true;
    const bool keepG0 = leavesAsciiInG0(sets[current]) &&
                        std::string_view(initial->term) == kDefaultExtensionCharset;
    current = 0;
    if (keepG0) return true;
    // Writes a lone ESC byte and then `firstEscape(initial)`, reusing the escape buffer for the
    // single byte.
    escape[0] = static_cast<char>(kEscape);
    escape[1] = '\0';
    return output.append(std::string_view(escape, 1)) && output.append(firstEscape(initial));
  };
  for (std::size_t at = 0; at < unitCount;) {
    const int width = characterWidth(text, unitCount, at);
    const UChar* character = text + at;
    at += static_cast<std::size_t>(width);
    if (width == 1 && isDelimiter(character[0])) {
      if (!returnToInitial()) return QV_BUFFER_TOO_SMALL;
      if (!DicomCharset_encode(initial, character, 1, bytes)) {
        QVlog(QV_LOG_ERROR, "(unicode_31) DicomCharset_encode failed");
        return QV_CANNOT_COMPLY;
      }
      if (!output.append(bytes)) return QV_BUFFER_TOO_SMALL;
      continue;
    }
    int rangeIndex = 0;
    // The current set is tried first, so a run of characters one set holds needs only one escape.
    // Otherwise, the first set in declared order that holds the character is chosen.
    if (!DicomCharset_canEncode(sets[current], character, width, &rangeIndex)) {
      int found = -1;
      for (int k = 0; k < setCount && found < 0; ++k) {
        if (DicomCharset_canEncode(sets[k], character, width, &rangeIndex)) found = k;
      }
      if (found < 0) {
        QVlog(QV_LOG_ERROR,
              "(unicode_32) DicomStringEncoder_encodeWithCodeExtension failed to encode character "
              "0x%x",
              static_cast<unsigned>(character[0]));
        // No declared set holds the character; the first unit is logged.
        return QV_INVALID_CHARS_IN_VALUE;
      }
      current = found;
      // `rangeIndex` from the chosen set picks which of its escape sequences is written.
      DicomCharset_escapeFor(sets[current], rangeIndex, escape);
      if (!output.append(escape)) return QV_BUFFER_TOO_SMALL;
    }
    if (!DicomCharset_encode(sets[current], character, width, bytes)) {
      QVlog(QV_LOG_ERROR, "(unicode_33) DicomCharset_encode failed");
      return QV_CANNOT_COMPLY;
    }
    if (!output.append(bytes)) return QV_BUFFER_TOO_SMALL;
  }
  // Text that ends outside the initial set gets the escape back to it, which can still fail for
  // lack of room.
  return returnToInitial() ? QV_NORMAL_COMPLETION : QV_BUFFER_TOO_SMALL;
}

// Encodes the whole text at once when encodeWholeIfFaithful accepts it. Otherwise, it encodes
// character by character, checking valid ranges and substituting.
int encodeOneSet(const DicomCharset* set, const UChar* text, std::size_t unitCount,
                 std::size_t byteLimit, std::string& out) {
  // A whole conversion that passes the limit is discarded, and the text is redone per character.
  // That pass fails at the first character that does not fit and logs the exact need.
  if (encodeWholeIfFaithful(set, text, unitCount, out) && out.size() <= byteLimit) {
    return QV_NORMAL_COMPLETION;
  }
  out.clear();
  std::string bytes;
  for (std::size_t at = 0; at < unitCount;) {
    const int width = characterWidth(text, unitCount, at);
    const UChar* character = text + at;
    at += static_cast<std::size_t>(width);
    bool roundTripped = false;
    if (!DicomCharset_encode(set, character, width, bytes, &roundTripped)) {
      QVlog(QV_LOG_ERROR, "(unicode_34) DicomStringEncoder charset %s failed", set->term);
      return QV_CANNOT_COMPLY;
    }
    // Pass 0 checks the limit for ICU's bytes and may replace them with the set's substitution.
    // Pass 1 checks the limit again for the replacement: with limit 4, 3 bytes written and a
    // 2-byte substitution, pass 1 fails.
    for (int pass = 0; pass < 2; ++pass) {
      if (out.size() + bytes.size() > byteLimit) {
        QVlog(QV_LOG_ERROR,
              "(unicode_35) Buffer size not enough, available %d bytes, needed %d bytes",
              clampInt(byteLimit), clampInt(out.size() + bytes.size()));
        return QV_BUFFER_TOO_SMALL;
      }
      if (pass == 1) break;
      // ICU puts its substitution in silently; a character that does not
      // come back, like one outside the set's ranges, takes the set's
      // substitution characters.
      int rangeIndex = 0;
      // TAB, LF, FF and CR never count as outside. A set without valid ranges is judged only by
      // whether the character round-trips.
      const bool outside = set->validRanges != nullptr &&
                           !(width == 1 && isTextControl(*character)) &&
                           !DicomCharset_inValidRange(bytes, set, &rangeIndex);
      if (!outside && roundTripped) break;
      QVlog(QV_LOG_WARNING,
            "(unicode_36) Encoding error, charset %s, encoded character 0x%x is not in a valid "
            "range",
            set->term, static_cast<unsigned>(character[0]));
      // Without substitution characters for the set, ICU's bytes are kept after the warning.
      if (DicomCharset_getSubstChars(set) && !substitutionChars(set).empty()) {
        bytes.assign(substitutionChars(set));
      }
    }
    out += bytes;
  }
  // For GBK, the whole result is decoded back and compared unit by unit; any difference rejects
  // the value, and the log names the text's first unit.
  if (std::string_view(set->term) == "GBK") {
    std::u16string back;
    const bool same = DicomCharset_decode(set, reinterpret_cast<const unsigned char*>(out.data()),
                                          0, out.size(), back) &&
                      back.size() == unitCount && std::equal(back.begin(), back.end(), text);
    if (!same) {
      QVlog(QV_LOG_ERROR, "(unicode_37) DicomStringEncoder_encode failed to encode character 0x%x",
            static_cast<unsigned>(text[0]));
      return QV_INVALID_CHARS_IN_VALUE;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int encodeText(const char* const* charsets, int charsetCount, const UChar* text,
               std::size_t unitCount, std::size_t byteLimit, std::string& out) {
  out.clear();
  // Checked before the empty-text case, so too many sets fails even for empty text.
  if (charsetCount > kMaxDeclaredCharsets) {
    QVlog(QV_LOG_ERROR, "(unicode_38) At most %d character sets can be declared, %d given",
          kMaxDeclaredCharsets, charsetCount);
    return QV_CANNOT_COMPLY;
  }
  if (unitCount == 0) return QV_NORMAL_COMPLETION;
  int status = QV_NORMAL_COMPLETION;
  // Two or more terms use code extensions. A null or empty term means ISO 2022 IR 6, and every set
  // must have an escape sequence.
  if (charsetCount >= 2) {
    const DicomCharset* sets[kMaxDeclaredCharsets] = {};
    for (int i = 0; i < charsetCount; ++i) {
      const char* term =
          charsets[i] == nullptr || charsets[i][0] == '\0' ? kDefaultExtensionCharset : charsets[i];
      sets[i] = DicomCharset_find(term);
      if (sets[i] == nullptr || !hasEscape(sets[i])) {
        QVlog(QV_LOG_ERROR, "(unicode_39) Unsupported character set for code extensions: %s", term);
        return QV_CANNOT_COMPLY;
      }
    }
    status = DicomStringEncoder_encodeWithCodeExtension(text, unitCount, sets, charsetCount,
                                                        byteLimit, out);
  } else {
    // With zero or one term, a null or empty one means ISO_IR 6.
    const char* term =
        charsetCount <= 0 || charsets == nullptr || charsets[0] == nullptr || charsets[0][0] == '\0'
            ? kDefaultCharset
            : charsets[0];
    const DicomCharset* set = DicomCharset_find(term);
    if (set == nullptr) {
      QVlog(QV_LOG_ERROR, "(unicode_40) Unsupported character set %s", term);
      return QV_CANNOT_COMPLY;
    }
    status = encodeOneSet(set, text, unitCount, byteLimit, out);
  }
  // The per-character paths may have written part of the text before failing, so any failure
  // leaves `out` empty.
  if (status != QV_NORMAL_COMPLETION) out.clear();
  return status;
}

}  // namespace qv::conversions
