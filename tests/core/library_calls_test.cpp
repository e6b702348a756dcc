// Calls in progress on other threads: a release waits for them and is then
// final, and a fork while threads are inside the library gives a child that
// either reads files (no call was in progress) or is refused at once and may
// only exec.  A fork never waits for a release (its child is refused), and a
// child forked while threads end finds the library's locks free.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/library_calls.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/forked_child.h"
#include "support/part_ten_writer.h"
#include "support/temp_folder.h"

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

// One thread's objects for a kind of call, made once a round.
struct CallObjects {
  int object = -1;  // a message, file or DICOMDIR handle
  int root = -1;    // the kind's second handle (a report's root)
  std::string path;
  Bytes* bytes = nullptr;
};

// A kind of call: what it needs made first, then one call (or a short
// sequence) that returns its status, 1 when all went well.
struct CallKind {
  const char* name;
  int (*make)(int application, CallObjects& objects);
  int (*call)(CallObjects& objects);
};

int collectText(int, void* user, uint32_t length, void* data, int, int) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
  return 1;
}

struct TextReader {
  const std::string* text;
  bool given = false;
};

int giveText(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* reader = static_cast<TextReader*>(user);
  if (first) reader->given = false;
  *data = reader->given ? nullptr : const_cast<char*>(reader->text->data());
  *length = reader->given ? 0 : static_cast<uint32_t>(reader->text->size());
  reader->given = true;
  *last = 1;
  return 1;
}

int makeReadFile(int application, CallObjects& objects) {
  int status = QV_Create_Empty_File(&objects.object, "busy.dcm");
  if (status != QV_NORMAL_COMPLETION) return status;
  return QV_Open_File(application, objects.object, objects.bytes, qv::test::readWholeBytes);
}

// Writes the object with `write`, reads the text into a new message with
// `read`, and frees that message.
int writeAndReadBack(const CallObjects& objects,
                     StatusCode (*write)(int, void*, int, MessageWriteFunction),
                     StatusCode (*read)(int, void*, ConversionReadFunction)) {
  std::string text;
  int status = write(objects.object, &text, 0, collectText);
  if (status != QV_NORMAL_COMPLETION) return status;
  int copy = -1;
  status = QV_Open_Empty_Message(&copy);
  if (status != QV_NORMAL_COMPLETION) return status;
  TextReader reader{&text};
  status = read(copy, &reader, giveText);
  QV_Free_Message(&copy);
  return status;
}

int makeMessage(int, CallObjects& objects) {
  return QV_Open_Empty_Message(&objects.object);
}

int makeCtMessage(int, CallObjects& objects) {
  int status = QV_Open_Empty_Message(&objects.object);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Service_Command(objects.object, "STANDARD_CT", 0x0001);
  }
  for (const auto& [tag, value] : {std::pair{0x00080060u, "CT"}, std::pair{0x00100010u, "Doe^J"},
                                   std::pair{0x00100020u, "12345"}}) {
    if (status == QV_NORMAL_COMPLETION) {
      status = QV_Set_Value_From_String(objects.object, tag, value);
    }
  }
  return status;
}

int makePrivateAttribute(int, CallObjects& objects) {
  int status = QV_Open_Empty_Message(&objects.object);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Add_Private_Block(objects.object, "BUSY CREATOR", 0x0009);
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Add_Private_Attribute(objects.object, "BUSY CREATOR", 0x0009, 0x10, LO);
  }
  return status;
}

int makeUnicodeMessage(int, CallObjects& objects) {
  int status = QV_Open_Empty_Message(&objects.object);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(objects.object, 0x00080005, "ISO_IR 100");
  }
  return status;
}

int makeReport(int, CallObjects& objects) {
  const int status = QV_Open_Empty_Message(&objects.object);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QV_SR_Add_Root(objects.object, &objects.root);
}

int makeDirectory(int, CallObjects& objects) {
  return QV_DDH_Create(objects.path.c_str(), "BUSY", 0, &objects.object);
}

