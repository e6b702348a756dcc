// Reading a DIMSE message: the command set (implicit VR little endian,
// checked and bounded), the ties of responses to the requests this side
// sent, received requests recorded as outstanding within the negotiated
// window, the presentation context check, and the data set, whole or up to
// a stop tag with continuation later.  Verification requests are answered
// here when the application did not take on the verification service.
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/dimse.h"
#include "network/network_status.h"
#include "network/service_lists.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

using qv::core::BoolSetting;
using qv::core::LockGuard;
using qv::core::PoolId;
using qv::core::S;
using namespace qv::network;

namespace {

// Function name that every log entry from the reading helpers carries, so their messages read as
// coming from one routine.
constexpr const char* kReadName = "ReadMessageToTag";
// Stop tag meaning "read to the end of the message". It passes stopTagInDataSet because it is
// above 0x00010000, and readDataSet never records a partial message for it.
constexpr uint32_t kWholeMessage = 0xFFFFFFFF;

// Response commands for which a status of 0xFF00 or 0xFF01 keeps the named request outstanding in
// matchResponse, so later responses to the same request still find it.
bool isRetrieveOrFindResponse(uint16_t command) {
  return command == 0x8010 || command == 0x8020 || command == 0x8021;
}
// Commands whose class and instance UIDs are read from tags 0000,0003 and 0000,1001 instead of
// 0000,0002 and 0000,1000, both in recordRequest and for the instance check.
bool usesRequestedClass(uint16_t command) {
  return command == 0x0110 || command == 0x0120 || command == 0x0130 || command == 0x0150;
}
// Commands that, when combined with one of the two classes in isUpsPushClass, take their service
// from the abstract syntax of the command's presentation context rather than from the UID they
// carry.
bool isUpsCommand(uint16_t command) {
  return command == 0x0110 || command == 0x0120 || command == 0x0130 || command == 0x0140 ||
         command == 0x0100;
}
// Takes a null-terminated UID as read by readUid and matches it exactly, so a trailing pad
// character would not match.
bool isUpsPushClass(const char* uid) {
  return std::strcmp(uid, "1.2.840.10008.5.1.4.34.6.1") == 0 ||
         std::strcmp(uid, "1.2.840.10008.5.1.4.34.4.1") == 0;
}

// The status of the free is ignored; callers use this on error paths and after a message has been
// handed on, where nothing more can be done with a failure.
void freeMessage(int id) {
  int doomed = id;
  (void)QV_Free_Message(&doomed);
}

// The session ends with the read: the association is aborted and freed.
int endSession(SesObj** holder, int result) {
  // The caller's pointer is nulled here, and ReadMessageToTagSetup relies on that null to skip
  // EndNetworkCall on a session that no longer exists.
  AbortAndFreeSession(*holder);
  *holder = nullptr;
  return result;
}

// Common exit for a command set that was read but makes no sense: it frees the message, aborts the
// session and returns QV_INVALID_MESSAGE_RECEIVED.
int invalid(SesObj** holder, int messageId) {
  freeMessage(messageId);
  return endSession(holder, QV_INVALID_MESSAGE_RECEIVED);
}

// The command set must be group 0000 alone, without sequences (a
// sequence of undefined length shows as one).
bool commandSetSound(MsgObj* message) {
  // The message lock is held for the whole walk so the attribute list cannot change under it.
  LockGuard guard(message->lock);
  for (const TagObj* node = message->attributes; node != nullptr; node = node->next) {
    // A tag is group 0000 only when its top 16 bits are zero. For example, 0x00000100 passes,
    // while 0x00080016 makes the command set unsound.
    if (node->tag > 0x0000FFFF || node->vr == SQ) return false;
  }
  return true;
}

// Reads a text value of at most `size` - 1 characters: false when absent,
// empty, unreadable or longer.
bool readUid(int id, uint32_t tag, char* text, std::size_t size) {
  // The value is first read into a local 256-byte buffer, so the caller's array is written only
  // when the whole value fits.
  char buffer[256];
  text[0] = '\0';
  if (QV_Get_Value_To_String(id, tag, sizeof buffer, buffer) != QV_NORMAL_COMPLETION) return false;
  // The bound is checked on the length. With size 65, a 64-character UID is copied and a
  // 65-character one is refused, leaving text empty.
  if (std::strlen(buffer) >= size) return false;
  std::strcpy(text, buffer);
  return true;
}

// Values of one read passed among the helpers below. The holder is the caller's session pointer,
// and any helper that ends the session nulls it through endSession.
struct ReadCall {
  SesObj** holder = nullptr;
  AppObj* application = nullptr;  // held by ReadMessageToTagSetup
  int associationId = -1;
  int messageId = -1;
  // Read state passed to ReadStreamToTag. It carries the timeout, the limits and flags in, and the
  // read status, last-PDV flag and presentation context out.
  MessageReadState state;
  uint16_t command = 0;
  uint16_t dataSetType = 0;
  int serviceNumber = -1;
  // Set by recordRequest for the push-class commands. checkContext then accepts the command's
  // context whatever service it was accepted for.
  bool upsMessage = false;
  // Context the command set arrived on, copied from the read state before the data set read reuses
  // that state.
  uint8_t commandContext = 0;
};

// A failed read of the command set.
int commandReadFailed(ReadCall& call, int status) {
  int result;
  // A callback failure without the invalid-message flag is a network failure, mapped from the
  // transport status. Anything else is treated as a badly encoded command set.
  if (status == QV_CALLBACK_CANNOT_COMPLY && !call.state.invalidMessage) {
    result = MapReadError(call.state.readStatus, call.state.assoc);
    // A time-out once the message began leaves half a command consumed.
    if (result == QV_TIMEOUT && call.state.firstPdvSeen) result = QV_INACTIVITY_TIMEOUT;
  } else {
    QVlog_Command_Group_Elements(call.messageId, 1, call.state.presentationContextID);
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Message (%d) received encoded improperly. Error %d (%s)",
                   call.associationId, call.messageId, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    result = QV_INVALID_MESSAGE_RECEIVED;
  }
  freeMessage(call.messageId);
  // A plain timeout before any PDV arrived frees only the message and keeps the session, so the
  // caller may simply read again.
  if (result == QV_TIMEOUT) return result;
  return endSession(call.holder, result);
}

// A received request: recorded as outstanding (within the window the peer
// agreed to) with its service and instance UID.
int recordRequest(ReadCall& call) {
  SesObj* session = *call.holder;
  const int id = call.messageId;
  SentRcvMsgObj* record = nullptr;
  {
    LockGuard guard(session->lock);
    // A limit of 0 means no window was negotiated. With a limit of 2 and two requests already
    // recorded, a third request is refused as an invalid message.
    const int limit = windowLimit(session->maxOpsPerformed);
    if (limit != 0 && session->receivedMessages->count >= limit) {
      QVlog_Function(kReadName, QV_LOG_ERROR,
                     "Assoc ID (%d): Request beyond the %d outstanding requests agreed. Error %d "
                     "(%s)",
                     call.associationId, limit, QV_INVALID_MESSAGE_RECEIVED,
                     QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
      return invalid(call.holder, id);
    }
    void* payload = nullptr;
    // The record is taken from the pool and appended under the session lock, before its fields are
    // known. They are filled under the same lock once every check below has passed.
    QVI_PoolGet(&qv::core::pool(PoolId::SentRcvMsgObj), &payload, sizeof(SentRcvMsgObj));
    record = static_cast<SentRcvMsgObj*>(payload);
    if (record == nullptr || QVI_ListAddTail(session->receivedMessages, record) == nullptr) {
      // If the list append fails, the pool entry is returned, so a failed append leaks nothing.
      if (record != nullptr) QVI_PoolFree(&qv::core::pool(PoolId::SentRcvMsgObj), record);
      record = nullptr;
    }
  }
  // No record could be stored: the read ends with a system error and the session is aborted.
  if (record == nullptr) {
    freeMessage(id);
    return endSession(call.holder, QV_SYSTEM_ERROR);
  }
  unsigned messageID = 0;
  if (QV_Get_Value_To_UInt(id, 0x00000110, &messageID) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to decode ID of received message (%d). Error %d (%s)",
                   call.associationId, id, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    return invalid(call.holder, id);
  }
  char uid[65];
  // For example, a command in usesRequestedClass has its class read from 0000,0003, while any
  // other request uses 0000,0002.
  const uint32_t classTag = usesRequestedClass(call.command) ? 0x00000003 : 0x00000002;
  if (!readUid(id, classTag, uid, sizeof uid)) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to decode SOP class UID of received message (%d). Error "
                   "%d (%s)",
                   call.associationId, id, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    return invalid(call.holder, id);
  }
  // For the listed classes with a matching command, the UID is replaced by the abstract syntax of
  // the command's context. If no valid context has that ID, the UID read from the message stays.
  if (isUpsPushClass(uid) && isUpsCommand(call.command)) {
    call.upsMessage = true;
    for (int i = 0; i < session->validContextCount; ++i) {
      const ContextObj* context = session->validContexts[i];
      if (context->contextID == call.commandContext) {
        // The %.64s format bounds the copy to 64 characters, which fits the 65-byte buffer with
        // its terminator.
        std::snprintf(uid, sizeof uid, "%.64s", context->abstractSyntaxUID);
        break;
      }
    }
  }
  SopObj* service = QVI_FindServiceByUID(uid);
  if (service == nullptr) {
    QVlog_Function(kReadName, QV_LOG_ERROR, "Assoc ID (%d): Invalid SOP Class UID (%s) received",
                   call.associationId, uid);
    return invalid(call.holder, id);
  }
  char instance[65] = "";
  // These commands carry no instance UID. For the others, an instance tag that is absent or has no
  // values leaves the UID empty, and only a present value that cannot be read within 64 characters
  // is refused.
  const bool noInstance = call.command == 0x0020 || call.command == 0x0010 ||
                          call.command == 0x0021 || call.command == 0x0030;
  if (!noInstance) {
    const uint32_t instanceTag = usesRequestedClass(call.command) ? 0x00001001 : 0x00001000;
    int count = 0;
    if (QV_Get_Value_Count(id, instanceTag, &count) == QV_NORMAL_COMPLETION && count > 0 &&
        !readUid(id, instanceTag, instance, sizeof instance)) {
      QVlog_Function(kReadName, QV_LOG_ERROR,
                     "Assoc ID (%d): Instance UID of received message (%d) longer than 64 "
                     "characters. Error %d (%s)",
                     call.associationId, id, QV_INVALID_MESSAGE_RECEIVED,
                     QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
      return invalid(call.holder, id);
    }
  }
  {
    LockGuard guard(session->lock);
    // Fields are written under the session lock because matchResponse searches this same list
    // under it.
    record->messageID = static_cast<int>(messageID);
    record->service = service;
    record->serviceNumber = service->number;
    record->presentationContextID = call.commandContext;
    // All 65 bytes are copied, terminator included, so the record's UID is always terminated.
    std::memcpy(record->affectedInstanceUID, instance, sizeof instance);
  }
  // The service number is handed to checkContext, which looks the service up again by number.
  call.serviceNumber = service->number;
  return QV_NORMAL_COMPLETION;
}

// A response or a C-CANCEL-RQ: its service from the request it names.
int matchResponse(ReadCall& call) {
  SesObj* session = *call.holder;
  const int id = call.messageId;
  // A cancel names a request this side received, so receivedMessages is searched. A response names
  // one this side sent, so sentMessages is searched.
  const bool cancel = call.command == 0x0FFF;
  unsigned status = 0;
  // A status that cannot be read only warns and stays 0, which is not a pending value, so the
  // matched request is then removed.
  if (!cancel && QV_Get_Value_To_UInt(id, 0x00000900, &status) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kReadName, QV_LOG_WARNING,
                   "Assoc ID (%d): Msg ID (%d) Tag (0000,0900) Failed to get response message "
                   "status. Erroe %d (%s)",
                   call.associationId, id, QV_INVALID_TAG, QV_Error_Message(QV_INVALID_TAG));
  }
  unsigned answered = 0;
  // A missing 0000,0120 only warns. The service then comes from the context (for a cancel) or from
  // the class UID below.
  const bool haveId = QV_Get_Value_To_UInt(id, 0x00000120, &answered) == QV_NORMAL_COMPLETION;
  if (!haveId) {
    QVlog_Function(kReadName, QV_LOG_WARNING,
                   "Assoc ID (%d):  Msg ID (%d) Tag (0000,0120) Failed to get response message "
                   "ID. Error %d (%s)",
                   call.associationId, id, QV_INVALID_TAG, QV_Error_Message(QV_INVALID_TAG));
  }
  int number = -1;
  if (haveId) {
    LockGuard guard(session->lock);
    CObList* list = cancel ? session->receivedMessages : session->sentMessages;
    for (CNode* node = list->head; node != nullptr; node = node->next) {
      auto* record = static_cast<SentRcvMsgObj*>(node->data);
      // Records are matched by message ID, and the first record with that ID decides the service.
      if (record->messageID != static_cast<int>(answered)) continue;
      number = record->serviceNumber;
      // A context mismatch is only logged; the matched record's service is still used.
      if (record->presentationContextID != call.commandContext) {
        QVlog_Function(kReadName, QV_LOG_WARNING,
                       cancel ? "Invalid presentation context (%u) in C_CANCEL_RQ, expecting %u"
                              : "Invalid presentation context (%u) in response, expecting %u",
                       static_cast<unsigned>(call.commandContext),
                       static_cast<unsigned>(record->presentationContextID));
      }
      // A final response removes the request and returns it to the pool, while a pending one
      // leaves it for the responses that follow. A cancel never removes anything, since the
      // request it names is still being handled.
      const bool pending =
          isRetrieveOrFindResponse(call.command) && (status == 0xFF00 || status == 0xFF01);
      if (!cancel && !pending) {
        QVI_ListRemoveAt(list, node);
        QVI_PoolFree(&qv::core::pool(PoolId::SentRcvMsgObj), record);
      }
      break;
    }
    if (number < 0 && !cancel) {
      QVlog_Function(kReadName, QV_LOG_WARNING, "Invalid responding message ID received: %u",
                     answered);
    }
  }
  // A cancel that names no recorded request takes the service of the context it arrived on, if any
  // valid context has that ID.
  if (number < 0 && cancel) {
    for (int i = 0; i < session->validContextCount; ++i) {
      if (session->validContexts[i]->contextID == call.commandContext) {
        number = session->validContexts[i]->serviceNumber;
        break;
      }
    }
  }
  // When no service was found by number, the affected class UID 0000,0002 must name a known
  // service, or the message is refused.
  SopObj* service = number >= 0 ? QVI_FindServiceByNumber(number) : nullptr;
  if (service == nullptr) {
    char uid[65];
    if (!readUid(id, 0x00000002, uid, sizeof uid)) {
      QVlog_Function(kReadName, QV_LOG_ERROR,
                     "Assoc ID (%d): Failed to decode SOP Class UID of received message (%d) to "
                     "determine Presentation Context. Error %d (%s)",
                     call.associationId, id, QV_INVALID_MESSAGE_RECEIVED,
                     QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
      return invalid(call.holder, id);
    }
    service = QVI_FindServiceByUID(uid);
    if (service == nullptr) {
      QVlog_Function(kReadName, QV_LOG_ERROR, "Assoc ID (%d): Invalid SOP Class UID '%s' received",
                     call.associationId, uid);
      return invalid(call.holder, id);
    }
  }
  call.serviceNumber = service->number;
  return QV_NORMAL_COMPLETION;
}

// The context the command came on must serve the message's service.
int checkContext(ReadCall& call, MsgObj* message) {
  SesObj* session = *call.holder;
  const SopObj* service = QVI_FindServiceByNumber(call.serviceNumber);
  const char* serviceName = service != nullptr ? service->name : "";
  // With this setting on, a context whose ID matches but whose service does not can still be used,
  // after a warning.
  const bool acceptAny = qv::core::boolSetting(BoolSetting::ACCEPT_ANY_PRESENTATION_CONTEXT);
  const ContextObj* chosen = nullptr;
  // Only contexts with the command's ID are considered. An exact service match or a push-class
  // message wins at once. A context proposed for this class but accepted for another service wins
  // next. Otherwise the accept-any setting decides.
  for (int i = 0; i < session->validContextCount; ++i) {
    const ContextObj* context = session->validContexts[i];
    if (context->contextID != call.commandContext) continue;
    if (call.upsMessage || context->serviceNumber == call.serviceNumber) {
      chosen = context;
      break;
    }
    if (service != nullptr && service->uid != nullptr &&
        std::strcmp(context->proposedClassUID, service->uid) == 0) {
      // A context proposed for this class and accepted for another
      // service: the message takes that service (its request keeps its
      // own class, which the response names).
      chosen = context;
      service = QVI_FindServiceByNumber(context->serviceNumber);
      serviceName = service != nullptr ? service->name : "";
      break;
    }
    if (!acceptAny) continue;
    // A context with metaMember 1 is taken only provisionally: the loop goes on, so a later
    // context with the same ID can replace it.
    if (context->metaMember == 1) {
      chosen = context;
      continue;
    }
    QVlog_Function(kReadName, QV_LOG_WARNING,
                   "Invalid presentation context in P-DATA PDU received (%d) for service %s",
                   call.commandContext, serviceName);
    chosen = context;
    break;
  }
  if (chosen == nullptr) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Invalid Presentation Context in P-DATA PDU received (%d) for "
                   "service '%s'",
                   call.associationId, call.commandContext, serviceName);
    return invalid(call.holder, call.messageId);
  }
  // The data set of this message is decoded in the chosen context's transfer syntax, while the
  // command set was always read as implicit VR little endian.
  message->transferSyntax = chosen->transferSyntax;
  // When the service is not found by number, the number computed earlier is kept.
  message->serviceNumber = service != nullptr ? service->number : call.serviceNumber;
  const std::size_t length = std::strlen(serviceName) + 1;
  // The message owns a fresh copy of the name and frees the old one. The caller receives this copy
  // as serviceName, so it lives as long as the message.
  char* name = static_cast<char*>(QVI_Malloc(length));
  if (name == nullptr) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to allocate memory buffer (%lu bytes) for service name. "
                   "Error (Out Of Memory)",
                   call.associationId, static_cast<unsigned long>(length));
    freeMessage(call.messageId);
    return endSession(call.holder, QV_SYSTEM_ERROR);
  }
  std::memcpy(name, serviceName, length);
  QVI_Free(message->name);
  message->name = name;
  return QV_NORMAL_COMPLETION;
}

