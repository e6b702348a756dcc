// Value callbacks: registration, attaching to objects, the requests the
// library makes of a callback, and the codec pair of encapsulated objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/identifiers.h"
#include "core/list.h"
#include "dictionary/transfer_syntax.h"
#include "getter_fixture.h"
#include "objects/callbacks.h"

namespace {

using qv::core::BoolSetting;
using Bytes = std::vector<uint8_t>;

// (7FE0,0010), the tag that every test except the private ones registers; the failure log prints
// it in that form.
constexpr uint32_t kPixelData = 0x7FE00010;

// A value callback that keeps the value it is handed and records every
// request.
struct Recorder {
  // One entry per library request, captured before serve runs, so length holds what the library
  // passed in, not what serve writes back; a null length or data pointer is recorded as false with
  // length 0.
  struct Call {
    int request;
    int first;
    int last;  // -1 when the last pointer was NULL
    uint32_t length;
    bool lengthPointer;
    bool dataPointer;
    // Filled only by standard; privateForm leaves it 0 and fills creator, group and element
    // instead, which standard leaves empty and zero.
    uint32_t tag;
    std::string creator;
    uint16_t group;
    uint8_t element;
  };
  // Every request in arrival order; the tests compare whole sequences of these.
  std::vector<Call> calls;
  // The bytes the callback holds for the attribute: take and replace requests build it, GIVE_DATA
  // reads it, FREE_DATA empties it.
  Bytes value;
  // Offset of the next byte GIVE_DATA hands out; reset whenever the library sets first.
  std::size_t served = 0;
  // Bytes per GIVE_DATA piece; with the default 3, an 8-byte value goes out as 3, 3 and 2 bytes,
  // in three requests.
  uint32_t pieceSize = 3;
  // 0 matches none of the request codes these tests see, so by default every request is answered.
  int failRequest = 0;               // a request answered with 0
  uint32_t extraLength = 0;          // 300: hand over this many bytes more than remain
  // 0xFFFFFFFF means "report value.size()"; any other number, 0 included, is reported as it
  // stands.
  uint32_t toldLength = 0xFFFFFFFF;  // 301: this length instead of the value's

  // Only the request codes of calls, in order, so a whole sequence can be checked in one
  // expectation.
  std::vector<int> requests() const {
    std::vector<int> codes;
    for (const Call& c : calls) codes.push_back(c.request);
    return codes;
  }

  // Answers one request against value and returns QV_NORMAL_COMPLETION. The request named by
  // failRequest gets 0 before any pointer is touched, and requests it has no case for succeed
  // without effect.
  int serve(int request, uint32_t* length, void** data, int first, int* last) {
    if (request == failRequest) return 0;
    switch (request) {
      case QV_CALLBACK_GIVE_LENGTH:
        *length = toldLength != 0xFFFFFFFF ? toldLength : static_cast<uint32_t>(value.size());
        break;
      case QV_CALLBACK_TAKE_DATA:
      case QV_CALLBACK_REPLACE_DATA: {
        // A piece with first set starts the value over, so a replacement such as "wxyz!" after
        // "abcd" leaves only the new bytes.
        if (first) value.clear();
        const auto* bytes = static_cast<const uint8_t*>(*data);
        // A zero-length piece adds nothing and never reads through data.
        if (*length > 0) value.insert(value.end(), bytes, bytes + *length);
        break;
      }
      case QV_CALLBACK_GIVE_DATA: {
        if (first) served = 0;
        // served only grows by n, which is at most rest, so this subtraction cannot wrap.
        const std::size_t rest = value.size() - served;
        const std::size_t n = std::min<std::size_t>(pieceSize, rest);
        *data = value.data() + served;
        // Claiming more than remains: the library takes only what the
        // value's length leaves.
        *length = static_cast<uint32_t>(n + extraLength);
        // Advances by the real piece, not the claimed length, so extraLength never skips bytes of
        // value.
        served += n;
        *last = served == value.size() ? 1 : 0;
        break;
      }
      // Emptying value lets tests see that the free notice arrived.
      case QV_CALLBACK_FREE_DATA:
        value.clear();
        break;
      default:
        break;
    }
    return QV_NORMAL_COMPLETION;
  }

