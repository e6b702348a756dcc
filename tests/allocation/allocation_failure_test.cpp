// Running out of memory at any allocation of a call: the call ends with a
// status (never a crash, an abort or an exception), what it made is freed
// with the objects it left, no lock stays held, and the same work succeeds
// again at once.  Each scenario is run with its first allocation failing,
// then its first and every later one, then its second, and so on, until it
// runs to its end without reaching the armed one.
//
// Counted are the library's own allocations (its seam in
// core/failing_allocations.h) and every operator new of this program, which
// replaces the global one (the tests link the library statically, so the
// library's containers allocate through it too).  Only this program replaces
// it: the other test programs keep the sanitizers' own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/failing_allocations.h"
#include "core/identifiers.h"
#include "core/sync.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

// Set while this program's own code runs inside a library call (the
// callbacks): its allocations are not the library's and are not counted.
thread_local int tTestCode = 0;

struct TestCode {
  TestCode() { ++tTestCode; }
  ~TestCode() { --tTestCode; }
  TestCode(const TestCode&) = delete;
  TestCode& operator=(const TestCode&) = delete;
};

void* allocate(std::size_t bytes, std::size_t alignment, bool throwing) {
  if (tTestCode == 0 && qv::core::allocationFailsForTests()) {
    if (throwing) throw std::bad_alloc();
    return nullptr;
  }
  if (bytes == 0) bytes = 1;
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(bytes);
  } else if (posix_memalign(&block, alignment, bytes) != 0) {
    block = nullptr;
  }
  if (block == nullptr && throwing) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocate(bytes, 0, true);
}
void* operator new[](std::size_t bytes) {
  return allocate(bytes, 0, true);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, 0, false);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, 0, false);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return allocate(bytes, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocate(bytes, static_cast<std::size_t>(alignment), true);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(alignment), false);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace qv::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

const char* const kSmallFile =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char* const kDirectoryFile =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/DICOMDIR";
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kStudyInstance = 0x0020000D;
constexpr uint32_t kSeriesInstance = 0x0020000E;
constexpr uint32_t kSopInstance = 0x00080018;

std::vector<uint8_t> readWhole(const char* path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path, "rb")) {
    uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0) {
      bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
  }
  return bytes;
}

// Bytes handed to the library in one block.
struct Source {
  const void* data = nullptr;
  std::size_t length = 0;
};

int readFileBlock(char*, void* user, uint32_t* length, void** data, int, int* last) {
  auto* source = static_cast<Source*>(user);
  *data = const_cast<void*>(source->data);
  *length = static_cast<uint32_t>(source->length);
  *last = 1;
  return 1;
}

int readTextBlock(int, void* user, uint32_t* length, void** data, int, int* last) {
  return readFileBlock(nullptr, user, length, data, 0, last);
}

int appendMessageBlock(int, void* user, uint32_t length, void* data, int, int) {
  const TestCode testCode;
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
  return 1;
}

int appendFileBlock(char*, void* user, uint32_t length, void* data, int, int) {
  return appendMessageBlock(0, user, length, data, 0, 0);
}

enum class Kind { File, Message, Report };

// One run of a scenario: the objects it made (freed once it ends), its
// outputs and what it reads.
struct Session {
  int application = -1;
  const std::vector<uint8_t>* file = nullptr;
  const std::vector<uint8_t>* directory = nullptr;
  struct Made {
    int id;
    Kind kind;
  };
  Made made[16] = {};
  int madeCount = 0;
  int input = -1;                   // the file object that prepare read, when it reads one
  int result = -1;                  // the object whose text is the outcome, when there is one
  std::string text;                 // an output: reserved before the run, so that it seldom grows
  ValErrObj* firstError = nullptr;  // what validation recorded
  std::string digest;               // the outcome as text, made once the run has ended

  int* keep(Kind kind) {
    made[madeCount] = {-1, kind};
    return &made[madeCount++].id;
  }
};

// The outcome of an object: its JSON text.
std::string jsonOf(int id) {
  std::string json;
  const int status = QV_Message_To_Json(id, &json, 0, appendMessageBlock);
  return status == QV_NORMAL_COMPLETION ? json : "status " + std::to_string(status);
}

int readInto(Session& session, int* fileId) {
  const int created = QV_Create_Empty_File(fileId, "read.dcm");
  if (created != QV_NORMAL_COMPLETION) return created;
  Source source{session.file->data(), session.file->size()};
  return QV_Open_File(session.application, *fileId, &source, readFileBlock);
}

int readInput(Session& session) {
  int* input = session.keep(Kind::File);
  const int status = readInto(session, input);
  session.input = *input;
  return status;
}

