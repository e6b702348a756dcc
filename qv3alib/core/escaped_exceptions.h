// What an exported function does with a C++ exception that reaches it.
//
// The library runs inside other programs: no exception may leave it through
// the C interface.  Every exported function is a function-try-block whose
// handler calls one of these; the exception (almost always std::bad_alloc,
// from a container that could not grow) is logged and the call fails with
// QV_SYSTEM_ERROR ("System Error"), NULL or nothing, by its result type.
// Whatever the abandoned call had made was freed by the unwinding.
#pragma once

#include "qv3msg.h"

namespace qv::core {

// Logs the exception being handled and returns QV_SYSTEM_ERROR.  Call only
// inside a catch handler.
StatusCode statusOfEscapedException(const char* function) noexcept;

// Logs the exception being handled (functions without a status).
void noteEscapedException(const char* function) noexcept;

}  // namespace qv::core