  // Entry point for public-tag registrations. userInfo must be the Recorder given at registration;
  // it records the call, then lets serve answer it.
  static int standard(int, uint32_t tag, void* userInfo, int request, uint32_t* length, void** data,
                      int first, int* last) {
    auto* self = static_cast<Recorder*>(userInfo);
    self->calls.push_back({request, first, last != nullptr ? *last : -1,
                           length != nullptr ? *length : 0, length != nullptr, data != nullptr, tag,
                           "", 0, 0});
    return self->serve(request, length, data, first, last);
  }
  // Entry point for private registrations. The library passes creator, group and element instead
  // of a tag; otherwise it behaves like standard.
  static int privateForm(int, const char* creator, uint16_t group, uint8_t element, void* userInfo,
                         int request, uint32_t* length, void** data, int first, int* last) {
    auto* self = static_cast<Recorder*>(userInfo);
    self->calls.push_back({request, first, last != nullptr ? *last : -1,
                           length != nullptr ? *length : 0, length != nullptr, data != nullptr, 0,
                           creator, group, element});
    return self->serve(request, length, data, first, last);
  }
};

// Each test gets a fresh application registered as "GETTERS", on top of GetterFixture's message
// id_ and object_.
class Callbacks : public qv::test::GetterFixture {
 protected:
  void SetUp() override {
    GetterFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "GETTERS"), QV_NORMAL_COMPLETION);
  }
  // The guard skips the release while app_ still holds -1.
  void TearDown() override {
    if (app_ != -1) QV_Release_Application(&app_);
    GetterFixture::TearDown();
  }
  // Stores a value through the value store into a callback-held attribute,
  // in pieces, as the setters and the stream decoder do.
  void storePieces(uint32_t tag, const std::vector<std::string>& pieces) {
    // Finds or creates the OB attribute so the stores have a node to target.
    TagObj* node = attribute(tag, OB);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // The first piece has first set and the last piece has last set; a single piece carries
      // both.
      ASSERT_EQ(QVI_StoreValueData(object_, node, pieces[i].data(), pieces[i].size(), i == 0,
                                   i + 1 == pieces.size(), 0, 100, 0),
                QV_NORMAL_COMPLETION);
    }
  }
  // -1 until SetUp registers the application.
  int app_ = -1;
};

