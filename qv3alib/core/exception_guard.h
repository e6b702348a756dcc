// The library exception handler: with ALLOW_LIBRARY_EXCEPTION_HANDLER on,
// a hardware fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) inside a guarded
// operation abandons that operation and becomes its error status instead of
// ending the process.  The fault is logged, reported to the application's
// handler (QV_Set_Library_Exception_Handler) with the Windows exception code
// it stands for, and the operation returns its fault status.
//
// The guarded operations are those that copy or parse bytes handed in from
// outside: the copies of caller memory into values (QVI_GuardedCopy), the
// decoding of one value from a stream, the network reads and writes of
// presentation data and the parsing of association PDUs.
//
// How a guard works: the work runs after sigsetjmp into a frame that the
// thread's guard record names (a small record made by the thread's first
// guard, found by the signal handler through a thread-specific key, so that
// no initial-exec thread-local storage ties the library to programs that
// link it at start-up); the signal handler only records the fault and jumps
// back, and the lines are logged after the jump.  The abandoned work's
// frames are not unwound: guarded work must not own anything that needs a
// destructor or a lock release (guarded regions take no lock).  With the
// setting off no handler is installed and the work runs as it is.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qv::core {

// Windows exception codes.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;
constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kExceptionFltDenormalOperand = 0xC000008D;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
constexpr uint32_t kExceptionFltInexactResult = 0xC000008F;
constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090;
constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
constexpr uint32_t kExceptionFltStackCheck = 0xC0000092;
constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionPrivInstruction = 0xC0000096;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionNoncontinuableException = 0xC0000025;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
constexpr uint32_t kExceptionInvalidDisposition = 0xC0000026;

// What a guard caught.
struct GuardFault {
  uint32_t code;  // Windows exception code
  int write;      // 1 when a memory access that failed was a write
  void* address;  // the instruction that faulted
};

// True when ALLOW_LIBRARY_EXCEPTION_HANDLER is on; the signal handlers are
// installed then if they are not yet (the setting may change at run time).
bool exceptionGuardEnabled();

}  // namespace qv::core

// Start-up and release steps: installs the handlers when the setting is on;
// release puts back the handlers that were there before.  The application's
// handler stays registered through both.
void QVI_InitExceptionHandling();
void QVI_ReleaseExceptionHandling();

// The name of a Windows exception code ("UKNOWN SYSTEM EXCEPTION" for any
// other code).
const char* QVI_ExceptionName(uint32_t code);
// Logs the two lines of a caught fault (error level).
void QVI_ExceptionFilter(const qv::core::GuardFault& fault);
// The application's handler's answer, or 0 when none is registered.
int QVI_CallExceptionHandler(uint32_t code);

// Runs work(context).  With the guard enabled a fault inside it is caught:
// the two lines are logged, the application's handler is called with the
// code, *fault (when given) receives what happened, and `faultStatus` is
// returned.  Otherwise work's own result is returned (and *fault, when
// given, has code 0).  Guards nest.
using GuardedWork = int (*)(void* context);
int QVI_RunGuarded(GuardedWork work, void* context, int faultStatus,
                   qv::core::GuardFault* fault = nullptr);

namespace qv::core {

// QVI_RunGuarded over any callable returning int.  Nothing in the guarded
// frames is unwound after a fault, so the callable must not own resources.
template <class Work>
int runGuarded(int faultStatus, Work&& work, GuardFault* fault = nullptr) {
  using Callable = std::remove_reference_t<Work>;
  return QVI_RunGuarded([](void* context) { return (*static_cast<Callable*>(context))(); },
                        const_cast<void*>(static_cast<const void*>(&work)), faultStatus, fault);
}

}  // namespace qv::core
