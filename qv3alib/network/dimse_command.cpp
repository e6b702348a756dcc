// The command group of a message to send: message identifiers, the
// command's required attributes, ties between responses and the requests
// they answer, the presentation context, and the set-up of the PDU buffer.
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_parameters.h"
#include "network/dimse.h"
#include "network/service_lists.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/streams.h"

using qv::core::BoolSetting;
using qv::core::LockGuard;
using qv::core::PoolId;
using qv::core::S;
using qv::core::StringSetting;

namespace {

// The function name used in every log entry of this file.
constexpr const char* kSetMessage = "SetMessage";

// Values of the command field (0000,0100). Every response has bit 0x8000 set, which is what
// isResponse tests.
enum Commands : uint16_t {
  kCStoreRq = 0x0001,
  kCGetRq = 0x0010,
  kCFindRq = 0x0020,
  kCMoveRq = 0x0021,
  kCEchoRq = 0x0030,
  kNEventReportRq = 0x0100,
  kNGetRq = 0x0110,
  kNSetRq = 0x0120,
  kNActionRq = 0x0130,
  kNCreateRq = 0x0140,
  kNDeleteRq = 0x0150,
  kCCancelRq = 0x0FFF,
  kCFindRsp = 0x8020,
  kNCreateRsp = 0x8140,
};

// What the command table asks of one command.
struct CommandRule {
  // One row per command, looked up by ruleFor. Each flag says which command attributes the command
  // needs or receives in fillCommandGroup.
  uint16_t command;
  bool affectedClass;
  bool requestedClass;
  int priority;  // 0 no, 1 yes, 2 when SEND_ECHO_PRIORITY, 3 when SEND_RESPONSE_PRIORITY
  bool instanceWhenSetting;  // (0000,1000) when SEND_SOP_INSTANCE_UID
  bool requestedInstance;    // (0000,1001)
  bool eventType;            // (0000,1002)
  bool actionType;           // (0000,1008)
  bool moveDestination;      // (0000,0600)
  bool copiesInstance;       // responses that copy the request's instance UID
};

// The rows with unnamed values are responses (bit 0x8000 set). Their priority is 3, so they carry
// (0000,0700) only with SEND_RESPONSE_PRIORITY.
constexpr CommandRule kRules[] = {
    {kCStoreRq, true, false, 1, true, false, false, false, false, false},
    {kCGetRq, true, false, 1, false, false, false, false, false, false},
    {kCFindRq, true, false, 1, false, false, false, false, false, false},
    {kCMoveRq, true, false, 1, false, false, false, false, true, false},
    {kCEchoRq, true, false, 2, false, false, false, false, false, false},
    {kNEventReportRq, true, false, 0, true, false, true, false, false, false},
    {kNGetRq, false, true, 0, false, true, false, false, false, false},
    {kNSetRq, false, true, 0, false, true, false, false, false, false},
    {kNDeleteRq, false, true, 0, false, true, false, false, false, false},
    {kNActionRq, false, true, 0, false, true, false, true, false, false},
    {kNCreateRq, true, false, 0, false, false, false, false, false, false},
    {kCCancelRq, false, false, 0, false, false, false, false, false, false},
    {0x8001, true, false, 3, false, false, false, false, false, true},
    {0x8010, true, false, 3, false, false, false, false, false, false},
    {kCFindRsp, true, false, 3, false, false, false, false, false, false},
    {0x8021, true, false, 3, false, false, false, false, false, false},
    {0x8030, true, false, 3, false, false, false, false, false, false},
    {0x8100, true, false, 3, false, false, false, false, false, true},
    {0x8110, true, false, 3, false, false, false, false, false, true},
    {0x8120, true, false, 3, false, false, false, false, false, true},
    {0x8130, true, false, 3, false, false, false, false, false, true},
    {kNCreateRsp, true, false, 3, false, false, false, false, false, true},
    {0x8150, true, false, 3, false, false, false, false, false, true},
};

// A linear search. It returns null for a command not in the table, and SetMessage then fails with
// QV_SYSTEM_ERROR.
const CommandRule* ruleFor(uint16_t command) {
  for (const CommandRule& rule : kRules) {
    if (rule.command == command) return &rule;
  }
  return nullptr;
}

bool isResponse(uint16_t command) {
  return (command & 0x8000) != 0;
}

// Creates the attribute with the VR and multiplicity 1 when absent.
int create(MsgObj* message, uint32_t tag, int vr) {
  // An attribute that already exists counts as success. Callers can therefore call this
  // unconditionally and keep any value the application set.
  LockGuard guard(message->lock);
  const int status = QVI_newTag(message, tag, vr, 1, 1, nullptr);
  return status == QV_TAG_ALREADY_EXISTS ? QV_NORMAL_COMPLETION : status;
}

// Any failure of the getter counts as having no value.
bool hasValue(int id, uint32_t tag) {
  int count = 0;
  return QV_Get_Value_Count(id, tag, &count) == QV_NORMAL_COMPLETION && count > 0;
}

// Reads an unsigned value: 1, QV_INVALID_TAG when absent, QV_EMPTY_VALUE or
// QV_NULL_VALUE without one, or the getter's failure.
int readUnsigned(int id, uint32_t tag, unsigned* value) {
  int vr = 0, count = 0;
  // A failure of the info call is reported as an absent attribute, whatever its cause.
  if (QV_Get_Attribute_Info(id, tag, &vr, &count) != QV_NORMAL_COMPLETION) return QV_INVALID_TAG;
  if (count == 0) return QV_EMPTY_VALUE;
  return QV_Get_Value_To_UInt(id, tag, value);
}

bool emptyOrAbsent(int status) {
  return status == QV_INVALID_TAG || status == QV_EMPTY_VALUE || status == QV_NULL_VALUE;
}

void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is formatted into a buffer of kLogTextLimit bytes, so longer text is truncated. It is
// logged through "%s", so a '%' in the formatted text is not read as a directive.
void logError(const char* format, ...) {
  char text[qv::core::kLogTextLimit];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QVlog_Function(kSetMessage, QV_LOG_ERROR, "%s", text);
}

// The UPS rule: the UID a UPS SOP class travels under in a command.
struct UpsRow {
  // Up to three UIDs per row; a null entry marks the end of a shorter row.
  const char* candidates[3];
  bool findKeeps;  // a C-FIND keeps it (else it is refused there)
  const char* pushClass;
};
constexpr UpsRow kUpsRows[] = {
    {{"1.2.840.10008.5.1.4.34.6.2", "1.2.840.10008.5.1.4.34.6.3", "1.2.840.10008.5.1.4.34.6.5"},
     true,
     "1.2.840.10008.5.1.4.34.6.1"},
    {{"1.2.840.10008.5.1.4.34.6.1", "1.2.840.10008.5.1.4.34.6.4", nullptr},
     false,
     "1.2.840.10008.5.1.4.34.6.1"},
    {{"1.2.840.10008.5.1.4.34.4.2", "1.2.840.10008.5.1.4.34.4.3", nullptr},
     true,
     "1.2.840.10008.5.1.4.34.4.1"},
    {{"1.2.840.10008.5.1.4.34.4.1", "1.2.840.10008.5.1.4.34.4.4", nullptr},
     false,
     "1.2.840.10008.5.1.4.34.4.1"},
};

// The UID to store for `candidate`; NULL when a C-FIND may not carry it.
const char* upsClass(const char* candidate, bool findColumn) {
  // The UID of the first row that lists the candidate is used. Outside C-FIND it is the row's
  // pushClass. In C-FIND it is the candidate itself when findKeeps is set, else null, which the
  // caller refuses. A UID in no row is returned unchanged.
  for (const UpsRow& row : kUpsRows) {
    for (const char* uid : row.candidates) {
      if (uid == nullptr || std::strcmp(uid, candidate) != 0) continue;
      if (!findColumn) return row.pushClass;
      return row.findKeeps ? candidate : nullptr;
    }
  }
  return candidate;
}

SentRcvMsgObj* findRecord(CObList* list, int messageId) {
  // Returns the first record with the message ID. The caller holds the session lock while it walks
  // the list.
  for (CNode* node = list->head; node != nullptr; node = node->next) {
    auto* record = static_cast<SentRcvMsgObj*>(node->data);
    if (record->messageID == messageId) return record;
  }
  return nullptr;
}

bool syntaxQualifies(const ContextObj& context, int syntax) {
  // Syntax 0 means the message names none, so every context qualifies.
  return syntax == 0 || context.transferSyntax == syntax;
}

// The first qualifying context of the table that `matches`.
template <typename Match>
const ContextObj* firstContext(const SesObj& session, int syntax, Match matches) {
  // Contexts are checked in table order, and null slots are skipped.
  for (int i = 0; i < session.validContextCount; ++i) {
    const ContextObj* context = session.validContexts[i];
    if (context != nullptr && syntaxQualifies(*context, syntax) && matches(*context)) {
      return context;
    }
  }
  return nullptr;
}

const ContextObj* firstContextOfService(const SesObj& session, int syntax, int serviceNumber) {
  return firstContext(session, syntax, [serviceNumber](const ContextObj& context) {
    return context.serviceNumber == serviceNumber;
  });
}

// The context a request for a named service travels on: the first
// qualifying one proposed or accepted by the first entry of the session's
// list answering to the name (a run-time service's name, or a service's).
const ContextObj* namedCarrier(const SesObj& session, int syntax, const char* serviceName) {
  const ServiceEntry* entry = findEntryByName(session.serviceList, serviceName);
  if (entry == nullptr || entry->service == nullptr) return nullptr;
  const int number = entry->service->number;
  return firstContext(session, syntax, [entry, number](const ContextObj& context) {
    // A context that has an entry must belong to that very entry. A context without one matches by
    // service number.
    return context.entry != nullptr ? context.entry == entry : context.serviceNumber == number;
  });
}

// Encapsulated pixel data can only travel in the syntax it is encoded in:
// a message holding it without naming that syntax cannot be placed.
bool encodingUnknown(const MsgObj& message) {
  return message.transferSyntax == 0 &&
         QVI_HoldsEncapsulatedPixelData(const_cast<MsgObj*>(&message));
}

// Three cases: encapsulated data without a syntax logs an error; a named syntax logs a trace, plus
// an error when that syntax is encapsulated and the message holds such data; no syntax logs a
// trace only.
void logNoContext(const MsgObj& message, int syntax) {
  const char* name = message.name != nullptr ? message.name : "";
  if (encodingUnknown(message)) {
    QVlog_Function(kSetMessage, QV_LOG_ERROR,
                   "Msg ID (%d): %s message holds encapsulated pixel data but names no transfer "
                   "syntax; it is not sent",
                   static_cast<int>(message.id), name);
    return;
  }
  if (syntax != 0) {
    QVlog_Function(kSetMessage, QV_LOG_T3,
                   "Unable to find presentation context for %s message with transfer syntax set "
                   "to %s",
                   name, QVI_SyntaxDescription(syntax));
    int encapsulated = 0, explicitVR = 0, byteOrder = 0;
    if (QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) ==
            QV_NORMAL_COMPLETION &&
        encapsulated != 0 && QVI_HoldsEncapsulatedPixelData(const_cast<MsgObj*>(&message))) {
      QVlog_Function(kSetMessage, QV_LOG_ERROR,
                     "Msg ID (%d): %s message holds pixel data encoded in %s and no presentation "
                     "context of that transfer syntax was accepted; it is not sent",
                     static_cast<int>(message.id), name, QVI_SyntaxDescription(syntax));
    }
    return;
  }
  QVlog_Function(kSetMessage, QV_LOG_T3,
                 "Unable to find presentation context for %s message with no transfer syntax "
                 "set",
                 name);
}

