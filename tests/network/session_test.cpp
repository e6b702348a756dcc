// Sessions against a scripted peer: close, abort (also from another
// thread while a read waits), the release of an application with open
// associations, and the association and user identity queries, also while
// another thread frees the parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/identifiers.h"
#include "core/memory.h"
#include "network/network_fixture.h"
#include "network/peer_support.h"
#include "network/remote_application.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"

namespace {

using qv::core::IntSetting;
using qv::test::ScriptedPeer;
using namespace qv::test::pdu;
using Clock = std::chrono::steady_clock;

using namespace qv::test::steps;

// The hex of every PDU the peer received, in order.
std::vector<std::string> received(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    const std::size_t h = line.find("\"hex\": \"");
    if (h != std::string::npos) out.push_back(line.substr(h + 8, line.find('"', h + 8) - h - 8));
  }
  return out;
}

const Bytes kAcceptance =
    associate(2,
              applicationContext() + contextAC(1, 0, {kImplicitLE}) +
                  userInformation({maxLength(4096), implementationClass("1.2.826.0.1.3680043.2"),
                                   versionName("PEER_V1")}),
              "STORESCP", "QVTEST");
const std::string kReleaseRQ = hex(shortPdu(5, 0, 0, 0, 0));
const std::string kAbort = hex(shortPdu(7, 0, 0, 0, 0));

class Sessions : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::RELEASE_TIMEOUT,
          IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT}) {
      setInt(timer, 2);
    }
    ASSERT_EQ(QV_Register_Application(&app_, "SESSIONS"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    NetworkFixture::TearDown();
  }

  // An association to the peer on `port`, entered as a session of the
  // application; its ID, or -1.
  int open(int port) {
    AssocParmsObj* parameters = requestParameters(1, {kImplicitLE}, kEchoUid);
    std::strcpy(parameters->calledHostName, "127.0.0.1");
    std::snprintf(parameters->calledPortText, sizeof parameters->calledPortText, "%d", port);
    AssocObj* association = nullptr;
    if (DUL_associate_request(16384, parameters, &association, 0, nullptr, nullptr) != 1) return -1;
    // What the requester keeps of the peer's answer.
    std::strcpy(parameters->remoteImplementationClassUID, parameters->implementationClassUID);
    std::strcpy(parameters->remoteImplementationVersionName, parameters->implementationVersionName);
    SesObj* session = nullptr;
    const int id = qv::network::newSession(QVI_FindAppObj(app_).get(), association,
                                           handOver(parameters), 1, &session);
    if (id < 0) Destroy_Association_Handle(&association);
    return id;
  }

  qv::test::TempFolder folder_;
  int app_ = -1;
};

TEST_F(Sessions, CloseReleasesAndFrees) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(
      script({recvPdu(), sendBytes(kAcceptance), recvPdu(), sendBytes(shortPdu(6, 0, 0, 0, 0))}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  AssociationInfo info;
  ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
  EXPECT_STREQ(info.RemoteApplicationTitle, "STORESCP");
  EXPECT_STREQ(info.LocalApplicationTitle, "QVTEST");
  EXPECT_STREQ(info.RemoteImplementationClassUID, "1.2.826.0.1.3680043.2");
  EXPECT_STREQ(info.RemoteImplementationVersion, "PEER_V1");
  EXPECT_EQ(info.RemoteMaxPDU, 4096u);
  EXPECT_EQ(info.MaxOperationsInvoked, 1);
  EXPECT_STREQ(info.RemoteIPAddress, "127.0.0.1");
  EXPECT_GE(info.Tcp_socket, 0);
  const int kept = id;
  EXPECT_EQ(QV_Close_Association(&id), 1) << allLines();
  EXPECT_EQ(id, -1);
  EXPECT_EQ(QV_Get_Association_Info(kept, &info), QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Close_Association(&id), QV_INVALID_ASSOCIATION_ID);
  const std::vector<std::string> pdus = received(peer.finish());
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[1], kReleaseRQ);
}

TEST_F(Sessions, AbortSendsAnAbort) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu()}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  EXPECT_EQ(id, -1);
  const std::vector<std::string> pdus = received(peer.finish());
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[1], kAbort);
}

