// An abort from another thread ends every wait of the network at once:
// a message read on a peer that sends nothing (or stops half-way through a
// message or a PDU), a send to a peer that reads nothing, a close in a
// release collision, a secure read whose layer answers its time-outs at
// once, and the echo sessions that library release stops.  Each ends
// within a fraction of a second, with 4001 and the A-ABORT sent where a PDU
// may begin, without spinning and without an error line, whether the peer
// closes on the A-ABORT or hangs, and leaves nothing of the association.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network/dimse_peer.h"
#include "network/network_fixture.h"
#include "network/raw_socket.h"
#include "network/shipped_library_fixture.h"
#include "network/silent_peer.h"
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

// Sleeps until `offset` seconds past a whole second since `start`.  Waits
// count their time-outs in seconds from their start: an abort that lands
// just after a whole second is the one a wait that looked at the flag only
// once a second would see a second late.
void sleepPastWholeSecond(Clock::time_point start, double offset) {
  const double elapsed = secondsSince(start);
  const double target = std::ceil(elapsed - offset) + offset;
  std::this_thread::sleep_for(std::chrono::duration<double>(target - elapsed));
}

// An abort ends a wait within a fifth of a second; this bound leaves room
// for a loaded machine, and a wait that looked at the flag only once a
// second would take about 0.95 s after an abort just past a whole second.
constexpr double kAbortEndsWithinSeconds = 0.6;

int keepNothing(int, void*, uint32_t, void*, int, int) {
  return 1;
}

enum class Call { ReadMessage, ReadToStream, SendMessage };