TEST_F(Callbacks, RequestsAlongAValuesLife) {
  Recorder recorder;
  // With this on, freeing the message sends the callback a free request, 306 in the sequence
  // below.
  setBool(BoolSetting::USE_FREE_DATA_CALLBACK, true);
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &recorder, Recorder::standard),
            QV_NORMAL_COMPLETION);
  TagObj* node = attribute(kPixelData, OB);
  // Attaching after the attribute exists is what moves its storage over to the callback.
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->storage, kStoredByCallback);

  // 302: the value arrives in two pieces.
  storePieces(kPixelData, {"abcdef", "gh"});
  EXPECT_EQ(recorder.value, Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
  // One take request per piece: two pieces give two calls, with first on the first call and last
  // on the second.
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].first, 1);
  EXPECT_EQ(recorder.calls[0].last, 0);
  EXPECT_EQ(recorder.calls[1].first, 0);
  EXPECT_EQ(recorder.calls[1].last, 1);
  EXPECT_EQ(recorder.calls[1].tag, kPixelData);
  int count = 0;
  // The callback-held value counts as one value even though the object holds none of its bytes.
  EXPECT_EQ(QV_Get_Value_Count(id_, kPixelData, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 1);

  // 301: the length.
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 8u);
  // A length request passes only a length pointer.
  EXPECT_FALSE(recorder.calls.back().dataPointer);

  // 301, then 300 piece by piece.
  std::string received;
  // Appends exactly n bytes of each piece and returns 1 to keep receiving.
  auto receive = [](int, uint32_t, void* user, uint32_t n, void* data, int, int) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
    return 1;
  };
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kPixelData, &received, receive), QV_NORMAL_COMPLETION);
  EXPECT_EQ(received, "abcdefgh");
  // 16 bytes leave room for the 8-byte value; length comes back as the number of bytes written.
  char buffer[16];
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, kPixelData, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(buffer, length), "abcdefgh");

  // 306 when the value goes.
  ASSERT_EQ(QV_Free_Message(&id_), QV_NORMAL_COMPLETION);
  // Traced: two takes and one length request for QV_Get_Value_Length. Each of the two readers then
  // makes a length request followed by three data pieces of 3, 3 and 2 bytes. Last comes the free
  // notice: twelve requests in all.
  EXPECT_EQ(recorder.requests(),
            (std::vector<int>{302, 302, 301, 301, 300, 300, 300, 301, 300, 300, 300, 306}));
  // The free notice carries neither a length nor a data pointer, and first is 0.
  EXPECT_FALSE(recorder.calls.back().lengthPointer);
  EXPECT_FALSE(recorder.calls.back().dataPointer);
  EXPECT_EQ(recorder.calls.back().first, 0);
  EXPECT_TRUE(recorder.value.empty());
}

TEST_F(Callbacks, NoFreeNoticeWithoutTheSetting) {
  Recorder recorder;
  // With this off the free notice is never sent, even when the message itself is freed.
  setBool(BoolSetting::USE_FREE_DATA_CALLBACK, false);
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &recorder, Recorder::standard),
            QV_NORMAL_COMPLETION);
  attribute(kPixelData, OB);
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  storePieces(kPixelData, {"abcd"});
  TagObj* node = attribute(kPixelData, OB);
  // Freeing the values drops the object's copy and stores in memory again.
  QVI_FreeAttributeValues(object_, node, 0, 0);
  // After the values are freed the attribute no longer goes through the callback, and the object's
  // callback list is empty.
  EXPECT_EQ(node->storage, kStoredInMemory);
  EXPECT_EQ(object_->callbacks->count, 0);
  // Attaches again after the values were freed; the message free that follows still brings no
  // request beyond the one take.
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Free_Message(&id_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(recorder.requests(), (std::vector<int>{302}));
}

TEST_F(Callbacks, ReplacementAndPositionRequests) {
  Recorder recorder;
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &recorder, Recorder::standard),
            QV_NORMAL_COMPLETION);
  TagObj* node = attribute(kPixelData, OB);
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  storePieces(kPixelData, {"abcd"});
  // The replacement reaches the callback as one request, 305 below, with first set, so the
  // Recorder drops "abcd"; the node's length follows the new 5 bytes.
  ASSERT_EQ(QVI_ReplaceValueData(object_, node, 0, 1, 1, "wxyz!", 5), QV_NORMAL_COMPLETION);
  EXPECT_EQ(recorder.value, Bytes({'w', 'x', 'y', 'z', '!'}));
  EXPECT_EQ(node->length, 5u);
  int position = 0;
  // 99 reaches the callback through the length pointer, as the recorded length shows, and last
  // arrives as 1.
  EXPECT_EQ(QVI_CallAttributeCallback(id_, QV_CALLBACK_VALUE_POSITION, kPixelData, &position, 99),
            QV_NORMAL_COMPLETION);
  // Take, replace, position, in that order.
  EXPECT_EQ(recorder.requests(), (std::vector<int>{302, 305, 303}));
  EXPECT_EQ(recorder.calls.back().length, 99u);
  EXPECT_EQ(recorder.calls.back().last, 1);
  // A fragment stored in pieces tells its total length the same way.
  EXPECT_EQ(QVI_NotifyCallbackItemLength(object_, node, 1234), QV_NORMAL_COMPLETION);
  EXPECT_EQ(recorder.calls.back().request, QV_CALLBACK_VALUE_POSITION);
  EXPECT_EQ(recorder.calls.back().length, 1234u);
  // An attribute that no callback keeps.
  appendText(0x00100010, PN, "Smith");
  // The attribute is present but no callback holds it, so the answer is QV_NO_CALLBACK rather than
  // an error about the tag.
  EXPECT_EQ(QVI_CallAttributeCallback(id_, QV_CALLBACK_VALUE_POSITION, 0x00100010, nullptr, 0),
            QV_NO_CALLBACK);
  uint32_t length = 0;
  // An attribute the message doesn't hold at all answers QV_INVALID_TAG.
  EXPECT_EQ(QVI_GetDataLengthFromCallback(id_, 0x00100099, &length), QV_INVALID_TAG);
}

