// An abort from another thread ends every wait of the network at once:
// a message read on a peer that sends nothing (or stops half-way through a
// message), a close in a release collision, a secure read whose layer
// answers its time-outs at once, and the echo sessions that library
// release stops.  Each ends within its one-second slice, with 4001 and the
// A-ABORT sent, without spinning, and leaves nothing of the association.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network/dimse_peer.h"
#include "network/network_fixture.h"
#include "network/raw_socket.h"
#include "network/shipped_library_fixture.h"
#include "network/transport.h"
#include "support/pdu_bytes.h"

namespace {

using qv::core::IntSetting;
using qv::test::LoopbackListener;
using qv::test::RawSocket;
using namespace qv::test::dimse;
using qv::test::pdu::kImplicitLE;
using qv::test::pdu::pdata;
using qv::test::pdu::shortPdu;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sleeps until `offset` seconds past a whole second since `start`: waits
// run in slices of a second from their start, so an abort asked for half
// a slice in is seen half a second later, whatever the machine's load.
void sleepIntoSlice(Clock::time_point start, double offset) {
  const double elapsed = secondsSince(start);
  const double target = std::ceil(elapsed - offset) + offset;
  std::this_thread::sleep_for(std::chrono::duration<double>(target - elapsed));
}

const Bytes kAbortPdu = shortPdu(7, 0, 0, 0, 0);

// Reads one PDU (head and body) from a raw socket; empty when none came.
Bytes receivePdu(RawSocket& socket, int timeoutMs) {
  Bytes head = socket.receive(6, timeoutMs);
  if (head.size() != 6) return {};
  const uint32_t length =
      (uint32_t{head[2]} << 24) | (uint32_t{head[3]} << 16) | (uint32_t{head[4]} << 8) | head[5];
  const Bytes body = socket.receive(length, timeoutMs);
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

// The other end of an association on a raw socket, on a thread of its own:
// it accepts our A-ASSOCIATE-RQ, sends `after` (nothing, or the start of a
// message), then says nothing more; it takes in whatever PDUs come, until
// an A-ABORT or the end of the connection, and then closes, as a peer's
// stack would.
class SilentPeer {
 public:
  explicit SilentPeer(Bytes after,
                      std::function<void(RawSocket&)> script = std::function<void(RawSocket&)>()) {
    thread_ = std::thread([this, after = std::move(after), script = std::move(script)] {
      RawSocket socket = listener_.accept(5000);
      if (!socket.valid() || receivePdu(socket, 5000).empty()) return;
      if (!socket.sendAll(acceptance(16384))) return;
      if (!after.empty() && !socket.sendAll(after)) return;
      if (script) script(socket);
      for (;;) {
        const Bytes pdu = receivePdu(socket, 20000);
        if (pdu.empty()) return;
        received_.push_back(pdu);
        if (pdu == kAbortPdu) return;
      }
    });
  }
  ~SilentPeer() { join(); }
  int port() const { return listener_.port(); }
  // The PDUs received after the request, once the peer has closed.
  const std::vector<Bytes>& received() {
    join();
    return received_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  LoopbackListener listener_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

int keepNothing(int, void*, uint32_t, void*, int, int) {
  return 1;
}

enum class Read { Message, ToStream };

struct AbortRow {
  const char* name;
  Read read;
  int timeout;
  Bytes after;  // what the peer sends once it has accepted
};
void PrintTo(const AbortRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<AbortRow> abortRows() {
  const Bytes store = storeCommand(5);
  const Bytes data = smallDataSet();
  const Bytes halfCommand = pdata({{1, kCommandMore, Bytes(store.begin(), store.begin() + 20)}});
  const Bytes halfDataSet =
      pdata({{1, kCommandLast, store}, {1, kDataMore, Bytes(data.begin(), data.begin() + 16)}});
  return {
      {"NothingArrives", Read::Message, -1, {}},
      {"NothingArrivesWithATimeout", Read::Message, 8, {}},
      {"HalfACommand", Read::Message, 8, halfCommand},
      {"HalfADataSet", Read::Message, 8, halfDataSet},
      {"NothingArrivesToStream", Read::ToStream, -1, {}},
      {"HalfADataSetToStream", Read::ToStream, 8, halfDataSet},
  };
}

class AbortedWaits : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    for (IntSetting timer : {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT,
                             IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT}) {
      setInt(timer, 2);
    }
    setInt(IntSetting::RELEASE_TIMEOUT, 8);
    setInt(IntSetting::INACTIVITY_TIMEOUT, 8);
    ASSERT_EQ(QV_Register_Application(&app_, "ABORTED"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    NetworkFixture::TearDown();
  }

  // The last lines collected (a wait that spins logs a line a turn).
  static std::string lastLines() {
    const std::vector<std::string> lines = qv::test::LogCapture::messages();
    std::string out;
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) {
      out += lines[i] + "\n";
    }
    return out;
  }

  int app_ = -1;
};

class AbortedReadThread : public AbortedWaits, public ::testing::WithParamInterface<AbortRow> {};

// Thread A reads; thread B aborts half a slice into A's wait and gets 1 at
// once.  A's read ends within the second with 4001, the process all but
// idle meanwhile; the peer gets the A-ABORT; the identifier is dead for
// every later call and nothing of the association stays in the pools.
TEST_P(AbortedReadThread, EndsAtOnce) {
  const AbortRow& row = GetParam();
  // One association opened and aborted first makes what stays for the
  // application's later ones (its association list).
  {
    SilentPeer first({});
    int once =
        openSession(handOver(requestParameters(2, {kImplicitLE})), app_, first.port(), kCtContexts);
    ASSERT_GT(once, 0) << allLines();
    EXPECT_EQ(QV_Abort_Association(&once), 1);
  }
  uint64_t allocated = 0, inUse = 0, recordsBefore = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &recordsBefore);
  SilentPeer peer(row.after);
  const int id =
      openSession(handOver(requestParameters(2, {kImplicitLE})), app_, peer.port(), kCtContexts);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> result{0};
  std::atomic<bool> reading{false};
  Clock::time_point readStart;
  int message = -1;
  std::thread reader([&] {
    char* service = nullptr;
    uint16_t command = 0;
    readStart = Clock::now();
    reading = true;
    if (row.read == Read::Message) {
      result = QV_Read_Message(id, row.timeout, &message, &service, &command);
    } else {
      result =
          QV_Read_To_Stream(id, row.timeout, &service, &command, nullptr, nullptr, keepNothing);
    }
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sleepIntoSlice(readStart, 0.5);
  const double cpuBefore = processCpuSeconds();
  const auto aborted = Clock::now();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  EXPECT_EQ(aborting, -1);
  EXPECT_LT(secondsSince(aborted), 0.2) << "the abort only marks the busy association";
  // A regressed endless read would never return: after a while the
  // association is freed of its flag and the peer hangs up, which ends it.
  const auto giveUp = Clock::now() + std::chrono::seconds(12);
  while (result == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result == 0) {
    ADD_FAILURE() << "the read did not end";
    if (SesObj* session = QVI_FindSesObj(id, 0, 0, nullptr)) {
      session->association->transport->abortFlag = 0;
      ::shutdown(session->association->transport->socket, SHUT_RDWR);
    }
  }
  reader.join();
  const double seconds = secondsSince(aborted);
  const double cpu = processCpuSeconds() - cpuBefore;
  EXPECT_EQ(result, QV_ASSOCIATION_ABORTED) << lastLines();
  EXPECT_LT(seconds, 1.0);
  EXPECT_LT(cpu, 0.2) << "the wait spun";
  EXPECT_EQ(message, -1);
  const std::vector<Bytes>& pdus = peer.received();
  ASSERT_FALSE(pdus.empty()) << "no A-ABORT reached the peer";
  EXPECT_EQ(qv::test::pdu::hex(pdus.back()), qv::test::pdu::hex(kAbortPdu));
  // Nothing of the association is left to close, abort, read or query.
  int later = id;
  EXPECT_EQ(QV_Close_Association(&later), QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Abort_Association(&later), QV_INVALID_ASSOCIATION_ID);
  char* service = nullptr;
  uint16_t command = 0;
  EXPECT_EQ(QV_Read_Message(id, 0, &message, &service, &command), QV_INVALID_ASSOCIATION_ID);
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_INVALID_ASSOCIATION_ID);
  uint64_t recordsAfter = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &recordsAfter);
  EXPECT_EQ(recordsAfter, recordsBefore) << "records of the association left in the pools";
}

INSTANTIATE_TEST_SUITE_P(Peer, AbortedReadThread, ::testing::ValuesIn(abortRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both sides ask for the release at once and the peer then says nothing:
// while our close waits for its A-RELEASE-RP, another thread's abort ends
// the close with 4001 and an A-ABORT, not with a release that never was.
TEST_F(AbortedWaits, AbortFromAnotherThreadEndsAReleaseCollision) {
  SilentPeer peer({}, [](RawSocket& socket) {
    if (receivePdu(socket, 5000) == shortPdu(5, 0, 0, 0, 0)) {
      (void)socket.sendAll(shortPdu(5, 0, 0, 0, 0));
    }
  });
  const int id =
      openSession(handOver(requestParameters(2, {kImplicitLE})), app_, peer.port(), kCtContexts);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> result{0};
  std::atomic<bool> closing{false};
  Clock::time_point closeStart;
  std::thread closer([&] {
    int copy = id;
    closeStart = Clock::now();
    closing = true;
    result = QV_Close_Association(&copy);
  });
  while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sleepIntoSlice(closeStart, 0.5);
  const auto aborted = Clock::now();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  closer.join();
  EXPECT_LT(secondsSince(aborted), 1.0);
  EXPECT_EQ(result, QV_ASSOCIATION_ABORTED) << lastLines();
  const std::vector<Bytes>& pdus = peer.received();
  ASSERT_EQ(pdus.size(), 2u) << lastLines();
  EXPECT_EQ(qv::test::pdu::hex(pdus[0]), qv::test::pdu::hex(shortPdu(6, 0, 0, 0, 0)));
  EXPECT_EQ(qv::test::pdu::hex(pdus[1]), qv::test::pdu::hex(kAbortPdu));
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_INVALID_ASSOCIATION_ID);
}

// A secure layer that answers every read with a time-out at once, as a
// layer may whose socket has nothing for it.
int establishAtOnce(int, int, void*, void** handle) {
  *handle = nullptr;
  return 0;
}
int readNothing(void*, void*, void*, uint32_t, uint32_t* count, int) {
  *count = 0;
  return 2;
}
int writeAll(void*, void*, const void*, uint32_t length, uint32_t* count, int) {
  *count = length;
  return 0;
}
void closeNothing(void*, void*) {}

// Each slice of a secure read lasts its second even when the layer gives
// up at once: the first time-out is kept, not used up in a spin, and an
// endless read waits quietly until the abort flag ends it.
TEST_F(AbortedWaits, SecureReadWaitsOutQuickTimeoutsThread) {
  const SecureSocketFunctions quick{establishAtOnce, readNothing, writeAll, closeNothing};
  LoopbackListener listener;
  TCPObj* transport = TL_newTCPObj(&quick, nullptr);
  ASSERT_NE(transport, nullptr);
  ASSERT_EQ(TL_Connect(transport, "127.0.0.1", listener.portText().c_str(), 0, 5), 1);
  RawSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  uint8_t buffer[6];
  uint64_t received = 0;
  double cpuBefore = processCpuSeconds();
  auto start = Clock::now();
  EXPECT_EQ(TL_Read(transport, buffer, sizeof buffer, &received, 1, 1), 3);
  EXPECT_GE(secondsSince(start), 0.9) << "the first time-out used up without waiting";
  EXPECT_LT(processCpuSeconds() - cpuBefore, 0.2);

  cpuBefore = processCpuSeconds();
  start = Clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    transport->abortFlag = 1;
  });
  EXPECT_EQ(TL_Read(transport, buffer, sizeof buffer, &received, -1, -1), 3);
  other.join();
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_LT(processCpuSeconds() - cpuBefore, 0.2) << "the endless read spun";
  TL_Close_Transport(transport);
}

// Library release with a verification association open whose peer says
// nothing after the acceptance: the echo session's read (15 seconds) is
// aborted and release returns within its slice.
constexpr const char* kNoEchoApplications =
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[NO_ECHO_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n";

class SilentEchoSession : public qv::test::ShippedLibrary {};

TEST_F(SilentEchoSession, ConcurrentReleaseEndsItAtOnce) {
  useApplications(kNoEchoApplications);
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "ACCEPTOR"), 1);
  const int port = qv::test::freeLoopbackPort();
  int listenSocket = -1;
  ASSERT_EQ(QV_Wait_For_Connection_On_Port(0, port, &listenSocket), QV_TIMEOUT);
  std::atomic<int> waited{0};
  std::thread wait([&] {
    int association = -1;
    waited = QV_Wait_For_Association_On_Port("NO_ECHO_LIST", 1, app, port, &association);
  });
  std::atomic<bool> accepted{false};
  Clock::time_point acceptedAt;
  std::vector<Bytes> afterwards;
  std::thread peer([&] {
    RawSocket socket = RawSocket::connectTo(port);
    using namespace qv::test::pdu;
    const Bytes request = associate(
        1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) + plainUserInformation(),
        "ACCEPTOR", "SILENT");
    if (!socket.sendAll(request)) return;
    const Bytes answer = receivePdu(socket, 5000);
    if (answer.empty() || answer[0] != 2) return;
    acceptedAt = Clock::now();
    accepted = true;
    for (;;) {
      const Bytes pdu = receivePdu(socket, 20000);
      if (pdu.empty()) return;
      afterwards.push_back(pdu);
      if (pdu == kAbortPdu) return;
    }
  });
  wait.join();
  EXPECT_EQ(waited, QV_TIMEOUT) << allLogged();
  const auto giveUp = Clock::now() + std::chrono::seconds(5);
  while (!accepted && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(accepted) << allLogged();
  // The echo session reads from the acceptance on.
  if (accepted) sleepIntoSlice(acceptedAt, 0.5);
  const auto start = Clock::now();
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_LT(secondsSince(start), 1.0);
  peer.join();
  ASSERT_EQ(afterwards.size(), 1u);
  EXPECT_EQ(qv::test::pdu::hex(afterwards[0]), qv::test::pdu::hex(kAbortPdu));
}

}  // namespace
