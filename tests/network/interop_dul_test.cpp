// The upper layer against dcmtk: a C-ECHO through DUL_associate_request,
// DUL_write_pdvs and DUL_read_pdvs to storescp, and echoscu (plain, over
// TLS through the test adapter, and with 128 contexts of 38 syntaxes
// against a 4096-byte maximum) answered through DUL_wait_for_associate_RQ.
// The command sets are encoded by hand: the message layer is not used here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network/network_fixture.h"
#include "network/upper_layer.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tls/openssl_adapter.h"

namespace {

using qv::core::IntSetting;
using qv::test::PeerProcess;
using namespace qv::test::pdu;

// An implicit VR little endian element.
Bytes element(uint32_t tag, const Bytes& value) {
  // Writes the tag as group then element, each 16 bits low byte first, then a 4-byte little endian
  // length; tag 0x00000100 becomes 00 00 00 01 followed by the length bytes.
  Bytes out;
  for (uint32_t v : {tag >> 16, tag & 0xFFFF}) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  const auto length = static_cast<uint32_t>(value.size());
  // The value is appended as given and is not padded, so callers pass even-length values (uid
  // pads, us is always 2 bytes).
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return out + value;
}
Bytes us(unsigned v) {
  // Two bytes, low byte first: 0x8030 becomes 30 80.
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes uid(const std::string& text) {
  Bytes b(text.begin(), text.end());
  // A zero byte pads odd-length text, so a 17-character UID goes out as an 18-byte value.
  if (b.size() % 2 != 0) b.push_back(0);
  return b;
}
// A command set with its group length.
Bytes commandSet(const Bytes& elements) {
  // The group length counts only the elements that follow it, not the (0000,0000) element itself.
  const auto length = static_cast<uint32_t>(elements.size());
  return element(0x00000000,
                 {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                  static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)}) +
         elements;
}
Bytes echoRequestCommand(unsigned messageId) {
  // Standard DICOM command fields: (0000,0002) affected SOP class, (0000,0100) command field
  // 0x0030 for C-ECHO-RQ, (0000,0110) message ID, and (0000,0800) 0x0101 for no data set.
  return commandSet(element(0x00000002, uid(kEchoUid)) + element(0x00000100, us(0x0030)) +
                    element(0x00000110, us(messageId)) + element(0x00000800, us(0x0101)));
}
Bytes echoResponseCommand(unsigned answering) {
  // The response uses command field 0x8030, (0000,0120) carries the ID being answered, and status
  // (0000,0900) is 0.
  return commandSet(element(0x00000002, uid(kEchoUid)) + element(0x00000100, us(0x8030)) +
                    element(0x00000120, us(answering)) + element(0x00000800, us(0x0101)) +
                    element(0x00000900, us(0)));
}
// The US value of `tag` in an implicit VR command set, or -1.
int commandValue(const uint8_t* data, uint32_t length, uint32_t tag) {
  // Walks the elements in order and returns -1 on a truncated header, on a missing tag, or when
  // the tag's value is not 2 bytes long.
  uint32_t at = 0;
  while (at + 8 <= length) {
    // Rebuilds the tag from two little endian halves: the bytes 00 00 00 01 give group 0x0000 and
    // element 0x0100, so 0x00000100.
    const uint32_t t = (uint32_t{data[at + 1]} << 24) | (uint32_t{data[at]} << 16) |
                       (uint32_t{data[at + 3]} << 8) | data[at + 2];
    const uint32_t l = data[at + 4] | (uint32_t{data[at + 5]} << 8) |
                       (uint32_t{data[at + 6]} << 16) | (uint32_t{data[at + 7]} << 24);
    // The extra bound keeps the 2-byte read inside the buffer when the length field claims more
    // than is there.
    if (t == tag && l == 2 && at + 10 <= length) return data[at + 8] | (data[at + 9] << 8);
    // Skips the 8-byte header and the value to reach the next element.
    at += 8 + l;
  }
  return -1;
}

// Sends one command PDV on a context through DUL_write_pdvs.
int writeCommand(AssocObj** association, int context, const Bytes& command) {
  // Twelve bytes are left in front of the command, and the request receives both the whole buffer
  // with its size and the command's own length.
  std::vector<uint8_t> buffer(12 + command.size());
  std::memcpy(buffer.data() + 12, command.data(), command.size());
  PDataRequest request{context,
                       0,
                       1,
                       0,
                       buffer.data(),
                       static_cast<int>(buffer.size()),
                       static_cast<int>(command.size()),
                       buffer.data()};
  // Callers treat 1 as a successful write.
  return DUL_write_pdvs(association, &request);
}

class InteropDul : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    setInt(IntSetting::ARTIM_TIMEOUT, 5);
  }
  void TearDown() override {
    // Also runs after an ASSERT has returned early from serveOneEcho, so a handle left by a failed
    // exchange is still destroyed.
    Destroy_Association_Handle(&association_);
    NetworkFixture::TearDown();
  }

  // Waits for echoscu's association, accepts every context with its first
  // syntax, answers one C-ECHO-RQ, and answers the release.
  void serveOneEcho(int port, uint32_t maximum, const SecureSocketFunctions* secure = nullptr,
                    void* context = nullptr) {
    AssocParmsObj* p = newParameters();
    // Blocks until echoscu's A-ASSOCIATE-RQ arrives; the listen maximum is the same value later
    // put into the acceptance.
    ASSERT_EQ(DUL_wait_for_associate_RQ(20, port, "127.0.0.1", maximum, p, &association_, 0, 0,
                                        secure, context),
              1)
        << allLines();
    // Result 0 accepts each context, and the first proposed transfer syntax becomes the accepted
    // one.
    for (int i = 0; i < p->presentationContextCount; ++i) {
      PresentationContextSlot& slot = p->presentationContexts[i];
      slot.result = 0;
      std::strcpy(slot.acceptedSyntaxUID, slot.proposedSyntaxes[0].uid);
    }
    p->maxPduLength = maximum;
    ASSERT_EQ(DUL_associate_accept(association_, p), 1) << allLines();
    // 6 is the return expected when P-DATA has arrived; 5, at the later call, is expected when the
    // release request arrives.
    ASSERT_EQ(DUL_read_pdvs(association_, 10), 6) << allLines();
    ASSERT_GE(association_->pdvAvailable, 1);
    // The whole command is expected in the first PDV, as a command (isDataSet 0) and not a data
    // set.
    const PdvInfo& pdv = association_->pdv_info[0];
    EXPECT_EQ(pdv.isDataSet, 0);
    EXPECT_EQ(commandValue(pdv.data, pdv.dataLength, 0x00000100), 0x0030);
    // The request's ID is echoed back; if it were missing, -1 cast to unsigned would be sent as
    // 0xFFFF by us().
    const int messageId = commandValue(pdv.data, pdv.dataLength, 0x00000110);
    // The response goes out on the same presentation context the request used.
    ASSERT_EQ(writeCommand(&association_, static_cast<int>(pdv.presentationContextID),
                           echoResponseCommand(static_cast<unsigned>(messageId))),
              1);
    EXPECT_EQ(DUL_read_pdvs(association_, 10), 5);
    EXPECT_EQ(DUL_release_response(association_), -991);
  }

  qv::test::TempFolder folder_;
  AssocObj* association_ = nullptr;
};

