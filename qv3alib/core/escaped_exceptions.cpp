// Exceptions that reach an exported function (see core/escaped_exceptions.h).
#include "core/escaped_exceptions.h"

#include <exception>
#include <new>

#include "core/library_calls.h"
#include "core/memory_internal.h"

namespace qv::core {

namespace {

// A call ended for want of memory that the allocator did not see run out
// (a container's operator new), its count gone with it: what the allocator
// keeps goes back, counted as a call of its own so that a release waits for
// it, and not while a release or reset of this thread has the library
// closed.
void giveBackAfterEscapedBadAlloc() noexcept {
  const LibraryCall call;
  if (call.started() && gCallGate.state.load(std::memory_order_acquire) == kGateOpen) {
    memory::giveBackSpareMemory();
  }
}

}  // namespace

void noteEscapedException(const char* function) noexcept {
  // The log line is built on the stack and allocates nothing.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    QVlog_Function(function, QV_LOG_ERROR, "Unable to allocate memory");
    giveBackAfterEscapedBadAlloc();
  } catch (const std::exception& caught) {
    QVlog_Function(function, QV_LOG_ERROR, "Unexpected internal error: %s", caught.what());
  } catch (...) {
    QVlog_Function(function, QV_LOG_ERROR, "Unexpected internal error");
  }
}

StatusCode statusOfEscapedException(const char* function) noexcept {
  noteEscapedException(function);
  return QV_SYSTEM_ERROR;
}

}  // namespace qv::core
