// A raw peer on a thread of its own for the tests of calls that wait on
// the network: it accepts our A-ASSOCIATE-RQ, then sends what a test gives
// it (or nothing) and ends as the test says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include "network/dimse_peer.h"
#include "network/raw_socket.h"
#include "support/pdu_bytes.h"

namespace qv::test::dimse {

inline const Bytes kAbortPdu = pdu::shortPdu(7, 0, 0, 0, 0);

// Reads one PDU (head and body) from a raw socket: what came of it, the
// whole PDU unless the connection ended or went silent first (*ending as
// RawSocket::receive gives it: 0 whole, 1 closed, 2 reset, 3 time-out).
inline Bytes receivePdu(RawSocket& socket, int timeoutMs, int* ending = nullptr) {
  int end = 0;
  Bytes head = socket.receive(6, timeoutMs, &end);
  if (head.size() == 6) {
    const uint32_t length =
        (uint32_t{head[2]} << 24) | (uint32_t{head[3]} << 16) | (uint32_t{head[4]} << 8) | head[5];
    const Bytes body = socket.receive(length, timeoutMs, &end);
    head.insert(head.end(), body.begin(), body.end());
  }
  if (ending != nullptr) *ending = end;
  return head;
}

// How a raw peer ends.  One closes once the A-ABORT arrives, as a peer's
// stack would; one hangs (the peer an abort is for): it reads nothing and
// keeps its connection open until the test has seen the abort end, and only
// then takes in what was sent to it.
enum class PeerEnd { ClosesOnAbort, Hangs };
inline void PrintTo(PeerEnd end, std::ostream* os) {
  *os << (end == PeerEnd::Hangs ? "Hangs" : "Closes");
}

// The other end of an association on a raw socket, on a thread of its own:
// it accepts our A-ASSOCIATE-RQ, sends `after` (nothing, or the start of a
// message), then says nothing more, and ends as `end` says.
class SilentPeer {
 public:
  explicit SilentPeer(Bytes after, PeerEnd end = PeerEnd::ClosesOnAbort,
                      std::function<void(RawSocket&)> script = std::function<void(RawSocket&)>())
      : wake_(woken_.get_future()) {
    thread_ = std::thread([this, after = std::move(after), end, script = std::move(script)] {
      RawSocket socket = listener_.accept(5000);
      if (!socket.valid() || receivePdu(socket, 5000).size() < 6) return;
      if (!socket.sendAll(acceptance(16384))) return;
      if (!after.empty() && !socket.sendAll(after)) return;
      if (script) script(socket);
      if (end == PeerEnd::Hangs) (void)wake_.wait_for(std::chrono::seconds(30));
      for (;;) {
        const Bytes pdu = receivePdu(socket, end == PeerEnd::Hangs ? 5000 : 20000, &ending_);
        if (!pdu.empty()) received_.push_back(pdu);
        if (ending_ != 0 || (end == PeerEnd::ClosesOnAbort && pdu == kAbortPdu)) return;
      }
    });
  }
  ~SilentPeer() { join(); }
  int port() const { return listener_.port(); }
  // What the peer received after the request, once it has ended: the PDUs
  // (the last one cut short when the connection ended inside it).
  const std::vector<Bytes>& received() {
    join();
    return received_;
  }
  // How the connection ended for the peer (1 closed, 2 reset, 3 still
  // open), once it has ended.
  int ending() {
    join();
    return ending_;
  }

 private:
  void join() {
    if (!thread_.joinable()) return;
    woken_.set_value();
    thread_.join();
  }
  LoopbackListener listener_;
  std::promise<void> woken_;
  std::shared_future<void> wake_;
  std::vector<Bytes> received_;
  int ending_ = 0;
  std::thread thread_;
};

}  // namespace qv::test::dimse
