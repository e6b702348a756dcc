// The typed getters (QV_Get_Value_To_String .. QV_Get_Next_Value_To_Double)
// and QV_Get_Value / QV_Get_Next_Value: the first or next value of an
// attribute, converted, moving the attribute's own value cursor.
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

// The Type code is fixed at compile time and the buffer size passed on is sizeof(T). For example,
// the Double getters pass 8 and the ShortInt getters pass sizeof(short). The caller cannot state a
// smaller buffer.
template <int Type, class T>
int getNumber(int first, int messageId, uint32_t tag, T* value) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_GetMessageValue(first, messageId, tag, Type, sizeof(T), value);
}

// Strings have no fixed width, so the caller's bufferSize is passed through unchanged to
// QVI_GetMessageValue.
int getString(int first, int messageId, uint32_t tag, size_t bufferSize, char* buffer) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_GetMessageValue(first, messageId, tag, String, bufferSize, buffer);
}

// Bytes a number type writes (0 for String and for codes that are no type).
uint32_t typeWidth(int dataType) {
  // Widths are of the converted value, not of the stored one. Codes falling to default, such as
  // String and RawValue, skip the buffer-size precheck in getValue.
  switch (dataType) {
    case ShortInt:
    case UShortInt:
      return 2;
    case Int:
    case UInt:
    case LongInt:
    case ULongInt:
    case Float:
      return 4;
    case Double:
      return 8;
    default:
      return 0;
  }
}

int getValue(int first, int messageId, uint32_t tag, int dataType, size_t bufferSize, void* buffer,
             uint32_t* length) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // *length is cleared before any other check. A failure after this point then reports 0 bytes,
  // unless a later step sets it.
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 0;
  if (dataType == RawValue) {
    // Raw bytes are offered only for the first value; the Next form rejects RawValue with
    // QV_INCOMPATIBLE_VR.
    if (!first) return QV_INCOMPATIBLE_VR;
    return QV_Get_Value_To_Buffer(messageId, tag, bufferSize, buffer, length);
  }
  const uint32_t width = typeWidth(dataType);
  if (width > 0) {
    *length = width;
    if (bufferSize < width) return QV_BUFFER_TOO_SMALL;
  }
  const int status = QVI_GetMessageValue(first, messageId, tag, dataType, bufferSize, buffer);
  // For String the length is the text's strlen, and only on success. Number types keep the width
  // set above, and other codes keep 0.
  if (dataType == String) {
    *length = status == QV_NORMAL_COMPLETION
                  ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(buffer)))
                  : 0;
  }
  return status;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_Value(int messageId, uint32_t tag, int dataType,
                                             size_t bufferSize, void* buffer,
                                             uint32_t* length) try {
  // The LibraryCall object lives for the whole call, and the catch turns any exception escaping it
  // into a status code. The same shape wraps every export below.
  const qv::core::LibraryCall libraryCall;
  // The first argument 1 asks for the first value; the Next variants pass 0 to continue from the
  // attribute's value cursor.
  return getValue(1, messageId, tag, dataType, bufferSize, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_Get_Next_Value(int messageId, uint32_t tag, int dataType,
                                                  size_t bufferSize, void* buffer,
                                                  uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  return getValue(0, messageId, tag, dataType, bufferSize, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Value_To_String(int messageId, uint32_t tag,
                                                       size_t bufferSize, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  return getString(1, messageId, tag, bufferSize, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_Get_Next_Value_To_String(int messageId, uint32_t tag,
                                                            size_t bufferSize, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  return getString(0, messageId, tag, bufferSize, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Each use expands into a first-value and a next-value export for one C type, both sharing
// getNumber with the matching type code.
#define QV_NUMBER_GETTERS(Suffix, TypeCode, CType)                                           \
  extern "C" QV_EXPORT StatusCode QV_Get_Value_To_##Suffix(int messageId, uint32_t tag,      \
                                                           CType* value) try {               \
    const qv::core::LibraryCall libraryCall;                                                 \
    return getNumber<TypeCode>(1, messageId, tag, value);                                    \
  } catch (...) {                                                                            \
    return qv::core::statusOfEscapedException(__func__);                                     \
  }                                                                                          \
  extern "C" QV_EXPORT StatusCode QV_Get_Next_Value_To_##Suffix(int messageId, uint32_t tag, \
                                                                CType* value) try {          \
    const qv::core::LibraryCall libraryCall;                                                 \
    return getNumber<TypeCode>(0, messageId, tag, value);                                    \
  } catch (...) {                                                                            \
    return qv::core::statusOfEscapedException(__func__);                                     \
  }

QV_NUMBER_GETTERS(Int, Int, int)
QV_NUMBER_GETTERS(UInt, UInt, unsigned int)
QV_NUMBER_GETTERS(ShortInt, ShortInt, short)
QV_NUMBER_GETTERS(UShortInt, UShortInt, unsigned short)
QV_NUMBER_GETTERS(LongInt, LongInt, int32_t)
QV_NUMBER_GETTERS(ULongInt, ULongInt, uint32_t)
QV_NUMBER_GETTERS(Float, Float, float)
QV_NUMBER_GETTERS(Double, Double, double)

#undef QV_NUMBER_GETTERS