// A network call in another thread (as the message layer makes it: busy
// mark, read, EndNetworkCall) ends within its one-second slice when the
// association is aborted; a close meanwhile is refused.
TEST_F(Sessions, AbortFromAnotherThreadEndsTheCall) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu(6)}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> callResult{0};
  std::atomic<bool> reading{false};
  const auto start = Clock::now();
  std::thread caller([&] {
    SesObj* session = QVI_FindSesObj(id, 1, 0, nullptr);
    if (session == nullptr) return;
    reading = true;
    (void)DUL_read_pdvs(session->association, -1);
    callResult = EndNetworkCall(session);
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int closing = id;
  EXPECT_EQ(QV_Close_Association(&closing), QV_SYSTEM_ERROR);
  EXPECT_EQ(closing, id);
  const int kept = id;
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  EXPECT_EQ(id, -1);
  caller.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.8);
  EXPECT_EQ(callResult, QV_ASSOCIATION_ABORTED);
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(kept, &info), QV_INVALID_ASSOCIATION_ID);
  const std::vector<std::string> pdus = received(peer.finish());
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[1], kAbort);
}

TEST_F(Sessions, ReleasingTheApplicationAbortsEachAssociation) {
  ScriptedPeer first(folder_, "first");
  ScriptedPeer second(folder_, "second");
  const std::string plan = script({recvPdu(), sendBytes(kAcceptance), recvPdu()});
  const int ids[] = {open(first.listen(plan)), open(second.listen(plan))};
  ASSERT_GT(ids[0], 0) << allLines();
  ASSERT_GT(ids[1], 0) << allLines();
  EXPECT_EQ(QV_Release_Application(&app_), 1);
  EXPECT_EQ(app_, -1);
  for (ScriptedPeer* peer : {&first, &second}) {
    const std::vector<std::string> pdus = received(peer->finish());
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[1], kAbort);
  }
  AssociationInfo info;
  for (int id : ids) EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_INVALID_ASSOCIATION_ID);
}

TEST_F(Sessions, UserIdentityQueries) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu()}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  {
    qv::network::SessionQuery query(id);
    AssocParmsObj* p = query.session()->parms;
    p->userIdentityType = 2;
    ASSERT_TRUE(qv::network::copyOwnedBytes(p->primaryField, (const uint8_t*)"user", 4));
    p->primaryFieldLength = 4;
    ASSERT_TRUE(qv::network::copyOwnedBytes(p->serverResponse, (const uint8_t*)"token", 5));
    p->serverResponseLength = 5;
    p->serverResponseReceived = 1;
  }
  struct Row {
    USER_IDENTITY_FIELD_TYPE field;
    std::string bytes;
  };
  for (const Row& row :
       {Row{USER_IDENTITY_PRIMARY_FIELD, "user"}, Row{USER_IDENTITY_SECONDARY_FIELD, ""},
        Row{USER_IDENTITY_SERVER_RESPONSE, "token"}}) {
    uint16_t length = 99;
    ASSERT_EQ(QV_Get_User_Identity_Length(id, row.field, &length), 1);
    EXPECT_EQ(length, row.bytes.size());
    char buffer[8] = {};
    EXPECT_EQ(QV_Get_User_Identity_Info(id, row.field, buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer, length), row.bytes);
    if (length > 0) {
      EXPECT_EQ(QV_Get_User_Identity_Info(id, row.field, buffer, length - 1), QV_BUFFER_TOO_SMALL);
    }
  }
  uint16_t length = 0;
  EXPECT_EQ(QV_Get_User_Identity_Length(id, static_cast<USER_IDENTITY_FIELD_TYPE>(7), &length),
            QV_SYSTEM_ERROR);
  EXPECT_EQ(linesWith("An invalid enumerated value for USER_IDENTITY_FIELD_TYPE was passed to "
                      "function: 7"),
            1);
  EXPECT_EQ(QV_Get_User_Identity_Length(id, USER_IDENTITY_PRIMARY_FIELD, nullptr),
            QV_NULL_POINTER_PARAMETER);
  AssociationInfo info;
  ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
  EXPECT_EQ(info.UserIdentityType, 2);
  EXPECT_EQ(info.ServerResponseReceived, 1);
  // Once the parameters are gone (the first message sent), the queries say so.
  SesObj* session = QVI_FindSesObj(id, 0, 0, nullptr);
  FreeAssociationParameters(session);
  EXPECT_EQ(QV_Get_User_Identity_Length(id, USER_IDENTITY_PRIMARY_FIELD, &length),
            QV_STATE_MACHINE_ERROR);
  EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_STATE_MACHINE_ERROR);
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  peer.finish();
}

