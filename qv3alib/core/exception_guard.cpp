// The library exception handler: the signal handlers behind the guards, the
// guard itself, the names of the exception codes and the registration of the
// application's handler.
#include "core/exception_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/platform.h"
#include "qv3msg.h"

namespace {

using qv::core::GuardFault;

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kGuardedSignalCount = 4;

// One active guard of a thread; guards of one thread nest through `outer`.
struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* outer;
};

// A thread's guards: the innermost one, and what the signal handler
// recorded of the last fault it caught.  The signal mask of the faulting
// code is restored after the jump: a handler that wraps ours (a
// sanitizer's, an application's) may have blocked signals for its
// duration, and the jump leaves that mask behind.
struct ThreadGuards {
  GuardFrame* innermost;
  GuardFault caught;
  sigset_t maskAtFault;
  bool maskKnown;
};

// The calling thread's record, made by its first guard.  The guards reach
// it through a thread-local pointer; the signal handler through a
// thread-specific key instead, since the first touch of a thread-local
// variable of a library loaded with dlopen may allocate, which a signal
// handler must not do (reading a key's value is a plain load in the C
// library).  The record is freed when its thread ends.
thread_local ThreadGuards* tGuards = nullptr;
pthread_key_t gGuardsKey;
bool gGuardsKeyMade = false;  // under gInstallLock, before any handler is installed

void freeThreadGuards(void* record) {
  tGuards = nullptr;
  std::free(record);
}

ThreadGuards* threadGuards() {
  if (tGuards != nullptr) return tGuards;
  auto* record = static_cast<ThreadGuards*>(std::calloc(1, sizeof(ThreadGuards)));
  if (record == nullptr) return nullptr;
  if (pthread_setspecific(gGuardsKey, record) != 0) {
    std::free(record);
    return nullptr;
  }
  tGuards = record;
  return record;
}

// The application's handler: a process-wide word that survives reset and
// may be set before start-up.
std::atomic<LibraryExceptionHandler> gApplicationHandler{nullptr};

// The handlers installed by the library and those they replaced.
std::mutex gInstallLock;
std::atomic<bool> gInstalled{false};
struct sigaction gPrevious[kGuardedSignalCount];

int signalIndex(int signal) {
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (kGuardedSignals[i] == signal) return i;
  }
  return -1;
}

uint32_t exceptionCode(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return qv::core::kExceptionAccessViolation;
    case SIGBUS:
      return code == BUS_ADRALN ? qv::core::kExceptionDatatypeMisalignment
                                : qv::core::kExceptionInPageError;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return qv::core::kExceptionIntDivideByZero;
        case FPE_INTOVF:
          return qv::core::kExceptionIntOverflow;
        case FPE_FLTDIV:
          return qv::core::kExceptionFltDivideByZero;
        case FPE_FLTOVF:
          return qv::core::kExceptionFltOverflow;
        case FPE_FLTUND:
          return qv::core::kExceptionFltUnderflow;
        case FPE_FLTRES:
          return qv::core::kExceptionFltInexactResult;
        case FPE_FLTSUB:
          return qv::core::kExceptionArrayBoundsExceeded;
        default:
          return qv::core::kExceptionFltInvalidOperation;
      }
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? qv::core::kExceptionPrivInstruction
                                                      : qv::core::kExceptionIllegalInstruction;
    default:
      return 0;
  }
}

// A fault outside any guard goes to whatever handled the signal before the
// library, or ends the process as the default action would.
void forwardFault(int signal, siginfo_t* info, void* context) {
  const int index = signalIndex(signal);
  if (index >= 0) {
    const struct sigaction& previous = gPrevious[index];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
      return;
    }
  }
  // Default action: a fault of the hardware strikes again when the
  // instruction is retried; a signal that was sent is raised once more.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

// Records the fault and jumps back to the guard; async-signal-safe.
void onFault(int signal, siginfo_t* info, void* context) {
  auto* guards = static_cast<ThreadGuards*>(pthread_getspecific(gGuardsKey));
  GuardFrame* frame = guards != nullptr ? guards->innermost : nullptr;
  if (frame == nullptr) {
    forwardFault(signal, info, context);
    return;
  }
  GuardFault& caught = guards->caught;
  caught.code = exceptionCode(signal, info != nullptr ? info->si_code : 0);
  caught.write = 0;
  caught.address = info != nullptr ? info->si_addr : nullptr;
  guards->maskKnown = context != nullptr;
  if (context != nullptr) guards->maskAtFault = static_cast<ucontext_t*>(context)->uc_sigmask;
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    caught.address = reinterpret_cast<void*>(machine->gregs[REG_RIP]);
    // Bit 1 of the page-fault error code: the access was a write.
    if (signal == SIGSEGV && (machine->gregs[REG_ERR] & 2) != 0) caught.write = 1;
  }
#endif
  guards->innermost = frame->outer;
  siglongjmp(frame->jump, 1);
}

bool installHandlers() {
  if (gInstalled.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (gInstalled.load(std::memory_order_relaxed)) return true;
  // The key outlives every installation: a thread's record stays with it.
  if (!gGuardsKeyMade) {
    if (pthread_key_create(&gGuardsKey, freeThreadGuards) != 0) return false;
    gGuardsKeyMade = true;
  }
  struct sigaction action {};
  action.sa_sigaction = onFault;
  // SA_NODEFER: the jump out of the handler leaves the signal unblocked
  // without a mask restore in every guard.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (sigaction(kGuardedSignals[i], &action, &gPrevious[i]) != 0) {
      for (int j = 0; j < i; ++j) sigaction(kGuardedSignals[j], &gPrevious[j], nullptr);
      return false;
    }
  }
  gInstalled.store(true, std::memory_order_release);
  return true;
}

