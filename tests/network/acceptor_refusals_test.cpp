// Peers that the acceptor refuses, made with raw sockets: requests it
// answers with an A-ABORT or an A-ASSOCIATE-RJ, a P-DATA-TF before any
// request whose body comes a byte at a time, and PDUs that break the
// protocol once the association is up.  A refused connection holds no
// listener thread while the acceptor waits for it to close, the wait ends
// at the connection's ARTIM counted from its accept, and an invalid PDU on
// an established association is answered with an A-ABORT before the close.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network/raw_socket.h"
#include "network/shipped_library_fixture.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_scp.h"

namespace {

using qv::core::IntSetting;
using qv::test::RawSocket;
using namespace qv::test::pdu;
using Clock = std::chrono::steady_clock;

constexpr const char* kApplications =
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[SCP_LIST]\nSERVICES_SUPPORTED = 1\n"
    "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n";

// A refused kind of connection: what it sends, and the answer it gets.
struct Refusal {
  std::string name;
  Bytes sent;
  Bytes answer;
};

std::vector<Refusal> refusals() {
  const Bytes userAbort = shortPdu(7, 0, 0, 0, 0);
  const Bytes request =
      applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) + plainUserInformation();
  return {
      {"EmptyRequest", fromHex("010000000000"), userAbort},
      {"UnknownType", fromHex("0a0000000004") + u32(0), userAbort},
      // More than the 1 MiB taken in: local limit exceeded (2, 3, 2).
      {"RequestOverMaximum", fromHex("010000200000") + Bytes(64, 0), shortPdu(3, 0, 2, 3, 2)},
      {"DataBeforeRequest", pdata({{1, 3, Bytes(10, 0)}}), userAbort},
      // Called title not recognised (1, 1, 7).
      {"CalledTitleUnknown", associate(1, request, "NOBODY", "REFUSED"), shortPdu(3, 0, 1, 1, 7)},
  };
}

