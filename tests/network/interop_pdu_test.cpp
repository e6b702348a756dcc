// Association PDUs against independent peers: dcmtk's storescp takes our
// A-ASSOCIATE-RQ (every kind of negotiation we write) and its A-ASSOCIATE-AC
// parses; the requests that dcmtk's echoscu, storescu and getscu send parse
// and copy out to what each tool was given; the same over TLS through the
// test adapter; and the library itself links no TLS library.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/dimse_peer.h"
#include "network/network_fixture.h"
#include "network/pdu_formats.h"
#include "network/peer_support.h"
#include "network/transport.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tls/openssl_adapter.h"

namespace {

using qv::core::BoolSetting;
using qv::test::PeerProcess;
using qv::test::ScriptedPeer;
using qv::test::TempFolder;
using namespace qv::test::pdu;

// The CT image that storescu sends in the storescu rows.
constexpr const char* kCtFile =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// Closes the transport when the unique_ptr goes out of scope, including when an ASSERT returns
// early.
struct TransportDeleter {
  void operator()(TCPObj* t) const { TL_Close_Transport(t); }
};
using Transport = std::unique_ptr<TCPObj, TransportDeleter>;

// Kind 1 is used for the A-ASSOCIATE-RQ the tests send.
Bytes encode(const AssocParmsObj& parameters, int kind) {
  return qv::test::encodeAssociate(parameters, kind);
}

// Runs a shell command and returns its standard output; it is empty if popen fails.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

class InteropPdu : public qv::test::NetworkFixture {
 protected:
  static int decode(const Bytes& bytes, AssocParmsObj* into) {
    return qv::test::decodeAssociate(bytes, into);
  }

  // Sends our request and reads the answer; the answer's bytes.
  Bytes associate(TCPObj* transport, const AssocParmsObj& request) {
    // Uses EXPECT rather than ASSERT, so the answer is still returned (possibly empty) and the
    // caller decides what to check.
    const Bytes rq = encode(request, 1);
    EXPECT_FALSE(rq.empty());
    EXPECT_EQ(TL_Write("test", transport, rq.data(), rq.size(), 10), 1);
    Bytes answer;
    EXPECT_EQ(qv::test::readPdu(transport, answer), 1) << allLines();
    return answer;
  }
  void release(TCPObj* transport) {
    // PDU type 5 is A-RELEASE-RQ; type 6, the reply expected below, is A-RELEASE-RP.
    const Bytes rq = shortPdu(5, 0, 0, 0, 0);
    ASSERT_EQ(TL_Write("test", transport, rq.data(), rq.size(), 10), 1);
    Bytes rp;
    ASSERT_EQ(qv::test::readPdu(transport, rp), 1);
    // Compared as hex so that a mismatch prints the bytes.
    EXPECT_EQ(hex(rp), hex(shortPdu(6, 0, 0, 0, 0)));
  }

