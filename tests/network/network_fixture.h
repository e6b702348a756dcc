// Shared pieces of the network tests: a started library whose error,
// warning and information lines are collected, settings by name, and
// association parameters for the usual requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/memory.h"
#include "network/association_parameters.h"
#include "network/pdu_formats.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"

namespace qv::test {

struct AssociateRecordDeleter {
  void operator()(AssocReqObj* r) const { qv::network::freeAssociateRecord(r); }
};
using AssociateRecord = std::unique_ptr<AssocReqObj, AssociateRecordDeleter>;

// Builds and serialises an A-ASSOCIATE-RQ (kind 1) or -AC (2); no bytes
// when the build is refused (*status says why).
inline std::vector<uint8_t> encodeAssociate(const AssocParmsObj& parameters, int kind,
                                            int* status = nullptr) {
  AssociateRecord record(qv::network::newAssociateRecord());
  const int built = Build_Associate_PDU(&parameters, kind, record.get());
  if (status != nullptr) *status = built;
  if (built != 1) return {};
  std::vector<uint8_t> bytes(record->pduLength + 6u);
  Serialize_Associate_PDU(record.get(), &parameters, bytes.data());
  return bytes;
}

// Parses a received A-ASSOCIATE PDU and copies it into `into`; the
// parser's or the copy-out's status.
inline int decodeAssociate(const std::vector<uint8_t>& bytes, AssocParmsObj* into) {
  AssociateRecord record(qv::network::newAssociateRecord());
  const int status = QVI_parseAssociate(bytes.data(), bytes.size(), record.get());
  if (status != 1) return status;
  return qv::network::copyOutAssociate(*record, bytes[0], *into, nullptr);
}

// Every field of an association parameters record that a PDU carries, as
// text, so that two records can be compared and a difference read.
inline std::string describeParameters(const AssocParmsObj& p) {
  std::string out;
  auto add = [&](const std::string& name, const std::string& value) {
    out += name + "=" + value + "\n";
  };
  auto bytes = [](const uint8_t* data, int length) {
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(data), length);
  };
  add("called", p.calledAETitle);
  add("calling", p.callingAETitle);
  add("context", p.applicationContextName);
  add("maxPdu", std::to_string(p.maxPduLength));
  add("class", p.implementationClassUID);
  add("version", p.implementationVersionName);
  add("window", std::to_string(p.maxOpsInvoked) + "/" + std::to_string(p.maxOpsPerformed));
  add("identity", std::to_string(p.userIdentityType) + "/" +
                      std::to_string(p.positiveResponseRequested) + "/" +
                      bytes(p.primaryField, p.primaryFieldLength) + "/" +
                      bytes(p.secondaryField, p.secondaryFieldLength));
  add("response", std::to_string(p.serverResponseReceived) + "/" +
                      bytes(p.serverResponse, p.serverResponseLength));
  for (int i = 0; i < p.presentationContextCount; ++i) {
    const PresentationContextSlot& s = p.presentationContexts[i];
    std::string slot = std::to_string(s.presentationContextID) + " " + s.abstractSyntaxUID + " [";
    for (int t = 0; t < s.proposedSyntaxCount; ++t)
      slot += std::string(s.proposedSyntaxes[t].uid) + " ";
    slot += "] result " + std::to_string(s.result) + " " + s.acceptedSyntaxUID + " roles " +
            std::to_string(s.scuRole) + "/" + std::to_string(s.scpRole) + " ext " +
            bytes(s.extNegData, s.extNegLength) + " service " + s.serviceClassUID + " [";
    for (int r = 0; r < s.relatedGeneralCount; ++r)
      slot += std::string(s.relatedGeneralUIDs[r]) + " ";
    add("slot", slot + "]");
  }
  return out;
}

class NetworkFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    LogCapture::start({qv::core::LogClass::INFO_MESSAGE});
  }
  void TearDown() override {
    for (AssocParmsObj*& p : parameters_) qv::network::freeAssociationParameters(p);
    LibraryFixture::TearDown();
  }

  static void setBool(qv::core::BoolSetting id, bool on) {
    qv::core::activeConfig()->A5[static_cast<int>(id)] = on ? 1 : 0;
  }
  static void setInt(qv::core::IntSetting id, int value) {
    qv::core::activeConfig()->A3[static_cast<int>(id)] = value;
  }
  static void setLong(qv::core::LongSetting id, uint32_t value) {
    qv::core::activeConfig()->A6[static_cast<int>(id)] = value;
  }

  // True when a collected line contains `part`; `count` says how many do.
  static int linesWith(const std::string& part) {
    const std::vector<std::string> lines = LogCapture::messages();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  static std::string allLines() {
    std::string out;
    for (const std::string& l : LogCapture::messages()) out += l + "\n";
    return out;
  }

  // A record freed with the fixture.
  AssocParmsObj* newParameters() {
    AssocParmsObj* p = qv::network::newAssociationParameters();
    parameters_.push_back(p);
    return p;
  }

  // Hands a record over to another owner (a session): the fixture no
  // longer frees it.
  AssocParmsObj* handOver(AssocParmsObj* p) {
    parameters_.erase(std::remove(parameters_.begin(), parameters_.end(), p), parameters_.end());
    return p;
  }

  // A request for `contexts` presentation contexts: context i (id 2i+1)
  // proposes `abstract` (or the CT storage UID) with the given syntaxes.
  AssocParmsObj* requestParameters(int contexts, const std::vector<std::string>& syntaxes,
                                   const char* abstract = "1.2.840.10008.5.1.4.1.1.2") {
    AssocParmsObj* p = newParameters();
    std::strcpy(p->calledAETitle, "STORESCP");
    std::strcpy(p->callingAETitle, "QVTEST");
    std::strcpy(p->applicationContextName, "1.2.840.10008.3.1.1.1");
    std::strcpy(p->implementationClassUID, "2.25.70706450900318777471594929855319085362");
    std::strcpy(p->implementationVersionName, "QV3ADV64_1_0");
    p->maxPduLength = 16384;
    EXPECT_TRUE(qv::network::allocatePresentationContexts(*p, contexts));
    for (int i = 0; i < contexts; ++i) {
      PresentationContextSlot& slot = p->presentationContexts[i];
      slot.presentationContextID = static_cast<uint8_t>(2 * i + 1);
      std::strcpy(slot.abstractSyntaxUID, abstract);
      slot.proposedSyntaxes = static_cast<TransferSyntaxEntry*>(
          QVI_Malloc(sizeof(TransferSyntaxEntry) * std::max<std::size_t>(1, syntaxes.size())));
      slot.proposedSyntaxCount = static_cast<int>(syntaxes.size());
      for (std::size_t s = 0; s < syntaxes.size(); ++s) {
        std::strcpy(slot.proposedSyntaxes[s].uid, syntaxes[s].c_str());
      }
    }
    return p;
  }

 private:
  std::vector<AssocParmsObj*> parameters_;
};

}  // namespace qv::test
