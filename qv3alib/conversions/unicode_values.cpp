// Setting and getting text values as UTF-16: the value is encoded into, or
// decoded from, the Specific Character Set of its object (or of the nearest
// enclosing object that declares one).
#include <algorithm>
#include <cstring>
#include <string>

#include "conversions/icu_library.h"
#include "conversions/unicode_codec.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

using namespace qv::conversions;
using qv::dictionary::kCharacterSetSlotBytes;
using qv::dictionary::kMaxCharacterSetTerms;

// True only for the seven VRs listed. Both the set and the get paths refuse any other VR with
// QV_INCOMPATIBLE_VR. The set path checks this before it looks up the message; the get path checks
// it after finding the attribute.
bool isUnicodeTextVR(int vr) {
  switch (vr) {
    case LO:
    case LT:
    case PN:
    case SH:
    case ST:
    case UC:
    case UT:
      return true;
    default:
      return false;
  }
}

// When first is true the encoded text goes to QV_Set_Value, otherwise to QV_Set_Next_Value. Before
// any encoding it checks, in this order: the library is started, Unicode is enabled, the text
// pointer, the tag's VR and the message id. Each check's status is returned as soon as it fails.
int setFromUnicode(bool first, int messageId, uint32_t tag, int unitCount, const char16_t* text) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!unicodeEnabled()) {
    QVlog(QV_LOG_ERROR, "Unicode library not initialized");
    return QV_CANNOT_COMPLY;
  }
  // A null text passes only with a count of 0. A negative count asks for the length to be
  // measured, so a null text with a negative count is refused too.
  if (text == nullptr && unitCount != 0) return QV_NULL_POINTER_PARAMETER;
  int vr = 0;
  uint16_t vmLow = 0;
  uint16_t vmHigh = 0;
  // Only the VR is used from the dictionary lookup. The status for a tag that cannot be looked up
  // is handed back unchanged.
  const StatusCode looked = QVI_LookupTag(tag, nullptr, &vr, &vmLow, &vmHigh, nullptr, 0);
  if (looked != QV_NORMAL_COMPLETION) return looked;
  if (!isUnicodeTextVR(vr)) return QV_INCOMPATIBLE_VR;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  char slots[kMaxCharacterSetTerms][kCharacterSetSlotBytes];
  const StatusCode read = QVI_GetSpecificCharSetValue(object, slots, kMaxCharacterSetTerms);
  if (read != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "(unicode_60) QVI_GetSpecificCharSetValue failed with status %s",
          QV_Error_Message(read));
    return read;
  }
  // An empty first value is the default repertoire with code extensions;
  // other empty values are missing entries.  The count runs to the last
  // value given.
  const char* declared[kMaxCharacterSetTerms] = {};
  int declaredCount = 0;
  for (int i = 0; i < kMaxCharacterSetTerms; ++i) {
    // Example: slots "", "ISO 2022 IR 100", "" give declared = {"ISO 2022 IR 6", "ISO 2022 IR
    // 100", nullptr} and declaredCount 2. If every slot is empty, declaredCount stays 0 while
    // declared[0] still holds the default.
    declared[i] = slots[i][0] != '\0' ? slots[i] : (i == 0 ? "ISO 2022 IR 6" : nullptr);
    if (slots[i][0] != '\0') declaredCount = i + 1;
  }
  // With a negative unitCount the length comes from unitLength(text). Otherwise unitCount is taken
  // as the number of UTF-16 units.
  const std::size_t units = unitCount < 0 ? static_cast<std::size_t>(unitLength(text))
                                          : static_cast<std::size_t>(unitCount);
  std::string encoded;
  // Encoding failures return before anything is stored, so the attribute is left as it was.
  const int status = encodeText(declared, declaredCount, text, units, kNoLimit, encoded);
  if (status != QV_NORMAL_COMPLETION) return status;
  return first ? QV_Set_Value(messageId, tag, String, encoded.c_str())
               : QV_Set_Next_Value(messageId, tag, String, encoded.c_str());
}

