// Counting, fetching and converting the values of an attribute.
#include "objects/value_retrieval.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/message_object.h"
#include "objects/temp_file_store.h"
#include "objects/value_cursor.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

using qv::core::BoolSetting;

// DS and IS texts longer than this are no number the getters read.
constexpr uint64_t kLongestNumberText = 49;
// Scratch for a binary value printed as text (the shortest double needs 24).
constexpr std::size_t kPrintedNumberBytes = 80;

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The value fetched at a cursor: its bytes, and the chunk to free when the
// fetch made a copy.
struct Fetched {
  const unsigned char* data = nullptr;
  uint64_t length = 0;
  ValueChunk* owned = nullptr;
  Fetched() = default;
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
  ~Fetched() { QVI_Free(owned); }
};

void logLengthNotMultiple(const MsgObj* object, const TagObj* node, int size) {
  QVlog(QV_LOG_WARNING,
        "Msg ID (%d): Tag (%.4X,%.4X) Total attribute length (%d) not a multiple of size ",
        static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
        static_cast<int>(node->length));
  QVlog(QV_LOG_WARNING, "for VR (%s): %d, The length might be truncated.",
        QVI_VRCodeToName(node->vr), size);
}

// Finds element `valueNumber` of a packed run without copying it.  The
// element is the bytes at its place in the chunk whose range its start falls
// in, never more than the chunk holds: an element cut short by the end of
// the chunk comes out shorter than `size`.  A last chunk of length 0 (a NULL
// value) gives that chunk with NULL data.
int locateElement(MsgObj* object, TagObj* node, int valueNumber, ValueChunk** holder,
                  const unsigned char** data, uint64_t* length) {
  *holder = nullptr;
  *data = nullptr;
  *length = 0;
  uint64_t size = static_cast<uint64_t>(packedValueSize(node->vr));
  if (node->length % size != 0) {
    logLengthNotMultiple(object, node, static_cast<int>(size));
    if (qv::core::boolSetting(BoolSetting::ALLOW_INVALID_LENGTH_FOR_VR)) size = node->length;
  }
  if (node->head == nullptr || valueNumber < 1) return QV_NO_MORE_VALUES;
  const uint64_t wanted = static_cast<uint64_t>(valueNumber) - 1;
  // Whole elements in a chunk, by shifting for the element sizes of the VRs
  // (this walk runs for every value read).
  const int shift = size == 2 ? 1 : size == 4 ? 2 : size == 8 ? 3 : -1;
  auto wholeElements = [&](uint64_t bytes) { return shift >= 0 ? bytes >> shift : bytes / size; };
  uint64_t passed = 0;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    // Elements whose first byte lies in this chunk (the last may be cut).
    const uint64_t whole = wholeElements(chunk->length);
    const uint64_t starts = whole + (whole * size != chunk->length ? 1 : 0);
    if (wanted - passed < starts && chunk->data != nullptr) {
      const uint64_t offset = (wanted - passed) * size;  // < chunk->length
      *holder = chunk;
      *data = chunk->data + offset;
      *length = std::min(size, chunk->length - offset);
      return QV_NORMAL_COMPLETION;
    }
    passed += whole;
    if (chunk->next == nullptr) {
      if (chunk->length == 0) {
        *holder = chunk;
        return QV_NORMAL_COMPLETION;
      }
      return QV_NO_MORE_VALUES;
    }
  }
  return QV_NO_MORE_VALUES;
}

// The value at the attribute's own cursor (the shared first step of the
// converters).  QV_NULL_VALUE for a NULL value; any other failure, or no
// value at the cursor, is QV_NO_MORE_VALUES.
int fetchAtCursor(MsgObj* object, TagObj* node, Fetched& value) {
  int status = QV_NO_MORE_VALUES;
  if (isPackedBinaryVR(node->vr)) {
    ValueChunk* holder = nullptr;
    status = locateElement(object, node, node->valueCursor.valueNumber, &holder, &value.data,
                           &value.length);
  } else if (node->storage == kStoredInTempFile) {
    ValueChunk* chunk = nullptr;
    status = QVI_ReadTempValue(object, node, &chunk, node->valueCursor.valueNumber);
    value.owned = chunk;
    if (status == QV_NORMAL_COMPLETION && chunk != nullptr) {
      value.data = chunk->data;
      value.length = chunk->length;
    }
  } else if (ValueChunk* chunk = node->valueCursor.current) {
    status = QV_NORMAL_COMPLETION;
    value.data = chunk->data;
    value.length = chunk->length;
  }
  if (status == QV_NULL_VALUE) return QV_NULL_VALUE;
  if (status != QV_NORMAL_COMPLETION) return QV_NO_MORE_VALUES;
  return value.data != nullptr ? QV_NORMAL_COMPLETION : QV_NULL_VALUE;
}

