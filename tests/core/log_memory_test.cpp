// The memory log: ring order, clearing, the empty status, allocation
// failure, and logging from several threads at once.
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "log_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;
using qv::test::readFile;

// One line as the reader handed it over: the message text without its head, plus the first and
// last flags the reader received.
struct ReadLine {
  std::string text;
  int first;
  int last;
};
// A function-local static, so that collect and the capture-less lambdas can reach it. Those
// lambdas must convert to a plain function pointer, so they cannot capture anything; SetUp empties
// the vector before each test.
std::vector<ReadLine>& readLines() {
  static std::vector<ReadLine> lines;
  return lines;
}
// Returns 1 to accept every line. The Statuses test shows that a reader returning 0 or 2 makes the
// read end with QV_CALLBACK_CANNOT_COMPLY instead.
int collect(const char* line, int first, int last) {
  // Keep only the text after the head, so the checks read as the lines.
  std::string text = line;
  const std::size_t bar = text.rfind(" | ");
  readLines().push_back({bar == std::string::npos ? text : text.substr(bar + 3), first, last});
  return 1;
}

class MemoryLog : public qv::test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Sends INFO messages to memory alone, so every QVlog in these tests goes to the ring.
    setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
    readLines().clear();
  }
  // Drops the first and last flags so whole reads can be compared with a list of strings.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const ReadLine& line : readLines()) out.push_back(line.text);
    return out;
  }
};

TEST_F(MemoryLog, KeepsTheNewestLinesInOrder) {
  intSetting(IntSetting::LOG_MEMORY_SIZE) = 3;
  for (int i = 1; i <= 5; ++i) QVlog(QV_LOG_INFO, "line %d", i);
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  ASSERT_EQ(readLines().size(), 3u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"line 3", "line 4", "line 5"}));
  // first is 1 only on the oldest line read and last is 1 only on the newest; the middle line has
  // both at 0.
  EXPECT_EQ(readLines()[0].first, 1);
  EXPECT_EQ(readLines()[0].last, 0);
  EXPECT_EQ(readLines()[1].first, 0);
  EXPECT_EQ(readLines()[1].last, 0);
  EXPECT_EQ(readLines()[2].first, 0);
  EXPECT_EQ(readLines()[2].last, 1);
  // Reading without clearing leaves the ring as it was.
  readLines().clear();
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(readLines().size(), 3u);
}

TEST_F(MemoryLog, OneSlotHoldsOneLineFirstAndLast) {
  // With the fixture's size, the ring holds a single line here, so "newest" replaces "older" and
  // that one line is both first and last.
  QVlog(QV_LOG_INFO, "older");
  QVlog(QV_LOG_INFO, "newest");
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  ASSERT_EQ(readLines().size(), 1u);
  EXPECT_EQ(readLines()[0].text, "newest");
  EXPECT_EQ(readLines()[0].first, 1);
  EXPECT_EQ(readLines()[0].last, 1);
}

TEST_F(MemoryLog, ClearEmptiesTheRing) {
  intSetting(IntSetting::LOG_MEMORY_SIZE) = 4;
  QVlog(QV_LOG_INFO, "a");
  QVlog(QV_LOG_INFO, "b");
  // Clearing after a full read empties the ring: the second read reports QV_LOG_EMPTY, and the
  // later line "c" is read alone.
  ASSERT_EQ(QV_MemoryLog_To_Function(1, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(QV_MemoryLog_To_Function(1, collect), QV_LOG_EMPTY);
  QVlog(QV_LOG_INFO, "c");
  readLines().clear();
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(std::string(QV_Error_Message(QV_LOG_EMPTY)), "No messages have been logged");
}

TEST_F(MemoryLog, Statuses) {
  // No line has gone to memory yet, so a read with a valid reader still reports QV_LOG_EMPTY.
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collect), QV_LOG_EMPTY);  // never allocated
  QVlog(QV_LOG_INFO, "x");
  EXPECT_EQ(QV_MemoryLog_To_Function(0, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_MemoryLog_To_Function(0, [](const char*, int, int) { return 0; }),
            QV_CALLBACK_CANNOT_COMPLY);
  // A refusing reader with clear set leaves the ring as it was.
  EXPECT_EQ(QV_MemoryLog_To_Function(1, [](const char*, int, int) { return 2; }),
            QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  // Marks the library as not started to get QV_LIBRARY_NOT_INITIALIZED, then marks it started
  // again so TearDown runs as usual.
  qv::core::setLibraryStarted(false);
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collect), QV_LIBRARY_NOT_INITIALIZED);
  qv::core::setLibraryStarted(true);
}

TEST_F(MemoryLog, ARestartedStateStartsANewRing) {
  QVlog(QV_LOG_INFO, "before");
  // With a reallocation pending, the next read starts a new, empty ring and "before" is gone.
  qv::core::S.memoryLogReallocationPending = 1;  // as QVI_InitState leaves it
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collect), QV_LOG_EMPTY);
  QVlog(QV_LOG_INFO, "after");
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"after"}));
}

TEST_F(MemoryLog, ReaderMayLogAndItsLinesSurviveTheClear) {
  intSetting(IntSetting::LOG_MEMORY_SIZE) = 10;
  QVlog(QV_LOG_INFO, "one");
  QVlog(QV_LOG_INFO, "two");
  // The reader is called without the log lock: it may log into the ring.
  ASSERT_EQ(QV_MemoryLog_To_Function(1,
                                     [](const char* line, int first, int last) {
                                       // Each of the two lines read logs one more line. The size
                                       // of 10 leaves room for all four, and the clear drops only
                                       // the two lines that were read.
                                       QVlog(QV_LOG_INFO, "seen while reading");
                                       return collect(line, first, last);
                                     }),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"}));
  readLines().clear();
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"seen while reading", "seen while reading"}));
}