// Reads the data set from `start` to the stop tag.
int readDataSet(ReadCall& call, MsgObj* message, uint32_t start, uint32_t stopTag, bool newRead) {
  SesObj* session = *call.holder;
  MessageReadState& state = call.state;
  // A zero timeout, which continueRead always passes, is replaced by 60.
  if (state.timeout == 0) state.timeout = 60;
  // Tells the reader that the PDVs now expected belong to the data set, not the command set.
  state.expectDataSet = 1;
  // Cleared so that only a saved context or the reader itself can mark the data set's context as
  // known.
  state.contextKnown = 0;
  // A continued data set stays on the context its first part came on.
  if (const auto* begun = static_cast<const PartialRead*>(message->readState);
      !newRead && begun != nullptr && begun->marker == kPartialReadMarker &&
      begun->presentationContextID != 0) {
    // The context saved on the first part is reused, so a continuation is not checked against a
    // command context it does not have.
    state.presentationContextID = begun->presentationContextID;
    state.contextKnown = 1;
  }
  state.lastSeen = 0;
  // The data set has no byte bound, unlike the command set read with kMaxCommandSetBytes.
  state.byteLimit = ~uint64_t{0};
  uint32_t count = 0;
  int status =
      ReadStreamToTag(call.application, call.messageId, start, stopTag, message->transferSyntax,
                      &count, &state, QVI_StreamToMessageFunction);
  // The association waits on this message only after a successful read that stopped at a real stop
  // tag. Otherwise it is cleared, which lets newRead start another message.
  if (session->association != nullptr) {
    session->association->partialMessageID =
        status == QV_NORMAL_COMPLETION && stopTag != kWholeMessage ? call.messageId : -1;
  }
  if (auto* left = static_cast<PartialRead*>(message->readState);
      newRead && status == QV_NORMAL_COMPLETION && left != nullptr &&
      left->marker == kPartialReadMarker) {
    // Only the first part stores its context in the resume record, for the continuation check at
    // the top of this function.
    left->presentationContextID = static_cast<uint8_t>(call.commandContext);
  }
  // A release requested by the peer ends the session with the mapped status, even though the
  // stream read itself succeeded.
  if (status == QV_NORMAL_COMPLETION && state.readStatus == kNetPeerRequestedRelease) {
    const int result = MapReadError(state.readStatus, state.assoc);
    freeMessage(call.messageId);
    return endSession(call.holder, result);
  }
  // Only the first part compares the data set's context with the command's. For example, a command
  // on context 1 followed by data on context 3 is refused.
  if (status == QV_NORMAL_COMPLETION && newRead && state.contextKnown &&
      state.presentationContextID != call.commandContext) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Command (%.4X) and Dataset (%.4X) Contexts are different. "
                   "Error %d (%s)",
                   call.associationId, call.commandContext, state.presentationContextID,
                   QV_INVALID_MESSAGE_RECEIVED, QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    return invalid(call.holder, call.messageId);
  }
  if (status == QV_NORMAL_COMPLETION) {
    // Attributes are logged once per message, on its first part.
    if (newRead) QVlog_Message_Attributes(call.messageId, 1, call.commandContext);
    return QV_NORMAL_COMPLETION;
  }
  int result;
  if (status == QV_CALLBACK_CANNOT_COMPLY && !state.invalidMessage) {
    result = MapReadError(state.readStatus, state.assoc);
  } else {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Received message (%d) encoded improperly. Error %d (%s)",
                   call.associationId, call.messageId, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    result = QV_INVALID_MESSAGE_RECEIVED;
  }
  // Any timeout during the data set becomes an inactivity timeout and ends the session, unlike a
  // timeout before a command began.
  if (result == QV_TIMEOUT) result = QV_INACTIVITY_TIMEOUT;
  // Ended by an abort another thread asked for: no error.
  const bool requested = result == QV_ASSOCIATION_ABORTED && state.readStatus == kDulAbortRequested;
  QVlog_Function(kReadName, requested ? QV_LOG_INFO : QV_LOG_ERROR,
                 "Assoc ID (%d): Failed to read message (%d) %s, closing connection. Error %d (%s)",
                 call.associationId, call.messageId,
                 result == QV_INACTIVITY_TIMEOUT ? "Inactivity Timeout" : " ", result,
                 QV_Error_Message(result));
  freeMessage(call.messageId);
  return endSession(call.holder, result);
}

