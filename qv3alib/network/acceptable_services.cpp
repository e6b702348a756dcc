// What the application may ask about the accepted contexts of an
// association: the acceptable services one by one and the extended
// negotiation of a service.  The parameters are read under the session
// lock (another thread's first send frees them); what is handed out is
// copied under it.
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/services.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_parameters.h"
#include "network/bounded_text.h"
#include "network/dimse.h"
#include "network/sessions.h"
#include "qv3msg.h"

using qv::network::copyBoundedText;
using qv::network::SessionQuery;

namespace {

// Function name used in this file's log messages.
constexpr const char* kName = "GetNextAcceptableService";
// Capacity of info->Related. Related classes beyond it are counted but not copied.
constexpr int kRelatedEntries = 10;

// The role of the local application from the reply's role bytes.
int localRole(const PresentationContextSlot& slot, bool requester) {
  // For a requester, role bytes scu 0 and scp 1 give 1, and any other combination gives 0. For an
  // acceptor, the same bytes give 0 and the others give 1. Both bytes set to 1 give 2 either way.
  const int scu = slot.scuRole;
  const int scp = slot.scpRole;
  if (scu == 1 && scp == 1) return 2;
  if (requester) {
    if (scu == 0 && scp == 1) return 1;
    return 0;
  }
  if (scu == 0 && scp == 1) return 0;
  return 1;
}

// Fills the info from an accepted slot of a known service: 1 or 4079.
StatusCode describe(const PresentationContextSlot& slot, const SopObj& service, bool requester,
                    ServiceInfo* info) {
  info->PresentationContextID = slot.presentationContextID;
  // The length is measured before copying. A name of sizeof ServiceName characters or longer still
  // fills the info, but it makes the result QV_SYSTEM_ERROR.
  const bool nameFits = std::strlen(service.name) < sizeof info->ServiceName;
  copyBoundedText(info->ServiceName, service.name);
  copyBoundedText(info->AbstractSyntaxUID, slot.abstractSyntaxUID);
  // The UID is copied locally because QVI_ConvertSyntaxToEnum trims trailing blanks in place and
  // the slot is const.
  char uid[sizeof slot.acceptedSyntaxUID];
  std::memcpy(uid, slot.acceptedSyntaxUID, sizeof uid);
  int syntax = 0;
  // On this failure the info already holds the context ID and the names, yet the status is
  // QV_SYSTEM_ERROR.
  if (QVI_ConvertSyntaxToEnum(uid, &syntax) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kName, QV_LOG_ERROR, "INVALID TRANSFER SYNTAX FOUND: %s",
                   slot.acceptedSyntaxUID);
    return QV_SYSTEM_ERROR;
  }
  info->Syntax = static_cast<TransferSyntax>(syntax);
  info->Role = localRole(slot, requester);
  copyBoundedText(info->ServiceClassUID, slot.serviceClassUID);
  // The full count is reported even above kRelatedEntries, so readers of Related must stop at 10.
  info->RelatedCount = slot.relatedGeneralCount;
  if (slot.relatedGeneralCount > kRelatedEntries) {
    QVlog_Function(kName, QV_LOG_WARNING,
                   "ServiceInfo structure not large enough to hold all related sop classes.");
  }
  for (int r = 0; r < slot.relatedGeneralCount && r < kRelatedEntries; ++r) {
    copyBoundedText(info->Related[r].SOPClassUID, slot.relatedGeneralUIDs[r]);
    const SopObj* related = QVI_FindServiceByUID(slot.relatedGeneralUIDs[r]);
    // A related class the library does not know gets an empty service name.
    copyBoundedText(info->Related[r].ServiceName, related != nullptr ? related->name : "");
  }
  return nameFits ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
}

StatusCode GetNextAcceptableService(int associationId, ServiceInfo* info, bool first) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (info == nullptr) return QV_NULL_POINTER_PARAMETER;
  SessionQuery query(associationId);
  SesObj* session = query.session();
  if (session == nullptr) return QV_INVALID_ASSOCIATION_ID;
  // info is cleared only after the association is found, so the earlier failures leave it
  // untouched.
  std::memset(info, 0, sizeof *info);
  AssocParmsObj* parameters = session->parms;
  if (parameters == nullptr) return QV_STATE_MACHINE_ERROR;
  // The cursor lives in the association's parameters, so all callers walking one association share
  // a single position. A first call restarts it.
  if (first) parameters->acceptableServiceCursor = 0;
  while (parameters->acceptableServiceCursor < parameters->presentationContextCount) {
    // The cursor advances before the slot is checked, so a slot that fails in describe is not
    // returned again by the next call.
    const PresentationContextSlot& slot =
        parameters->presentationContexts[parameters->acceptableServiceCursor++];
    // Empty slots (services without a usable syntax) are passed over: the
    // contexts after them were proposed and may be accepted.
    if (slot.presentationContextID == 0 || slot.result != 0) continue;
    const SopObj* service =
        slot.service != nullptr ? slot.service : QVI_FindServiceByUID(slot.abstractSyntaxUID);
    // An accepted context whose service is unknown is skipped.
    if (service == nullptr) continue;
    return describe(slot, *service, session->isRequester != 0, info);
  }
  // Once the cursor reaches the count, every later next call returns this until a first call
  // resets it.
  return QV_END_OF_LIST;
}

