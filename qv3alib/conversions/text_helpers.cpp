// The converters' shared text routines: escapes, person-name groups,
// character-set conversion to and from UTF-8, storing values read from a
// document, Base64.
#include "conversions/text_helpers.h"

#include <cctype>
#include <cstring>

#include "conversions/conversions.h"
#include "conversions/json_numbers.h"
#include "conversions/reader_attributes.h"
#include "conversions/unicode_codec.h"
#include "core/log.h"
#include "core/platform.h"
#include "objects/character_sets.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::conversions {

// Only whether index is 0 reaches the getter, as its first flag. The index value itself is not
// passed.
int fetchValueText(MsgObj* object, TagObj* node, int index, std::vector<char>& buffer,
                   std::string& text) {
  // VRs from AE to UI in the enumeration get a buffer one byte longer than the value, for the
  // terminator. Other VRs get 64 bytes. The buffer is shared across calls and only grows.
  const bool wholeText = node->vr >= AE && node->vr <= UI;
  const std::size_t needed = wholeText ? node->length + 1 : 64;
  if (buffer.size() < needed) buffer.resize(needed);
  text.clear();
  const int status = QVI_GetMessageValue(index == 0 ? 1 : 0, static_cast<int>(object->id),
                                         node->tag, String, buffer.size(), buffer.data());
  if (status != QV_NORMAL_COMPLETION) return status;
  // Copies up to the first NUL in the buffer.
  text.assign(buffer.data());
  return QV_NORMAL_COMPLETION;
}
namespace {

using qv::dictionary::kCharacterSetSlotBytes;
using qv::dictionary::kMaxCharacterSetTerms;

int readDeclaredSets(MsgObj* object, DeclaredSets& sets, const char* failure) {
  // The count is one past the last non-empty slot, so an empty slot before a filled one is still
  // counted. Example: slots "", "X" give count 2. The terms point into the slots, so they are
  // valid only while sets lives.
  const StatusCode status = QVI_GetSpecificCharSetValue(object, sets.slots, kMaxCharacterSetTerms);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, failure, static_cast<int>(object->id), status, QV_Error_Message(status));
    return status;
  }
  for (int i = 0; i < kMaxCharacterSetTerms; ++i) {
    sets.terms[i] = sets.slots[i];
    if (sets.slots[i][0] != '\0') sets.count = i + 1;
  }
  return QV_NORMAL_COMPLETION;
}

const char* kUtf8Term = "ISO_IR 192";

// A prefix test that lowers only the text's characters, so word must already be lowercase.
// Example: "&AMP;x" starts with "&amp;" and matches.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// The byte of a numeric reference "&#NN;" or "&#xHH;" at the start of
// `text` (1-127), and the reference's length; 0 when there is none.
int numericReference(std::string_view text, std::size_t* length) {
  // Needs at least four characters, as in "&#9;", and reads at most three digits. Example:
  // "&#x41;" gives 65 with length 6. "&#1234;" stops after "123", finds '4' where ';' must be, and
  // gives 0. "&#0;" is also refused. text[0] is not checked here; the caller has already seen the
  // '&'.
  if (text.size() < 4 || text[1] != '#') return 0;
  std::size_t at = 2;
  const bool hexadecimal = text[at] == 'x' || text[at] == 'X';
  if (hexadecimal) ++at;
  int value = 0;
  const std::size_t digitsStart = at;
  while (at < text.size() && at - digitsStart < 3) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hexadecimal && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hexadecimal && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hexadecimal ? 16 : 10) + digit;
    ++at;
  }
  if (at == digitsStart || at >= text.size() || text[at] != ';') return 0;
  if (value < 1 || value > 127) return 0;
  *length = at + 1;
  return value;
}

}  // namespace

// Bytes 1 to 31 are written as two-digit decimal references, so tab gives "&#09;" and newline
// gives "&#10;", which numericReference reads back. NUL and bytes above 127 are copied unchanged.
void escapeXmlText(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 1 && byte <= 31) {
      out += "&#";
      out += static_cast<char>('0' + byte / 10);
      out += static_cast<char>('0' + byte % 10);
      out += ';';
      continue;
    }
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// Runs without '&' are appended in one step. At an '&', a numeric reference is tried first, then
// the five named entities ignoring case. An '&' that matches neither is kept as a literal byte.
void unescapeXmlText(std::string_view text, std::string& out) {
  static constexpr struct {
    std::string_view entity;
    char byte;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  out.reserve(out.size() + text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '&') {
      const std::size_t next = text.find('&', at);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    const std::string_view rest = text.substr(at);
    std::size_t length = 0;
    if (const int byte = numericReference(rest, &length)) {
      out += static_cast<char>(byte);
      at += length;
      continue;
    }
    bool matched = false;
    for (const auto& entry : kEntities) {
      if (equalsIgnoringCase(rest, entry.entity)) {
        out += entry.byte;
        at += entry.entity.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += '&';
      ++at;
    }
  }
}

// Spaces are trimmed only at the two ends of the whole text, not around each part. Empty text
// gives no parts. Empty inner parts are kept. With separator '\\', "a\\\\b" gives "a", "", "b" and
// "a\\" gives only "a".
std::vector<std::string> splitString(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
    if (start == text.size()) break;  // a separator at the end adds no part
  }
  return parts;
}

// Trailing empty groups are dropped but inner ones are kept. Example: {"A","","C"} gives "A==C",
// {"A","",""} gives "A", and all empty gives "".
std::string joinPersonNameGroups(const std::string_view (&groups)[3]) {
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    if (!groups[i].empty()) last = i;
  }
  std::string joined;
  for (int i = 0; i <= last; ++i) {
    if (i > 0) joined += '=';
    joined.append(groups[i]);
  }
  return joined;
}