TEST_F(Callbacks, FailingAndOverlongCallbacks) {
  Recorder recorder;
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &recorder, Recorder::standard),
            QV_NORMAL_COMPLETION);
  attribute(kPixelData, OB);
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  storePieces(kPixelData, {"abcdefgh"});
  std::string received;
  auto receive = [](int, uint32_t, void* user, uint32_t n, void* data, int, int last) {
    auto* text = static_cast<std::string*>(user);
    text->append(static_cast<const char*>(data), n);
    if (last) text->push_back('|');
    return 1;
  };
  // A piece longer than what remains is cut and ends the value.
  recorder.pieceSize = 5;
  recorder.extraLength = 4;
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kPixelData, &received, receive), QV_NORMAL_COMPLETION);
  EXPECT_EQ(received, "abcdefgh|");
  recorder.extraLength = 0;

  // From here received keeps the text of the earlier read; only return codes and the log are
  // checked.
  recorder.failRequest = QV_CALLBACK_GIVE_DATA;
  // Exactly one error line is logged, naming the message id and the tag in (group,element) form.
  captureLog();
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kPixelData, &received, receive),
            QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "E Msg ID (" + std::to_string(id_) +
                          "): Tag (7FE0,0010) Registered Callback function failed. Error 4006 "
                          "(Callback cannot comply)"});
  // A failing length request fails both readers, since each asks for the length before any data.
  recorder.failRequest = QV_CALLBACK_GIVE_LENGTH;
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, kPixelData, 1, &length), QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kPixelData, &received, receive),
            QV_CALLBACK_CANNOT_COMPLY);
  recorder.failRequest = 0;
  // With 0 reported as the length, both the length query and the reader answer QV_EMPTY_VALUE.
  recorder.toldLength = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, kPixelData, 1, &length), QV_EMPTY_VALUE);
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kPixelData, &received, receive), QV_EMPTY_VALUE);
}