// The context of a message (Context choice); `carrier` is the one whose ID
// it travels on (another for a request sent for a named service).  A
// message's recorded syntax is the only one that qualifies, so encapsulated
// data travels only on a context of its own syntax.
int chooseContext(const SesObj& session, const MsgObj& message, bool request,
                  const char* serviceName, const SentRcvMsgObj* answered,
                  const ContextObj** context, const ContextObj** carrier) {
  // Returns QV_NORMAL_COMPLETION with both contexts set, or QV_UNACCEPTABLE_SERVICE after logging.
  // For a response, the answered request's context ID decides. For a request, the message's
  // service number decides, and for a named service the carrier is then searched as well.
  const int syntax = message.transferSyntax;
  *context = *carrier = nullptr;
  if (encodingUnknown(message)) {
    logNoContext(message, syntax);
    return QV_UNACCEPTABLE_SERVICE;
  }
  // A response goes out on the context ID of the request it answers, so the peer reads it on the
  // context it used.
  if (!request && answered != nullptr) {
    const int id = answered->presentationContextID;
    *context = firstContext(session, syntax,
                            [id](const ContextObj& entry) { return entry.contextID == id; });
  } else {
    *context = firstContextOfService(session, syntax, message.serviceNumber);
  }
  *carrier = *context;
  // When the named service has no qualifying context, carrier becomes null and the message is
  // refused, even though a context of its own service exists.
  if (*context != nullptr && request && serviceName != nullptr) {
    *carrier = namedCarrier(session, syntax, serviceName);
    if (*carrier != nullptr) {
      // The message's own service on the carrier's context (the carrier
      // itself, or a META member entry of it) gives the abstract and the
      // transfer syntax the data travels in.
      const int id = (*carrier)->contextID;
      const int number = message.serviceNumber;
      // When the carrier's ID has no context for the message's own service, context stays the one
      // found by service number while the ID sent is the carrier's.
      if (const ContextObj* own = firstContext(session, syntax, [id, number](const ContextObj& c) {
            return c.contextID == id && c.serviceNumber == number;
          })) {
        *context = own;
      }
    }
  }
  if (*context != nullptr && *carrier != nullptr) return QV_NORMAL_COMPLETION;
  logNoContext(message, syntax);
  return QV_UNACCEPTABLE_SERVICE;
}