const CallKind kCallKinds[] = {
    {"JSON", makeReadFile,
     [](CallObjects& o) { return writeAndReadBack(o, QV_Message_To_Json, QV_Json_To_Message); }},
    {"XML", makeReadFile,
     [](CallObjects& o) { return writeAndReadBack(o, QV_Message_To_XML, QV_XML_To_Message); }},
    {"XML native", makeReadFile,
     [](CallObjects& o) {
       return writeAndReadBack(o, QV_Message_To_XML_Native, QV_XML_Native_To_Message);
     }},
    {"Unicode", makeUnicodeMessage,
     [](CallObjects& o) {
       const std::string latin(600, '\xe9');
       char16_t units[700];
       constexpr int kUnitBytes = 2 * 690;
       int count = 0;
       int status = QV_Byte_To_Unicode("ISO_IR 100", latin.c_str(), -1, kUnitBytes, &count, units);
       if (status == QV_NORMAL_COMPLETION) {
         status = QV_Set_Value_From_UnicodeString(o.object, 0x00104000, count, units);
       }
       if (status == QV_NORMAL_COMPLETION) {
         status = QV_Get_Value_To_UnicodeString(o.object, 0x00104000, kUnitBytes, &count, units);
       }
       return status;
     }},
    {"private attributes", makePrivateAttribute,
     [](CallObjects& o) {
       int status = QV_Set_pValue_From_String(o.object, "BUSY CREATOR", 0x0009, 0x10, "value");
       char value[16] = "";
       if (status == QV_NORMAL_COMPLETION) {
         status =
             QV_Get_pValue_To_String(o.object, "BUSY CREATOR", 0x0009, 0x10, sizeof(value), value);
       }
       return status;
     }},
    {"structured report", makeReport,
     [](CallObjects& o) {
       int child = -1;
       int status =
           QV_SRH_Add_TEXT_Child(o.root, SR_CONTAINS, "121071", "DCM", "Finding", "busy", &child);
       SrRelationshipType relationship;
       SrNodeType type;
       int isLast = 0;
       if (status == QV_NORMAL_COMPLETION) {
         status = QV_SRH_Get_First_Child(o.root, &child, &relationship, &type, &isLast);
       }
       return status;
     }},
    {"DICOMDIR", makeDirectory,
     [](CallObjects& o) {
       int record = 0;
       int status = QV_DDH_Add_Record(o.object, "PATIENT", &record);
       if (status == QV_NORMAL_COMPLETION)
         status = QV_DDH_Get_First_Lower_Record(o.object, &record);
       return status;
     }},
    {"validation", makeCtMessage,
     [](CallObjects& o) {
       ValErrObj* first = nullptr;
       const int status = QV_Validate_Message(o.object, &first, 3);
       return status == QV_DOES_NOT_VALIDATE ? QV_NORMAL_COMPLETION : status;
     }},
};

// Threads making the kind's calls on objects of their own until told to
// stop or refused by a released library; a call's status is either its
// usual result or QV_LIBRARY_NOT_INITIALIZED.
class KindCallers {
 public:
  KindCallers(const CallKind& kind, int application, Bytes& bytes,
              const qv::test::TempFolder& folder, int round) {
    for (int t = 0; t < kReaders; ++t) {
      CallObjects objects;
      objects.bytes = &bytes;
      objects.path = folder.file("DICOMDIR" + std::to_string(round) + "_" + std::to_string(t));
      threads_.emplace_back([this, &kind, application, objects]() mutable {
        int status = kind.make(application, objects);
        while (status == QV_NORMAL_COMPLETION && !stop_.load()) {
          status = kind.call(objects);
          calls_.fetch_add(1);
        }
        if (status != QV_NORMAL_COMPLETION && status != QV_LIBRARY_NOT_INITIALIZED) {
          unexpected_.store(status);
        }
      });
    }
  }
  ~KindCallers() { join(); }
  void join() {
    stop_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  void waitForCalls(int count) const {
    while (calls_.load() < count && unexpected_.load() == 0) std::this_thread::yield();
  }
  int unexpected() const { return unexpected_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> unexpected_{0};
};

TEST(LibraryCalls, ReleaseWhileThreadsMakeEachKindOfCallWaitsForThem) {
  Bytes bytes = itemsFile(300);
  qv::test::TempFolder folder;
  for (const CallKind& kind : kCallKinds) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      int application = -1;
      startLibrary(&application);
      // Once, before the threads: enabling is not made for threads racing
      // one another.
      ASSERT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);
      KindCallers callers(kind, application, bytes, folder, round);
      callers.waitForCalls(round % 4);  // sometimes before any call ends
      EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
      callers.join();
      EXPECT_EQ(callers.unexpected(), 0) << QV_Error_Message(callers.unexpected());
    }
  }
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

