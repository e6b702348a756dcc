// The upper-layer protocol machine against a scripted peer (Python's
// standard library over 127.0.0.1): one table of what the peer sends, what
// this side does, and what each side must see.  Timers are 1-2 seconds.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "network/network_fixture.h"
#include "network/peer_support.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "support/pdu_bytes.h"
#include "support/temp_folder.h"
#include "support/tls/openssl_adapter.h"

namespace {

using qv::core::IntSetting;
using qv::core::LongSetting;
using qv::test::ScriptedPeer;
using namespace qv::test::pdu;
using Clock = std::chrono::steady_clock;

using namespace qv::test::steps;

// Builds an A-ASSOCIATE-AC that accepts `contexts` contexts with result 0 and implicit little
// endian, using odd IDs 1, 3, 5 and so on; with contexts = 2, the IDs are 1 and 3.
Bytes acceptance(unsigned contexts = 1) {
  Bytes items = applicationContext();
  for (unsigned i = 0; i < contexts; ++i) items = items + contextAC(2 * i + 1, 0, {kImplicitLE});
  return associate(2, items + plainUserInformation());
}
// Short PDUs of type 5 (A-RELEASE-RQ) and type 6 (A-RELEASE-RP); abortPdu builds type 7 (A-ABORT)
// with the given source and reason.
const Bytes kReleaseRQ = shortPdu(5, 0, 0, 0, 0);
const Bytes kReleaseRP = shortPdu(6, 0, 0, 0, 0);
Bytes abortPdu(unsigned source, unsigned reason) {
  return shortPdu(7, 0, 0, source, reason);
}

// The PDU types the peer received, in order, and how its connection ended.
struct PeerView {
  std::vector<int> types;
  std::vector<std::string> pdus;
  std::string end;
};
// Scans the peer's log lines: each line whose "pdu" field is not null adds its type number and the
// hex text after "hex", and a line with an "end" field sets how the connection ended.
PeerView view(const std::vector<std::string>& log) {
  PeerView v;
  for (const std::string& line : log) {
    const std::size_t p = line.find("\"pdu\": ");
    if (p != std::string::npos && line.compare(p + 7, 4, "null") != 0) {
      v.types.push_back(std::stoi(line.substr(p + 7)));
      const std::size_t h = line.find("\"hex\": \"");
      v.pdus.push_back(line.substr(h + 8, line.find('"', h + 8) - h - 8));
    }
    const std::size_t e = line.find("\"end\": \"");
    if (e != std::string::npos) v.end = line.substr(e + 8, line.find('"', e + 8) - e - 8);
  }
  return v;
}

class ProtocolMachine : public qv::test::NetworkFixture {
 protected:
  // Every timer is set to 2 s, so the ARTIM and timeout cases below end within seconds; their time
  // bounds (at least 1.5 s, under 4, 5 or 6 s) depend on this value.
  void SetUp() override {
    NetworkFixture::SetUp();
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::RELEASE_TIMEOUT,
          IntSetting::INACTIVITY_TIMEOUT, IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT}) {
      setInt(timer, 2);
    }
  }
  // Each test may leave a handle here, including one that was cleared but kept, so it is destroyed
  // before the fixture's own teardown.
  void TearDown() override {
    Destroy_Association_Handle(&association_);
    NetworkFixture::TearDown();
  }

  // Requests an association of `contexts` echo contexts from the peer.
  int request(int port, int contexts = 1, uint32_t maximum = 16384) {
    parameters_ = requestParameters(contexts, {kImplicitLE}, kEchoUid);
    std::strcpy(parameters_->calledHostName, "127.0.0.1");
    std::snprintf(parameters_->calledPortText, sizeof parameters_->calledPortText, "%d", port);
    return DUL_associate_request(maximum, parameters_, &association_, 0, nullptr, nullptr);
  }
  // Waits on a free port for the peer (started after with connectPeer).
  int waitForRequest(int port, int timeout = 5, const SecureSocketFunctions* secure = nullptr,
                     void* context = nullptr) {
    parameters_ = newParameters();
    return DUL_wait_for_associate_RQ(timeout, port, "127.0.0.1", 16384, parameters_, &association_,
                                     0, 0, secure, context);
  }
  // Processes the PDU only when its type was read; otherwise it returns the failing status from
  // the type read.
  int readNext() {
    int type = 0;
    int status = QVI_nextPDUtype(association_, &type);
    if (status == 1) status = process_PDU(type, association_, nullptr);
    return status;
  }
  // A handle counts as cleared when it is gone or its magic word has been zeroed, which is how an
  // ended association that is still held looks.
  bool cleared() const { return association_ == nullptr || association_->magic == 0; }

  qv::test::TempFolder folder_;
  AssocParmsObj* parameters_ = nullptr;
  AssocObj* association_ = nullptr;
};