void removeHandlers() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (!gInstalled.load(std::memory_order_relaxed)) return;
  bool allOurs = true;
  for (int signal : kGuardedSignals) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != onFault) allOurs = false;
  }
  // Someone installed a handler over ours and may chain to it: leave ours
  // in place (it forwards every fault outside a guard).
  if (!allOurs) return;
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    sigaction(kGuardedSignals[i], &gPrevious[i], nullptr);
  }
  gInstalled.store(false, std::memory_order_release);
}

struct ExceptionNameRow {
  uint32_t code;
  const char* name;
};
constexpr ExceptionNameRow kExceptionNames[] = {
    {qv::core::kExceptionAccessViolation, "EXCEPTION_ACCESS_VIOLATION"},
    {qv::core::kExceptionDatatypeMisalignment, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {qv::core::kExceptionBreakpoint, "EXCEPTION_BREAKPOINT"},
    {qv::core::kExceptionSingleStep, "EXCEPTION_SINGLE_STEP"},
    {qv::core::kExceptionArrayBoundsExceeded, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {qv::core::kExceptionFltDenormalOperand, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {qv::core::kExceptionFltDivideByZero, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {qv::core::kExceptionFltInexactResult, "EXCEPTION_FLT_INEXACT_RESULT"},
    {qv::core::kExceptionFltInvalidOperation, "EXCEPTION_FLT_INVALID_OPERATION"},
    {qv::core::kExceptionFltOverflow, "EXCEPTION_FLT_OVERFLOW"},
    {qv::core::kExceptionFltStackCheck, "EXCEPTION_FLT_STACK_CHECK"},
    {qv::core::kExceptionFltUnderflow, "EXCEPTION_FLT_UNDERFLOW"},
    {qv::core::kExceptionIntDivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {qv::core::kExceptionIntOverflow, "EXCEPTION_INT_OVERFLOW"},
    {qv::core::kExceptionPrivInstruction, "EXCEPTION_PRIV_INSTRUCTION"},
    {qv::core::kExceptionInPageError, "EXCEPTION_IN_PAGE_ERROR"},
    {qv::core::kExceptionIllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {qv::core::kExceptionNoncontinuableException, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {qv::core::kExceptionStackOverflow, "EXCEPTION_STACK_OVERFLOW"},
    {qv::core::kExceptionInvalidDisposition, "EXCEPTION_INVALID_DISPOSITION"},
};

}  // namespace

namespace qv::core {

bool exceptionGuardEnabled() {
  if (!boolSetting(BoolSetting::ALLOW_LIBRARY_EXCEPTION_HANDLER)) return false;
  return installHandlers();
}

}  // namespace qv::core

void QVI_InitExceptionHandling() {
  if (qv::core::boolSetting(qv::core::BoolSetting::ALLOW_LIBRARY_EXCEPTION_HANDLER)) {
    installHandlers();
  }
}

void QVI_ReleaseExceptionHandling() {
  removeHandlers();
}

const char* QVI_ExceptionName(uint32_t code) {
  for (const ExceptionNameRow& row : kExceptionNames) {
    if (row.code == code) return row.name;
  }
  return "UKNOWN SYSTEM EXCEPTION";
}

void QVI_ExceptionFilter(const GuardFault& fault) {
  QVlog(QV_LOG_ERROR,
        "SEVERE SYSTEM ERROR IS REPORTED BY TARN DICOM TOOLKIT. THE APPLICATION NEEDS TO BE SHUT "
        "DOWN AND THE TOOLKIT REINITIALIZED.");
  QVlog(QV_LOG_ERROR, "SYSTEM EXCEPTION %X (%s - %s) AT ADDRESS %p, THREAD %d",
        static_cast<unsigned>(fault.code), QVI_ExceptionName(fault.code),
        fault.write == 1 ? "WRITE" : "READ", fault.address, static_cast<int>(QVI_GetThreadId()));
}

int QVI_CallExceptionHandler(uint32_t code) {
  const LibraryExceptionHandler handler = gApplicationHandler.load();
  return handler != nullptr ? handler(code) : 0;
}

int QVI_RunGuarded(GuardedWork work, void* context, int faultStatus, GuardFault* faultOut) {
  if (faultOut != nullptr) *faultOut = GuardFault{};
  if (!qv::core::exceptionGuardEnabled()) return work(context);
  ThreadGuards* guards = threadGuards();
  if (guards == nullptr) return work(context);
  GuardFrame frame;
  frame.outer = guards->innermost;
  // No signal mask is saved here (a system call per guard): the handler
  // records the mask of the faulting code and it is put back after a fault.
  if (sigsetjmp(frame.jump, 0) == 0) {
    guards->innermost = &frame;
    int result = 0;
    try {
      result = work(context);
    } catch (...) {
      guards->innermost = frame.outer;
      throw;
    }
    guards->innermost = frame.outer;
    return result;
  }
  // Back from the handler, which has already made the outer guard current.
  if (guards->maskKnown) pthread_sigmask(SIG_SETMASK, &guards->maskAtFault, nullptr);
  const GuardFault fault = guards->caught;
  QVI_ExceptionFilter(fault);
  QVI_CallExceptionHandler(fault.code);
  if (faultOut != nullptr) *faultOut = fault;
  return faultStatus;
}

extern "C" QV_EXPORT StatusCode
QV_Set_Library_Exception_Handler(LibraryExceptionHandler handler) try {
  gApplicationHandler.store(handler);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Release_Library_Exception_Handler(void) try {
  gApplicationHandler.store(nullptr);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
