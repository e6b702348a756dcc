// libFuzzer target: the protocol machine reading a byte stream.  The first
// byte picks the state of the handle that reads (even: waiting for an
// A-ASSOCIATE-RQ, Sta2, the request read first by the acceptor's request
// queue when bit 1 is set; odd: an established association, Sta6); the rest is
// written into a socket pair whose other end the handle reads until the
// stream ends.  Whatever arrives, every call must return one of the upper
// layer's statuses without reading or writing outside its buffers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "fuzz/fuzz_socket.h"
#include "network/association_parameters.h"
#include "network/request_queue.h"
#include "network/transport.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "qv3msg.h"

namespace {}  // namespace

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
  config->A5[static_cast<int>(qv::core::BoolSetting::ACCEPT_ANY_HOSTNAME)] = 1;
  config->A3[static_cast<int>(qv::core::IntSetting::ARTIM_TIMEOUT)] = 1;
  config->A3[static_cast<int>(qv::core::IntSetting::INACTIVITY_TIMEOUT)] = 1;
  config->A3[static_cast<int>(qv::core::IntSetting::WRITE_TIMEOUT)] = 1;
  qv::core::setConfigurationInForce(true);
  qv::core::setLibraryStarted(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 200000) return 0;
  int ends[2];
  qv::fuzz::socketWithInput(data + 1, size - 1, ends);

  const bool established = (data[0] & 1) != 0;
  AssocObj* association = nullptr;
  if (Create_Association_Handle(16384, established ? 0 : 1, &association) != 1) std::abort();
  TCPObj* transport = nullptr;
  if (TL_Wait_For_Connection(&transport, 0, -1, ends[0], 1) != 1) std::abort();
  association->transport = transport;
  AssocParmsObj* parameters = qv::network::newAssociationParameters();
  if (established) {
    association->state = 6;
    for (int reads = 0; reads < 1000 && association->magic != 0; ++reads) {
      const int status = DUL_read_pdvs(association, 0);
      if (status != 6 && status != 5) break;
      if (status == 5) {
        (void)DUL_release_response(association);
        break;
      }
    }
  } else {
    if ((data[0] & 2) != 0) {
      // As the request queue takes it in before a thread takes the
      // connection: the socket holds all the input and its end, so the
      // read ends.
      qv::network::RequestBytes request;
      for (int turns = 0; turns < 1000 && !qv::network::readRequestBytes(*transport, request);) {
        ++turns;
      }
      qv::network::keepRequestBytes(*transport, request);
    }
    (void)Connection_Indication_Event(association);
    association->artimActive = 1;
    int type = 0;
    if (QVI_nextPDUtype(association, &type) == 1) {
      (void)process_PDU(type, association, parameters);
    }
  }
  Destroy_Association_Handle(&association);
  qv::network::freeAssociationParameters(parameters);
  ::close(ends[1]);
  return 0;
}