TEST_F(InteropDul, EchoToStorescp) {
  const int port = qv::test::freeLoopbackPort();
  PeerProcess scp;
  ASSERT_TRUE(scp.start({"storescp", "-od", folder_.path(), std::to_string(port)},
                        folder_.file("scp.out")));
  // The association is made only after storescp is listening, or the connect could fail.
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  AssocParmsObj* p = requestParameters(1, {kImplicitLE}, kEchoUid);
  std::strcpy(p->calledHostName, "127.0.0.1");
  std::snprintf(p->calledPortText, sizeof p->calledPortText, "%d", port);
  // Result 1 means the association was accepted at the transport level; each context's own result
  // is checked next, 0 meaning acceptance.
  ASSERT_EQ(DUL_associate_request(16384, p, &association_, 0, nullptr, nullptr), 1) << allLines();
  ASSERT_EQ(p->presentationContexts[0].result, 0);
  // Message ID 5 is checked below to come back in (0000,0120).
  ASSERT_EQ(writeCommand(&association_, 1, echoRequestCommand(5)), 1);
  ASSERT_EQ(DUL_read_pdvs(association_, 10), 6) << allLines();
  const PdvInfo& pdv = association_->pdv_info[0];
  // isLast 1 shows the response command came in a single fragment.
  EXPECT_EQ(pdv.isLast, 1);
  EXPECT_EQ(commandValue(pdv.data, pdv.dataLength, 0x00000100), 0x8030);
  EXPECT_EQ(commandValue(pdv.data, pdv.dataLength, 0x00000120), 5);
  EXPECT_EQ(commandValue(pdv.data, pdv.dataLength, 0x00000900), 0);
  // 2 is the return expected once storescp answers the release.
  EXPECT_EQ(DUL_release_request(association_), 2);
}

TEST_F(InteropDul, EchoscuIsAnswered) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    uint32_t maximum;
  };
  for (const Case& c :
       {Case{"Plain", {}, 16384}, Case{"ManyContexts", {"-ppc", "128", "-pts", "38"}, 4096}}) {
    const int port = qv::test::freeLoopbackPort();
    PeerProcess echoscu;
    // echoscu starts 300 ms later on another thread because serveOneEcho blocks in
    // DUL_wait_for_associate_RQ and must be listening first.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::vector<std::string> argv{"echoscu", "-aet", "TOOL", "-aec", "US"};
      argv.insert(argv.end(), c.extra.begin(), c.extra.end());
      argv.push_back("127.0.0.1");
      argv.push_back(std::to_string(port));
      echoscu.start(argv, folder_.file("echoscu.out"));
    });
    serveOneEcho(port, c.maximum);
    later.join();
    EXPECT_EQ(echoscu.wait(10), 0) << c.name << "\n" << echoscu.output() << allLines();
    // Cleared for each case, so the next case's wait starts with no handle.
    Destroy_Association_Handle(&association_);
  }
}

TEST_F(InteropDul, EchoscuOverTls) {
  qv::test::tls::KeySet keys;
  ASSERT_TRUE(keys.make(folder_.path()));
  qv::test::tls::Endpoint server;
  ASSERT_TRUE(qv::test::tls::makeEndpoint(server, true, keys.serverCertificate, keys.serverKey,
                                          keys.clientCertificate, false));
  const SecureSocketFunctions functions = qv::test::tls::functions();
  const int port = qv::test::freeLoopbackPort();
  PeerProcess echoscu;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    echoscu.start(
        {"echoscu", "+tla", "-ic", "-aet", "TOOL", "-aec", "US", "127.0.0.1", std::to_string(port)},
        folder_.file("echoscu.out"));
  });
  serveOneEcho(port, 16384, &functions, &server);
  later.join();
  EXPECT_EQ(echoscu.wait(10), 0) << echoscu.output() << allLines();
  // The adapter's establish hook must have run once, showing the association really went through
  // TLS.
  EXPECT_EQ(server.establishCalls, 1);
  qv::test::tls::freeEndpoint(server);
}

}  // namespace