// A DICOMDIR describing the input file: its patient, study, series and
// image records, written out.
int directoryOf(Session& session) {
  int* dir = session.keep(Kind::File);
  int status = QV_Create_Empty_File(dir, "DICOMDIR");
  if (status != QV_NORMAL_COMPLETION) return status;
  if ((status = QV_Set_Service_Command(*dir, "DICOMDIR", 0x0001)) != QV_NORMAL_COMPLETION) {
    return status;
  }
  int entity = 0, record = 0, isLast = 0;
  char* name = nullptr;
  status = QV_Dir_Root_Entity(*dir, &entity, &record, &name, &isLast);
  if (status != QV_NORMAL_COMPLETION) return status;
  int patient = 0;
  if ((status = QV_Dir_Add_Record(*dir, entity, "DIR_REC_PATIENT", &patient)) != 1) return status;
  struct Level {
    const char* item;
    const char* type;
    uint32_t key;
  };
  const Level levels[] = {{nullptr, "PATIENT", kPatientId},
                          {"DIR_REC_STUDY", "STUDY", kStudyInstance},
                          {"DIR_REC_SERIES", "SERIES", kSeriesInstance},
                          {"DIR_REC_IMAGE", "IMAGE", kSopInstance}};
  int parent = patient;
  for (const Level& level : levels) {
    int current = parent;
    if (level.item != nullptr) {
      int lower = 0;
      status = QV_Dir_Add_Entity(*dir, parent, level.item, &lower, &current);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    char value[128] = {};
    status = QV_Get_Value_To_String(session.input, level.key, sizeof(value), value);
    if (status != QV_NORMAL_COMPLETION) return status;
    if ((status = QV_Set_Value_From_String(current, 0x00041430, level.type)) != 1) return status;
    if ((status = QV_Set_Value_From_String(current, level.key, value)) != 1) return status;
    parent = current;
  }
  if ((status = QV_Set_Value_From_String(parent, 0x00041500, "CT_SMALL")) != 1) return status;
  return QV_Write_File(*dir, 0, &session.text, appendFileBlock);
}

// A DICOMDIR file read into a DICOMDIR object (its records linked by item).
int readDirectory(Session& session) {
  int* dir = session.keep(Kind::File);
  int status = QV_Create_Empty_File(dir, "DICOMDIR");
  if (status != QV_NORMAL_COMPLETION) return status;
  if ((status = QV_Set_Service_Command(*dir, "DICOMDIR", 0x0001)) != QV_NORMAL_COMPLETION) {
    return status;
  }
  session.result = *dir;
  Source source{session.directory->data(), session.directory->size()};
  return QV_Open_File(session.application, *dir, &source, readFileBlock);
}

// A structured report of a container, a text and a code, made a message.
int smallReport(Session& session) {
  int* root = session.keep(Kind::Report);
  int status = QV_SRH_Create_SR("COMPREHENSIVE_SR", "2000", SR_SEPARATE, "18748-4", "LN",
                                "Diagnostic Imaging Report", root);
  if (status != QV_NORMAL_COMPLETION) return status;
  session.result = *root;
  if ((status = QV_Set_Value_From_String(*root, kPatientName, "Roe^Patient")) != 1) return status;
  int container = -1, item = -1;
  status = QV_SRH_Add_CONTAINER_Child(*root, SR_CONTAINS, SR_SEPARATE, nullptr, &container);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_SRH_Add_TEXT_Child(container, SR_CONTAINS, "121071", "DCM", "Finding",
                                 "No abnormality", &item);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_SRH_Add_CODE_Child(container, SR_CONTAINS, "121071", "DCM", "Finding", "17621005",
                                 "SCT", "Normal", &item);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_SR_To_Message(*root);
  // A plain message now, freed as one.
  if (status == QV_NORMAL_COMPLETION) session.made[session.madeCount - 1].kind = Kind::Message;
  return status;
}

int roundTrip(Session& session, int (*toText)(int, void*, int, MessageWriteFunction),
              int (*fromText)(int, void*, ConversionReadFunction)) {
  int status = toText(session.input, &session.text, 0, appendMessageBlock);
  if (status != QV_NORMAL_COMPLETION) return status;
  int* back = session.keep(Kind::Message);
  if ((status = QV_Open_Empty_Message(back)) != QV_NORMAL_COMPLETION) return status;
  session.result = *back;
  Source source{session.text.data(), session.text.size()};
  return fromText(*back, &source, readTextBlock);
}

int duplicateOf(Session& session, int source, int syntax, CompressionCallback compressor) {
  int* copy = session.keep(Kind::Message);
  const int status = QV_Duplicate_Message(source, copy, syntax, compressor, nullptr);
  session.result = *copy;
  return status;
}

// A scenario: `prepare` (not failing) makes what it works on, `act` is the
// work whose allocations fail one by one.  Its outcome is the object
// `result` (its JSON text), or else the text it wrote, or else its status.
struct Scenario {
  const char* name;
  bool readsInput;
  int (*act)(Session&);
  const char* service = nullptr;  // the input's service, when it needs one
  // The outcome is `result` written as a file (its links as offsets, where
  // its JSON text would show item identifiers).
  bool resultWritten = false;
};

const Scenario kScenarios[] = {
    {"read a file", false,
     [](Session& s) {
       int* file = s.keep(Kind::File);
       const int status = readInto(s, file);
       s.result = *file;
       return status;
     }},
    {"free a file", true, [](Session& s) { return QV_Free_File(&s.made[0].id); }},
    {"write a file", true,
     [](Session& s) { return QV_Write_File(s.input, 0, &s.text, appendFileBlock); }},
    {"JSON and back", true,
     [](Session& s) { return roundTrip(s, QV_Message_To_Json, QV_Json_To_Message); }},
    {"native XML and back", true,
     [](Session& s) { return roundTrip(s, QV_Message_To_XML_Native, QV_XML_Native_To_Message); }},
    {"XML and back", true,
     [](Session& s) { return roundTrip(s, QV_Message_To_XML, QV_XML_To_Message); }},
    {"validate", true, [](Session& s) { return QV_Validate_File(s.input, &s.firstError, 3); },
     "STANDARD_CT"},
    {"a DICOMDIR of a file", true, directoryOf},
    {"read a DICOMDIR", false, readDirectory, nullptr, true},
    {"a structured report", false, smallReport},
    {"duplicate", true,
     [](Session& s) { return duplicateOf(s, s.input, EXPLICIT_LITTLE_ENDIAN, nullptr); }},
    {"RLE compress and decompress", true,
     [](Session& s) {
       int status = duplicateOf(s, s.input, RLE, QV_RLE_Compressor);
       if (status != QV_NORMAL_COMPLETION) return status;
       const int compressed = s.result;
       status = QV_Register_Compression_Callbacks(compressed, nullptr, QV_RLE_Decompressor);
       if (status != QV_NORMAL_COMPLETION) return status;
       return duplicateOf(s, compressed, EXPLICIT_LITTLE_ENDIAN, nullptr);
     }},
};

// What the library holds: objects, lock records in use and bytes in use.
struct Holdings {
  int objects = 0;
  int locks = 0;
  uint64_t bytes = 0;
  bool operator==(const Holdings&) const = default;
};

std::string describe(const Holdings& h) {
  return std::to_string(h.objects) + " objects, " + std::to_string(h.locks) + " locks, " +
         std::to_string(h.bytes) + " bytes";
}

Holdings holdings() {
  Holdings h;
  qv::core::forEachObject([](void*, void* count) { ++*static_cast<int*>(count); }, &h.objects);
  h.locks = qv::core::syncStoreCounts().inUse;
  uint64_t allocated = 0, inUse = 0;
  QV_Report_Memory_Ex(&allocated, &inUse, &h.bytes);
  return h;
}

// The steps of a sweep: every allocation up to 300, then every `stride`-th.
long nextStep(long step) {
  const long dense = kUnderSanitizer ? 120 : 300;
  const long stride = kUnderSanitizer ? 23 : 7;
  return step < dense ? step + 1 : step + stride;
}

class AllocationFailure : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&application_, "ALLOCFAIL"), QV_NORMAL_COMPLETION);
    file_ = readWhole(kSmallFile);
    ASSERT_FALSE(file_.empty()) << kSmallFile;
    directory_ = readWhole(kDirectoryFile);
    ASSERT_FALSE(directory_.empty()) << kDirectoryFile;
  }
  void TearDown() override {
    qv::core::failAllocationForTests(0);
    QV_Release_Application(&application_);
    LibraryFixture::TearDown();
  }

  // Prepares a session and runs the scenario, its `nth` allocation failing
  // (0: none), and with `everyLater` every one after it; the status, or -1 when an exception
  // escaped.  *failed tells whether the armed allocation was reached.
  int run(const Scenario& scenario, Session& session, long nth, bool* failed,
          bool everyLater = false) {
    session.application = application_;
    session.file = &file_;
    session.directory = &directory_;
    session.text.reserve(4 * 1024 * 1024);
    if (scenario.readsInput && readInput(session) != QV_NORMAL_COMPLETION) return -2;
    if (scenario.service != nullptr &&
        QV_Set_Service_Command(session.input, scenario.service, 0x0001) != QV_NORMAL_COMPLETION) {
      return -2;
    }
    int status = -1;
    qv::core::failAllocationForTests(nth, everyLater);
    try {
      status = scenario.act(session);
    } catch (...) {
      status = -1;
    }
    *failed = nth > 0 && qv::core::allocationsBeforeFailureForTests() == 0;
    qv::core::failAllocationForTests(0);
    if (session.result >= 0 && scenario.resultWritten) {
      const int written = QV_Write_File(session.result, 0, &session.digest, appendFileBlock);
      if (written != QV_NORMAL_COMPLETION) session.digest = "status " + std::to_string(written);
    } else if (session.result >= 0) {
      session.digest = jsonOf(session.result);
    } else if (session.firstError != nullptr) {
      for (ValErrObj* error = session.firstError; error != nullptr;) {
        session.digest += std::to_string(error->tag) + " " + std::to_string(error->status) + ";";
        if (QV_Get_Next_Validate_Error(session.input, &error) != QV_NORMAL_COMPLETION) break;
      }
    } else {
      session.digest = session.text;
    }
    return status;
  }

  // Frees what the session made; "" or what could not be freed.
  static std::string release(Session& session) {
    std::string faults;
    for (int i = session.madeCount - 1; i >= 0; --i) {
      Session::Made& made = session.made[i];
      if (made.id <= 0) continue;  // not made (a failing call may leave 0)
      int status = 0;
      switch (made.kind) {
        case Kind::File:
          status = QV_Free_File(&made.id);
          break;
        case Kind::Message:
          status = QV_Free_Message(&made.id);
          break;
        case Kind::Report:
          status = QV_SRH_Free_SR(made.id);
          break;
      }
      if (status != QV_NORMAL_COMPLETION) faults += " free gave " + std::to_string(status);
    }
    return faults;
  }

  // From another thread, a message made, given a value and freed: it waits
  // for no lock this thread left held.
  static bool anotherThreadGetsEveryLock() {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread probe([&done] {
      int message = -1;
      if (QV_Open_Empty_Message(&message) == QV_NORMAL_COMPLETION) {
        QV_Set_Value_From_String(message, kPatientName, "Probe^Thread");
        QV_Free_Message(&message);
      }
      uint64_t allocated = 0, inUse = 0, bytes = 0;
      QV_Report_Memory_Ex(&allocated, &inUse, &bytes);
      done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      probe.detach();
      return false;
    }
    probe.join();
    return true;
  }

  int application_ = -1;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> directory_;
};