template <class T>
T readUnaligned(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The integer part of a double, kept within 64 bits (NaN reads as 0).
int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Prints a binary value the way the string getters give it.
std::size_t printBinary(int vr, const unsigned char* bytes, char* out, std::size_t capacity) {
  std::to_chars_result result{out, std::errc{}};
  switch (vr) {
    case SS:
      result = std::to_chars(out, out + capacity, readUnaligned<int16_t>(bytes));
      break;
    case US:
      result = std::to_chars(out, out + capacity, readUnaligned<uint16_t>(bytes));
      break;
    case SL:
      result = std::to_chars(out, out + capacity, readUnaligned<int32_t>(bytes));
      break;
    case UL:
    case AT:
      result = std::to_chars(out, out + capacity, readUnaligned<uint32_t>(bytes));
      break;
    // The shortest text that reads back to the same bits: at most 9
    // significant digits for FL, 17 for FD.
    case FL:
      result = std::to_chars(out, out + capacity, readUnaligned<float>(bytes),
                             std::chars_format::general);
      break;
    case FD:
      result = std::to_chars(out, out + capacity, readUnaligned<double>(bytes),
                             std::chars_format::general);
      break;
    default:
      break;
  }
  return static_cast<std::size_t>(result.ptr - out);
}

// Reads DS or IS text as the getters do: the integer as a base-10 number
// (for DS the double cut toward zero), the double as a decimal number; the
// reading must end at the end of the text or at a blank.
int parseNumberText(int vr, const unsigned char* bytes, uint64_t length, double* number,
                    int64_t* integer) {
  if (length > kLongestNumberText) return QV_INCOMPATIBLE_VALUE;
  char text[kLongestNumberText + 1];
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  *integer = strtoll_l(text, nullptr, 10, cLocale());
  char* end = nullptr;
  *number = strtod_l(text, &end, cLocale());
  // An underflow to zero of a number that is not zero, and an overflow.
  if ((*integer != 0 && *number == 0.0) || std::isinf(*number)) return QV_VALUE_OUT_OF_RANGE;
  if (*end != '\0' && *end != ' ') return QV_INCOMPATIBLE_VALUE;
  if (vr == DS) *integer = truncateToInt64(*number);
  return QV_NORMAL_COMPLETION;
}

// The bounds on the double of each number type, and its width in bytes.
struct NumberType {
  double low;
  double high;
  uint64_t width;
};

NumberType numberType(int dataType) {
  switch (dataType) {
    case Int:
    case LongInt:
      return {-2147483648.0, 2147483647.0, 4};
    case UInt:
    case ULongInt:
      return {0.0, 4294967295.0, 4};
    case ShortInt:
      return {-32768.0, 32767.0, 2};
    case UShortInt:
      return {0.0, 65535.0, 2};
    case Float:
      return {-3.4028234663852886e38, 3.4028234663852886e38, 4};
    default:
      return {-1.7976931348623157e308, 1.7976931348623157e308, 8};
  }
}

// Stores a converted number in the width of its type.  A short type whose
// 16 bits do not hold the integer turns a success into QV_VALUE_OUT_OF_RANGE.
int storeNumber(int dataType, double number, int32_t integer, void* buffer, int status) {
  switch (dataType) {
    case Int:
    case LongInt:
    case UInt:
    case ULongInt:
      std::memcpy(buffer, &integer, 4);
      return status;
    case ShortInt: {
      const auto value = static_cast<int16_t>(integer);
      std::memcpy(buffer, &value, 2);
      return value == integer ? status : QV_VALUE_OUT_OF_RANGE;
    }
    case UShortInt: {
      const auto value = static_cast<uint16_t>(integer);
      std::memcpy(buffer, &value, 2);
      return static_cast<int32_t>(value) == integer ? status : QV_VALUE_OUT_OF_RANGE;
    }
    case Float: {
      constexpr double kFloatMax = std::numeric_limits<float>::max();
      float value = 0.0f;
      if (number > kFloatMax) {
        value = std::numeric_limits<float>::infinity();
      } else if (number < -kFloatMax) {
        value = -std::numeric_limits<float>::infinity();
      } else {
        value = static_cast<float>(number);
      }
      std::memcpy(buffer, &value, 4);
      return status;
    }
    default:
      std::memcpy(buffer, &number, 8);
      return status;
  }
}

}  // namespace

int QVI_GetValueCount(const TagObj* node, int* count) {
  *count = 0;
  if (node->length == 0) {
    if (node->count == 1) return QV_NULL_VALUE;
    if (node->count > 1) {
      *count = node->count;
      return QV_NORMAL_COMPLETION;
    }
    return QV_EMPTY_VALUE;
  }
  *count = qv::dictionary::isWholeValueVR(node->vr) || node->storage == kStoredByCallback
               ? 1
               : node->count;
  return QV_NORMAL_COMPLETION;
}

