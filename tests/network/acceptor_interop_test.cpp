// The association acceptor against dcmtk's requesters (echoscu, storescu)
// on 127.0.0.1 at free ports: verification served by the application or by
// the library, automatic and application rejections, the "_ECHO" title,
// storage in every transfer syntax checked value for value in pydicom, TLS,
// and many associations at once on listener and worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network/pydicom_equal.h"
#include "network/raw_socket.h"
#include "network/shipped_library_fixture.h"
#include "support/malformed_pdus.h"
#include "support/peak_memory.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_scp.h"
#include "support/tls/openssl_adapter.h"
#include "support/tool_runner.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::test::PeerProcess;
using qv::test::TestScp;

using qv::test::kPydicomFiles;

// Deflated first: each storescu transfer syntax option picks its own.
constexpr const char* kApplications =
    "[STORE_SYNTAXES]\nSYNTAXES_SUPPORTED = 4\nSYNTAX_1 = DEFLATED_EXPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_2 = EXPLICIT_BIG_ENDIAN\nSYNTAX_3 = EXPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_4 = IMPLICIT_LITTLE_ENDIAN\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[SCP_LIST]\nSERVICES_SUPPORTED = 6\n"
    "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = STORE_SYNTAXES\n"
    "SERVICE_3 = STANDARD_MR\nSYNTAX_LIST_3 = STORE_SYNTAXES\n"
    "SERVICE_4 = STANDARD_RT_PLAN\nSYNTAX_LIST_4 = STORE_SYNTAXES\n"
    "SERVICE_5 = STANDARD_RT_DOSE\nSYNTAX_LIST_5 = STORE_SYNTAXES\n"
    "SERVICE_6 = STANDARD_SEC_CAPTURE\nSYNTAX_LIST_6 = STORE_SYNTAXES\n"
    "[NO_ECHO_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n"
    "SYNTAX_LIST_1 = STORE_SYNTAXES\n"
    // Query and retrieve; storage in both roles, for C-GET sub-operations
    // and for C-MOVE sub-associations to this same acceptor.
    "[QR_LIST]\nSERVICES_SUPPORTED = 9\n"
    "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = MODALITY_WORKLIST_FIND\nSYNTAX_LIST_2 = STORE_SYNTAXES\n"
    "SERVICE_3 = PATIENT_ROOT_QR_GET\nSYNTAX_LIST_3 = STORE_SYNTAXES\n"
    "SERVICE_4 = STUDY_ROOT_QR_GET\nSYNTAX_LIST_4 = STORE_SYNTAXES\n"
    "SERVICE_5 = PATIENT_ROOT_QR_MOVE\nSYNTAX_LIST_5 = STORE_SYNTAXES\n"
    "SERVICE_6 = STUDY_ROOT_QR_MOVE\nSYNTAX_LIST_6 = STORE_SYNTAXES\n"
    "SERVICE_7 = STANDARD_CT\nSYNTAX_LIST_7 = STORE_SYNTAXES\nROLE_7 = BOTH\n"
    "SERVICE_8 = STANDARD_MR\nSYNTAX_LIST_8 = STORE_SYNTAXES\nROLE_8 = BOTH\n"
    "SERVICE_9 = STANDARD_RT_PLAN\nSYNTAX_LIST_9 = STORE_SYNTAXES\nROLE_9 = BOTH\n"
    // Requester lists: a storage class the acceptor does not list, proposed
    // with the storage service class and CT as its related general class.
    "[US_AS_STORAGE]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_US\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\nSERVICE_CLASS_1 = 1.2.840.10008.4.2\n"
    "REL_GENERAL_1 = CT_GENERAL\n"
    "[CT_GENERAL]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n";

class Acceptor : public qv::test::ShippedLibrary {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    for (IntSetting timer : {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT,
                             IntSetting::RELEASE_TIMEOUT, IntSetting::CONNECT_TIMEOUT}) {
      qv::core::activeConfig()->A3[static_cast<int>(timer)] = 3;
    }
    useApplications(kApplications);
    ASSERT_EQ(QV_Register_Application(&app_, "ACCEPTOR"), 1);
    port_ = qv::test::freeLoopbackPort();
  }
  void TearDown() override {
    scp_.stop();
    if (app_ != -1) EXPECT_EQ(QV_Release_Application(&app_), 1);
    ShippedLibrary::TearDown();
  }

  static void setBool(BoolSetting id, bool on) {
    qv::core::activeConfig()->A5[static_cast<int>(id)] = on ? 1 : 0;
  }

  // Runs a dcmtk requester to our port and waits for it (bounded); the
  // peer address goes after the options, before any file.
  int run(PeerProcess& peer, std::vector<std::string> argv, const std::string& name,
          const std::vector<std::string>& files = {}, double seconds = 30) {
    argv.insert(argv.begin() + 1, {"-aet", "TESTSCU"});
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port_));
    argv.insert(argv.end(), files.begin(), files.end());
    EXPECT_TRUE(peer.start(argv, folder_.file(name + ".out"), {"TCP_NODELAY=1"}));
    const int status = peer.wait(seconds);
    if (status == -1) peer.stop();
    return status;
  }

  std::string echoscu(std::vector<std::string> options, int* exitStatus) {
    PeerProcess peer;
    options.insert(options.begin(), "echoscu");
    *exitStatus = run(peer, options, "echoscu");
    return peer.output();
  }

  // Waits once on our port (no application given) on a thread of its own.
  struct Wait {
    std::thread thread;
    int status = 0;
    int application = -1;
    int association = -1;
  };
  void waitOnce(Wait& wait, const char* list, int seconds) {
    wait.thread = std::thread([&wait, list, seconds] {
      wait.status = QV_Wait_For_Association(list, seconds, &wait.application, &wait.association);
    });
  }

  // Opens our listen port (it stays open), so that peers may connect
  // before anyone waits; probing it would be a connection of its own.
  void openPort() {
    int socket = -1;
    ASSERT_EQ(QV_Wait_For_Connection_On_Port(0, port_, &socket), QV_TIMEOUT);
  }

  void useDefaultPort() {
    qv::core::activeConfig()->A3[static_cast<int>(IntSetting::TCPIP_LISTEN_PORT)] = port_;
  }

  int app_ = -1;
  int port_ = 0;
  qv::test::TempFolder folder_;
  TestScp scp_;
};

TEST_F(Acceptor, ConcurrentEchoscuServedByTheApplication) {
  scp_.start(app_, port_, "SCP_LIST", folder_.path());
  openPort();
  int status = -1;
  std::string out = echoscu({"-aec", "ACCEPTOR"}, &status);
  EXPECT_EQ(status, 0) << out << allLogged();
  // Every response names its own request.
  out = echoscu({"-aec", "ACCEPTOR", "--repeat", "3"}, &status);
  EXPECT_EQ(status, 0) << out << allLogged();
  scp_.stop();
  EXPECT_EQ(scp_.handed(), 2);
  EXPECT_EQ(scp_.echoes(), 4);
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
}

