// The library exception handler: faults inside guarded operations become
// statuses and reach the application's handler; without the setting, or
// outside a guard, a fault ends the process as it would without the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/exception_guard.h"
#include "core/lifecycle.h"
#include "core/platform.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/guard_support.h"
#include "support/log_capture.h"

namespace {

using qv::test::ForbiddenPage;
using qv::test::gHandledCode;
using qv::test::gHandlerCalls;
using qv::test::recordingHandler;

using qv::core::GuardFault;
using qv::test::compiledConfiguration;
using qv::test::compiledConfigurationCallback;

// Index in the configuration's A5 array that switches the library's fault guard on (1) or off (0);
// the tests write it before start-up and clear it again in TearDown.
constexpr int kGuardSetting = ALLOW_LIBRARY_EXCEPTION_HANDLER;

// Dictionary callback for start-up that gives a record with no first entry and all buckets null;
// both are static, so the returned pointer stays valid after the call.
void* emptyDictionary() {
  static DictEntry* buckets[QV_DICTIONARY_BUCKETS] = {};
  static DictionaryRecord record{nullptr, buckets};
  return &record;
}

// The action in force for a signal, as a comparable address.
void* currentAction(int signal) {
  // With a null new action, sigaction only reads the current one.
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  // SA_SIGINFO decides which member of the handler union is in force, so the tests compare handler
  // addresses rather than flags.
  return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                             : reinterpret_cast<void*>(action.sa_handler);
}

constexpr const char* kSevereLine =
    "SEVERE SYSTEM ERROR IS REPORTED BY TARN DICOM TOOLKIT. THE APPLICATION NEEDS TO BE SHUT "
    "DOWN AND THE TOOLKIT REINITIALIZED.";

// The two lines of a caught fault: the code, its name and the access kind,
// then the address and the thread.
void expectFaultLines(const std::string& codeNameAndAccess) {
  // Exactly two lines must have been logged since LogCapture::start or the last clear.
  const auto lines = qv::test::LogCapture::messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kSevereLine);
  // Only the start and the end of the line are fixed, because the faulting address differs from
  // run to run.
  const std::string head = "SYSTEM EXCEPTION " + codeNameAndAccess + " AT ADDRESS 0x";
  EXPECT_EQ(lines[1].substr(0, head.size()), head) << lines[1];
  // The fault is reported with the id of the thread that faulted, which here is the test thread.
  const std::string tail = ", THREAD " + std::to_string(QVI_GetThreadId());
  ASSERT_GE(lines[1].size(), tail.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail) << lines[1];
  // The capture is cleared so that a later call in the same test sees only the next fault's two
  // lines.
  qv::test::LogCapture::clear();
}

// An integer division by zero the compiler cannot see or instrument.
int divideByZero() {
#if defined(__x86_64__)
  int result = 0;
  const int dividend = 1;
  const int zero = 0;
  // cltd sign-extends eax into edx, then idivl divides edx:eax by a register holding zero, which
  // traps as SIGFPE. In inline assembly, the compiler can neither fold the division away nor add
  // its own check.
  asm volatile("cltd\n\tidivl %2" : "=a"(result) : "a"(dividend), "r"(zero) : "edx", "cc");
  return result;
#else
  // Integer division by zero does not trap on every architecture, so the signal is raised
  // directly.
  raise(SIGFPE);
  return 0;
#endif
}

// Runs `body` in a child process and reports how the child ended.
template <class Body>
int statusOfChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    // The child's end is judged by its status; a sanitizer's report of the
    // fault is noise here.
    const int quiet = open("/dev/null", O_WRONLY);
    // Standard error of the child only is pointed at /dev/null; the parent's output is untouched.
    if (quiet >= 0) dup2(quiet, 2);
    body();
    // _exit ends the child without running the parent's atexit handlers or flushing the stdio
    // buffers it inherited.
    _exit(0);
  }
  int status = 0;
  // The raw wait status is returned undecoded, for expectDiedOfSegv.
  waitpid(child, &status, 0);
  return status;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_UNDER_FAULT_REPORTING_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_UNDER_FAULT_REPORTING_SANITIZER 1
#endif
#endif

// The child died of SIGSEGV, as it would without the library.  Under
// AddressSanitizer or ThreadSanitizer the sanitizer's own handler reports
// the fault and exits instead.
void expectDiedOfSegv(int status) {
#if defined(QV_UNDER_FAULT_REPORTING_SANITIZER)
  // Either outcome passes: killed by SIGSEGV, or the sanitizer's nonzero exit.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << status;
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
}

