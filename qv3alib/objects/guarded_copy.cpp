// Copies of caller memory into values, inside the library exception guard
// when ALLOW_LIBRARY_EXCEPTION_HANDLER is on.
#include <cstring>

#include "core/exception_guard.h"
#include "objects/value_store.h"
#include "qv3msg.h"

int QVI_GuardedCopy(void* destination, const void* source, uint64_t length) {
  if (length == 0) return QV_NORMAL_COMPLETION;
  if (!qv::core::exceptionGuardEnabled()) {
    std::memcpy(destination, source, length);
    return QV_NORMAL_COMPLETION;
  }
  return qv::core::runGuarded(QV_SYSTEM_ERROR, [&] {
    std::memcpy(destination, source, length);
    return static_cast<int>(QV_NORMAL_COMPLETION);
  });
}
