// Running out of memory inside a read: the read ends with a status, what it
// made is freed, and the process goes on reading.  Each case runs in a
// child process whose address space is limited a little above what it
// already uses (RLIMIT_AS), reading a file of many items that each hold a
// nested sequence.  Once the read has failed and is freed, the library
// keeps none of the memory it freed: the process's own allocations and the
// next reads find it without QV_Cleanup_Memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "core/object_arena.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/forked_child.h"
#include "support/part_ten_writer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_UNDER_SHADOW_MEMORY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QV_UNDER_SHADOW_MEMORY_SANITIZER 1
#endif
#endif

using qv::test::Bytes;
using qv::test::partTen;
using qv::test::Writer;

constexpr const char* kImageClass = qv::test::kImageClass;
constexpr const char* kRoot = "1.2.826.0.1.3680043.2.1125.70.";

// Referenced-image items, each holding a one-item nested sequence.
Bytes nestedSequenceFile(int items = 50000) {
  Writer data;
  data.text(0x00080016, "UI", kImageClass);
  data.text(0x00080018, "UI", std::string(kRoot) + "1");
  data.sequenceStart(0x00081140);
  for (int i = 0; i < items; ++i) {
    data.itemStart();
    data.text(0x00081150, "UI", kImageClass);
    data.text(0x00081155, "UI", kRoot + std::to_string(i));
    data.sequenceStart(0x00081199);
    data.itemStart();
    data.text(0x00081155, "UI", kRoot + std::to_string(i) + ".1");
    data.itemEnd();
    data.sequenceEnd();
    data.itemEnd();
  }
  data.sequenceEnd();
  data.text(0x00100010, "PN", "Nested^Items");
  return partTen(std::string(kRoot) + "1", data);
}

Bytes smallFile() {
  Writer data;
  data.text(0x00080016, "UI", kImageClass);
  data.text(0x00080018, "UI", std::string(kRoot) + "2");
  data.text(0x00100010, "PN", "Small^File");
  return partTen(std::string(kRoot) + "2", data);
}

// Reads `bytes` into a new file object; the status, the object in *fileId.
int readFile(int application, Bytes& bytes, int* fileId) {
  *fileId = -1;
  const int created = QV_Create_Empty_File(fileId, "read.dcm");
  if (created != QV_NORMAL_COMPLETION) return created;
  return QV_Open_File(application, *fileId, &bytes, qv::test::readWholeBytes);
}

// The address space the process has mapped, in bytes.
uint64_t mappedBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the child tells through its exit code.
enum ChildResult : int {
  kAsExpected = 0,
  kNoStart = 10,
  kNoApplication = 11,
  kBigReadSucceeded = 12,
  kFreeFailed = 13,
  kSmallReadFailed = 14,
  kSmallValueWrong = 15,
  kNoLimit = 16,
  kMemoryKept = 17,
  kHostAllocationFailed = 18,
  kDeflatedReadFailed = 19,
  kDeflatedValueWrong = 20,
  kBigReadOtherStatus = 21,
};

// Starts the library, registers an application, sets the address-space
// limit and reads `big`, which must fail, then frees what the read made:
// kAsExpected to go on (the application in *application, the big read's
// status in *bigStatus), else what went wrong.
int failBigReadUnderLimit(uint64_t headroom, Bytes& big, int* application, int* bigStatus) {
  const int started =
      QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  if (started != QV_NORMAL_COMPLETION) {
    std::fprintf(stderr, "start-up: %d\n", started);
    return kNoStart;
  }
  if (QV_Register_Application(application, "OOM_TEST") != QV_NORMAL_COMPLETION) {
    return kNoApplication;
  }
  const rlimit limit{mappedBytes() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kNoLimit;
  int bigId = -1;
  *bigStatus = readFile(*application, big, &bigId);
  if (*bigStatus == QV_NORMAL_COMPLETION) return kBigReadSucceeded;
  if (bigId != -1 && QV_Free_File(&bigId) != QV_NORMAL_COMPLETION) return kFreeFailed;
  return kAsExpected;
}

// Reads `bytes` and checks the value of `tag`: kAsExpected, or `readFailed`
// or `valueWrong`.
int readAndCheck(int application, Bytes& bytes, uint32_t tag, const char* expected, int readFailed,
                 int valueWrong) {
  int id = -1;
  if (readFile(application, bytes, &id) != QV_NORMAL_COMPLETION) return readFailed;
  char text[80] = {};
  const bool same = QV_Get_Value_To_String(id, tag, sizeof(text), text) == QV_NORMAL_COMPLETION &&
                    std::strcmp(text, expected) == 0;
  QV_Free_File(&id);
  return same ? kAsExpected : valueWrong;
}

int readUnderLimit(uint64_t headroom, Bytes& big, Bytes& small) {
  int application = -1;
  int bigStatus = 0;
  if (const int failed = failBigReadUnderLimit(headroom, big, &application, &bigStatus)) {
    return failed;
  }
  if (const int failed = readAndCheck(application, small, 0x00100010, "Small^File",
                                      kSmallReadFailed, kSmallValueWrong)) {
    return failed;
  }
  QV_Library_Release();
  return kAsExpected;
}

constexpr const char* kChildVariable = "QV_OUT_OF_MEMORY_CHILD";

// The child is this program run anew for one test alone, so that what the
// tests before it left mapped does not widen the limit.
int runFreshChild(const char* testName, uint64_t headroomMiB) {
  const std::string headroom = std::to_string(headroomMiB);
  const std::string filter = std::string("--gtest_filter=") + testName;
  setenv(kChildVariable, headroom.c_str(), 1);
  char* const arguments[] = {const_cast<char*>("qv_core_tests"), const_cast<char*>(filter.c_str()),
                             nullptr};
  execv("/proc/self/exe", arguments);
  return 127;
}

// Runs the test `testName` in a fresh child under each headroom: each must
// end with kAsExpected.
void expectFreshChildrenAsExpected(const char* testName,
                                   std::initializer_list<uint64_t> headroomsMiB) {
  for (const uint64_t headroomMiB : headroomsMiB) {
    SCOPED_TRACE(headroomMiB);
    const qv::test::ChildEnd end =
        qv::test::runInChild([&] { return runFreshChild(testName, headroomMiB); }, 120.0);
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, kAsExpected);
  }
}

