// Large values read from a stream: frames of pixel data land whole and
// unchanged in chunks of their own, a value cut short leaves nothing behind,
// and the memory statistics balance once the objects are freed, also when
// threads read and free large values at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::text;

constexpr uint32_t kFrames = 3;
constexpr uint32_t kFrameBytes = 1024 * 1024;  // 512 x 1024 samples of 16 bits

// Explicit VR little endian: Number of Frames, then pixel data of kFrames
// frames, each sample numbered within its frame and tagged with the frame.
Bytes multiFrameStream(uint32_t seed) {
  Bytes pixels(kFrames * kFrameBytes);
  for (std::size_t i = 0; i < pixels.size(); i += 2) {
    const auto sample = static_cast<uint16_t>((i / 2 + seed) & 0xFFFF);
    std::memcpy(&pixels[i], &sample, 2);
  }
  return cat(
      {explicitElement(0x00280008, "IS", text("3 ")), explicitElement(0x7FE00010, "OW", pixels)});
}

uint64_t bytesInUse() {
  uint64_t allocated = 0, inUse = 0;
  EXPECT_EQ(QV_Report_Memory(&allocated, &inUse), QV_NORMAL_COMPLETION);
  return inUse;
}

// The pixel data of `id` as stored: one chunk per frame, each the frame's bytes.
void expectFramesAsSent(int id, const Bytes& stream) {
  const TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), 0x7FE00010);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->length, uint64_t{kFrames} * kFrameBytes);
  const uint8_t* sent = stream.data() + (stream.size() - kFrames * kFrameBytes);
  uint32_t frame = 0;
  for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next, ++frame) {
    ASSERT_LT(frame, kFrames);
    ASSERT_EQ(chunk->length, kFrameBytes) << frame;
    EXPECT_EQ(std::memcmp(chunk->data, sent + uint64_t{frame} * kFrameBytes, kFrameBytes), 0)
        << frame;
  }
  EXPECT_EQ(frame, kFrames);
}

// Reads and frees one stream, so that what the library sets up once on its
// first read is not counted against a test's balance.
void warmUp(const Bytes& stream) {
  int id = -1;
  EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  QV_Free_Message(&id);
}

class LargeValues : public qv::test::LibraryFixture {};

TEST_F(LargeValues, FramesArriveWholeInAnyBlockSize) {
  const Bytes stream = multiFrameStream(0);
  warmUp(stream);
  const uint64_t before = bytesInUse();
  // Whole, in odd pieces that straddle the frames, and in small blocks.
  for (const std::vector<std::size_t>& splits :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{3000, 700002},
        std::vector<std::size_t>{4096}}) {
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, splits),
              QV_NORMAL_COMPLETION);
    expectFramesAsSent(id, stream);
    QV_Free_Message(&id);
    EXPECT_EQ(bytesInUse(), before);
  }
}

TEST_F(LargeValues, ValueCutShortIsNotKept) {
  const Bytes stream = multiFrameStream(0);
  warmUp(stream);
  const uint64_t before = bytesInUse();
  for (const std::size_t cut :
       {std::size_t{40}, stream.size() - kFrameBytes - 1, stream.size() - 2}) {
    const Bytes partial(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    int id = -1;
    EXPECT_EQ(qv::test::decode(partial, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, {65536}),
              QV_UNEXPECTED_END_OF_DATA)
        << cut;
    QV_Free_Message(&id);
    EXPECT_EQ(bytesInUse(), before) << cut;
  }
}

TEST_F(LargeValues, ThreadsReadAndFreeLargeValuesOfTheirOwn) {
  constexpr int kThreads = 4;
  std::vector<Bytes> streams;
  for (int t = 0; t < kThreads; ++t) streams.push_back(multiFrameStream(static_cast<uint32_t>(t)));
  warmUp(streams[0]);
  const uint64_t before = bytesInUse();
  // Each thread reads its own stream; the objects are freed by the next
  // thread, so that chunks made in one thread are freed in another.
  std::vector<int> ids(kThreads, -1);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      EXPECT_EQ(qv::test::decode(streams[static_cast<std::size_t>(t)], EXPLICIT_LITTLE_ENDIAN,
                                 &ids[static_cast<std::size_t>(t)], nullptr, {65536}),
                QV_NORMAL_COMPLETION);
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kThreads; ++t) {
    expectFramesAsSent(ids[static_cast<std::size_t>(t)], streams[static_cast<std::size_t>(t)]);
  }
  std::vector<std::thread> freers;
  for (int t = 0; t < kThreads; ++t) {
    freers.emplace_back(
        [&, t] { QV_Free_Message(&ids[static_cast<std::size_t>((t + 1) % kThreads)]); });
  }
  for (std::thread& freer : freers) freer.join();
  EXPECT_EQ(bytesInUse(), before);
}

}  // namespace
