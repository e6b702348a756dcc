// The memory log: a ring of the most recent lines, LOG_MEMORY_SIZE slots of
// 512 bytes taken when the first Memory line is stored after a start.
//
// The ring comes from the plain heap, not the pools: a line may be logged
// by pool code that holds a pool lock, and the log lock is the innermost.
// The block is allocated before S.logSemaphore is taken and installed under
// it.  The slots and positions live outside S; the mark that says the ring
// must be (re)allocated lives in S, so a reset starts a new ring.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log_store.h"
#include "core/state.h"
#include "core/sync.h"

using qv::core::S;

namespace qv::core {
namespace {

// Guarded by S.logSemaphore.
char* gRing = nullptr;
std::size_t gSlots = 0;
long gNewest = -1;  // -1: emptied (or never stored)
long gOldest = 0;
uint64_t gStored = 0;  // lines stored since the ring was installed

std::atomic<bool> gAllocationFails{false};

char* slot(long index) {
  return gRing + static_cast<std::size_t>(index) * kMemoryLogSlotBytes;
}

void storeLocked(const char* line) {
  const long slots = static_cast<long>(gSlots);
  if (gNewest < 0) {
    gNewest = 0;
    gOldest = 0;
  } else {
    gNewest = (gNewest + 1) % slots;
    if (gNewest == gOldest) gOldest = (gOldest + 1) % slots;
  }
  char* target = slot(gNewest);
  const std::size_t length = std::min(std::strlen(line), kMemoryLogSlotBytes - 1);
  std::memcpy(target, line, length);
  target[length] = '\0';
  ++gStored;
}

long countLocked() {
  if (gNewest < 0) return 0;
  const long slots = static_cast<long>(gSlots);
  return (gNewest - gOldest + slots) % slots + 1;
}

// Slots to allocate: LOG_MEMORY_SIZE, at least 1 (the setting itself is
// corrected), at most kMaxMemoryLogSlots.
std::size_t ringSlots() {
  ConfigStructure* config = activeConfig();
  if (config == nullptr) return 1;
  int& setting = config->A3[static_cast<int>(IntSetting::LOG_MEMORY_SIZE)];
  if (setting < 1) setting = 1;
  return std::min(static_cast<std::size_t>(setting), kMaxMemoryLogSlots);
}

}  // namespace

void setMemoryLogAllocationFailsForTests(bool fails) {
  gAllocationFails.store(fails);
}

}  // namespace qv::core

int QVI_MemoryLogAppend(const char* line) {
  using namespace qv::core;
  std::size_t slots = 0;
  {
    LockGuard guard(S.logSemaphore);
    if (S.memoryLogReallocationPending == 0) {
      storeLocked(line);
      return kLogDone;
    }
    slots = ringSlots();
  }
  char* block = nullptr;
  if (!gAllocationFails.load()) {
    block = static_cast<char*>(std::calloc(slots, kMemoryLogSlotBytes));
  }
  char* unused = nullptr;
  {
    LockGuard guard(S.logSemaphore);
    if (block == nullptr) {
      QVI_WriteLogFileDirect("!!!!! UNABLE TO ACQUIRE MEMORY FOR LOG !!!");
      QVI_WriteLogFileDirect(line);
      return kLogNoMemory;
    }
    if (S.memoryLogReallocationPending != 0) {
      // The ring of an earlier start (if any) goes; nothing can read it now.
      unused = gRing;
      gRing = block;
      gSlots = slots;
      gNewest = -1;
      gOldest = 0;
      gStored = 0;
      S.memoryLogReallocationPending = 0;
    } else {
      unused = block;  // another thread installed a ring meanwhile
    }
    storeLocked(line);
  }
  std::free(unused);
  return kLogDone;
}

extern "C" QV_EXPORT StatusCode QV_MemoryLog_To_Function(int clear,
                                                         MemoryLogReadFunction function) try {
  const qv::core::LibraryCall libraryCall;
  using namespace qv::core;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (function == nullptr) return QV_NULL_POINTER_PARAMETER;
  std::unique_ptr<char[]> copy;
  long count = 0;
  uint64_t storedAtCopy = 0;
  {
    // Copy the lines out under the lock; the function is called without it,
    // so it may log (even into this ring) and may take its time.
    LockGuard guard(S.logSemaphore);
    if (S.memoryLogReallocationPending != 0 || gNewest < 0) return QV_LOG_EMPTY;
    count = countLocked();
    copy.reset(new (std::nothrow) char[static_cast<std::size_t>(count) * kMemoryLogSlotBytes]);
    if (!copy) return QV_SYSTEM_ERROR;
    for (long i = 0; i < count; ++i) {
      const long index = (gOldest + i) % static_cast<long>(gSlots);
      std::memcpy(copy.get() + static_cast<std::size_t>(i) * kMemoryLogSlotBytes, slot(index),
                  kMemoryLogSlotBytes);
    }
    storedAtCopy = gStored;
  }
  for (long i = 0; i < count; ++i) {
    const char* line = copy.get() + static_cast<std::size_t>(i) * kMemoryLogSlotBytes;
    if (function(line, i == 0 ? 1 : 0, i == count - 1 ? 1 : 0) != 1) {
      return QV_CALLBACK_CANNOT_COMPLY;
    }
  }
  if (clear != 0) {
    // Only the lines handed over go; lines stored meanwhile stay.
    LockGuard guard(S.logSemaphore);
    if (S.memoryLogReallocationPending == 0 && gNewest >= 0) {
      const uint64_t newer = gStored - storedAtCopy;
      if (newer == 0) {
        gNewest = -1;
      } else if (newer < static_cast<uint64_t>(countLocked())) {
        const long slots = static_cast<long>(gSlots);
        gOldest = (gNewest - static_cast<long>(newer) + 1 + slots) % slots;
      }
    }
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
