// Reading a message to an application's write function: the command set is
// decoded, the data set is handed over PDV by PDV where it lies in the PDU
// buffer, as it came (deflated data sets included), never decoded.
// QV_Read_To_Stream puts a File Meta Information group in front, so that
// the application can write a Part 10 file (after its preamble and "DICM").
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/services.h"
#include "core/sync.h"
#include "network/dimse.h"
#include "network/network_status.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

using qv::core::LockGuard;
using namespace qv::network;

namespace {

// Name under which ReadMessageToStream writes its log lines, including when QV_Read_To_Stream is
// the caller.
constexpr const char* kContinueName = "QV_Continue_Read_Message_To_Stream";
constexpr const char* kReadName = "QV_Read_To_Stream";

// Returns the message's read state only when its marker equals kPartialReadMarker, so a read state
// of any other kind is treated as no resume record and yields nullptr.
PartialRead* partialReadOf(MsgObj* message) {
  auto* record = static_cast<PartialRead*>(message->readState);
  return record != nullptr && record->marker == kPartialReadMarker ? record : nullptr;
}

// A request must still be outstanding: once answered, what is left of it
// is no longer wanted.
bool requestOutstanding(SesObj& session, int messageId) {
  // A response (bit 0x8000 of the command field) is always accepted; a request is accepted only
  // while a record with its message ID (0000,0110) is still in the session's receivedMessages
  // list. Failing to read either field, or a null list, gives false.
  unsigned command = 0;
  unsigned dimseId = 0;
  if (QV_Get_Value_To_UInt(messageId, 0x00000100, &command) != QV_NORMAL_COMPLETION) return false;
  if ((command & 0x8000) != 0) return true;  // a response
  if (QV_Get_Value_To_UInt(messageId, 0x00000110, &dimseId) != QV_NORMAL_COMPLETION) return false;
  LockGuard guard(session.lock);
  if (session.receivedMessages == nullptr) return false;
  // Linear walk under the session lock; the first record whose messageID matches ends the search.
  for (CNode* node = session.receivedMessages->head; node != nullptr; node = node->next) {
    if (static_cast<SentRcvMsgObj*>(node->data)->messageID == static_cast<int>(dimseId))
      return true;
  }
  return false;
}

// Hands the data set to the write function; the first-call flag is set on
// the first block.
int deliver(MsgObj* message, PartialRead* record, MessageReadState& state, void* userData,
            MessageWriteFunction write) {
  // Bytes saved in the resume record go out first, as the block with the first-call flag, marked
  // last if the record already saw the last PDV. For example, 100 saved bytes with lastSeen 0 give
  // write(id, userData, 100, saved, 1, 0), and every later block goes out with first 0.
  const int id = message->id;
  int first = 1;
  if (record->savedLength > 0) {
    if (write(id, userData, record->savedLength, record->savedBytes, first, record->lastSeen) != 1)
      return QV_CANNOT_COMPLY;
    first = 0;
  }
  // The loop runs until state.lastSeen turns nonzero; the local `last` only reaches the write
  // function. A read failure returns QV_CALLBACK_CANNOT_COMPLY, while a write function returning
  // anything but 1 returns QV_CANNOT_COMPLY. The caller tells the two apart by these codes.
  state.lastSeen = record->lastSeen;
  while (!state.lastSeen) {
    uint32_t length = 0;
    void* data = nullptr;
    int last = 0;
    if (QVI_StreamToMessageFunction(id, &state, first, &length, &data, &last) != 1)
      return QV_CALLBACK_CANNOT_COMPLY;
    // A release asked by the peer ends delivery with normal completion and nothing written; the
    // caller checks readStatus to tell this from a full data set.
    if (state.readStatus == kNetPeerRequestedRelease) return QV_NORMAL_COMPLETION;
    if (write(id, userData, length, data, first, last) != 1) return QV_CANNOT_COMPLY;
    first = 0;
  }
  return QV_NORMAL_COMPLETION;
}

// `justRead`: the message was read by the same call (its command set may
// already have given way to the File Meta Information).
int ReadMessageToStream(int associationId, int* messageId, void* userData,
                        MessageWriteFunction write, bool justRead) {
  if (messageId == nullptr || write == nullptr) return QV_NULL_POINTER_PARAMETER;
  int busy = 0;
  // The second argument 1 claims the session for this call; when another thread holds it, busy
  // comes back nonzero and the call fails with QV_SYSTEM_ERROR instead of
  // QV_INVALID_ASSOCIATION_ID.
  SesObj* session = QVI_FindSesObj(associationId, 1, 0, &busy);
  if (session == nullptr) {
    if (busy == 0) return QV_INVALID_ASSOCIATION_ID;
    QVlog_Function(kContinueName, QV_LOG_ERROR,
                   "Assoc ID (%d): Msg ID (%d) Function call made when another thread was "
                   "accessing network",
                   associationId, *messageId);
    return QV_SYSTEM_ERROR;
  }
  if (session->requestPending != 0) {
    (void)EndNetworkCall(session);
    return QV_STATE_MACHINE_ERROR;
  }
  AssocObj* association = session->association;
  MsgObj* message = QVI_FindMsgObj(*messageId);
  PartialRead* record = message != nullptr ? partialReadOf(message) : nullptr;
  // Only the message the association marked as partially read can be continued; a missing message,
  // record or association refuses the call without touching the stream.
  if (record == nullptr || association == nullptr || association->partialMessageID != *messageId) {
    QVlog_Function(kContinueName, QV_LOG_ERROR,
                   "Assoc ID (%d): Can't continue to receive message (%d). No additional data",
                   associationId, *messageId);
    // An abort found while ending the call outranks the invalid-message status.
    const int ended = EndNetworkCall(session);
    return ended == QV_ASSOCIATION_ABORTED ? ended : QV_INVALID_MESSAGE_ID;
  }
  // A continuation asked by the application is refused once the request's record has left
  // receivedMessages.
  if (!justRead && !requestOutstanding(*session, *messageId)) {
    QVlog_Function(kContinueName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to continue. No record of receiving first part of "
                   "message (%d). Response may have been sent before entire message read.",
                   associationId, *messageId);
    const int ended = EndNetworkCall(session);
    return ended == QV_ASSOCIATION_ABORTED ? ended : QV_INVALID_MESSAGE_ID;
  }
  MessageReadState state;
  state.assoc = association;
  const int inactivity = qv::core::intSetting(qv::core::IntSetting::INACTIVITY_TIMEOUT);
  // An inactivity timeout setting of 0 falls back to 60.
  state.timeout = inactivity != 0 ? inactivity : 60;
  state.expectDataSet = 1;
  association->messageStarted = 0;
  // The data set travels on its command's context, which the resume
  // record knows.
  if (record->presentationContextID != 0) {
    state.presentationContextID = record->presentationContextID;
    state.contextKnown = 1;
  }
  // firstPdvSeen is 0 only when the resume record stopped at kDataSetUnread, the stop
  // QV_Read_To_Stream reads to.
  state.firstPdvSeen = record->stopTag != kDataSetUnread ? 1 : 0;
  int status = deliver(message, record, state, userData, write);
  // Cleared whatever deliver returned, together with the read state, so a second continuation of
  // the same message fails the check above.
  association->partialMessageID = -1;
  QVI_FreeReadState(message);
  // A peer release in the middle of the data set frees the message and the session without an
  // abort, and returns what MapReadError makes of the release status.
  if (status == QV_NORMAL_COMPLETION && state.readStatus == kNetPeerRequestedRelease) {
    const int result = MapReadError(state.readStatus, association);
    QV_Free_Message(messageId);
    FreeSession(session);
    return result;
  }
  if (status == QV_NORMAL_COMPLETION) {
    // Looked up again without claiming it, since the session may have been freed during the read;
    // ending the call may still report an abort, in which case the message is freed.
    SesObj* again = QVI_FindSesObj(associationId, 0, 0, nullptr);
    if (again == nullptr) {
      QVlog_Function(kContinueName, QV_LOG_ERROR,
                     "Assoc ID (%d): Session pointer mistakenly freed while in a network function",
                     associationId);
      return QV_SYSTEM_ERROR;
    }
    const int ended = EndNetworkCall(again);
    if (ended == QV_ASSOCIATION_ABORTED) QV_Free_Message(messageId);
    return ended;
  }
  int result = QV_CALLBACK_CANNOT_COMPLY;
  // Only a failed read on a valid message is mapped through MapReadError. A refusing write
  // function or an invalid message is logged and reported as QV_CALLBACK_CANNOT_COMPLY.
  if (status == QV_CALLBACK_CANNOT_COMPLY && !state.invalidMessage) {
    result = MapReadError(state.readStatus, association);
  } else {
    QVlog_Function(kContinueName, QV_LOG_ERROR,
                   "Assoc ID (%d): User Callback cound not process data to message (%d). Error %d "
                   "(%s)",
                   associationId, *messageId, status, QV_Error_Message(status));
  }
  // QV_TIMEOUT becomes QV_INACTIVITY_TIMEOUT, and the log line says the connection is closing.
  const bool inactive = result == QV_TIMEOUT;
  if (inactive) result = QV_INACTIVITY_TIMEOUT;
  // Ended by an abort another thread asked for: no error.
  const bool requested = result == QV_ASSOCIATION_ABORTED && state.readStatus == kDulAbortRequested;
  QVlog_Function(kContinueName, requested ? QV_LOG_INFO : QV_LOG_ERROR,
                 "Assoc ID (%d): %s. Error %d (%s)", associationId,
                 inactive ? "Inactivity timeout, closing connection" : "Reading message failed",
                 result, QV_Error_Message(result));
  // Every failing path frees the message and aborts the association, since the stream can no
  // longer be kept in step.
  QV_Free_Message(messageId);
  AbortAndFreeSession(session);
  return result;
}

// Accepts and discards every block; returning 1 is what deliver needs to keep reading to the end.
int dropDataSet(int, void*, uint32_t, void*, int, int) {
  return 1;
}

// `text` must hold four conversions in this order: association, message, status code and its
// message text.
void logFailed(int associationId, const char* text, int messageId, int status,
               int level = QV_LOG_ERROR) {
  QVlog_Function(kReadName, level, text, associationId, messageId, status,
                 QV_Error_Message(status));
}

// The File Meta Information of a received message.
int addMetaInformation(int associationId, int id, int syntax) {
  static const uint8_t kVersion[2] = {0x00, 0x01};
  // An attribute that already exists is accepted and its value overwritten with the two bytes
  // below.
  int status = QV_Add_Standard_Attribute(id, 0x00020001);
  if (status == QV_NORMAL_COMPLETION || status == QV_TAG_ALREADY_EXISTS)
    status = QV_Set_Value_From_Buffer(id, 0x00020001, kVersion, sizeof kVersion);
  if (status != QV_NORMAL_COMPLETION) {
    logFailed(associationId,
              "Assoc ID (%d): Tag (0002,0001) Failed to set QV_ATT_FILE_META_INFORMATION_VERSION "
              "to internal message (%d). Error %d (%s)",
              id, status);
    return status;
  }
  struct Copy {
    uint32_t from, to;
    const char* getFailure;
    const char* setFailure;
  };
  // Each pair copies a UID from the command group into the matching group 0002 attribute. The
  // first failing get or set is logged with its own text and returned.
  const Copy copies[] = {
      {0x00000002, 0x00020002,
       "Assoc ID (%d): Tag (0000,0002) Failed to get QV_ATT_AFFECTED_SOP_CLASS_UID to internal "
       "message (%d). Error %d (%s)",
       "Assoc ID (%d): Tag (0002,0002) Failed to set QV_ATT_MEDIA_STORAGE_SOP_CLASS_UID to "
       "internal message (%d). Error %d (%s)"},
      {0x00001000, 0x00020003,
       "Assoc ID (%d): Tag (0000,1000) Failed to get QV_ATT_AFFECTED_SOP_INSTANCE_UID to internal "
       "message (%d). Error %d (%s)",
       "Assoc ID (%d): Tag (0002,0003) Failed to set QV_ATT_MEDIA_STORAGE_SOP_INSTANCE_UID to "
       "internal message (%d). Error %d (%s)"},
  };
  for (const Copy& copy : copies) {
    // Room for a 64-character UID and its terminator.
    char uid[65] = "";
    status = QV_Get_Value_To_String(id, copy.from, sizeof uid, uid);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId, copy.getFailure, id, status);
      return status;
    }
    status = QV_Set_Value_From_String(id, copy.to, uid);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId, copy.setFailure, id, status);
      return status;
    }
  }
  char syntaxUid[65] = "";
  // The transfer syntax the message arrived in, turned from its enum into a UID string, becomes
  // (0002,0010).
  status = QV_Get_Transfer_Syntax_From_Enum(syntax, syntaxUid, sizeof syntaxUid);
  if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_String(id, 0x00020010, syntaxUid);
  if (status != QV_NORMAL_COMPLETION) {
    logFailed(associationId,
              "Assoc ID (%d): Tag (0002,0010) Failed to get QV_ATT_TRANSFER_SYNTAX_UID to internal "
              "message (%d). Error %d (%s)",
              id, status);
    return status;
  }
  const struct {
    int setting;
    uint32_t tag;
    const char* setFailure;
  } settings[] = {
      {IMPLEMENTATION_CLASS_UID, 0x00020012,
       "Assoc ID (%d): Tag (0002,0012) Failed to set MEDIA_IMPLEMENTATION_CLASS_UID to internal "
       "message (%d). Error %d (%s)"},
      {IMPLEMENTATION_VERSION, 0x00020013,
       "Assoc ID (%d): Tag (0002,0013) Failed to set MEDIA_IMPLEMENTATION_VER_NAME to internal "
       "message (%d). Error %d (%s)"},
  };
  // The implementation class UID and version name come from the library's string configuration; a
  // failed lookup stops the header like a failed set.
  for (const auto& s : settings) {
    char value[65] = "";
    status = QV_Get_String_Config_Value(s.setting, sizeof value, value);
    if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_String(id, s.tag, value);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId, s.setFailure, id, status);
      return status;
    }
  }
  // The peer's title, when the association still knows it.
  AssociationInfo info{};
  // When the association info cannot be read or the title is empty, (0002,0016) is just left out
  // and the header still succeeds.
  if (QV_Get_Association_Info(associationId, &info) == QV_NORMAL_COMPLETION &&
      info.RemoteApplicationTitle[0] != '\0') {
    status = QV_Set_Value_From_String(id, 0x00020016, info.RemoteApplicationTitle);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId,
                "Assoc ID (%d): Tag (0002,0016) Failed to set "
                "QV_ATT_SOURCE_APPLICATION_ENTITY_TITLE to internal message (%d). Error %d (%s)",
                id, status);
      return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Continue_Read_Message_To_Stream(int associationId,
                                                                   int* messageId, void* userData,
                                                                   MessageWriteFunction write) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // false keeps the outstanding-request check, since the application resumes the read itself.
  return ReadMessageToStream(associationId, messageId, userData, write, false);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Read_To_Stream(int associationId, int timeout,
                                                  char** serviceName, uint16_t* command,
                                                  const char* fileName, void* userData,
                                                  MessageWriteFunction write) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (write == nullptr) {
    QVlog_Function(kReadName, QV_LOG_ERROR, "Assoc ID (%d): Invalid User Callback function",
                   associationId);
    return QV_NULL_POINTER_PARAMETER;
  }
  if (serviceName == nullptr || command == nullptr) return QV_NULL_POINTER_PARAMETER;
  // Checked without claiming the session; the claim happens in the read below.
  if (QVI_FindSesObj(associationId, 0, 0, nullptr) == nullptr) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to get Session Info. Error %d (%s)", associationId,
                   QV_INVALID_ASSOCIATION_ID, QV_Error_Message(QV_INVALID_ASSOCIATION_ID));
    return QV_INVALID_ASSOCIATION_ID;
  }
  int id = -1;
  char* name = nullptr;
  // Taken before the read so readFailureLevel can compare it with the count afterwards when
  // choosing the log level.
  const uint32_t abortsBefore = requestedAbortsCarriedOut();
  // Reads only up to kDataSetUnread, leaving the data set on the association for the stream read
  // below.
  int status =
      ReadMessageToTagSetup(associationId, timeout, 0, kDataSetUnread, &id, &name, command);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kReadName, readFailureLevel(status, abortsBefore),
                   "Assoc ID (%d): Failed to read message to Tag (0001,0000). Error %d (%s)",
                   associationId, status, QV_Error_Message(status));
    return status;
  }
  // The name handed out is the service table's, which outlives the message.
  const SopObj* service = name != nullptr ? QVI_FindServiceByName(name) : nullptr;
  *serviceName = service != nullptr ? const_cast<char*>(service->name) : nullptr;
  MsgObj* message = QVI_FindMsgObj(id);
  const int syntax = message != nullptr ? message->transferSyntax : 0;
  // A resume record is present only when a data set follows the command set.
  const bool withDataSet = message != nullptr && partialReadOf(message) != nullptr;
  if (!withDataSet) {
    // A message without a data set (a C-ECHO, a response, a C-CANCEL) is
    // no file: the command and service are handed out and nothing is
    // written, so that one read loop serves every message.
    QV_Free_Message(&id);
    return QV_NORMAL_COMPLETION;
  }
  status = addMetaInformation(associationId, id, syntax);
  if (status == QV_NORMAL_COMPLETION) {
    // Used when fileName is null. For association 3 and message 12 it reads "session3msg12id"
    // followed by the current time in seconds.
    char generated[96];
    std::snprintf(generated, sizeof generated, "session%dmsg%did%ld", associationId, id,
                  static_cast<long>(std::time(nullptr)));
    status = QV_Message_To_File(id, fileName != nullptr ? fileName : generated);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId,
                "Assoc ID (%d): QV_Message_To_File failed to internal message (%d). Error %d "
                "(%s)",
                id, status);
    }
  }
  // Each step runs only while status is still normal, so the first failure is the one returned and
  // the later steps are skipped.
  if (status == QV_NORMAL_COMPLETION &&
      (status = QV_Set_Message_Transfer_Syntax(id, syntax)) != QV_NORMAL_COMPLETION) {
    logFailed(associationId,
              "Assoc ID (%d): Tag (0002,0010) QV_Set_Message_Transfer_Syntax failed to internal "
              "message (%d). Error %d (%s)",
              id, status);
  }
  // Only group 0002 goes to the write function here, in explicit little endian, ahead of the raw
  // data set.
  if (status == QV_NORMAL_COMPLETION &&
      (status = QV_Message_To_Stream(id, 0x00020000, 0x0002FFFF, EXPLICIT_LITTLE_ENDIAN, userData,
                                     write)) != QV_NORMAL_COMPLETION) {
    logFailed(associationId,
              "Assoc ID (%d): QV_Message_To_Stream failed to internal message (%d). Error %d (%s)",
              id, status);
  }
  if (status == QV_NORMAL_COMPLETION) {
    // A failed read frees the message: its identifier is kept for the line.
    const int read = id;
    // true skips the outstanding-request check, since this call read the message itself.
    status = ReadMessageToStream(associationId, &id, userData, write, true);
    if (status != QV_NORMAL_COMPLETION) {
      logFailed(associationId,
                "Assoc ID (%d): QV_Continue_Read_Message_To_Stream to internal message (%d). "
                "Error %d (%s)",
                read, status, readFailureLevel(status, abortsBefore));
    }
  } else {
    // No file could be begun (a data set without the UIDs a file needs):
    // the data set is read and dropped, so that the association stays in
    // step and the caller can answer the request.  Should that read fail,
    // the association has been ended by it.
    (void)ReadMessageToStream(associationId, &id, nullptr, dropDataSet, true);
    // The association must not wait for a continuation that never comes.
    if (SesObj* session = QVI_FindSesObj(associationId, 0, 0, nullptr)) {
      // Cleared only while the association still points at this message, so a later message is not
      // affected.
      if (session->association != nullptr && session->association->partialMessageID == id)
        session->association->partialMessageID = -1;
    }
  }
  // The message is freed here unless its identifier is -1.
  if (id != -1) QV_Free_Message(&id);
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