int QVI_GetBinaryElement(MsgObj* object, TagObj* node, ValueChunk** chunk, int* freeFlag,
                         ValueCursor* cursor) {
  *chunk = nullptr;
  *freeFlag = 0;
  ValueChunk* holder = nullptr;
  const unsigned char* data = nullptr;
  uint64_t length = 0;
  const int status = locateElement(object, node, cursor->valueNumber, &holder, &data, &length);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (data == nullptr) {
    *chunk = holder;  // the empty last chunk: a NULL value
    return QV_NORMAL_COMPLETION;
  }
  ValueChunk* copy = QVI_NewValueChunk(length);
  if (copy == nullptr) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to allocate memory buffer (%lu bytes) to store new "
          "value. Error (Out Of Memory)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<unsigned long>(length));
    return QV_SYSTEM_ERROR;
  }
  std::memcpy(copy->data, data, length);
  *chunk = copy;
  *freeFlag = 1;
  return QV_NORMAL_COMPLETION;
}

int QVI_GetValue(MsgObj* object, TagObj* node, ValueChunk** chunk, int* freeFlag,
                 ValueCursor* cursor) {
  *chunk = nullptr;
  *freeFlag = 0;
  if (node->storage == kStoredInTempFile) {
    const int status = QVI_ReadTempValue(object, node, chunk, cursor->valueNumber);
    if (status == QV_NORMAL_COMPLETION) {
      *freeFlag = 1;
    } else {
      QVI_Free(*chunk);
      *chunk = nullptr;
    }
    return status;
  }
  if (cursor->current == nullptr) return QV_NO_MORE_VALUES;
  *chunk = cursor->current;
  return QV_NORMAL_COMPLETION;
}

int QVI_ValueToString(MsgObj* object, TagObj* node, char* buffer, uint64_t bufferSize) {
  if (bufferSize >= 1) buffer[0] = '\0';
  Fetched value;
  const int fetched = fetchAtCursor(object, node, value);
  if (fetched != QV_NORMAL_COMPLETION) return fetched;
  if (bufferSize < 2) return QV_BUFFER_TOO_SMALL;

  char printed[kPrintedNumberBytes];
  const char* text = nullptr;
  uint64_t textLength = 0;
  if (node->vr >= AE && node->vr <= UI) {
    text = reinterpret_cast<const char*>(value.data);
    textLength = value.length;
  } else if (isPackedBinaryVR(node->vr)) {
    if (value.length < static_cast<uint64_t>(packedValueSize(node->vr))) {
      return QV_INCOMPATIBLE_VALUE;
    }
    textLength = printBinary(node->vr, value.data, printed, sizeof(printed));
    text = printed;
  } else if (node->vr == SQ) {
    const auto id = static_cast<int>(reinterpret_cast<const MsgObj*>(value.data)->id);
    textLength =
        static_cast<uint64_t>(std::to_chars(printed, printed + sizeof(printed), id).ptr - printed);
    text = printed;
  } else {
    return QV_INCOMPATIBLE_VR;
  }
  if (textLength > bufferSize - 1) {
    std::memcpy(buffer, text, bufferSize - 1);
    buffer[bufferSize - 1] = '\0';
    return QV_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text, textLength);
  buffer[textLength] = '\0';
  return QV_NORMAL_COMPLETION;
}

int QVI_ValueToNumber(MsgObj* object, TagObj* node, double* number, int32_t* integer, double low,
                      double high) {
  Fetched value;
  const int fetched = fetchAtCursor(object, node, value);
  if (fetched != QV_NORMAL_COMPLETION) return fetched;

  double asDouble = 0.0;
  int64_t asInteger = 0;
  if (node->vr == DS || node->vr == IS) {
    const int parsed = parseNumberText(node->vr, value.data, value.length, &asDouble, &asInteger);
    if (parsed == QV_INCOMPATIBLE_VALUE) return parsed;
    *number = asDouble;
    *integer = low32(asInteger);
    if (parsed != QV_NORMAL_COMPLETION) return parsed;
  } else if (isPackedBinaryVR(node->vr)) {
    // An element cut short by the end of its value holds no number.
    if (value.length < static_cast<uint64_t>(packedValueSize(node->vr))) {
      return QV_INCOMPATIBLE_VALUE;
    }
    switch (node->vr) {
      case SS:
        asInteger = readUnaligned<int16_t>(value.data);
        asDouble = static_cast<double>(asInteger);
        break;
      case US:
        asInteger = readUnaligned<uint16_t>(value.data);
        asDouble = static_cast<double>(asInteger);
        break;
      case SL:
        asInteger = readUnaligned<int32_t>(value.data);
        asDouble = static_cast<double>(asInteger);
        break;
      case UL:
      case AT:
        asInteger = readUnaligned<uint32_t>(value.data);
        asDouble = static_cast<double>(asInteger);
        break;
      case FL:
        asDouble = static_cast<double>(readUnaligned<float>(value.data));
        asInteger = truncateToInt64(asDouble);
        break;
      default:  // FD
        asDouble = readUnaligned<double>(value.data);
        asInteger = truncateToInt64(asDouble);
        break;
    }
  } else if (node->vr == SQ) {
    asInteger = static_cast<int32_t>(reinterpret_cast<const MsgObj*>(value.data)->id);
    asDouble = static_cast<double>(asInteger);
  } else {
    return QV_INCOMPATIBLE_VR;
  }
  *number = asDouble;
  *integer = low32(asInteger);
  if (!(asDouble >= low && asDouble <= high)) return QV_VALUE_OUT_OF_RANGE;
  return QV_NORMAL_COMPLETION;
}

