// The TCP transport on 127.0.0.1: connect outcomes, the abort flag, the
// peer closing, descriptors above 1023, accept after a reset, hard and soft
// close, IPv4 peers through a dual-stack listener, listen-port records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/state.h"
#include "network/network_fixture.h"
#include "network/raw_socket.h"
#include "network/transport.h"
#include "network/transport_lifecycle.h"
#include "support/peer_process.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::test::LoopbackListener;
using qv::test::RawSocket;
using Clock = std::chrono::steady_clock;

// Elapsed time on the steady clock, in seconds as a double, so wall-clock changes cannot upset the
// time limits.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Closes through TL_Close_Transport when the unique_ptr goes. A failed ASSERT therefore still
// frees the socket, and t.reset() closes at a point the test picks.
struct TransportDeleter {
  void operator()(TCPObj* t) const { TL_Close_Transport(t); }
};
using Transport = std::unique_ptr<TCPObj, TransportDeleter>;

// One of our connections to a raw peer on loopback.
struct PeerConnection {
  // Declared before t and peer, so it listens before the constructor connects. It is also
  // destroyed last, after the peer socket and the transport.
  LoopbackListener listener;
  Transport t;
  RawSocket peer;
  PeerConnection() : t(TL_newTCPObj(nullptr, nullptr)) {
    // Timeout 10. The fourth argument is 0 here, where the ConnectGiven case below passes a socket
    // of its own. The peer is accepted only if the connect returned 1, so ok() reports both steps.
    if (TL_Connect(t.get(), "127.0.0.1", listener.portText().c_str(), 0, 10) == 1) {
      peer = listener.accept();
    }
  }
  bool ok() const { return peer.valid(); }
};

class TransportTest : public qv::test::NetworkFixture {
 protected:
  // Returns the transport even when the connect failed, so the caller checks status. The deleter
  // still closes it.
  Transport connectTo(int port, int* status) {
    Transport t(TL_newTCPObj(nullptr, nullptr));
    const std::string text = std::to_string(port);
    *status = TL_Connect(t.get(), "127.0.0.1", text.c_str(), 0, 10);
    return t;
  }
};

// Nothing listens on a free port, so the connect is refused. It must fail well under the 10-second
// timeout, with exactly one logged line.
TEST_F(TransportTest, RefusedPortFailsAtOnce) {
  const int port = qv::test::freeLoopbackPort();
  const auto start = Clock::now();
  int status = 0;
  Transport t = connectTo(port, &status);
  EXPECT_EQ(status, qv::network::kTransportConnectFailed);
  EXPECT_LT(secondsSince(start), 3.0) << "a refused connection must not wait for the time-out";
  EXPECT_EQ(linesWith("Connection refused"), 1) << allLines();
}

// A resolver that answers every name with two loopback addresses.
int gFirstPort = 0;
int gSecondPort = 0;
// Ignores the name and hints and always succeeds. Each pass prepends an entry: the second port is
// built first and the first port is then put in front of it. The list therefore reads first port,
// then second.
int twoAddresses(const char*, const char*, const addrinfo*, addrinfo** result) {
  addrinfo* head = nullptr;
  for (int port : {gSecondPort, gFirstPort}) {
    auto* entry = new addrinfo{};
    auto* address = new sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(static_cast<uint16_t>(port));
    entry->ai_family = AF_INET;
    entry->ai_socktype = SOCK_STREAM;
    entry->ai_protocol = IPPROTO_TCP;
    entry->ai_addr = reinterpret_cast<sockaddr*>(address);
    entry->ai_addrlen = sizeof *address;
    entry->ai_next = head;
    head = entry;
  }
  *result = head;
  return 0;
}
// Frees with delete, matching the new calls in twoAddresses, so freeaddrinfo cannot stand in here.
void releaseAddresses(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    delete list;
    list = next;
  }
}