// A message whose data set is left unread: the resume record holds no bytes
// and the command's context, and the association waits for its
// continuation.
int leaveDataSetUnread(ReadCall& call, MsgObj* message) {
  // The record is zeroed and then owned by the message through readState. continueRead later
  // starts its read from record->stopTag.
  auto* record = static_cast<PartialRead*>(QVI_Malloc(sizeof(PartialRead)));
  if (record == nullptr) {
    freeMessage(call.messageId);
    return endSession(call.holder, QV_SYSTEM_ERROR);
  }
  std::memset(record, 0, sizeof *record);
  record->marker = kPartialReadMarker;
  // continueRead refuses a stop tag below this value and starts the data set read from it.
  record->stopTag = kDataSetUnread;
  record->presentationContextID = static_cast<uint8_t>(call.commandContext);
  message->readState = record;
  (*call.holder)->association->partialMessageID = call.messageId;
  return QV_NORMAL_COMPLETION;
}

bool stopTagInDataSet(int associationId, uint32_t stopTag) {
  // Any tag with a group above 0000 is accepted. For example, 0x00080018 passes, while 0x00000100
  // is refused as QV_INVALID_TAG.
  if (stopTag >= 0x00010000) return true;
  QVlog_Function(kReadName, QV_LOG_ERROR,
                 "Assoc ID (%d): Tag (%.4X,%.4X) STOP tag should have a value within the data "
                 "set. Error %d (%s)",
                 associationId, stopTag >> 16, stopTag & 0xFFFF, QV_INVALID_TAG,
                 QV_Error_Message(QV_INVALID_TAG));
  return false;
}

