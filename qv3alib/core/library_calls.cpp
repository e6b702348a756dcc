// The count of calls in progress, per thread, the gate that release, reset
// and fork close, and the barrier that closing makes every thread pass (see
// core/library_calls.h).
#include "core/library_calls.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "core/lifecycle.h"
#include "core/sync.h"
#include "core/thread_exits.h"

#if defined(__SANITIZE_THREAD__)
#define QV_CALLS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_CALLS_UNDER_TSAN 1
#endif
#endif

namespace qv::core {

constinit CallGate gCallGate;
constinit CallCounter gSharedCallCounter;
constinit thread_local CallCounter* tCallCounter = nullptr;

namespace {

// Every counter ever made (never freed: a thread that ends leaves its
// counter to the next thread), newest first.
std::atomic<CallCounter*> gCounters{nullptr};
std::atomic<bool> gForkedWhileBusy{false};
// What the fork's prepare handler did, for its parent and child handlers.
struct ForkInProgress {
  bool closedGate = false;   // the fork closed the library to new calls
  bool refuseChild = false;  // the child may not use the library
  // Thread exit handlers are held back while the child may use the library.
  bool heldExits() const { return closedGate && !refuseChild; }
};
ForkInProgress gFork;

// The thread's counter is read through tCallCounter, a plain thread-local
// pointer (no access function); the object with the destructor is reached
// only once per thread.
struct ThreadCounter {
  CallCounter* counter = nullptr;
  ~ThreadCounter() {
    // Calls made by exit handlers that run after this one share a counter.
    tCallCounter = &gSharedCallCounter;
    if (counter != nullptr && counter != &gSharedCallCounter) {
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
  if (made == nullptr) return &gSharedCallCounter;
  made->inUse.store(true, std::memory_order_relaxed);
  CallCounter* head = gCounters.load(std::memory_order_relaxed);
  do {
    made->next = head;
  } while (!gCounters.compare_exchange_weak(head, made, std::memory_order_release,
                                            std::memory_order_relaxed));
  return made;
}

CallCounter* threadCounter() {
  CallCounter* counter = tCallCounter;
  if (counter != nullptr) return counter;
  ThreadCounter& thread = tCounter;
  if (thread.counter == nullptr) thread.counter = claimCounter();
  tCallCounter = thread.counter;
  return thread.counter;
}

void waitWhileClosed() {
  for (int gate = gCallGate.state.load(std::memory_order_acquire); gate != kGateOpen;
       gate = gCallGate.state.load(std::memory_order_acquire)) {
    gCallGate.state.wait(gate, std::memory_order_acquire);
  }
}

// Makes every running thread of the process pass a full memory barrier
// (a thread that is not running passes one when it is switched back in).
bool passBarrierOnEveryThread() {
#ifdef __NR_membarrier
  return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
  return false;
#endif
}

// True when passBarrierOnEveryThread works in this process: registered for
// it, and one tried.  Never under ThreadSanitizer, which does not know it.
bool registerForBarriers() {
#if defined(QV_CALLS_UNDER_TSAN) || !defined(__NR_membarrier)
  return false;
#else
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
         passBarrierOnEveryThread();
#endif
}

// Run between closing the gate and reading the depths: a call that entered
// with a plain store before the barrier has its depth seen; one that
// entered after it sees the gate closed.
void orderAgainstPlainEntries() {
  if (!gCallGate.plainEntry.load(std::memory_order_relaxed)) return;
  if (passBarrierOnEveryThread()) return;
  // The barrier worked at start-up and no longer does (a seccomp filter
  // installed since): calls enter with the add from now on.  A call that
  // entered with a plain store just before has its store in memory within
  // microseconds, long before the pause ends; the memory model does not
  // promise it, processors do it.
  gCallGate.plainEntry.store(false, std::memory_order_seq_cst);
  const timespec settle{0, 10 * 1000 * 1000};
  nanosleep(&settle, nullptr);
}

// Closes the gate for a fork, waiting while another fork has it closed
// (a fork waits for nothing long); false, closing nothing, when a release
// or reset has it closed.
bool closeGateForFork(CallCounter* owner) {
  int expected = kGateOpen;
  while (!gCallGate.state.compare_exchange_strong(expected, kGateClosedForFork,
                                                  std::memory_order_seq_cst)) {
    if (expected == kGateClosed) return false;
    gCallGate.state.wait(expected, std::memory_order_acquire);
    expected = kGateOpen;
  }
  gCallGate.owner.store(owner, std::memory_order_relaxed);
  orderAgainstPlainEntries();
  return true;
}

// Closes the gate for `owner`, waiting while another has it closed.
void closeGateFor(CallCounter* owner) {
  int expected = kGateOpen;
  while (
      !gCallGate.state.compare_exchange_strong(expected, kGateClosed, std::memory_order_seq_cst)) {
    waitWhileClosed();
    expected = kGateOpen;
  }
  gCallGate.owner.store(owner, std::memory_order_relaxed);
  orderAgainstPlainEntries();
}

bool anyOtherCallInProgress(const CallCounter* own) {
  for (CallCounter* c = gCounters.load(std::memory_order_acquire); c != nullptr; c = c->next) {
    if (c != own && c->depth.load(std::memory_order_seq_cst) > 0) return true;
  }
  return gSharedCallCounter.depth.load(std::memory_order_seq_cst) > 0 && own != &gSharedCallCounter;
}

// The fork handlers.  The prepare handler closes the gate (no new call
// begins until the fork has returned in both processes) and notes whether
// any thread is inside a call; it waits for none, so a fork never waits for
// a call that waits on the network.  Nor does it wait for a release or
// reset: one under way (the forking thread may be inside the very call it
// waits for) leaves the state half torn down, and the child is refused.
// When the child may use the library, the fork also waits out the thread
// exit handlers that hold the library's locks (see core/thread_exits.h).
void prepareFork() {
  gFork = ForkInProgress{};
  if (gForkedWhileBusy.load(std::memory_order_relaxed)) return;  // refused for good
  CallCounter* own = threadCounter();
  if (!closeGateForFork(own)) {
    gFork.refuseChild = true;
    return;
  }
  gFork.closedGate = true;
  if (own->depth.load(std::memory_order_relaxed) > 0 || anyOtherCallInProgress(own)) {
    gFork.refuseChild = true;
    return;
  }
  holdBackThreadExits();
}

void afterForkInParent() {
  if (gFork.heldExits()) letThreadExitsGo();
  if (gFork.closedGate) reopenLibrary();
}

void afterForkInChild() {
  if (!gFork.closedGate && !gFork.refuseChild) return;
  if (gFork.refuseChild) {
    gForkedWhileBusy.store(true, std::memory_order_relaxed);
    setLibraryStarted(false);
  }
  // Only the forking thread lives on: the other counters are free again.
  const CallCounter* own = tCallCounter;
  for (CallCounter* c = gCounters.load(std::memory_order_relaxed); c != nullptr; c = c->next) {
    if (c == own) continue;
    c->depth.store(0, std::memory_order_relaxed);
    c->inUse.store(false, std::memory_order_relaxed);
  }
  if (gFork.heldExits()) {
    forgetThreadExitsInChild();
    forgetOtherThreadsLockCaches();
  }
  // Closed by this fork, or by a release or reset whose thread is not here.
  reopenLibrary();
}

}  // namespace

void LibraryCall::enterCounted() {
  counter_ = threadCounter();
  for (;;) {
    outer_ = counter_->depth.fetch_add(1, std::memory_order_seq_cst);
    if (outer_ > 0 || gCallGate.state.load(std::memory_order_seq_cst) == kGateOpen ||
        gCallGate.owner.load(std::memory_order_relaxed) == counter_) {
      return;
    }
    counter_->depth.fetch_sub(1, std::memory_order_seq_cst);
    waitWhileClosed();
  }
}

void LibraryCall::waitAtClosedGate() {
  if (gCallGate.owner.load(std::memory_order_relaxed) == counter_) return;
  counter_->depth.store(outer_, std::memory_order_relaxed);  // nothing touched yet
  waitWhileClosed();
  enterCounted();
}

LibraryCall::LibraryCall(LibraryThreadTag) : counter_(threadCounter()) {
  outer_ = counter_->depth.fetch_add(1, std::memory_order_seq_cst);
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
  const CallCounter* own = gCallGate.owner.load(std::memory_order_relaxed);
  while (anyOtherCallInProgress(own)) {
    if (whileWaiting != nullptr) whileWaiting();
    const timespec pause{0, 100 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void reopenLibrary() {
  gCallGate.owner.store(nullptr, std::memory_order_relaxed);
  gCallGate.state.store(kGateOpen, std::memory_order_seq_cst);
  gCallGate.state.notify_all();
}

bool forkedWhileBusy() {
  return gForkedWhileBusy.load(std::memory_order_relaxed);
}

void prepareCallCounting() {
  // A second start-up waits here until the first has chosen: closers read
  // the choice after the started word, which start-up stores after this.
  static const bool prepared = [] {
    pthread_atfork(prepareFork, afterForkInParent, afterForkInChild);
    if (registerForBarriers()) gCallGate.plainEntry.store(true, std::memory_order_relaxed);
    return true;
  }();
  (void)prepared;
}

}  // namespace qv::core
