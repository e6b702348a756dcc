// Releasing an application while another thread reads on one of its
// associations: the read keeps the application it began with (its value
// callbacks included) and completes the peer's message; the session then
// stays, without an application, until its thread closes or aborts it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "network/dimse_peer.h"
#include "network/network_fixture.h"
#include "network/silent_peer.h"

namespace {

using qv::core::IntSetting;
using qv::test::RawSocket;
using namespace qv::test::dimse;
using qv::test::pdu::kImplicitLE;
using qv::test::pdu::pdata;
using qv::test::pdu::shortPdu;

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kPadding = 0xFFFCFFFC;
const Bytes kPixels = le16(1) + le16(2) + le16(3) + le16(4);  // smallDataSet's
const Bytes kPaddingValue = {0xA1, 0xA2, 0xA3, 0xA4};

// A C-STORE-RQ in one P-DATA-TF: the small data set, then trailing padding.
Bytes storeRequest() {
  return pdata({{1, kCommandLast, storeCommand(5)},
                {1, kDataLast, smallDataSet() + element(kPadding, kPaddingValue)}});
}

// The peer's part once the association stands: it waits for its cue (when
// given), sends the message, then answers our A-RELEASE-RQ.
std::function<void(RawSocket&)> sendThenRelease(std::shared_future<void> cue) {
  return [cue](RawSocket& socket) {
    if (cue.valid() && cue.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    if (!socket.sendAll(storeRequest())) return;
    if (receivePdu(socket, 10000) == shortPdu(5, 0, 0, 0, 0)) {
      (void)socket.sendAll(shortPdu(6, 0, 0, 0, 0));
    }
  };
}

// The values the application's callbacks were handed, by tag.  With a
// pause tag, the callback for it tells the test it has begun and waits
// (bounded) until the test lets it go on.
struct Kept {
  std::map<uint32_t, Bytes> values;
  uint32_t pauseTag = 0;
  std::promise<void> inside;
  std::promise<void> goOn;
};

int keepValue(int, uint32_t tag, void* user, int request, uint32_t* length, void** data, int,
              int*) {
  auto* kept = static_cast<Kept*>(user);
  if (tag == kept->pauseTag) {
    kept->pauseTag = 0;
    kept->inside.set_value();
    (void)kept->goOn.get_future().wait_for(std::chrono::seconds(10));
  }
  if (request == QV_CALLBACK_TAKE_DATA && *length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(*data);
    kept->values[tag].insert(kept->values[tag].end(), bytes, bytes + *length);
  }
  return QV_NORMAL_COMPLETION;
}

// QV_Read_Message (no time-out) on a thread of its own.
class Reader {
 public:
  explicit Reader(int associationId)
      : thread_([this, associationId] {
          char* service = nullptr;
          status_ = QV_Read_Message(associationId, -1, &message_, &service, &command_);
        }) {}
  ~Reader() {
    if (thread_.joinable()) thread_.join();
    if (message_ != -1) QV_Free_Message(&message_);
  }
  // Once the read has ended.
  int status() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }
  int message() const { return message_; }
  uint16_t command() const { return command_; }

 private:
  int status_ = 0;
  int message_ = -1;
  uint16_t command_ = 0;
  std::thread thread_;
};

class ApplicationRelease : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::CONNECT_TIMEOUT,
          IntSetting::WRITE_TIMEOUT, IntSetting::RELEASE_TIMEOUT}) {
      setInt(timer, 5);
    }
    ASSERT_EQ(QV_Register_Application(&app_, "RELEASED"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    NetworkFixture::TearDown();
  }

  int openToPeer(const SilentPeer& peer) {
    return openSession(handOver(requestParameters(2, {kImplicitLE})), app_, peer.port(),
                       kCtContexts);
  }

  // After the read: the session is still there without an application, so
  // a read that begins now is refused without touching the association,
  // which then closes as usual.
  static void closesWithoutApplication(int associationId) {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    EXPECT_EQ(QV_Read_Message(associationId, 0, &message, &service, &command),
              QV_NO_APPLICATIONS_REGISTERED);
    int closing = associationId;
    EXPECT_EQ(QV_Close_Association(&closing), 1) << allLines();
    EXPECT_EQ(closing, -1);
  }

  int app_ = -1;
};

// Waits (bounded) until a call holds the application besides its
// registration: the reader is in its read, past where it takes it.
bool heldByACall(int app) {
  for (int i = 0; i < 2000; ++i) {
    if (qv::core::applicationCallHoldsForTests(app) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The release lands while the reader waits for the message: the message
// that then arrives is read whole, the callback takes its value, and
// nothing says the peer encoded it improperly.
TEST_F(ApplicationRelease, ReleaseWhileAThreadWaitsForAMessage) {
  Kept kept;
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &kept, keepValue), 1);
  std::promise<void> cue;
  SilentPeer peer({}, PeerEnd::ClosesOnAbort, sendThenRelease(cue.get_future().share()));
  const int id = openToPeer(peer);
  ASSERT_GT(id, 0) << allLines();
  Reader reader(id);
  ASSERT_TRUE(heldByACall(app_));
  EXPECT_EQ(QV_Release_Application(&app_), 1);
  EXPECT_EQ(app_, -1);
  cue.set_value();
  EXPECT_EQ(reader.status(), 1) << allLines();
  EXPECT_EQ(reader.command(), 0x0001);
  EXPECT_EQ(valueText(reader.message(), 0x00100010), "DOE^JOHN");
  EXPECT_EQ(kept.values[kPixelData], kPixels);
  closesWithoutApplication(id);
  EXPECT_EQ(linesWith("encoded improperly"), 0) << allLines();
  EXPECT_EQ(qv::test::LogCapture::errors(), std::vector<std::string>());
}

// The release lands while the reader is inside the application's callback
// for the pixel data: the attributes decoded after it still get the
// callbacks the application had.
TEST_F(ApplicationRelease, ReleaseWhileAThreadIsInACallback) {
  Kept kept;
  kept.pauseTag = kPixelData;
  for (uint32_t tag : {kPixelData, kPadding}) {
    ASSERT_EQ(QV_Register_Callback_Function(app_, tag, &kept, keepValue), 1);
  }
  SilentPeer peer({}, PeerEnd::ClosesOnAbort, sendThenRelease({}));
  const int id = openToPeer(peer);
  ASSERT_GT(id, 0) << allLines();
  std::future<void> inside = kept.inside.get_future();
  Reader reader(id);
  ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(QV_Release_Application(&app_), 1);
  kept.goOn.set_value();
  EXPECT_EQ(reader.status(), 1) << allLines();
  EXPECT_EQ(kept.values[kPixelData], kPixels);
  EXPECT_EQ(kept.values[kPadding], kPaddingValue);
  closesWithoutApplication(id);
  EXPECT_EQ(qv::test::LogCapture::errors(), std::vector<std::string>());
}

}  // namespace
