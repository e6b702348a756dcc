// Calls in progress.  Every exported function that works on the library's
// state counts itself on its thread for its whole run (LibraryCall), so that
// release and reset, before they free anything, close the library to new
// calls and wait for the calls in progress on other threads to return; and
// so that a fork knows whether another thread was inside the library.  A
// fork closes the library too, for its own run, but never waits for a
// call, a release or a reset: its child is refused instead.
//
// The count is a word of the calling thread's own (a cache line per
// thread): a call that overlaps no release, reset or fork takes no lock,
// makes no locked instruction and touches no shared line but the gate's,
// which it only reads.  A call that begins while the library is closed
// waits until it opens again, and then finds the library released (4097)
// or reset.  A call made from inside another call on the same thread (a
// callback) is never held at the gate.
//
// Entering stores the thread's new depth and then reads the gate; closing
// writes the gate and then reads every depth.  For either side to see the
// other, each needs a full barrier between its write and its read.  The
// entering side pays none: whoever closes the gate makes every running
// thread of the process pass one (membarrier, expedited), which puts the
// barrier between the store and the load of any call it overlaps.  Where
// that system call is not to be had (old kernels, sandboxes) and under
// ThreadSanitizer (which does not know it), calls enter with a sequentially
// consistent add instead, as closing reads the depths sequentially
// consistently too; which of the two is chosen once, at the first start-up.
#pragma once

#include <atomic>

namespace qv::core {

// One thread's count of the calls it is inside.  Only its thread writes
// `depth` (but for the shared counter of threads that could not have one).
struct alignas(64) CallCounter {
  std::atomic<int> depth{0};
  std::atomic<bool> inUse{false};
  // The thread's call gives the allocator's spare memory back as it ends:
  // one of its allocations failed even after the allocator had given back,
  // or it freed much while memory was short.  Only the thread touches it.
  bool shortOfMemory = false;
  CallCounter* next = nullptr;  // set before the counter is published
};

inline constexpr int kGateOpen = 0;
inline constexpr int kGateClosed = 1;  // by a release or reset
// By a fork, for the moment it takes: a release or reset waits for it; a
// fork never waits for a release or reset.
inline constexpr int kGateClosedForFork = 2;

// The gate, on a cache line that only release, reset and fork write.
struct alignas(64) CallGate {
  std::atomic<int> state{kGateOpen};
  // Calls enter with a plain store: those that close the gate make every
  // thread pass a barrier.  Set once, at the first start-up.
  std::atomic<bool> plainEntry{false};
  // The counter of the thread that closed the gate: its calls go through.
  std::atomic<CallCounter*> owner{nullptr};
};

// Gives back what the allocator keeps, at the end of a call that ran short
// of memory (core/spare_memory.cpp).
[[gnu::cold]] void giveBackAfterFailedCall(CallCounter* counter);

// For LibraryCall's inline entry only.
extern CallGate gCallGate;
// Shared by the threads that could not have a counter of their own.
extern CallCounter gSharedCallCounter;
// The thread's counter, null until its first call.
extern constinit thread_local CallCounter* tCallCounter;

// Marks the library's own threads (the echo sessions): counted for their
// whole run, never held at the gate (release stops them while it is closed).
struct LibraryThreadTag {};
inline constexpr LibraryThreadTag kLibraryThread{};

class LibraryCall {
 public:
  LibraryCall() : counter_(tCallCounter) {
    if (counter_ == nullptr || counter_ == &gSharedCallCounter ||
        !gCallGate.plainEntry.load(std::memory_order_relaxed)) {
      enterCounted();
      return;
    }
    outer_ = counter_->depth.load(std::memory_order_relaxed);
    counter_->depth.store(outer_ + 1, std::memory_order_relaxed);
    // The store stays before the load here; in the processor, the barrier
    // of whoever closes the gate orders them (see above).
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (outer_ == 0 && gCallGate.state.load(std::memory_order_acquire) != kGateOpen) {
      waitAtClosedGate();
    }
  }
  explicit LibraryCall(LibraryThreadTag);
  ~LibraryCall() {
    if (counter_ == &gSharedCallCounter) {
      counter_->depth.fetch_sub(1, std::memory_order_release);
    } else {
      if (counter_->shortOfMemory && outer_ == 0) giveBackAfterFailedCall(counter_);
      counter_->depth.store(outer_, std::memory_order_release);
    }
  }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // True when the library is started and may be used in this process: the
  // call goes on.  False in a child forked while a thread was inside the
  // library (see forkedWhileBusy).
  bool started() const;

 private:
  // Claims the thread's counter if it has none and enters with a
  // sequentially consistent add, waiting while the gate is closed.
  void enterCounted();
  // Steps back out of a closed gate and enters again once it opens.
  void waitAtClosedGate();

  CallCounter* counter_;
  int outer_ = 0;  // the depth before this call
};

// Release and reset: closes the library to new calls (waiting for another
// release, reset or fork that has closed it); false, and nothing closed,
// when the calling thread is itself inside a call.
bool closeLibraryToNewCalls();
// Waits until no other thread is inside a call, calling `whileWaiting`
// (when given) between looks.
void waitForCallsInProgress(void (*whileWaiting)());
void reopenLibrary();

// True in a child process forked while another thread (or the forking
// thread itself) was inside a library call, or while a release or reset
// was under way: the locks those calls held stay held in the child, and the
// state may be half torn down, so the library refuses every call there.
bool forkedWhileBusy();
// Registers the fork handlers and chooses how calls enter, once per process
// (start-up, before the library is marked started).
void prepareCallCounting();

}  // namespace qv::core