// Queries racing the parameters' free (as another thread's first send
// frees them) read either the whole record or none.
TEST_F(Sessions, QueriesRacingTheParametersFree) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu()}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<bool> go{false};
  std::thread freer([&] {
    while (!go) std::this_thread::yield();
    FreeAssociationParameters(QVI_FindSesObj(id, 0, 0, nullptr));
  });
  int answered = 0;
  int gone = 0;
  for (int i = 0; i < 1000000 && gone < 10; ++i) {
    if (i == 10) go = true;
    AssociationInfo info;
    const int status = QV_Get_Association_Info(id, &info);
    if (status == 1) {
      ++answered;
      EXPECT_STREQ(info.RemoteImplementationVersion, "PEER_V1");
    } else {
      EXPECT_EQ(status, QV_STATE_MACHINE_ERROR);
      ++gone;
    }
  }
  freer.join();
  EXPECT_GE(answered, 10);
  EXPECT_EQ(gone, 10);
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  peer.finish();
}

// How a close ends with the peer: the release answered and the connection
// closed without a reset (the last PDU is never lost to one), both sides
// asking for the release at once (each answers the other, then the
// connection closes), and an answer that comes too slowly (the release
// timer bounds the whole answer, not each byte of it).
struct CloseRow {
  const char* name;
  std::vector<std::string> peerSteps;  // after the acceptance
  int status;
  std::vector<std::string> peerReceived;  // after the A-ASSOCIATE-RQ
  const char* end;                        // how the peer saw the connection end ("" any)
};
void PrintTo(const CloseRow& row, std::ostream* os) {
  *os << row.name;
}

class SessionClose : public Sessions, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(SessionClose, AsThePeerExpects) {
  const CloseRow& row = GetParam();
  std::vector<std::string> steps{recvPdu(), sendBytes(kAcceptance)};
  steps.insert(steps.end(), row.peerSteps.begin(), row.peerSteps.end());
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script(steps));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  EXPECT_EQ(QV_Close_Association(&id), row.status) << allLines();
  EXPECT_EQ(id, -1);
  const std::vector<std::string> log = peer.finish();
  std::vector<std::string> pdus;
  std::string end;
  for (const std::string& line : log) {
    const std::size_t e = line.find("\"end\": \"");
    if (e != std::string::npos) end = line.substr(e + 8, line.find('"', e + 8) - e - 8);
    const std::size_t h = line.find("\"pdu\": ");
    const std::size_t x = line.find("\"hex\": \"");
    if (h != std::string::npos && x != std::string::npos) {
      pdus.push_back(line.substr(x + 8, line.find('"', x + 8) - x - 8));
    }
  }
  ASSERT_FALSE(pdus.empty());
  pdus.erase(pdus.begin());  // the A-ASSOCIATE-RQ
  EXPECT_EQ(pdus, row.peerReceived);
  if (row.end[0] != '\0') EXPECT_EQ(end, row.end);
}

const std::string kReleaseRP = hex(shortPdu(6, 0, 0, 0, 0));

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SessionClose, ::testing::Values(
  CloseRow{"ReleaseAnswered", {recvPdu(), sendBytes(shortPdu(6, 0, 0, 0, 0)), expectClose(4)},
    1, {kReleaseRQ}, "closed"},
  CloseRow{"ReleaseCollision",
    {recvPdu(), sendBytes(shortPdu(5, 0, 0, 0, 0)), recvPdu(), sendBytes(shortPdu(6, 0, 0, 0, 0)),
     expectClose(4)},
    1, {kReleaseRQ, kReleaseRP}, "closed"},
  // Ten bytes, one every half second: the release timer (2 s) ends it.
  CloseRow{"ReleaseAnswerTrickled", {recvPdu(), sendBytes(shortPdu(6, 0, 0, 0, 0), 1, 0.5)},
    QV_ASSOCIATION_ABORTED, {kReleaseRQ}, ""}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The reply timer bounds the whole A-ASSOCIATE-AC: one sent a byte every
// fifth of a second (some twenty seconds in all) fails the open when the
// timer (2 s) runs out.
TEST_F(Sessions, AcceptanceTrickledFailsTheOpen) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance, 1, 0.2)}));
  EXPECT_EQ(open(port), -1);
  peer.process().stop();
}

// An abort asked for while a close waits for a silent peer's release
// answer ends the wait within its one-second slice: the A-ABORT goes out,
// the close says the release failed, the session is gone.
TEST_F(Sessions, AbortWhileCloseWaitsOnASilentPeer) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu(), recvPdu(3)}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  const int kept = id;
  std::atomic<int> closeResult{0};
  std::atomic<bool> started{false};
  const auto start = Clock::now();
  std::thread closer([&] {
    int closing = kept;
    started = true;
    closeResult = QV_Close_Association(&closing);
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  EXPECT_EQ(id, -1);
  closer.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.5);
  EXPECT_EQ(closeResult, QV_ASSOCIATION_ABORTED);
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(kept, &info), QV_INVALID_ASSOCIATION_ID);
  const std::vector<std::string> pdus = received(peer.finish());
  ASSERT_EQ(pdus.size(), 3u);
  EXPECT_EQ(pdus[1], kReleaseRQ);
  EXPECT_EQ(pdus[2], kAbort);
}