TEST(OutOfMemory, ReadEndsWithStatusFreesAndTheNextReadWorks) {
#if defined(QV_UNDER_SHADOW_MEMORY_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (const char* headroom = std::getenv(kChildVariable)) {
    Bytes big = nestedSequenceFile();
    Bytes small = smallFile();
    std::fflush(nullptr);
    _exit(readUnderLimit(std::strtoull(headroom, nullptr, 10) << 20, big, small));
  }
  // Room for start-up's first reads, but far from the 100,000 items.
  expectFreshChildrenAsExpected("OutOfMemory.ReadEndsWithStatusFreesAndTheNextReadWorks",
                                {24u, 48u});
}

Bytes fileBytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

constexpr const char* kDeflatedFile =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/image_dfl.dcm";
constexpr const char* kDeflatedInstance = "1.3.6.1.4.1.5962.1.1.0.0.0.977067309.6001.0";

// The read fails; once it is freed the library holds no freed memory for
// later: the process gets 4 MiB of its own, and a small plain and a small
// deflated file are read while it holds them.
int allocateAndReadAfterFailure(uint64_t headroom, Bytes& big, Bytes& small, Bytes& deflated) {
  int application = -1;
  int bigStatus = 0;
  if (const int failed = failBigReadUnderLimit(headroom, big, &application, &bigStatus)) {
    return failed;
  }
  if (bigStatus != QV_SYSTEM_ERROR) return kBigReadOtherStatus;
  // Not one of the arena chunks the read took is kept for later reads.
  if (qv::core::keptArenaBytes() != 0) return kMemoryKept;
  constexpr std::size_t kHostBytes = 4 << 20;
  auto* host = static_cast<char*>(std::malloc(kHostBytes));
  if (host == nullptr) return kHostAllocationFailed;
  std::memset(host, 1, kHostBytes);
  if (const int failed = readAndCheck(application, small, 0x00100010, "Small^File",
                                      kSmallReadFailed, kSmallValueWrong)) {
    return failed;
  }
  if (const int failed = readAndCheck(application, deflated, 0x00080018, kDeflatedInstance,
                                      kDeflatedReadFailed, kDeflatedValueWrong)) {
    return failed;
  }
  std::free(host);
  QV_Library_Release();
  return kAsExpected;
}

TEST(OutOfMemory, AfterAFailedReadTheProcessAndTheNextReadsFindTheMemory) {
#if defined(QV_UNDER_SHADOW_MEMORY_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (const char* headroom = std::getenv(kChildVariable)) {
    // Reading 50,000 items takes about 80 MiB: twice as many fail in both.
    Bytes big = nestedSequenceFile(100000);
    Bytes small = smallFile();
    Bytes deflated = fileBytes(kDeflatedFile);
    std::fflush(nullptr);
    _exit(allocateAndReadAfterFailure(std::strtoull(headroom, nullptr, 10) << 20, big, small,
                                      deflated));
  }
  ASSERT_FALSE(fileBytes(kDeflatedFile).empty()) << kDeflatedFile;
  expectFreshChildrenAsExpected(
      "OutOfMemory.AfterAFailedReadTheProcessAndTheNextReadsFindTheMemory", {64u, 96u});
}

}  // namespace