// Forks, and checks that the fork returned within 1 s and that its child
// was refused; 0 when so.
int forkGivesARefusedChild() {
  const auto before = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int id = -1;
    ::_exit(QV_Open_Empty_Message(&id) == QV_LIBRARY_NOT_INITIALIZED ? 10 : 11);
  }
  const auto took = std::chrono::steady_clock::now() - before;
  if (pid < 0) return 5;
  const qv::test::ChildEnd end = qv::test::waitForChild(pid, 10.0);
  if (took > std::chrono::seconds(1)) return 3;
  return end.exitedWith(10) ? 0 : 4;
}

// A read callback that, once a release on another thread waits for its
// call, forks from another thread (outside any call) and then itself.
struct ForksWhileReleasing {
  Bytes* bytes = nullptr;
  std::atomic<bool> inside{false};
  int outside = 1;  // what forkGivesARefusedChild said of each fork
  int inCallback = 1;
};

int forkWhileTheReleaseWaits(char* name, void* user, uint32_t* length, void** data, int first,
                             int* last) {
  auto* forks = static_cast<ForksWhileReleasing*>(user);
  if (first) {
    forks->inside.store(true);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (qv::core::gCallGate.state.load() != qv::core::kGateClosed &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    if (qv::core::gCallGate.state.load() == qv::core::kGateClosed) {
      std::thread([forks] { forks->outside = forkGivesARefusedChild(); }).join();
      forks->inCallback = forkGivesARefusedChild();
    }
  }
  return qv::test::readWholeBytes(name, forks->bytes, length, data, first, last);
}

// A release waits for a read whose callback forks: the fork must not wait
// for the release (which waits for the forking thread), nor may a fork
// from a thread outside any call; their children, forked while the state
// is being torn down, are refused.  All in a child process, so that a hang
// ends as one.
TEST(LibraryCalls, ForksWhileAReleaseWaitsForAThreadReturnAndTheirChildrenAreRefused) {
  Bytes bytes = itemsFile(1);
  const qv::test::ChildEnd end = qv::test::runInChild(
      [&] {
        int application = -1;
        if (QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr) !=
                QV_NORMAL_COMPLETION ||
            QV_Register_Application(&application, "CALLS_TEST") != QV_NORMAL_COMPLETION) {
          return 20;
        }
        ForksWhileReleasing forks;
        forks.bytes = &bytes;
        std::thread reader([&] {
          int id = -1;
          if (QV_Create_Empty_File(&id, "forking.dcm") == QV_NORMAL_COMPLETION) {
            QV_Open_File(application, id, &forks, forkWhileTheReleaseWaits);
          }
          forks.inside.store(true);  // also when the file could not be made
        });
        while (!forks.inside.load()) std::this_thread::yield();
        const int released = QV_Library_Release();
        reader.join();
        if (released != QV_NORMAL_COMPLETION) return 21;
        return forks.outside != 0 ? 30 + forks.outside : forks.inCallback;
      },
      10.0);
  EXPECT_TRUE(end.exitedWith(0)) << end.exitCode << " signal " << end.signal
                                 << (end.hung ? " hung" : "");
}

// ThreadSanitizer's runtime does not hold its own metadata locks across a
// fork, so a child forked while another thread frees memory can spin for
// ever inside the runtime's free(), whatever the library does; under it the
// test checks the parent's side only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kForkedChildrenMayHangInTheSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kForkedChildrenMayHangInTheSanitizer = true;
#else
constexpr bool kForkedChildrenMayHangInTheSanitizer = false;
#endif
#else
constexpr bool kForkedChildrenMayHangInTheSanitizer = false;
#endif