// ---- the requesting side -------------------------------------------------

TEST_F(ProtocolMachine, RequestAcceptedThenReleasedByUs) {
  ScriptedPeer peer(folder_);
  // The peer accepts, then answers our A-RELEASE-RQ with an A-RELEASE-RP and waits for this side
  // to close.
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance()), recvPdu(), sendBytes(kReleaseRP), expectClose()}));
  ASSERT_EQ(request(port), 1) << allLines();
  // State 6 is the established association, reached only after the acceptance was parsed.
  EXPECT_EQ(association_->state, 6);
  EXPECT_EQ(parameters_->presentationContexts[0].result, 0);
  EXPECT_EQ(DUL_release_request(association_), 2) << allLines();
  EXPECT_TRUE(cleared());
  const PeerView v = view(peer.finish());
  EXPECT_EQ(v.types, (std::vector<int>{1, 5}));
  // A hard close (the default) after the release waits for the peer to close
  // its side: no reset that could take the last PDU with it.
  EXPECT_EQ(v.end, "closed");
}

TEST_F(ProtocolMachine, RejectionKeepsItsCodes) {
  ScriptedPeer peer(folder_);
  // The peer sends an A-ASSOCIATE-RJ with result 1, source 2 and reason 3; the request must fail
  // with -992, free the handle and copy those three codes into the parameters.
  const int port =
      peer.listen(script({recvPdu(), sendBytes(shortPdu(3, 0, 1, 2, 3)), expectClose()}));
  EXPECT_EQ(request(port), -992);
  EXPECT_EQ(association_, nullptr);
  EXPECT_EQ(parameters_->rejectResult, 1);
  EXPECT_EQ(parameters_->rejectSource, 2);
  EXPECT_EQ(parameters_->rejectReason, 3);
  peer.finish();
}

TEST_F(ProtocolMachine, PeerAbortInEveryState) {
  struct Case {
    const char* name;
    int state;  // 5, 6 or 7 on the requesting side
  };
  // The peer aborts at three points: before accepting (Sta5), after accepting (Sta6), or after
  // receiving our A-RELEASE-RQ (Sta7); each case gets its own folder and peer.
  for (const Case c : {Case{"Sta5", 5}, Case{"Sta6", 6}, Case{"Sta7", 7}}) {
    qv::test::TempFolder folder;
    ScriptedPeer peer(folder);
    std::vector<std::string> steps{recvPdu()};
    if (c.state >= 6) steps.push_back(sendBytes(acceptance()));
    if (c.state == 7) steps.push_back(recvPdu());
    steps.push_back(sendBytes(abortPdu(2, 0)));
    steps.push_back(expectClose());
    const int port = peer.listen(script(steps));
    int status = request(port);
    if (c.state == 5) {
      EXPECT_EQ(status, -993) << c.name;
    } else {
      ASSERT_EQ(status, 1) << c.name;
      // In Sta6 a read is what notices the abort; in Sta7 the release call that is waiting for the
      // reply notices it.
      status = c.state == 6 ? DUL_read_pdvs(association_, 5) : DUL_release_request(association_);
      EXPECT_EQ(status, -993) << c.name;
      EXPECT_TRUE(cleared()) << c.name;
    }
    EXPECT_GE(linesWith("Peer aborted Association"), 1) << c.name;
    // `request` overwrites the handle in the next case, so this one is destroyed first.
    Destroy_Association_Handle(&association_);
    peer.finish();
  }
}