class ExceptionGuard : public ::testing::Test {
 protected:
  // The setting, the application handler and the handler counters are process globals shared by
  // all tests, so each is reset here whatever the test did.
  void TearDown() override {
    if (qv::core::libraryStarted()) QV_Library_Release();
    compiledConfiguration().record.A5[kGuardSetting] = 0;
    QV_Release_Library_Exception_Handler();
    gHandledCode = 0;
    gHandlerCalls = 0;
  }
  static void start(bool guardOn) {
    // Written before QV_Library_Initialization so that start-up sees it; the handlers test shows
    // they are installed at start only when this is 1.
    compiledConfiguration().record.A5[kGuardSetting] = guardOn ? 1 : 0;
    ASSERT_EQ(QV_Library_Initialization(compiledConfigurationCallback, emptyDictionary, nullptr),
              QV_NORMAL_COMPLETION);
    // Started after initialization, so expectFaultLines counts only lines logged by the test's own
    // operations.
    qv::test::LogCapture::start();
  }
  // Appends the bytes at `source` as a value of a new attribute.
  static int appendFrom(const void* source, TagObj** nodeOut = nullptr) {
    int id = -1;
    if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) return -1;
    MsgObj* object = QVI_FindMsgObj(id);
    TagObj* node = nullptr;
    if (QVI_newTag(object, 0x00100010, LO, 1, 1, &node) != QV_NORMAL_COMPLETION) return -1;
    if (nodeOut != nullptr) *nodeOut = node;
    // Copies 16 bytes from source; with a ForbiddenPage, this copy is where the fault occurs
    // inside the library.
    return QVI_AppendValue(object, node, source, 16, 0, 100, 0, nullptr);
  }
};

// Each listed code must map to its name; 0 and an unlisted code both fall back to the same default
// string.
TEST(ExceptionNames, EveryCodeHasItsWindowsName) {
  const struct {
    uint32_t code;
    const char* name;
  } rows[] = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},
      {0x80000004, "EXCEPTION_SINGLE_STEP"},
      {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
      {0, "UKNOWN SYSTEM EXCEPTION"},
      {0xC0000001, "UKNOWN SYSTEM EXCEPTION"},
  };
  for (const auto& row : rows) EXPECT_STREQ(QVI_ExceptionName(row.code), row.name) << row.code;
}

TEST_F(ExceptionGuard, CopyFromUnreadableMemoryGivesSystemErrorAndCallsTheHandler) {
  start(true);
  ASSERT_EQ(QV_Set_Library_Exception_Handler(recordingHandler), QV_NORMAL_COMPLETION);
  ForbiddenPage page;
  TagObj* node = nullptr;
  // The read fault inside the library's guarded copy becomes QV_SYSTEM_ERROR instead of ending the
  // process.
  EXPECT_EQ(appendFrom(page.bytes(), &node), QV_SYSTEM_ERROR);
  expectFaultLines("C0000005 (EXCEPTION_ACCESS_VIOLATION - READ)");
  // The application handler is called once with the access-violation code.
  EXPECT_EQ(gHandledCode.load(), 0xC0000005u);
  EXPECT_EQ(gHandlerCalls.load(), 1);
  ASSERT_NE(node, nullptr);
  // The fault struck before the value was linked, so the attribute is left with no values.
  EXPECT_EQ(node->count, 0);  // nothing was linked
  EXPECT_EQ(node->head, nullptr);

  // The guard reports a read; good bytes are copied as ever.
  GuardFault fault{};
  char target[16];
  const auto copyForbidden = [&] {
    std::memcpy(target, page.bytes(), sizeof target);
    return static_cast<int>(QV_NORMAL_COMPLETION);
  };
  // runGuarded(fallback, work, &fault) returns the fallback when work faults and fills fault with
  // the code, the access kind and the address.
  EXPECT_EQ(qv::core::runGuarded(QV_SYSTEM_ERROR, copyForbidden, &fault), QV_SYSTEM_ERROR);
  EXPECT_EQ(fault.code, 0xC0000005u);
  EXPECT_EQ(fault.write, 0);
  EXPECT_NE(fault.address, nullptr);
  const char good[16] = "fifteen letters";
  // After a caught fault, the library still appends from readable memory.
  EXPECT_EQ(appendFrom(good), QV_NORMAL_COMPLETION);
}

TEST_F(ExceptionGuard, WriteFaultAndDivisionByZeroAreReportedWithTheirCodes) {
  start(true);
  QV_Set_Library_Exception_Handler(recordingHandler);
  ForbiddenPage page;
  GuardFault fault{};
  // A fallback other than QV_SYSTEM_ERROR shows that runGuarded returns whatever fallback it was
  // given.
  EXPECT_EQ(qv::core::runGuarded(
                -1993,
                [&] {
                  *reinterpret_cast<volatile unsigned char*>(page.bytes() + 8) = 1;
                  return 0;
                },
                &fault),
            -1993);
  EXPECT_EQ(fault.code, 0xC0000005u);
  EXPECT_EQ(fault.write, 1);
  expectFaultLines("C0000005 (EXCEPTION_ACCESS_VIOLATION - WRITE)");

  EXPECT_EQ(qv::core::runGuarded(
                QV_SYSTEM_ERROR, [] { return divideByZero(); }, &fault),
            QV_SYSTEM_ERROR);
  EXPECT_EQ(fault.code, 0xC0000094u);
  EXPECT_EQ(fault.write, 0);
  // A division fault is logged with the access kind READ, matching fault.write being 0.
  expectFaultLines("C0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO - READ)");
  EXPECT_EQ(gHandledCode.load(), 0xC0000094u);
  // Two calls: runGuarded itself reaches the handler, for the write fault and for the division.
  EXPECT_EQ(gHandlerCalls.load(), 2);

  // Work that does not fault gives its own result.
  EXPECT_EQ(qv::core::runGuarded(
                QV_SYSTEM_ERROR, [] { return 42; }, &fault),
            42);
  // The earlier division fault left 0xC0000094 in fault, so a clean run must reset the code to 0.
  EXPECT_EQ(fault.code, 0u);
}