// Stores a text value when the attribute has none.
int fillText(int id, MsgObj* message, uint32_t tag, const char* text, const char* failure) {
  // A value the application already set is kept. Any failure is logged through the caller's format
  // and reported as QV_SYSTEM_ERROR.
  int status = create(message, tag, UI);
  if (status == QV_NORMAL_COMPLETION && !hasValue(id, tag))
    status = QV_Set_Value_From_String(id, tag, text);
  if (status != QV_NORMAL_COMPLETION) {
    logError(failure, QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// Does the message carry a data set?  An attribute outside group 0000 with
// a value makes one; for the query and retrieve requests any attribute does
// (their identifier may hold only empty keys).  What encodes to nothing is
// no data set.
bool carriesDataSet(int id, MsgObj* message, int syntax) {
  // C-FIND, C-GET and C-MOVE identifiers count as a data set even with only empty keys.
  const bool anyKey =
      message->command == kCFindRq || message->command == kCGetRq || message->command == kCMoveRq;
  bool found = false;
  {
    // The attribute list is scanned under the message lock, and the lock is released before the
    // stream length is asked for.
    LockGuard guard(message->lock);
    for (const TagObj* node = message->attributes; node != nullptr; node = node->next) {
      // Tags below 0x00010000 belong to group 0000, the command group, and are skipped.
      if (node->tag < 0x00010000) continue;
      if (anyKey || node->count > 0) {
        found = true;
        break;
      }
    }
  }
  if (!found) return false;
  uint32_t length = 0;
  // When the encoded length cannot be computed, the message is taken to carry a data set. A
  // message without a syntax is measured in implicit little endian.
  if (QV_Get_Stream_Length(id, 0x00010000, 0xFFFFFFFF, &length,
                           syntax != 0 ? syntax : IMPLICIT_LITTLE_ENDIAN) != QV_NORMAL_COMPLETION)
    return true;
  return length != 0;
}

// The records of the two lists; freed into their pool.
SentRcvMsgObj* newRecord() {
  void* payload = nullptr;
  // Returns null when the pool gives nothing. setMessageSteps then fails, and SetMessage returns
  // any record it did get to the same pool.
  QVI_PoolGet(&qv::core::pool(PoolId::SentRcvMsgObj), &payload, sizeof(SentRcvMsgObj));
  return static_cast<SentRcvMsgObj*>(payload);
}

// The state of one SetMessage call. rule, request and cancel are set at the start of
// setMessageSteps and read by every later step.
struct SetMessageRun {
  SesObj* session;
  int id;
  MsgObj* message;
  qv::network::MessageSendInfo* info;
  const CommandRule* rule = nullptr;
  bool request = false;
  bool cancel = false;
};

int fillMessageId(SetMessageRun& run) {
  // Requests other than C-CANCEL always get a message ID. Responses get one only with
  // SEND_MSG_ID_RESPONSE.
  const bool wanted =
      run.request ? !run.cancel : qv::core::boolSetting(BoolSetting::SEND_MSG_ID_RESPONSE);
  if (!wanted) return QV_NORMAL_COMPLETION;
  unsigned value = 0;
  int status = readUnsigned(run.id, 0x00000110, &value);
  // A value the application set is kept. Otherwise NextMessageID supplies one.
  if (emptyOrAbsent(status)) {
    status = create(run.message, 0x00000110, US);
    value = static_cast<unsigned>(qv::network::NextMessageID());
    if (status == QV_NORMAL_COMPLETION)
      status = QV_Set_Value_From_UShortInt(run.id, 0x00000110, static_cast<unsigned short>(value));
    if (status != QV_NORMAL_COMPLETION) {
      logError("Assoc ID (%d): Msg ID (%d) Tag (%.4X,%.4X) Failed to set Message ID. Error %d (%s)",
               run.session->associationId, run.id, 0, 0x0110, status, QV_Error_Message(status));
      return QV_SYSTEM_ERROR;
    }
  } else if (status != QV_NORMAL_COMPLETION) {
    logError("Assoc ID (%d): Msg ID (%d) Tag (%.4X,%.4X) Failed to get Message ID. Error %d (%s)",
             run.session->associationId, run.id, 0, 0x0110, status, QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  // The ID is recorded in the new request's record, so the response that names it can be matched
  // later.
  if (run.info->newRequest != nullptr) run.info->newRequest->messageID = static_cast<int>(value);
  return QV_NORMAL_COMPLETION;
}

// Responses and C-CANCEL-RQ: the request answered or cancelled.
int fillRespondedId(SetMessageRun& run) {
  const int assoc = run.session->associationId;
  // Only responses carry a status. A missing status is only warned about, and info->status keeps
  // 0.
  if (!run.cancel) {
    unsigned status = 0;
    if (QV_Get_Value_To_UInt(run.id, 0x00000900, &status) == QV_NORMAL_COMPLETION) {
      run.info->status = static_cast<uint16_t>(status);
    } else {
      QVlog_Function(kSetMessage, QV_LOG_WARNING, "Error Decoding response status field: %s",
                     QV_Error_Message(QV_INVALID_TAG));
    }
  }
  unsigned value = 0;
  int status = readUnsigned(run.id, 0x00000120, &value);
  if (status == QV_NORMAL_COMPLETION) {
    LockGuard guard(run.session->lock);
    // A C-CANCEL names one of this side's requests (sentMessages); a response names one of the
    // peer's (receivedMessages). An unknown ID is only warned about and the message is still sent,
    // without a tie to a request.
    SentRcvMsgObj* record =
        findRecord(run.cancel ? run.session->sentMessages : run.session->receivedMessages, value);
    if (record == nullptr) {
      QVlog_Function(kSetMessage, QV_LOG_WARNING,
                     "Assoc ID (%d): Msg ID (%d) Tag (0000,0120) Invalid value for message ID %d",
                     assoc, run.id, static_cast<int>(value));
    } else if (!run.cancel) {
      run.info->answeredRequest = record;
    }
  } else if (emptyOrAbsent(status)) {
    // Without (0000,0120), the oldest outstanding record at the head of the list is taken and its
    // ID stored in the message.
    if (create(run.message, 0x00000120, US) != QV_NORMAL_COMPLETION) {
      logError(
          "Assoc ID (%d): Msg ID (%d) Tag (0000,0120) Failed to get Attribute Info. Error %d "
          "(%s)",
          assoc, run.id, QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
      return QV_SYSTEM_ERROR;
    }
    {
      LockGuard guard(run.session->lock);
      CObList* list = run.cancel ? run.session->sentMessages : run.session->receivedMessages;
      auto* oldest =
          list->head != nullptr ? static_cast<SentRcvMsgObj*>(list->head->data) : nullptr;
      // An empty list leaves nothing to answer or cancel, so the attribute stays missing.
      if (oldest == nullptr) {
        logError("Assoc ID (%d): Msg ID (%d) Tag (0000,0120) is missing. Error %d (%s)", assoc,
                 run.id, QV_REQUIRED_ATTRIBUTE_MISSING,
                 QV_Error_Message(QV_REQUIRED_ATTRIBUTE_MISSING));
        return QV_REQUIRED_ATTRIBUTE_MISSING;
      }
      value = static_cast<unsigned>(oldest->messageID);
      if (!run.cancel) run.info->answeredRequest = oldest;
    }
    status = QV_Set_Value_From_UShortInt(run.id, 0x00000120, static_cast<unsigned short>(value));
    if (status != QV_NORMAL_COMPLETION) {
      logError(
          "Assoc ID (%d): Msg ID (%d) Tag (%.4X,%.4X) Failed to set response message ID. "
          "Error %d (%s)",
          assoc, run.id, 0, 0x0120, status, QV_Error_Message(status));
      return QV_SYSTEM_ERROR;
    }
    // An N-CREATE-RSP answering a request that had no instance UID must carry its own (0000,1000).
    if (run.message->command == kNCreateRsp && run.info->answeredRequest != nullptr &&
        run.info->answeredRequest->affectedInstanceUID[0] == '\0' &&
        !hasValue(run.id, 0x00001000)) {
      logError("Assoc ID (%d): Msg ID (%d) Tag (0000,1000) is missing. Error %d (%s)", assoc,
               run.id, QV_REQUIRED_ATTRIBUTE_MISSING,
               QV_Error_Message(QV_REQUIRED_ATTRIBUTE_MISSING));
      return QV_REQUIRED_ATTRIBUTE_MISSING;
    }
  } else {
    logError(
        "Assoc ID (%d): Msg ID (%d) Tag (0000,0120) Failed to get attribute value. Error %d "
        "(%s)",
        assoc, run.id, status, QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int windowCheck(SetMessageRun& run) {
  // The count is read under the session lock and compared after the lock is released. Example:
  // maxOpsInvoked kNoWindow gives a limit of 1, so one outstanding request already blocks another.
  // A limit of 0 never blocks.
  const int limit = qv::network::windowLimit(run.session->maxOpsInvoked);
  int outstanding = 0;
  {
    LockGuard guard(run.session->lock);
    outstanding = run.session->sentMessages->count;
  }
  if (limit != 0 && outstanding >= limit) {
    QVlog_Function(kSetMessage, QV_LOG_WARNING,
                   "Maximum outstanding request messages already met (%d), cannot send another "
                   "request at this time until responses read",
                   limit);
    return QV_OPERATIONS_LIMIT_EXCEEDED;
  }
  return QV_NORMAL_COMPLETION;
}

// Steps after the context is known: the class UIDs, names, priority and
// the data set type.
int fillCommandGroup(SetMessageRun& run, const ContextObj& context) {
  const int id = run.id;
  MsgObj* message = run.message;
  const CommandRule& rule = *run.rule;
  // The group length (0000,0000) is created first, so it exists before the other command
  // attributes are added.
  if (create(message, 0x00000000, UL) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  SentRcvMsgObj* answered = run.info->answeredRequest;
  // Responses marked copiesInstance take the request's instance UID. An N-CREATE-RSP does so only
  // with status 0.
  if (rule.copiesInstance && (message->command != kNCreateRsp || run.info->status == 0) &&
      answered != nullptr && answered->affectedInstanceUID[0] != '\0') {
    const int status = fillText(id, message, 0x00001000, answered->affectedInstanceUID,
                                "Error Coding Affected SOP instance uid: %s");
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const bool findColumn = message->command == kCFindRq || message->command == kCFindRsp;
  // Requests get the affected class only with SEND_SOP_CLASS_UID. Responses always get it, taken
  // from the answered request's service.
  if (rule.affectedClass &&
      (!run.request || qv::core::boolSetting(BoolSetting::SEND_SOP_CLASS_UID))) {
    const char* candidate = context.abstractSyntaxUID;
    if (!run.request) {
      const SopObj* service =
          answered != nullptr ? QVI_FindServiceByNumber(answered->serviceNumber) : nullptr;
      // A response without a known service must already carry (0000,0002). fillText then keeps
      // that value.
      if (service == nullptr && !hasValue(id, 0x00000002)) {
        logError("Required attribute (0000,%4.4X) missing", 2);
        return QV_REQUIRED_ATTRIBUTE_MISSING;
      }
      candidate = service != nullptr ? service->uid : "";
    }
    // For a C-FIND request or response, upsClass refuses a UID whose row does not keep it. Any
    // other command maps to the row's pushClass.
    const char* uid = upsClass(candidate, findColumn);
    if (uid == nullptr) {
      logError("Incorrect value for attribute (0000,%4.4X) in C_FIND_RQ: %s", 2, candidate);
      return QV_SYSTEM_ERROR;
    }
    const int status =
        fillText(id, message, 0x00000002, uid, "Error Coding Affected SOP Class field: %s");
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (rule.requestedClass) {
    // The requested class is always mapped to its row's pushClass, because the C-FIND column is
    // not used here.
    const int status = fillText(id, message, 0x00000003, upsClass(context.abstractSyntaxUID, false),
                                "Error Coding Requested SOP Class field: %s");
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (qv::core::boolSetting(BoolSetting::SEND_RECOGNITION_CODE)) {
    int status = create(message, 0x00000010, CS);
    if (status == QV_NORMAL_COMPLETION)
      status = QV_Set_Value_From_String(id, 0x00000010, "ACR-NEMA 2.0");
    if (status != QV_NORMAL_COMPLETION) {
      logError("Error Coding recognition field: %s", QV_Error_Message(status));
      return QV_SYSTEM_ERROR;
    }
  }
  int status = create(message, 0x00000100, US);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_UShortInt(id, 0x00000100, message->command);
  if (status != QV_NORMAL_COMPLETION) {
    logError("Error Coding command field: %s", QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  if (SentRcvMsgObj* request = run.info->newRequest) {
    request->serviceNumber = context.serviceNumber;
  }
  {
    // Both names are copied, truncated to 64 characters, under the settings lock. Both must be set
    // for either attribute to be written.
    char initiator[65] = "", receiver[65] = "";
    {
      LockGuard settings(S.charParamSemaphore);
      std::snprintf(initiator, sizeof initiator, "%s",
                    qv::core::stringSetting(StringSetting::INITIATOR_NAME));
      std::snprintf(receiver, sizeof receiver, "%s",
                    qv::core::stringSetting(StringSetting::RECEIVER_NAME));
    }
    if (initiator[0] != '\0' && receiver[0] != '\0') {
      // Requests other than C-CANCEL put the initiator name in (0000,0200) and the receiver name
      // in (0000,0300). Responses and cancels swap the two.
      const bool ours = run.request && !run.cancel;
      status = create(message, 0x00000200, CS);
      if (status == QV_NORMAL_COMPLETION)
        status = QV_Set_Value_From_String(id, 0x00000200, ours ? initiator : receiver);
      if (status != QV_NORMAL_COMPLETION) {
        logError("Error Coding initiator field: %s", QV_Error_Message(status));
        return QV_SYSTEM_ERROR;
      }
      status = create(message, 0x00000300, CS);
      if (status == QV_NORMAL_COMPLETION)
        status = QV_Set_Value_From_String(id, 0x00000300, ours ? receiver : initiator);
      if (status != QV_NORMAL_COMPLETION) {
        logError("Error Coding receiver field: %s", QV_Error_Message(status));
        return QV_SYSTEM_ERROR;
      }
    }
  }
  if (rule.moveDestination && !hasValue(id, 0x00000600)) {
    logError("Required attribute (0000,%4.4X) missing", 0x0600);
    return QV_REQUIRED_ATTRIBUTE_MISSING;
  }
  // Priority 1 always gets (0000,0700); 2 and 3 get it only with their settings; 0 never does.
  const bool priority =
      rule.priority == 1 ||
      (rule.priority == 2 && qv::core::boolSetting(BoolSetting::SEND_ECHO_PRIORITY)) ||
      (rule.priority == 3 && qv::core::boolSetting(BoolSetting::SEND_RESPONSE_PRIORITY));
  if (priority) {
    status = create(message, 0x00000700, US);
    // The application's priority is kept. Otherwise 0 is stored.
    if (status == QV_NORMAL_COMPLETION && !hasValue(id, 0x00000700))
      status = QV_Set_Value_From_UShortInt(id, 0x00000700, 0);
    if (status != QV_NORMAL_COMPLETION) {
      logError("Error Coding priority field: %s", QV_Error_Message(status));
      return QV_SYSTEM_ERROR;
    }
  }
  (void)QV_Delete_Range(id, 0x00020000, 0x0002FFFF);
  // The data set type is 0x0000 when a data set follows and 0x0101 when none does. The same value
  // goes into info and into (0000,0800).
  run.info->dataSetType =
      run.info->restFollows || carriesDataSet(id, message, context.transferSyntax) ? 0x0000
                                                                                   : 0x0101;
  status = create(message, 0x00000800, US);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_UShortInt(id, 0x00000800, run.info->dataSetType);
  if (status != QV_NORMAL_COMPLETION) {
    logError("Error Coding dataset type field: %s", QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  // These attributes are never filled in here. When wanted, the application must have given them a
  // value.
  const struct {
    uint32_t tag;
    bool wanted;
  } required[] = {
      {0x00001000,
       rule.instanceWhenSetting && qv::core::boolSetting(BoolSetting::SEND_SOP_INSTANCE_UID)},
      {0x00001001, rule.requestedInstance},
      {0x00001002, rule.eventType},
      {0x00001008, rule.actionType},
  };
  for (const auto& row : required) {
    if (row.wanted && !hasValue(id, row.tag)) {
      logError("Required attribute (0000,%4.4X) missing", row.tag & 0xFFFF);
      return QV_REQUIRED_ATTRIBUTE_MISSING;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// The PDU buffer: the peer's maximum (with room for the PDU head) when it
// announced a smaller one; the data room of each PDV stays even.
int allocatePduBuffer(const SesObj& session, qv::network::PdvSendContext* context) {
  const uint32_t local = qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  const uint32_t peer = session.association != nullptr ? session.association->peerMaxPduLength : 0;
  uint64_t size = local;
  // Example: local 16384 and peer 4096 give 4102; 4102 - 12 = 4090 is even, so the size is kept.
  // Peer 4097 gives 4103, whose odd remainder of 4091 drops the size to 4102. The floor is
  // kPdvHeadRoom + 2.
  if (peer != 0 && peer < local - 6) size = uint64_t{peer} + 6;
  if (size < qv::network::kPdvHeadRoom + 2) size = qv::network::kPdvHeadRoom + 2;
  if (((size - qv::network::kPdvHeadRoom) & 1) != 0) --size;
  context->buffer = static_cast<uint8_t*>(QVI_Malloc(size));
  if (context->buffer == nullptr) {
    QVlog_Function(kSetMessage, QV_LOG_WARNING, "Unable to allocate PDU buffer of size: %ld",
                   static_cast<long>(size));
    return QV_SYSTEM_ERROR;
  }
  context->bufferSize = static_cast<int>(size);
  // An empty buffer: no PDV has been started, and all of it is free.
  context->writePos = context->pdvStart = context->buffer;
  context->remaining = context->bufferSize;
  context->pdvDataLength = 0;
  return QV_NORMAL_COMPLETION;
}

int lengthToEnd(int id, MsgObj* message, int syntax) {
  // With SEND_LENGTH_TO_END unset, (0000,0001) is neither created nor filled.
  if (!qv::core::boolSetting(BoolSetting::SEND_LENGTH_TO_END)) return QV_NORMAL_COMPLETION;
  if (create(message, 0x00000001, UL) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  uint32_t command = 0, data = 0;
  // The command length is measured from (0000,0002) in implicit little endian, and the data set in
  // the message's syntax. When either length cannot be computed, or is undefined, the attribute is
  // left without a value and the send goes on.
  if (QV_Get_Stream_Length(id, 0x00000002, 0x0000FFFF, &command, IMPLICIT_LITTLE_ENDIAN) != 1 ||
      QV_Get_Stream_Length(id, 0x00010000, 0xFFFFFFFF, &data, syntax) != 1 ||
      command == kUndefinedLength || data == kUndefinedLength) {
    return QV_NORMAL_COMPLETION;
  }
  const int status = QV_Set_Value_From_ULongInt(id, 0x00000001, command + data);
  if (status != QV_NORMAL_COMPLETION) {
    logError("Error Coding length to end field: %s", QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// The order of the steps matters. Message ID and responded ID come first, so the record and the
// response tie exist before the window and context are checked. The command group needs the chosen
// context. The buffer needs the session's PDU size. The length to end is computed last, once every
// command attribute is in place.
int setMessageSteps(SetMessageRun& run, const char* serviceName, qv::network::PdvSendContext* pdv) {
  MsgObj* message = run.message;
  const int assoc = run.session->associationId;
  run.rule = ruleFor(message->command);
  if (run.rule == nullptr) {
    logError("Assoc ID (%d): Msg ID (%d) Invalid Command Type (%.4X). Error %d (%s)", assoc, run.id,
             message->command, QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  run.request = !isResponse(message->command);
  run.cancel = message->command == kCCancelRq;
  // Only requests other than C-CANCEL become outstanding, so only they get a record.
  if (run.request && !run.cancel) {
    run.info->newRequest = newRecord();
    if (run.info->newRequest == nullptr) return QV_SYSTEM_ERROR;
  }
  int status = fillMessageId(run);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (!run.request || run.cancel) {
    status = fillRespondedId(run);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (run.request && !run.cancel) {
    status = windowCheck(run);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const ContextObj* context = nullptr;
  const ContextObj* carrier = nullptr;
  status = chooseContext(*run.session, *message, run.request && !run.cancel, serviceName,
                         run.request ? nullptr : run.info->answeredRequest, &context, &carrier);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = fillCommandGroup(run, *context);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The request records the carrier's context ID, which is the ID the response comes back on.
  if (SentRcvMsgObj* request = run.info->newRequest) {
    request->presentationContextID = static_cast<uint8_t>(carrier->contextID);
  }
  // The send context holds the session's slot rather than its value, so a failed write that clears
  // the association is seen by the session.
  pdv->assoc = &run.session->association;
  pdv->isDataSet = 0;
  pdv->presentationContextID = static_cast<uint8_t>(carrier->contextID);
  pdv->dataSetType = run.info->dataSetType;
  run.info->transferSyntax = context->transferSyntax;
  status = allocatePduBuffer(*run.session, pdv);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = lengthToEnd(run.id, message, context->transferSyntax);
  if (status != QV_NORMAL_COMPLETION) {
    // Setting the pointer to null after freeing stops the destructor from freeing the buffer a
    // second time.
    QVI_Free(pdv->buffer);
    pdv->buffer = nullptr;
  }
  return status;
}

}  // namespace

namespace qv::network {

int windowLimit(uint16_t negotiated) {
  // Example: kNoWindow gives 1, 0 gives 0 (no limit), and 5 gives 5.
  return negotiated == kNoWindow ? 1 : negotiated;
}

int NextMessageID() {
  // IDs run from 1 to 32000 and wrap. After 32000 the next is 1. The counter is touched only under
  // S.msgidSemaphore.
  LockGuard guard(S.msgidSemaphore);
  int next = S.nextDimseMessageId + 1;
  if (next > 32000) next = 1;
  S.nextDimseMessageId = next;
  return next;
}

PdvSendContext::~PdvSendContext() {
  // The send context owns its buffer, so any exit from a send frees it.
  QVI_Free(buffer);
}

int SetMessage(SesObj* session, int messageId, uint16_t, const char* serviceName,
               PdvSendContext* context, MessageSendInfo* info) {
  MsgObj* message = QVI_FindMsgObj(messageId);
  // The ID must name a message object; any other kind of object is refused.
  if (message == nullptr || message->kind != kMessageObject) return QV_INVALID_MESSAGE_ID;
  SetMessageRun run{session, messageId, message, info};
  const int status = setMessageSteps(run, serviceName, context);
  // On failure the new request's record goes back to its pool, so no half-built outstanding
  // request remains. On success it stays in info for the caller.
  if (status != QV_NORMAL_COMPLETION && info->newRequest != nullptr) {
    QVI_PoolFree(&qv::core::pool(PoolId::SentRcvMsgObj), info->newRequest);
    info->newRequest = nullptr;
  }
  return status;
}

}  // namespace qv::network