// The first address has no listener and the second has one. The connect must log one retry line
// and land on the second. The resolver is cleared straight after the connect, so no other test
// sees it.
TEST_F(TransportTest, ClosedFirstAddressTriesTheNext) {
  LoopbackListener listener;
  gFirstPort = qv::test::freeLoopbackPort();
  gSecondPort = listener.port();
  const qv::network::Resolver two{twoAddresses, releaseAddresses};
  qv::network::setResolverForTests(&two);
  Transport t(TL_newTCPObj(nullptr, nullptr));
  const int status = TL_Connect(t.get(), "two.example", "104", 0, 10);
  qv::network::setResolverForTests(nullptr);
  EXPECT_EQ(status, 1) << allLines();
  EXPECT_EQ(linesWith("Connection attempt failed, trying another address for two.example"), 1);
  RawSocket peer = listener.accept();
  EXPECT_TRUE(peer.valid());
  EXPECT_STREQ(TL_getRemoteAddress(t.get()), "127.0.0.1");
}

TEST_F(TransportTest, AbortFlagEndsAReadWithinASlice) {
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  RawSocket& peer = connection.peer;
  struct Case {
    const char* name;
    std::vector<uint8_t> sentFirst;  // bytes that arrive before the abort
    int expected;
  };
  // The flag is cleared at the start of each case, since the first case leaves it at 1. With
  // nothing read the status is 3. After 3 of the 6 head bytes it is -989, and those 3 are still
  // reported.
  for (const Case& c : {Case{"NothingArrived", {}, 3}, Case{"HalfAPdu", {1, 0, 0}, -989}}) {
    t->abortFlag = 0;
    if (!c.sentFirst.empty()) {
      ASSERT_TRUE(peer.sendAll(c.sentFirst));
    }
    // Sets the flag 300 ms into the read. The read passes -1 for both time-outs, so only the flag
    // can end it, and it must do so within 2 seconds.
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      t->abortFlag = 1;
    });
    uint8_t buffer[6];
    uint64_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(TL_Read(t.get(), buffer, 6, &received, -1, -1), c.expected) << c.name;
    other.join();
    EXPECT_LT(secondsSince(start), 2.0) << c.name;
    EXPECT_EQ(received, c.sentFirst.size()) << c.name;
  }
}

// The peer sends half a head and closes. The read gets 3 bytes and ends as a lost connection. The
// capture is cleared after the close, so no log line may come from the read itself.
TEST_F(TransportTest, PeerClosingMidPduIsALostConnection) {
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  RawSocket& peer = connection.peer;
  ASSERT_TRUE(peer.sendAll({4, 0, 0}));
  peer.close();
  qv::test::LogCapture::clear();
  uint8_t buffer[6];
  uint64_t received = 0;
  EXPECT_EQ(TL_Read(t.get(), buffer, 6, &received, 5, 5), -989);
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(qv::test::LogCapture::messages().size(), 0u) << allLines();
}

// Bytes still waiting in the socket itself (not yet received).
int unreadInSocket(const TCPObj& transport) {
  int count = -1;
  ::ioctl(transport.socket, FIONREAD, &count);
  return count;
}

