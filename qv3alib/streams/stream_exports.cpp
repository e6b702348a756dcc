// The stream exports of the encoder side: QV_Message_To_Stream and the
// length exports.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"

namespace {

using qv::core::BoolSetting;

// Sequences with undefined length: a DICOMDIR has its own setting.
int undefinedLengthSequencesFor(const MsgObj* object) {
  const BoolSetting setting = object->kind == kDicomdirObject
                                  ? BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR
                                  : BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ;
  // Reduced to 0 or 1 so it can serve directly as the context's and the rules' undefinedLengthSQ
  // flag.
  return qv::core::boolSetting(setting) ? 1 : 0;
}

// Builds the stream-destination rules for this syntax and the object's sequence form, then
// measures [start, stop] under the object's lock; a rules failure, such as an unknown syntax,
// returns before the lock is taken.
int streamLength(MsgObj* object, uint32_t start, uint32_t stop, uint32_t* length, int syntax) {
  qv::streams::EncodingRules rules;
  const int status = qv::streams::makeRules(syntax, kDestinationStream,
                                            undefinedLengthSequencesFor(object), nullptr, &rules);
  if (status != QV_NORMAL_COMPLETION) return status;
  qv::core::LockGuard guard(object->lock);
  return qv::streams::measureRange(rules, object, start, stop, false, 0, length);
}

// The first value of (0002,0010) as text (the getters trim its padding).
bool transferSyntaxUid(MsgObj* object, char* uid, std::size_t size) {
  // Emptied first so that a failed getter leaves an empty text, which the check below reports as
  // false.
  uid[0] = '\0';
  TagObj* node = nullptr;
  const int status = QVI_GetTypedValue(1, object, 0x00020010, String, size, uid, &node);
  // Both a normal status and a non-empty value are needed; an empty (0002,0010) counts as absent.
  return status == QV_NORMAL_COMPLETION && uid[0] != '\0';
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Message_To_Stream(int messageId, uint32_t startTag,
                                                     uint32_t stopTag, int transferSyntax,
                                                     void* userInfo,
                                                     MessageWriteFunction callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (callback == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  qv::streams::WriteRun run;
  StreamWriteContext& c = run.context;
  // The syntax is set before the buffer is allocated, and any failure of setSyntax is reported as
  // QV_INVALID_TRANSFER_SYNTAX.
  if (run.setSyntax(transferSyntax) != QV_NORMAL_COMPLETION) return QV_INVALID_TRANSFER_SYNTAX;
  c.msgID = static_cast<uint32_t>(messageId);
  c.firstCall = 1;
  c.destination = kDestinationStream;
  c.messageWrite = callback;
  c.userInfo = userInfo;
  c.deflateNeedsInit = 1;
  // Deflating is held off only when the range starts below group 0004, because bytes before the
  // first top-level element of group 0004 or above go out plain; a start of 0x00040000 or higher
  // deflates from the first byte written.
  c.deflateNotStarted = startTag < 0x00040000 ? 1 : 0;
  c.undefinedLengthSQ = undefinedLengthSequencesFor(object);
  // A capacity of 0 selects WORK_BUFFER_SIZE.
  if (run.allocateBuffer(0) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  // The lock is held through encoding and the final flush; the guard is declared after the run, so
  // it is released before the run's destructor frees the buffer and deflater.
  qv::core::LockGuard guard(object->lock);
  const int status = QVI_EncodeMessage(object, startTag, stopTag, &c);
  // On an encoder error the final flush is skipped; the run's destructor still releases what it
  // owns.
  if (status != QV_NORMAL_COMPLETION) return status;
  return run.finish();
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Stream_Length(int messageId, uint32_t startTag,
                                                     uint32_t stopTag, uint32_t* length,
                                                     int transferSyntax) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 0;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Any failure resets the length to 0, so a partial measurement never reaches the caller.
  const int status = streamLength(object, startTag, stopTag, length, transferSyntax);
  if (status != QV_NORMAL_COMPLETION) *length = 0;
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_File_Length(int fileId, uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 132;
  // The length starts at 132, the 128-byte preamble plus the 4-byte prefix of FilePreambleBlock;
  // every failure below sets it back to 0.
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr || (object->kind != kFileObject && object->kind != kDicomdirObject)) {
    *length = 0;
    return QV_INVALID_FILE_ID;
  }
  // Group 0002 is always measured in explicit VR little endian, whatever the data set's syntax.
  uint32_t metaLength = 0;
  // The file writer leaves the command group out, as here.
  int status = streamLength(object, 0x00020000, 0x0002FFFF, &metaLength, EXPLICIT_LITTLE_ENDIAN);
  if (status != QV_NORMAL_COMPLETION) {
    *length = 0;
    return status;
  }
  // An undefined meta length makes the whole file length undefined, which is returned as success.
  if (metaLength == kUndefinedLength) {
    *length = kUndefinedLength;
    return QV_NORMAL_COMPLETION;
  }
  // Room for a 64-character UID and its NUL.
  char uid[65];
  if (!transferSyntaxUid(object, uid, sizeof(uid))) {
    *length = 0;
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  int syntax = 0;
  status = QVI_ConvertSyntaxToEnum(uid, &syntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "File ID (%d): Tag (0002,0010) Failed to convert Transfer Syntax UID '%s'. Error %d (%s)",
          fileId, uid, status, QV_Error_Message(status));
    *length = 0;
    return status;
  }
  uint32_t rest = 0;
  // The data set, from group 0003 to the end, is measured in the syntax the file itself names; any
  // failure here is logged and reported as QV_SYSTEM_ERROR.
  status = streamLength(object, 0x00030000, 0xFFFFFFFF, &rest, syntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "File ID (%d): Failed to get stream length. Error %d (%s)", fileId, status,
          QV_Error_Message(status));
    *length = 0;
    return QV_SYSTEM_ERROR;
  }
  if (rest == kUndefinedLength) {
    *length = kUndefinedLength;
    return QV_NORMAL_COMPLETION;
  }
  // Summed in 64 bits so the total cannot wrap; for example, 132 + 200 + 4294967000 = 4294967332,
  // which is not below 0xFFFFFFFF and so gives QV_VALUE_TOO_LARGE. A total of exactly 0xFFFFFFFF
  // is refused as well, since that value means undefined.
  const uint64_t total = uint64_t{132} + metaLength + rest;
  if (total >= kUndefinedLength) {
    *length = 0;
    return QV_VALUE_TOO_LARGE;
  }
  *length = static_cast<uint32_t>(total);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
