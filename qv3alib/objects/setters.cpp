// The set road and the setter exports.
#include "objects/setters.h"
#include "core/library_calls.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/message_object.h"
#include "objects/temp_file_store.h"
#include "objects/value_checks.h"
#include "objects/value_conversion.h"
#include "objects/value_store.h"
#include "qv3msg.h"

using qv::core::BoolSetting;

namespace {

// A sequence counts its items and other attributes count their values; once `count` reaches this,
// every setter that checks it through valueCountFull refuses another value with
// QV_TOO_MANY_VALUES.
constexpr int kMaximumValueCount = INT_MAX;
// Size of the copy made to turn commas into points, terminating NUL included: a string of 255
// characters fits, one of 256 or more is refused before anything is copied.
constexpr std::size_t kCommaStepBuffer = 256;

// RELEASE_SQ_ITEMS as the 1 or 0 that QVI_ChangeValues takes as `releaseItems`.
int releaseItemsSetting() {
  return qv::core::boolSetting(BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0;
}

// The format must take, in order, the object id, the tag's group and element, the status and its
// message.
void logFailure(const MsgObj* object, const TagObj* node, const char* format, int status) {
  QVlog(QV_LOG_ERROR, format, static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
        status, QV_Error_Message(status));
}

// A sequence's count changes under its object's lock (the reference sweep
// of another thread removes values), so it is read under it.
bool valueCountFull(MsgObj* object, const TagObj* node) {
  // The guard holds the lock until the function returns, so the comparison reads a count that the
  // sweep is not changing.
  qv::core::LockGuard guard(object->lock);
  return node->count == kMaximumValueCount;
}

// Only the encapsulated flag is used; the VR and byte-order outputs are discarded.
bool isEncapsulated(int syntax) {
  int explicitVR = 0, order = 0, encapsulated = 0;
  QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &order, &encapsulated);
  return encapsulated != 0;
}

// An item that carries encapsulated pixel data cannot go into an object
// whose transfer syntax is not encapsulated.
bool itemBreaksEncapsulation(MsgObj* object, MsgObj* item) {
  // The item is searched for pixel data only when it is non-null, its own syntax is encapsulated
  // and the receiving object's is not; every other case passes.
  if (item == nullptr || !isEncapsulated(item->transferSyntax) ||
      isEncapsulated(object->transferSyntax)) {
    return false;
  }
  return QVI_FindAttribute(item, 0x7FE00010) != nullptr;
}

// The one-value VRs whose NULL value is replaced, not followed.
bool nullIsReplaced(int vr) {
  // Relies on the VR enumeration order: every VR after UI, plus LT, ST, UR and UT. An attribute of
  // these VRs holding zero bytes has its next value stored as a first value, so the NULL is
  // overwritten rather than followed by a second value.
  return vr > UI || vr == LT || vr == ST || vr == UR || vr == UT;
}

// Stores converted bytes; `first` set replaces the values, clear appends them. Null or empty data
// stores nothing in memory, while a callback or temp file still gets a zero-length piece so that
// it sees the value start and end.
int storeConverted(int first, MsgObj* object, TagObj* node, const void* data, uint64_t length) {
  if (data == nullptr || length == 0) {
    if (node->storage == kStoredByCallback) {
      return QVI_SendDataToCallback(object, node, data, 0, first, 1);
    }
    if (node->storage == kStoredInTempFile)
      return QVI_PutToFile(object, node, data, 0, first, 1, 0);
    return QV_NORMAL_COMPLETION;
  }
  // Only a non-empty first value resets the count, and it does so before the storage kind is
  // chosen below.
  if (first) node->count = 0;
  if (node->storage == kStoredByCallback) {
    node->count = 1;
    // 0xFFFFFFFF marks an undefined length; it is reset before adding, so an undefined length
    // followed by 10 bytes gives 10, not a wrapped sum.
    if (node->length == 0xFFFFFFFF) node->length = 0;
    node->length += length;
    if (qv::core::boolSetting(BoolSetting::CALCULATE_DEFINED_LENGTH_FOR_CB)) {
      node->callbackLength += static_cast<uint32_t>(length);
    }
    return QVI_SendDataToCallback(object, node, data, length, first, 1);
  }
  // Storage kind is reconsidered only on a first value at least largeDataSize bytes long and never
  // for sequences or packed binary VRs: with largeDataSize 4096, a 5000-byte string goes through
  // QVI_SetStorageKind, a 5000-byte FD array does not.
  if (first && static_cast<int64_t>(length) >= object->largeDataSize && node->vr != SQ &&
      !isPackedBinaryVR(node->vr)) {
    QVI_SetStorageKind(node, object);
  }
  if (node->storage == kStoredInTempFile)
    return QVI_PutToFile(object, node, data, length, first, 1, 0);
  if (first) return QVI_ReplaceAllValues(object, node, data, length, 0, 100, 0, nullptr);
  if (isPackedBinaryVR(node->vr)) {
    return QVI_AppendPackedValue(object, node, data, length, 0, 100, 0, nullptr);
  }
  return QVI_AppendValue(object, node, data, length, 0, 100, 0, nullptr);
}

// A name for the log line only; signed and unsigned types share one name, and every other code,
// Float and Double included, reads "Float/Double".
const char* typeNameOf(int dataType) {
  switch (dataType) {
    case String:
      return "String";
    case Int:
    case UInt:
      return "Int";
    case ShortInt:
    case UShortInt:
      return "Short";
    case LongInt:
    case ULongInt:
      return "Long";
    default:
      return "Float/Double";
  }
}

int convertAndStore(int first, MsgObj* object, TagObj* node, int dataType, const void* value,
                    int releaseItems) {
  // UN and the O* VRs take raw bytes only, through QV_Set_Value_From_Buffer or
  // QV_Set_Value_From_Function.
  if (isOtherVR(node->vr)) return QV_INCOMPATIBLE_VR;
  // A "next" call becomes a first call when the attribute has no values or holds an empty NULL
  // that nullIsReplaced covers; QV_Set_Next_Value on a new attribute therefore acts like
  // QV_Set_Value.
  if (node->count == 0 || (node->length == 0 && nullIsReplaced(node->vr))) first = 1;
  if (first) {
    // Replacing may be refused by QVI_CheckTreeItemRemoval; its status is returned while the
    // attribute is still unchanged.
    const int allowed = QVI_CheckTreeItemRemoval(object, node, nullptr);
    if (allowed != QV_NORMAL_COMPLETION) return allowed;
  }
  // UR and UT hold one value, so a second one is refused.
  if ((node->vr == UR || node->vr == UT) && !first) return QV_TOO_MANY_VALUES;
  // A first value replaces the old ones only once it is known to be good: a
  // value that cannot be converted leaves the attribute as it was.
  const auto dropOldValues = [&] {
    if (first) QVI_FreeAttributeValues(object, node, 0, releaseItems);
  };
  // The check relies on String and Double bounding the data-type codes in enumeration order.
  if (dataType < String || dataType > Double) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to convert data type '%.2X' to DICOM VR. Error %d "
          "[%s]",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF, dataType,
          QV_INVALID_DATA_TYPE, QV_Error_Message(QV_INVALID_DATA_TYPE));
    return QV_INVALID_DATA_TYPE;
  }
  // An empty string becomes one zero-length value; VRs past UI refuse it. The old values are
  // dropped only after the chunk was allocated, so a failed allocation changes nothing.
  if (dataType == String && static_cast<const char*>(value)[0] == '\0') {
    if (node->vr > UI) return QV_INVALID_VALUE_FOR_VR;
    ValueChunk* chunk = QVI_NewValueChunk(0);
    if (chunk == nullptr) return QV_SYSTEM_ERROR;
    dropOldValues();
    QVI_AppendChunk(node, chunk);
    node->count += 1;
    return QV_NORMAL_COMPLETION;
  }
  // The converters may leave `data` pointing into this stack area, so it has to outlive the store
  // below.
  unsigned char work[qv::dictionary::kConversionWorkAreaBytes];
  void* data = nullptr;
  uint64_t length = 0;
  int status = QV_NORMAL_COMPLETION;
  switch (dataType) {
    case String:
      status =
          QVI_StringToValue(object, node, static_cast<const char*>(value), work, &data, &length);
      break;
    case Int:
    case UInt:
      status = QVI_IntToVR(object, node, value, dataType, sizeof(work), work, &length, &data);
      break;
    case ShortInt:
    case UShortInt:
      status = QVI_ShortToVR(object, node, value, dataType, sizeof(work), work, &length, &data);
      break;
    case LongInt:
    case ULongInt:
      status = QVI_LongToVR(object, node, value, dataType, sizeof(work), work, &length, &data);
      break;
    default:
      status = QVI_FloatToVR(object, node, value, dataType, sizeof(work), work, &length, &data);
      break;
  }
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to convert %s to DICOM VR. Error %d [%s]",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF, typeNameOf(dataType),
          status, QV_Error_Message(status));
    return status;
  }
  // For a sequence the converted `data` is the item's MsgObj, which is checked for pixel data the
  // object's syntax cannot carry.
  if (node->vr == SQ && itemBreaksEncapsulation(object, static_cast<MsgObj*>(data))) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (7FE0,0010) Failed to set encapsulated pixel data to a "
          "non-encapsulated message. Error %d [%s]",
          static_cast<int>(object->id), QV_INVALID_ENCAPSULATED_SET,
          QV_Error_Message(QV_INVALID_ENCAPSULATED_SET));
    return QV_INVALID_ENCAPSULATED_SET;
  }
  // Reached only after conversion and the encapsulation check passed, which keeps the old values
  // on any earlier failure.
  dropOldValues();
  // Validation never stops the store: the value is stored even when the check reports a problem,
  // and a store failure outranks the check status in the result.
  const int checkStatus =
      node->vr == SQ ? QV_NORMAL_COMPLETION
                     : QVI_ValidateValue(object, node, static_cast<const unsigned char*>(data),
                                         static_cast<uint32_t>(length));
  const int stored = storeConverted(first, object, node, data, length);
  return stored != QV_NORMAL_COMPLETION ? stored : checkStatus;
}

}  // namespace

