// Sending a C-STORE-RQ from an application's stream without holding its
// data set: the Part 10 stream is parsed only up to SOP Instance UID
// (0008,0018), which gives the command's class and instance; those
// attributes are encoded, and the rest of the stream goes into PDVs as the
// application hands it over (blocks of LARGE_DATA_SIZE or more straight from
// the application's memory, smaller ones gathered in the work buffer).
//
// The application's callback (a ValueCallback) is called with tag -1 and
// request 300 for the next block while the head is read, then once with
// request 307 and *length set to the stream offset where the unparsed rest
// begins, then with 300 until it marks a block as the last.
//
// The bytes are sent as they are in the stream, so the context must carry
// the stream's own syntax.  A deflated stream cannot be sent this way (its
// rest is compressed as one stream with the head): it is refused before
// anything is sent.  The group length of group 0008, which the head cuts,
// is not sent.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/services.h"
#include "core/state.h"
#include "dictionary/transfer_syntax.h"
#include "network/dimse.h"
#include "network/service_lists.h"
#include "network/sessions.h"
#include "qv3msg.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"

namespace {

constexpr const char* kSendName = "SendMessageFromCallback";
constexpr const char* kStreamName = "SendMessageFromCallbackToStream";
constexpr uint32_t kHeadStopTag = 0x00080019;
constexpr uint32_t kCutGroupLength = 0x00080000;
constexpr uint16_t kCStoreRequest = 0x0001;

// What the adapter needs to call the application.
struct SendCallbackInfo {
  int assocID;
  int fileID;
  uint32_t dataOffset;
  int requestCode;
  void* userData;
  ValueCallback callback;
  int restFailed;  // the raw phase failed (the caller gets 4079)
};

int SendCallbackAdapter(char*, void* userInfo, uint32_t* dataLength, void** data, int firstCall,
                        int* lastBlock) {
  auto* info = static_cast<SendCallbackInfo*>(userInfo);
  if (info == nullptr || info->callback == nullptr) return QV_CALLBACK_PARAMETER_ERROR;
  uint32_t length = info->requestCode == QV_CALLBACK_GIVE_DATA_FROM ? info->dataOffset : 0;
  const int status = info->callback(info->assocID, 0xFFFFFFFF, info->userData, info->requestCode,
                                    &length, data, firstCall, lastBlock);
  *dataLength = length;
  return status;
}

// The raw phase: the stream's bytes from the data offset on.
int streamRest(void* context, StreamWriteContext* output) {
  auto* info = static_cast<SendCallbackInfo*>(context);
  const auto large =
      static_cast<uint32_t>(qv::core::intSetting(qv::core::IntSetting::LARGE_DATA_SIZE));
  info->requestCode = QV_CALLBACK_GIVE_DATA_FROM;
  for (;;) {
    uint32_t length = 0;
    void* data = nullptr;
    int last = 0;
    int status = SendCallbackAdapter(nullptr, info, &length, &data, 0, &last);
    info->requestCode = QV_CALLBACK_GIVE_DATA;
    if (status == 1 && length > 0 && data == nullptr) status = QV_CALLBACK_PARAMETER_ERROR;
    if (status != 1) {
      QVlog_Function(kStreamName, QV_LOG_ERROR,
                     "SendMessageFromCallbackToStream failed. Error %d (%s)", status,
                     QV_Error_Message(status));
      info->restFailed = 1;
      return status;
    }
    if (length >= large) {
      status = QVI_FlushStreamBuffer(output, data, length, 0, 0);
    } else if (length > 0) {
      status = qv::streams::putBytes(output, data, length);
    }
    if (status != QV_NORMAL_COMPLETION) {
      QVlog_Function(kStreamName, QV_LOG_ERROR,
                     "SendMessageFromCallbackToStream failed to stream buffer. Error %d (%s)",
                     status, QV_Error_Message(status));
      info->restFailed = 1;
      return status;
    }
    if (last != 0) return QV_NORMAL_COMPLETION;
  }
}

int echoApplication() {
  if (qv::core::S.echoApplicationNotRegistered) (void)QV_Register_Application(nullptr, nullptr);
  return qv::core::S.echoApplicationID;
}

void logStep(const char* text, int status) {
  QVlog_Function(kSendName, QV_LOG_ERROR, text, status, QV_Error_Message(status));
}

// A text attribute, or the empty text.
void readText(int id, uint32_t tag, char (&out)[65], const char* failure) {
  out[0] = '\0';
  const int status = QV_Get_Value_To_String(id, tag, sizeof out, out);
  if (status != QV_NORMAL_COMPLETION) {
    out[0] = '\0';
    if (failure != nullptr) logStep(failure, status);
  }
}

int streamSyntax(int fileId) {
  int syntax = 0;
  int status = QV_Get_Message_Transfer_Syntax(fileId, &syntax);
  if (status == QV_NORMAL_COMPLETION && syntax != 0) return syntax;
  char uid[65] = "";
  status = QV_Get_Value_To_String(fileId, 0x00020010, sizeof uid, uid);
  if (status != QV_NORMAL_COMPLETION) {
    logStep("Get TRANSFER_SYNTAX failed. Error %d (%s)", status);
    return 0;
  }
  status = QVI_ConvertSyntaxToEnum(uid, &syntax);
  if (status != QV_NORMAL_COMPLETION) {
    logStep("QVI_ConvertSyntaxToEnum failed. Error %d (%s)", status);
    return 0;
  }
  return syntax;
}

// The first service of the association's list with a context for the
// syntax.
const SopObj* firstServiceFor(const SesObj& session, int syntax) {
  const ServListObj* list = session.serviceList;
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    const SopObj* service = list->entries[i].service;
    if (service == nullptr) continue;
    for (int c = 0; c < session.validContextCount; ++c) {
      const ContextObj* context = session.validContexts[c];
      if (context != nullptr && context->serviceNumber == service->number &&
          context->transferSyntax == syntax) {
        return service;
      }
    }
  }
  return nullptr;
}

