// Conversion of set values into the bytes of the attribute's VR.
//
// LongInt and ULongInt are 32 bits wide and "%ld" prints 32 bits.  A text
// read into SS, US, AT, SL or UL must be a number the VR holds: it is never
// wrapped or cut to the VR's width.  Numbers
// are read with the "C" locale and printed with std::to_chars, so a process
// locale with a decimal comma changes nothing.
#include "objects/value_conversion.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/config.h"
#include "dictionary/vr_choices.h"
#include "objects/message_object.h"
#include "objects/records.h"

using qv::core::BoolSetting;
using qv::core::boolSetting;

namespace {

// ---------------------------------------------------------------------------
// Reading numbers from text.

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads leading white space, one sign and decimal digits.  Returns the end
// of the number, or `text` itself when there are no digits.
struct DecimalReading {
  const char* end;
  bool negative;
  uint64_t magnitude;  // saturated just above UINT32_MAX
  bool overflow;       // more than 32 bits
};
DecimalReading readDecimal(const char* text) {
  DecimalReading r{text, false, 0, false};
  const char* p = text;
  while (isSpace(*p)) ++p;
  if (*p == '+' || *p == '-') {
    r.negative = *p == '-';
    ++p;
  }
  if (!isDigit(*p)) return r;
  for (; isDigit(*p); ++p) {
    if (!r.overflow) {
      r.magnitude = r.magnitude * 10 + static_cast<uint64_t>(*p - '0');
      if (r.magnitude > UINT32_MAX) r.overflow = true;
    }
  }
  r.end = p;
  return r;
}

// As a 32-bit unsigned long: a minus sign negates modulo 2^32, and a number
// above 4294967295 reads as 4294967295 (the message-information file's
// numbers, as its generator wrote them).
uint32_t asUnsigned32(const DecimalReading& r) {
  if (r.overflow) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(r.magnitude);
  return r.negative ? static_cast<uint32_t>(0u - value) : value;
}

// The number within [low, high]; QV_VALUE_OUT_OF_RANGE outside it (a text
// is never wrapped or cut to the VR's width).
StatusCode integerInRange(const DecimalReading& r, int64_t low, int64_t high, int64_t* value) {
  if (r.overflow) return QV_VALUE_OUT_OF_RANGE;
  const auto magnitude = static_cast<int64_t>(r.magnitude);
  const int64_t number = r.negative ? -magnitude : magnitude;
  if (number < low || number > high) return QV_VALUE_OUT_OF_RANGE;
  *value = number;
  return QV_NORMAL_COMPLETION;
}

// As a 32-bit signed long: out of range saturates at the end of its sign.
int32_t asSigned32(const DecimalReading& r) {
  if (r.negative) {
    if (r.overflow || r.magnitude > 2147483648ull) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
  }
  if (r.overflow || r.magnitude > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r.magnitude);
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// ---------------------------------------------------------------------------
// The pieces shared by the five conversions.

// The item with this identifier becomes the value of a sequence attribute.
// The item's reference, its parent and its private-sequence mark are taken
// by the store when the value is stored, so a value that is converted but
// then refused leaves the item as it was.
StatusCode itemStep(int32_t itemId, void** data, uint64_t* length) {
  MsgObj* item = QVI_FindMsgObj(itemId);
  if (item == nullptr || item->kind != kItemObject) return QV_INVALID_VALUE_FOR_VR;
  *data = item;
  *length = 1;
  return QV_NORMAL_COMPLETION;
}

bool isPlainTextVR(int vr) {  // the text VRs other than DS and IS
  return isTextVR(vr) && vr != DS && vr != IS;
}

// The VRs no conversion serves: the binary VRs set from a buffer or a
// function, and codes that name no VR.
bool isUnconvertedVR(int vr) {
  return vr < AE || vr > SQ || isOtherVR(vr);
}

StatusCode checkArguments(const TagObj* node, const void* value, const unsigned char* workArea,
                          const uint64_t* length, void* const* data) {
  if (node == nullptr || value == nullptr || workArea == nullptr || length == nullptr ||
      data == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  if (isUnconvertedVR(node->vr)) return QV_INCOMPATIBLE_VR;
  return QV_NORMAL_COMPLETION;
}

template <class T>
StatusCode putBinary(T value, std::size_t workSize, unsigned char* workArea, uint64_t* length,
                     void** data) {
  if (workSize < sizeof(T)) return QV_BUFFER_TOO_SMALL;
  std::memcpy(workArea, &value, sizeof(T));
  *length = sizeof(T);
  *data = workArea;
  return QV_NORMAL_COMPLETION;
}

// Prints an integer as DS or IS text.
template <class T>
StatusCode putDecimal(T value, std::size_t workSize, unsigned char* workArea, uint64_t* length,
                      void** data) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  const auto printed = static_cast<std::size_t>(result.ptr - text);
  if (printed > workSize) return QV_BUFFER_TOO_SMALL;
  std::memcpy(workArea, text, printed);
  *length = printed;
  *data = workArea;
  return QV_NORMAL_COMPLETION;
}

StatusCode putText(const char* text, std::size_t printed, std::size_t workSize,
                   unsigned char* workArea, uint64_t* length, void** data) {
  if (printed > workSize) return QV_BUFFER_TOO_SMALL;
  std::memcpy(workArea, text, printed);
  *length = printed;
  *data = workArea;
  return QV_NORMAL_COMPLETION;
}

// The conversions of a 32-bit integer that Int, UInt, LongInt and ULongInt
// share; `isSigned` picks the signed or unsigned printing.
StatusCode integer32ToVR(TagObj* node, uint32_t bits, bool isSigned, std::size_t workSize,
                         unsigned char* workArea, uint64_t* length, void** data) {
  const auto signedValue = static_cast<int32_t>(bits);
  switch (node->vr) {
    case DS:
    case IS:
      return isSigned ? putDecimal(signedValue, workSize, workArea, length, data)
                      : putDecimal(bits, workSize, workArea, length, data);
    case AT:
    case SL:
    case UL:
      return putBinary(bits, workSize, workArea, length, data);
    case FL:
      return putBinary(static_cast<float>(signedValue), workSize, workArea, length, data);
    case FD:
      return putBinary(static_cast<double>(signedValue), workSize, workArea, length, data);
    case SQ:
      return itemStep(signedValue, data, length);
    default:
      return QV_INCOMPATIBLE_VR;
  }
}

// Reads the text of an FL or FD value: the whole text must be one number.
StatusCode readFloatingText(const char* text, double* result) {
  const int32_t integer = asSigned32(readDecimal(text));
  char* end = nullptr;
  const double value = strtod_l(text, &end, cLocale());
  // An underflow to zero of a number that is not zero, and an overflow.
  if (integer != 0 && value == 0.0) return QV_VALUE_OUT_OF_RANGE;
  if (std::isinf(value)) return QV_VALUE_OUT_OF_RANGE;
  if (end == nullptr || end == text || *end != '\0') return QV_INVALID_VALUE_FOR_VR;
  *result = value;
  return QV_NORMAL_COMPLETION;
}

// Truncates toward zero into [low, high]; 4093 when the integer differs
// from the value (a fraction, out of range, NaN).
StatusCode exactInteger(double value, double low, double high, int64_t* result) {
  const double truncated = std::trunc(value);
  if (!(truncated >= low && truncated <= high) || truncated != value) {
    return QV_VALUE_OUT_OF_RANGE;
  }
  *result = static_cast<int64_t>(truncated);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

namespace {

// Integers of SS, US, AT, SL and UL from text: refused outside the VR's
// range, or (`wrapped`, for the message-information file) read as a 32-bit
// unsigned long cut to the VR's width.
StatusCode stringToValue(TagObj* node, const char* text, unsigned char* workArea, void** data,
                         uint64_t* length, bool wrapped) {
  const StatusCode arguments = checkArguments(node, text, workArea, length, data);
  if (arguments != QV_NORMAL_COMPLETION) return arguments;
  const std::size_t textLength = std::strlen(text);
  if (textLength == 0) return QV_INVALID_VALUE_FOR_VR;
  const int vr = node->vr;

  if (isTextVR(vr)) {
    const char* begin = text;
    const char* end = text + textLength;
    if (boolSetting(BoolSetting::REMOVE_PADDING_CHARS) && std::strspn(text, " ") != textLength) {
      if (vr != LT && vr != ST && vr != UT) {
        while (*begin == ' ') ++begin;
      }
      while (end > begin && end[-1] == ' ') --end;
    }
    *data = const_cast<char*>(begin);
    *length = static_cast<uint64_t>(end - begin);
    return QV_NORMAL_COMPLETION;
  }

  switch (vr) {
    case SS:
    case US:
    case AT:
    case SL:
    case UL: {
      const DecimalReading reading = readDecimal(text);
      if (reading.end == text || *reading.end != '\0') return QV_INVALID_VALUE_FOR_VR;
      if (wrapped) {
        const uint32_t bits = asUnsigned32(reading);
        if (vr == SS || vr == US) {
          return putBinary(static_cast<uint16_t>(bits), qv::dictionary::kConversionWorkAreaBytes,
                           workArea, length, data);
        }
        return putBinary(bits, qv::dictionary::kConversionWorkAreaBytes, workArea, length, data);
      }
      // A "US or SS" attribute takes the numbers of both: its VR is
      // settled from the data set when it is written.
      const qv::dictionary::VrChoice choice = qv::dictionary::vrChoiceOf(node->tag);
      const bool eitherSign = choice == qv::dictionary::VrChoice::kUsOrSs ||
                              choice == qv::dictionary::VrChoice::kUsOrSsOrOw;
      int64_t value = 0;
      const StatusCode inRange = eitherSign && (vr == SS || vr == US)
                                     ? integerInRange(reading, INT16_MIN, UINT16_MAX, &value)
                                 : vr == SS ? integerInRange(reading, INT16_MIN, INT16_MAX, &value)
                                 : vr == US ? integerInRange(reading, 0, UINT16_MAX, &value)
                                 : vr == SL ? integerInRange(reading, INT32_MIN, INT32_MAX, &value)
                                            : integerInRange(reading, 0, UINT32_MAX, &value);
      if (inRange != QV_NORMAL_COMPLETION) return inRange;
      if (vr == SS || vr == US) {
        return putBinary(static_cast<uint16_t>(value), qv::dictionary::kConversionWorkAreaBytes,
                         workArea, length, data);
      }
      return putBinary(static_cast<uint32_t>(value), qv::dictionary::kConversionWorkAreaBytes,
                       workArea, length, data);
    }
    case FL:
    case FD: {
      double value = 0.0;
      const StatusCode status = readFloatingText(text, &value);
      if (status != QV_NORMAL_COMPLETION) return status;
      if (vr == FD) {
        return putBinary(value, qv::dictionary::kConversionWorkAreaBytes, workArea, length, data);
      }
      // Read as a float directly (no second rounding through the double),
      // so that the text a getter prints reads back to the same bits;
      // subnormal floats are values too, an overflow or an underflow to
      // zero is not.
      const float single = strtof_l(text, nullptr, cLocale());
      if (std::isinf(single) || (single == 0.0f && value != 0.0)) return QV_VALUE_OUT_OF_RANGE;
      return putBinary(single, qv::dictionary::kConversionWorkAreaBytes, workArea, length, data);
    }
    case SQ: {
      const DecimalReading reading = readDecimal(text);
      if (reading.end == text || *reading.end != '\0') return QV_INVALID_VALUE_FOR_VR;
      return itemStep(asSigned32(reading), data, length);
    }
    default:
      return QV_INCOMPATIBLE_VR;
  }
}

}  // namespace

StatusCode QVI_StringToValue([[maybe_unused]] MsgObj* object, TagObj* node, const char* text,
                             unsigned char* workArea, void** data, uint64_t* length) {
  return stringToValue(node, text, workArea, data, length, false);
}

StatusCode QVI_TemplateTextToValue(TagObj* node, const char* text, unsigned char* workArea,
                                   void** data, uint64_t* length) {
  return stringToValue(node, text, workArea, data, length, true);
}

StatusCode QVI_IntToVR([[maybe_unused]] MsgObj* object, TagObj* node, const void* value,
                       int dataType, std::size_t workSize, unsigned char* workArea,
                       uint64_t* length, void** data) {
  const StatusCode arguments = checkArguments(node, value, workArea, length, data);
  if (arguments != QV_NORMAL_COMPLETION) return arguments;
  if (dataType != Int && dataType != UInt) return QV_INVALID_DATA_TYPE;
  uint32_t bits = 0;
  std::memcpy(&bits, value, sizeof bits);
  const int vr = node->vr;
  if (isPlainTextVR(vr)) return QV_INCOMPATIBLE_VR;
  if (vr == SS || vr == US) {
    // Int and UInt keep their low 16 bits without a range check.
    return putBinary(static_cast<uint16_t>(bits), workSize, workArea, length, data);
  }
  return integer32ToVR(node, bits, dataType == Int, workSize, workArea, length, data);
}

StatusCode QVI_ShortToVR([[maybe_unused]] MsgObj* object, TagObj* node, const void* value,
                         int dataType, std::size_t workSize, unsigned char* workArea,
                         uint64_t* length, void** data) {
  const StatusCode arguments = checkArguments(node, value, workArea, length, data);
  if (arguments != QV_NORMAL_COMPLETION) return arguments;
  if (dataType != ShortInt && dataType != UShortInt) return QV_INVALID_DATA_TYPE;
  uint16_t bits = 0;
  std::memcpy(&bits, value, sizeof bits);
  const auto signedValue = static_cast<int16_t>(bits);
  switch (node->vr) {
    case DS:
    case IS:
      return dataType == ShortInt ? putDecimal(signedValue, workSize, workArea, length, data)
                                  : putDecimal(bits, workSize, workArea, length, data);
    case SS:
    case US:
      return putBinary(bits, workSize, workArea, length, data);
    case SL:  // sign extension, whichever of the two types it is
      return putBinary(static_cast<int32_t>(signedValue), workSize, workArea, length, data);
    case UL:  // zero extension
      return putBinary(static_cast<uint32_t>(bits), workSize, workArea, length, data);
    case FL:
      return putBinary(static_cast<float>(signedValue), workSize, workArea, length, data);
    case FD:
      return putBinary(static_cast<double>(signedValue), workSize, workArea, length, data);
    case SQ:
      return itemStep(dataType == ShortInt ? signedValue : bits, data, length);
    default:  // AT and the text VRs
      return QV_INCOMPATIBLE_VR;
  }
}

StatusCode QVI_LongToVR([[maybe_unused]] MsgObj* object, TagObj* node, const void* value,
                        int dataType, std::size_t workSize, unsigned char* workArea,
                        uint64_t* length, void** data) {
  const StatusCode arguments = checkArguments(node, value, workArea, length, data);
  if (arguments != QV_NORMAL_COMPLETION) return arguments;
  if (dataType != LongInt && dataType != ULongInt) return QV_INVALID_DATA_TYPE;
  uint32_t bits = 0;
  std::memcpy(&bits, value, sizeof bits);
  const int vr = node->vr;
  if (isPlainTextVR(vr)) return QV_INCOMPATIBLE_VR;
  if (vr == SS) {  // the 32 bits taken as signed
    const auto signedValue = static_cast<int32_t>(bits);
    if (signedValue < INT16_MIN || signedValue > INT16_MAX) return QV_VALUE_OUT_OF_RANGE;
    return putBinary(static_cast<int16_t>(signedValue), workSize, workArea, length, data);
  }
  if (vr == US) {  // the 32 bits taken as unsigned
    if (bits > UINT16_MAX) return QV_VALUE_OUT_OF_RANGE;
    return putBinary(static_cast<uint16_t>(bits), workSize, workArea, length, data);
  }
  return integer32ToVR(node, bits, dataType == LongInt, workSize, workArea, length, data);
}

StatusCode QVI_FloatToVR([[maybe_unused]] MsgObj* object, TagObj* node, const void* value,
                         int dataType, std::size_t workSize, unsigned char* workArea,
                         uint64_t* length, void** data) {
  const StatusCode arguments = checkArguments(node, value, workArea, length, data);
  if (arguments != QV_NORMAL_COMPLETION) return arguments;
  if (dataType != Float && dataType != Double) return QV_INVALID_DATA_TYPE;
  float single = 0.0f;
  double number = 0.0;
  if (dataType == Float) {
    std::memcpy(&single, value, sizeof single);
    number = single;
  } else {
    std::memcpy(&number, value, sizeof number);
  }
  const int vr = node->vr;
  switch (vr) {
    case DS: {
      // Text of no number ("inf", "nan") is no DS.
      if (!std::isfinite(number)) return QV_VALUE_OUT_OF_RANGE;
      // The most significant digits that fit the 16 characters of a DS.
      static constexpr int kFloatPrecisions[] = {6, 5, 4, 3, 2, 1};
      static constexpr int kDoublePrecisions[] = {14, 13, 12, 11, 10, 9, 8};
      const int* precision = dataType == Float ? kFloatPrecisions : kDoublePrecisions;
      const int tries = dataType == Float ? 6 : 7;
      char text[64];
      std::size_t printed = 0;
      for (int i = 0; i < tries; ++i) {
        const auto result = std::to_chars(text, text + sizeof text, number,
                                          std::chars_format::general, precision[i]);
        printed = static_cast<std::size_t>(result.ptr - text);
        if (printed <= 16) break;
      }
      return putText(text, printed, workSize, workArea, length, data);
    }
    case IS: {
      // Rounded to a whole number, which must be an IS (a 32-bit integer):
      // an unchecked "%.0f" of 1e300 would print 301 digits.
      const double rounded = std::nearbyint(number);
      if (!(rounded >= static_cast<double>(INT32_MIN) &&
            rounded <= static_cast<double>(INT32_MAX))) {
        return QV_VALUE_OUT_OF_RANGE;
      }
      char text[32];
      const auto result =
          std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 0);
      if (result.ec != std::errc()) return QV_VALUE_OUT_OF_RANGE;
      return putText(text, static_cast<std::size_t>(result.ptr - text), workSize, workArea, length,
                     data);
    }
    case SS:
    case US:
    case SL:
    case UL: {
      int64_t integer = 0;
      StatusCode status = QV_NORMAL_COMPLETION;
      switch (vr) {
        case SS:
          status = exactInteger(number, INT16_MIN, INT16_MAX, &integer);
          if (status != QV_NORMAL_COMPLETION) return status;
          return putBinary(static_cast<int16_t>(integer), workSize, workArea, length, data);
        case US:
          status = exactInteger(number, 0, UINT16_MAX, &integer);
          if (status != QV_NORMAL_COMPLETION) return status;
          return putBinary(static_cast<uint16_t>(integer), workSize, workArea, length, data);
        case SL:
          status = exactInteger(number, INT32_MIN, INT32_MAX, &integer);
          if (status != QV_NORMAL_COMPLETION) return status;
          return putBinary(static_cast<int32_t>(integer), workSize, workArea, length, data);
        default:
          status = exactInteger(number, 0, UINT32_MAX, &integer);
          if (status != QV_NORMAL_COMPLETION) return status;
          return putBinary(static_cast<uint32_t>(integer), workSize, workArea, length, data);
      }
    }
    case FL:
      return putBinary(dataType == Float ? single : static_cast<float>(number), workSize, workArea,
                       length, data);
    case FD:
      return putBinary(number, workSize, workArea, length, data);
    case SQ:
      if (!(number >= static_cast<double>(INT32_MIN) && number <= static_cast<double>(INT32_MAX))) {
        return QV_VALUE_OUT_OF_RANGE;
      }
      return itemStep(static_cast<int32_t>(std::trunc(number)), data, length);
    default:  // AT and the text VRs other than DS and IS
      return QV_INCOMPATIBLE_VR;
  }
}
