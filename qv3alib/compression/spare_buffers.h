// Frame-sized buffers kept warm from one frame to the next.  A frame takes
// its buffers from the spares of the thread it starts on and hands them back,
// emptied but with their memory, to the spares of the thread that ends it.
// Repeated frames then write into pages already mapped instead of faulting
// in fresh ones each time (large blocks freed go straight back to the
// kernel).  Each thread has its own spares, so there is no lock; they are
// freed when the thread ends or calls releaseAll.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qv::compression {

// Storage whose growth leaves the new bytes unwritten: codecs' queues,
// outputs and frames are always written before they are read, and a frame's
// worth of zeros per call is a cost of its own.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <typename U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
};
using UnfilledBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

template <typename Buffer>
class SpareBuffers {
 public:
  // The largest spare, empty; a new buffer when there is none.
  static Buffer take() noexcept {
    Pool& spares = pool();
    if (spares.empty()) return Buffer();
    Buffer buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
  }

  // Keeps `buffer`'s memory for the next take on this thread; only the
  // largest few are kept.
  static void giveBack(Buffer&& buffer) noexcept {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    Pool& spares = pool();
    if (spares.capacity() < kKept + 1) {
      try {
        spares.reserve(kKept + 1);
      } catch (...) {
        return;  // the buffer is simply freed
      }
    }
    const auto at = std::upper_bound(
        spares.begin(), spares.end(), buffer.capacity(),
        [](std::size_t capacity, const Buffer& spare) { return capacity < spare.capacity(); });
    spares.insert(at, std::move(buffer));  // within the reserved room: no allocation
    if (spares.size() > kKept) spares.erase(spares.begin());
  }

  // Frees this thread's spares.
  static void releaseAll() noexcept { Pool().swap(pool()); }

 private:
  using Pool = std::vector<Buffer>;
  static constexpr std::size_t kKept = 4;

  static Pool& pool() noexcept {
    thread_local Pool spares;
    return spares;
  }
};

// A spare borrowed for one scope.
template <typename Buffer>
class BorrowedBuffer {
 public:
  BorrowedBuffer() noexcept : buffer_(SpareBuffers<Buffer>::take()) {}
  ~BorrowedBuffer() { SpareBuffers<Buffer>::giveBack(std::move(buffer_)); }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;

  Buffer& operator*() noexcept { return buffer_; }
  Buffer* operator->() noexcept { return &buffer_; }

 private:
  Buffer buffer_;
};

}  // namespace qv::compression