TEST_F(Callbacks, RegistrationRules) {
  Recorder first, second;
  // A null callback function gets QV_NULL_POINTER_PARAMETER.
  EXPECT_EQ(QV_Register_Callback_Function(app_, kPixelData, &first, nullptr),
            QV_NULL_POINTER_PARAMETER);
  // 4242 is never a registered application id in these tests.
  EXPECT_EQ(QV_Register_Callback_Function(4242, kPixelData, &first, Recorder::standard),
            QV_INVALID_APPLICATION_ID);
  // (0009,1010) is refused. (0003,0010) below is accepted until ALLOW_INVALID_PRIVATE_ATTRIBUTES
  // is turned on, and then the same registration is refused.
  EXPECT_EQ(QV_Register_Callback_Function(app_, 0x00091010, &first, Recorder::standard),
            QV_INVALID_TAG);
  EXPECT_EQ(QV_Register_Callback_Function(app_, 0x00030010, &first, Recorder::standard),
            QV_NORMAL_COMPLETION);
  setBool(BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
  EXPECT_EQ(QV_Register_Callback_Function(app_, 0x00030010, &first, Recorder::standard),
            QV_INVALID_TAG);
  // Reset so the later registrations run under the default.
  setBool(BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, false);

  // A second registration of a tag replaces the first.
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &first, Recorder::standard),
            QV_NORMAL_COMPLETION);
  // Same tag with a second Recorder: only second hears the later store.
  ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &second, Recorder::standard),
            QV_NORMAL_COMPLETION);
  attribute(kPixelData, OB);
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  storePieces(kPixelData, {"ab"});
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls.size(), 1u);

  // One release removes it; the object keeps its copy.
  EXPECT_EQ(QV_Release_Callback_Function(app_, kPixelData), QV_NORMAL_COMPLETION);
  // The first release removed the registration, so the second finds nothing.
  EXPECT_EQ(QV_Release_Callback_Function(app_, kPixelData), QV_INVALID_TAG);
  EXPECT_EQ(QV_Release_Callback_Function(4242, kPixelData), QV_INVALID_APPLICATION_ID);
  uint32_t length = 0;
  // Answered from second's 2-byte value, even though the application's registration is gone.
  EXPECT_EQ(QV_Get_Value_Length(id_, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 2u);

  // Both ids are checked: a bad application id and a bad message id each get their own code.
  EXPECT_EQ(QV_Set_Message_Callbacks(4242, id_), QV_INVALID_APPLICATION_ID);
  EXPECT_EQ(QV_Set_Message_Callbacks(app_, 4242), QV_INVALID_MESSAGE_ID);
  // Releasing the application releases its registrations.
  ASSERT_EQ(QV_Register_Callback_Function(app_, 0x00420011, &first, Recorder::standard),
            QV_NORMAL_COMPLETION);
  // Kept because the released id is used below to show that the registration went with the
  // application.
  const int released = app_;
  EXPECT_EQ(QV_Release_Application(&app_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Release_Callback_Function(released, 0x00420011), QV_INVALID_APPLICATION_ID);
}

TEST_F(Callbacks, AttachingPassesOverWhatItCannotKeep) {
  Recorder recorder;
  // (0042,1013) and the pixel data are registered but absent.
  for (uint32_t tag : {0x00421010u, 0x00421011u, 0x00421012u, 0x00421013u, kPixelData}) {
    // One Recorder serves all five registrations.
    ASSERT_EQ(QV_Register_Callback_Function(app_, tag, &recorder, Recorder::standard),
              QV_NORMAL_COMPLETION);
  }
  attribute(0x00421010, UN);          // wrong VR
  append(0x00421011, OW, "\1\2", 2);  // holds a value
  attribute(0x00421012, OW);          // can be kept
  // Exactly one error is logged, for the UN attribute. The attribute already holding a value and
  // the two absent tags are passed over without a log line.
  captureLog();
  EXPECT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "E Ignoring callback for non-OB/OW/OL/OD/OF tag: (0042,1010)"});
  EXPECT_EQ(attribute(0x00421010, UN)->storage, kStoredInMemory);
  EXPECT_EQ(attribute(0x00421011, OW)->storage, kStoredInMemory);
  EXPECT_EQ(attribute(0x00421011, OW)->length, 2u);
  EXPECT_EQ(attribute(0x00421012, OW)->storage, kStoredByCallback);
  ASSERT_NE(object_->callbacks, nullptr);
  // Only (0042,1012) is kept, so the object's callback list holds one entry.
  EXPECT_EQ(object_->callbacks->count, 1);
  // Attaching again replaces the copy of an attribute a callback keeps.
  EXPECT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(object_->callbacks->count, 1);
  // Taking the callbacks off turns the attribute back into plain storage.
  QVI_RemoveCallbacks(QVI_FindAppObj(app_).get(), id_);
  EXPECT_EQ(attribute(0x00421012, OW)->storage, kStoredInMemory);
  EXPECT_EQ(object_->callbacks->count, 0);
  // The decoder's way: one attribute at a time.
  QVI_ApplyCallbacksToAttribute(QVI_FindAppObj(app_).get(), object_, attribute(0x00421012, OW));
  EXPECT_EQ(attribute(0x00421012, OW)->storage, kStoredByCallback);
}