// The first slot walked whose abstract syntax is the service's SOP class.
PresentationContextSlot* slotOf(AssocParmsObj& parameters, const SopObj& service) {
  // Unlike the walk above, this search does not check the result byte, so it can return a context
  // that was not accepted. A service with a null uid matches slots whose abstract syntax is empty.
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    if (slot.presentationContextID == 0) continue;
    if (std::strcmp(slot.abstractSyntaxUID, service.uid != nullptr ? service.uid : "") == 0) {
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_First_Acceptable_Service(int associationId,
                                                                ServiceInfo* info) try {
  const qv::core::LibraryCall libraryCall;
  return GetNextAcceptableService(associationId, info, true);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_Acceptable_Service(int associationId,
                                                               ServiceInfo* info) try {
  const qv::core::LibraryCall libraryCall;
  return GetNextAcceptableService(associationId, info, false);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Negotiation_Info_For_Association(int associationId,
                                                                        const char* serviceName,
                                                                        const void* bytes,
                                                                        int length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr || bytes == nullptr) return QV_NULL_POINTER_PARAMETER;
  SessionQuery query(associationId);
  SesObj* session = query.session();
  if (session == nullptr) return QV_INVALID_ASSOCIATION_ID;
  AssocParmsObj* parameters = session->parms;
  // Negotiation data can be set only while a request is pending on the association.
  if (parameters == nullptr || session->requestPending == 0) return QV_NO_REQUEST_PENDING;
  // The range check keeps the length within the 16-bit slot fields.
  if (length < 0 || length > 0xFFFF) return QV_VALUE_OUT_OF_RANGE;
  for (int i = 0; i < parameters->presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters->presentationContexts[i];
    // Only an accepted slot that already has a negotiation buffer can take new data. The first
    // such slot whose service name matches exactly, with case, is used.
    if (slot.presentationContextID == 0 || slot.extNegData == nullptr || slot.result != 0) continue;
    const SopObj* service =
        slot.service != nullptr ? slot.service : QVI_FindServiceByUID(slot.abstractSyntaxUID);
    if (service == nullptr || std::strcmp(service->name, serviceName) != 0) continue;
    if (!qv::network::copyOwnedBytes(slot.extNegData, static_cast<const uint8_t*>(bytes),
                                     static_cast<uint32_t>(length))) {
      // After a failed copy both lengths are zero, so QV_Get_Negotiation_Info reports no data for
      // this slot.
      slot.extNegLength = slot.extNegCapacity = 0;
      return QV_SYSTEM_ERROR;
    }
    slot.extNegLength = slot.extNegCapacity = static_cast<uint16_t>(length);
    slot.extNegSetForAssociation = 1;
    return QV_NORMAL_COMPLETION;
  }
  return QV_UNKNOWN_SERVICE;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Negotiation_Info(int associationId, const char* serviceName,
                                                        const void** bytes, int* length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr || bytes == nullptr || length == nullptr)
    return QV_NULL_POINTER_PARAMETER;
  SessionQuery query(associationId);
  SesObj* session = query.session();
  if (session == nullptr) return QV_INVALID_ASSOCIATION_ID;
  AssocParmsObj* parameters = session->parms;
  if (parameters == nullptr) return QV_EXT_INFO_UNAVAILABLE;
  // The service is found by name and then its slot by UID, so a known service with no proposed
  // context gives QV_EXT_INFO_UNAVAILABLE.
  const SopObj* service = QVI_FindServiceByName(serviceName);
  if (service == nullptr) return QV_UNKNOWN_SERVICE;
  const PresentationContextSlot* slot = slotOf(*parameters, *service);
  if (slot == nullptr || slot->extNegData == nullptr || slot->extNegLength == 0)
    return QV_EXT_INFO_UNAVAILABLE;
  *bytes = slot->extNegData;
  *length = slot->extNegLength;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The META service of the context the newest received request came on.
extern "C" QV_EXPORT StatusCode QV_Get_Meta_ServiceName(int associationId, char* buffer,
                                                        int bufferLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The association is checked before the buffer, so a bad ID is reported even when buffer is
  // null.
  SessionQuery query(associationId);
  SesObj* session = query.session();
  if (session == nullptr) return QV_INVALID_ASSOCIATION_ID;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (bufferLength <= 0) return QV_BUFFER_TOO_SMALL;
  const CObList* received = session->receivedMessages;
  // The tail of the list is the newest received message, and its context ID selects the entry
  // below.
  if (received == nullptr || received->tail == nullptr) return QV_NOT_FOUND;
  const auto* request = static_cast<const SentRcvMsgObj*>(received->tail->data);
  for (int i = 0; i < session->validContextCount; ++i) {
    const ContextObj* entry = session->validContexts[i];
    if (entry == nullptr || entry->contextID != request->presentationContextID) continue;
    // The first context with a matching ID decides the result. If it is not a META member, the
    // search ends with QV_NOT_META_SOP.
    if (entry->metaMember == 0) return QV_NOT_META_SOP;
    const SopObj* meta = QVI_FindServiceByNumber(entry->serviceNumber);
    if (meta == nullptr) return QV_NOT_FOUND;
    // The buffer needs room for the name plus its NUL, so a 10-character name needs bufferLength
    // 11 or more.
    if (static_cast<std::size_t>(bufferLength) <= std::strlen(meta->name))
      return QV_BUFFER_TOO_SMALL;
    std::strcpy(buffer, meta->name);
    return QV_NORMAL_COMPLETION;
  }
  // No valid context carries the request's context ID.
  return QV_NOT_FOUND;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
