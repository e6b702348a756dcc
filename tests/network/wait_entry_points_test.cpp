// The acceptor's other ways in, against dcmtk's echoscu, storescu and
// storescp on 127.0.0.1 and against our own requester on ::1 (dcmtk's tools
// here speak IPv4 only): a connection waited for on the default port or on
// an address and then handed to the request processing, an association
// waited for on an address, plain and over TLS with the test adapter, a
// secure request processed on a socket the application accepted, and the
// reject codes a secure requester is told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "network/pydicom_equal.h"
#include "network/shipped_library_fixture.h"
#include "network/storescp_open_modes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_scp.h"
#include "support/tls/openssl_adapter.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::test::PeerProcess;

constexpr const char* kApplications =
    "[PEER4]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SCP_LIST\n"
    "[PEER6]\nHOST_NAME = ::1\nSERVICE_LIST = SCP_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[STORE_SYNTAXES]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN\n"
    "[SCP_LIST]\nSERVICES_SUPPORTED = 2\n"
    "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = STORE_SYNTAXES\n";

class WaitEntryPoints : public qv::test::ShippedLibrary {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    // All four timers are shortened, so that a peer that stalls fails its test quickly instead of
    // holding it until the defaults run out.
    for (IntSetting timer : {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT,
                             IntSetting::RELEASE_TIMEOUT, IntSetting::CONNECT_TIMEOUT}) {
      qv::core::activeConfig()->A3[static_cast<int>(timer)] = 3;
    }
    // Our requester calls the peers' titles, dcmtk's tools "ACCEPTOR".
    qv::core::activeConfig()->A5[static_cast<int>(BoolSetting::ACCEPT_ANY_APPLICATION_TITLE)] = 1;
    useApplications(kApplications);
    // "ACCEPTOR" is the title that runDcmtk passes to dcmtk's tools with -aec, so their requests
    // find this application.
    ASSERT_EQ(QV_Register_Application(&app_, "ACCEPTOR"), 1);
    // Each test starts with a free loopback port; tests that listen more than once pick a new one,
    // because openPort leaves every port it opens listening.
    port_ = qv::test::freeLoopbackPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // The release is skipped while app_ still holds -1, its value before registration.
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }

  // Opens our listen port on `address` (it stays open), so that a peer may
  // connect before anyone waits.
  void openPort(const char* address) {
    int socket = -1;
    // With a zero timeout no peer can arrive in time, so QV_TIMEOUT is the expected result; what
    // the test needs is the listen port left open by the call, and `socket` is discarded.
    ASSERT_EQ(QV_Wait_For_Connection_On_Address(0, port_, address, &socket), QV_TIMEOUT);
  }

  // A dcmtk requester to our port on 127.0.0.1, waited for (bounded).
  int runDcmtk(std::vector<std::string> argv, const std::vector<std::string>& files = {}) {
    // dcmtk's tools take options first and then host, port and files, so the called title goes
    // right after the program name and the address follows the options.
    argv.insert(argv.begin() + 1, {"-aec", "ACCEPTOR"});
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port_));
    argv.insert(argv.end(), files.begin(), files.end());
    PeerProcess peer;
    EXPECT_TRUE(peer.start(argv, folder_.file(argv.front() + ".out"), {"TCP_NODELAY=1"}));
    // The wait is bounded, so a peer that hangs cannot stall the suite; a nonzero exit is reported
    // together with the tool's captured output.
    const int status = peer.wait(30);
    if (status != 0) ADD_FAILURE() << argv.front() << " gave " << status << "\n" << peer.output();
    return status;
  }

  // Accepts a pending association and serves it until the peer releases.
  void serve(int association) {
    ASSERT_EQ(QV_Accept_Association(association), 1) << allLogged();
    // serveAccepted runs on the acceptor thread until the peer releases, which is also when the
    // dcmtk process or echoFromUs on the other thread returns.
    scp_.serveAccepted(association);
  }

  // Our requester (plain, or over TLS when `client` is given): one C-ECHO
  // to the title's host on our port, then release.  1 when echoed.
  int echoFromUs(const char* title, qv::test::tls::Endpoint* client = nullptr,
                 RejectCodes* codes = nullptr) {
    int association = -1;
    int port = port_;
    // The table is copied into a local because the open call takes it by pointer; on the plain
    // path it is unused.
    SecureSocketFunctions functions = qv::test::tls::functions();
    const int opened =
        client == nullptr
            ? QV_Open_Association(app_, &association, title, &port, nullptr, nullptr)
            : QV_Open_Secure_Association_With_Reject_Info(app_, &association, title, &port, nullptr,
                                                          nullptr, &functions, client, codes);
    // A failed open is returned unchanged, for example QV_ASSOCIATION_REJECTED, and there is then
    // no association to close.
    if (opened != 1) return opened;
    int echo = -1;
    // 0x0030 is the DICOM C-ECHO-RQ command field; the read below must then yield 0x8030, the
    // C-ECHO-RSP.
    EXPECT_EQ(QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030), 1);
    int status = QV_Send_Request_Message(association, echo);
    // The request message is freed whether or not the send worked, so no path leaks it.
    QV_Free_Message(&echo);
    int response = -1;
    char* service = nullptr;
    uint16_t command = 0;
    if (status == 1) status = QV_Read_Message(association, 10, &response, &service, &command);
    if (response != -1) QV_Free_Message(&response);
    // A response of any other command type counts as a failure, even though the read itself
    // succeeded.
    if (status == 1 && command != 0x8030) status = -1;
    const int closed = QV_Close_Association(&association);
    // The association is closed on every path once it is open, but the close status is reported
    // only when the echo succeeded; otherwise the earlier failure wins.
    return status == 1 ? closed : status;
  }

  int app_ = -1;
  int port_ = -1;
  qv::test::TempFolder folder_;
  qv::test::TestScp scp_;
};

