// A lock in one 32-bit word, for records that keep it on the cache line of
// the data it guards: taking it touches no other line.  For sections of a
// few pointer moves: a waiter spins briefly, then sleeps on the word (a
// futex) until the holder wakes it.  Not recursive.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::core {

class WordLock {
 public:
  void lock() {
    uint32_t expected = kFree;
    if (word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return;
    }
    lockSlowly();
  }

  void unlock() {
    if (word_.exchange(kFree, std::memory_order_release) == kWaitedFor) word_.notify_one();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kWaitedFor = 2;  // held, and a thread may sleep on it

  void lockSlowly() {
    for (int spin = 0; spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      uint32_t expected = kFree;
      if (word_.load(std::memory_order_relaxed) == kFree &&
          word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
    }
    while (word_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
      word_.wait(kWaitedFor, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> word_{kFree};
};

}  // namespace qv::core