TEST_F(ProtocolMachine, PeerReleaseRequestIsAnswered) {
  ScriptedPeer peer(folder_);
  // The peer sends its A-RELEASE-RQ right after accepting; the short sleep keeps its side open
  // while our A-RELEASE-RP arrives.
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance()), sendBytes(kReleaseRQ), recvPdu(), sleepFor(0.2)}));
  ASSERT_EQ(request(port), 1);
  // A read returns 5 for the peer's release request and leaves state 8, where only a release
  // response may follow.
  EXPECT_EQ(DUL_read_pdvs(association_, 5), 5);
  EXPECT_EQ(association_->state, 8);
  EXPECT_EQ(DUL_release_response(association_), -991);  // answered, closed after the peer
  EXPECT_TRUE(cleared());
  EXPECT_EQ(view(peer.finish()).types, (std::vector<int>{1, 6}));
}

TEST_F(ProtocolMachine, ReleaseCollisionOnTheRequestingSide) {
  ScriptedPeer peer(folder_);
  // Both sides ask for release: the peer reads our A-RELEASE-RQ, sends its own, reads our reply
  // and then sends its A-RELEASE-RP.
  const int port =
      peer.listen(script({recvPdu(), sendBytes(acceptance()), recvPdu(), sendBytes(kReleaseRQ),
                          recvPdu(), sendBytes(kReleaseRP), expectClose()}));
  ASSERT_EQ(request(port), 1);
  // Our release sees the peer's RQ instead of an RP, returns 5 and moves to state 9; the response
  // then moves to state 11, and reading the peer's RP ends the association with 2.
  EXPECT_EQ(DUL_release_request(association_), 5);
  EXPECT_EQ(association_->state, 9);
  EXPECT_EQ(DUL_release_response(association_), 1);
  EXPECT_EQ(association_->state, 11);
  EXPECT_EQ(readNext(), 2);
  EXPECT_TRUE(cleared());
  EXPECT_EQ(view(peer.finish()).types, (std::vector<int>{1, 5, 6}));
}

TEST_F(ProtocolMachine, UnexpectedPduIsAnsweredWithTheProvidersAbort) {
  ScriptedPeer peer(folder_);
  // A second A-ASSOCIATE-AC in the established state is a protocol error. The peer stays silent
  // for 2.5 s, so this side's close waits for ARTIM.
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance()), sendBytes(acceptance()), recvPdu(), sleepFor(2.5)}));
  ASSERT_EQ(request(port), 1);
  const auto start = Clock::now();
  EXPECT_EQ(DUL_read_pdvs(association_, 5), -991);
  // The peer kept the connection: closed after ARTIM (2 s).
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 1.5);
  EXPECT_TRUE(cleared());
  const PeerView v = view(peer.finish());
  ASSERT_EQ(v.types.size(), 2u);
  // The peer's second PDU is the provider's abort, with source 2 and reason 2.
  EXPECT_EQ(v.pdus[1], hex(abortPdu(2, 2)));
}

