// libFuzzer target: the DIMSE message reader on an established association.
// The first byte picks how messages are read (bit 0: up to (0028,0000) and
// then continued; bit 1: the timeout 0 or 1 second); the rest arrives
// through a socket pair as the peer's PDUs.  Whatever arrives, every read
// must end with one of the reader's statuses, and memory must follow what
// arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/identifiers.h"
#include "core/memory.h"
#include "core/services.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_library.h"
#include "fuzz/fuzz_socket.h"
#include "network/association_parameters.h"
#include "network/association_records.h"
#include "network/sessions.h"
#include "network/transport.h"
#include "network/upper_layer.h"
#include "qv3msg.h"

namespace {

// Same shared record with the dictionary as the other targets.
void* configuration() {
  return qv::fuzz::configurationWithDictionary();
}

// The only statuses a read may end with; any other status traps.
bool expected(int status) {
  switch (status) {
    case QV_NORMAL_COMPLETION:
    case QV_TIMEOUT:
    case QV_INACTIVITY_TIMEOUT:
    case QV_INVALID_MESSAGE_RECEIVED:
    case QV_ASSOCIATION_CLOSED:
    case QV_ASSOCIATION_ABORTED:
    case QV_NETWORK_SHUT_DOWN:
    case QV_SYSTEM_ERROR:
    case QV_INVALID_TRANSFER_SYNTAX:
    case QV_MUST_CONTINUE_BEFORE_READING:
    case QV_INVALID_TAG:
    case QV_INVALID_MESSAGE_ID:
      return true;
    default:
      return false;
  }
}

// Adds an accepted presentation context to the session directly. An unknown service gives number
// -1 and an empty abstract syntax UID. Each call takes the next slot of validContexts, so the
// array must have room for it.
void addContext(SesObj* session, int id, const char* service, int syntax, const char* syntaxUid) {
  auto* context = qv::core::poolNew<ContextObj>(qv::core::PoolId::ContextObj);
  const SopObj* sop = QVI_FindServiceByName(service);
  context->contextID = id;
  context->serviceNumber = sop != nullptr ? sop->number : -1;
  context->serviceType = kServiceBase;
  std::snprintf(context->abstractSyntaxUID, sizeof context->abstractSyntaxUID, "%s",
                sop != nullptr ? sop->uid : "");
  std::snprintf(context->transferSyntaxUID, sizeof context->transferSyntaxUID, "%s", syntaxUid);
  context->transferSyntax = syntax;
  session->validContexts[session->validContextCount++] = context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Runs once. The inactivity, ARTIM and write timeouts are set to 1 second, so a silent peer ends
  // a read quickly.
  static int application = [] {
    if (QV_Library_Initialization(configuration, nullptr, nullptr) != QV_NORMAL_COMPLETION) {
      __builtin_trap();
    }
    qv::fuzz::logToTemporaryFolder();
    QV_Set_Int_Config_Value(static_cast<int>(qv::core::IntSetting::INACTIVITY_TIMEOUT), 1);
    QV_Set_Int_Config_Value(static_cast<int>(qv::core::IntSetting::ARTIM_TIMEOUT), 1);
    QV_Set_Int_Config_Value(static_cast<int>(qv::core::IntSetting::WRITE_TIMEOUT), 1);
    int id = -1;
    if (QV_Register_Application(&id, "FUZZ_DIMSE") != QV_NORMAL_COMPLETION) __builtin_trap();
    return id;
  }();
  // Inputs over 300000 bytes are skipped. The rest after the control byte goes to the socket pair,
  // and ends[0] becomes the transport.
  if (size < 1 || size > 300000) return 0;
  int ends[2];
  qv::fuzz::socketWithInput(data + 1, size - 1, ends);

  AssocObj* association = nullptr;
  // A setup failure aborts rather than traps, which keeps it apart from a finding in the reader.
  if (Create_Association_Handle(16384, 0, &association) != 1) std::abort();
  TCPObj* transport = nullptr;
  if (TL_Wait_For_Connection(&transport, 0, -1, ends[0], 1) != 1) std::abort();
  association->transport = transport;
  // The association is put in place without negotiation, so every input byte after the control
  // byte is read as the peer's PDUs.
  association->state = 6;
  SesObj* session = nullptr;
  const int associationId =
      qv::network::newSession(QVI_FindAppObj(application).get(), association,
                              qv::network::newAssociationParameters(), 1, &session);
  if (associationId < 0) std::abort();
  session->validContexts = static_cast<ContextObj**>(QVI_Malloc(sizeof(ContextObj*) * 4));
  // Contexts 1, 3, 5 and 7 cover implicit, explicit and deflated syntaxes, so a PDU naming any of
  // them reaches a different decoder.
  addContext(session, 1, "STANDARD_CT", IMPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2");
  addContext(session, 3, "STANDARD_CT", EXPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2.1");
  addContext(session, 5, "STANDARD_MR", DEFLATED_EXPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2.1.99");
  addContext(session, 7, "STANDARD_ECHO", IMPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2");

  // Example: control 3 reads in parts with a 1 second timeout; control 0 reads whole messages with
  // timeout 0.
  const bool inParts = (data[0] & 1) != 0;
  const int timeout = (data[0] & 2) != 0 ? 1 : 0;
  bool open = true;
  for (int reads = 0; reads < 64 && open; ++reads) {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    int status = inParts ? QV_Read_Message_To_Tag(associationId, timeout, 0x00280000, &message,
                                                  &service, &command)
                         : QV_Read_Message(associationId, timeout, &message, &service, &command);
    // A partial read that stopped before (0028,0000) is finished here.
    if (status == QV_NORMAL_COMPLETION && inParts) {
      status = QV_Continue_Read_Message(associationId, &message);
    }
    if (!expected(status)) __builtin_trap();
    if (message != -1) QV_Free_Message(&message);
    // Once the reader has torn the association down, the session lookup gives null and the loop
    // ends.
    open = QVI_FindSesObj(associationId, 0, 0, nullptr) != nullptr;
    // A timeout means nothing more arrived; further reads would only wait again.
    if (status == QV_TIMEOUT) break;
  }
  ::close(ends[1]);
  if (open) {
    int id = associationId;
    // Abort is sent only while the session still exists.
    QV_Abort_Association(&id);
  }
  return 0;
}
