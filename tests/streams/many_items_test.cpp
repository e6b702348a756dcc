// Streams of thousands of small items, whose records a read takes from an
// arena of its own: every item arrives whole in any block size, an item
// still referenced elsewhere outlives the object it was read into, memory
// freed by one read is handed out clean to the next, records are freed on
// other threads than the one that read them, and the memory statistics
// balance once everything is freed, and an item kept from a large read
// holds memory in proportion to itself, not to the read.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/peak_memory.h"

// Under a sanitizer its shadow memory and quarantine count in the resident
// memory, so only the library's own bytes are compared there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_RESIDENT_MEMORY_IS_THE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_RESIDENT_MEMORY_IS_THE_SANITIZERS 1
#endif
#endif

namespace {

using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::text;

constexpr uint32_t kReferencedImages = 0x00081140;
constexpr uint32_t kClassUid = 0x00081150;
constexpr uint32_t kInstanceUid = 0x00081155;
constexpr uint32_t kFrameNumbers = 0x00081160;
constexpr uint32_t kPatientName = 0x00100010;

std::string instanceUid(int variant, int item) {
  return "1.2.826.0.1.3680043.2.1125." + std::to_string(variant) + "." + std::to_string(item);
}

std::string frameNumber(int item) {
  return std::to_string(item % 1000);
}

Bytes uid(const std::string& value) {
  Bytes bytes = text(value);
  if (bytes.size() % 2 != 0) bytes.push_back(0);
  return bytes;
}

Bytes even(const std::string& value) {
  Bytes bytes = text(value);
  if (bytes.size() % 2 != 0) bytes.push_back(' ');
  return bytes;
}

// Explicit VR little endian: one sequence of `items` items of defined
// length, each a class and an instance UID (of `variant`) and, `withFrames`,
// a frame number; then the patient's name.
Bytes manyItemsStream(int items, int variant, bool withFrames) {
  Bytes sequence;
  for (int i = 0; i < items; ++i) {
    Bytes item = cat({explicitElement(kClassUid, "UI", uid("1.2.840.10008.5.1.4.1.1.2")),
                      explicitElement(kInstanceUid, "UI", uid(instanceUid(variant, i)))});
    if (withFrames) item = cat({item, explicitElement(kFrameNumbers, "IS", even(frameNumber(i)))});
    const Bytes header = qv::test::itemHeader(static_cast<uint32_t>(item.size()));
    sequence.insert(sequence.end(), header.begin(), header.end());
    sequence.insert(sequence.end(), item.begin(), item.end());
  }
  return cat({explicitElement(kReferencedImages, "SQ", cat({sequence, qv::test::sequenceEnd()}),
                              0xFFFFFFFF),
              explicitElement(kPatientName, "PN", even("Many^Items"))});
}

std::string stringValue(int id, uint32_t tag) {
  char value[80] = {};
  // An absent attribute, and a failed read, read as none.
  return QV_Get_Value_To_String(id, tag, sizeof(value), value) == QV_NORMAL_COMPLETION
             ? std::string(value)
             : "<none>";
}

// The item identifiers of the sequence, in order.
std::vector<int> itemsOf(int id) {
  std::vector<int> items;
  int item = 0;
  for (int s = QV_Get_Value_To_Int(id, kReferencedImages, &item); s == QV_NORMAL_COMPLETION;
       s = QV_Get_Next_Value_To_Int(id, kReferencedImages, &item)) {
    items.push_back(item);
  }
  return items;
}

// Every item of `id` holds what manyItemsStream(items, variant, withFrames) put in it.
void expectItemsAsSent(int id, int items, int variant, bool withFrames) {
  const std::vector<int> read = itemsOf(id);
  ASSERT_EQ(read.size(), static_cast<std::size_t>(items));
  for (int i = 0; i < items; ++i) {
    const int item = read[static_cast<std::size_t>(i)];
    ASSERT_EQ(stringValue(item, kInstanceUid), instanceUid(variant, i)) << i;
    ASSERT_EQ(stringValue(item, kClassUid), "1.2.840.10008.5.1.4.1.1.2") << i;
    ASSERT_EQ(stringValue(item, kFrameNumbers), withFrames ? frameNumber(i) : "<none>") << i;
  }
  EXPECT_EQ(stringValue(id, kPatientName), "Many^Items");
}

void memoryReport(uint64_t* allocated, uint64_t* inUse) {
  EXPECT_EQ(QV_Report_Memory(allocated, inUse), QV_NORMAL_COMPLETION);
}

class ManyItems : public qv::test::LibraryFixture {};

TEST_F(ManyItems, EveryItemArrivesWholeAndNextReadsStartClean) {
  // A few items (pools only), then thousands in whole and in small blocks;
  // the reads alternate between items with and without a frame number, so
  // that memory freed by one read and handed out to the next must read as
  // new.
  struct Case {
    int items;
    bool withFrames;
    std::vector<std::size_t> splits;
  };
  const Case cases[] = {{5, true, {}},
                        {6000, true, {}},
                        {6000, false, {}},
                        {6000, true, {4096}},
                        {6000, false, {334, 70002}}};
  int variant = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, frames " + std::to_string(c.withFrames) +
                 ", blocks " + std::to_string(c.splits.size()));
    const Bytes stream = manyItemsStream(c.items, ++variant, c.withFrames);
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, c.splits),
              QV_NORMAL_COMPLETION);
    expectItemsAsSent(id, c.items, variant, c.withFrames);
    ASSERT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  }
}