TEST_F(ExceptionGuard, GuardsNestAndServeEachThreadOnItsOwn) {
  start(true);
  ForbiddenPage page;
  const auto readForbidden = [&] {
    return static_cast<int>(*reinterpret_cast<volatile unsigned char*>(page.bytes()));
  };
  int innerResult = 0;
  // The inner guard catches the first read and returns -1. Control then returns to the outer
  // lambda, whose own faulting read is caught by the outer guard, giving -2.
  const int outerResult = qv::core::runGuarded(-2, [&] {
    innerResult = qv::core::runGuarded(-1, readForbidden);
    return readForbidden();  // the outer guard catches this one
  });
  EXPECT_EQ(innerResult, -1);
  EXPECT_EQ(outerResult, -2);

  std::vector<std::thread> threads;
  std::atomic<int> caught{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each of the 8 threads faults 200 times, and every fault must be caught in its own
        // thread, for 1600 in all.
        if (qv::core::runGuarded(-3, readForbidden) == -3) ++caught;
        // A clean call after each fault must still return its own result. If it does not, the
        // thread stops early and caught falls short of 1600.
        if (qv::core::runGuarded(-3, [] { return 7; }) != 7) return;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(caught.load(), 8 * 200);
}

TEST_F(ExceptionGuard, ResetKeepsTheHandlerAndReleasingItStopsTheCalls) {
  start(true);
  QV_Set_Library_Exception_Handler(recordingHandler);
  // The handler set before the reset must still be called after it.
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  qv::test::LogCapture::start();
  ForbiddenPage page;
  EXPECT_EQ(appendFrom(page.bytes()), QV_SYSTEM_ERROR);
  EXPECT_EQ(gHandlerCalls.load(), 1);
  expectFaultLines("C0000005 (EXCEPTION_ACCESS_VIOLATION - READ)");
  ASSERT_EQ(QV_Release_Library_Exception_Handler(), QV_NORMAL_COMPLETION);
  // Once the handler is released, faults are still caught and logged, but the call count stays at
  // 1.
  EXPECT_EQ(appendFrom(page.bytes()), QV_SYSTEM_ERROR);
  EXPECT_EQ(gHandlerCalls.load(), 1);
  expectFaultLines("C0000005 (EXCEPTION_ACCESS_VIOLATION - READ)");
  // With no handler set, QVI_CallExceptionHandler returns 0.
  EXPECT_EQ(QVI_CallExceptionHandler(0xC0000005), 0);
}

TEST_F(ExceptionGuard, HandlersAreInstalledOnlyWithTheSettingAndRestoredOnRelease) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  void* before[4];
  // The actions in force before any start, to compare against after each start and release.
  for (int i = 0; i < 4; ++i) before[i] = currentAction(signals[i]);

  start(false);
  // With the setting off, start-up leaves all four signal actions as they were.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(currentAction(signals[i]), before[i]) << signals[i];
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);

  start(true);
  for (int i = 0; i < 4; ++i) EXPECT_NE(currentAction(signals[i]), before[i]) << signals[i];
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  // Release puts back exactly the earlier actions.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(currentAction(signals[i]), before[i]) << signals[i];

  // Switched on while the library runs: the first guarded operation installs them.
  start(false);
  // Turning the setting on in the running configuration is honoured: the next guarded operation
  // installs the handlers, and release still restores the earlier actions.
  qv::core::activeConfig()->A5[kGuardSetting] = 1;
  ForbiddenPage page;
  EXPECT_EQ(appendFrom(page.bytes()), QV_SYSTEM_ERROR);
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(currentAction(signals[i]), before[i]) << signals[i];
}

TEST_F(ExceptionGuard, WithoutTheSettingAFaultEndsTheProcess) {
  start(false);
  ForbiddenPage page;
  // The fault happens in a child, so the test process survives the uncaught SIGSEGV.
  expectDiedOfSegv(statusOfChild([&] { appendFrom(page.bytes()); }));
}

TEST_F(ExceptionGuard, OutsideAGuardAFaultEndsTheProcessEvenWithTheSetting) {
  start(true);
  ForbiddenPage page;
  // The read happens outside runGuarded, so the installed handler does not turn it into a status.
  expectDiedOfSegv(
      statusOfChild([&] { (void)*reinterpret_cast<volatile unsigned char*>(page.bytes()); }));
}

}  // namespace