TEST_F(Callbacks, PrivateRegistrationsFollowTheirCreator) {
  Recorder recorder;
  // Turned on so that the free at the end sends the free notice.
  setBool(BoolSetting::USE_FREE_DATA_CALLBACK, true);
  // A null creator is refused.
  EXPECT_EQ(
      QV_Register_pCallback_Function(app_, nullptr, 0x0029, 0x10, &recorder, Recorder::privateForm),
      QV_NULL_POINTER_PARAMETER);
  // Registered with two trailing spaces and found in the data with one, and the callback later
  // receives it with none; trailing spaces play no part in matching.
  ASSERT_EQ(QV_Register_pCallback_Function(app_, "ACME 1.0  ", 0x0029, 0x1210, &recorder,
                                           Recorder::privateForm),
            QV_NORMAL_COMPLETION);
  // Group 0031 has no creator element in the message, so this registration never attaches.
  ASSERT_EQ(QV_Register_pCallback_Function(app_, "ACME 1.0", 0x0031, 0x10, &recorder,
                                           Recorder::privateForm),
            QV_NORMAL_COMPLETION);
  // (0029,0012) reserves block 12 for the creator; (0031,xxxx) has no creator.
  appendText(0x00290011, LO, "OTHER");
  // Block 12 names this creator and block 11 names OTHER, so of the two (0029,xx10) attributes
  // only the one in block 12 attaches.
  appendText(0x00290012, LO, "ACME 1.0 ");
  attribute(0x00291210, OB);
  attribute(0x00291110, OB);
  attribute(0x00311010, OB);
  EXPECT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
  EXPECT_EQ(attribute(0x00291210, OB)->storage, kStoredByCallback);
  EXPECT_EQ(attribute(0x00291110, OB)->storage, kStoredInMemory);
  EXPECT_EQ(attribute(0x00311010, OB)->storage, kStoredInMemory);

  // The stored value reaches privateForm with the creator, trailing spaces gone, and with group
  // and element in place of a tag.
  storePieces(0x00291210, {"xyz"});
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].request, QV_CALLBACK_TAKE_DATA);
  EXPECT_EQ(recorder.calls[0].creator, "ACME 1.0");
  EXPECT_EQ(recorder.calls[0].group, 0x0029);
  EXPECT_EQ(recorder.calls[0].element, 0x10);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, 0x00291210, 1, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 3u);
  // The free notice of a private value finds its creator while the object goes.
  ASSERT_EQ(QV_Free_Message(&id_), QV_NORMAL_COMPLETION);
  // Take, length, free.
  EXPECT_EQ(recorder.requests(), (std::vector<int>{302, 301, 306}));

  // Released with one trailing space and matched as at registration, so the release that follows
  // finds nothing left.
  EXPECT_EQ(QV_Release_pCallback_Function(app_, "ACME 1.0 ", 0x0029, 0x10), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Release_pCallback_Function(app_, "ACME 1.0", 0x0029, 0x10), QV_INVALID_TAG);
  EXPECT_EQ(QV_Release_pCallback_Function(app_, nullptr, 0x0029, 0x10), QV_NULL_POINTER_PARAMETER);
}

// Stub codecs, compared only by address in the tests below.
int noCodec(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return 1;
}
int otherCodec(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return 1;
}

