// The transport's calls into the capture table (CaptureCallbacks): the
// connection record, its start and end, and every block of bytes.  Nothing
// is called while NETWORK_CAPTURE is off; a failing operation switches the
// setting off.
#include <cstdint>

#include "core/config.h"
#include "core/state.h"
#include "network/transport.h"

using qv::core::BoolSetting;

namespace qv::network {

namespace {

CaptureCallbacks* captureTable() {
  if (!qv::core::boolSetting(BoolSetting::NETWORK_CAPTURE)) return nullptr;
  return qv::core::S.captureCallbacks;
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

}  // namespace

void captureOpen(TCPObj& transport) {
  CaptureCallbacks* table = captureTable();
  if (table == nullptr || table->openRecord == nullptr) return;
  transport.captureRecord =
      table->openRecord(table->userData, connectingSide(transport), acceptingSide(transport));
  if (table->connect != nullptr &&
      table->connect(table->userData, transport.captureRecord, connectingSide(transport),
                     acceptingSide(transport)) != 0) {
    switchCaptureOff();
  }
}

void captureClose(TCPObj& transport) {
  CaptureCallbacks* table = captureTable();
  if (table == nullptr || transport.captureRecord == nullptr) return;
  if (table->disconnect != nullptr &&
      table->disconnect(table->userData, transport.captureRecord, connectingSide(transport),
                        acceptingSide(transport)) != 0) {
    switchCaptureOff();
  }
  if (table->freeRecord != nullptr) table->freeRecord(table->userData, transport.captureRecord);
  transport.captureRecord = nullptr;
}

void captureData(TCPObj& transport, bool sent, const void* data, uint64_t length) {
  CaptureCallbacks* table = captureTable();
  if (table == nullptr || table->data == nullptr || length == 0) return;
  const sockaddr* local = asAddress(transport.localAddress);
  const sockaddr* peer = asAddress(transport.peerAddress);
  // Blocks are reported in pieces the table's 32-bit length can hold.
  constexpr uint64_t kPiece = 0x40000000;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint64_t done = 0; done < length;) {
    const uint64_t piece = length - done < kPiece ? length - done : kPiece;
    if (table->data(table->userData, transport.captureRecord, sent ? local : peer,
                    sent ? peer : local, bytes + done, static_cast<int32_t>(piece)) != 0) {
      switchCaptureOff();
      return;
    }
    done += piece;
  }
}

}  // namespace qv::network
