// The association parameters record: everything an A-ASSOCIATE-RQ or -AC
// carries, the A-ASSOCIATE-RJ codes and the presentation addresses.  The
// requester fills it before the request goes out and reads the answer from
// it; the acceptor reads the request from it and writes its answer into it;
// the PDU builder reads it and the copy-out of a received PDU writes it.
//
// Texts are NUL-terminated within their fields.  Every owned buffer (the
// slot array, each slot's proposed syntaxes, extended negotiation bytes and
// related UIDs, the three user identity buffers) comes from QVI_Malloc and
// is freed by the record's owner, normally through
// qv::network::freeAssociationParameters.
#pragma once

#include <cstdint>

namespace qv::network {

constexpr int kUidCapacity = 64;      // characters of a UID
constexpr int kAETitleCapacity = 16;  // characters of an AE title
constexpr int kVersionNameCapacity = 16;
constexpr uint16_t kNoWindow = 0xFFFF;  // no asynchronous operations window
constexpr uint8_t kNoRole = 255;        // no SCP/SCU role selection
constexpr uint8_t kNoAnswer = 221;      // the A-ASSOCIATE-AC did not answer the context

}  // namespace qv::network

struct TransferSyntaxEntry {
  char uid[68];
  int transferSyntax;  // the TransferSyntax of uid, set for received requests
};

struct SopObj;
struct ServiceEntry;

struct PresentationContextSlot {
  uint8_t presentationContextID;  // odd, 1 to 255; 0 marks an empty slot
  char abstractSyntaxUID[68];
  // The service the context was proposed or accepted for; NULL: the one
  // whose SOP class UID is abstractSyntaxUID.
  const SopObj* service;
  // The service-list entry that proposed or accepted it (NULL: not known).
  const ServiceEntry* entry;
  int proposedSyntaxCount;
  TransferSyntaxEntry* proposedSyntaxes;
  uint8_t result;  // 0 accepted, 1 user, 2 no reason, 3 abstract, 4 transfer; 221 no answer
  char acceptedSyntaxUID[68];
  int acceptedSyntax;
  uint16_t extNegLength;
  uint16_t extNegCapacity;
  uint8_t* extNegData;
  int extNegSetForAssociation;
  uint8_t scuRole;  // 0 or 1; 255 none
  uint8_t scpRole;
  char serviceClassUID[68];
  int relatedGeneralCount;
  char (*relatedGeneralUIDs)[68];
};

struct AssocParmsObj {
  char calledAETitle[20];
  char callingAETitle[20];
  char applicationContextName[68];
  uint16_t protocolVersion;
  int presentationContextCount;
  PresentationContextSlot* presentationContexts;
  int acceptableServiceCursor;
  uint32_t maxPduLength;
  char implementationClassUID[68];
  char remoteImplementationClassUID[68];
  char implementationVersionName[20];
  char remoteImplementationVersionName[20];
  uint16_t maxOpsInvoked;  // 0xFFFF: no window sub-item
  uint16_t maxOpsPerformed;
  uint16_t rejectResult;
  uint16_t rejectSource;
  uint16_t rejectReason;
  char callingHostName[40];
  char callingPortText[8];
  char remoteAddressText[72];
  char calledHostName[40];
  char calledPortText[10];
  int userIdentityType;  // 0: no user identity negotiation
  uint8_t positiveResponseRequested;
  uint8_t* primaryField;
  uint16_t primaryFieldLength;
  uint8_t* secondaryField;
  uint16_t secondaryFieldLength;
  uint8_t* serverResponse;
  uint16_t serverResponseLength;
  int sendServerResponse;
  int serverResponseReceived;
};

// Typed pool of the record: a zero-filled record, or NULL without memory.
AssocParmsObj* QVI_allocAssocParmsObj();
// Returns the record alone to its pool (what it owns is the caller's).
void QVI_freeAssocParmsObj(AssocParmsObj* parameters);

namespace qv::network {

// A new record with both window fields at kNoWindow; NULL without memory.
AssocParmsObj* newAssociationParameters();
// Frees everything the record owns, then the record; sets the pointer to NULL.
void freeAssociationParameters(AssocParmsObj*& parameters);
// Frees the slot array and everything the slots own; the count becomes 0.
void freePresentationContexts(AssocParmsObj& parameters);
// A new slot array of `count` empty slots (roles kNoRole); false without
// memory (the record then has none).  The old array is freed first.
[[nodiscard]] bool allocatePresentationContexts(AssocParmsObj& parameters, int count);
// Copies `length` bytes into a new owned buffer; false without memory.
[[nodiscard]] bool copyOwnedBytes(uint8_t*& target, const uint8_t* bytes, uint32_t length);

}  // namespace qv::network
