// The DICOM JSON reader: the document is parsed by jansson as it is pulled
// from the application, then its attributes are created in ascending tag
// order (so private creators come before their blocks) and filled.
#include <jansson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/json_inline_binary.h"
#include "conversions/json_model.h"
#include "conversions/json_numbers.h"
#include "conversions/outside_libraries.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "core/services.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// The parsed document, released through jansson's table.
class JsonRef {
 public:
  // Holds the jansson table by reference, so `js` must outlive this wrapper.
  JsonRef(const JanssonFunctions& js, json_t* value) : js_(js), value_(value) {}
  // Copying is deleted because two copies would each release the same document.
  JsonRef(const JsonRef&) = delete;
  JsonRef& operator=(const JsonRef&) = delete;
  ~JsonRef() { js_.release(value_); }
  json_t* get() const { return value_; }

 private:
  const JanssonFunctions& js_;
  json_t* value_;
};

// A key of eight hexadecimal digits as a tag.
bool parseTagKey(const char* key, uint32_t* tag) {
  // Only exactly eight characters are accepted: "0008103E" and "0008103e" both give 0x0008103E,
  // while a ninth character or a non-hexadecimal digit fails and leaves *tag as it was.
  if (std::strlen(key) != 8) return false;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = key[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *tag = value;
  return true;
}

// Characters a DS value holds at most.
constexpr std::size_t kDecimalStringChars = 16;

// Logs the failure with the tag's group and element and returns the status unchanged, so callers
// can write return failedToSet(tag, status).
int failedToSet(uint32_t tag, int status) {
  QVlog(QV_LOG_ERROR, "Failed to set value for attribute (%4.4X,%4.4X), error \"%s\"", groupOf(tag),
        elementOf(tag), QV_Error_Message(status));
  return status;
}

// Creates and fills the attributes of one object level; each item of a sequence gets its own
// reader through JsonToMessage, one level deeper. decoded_ and text_ are scratch buffers reused
// from one value to the next.
class JsonReader {
 public:
  JsonReader(const JanssonFunctions& js, MsgObj* object, int depth,
             const InlineBinaryFilter* inlineBinary)
      : js_(js),
        object_(object),
        id_(static_cast<int>(object->id)),
        depth_(depth),
        inlineBinary_(inlineBinary) {}
  int addAttribute(uint32_t tag, json_t* value);

 private:
  int addCreator(ReaderAttributeRecord& record, json_t* value);
  int setItems(ReaderAttributeRecord& record, json_t* items);
  int setValues(ReaderAttributeRecord& record, json_t* member, const char* memberName);
  int setPersonNames(ReaderAttributeRecord& record, json_t* values);
  int setBinary(ReaderAttributeRecord& record, json_t* member, const char* memberName);
  int setInlineBinary(ReaderAttributeRecord& record, json_t* member);
  int setString(ReaderAttributeRecord& record, json_t* element, bool first);
  int setWide(ReaderAttributeRecord& record, json_t* value);
  int setNumber(ReaderAttributeRecord& record, json_t* element, bool first);

  const JanssonFunctions& js_;
  MsgObj* object_;
  int id_;
  int depth_;
  const InlineBinaryFilter* inlineBinary_;
  std::string decoded_;
  std::string text_;

  // With a filter, a placeholder string left in the parsed document is swapped for the captured
  // Base64 text; any other string comes back as it is.
  std::string_view inlineText(json_t* member) const {
    const char* value = js_.stringValue(member);
    const std::size_t length = js_.stringLength(member);
    return inlineBinary_ != nullptr ? inlineBinary_->text(value, length)
                                    : std::string_view(value, length);
  }
};

// A member whose "vr" is missing or not a string fails here, before any attribute is created.
int JsonReader::addAttribute(uint32_t tag, json_t* value) {
  if (tag == 0) return QV_NULL_POINTER_PARAMETER;
  if (value == nullptr) return QV_NORMAL_COMPLETION;
  json_t* vr = json_is_object(value) ? js_.objectGet(value, "vr") : nullptr;
  if (!json_is_string(vr)) {
    QVlog(QV_LOG_ERROR,
          "jsMessageCreateDcmAttribute failed to create DICOM attribute (%4.4X,%4.4X), error "
          "\"%s\"",
          groupOf(tag), elementOf(tag), QV_Error_Message(QV_INVALID_VR_IN_STREAM));
    return QV_INVALID_VR_IN_STREAM;
  }
  ReaderAttributeRecord record;
  record.tag = tag;
  record.wideVR = wideVRLetterOf(js_.stringValue(vr));
  // A wide VR is recorded in wideVR and the attribute is created as UN; a VR code outside 0..SQ
  // also falls back to UN.
  const int code = record.wideVR != 0 ? UN : QVI_VRCodeToIndex(js_.stringValue(vr));
  record.vr = code >= 0 && code <= SQ ? code : UN;
  // Creator elements become private creators instead of ordinary attributes, which is why
  // JsonToMessage sorts the tags first.
  if (isCreatorElement(tag)) return addCreator(record, value);
  // A private group's length is made when the object is encoded, as every
  // group length is; no attribute holds it.
  if (isPrivateTag(tag) && elementOf(tag) == 0x0000) return QV_NORMAL_COMPLETION;
  const int created = createReaderAttribute(object_, record);
  if (created != QV_NORMAL_COMPLETION) return created;
  // A sequence takes only "Value"; a missing or non-array member gives an empty sequence in
  // setItems.
  if (record.vr == SQ) return setItems(record, js_.objectGet(value, "Value"));
  if (record.wideVR != 0) return setWide(record, value);
  // The first of these members present decides the value; a JSON null member stops the search and,
  // as when none is present, the attribute gets a null value.
  for (const char* name : {"InlineBinary", "Value", "BulkDataURI"}) {
    json_t* member = js_.objectGet(value, name);
    if (member == nullptr) continue;
    if (json_is_null(member)) break;
    return setValues(record, member, name);
  }
  return setNullValue({id_, tag, record.creator}, true);
}

// The creator text is the first "Value" string, decoded like any text value; decodeTextValue
// leaves decoded_ empty when the raw text is to be kept. An empty or missing first value is an
// error.
int JsonReader::addCreator(ReaderAttributeRecord& record, json_t* value) {
  json_t* values = js_.objectGet(value, "Value");
  json_t* first = json_is_array(values) ? js_.arrayGet(values, 0) : nullptr;
  if (!json_is_string(first) || js_.stringLength(first) == 0) return QV_REQUIRED_VALUE_MISSING;
  const std::string_view text(js_.stringValue(first), js_.stringLength(first));
  const int status = decodeTextValue(object_, record, text, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  return addPrivateCreator(object_, record, decoded_.empty() ? std::string(text) : decoded_);
}

int JsonReader::setItems(ReaderAttributeRecord& record, json_t* items) {
  const AttributeTarget target{id_, record.tag, record.creator};
  // A missing, non-array or empty "Value" each make an empty sequence.
  if (!json_is_array(items) || js_.arraySize(items) == 0) {
    const int status = setNullValue(target, true);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Failed to set NULL value for attribute (%4.4X,%4.4X): %s.",
            groupOf(record.tag), elementOf(record.tag), QV_Error_Message(status));
    }
    return status;
  }
  // Items of this sequence would sit at depth_ + 1, so they are refused before that depth reaches
  // the dictionary's limit.
  if (depth_ + 1 >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(record.tag),
          elementOf(record.tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  int result = QV_NORMAL_COMPLETION;
  for (std::size_t index = 0; index < js_.arraySize(items); ++index) {
    int item = -1;
    // Each item is opened empty, added to the sequence and only then filled, so its attributes are
    // read into the item already in place.
    int status = QV_Open_Empty_Item(&item);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Failed to create a new Item for attribute (%4.4X,%4.4X): %s.",
            groupOf(record.tag), elementOf(record.tag), QV_Error_Message(status));
      return status;
    }
    // The first-value flag is passed only for the first item of an attribute that has a private
    // creator.
    const bool first = !record.creator.empty() && index == 0;
    status = setTypedValue(target, Int, &item, first);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Failed to add item '%d' to sequence attribute (%4.4X,%4.4X): %s.",
            static_cast<int>(index), groupOf(record.tag), elementOf(record.tag),
            QV_Error_Message(status));
      // The item is freed here only when adding it to the sequence failed.
      QV_Free_Item(&item);
      return status;
    }
    MsgObj* itemObject = QVI_FindMsgObj(item);
    json_t* element = js_.arrayGet(items, index);
    const int read = itemObject != nullptr
                         ? JsonToMessage(js_, itemObject, element, depth_ + 1, inlineBinary_)
                         : QV_INVALID_MESSAGE_ID;
    // The items after a failing one are read; the failure is not forgotten.
    if (read != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Failed to add item '%d' to sequence attribute (%4.4X,%4.4X): %s.",
            static_cast<int>(index), groupOf(record.tag), elementOf(record.tag),
            QV_Error_Message(read));
      // Each failing item overwrites result, so the caller sees the last failure.
      result = read;
    }
  }
  return result;
}