TEST_F(WaitEntryPoints, ConnectionOnTheDefaultPortFromEchoscu) {
  // The default-port wait listens on the port held in this setting, so it is pointed at the free
  // port chosen in SetUp.
  qv::core::activeConfig()->A3[static_cast<int>(IntSetting::TCPIP_LISTEN_PORT)] = port_;
  int socket = -1;
  // The null check is made before any port is opened.
  EXPECT_EQ(QV_Wait_For_Connection(10, nullptr), QV_NULL_POINTER_PARAMETER);
  // The port must be listening before echoscu starts, because the acceptor thread may not have
  // begun waiting yet.
  ASSERT_EQ(QV_Wait_For_Connection(0, &socket), QV_TIMEOUT);  // opens the default port
  std::thread acceptor([&] {
    ASSERT_EQ(QV_Wait_For_Connection(10, &socket), 1) << allLogged();
    int application = -1;
    int association = -1;
    ASSERT_EQ(QV_Process_Association_Request(socket, "SCP_LIST", &application, &association), 1)
        << allLogged();
    // The request names "ACCEPTOR", so the processing hands back the application registered in
    // SetUp.
    EXPECT_EQ(application, app_);
    serve(association);
  });
  EXPECT_EQ(runDcmtk({"echoscu"}), 0);
  acceptor.join();
  EXPECT_EQ(scp_.echoes(), 1);
}