// An association that is accepted and still has its handle.
int readyToRead(const SesObj& session) {
  // A pending request on the session refuses the read with a state machine error before the handle
  // is checked.
  if (session.requestPending != 0) return QV_STATE_MACHINE_ERROR;
  return checkHandle(session.association) == kDulNormal ? QV_NORMAL_COMPLETION
                                                        : QV_INVALID_ASSOCIATION_ID;
}

int newRead(SesObj** holder, AppObj* application, int associationId, int timeout, uint32_t stopTag,
            int* messageId, char** serviceName, uint16_t* command) {
  SesObj* session = *holder;
  if (messageId == nullptr || serviceName == nullptr || command == nullptr)
    return QV_NULL_POINTER_PARAMETER;
  if (!stopTagInDataSet(associationId, stopTag)) return QV_INVALID_TAG;
  *serviceName = nullptr;
  const int ready = readyToRead(*session);
  if (ready != QV_NORMAL_COMPLETION) return ready;
  AssocObj* association = session->association;
  ReadCall call;
  call.holder = holder;
  call.application = application;
  call.associationId = associationId;
  call.state.assoc = association;
  call.state.timeout = timeout;
  association->messageStarted = 0;
  // A message left partly read must be continued before a new one is read; nothing has been
  // created yet, so nothing needs freeing.
  if (association->partialMessageID != -1) return QV_MUST_CONTINUE_BEFORE_READING;
  MsgObj* message = nullptr;
  int status = QVI_CreateMessageObject(&call.messageId, &message, kMessageObject);
  if (status != QV_NORMAL_COMPLETION) return status;

  call.state.expectDataSet = 0;
  // The command set is read with a byte cap and no data set expected, whatever the context's
  // transfer syntax.
  call.state.byteLimit = kMaxCommandSetBytes;
  uint32_t count = 0;
  // Tags 0000,0000 through 0000,FFFF are read in implicit VR little endian, the fixed encoding of
  // a command set.
  status =
      ReadStreamToTag(application, call.messageId, 0x00000000, 0x0000FFFF, IMPLICIT_LITTLE_ENDIAN,
                      &count, &call.state, QVI_StreamToMessageFunction);
  // A command set is group 0000 alone and ends with its last PDV.
  if (status == QV_NORMAL_COMPLETION && call.state.readStatus != kNetPeerRequestedRelease &&
      (!call.state.lastSeen || !commandSetSound(message))) {
    // For example, a command set whose last PDV flag never came, or one holding a 0008 group tag,
    // is refused even though the stream read succeeded.
    status = QV_INVALID_MESSAGE_RECEIVED;
  }
  if (status != QV_NORMAL_COMPLETION) return commandReadFailed(call, status);
  // The context is captured here, before readDataSet reuses the same state.
  call.commandContext = call.state.presentationContextID;
  // A peer release arriving in place of a command ends the session with the mapped status.
  if (call.state.readStatus == kNetPeerRequestedRelease) {
    const int result = MapReadError(call.state.readStatus, association);
    freeMessage(call.messageId);
    return endSession(holder, result);
  }
  QVlog_Command_Group_Elements(call.messageId, 1, call.commandContext);

  unsigned value = 0;
  if (QV_Get_Value_To_UInt(call.messageId, 0x00000100, &value) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): No command in received message (%d) . Error %d (%s)",
                   associationId, call.messageId, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    return invalid(holder, call.messageId);
  }
  // The value is truncated before the range test, so that a value such as 0x10030 is refused
  // rather than taken as 0x0030.
  call.command = static_cast<uint16_t>(value);
  message->command = call.command;
  if (value > 0xFFFF || !QVI_IsValidCommand(call.command)) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Invalid Command (0x%.4X) in received message (%d)",
                   associationId, value, call.messageId);
    return invalid(holder, call.messageId);
  }
  if (QV_Get_Value_To_UInt(call.messageId, 0x00000800, &value) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): No dataset code in received message (%d) . Error %d (%s)",
                   associationId, call.messageId, QV_INVALID_MESSAGE_RECEIVED,
                   QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    return invalid(holder, call.messageId);
  }
  call.dataSetType = static_cast<uint16_t>(value);
  // Commands with the high bit clear are requests. 0x0FFF is the cancel, which goes with responses
  // because it names an earlier request.
  const bool request = (call.command & 0x8000) == 0 && call.command != 0x0FFF;
  status = request ? recordRequest(call) : matchResponse(call);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = checkContext(call, message);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A data set type of 0x0101 reads no data set. Any other type either leaves the data set unread,
  // when the stop tag is kDataSetUnread, or reads it up to the stop tag.
  if (call.dataSetType != 0x0101 && stopTag == kDataSetUnread) {
    status = leaveDataSetUnread(call, message);
    if (status != QV_NORMAL_COMPLETION) return status;
  } else if (call.dataSetType != 0x0101) {
    // A deflated data set must be read whole, so any other stop tag ends the session.
    if (stopTag != kWholeMessage && message->transferSyntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
      // A deflated data set cannot be resumed later.
      QVlog_Function(kReadName, QV_LOG_ERROR,
                     "Assoc ID (%d): A deflated data set cannot be read to a stop tag. Error %d "
                     "(%s)",
                     associationId, QV_INVALID_TRANSFER_SYNTAX,
                     QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
      freeMessage(call.messageId);
      return endSession(holder, QV_INVALID_TRANSFER_SYNTAX);
    }
    // The read starts at 0x00010000, the first tag after the command group.
    status = readDataSet(call, message, 0x00010000, stopTag, true);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  *messageId = call.messageId;
  *serviceName = message->name;
  *command = call.command;
  return QV_NORMAL_COMPLETION;
}

int continueRead(SesObj** holder, AppObj* application, int associationId, uint32_t stopTag,
                 int* messageId, char** serviceName) {
  SesObj* session = *holder;
  // serviceName may be null: both continuation exports pass null for it.
  if (messageId == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!stopTagInDataSet(associationId, stopTag)) return QV_INVALID_TAG;
  const int ready = readyToRead(*session);
  if (ready != QV_NORMAL_COMPLETION) return ready;
  AssocObj* association = session->association;
  MsgObj* message = QVI_FindMsgObj(*messageId);
  if (message == nullptr) return QV_INVALID_MESSAGE_ID;
  if (serviceName != nullptr) *serviceName = message->name;
  auto* record = static_cast<PartialRead*>(message->readState);
  // Only the message the association is waiting on, and only one with a valid resume record, can
  // be continued.
  if (record == nullptr || record->marker != kPartialReadMarker ||
      association->partialMessageID != *messageId) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to continue received message (%d). Error %d (%s)",
                   associationId, *messageId, QV_INVALID_MESSAGE_ID,
                   QV_Error_Message(QV_INVALID_MESSAGE_ID));
    return QV_INVALID_MESSAGE_ID;
  }
  // The new stop tag must not lie before the point the earlier read stopped at, since those
  // elements are already read.
  if (record->stopTag > stopTag) {
    QVlog_Function(kReadName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to continue received message (%d), already read "
                   "message past Stop Tag (%.4X,%.4X). Error %d (%s)",
                   associationId, *messageId, stopTag >> 16, stopTag & 0xFFFF, QV_INVALID_TAG,
                   QV_Error_Message(QV_INVALID_TAG));
    return QV_INVALID_TAG;
  }
  ReadCall call;
  call.holder = holder;
  call.application = application;
  call.associationId = associationId;
  call.messageId = *messageId;
  call.state.assoc = association;
  // 0 makes readDataSet use its default timeout of 60.
  call.state.timeout = 0;
  // Marks the message as already begun on the wire, as it was on its first part.
  call.state.firstPdvSeen = 1;
  // The read resumes where the resume record says the earlier read stopped.
  return readDataSet(call, message, record->stopTag, stopTag, false);
}