  // storescp on a free port with `extra` arguments; the port.
  int startStorescp(PeerProcess& scp, const std::vector<std::string>& extra = {}) {
    const int port = qv::test::freeLoopbackPort();
    // -d makes storescp print the negotiation details that the first test searches for in its
    // output.
    std::vector<std::string> argv{"storescp", "-d", "-od", folder_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(std::to_string(port));
    EXPECT_TRUE(scp.start(argv, folder_.file("storescp.out")));
    // Returns only after storescp is listening, so callers can connect straight away.
    EXPECT_TRUE(qv::test::waitForPort(port, 10));
    return port;
  }

  TempFolder folder_;
};

TEST_F(InteropPdu, StorescpTakesEveryNegotiationWeWrite) {
  // With this setting, odd-length UIDs are padded when written.
  setBool(BoolSetting::INSURE_EVEN_UID_LENGTH, true);
  PeerProcess scp;
  const int port = startStorescp(scp);
  // Two contexts, each proposing explicit and then implicit little endian.
  AssocParmsObj* p = requestParameters(2, {kExplicitLE, kImplicitLE});
  std::strcpy(p->presentationContexts[1].abstractSyntaxUID, kEchoUid);  // odd: sent as 18
  p->maxOpsInvoked = 1;
  p->maxOpsPerformed = 1;
  PresentationContextSlot& ct = p->presentationContexts[0];
  // Role selection proposing only the SCU role, which the dump is expected to show as "SCU".
  ct.scuRole = 1;
  ct.scpRole = 0;
  // Extended negotiation with a single application information byte of value 1.
  ASSERT_TRUE(
      qv::network::copyOwnedBytes(ct.extNegData, reinterpret_cast<const uint8_t*>("\1"), 1));
  ct.extNegLength = 1;
  // Common extended negotiation: a service class UID and two related general SOP classes.
  std::strcpy(ct.serviceClassUID, "1.2.840.10008.4.2");
  // Two rows of 68 characters, matching the element type of relatedGeneralUIDs.
  ct.relatedGeneralUIDs = static_cast<char(*)[68]>(QVI_Malloc(68 * 2));
  ct.relatedGeneralCount = 2;
  std::strcpy(ct.relatedGeneralUIDs[0], "1.2.840.10008.5.1.4.1.1.2.1");
  std::strcpy(ct.relatedGeneralUIDs[1], "1.2.840.10008.5.1.4.1.1.2.2");
  // Identity type 2 is username and passcode.
  p->userIdentityType = 2;
  // The fields are raw bytes, so each length is set on its own rather than taken from a
  // terminator.
  ASSERT_TRUE(
      qv::network::copyOwnedBytes(p->primaryField, reinterpret_cast<const uint8_t*>("alice"), 5));
  p->primaryFieldLength = 5;
  ASSERT_TRUE(
      qv::network::copyOwnedBytes(p->secondaryField, reinterpret_cast<const uint8_t*>("pw"), 2));
  p->secondaryFieldLength = 2;

  // Null secure functions give a plain TCP transport.
  Transport t(TL_newTCPObj(nullptr, nullptr));
  ASSERT_EQ(TL_Connect(t.get(), "127.0.0.1", std::to_string(port).c_str(), 0, 10), 1);
  const Bytes answer = associate(t.get(), *p);
  // A first byte of 2 is an A-ASSOCIATE-AC; any other type fails here with storescp's output.
  ASSERT_EQ(answer.at(0), 2) << scp.output();
  // When set, the accepted answer and our encoded request are written to that folder as fuzz
  // seeds.
  if (const char* seeds = std::getenv("QV_SAVE_PDU_SEEDS")) {
    const Bytes request = encode(*p, 1);
    std::ofstream(std::string(seeds) + "/StorescpAccept.pdu", std::ios::binary)
        .write(reinterpret_cast<const char*>(answer.data()),
               static_cast<std::streamsize>(answer.size()));
    std::ofstream(std::string(seeds) + "/EveryNegotiation.pdu", std::ios::binary)
        .write(reinterpret_cast<const char*>(request.data()),
               static_cast<std::streamsize>(request.size()));
  }
  // Results are reset first, so what is checked next can only come from the decoded answer.
  for (int i = 0; i < 2; ++i) p->presentationContexts[i].result = qv::network::kNoAnswer;
  ASSERT_EQ(decode(answer, p), 1) << allLines();
  EXPECT_EQ(p->presentationContexts[0].result, 0);
  // storescp chose explicit little endian, the first of the two proposed.
  EXPECT_STREQ(p->presentationContexts[0].acceptedSyntaxUID, kExplicitLE);
  EXPECT_EQ(p->presentationContexts[1].result, 0);
  EXPECT_EQ(p->presentationContexts[0].scuRole, 1);
  EXPECT_NE(p->implementationClassUID[0], '\0');
  release(t.get());
  // The connection is closed before storescp is stopped, so its dump covers the whole association.
  t.reset();
  scp.stop();

  // storescp's dump shows what we sent.
  const std::string dump = scp.output();
  // Each line must appear in the dump, showing storescp read every item we wrote, including the
  // identity fields.
  for (const char* shown :
       {"Their Implementation Class UID:    2.25.70706450900318777471594929855319085362",
        "Their Implementation Version Name: QV3ADV64_1_0", "Calling Application Name:    QVTEST",
        "Called Application Name:     STORESCP", "Their Max PDU Receive Size:  16384",
        "Abstract Syntax: =VerificationSOPClass", "Abstract Syntax: =CTImageStorage",
        "Proposed SCP/SCU Role: SCU", "=LittleEndianExplicit", "Username: [alice]",
        "Password: [pw]"}) {
    EXPECT_NE(dump.find(shown), std::string::npos) << shown << "\n" << dump;
  }
}

// One dcmtk invocation and what its recorded request must decode to.
struct ToolRequest {
  const char* name;
  std::vector<std::string> command;  // {PORT} is replaced by the peer's port
  int contexts;                      // -1: not checked
  int syntaxesPerContext;            // as copied out (at most 26); -1: not checked
  const char* abstract;              // a class one context must propose
  int scpRoles;                      // contexts with the SCP role selected; -1: some
  // Expected user identity type; 0 means none, and then primary, secondary and positive are not
  // compared.
  int identityType;
  const char* primary;
  const char* secondary;
  int positive;
  // gtest labels each row by its name alone.
  friend void PrintTo(const ToolRequest& r, std::ostream* os) { *os << r.name; }
};

class ToolRequests : public InteropPdu, public ::testing::WithParamInterface<ToolRequest> {};

TEST_P(ToolRequests, CopyOutToWhatTheToolWasGiven) {
  const ToolRequest& c = GetParam();
  // The file's contents are what the Kerberos row is expected to send as its primary field.
  const std::string ticket = folder_.write("ticket.bin", "KRB-TICKET-BYTES");
  ScriptedPeer peer(folder_);
  // Record the request, answer with a rejection (1, 1, 1), wait for the close.
  const int port = peer.listen(R"([["recv_pdu", 15], ["send", ")" + hex(shortPdu(3, 0, 1, 1, 1)) +
                               R"("], ["expect_close", 5]])");
  ASSERT_GT(port, 0) << peer.process().output();
  std::vector<std::string> argv;
  // Placeholders are replaced by the peer's port and the ticket file's path.
  for (std::string a : c.command) {
    if (a == "{PORT}") a = std::to_string(port);
    if (a == "{TICKET}") a = ticket;
    argv.push_back(a);
  }
  PeerProcess tool;
  ASSERT_TRUE(tool.start(argv, folder_.file("tool.out")));
  // The tool's exit status is not checked because the peer rejects the association; stop ensures
  // the process is gone before the log is read.
  tool.wait(20);
  tool.stop();
  const std::vector<std::string> log = peer.finish();
  // The hex of the type 1 PDU (the A-ASSOCIATE-RQ) that the peer received.
  const std::string recorded = ScriptedPeer::pduHex(log, 1);
  ASSERT_FALSE(recorded.empty()) << tool.output();
  const Bytes bytes = fromHex(recorded);
  // QV_SAVE_PDU_SEEDS=<folder> keeps the recorded requests (fuzz seeds).
  if (const char* seeds = std::getenv("QV_SAVE_PDU_SEEDS")) {
    std::ofstream(std::string(seeds) + "/" + c.name + ".pdu", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  AssocParmsObj* p = newParameters();
  ASSERT_EQ(decode(bytes, p), 1) << allLines();
  EXPECT_STREQ(p->callingAETitle, "TOOL");
  EXPECT_STREQ(p->calledAETitle, "PEER");
  EXPECT_STREQ(p->applicationContextName, "1.2.840.10008.3.1.1.1");
  // The tools are expected to send an implementation class UID under this root.
  EXPECT_NE(std::string(p->implementationClassUID).find("1.2.276.0.7230010.3"), std::string::npos);
  if (c.contexts >= 0) {
    EXPECT_EQ(p->presentationContextCount, c.contexts);
  }
  int proposing = 0, scpRoles = 0;
  for (int i = 0; i < p->presentationContextCount; ++i) {
    const PresentationContextSlot& slot = p->presentationContexts[i];
    // With 38 syntaxes proposed, 26 are expected per context, as the field comment notes.
    if (c.syntaxesPerContext >= 0) {
      EXPECT_EQ(slot.proposedSyntaxCount, c.syntaxesPerContext) << i;
    }
    if (std::strcmp(slot.abstractSyntaxUID, c.abstract) == 0) ++proposing;
    if (slot.scpRole == 1) ++scpRoles;
  }
  EXPECT_GE(proposing, 1) << c.abstract;
  // -1 accepts any number of SCP-role contexts as long as there is at least one.
  if (c.scpRoles >= 0) {
    EXPECT_EQ(scpRoles, c.scpRoles);
  } else {
    EXPECT_GE(scpRoles, 1);
  }
  EXPECT_EQ(p->userIdentityType, c.identityType);
  if (c.identityType != 0) {
    // The fields are not terminated, so the strings are built from the stored lengths.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->primaryField), p->primaryFieldLength),
              c.primary);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->secondaryField), p->secondaryFieldLength),
              c.secondary);
    EXPECT_EQ(p->positiveResponseRequested, c.positive);
  }
  // What we parsed builds a request that parses the same.
  AssocParmsObj* again = newParameters();
  // A parse, encode and parse round trip; the printed descriptions must match field for field.
  ASSERT_EQ(decode(encode(*p, 1), again), 1) << allLines();
  EXPECT_EQ(qv::test::describeParameters(*again), qv::test::describeParameters(*p));
}