TEST_F(ProtocolMachine, MalformedPdataIsRefusedAndClosed) {
  struct Case {
    const char* name;
    Bytes pdu;
    int errorLines;
  };
  // Bytes 6 to 9 are the first PDV's length, after the 6-byte PDU head; adding one to byte 9 makes
  // the PDV claim one byte more than the PDU holds.
  Bytes onePast = pdata({{1, 3, {1, 2, 3, 4}}});
  onePast[9] = static_cast<uint8_t>(onePast[9] + 1);  // PDV length one past the PDU
  Bytes wrapping = pdata({{1, 3, {1, 2, 3, 4}}});
  wrapping[6] = wrapping[7] = wrapping[8] = 0xFF;
  wrapping[9] = 0xFC;  // 0xFFFFFFFC: the sum would wrap in 32 bits
  // A 20000-byte P-DATA-TF against the 4096 maximum this side announces; it is refused by its
  // size, and only the buffer message is logged.
  Bytes tooLong = u8(4) + u8(0) + u32(20000) + Bytes(20000, 0);
  for (const Case& c : {Case{"OnePast", onePast, 2}, Case{"Wrapping", wrapping, 2},
                        Case{"AboveTheMaximum", tooLong, 1}}) {
    qv::test::TempFolder folder;
    // The log is cleared for each case, so the counts below see only this case's lines.
    qv::test::LogCapture::clear();
    ScriptedPeer peer(folder);
    const int port =
        peer.listen(script({recvPdu(), sendBytes(acceptance()), sendBytes(c.pdu), expectClose()}));
    ASSERT_EQ(request(port, 1, 4096), 1) << c.name;
    const auto start = Clock::now();
    EXPECT_EQ(DUL_read_pdvs(association_, 5), -991) << c.name;
    // The bad PDU must be refused at once; the 4 s bound is twice ARTIM.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0) << c.name;
    EXPECT_TRUE(cleared()) << c.name;
    if (c.errorLines == 2) {
      EXPECT_EQ(linesWith("PDV Lengths don't add up correctly"), 1) << c.name << allLines();
      EXPECT_EQ(linesWith("This probably indicates a malformed P-DATA PDU."), 1) << c.name;
    } else {
      EXPECT_EQ(linesWith("Called with too small buffer"), 1) << c.name << allLines();
    }
    Destroy_Association_Handle(&association_);
    peer.finish();
  }
}

TEST_F(ProtocolMachine, PdvsArriveAsSent) {
  ScriptedPeer peer(folder_);
  // Two PDVs on context 1: the first has control header 3 (command, last) and four bytes, the
  // second has header 0 (data set, not last) and two bytes.
  const Bytes two = pdata({{1, 3, {1, 2, 3, 4}}, {1, 0, {9, 9}}});
  const int port =
      peer.listen(script({recvPdu(), sendBytes(acceptance()), sendBytes(two), sleepFor(0.5)}));
  ASSERT_EQ(request(port), 1);
  // 6 is the status for P-DATA received; both PDVs must come out of one read, with their flags
  // decoded from the headers shown above.
  ASSERT_EQ(DUL_read_pdvs(association_, 5), 6);
  ASSERT_EQ(association_->pdvAvailable, 2);
  const PdvInfo& first = association_->pdv_info[0];
  EXPECT_EQ(first.dataLength, 4u);
  EXPECT_EQ(first.isDataSet, 0);
  EXPECT_EQ(first.isLast, 1);
  EXPECT_EQ(first.data[3], 4);
  EXPECT_EQ(association_->pdv_info[1].isDataSet, 1);
  EXPECT_EQ(association_->pdv_info[1].dataLength, 2u);
  peer.process().stop();
}

TEST_F(ProtocolMachine, LargeAcceptanceFitsAFourKilobyteMaximum) {
  // 128 contexts with role sub-items: about 8 KB, above PDU_MAXIMUM_LENGTH.
  Bytes items = applicationContext();
  Bytes roles;
  for (unsigned i = 0; i < 128; ++i) {
    items = items + contextAC(2 * i + 1, 0, {kImplicitLE});
    roles = roles + role("1.2.840.10008.5.1.4.1.1." + std::to_string(i + 1), 0, 1);
  }
  // 128 accepted contexts (IDs 1 to 255) plus one role sub-item each make an acceptance of over
  // 8000 bytes, although this side announced a 4096-byte maximum.
  const Bytes large = associate(2, items + item(0x50, maxLength(4096) + roles));
  ASSERT_GT(large.size(), 8000u);
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(large), sleepFor(0.5)}));
  ASSERT_EQ(request(port, 128, 4096), 1) << allLines();
  // Index 127 is the last context, ID 255, so a truncated parse would leave its result unset.
  EXPECT_EQ(parameters_->presentationContexts[127].result, 0);
  peer.process().stop();
}