int readMessageToTag(SesObj** holder, AppObj* application, int associationId, int timeout,
                     int isContinuation, uint32_t stopTag, int* messageId, char** serviceName,
                     uint16_t* command) {
  if (isContinuation != 0)
    return continueRead(holder, application, associationId, stopTag, messageId, serviceName);
  return newRead(holder, application, associationId, timeout, stopTag, messageId, serviceName,
                 command);
}

// Sets the abort-pending word so that EndNetworkCall aborts the association.
void markAbortPending(SesObj* session) {
  // The flag is set under the session table semaphore, the same lock answerEcho takes when it
  // checks this flag.
  LockGuard tableGuard(S.sesObjSemaphore);
  if (session->association != nullptr) session->association->abortRequested = 1;
}

// Answers a verification request for the application; 1 to read on.
int answerEcho(SesObj* session, int associationId) {
  constexpr const char* kName = "ReadMessageToTagSetup";
  int response = -1;
  // The response is built here and freed after the send, whether or not the send succeeds.
  int status = QV_Open_Message(&response, "STANDARD_ECHO", 0x8030);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Unable to open Echo response message. Error %d (%s)",
                   associationId, status, QV_Error_Message(status));
    markAbortPending(session);
    (void)EndNetworkCall(session);
    return QV_ASSOCIATION_ABORTED;
  }
  // The response is sent through the export, which marks the association
  // busy itself.
  bool aborting = false;
  {
    // Under the table semaphore: an abort already asked for stops the send, and otherwise the busy
    // mark is cleared so that the send export can take the association.
    LockGuard tableGuard(S.sesObjSemaphore);
    aborting = session->association == nullptr || session->association->abortRequested != 0;
    if (!aborting) session->association->busy = 0;
  }
  if (aborting) {
    freeMessage(response);
    (void)EndNetworkCall(session);
    return QV_ASSOCIATION_ABORTED;
  }
  status = QV_Send_Response_Message(associationId, 0, response);
  freeMessage(response);
  // An abort during the send is returned as is, without taking the session back.
  if (status == QV_ASSOCIATION_ABORTED) return QV_ASSOCIATION_ABORTED;
  int busy = 0;
  // The session is taken back for this call after the export released it. A busy result means
  // another thread got it first.
  SesObj* again = QVI_FindSesObj(associationId, 1, 0, &busy);
  if (again == nullptr) {
    if (busy == 0) return QV_ASSOCIATION_ABORTED;
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Function call made when another thread was accessing network",
                   associationId);
    return QV_SYSTEM_ERROR;
  }
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to send Echo response message. Error %d (%s)",
                   associationId, status, QV_Error_Message(status));
    markAbortPending(again);
    (void)EndNetworkCall(again);
    return QV_ASSOCIATION_ABORTED;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

