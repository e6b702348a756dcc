// The upper-layer PDUs: A-ASSOCIATE-RQ and -AC built from the association
// parameters, serialised, parsed with every bound checked and copied back
// into the parameters; the four ten-byte PDUs; the P-DATA-TF head.
//
// Every length and number on the wire is big-endian.  A parsed record never
// refers outside the PDU bytes it was given: each field is bounded by its
// sub-item, each sub-item by its item and each item by the PDU.
#pragma once

#include <cstdint>

#include "network/association_parameters.h"

struct AssocObj;

namespace qv::network {

constexpr int kMaxPresentationContexts = 128;
constexpr int kMaxTransferSyntaxes = 26;
constexpr int kMaxSubItems = 128;               // of each kind 54H, 56H and 57H
constexpr int kMaxRelatedUidsBuilt = 10;        // related general SOP classes sent per 57H
constexpr int kMaxRelatedUidsKept = 9;          // ... and kept per 57H received
constexpr uint32_t kFixedAssociateLength = 68;  // the PDU length of the fixed part
constexpr uint32_t kMaxItemLength = 0xFFFF;

enum PduType : uint8_t {
  kAssociateRQ = 1,
  kAssociateAC = 2,
  kAssociateRJ = 3,
  kPDataTF = 4,
  kReleaseRQ = 5,
  kReleaseRP = 6,
  kAbort = 7,
};

// Statuses of this layer (the upper layer's numbers).
enum PduStatus : int {
  kPduOk = 1,
  kPduUnknownType = -1990,
  kPduNoMemory = -1994,
  kPduDeformed = -1998,  // also: building an item or sub-item over 65535 bytes
};

// A UID or name as it stands in the PDU (at most 64 characters kept).
struct PduText {
  uint16_t length;
  char text[kUidCapacity + 1];
};

struct PresentationContextItem {
  uint8_t itemType;  // 20H or 21H
  uint16_t itemLength;
  uint8_t contextId;
  uint8_t reserved5;
  uint8_t result;
  uint8_t reserved7;
  int abstractSyntaxCount;  // 30H sub-items seen (0 or 1)
  PduText abstractSyntax;
  int transferSyntaxCount;  // 40H sub-items kept (at most 26)
  int transferSyntaxesSeen;
  PduText transferSyntaxes[kMaxTransferSyntaxes];
};

struct RoleSelectionItem {
  uint16_t itemLength;
  PduText sopClass;
  uint8_t scuRole;
  uint8_t scpRole;
};

struct ExtendedNegotiationItem {
  uint16_t itemLength;
  PduText sopClass;
  uint16_t infoLength;
  const uint8_t* info;  // inside the received PDU, or the sender's buffer
};

struct CommonExtendedNegotiationItem {
  uint16_t itemLength;
  PduText sopClass;
  PduText serviceClass;
  uint16_t relatedLength;
  int relatedCount;
  PduText related[kMaxRelatedUidsBuilt];
};

// The decoded A-ASSOCIATE-RQ or -AC (pool AssocReqObj), taken for one build
// or parse and returned right after.
struct AssocReqObj {
  uint8_t pduType;
  uint8_t reservedByte;
  uint32_t pduLength;
  uint16_t protocolVersion;
  uint8_t reserved8to9[2];
  char calledAETitle[kAETitleCapacity + 1];
  char callingAETitle[kAETitleCapacity + 1];
  uint8_t reserved42to73[32];

  int applicationContextCount;
  PduText applicationContext;

  int presentationContextCount;  // kept (at most 128)
  int presentationContextsSeen;
  PresentationContextItem contexts[kMaxPresentationContexts];

  int userInfoCount;
  uint16_t userInfoLength;
  int maxLengthCount;
  uint32_t maxLength;
  int implementationClassCount;
  PduText implementationClass;
  int versionNameCount;
  PduText versionName;
  int windowCount;
  uint16_t maxOpsInvoked;
  uint16_t maxOpsPerformed;