// Waits (bounded) until the socket holds `count` bytes.
bool socketHolds(const TCPObj& transport, int count) {
  for (int i = 0; i < 200 && unreadInSocket(transport) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return unreadInSocket(transport) >= count;
}

// Reads take in up to a PDU head past what they ask for, never more: any
// PDU not yet read leaves bytes in the socket, so a wait on the socket (the
// application may wait on it) still sees it.  The bytes come out in order.
TEST_F(TransportTest, ReadAheadHoldsAtMostAPduHead) {
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  RawSocket& peer = connection.peer;
  // A-RELEASE-RQ, a P-DATA-TF of one 10-byte PDV, A-RELEASE-RP: 44 bytes.
  const std::vector<uint8_t> stream = {5,  0,  0,  0,  0,  4, 0, 0, 0, 0, 4, 0, 0, 0, 0,
                                       18, 0,  0,  0,  14, 1, 3, 1, 2, 3, 4, 5, 6, 7, 8,
                                       9,  10, 11, 12, 6,  0, 0, 0, 0, 4, 0, 0, 0, 0};
  ASSERT_TRUE(peer.sendAll(stream));
  ASSERT_TRUE(socketHolds(*t, static_cast<int>(stream.size())));
  std::vector<uint8_t> got(stream.size());
  uint64_t position = 0;
  for (const uint64_t piece : {6, 4, 6, 18, 6, 4}) {
    uint64_t received = 0;
    ASSERT_EQ(TL_Read(t.get(), got.data() + position, piece, &received, 0, 1), 1) << position;
    ASSERT_EQ(received, piece);
    position += piece;
    const int left = static_cast<int>(stream.size() - position);
    // At most 6 bytes may be taken ahead. After the first piece 38 bytes are left, so the socket
    // must still hold at least 32.
    EXPECT_GE(unreadInSocket(*t), left > 6 ? left - 6 : 0) << "after byte " << position;
  }
  EXPECT_EQ(got, stream);
  uint8_t more[6];
  uint64_t received = 0;
  // With all 44 bytes read and both time-outs 0, the read finds nothing and returns 3.
  EXPECT_EQ(TL_Read(t.get(), more, 6, &received, 0, 0), 3) << "nothing is left";
}

// Bytes held ahead change no status: an abort or a passed deadline still
// ends the next read unread, and a body that stops coming after them still
// ends on the inactivity time-out as a lost connection.
TEST_F(TransportTest, ReadAheadKeepsReadStatuses) {
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  RawSocket& peer = connection.peer;
  // A P-DATA-TF head announcing 16 bytes, and 2 of them.
  ASSERT_TRUE(peer.sendAll({4, 0, 0, 0, 0, 16, 0xAA, 0xBB}));
  ASSERT_TRUE(socketHolds(*t, 8));
  uint8_t buffer[16];
  uint64_t received = 0;
  ASSERT_EQ(TL_Read(t.get(), buffer, 6, &received, 5, 5), 1);
  ASSERT_EQ(unreadInSocket(*t), 0) << "the two body bytes were taken ahead";
  struct Case {
    const char* name;
    int abortFlag;
    uint64_t deadlineMs;
  };
  for (const Case& c : {Case{"Aborted", 1, 0}, Case{"DeadlinePassed", 0, 1}}) {
    t->abortFlag = c.abortFlag;
    // Each case returns 3 with nothing delivered, though 2 bytes are held.
    t->readDeadlineMs = c.deadlineMs;
    EXPECT_EQ(TL_Read(t.get(), buffer, 16, &received, 5, 5), 3) << c.name;
    EXPECT_EQ(received, 0u) << c.name;
  }
  t->abortFlag = 0;
  t->readDeadlineMs = 0;
  const auto start = Clock::now();
  // First time-out 5, inactivity 1. It must end in under 3 seconds as -989 and still hand over the
  // 2 held bytes, in order.
  EXPECT_EQ(TL_Read(t.get(), buffer, 16, &received, 5, 1), -989);
  EXPECT_LT(secondsSince(start), 3.0) << "the inactivity time-out, not the first one";
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[1], 0xBB);
}

// The rest of a long read that outran the socket is taken in by blocking
// receives of one-second slices; each way such a read ends is the wait's:
// the rest arriving, the inactivity time-out with its line, the abort flag
// (no line), the peer closing (no line).  The socket is non-blocking again
// afterwards whatever the end.
enum class LongReadEnd { RestArrives, TooSlow, Aborted, PeerCloses };
// One row per way a long read ends: the inactivity time-out passed to TL_Read, the status
// expected, and how many "too slow" lines must appear.
struct LongReadCase {
  const char* name;
  LongReadEnd end;
  int inactivity;
  int expected;
  int slowLines;
};

class LongReadThreadTest : public qv::test::NetworkFixture,
                           public ::testing::WithParamInterface<LongReadCase> {};