INSTANTIATE_TEST_SUITE_P(
    Dcmtk, ToolRequests,
    ::testing::Values(
        ToolRequest{"Echoscu",
                    {"echoscu", "-aet", "TOOL", "-aec", "PEER", "127.0.0.1", "{PORT}"},
                    1,
                    1,
                    kEchoUid,
                    0,
                    0,
                    "",
                    "",
                    0},
        ToolRequest{"EchoscuManyContexts",
                    {"echoscu", "-aet", "TOOL", "-aec", "PEER", "-ppc", "128", "-pts", "38",
                     "127.0.0.1", "{PORT}"},
                    128,
                    26,
                    kEchoUid,
                    0,
                    0,
                    "",
                    "",
                    0},
        ToolRequest{"StorescuUserAndPasscode",
                    {"storescu", "-aet", "TOOL", "-aec", "PEER", "-usr", "u", "-pwd", "p", "-rsp",
                     "127.0.0.1", "{PORT}", kCtFile},
                    -1,
                    -1,
                    kCtUid,
                    0,
                    2,
                    "u",
                    "p",
                    1},
        ToolRequest{"StorescuKerberos",
                    {"storescu", "-aet", "TOOL", "-aec", "PEER", "-kt", "{TICKET}", "127.0.0.1",
                     "{PORT}", kCtFile},
                    -1,
                    -1,
                    kCtUid,
                    0,
                    3,
                    "KRB-TICKET-BYTES",
                    "",
                    0},
        ToolRequest{"Getscu",
                    {"getscu", "-aet", "TOOL", "-aec", "PEER", "-k", "QueryRetrieveLevel=STUDY",
                     "-k", "StudyInstanceUID=1.2.3", "127.0.0.1", "{PORT}"},
                    -1,
                    -1,
                    "1.2.840.10008.5.1.4.1.2.1.3",
                    -1,
                    0,
                    "",
                    "",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InteropPdu, LibraryLinksNoTlsLibrary) {
  const std::string dynamic = runCommand(std::string("readelf -d ") + QV_LIBRARY_FILE);
  // The NEEDED check proves readelf printed a dynamic section, so the absence checks below are
  // meaningful.
  ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libssl"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libcrypto"), std::string::npos) << dynamic;
}