int JsonReader::setValues(ReaderAttributeRecord& record, json_t* member, const char* memberName) {
  const AttributeTarget target{id_, record.tag, record.creator};
  // A PN "Value" array holds objects of name groups, unlike the plain strings of other VRs.
  if (record.vr == PN && std::strcmp(memberName, "Value") == 0) {
    return setPersonNames(record, member);
  }
  // Binary VRs accept only InlineBinary; a "Value" or "BulkDataURI" for them fails in setBinary.
  if (record.vr == UN || record.vr == OB || record.vr == OW || record.vr == OL || record.vr == OD ||
      record.vr == OF) {
    return setBinary(record, member, memberName);
  }
  if (std::strcmp(memberName, "InlineBinary") == 0) return setInlineBinary(record, member);
  // A BulkDataURI is stored as the attribute's text, through the same path as a string value.
  if (std::strcmp(memberName, "BulkDataURI") == 0) return setString(record, member, true);
  if (record.vr == PN) return QV_INCOMPATIBLE_VALUE;
  if (!json_is_array(member)) return QV_INCOMPATIBLE_VALUE;
  // A value that cannot be set is reported; the values after it are set.
  int result = QV_NORMAL_COMPLETION;
  bool first = true;
  // Example: ["1", {}, null] sets "1" as the first value, skips the object without using up
  // `first`, then sets a null value. Only the first failing status is kept in result.
  for (std::size_t index = 0; index < js_.arraySize(member); ++index) {
    json_t* element = js_.arrayGet(member, index);
    int status = QV_NORMAL_COMPLETION;
    if (json_is_string(element)) {
      status = setString(record, element, first);
    } else if (json_is_number(element)) {
      status = setNumber(record, element, first);
    } else if (json_is_null(element)) {
      status = setNullValue(target, first);
    } else {
      continue;
    }
    if (result == QV_NORMAL_COMPLETION) result = status;
    first = false;
  }
  return result;
}

