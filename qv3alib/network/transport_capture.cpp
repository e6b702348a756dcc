// The transport's calls into the capture table (CaptureCallbacks): the
// connection record, its start and end, and every block of bytes.  Nothing
// is called while NETWORK_CAPTURE is off; a failing operation switches the
// setting off.
//
// A connection keeps the table that made its record, so that a table
// installed meanwhile is never handed another table's record.  Secure
// connections are not captured: their plaintext stays out of capture files.
// User-identity fields of the association PDUs are hidden (IdentityMask).
#include <cstdint>
#include <new>

#include "core/capture.h"
#include "core/config.h"
#include "core/state.h"
#include "network/capture_mask.h"
#include "network/transport.h"

using qv::core::BoolSetting;

namespace qv::network {

struct CaptureConnection {
  CaptureCallbacks* table;
  IdentityMask sent;
  IdentityMask received;
};

namespace {

bool captureOn() {
  return qv::core::boolSetting(BoolSetting::NETWORK_CAPTURE);
}

void switchCaptureOff() {
  if (ConfigStructure* config = qv::core::activeConfig()) {
    config->A5[static_cast<int>(BoolSetting::NETWORK_CAPTURE)] = 0;
  }
}

const sockaddr* asAddress(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr*>(&storage);
}

// The connecting side's address first.
const sockaddr* connectingSide(const TCPObj& transport) {
  return asAddress(transport.initiator != 0 ? transport.localAddress : transport.peerAddress);
}
const sockaddr* acceptingSide(const TCPObj& transport) {
  return asAddress(transport.initiator != 0 ? transport.peerAddress : transport.localAddress);
}

struct DataCall {
  TCPObj* transport;
  const sockaddr* from;
  const sockaddr* to;
  bool failed;
};

// Hands one masked block to the table, in pieces its 32-bit length holds.
void passBlock(void* context, const uint8_t* bytes, std::size_t length) {
  auto* call = static_cast<DataCall*>(context);
  if (call->failed) return;
  CaptureCallbacks* table = call->transport->capture->table;
  constexpr std::size_t kPiece = 0x40000000;
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = length - done < kPiece ? length - done : kPiece;
    if (table->data(table->userData, call->transport->captureRecord, call->from, call->to,
                    bytes + done, static_cast<int32_t>(piece)) != 0) {
      call->failed = true;
      switchCaptureOff();
      return;
    }
    done += piece;
  }
}

}  // namespace

void captureOpen(TCPObj& transport) {
  if (!captureOn() || transport.secureFunctions != nullptr) return;
  CaptureCallbacks* table = qv::core::captureCallbacks();
  if (table == nullptr || table->openRecord == nullptr) return;
  transport.capture = new (std::nothrow) CaptureConnection{table, {}, {}};
  if (transport.capture == nullptr) return;
  transport.captureRecord =
      table->openRecord(table->userData, connectingSide(transport), acceptingSide(transport));
  if (table->connect != nullptr &&
      table->connect(table->userData, transport.captureRecord, connectingSide(transport),
                     acceptingSide(transport)) != 0) {
    switchCaptureOff();
  }
}

void captureRelease(TCPObj& transport) {
  CaptureConnection* capture = transport.capture;
  if (capture == nullptr) return;
  if (capture->table->freeRecord != nullptr) {
    capture->table->freeRecord(capture->table->userData, transport.captureRecord);
  }
  transport.captureRecord = nullptr;
  transport.capture = nullptr;
  delete capture;
}

void captureClose(TCPObj& transport) {
  CaptureConnection* capture = transport.capture;
  if (capture == nullptr) return;
  CaptureCallbacks* table = capture->table;
  if (captureOn() && transport.secureFunctions == nullptr) {
    if (table->data != nullptr) {
      DataCall toPeer{&transport, asAddress(transport.localAddress),
                      asAddress(transport.peerAddress), false};
      capture->sent.finish(passBlock, &toPeer);
      DataCall fromPeer{&transport, asAddress(transport.peerAddress),
                        asAddress(transport.localAddress), toPeer.failed};
      capture->received.finish(passBlock, &fromPeer);
    }
    if (captureOn() && table->disconnect != nullptr &&
        table->disconnect(table->userData, transport.captureRecord, connectingSide(transport),
                          acceptingSide(transport)) != 0) {
      switchCaptureOff();
    }
  }
  captureRelease(transport);
}

void captureData(TCPObj& transport, bool sent, const void* data, uint64_t length) {
  CaptureConnection* capture = transport.capture;
  if (capture == nullptr || length == 0 || !captureOn()) return;
  if (transport.secureFunctions != nullptr) {
    // The secure layer started after the connection was made (accepting
    // side): nothing of it is captured.
    captureRelease(transport);
    return;
  }
  if (capture->table->data == nullptr) return;
  const sockaddr* local = asAddress(transport.localAddress);
  const sockaddr* peer = asAddress(transport.peerAddress);
  DataCall call{&transport, sent ? local : peer, sent ? peer : local, false};
  IdentityMask& mask = sent ? capture->sent : capture->received;
  mask.feed(static_cast<const uint8_t*>(data), static_cast<std::size_t>(length), passBlock, &call);
}

}  // namespace qv::network