TEST_P(LongReadThreadTest, EndsAsTheWaitWould) {
  const LongReadCase& c = GetParam();
  qv::test::LogCapture::start({qv::core::LogClass::T7_MESSAGE});
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  RawSocket& peer = connection.peer;
  // 300000 bytes, of which 1000 are sent at once. The read outruns them and must wait for the
  // rest. The byte pattern shifts every 251 bytes, so a dropped or repeated block shows up in the
  // comparison.
  constexpr std::size_t kLength = 300000;
  constexpr std::size_t kFirst = 1000;
  std::vector<uint8_t> stream(kLength);
  for (std::size_t i = 0; i < kLength; ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 251);
  ASSERT_TRUE(peer.sendAll({stream.begin(), stream.begin() + kFirst}));
  // After 200 ms the thread does the row's action. In TooSlow it does nothing, leaving the
  // 1-second inactivity time-out to end the read.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    switch (c.end) {
      case LongReadEnd::RestArrives:
        peer.sendAll({stream.begin() + kFirst, stream.end()});
        break;
      case LongReadEnd::Aborted:
        t->abortFlag = 1;
        break;
      case LongReadEnd::PeerCloses:
        peer.close();
        break;
      case LongReadEnd::TooSlow:
        break;
    }
  });
  std::vector<uint8_t> got(kLength);
  uint64_t received = 0;
  // An option of the application's own, which the read must leave as it was.
  const timeval ownTimeout{7, 0};
  ASSERT_EQ(::setsockopt(t->socket, SOL_SOCKET, SO_RCVTIMEO, &ownTimeout, sizeof ownTimeout), 0);
  const auto start = Clock::now();
  const int status = TL_Read(t.get(), got.data(), kLength, &received, 5, c.inactivity);
  const double seconds = secondsSince(start);
  other.join();
  EXPECT_EQ(status, c.expected);
  // Every row must end within 1.7 seconds. Rows using -1 can only end by the abort flag or by the
  // peer closing.
  EXPECT_LT(seconds, 1.7);
  EXPECT_EQ(linesWith("Network is too slow.  Inactivity timeout occurred."), c.slowLines)
      << allLines();
  EXPECT_NE(::fcntl(t->socket, F_GETFL, 0) & O_NONBLOCK, 0) << "non-blocking again";
  timeval timeout{};
  socklen_t size = sizeof timeout;
  ASSERT_EQ(::getsockopt(t->socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
  EXPECT_EQ(timeout.tv_sec, ownTimeout.tv_sec) << "the receive time-out put back";
  if (c.end == LongReadEnd::RestArrives) {
    EXPECT_EQ(received, kLength);
    EXPECT_EQ(got, stream);
  } else {
    // Any end other than RestArrives still delivers at least the first 1000 bytes, and what it
    // delivers must match the stream from its start.
    EXPECT_GE(received, kFirst);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(received),
                           stream.begin()));
  }
  // Clears the flag the Aborted row set before the transport is closed.
  t->abortFlag = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Transport, LongReadThreadTest,
    ::testing::Values(LongReadCase{"RestArrives", LongReadEnd::RestArrives, 1, 1, 0},
                      LongReadCase{"TooSlow", LongReadEnd::TooSlow, 1, -989, 1},
                      LongReadCase{"Aborted", LongReadEnd::Aborted, -1, -989, 0},
                      LongReadCase{"PeerCloses", LongReadEnd::PeerCloses, -1, -989, 0}),
    [](const ::testing::TestParamInfo<LongReadCase>& info) { return info.param.name; });

// The option's current value, or -1 if getsockopt fails.
int noDelayOf(int socket) {
  int value = -1;
  socklen_t size = sizeof value;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 ? value : -1;
}

void setNoDelay(int socket, int value) {
  ASSERT_EQ(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value), 0);
}