TEST_F(AllocationFailure, EveryStepEndsWithAStatusAndLeavesNothingBehind) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // The outcome without failures, twice: the second run's holdings are
    // those each failing run must come back to.
    Session reference;
    bool failed = false;
    const int expected = run(scenario, reference, 0, &failed);
    ASSERT_GT(expected, 0) << "the scenario fails without a failing allocation";
    ASSERT_EQ(release(reference), "");
    Session again;
    ASSERT_EQ(run(scenario, again, 0, &failed), expected);
    ASSERT_EQ(again.digest, reference.digest);
    ASSERT_EQ(release(again), "");
    Holdings before = holdings();
    long steps = 0;
    // Each step fails one allocation, then (as memory exhausted) every
    // allocation from that one on.
    for (long nth = 1, round = 0;; nth = round == 1 ? nextStep(nth) : nth, round ^= 1) {
      const bool exhausted = round == 1;
      ++steps;
      std::string faults;
      Session session;
      const int status = run(scenario, session, nth, &failed, exhausted);
      if (status == -1) faults += " an exception escaped;";
      if (status == -2) faults += " the input could not be read;";
      if (status == expected && session.digest != reference.digest) {
        faults += " a different outcome reported as success;";
      }
      if (!failed && status != expected) faults += " status " + std::to_string(status) + ";";
      faults += release(session);
      const Holdings after = holdings();
      if (!(after == before))
        faults += " holds " + describe(after) + " (was " + describe(before) + ");";
      if (!anotherThreadGetsEveryLock()) faults += " a lock stays held;";
      Session next;
      bool nextFailed = false;
      if (run(scenario, next, 0, &nextFailed) != expected || next.digest != reference.digest) {
        faults += " the next run differs;";
      }
      faults += release(next);
      if (!faults.empty()) {
        ADD_FAILURE() << scenario.name << ", allocation " << nth
                      << (exhausted ? " and every later one" : "") << " failing (status " << status
                      << "):" << faults;
        before = after;  // later steps are judged by what they add
      }
      if (!failed) break;
    }
    std::printf("[ sweep    ] %s: %ld steps\n", scenario.name, steps);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace qv::test