// Every test in this suite first makes test keys and a client TLS endpoint, and frees the endpoint
// after the test.
class SecureTransport : public InteropPdu {
 protected:
  void SetUp() override {
    InteropPdu::SetUp();
    ASSERT_TRUE(keys_.make(folder_.path())) << "openssl could not make the test keys";
    ASSERT_TRUE(qv::test::tls::makeEndpoint(client_, false, keys_.clientCertificate,
                                            keys_.clientKey, keys_.serverCertificate, true));
  }
  void TearDown() override {
    qv::test::tls::freeEndpoint(client_);
    InteropPdu::TearDown();
  }
  Transport secureConnection(int port) {
    const SecureSocketFunctions functions = qv::test::tls::functions();
    Transport t(TL_newTCPObj(&functions, &client_));
    // The transport is returned even if the connect fails; the failure is recorded by the EXPECT.
    EXPECT_EQ(TL_Connect(t.get(), "127.0.0.1", std::to_string(port).c_str(), 0, 10), 1)
        << allLines();
    return t;
  }
  qv::test::tls::KeySet keys_;
  qv::test::tls::Endpoint client_;
};

TEST_F(SecureTransport, AssociationAndReleaseWithStorescp) {
  PeerProcess scp;
  const int port = startStorescp(
      scp, {"+tls", keys_.serverKey, keys_.serverCertificate, "+cf", keys_.clientCertificate});
  Transport t = secureConnection(port);
  // A non-null secureHandle shows the connection went through the TLS adapter.
  ASSERT_NE(t->secureHandle, nullptr);
  AssocParmsObj* p = requestParameters(1, {kImplicitLE}, kEchoUid);
  const Bytes answer = associate(t.get(), *p);
  ASSERT_EQ(answer.at(0), 2) << scp.output();
  ASSERT_EQ(decode(answer, p), 1) << allLines();
  EXPECT_EQ(p->presentationContexts[0].result, 0);
  release(t.get());
}