// A chunk with null data is skipped; an item found in several chunks is listed once, in order of
// first appearance.
std::vector<int> QVI_HeldItemIds(const TagObj* node) {
  std::vector<int> ids;
  for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    if (chunk->data == nullptr) continue;
    const int id = static_cast<int>(reinterpret_cast<const MsgObj*>(chunk->data)->id);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// They are found again by identifier: freeing one may have freed another it
// held.
void QVI_ReleaseUnheldItems(const std::vector<int>& ids) {
  // An id whose object is gone, or is no longer an item, is skipped.
  for (const int id : ids) {
    MsgObj* item = QVI_FindMsgObj(id);
    if (item != nullptr && item->kind == kItemObject) QVI_FreeItemObject(item, 0);
  }
}

int QVI_ConvertToVR(int first, MsgObj* object, TagObj* node, int dataType, const void* value) {
  // Checked here because every path into conversion passes through this function.
  if (value == nullptr || node == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The items a first value replaces are released after the new value is
  // stored, not before: an item set again where it already is stays.
  return QVI_ChangeValues(object, node, releaseItemsSetting(), [&](int releaseItems) {
    return convertAndStore(first, object, node, dataType, value, releaseItems);
  });
}

// Unlike QVI_SetNodeValue this goes straight to conversion: no full-count check and no comma
// handling.
int QVI_SetAttributeValue(int first, MsgObj* object, uint32_t tag, int dataType,
                          const void* value) {
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_ConvertToVR(first, object, node, dataType, value);
}

int QVI_SetValue(int first, int messageId, uint32_t tag, int dataType, const void* value) {
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_SetNodeValue(first, object, node, dataType, value);
}

// The count check is made first, so a full attribute is refused before any string work.
int QVI_SetNodeValue(int first, MsgObj* object, TagObj* node, int dataType, const void* value) {
  if (valueCountFull(object, node)) return QV_TOO_MANY_VALUES;
  char commaFree[kCommaStepBuffer];
  // Only string input for FL and FD, and for DS when multiple string-number values are not
  // allowed, is copied with its commas handled.
  const bool commaStep =
      dataType == String && value != nullptr &&
      (node->vr == FL || node->vr == FD ||
       (node->vr == DS &&
        !qv::core::boolSetting(BoolSetting::ALLOW_MULTIPLE_VALUES_FOR_STRING_NUMBER)));
  if (commaStep) {
    const char* text = static_cast<const char*>(value);
    const std::size_t length = std::strlen(text);
    if (length >= kCommaStepBuffer) return QV_INVALID_VALUE_FOR_VR;
    const bool commaAllowed = qv::core::boolSetting(BoolSetting::ALLOW_COMMA_IN_DS_FL_FD_STRINGS);
    // `<=` also copies the terminating NUL, so the copy is a complete string.
    for (std::size_t i = 0; i <= length; ++i) {
      if (text[i] == ',') {
        if (!commaAllowed) return QV_INVALID_VALUE_FOR_VR;
        // With commas allowed, "1,5" is passed on as "1.5"; otherwise the whole value is refused.
        commaFree[i] = '.';
      } else {
        commaFree[i] = text[i];
      }
    }
    // `commaFree` stays alive until this function returns, which covers the conversion call below.
    value = commaFree;
  }
  return QVI_ConvertToVR(first, object, node, dataType, value);
}

// ---- exports --------------------------------------------------------------

#define QV_TYPED_SETTERS(Suffix, Type, Code)                                                   \
  extern "C" QV_EXPORT StatusCode QV_Set_Value_From_##Suffix(int messageId, uint32_t tag,      \
                                                             Type value) try {                 \
    const qv::core::LibraryCall libraryCall;                                                   \
    if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;                             \
    return QVI_SetValue(1, messageId, tag, Code, &value);                                      \
  } catch (...) {                                                                              \
    return qv::core::statusOfEscapedException(__func__);                                       \
  }                                                                                            \
  extern "C" QV_EXPORT StatusCode QV_Set_Next_Value_From_##Suffix(int messageId, uint32_t tag, \
                                                                  Type value) try {            \
    const qv::core::LibraryCall libraryCall;                                                   \
    if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;                             \
    return QVI_SetValue(0, messageId, tag, Code, &value);                                      \
  } catch (...) {                                                                              \
    return qv::core::statusOfEscapedException(__func__);                                       \
  }

