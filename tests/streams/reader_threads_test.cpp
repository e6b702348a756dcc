// A stream being read into one object holds that object while it waits for
// its provider; other threads go on creating and freeing their own items,
// also when every free sweeps the sequences of all objects for references.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Bytes;

// Hands out the stream in small blocks and stops before the second block
// until the test lets it go on.
struct PausingProvider {
  const Bytes* data = nullptr;
  std::size_t at = 0;
  int calls = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool paused = false;
  bool released = false;
};

int providePausing(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<PausingProvider*>(user);
  if (first) p->at = 0;
  if (++p->calls == 2) {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->paused = true;
    p->changed.notify_all();
    p->changed.wait(lock, [p] { return p->released; });
  }
  const std::size_t n = std::min<std::size_t>(64, p->data->size() - p->at);
  *data = const_cast<uint8_t*>(p->data->data()) + p->at;
  *length = static_cast<uint32_t>(n);
  p->at += n;
  *last = p->at == p->data->size() ? 1 : 0;
  return 1;
}

// Ends the test program when a wait runs out: the threads it waits for are
// stuck and could not be joined.
void finishWithin(std::future<int>& result, const char* what) {
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: the threads are deadlocked\n", what);
    std::_Exit(1);
  }
}

class ReaderThreads : public qv::test::LibraryFixture {};

TEST_F(ReaderThreads, FreeingItemsWithTheReferenceSweepDoesNotWaitForAReader) {
  qv::test::setBool(qv::core::BoolSetting::ELIMINATE_ITEM_REFERENCES, true);
  int fixture = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&fixture), QV_NORMAL_COMPLETION);
  qv::test::buildFixture(fixture, qv::test::richFixture());
  const Bytes stream = qv::test::encode(fixture, EXPLICIT_LITTLE_ENDIAN);
  ASSERT_GT(stream.size(), 256u);

  int target = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&target), QV_NORMAL_COMPLETION);
  PausingProvider provider;
  provider.data = &stream;
  std::future<int> read = std::async(std::launch::async, [&] {
    uint32_t errorTag = 0;
    return QV_Stream_To_Message(target, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                providePausing);
  });
  {
    std::unique_lock<std::mutex> lock(provider.mutex);
    ASSERT_TRUE(
        provider.changed.wait_for(lock, std::chrono::seconds(20), [&] { return provider.paused; }));
  }

  // The reader holds its object; an unrelated item comes and goes.
  std::future<int> freed = std::async(std::launch::async, [] {
    int item = -1;
    if (QV_Open_Item(&item, "MOUSE") != QV_NORMAL_COMPLETION) return -1;
    return static_cast<int>(QV_Free_Item(&item));
  });
  finishWithin(freed, "Freeing an item while a reader waits");
  EXPECT_EQ(freed.get(), QV_NORMAL_COMPLETION);

  {
    std::lock_guard<std::mutex> lock(provider.mutex);
    provider.released = true;
  }
  provider.changed.notify_all();
  finishWithin(read, "The reader");
  EXPECT_EQ(read.get(), QV_NORMAL_COMPLETION);

  // What was read is the fixture, sequences included.
  EXPECT_EQ(qv::test::encode(target, EXPLICIT_LITTLE_ENDIAN), stream);
  QV_Free_Message(&target);
  QV_Free_Message(&fixture);
}

}  // namespace