TEST_F(ProtocolMachine, AbortFlagEndsAReadWithinASlice) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(acceptance()), sleepFor(6)}));
  ASSERT_EQ(request(port), 1);
  // Another thread sets the transport's abort flag after 300 ms. The read, called with -1 as its
  // timeout, must return -996 within 2 s, so it must check the flag while it waits.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    association_->transport->abortFlag = 1;
  });
  const auto start = Clock::now();
  EXPECT_EQ(DUL_read_pdvs(association_, -1), -996);
  other.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
  peer.process().stop();
}

TEST_F(ProtocolMachine, AbortRequestedSendsAnAbortOnTheNextWrite) {
  ScriptedPeer peer(folder_);
  const int port =
      peer.listen(script({recvPdu(), sendBytes(acceptance()), recvPdu(), sleepFor(0.2)}));
  ASSERT_EQ(request(port), 1);
  association_->abortRequested = 1;
  association_->transport->abortFlag = 1;  // as another thread's abort sets both
  // Each PDV written here needs 12 bytes of room before its data: a 6-byte PDU head, a 4-byte PDV
  // length, a context ID byte and a control byte.
  uint8_t buffer[12 + 4] = {};
  PDataRequest pdv{1, 0, 1, 0, buffer, 16, 4, buffer};
  // With an abort requested, the write sends an A-ABORT (source 0, reason 0) instead of the data,
  // returns -1987 and zeroes the magic but keeps the handle.
  EXPECT_EQ(DUL_write_pdvs(&association_, &pdv), -1987);
  ASSERT_NE(association_, nullptr);  // cleared, kept for its abort and busy words
  EXPECT_EQ(association_->magic, 0u);
  EXPECT_EQ(association_->abortRequested, 1u);
  const PeerView v = view(peer.finish());
  ASSERT_EQ(v.types.size(), 2u);
  EXPECT_EQ(v.pdus[1], hex(abortPdu(0, 0)));
}

TEST_F(ProtocolMachine, WrittenPdvsReachThePeer) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(
      script({recvPdu(), sendBytes(acceptance()), recvPdu(), recvPdu(), sleepFor(0.2)}));
  ASSERT_EQ(request(port), 1);
  // Two PDVs gathered in one buffer, written in one call.
  uint8_t buffer[12 + 3 + 12 + 2] = {};
  std::memcpy(buffer + 12, "abc", 3);
  std::memcpy(buffer + 27, "de", 2);
  PDataRequest first{1, 0, 0, 1, buffer, 0, 3, buffer};
  ASSERT_EQ(DUL_write_pdvs(&association_, &first), 1);
  PDataRequest second{1, 1, 1, 0, buffer, sizeof buffer, 2, buffer + 15};
  ASSERT_EQ(DUL_write_pdvs(&association_, &second), 1);
  const PeerView v = view(peer.finish());
  // Each write call makes its own P-DATA-TF: control header 1 for a command with more to come, and
  // 2 for the last data set fragment.
  ASSERT_EQ(v.types, (std::vector<int>{1, 4, 4}));
  EXPECT_EQ(v.pdus[1], hex(pdata({{1, 1, text("abc")}})));  // command, more to come
  EXPECT_EQ(v.pdus[2], hex(pdata({{1, 2, text("de")}})));   // data set, last
}

// ---- the accepting side ----------------------------------------------------