TEST_F(Acceptor, ConcurrentWrongCalledTitleRejected) {
  scp_.start(app_, port_, "SCP_LIST", folder_.path());
  openPort();
  int status = -1;
  const std::string out = echoscu({"-aec", "SOMEONE"}, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("Called AE Title Not Recognized"), std::string::npos) << out;
  // The rejection is logged after it is sent: the log is read once the
  // accepting thread has ended.
  scp_.stop();
  EXPECT_TRUE(logged("Unacceptable Called_application_title: SOMEONE")) << allLogged();
  EXPECT_TRUE(logged("Association automatically rejected:")) << allLogged();
  EXPECT_EQ(scp_.handed(), 0);
}

// A list without verification: the library serves a verification-only
// association by itself (or refuses it), and the wait never hands it out.
TEST_F(Acceptor, ConcurrentVerificationServedByTheLibrary) {
  for (const bool autoEcho : {true, false}) {
    SCOPED_TRACE(autoEcho ? "AUTO_ECHO_SUPPORT on" : "off");
    setBool(BoolSetting::AUTO_ECHO_SUPPORT, autoEcho);
    TestScp scp;
    scp.start(app_, port_, "NO_ECHO_LIST", folder_.path(), 1);
    openPort();
    int status = -1;
    const std::string out = echoscu({"-aec", "ACCEPTOR", "--repeat", "3"}, &status);
    if (autoEcho) {
      EXPECT_EQ(status, 0) << out << allLogged();
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(out.find("Rejected Permanent"), std::string::npos) << out;
      EXPECT_NE(out.find("Reason: No Reason"), std::string::npos) << out;
    }
    scp.stop();
    EXPECT_EQ(scp.handed(), 0);
    EXPECT_TRUE(scp.waitErrors().empty());
  }
}

// A called title ending in "_ECHO" goes to the built-in verification
// application with its own list and no title check.
TEST_F(Acceptor, ConcurrentEchoTitleGoesToTheVerificationApplication) {
  useDefaultPort();
  int listenSocket = -1;
  ASSERT_EQ(QV_Get_Listen_Socket(&listenSocket), 1);
  Wait wait;
  waitOnce(wait, "SCP_LIST", 10);
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"echoscu", "-aec", "ANY_ECHO", "127.0.0.1", std::to_string(port_)},
                         folder_.file("echoscu.out")));
  wait.thread.join();
  ASSERT_EQ(wait.status, 1) << allLogged();
  int echoApplication = -1;
  ASSERT_EQ(QV_Register_Application(&echoApplication, "TARN_ECHO"), QV_ALREADY_REGISTERED);
  EXPECT_NE(wait.application, app_);
  EXPECT_EQ(QV_Accept_Association(wait.association), 1) << allLogged();
  // A second accept finds nothing pending.
  EXPECT_EQ(QV_Accept_Association(wait.association), QV_NO_REQUEST_PENDING);
  int message = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(wait.association, 10, &message, &service, &command), 1);
  EXPECT_EQ(command, 0x0030);
  QV_Free_Message(&message);
  int response = -1;
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_ECHO", 0x8030), 1);
  EXPECT_EQ(QV_Send_Response_Message(wait.association, 0, response), 1);
  QV_Free_Message(&response);
  EXPECT_EQ(QV_Read_Message(wait.association, 10, &message, &service, &command),
            QV_ASSOCIATION_CLOSED);
  EXPECT_EQ(peer.wait(10), 0) << peer.output();
}

// The application rejects: a reason of the enumeration reaches the peer;
// a reason the standard does not define is refused and nothing is sent.
TEST_F(Acceptor, ConcurrentApplicationRejects) {
  useDefaultPort();
  int listenSocket = -1;
  ASSERT_EQ(QV_Get_Listen_Socket(&listenSocket), 1);
  Wait wait;
  waitOnce(wait, "SCP_LIST", 10);
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"echoscu", "-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port_)},
                         folder_.file("echoscu.out")));
  wait.thread.join();
  ASSERT_EQ(wait.status, 1) << allLogged();
  EXPECT_EQ(wait.application, app_);
  EXPECT_EQ(QV_Reject_Association(wait.association, REJECT_CALLING_QUALIFIER_NOT_RECOGNIZED),
            QV_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(QV_Reject_Association(wait.association, REJECT_CALLING_TITLE_NOT_RECOGNIZED), 1);
  EXPECT_EQ(QV_Accept_Association(wait.association), QV_INVALID_ASSOCIATION_ID);
  EXPECT_NE(peer.wait(10), 0);
  EXPECT_NE(peer.output().find("Calling AE Title Not Recognized"), std::string::npos)
      << peer.output();
}

// User identity: a positive response asked for reaches storescu only when
// the application accepts with identity; only Kerberos and SAML answers
// carry data, which storescu receives.
struct IdentityRow {
  const char* name;
  std::vector<std::string> options;  // storescu's identity options
  const char* ticket;                // written to a file for the option "FILE"
  uint16_t primaryLength;
  bool withIdentity;
  const char* answer;  // the server response data, when accepted with identity
};
void PrintTo(const IdentityRow& r, std::ostream* os) {
  *os << r.name;
}

class AcceptorIdentity : public Acceptor, public ::testing::WithParamInterface<IdentityRow> {};