TEST_F(ManyItems, ItemsHeldElsewhereOutliveTheObjectTheyWereReadInto) {
  constexpr int kItems = 6000;
  const Bytes stream = manyItemsStream(kItems, 7, true);
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  const std::vector<int> items = itemsOf(id);
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
  // The first, one in the middle and the last item also go into a message
  // of the application's own; the read object goes, they stay.
  int holder = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
  const int kept[] = {0, kItems / 2, kItems - 1};
  for (const int k : kept) {
    ASSERT_EQ(
        QV_Set_Next_Value_From_Int(holder, kReferencedImages, items[static_cast<std::size_t>(k)]),
        QV_NORMAL_COMPLETION);
  }
  ASSERT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  // Another read takes whatever memory the first gave back.
  int other = -1;
  ASSERT_EQ(qv::test::decode(manyItemsStream(kItems, 8, false), EXPLICIT_LITTLE_ENDIAN, &other),
            QV_NORMAL_COMPLETION);
  const std::vector<int> held = itemsOf(holder);
  ASSERT_EQ(held.size(), std::size(kept));
  for (std::size_t k = 0; k < held.size(); ++k) {
    EXPECT_EQ(held[k], items[static_cast<std::size_t>(kept[k])]);
    EXPECT_EQ(stringValue(held[k], kInstanceUid), instanceUid(7, kept[k]));
    EXPECT_EQ(stringValue(held[k], kFrameNumbers), frameNumber(kept[k]));
  }
  expectItemsAsSent(other, kItems, 8, false);
  EXPECT_EQ(QV_Free_Message(&other), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_Message(&holder), QV_NORMAL_COMPLETION);
}

TEST_F(ManyItems, MemoryBalancesOnceFreedAndCleanupGivesItBack) {
  const Bytes stream = manyItemsStream(6000, 9, true);
  const auto readAndFree = [&stream] {
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  };
  // What the first read sets up once (pool blocks, lock records) is not
  // counted against the balance.
  readAndFree();
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocatedBefore = 0, inUseBefore = 0;
  memoryReport(&allocatedBefore, &inUseBefore);
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  uint64_t allocatedRead = 0, inUseRead = 0;
  memoryReport(&allocatedRead, &inUseRead);
  // 6,000 items of three attributes take well over a megabyte.
  EXPECT_GT(inUseRead, inUseBefore + 1024 * 1024);
  ASSERT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  uint64_t allocatedFreed = 0, inUseFreed = 0;
  memoryReport(&allocatedFreed, &inUseFreed);
  EXPECT_LE(inUseFreed, inUseBefore);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocatedCleaned = 0, inUseCleaned = 0;
  memoryReport(&allocatedCleaned, &inUseCleaned);
  EXPECT_LE(allocatedCleaned, allocatedBefore);
}

