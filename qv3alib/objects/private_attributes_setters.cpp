// The private forms of the setters.  Each resolves (creator, group, element
// byte) to a tag and runs the ordinary set road with it.  The value setters
// need the attribute to exist already (added with QV_Add_Private_Attribute);
// the NULL setters need only the creator's block and create the attribute
// from the dictionary's description of the creator's element.  A missing
// block or attribute is QV_INVALID_PRIVATE_CODE.
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "objects/setters.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// The checks a private setter makes before it resolves the tag.
int checkCall(const char* creator, bool pointersGiven) {
  // Library state is checked first, so an unstarted library is reported before any null pointer.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr || !pointersGiven) return QV_NULL_POINTER_PARAMETER;
  return QV_NORMAL_COMPLETION;
}

// The tag of an existing private attribute: 4020, or the export's status.
int resolveAttribute(int id, const char* creator, uint16_t group, uint8_t elementByte,
                     uint32_t* tag) {
  // This search reports QV_FOUND only when the element itself exists. That is why the value
  // setters never create an attribute, unlike the NULL setters.
  const int status = QVI_FindPrivateAttribute(id, creator, group, elementByte, nullptr, tag);
  // A missing block and a missing element both become QV_INVALID_PRIVATE_CODE.
  return status == QV_NOT_FOUND ? QV_INVALID_PRIVATE_CODE : status;
}

// The first (first = 1) or next value of a private attribute.
int setPrivateValue(int first, int id, const char* creator, uint16_t group, uint8_t elementByte,
                    int dataType, const void* value) {
  // The exports have already checked their value pointers, so only the library state and the
  // creator are checked here.
  const int checked = checkCall(creator, true);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  uint32_t tag = 0;
  const int resolved = resolveAttribute(id, creator, group, elementByte, &tag);
  if (resolved != QV_FOUND) return resolved;
  // first goes straight to QVI_SetValue: 1 for the setters that replace the values, 0 for the Next
  // setters that append.
  return QVI_SetValue(first, id, tag, dataType, value);
}