TEST_F(ProtocolMachine, RequestAcceptedThenReleasedByThePeer) {
  const int port = qv::test::freeLoopbackPort();
  ScriptedPeer peer(folder_);
  // The peer connects 200 ms later, so that this side is listening before the connection comes in.
  std::thread connectLater([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.connect(port, script({sendBytes(echoRequest()), recvPdu(), sendBytes(kReleaseRQ),
                               recvPdu(), expectClose()}));
  });
  ASSERT_EQ(waitForRequest(port), 1) << allLines();
  connectLater.join();
  // State 3: the request has arrived and waits for this side's accept or reject.
  EXPECT_EQ(association_->state, 3);
  EXPECT_STREQ(parameters_->remoteAddressText, "127.0.0.1");
  ASSERT_EQ(parameters_->presentationContextCount, 1);
  // The accepting side chooses each context's result and syntax itself before it answers.
  parameters_->presentationContexts[0].result = 0;
  std::strcpy(parameters_->presentationContexts[0].acceptedSyntaxUID, kImplicitLE);
  ASSERT_EQ(DUL_associate_accept(association_, parameters_), 1);
  EXPECT_EQ(DUL_read_pdvs(association_, 5), 5);
  EXPECT_EQ(DUL_release_response(association_), -991);
  EXPECT_TRUE(cleared());
  EXPECT_EQ(view(peer.finish()).types, (std::vector<int>{2, 6}));
}

TEST_F(ProtocolMachine, ReleaseCollisionOnTheAcceptingSide) {
  const int port = qv::test::freeLoopbackPort();
  ScriptedPeer peer(folder_);
  std::thread connectLater([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After our A-ASSOCIATE-AC the peer first reads our A-RELEASE-RQ, then sends its own
    // A-RELEASE-RQ and A-RELEASE-RP before it reads our reply.
    peer.connect(port,
                 script({sendBytes(echoRequest()), recvPdu(), recvPdu(), sendBytes(kReleaseRQ),
                         sendBytes(kReleaseRP), recvPdu(), expectClose()}));
  });
  ASSERT_EQ(waitForRequest(port), 1) << allLines();
  connectLater.join();
  parameters_->presentationContexts[0].result = 0;
  std::strcpy(parameters_->presentationContexts[0].acceptedSyntaxUID, kImplicitLE);
  ASSERT_EQ(DUL_associate_accept(association_, parameters_), 1);
  EXPECT_EQ(DUL_release_request(association_), 5);
  // The accepting side of a release collision is in state 10; reading the peer's A-RELEASE-RP
  // moves it to state 12, where it still owes its own response.
  EXPECT_EQ(association_->state, 10);
  EXPECT_EQ(readNext(), 2);
  EXPECT_EQ(association_->state, 12);
  EXPECT_EQ(DUL_release_response(association_), -991);
  EXPECT_TRUE(cleared());
  EXPECT_EQ(view(peer.finish()).types, (std::vector<int>{2, 5, 6}));
}

TEST_F(ProtocolMachine, RejectionIsSentThenTheConnectionClosed) {
  const int port = qv::test::freeLoopbackPort();
  ScriptedPeer peer(folder_);
  std::thread connectLater([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.connect(port,
                 script({sendBytes(echoRequest()), recvPdu(), sleepFor(0.1), {"[\"close\"]"}}));
  });
  ASSERT_EQ(waitForRequest(port), 1);
  connectLater.join();
  const RejectCodes codes{1, 1, 7};
  EXPECT_EQ(DUL_associate_reject(association_, &codes), 1);
  EXPECT_TRUE(cleared());
  const PeerView v = view(peer.finish());
  ASSERT_EQ(v.pdus.size(), 1u);
  EXPECT_EQ(v.pdus[0], hex(shortPdu(3, 0, 1, 1, 7)));
}