struct AbortRow {
  std::string name;
  Call call;
  int timeout;
  Bytes after;  // what the peer sends once it has accepted
  PeerEnd end;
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
  const Bytes wholePdu = pdata({{1, kCommandLast, store}});
  const Bytes halfPdu(wholePdu.begin(), wholePdu.begin() + 24);
  const std::vector<AbortRow> reads = {
      {"NothingArrives", Call::ReadMessage, -1, {}, {}},
      {"NothingArrivesWithATimeout", Call::ReadMessage, 8, {}, {}},
      {"HalfACommand", Call::ReadMessage, 8, halfCommand, {}},
      {"HalfADataSet", Call::ReadMessage, 8, halfDataSet, {}},
      {"HalfAPdu", Call::ReadMessage, 8, halfPdu, {}},
      {"NothingArrivesToStream", Call::ReadToStream, -1, {}, {}},
      {"HalfADataSetToStream", Call::ReadToStream, 8, halfDataSet, {}},
  };
  std::vector<AbortRow> rows;
  for (PeerEnd end : {PeerEnd::ClosesOnAbort, PeerEnd::Hangs}) {
    for (AbortRow row : reads) {
      row.name += end == PeerEnd::Hangs ? "PeerHangs" : "PeerCloses";
      row.end = end;
      rows.push_back(row);
    }
  }
  // A peer that reads nothing holds a large message's send.
  rows.push_back({"LargeSendPeerHangs", Call::SendMessage, 0, {}, PeerEnd::Hangs});
  return rows;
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

class AbortedCallThread : public AbortedWaits, public ::testing::WithParamInterface<AbortRow> {
 protected:
  void TearDown() override {
    if (message_ != -1) QV_Free_Message(&message_);
    AbortedWaits::TearDown();
  }
  // A C-STORE-RQ whose pixel data far outgrows what the sockets hold.
  int largeStoreRequest() {
    EXPECT_EQ(QV_Open_Message(&message_, "STANDARD_CT", 0x0001), 1);
    EXPECT_EQ(QV_Set_Value_From_String(message_, 0x00001000, kInstanceUid), 1);
    EXPECT_EQ(QV_Set_Value_From_String(message_, 0x00100010, "DOE^JOHN"), 1);
    const std::vector<uint8_t> pixels(8u << 20, 0x5A);
    const int added = QV_Add_Standard_Attribute(message_, 0x7FE00010);
    EXPECT_TRUE(added == 1 || added == QV_TAG_ALREADY_EXISTS) << added;
    EXPECT_EQ(QV_Set_Value_From_Buffer(message_, 0x7FE00010, pixels.data(),
                                       static_cast<uint32_t>(pixels.size())),
              1);
    return message_;
  }
  int message_ = -1;
};

// Thread A reads or sends; thread B aborts just past a whole second of A's
// wait and gets 1 at once.  A's call ends within the second with 4001, the process
// all but idle meanwhile and no error logged; the peer gets the A-ABORT
// (where a PDU may begin) and then the end of the connection, also when it
// neither reads nor closes; the identifier is dead for every later call and
// nothing of the association stays in the pools.
TEST_P(AbortedCallThread, EndsAtOnce) {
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
  if (row.call == Call::SendMessage) {
    // So does a first message of the service (its validation records).
    int first = -1;
    ASSERT_EQ(QV_Open_Message(&first, "STANDARD_CT", 0x0001), 1);
    QV_Free_Message(&first);
  }
  uint64_t allocated = 0, inUse = 0, recordsBefore = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &recordsBefore);
  const int toSend = row.call == Call::SendMessage ? largeStoreRequest() : -1;
  SilentPeer peer(row.after, row.end);
  const int id =
      openSession(handOver(requestParameters(2, {kImplicitLE})), app_, peer.port(), kCtContexts);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> result{0};
  std::atomic<bool> started{false};
  Clock::time_point callStart;
  int message = -1;
  std::thread caller([&] {
    char* service = nullptr;
    uint16_t command = 0;
    callStart = Clock::now();
    started = true;
    switch (row.call) {
      case Call::ReadMessage:
        result = QV_Read_Message(id, row.timeout, &message, &service, &command);
        break;
      case Call::ReadToStream:
        result =
            QV_Read_To_Stream(id, row.timeout, &service, &command, nullptr, nullptr, keepNothing);
        break;
      case Call::SendMessage:
        result = QV_Send_Request_Message(id, toSend);
        break;
    }
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sleepPastWholeSecond(callStart, 0.05);
  const double cpuBefore = processCpuSeconds();
  const auto aborted = Clock::now();
  qv::test::LogCapture::clear();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  EXPECT_EQ(aborting, -1);
  EXPECT_LT(secondsSince(aborted), 0.2) << "the abort only marks the busy association";
  // A regressed endless call would never return: after a while the
  // association is freed of its flag and its socket shut, which ends it.
  const auto giveUp = Clock::now() + std::chrono::seconds(12);
  while (result == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result == 0) {
    ADD_FAILURE() << "the call did not end";
    if (SesObj* session = QVI_FindSesObj(id, 0, 0, nullptr)) {
      session->association->transport->abortFlag = 0;
      ::shutdown(session->association->transport->socket, SHUT_RDWR);
    }
  }
  caller.join();
  const double seconds = secondsSince(aborted);
  const double cpu = processCpuSeconds() - cpuBefore;
  EXPECT_EQ(result, QV_ASSOCIATION_ABORTED) << lastLines();
  EXPECT_LT(seconds, kAbortEndsWithinSeconds);
  EXPECT_LT(cpu, 0.2) << "the wait spun";
  EXPECT_EQ(message, -1);
  EXPECT_EQ(qv::test::LogCapture::errors(), std::vector<std::string>())
      << "an abort the application asked for is no error";
  if (row.call == Call::ReadToStream && !row.after.empty()) {
    // The line names the message read, not the identifier of a freed one.
    EXPECT_EQ(linesWith("QV_Continue_Read_Message_To_Stream to internal message ("), 1);
    EXPECT_EQ(linesWith("to internal message (-1)"), 0) << allLines();
  }
  const std::vector<Bytes>& pdus = peer.received();
  if (row.call == Call::SendMessage) {
    // Cut off inside a PDU: no A-ABORT can follow, only the end.
    ASSERT_FALSE(pdus.empty());
    for (const Bytes& pdu : pdus) EXPECT_EQ(pdu[0], 4) << "only P-DATA-TF went out";
  } else {
    ASSERT_FALSE(pdus.empty()) << "no A-ABORT reached the peer";
    EXPECT_EQ(qv::test::pdu::hex(pdus.back()), qv::test::pdu::hex(kAbortPdu));
  }
  if (row.end == PeerEnd::Hangs) {
    EXPECT_NE(peer.ending(), 3) << "the connection was left open";
    // Shut down for writing before the close: the A-ABORT is followed by
    // the end of the stream, not lost to a reset.
    if (row.call != Call::SendMessage) {
      EXPECT_EQ(peer.ending(), 1);
    }
  }
  // Nothing of the association is left to close, abort, read or query.
  int later = id;
  EXPECT_EQ(QV_Close_Association(&later), QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Abort_Association(&later), QV_INVALID_ASSOCIATION_ID);
  char* service = nullptr;
  uint16_t command = 0;
  EXPECT_EQ(QV_Read_Message(id, 0, &message, &service, &command), QV_INVALID_ASSOCIATION_ID);
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_INVALID_ASSOCIATION_ID);
  if (message_ != -1) QV_Free_Message(&message_);
  uint64_t recordsAfter = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &recordsAfter);
  EXPECT_EQ(recordsAfter, recordsBefore) << "records of the association left in the pools";
}