int QVI_GetTypedValue(int first, MsgObj* object, uint32_t tag, int dataType, uint64_t bufferSize,
                      void* buffer, TagObj** nodeOut) {
  if (nodeOut != nullptr) *nodeOut = nullptr;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  const int decoded = QVI_DecodeSavedStream(object, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  TagObj* node = QVI_FindAttribute(object, tag);
  if (node == nullptr) return QV_INVALID_TAG;
  if (nodeOut != nullptr) *nodeOut = node;
  return QVI_GetNodeTypedValue(first, object, node, dataType, bufferSize, buffer);
}

int QVI_GetNodeTypedValue(int first, MsgObj* object, TagObj* node, int dataType,
                          uint64_t bufferSize, void* buffer) {
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (node->vr >= OB && node->vr <= OF) return QV_INCOMPATIBLE_VR;
  if (node->length == 0 && node->count == 0) return QV_EMPTY_VALUE;
  // Running off the end is reported by the fetch, as QV_NO_MORE_VALUES.
  if (first) {
    QVI_SetFirstAccessed(node);
  } else {
    (void)QVI_SetNextAccessed(node);
  }
  if (dataType < String || dataType > Double) return QV_INVALID_DATA_TYPE;
  if (dataType == String) {
    return QVI_ValueToString(object, node, static_cast<char*>(buffer), bufferSize);
  }
  const NumberType type = numberType(dataType);
  if (bufferSize < type.width) return QV_BUFFER_TOO_SMALL;
  double number = 0.0;
  int32_t integer = 0;
  const int status = QVI_ValueToNumber(object, node, &number, &integer, type.low, type.high);
  if (status != QV_NORMAL_COMPLETION && status != QV_VALUE_OUT_OF_RANGE) return status;
  return storeNumber(dataType, number, integer, buffer, status);
}

namespace {

// The string rules of the value getters applied to a value read as text
// with `status`: commas in DS, FL and FD where the settings ask for them,
// and UR and UT read whole.
int applyStringRules(int first, MsgObj* object, TagObj* node, int dataType, uint64_t bufferSize,
                     void* buffer, int status) {
  if (dataType != String || status != QV_NORMAL_COMPLETION || node == nullptr) return status;
  auto* text = static_cast<char*>(buffer);
  if (node->vr == DS || node->vr == FL || node->vr == FD) {
    if (qv::core::boolSetting(BoolSetting::RETURN_COMMA_IN_DS_FL_FD_STRINGS)) {
      if (char* point = std::strchr(text, '.')) *point = ',';
    }
  } else if (node->vr == UR || node->vr == UT) {
    // UR and UT are one value however many chunks hold it: the first value
    // is the whole value, and there is no next one.
    text[0] = '\0';
    if (!first) return QV_NO_MORE_VALUES;
    uint64_t length = 0;
    const int whole = qv::dictionary::copyWholeValue(
        object, node, reinterpret_cast<unsigned char*>(text), bufferSize - 1, &length, true);
    text[std::min(length, bufferSize - 1)] = '\0';
    return whole;
  }
  return status;
}

}  // namespace

int QVI_GetMessageValue(int first, int id, uint32_t tag, int dataType, uint64_t bufferSize,
                        void* buffer) {
  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  const int status = QVI_GetTypedValue(first, object, tag, dataType, bufferSize, buffer, &node);
  return applyStringRules(first, object, node, dataType, bufferSize, buffer, status);
}

int QVI_GetNodeMessageValue(int first, MsgObj* object, TagObj* node, int dataType,
                            uint64_t bufferSize, void* buffer) {
  const int status = QVI_GetNodeTypedValue(first, object, node, dataType, bufferSize, buffer);
  return applyStringRules(first, object, node, dataType, bufferSize, buffer, status);
}
