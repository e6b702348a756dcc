// Associations over the IPv6 loopback (::1), with IP_TYPE "AVAILABLE" (one
// listen socket for both families): our requester to the scripted Python
// peer listening on ::1, the Python peer to our acceptor over ::1 and over
// 127.0.0.1 (a mapped IPv4 peer is reported as IPv4), and our requester to
// our acceptor with a C-ECHO round trip.  Each side reports the address the
// other came from.  (dcmtk's tools here speak IPv4 only.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network/peer_support.h"
#include "network/requester_fixture.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/test_scp.h"

namespace {

using qv::test::ScriptedPeer;
using namespace qv::test::pdu;
using namespace qv::test::steps;

constexpr const char* kApplications =
    "[PEER]\nHOST_NAME = ::1\nSERVICE_LIST = ECHO_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[ECHO_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_ECHO\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n";

const Bytes kAcceptance =
    associate(2,
              applicationContext() + contextAC(1, 0, {kImplicitLE}) +
                  item(0x50, maxLength(16384) + implementationClass("1.2.826.0.1.3680043.2")),
              "PEER", "REQUESTER");

struct Ipv6Row {
  const char* name;
  // Runs the row in the fixture; the addresses each side reported, as
  // "ours|theirs" ("" where a side is not ours).
  std::function<std::string(int app, qv::test::TempFolder& folder)> run;
  std::string addresses;
};
void PrintTo(const Ipv6Row& row, std::ostream* os) {
  *os << row.name;
}

std::string remoteAddress(int association) {
  AssociationInfo info{};
  if (QV_Get_Association_Info(association, &info) != 1) return "?";
  return info.RemoteIPAddress;
}

// Opens our listen port (it stays open) before any peer connects.
void openPort(int port) {
  int socket = -1;
  EXPECT_EQ(QV_Wait_For_Connection_On_Port(0, port, &socket), QV_TIMEOUT);
}

// Our acceptor on a free port: waits once on a thread, accepts the
// association and releases it when the peer asks; the address it saw.
struct OneAcceptance {
  int port = qv::test::freeLoopbackPort();
  std::string address;
  std::thread thread;
  explicit OneAcceptance(int app) {
    openPort(port);
    thread = std::thread([this, app] {
      int association = -1;
      if (QV_Wait_For_Association_On_Port("ECHO_LIST", 10, app, port, &association) != 1) return;
      address = remoteAddress(association);
      if (QV_Accept_Association(association) != 1) return;
      int message = -1;
      char* service = nullptr;
      uint16_t command = 0;
      (void)QV_Read_Message(association, 10, &message, &service, &command);
    });
  }
  std::string finish() {
    thread.join();
    return address;
  }
};

// The Python peer's request to our acceptor on `host`; the address ours saw.
std::string pythonToOurs(int app, qv::test::TempFolder& folder, const std::string& host) {
  OneAcceptance acceptor(app);
  ScriptedPeer peer(folder);
  peer.connect(acceptor.port,
               script({sendBytes(echoRequest()), recvPdu(), sendBytes(shortPdu(5, 0, 0, 0, 0)),
                       recvPdu(), expectClose()}),
               {}, host);
  const std::string seen = acceptor.finish();
  const std::vector<std::string> log = peer.finish();
  // The peer had its acceptance and its release answered.
  const bool answered =
      !ScriptedPeer::pduHex(log, 2).empty() && !ScriptedPeer::pduHex(log, 6).empty();
  return seen + "|" + (answered ? "answered" : "unanswered");
}

class Ipv6Loopback : public qv::test::RequesterFixture,
                     public ::testing::WithParamInterface<Ipv6Row> {
 protected:
  const char* applications() const override { return kApplications; }
  void SetUp() override {
    RequesterFixture::SetUp();
    // Our acceptor answers whatever title the requests call.
    qv::core::activeConfig()
        ->A5[static_cast<int>(qv::core::BoolSetting::ACCEPT_ANY_APPLICATION_TITLE)] = 1;
  }
};

TEST_P(Ipv6Loopback, ConcurrentAssociationAndAddresses) {
  const Ipv6Row& row = GetParam();
  EXPECT_EQ(row.run(app_, folder_), row.addresses) << allLogged();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Ipv6Loopback, ::testing::Values(
  Ipv6Row{"OurRequesterToPython",
    [](int app, qv::test::TempFolder& folder) {
      ScriptedPeer peer(folder);
      int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu(),
                                     sendBytes(shortPdu(6, 0, 0, 0, 0)), expectClose()}),
                             {}, "::1");
      int association = -1;
      if (QV_Open_Association(app, &association, "PEER", &port, nullptr, nullptr) != 1) {
        return std::string("not opened");
      }
      const std::string seen = remoteAddress(association);
      const int closed = QV_Close_Association(&association);
      const std::vector<std::string> log = peer.finish();
      return seen + "|" + (closed == 1 && !ScriptedPeer::pduHex(log, 5).empty() ? "released" : "");
    },
    "::1|released"},
  Ipv6Row{"PythonToOurAcceptorOverIPv6",
    [](int app, qv::test::TempFolder& folder) { return pythonToOurs(app, folder, "::1"); },
    "::1|answered"},
  Ipv6Row{"PythonToOurAcceptorOverIPv4",
    [](int app, qv::test::TempFolder& folder) { return pythonToOurs(app, folder, "127.0.0.1"); },
    "127.0.0.1|answered"},
  Ipv6Row{"OursToOurs",
    [](int app, qv::test::TempFolder&) {
      qv::test::TestScp scp;
      const int port = qv::test::freeLoopbackPort();
      openPort(port);
      scp.start(app, port, "ECHO_LIST", "", 1);
      int association = -1;
      int target = port;
      if (QV_Open_Association(app, &association, "PEER", &target, "::1", nullptr) != 1) {
        scp.stop();
        return std::string("not opened");
      }
      const std::string seen = remoteAddress(association);
      int echo = -1;
      QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030);
      bool answered = QV_Send_Request_Message(association, echo) == 1;
      QV_Free_Message(&echo);
      int response = -1;
      char* service = nullptr;
      uint16_t command = 0;
      answered = answered && QV_Read_Message(association, 10, &response, &service, &command) == 1 &&
                 command == 0x8030;
      if (response != -1) QV_Free_Message(&response);
      answered = QV_Close_Association(&association) == 1 && answered;
      scp.stop();
      return seen + "|" + (answered ? "echoed" : "");
    },
    "::1|echoed"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