TEST_F(ProtocolMachine, WhileWaitingForTheRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> peerSteps;
    Bytes peerReads;  // the PDU the peer must receive ("" none)
    const char* line;
  };
  // An A-ASSOCIATE-RQ head that declares 0xFFFFFFF0 bytes; it must be rejected by its declared
  // size, without that amount being allocated.
  const Bytes hugeHead = u8(1) + u8(0) + u32(0xFFFFFFF0);
  const std::vector<Case> cases{
      {"PeerAbortInSta2",
       {sendBytes(abortPdu(0, 0)), expectClose(4)},
       {},
       "Peer aborted Association"},
      {"UnexpectedPduInSta2",
       {sendBytes(kReleaseRQ), recvPdu(), expectClose(4)},
       abortPdu(0, 0),
       "Error on process_PDU call"},
      // Requests that are no valid A-ASSOCIATE-RQ: an A-ABORT of the
      // service user, then the connection closes.
      {"RequestWithoutContexts",
       {sendBytes(associate(1, applicationContext() + plainUserInformation())), recvPdu(),
        expectClose(4)},
       abortPdu(0, 0),
       "No Presentation Context Item present."},
      {"RequestWithA65CharacterUid",
       {sendBytes(associate(1, applicationContext() +
                                   contextRQ(1, std::string(65, '1'), {kImplicitLE}) +
                                   plainUserInformation())),
        recvPdu(), expectClose(4)},
       abortPdu(0, 0),
       "sub-item name exceeds maximum length (64)"},
      {"RequestHeadTooShort",
       {sendBytes(u8(1) + u8(0) + u32(20) + Bytes(20, 0)), recvPdu(), expectClose(4)},
       abortPdu(0, 0),
       "length should be at least 68"},
      {"EmptyRequest",
       {sendBytes(u8(1) + u8(0) + u32(0)), recvPdu(), expectClose(4)},
       abortPdu(0, 0),
       "length should be at least 68"},
      {"HugeRequestHead",
       {sendBytes(hugeHead), recvPdu(), expectClose(4)},
       shortPdu(3, 0, 2, 3, 2),
       "larger than the 1048576 bytes taken in"},
      {"RequestOneByteAHalfSecond",
       {sendBytes(echoRequest(), 1, 0.5), expectClose(4)},
       {},
       "ARTIM timeout before receiving Associate-RQ, association aborted"},
      {"SilentPeer", {sleepFor(3.5)}, {}, "ARTIM timeout before receiving Associate-RQ"},
  };
  for (const Case& c : cases) {
    qv::test::TempFolder folder;
    qv::test::LogCapture::clear();
    const int port = qv::test::freeLoopbackPort();
    ScriptedPeer peer(folder);
    std::thread connectLater([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      peer.connect(port, script(c.peerSteps));
    });
    uint64_t before = 0, inUse = 0, trueInUse = 0;
    QVI_MemoryStatistics(&before, &inUse, &trueInUse);
    const auto start = Clock::now();
    // Every case must end the wait with -991 and no handle, whether the peer aborts, sends an
    // invalid request or stays silent.
    EXPECT_EQ(waitForRequest(port), -991) << c.name << allLines();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t after = 0;
    QVI_MemoryStatistics(&after, &inUse, &trueInUse);
    connectLater.join();
    EXPECT_EQ(association_, nullptr) << c.name;
    // ARTIM is 2 s from the connection (the peer takes a moment to start);
    // the slow request alone would take a minute.
    EXPECT_LT(seconds, 5.0) << c.name;
    // Memory may grow by less than 2 MiB (2 << 20 bytes), so a declared length such as the huge
    // head's is never allocated.
    EXPECT_LT(after - before, 2u << 20) << c.name;
    EXPECT_GE(linesWith(c.line), 1) << c.name << allLines();
    const PeerView v = view(peer.finish());
    // Cases with no expected PDU are not checked for what the peer received.
    if (!c.peerReads.empty()) {
      ASSERT_EQ(v.pdus.size(), 1u) << c.name;
      EXPECT_EQ(v.pdus[0], hex(c.peerReads)) << c.name;
    }
  }
}