// Each line defines two exports for one C type: the Set form passes first = 1 and the Set_Next
// form first = 0, both passing the address of the by-value parameter with the matching data-type
// code.
QV_TYPED_SETTERS(Int, int, Int)
QV_TYPED_SETTERS(UInt, unsigned int, UInt)
QV_TYPED_SETTERS(ShortInt, short, ShortInt)
QV_TYPED_SETTERS(UShortInt, unsigned short, UShortInt)
QV_TYPED_SETTERS(LongInt, int32_t, LongInt)
QV_TYPED_SETTERS(ULongInt, uint32_t, ULongInt)
QV_TYPED_SETTERS(Float, float, Float)
QV_TYPED_SETTERS(Double, double, Double)
#undef QV_TYPED_SETTERS

extern "C" QV_EXPORT StatusCode QV_Set_Value_From_String(int messageId, uint32_t tag,
                                                         const char* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The string pointer itself is the value, unlike the typed setters that pass an address.
  return QVI_SetValue(1, messageId, tag, String, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_Value_From_String(int messageId, uint32_t tag,
                                                              const char* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_SetValue(0, messageId, tag, String, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Value(int messageId, uint32_t tag, int dataType,
                                             const void* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The caller's data type is range-checked later, in convertAndStore.
  return QVI_SetValue(1, messageId, tag, dataType, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_Value(int messageId, uint32_t tag, int dataType,
                                                  const void* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_SetValue(0, messageId, tag, dataType, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Value_From_Buffer(int messageId, uint32_t tag,
                                                         const void* buffer, uint32_t length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Only UN, OB to OF, UR and UT take a raw buffer; the checks below enforce that and stop before
  // any value is freed.
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (valueCountFull(object, node)) {
    logFailure(object, node,
               "Msg ID (%d): Tag (%.4X,%.4X) Too many values (exceeds INT_MAX). Error %d (%s)",
               QV_TOO_MANY_VALUES);
    return QV_TOO_MANY_VALUES;
  }
  if (!isOtherVR(node->vr) && node->vr != UR && node->vr != UT) {
    logFailure(object, node, "Msg ID (%d): Tag (%.4X,%.4X) Incompatible VR. Error %d (%s)",
               QV_INCOMPATIBLE_VR);
    return QV_INCOMPATIBLE_VR;
  }
  // Every accepted VR but OB needs an even length, UR and UT included: 5 bytes for OW are refused,
  // 5 bytes for OB are not.
  if (node->vr != OB && length % 2 != 0) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Odd buffer length (%ld) with an Unknown/OW/OL/OF/OD VR "
          "passed to QV_Set_Value_From_Buffer. Error %d (%s)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<long>(length), QV_INVALID_VALUE_FOR_VR,
          QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
    return QV_INVALID_VALUE_FOR_VR;
  }
  // `releaseItems` 0 is enough, since a sequence never gets past the VR check above. The values
  // are replaced without QVI_ValidateValue.
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->decoderMark = 0;
  // A zero length leaves the attribute with no values.
  if (length == 0) return QV_NORMAL_COMPLETION;
  node->count = 0;
  if (static_cast<int64_t>(length) >= object->largeDataSize) QVI_SetStorageKind(node, object);
  if (node->storage == kStoredInTempFile)
    return QVI_PutToFile(object, node, buffer, length, 1, 1, 0);
  return QVI_ReplaceAllValues(object, node, buffer, length, 0, 100, 0, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Value_From_Function(int messageId, uint32_t tag,
                                                           void* userData,
                                                           ValueSupplyFunction supply) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (supply == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Whether stored pieces are appended as fragments depends only on the object's transfer syntax
  // being encapsulated.
  const int append = isEncapsulated(object->transferSyntax) ? 1 : 0;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // Relies on the VR enumeration order: UR and every later VR except UI and SQ.
  if (node->vr < UR || node->vr == UI || node->vr == SQ) return QV_INCOMPATIBLE_VR;
  bool stored = false;
  for (;;) {
    int length = 0;
    void* data = nullptr;
    int last = 0;
    // The supplier is told whether this is the first request only until a piece was stored;
    // skipped empty pieces leave it set.
    if (supply(messageId, tag, stored ? 0 : 1, userData, &length, &data, &last) !=
        QV_NORMAL_COMPLETION) {
      // Values stored from earlier pieces are freed, so a failing supplier leaves no partial
      // value.
      if (stored) QVI_FreeAttributeValues(object, node, 1, 0);
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    // An empty piece is skipped; when it is the last and nothing was stored, the old values stay
    // as they were.
    if (length == 0) {
      if (last) return QV_NORMAL_COMPLETION;
      continue;
    }
    // Parity is tested before sign, so a length of -3 reports QV_CALLBACK_DATA_SIZE_UNEVEN.
    if (length % 2 != 0) return QV_CALLBACK_DATA_SIZE_UNEVEN;
    if (length < 0) return QV_CALLBACK_DATA_SIZE_NEGATIVE;
    if (data == nullptr) {
      if (stored) QVI_FreeAttributeValues(object, node, 1, 0);
      return QV_CALLBACK_PARAMETER_ERROR;
    }
    // The old values are freed only when the first non-empty piece arrives, and the storage kind
    // is chosen from that piece's length alone.
    if (!stored) {
      QVI_FreeAttributeValues(object, node, 1, 0);
      node->decoderMark = 0;
      if (node->vr >= OB && node->vr <= OF && node->storage != kStoredByCallback &&
          static_cast<int64_t>(length) >= object->largeDataSize) {
        QVI_SetStorageKind(node, object);
      }
    }
    const int status = QVI_StoreValueData(object, node, data, static_cast<uint64_t>(length),
                                          stored ? 0 : 1, last, 0, 100, append);
    // A store failure returns with the pieces stored so far left in place.
    if (status != QV_NORMAL_COMPLETION) return status;
    stored = true;
    if (last) return QV_NORMAL_COMPLETION;
  }
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Value_To_Empty(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The removal check runs inside the change, under the lock for a sequence, so it sees the values
  // being freed.
  return QVI_ChangeValues(object, node, releaseItemsSetting(), [&](int releaseItems) {
    const int allowed = QVI_CheckTreeItemRemoval(object, node, nullptr);
    if (allowed != QV_NORMAL_COMPLETION) return allowed;
    QVI_FreeAttributeValues(object, node, 0, releaseItems);
    // Clearing the decoder mark drops any inferred-sequence state together with the values.
    node->decoderMark = 0;
    return static_cast<int>(QV_NORMAL_COMPLETION);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

namespace {

int setNullValue(int messageId, uint32_t tag, int first) {
  // The exported callers already hold a LibraryCall, so only the started state is tested here.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_ChangeValues(object, node, releaseItemsSetting(), [&](int releaseItems) {
    return QVI_AppendNullValue(object, node, first, releaseItems);
  });
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Set_Value_To_NULL(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  // first = 1: the NULL replaces the attribute's values.
  return setNullValue(messageId, tag, 1);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_Value_To_NULL(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  // first = 0: the NULL is appended after the existing values.
  return setNullValue(messageId, tag, 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
