// The count of calls in progress, per thread, and the gate that release,
// reset and fork close (see core/library_calls.h).
//
// Entering a call adds one to the thread's counter and then reads the gate;
// closing the gate writes it and then reads every counter.  Both are
// sequentially consistent, so either the closer sees the call or the call
// sees the gate closed and steps back.
#include "core/library_calls.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

#include "core/lifecycle.h"

namespace qv::core {

struct alignas(64) CallCounter {
  std::atomic<int> depth{0};
  std::atomic<bool> inUse{false};
  CallCounter* next = nullptr;  // set before the counter is published
};

namespace {

constexpr int kOpen = 0;
constexpr int kClosed = 1;

// Every counter ever made (never freed: a thread that ends leaves its
// counter to the next thread), newest first.
std::atomic<CallCounter*> gCounters{nullptr};
// Shared by the threads that could not have one of their own (no memory).
constinit CallCounter gSharedCounter;
std::atomic<int> gGate{kOpen};
// The counter of the thread that closed the gate: its calls go through.
std::atomic<CallCounter*> gGateOwner{nullptr};
std::atomic<bool> gForkedWhileBusy{false};
// Set by the fork's prepare handler for its parent and child handlers.
bool gForkClosedGate = false;
bool gForkBusy = false;
std::atomic<bool> gForkHandlersInstalled{false};

// The thread's counter, read through a plain thread-local pointer (no
// access function); the object with the destructor is reached only once.
thread_local CallCounter* tCounterFast = nullptr;

struct ThreadCounter {
  CallCounter* counter = nullptr;
  ~ThreadCounter() {
    // Calls made by exit handlers that run after this one share a counter.
    tCounterFast = &gSharedCounter;
    if (counter != nullptr && counter != &gSharedCounter) {
      counter->inUse.store(false, std::memory_order_release);
    }
  }
};
thread_local ThreadCounter tCounter;

CallCounter* claimCounter() {
  for (CallCounter* c = gCounters.load(std::memory_order_acquire); c != nullptr; c = c->next) {
    bool expected = false;
    if (!c->inUse.load(std::memory_order_relaxed) &&
        c->inUse.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return c;
    }
  }
  auto* made = new (std::nothrow) CallCounter;
  if (made == nullptr) return &gSharedCounter;
  made->inUse.store(true, std::memory_order_relaxed);
  CallCounter* head = gCounters.load(std::memory_order_relaxed);
  do {
    made->next = head;
  } while (!gCounters.compare_exchange_weak(head, made, std::memory_order_release,
                                            std::memory_order_relaxed));
  return made;
}

CallCounter* threadCounter() {
  CallCounter* counter = tCounterFast;
  if (counter != nullptr) return counter;
  ThreadCounter& thread = tCounter;
  if (thread.counter == nullptr) thread.counter = claimCounter();
  tCounterFast = thread.counter;
  return thread.counter;
}

void waitWhileClosed() {
  for (int gate = gGate.load(std::memory_order_acquire); gate != kOpen;
       gate = gGate.load(std::memory_order_acquire)) {
    gGate.wait(gate, std::memory_order_acquire);
  }
}

// Closes the gate for `owner`, waiting while another has it closed.
void closeGateFor(CallCounter* owner) {
  int expected = kOpen;
  while (!gGate.compare_exchange_strong(expected, kClosed, std::memory_order_seq_cst)) {
    waitWhileClosed();
    expected = kOpen;
  }
  gGateOwner.store(owner, std::memory_order_relaxed);
}

bool anyOtherCallInProgress(const CallCounter* own) {
  for (CallCounter* c = gCounters.load(std::memory_order_acquire); c != nullptr; c = c->next) {
    if (c != own && c->depth.load(std::memory_order_seq_cst) > 0) return true;
  }
  return gSharedCounter.depth.load(std::memory_order_seq_cst) > 0 && own != &gSharedCounter;
}

// The fork handlers.  The prepare handler closes the gate (no new call
// begins until the fork has returned in both processes) and notes whether
// any thread is inside a call; it waits for none, so a fork never waits
// for a call that waits on the network.
void prepareFork() {
  gForkClosedGate = false;
  if (!libraryStarted() || gForkedWhileBusy.load(std::memory_order_relaxed)) return;
  CallCounter* own = threadCounter();
  closeGateFor(own);
  gForkClosedGate = true;
  gForkBusy = own->depth.load(std::memory_order_relaxed) > 0 || anyOtherCallInProgress(own);
}

void afterForkInParent() {
  if (gForkClosedGate) reopenLibrary();
}

void afterForkInChild() {
  if (!gForkClosedGate) return;
  if (gForkBusy) {
    gForkedWhileBusy.store(true, std::memory_order_relaxed);
    setLibraryStarted(false);
  }
  // Only the forking thread lives on: the other counters are free again.
  const CallCounter* own = tCounterFast;
  for (CallCounter* c = gCounters.load(std::memory_order_relaxed); c != nullptr; c = c->next) {
    if (c == own) continue;
    c->depth.store(0, std::memory_order_relaxed);
    c->inUse.store(false, std::memory_order_relaxed);
  }
  reopenLibrary();
}

}  // namespace

LibraryCall::LibraryCall() : counter_(threadCounter()) {
  // A call made from inside another call on this thread is counted already
  // and has passed the gate: only this thread writes its own counter.
  if (counter_ != &gSharedCounter) {
    const int outer = counter_->depth.load(std::memory_order_relaxed);
    if (outer > 0) {
      counter_->depth.store(outer + 1, std::memory_order_relaxed);
      return;
    }
  }
  for (;;) {
    const int outer = counter_->depth.fetch_add(1, std::memory_order_seq_cst);
    if (outer > 0 || gGate.load(std::memory_order_seq_cst) == kOpen ||
        gGateOwner.load(std::memory_order_relaxed) == counter_) {
      return;
    }
    counter_->depth.fetch_sub(1, std::memory_order_seq_cst);
    waitWhileClosed();
  }
}

LibraryCall::LibraryCall(LibraryThreadTag) : counter_(threadCounter()) {
  counter_->depth.fetch_add(1, std::memory_order_seq_cst);
}

LibraryCall::~LibraryCall() {
  if (counter_ == &gSharedCounter) {
    counter_->depth.fetch_sub(1, std::memory_order_release);
    return;
  }
  // Only its own thread changes a thread's counter: no locked instruction.
  counter_->depth.store(counter_->depth.load(std::memory_order_relaxed) - 1,
                        std::memory_order_release);
}

bool LibraryCall::started() const {
  return libraryStarted();  // cleared in a child forked while busy
}

bool closeLibraryToNewCalls() {
  CallCounter* own = threadCounter();
  if (own->depth.load(std::memory_order_relaxed) > 0) return false;
  closeGateFor(own);
  return true;
}

void waitForCallsInProgress(void (*whileWaiting)()) {
  const CallCounter* own = gGateOwner.load(std::memory_order_relaxed);
  while (anyOtherCallInProgress(own)) {
    if (whileWaiting != nullptr) whileWaiting();
    const timespec pause{0, 100 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void reopenLibrary() {
  gGateOwner.store(nullptr, std::memory_order_relaxed);
  gGate.store(kOpen, std::memory_order_seq_cst);
  gGate.notify_all();
}

bool forkedWhileBusy() {
  return gForkedWhileBusy.load(std::memory_order_relaxed);
}

void installForkHandlers() {
  if (gForkHandlersInstalled.exchange(true, std::memory_order_acq_rel)) return;
  pthread_atfork(prepareFork, afterForkInParent, afterForkInChild);
}

}  // namespace qv::core
