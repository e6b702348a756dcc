// Values read from a file come back whole through the getters that deliver
// a whole value: native multi-frame pixel data (kept one frame per chunk in
// memory, in several records of the temporary-file store, or by the
// application's callback) and encapsulated pixel data (its items and the
// sequence delimiter as the stream held them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::StringSetting;
using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::itemHeader;
using qv::test::sequenceEnd;
using qv::test::text;

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr std::size_t kFrameBytes = 50000;  // 3 frames: more than one store record
constexpr std::size_t kFrames = 3;

Bytes framePixels() {
  Bytes pixels(kFrames * kFrameBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return pixels;
}

// The value of the encapsulated pixel data as stored: an empty offset
// table, two fragments and the sequence delimiter.
Bytes encapsulatedValue() {
  const Bytes first = text("RLE fragment one");  // even lengths, as items need
  const Bytes second(4000, 0x5A);
  return cat({itemHeader(0), itemHeader(static_cast<uint32_t>(first.size())), first,
              itemHeader(static_cast<uint32_t>(second.size())), second, sequenceEnd()});
}

Bytes nativeFile() {
  return qv::test::partTenFile("1.2.840.10008.1.2.1",
                               cat({explicitElement(0x00280008, "IS", text("3 ")),
                                    explicitElement(0x00280100, "US", qv::test::u16le({8})),
                                    explicitElement(kPixelData, "OB", framePixels())}));
}

Bytes encapsulatedFile() {
  return qv::test::partTenFile(
      "1.2.840.10008.1.2.5",
      cat({explicitElement(0x00280100, "US", qv::test::u16le({8})),
           explicitElement(kPixelData, "OB", encapsulatedValue(), 0xFFFFFFFF)}));
}

// The application's side of a callback-held value: what the reader handed
// over, given back whole.
struct HeldValue {
  Bytes bytes;
};

int holdValue(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
              int* last) {
  auto* held = static_cast<HeldValue*>(user);
  switch (request) {
    case QV_CALLBACK_TAKE_DATA: {
      const auto* p = static_cast<const uint8_t*>(*data);
      if (*length > 0) held->bytes.insert(held->bytes.end(), p, p + *length);
      return QV_NORMAL_COMPLETION;
    }
    case QV_CALLBACK_GIVE_LENGTH:
      *length = static_cast<uint32_t>(held->bytes.size());
      return QV_NORMAL_COMPLETION;
    case QV_CALLBACK_GIVE_DATA:
      *length = static_cast<uint32_t>(held->bytes.size());
      *data = held->bytes.data();
      *last = 1;
      return QV_NORMAL_COMPLETION;
    default:
      return QV_NORMAL_COMPLETION;
  }
}

// What QV_Get_Value_To_Function delivered.
struct Delivery {
  Bytes bytes;
  int calls = 0;
  int firstFlags = 0;
  int lastFlags = 0;
  bool lastWasFinal = true;  // no call after the one flagged last
};

int receive(int, uint32_t, void* user, uint32_t length, void* data, int first, int last) {
  auto* d = static_cast<Delivery*>(user);
  if (d->lastFlags > 0) d->lastWasFinal = false;
  ++d->calls;
  d->firstFlags += first != 0 ? 1 : 0;
  d->lastFlags += last != 0 ? 1 : 0;
  const auto* p = static_cast<const uint8_t*>(data);
  if (length > 0) d->bytes.insert(d->bytes.end(), p, p + length);
  return 1;
}

enum class Store { kMemory, kTempFile, kCallback };

struct WholeValueCase {
  const char* name;
  bool encapsulated;
  Store store;
};

class WholeValues : public qv::test::LibraryFixture,
                    public ::testing::WithParamInterface<WholeValueCase> {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "WHOLEVALUES"), QV_NORMAL_COMPLETION);
    QVI_SetStringParameter(qv::core::activeConfig(), TEMP_FILE_DIRECTORY, folder_.path().c_str());
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  int app_ = -1;
  qv::test::TempFolder folder_;
};

TEST_P(WholeValues, GettersDeliverEveryPiece) {
  const WholeValueCase& c = GetParam();
  QVI_SetStringParameter(qv::core::activeConfig(), LARGE_DATA_STORE,
                         c.store == Store::kTempFile ? "FILE" : "MEM");
  HeldValue held;
  if (c.store == Store::kCallback) {
    ASSERT_EQ(QV_Register_Callback_Function(app_, kPixelData, &held, holdValue),
              QV_NORMAL_COMPLETION);
  }
  const Bytes file = c.encapsulated ? encapsulatedFile() : nativeFile();
  const Bytes expected = c.encapsulated ? encapsulatedValue() : framePixels();
  int id = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, file, &id, 8192), QV_NORMAL_COMPLETION);
  const TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), kPixelData);
  ASSERT_NE(node, nullptr);
  const char expectedStorage = c.store == Store::kCallback   ? kStoredByCallback
                               : c.store == Store::kTempFile ? kStoredInTempFile
                                                             : kStoredInMemory;
  EXPECT_EQ(node->storage, expectedStorage);

  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, expected.size());

  Bytes buffer(expected.size() + 16, 0xEE);
  length = 0;
  EXPECT_EQ(QV_Get_Value_To_Buffer(id, kPixelData, buffer.size(), buffer.data(), &length),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(length, expected.size());
  buffer.resize(length);
  EXPECT_TRUE(buffer == expected);

  // One byte short: the whole value does not fit, and nothing says it did.
  Bytes small(expected.size() - 1);
  EXPECT_EQ(QV_Get_Value_To_Buffer(id, kPixelData, small.size(), small.data(), &length),
            QV_BUFFER_TOO_SMALL);

  Delivery delivery;
  EXPECT_EQ(QV_Get_Value_To_Function(id, kPixelData, &delivery, receive), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(delivery.bytes == expected) << delivery.bytes.size() << " of " << expected.size();
  EXPECT_EQ(delivery.firstFlags, 1);
  EXPECT_EQ(delivery.lastFlags, 1);
  EXPECT_TRUE(delivery.lastWasFinal);

  // The raw getter of QV_Get_Value gives the same bytes.
  buffer.assign(expected.size(), 0);
  EXPECT_EQ(QV_Get_Value(id, kPixelData, 9, buffer.size(), buffer.data(), &length),
            QV_NORMAL_COMPLETION);
  EXPECT_TRUE(buffer == expected);
  QV_Free_File(&id);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, WholeValues,
    ::testing::Values(WholeValueCase{"NativeFramesInMemory", false, Store::kMemory},
                      WholeValueCase{"NativeFramesInTempFile", false, Store::kTempFile},
                      WholeValueCase{"NativeFramesByCallback", false, Store::kCallback},
                      WholeValueCase{"EncapsulatedInMemory", true, Store::kMemory},
                      WholeValueCase{"EncapsulatedInTempFile", true, Store::kTempFile},
                      WholeValueCase{"EncapsulatedByCallback", true, Store::kCallback}),
    [](const ::testing::TestParamInfo<WholeValueCase>& info) { return info.param.name; });

}  // namespace