// Leads C0, C1 and F5 to FF are refused. Decoded values are checked for overlong three- and
// four-byte forms, surrogates D800 to DFFF, and values above 10FFFF. end - p <= extra is true when
// the lead byte is not followed by all its continuation bytes.
bool isWellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// Converts from the object's character set to UTF-8 using only the first declared term. Empty text
// returns the null-pointer status. When Unicode is disabled or no set is declared, the bytes are
// copied unchanged.
int convertDcmString(MsgObj* object, std::string_view text, std::string& out) {
  out.clear();
  if (object == nullptr || text.empty()) return QV_NULL_POINTER_PARAMETER;
  DeclaredSets sets;
  const int read = readDeclaredSets(object, sets,
                                    "Msg ID (%d): Failed to Specific Character Set. Error %d (%s)");
  if (read != QV_NORMAL_COMPLETION) return read;
  if (QVI_IsUnicodeEnabled() == 0 || sets.count == 0) {
    out.assign(text);
    return QV_NORMAL_COMPLETION;
  }
  std::u16string units;
  int status = decodeText(sets.terms[0], reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), kNoLimit, units);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert bytes to Unicode. Error %d (%s)",
          static_cast<int>(object->id), status, QV_Error_Message(status));
    return status;
  }
  status = encodeText(&kUtf8Term, 1, units.data(), units.size(), kNoLimit, out);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert Unicode to bytes. Error %d (%s)",
          static_cast<int>(object->id), status, QV_Error_Message(status));
  }
  return status;
}

// Reads the declared sets once, so convert can handle many values without looking them up again.
// If reading fails, object_ is still set and converts_ stays false, so a later convert copies its
// text unchanged.
int DcmStringConverter::start(MsgObj* object) {
  object_ = object;
  converts_ = false;
  if (object == nullptr) return QV_NULL_POINTER_PARAMETER;
  sets_ = {};
  const int read = readDeclaredSets(
      object, sets_, "Msg ID (%d): Failed to get Specific Character Set. Error %d (%s)");
  if (read != QV_NORMAL_COMPLETION) return read;
  converts_ = QVI_IsUnicodeEnabled() != 0 && sets_.count > 0;
  return QV_NORMAL_COMPLETION;
}

// Goes from UTF-8 to UTF-16 units in the reused units_ buffer, then to bytes in all the declared
// terms.
int DcmStringConverter::convert(std::string_view utf8, std::string& out) {
  out.clear();
  if (object_ == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!converts_ || utf8.empty()) {
    out.assign(utf8);
    return QV_NORMAL_COMPLETION;
  }
  int status = decodeText(kUtf8Term, reinterpret_cast<const unsigned char*>(utf8.data()),
                          utf8.size(), kNoLimit, units_);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = encodeText(sets_.terms, sets_.count, units_.data(), units_.size(), kNoLimit, out);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert Unicode to bytes. Error %d (%s)",
          static_cast<int>(object_->id), status, QV_Error_Message(status));
  }
  return status;
}

int convertToDcmString(MsgObj* object, std::string_view utf8, std::string& out) {
  out.clear();
  DcmStringConverter converter;
  const int status = converter.start(object);
  return status != QV_NORMAL_COMPLETION ? status : converter.convert(utf8, out);
}

// Returns the status it logged, so callers can log and return in one step.
int logDecodeFailure(const MsgObj* object, const ReaderAttributeRecord& record, int status) {
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to convert a value to Specific Character Set. "
        "Error %d (%s)",
        static_cast<int>(object->id), record.tag >> 16, record.tag & 0xFFFF, status,
        QV_Error_Message(status));
  return status;
}

int decodeTextValue(MsgObj* object, const ReaderAttributeRecord& record, std::string_view text,
                    bool escaped, std::string& out) {
  out.clear();
  // A null object or empty text succeeds with empty out, unlike convertDcmString.
  if (object == nullptr || text.empty()) return QV_NORMAL_COMPLETION;
  DcmStringConverter converter;
  const int status = converter.start(object);
  if (status != QV_NORMAL_COMPLETION) return logDecodeFailure(object, record, status);
  return decodeTextValue(converter, record, text, escaped, out);
}