// One NULL value: replacing the values (first) or appended.  The attribute
// is created from the dictionary under the creator when the block lacks it.
int setPrivateNull(int first, int id, const char* creator, uint16_t group, uint8_t elementByte) {
  const int checked = checkCall(creator, true);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  MsgObj* object = nullptr;
  uint32_t tag = 0;
  // Here the block must exist, but the element need not. object receives the message object, so it
  // can be used below without a second lookup by id.
  const int resolved = QVI_ResolvePrivateTag(id, creator, group, elementByte, &object, &tag);
  // QV_NOT_FOUND here means the creator has no block in the group.
  if (resolved == QV_NOT_FOUND) return QV_INVALID_PRIVATE_CODE;
  if (resolved != QV_FOUND) return resolved;
  // Items released with the values may need the table lock, which comes
  // before the object's own.
  qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
  // The table lock is held until return, so it covers both the creation of the element and the
  // change of its values.
  TagObj* node = nullptr;
  // This creates the element from the dictionary's description under the creator when the block
  // lacks it. If it fails, that status is returned and no value is changed.
  const int found = QVI_FindOrCreateAttribute(object, tag, creator, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The setting is read on every call, so a change to it takes effect at the next NULL set.
  const int releaseItems = qv::core::boolSetting(qv::core::BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0;
  // QVI_ChangeValues receives the release flag and runs the lambda with it. The lambda adds one
  // NULL value, replacing the existing values when first is 1.
  return QVI_ChangeValues(object, node, releaseItems, [&](int release) {
    return QVI_AppendNullValue(object, node, first, release);
  });
}

}  // namespace

// With first = 1, the NULL value becomes the element's only value.
extern "C" QV_EXPORT StatusCode QV_Set_pValue_To_NULL(int messageId, const char* creator,
                                                      uint16_t group, uint8_t elementByte) try {
  const qv::core::LibraryCall libraryCall;
  return setPrivateNull(1, messageId, creator, group, elementByte);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// With first = 0, the NULL value is appended after the existing values.
extern "C" QV_EXPORT StatusCode QV_Set_Next_pValue_To_NULL(int messageId, const char* creator,
                                                           uint16_t group,
                                                           uint8_t elementByte) try {
  const qv::core::LibraryCall libraryCall;
  return setPrivateNull(0, messageId, creator, group, elementByte);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Unlike the NULL setters, this one needs the attribute to exist already and never creates it.
extern "C" QV_EXPORT StatusCode QV_Set_pValue_To_Empty(int messageId, const char* creator,
                                                       uint16_t group, uint8_t elementByte) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = checkCall(creator, true);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  uint32_t tag = 0;
  const int resolved = resolveAttribute(messageId, creator, group, elementByte, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Set_Value_To_Empty(messageId, tag);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_pValue(int messageId, const char* creator, uint16_t group,
                                              uint8_t elementByte, int dataType,
                                              const void* value) try {
  const qv::core::LibraryCall libraryCall;
  // The value is checked only when the library is started. With an unstarted library, checkCall
  // inside setPrivateValue reports QV_LIBRARY_NOT_INITIALIZED rather than a null-pointer error.
  if (value == nullptr && qv::core::libraryStarted()) return QV_NULL_POINTER_PARAMETER;
  return setPrivateValue(1, messageId, creator, group, elementByte, dataType, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_pValue(int messageId, const char* creator,
                                                   uint16_t group, uint8_t elementByte,
                                                   int dataType, const void* value) try {
  const qv::core::LibraryCall libraryCall;
  // Same ordering of checks as QV_Set_pValue; the value is appended instead.
  if (value == nullptr && qv::core::libraryStarted()) return QV_NULL_POINTER_PARAMETER;
  return setPrivateValue(0, messageId, creator, group, elementByte, dataType, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_pValue_From_Buffer(int messageId, const char* creator,
                                                          uint16_t group, uint8_t elementByte,
                                                          const void* buffer, uint32_t length) try {
  const qv::core::LibraryCall libraryCall;
  // Only buffer is checked. length goes to QV_Set_Value_From_Buffer unchanged.
  const int checked = checkCall(creator, buffer != nullptr);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  uint32_t tag = 0;
  const int resolved = resolveAttribute(messageId, creator, group, elementByte, &tag);
  if (resolved != QV_FOUND) return resolved;
  return QV_Set_Value_From_Buffer(messageId, tag, buffer, length);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_pValue_From_Function(int messageId, const char* creator,
                                                            uint16_t group, uint8_t elementByte,
                                                            void* userData,
                                                            ValueSupplyFunction supply) try {
  const qv::core::LibraryCall libraryCall;
  // Only the supply function must be given. userData may be NULL and is passed through.
  const int checked = checkCall(creator, supply != nullptr);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  uint32_t tag = 0;
  const int resolved = resolveAttribute(messageId, creator, group, elementByte, &tag);
  if (resolved != QV_FOUND) return resolved;
  const int status = QV_Set_Value_From_Function(messageId, tag, userData, supply);
  // A temporary-file failure of the public setter is reported as QV_SYSTEM_ERROR. Every other
  // status is returned as it is.
  return status == QV_TEMP_FILE_ERROR ? QV_SYSTEM_ERROR : status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The typed setters: a pointer to the argument and its data type code.
#define QV_PRIVATE_TYPED_SETTERS(Suffix, Type, Code)                                             \
  extern "C" QV_EXPORT StatusCode QV_Set_pValue_From_##Suffix(                                   \
      int messageId, const char* creator, uint16_t group, uint8_t elementByte, Type value) try { \
    const qv::core::LibraryCall libraryCall;                                                     \
    return setPrivateValue(1, messageId, creator, group, elementByte, Code, &value);             \
  } catch (...) {                                                                                \
    return qv::core::statusOfEscapedException(__func__);                                         \
  }                                                                                              \
  extern "C" QV_EXPORT StatusCode QV_Set_Next_pValue_From_##Suffix(                              \
      int messageId, const char* creator, uint16_t group, uint8_t elementByte, Type value) try { \
    const qv::core::LibraryCall libraryCall;                                                     \
    return setPrivateValue(0, messageId, creator, group, elementByte, Code, &value);             \
  } catch (...) {                                                                                \
    return qv::core::statusOfEscapedException(__func__);                                         \
  }

// Each line expands to two exports, first and next, sixteen in all. The value arrives by value,
// and its address, valid until the export returns, goes to QVI_SetValue with the data type code
// given as the third argument.
QV_PRIVATE_TYPED_SETTERS(Int, int, Int)
QV_PRIVATE_TYPED_SETTERS(UInt, unsigned int, UInt)
QV_PRIVATE_TYPED_SETTERS(ShortInt, short, ShortInt)
QV_PRIVATE_TYPED_SETTERS(UShortInt, unsigned short, UShortInt)
QV_PRIVATE_TYPED_SETTERS(LongInt, int32_t, LongInt)
QV_PRIVATE_TYPED_SETTERS(ULongInt, uint32_t, ULongInt)
QV_PRIVATE_TYPED_SETTERS(Float, float, Float)
QV_PRIVATE_TYPED_SETTERS(Double, double, Double)
#undef QV_PRIVATE_TYPED_SETTERS

extern "C" QV_EXPORT StatusCode QV_Set_pValue_From_String(int messageId, const char* creator,
                                                          uint16_t group, uint8_t elementByte,
                                                          const char* value) try {
  const qv::core::LibraryCall libraryCall;
  if (value == nullptr && qv::core::libraryStarted()) return QV_NULL_POINTER_PARAMETER;
  // The string pointer itself is the value, with the String data type code. Unlike the typed
  // setters, no local copy is taken.
  return setPrivateValue(1, messageId, creator, group, elementByte, String, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_pValue_From_String(int messageId, const char* creator,
                                                               uint16_t group, uint8_t elementByte,
                                                               const char* value) try {
  const qv::core::LibraryCall libraryCall;
  if (value == nullptr && qv::core::libraryStarted()) return QV_NULL_POINTER_PARAMETER;
  // This is the appending twin of QV_Set_pValue_From_String, with the same checks.
  return setPrivateValue(0, messageId, creator, group, elementByte, String, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