int JsonReader::setPersonNames(ReaderAttributeRecord& record, json_t* values) {
  if (!json_is_array(values)) {
    QVlog(QV_LOG_ERROR, "Incompatible JSON value type for attribute (%4.4X,%4.4X)",
          groupOf(record.tag), elementOf(record.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  // An empty array gives the attribute a null value.
  if (js_.arraySize(values) == 0) return setValueFromText(id_, record, nullptr, true);
  static const char* const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
  for (std::size_t index = 0; index < js_.arraySize(values); ++index) {
    json_t* element = js_.arrayGet(values, index);
    // Groups that are absent or not strings stay empty views; joinPersonNameGroups builds the
    // value text from the three.
    std::string_view groups[3];
    for (int i = 0; i < 3; ++i) {
      json_t* group = json_is_object(element) ? js_.objectGet(element, kGroups[i]) : nullptr;
      if (json_is_string(group)) groups[i] = {js_.stringValue(group), js_.stringLength(group)};
    }
    const std::string joined = joinPersonNameGroups(groups);
    int status = QV_NORMAL_COMPLETION;
    // A name with nothing in any of its groups becomes a null value, passed as first only at index
    // 0.
    if (joined.empty()) {
      status = setValueFromText(id_, record, nullptr, index == 0);
    } else {
      status = decodeTextValue(object_, record, joined, false, decoded_);
      if (status == QV_NORMAL_COMPLETION) {
        const std::string& text = decoded_.empty() ? joined : decoded_;
        status = setValueFromText(id_, record, &text, index == 0);
      }
    }
    // Unlike setValues, the first failing name stops the rest.
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

int JsonReader::setBinary(ReaderAttributeRecord& record, json_t* member, const char* memberName) {
  if (std::strcmp(memberName, "InlineBinary") != 0 || !json_is_string(member)) {
    QVlog(QV_LOG_ERROR, "Attribute value (%4.4X,%4.4X) doesn't contain Base64 encoded string",
          groupOf(record.tag), elementOf(record.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  std::vector<unsigned char> bytes;
  // The Base64 text comes through inlineText, so a value captured by the filter is decoded here
  // from the filter's copy.
  int status = decodeBase64Value(inlineText(member), record.tag, bytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The decoded bytes are reordered as swapForByteOrder decides for this object, VR and tag before
  // they are stored.
  swapForByteOrder(object_, record.vr, record.tag, bytes);
  status = setDocumentBinaryValue(object_, {id_, record.tag, record.creator}, record.vr, bytes);
  return status == QV_NORMAL_COMPLETION ? status : failedToSet(record.tag, status);
}

int JsonReader::setInlineBinary(ReaderAttributeRecord& record, json_t* member) {
  const AttributeTarget target{id_, record.tag, record.creator};
  if (json_is_null(member)) return setNullValue(target, true);
  if (!json_is_string(member)) return QV_INCOMPATIBLE_VALUE;
  struct Layout {
    int vr;
    int dataType;
    std::size_t size;
  };
  // Element sizes of the numeric VRs; AT is read as a 4-byte unsigned value, like UL.
  static constexpr Layout kLayouts[] = {{SS, ShortInt, 2}, {US, UShortInt, 2}, {SL, LongInt, 4},
                                        {FL, Float, 4},    {FD, Double, 8},    {AT, ULongInt, 4},
                                        {UL, ULongInt, 4}};
  const Layout* layout = nullptr;
  for (const Layout& candidate : kLayouts) {
    if (candidate.vr == record.vr) layout = &candidate;
  }
  // Text VRs hold no binary data, and a value cut short is no value.
  if (layout == nullptr) return QV_INCOMPATIBLE_VALUE;
  std::vector<unsigned char> bytes;
  int status = decodeBase64Value(inlineText(member), record.tag, bytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Base64 of no bytes gives a null value, not an error.
  if (bytes.empty()) return setNullValue(target, true);
  // A length that is no whole number of elements fails: 6 bytes for an FL (4 bytes each) are
  // refused, while 8 bytes give two values.
  if (bytes.size() % layout->size != 0) return QV_INCOMPATIBLE_VALUE;
  for (std::size_t at = 0; at < bytes.size(); at += layout->size) {
    // Each element is copied into a zeroed, 8-byte aligned buffer, so the typed setter reads it
    // aligned whatever its offset; only the element at offset 0 is passed as first.
    alignas(8) unsigned char value[8] = {};
    for (std::size_t i = 0; i < layout->size; ++i) value[i] = bytes[at + i];  // little endian
    status = setTypedValue(target, layout->dataType, value, at == 0);
    if (status != QV_NORMAL_COMPLETION) return failedToSet(record.tag, status);
  }
  return QV_NORMAL_COMPLETION;
}

// SV, UV and OV: numbers (or their decimal strings) in "Value", or the
// bytes in "InlineBinary".  A value the VR does not hold is reported and
// the others kept.
int JsonReader::setWide(ReaderAttributeRecord& record, json_t* value) {
  const AttributeTarget target{id_, record.tag, record.creator};
  std::vector<unsigned char> bytes;
  int result = QV_NORMAL_COMPLETION;
  json_t* inlineBinary = js_.objectGet(value, "InlineBinary");
  json_t* values = js_.objectGet(value, "Value");
  // InlineBinary wins over "Value" when both are present; OV ('O') takes no "Value" numbers.
  if (json_is_string(inlineBinary)) {
    result = decodeBase64Value(inlineText(inlineBinary), record.tag, bytes);
    if (result != QV_NORMAL_COMPLETION) return result;
  } else if (json_is_array(values) && record.wideVR != 'O') {
    for (std::size_t index = 0; index < js_.arraySize(values); ++index) {
      json_t* element = js_.arrayGet(values, index);
      bool read = false;
      if (json_is_integer(element)) {
        // An integer element arrives as json_int_t; a UV above the signed range arrives as a
        // string, made one by the filter, and goes through the text overload.
        read =
            appendWideNumber(record.wideVR, static_cast<int64_t>(js_.integerValue(element)), bytes);
      } else if (json_is_string(element)) {
        read = appendWideNumber(record.wideVR,
                                {js_.stringValue(element), js_.stringLength(element)}, bytes);
      }
      // Only the first unreadable value is logged; the bytes read from the others are still
      // stored.
      if (!read && result == QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "Attribute (%4.4X,%4.4X) value %d is no %s value", groupOf(record.tag),
              elementOf(record.tag), static_cast<int>(index), wideVRName(record.wideVR));
        result = QV_VALUE_OUT_OF_RANGE;
      }
    }
  } else if (values != nullptr || (inlineBinary != nullptr && !json_is_null(inlineBinary))) {
    // Any other present, non-null shape fails. When neither member is present, bytes stay empty
    // and setWideValue is given no bytes.
    QVlog(QV_LOG_ERROR, "Incompatible JSON value type for attribute (%4.4X,%4.4X)",
          groupOf(record.tag), elementOf(record.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  // The value is stored even after a bad element; once the store succeeds, result reports the
  // first bad one.
  const int status = setWideValue(object_, target, record.wideVR, bytes);
  if (status != QV_NORMAL_COMPLETION) return failedToSet(record.tag, status);
  return result;
}

int JsonReader::setString(ReaderAttributeRecord& record, json_t* element, bool first) {
  const AttributeTarget target{id_, record.tag, record.creator};
  if (json_is_null(element)) return setNullValue(target, first);
  if (!json_is_string(element)) return QV_INCOMPATIBLE_VALUE;
  const std::string text(js_.stringValue(element), js_.stringLength(element));
  // An AT string such as "0010,0010" loses its commas and must then be eight hexadecimal digits,
  // "00100010".
  if (record.vr == AT) {
    uint32_t tag = 0;
    std::string digits;
    for (char c : text) {
      if (c != ',') digits += c;
    }
    if (!parseTagKey(digits.c_str(), &tag)) return QV_INCOMPATIBLE_VALUE;
    return setTypedValue(target, ULongInt, &tag, first);
  }
  // decoded_ stays empty when the text needs no change, and then the raw text is set.
  const int status = decodeTextValue(object_, record, text, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  return setValueFromText(id_, record, decoded_.empty() ? &text : &decoded_, first);
}

int JsonReader::setNumber(ReaderAttributeRecord& record, json_t* element, bool first) {
  const AttributeTarget target{id_, record.tag, record.creator};
  int status = QV_NORMAL_COMPLETION;
  if (json_is_integer(element)) {
    // Integers keep their 64 bits: the setter of the narrowest type that
    // holds them, and the VR's range check decides.
    const json_int_t number = js_.integerValue(element);
    // Example: 70000 is set as a signed 32-bit value, 3000000000 as an unsigned 32-bit one, and
    // 5000000000 or -3000000000 as a double.
    if (number >= INT32_MIN && number <= INT32_MAX) {
      const auto value = static_cast<int32_t>(number);
      status = setTypedValue(target, LongInt, &value, first);
    } else if (number >= 0 && number <= static_cast<json_int_t>(UINT32_MAX)) {
      const auto value = static_cast<uint32_t>(number);
      status = setTypedValue(target, ULongInt, &value, first);
    } else {
      const auto value = static_cast<double>(number);
      status = setTypedValue(target, Double, &value, first);
    }
  } else if (record.vr == DS &&
             (text_ = shortestDecimalText(js_.realValue(element))).size() <= kDecimalStringChars) {
    // The digits the number was written with, where a DS holds them all.
    status = setTypedValue(target, String, text_.c_str(), first);
  } else {
    // A DS whose shortest text runs past 16 characters (17 significant digits with a point already
    // make 18) takes the double as it is, and so does every other VR.
    const double value = js_.realValue(element);
    status = setTypedValue(target, Double, &value, first);
  }
  return status == QV_NORMAL_COMPLETION ? status : failedToSet(record.tag, status);
}

// One member of the root object with its parsed tag, kept so the members can be sorted by tag.
struct TableEntry {
  uint32_t tag;
  const char* key;
  json_t* value;
};

// What json_load_callback pulls from.
struct LoadState {
  // input supplies the blocks, block is the unconsumed rest of the current one, and status keeps a
  // read error for the caller.
  InputBlocks* input;
  std::string_view block;
  int status;
  // The filter outlives the parse: QV_Json_To_Message passes it to JsonToMessage so placeholders
  // in the parsed strings can be resolved.
  InlineBinaryFilter filter;
  bool outOfMemory = false;
};

// Keeps feeding the filter until it yields bytes. A return of 0 tells jansson the input has ended,
// and (size_t)-1 tells it reading failed. At the end of input the filter is finished first, so a
// value still being captured reaches the parser before the 0.
size_t pullJsonBlock(void* buffer, size_t size, LoadState* state) {
  for (;;) {
    const std::size_t n = state->filter.pass(&state->block, static_cast<char*>(buffer), size);
    if (n > 0) return n;
    if (state->input->ended()) {
      state->filter.finish();
      return state->filter.pass(&state->block, static_cast<char*>(buffer), size);
    }
    int status = QV_NORMAL_COMPLETION;
    // next returning false with a normal status is the end of input, handled as when ended() is
    // true.
    if (!state->input->next(&state->block, &status)) {
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "JsonCallback failed, unable to read JSON data");
        state->status = status;
        return static_cast<size_t>(-1);
      }
      state->filter.finish();
      return state->filter.pass(&state->block, static_cast<char*>(buffer), size);
    }
  }
}

// jansson's input callback.  No exception may cross jansson's frames (its
// document so far would be lost): out of memory, the load fails instead.
size_t pullJson(void* buffer, size_t size, void* data) {
  auto* state = static_cast<LoadState*>(data);
  // Returning -1 makes jansson fail the load.
  if (state == nullptr || state->input == nullptr) {
    QVlog(QV_LOG_ERROR, "JsonCallback failed, invalid callback data");
    return static_cast<size_t>(-1);
  }
  try {
    return pullJsonBlock(buffer, size, state);
  } catch (...) {
    state->outOfMemory = true;
    return static_cast<size_t>(-1);
  }
}

}  // namespace

int JsonToMessage(const JanssonFunctions& js, MsgObj* object, json_t* root, int depth,
                  const InlineBinaryFilter* inlineBinary) {
  // Each nesting level, the root and every item alike, must be a JSON object.
  if (!json_is_object(root)) {
    QVlog(QV_LOG_ERROR, "JsonToMessage failed, unable to parse JSON data");
    return QV_SYSTEM_ERROR;
  }
  std::vector<TableEntry> table;
  table.reserve(js.objectSize(root));
  int result = QV_NORMAL_COMPLETION;
  for (void* member = js.objectIter(root); member != nullptr;
       member = js.objectIterNext(root, member)) {
    const char* key = js.objectIterKey(member);
    json_t* value = js.objectIterValue(member);
    uint32_t tag = 0;
    // A key that is no tag is logged and skipped; the other members are still read, and the result
    // carries the error.
    if (!parseTagKey(key, &tag)) {
      QVlog(QV_LOG_ERROR, "JsonToMessage: the key \"%.64s\" is not a tag of 8 hexadecimal digits",
            key);
      result = QV_INVALID_TAG;
      continue;
    }
    table.push_back({tag, key, value});
  }
  // Ascending order puts a creator such as (0029,0010) before the block elements (0029,10xx) that
  // need it.
  std::sort(table.begin(), table.end(),
            [](const TableEntry& a, const TableEntry& b) { return a.tag < b.tag; });
  // One reader serves every member of this level and shares its scratch buffers among them.
  JsonReader reader(js, object, depth, inlineBinary);
  for (const TableEntry& entry : table) {
    const int status = reader.addAttribute(entry.tag, entry.value);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "JsonToMessage failed to add attribute (%4.4X,%4.4X): %s.",
            groupOf(entry.tag), elementOf(entry.tag), QV_Error_Message(status));
      // Attribute failures do not stop the loop; the last failing status is returned.
      result = status;
    }
  }
  return result;
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_Json_To_Message(int messageId, void* userInfo,
                                                   ConversionReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  using namespace qv::conversions;
  MsgObj* object = nullptr;
  const int entry = checkReaderEntry(messageId, read, &object);
  if (entry != QV_NORMAL_COMPLETION) return entry;
  const JanssonFunctions* js = jansson();
  if (js == nullptr) {
    QVlog(QV_LOG_ERROR, "JsonToMessage failed, the JSON library cannot be loaded");
    return QV_SYSTEM_ERROR;
  }
  InputBlocks input(messageId, userInfo, read);
  LoadState state{&input, {}, QV_NORMAL_COMPLETION, {}};
  json_error_t error;
  // JSON_DECODE_ANY lets a non-object root parse, so JsonToMessage reports it. JSON_ALLOW_NUL
  // admits NUL characters in strings, and the filter's placeholders begin with one.
  JsonRef root(*js, js->loadCallback(pullJson, &state, JSON_DECODE_ANY | JSON_ALLOW_NUL, &error));
  // The out-of-memory flag is checked first, because jansson reports the callback's failure only
  // as a failed load.
  if (root.get() == nullptr && state.outOfMemory) {
    QVlog(QV_LOG_ERROR, "JsonToMessage failed, out of memory reading JSON data");
    return QV_SYSTEM_ERROR;
  }
  if (root.get() == nullptr) {
    QVlog(QV_LOG_ERROR, "JsonToMessage failed, unable to read JSON data");
    QVlog(QV_LOG_ERROR, "JSON text, line %d, column %d: %s", error.line, error.column, error.text);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // root is released when the function returns, after the reader has used it and the filter's
  // captures.
  return JsonToMessage(*js, object, root.get(), 0, &state.filter);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