TEST_F(SecureTransport, PduSentOneByteARecordArrivesWhole) {
  const Bytes request = echoRequest();
  ScriptedPeer peer(folder_);
  // The peer sends the PDU one byte per send step; readPdu must put it back together whole, and
  // the sleep keeps the connection open while it reads.
  const int port = peer.listen(R"([["send", ")" + hex(request) + R"(", 1], ["sleep", 1]])",
                               {keys_.serverCertificate, keys_.serverKey});
  ASSERT_GT(port, 0) << peer.process().output();
  Transport t = secureConnection(port);
  Bytes got;
  ASSERT_EQ(qv::test::readPdu(t.get(), got), 1) << allLines();
  EXPECT_EQ(hex(got), hex(request));
  t.reset();
  peer.finish();
}

TEST_F(SecureTransport, AbortFlagEndsASecureRead) {
  ScriptedPeer peer(folder_);
  // The peer stays silent for 5 s, so only the abort flag can end the read early.
  const int port = peer.listen(R"([["sleep", 5]])", {keys_.serverCertificate, keys_.serverKey});
  ASSERT_GT(port, 0);
  Transport t = secureConnection(port);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set while TL_Read is blocked in the main thread.
    t->abortFlag = 1;
  });
  uint8_t head[6];
  uint64_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  // 3 is the return expected when the abort flag ends the read.
  EXPECT_EQ(TL_Read(t.get(), head, 6, &received, -1, -1), 3);
  other.join();
  // Under 2 s, well before the peer's 5 s sleep ends.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  t.reset();
  peer.process().stop();
}

// Over TLS too, another thread's abort ends a read on a peer that neither
// reads nor closes within the read's slice: the A-ABORT goes through the
// secure layer without waiting, then the close, which the peer finds once
// it reads again.
TEST_F(SecureTransport, AbortFromAnotherThreadEndsASecureReadThread) {
  using qv::test::dimse::acceptance;
  using qv::test::dimse::kCtContexts;
  ScriptedPeer peer(folder_);
  // The peer accepts the association, sleeps 2 s without reading, then expects one PDU and the
  // close.
  const int port = peer.listen(R"([["recv_pdu", 10], ["send", ")" + hex(acceptance(16384)) +
                                   R"("], ["sleep", 2], ["recv_pdu", 5], ["expect_close", 5]])",
                               {keys_.serverCertificate, keys_.serverKey});
  ASSERT_GT(port, 0) << peer.process().output();
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "SECURE"), 1);
  const SecureSocketFunctions functions = qv::test::tls::functions();
  const int id = qv::test::dimse::openSession(handOver(requestParameters(2, {kImplicitLE})), app,
                                              port, kCtContexts, &functions, &client_);
  ASSERT_GT(id, 0) << allLines();
  std::atomic<int> result{0};
  std::thread reader([&] {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    result = QV_Read_Message(id, -1, &message, &service, &command);
  });
  // Gives the reader time to be blocked in its read before the abort is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto aborted = std::chrono::steady_clock::now();
  int aborting = id;
  EXPECT_EQ(QV_Abort_Association(&aborting), 1);
  reader.join();
  // The abort must finish in under 1 s, while the peer is still in its 2 s sleep.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - aborted).count(), 1.0);
  EXPECT_EQ(result, QV_ASSOCIATION_ABORTED) << allLines();
  const std::vector<std::string> log = peer.finish();
  // The peer must have received an A-ABORT (type 7) with all fields zero.
  EXPECT_EQ(ScriptedPeer::pduHex(log, 7), hex(shortPdu(7, 0, 0, 0, 0)));
  // Exactly one close must be logged, after the A-ABORT.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) {
                            return l.find("\"end\": \"closed\"") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(QV_Release_Application(&app), 1);
}

}  // namespace
