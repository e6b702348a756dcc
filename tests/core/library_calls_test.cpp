// Calls in progress on other threads: a release waits for them and is then
// final, and a fork while threads are inside the library gives a child that
// either reads files (no call was in progress) or is refused at once and may
// only exec.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/library_calls.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/forked_child.h"
#include "support/part_ten_writer.h"

namespace {

using qv::test::Bytes;
using qv::test::Writer;

constexpr const char* kRoot = "1.2.826.0.1.3680043.2.1125.71.";
constexpr int kReaders = 8;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZED 1
#endif
#endif
#ifdef QV_TEST_SANITIZED
constexpr int kForks = 20;  // a fork of a sanitized process is slow
constexpr int kGateRounds = 2000;
#else
constexpr int kForks = 100;
constexpr int kGateRounds = 20000;
#endif

// A file of `items` items, enough work for a read to be caught mid-way.
Bytes itemsFile(int items) {
  Writer data;
  data.text(0x00080016, "UI", qv::test::kImageClass);
  data.text(0x00080018, "UI", std::string(kRoot) + "1");
  data.sequenceStart(0x00081140);
  for (int i = 0; i < items; ++i) {
    data.itemStart();
    data.text(0x00081150, "UI", qv::test::kImageClass);
    data.text(0x00081155, "UI", kRoot + std::to_string(i));
    data.itemEnd();
  }
  data.sequenceEnd();
  data.text(0x00100010, "PN", "Busy^Reader");
  return qv::test::partTen(std::string(kRoot) + "1", data);
}

// Reads `bytes` into a new file object and checks a value; the first status
// that was not success.
int readAndCheck(int application, Bytes& bytes) {
  int id = -1;
  int status = QV_Create_Empty_File(&id, "busy.dcm");
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Open_File(application, id, &bytes, qv::test::readWholeBytes);
  }
  if (status == QV_NORMAL_COMPLETION) {
    char name[64] = {};
    status = QV_Get_Value_To_String(id, 0x00100010, sizeof(name), name);
    if (status == QV_NORMAL_COMPLETION && std::strcmp(name, "Busy^Reader") != 0) status = -1;
  }
  if (id != -1) QV_Free_File(&id);
  return status;
}

void startLibrary(int* application) {
  ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Application(application, "CALLS_TEST"), QV_NORMAL_COMPLETION);
}

// Threads reading the same bytes, each into objects of its own, until told
// to stop or refused by a released library.
class Readers {
 public:
  Readers(int application, Bytes& bytes) {
    for (int t = 0; t < kReaders; ++t) {
      threads_.emplace_back([this, application, &bytes] {
        while (!stop_.load()) {
          const int status = readAndCheck(application, bytes);
          reads_.fetch_add(1);
          if (status == QV_LIBRARY_NOT_INITIALIZED) break;
          // Every read before the release succeeds.
          if (status != QV_NORMAL_COMPLETION) unexpected_.store(status);
        }
      });
    }
  }
  ~Readers() { join(); }
  void join() {
    stop_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  void waitForReads(int count) const {
    while (reads_.load() < count) std::this_thread::yield();
  }
  int unexpected() const { return unexpected_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::atomic<int> unexpected_{0};
};

TEST(LibraryCalls, ReleaseWhileThreadsReadWaitsForThemAndThenRefusesCalls) {
  Bytes bytes = itemsFile(2000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int application = -1;
    startLibrary(&application);
    Readers readers(application, bytes);
    readers.waitForReads(round % 3);  // sometimes before any read ends
    EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
    readers.join();
    EXPECT_EQ(readers.unexpected(), 0);
    int id = -1;
    EXPECT_EQ(QV_Create_Empty_File(&id, "after.dcm"), QV_LIBRARY_NOT_INITIALIZED);
  }
}

// Empty calls entered and left as fast as threads can, while the gate is
// closed and opened again and again: between waiting for the calls in
// progress and reopening, the closer has the library to itself, and no call
// may be inside then.  Entries whose store to the counter can pass their
// look at the gate (no barrier on either side) are caught here in a few
// thousand rounds.
TEST(LibraryCalls, NoCallIsInsideWhileTheClosingThreadHasTheLibrary) {
  qv::core::prepareCallCounting();  // as start-up does
  constexpr int kCallers = 2;
  std::atomic<bool> closerAlone{false};
  std::atomic<bool> stop{false};
  std::atomic<long> overlaps{0};
  // Calls made per caller, written by a plain store (a locked instruction
  // would order the caller's entry for it).
  std::atomic<long> calls[kCallers] = {};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) {
        {
          const qv::core::LibraryCall call;
          for (int look = 0; look < 20; ++look) {
            if (closerAlone.load(std::memory_order_relaxed)) overlaps.fetch_add(1);
          }
        }
        calls[t].store(calls[t].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      }
    });
  }
  int round = 0;
  for (; round < kGateRounds && overlaps.load() == 0; ++round) {
    ASSERT_TRUE(qv::core::closeLibraryToNewCalls());
    qv::core::waitForCallsInProgress(nullptr);
    closerAlone.store(true, std::memory_order_relaxed);
    for (int look = 0; look < 50; ++look) std::atomic_signal_fence(std::memory_order_seq_cst);
    closerAlone.store(false, std::memory_order_relaxed);
    qv::core::reopenLibrary();
    // Lets the callers run again (those that waited at the gate), a while.
    const long before = calls[round % kCallers].load(std::memory_order_relaxed);
    for (int spin = 0;
         spin < 100000 && calls[round % kCallers].load(std::memory_order_relaxed) < before + 3;
         ++spin) {
    }
  }
  stop.store(true);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(overlaps.load(), 0) << "after " << round << " rounds";
}