// Copies the value at the attribute's cursor, after moving it to the first
// or the next value.
int fetchValueBytes(bool first, MsgObj* object, TagObj* node, std::string& bytes) {
  // The lock is held across the cursor move and the copy, so both see the same state of the
  // object.
  qv::core::LockGuard guard(object->lock);
  // An attribute holding no values at all gives QV_EMPTY_VALUE. A value that is present but
  // zero-length gives QV_NULL_VALUE further down.
  if (node->length == 0 && node->count == 0) return QV_EMPTY_VALUE;
  if (node->vr == UT) {
    // UT is one value however many chunks hold it.
    if (!first) return QV_NO_MORE_VALUES;
    // The cursor is set to the first value even though the whole value is copied at once; this
    // call's status is not checked.
    QVI_SetFirstAccessed(node);
    // The size must fit an int because getToUnicode passes bytes.size() to QV_Byte_To_Unicode as
    // an int.
    if (node->length > INT32_MAX) return QV_BUFFER_TOO_SMALL;
    bytes.resize(node->length);
    uint64_t length = 0;
    const int copied = qv::dictionary::copyWholeValue(
        object, node, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), &length, true);
    if (copied != QV_NORMAL_COMPLETION) return copied;
    // The value is trimmed to the bytes actually copied, which may be fewer than node->length.
    bytes.resize(length);
    return length == 0 ? QV_NULL_VALUE : QV_NORMAL_COMPLETION;
  }
  // When no value is left to move to, the cursor call's status is returned as it is.
  const int moved = first ? QVI_SetFirstAccessed(node) : QVI_SetNextAccessed(node);
  if (moved != QV_NORMAL_COMPLETION) return moved;
  ValueChunk* chunk = nullptr;
  int freeFlag = 0;
  // The chunk may need freeing, as freeFlag says. For that reason every later branch sets status
  // rather than returning, so the free at the end is always reached.
  const int fetched = QVI_GetValue(object, node, &chunk, &freeFlag, &node->valueCursor);
  if (fetched != QV_NORMAL_COMPLETION) return fetched;
  int status = QV_NORMAL_COMPLETION;
  if (chunk == nullptr || chunk->data == nullptr || chunk->length == 0) {
    status = QV_NULL_VALUE;
  } else if (chunk->length > INT32_MAX) {
    status = QV_BUFFER_TOO_SMALL;
  } else {
    bytes.assign(reinterpret_cast<const char*>(chunk->data), chunk->length);
  }
  if (freeFlag != 0) QVI_Free(chunk);
  return status;
}

// Only the first Specific Character Set term is read, and it is the only one handed to
// QV_Byte_To_Unicode for decoding.
int getToUnicode(bool first, int messageId, uint32_t tag, int bufferSize, int* unitCount,
                 char16_t* buffer) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr || unitCount == nullptr || bufferSize == 0) {
    return QV_NULL_POINTER_PARAMETER;
  }
  // The output is cleared once the pointers are known to be usable. Every later failure therefore
  // leaves an empty string and a count of 0.
  buffer[0] = 0;
  *unitCount = 0;
  if (!unicodeEnabled()) {
    QVlog(QV_LOG_ERROR, "Unicode library not initialized");
    return QV_CANNOT_COMPLY;
  }
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (!isUnicodeTextVR(node->vr)) return QV_INCOMPATIBLE_VR;
  char slots[1][kCharacterSetSlotBytes];
  const StatusCode read = QVI_GetSpecificCharSetValue(object, slots, 1);
  if (read != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "(unicode_61) QVI_GetSpecificCharSetValue failed with status: %s",
          QV_Error_Message(read));
    return read;
  }
  std::string bytes;
  const int fetched = fetchValueBytes(first, object, node, bytes);
  if (fetched != QV_NORMAL_COMPLETION) return fetched;
  // The int cast stays within range because fetchValueBytes refuses values longer than INT32_MAX.
  return QV_Byte_To_Unicode(slots[0], bytes.data(), static_cast<int>(bytes.size()), bufferSize,
                            unitCount, buffer);
}

}  // namespace

// Each exported entry point holds a LibraryCall for the length of the call. Any exception is
// turned into a status by statusOfEscapedException, with the function's name passed along.
extern "C" QV_EXPORT StatusCode QV_Set_Value_From_UnicodeString(int messageId, uint32_t tag,
                                                                int unitCount,
                                                                const char16_t* text) try {
  const qv::core::LibraryCall libraryCall;
  return setFromUnicode(true, messageId, tag, unitCount, text);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_Value_From_UnicodeString(int messageId, uint32_t tag,
                                                                     int unitCount,
                                                                     const char16_t* text) try {
  const qv::core::LibraryCall libraryCall;
  return setFromUnicode(false, messageId, tag, unitCount, text);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The same get path as QV_Get_Next_Value_To_UnicodeString, except that it starts at the first
// value.
extern "C" QV_EXPORT StatusCode QV_Get_Value_To_UnicodeString(int messageId, uint32_t tag,
                                                              int bufferSize, int* unitCount,
                                                              char16_t* buffer) try {
  const qv::core::LibraryCall libraryCall;
  return getToUnicode(true, messageId, tag, bufferSize, unitCount, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_Value_To_UnicodeString(int messageId, uint32_t tag,
                                                                   int bufferSize, int* unitCount,
                                                                   char16_t* buffer) try {
  const qv::core::LibraryCall libraryCall;
  return getToUnicode(false, messageId, tag, bufferSize, unitCount, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