// The push at the end of a message leaves TCP_NODELAY as it was, whoever set
// it: the library (TCPIP_DISABLE_NAGLE) on a connection it makes or
// accepts, or the application, on a socket it hands over or on the listen
// socket an accepted one inherits the option from.  The record knows the
// option at once where the library made the socket.
TEST_F(TransportTest, PushLeavesTheNagleOptionAsItWas) {
  // Connect and AcceptInherited let the library make the socket. In the two Given ways the
  // application makes the socket and hands it over. In AcceptInherited the application set the
  // option only on the listen socket.
  enum class Way { Connect, ConnectGiven, AcceptGiven, AcceptInherited };
  struct Case {
    const char* name;
    Way way;
    bool disableNagle;  // TCPIP_DISABLE_NAGLE
    int applications;   // the option the application set first (-1: none)
    int expected;
  };
  // For example, AcceptNagleOff: the listener's option is 0, but TCPIP_DISABLE_NAGLE is on, so the
  // accepted socket must keep 1 across both pushes.
  const Case cases[] = {
      {"ConnectNagleOn", Way::Connect, false, -1, 0},
      {"ConnectNagleOff", Way::Connect, true, -1, 1},
      {"ConnectGivenNoDelay", Way::ConnectGiven, false, 1, 1},
      {"AcceptGivenNoDelay", Way::AcceptGiven, false, 1, 1},
      {"AcceptGivenNagle", Way::AcceptGiven, false, 0, 0},
      {"AcceptInheritedNoDelay", Way::AcceptInherited, false, 1, 1},
      {"AcceptNagleOff", Way::AcceptInherited, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBool(BoolSetting::TCPIP_DISABLE_NAGLE, c.disableNagle);
    LoopbackListener listener;
    // Set on the listen socket before any client connects, so the accepted socket can inherit it.
    if (c.way == Way::AcceptInherited) setNoDelay(listener.fd(), c.applications);
    RawSocket peer;
    TCPObj* made = nullptr;
    int status = 0;
    if (c.way == Way::Connect) {
      made = TL_newTCPObj(nullptr, nullptr);
      status = TL_Connect(made, "127.0.0.1", listener.portText().c_str(), 0, 10);
      peer = listener.accept();
    } else if (c.way == Way::AcceptInherited) {
      peer = RawSocket::connectTo(listener.port());
      status = TL_Wait_For_Connection(&made, 5, listener.fd(), 0, 0);
    } else {
      RawSocket client = RawSocket::connectTo(listener.port());
      RawSocket server = listener.accept();
      ASSERT_TRUE(client.valid() && server.valid());
      // The socket given to the library. release() hands over ownership, so the RawSocket will not
      // close it; the other end becomes the peer.
      RawSocket& ours = c.way == Way::ConnectGiven ? client : server;
      setNoDelay(ours.fd(), c.applications);
      if (c.way == Way::ConnectGiven) {
        made = TL_newTCPObj(nullptr, nullptr);
        status = TL_Connect(made, "127.0.0.1", listener.portText().c_str(), ours.release(), 10);
      } else {
        status = TL_Wait_For_Connection(&made, 5, qv::network::kNoSocket, ours.release(), 1);
      }
      peer = std::move(c.way == Way::ConnectGiven ? server : client);
    }
    Transport t(made);
    ASSERT_EQ(status, 1) << allLines();
    ASSERT_TRUE(peer.valid());
    // Only where the library connected itself must the record know the option straight after the
    // connect.
    if (c.way == Way::Connect) {
      EXPECT_EQ(t->noDelay,
                c.expected != 0 ? qv::network::NoDelayState::On : qv::network::NoDelayState::Off);
    }
    // Two rounds of a one-byte write and a push. After each, the option must still be the expected
    // value, and the peer must get both bytes.
    for (int push = 0; push < 2; ++push) {
      uint8_t byte = 7;
      ASSERT_EQ(TL_Write("test", t.get(), &byte, 1, 5), 1);
      TL_Push(t.get());
      EXPECT_EQ(noDelayOf(t->socket), c.expected) << "push " << push;
    }
    EXPECT_EQ(peer.receive(2, 2000).size(), 2u);
  }
}

TEST_F(TransportTest, DescriptorsAbove1023Work) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // 1023 is the highest descriptor a default fd_set can hold, so at least 1200 are needed. The
  // soft limit is raised and restored at the end.
  if (limit.rlim_max < 1200) GTEST_SKIP() << "the hard descriptor limit is below 1200";
  const rlimit saved = limit;
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> filler;
  // Fills low descriptor numbers with dups of 0. It stops when dup fails or returns 1030 or more,
  // so the transport's socket is numbered above 1023.
  for (int fd = ::dup(0); fd >= 0 && fd < 1030; fd = ::dup(0)) filler.push_back(fd);
  LoopbackListener listener;
  int status = 0;
  Transport t = connectTo(listener.port(), &status);
  ASSERT_EQ(status, 1) << allLines();
  EXPECT_GT(t->socket, 1023);
  RawSocket peer = listener.accept();
  // A 10-byte A-ABORT PDU, read whole. A write back follows on the same high descriptor.
  ASSERT_TRUE(peer.sendAll({7, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  uint8_t buffer[10];
  uint64_t received = 0;
  EXPECT_EQ(TL_Read(t.get(), buffer, 10, &received, 5, 5), 1);
  const uint8_t reply[4] = {1, 2, 3, 4};
  EXPECT_EQ(TL_Write("test", t.get(), reply, 4, 5), 1);
  EXPECT_EQ(peer.receive(4, 2000).size(), 4u);
  // Closes the transport before the fillers and before the limit goes back.
  t.reset();
  for (int fd : filler) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(TransportTest, AcceptSurvivesAPeerThatResetFirst) {
  const int port = qv::test::freeLoopbackPort();
  ListenPortObj* listenPort = nullptr;
  ASSERT_EQ(TL_Open_Listen_Port(port, "127.0.0.1", &listenPort), 1) << allLines();
  {
    // Connects and resets at once, so a dead connection waits in the accept queue ahead of the
    // good one.
    RawSocket early = RawSocket::connectTo(port);
    ASSERT_TRUE(early.valid());
    early.reset();
  }
  RawSocket good = RawSocket::connectTo(port);
  ASSERT_TRUE(good.sendAll({5, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  // The first connection taken may be the dead one; a read there fails at
  // once, and the next wait yields the good one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TCPObj* accepted = nullptr;
    ASSERT_EQ(TL_Wait_For_Connection(&accepted, 5, listenPort->socket, 0, 0), 1) << allLines();
    Transport t(accepted);
    uint8_t buffer[10];
    uint64_t received = 0;
    if (TL_Read(t.get(), buffer, 10, &received, 5, 5) == 1) {
      EXPECT_EQ(buffer[0], 5);
      return;
    }
  }
  FAIL() << "the good connection was not accepted";
}

// A hard close (the default) resets the connection, but only once what was
// sent has reached the peer: the write side is shut down first, so the
// peer reads every byte and then the end.  A connection on which nothing
// was sent is reset at once; a soft close always ends with a FIN.
TEST_F(TransportTest, HardCloseResetsOnlyWhenNothingIsOnItsWay) {
  struct Case {
    bool hard;
    bool sent;
    int ending;  // what the peer sees after the bytes: 1 FIN, 2 reset
  };
  // Rows are hard or soft close, with or without 3 bytes sent first. Only a hard close with
  // nothing sent gives a reset; the other three give a FIN.
  for (const Case c :
       {Case{true, true, 1}, Case{true, false, 2}, Case{false, true, 1}, Case{false, false, 1}}) {
    const std::string name = std::string(c.hard ? "hard" : "soft") + (c.sent ? " sent" : "");
    setBool(BoolSetting::HARD_CLOSE_TCP_IP_CONNECTION, c.hard);
    PeerConnection connection;
    ASSERT_TRUE(connection.ok()) << allLines();
    Transport& t = connection.t;
    RawSocket& peer = connection.peer;
    const uint8_t bytes[3] = {9, 9, 9};
    if (c.sent) ASSERT_EQ(TL_Write("test", t.get(), bytes, 3, 5), 1);
    t.reset();  // TL_Close_Transport, before the peer has read anything
    int ending = 0;
    // Asks for one byte more than will come, so receive waits for the end and reports how the
    // connection ended.
    EXPECT_EQ(peer.receive(c.sent ? 4 : 1, 3000, &ending).size(), c.sent ? 3u : 0u) << name;
    EXPECT_EQ(ending, c.ending) << name;
  }
}

TEST_F(TransportTest, DualStackListenerReportsIPv4Peers) {
  const int port = qv::test::freeLoopbackPort();
  ListenPortObj* listenPort = nullptr;
  ASSERT_EQ(TL_Open_Listen_Port(port, nullptr, &listenPort), 1) << allLines();
  RawSocket client = RawSocket::connectTo(port);
  ASSERT_TRUE(client.valid());
  TCPObj* accepted = nullptr;
  ASSERT_EQ(TL_Wait_For_Connection(&accepted, 5, listenPort->socket, 0, 0), 1) << allLines();
  Transport t(accepted);
  EXPECT_STREQ(TL_getRemoteAddress(t.get()), "127.0.0.1");
  EXPECT_EQ(t->peerAddress.ss_family, AF_INET);
  EXPECT_NE(TL_getRemoteHostName(t.get()), nullptr);

  // Without the reverse lookup the numeric address is still there.
  setBool(BoolSetting::ACCEPT_ANY_HOSTNAME, true);
  RawSocket second = RawSocket::connectTo(port);
  ASSERT_EQ(TL_Wait_For_Connection(&accepted, 5, listenPort->socket, 0, 0), 1);
  Transport t2(accepted);
  EXPECT_EQ(TL_getRemoteHostName(t2.get()), nullptr);
  EXPECT_STREQ(TL_getRemoteAddress(t2.get()), "127.0.0.1");
}

TEST_F(TransportTest, ListenPortRecords) {
  const int port = qv::test::freeLoopbackPort();
  ListenPortObj* first = nullptr;
  ASSERT_EQ(TL_Open_Listen_Port(port, "127.0.0.1", &first), 1);
  const int socket = first->socket;
  ListenPortObj* again = nullptr;
  // The same port and address return the same record and the same socket, with no second listener.
  ASSERT_EQ(TL_Open_Listen_Port(port, "127.0.0.1", &again), 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->socket, socket);

  // The default port follows TCPIP_LISTEN_PORT.
  const int defaultPort = qv::test::freeLoopbackPort();
  setInt(IntSetting::TCPIP_LISTEN_PORT, defaultPort);
  ListenPortObj* byDefault = nullptr;
  // Port -1 means the default port. Changing TCPIP_LISTEN_PORT and asking again moves the record:
  // it logs one line, listens on the new port and stops on the old one.
  ASSERT_EQ(TL_Open_Listen_Port(-1, nullptr, &byDefault), 1);
  EXPECT_EQ(byDefault->isDefault, 1);
  const int moved = qv::test::freeLoopbackPort();
  setInt(IntSetting::TCPIP_LISTEN_PORT, moved);
  ASSERT_EQ(TL_Open_Listen_Port(-1, nullptr, &byDefault), 1);
  EXPECT_EQ(byDefault->port, moved);
  EXPECT_EQ(linesWith("Default listen port configuration has changed."), 1);
  EXPECT_TRUE(qv::test::portAccepts(moved));
  EXPECT_FALSE(qv::test::portAccepts(defaultPort));

  // A port in use by someone else.
  LoopbackListener other;
  ListenPortObj* busy = nullptr;
  // A port another socket holds gives -999 and an "already in use" line.
  EXPECT_EQ(TL_Open_Listen_Port(other.port(), "127.0.0.1", &busy), -999);
  EXPECT_EQ(linesWith("already in use"), 1) << allLines();

  // Reset closes them all.
  TL_Reset();
  EXPECT_FALSE(qv::test::portAccepts(port));
  EXPECT_FALSE(qv::test::portAccepts(moved));
}

TEST_F(TransportTest, WriteTimesOutAgainstAPeerThatDoesNotRead) {
  // Set before the connection is made, so the send buffer is small. The peer never reads, so 64
  // MiB cannot drain, and a timeout of 1 must give -992 within 3 seconds.
  setInt(IntSetting::TCPIP_SEND_BUFFER_SIZE, 16384);
  PeerConnection connection;
  ASSERT_TRUE(connection.ok()) << allLines();
  Transport& t = connection.t;
  std::vector<uint8_t> lots(64 << 20, 1);
  const auto start = Clock::now();
  EXPECT_EQ(TL_Write("test", t.get(), lots.data(), lots.size(), 1), -992);
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_EQ(linesWith("Timeout in TL_Write()"), 1);
}

}  // namespace

namespace {

// Every callback writes into this. calls keeps the order; failDataAfter picks the data call that
// returns 1; dataCalls counts data calls.
struct CaptureLog {
  std::vector<std::string> calls;
  int failDataAfter = -1;  // the data call that fails (-1 none)
  int dataCalls = 0;
};
// Global so the plain callbacks can reach it. Each test resets it to a fresh CaptureLog.
CaptureLog gCapture;

// Only the port, in host order, read as an IPv4 address. Tests compare ports alone.
std::string endpoint(const sockaddr* a) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(a);
  return std::to_string(ntohs(in->sin_port));
}
// Returns gCapture as the record. captureFreeRecord logs "free" only if the same pointer comes
// back.
void* captureOpenRecord(void*, const sockaddr* a, const sockaddr* b) {
  gCapture.calls.push_back("open " + endpoint(a) + ">" + endpoint(b));
  return &gCapture;
}
void captureFreeRecord(void*, void* record) {
  gCapture.calls.push_back(record == &gCapture ? "free" : "free?");
}
int captureConnect(void*, void*, const sockaddr* a, const sockaddr* b) {
  gCapture.calls.push_back("connect " + endpoint(a) + ">" + endpoint(b));
  return 0;
}
int captureDisconnect(void*, void*, const sockaddr* a, const sockaddr* b) {
  gCapture.calls.push_back("disconnect " + endpoint(a) + ">" + endpoint(b));
  return 0;
}
int captureData(void*, void*, const sockaddr* from, const sockaddr* to, const void*,
                int32_t length) {
  gCapture.calls.push_back("data " + endpoint(from) + ">" + endpoint(to) + " " +
                           std::to_string(length));
  // Post-increment: with failDataAfter 0, the first data call returns 1 and later ones return 0.
  return gCapture.dataCalls++ == gCapture.failDataAfter ? 1 : 0;
}
int captureInit(void*, int32_t, const char*, int, int) {
  return 0;
}
int captureClose(void*) {
  return 0;
}
// Filled in order, so the positions must match the declaration of CaptureCallbacks. The first slot
// is left null.
CaptureCallbacks gCaptureTable{nullptr,           captureInit,       captureClose,
                               captureOpenRecord, captureFreeRecord, captureConnect,
                               captureDisconnect, captureData};

TEST_F(TransportTest, CaptureSeesTheConnectionItsBytesAndItsEnd) {
  gCapture = CaptureLog{};
  qv::core::S.captureCallbacks = &gCaptureTable;
  setBool(BoolSetting::NETWORK_CAPTURE, true);
  LoopbackListener listener;
  int status = 0;
  Transport t = connectTo(listener.port(), &status);
  ASSERT_EQ(status, 1);
  // The local port comes from the transport's own record of its address.
  const std::string local =
      std::to_string(ntohs(reinterpret_cast<sockaddr_in&>(t->localAddress).sin_port));
  const std::string peer = listener.portText();
  RawSocket other = listener.accept();
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(TL_Write("test", t.get(), bytes, 5, 5), 1);
  ASSERT_TRUE(other.sendAll({9, 9}));
  uint8_t in[2];
  uint64_t received = 0;
  ASSERT_EQ(TL_Read(t.get(), in, 2, &received, 5, 5), 1);
  // Closing produces the disconnect and free calls, so the table is removed only after it.
  t.reset();
  qv::core::S.captureCallbacks = nullptr;
  // Order: the record opens, then connect. Next come 5 bytes written local to peer and 2 bytes
  // read peer to local, and last disconnect and free.
  const std::vector<std::string> expected{
      "open " + local + ">" + peer,        "connect " + local + ">" + peer,
      "data " + local + ">" + peer + " 5", "data " + peer + ">" + local + " 2",
      "disconnect " + local + ">" + peer,  "free"};
  EXPECT_EQ(gCapture.calls, expected);
}

TEST_F(TransportTest, AFailingCaptureSwitchesCaptureOff) {
  gCapture = CaptureLog{};
  gCapture.failDataAfter = 0;
  qv::core::S.captureCallbacks = &gCaptureTable;
  setBool(BoolSetting::NETWORK_CAPTURE, true);
  LoopbackListener listener;
  int status = 0;
  Transport t = connectTo(listener.port(), &status);
  ASSERT_EQ(status, 1);
  const uint8_t bytes[1] = {1};
  // The first data call fails and switches NETWORK_CAPTURE off. The second write makes no data
  // call, so the count stays 1, and both writes still succeed.
  ASSERT_EQ(TL_Write("test", t.get(), bytes, 1, 5), 1);
  ASSERT_EQ(TL_Write("test", t.get(), bytes, 1, 5), 1);
  EXPECT_FALSE(qv::core::boolSetting(BoolSetting::NETWORK_CAPTURE));
  EXPECT_EQ(gCapture.dataCalls, 1);
  t.reset();
  qv::core::S.captureCallbacks = nullptr;
}

}  // namespace
