// Exceptions that reach an exported function (see core/escaped_exceptions.h).
#include "core/escaped_exceptions.h"

#include <exception>
#include <new>

namespace qv::core {

void noteEscapedException(const char* function) noexcept {
  // The log line is built on the stack and allocates nothing.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    QVlog_Function(function, QV_LOG_ERROR, "Unable to allocate memory");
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