// Refuses the membarrier system call to this process from now on, as a
// sandbox installed after start-up might; false when no filter can be had.
bool refuseMembarrier() {
#ifdef __NR_membarrier
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// Releases racing readers, as above, in a process that refuses membarrier
// after start-up chose to rely on it: the first release finds it refused
// and turns calls to the sequentially consistent entry, the later ones run
// with that entry.
TEST(LibraryCalls, ReleaseWaitsForReadersWhenTheProcessBarrierIsRefused) {
  Bytes bytes = itemsFile(2000);
  int application = -1;
  startLibrary(&application);  // start-up chooses while the barrier works
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  const qv::test::ChildEnd end = qv::test::runInChild(
      [&] {
        if (!refuseMembarrier()) return 20;
        for (int round = 0; round < 10; ++round) {
          if (QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr,
                                        nullptr) != QV_NORMAL_COMPLETION ||
              QV_Register_Application(&application, "CALLS_TEST") != QV_NORMAL_COMPLETION) {
            return 1;
          }
          Readers readers(application, bytes);
          readers.waitForReads(round % 3);
          if (QV_Library_Release() != QV_NORMAL_COMPLETION) return 2;
          readers.join();
          if (readers.unexpected() != 0) return 3;
        }
        return 0;
      },
      60.0);
  if (end.exitedWith(20)) GTEST_SKIP() << "no seccomp filter here";
  EXPECT_TRUE(end.exitedWith(0)) << end.exitCode << " signal " << end.signal
                                 << (end.hung ? " hung" : "");
}

TEST(LibraryCalls, ReleaseFromInsideACallIsRefused) {
  int application = -1;
  startLibrary(&application);
  // The read callback runs inside QV_Open_File: releasing there would free
  // the object being read.
  static int statusInside = 0;
  statusInside = 0;
  Bytes bytes = itemsFile(1);
  int id = -1;
  ASSERT_EQ(QV_Create_Empty_File(&id, "inside.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(
      QV_Open_File(application, id, &bytes,
                   [](char* name, void* user, uint32_t* length, void** data, int first, int* last) {
                     if (first) statusInside = QV_Library_Release();
                     return qv::test::readWholeBytes(name, user, length, data, first, last);
                   }),
      QV_NORMAL_COMPLETION);
  EXPECT_EQ(statusInside, QV_STATE_MACHINE_ERROR);
  EXPECT_EQ(QV_Free_File(&id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
}

// The child reads a file; refused (a thread was inside the library at the
// fork), it execs a shell that exits with 10, as a child may only exec then.
int readOrExec(int application, Bytes& bytes) {
  const int status = readAndCheck(application, bytes);
  if (status == QV_NORMAL_COMPLETION) return 0;
  if (status != QV_LIBRARY_NOT_INITIALIZED) return 3;
  execl("/bin/sh", "sh", "-c", "exit 10", static_cast<char*>(nullptr));
  return 4;
}

TEST(LibraryCalls, ForkWhileThreadsReadGivesAChildThatReadsOrExecs) {
  Bytes bytes = itemsFile(2000);
  int application = -1;
  startLibrary(&application);
  // No thread inside the library: the child uses it as the parent does.
  EXPECT_TRUE(
      qv::test::runInChild([&] { return readOrExec(application, bytes); }, 30.0).exitedWith(0));
  int refused = 0;
  {
    Readers readers(application, bytes);
    readers.waitForReads(1);
    for (int fork = 0; fork < kForks; ++fork) {
      SCOPED_TRACE(fork);
      // A child that hangs on a lock is stopped after 10 s (a read takes
      // milliseconds).
      const qv::test::ChildEnd end =
          qv::test::runInChild([&] { return readOrExec(application, bytes); }, 10.0);
      EXPECT_FALSE(end.hung);
      EXPECT_TRUE(end.exitedWith(0) || end.exitedWith(10))
          << end.exitCode << " signal " << end.signal;
      if (end.exitedWith(10)) ++refused;
    }
    readers.join();
    EXPECT_EQ(readers.unexpected(), 0);
  }
  EXPECT_GT(refused, 0);  // the readers were caught inside the library
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
}

}  // namespace