TEST_F(ProtocolMachine, SilentPeerAtASecureAcceptorIsDroppedBeforeTheHandshake) {
  qv::test::tls::KeySet keys;
  ASSERT_TRUE(keys.make(folder_.path()));
  qv::test::tls::Endpoint server;
  ASSERT_TRUE(qv::test::tls::makeEndpoint(server, true, keys.serverCertificate, keys.serverKey,
                                          keys.clientCertificate, false));
  const SecureSocketFunctions functions = qv::test::tls::functions();
  const int port = qv::test::freeLoopbackPort();
  ScriptedPeer peer(folder_);
  std::thread connectLater([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.connect(port, script({sleepFor(8)}));
  });
  const auto start = Clock::now();
  // TLS functions are passed in, but the silent peer must be dropped by ARTIM before any handshake
  // starts, which `establishCalls` staying 0 confirms.
  EXPECT_EQ(waitForRequest(port, 5, &functions, &server), -991);
  // ARTIM (2 s from the connection) ends the wait long before the peer's
  // silence does; the margin covers a slow start of the peer process.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 6.0);
  connectLater.join();
  EXPECT_EQ(server.establishCalls, 0);
  EXPECT_EQ(linesWith("ARTIM timeout before receiving Associate-RQ"), 1) << allLines();
  peer.process().stop();
  qv::test::tls::freeEndpoint(server);
}

TEST_F(ProtocolMachine, StatusTexts) {
  EXPECT_STREQ(DUL_status_text(-1998), "Deformed PDU");
  EXPECT_STREQ(DUL_status_text(6), "Pdata arrived OK");
  EXPECT_STREQ(DUL_status_text(77), "Unknown Upper Layer status: 77");
  // A null handle gives -997; a zero-filled handle, whose magic word does not match, gives -998
  // for both drop and read.
  EXPECT_EQ(DUL_drop_association(nullptr), -997);
  AssocObj bad{};
  EXPECT_EQ(DUL_drop_association(&bad), -998);
  EXPECT_EQ(DUL_read_pdvs(&bad, 1), -998);
}

// A handle made with no limit (0) still holds the short PDUs, and discards
// a PDU larger than its buffer in pieces instead of reading nothing forever.
TEST_F(ProtocolMachine, APduLargerThanTheBufferIsDiscardedInPieces) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // The transport wraps one end of a local socket pair, and state 13 is the one that waits for the
  // connection to close, where an arriving P-DATA-TF is read and dropped.
  ASSERT_EQ(Create_Association_Handle(0, 0, &association_), 1);  // 0: no limit announced
  TCPObj* transport = nullptr;
  ASSERT_EQ(TL_Wait_For_Connection(&transport, 0, -1, ends[0], 1), 1);
  association_->transport = transport;
  association_->state = 13;
  // A 20006-byte P-DATA-TF followed by a 10-byte A-RELEASE-RP; the writer thread sends them while
  // the reads drain the socket, since the socket buffer may not hold them all at once.
  const Bytes big = u8(4) + u8(0) + u32(20000) + Bytes(20000, 7);
  const Bytes both = big + kReleaseRP;
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < both.size();) {
      const ssize_t n = ::send(ends[1], both.data() + sent, both.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  EXPECT_EQ(readNext(), 1);  // the P-DATA-TF, discarded in Sta13
  EXPECT_EQ(readNext(), 1);  // then the A-RELEASE-RP
  // pduType 6 shows that the read after the discarded P-DATA-TF started exactly at the
  // A-RELEASE-RP's first byte.
  EXPECT_EQ(association_->pduType, 6);
  ::shutdown(ends[1], SHUT_RDWR);  // a writer stuck after a failed read ends too
  writer.join();
  ::close(ends[1]);
}

}  // namespace