int decodeTextValue(DcmStringConverter& converter, const ReaderAttributeRecord& record,
                    std::string_view text, bool escaped, std::string& out) {
  out.clear();
  if (converter.object() == nullptr || text.empty()) return QV_NORMAL_COMPLETION;
  std::string unescaped;
  // Unescapes only when the text is marked escaped and holds an '&', so that other text is not
  // copied first.
  if (escaped && text.find('&') != std::string_view::npos) {
    unescapeXmlText(text, unescaped);
    text = unescaped;
  }
  const int status = converter.convert(text, out);
  if (status != QV_NORMAL_COMPLETION) {
    logDecodeFailure(converter.object(), record, status);
    // A failed conversion leaves out empty rather than partly written.
    out.clear();
  }
  return status;
}

namespace {

// A setter's answer: a value refused for its characters (4027) counts as set.
int setterResult(int objectId, const ReaderAttributeRecord& record, int status) {
  if (status == QV_NORMAL_COMPLETION || status == QV_INVALID_CHARS_IN_VALUE) {
    return QV_NORMAL_COMPLETION;
  }
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to set value from string. Error %d (%s)", objectId,
        record.tag >> 16, record.tag & 0xFFFF, status, QV_Error_Message(status));
  return status;
}

}  // namespace

int setValueFromText(int objectId, const ReaderAttributeRecord& record, const std::string* text,
                     bool first) {
  const AttributeTarget target{objectId, record.tag, record.creator};
  double number = 0;
  // For FL and FD, text that floatNotTakenAsText turns into a number is set as a Double. Otherwise
  // the text is set as a String, and null text sets a NULL value.
  if (text != nullptr && (record.vr == FL || record.vr == FD) &&
      floatNotTakenAsText(*text, &number)) {
    return setterResult(objectId, record, setTypedValue(target, Double, &number, first));
  }
  return setterResult(objectId, record,
                      text != nullptr ? setTypedValue(target, String, text->c_str(), first)
                                      : setNullValue(target, first));
}

int setValueFromText(MsgObj* object, TagObj* node, const ReaderAttributeRecord& record,
                     const char* text, bool first) {
  double number = 0;
  // Sets directly on a node the caller already holds, without going through the tag and creator.
  if (text != nullptr && (node->vr == FL || node->vr == FD) && floatNotTakenAsText(text, &number)) {
    return setterResult(static_cast<int>(object->id), record,
                        QVI_SetNodeValue(first ? 1 : 0, object, node, Double, &number));
  }
  return setterResult(static_cast<int>(object->id), record,
                      QVI_SetNodeValue(first ? 1 : 0, object, node, String, text));
}

namespace {

bool isBase64Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Why `text` is not Base64 (nullptr when it is), and where.
const char* base64Fault(std::string_view text, std::size_t* position) {
  std::size_t inGroup = 0;  // characters of the current group of four
  std::size_t pads = 0;     // '=' seen; only blanks and more '=' may follow
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    *position = i;
    if (isBase64Blank(c)) continue;
    if (c == '=') {
      // A pad may come only at the third or fourth place of a group. "QQ==" passes, while "Q==="
      // is refused at index 1.
      if (pads == 0 && inGroup < 2) return "a pad too early in its group";
      ++pads;
    } else if (!isBase64Letter(c)) {
      return "a character outside the Base64 alphabet";
    } else if (pads > 0) {
      return "data after the pad";
    }
    // Blanks do not count toward a group, but pads do. "QQ=" leaves three characters in its group
    // and is reported as incomplete, at the text's length.
    inGroup = (inGroup + 1) % 4;
  }
  *position = text.size();
  return inGroup == 0 ? nullptr : "an incomplete last group";
}

}  // namespace

int decodeBase64Value(std::string_view text, uint32_t tag, std::vector<unsigned char>& out) {
  out.clear();
  std::size_t position = 0;
  if (const char* fault = base64Fault(text, &position); fault != nullptr) {
    QVlog(QV_LOG_ERROR,
          "Attribute (%4.4X,%4.4X): InlineBinary is not valid Base64: %s at character %zu",
          tag >> 16, tag & 0xFFFF, fault, position);
    return QV_INCOMPATIBLE_VALUE;
  }
  // Only literally empty text returns here. Text made only of blanks passes the check and goes to
  // the decoder.
  if (text.empty()) return QV_NORMAL_COMPLETION;
  // Three bytes for every four characters, plus three spare. Example: 8 characters give 9 bytes.
  // The result is cut to the length the decoder returns, or to empty when that length is not
  // positive.
  out.resize(text.size() / 4 * 3 + 3);
  const std::ptrdiff_t length = QVI_Base64Decode(text.data(), text.size(), out.data(), out.size());
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return QV_NORMAL_COMPLETION;
}

void encodeBase64Value(const unsigned char* data, std::size_t length, std::string& out) {
  // Sized for the encoded length first, then cut to the number of characters the encoder reports
  // writing.
  out.resize(QVI_Base64EncodedSize(length));
  out.resize(QVI_Base64Encode(data, length, out.data(), 0));
}

}  // namespace qv::conversions