TEST_F(MemoryLog, LongLinesAreCutToTheSlot) {
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
  // The reader gets the whole stored line, head included, cut to 511 characters.
  QVlog(QV_LOG_INFO, "%s", std::string(500, 's').c_str());
  // Static so the capture-less lambda can write to it.
  static std::string whole;
  ASSERT_EQ(QV_MemoryLog_To_Function(0,
                                     [](const char* line, int, int) {
                                       whole = line;
                                       return 1;
                                     }),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(whole.size(), 511u);
}

TEST_F(MemoryLog, SizeSettingIsBoundedAndCorrected) {
  // A zero size is corrected in the configuration; a huge one is capped
  // instead of overflowing the slot arithmetic.
  for (int size : {0, -4, INT_MAX}) {
    qv::core::S.memoryLogReallocationPending = 1;
    intSetting(IntSetting::LOG_MEMORY_SIZE) = size;
    // QVlog returns 0 when the line went to memory.
    EXPECT_EQ(QVlog(QV_LOG_INFO, "sized %d", size), 0);
    readLines().clear();
    ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
    EXPECT_EQ(texts(), (std::vector<std::string>{"sized " + std::to_string(size)}));
    EXPECT_EQ(intSetting(IntSetting::LOG_MEMORY_SIZE), size < 1 ? 1 : size);
  }
}

TEST_F(MemoryLog, AllocationFailureWritesStraightToTheFile) {
  qv::core::setMemoryLogAllocationFailsForTests(true);
  // Turns allocation back on when the scope ends, even after an early exit.
  struct AllocationsWorkAgain {
    ~AllocationsWorkAgain() { qv::core::setMemoryLogAllocationFailsForTests(false); }
  } allocationsWorkAgain;  // also when an assertion ends the test early
  // The ring cannot be allocated, so QVlog returns 8 and the file gets a banner line followed by
  // the message.
  EXPECT_EQ(QVlog(QV_LOG_INFO, "kept in the file"), 8);
  const auto lines = fileLines(logPath_, 78);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 42), "!!!!! UNABLE TO ACQUIRE MEMORY FOR LOG !!!");
  EXPECT_NE(lines[1].find("kept in the file"), std::string::npos);
  // Nothing reached memory, so the ring still reads as empty.
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collect), QV_LOG_EMPTY);
  // The next Memory line tries again.
  qv::core::setMemoryLogAllocationFailsForTests(false);
  // With allocation working again, this line allocates the ring and is stored.
  EXPECT_EQ(QVlog(QV_LOG_INFO, "stored"), 0);
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collect), QV_NORMAL_COMPLETION);
  EXPECT_EQ(texts(), (std::vector<std::string>{"stored"}));
}

// Eight threads log to the file, the ring and both callbacks while a reader
// drains the ring.  Run under ThreadSanitizer (-DQV_TSAN=ON) this shows
// that the ring, the file and the callbacks are reached without races.
TEST_F(MemoryLog, ManyThreadsLogAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  // A 64-slot ring is far smaller than the 1,600 lines logged. The file size is set so the file
  // keeps every line, which the count check below relies on.
  intSetting(IntSetting::LOG_MEMORY_SIZE) = 64;
  intSetting(IntSetting::LOG_FILE_SIZE) = 30720;
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY | QV_LOG_TO_FILE);
  qv::core::setLogThreadIdForTests(nullptr);
  // Static so the capture-less callbacks can count; reset so a repeated run of the test starts
  // from zero.
  static std::atomic<int> simpleCalls{0};
  static std::atomic<int> enhancedCalls{0};
  simpleCalls = 0;
  enhancedCalls = 0;
  QV_Register_MemoryLog_Function([](int, const char*) { ++simpleCalls; });
  QV_Register_Enhanced_MemoryLog_Function([](const EnhancedLogRecord*) { ++enhancedCalls; });

  std::atomic<bool> done{false};
  std::atomic<int> drained{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Accepts non-empty lines with 1 and clears the ring. drained counts only the reads that
      // completed normally.
      if (QV_MemoryLog_To_Function(1, [](const char* line, int, int) {
            return line[0] != '\0' ? 1 : 0;
          }) == QV_NORMAL_COMPLETION) {
        ++drained;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Every line goes to the ring, the file and both registered callbacks.
      for (int i = 0; i < kLinesPerThread; ++i) QVlog(QV_LOG_INFO, "thread %d line %d", t, i);
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();

  // Each callback sees each line once: 8 × 200 = 1,600 calls.
  EXPECT_EQ(simpleCalls.load(), kThreads * kLinesPerThread);
  EXPECT_EQ(enhancedCalls.load(), kThreads * kLinesPerThread);
  const auto lines = fileLines(logPath_, 78);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& line : lines) {
    const std::size_t at = line.find("thread ");
    ASSERT_NE(at, std::string::npos) << line;
    // The digit after "thread " is the writer's number. One character is enough only because there
    // are eight writers, numbered 0 to 7.
    ++perThread[line[at + 7] - '0'];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLinesPerThread) << t;
}

}  // namespace