namespace qv::network {

// Claims the session for one read, keeps the application held, and reads until a message that is
// not auto-answered arrives. It ends the network call on every path where the session still
// exists.
int ReadMessageToTagSetup(int associationId, int timeout, int isContinuation, uint32_t stopTag,
                          int* messageId, char** serviceName, uint16_t* command) {
  constexpr const char* kName = "ReadMessageToTagSetup";
  int busy = 0;
  // A nonzero busy output means the session exists but another thread is in a network call on it.
  SesObj* session = QVI_FindSesObj(associationId, 1, 0, &busy);
  if (session == nullptr) {
    if (busy == 0) return QV_INVALID_ASSOCIATION_ID;
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Function call made when another thread was accessing network",
                   associationId);
    return QV_SYSTEM_ERROR;
  }
  // Held for the whole call: a release on another thread meanwhile only
  // detaches the session, and the read goes on with the application's
  // callbacks as they were (it never fails because of that release).
  const qv::core::HeldApplication application = holdApplicationOf(session);
  if (!application) {
    (void)EndNetworkCall(session);
    return QV_NO_APPLICATIONS_REGISTERED;
  }
  // Auto-answered verification requests are consumed here, and the loop reads again so that the
  // caller receives the next message.
  for (;;) {
    const int status = readMessageToTag(&session, application.get(), associationId, timeout,
                                        isContinuation, stopTag, messageId, serviceName, command);
    if (status != QV_NORMAL_COMPLETION) {
      // A null session means endSession already aborted and freed it, so EndNetworkCall must not
      // run.
      if (session == nullptr) return status;
      // An abort found while ending the call takes priority over the read error.
      return EndNetworkCall(session) == QV_ASSOCIATION_ABORTED ? QV_ASSOCIATION_ABORTED : status;
    }
    // Only a new read of a verification request is answered here, and only when the setting is on
    // and the session's service list does not take on verification.
    const bool echo =
        isContinuation == 0 && *command == 0x0030 &&
        qv::core::boolSetting(BoolSetting::AUTO_ECHO_SUPPORT) &&
        (session->serviceList == nullptr || session->serviceList->hasVerification == 0);
    if (!echo) break;
    // The request and the outputs are cleared, so the application never sees the answered message.
    freeMessage(*messageId);
    *messageId = -1;
    *serviceName = nullptr;
    const int answered = answerEcho(session, associationId);
    if (answered != QV_NORMAL_COMPLETION) return answered;
    // The session is looked up again after the echo, since answerEcho may have ended the network
    // call on it.
    session = QVI_FindSesObj(associationId, 0, 0, nullptr);
    if (session == nullptr) return QV_ASSOCIATION_ABORTED;
  }
  // Checks that the session still exists before ending the network call on it.
  SesObj* again = QVI_FindSesObj(associationId, 0, 0, nullptr);
  if (again == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Session pointer mistakenly freed while in a network function",
                   associationId);
    return QV_SYSTEM_ERROR;
  }
  // The status of ending the call becomes the result of a successful read.
  return EndNetworkCall(again);
}

}  // namespace qv::network

