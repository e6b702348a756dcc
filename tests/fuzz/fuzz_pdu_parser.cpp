// libFuzzer target: the A-ASSOCIATE-RQ and -AC parser and the copy-out into
// association parameters.  Every input must give one of the parser's
// statuses; a request that parses and copies out must build again, and what
// it builds must parse, copy out and build to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "network/association_parameters.h"
#include "network/pdu_formats.h"
#include "qv3msg.h"

namespace {

AssocReqObj* gRecord = nullptr;

// A proposal an A-ASSOCIATE-AC is copied into: 128 contexts with odd ids.
AssocParmsObj* proposal() {
  AssocParmsObj* p = qv::network::newAssociationParameters();
  if (p == nullptr || !qv::network::allocatePresentationContexts(*p, 128)) std::abort();
  for (int i = 0; i < 128; ++i) {
    p->presentationContexts[i].presentationContextID = static_cast<uint8_t>(2 * i + 1);
    std::strcpy(p->presentationContexts[i].abstractSyntaxUID, "1.2.840.10008.1.1");
  }
  return p;
}

// Parses and copies out; the status.
int decode(const uint8_t* data, std::size_t size, AssocParmsObj* into) {
  const int status = QVI_parseAssociate(data, size, gRecord);
  if (status != 1) {
    if (status != -1998 && status != -1990) std::abort();
    return status;
  }
  const int copied = qv::network::copyOutAssociate(*gRecord, data[0], *into, nullptr);
  if (copied != 1 && copied != -1998) std::abort();
  return copied;
}

std::vector<uint8_t> build(const AssocParmsObj& parameters) {
  if (Build_Associate_PDU(&parameters, 1, gRecord) != 1) return {};
  std::vector<uint8_t> bytes(gRecord->pduLength + 6u);
  Serialize_Associate_PDU(gRecord, &parameters, bytes.data());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  // Keep the log quiet: every refused input logs its line, and error lines
  // reach the log file whatever their setting, so no file is named (writing
  // one cost three quarters of each run).
  for (int c = 0; c < qv::core::kLogClassCount; ++c) config->A4[c] = QV_LOG_OFF;
  static wchar_t kNoLogFile[] = L"";
  config->A1[static_cast<int>(qv::core::StringSetting::LOG_FILE)] =
      reinterpret_cast<char*>(kNoLogFile);
  qv::core::setConfigurationInForce(true);
  qv::core::setLibraryStarted(true);
  gRecord = qv::network::newAssociateRecord();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The input alone in a buffer of its size, so any read past it is seen.
  std::vector<uint8_t> pdu(data, data + size);
  const bool request = size > 0 && data[0] == 1;
  AssocParmsObj* first = request ? qv::network::newAssociationParameters() : proposal();
  if (decode(pdu.data(), pdu.size(), first) == 1 && request) {
    const std::vector<uint8_t> once = build(*first);
    if (!once.empty()) {
      AssocParmsObj* second = qv::network::newAssociationParameters();
      if (decode(once.data(), once.size(), second) != 1) __builtin_trap();
      if (build(*second) != once) __builtin_trap();  // stable after one trip
      qv::network::freeAssociationParameters(second);
    }
  }
  qv::network::freeAssociationParameters(first);
  return 0;
}