// Names the message's service: the given one, else the class's, else the
// first of the association with a context for the syntax.
int chooseService(const SesObj& session, int messageId, const char* serviceName,
                  const char* classUid, int syntax) {
  const SopObj* service = nullptr;
  if (serviceName != nullptr) {
    service = QVI_FindServiceByName(serviceName);
    // A run-time service of the association's list names its class.
    const ServiceEntry* entry =
        service == nullptr ? findEntryByName(session.serviceList, serviceName) : nullptr;
    if (entry != nullptr) service = entry->service;
  } else {
    char name[65] = "";
    if (classUid[0] != '\0' &&
        QV_Get_Quorra_Service(classUid, name, sizeof name) == QV_NORMAL_COMPLETION) {
      service = QVI_FindServiceByName(name);
    }
    if (service == nullptr) service = firstServiceFor(session, syntax);
  }
  if (service == nullptr) {
    QVlog_Function(kSendName, QV_LOG_ERROR, "Acceptable service not found for session [%d].",
                   session.associationId);
    return QV_UNKNOWN_SERVICE;
  }
  return QV_Set_Service_Command(messageId, service->name, kCStoreRequest);
}

// Reads the head of the stream into a message ready to send; *syntax is
// the stream's syntax.
int prepareMessage(SesObj* session, const char* serviceName, int fileId, SendCallbackInfo* info) {
  int status = QV_Open_File_Upto_Tag(echoApplication(), fileId, info, kHeadStopTag,
                                     &info->dataOffset, SendCallbackAdapter);
  if (status != QV_NORMAL_COMPLETION) {
    logStep("QV_Open_File_Upto_Tag failed. Error %d (%s)", status);
    return status;
  }
  char classUid[65];
  char instanceUid[65];
  readText(fileId, 0x00020002, classUid, nullptr);
  readText(fileId, 0x00020003, instanceUid,
           "Get QV_ATT_MEDIA_STORAGE_SOP_INSTANCE_UID failed. Error %d (%s)");
  const int syntax = streamSyntax(fileId);
  if (syntax == 0) return QV_INVALID_TRANSFER_SYNTAX;
  if (syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
    QVlog_Function(kSendName, QV_LOG_ERROR,
                   "A deflated data set cannot be sent from a stream. Error %d (%s)",
                   QV_INVALID_TRANSFER_SYNTAX, QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  status = QV_File_To_Message(fileId);
  if (status != QV_NORMAL_COMPLETION) {
    logStep("QV_File_To_Message failed. Error %d (%s)", status);
    return status;
  }
  if (classUid[0] == '\0') {
    readText(fileId, 0x00080016, classUid, "Get QV_ATT_SOP_CLASS_UID failed. Error %d (%s)");
  }
  if (instanceUid[0] == '\0') {
    readText(fileId, 0x00080018, instanceUid, "Get QV_ATT_SOP_INSTANCE_UID failed. Error %d (%s)");
  }
  if (classUid[0] != '\0' &&
      (status = QV_Set_Value_From_String(fileId, 0x00000002, classUid)) != QV_NORMAL_COMPLETION) {
    logStep("Set QV_ATT_AFFECTED_SOP_CLASS_UID failed. Error %d (%s)", status);
  }
  if (instanceUid[0] != '\0' && (status = QV_Set_Value_From_String(
                                     fileId, 0x00001000, instanceUid)) != QV_NORMAL_COMPLETION) {
    logStep("Set QV_ATT_AFFECTED_SOP_INSTANCE_UID failed. Error %d (%s)", status);
  }
  // Its value would count only the head of the group.
  (void)QV_Delete_Attribute(fileId, kCutGroupLength);
  status = QV_Set_Message_Transfer_Syntax(fileId, syntax);
  if (status != QV_NORMAL_COMPLETION) {
    logStep("QV_Set_Message_Transfer_Syntax failed. Error %d (%s)", status);
  }
  return chooseService(*session, fileId, serviceName, classUid, syntax);
}

// Sends the stream as a C-STORE-RQ with the given status; *holder becomes
// NULL when the send ended the session.
int SendMessageFromCallback(SesObj** holder, uint16_t status, const char* serviceName,
                            const char* fileName, void* userData, ValueCallback callback) {
  SesObj* session = *holder;
  if (session->requestPending != 0) return QV_STATE_MACHINE_ERROR;
  int fileId = -1;
  int result = QV_Create_Empty_File(&fileId, fileName != nullptr ? fileName : "");
  if (result != QV_NORMAL_COMPLETION) {
    logStep("QV_Create_Empty_File failed. Error %d (%s)", result);
    return result;
  }
  SendCallbackInfo info{
      session->associationId, fileId, 0, QV_CALLBACK_GIVE_DATA, userData, callback, 0};
  result = prepareMessage(session, serviceName, fileId, &info);
  if (result == QV_NORMAL_COMPLETION) {
    result = qv::network::SetStatusElement(kSendName, fileId, status);
  }
  if (result == QV_NORMAL_COMPLETION) {
    const qv::network::DataSetRest rest{streamRest, &info};
    result = qv::network::SendMessageTo(holder, fileId, status, serviceName, &rest);
    if (result != QV_NORMAL_COMPLETION && result != QV_ASSOCIATION_ABORTED && info.restFailed) {
      result = QV_SYSTEM_ERROR;
    }
  }
  QV_Free_Message(&fileId);
  return result;
}

int sendFromStream(const char* function, int associationId, uint16_t status,
                   const char* serviceName, const char* fileName, void* userData,
                   ValueCallback callback) {
  int found = 0;
  SesObj* session = qv::network::FindBusySession(function, associationId, &found);
  if (session == nullptr) return found;
  const int result =
      SendMessageFromCallback(&session, status, serviceName, fileName, userData, callback);
  if (result == QV_ASSOCIATION_ABORTED) return result;
  return qv::network::EndSend(function, associationId, session, result);
}

int QVI_Send_Request(int associationId, const char* serviceName, const char* fileName,
                     void* userData, ValueCallback callback) {
  if (callback == nullptr) {
    QVlog_Function("QVI_Send_Request", QV_LOG_ERROR, "Invalid user callback function");
    return QV_NULL_POINTER_PARAMETER;
  }
  return sendFromStream("QVI_Send_Request", associationId, 0, serviceName, fileName, userData,
                        callback);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Send_Request(int associationId, const char* fileName,
                                                void* userData, ValueCallback callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_Send_Request(associationId, nullptr, fileName, userData, callback);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Send_Request_For_Service(int associationId,
                                                            const char* serviceName,
                                                            const char* fileName, void* userData,
                                                            ValueCallback callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  return QVI_Send_Request(associationId, serviceName, fileName, userData, callback);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Send_Response(int associationId, uint16_t status,
                                                 const char* fileName, void* userData,
                                                 ValueCallback callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (callback == nullptr) return QV_NULL_POINTER_PARAMETER;
  return sendFromStream("QV_Send_Response", associationId, status, nullptr, fileName, userData,
                        callback);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