TEST_P(AcceptorIdentity, ConcurrentIdentityResponse) {
  const IdentityRow& row = GetParam();
  useDefaultPort();
  int listenSocket = -1;
  ASSERT_EQ(QV_Get_Listen_Socket(&listenSocket), 1);
  Wait wait;
  waitOnce(wait, "SCP_LIST", 10);
  std::vector<std::string> argv{"storescu", "-aec", "ACCEPTOR"};
  // storescu's debug output shows the length of a server response.
  const std::string answer = row.answer;
  if (!answer.empty()) argv.push_back("-d");
  for (const std::string& option : row.options)
    argv.push_back(option == "FILE" ? folder_.write("ticket.bin", row.ticket) : option);
  argv.insert(argv.end(), {"-rsp", "127.0.0.1", std::to_string(port_),
                           std::string(kPydicomFiles) + "CT_small.dcm"});
  PeerProcess peer;
  ASSERT_TRUE(peer.start(argv, folder_.file("storescu.out")));
  wait.thread.join();
  ASSERT_EQ(wait.status, 1) << allLogged();
  uint16_t length = 0;
  EXPECT_EQ(QV_Get_User_Identity_Length(wait.association, USER_IDENTITY_PRIMARY_FIELD, &length), 1);
  EXPECT_EQ(length, row.primaryLength);
  if (row.withIdentity) {
    if (answer.empty()) {
      // A username (and passcode) request takes no response data.
      EXPECT_EQ(QV_Accept_Association_With_Identity(wait.association, "x", 1),
                QV_STATE_MACHINE_ERROR);
    }
    EXPECT_EQ(QV_Accept_Association_With_Identity(wait.association,
                                                  answer.empty() ? nullptr : answer.data(),
                                                  static_cast<uint16_t>(answer.size())),
              1)
        << allLogged();
  } else {
    EXPECT_EQ(QV_Accept_Association(wait.association), 1);
    EXPECT_TRUE(logged("User Identity response requested")) << allLogged();
  }
  // storescu without a response gives up at once; with it, it stores.
  scp_.setFolder(folder_.path());
  scp_.serveAccepted(wait.association);
  const int status = peer.wait(15);
  if (row.withIdentity) {
    EXPECT_EQ(status, 0) << peer.output();
    if (!answer.empty()) {
      EXPECT_NE(peer.output().find("Server Response (not dumped) length: " +
                                   std::to_string(answer.size())),
                std::string::npos)
          << peer.output();
    }
  } else {
    EXPECT_NE(status, 0);
    EXPECT_NE(peer.output().find("Positive response requested but none received"),
              std::string::npos)
        << peer.output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Identity, AcceptorIdentity,
    ::testing::Values(
        IdentityRow{"UserPasscodeAnswered", {"--user", "u", "--password", "p"}, "", 1, true, ""},
        IdentityRow{"UserPasscodeUnanswered", {"--user", "u", "--password", "p"}, "", 1, false, ""},
        IdentityRow{
            "KerberosAnswered", {"--kerberos", "FILE"}, "client-ticket", 13, true, "server-ticket"},
        IdentityRow{"SamlAnswered", {"--saml", "FILE"}, "<assertion/>", 12, true, "<response/>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Extended negotiation: the reply set for one pending association
// replaces the application's registered bytes, and our requester reads it.
TEST_F(Acceptor, ConcurrentNegotiationInfoForAssociation) {
  openPort();
  int requester = -1;
  ASSERT_EQ(QV_Register_Application(&requester, "EXTNEG"), 1);
  const unsigned char proposal[] = {3, 0, 1};
  const unsigned char registered[] = {9, 9};
  const unsigned char answer[] = {1, 0};
  ASSERT_EQ(QV_Set_Negotiation_Info(requester, "STANDARD_CT", proposal, sizeof proposal), 1);
  ASSERT_EQ(QV_Set_Negotiation_Info(app_, "STANDARD_CT", registered, sizeof registered), 1);
  std::thread acceptor([&] {
    int association = -1;
    ASSERT_EQ(QV_Wait_For_Association_On_Port("SCP_LIST", 10, app_, port_, &association), 1)
        << allLogged();
    const void* bytes = nullptr;
    int length = 0;
    EXPECT_EQ(QV_Get_Negotiation_Info(association, "STANDARD_CT", &bytes, &length), 1);
    ASSERT_EQ(length, static_cast<int>(sizeof proposal));
    EXPECT_EQ(std::memcmp(bytes, proposal, sizeof proposal), 0);
    // MR was proposed without bytes: nothing to answer there.
    EXPECT_EQ(QV_Set_Negotiation_Info_For_Association(association, "STANDARD_MR", answer, 2),
              QV_UNKNOWN_SERVICE);
    EXPECT_EQ(QV_Set_Negotiation_Info_For_Association(association, "STANDARD_CT", nullptr, 2),
              QV_NULL_POINTER_PARAMETER);
    EXPECT_EQ(
        QV_Set_Negotiation_Info_For_Association(association, "STANDARD_CT", answer, sizeof answer),
        1);
    EXPECT_EQ(QV_Accept_Association(association), 1);
    EXPECT_EQ(QV_Set_Negotiation_Info_For_Association(association, "STANDARD_CT", answer, 2),
              QV_NO_REQUEST_PENDING);
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    EXPECT_EQ(QV_Read_Message(association, 10, &message, &service, &command),
              QV_ASSOCIATION_CLOSED);
  });
  int association = -1;
  ASSERT_EQ(
      QV_Open_Association(requester, &association, "ACCEPTOR", &port_, "127.0.0.1", "SCP_LIST"), 1)
      << allLogged();
  const void* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(QV_Get_Negotiation_Info(association, "STANDARD_CT", &bytes, &length), 1);
  ASSERT_EQ(length, static_cast<int>(sizeof answer));
  EXPECT_EQ(std::memcmp(bytes, answer, sizeof answer), 0);
  EXPECT_EQ(QV_Close_Association(&association), 1);
  acceptor.join();
  EXPECT_EQ(QV_Release_Application(&requester), 1);
}

TEST_F(Acceptor, WaitArgumentChecks) {
  int application = -1;
  int association = -1;
  int socket = -1;
  EXPECT_EQ(QV_Wait_For_Association(nullptr, 0, &application, &association),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Wait_For_Association("", 0, &application, &association),
            QV_INVALID_SERVICE_LIST_NAME);
  EXPECT_EQ(QV_Wait_For_Association("NOT_A_LIST", 0, &application, &association),
            QV_INVALID_SERVICE_LIST_NAME);
  EXPECT_EQ(QV_Wait_For_Association_On_Port("SCP_LIST", 0, 999, port_, &association),
            QV_INVALID_APPLICATION_ID);
  EXPECT_EQ(QV_Wait_For_Association_On_Port("SCP_LIST", 0, app_, 0, &association),
            QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(QV_Wait_For_Connection_On_Port(0, -5, &socket), QV_INVALID_PORT_NUMBER);
  EXPECT_EQ(
      QV_Wait_For_Secure_Association("SCP_LIST", 0, &application, &association, nullptr, nullptr),
      QV_NULL_POINTER_PARAMETER);
  SecureSocketFunctions partial = qv::test::tls::functions();
  partial.SS_Close = nullptr;
  EXPECT_EQ(QV_Wait_For_Secure_Association_On_Port("SCP_LIST", 0, app_, port_, &association,
                                                   &partial, nullptr),
            QV_NULL_VALUE);
  // Nothing arrives: a look gives a time-out.
  EXPECT_EQ(QV_Wait_For_Association_On_Port("SCP_LIST", 0, app_, port_, &association), QV_TIMEOUT);
  EXPECT_EQ(QV_Wait_For_Connection_On_Port(0, port_, &socket), QV_TIMEOUT);
  EXPECT_EQ(QV_Accept_Association(12345), QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Reject_Association_With_Reason_Codes(12345, 1, 1, 1), QV_INVALID_ASSOCIATION_ID);
}

// A socket accepted by the application, processed on another thread.
TEST_F(Acceptor, ConcurrentProcessRequestOnAcceptedSocket) {
  int socket = -1;
  openPort();
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"echoscu", "-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port_)},
                         folder_.file("echoscu.out")));
  ASSERT_EQ(QV_Wait_For_Connection_On_Port(10, port_, &socket), 1);
  int application = -1;
  int association = -1;
  std::thread worker([&] {
    const int status =
        QV_Process_Association_Request(socket, "SCP_LIST", &application, &association);
    EXPECT_EQ(status, 1) << allLogged();
    if (status != 1) return;
    EXPECT_EQ(QV_Accept_Association(association), 1);
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    EXPECT_EQ(QV_Read_Message(association, 10, &message, &service, &command), 1);
    QV_Free_Message(&message);
    int response = -1;
    QV_Open_Message(&response, "STANDARD_ECHO", 0x8030);
    EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1);
    QV_Free_Message(&response);
    EXPECT_EQ(QV_Read_Message(association, 10, &message, &service, &command),
              QV_ASSOCIATION_CLOSED);
  });
  worker.join();
  EXPECT_EQ(application, app_);
  EXPECT_EQ(peer.wait(10), 0) << peer.output();
}

// storescu in each transfer syntax: the stored files equal their sources.
struct StoreRow {
  const char* name;
  const char* option;
  // A file whose pixels are not compared: dcmtk and pydicom disagree on
  // 32-bit pixels in big endian (storescp's own file differs the same way).
  const char* pixelsUnchecked;
};
void PrintTo(const StoreRow& r, std::ostream* os) {
  *os << r.name;
}

class AcceptorStorescu : public Acceptor, public ::testing::WithParamInterface<StoreRow> {
 protected:
  void streamFiles(const std::vector<std::string>& files, uint32_t stopTag);
};

// Compares each source with the file stored under its SOP instance UID,
// value for value in pydicom; `checkFiles` also runs dcmftest on each stored
// file and dciodvfy on both (deflated ones inflated first: dciodvfy reads no
// deflated file), which must find no error the source lacks.
std::string compareStored(const std::string& stored, const std::vector<std::string>& files,
                          const char* pixelsUnchecked, bool checkFiles) {
  const std::string script =
      "import os,pydicom,sys,subprocess\n"
      "root,src,skip,tools=sys.argv[1],sys.argv[2],sys.argv[3],sys.argv[4]=='1'\n"
      "def errors(path):\n"
      "  d=pydicom.dcmread(path)\n"
      "  if d.file_meta.TransferSyntaxUID=='1.2.840.10008.1.2.1.99':\n"
      "    path=root+'/inflated-'+str(len(path))+os.path.basename(path)\n"
      "    d.file_meta.TransferSyntaxUID='1.2.840.10008.1.2.1'\n"
      "    d.save_as(path)\n"
      "  r=subprocess.run(['dciodvfy',path],capture_output=True,text=True)\n"
      "  return {l for l in (r.stdout+r.stderr).splitlines() if l.startswith('Error')}\n"
      "bad=0\n"
      "for name in sys.argv[5:]:\n"
      "  a=pydicom.dcmread(src+name)\n"
      "  path=root+'/'+a.SOPInstanceUID+'.dcm'\n"
      "  b=pydicom.dcmread(path)\n"
      "  for e in a:\n"
      "    if e.tag==0xFFFCFFFC: continue\n"
      "    if e.tag==0x7FE00010:\n"
      "      if name!=skip and (a.pixel_array!=b.pixel_array).any():\n"
      "        print(name,'pixels differ'); bad+=1\n"
      "      continue\n"
      "    if e.tag not in b or b[e.tag].value!=e.value:\n"
      "      print(name,e.tag,'differs'); bad+=1\n"
      "  if tools:\n"
      "    if subprocess.run(['dcmftest',path],capture_output=True).returncode!=0:\n"
      "      print(name,'dcmftest'); bad+=1\n"
      "    for l in sorted(errors(path)-errors(src+name)): print(name,l); bad+=1\n"
      "print('ok' if bad==0 else 'bad')\n";
  std::vector<std::string> arguments{
      "-W", "ignore", "-c", script, stored, kPydicomFiles, pixelsUnchecked, checkFiles ? "1" : "0"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  return qv::test::runTool(stored, "/usr/bin/python3", arguments).output;
}

TEST_P(AcceptorStorescu, ConcurrentStoredFilesEqualSources) {
  const std::vector<std::string> files{"MR_small.dcm", "CT_small.dcm", "rtplan.dcm", "rtdose.dcm",
                                       "image_dfl.dcm"};
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(stored);
  scp_.start(app_, port_, "SCP_LIST", stored);
  openPort();
  std::vector<std::string> paths;
  for (const std::string& f : files) paths.push_back(kPydicomFiles + f);
  PeerProcess peer;
  EXPECT_EQ(run(peer, {"storescu", "-aec", "ACCEPTOR", GetParam().option}, "storescu", paths), 0)
      << peer.output() << allLogged();
  scp_.stop();
  EXPECT_EQ(scp_.stored(), 5) << allLogged();
  EXPECT_EQ(compareStored(stored, files, GetParam().pixelsUnchecked, false), "ok\n");
}

// The same through the streaming SCP: each data set is written as it came,
// so the files keep the syntax storescu chose (deflated ones included).
class AcceptorStreamingStorescu : public AcceptorStorescu {};

// storescu with small PDUs (each data set arrives in several PDVs) to the
// streaming SCP, reading to `stopTag` first when it is not 0: every file
// stored equals its source.
void AcceptorStorescu::streamFiles(const std::vector<std::string>& files, uint32_t stopTag) {
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(stored);
  scp_.setStreaming(true);
  scp_.setStreamStopTag(stopTag);
  scp_.start(app_, port_, "SCP_LIST", stored);
  openPort();
  std::vector<std::string> paths;
  for (const std::string& f : files) paths.push_back(kPydicomFiles + f);
  PeerProcess peer;
  EXPECT_EQ(run(peer, {"storescu", "-aec", "ACCEPTOR", "--max-send-pdu", "4096", GetParam().option},
                "storescu", paths),
            0)
      << peer.output() << allLogged();
  scp_.stop();
  EXPECT_EQ(scp_.stored(), static_cast<int>(files.size())) << allLogged();
  EXPECT_TRUE(scp_.readErrors().empty());
  EXPECT_EQ(compareStored(stored, files, GetParam().pixelsUnchecked, true), "ok\n");
}

TEST_P(AcceptorStreamingStorescu, ConcurrentStreamedFilesEqualSources) {
  streamFiles({"MR_small.dcm", "rtplan.dcm", "rtdose.dcm", "image_dfl.dcm"}, 0);
}

// The same through a streaming SCP that reads each message through group
// 0008 first, names the file after the SOP instance UID read there, and writes
// the head encoded again before the rest as it arrives.  (A deflated data
// set cannot be read to a stop tag: the read refuses it.)
class AcceptorHeadThenStreamStorescu : public AcceptorStorescu {};

TEST_P(AcceptorHeadThenStreamStorescu, ConcurrentStreamedFilesEqualSources) {
  streamFiles({"MR_small.dcm", "rtplan.dcm", "rtdose.dcm"}, 0x0008FFFF);
}

// echoscu to both streaming SCPs (the parameter is the stop tag, 0 for
// QV_Read_To_Stream): a message without a data set is read like any other
// and answered.
class AcceptorStreamingEchoscu : public Acceptor, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AcceptorStreamingEchoscu, ConcurrentEchoAnswered) {
  scp_.setStreaming(true);
  scp_.setStreamStopTag(GetParam());
  scp_.start(app_, port_, "SCP_LIST", folder_.path());
  openPort();
  int exitStatus = -1;
  const std::string output = echoscu({"-aec", "ACCEPTOR"}, &exitStatus);
  scp_.stop();
  EXPECT_EQ(exitStatus, 0) << output << allLogged();
  EXPECT_EQ(scp_.echoes(), 1) << allLogged();
  EXPECT_EQ(scp_.failures(), 0);
  EXPECT_TRUE(scp_.readErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Reader, AcceptorStreamingEchoscu, ::testing::Values(0u, 0x0008FFFFu),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "ReadToStream" : "HeadThenStream");
                         });

// One row (CI time): big endian, where the head is encoded again with its
// bytes swapped before the rest as it came.
INSTANTIATE_TEST_SUITE_P(Syntax, AcceptorHeadThenStreamStorescu,
                         ::testing::Values(StoreRow{"BigEndian", "-xb", "rtdose.dcm"}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Syntax, AcceptorStorescu,
                         ::testing::Values(StoreRow{"Implicit", "-xi", "-"},
                                           StoreRow{"Explicit", "-xe", "-"},
                                           StoreRow{"BigEndian", "-xb", "rtdose.dcm"},
                                           StoreRow{"Deflated", "-xd", "-"}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Syntax, AcceptorStreamingStorescu,
                         ::testing::Values(StoreRow{"Implicit", "-xi", "-"},
                                           StoreRow{"Explicit", "-xe", "-"},
                                           StoreRow{"BigEndian", "-xb", "rtdose.dcm"},
                                           StoreRow{"Deflated", "-xd", "-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write function refusing the second PDV of a streamed store: the read
// gives 4006 and the association is gone (storescu sees it aborted).
TEST_F(Acceptor, ConcurrentStreamedWriteRefusedEndsTheAssociation) {
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(stored);
  scp_.setStreaming(true, 2);
  scp_.start(app_, port_, "SCP_LIST", stored);
  openPort();
  PeerProcess peer;
  run(peer, {"storescu", "-aec", "ACCEPTOR", "--max-send-pdu", "4096", "-xe"}, "storescu",
      {std::string(kPydicomFiles) + "MR_small.dcm"});
  scp_.stop();
  EXPECT_EQ(scp_.readErrors(), std::vector<int>{QV_CALLBACK_CANNOT_COMPLY}) << allLogged();
  EXPECT_EQ(scp_.stored(), 0);
  EXPECT_NE(peer.output().find("aborted"), std::string::npos) << peer.output();
}

// A large data set streamed to a file: our memory does not grow with it,
// and the file holds the source's values.
TEST_F(Acceptor, ConcurrentStreamedLargeFileWithBoundedMemory) {
  constexpr const char* kUid = "1.2.826.0.1.3680043.2.1125.99.28.2";
  const std::string source = folder_.file("large.dcm");
  const qv::test::ToolRun made = qv::test::runTool(
      folder_.path(), "/usr/bin/python3",
      {"-c",
       "import pydicom,sys\n"
       "d=pydicom.dcmread(sys.argv[1])\n"
       "d.Rows=4096; d.Columns=4096; d.BitsAllocated=16; d.BitsStored=16; d.HighBit=15\n"
       "d.SOPInstanceUID=sys.argv[3]\n"
       "d.file_meta.MediaStorageSOPInstanceUID=d.SOPInstanceUID\n"
       "d.PixelData=bytes(range(256))*(4096*4096*2//256)\n"
       "d.save_as(sys.argv[2])\n",
       std::string(kPydicomFiles) + "MR_small.dcm", source, kUid});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(stored);
  scp_.setStreaming(true);
  scp_.start(app_, port_, "SCP_LIST", stored);
  openPort();
  const qv::test::PeakGrowth peak;
  PeerProcess peer;
  EXPECT_EQ(run(peer, {"storescu", "-aec", "ACCEPTOR", "-xe"}, "storescu", {source}, 120), 0)
      << peer.output() << allLogged();
  scp_.stop();
  // 32 MiB received; our memory grew by a few PDUs at most.
  const long growth = peak.kilobytes();
  EXPECT_LT(growth, 16 * 1024) << growth;
  ASSERT_EQ(scp_.stored(), 1) << allLogged();
  // Value for value (storescu leaves out the source's trailing padding).
  const qv::test::ToolRun compared =
      qv::test::runTool(folder_.path(), "/usr/bin/python3",
                        {"-W", "ignore", "-c",
                         "import pydicom,sys\n"
                         "a=pydicom.dcmread(sys.argv[1]); b=pydicom.dcmread(sys.argv[2])\n"
                         "bad=[str(e.tag) for e in a if e.tag!=0xFFFCFFFC and\n"
                         "     (e.tag not in b or b[e.tag].value!=e.value)]\n"
                         "print('ok' if not bad else bad)\n",
                         source, stored + "/" + kUid + ".dcm"});
  EXPECT_EQ(compared.output, "ok\n");
}

// Many associations at once: 16 storescu processes of 50 files each, a
// connection that never speaks and our own slow verification association,
// against two listener threads on one port; every file stored and equal.
TEST_F(Acceptor, ConcurrentStoresWhileOthersStall) {
  constexpr int kProcesses = 16;
  constexpr int kFilesEach = 50;
  const std::string sources = folder_.path() + "/sources";
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(sources);
  std::filesystem::create_directory(stored);
  // Small CT images (8x8 pixels), each with pixels and a UID of its own.
  const std::string make =
      "import sys\n"
      "from pydicom.dataset import Dataset,FileMetaDataset\n"
      "from pydicom.uid import generate_uid,ExplicitVRLittleEndian\n"
      "study,series=generate_uid(),generate_uid()\n"
      "for i in range(int(sys.argv[2])):\n"
      "  m=FileMetaDataset(); m.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.2'\n"
      "  m.MediaStorageSOPInstanceUID=generate_uid(); m.TransferSyntaxUID=ExplicitVRLittleEndian\n"
      "  d=Dataset(); d.file_meta=m; d.SOPClassUID=m.MediaStorageSOPClassUID\n"
      "  d.SOPInstanceUID=m.MediaStorageSOPInstanceUID; d.PatientName='Scale^Test'\n"
      "  d.PatientID='S%02d'%(i//50); d.StudyInstanceUID=study; d.SeriesInstanceUID=series\n"
      "  d.Modality='CT'; d.InstanceNumber=i; d.SamplesPerPixel=1\n"
      "  d.PhotometricInterpretation='MONOCHROME2'; d.Rows=d.Columns=8\n"
      "  d.BitsAllocated=d.BitsStored=16; d.HighBit=15; d.PixelRepresentation=0\n"
      "  d.PixelData=bytes((i*7+k)%256 for k in range(128))\n"
      "  d.is_little_endian=True; d.is_implicit_VR=False\n"
      "  d.save_as(sys.argv[1]+'/%03d.dcm'%i,write_like_original=False)\n";
  ASSERT_EQ(qv::test::runTool(folder_.path(), "/usr/bin/python3",
                              {"-c", make, sources, std::to_string(kProcesses * kFilesEach)})
                .exitCode,
            0);
  scp_.start(app_, port_, "SCP_LIST", stored, 2);
  openPort();
  // A peer that connects and says nothing holds one listener until ARTIM.
  qv::test::RawSocket silent = qv::test::RawSocket::connectTo(port_);
  // Our own requester keeps a verification association open meanwhile.
  std::thread slowEcho([&] {
    int association = -1;
    int requester = -1;
    ASSERT_EQ(QV_Register_Application(&requester, "SLOW"), 1);
    ASSERT_EQ(
        QV_Open_Association(requester, &association, "ACCEPTOR", &port_, "127.0.0.1", "SCP_LIST"),
        1)
        << allLogged();
    for (int i = 0; i < 3; ++i) {
      int echo = -1;
      QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030);
      EXPECT_EQ(QV_Send_Request_Message(association, echo), 1);
      QV_Free_Message(&echo);
      int response = -1;
      char* service = nullptr;
      uint16_t command = 0;
      EXPECT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1);
      QV_Free_Message(&response);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    EXPECT_EQ(QV_Close_Association(&association), 1);
    QV_Release_Application(&requester);
  });
  std::vector<PeerProcess> peers(kProcesses);
  for (int p = 0; p < kProcesses; ++p) {
    std::vector<std::string> argv{
        "storescu", "-aet", "TESTSCU", "-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port_)};
    for (int i = 0; i < kFilesEach; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/%03d.dcm", p * kFilesEach + i);
      argv.push_back(sources + name);
    }
    ASSERT_TRUE(peers[p].start(argv, folder_.file("storescu" + std::to_string(p) + ".out"),
                               {"TCP_NODELAY=1"}));
  }
  for (PeerProcess& peer : peers) EXPECT_EQ(peer.wait(60), 0) << peer.output();
  slowEcho.join();
  silent.close();
  scp_.stop();
  EXPECT_EQ(scp_.stored(), kProcesses * kFilesEach) << allLogged();
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(stored)) ++files;
  EXPECT_EQ(files, static_cast<std::size_t>(kProcesses * kFilesEach));
  // Each stored data set equals its source: unequal and unmatched counts.
  const std::string compare =
      "import glob,pydicom,sys\n"
      "src={}\n"
      "for f in glob.glob(sys.argv[1]+'/*.dcm'):\n"
      "  a=pydicom.dcmread(f); src[a.SOPInstanceUID]=a\n"
      "bad=0\n"
      "for f in glob.glob(sys.argv[2]+'/*.dcm'):\n"
      "  b=pydicom.dcmread(f); a=src.pop(b.SOPInstanceUID,None)\n"
      "  if a is None or any(e.tag not in b or b[e.tag].value!=e.value for e in a if "
      "e.tag!=0xFFFCFFFC): bad+=1\n"
      "print(bad,len(src))\n";
  EXPECT_EQ(qv::test::runTool(folder_.path(), "/usr/bin/python3", {"-c", compare, sources, stored})
                .output,
            "0 0\n");
}

// Connections that say nothing hold no waiting thread: with one listener
// and eight silent connections open, echoscu (which gives up after 2 s
// without an answer) is served at once; each silent connection is still
// closed at its ARTIM (3 s), which ends one wait with its status.
TEST_F(Acceptor, ConcurrentSilentConnectionsHoldNoListener) {
  scp_.start(app_, port_, "SCP_LIST", folder_.path(), 1);
  openPort();
  std::vector<qv::test::RawSocket> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(qv::test::RawSocket::connectTo(port_));
  int status = -1;
  const std::string out = echoscu({"-aec", "ACCEPTOR", "-ta", "2", "-to", "2"}, &status);
  EXPECT_EQ(status, 0) << out << allLogged();
  for (qv::test::RawSocket& socket : silent) {
    int ending = 0;
    EXPECT_TRUE(socket.receive(1, 8000, &ending).empty());
    EXPECT_NE(ending, 3);  // closed or reset by the acceptor, not left open
  }
  scp_.stop();
  EXPECT_EQ(scp_.handed(), 1);
  EXPECT_EQ(scp_.waitErrors(), std::vector<int>(8, QV_NEGOTIATION_ABORTED));
  const std::vector<std::string> lines = qv::test::LogCapture::messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("ARTIM timeout before receiving Associate-RQ") !=
                                   std::string::npos;
                          }),
            8);
}

// Malformed requests end their own waits with a status, each answered with
// an A-ABORT of the service user before the connection closes; the
// listener waits again and then serves echoscu.
TEST_F(Acceptor, ConcurrentMalformedRequestsLeaveTheWaitGoing) {
  qv::core::activeConfig()->A3[static_cast<int>(IntSetting::ARTIM_TIMEOUT)] = 1;
  scp_.start(app_, port_, "SCP_LIST", folder_.path(), 1);
  openPort();
  const auto rows = qv::test::pdu::malformedAssociatePdus();
  std::size_t sent = 0;
  for (const auto& row : rows) {
    if (row.bytes.size() < 2 || row.bytes[0] != 1) continue;  // requests only
    qv::test::RawSocket socket = qv::test::RawSocket::connectTo(port_);
    ASSERT_TRUE(socket.sendAll(row.bytes)) << row.name;
    // A request cut short is no request yet: ARTIM closes it unanswered.
    const bool incomplete = row.name == "LengthPassesBytesHeld";
    const std::vector<uint8_t> answer = socket.receive(10, 5000);
    EXPECT_EQ(qv::test::pdu::hex(answer),
              incomplete ? "" : qv::test::pdu::hex(qv::test::pdu::shortPdu(7, 0, 0, 0, 0)))
        << row.name;
    ++sent;
  }
  int status = -1;
  const std::string out = echoscu({"-aec", "ACCEPTOR"}, &status);
  EXPECT_EQ(status, 0) << out << allLogged();
  scp_.stop();
  EXPECT_EQ(scp_.handed(), 1);
  EXPECT_GT(sent, 10u);
  EXPECT_EQ(scp_.waitErrors(), std::vector<int>(sent, QV_NEGOTIATION_ABORTED));
}

// echoscu over TLS to a secure wait with the test adapter.
TEST_F(Acceptor, ConcurrentSecureEchoscu) {
  qv::test::tls::KeySet keys;
  ASSERT_TRUE(keys.make(folder_.path()));
  qv::test::tls::Endpoint server;
  ASSERT_TRUE(qv::test::tls::makeEndpoint(server, true, keys.serverCertificate, keys.serverKey,
                                          keys.clientCertificate, false));
  SecureSocketFunctions functions = qv::test::tls::functions();
  int association = -1;
  std::thread waiter([&] {
    EXPECT_EQ(QV_Wait_For_Secure_Association_On_Port("SCP_LIST", 10, app_, port_, &association,
                                                     &functions, &server),
              1)
        << allLogged();
    if (association < 0) return;
    EXPECT_EQ(QV_Accept_Association(association), 1);
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    EXPECT_EQ(QV_Read_Message(association, 10, &message, &service, &command), 1);
    QV_Free_Message(&message);
    int response = -1;
    QV_Open_Message(&response, "STANDARD_ECHO", 0x8030);
    EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1);
    QV_Free_Message(&response);
    EXPECT_EQ(QV_Read_Message(association, 10, &message, &service, &command),
              QV_ASSOCIATION_CLOSED);
  });
  openPort();
  PeerProcess peer;
  ASSERT_TRUE(
      peer.start({"echoscu", "-aec", "ACCEPTOR", "+tla", "-ic", "127.0.0.1", std::to_string(port_)},
                 folder_.file("echoscu.out")));
  EXPECT_EQ(peer.wait(20), 0) << peer.output();
  waiter.join();
  EXPECT_EQ(server.establishCalls, 1);
  qv::test::tls::freeEndpoint(server);
}

// Query and retrieve: the files C-GET and C-MOVE send, and the peers'
// requests for them.
class AcceptorQueryRetrieve : public Acceptor {
 protected:
  void SetUp() override {
    Acceptor::SetUp();
    retrieveFolder_ = folder_.path() + "/retrieve";
    std::filesystem::create_directory(retrieveFolder_);
    for (const char* name : kRetrieved) {
      std::filesystem::copy_file(std::string(kPydicomFiles) + name, retrieveFolder_ + "/" + name);
    }
  }

  // Every retrieved source paired with the file of its SOP instance UID in
  // each of `received`, compared in pydicom.
  void expectReceivedEqualSources(const std::vector<std::string>& received) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* name : kRetrieved) {
      const std::string source = retrieveFolder_ + "/" + name;
      int message = qv::test::scp::storeRequestFromFile(app_, source);
      ASSERT_NE(message, -1) << name;
      char uid[65] = "";
      EXPECT_EQ(QV_Get_Value_To_String(message, 0x00080018, sizeof uid, uid), 1);
      QV_Free_Message(&message);
      for (const std::string& folder : received) {
        const std::string stored = qv::test::fileNamed(folder, uid);
        ASSERT_FALSE(stored.empty()) << name << " not received in " << folder;
        pairs.emplace_back(source, stored);
      }
    }
    std::string report;
    EXPECT_TRUE(qv::test::pydicomEqual(folder_.path(), pairs, &report)) << report;
  }

  static constexpr const char* kRetrieved[] = {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm"};
  std::string retrieveFolder_;
};