// What a child forked while threads that used the library end does: it
// uses the library and releases it (0), or is refused (10).
int useLibraryInForkedChild() {
  int id = -1;
  int status = QV_Open_Empty_Message(&id);
  if (status == QV_LIBRARY_NOT_INITIALIZED) return 10;
  if (status != QV_NORMAL_COMPLETION) return 1;
  if (QV_Set_Value_From_String(id, 0x00100010, "Forked^Child") != QV_NORMAL_COMPLETION) return 2;
  if (QV_Free_Message(&id) != QV_NORMAL_COMPLETION) return 3;
  if (QV_Library_Release() != QV_NORMAL_COMPLETION) return 4;
  return 0;
}

// Children forked every 2 ms, reaped as they end; one still running 10 s
// after its fork is killed and counted as hung.
class ForkedChildren {
 public:
  void fork() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(useLibraryInForkedChild());
    if (pid < 0) {
      ++failed_;
      return;
    }
    running_.push_back({pid, std::chrono::steady_clock::now()});
  }
  void reap() {
    for (auto it = running_.begin(); it != running_.end();) {
      int status = 0;
      const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
      if (done == 0 && std::chrono::steady_clock::now() - it->forked < std::chrono::seconds(10)) {
        ++it;
        continue;
      }
      if (done == 0) {
        ::kill(it->pid, SIGKILL);
        ::waitpid(it->pid, &status, 0);
        ++hung_;
      } else if (done == it->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++usedTheLibrary_;
      } else if (done == it->pid && WIFEXITED(status) && WEXITSTATUS(status) == 10) {
        ++refused_;
      } else {
        ++failed_;
      }
      it = running_.erase(it);
    }
  }
  void reapAll() {
    while (!running_.empty()) {
      reap();
      const timespec step{0, 5 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
    }
  }
  int hung() const { return hung_; }
  int failed() const { return failed_; }
  int usedTheLibrary() const { return usedTheLibrary_; }
  int refused() const { return refused_; }

 private:
  struct Running {
    pid_t pid;
    std::chrono::steady_clock::time_point forked;
  };
  std::vector<Running> running_;
  int hung_ = 0;
  int failed_ = 0;
  int usedTheLibrary_ = 0;
  int refused_ = 0;
};

// A thread per task: threads that each make a few messages, free them and
// end, started again and again, while the main thread forks.  An ending
// thread gives its cached memory and locks back to the library, holding
// internal locks outside any call; a child that is allowed to use the
// library must find them free.
TEST(LibraryCalls, ForksWhileThreadsThatUsedTheLibraryEndGiveChildrenThatFinish) {
  int application = -1;
  startLibrary(&application);
  constexpr int kStarters = 3;
  constexpr int kForkCount = 600;
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&] {
      while (!stop.load()) {
        std::thread task([&] {
          int ids[60];
          for (int& id : ids) {
            if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) unexpected.store(1);
          }
          for (int& id : ids) {
            if (QV_Free_Message(&id) != QV_NORMAL_COMPLETION) unexpected.store(2);
          }
        });
        task.join();
        ended.fetch_add(1);
      }
    });
  }
  while (ended.load() < kStarters) std::this_thread::yield();
  // A fork of a process whose threads keep starting and ending is slow (the
  // more so on a loaded machine or under a sanitizer): no fork after 4 s, or
  // after 10 s while no child could use the library yet (one is allowed only
  // when no thread is inside a call).
  ForkedChildren children;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kForkCount; ++f) {
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent > std::chrono::seconds(10) ||
        (spent > std::chrono::seconds(4) && children.usedTheLibrary() > 0)) {
      break;
    }
    children.fork();
    children.reap();
    const timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  stop.store(true);
  for (std::thread& t : starters) t.join();
  children.reapAll();
  EXPECT_EQ(unexpected.load(), 0);
  if (!kForkedChildrenMayHangInTheSanitizer) {
    EXPECT_EQ(children.hung(), 0) << children.usedTheLibrary() << " children used the library, "
                                  << children.refused() << " were refused";
  }
  EXPECT_EQ(children.failed(), 0);
  EXPECT_GT(children.usedTheLibrary(), 0);
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
}

}  // namespace