// Reads one whole message: command set and any data set.
extern "C" QV_EXPORT StatusCode QV_Read_Message(int associationId, int timeout, int* messageId,
                                                char** serviceName, uint16_t* command) try {
  // The guard must report a started library before any session is touched.
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return ReadMessageToTagSetup(associationId, timeout, 0, kWholeMessage, messageId, serviceName,
                               command);
} catch (...) {
  // Any exception escaping the read is turned into a status code here.
  return qv::core::statusOfEscapedException(__func__);
}

// Reads the command set and the data set up to stopTag, leaving the rest for a continuation.
extern "C" QV_EXPORT StatusCode QV_Read_Message_To_Tag(int associationId, int timeout,
                                                       uint32_t stopTag, int* messageId,
                                                       char** serviceName, uint16_t* command) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return ReadMessageToTagSetup(associationId, timeout, 0, stopTag, messageId, serviceName, command);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Continues the waiting message up to a later stop tag, with the default timeout.
extern "C" QV_EXPORT StatusCode QV_Continue_Read_Message_To_Tag(int associationId, uint32_t stopTag,
                                                                int* messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return ReadMessageToTagSetup(associationId, 0, 1, stopTag, messageId, nullptr, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Reads the rest of the waiting message, through to its end.
extern "C" QV_EXPORT StatusCode QV_Continue_Read_Message(int associationId, int* messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return ReadMessageToTagSetup(associationId, 0, 1, kWholeMessage, messageId, nullptr, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