// findscu -W: a pending response per worklist entry, then the final one;
// with --cancel 1 the C-CANCEL-RQ is read and the search ends with 0xFE00.
TEST_F(AcceptorQueryRetrieve, ConcurrentWorklistFindAndCancel) {
  scp_.start(app_, port_, "QR_LIST", folder_.path());
  openPort();
  const std::vector<std::string> keys{"-k", "PatientName",
                                      "-k", "PatientID",
                                      "-k", "AccessionNumber",
                                      "-k", "(0040,0100)[0].Modality",
                                      "-k", "(0040,0100)[0].ScheduledStationAETitle"};
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel after 1" : "whole worklist");
    // The C-CANCEL-RQ follows the first pending response at once.
    scp_.setCancelWait(cancel ? 10 : 0);
    const std::string extracted = folder_.path() + (cancel ? "/cancelled" : "/found");
    std::filesystem::create_directory(extracted);
    std::vector<std::string> argv{"findscu", "-v", "-aec", "ACCEPTOR",
                                  "-W",      "-X", "-od",  extracted};
    if (cancel) argv.insert(argv.end(), {"--cancel", "1"});
    argv.insert(argv.end(), keys.begin(), keys.end());
    PeerProcess peer;
    EXPECT_EQ(run(peer, argv, "findscu"), 0) << peer.output() << allLogged();
    if (cancel) EXPECT_NE(peer.output().find("Cancel"), std::string::npos) << peer.output();
  }
  // The responses findscu extracted, whole worklist then the cancelled one.
  const std::string script =
      "import pydicom,sys,glob\n"
      "for folder in sys.argv[1:]:\n"
      "  print(folder[-5:])\n"
      "  for f in sorted(glob.glob(folder+'/rsp*.dcm')):\n"
      "    d=pydicom.dcmread(f)\n"
      "    s=d.ScheduledProcedureStepSequence[0]\n"
      "    "
      "print(d.PatientName,d.PatientID,d.AccessionNumber,s.Modality,s.ScheduledStationAETitle)\n";
  const qv::test::ToolRun found =
      qv::test::runTool(folder_.path(), "/usr/bin/python3",
                        {"-c", script, folder_.file("found"), folder_.file("cancelled")});
  EXPECT_EQ(found.output,
            "found\nDoe^Jane P001 A1001 CT CT_ROOM1\nRoe^Richard P002 A1002 MR MR_ROOM1\n"
            "Poe^Edgar P003 A1003 CT CT_ROOM2\n"
            "elled\nDoe^Jane P001 A1001 CT CT_ROOM1\n");
  scp_.stop();
  EXPECT_EQ(scp_.cancels(), 1);
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
}