INSTANTIATE_TEST_SUITE_P(Peer, AbortedCallThread, ::testing::ValuesIn(abortRows()),
                         [](const auto& info) { return info.param.name; });

// Releasing the application while another thread reads on one of its
// associations (the peer hangs) returns at once: the busy association is
// only detached.  The read goes on until an abort from yet another call
// ends it, at once and with the A-ABORT sent.
TEST_F(AbortedWaits, ApplicationReleaseLeavesABusyReadToItsThread) {
  SilentPeer peer({}, PeerEnd::Hangs);
  const int id =
      openSession(handOver(requestParameters(2, {kImplicitLE})), app_, peer.port(), kCtContexts);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> result{0};
  std::atomic<bool> started{false};
  Clock::time_point readStart;
  std::thread reader([&] {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    readStart = Clock::now();
    started = true;
    result = QV_Read_Message(id, -1, &message, &service, &command);
  });
  // The release must find the read under way: one that came before the
  // reader holds the application would end the idle session, or leave the
  // read a session without an application.
  for (int i = 0; i < 2000 && (!started || qv::core::applicationCallHoldsForTests(app_) < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(qv::core::applicationCallHoldsForTests(app_), 1);
  auto start = Clock::now();
  EXPECT_EQ(QV_Release_Application(&app_), 1);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(result, 0) << "the read goes on";
  sleepPastWholeSecond(readStart, 0.05);
  start = Clock::now();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  reader.join();
  EXPECT_LT(secondsSince(start), kAbortEndsWithinSeconds);
  EXPECT_EQ(result, QV_ASSOCIATION_ABORTED) << lastLines();
  const std::vector<Bytes>& pdus = peer.received();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(qv::test::pdu::hex(pdus[0]), qv::test::pdu::hex(kAbortPdu));
  EXPECT_EQ(peer.ending(), 1);
}

// Both sides ask for the release at once and the peer then says nothing:
// while our close waits for its A-RELEASE-RP, another thread's abort ends
// the close with 4001 and an A-ABORT, not with a release that never was.
TEST_F(AbortedWaits, AbortFromAnotherThreadEndsAReleaseCollision) {
  SilentPeer peer({}, PeerEnd::ClosesOnAbort, [](RawSocket& socket) {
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
  sleepPastWholeSecond(closeStart, 0.05);
  const auto aborted = Clock::now();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  closer.join();
  EXPECT_LT(secondsSince(aborted), kAbortEndsWithinSeconds);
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
// nothing after the acceptance (and closes on the A-ABORT, or hangs): the
// echo session's read (15 seconds) is aborted and release returns within
// its slice.
constexpr const char* kNoEchoApplications =
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[NO_ECHO_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n";

class SilentEchoSession : public qv::test::ShippedLibrary,
                          public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(SilentEchoSession, ConcurrentReleaseEndsItAtOnce) {
  const PeerEnd end = GetParam();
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
  std::promise<void> released;
  std::vector<Bytes> afterwards;
  int ending = 0;
  std::thread peer([&, woken = released.get_future()] {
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
    if (end == PeerEnd::Hangs) (void)woken.wait_for(std::chrono::seconds(30));
    for (;;) {
      const Bytes pdu = receivePdu(socket, end == PeerEnd::Hangs ? 5000 : 20000, &ending);
      if (!pdu.empty()) afterwards.push_back(pdu);
      if (ending != 0 || (end == PeerEnd::ClosesOnAbort && pdu == kAbortPdu)) return;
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
  if (accepted) sleepPastWholeSecond(acceptedAt, 0.05);
  const auto start = Clock::now();
  qv::test::LogCapture::clear();
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_LT(secondsSince(start), kAbortEndsWithinSeconds);
  EXPECT_EQ(qv::test::LogCapture::errors(), std::vector<std::string>())
      << "a release that ends an echo session is no error";
  released.set_value();
  peer.join();
  ASSERT_EQ(afterwards.size(), 1u);
  EXPECT_EQ(qv::test::pdu::hex(afterwards[0]), qv::test::pdu::hex(kAbortPdu));
  if (end == PeerEnd::Hangs) {
    EXPECT_EQ(ending, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Peer, SilentEchoSession,
                         ::testing::Values(PeerEnd::ClosesOnAbort, PeerEnd::Hangs),
                         [](const auto& info) {
                           return std::string(info.param == PeerEnd::Hangs ? "Hangs" : "Closes");
                         });

}  // namespace
