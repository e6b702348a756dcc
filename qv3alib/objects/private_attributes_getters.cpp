// The private forms of the getters.  Each resolves (creator, group, element
// byte) through the creator's block and hands the full tag to its ordinary
// twin.  The block must exist (else QV_INVALID_PRIVATE_CODE); an attribute
// the block lacks is reported by the twin (QV_INVALID_TAG).
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "objects/private_attributes.h"
#include "qv3msg.h"

namespace {

// Checks the call and resolves the tag: 4020 with the tag, or the status
// the export returns.
int resolveBlock(int id, const char* creator, uint16_t group, uint8_t elementByte,
                 bool pointersGiven, uint32_t* tag) {
  // The library check comes first, so an unstarted library is reported before any null pointer.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // pointersGiven carries each export's own check of its output pointers. This lets one helper
  // serve getters whose outputs differ in number and type.
  if (creator == nullptr || !pointersGiven) return QV_NULL_POINTER_PARAMETER;
  // Passing nullptr asks for the tag only. Each caller reaches the object again through the id
  // when it calls the public getter.
  const int status = QVI_ResolvePrivateTag(id, creator, group, elementByte, nullptr, tag);
  // Only the not-found status is renamed. Every other status, QV_FOUND included, is returned
  // unchanged for the export to return or act on.
  return status == QV_NOT_FOUND ? QV_INVALID_PRIVATE_CODE : status;
}

// The value getters: the element resolved, the public getter `get` of the
// same kind reads it.
template <class Getter, class... Arguments>
int getResolved(Getter get, int id, const char* creator, uint16_t group, uint8_t elementByte,
                bool pointersGiven, Arguments... arguments) {
  // The extra arguments are taken by value and placed after the tag. The getter therefore receives
  // (id, tag, arguments...) in the order of its public signature.
  uint32_t tag = 0;
  const int resolved = resolveBlock(id, creator, group, elementByte, pointersGiven, &tag);
  if (resolved != QV_FOUND) return resolved;
  // The public getter's status is the export's status.
  return get(id, tag, arguments...);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_pValue_To_Buffer(int messageId, const char* creator,
                                                        uint16_t group, uint8_t elementByte,
                                                        size_t bufferSize, void* buffer,
                                                        uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  uint32_t tag = 0;
  // Both the buffer and the length pointer must be given. bufferSize is not checked here and goes
  // to QV_Get_Value_To_Buffer unchanged.
  const int resolved = resolveBlock(messageId, creator, group, elementByte,
                                    buffer != nullptr && length != nullptr, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Value_To_Buffer(messageId, tag, bufferSize, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pValue_Count(int messageId, const char* creator,
                                                    uint16_t group, uint8_t elementByte,
                                                    int* count) try {
  const qv::core::LibraryCall libraryCall;
  uint32_t tag = 0;
  // Only the count pointer is required. The count itself is filled in by QV_Get_Value_Count.
  const int resolved = resolveBlock(messageId, creator, group, elementByte, count != nullptr, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Value_Count(messageId, tag, count);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pValue(int messageId, const char* creator, uint16_t group,
                                              uint8_t elementByte, int dataType, size_t bufferSize,
                                              void* buffer, uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  uint32_t tag = 0;
  // Both pointers must be given. The data type code and bufferSize are handed on unchecked for
  // QV_Get_Value to judge.
  const int resolved = resolveBlock(messageId, creator, group, elementByte,
                                    buffer != nullptr && length != nullptr, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Value(messageId, tag, dataType, bufferSize, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_pValue(int messageId, const char* creator,
                                                   uint16_t group, uint8_t elementByte,
                                                   int dataType, size_t bufferSize, void* buffer,
                                                   uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  uint32_t tag = 0;
  // The next-value form keeps no position in this file; it only hands the resolved tag to
  // QV_Get_Next_Value.
  const int resolved = resolveBlock(messageId, creator, group, elementByte,
                                    buffer != nullptr && length != nullptr, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Next_Value(messageId, tag, dataType, bufferSize, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pValue_To_Function(int messageId, const char* creator,
                                                          uint16_t group, uint8_t elementByte,
                                                          void* userInfo,
                                                          ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  uint32_t tag = 0;
  // Only the callback must be given. userInfo may be NULL and is passed through untouched.
  const int resolved =
      resolveBlock(messageId, creator, group, elementByte, function != nullptr, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Value_To_Function(messageId, tag, userInfo, function);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pValue_Length(int messageId, const char* creator,
                                                     uint16_t group, uint8_t elementByte,
                                                     int valueNumber, uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  // This export makes its own library and pointer checks before checking the value number. Those
  // statuses therefore come before QV_INVALID_VALUE_NUMBER.
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr || length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 0;
  // *length has already been zeroed, so the caller reads 0 after an invalid value number or a
  // failed resolution. Value numbers start at 1; zero and negative numbers are rejected before any
  // block is searched.
  if (valueNumber < 1) return QV_INVALID_VALUE_NUMBER;
  uint32_t tag = 0;
  // true is passed because the length pointer was already checked above.
  const int resolved = resolveBlock(messageId, creator, group, elementByte, true, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Get_Value_Length(messageId, tag, valueNumber, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pValue_To_String(int messageId, const char* creator,
                                                        uint16_t group, uint8_t elementByte,
                                                        size_t bufferSize, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  // Only buffer is checked. bufferSize reaches QV_Get_Value_To_String unchanged.
  return getResolved(QV_Get_Value_To_String, messageId, creator, group, elementByte,
                     buffer != nullptr, bufferSize, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_pValue_To_String(int messageId, const char* creator,
                                                             uint16_t group, uint8_t elementByte,
                                                             size_t bufferSize, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  // This is the next-value twin of QV_Get_pValue_To_String, with the same checks and the same
  // arguments.
  return getResolved(QV_Get_Next_Value_To_String, messageId, creator, group, elementByte,
                     buffer != nullptr, bufferSize, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The number getters, first and next value of each type.
#define QV_PRIVATE_NUMBER_GETTERS(Suffix, CType)                                                   \
  extern "C" QV_EXPORT StatusCode QV_Get_pValue_To_##Suffix(                                       \
      int messageId, const char* creator, uint16_t group, uint8_t elementByte, CType* value) try { \
    const qv::core::LibraryCall libraryCall;                                                       \
    return getResolved(QV_Get_Value_To_##Suffix, messageId, creator, group, elementByte,           \
                       value != nullptr, value);                                                   \
  } catch (...) {                                                                                  \
    return qv::core::statusOfEscapedException(__func__);                                           \
  }                                                                                                \
  extern "C" QV_EXPORT StatusCode QV_Get_Next_pValue_To_##Suffix(                                  \
      int messageId, const char* creator, uint16_t group, uint8_t elementByte, CType* value) try { \
    const qv::core::LibraryCall libraryCall;                                                       \
    return getResolved(QV_Get_Next_Value_To_##Suffix, messageId, creator, group, elementByte,      \
                       value != nullptr, value);                                                   \
  } catch (...) {                                                                                  \
    return qv::core::statusOfEscapedException(__func__);                                           \
  }

// Each line expands to two exports, one for the first value and one for the next, sixteen in all.
// LongInt and ULongInt use fixed 32-bit types, while Int and UInt use the platform's int.
QV_PRIVATE_NUMBER_GETTERS(Int, int)
QV_PRIVATE_NUMBER_GETTERS(UInt, unsigned int)
QV_PRIVATE_NUMBER_GETTERS(ShortInt, short)
QV_PRIVATE_NUMBER_GETTERS(UShortInt, unsigned short)
QV_PRIVATE_NUMBER_GETTERS(LongInt, int32_t)
QV_PRIVATE_NUMBER_GETTERS(ULongInt, uint32_t)
QV_PRIVATE_NUMBER_GETTERS(Float, float)
QV_PRIVATE_NUMBER_GETTERS(Double, double)

#undef QV_PRIVATE_NUMBER_GETTERS