  int roleCount;
  int rolesSeen;
  RoleSelectionItem roles[kMaxSubItems];
  int extNegCount;
  int extNegSeen;
  ExtendedNegotiationItem extNeg[kMaxSubItems];
  int commonExtNegCount;
  int commonExtNegSeen;
  CommonExtendedNegotiationItem commonExtNeg[kMaxSubItems];

  // 58H: user identity request (fields inside the PDU or the parameters).
  uint16_t identityLength;  // non-zero when present
  uint8_t identityType;
  uint8_t positiveResponseRequested;
  uint16_t primaryLength;
  const uint8_t* primary;
  uint16_t secondaryLength;
  const uint8_t* secondary;
  // 59H: user identity response.
  uint16_t responseItemLength;  // non-zero when present
  uint16_t responseLength;
  const uint8_t* response;
};

// The ten-byte PDUs.
struct ShortPdu {
  uint8_t type;
  uint8_t bytes6to9[4];
};

// The twelve-byte head of a P-DATA-TF holding one PDV.
struct PdataHead {
  uint32_t pduLength;
  uint32_t pdvLength;
  uint8_t contextId;
  uint8_t controlHeader;
};

constexpr int kShortPduBytes = 10;
constexpr int kPdataHeadBytes = 12;

// Clears the counts and single fields of a record (the arrays are written
// before they are counted) and gives it a PDU type.
void resetAssociateRecord(AssocReqObj& record, int kind);
// The pool record: a zeroed AssocReqObj, or NULL without memory.
AssocReqObj* newAssociateRecord();
void freeAssociateRecord(AssocReqObj*& record);

// Reads a 16- or 32-bit big-endian number.
inline uint16_t readBig16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t readBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void writeBig16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
inline void writeBig32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Copies a received A-ASSOCIATE-RQ (kind 1) or -AC (kind 2) into the
// parameters; `peerMaxPduLength` (when given) receives the 51H value.
[[nodiscard]] int copyOutAssociate(const AssocReqObj& record, int kind, AssocParmsObj& parameters,
                                   uint32_t* peerMaxPduLength);

}  // namespace qv::network

using AssocReqObj = qv::network::AssocReqObj;

// Fills the record from the parameters (kind 1 RQ, 2 AC) and sets its PDU
// length.  1, or -1998 when an item or sub-item would pass 65535 bytes (an
// E line says which; nothing may be sent then).
[[nodiscard]] int Build_Associate_PDU(const AssocParmsObj* parameters, int kind,
                                      AssocReqObj* record);
// Writes the wire bytes into a buffer of PDU length + 6 bytes.
void Serialize_Associate_PDU(const AssocReqObj* record, const AssocParmsObj* parameters,
                             uint8_t* buffer);
// Parses an A-ASSOCIATE-RQ or -AC starting with its 6-byte head; `bytesHeld`
// is how many bytes the buffer holds.  1, -1998 deformed, -1990 unknown type.
[[nodiscard]] int QVI_parseAssociate(const uint8_t* pdu, uint64_t bytesHeld, AssocReqObj* record);
// Parses the PDU held in the association's buffer and copies it into the
// parameters.  1, -1994, or the parser's status.
[[nodiscard]] int Retrieve_Associate_Info(int pduType, AssocObj* association,
                                          AssocParmsObj* parameters);

void Build_Associate_RJ_PDU(int result, int source, int reason, qv::network::ShortPdu* pdu);
void Build_Release_RQ_PDU(qv::network::ShortPdu* pdu);
void Build_Release_RP_PDU(qv::network::ShortPdu* pdu);
void Build_Abort_PDU(int source, int reason, qv::network::ShortPdu* pdu);
void Serialize_Short_PDU(const qv::network::ShortPdu* pdu, uint8_t* buffer);
void Build_Pdata_Head(uint32_t dataLength, int isDataSet, int contextId, int isLast,
                      qv::network::PdataHead* head);
void Serialize_Pdata_Head(const qv::network::PdataHead* head, uint8_t* buffer);
const char* PDU_type_name(int pduType);