// An abort asked for during a send is carried out by the send, which
// clears the handle; the end of the call still finds the request and frees
// the session (the handle's record, with its words, stays until then).
TEST_F(Sessions, AbortCarriedOutByASendEndsTheSession) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu()}));
  int id = open(port);
  ASSERT_GT(id, 0) << allLines();
  const int kept = id;
  SesObj* session = QVI_FindSesObj(id, 1, 0, nullptr);  // the sender's busy mark
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(QV_Abort_Association(&id), 1);  // left pending
  uint8_t buffer[12 + 4] = {};
  PDataRequest pdv{1, 0, 1, 0, buffer, 16, 4, buffer};
  EXPECT_EQ(DUL_write_pdvs(&session->association, &pdv), -1987);
  EXPECT_EQ(EndNetworkCall(session), QV_ASSOCIATION_ABORTED);
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(kept, &info), QV_INVALID_ASSOCIATION_ID);
  const std::vector<std::string> pdus = received(peer.finish());
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[1], kAbort);
}

// A remote application record in use by an open association stays as it
// is when a later open of the same title without values finds no section.
TEST_F(Sessions, FailedLookupLeavesTheRecordInUseIntact) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(kAcceptance), recvPdu()}));
  int id = -1;
  ASSERT_EQ(QV_Open_Association(app_, &id, "STORESCP", &port, "127.0.0.1", "RLN_ECHO_SERVICE_LIST"),
            1)
      << allLines();
  int second = -1;
  EXPECT_EQ(QV_Open_Association(app_, &second, "STORESCP", nullptr, nullptr, nullptr),
            QV_CONFIG_INFO_MISSING);
  EXPECT_EQ(linesWith("Application title \"STORESCP\" is not configured"), 1);
  AssociationInfo info;
  ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
  EXPECT_STREQ(info.RemoteHostName, "127.0.0.1");
  // The same values again find the same record.
  {
    qv::network::SessionQuery query(id);
    ASSERT_NE(query.session(), nullptr);
    EXPECT_EQ(query.session()->remoteApp->port, port);
  }
  EXPECT_EQ(QV_Abort_Association(&id), 1);
  peer.finish();
}

TEST_F(Sessions, ListenSocketExports) {
  const int port = qv::test::freeLoopbackPort();
  setInt(IntSetting::TCPIP_LISTEN_PORT, port);
  int socket = -1;
  ASSERT_EQ(QV_Get_Listen_Socket(&socket), 1) << allLines();
  EXPECT_GE(socket, 0);
  EXPECT_TRUE(qv::test::portAccepts(port));
  int again = -1;
  EXPECT_EQ(QV_Get_Listen_Socket(&again), 1);
  EXPECT_EQ(again, socket);
  EXPECT_EQ(QV_Get_Listen_Socket_For_Port(port, &again), 1);
  EXPECT_EQ(again, socket);
  EXPECT_EQ(QV_Close_Listen_Port(port), 1);
  EXPECT_FALSE(qv::test::portAccepts(port));
  EXPECT_EQ(QV_Close_Listen_Port(port), QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(QV_Close_Listen_Port_On_Address(port, "127.0.0.1"), QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(QV_Get_Listen_Socket_For_Port(port, &again), QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(QV_Get_Listen_Socket_For_Port(port, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Listen_Socket(nullptr), QV_NULL_POINTER_PARAMETER);
}

TEST_F(Sessions, ArgumentChecks) {
  AssociationInfo info;
  EXPECT_EQ(QV_Get_Association_Info(12345, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Association_Info(12345, &info), QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Close_Association(nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Abort_Association(nullptr), QV_NULL_POINTER_PARAMETER);
  int unknown = 12345;
  EXPECT_EQ(QV_Abort_Association(&unknown), QV_INVALID_ASSOCIATION_ID);
  char buffer[4];
  EXPECT_EQ(QV_Get_User_Identity_Info(12345, USER_IDENTITY_PRIMARY_FIELD, buffer, 4),
            QV_INVALID_ASSOCIATION_ID);
}

}  // namespace
