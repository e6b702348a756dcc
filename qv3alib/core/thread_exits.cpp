// The exit handlers at work, and the fork that holds them back (see
// core/thread_exits.h).
#include "core/thread_exits.h"

#include <atomic>

namespace qv::core {
namespace {

// Handlers at work, and whether a fork holds new ones back.  Each side
// writes its word and then reads the other's, sequentially consistently:
// either the fork sees the handler's count, or the handler sees the fork.
std::atomic<int> gExitsAtWork{0};
std::atomic<bool> gExitsHeld{false};

void leaveExitWork() {
  if (gExitsAtWork.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      gExitsHeld.load(std::memory_order_seq_cst)) {
    gExitsAtWork.notify_all();
  }
}

}  // namespace

ThreadExitWork::ThreadExitWork() {
  for (;;) {
    gExitsAtWork.fetch_add(1, std::memory_order_seq_cst);
    if (!gExitsHeld.load(std::memory_order_seq_cst)) return;
    leaveExitWork();
    gExitsHeld.wait(true, std::memory_order_acquire);
  }
}

ThreadExitWork::~ThreadExitWork() {
  leaveExitWork();
}

void holdBackThreadExits() {
  gExitsHeld.store(true, std::memory_order_seq_cst);
  for (int atWork = gExitsAtWork.load(std::memory_order_seq_cst); atWork != 0;
       atWork = gExitsAtWork.load(std::memory_order_seq_cst)) {
    gExitsAtWork.wait(atWork, std::memory_order_seq_cst);
  }
}

void letThreadExitsGo() {
  gExitsHeld.store(false, std::memory_order_seq_cst);
  gExitsHeld.notify_all();
}

void forgetThreadExitsInChild() {
  gExitsAtWork.store(0, std::memory_order_relaxed);
  gExitsHeld.store(false, std::memory_order_relaxed);
}

}  // namespace qv::core
