// The transfer syntax a message object is to travel in: recorded on
// messages and on items that hold pixel data, kept as (0002,0010) in files.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "qv3msg.h"

namespace {

// Tag (0002,0010), where a file object keeps the syntax as a UID string.
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
// Tag (7FE0,0010); an item keeps a syntax only while it holds this attribute.
constexpr uint32_t kPixelData = 0x7FE00010;

// How an object keeps its transfer syntax.
enum class SyntaxHolder { None, Recorded, FileMeta };

SyntaxHolder holderOf(MsgObj* object) {
  switch (object->kind) {
    case kMessageObject:
      return SyntaxHolder::Recorded;
    case kFileObject:
      return SyntaxHolder::FileMeta;
    case kItemObject:
      // Items without pixel data, and every kind not named here, have no holder, and the exports
      // report QV_INVALID_MESSAGE_ID for them.
      return QVI_FindAttribute(object, kPixelData) != nullptr ? SyntaxHolder::Recorded
                                                              : SyntaxHolder::None;
    default:
      return SyntaxHolder::None;
  }
}

int fileSyntax(int messageId, int* syntax) {
  // 65 bytes hold a UID of up to 64 characters plus its terminator.
  char uid[65] = {};
  const int status = QV_Get_Value_To_String(messageId, kTransferSyntaxUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QVI_ConvertSyntaxToEnum(uid, syntax);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Set_Message_Transfer_Syntax(int messageId, int syntax) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  char uid[65] = {};
  // The enum is turned into its UID first for every holder, so an unknown syntax is rejected
  // before anything changes.
  const int status = QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid));
  if (status != QV_NORMAL_COMPLETION) return static_cast<StatusCode>(status);
  switch (holderOf(object)) {
    case SyntaxHolder::FileMeta:
      return QV_Set_Value_From_String(messageId, kTransferSyntaxUid, uid);
    case SyntaxHolder::Recorded:
      // Messages and pixel-data items keep the enum itself; the UID is used only for the check.
      object->transferSyntax = syntax;
      return QV_NORMAL_COMPLETION;
    case SyntaxHolder::None:
      break;
  }
  return QV_INVALID_MESSAGE_ID;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Message_Transfer_Syntax(int messageId, int* syntax) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The out pointer is checked before the lookup, so a null pointer wins over a bad message ID.
  if (syntax == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  switch (holderOf(object)) {
    case SyntaxHolder::FileMeta:
      return static_cast<StatusCode>(fileSyntax(messageId, syntax));
    case SyntaxHolder::Recorded:
      // 0 marks no recorded syntax, as left by reset, and is reported rather than returned.
      if (object->transferSyntax == 0) return QV_INVALID_TRANSFER_SYNTAX;
      *syntax = object->transferSyntax;
      return QV_NORMAL_COMPLETION;
    case SyntaxHolder::None:
      break;
  }
  return QV_INVALID_MESSAGE_ID;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Reset_Message_Transfer_Syntax(int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  switch (holderOf(object)) {
    case SyntaxHolder::FileMeta: {
      int syntax = 0;
      // A file's syntax is not changed: its UID is read and converted, and only that status is
      // returned.
      return static_cast<StatusCode>(fileSyntax(messageId, &syntax));
    }
    case SyntaxHolder::Recorded:
      // Clearing to 0 makes a later get return QV_INVALID_TRANSFER_SYNTAX until a syntax is set
      // again.
      object->transferSyntax = 0;
      return QV_NORMAL_COMPLETION;
    case SyntaxHolder::None:
      break;
  }
  return QV_INVALID_MESSAGE_ID;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