// One small item of each large read goes into a message of the caller's;
// the read object is freed.  Round after round, the memory the library
// holds (and the process's resident memory) grows by about what the items
// take, not by the chunks of memory they were read into.
TEST_F(ManyItems, ItemsKeptFromLargeReadsHoldOnlyTheirOwnMemory) {
  constexpr int kItems = 50000, kKeptItem = 40000, kRounds = 30;
  // What a kept item of two UIDs holds: its few records and the 8 KiB run
  // its values were carved from, on pages shared with nothing kept.
  constexpr uint64_t kBytesPerKeptItem = 16 * 1024;
  constexpr uint64_t kSlack = 2 * 1024 * 1024;
  const Bytes stream = manyItemsStream(kItems, 30, false);
  int holder = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
  std::vector<int> kept;
  const auto readKeepOneAndFree = [&] {
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
    int item = -1;
    ASSERT_EQ(QV_Get_Value_To_Int(id, kReferencedImages, &item), QV_NORMAL_COMPLETION);
    for (int i = 0; i < kKeptItem; ++i) {
      ASSERT_EQ(QV_Get_Next_Value_To_Int(id, kReferencedImages, &item), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Set_Next_Value_From_Int(holder, kReferencedImages, item), QV_NORMAL_COMPLETION);
    kept.push_back(item);
    ASSERT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  };
  // What the first round sets up once is not counted.
  readKeepOneAndFree();
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocatedBefore = 0, inUseBefore = 0;
  memoryReport(&allocatedBefore, &inUseBefore);
  const long residentBefore = qv::test::statusKilobytes("/proc/self/status", "VmRSS:");
  for (int round = 1; round < kRounds; ++round) {
    readKeepOneAndFree();
    if (HasFatalFailure()) return;
  }
  // Before any cleanup: at most the chunks kept for the next reads (128 MiB)
  // besides what the items hold.
  uint64_t allocatedRounds = 0, inUseRounds = 0;
  memoryReport(&allocatedRounds, &inUseRounds);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocatedAfter = 0, inUseAfter = 0;
  memoryReport(&allocatedAfter, &inUseAfter);
  const long residentAfter = qv::test::statusKilobytes("/proc/self/status", "VmRSS:");
  const uint64_t bound = 2 * kBytesPerKeptItem * kRounds + kSlack;
  EXPECT_LE(allocatedRounds, allocatedBefore + 128 * 1024 * 1024 + bound);
  EXPECT_LE(allocatedAfter, allocatedBefore + bound);
#ifndef QV_RESIDENT_MEMORY_IS_THE_SANITIZERS
  // Resident memory also counts the object table's pages, each touched once
  // as the identifiers go round the buckets (a constant, 3 MiB at most).
  constexpr uint64_t kObjectTableBytes =
      (qv::core::kMessageTableBuckets / qv::core::kBucketsPerGroup + 1) * 64;
  EXPECT_LE(residentAfter * 1024,
            residentBefore * 1024 + static_cast<long>(bound + kObjectTableBytes));
#else
  (void)residentBefore;
  (void)residentAfter;
#endif
  // The kept items are whole.
  const std::vector<int> held = itemsOf(holder);
  ASSERT_EQ(held, kept);
  for (const int item : held) {
    EXPECT_EQ(stringValue(item, kInstanceUid), instanceUid(30, kKeptItem));
    EXPECT_EQ(stringValue(item, kClassUid), "1.2.840.10008.5.1.4.1.1.2");
  }
  EXPECT_EQ(QV_Free_Message(&holder), QV_NORMAL_COMPLETION);
}

TEST_F(ManyItems, ThreadsReadItemsThatOtherThreadsFree) {
  // Each reader reads its own stream twice; the objects of its first read
  // are freed by the next reader's thread while it reads its second.
  constexpr int kThreads = 4;
  constexpr int kItems = 3000;
  std::vector<Bytes> streams;
  for (int t = 0; t < kThreads; ++t) streams.push_back(manyItemsStream(kItems, 20 + t, t % 2 == 0));
  std::vector<int> firstReads(kThreads, -1);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&streams, &firstReads, t] {
      ASSERT_EQ(qv::test::decode(streams[static_cast<std::size_t>(t)], EXPLICIT_LITTLE_ENDIAN,
                                 &firstReads[static_cast<std::size_t>(t)]),
                QV_NORMAL_COMPLETION);
    });
  }
  for (std::thread& reader : readers) reader.join();
  readers.clear();
  std::vector<int> secondReads(kThreads, -1);
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&streams, &firstReads, &secondReads, t] {
      int theirs = firstReads[static_cast<std::size_t>((t + 1) % kThreads)];
      EXPECT_EQ(QV_Free_Message(&theirs), QV_NORMAL_COMPLETION);
      ASSERT_EQ(qv::test::decode(streams[static_cast<std::size_t>(t)], EXPLICIT_LITTLE_ENDIAN,
                                 &secondReads[static_cast<std::size_t>(t)]),
                QV_NORMAL_COMPLETION);
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kThreads; ++t) {
    expectItemsAsSent(secondReads[static_cast<std::size_t>(t)], kItems, 20 + t, t % 2 == 0);
    EXPECT_EQ(QV_Free_Message(&secondReads[static_cast<std::size_t>(t)]), QV_NORMAL_COMPLETION);
  }
}

}  // namespace