// getscu proposes the storage SCP role, which the list's BOTH accepts: the
// files come back as C-STORE sub-operations on its own association.
TEST_F(AcceptorQueryRetrieve, ConcurrentGetscuReceivesTheFolder) {
  scp_.setRetrieve(retrieveFolder_, "SCP_LIST");
  scp_.start(app_, port_, "QR_LIST", folder_.path());
  openPort();
  std::vector<std::string> received;
  for (const char* model : {"-P", "-S"}) {
    SCOPED_TRACE(model);
    received.push_back(folder_.path() + "/received" + model);
    std::filesystem::create_directory(received.back());
    PeerProcess peer;
    EXPECT_EQ(run(peer,
                  {"getscu", "-aec", "ACCEPTOR", model, "-k", "QueryRetrieveLevel=STUDY", "-k",
                   "StudyInstanceUID=1.2.3", "-k", "PatientID=P001", "-od", received.back()},
                  "getscu"),
              0)
        << peer.output() << allLogged();
  }
  expectReceivedEqualSources(received);
  scp_.stop();
  EXPECT_EQ(scp_.retrieved(), 6);
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
}

// movescu: the test SCP opens a sub-association to the move destination,
// movescu's own storage SCP or this same acceptor; an unknown destination
// is refused with 0xA801.
struct MoveRow {
  const char* name;
  const char* destination;
  bool known;
};
void PrintTo(const MoveRow& r, std::ostream* os) {
  *os << r.name;
}