TEST_F(Callbacks, CompressionCallbacksNeedAnEncapsulatedSyntax) {
  // 4242 is not an open message or item id.
  EXPECT_EQ(QV_Register_Compression_Callbacks(4242, noCodec, otherCodec), QV_INVALID_MESSAGE_ID);
  // A non-encapsulated syntax is refused and no codec is stored.
  object_->transferSyntax = EXPLICIT_LITTLE_ENDIAN;
  EXPECT_EQ(QV_Register_Compression_Callbacks(id_, noCodec, otherCodec),
            QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(object_->compressor, nullptr);

  // The encapsulated items the message holds, however deep, follow it.
  object_->transferSyntax = JPEG_BASELINE;
  int icon = -1, gone = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&icon), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&gone), QV_NORMAL_COMPLETION);
  // The list stores item ids cast to pointers.
  object_->encapsulatedItems = QVI_ListNew();
  QVI_ListAddTail(object_->encapsulatedItems, reinterpret_cast<void*>(intptr_t{icon}));
  QVI_ListAddTail(object_->encapsulatedItems, reinterpret_cast<void*>(intptr_t{gone}));
  // gone is freed but stays listed; registration still succeeds and the live item still gets both
  // codecs.
  ASSERT_EQ(QV_Free_Item(&gone), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Register_Compression_Callbacks(id_, noCodec, otherCodec), QV_NORMAL_COMPLETION);
  EXPECT_EQ(object_->compressor, reinterpret_cast<void*>(noCodec));
  EXPECT_EQ(object_->decompressor, reinterpret_cast<void*>(otherCodec));
  EXPECT_EQ(QVI_FindMsgObj(icon)->compressor, reinterpret_cast<void*>(noCodec));
  EXPECT_EQ(QVI_FindMsgObj(icon)->decompressor, reinterpret_cast<void*>(otherCodec));
  QV_Free_Item(&icon);

  // A file without a syntax of its own takes the one (0002,0010) names.
  int fileId = -1;
  MsgObj* file = nullptr;
  // This file object has no transfer syntax set, so it takes the syntax from the (0002,0010)
  // value.
  ASSERT_EQ(QVI_CreateMessageObject(&fileId, &file, kFileObject), QV_NORMAL_COMPLETION);
  TagObj* syntax = nullptr;
  ASSERT_EQ(QVI_newTag(file, 0x00020010, UI, 1, 1, &syntax), QV_NORMAL_COMPLETION);
  const std::string uid = QVI_SyntaxEnumToUID(EXPLICIT_LITTLE_ENDIAN);
  // The UID of explicit little endian, a non-encapsulated syntax, so registration is refused.
  ASSERT_EQ(QVI_AppendValue(file, syntax, uid.data(), uid.size(), 0, 100, 0, nullptr),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Register_Compression_Callbacks(fileId, noCodec, otherCodec),
            QV_INVALID_TRANSFER_SYNTAX);
  const std::string jpeg = QVI_SyntaxEnumToUID(JPEG_BASELINE);
  // Replacing the value with the JPEG Baseline UID makes the same file acceptable.
  ASSERT_EQ(QVI_ReplaceAllValues(file, syntax, jpeg.data(), jpeg.size(), 0, 100, 0, nullptr),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Register_Compression_Callbacks(fileId, noCodec, otherCodec), QV_NORMAL_COMPLETION);
  EXPECT_EQ(file->compressor, reinterpret_cast<void*>(noCodec));
  QVI_FreeMessageObject(file, 1);
}

// No fixture here, so the library is not started, and each call answers QV_LIBRARY_NOT_INITIALIZED
// with ids that were never opened.
TEST(CallbacksBeforeStartUp, AnswerNotInitialised) {
  EXPECT_EQ(QV_Register_Callback_Function(1000, kPixelData, nullptr, Recorder::standard),
            QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Release_pCallback_Function(1000, "X", 9, 0x10), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Set_Message_Callbacks(1000, 100), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Register_Compression_Callbacks(100, noCodec, noCodec), QV_LIBRARY_NOT_INITIALIZED);
}

}  // namespace
