// Text routines the JSON and XML converters share: XML character escapes
// and their reverse, splitting person names, converting text values between
// the object's Specific Character Set and UTF-8, storing a value read from a
// document, Base64 of inline binary data, and well-formed UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objects/character_sets.h"
#include "objects/records.h"

namespace qv::conversions {

// The group and element of a tag, for log lines.
inline uint16_t groupOf(uint32_t tag) {
  return static_cast<uint16_t>(tag >> 16);
}
inline uint16_t elementOf(uint32_t tag) {
  return static_cast<uint16_t>(tag & 0xFFFF);
}

// What a reader knows of the attribute it is creating.
struct ReaderAttributeRecord {
  uint32_t tag = 0;
  int vr = 24;            // VRCode; UN for an unknown text
  char wideVR = 0;        // 'S', 'U', 'O': the document names SV, UV or OV (vr is UN)
  std::string name;       // keyword or name as read (not used to create)
  std::string encoding;   // toolkit XML: "Base64" or empty
  std::string creator;    // private creator code; empty for a standard attribute
  std::string_view text;  // toolkit XML: the element's text
};

// Value `index` of an attribute as text into `text`, through `buffer`,
// which only grows (a text value is at most the attribute's length).
int fetchValueText(MsgObj* object, TagObj* node, int index, std::vector<char>& buffer,
                   std::string& text);

// Appends `text` with the XML escapes: bytes 1-31 as "&#NN;" (two decimal
// digits), and the five entities; other bytes as they are.
void escapeXmlText(std::string_view text, std::string& out);
// The reverse: the five entities (letters in any case) and every numeric
// reference of a byte 1-127, decimal or hexadecimal; any other "&" stays.
void unescapeXmlText(std::string_view text, std::string& out);

// Splits at `separator` after the blanks around the whole text are removed;
// a separator at the end makes no further part.  "A==C" gives A, "", C.
std::vector<std::string> splitString(std::string_view text, char separator);

// The three component groups of a person name placed by position (absent
// ones empty), joined at "=", trailing empty groups left out: ("", "X", "")
// gives "=X", ("A", "", "C") gives "A==C".
std::string joinPersonNameGroups(const std::string_view (&groups)[3]);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool isWellFormedUtf8(std::string_view text);

// Text of an LO, LT, PN, SH, ST, UC or UT value in the object's Specific
// Character Set (or that of the nearest enclosing object) as UTF-8.  While
// Unicode conversion is disabled, or without a declared set, the bytes are
// copied.  QV_NULL_POINTER_PARAMETER for an empty text.
int convertDcmString(MsgObj* object, std::string_view text, std::string& out);
// UTF-8 text into the object's Specific Character Set; a copy while
// conversion is disabled or without a declared set.
int convertToDcmString(MsgObj* object, std::string_view utf8, std::string& out);

// The declared sets of an object: the values of (0008,0005) up to the last
// non-empty one.  The terms point into the slots: a record is not copied.
struct DeclaredSets {
  char slots[qv::dictionary::kMaxCharacterSetTerms][qv::dictionary::kCharacterSetSlotBytes];
  const char* terms[qv::dictionary::kMaxCharacterSetTerms];
  int count = 0;
};

// The same for the many values of one element: the object's sets (or those
// of the nearest enclosing object) are read once, by start (its failure is
// logged and returned).
class DcmStringConverter {
 public:
  DcmStringConverter() = default;
  DcmStringConverter(const DcmStringConverter&) = delete;
  DcmStringConverter& operator=(const DcmStringConverter&) = delete;

  int start(MsgObj* object);
  int convert(std::string_view utf8, std::string& out);
  MsgObj* object() const { return object_; }
  // False when texts go into the object as they are.
  bool converts() const { return converts_; }

 private:
  MsgObj* object_ = nullptr;
  bool converts_ = false;
  DeclaredSets sets_{};
  std::u16string units_;
};

// Logs that a value of `record` could not be put in the object's character
// set; gives back `status`.
int logDecodeFailure(const MsgObj* object, const ReaderAttributeRecord& record, int status);

// A value's text as read from a document: XML escapes removed (unless
// `escaped` is false), then converted into the object's character set.  An
// empty text gives 1 and an empty result.
int decodeTextValue(MsgObj* object, const ReaderAttributeRecord& record, std::string_view text,
                    bool escaped, std::string& out);
// The same through a converter already started on the object.
int decodeTextValue(DcmStringConverter& converter, const ReaderAttributeRecord& record,
                    std::string_view text, bool escaped, std::string& out);

// Sets the first value or appends one from text (NULL value without text),
// through the private setters when the record has a creator code.  A value
// the setter refuses for its characters (4027) counts as set.
int setValueFromText(int objectId, const ReaderAttributeRecord& record, const std::string* text,
                     bool first);
// The same for a standard attribute the caller found in `object`, without
// finding it again for every value.
int setValueFromText(MsgObj* object, TagObj* node, const ReaderAttributeRecord& record,
                     const char* text, bool first);

// The bytes of the inline binary data of attribute `tag`.  Blanks (space,
// tab, CR, LF) are passed over; the rest must be whole groups of four
// characters of the Base64 alphabet, the last one padded with at most two
// "=".  Anything else gives QV_INCOMPATIBLE_VALUE, an E line naming the tag,
// the fault and its character position, and an empty `out`.
int decodeBase64Value(std::string_view text, uint32_t tag, std::vector<unsigned char>& out);
// Base64 of bytes, without line breaks.
void encodeBase64Value(const unsigned char* data, std::size_t length, std::string& out);

}  // namespace qv::conversions