class AcceptorMovescu : public AcceptorQueryRetrieve,
                        public ::testing::WithParamInterface<MoveRow> {};

TEST_P(AcceptorMovescu, ConcurrentMoveToDestination) {
  const MoveRow& row = GetParam();
  const int movePort = qv::test::freeLoopbackPort();
  const std::string received = folder_.path() + "/received";
  std::filesystem::create_directory(received);
  scp_.setRetrieve(retrieveFolder_, "SCP_LIST", {{"MOVESCU", movePort}, {"ACCEPTOR", port_}});
  scp_.start(app_, port_, "QR_LIST", received, 2);
  openPort();
  PeerProcess peer;
  const int status =
      run(peer,
          {"movescu", "-aec", "ACCEPTOR", "-aem", row.destination, "+P", std::to_string(movePort),
           "-S", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=1.2.3", "-od", received},
          "movescu");
  scp_.stop();
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
  if (!row.known) {
    EXPECT_NE(peer.output().find("Refused: MoveDestinationUnknown"), std::string::npos)
        << peer.output();
    EXPECT_EQ(scp_.retrieved(), 0);
    return;
  }
  EXPECT_EQ(status, 0) << peer.output() << allLogged();
  EXPECT_EQ(scp_.retrieved(), 3);
  expectReceivedEqualSources({received});
}

INSTANTIATE_TEST_SUITE_P(Destination, AcceptorMovescu,
                         ::testing::Values(MoveRow{"Movescu", "MOVESCU", true},
                                           MoveRow{"SameAcceptor", "ACCEPTOR", true},
                                           MoveRow{"Unknown", "NOWHERE", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Our requester proposes an unlisted storage class with a 56H sub-item
// (the storage service class, CT as related general class): accepted
// through either setting, the message travels on the service the context
// was accepted for and is stored; with neither the context is refused.
struct FallbackRow {
  const char* name;
  bool storageContexts;
  bool relatedGeneral;
};
void PrintTo(const FallbackRow& r, std::ostream* os) {
  *os << r.name;
}

class AcceptorFallback : public Acceptor, public ::testing::WithParamInterface<FallbackRow> {
 protected:
  // CT_small as an ultrasound image, made once for the rows.
  static void SetUpTestSuite() {
    sources_ = new qv::test::TempFolder;
    const qv::test::ToolRun made = qv::test::runTool(
        sources_->path(), "/usr/bin/python3",
        {"-c",
         "import pydicom,sys\n"
         "a=pydicom.dcmread(sys.argv[1])\n"
         "a.SOPClassUID=a.file_meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.6.1'\n"
         "a.save_as(sys.argv[2])\n",
         std::string(kPydicomFiles) + "CT_small.dcm", sources_->file("us.dcm")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }
  static qv::test::TempFolder* sources_;
};
qv::test::TempFolder* AcceptorFallback::sources_ = nullptr;

TEST_P(AcceptorFallback, ConcurrentUnlistedStorageClass) {
  const FallbackRow& row = GetParam();
  setBool(BoolSetting::ACCEPT_STORAGE_SERVICE_CONTEXTS, row.storageContexts);
  setBool(BoolSetting::ACCEPT_RELATED_GENERAL_SERVICES, row.relatedGeneral);
  const std::string stored = folder_.path() + "/stored";
  std::filesystem::create_directory(stored);
  const std::string source = sources_->file("us.dcm");
  scp_.start(app_, port_, "NO_ECHO_LIST", stored, 1);
  openPort();
  int requester = -1;
  ASSERT_EQ(QV_Register_Application(&requester, "FALLBACK"), 1);
  int association = -1;
  const int opened = QV_Open_Association(requester, &association, "ACCEPTOR", &port_, "127.0.0.1",
                                         "US_AS_STORAGE");
  if (!row.storageContexts && !row.relatedGeneral) {
    EXPECT_NE(opened, 1);
    EXPECT_EQ(QV_Release_Application(&requester), 1);
    scp_.stop();
    EXPECT_EQ(scp_.handed(), 0);
    return;
  }
  ASSERT_EQ(opened, 1) << allLogged();
  int request = qv::test::scp::storeRequestFromFile(requester, source);
  ASSERT_NE(request, -1);
  EXPECT_EQ(QV_Send_Request_Message(association, request), 1) << allLogged();
  QV_Free_Message(&request);
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1) << allLogged();
  unsigned status = 0xFFFF;
  EXPECT_EQ(QV_Get_Value_To_UInt(response, 0x00000900, &status), 1);
  EXPECT_EQ(status, 0u);
  QV_Free_Message(&response);
  EXPECT_EQ(QV_Close_Association(&association), 1);
  EXPECT_EQ(QV_Release_Application(&requester), 1);
  scp_.stop();
  EXPECT_EQ(scp_.stored(), 1) << allLogged();
  EXPECT_EQ(scp_.failures(), 0) << allLogged();
  std::string report;
  EXPECT_TRUE(qv::test::pydicomEqual(folder_.path(),
                                     {{source, qv::test::fileNamed(stored, ".dcm")}}, &report))
      << report;
}

INSTANTIATE_TEST_SUITE_P(Setting, AcceptorFallback,
                         ::testing::Values(FallbackRow{"StorageServiceClass", true, false},
                                           FallbackRow{"RelatedGeneral", false, true},
                                           FallbackRow{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