// A P-DATA-TF before any request that announces 4 GiB and then sends its
// body a byte at a time until told to stop or the connection ends.
class Trickler {
 public:
  explicit Trickler(int port) : socket_(RawSocket::connectTo(port)) {
    connected_ = Clock::now();
    (void)socket_.sendAll(fromHex("0400ffffffff"));
    thread_ = std::thread([this] {
      while (!stop_) {
        const uint8_t byte = 0;
        if (::send(socket_.fd(), &byte, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  ~Trickler() { end(); }
  void end() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  RawSocket& socket() { return socket_; }
  Clock::time_point connected() const { return connected_; }

 private:
  RawSocket socket_;
  Clock::time_point connected_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AcceptorRefusals : public qv::test::ShippedLibrary {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    if (HasFatalFailure()) return;
    setInt(IntSetting::ARTIM_TIMEOUT, 30);
    useApplications(kApplications);
    ASSERT_EQ(QV_Register_Application(&app_, "ACCEPTOR"), 1);
    port_ = qv::test::freeLoopbackPort();
    // Our listen port stays open, so that peers may connect before anyone
    // waits.
    int socket = -1;
    ASSERT_EQ(QV_Wait_For_Connection_On_Port(0, port_, &socket), QV_TIMEOUT);
  }
  void TearDown() override {
    scp_.stop();
    if (app_ != -1) EXPECT_EQ(QV_Release_Application(&app_), 1);
    ShippedLibrary::TearDown();
  }

  static void setInt(IntSetting id, int value) {
    qv::core::activeConfig()->A3[static_cast<int>(id)] = value;
  }

  // A refused connection held open, its answer read.
  struct Held {
    const Refusal* kind;
    RawSocket socket;
    Clock::time_point connected;
  };
  // `count` connections of each refused kind, one after the other, each
  // having sent its bytes and read its answer (so each was accepted and
  // judged before the next comes).
  void openRefused(const std::vector<Refusal>& kinds, int count, std::vector<Held>& out) {
    for (const Refusal& kind : kinds) {
      for (int i = 0; i < count; ++i) {
        const Clock::time_point connected = Clock::now();
        RawSocket socket = RawSocket::connectTo(port_);
        ASSERT_TRUE(socket.sendAll(kind.sent)) << kind.name;
        ASSERT_EQ(hex(socket.receive(10, 3000)), hex(kind.answer))
            << kind.name << " " << i << " unanswered: the listeners are held";
        out.push_back({&kind, std::move(socket), connected});
      }
    }
  }

  // Trickling P-DATA-TF bodies, each having had its A-ABORT.
  void openTricklers(int count, std::vector<std::unique_ptr<Trickler>>& out) {
    for (int i = 0; i < count; ++i) {
      out.push_back(std::make_unique<Trickler>(port_));
      ASSERT_EQ(hex(out.back()->socket().receive(10, 3000)), hex(shortPdu(7, 0, 0, 0, 0)))
          << "trickle " << i << " unanswered: the listeners are held";
    }
  }

  // echoscu to our port; its exit status (-1 when it had to be stopped).
  int echoscu(std::string* output) {
    qv::test::PeerProcess peer;
    const std::vector<std::string> argv = {
        "echoscu", "-aet", "TESTSCU", "-aec",      "ACCEPTOR",           "-ta",
        "5",       "-td",  "5",       "127.0.0.1", std::to_string(port_)};
    EXPECT_TRUE(peer.start(argv, folder_.file("echoscu.out"), {"TCP_NODELAY=1"}));
    int status = peer.wait(20);
    if (status == -1) peer.stop();
    *output = peer.output();
    return status;
  }

  int app_ = -1;
  int port_ = 0;
  qv::test::TempFolder folder_;
  qv::test::TestScp scp_;
};

// With two listener threads and ARTIM at 30 s, eight connections of each
// refused kind held open and four P-DATA-TF bodies trickling delay an echo
// by less than a second: the waits for their peers' close hold no thread.
TEST_F(AcceptorRefusals, ConcurrentRefusedConnectionsHoldNoListener) {
  scp_.start(app_, port_, "SCP_LIST", "", 2);
  std::vector<Held> held;
  std::vector<std::unique_ptr<Trickler>> tricklers;
  const std::vector<Refusal> kinds = refusals();
  openRefused(kinds, 8, held);
  if (HasFatalFailure()) return;
  openTricklers(4, tricklers);
  if (HasFatalFailure()) return;

  std::string output;
  const Clock::time_point start = Clock::now();
  const int status = echoscu(&output);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(status, 0) << output << allLogged();
  EXPECT_LT(seconds, 1.0) << output;
}

// Every held connection is closed once its ARTIM, counted from its accept,
// has passed, the trickling ones included, though each peer stays silent
// or keeps sending and twenty-two of them came to two listener threads.
TEST_F(AcceptorRefusals, ConcurrentRefusedConnectionsClosedAtArtim) {
  constexpr int kArtimSeconds = 2;
  setInt(IntSetting::ARTIM_TIMEOUT, kArtimSeconds);
  scp_.start(app_, port_, "SCP_LIST", "", 2);
  std::vector<Held> held;
  std::vector<std::unique_ptr<Trickler>> tricklers;
  const std::vector<Refusal> kinds = refusals();
  openRefused(kinds, 4, held);
  if (HasFatalFailure()) return;
  openTricklers(2, tricklers);
  if (HasFatalFailure()) return;

  // Each connection's end: a closed or reset stream.
  struct Watched {
    std::string name;
    RawSocket* socket;
    Clock::time_point connected;
    double closedAfter = -1;
  };
  std::vector<Watched> watched;
  for (Held& h : held) watched.push_back({h.kind->name, &h.socket, h.connected});
  for (auto& t : tricklers) watched.push_back({"Trickle", &t->socket(), t->connected()});
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(kArtimSeconds + 6);
  std::size_t open = watched.size();
  while (open > 0 && Clock::now() < giveUp) {
    std::vector<pollfd> polled;
    for (const Watched& w : watched) {
      polled.push_back({w.closedAfter < 0 ? w.socket->fd() : -1, POLLIN, 0});
    }
    if (::poll(polled.data(), polled.size(), 200) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (polled[i].revents == 0) continue;
      uint8_t buffer[4096];
      const ssize_t got = ::recv(watched[i].socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
      watched[i].closedAfter =
          std::chrono::duration<double>(Clock::now() - watched[i].connected).count();
      --open;
    }
  }
  for (auto& t : tricklers) t->end();
  for (const Watched& w : watched) {
    EXPECT_GE(w.closedAfter, 0) << w.name << " still open";
    EXPECT_LT(w.closedAfter, kArtimSeconds + 2.0) << w.name;
  }
}

// PDUs that break the protocol on an established association: each is
// answered with the provider's A-ABORT (reason 1 for a type not known, 6
// for an invalid length) before the connection closes.
TEST_F(AcceptorRefusals, ConcurrentInvalidPdusAfterAssociationDrawAnAbort) {
  setInt(IntSetting::ARTIM_TIMEOUT, 3);
  scp_.start(app_, port_, "SCP_LIST", "", 1);
  const Bytes request = associate(
      1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) + plainUserInformation(),
      "ACCEPTOR", "TESTSCU");
  const struct {
    std::string name;
    Bytes sent;
    unsigned reason;
  } rows[] = {
      {"EmptyReleaseRequest", fromHex("050000000000"), 6},
      {"UnknownType", fromHex("090000000004") + u32(0), 1},
      {"DataOverMaximum", fromHex("0400fffffff0") + Bytes(64, 0), 6},
  };
  for (const auto& row : rows) {
    RawSocket socket = RawSocket::connectTo(port_);
    ASSERT_TRUE(socket.sendAll(request)) << row.name;
    const Bytes head = socket.receive(6, 5000);
    ASSERT_EQ(head.size(), 6u) << row.name << allLogged();
    ASSERT_EQ(head[0], 2) << row.name;  // A-ASSOCIATE-AC
    const uint32_t length =
        (uint32_t{head[2]} << 24) | (uint32_t{head[3]} << 16) | (uint32_t{head[4]} << 8) | head[5];
    ASSERT_EQ(socket.receive(length, 5000).size(), length) << row.name;
    ASSERT_TRUE(socket.sendAll(row.sent)) << row.name;
    int ending = -1;
    EXPECT_EQ(hex(socket.receive(10, 5000, &ending)), hex(shortPdu(7, 0, 0, 2, row.reason)))
        << row.name << " ending " << ending;
  }
}

}  // namespace