TEST_F(WaitEntryPoints, ConnectionOnAnAddress) {
  int socket = -1;
  // Port 0 is refused before any listening happens.
  EXPECT_EQ(QV_Wait_For_Connection_On_Address(0, 0, "127.0.0.1", &socket), QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(QV_Wait_For_Connection_On_Address(0, port_, "127.0.0.1", nullptr),
            QV_NULL_POINTER_PARAMETER);
  // storescu on 127.0.0.1: one CT image stored.
  openPort("127.0.0.1");
  scp_.setFolder(folder_.path());
  std::thread acceptor([&] {
    ASSERT_EQ(QV_Wait_For_Connection_On_Address(10, port_, "127.0.0.1", &socket), 1) << allLogged();
    int application = -1;
    int association = -1;
    ASSERT_EQ(QV_Process_Association_Request(socket, "SCP_LIST", &application, &association), 1)
        << allLogged();
    serve(association);
  });
  EXPECT_EQ(runDcmtk({"storescu"}, {std::string(qv::test::kPydicomFiles) + "CT_small.dcm"}), 0);
  acceptor.join();
  EXPECT_EQ(scp_.stored(), 1);

  // Our requester on ::1, to a listen port on that address only.
  port_ = qv::test::freeLoopbackPort();
  openPort("::1");
  // The check confirms that listening on ::1 did not also open the same port on IPv4.
  EXPECT_FALSE(qv::test::portAccepts(port_));  // nothing listens on 127.0.0.1
  std::thread acceptor6([&] {
    ASSERT_EQ(QV_Wait_For_Connection_On_Address(10, port_, "::1", &socket), 1) << allLogged();
    int application = -1;
    int association = -1;
    ASSERT_EQ(QV_Process_Association_Request(socket, "SCP_LIST", &application, &association), 1)
        << allLogged();
    serve(association);
  });
  EXPECT_EQ(echoFromUs("PEER6"), 1) << allLogged();
  acceptor6.join();
  // Only the ::1 half sends an echo, so the count is 1; the storescu half shows up in stored().
  EXPECT_EQ(scp_.echoes(), 1);
}

TEST_F(WaitEntryPoints, AssociationOnAnAddress) {
  int association = -1;
  // Both argument errors are reported with a zero timeout, before any connection is waited for.
  EXPECT_EQ(QV_Wait_For_Association_On_Address("SCP_LIST", 0, app_, 0, "127.0.0.1", &association),
            QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(
      QV_Wait_For_Association_On_Address("NO_SUCH_LIST", 0, app_, port_, "127.0.0.1", &association),
      QV_INVALID_SERVICE_LIST_NAME);
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    port_ = qv::test::freeLoopbackPort();
    openPort(address);
    // The lambda captures `address` by reference; that is sound only because the thread is joined
    // inside the same loop pass.
    std::thread acceptor([&] {
      ASSERT_EQ(
          QV_Wait_For_Association_On_Address("SCP_LIST", 10, app_, port_, address, &association), 1)
          << allLogged();
      serve(association);
    });
    // dcmtk's tools speak IPv4 only, so the ::1 pass uses our requester instead.
    if (std::string(address) == "::1") {
      EXPECT_EQ(echoFromUs("PEER6"), 1) << allLogged();
    } else {
      EXPECT_EQ(runDcmtk({"echoscu"}), 0);
    }
    acceptor.join();
  }
  EXPECT_EQ(scp_.echoes(), 2);
}

// The application a wait is for is released by another thread while the
// wait is on: the request that then comes is not handed out for an
// application that no longer exists; the wait ends with
// QV_INVALID_APPLICATION_ID and the requester is dropped.
TEST_F(WaitEntryPoints, ApplicationReleasedByAnotherThreadDuringAWait) {
  openPort("127.0.0.1");
  // The id is copied first, because releasing through &app_ below may change app_ while the waiter
  // still uses the old value.
  const int app = app_;
  int status = 0;
  int association = -1;
  std::thread waiter([&] {
    status =
        QV_Wait_For_Association_On_Address("SCP_LIST", 10, app, port_, "127.0.0.1", &association);
  });
  // The loop polls for up to 2000 × 5 ms = 10 s until the waiter holds the application, so the
  // release lands during the wait and not before it.
  for (int i = 0; i < 2000 && qv::core::applicationCallHoldsForTests(app) < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(QV_Release_Application(&app_), 1);
  PeerProcess echoscu;
  ASSERT_TRUE(echoscu.start({"echoscu", "-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port_)},
                            folder_.file("echoscu.out")));
  // A nonzero exit is expected because the acceptor drops the requester instead of answering.
  EXPECT_NE(echoscu.wait(30), 0) << echoscu.output();
  waiter.join();
  EXPECT_EQ(status, QV_INVALID_APPLICATION_ID) << allLogged();
  // No association id is handed out for the released application.
  EXPECT_EQ(association, -1);
}

class SecureWaits : public WaitEntryPoints {
 protected:
  void SetUp() override {
    WaitEntryPoints::SetUp();
    ASSERT_TRUE(keys_.make(folder_.path())) << "openssl could not make the test keys";
    // server_ is built from the server certificate and key together with the client certificate,
    // and client_ the other way round, so each side can check the other.
    ASSERT_TRUE(qv::test::tls::makeEndpoint(server_, true, keys_.serverCertificate, keys_.serverKey,
                                            keys_.clientCertificate, false));
    ASSERT_TRUE(qv::test::tls::makeEndpoint(client_, false, keys_.clientCertificate,
                                            keys_.clientKey, keys_.serverCertificate, true));
  }
  void TearDown() override {
    // The endpoints are freed before the base TearDown releases the application.
    qv::test::tls::freeEndpoint(server_);
    qv::test::tls::freeEndpoint(client_);
    WaitEntryPoints::TearDown();
  }

  qv::test::tls::KeySet keys_;
  qv::test::tls::Endpoint server_;
  qv::test::tls::Endpoint client_;
  SecureSocketFunctions functions_ = qv::test::tls::functions();
};

TEST_F(SecureWaits, SecureAssociationOnAnAddress) {
  int association = -1;
  // Each of the three argument errors is checked with a zero timeout: a missing function table, a
  // table with a null entry (SS_Read), and port 0.
  EXPECT_EQ(QV_Wait_For_Secure_Association_On_Address("SCP_LIST", 0, app_, port_, "127.0.0.1",
                                                      &association, nullptr, &server_),
            QV_NULL_POINTER_PARAMETER);
  SecureSocketFunctions partial = functions_;
  partial.SS_Read = nullptr;
  EXPECT_EQ(QV_Wait_For_Secure_Association_On_Address("SCP_LIST", 0, app_, port_, "127.0.0.1",
                                                      &association, &partial, &server_),
            QV_NULL_VALUE);
  EXPECT_EQ(QV_Wait_For_Secure_Association_On_Address("SCP_LIST", 0, app_, 0, "127.0.0.1",
                                                      &association, &functions_, &server_),
            QV_INVALID_PORT_NUMBER);
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    port_ = qv::test::freeLoopbackPort();
    openPort(address);
    std::thread acceptor([&] {
      ASSERT_EQ(QV_Wait_For_Secure_Association_On_Address("SCP_LIST", 10, app_, port_, address,
                                                          &association, &functions_, &server_),
                1)
          << allLogged();
      serve(association);
    });
    if (std::string(address) == "::1") {
      // The codes are seeded with 7 so that a zero sum proves the call cleared them when the
      // association was accepted.
      RejectCodes codes{7, 7, 7};
      EXPECT_EQ(echoFromUs("PEER6", &client_, &codes), 1) << allLogged();
      EXPECT_EQ(codes.result + codes.source + codes.reason, 0);
    } else {
      EXPECT_EQ(runDcmtk({"echoscu", "+tla", "-ic"}), 0);
    }
    acceptor.join();
  }
  EXPECT_EQ(scp_.echoes(), 2);
  // The server performs one handshake per address, while the client endpoint is used only on the
  // ::1 pass; echoscu brings its own TLS.
  EXPECT_EQ(server_.establishCalls, 2);
  EXPECT_EQ(client_.establishCalls, 1);
}

TEST_F(SecureWaits, RejectCodesOfOurAcceptorOverIPv6) {
  openPort("::1");
  std::thread acceptor([&] {
    int association = -1;
    ASSERT_EQ(QV_Wait_For_Secure_Association_On_Address("SCP_LIST", 10, app_, port_, "::1",
                                                        &association, &functions_, &server_),
              1)
        << allLogged();
    // Result 2, source 3 and reason 2 are sent in the reject and must reach the requester
    // unchanged.
    EXPECT_EQ(QV_Reject_Association_With_Reason_Codes(association, 2, 3, 2), 1) << allLogged();
  });
  RejectCodes codes{};
  EXPECT_EQ(echoFromUs("PEER6", &client_, &codes), QV_ASSOCIATION_REJECTED) << allLogged();
  acceptor.join();
  EXPECT_EQ(codes.result, 2);
  EXPECT_EQ(codes.source, 3);
  EXPECT_EQ(codes.reason, 2);
}

TEST_F(SecureWaits, SecureRequestOnAnAcceptedSocket) {
  int application = -1;
  int association = -1;
  // The null function table is caught before the socket (-1 here) is ever used.
  EXPECT_EQ(QV_Process_Secure_Association_Request(-1, "SCP_LIST", &application, &association,
                                                  nullptr, &server_),
            QV_NULL_POINTER_PARAMETER);
  int socket = -1;
  // A zero-timeout wait on an explicit port opens it, as openPort does for an address, so echoscu
  // can connect before the thread waits.
  ASSERT_EQ(QV_Wait_For_Connection_On_Port(0, port_, &socket), QV_TIMEOUT);  // opens the port
  std::thread acceptor([&] {
    ASSERT_EQ(QV_Wait_For_Connection_On_Port(10, port_, &socket), 1) << allLogged();
    ASSERT_EQ(QV_Process_Secure_Association_Request(socket, "SCP_LIST", &application, &association,
                                                    &functions_, &server_),
              1)
        << allLogged();
    EXPECT_EQ(application, app_);
    serve(association);
  });
  EXPECT_EQ(runDcmtk({"echoscu", "+tla", "-ic"}), 0);
  acceptor.join();
  EXPECT_EQ(scp_.echoes(), 1);
  // The handshake runs once, inside the secure request processing on the socket the application
  // accepted.
  EXPECT_EQ(server_.establishCalls, 1);
}

// storescp over TLS: accepted (the codes zeroed), then with --refuse its
// A-ASSOCIATE-RJ codes: rejected permanent, by the service user, no reason.
TEST_F(SecureWaits, SecureOpenWithRejectInfoToStorescp) {
  struct Row {
    std::vector<std::string> options;
    int status;
    RejectCodes codes;
  };
  // Each row lists storescp's extra options, the expected open status and the expected reject
  // codes; the accepted row expects all three codes cleared.
  for (const Row& row :
       {Row{{}, 1, {0, 0, 0}}, Row{{"--refuse"}, QV_ASSOCIATION_REJECTED, {1, 1, 1}}}) {
    SCOPED_TRACE(row.status);
    std::vector<std::string> argv{"storescp", "-od",           folder_.path(),
                                  "+tls",     keys_.serverKey, keys_.serverCertificate,
                                  "-pw",      "+cf",           keys_.clientCertificate};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    // Each row runs its own storescp on a fresh port, because the previous one may not have let
    // its port go yet.
    const int port = qv::test::freeLoopbackPort();
    argv.push_back(std::to_string(port));
    PeerProcess scp;
    ASSERT_TRUE(scp.start(argv, folder_.file("storescp.out"), {"TCP_NODELAY=1"}));
    // The open starts only after storescp is listening; otherwise it would fail to connect and the
    // row would test nothing.
    ASSERT_TRUE(qv::test::waitForPort(port, 10)) << scp.output();
    int association = -1;
    // Seeding with 9 makes both rows prove that the call writes the codes, to zeros on acceptance
    // and to 1, 1, 1 on the refusal.
    RejectCodes codes{9, 9, 9};
    const int opened = QV_Open_Secure_Association_With_Reject_Info(
        app_, &association, "PEER4", &port, nullptr, nullptr, &functions_, &client_, &codes);
    EXPECT_EQ(opened, row.status) << allLogged() << scp.output();
    EXPECT_EQ(codes.result, row.codes.result);
    EXPECT_EQ(codes.source, row.codes.source);
    EXPECT_EQ(codes.reason, row.codes.reason);
    // Only an accepted association is closed; a rejected open leaves nothing to close.
    if (opened == 1) {
      EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
    }
    scp.stop();
  }
  // The handshake also ran on the refused row, so the reject came over TLS.
  EXPECT_EQ(client_.establishCalls, 2);
}

}  // namespace
