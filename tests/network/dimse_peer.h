// Pieces of the DIMSE message tests: command sets and data sets built byte
// by byte (so that a test can break any rule), P-DATA-TF PDUs of them, and
// an association to the scripted peer entered as a session with its
// accepted contexts.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/identifiers.h"
#include "core/memory.h"
#include "core/services.h"
#include "network/association_records.h"
#include "network/network_fixture.h"
#include "network/peer_support.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "support/pdu_bytes.h"

namespace qv::test::dimse {

using pdu::Bytes;
using pdu::operator+;

inline Bytes le16(unsigned v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// One implicit VR little endian element.
inline Bytes element(uint32_t tag, const Bytes& value) {
  return le16(tag >> 16) + le16(tag & 0xFFFF) + le32(static_cast<uint32_t>(value.size())) + value;
}
// A text value padded to even length (UIDs with NUL, others with a space).
inline Bytes textValue(const std::string& s, char pad = '\0') {
  Bytes out(s.begin(), s.end());
  if (out.size() % 2 != 0) out.push_back(static_cast<uint8_t>(pad));
  return out;
}
// A command set: the group length, then the elements (in tag order).
inline Bytes commandSet(const std::vector<Bytes>& elements) {
  Bytes body;
  for (const Bytes& e : elements) body = body + e;
  return element(0x00000000, le32(static_cast<uint32_t>(body.size()))) + body;
}

constexpr const char* kInstanceUid = "1.2.826.0.1.3680043.2.1125.7.1";

inline Bytes storeCommand(unsigned messageId, const std::string& instance = kInstanceUid,
                          unsigned dataSetType = 0) {
  return commandSet({element(0x00000002, textValue(pdu::kCtUid)), element(0x00000100, le16(1)),
                     element(0x00000110, le16(messageId)), element(0x00000700, le16(0)),
                     element(0x00000800, le16(dataSetType)),
                     element(0x00001000, textValue(instance))});
}
inline Bytes echoCommand(unsigned messageId) {
  return commandSet({element(0x00000002, textValue(pdu::kEchoUid)), element(0x00000100, le16(0x30)),
                     element(0x00000110, le16(messageId)), element(0x00000800, le16(0x0101))});
}
inline Bytes storeResponse(unsigned answered, unsigned status = 0) {
  return commandSet({element(0x00000002, textValue(pdu::kCtUid)), element(0x00000100, le16(0x8001)),
                     element(0x00000120, le16(answered)), element(0x00000800, le16(0x0101)),
                     element(0x00000900, le16(status)),
                     element(0x00001000, textValue(kInstanceUid))});
}
// A small CT data set: patient name, rows, columns and 2x2 16-bit pixels.
inline Bytes smallDataSet() {
  return element(0x00100010, textValue("DOE^JOHN", ' ')) +
         element(0x00200013, textValue("7", ' ')) + element(0x00280010, le16(2)) +
         element(0x00280011, le16(2)) + element(0x7FE00010, le16(1) + le16(2) + le16(3) + le16(4));
}

// PDV control headers.
constexpr unsigned kCommandLast = 3;
constexpr unsigned kCommandMore = 1;
constexpr unsigned kDataLast = 2;
constexpr unsigned kDataMore = 0;

// The A-ASSOCIATE-AC for the contexts 1 (CT) and 3 (CT) in implicit VR
// little endian, with the peer's maximum PDU length and window.
inline Bytes acceptance(uint32_t maxPdu, bool withWindow = false, unsigned invoked = 1,
                        unsigned performed = 1) {
  using namespace pdu;
  Bytes user = withWindow ? userInformation({maxLength(maxPdu), implementationClass("1.2.3.4"),
                                             window(invoked, performed)})
                          : userInformation({maxLength(maxPdu), implementationClass("1.2.3.4")});
  return associate(
      2,
      applicationContext() + contextAC(1, 0, {kImplicitLE}) + contextAC(3, 0, {kImplicitLE}) + user,
      "STORESCP", "QVTEST");
}

// The hex of every P-DATA-TF PDU the peer logged, in order.
inline std::vector<Bytes> receivedPdata(const std::vector<std::string>& log) {
  std::vector<Bytes> out;
  for (const std::string& line : log) {
    if (line.find("\"pdu\": 4,") == std::string::npos) continue;
    const std::size_t h = line.find("\"hex\": \"");
    out.push_back(pdu::fromHex(line.substr(h + 8, line.find('"', h + 8) - h - 8)));
  }
  return out;
}

// The PDVs of received P-DATA-TF PDUs joined by kind: command bytes and
// data bytes, with the largest PDU length field seen and the number of PDVs.
struct Joined {
  Bytes command;
  Bytes data;
  uint32_t largestPdu = 0;
  int pdvs = 0;
  int contextsSeen = 0;  // bit per context ID 1..31
  bool malformed = false;
};
inline Joined joinPdvs(const std::vector<Bytes>& pdus) {
  Joined j;
  for (const Bytes& p : pdus) {
    const uint32_t length =
        (uint32_t{p[2]} << 24) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 8) | p[5];
    if (length + 6 != p.size()) j.malformed = true;
    if (length > j.largestPdu) j.largestPdu = length;
    std::size_t at = 6;
    while (at + 6 <= p.size()) {
      const uint32_t item = (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) |
                            (uint32_t{p[at + 2]} << 8) | p[at + 3];
      if (item < 2 || at + 4 + item > p.size()) {
        j.malformed = true;
        break;
      }
      const unsigned context = p[at + 4];
      const unsigned control = p[at + 5];
      if (context < 32) j.contextsSeen |= 1 << context;
      Bytes& to = (control & 1) ? j.command : j.data;
      to.insert(to.end(), p.begin() + at + 6, p.begin() + at + 4 + item);
      ++j.pdvs;
      at += 4 + item;
    }
  }
  return j;
}

// Decodes bytes (implicit VR little endian, as a command set travels) into
// a new message; -1 when they do not decode.
inline int decodeImplicit(const Bytes& bytes) {
  int id = -1;
  if (QV_Open_Empty_Message(&id) != 1) return -1;
  struct Source {
    const Bytes* bytes;
    bool given = false;
  } source{&bytes};
  uint32_t errorTag = 0;
  const int status =
      QV_Stream_To_Message(id, 0, 0xFFFFFFFF, IMPLICIT_LITTLE_ENDIAN, &errorTag, &source,
                           [](int, void* user, int, uint32_t* length, void** data, int* last) {
                             auto* s = static_cast<Source*>(user);
                             *length = s->given ? 0 : static_cast<uint32_t>(s->bytes->size());
                             *data = s->given ? nullptr : const_cast<uint8_t*>(s->bytes->data());
                             *last = 1;
                             s->given = true;
                             return 1;
                           });
  if (status != 1) QV_Free_Message(&id);
  return status == 1 ? id : -1;
}

// A value as text, or `absent` when it cannot be read.
inline std::string valueText(int message, uint32_t tag, const char* absent = "<none>") {
  char buffer[256] = "";
  if (QV_Get_Value_To_String(message, tag, sizeof buffer, buffer) != 1) return absent;
  return buffer;
}

// An association to the peer (through the secure layer when one is given),
// entered as a session of `app` with the contexts 1 and 3 of the CT
// storage service accepted (and more given).
struct ContextRow {
  int id;
  const char* service;
  const char* abstractUid;
};
inline int openSession(AssocParmsObj* parameters, int app, int port,
                       const std::vector<ContextRow>& contexts,
                       const SecureSocketFunctions* secure = nullptr,
                       void* secureContext = nullptr) {
  std::strcpy(parameters->calledHostName, "127.0.0.1");
  std::snprintf(parameters->calledPortText, sizeof parameters->calledPortText, "%d", port);
  AssocObj* association = nullptr;
  if (DUL_associate_request(16384, parameters, &association, 0, secure, secureContext) != 1) {
    return -1;
  }
  SesObj* session = nullptr;
  const int id =
      qv::network::newSession(QVI_FindAppObj(app).get(), association, parameters, 1, &session);
  if (id < 0) {
    Destroy_Association_Handle(&association);
    return -1;
  }
  session->maxOpsInvoked = parameters->maxOpsInvoked;
  session->maxOpsPerformed = parameters->maxOpsPerformed;
  session->validContexts =
      static_cast<ContextObj**>(QVI_Malloc(sizeof(ContextObj*) * contexts.size()));
  for (const ContextRow& row : contexts) {
    auto* context = qv::core::poolNew<ContextObj>(qv::core::PoolId::ContextObj);
    const SopObj* service = QVI_FindServiceByName(row.service);
    context->contextID = row.id;
    context->serviceNumber = service != nullptr ? service->number : -1;
    context->serviceType = kServiceBase;
    std::snprintf(context->abstractSyntaxUID, sizeof context->abstractSyntaxUID, "%s",
                  row.abstractUid);
    std::strcpy(context->transferSyntaxUID, pdu::kImplicitLE);
    context->transferSyntax = IMPLICIT_LITTLE_ENDIAN;
    session->validContexts[session->validContextCount++] = context;
  }
  return id;
}

inline const std::vector<ContextRow> kCtContexts = {{1, "STANDARD_CT", pdu::kCtUid},
                                                    {3, "STANDARD_CT", pdu::kCtUid}};

}  // namespace qv::test::dimse
