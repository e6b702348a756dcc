// An outside library that only some calls need, opened by its soname on the
// first of them and bound by name: a program that never makes such a call
// never loads it.  Each user keeps one slot per library, constant-initialised
// (loading our library runs no code for it), and a function that binds the
// entry points it uses into a table.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "qv3msg.h"

namespace qv::core {

// One library: its file, the table bound from it (published once whole),
// and the lock under which a first call opens it.
template <class Functions>
struct OutsideLibrarySlot {
  const char* debianFile;
  const char* testFile;  // a test's file instead, or nullptr
  std::mutex opening;
  Functions table;
  std::atomic<const Functions*> bound{nullptr};
};

// Binds entry points by name; the first name missing is logged ("Failed to
// map '%s' call, error %d: %s") and fails every later one.
class OutsideBinder {
 public:
  explicit OutsideBinder(void* handle) : handle_(handle) {}
  template <class Slot>
  OutsideBinder& operator()(const char* name, Slot* slot) {
    if (!complete_) return *this;
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
      const char* text = dlerror();
      QVlog(QV_LOG_ERROR, "Failed to map '%s' call, error %d: %s", name, 0,
            text != nullptr ? text : "symbol not found");
      complete_ = false;
      return *this;
    }
    *slot = reinterpret_cast<Slot>(address);
    return *this;
  }
  bool complete() const { return complete_; }

 private:
  void* handle_;
  bool complete_ = true;
};

// The slot's bound table, the library opened and bound by `bindAll` on the
// first call; nullptr when it cannot be opened ("Failed to load '%s'
// library, error %d: %s") or lacks an entry point.  A failed call is tried
// again by the next one.  Safe on any thread.
template <class Functions>
const Functions* openOutsideLibrary(OutsideLibrarySlot<Functions>& slot,
                                    bool (*bindAll)(void*, Functions&)) {
  if (const Functions* table = slot.bound.load(std::memory_order_acquire)) return table;
  std::lock_guard<std::mutex> guard(slot.opening);
  if (const Functions* table = slot.bound.load(std::memory_order_acquire)) return table;
  const char* file = slot.testFile != nullptr ? slot.testFile : slot.debianFile;
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    QVlog(QV_LOG_ERROR, "Failed to load '%s' library, error %d: %s", file, 0,
          text != nullptr ? text : "unknown error");
    return nullptr;
  }
  Functions table;
  if (!bindAll(handle, table)) {
    dlclose(handle);
    return nullptr;
  }
  // Stays loaded for the life of the process, as the other outside
  // libraries do.
  slot.table = table;
  slot.bound.store(&slot.table, std::memory_order_release);
  return &slot.table;
}

// Points the slot at another file (nullptr: Debian's again) and makes the
// next call open it anew; a library bound before stays loaded.
template <class Functions>
void pointOutsideLibraryAt(OutsideLibrarySlot<Functions>& slot, const char* fileName) {
  std::lock_guard<std::mutex> guard(slot.opening);
  slot.testFile = fileName;
  slot.bound.store(nullptr, std::memory_order_release);
}

}  // namespace qv::core
