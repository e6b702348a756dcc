// Threads' exit handlers that take the library's locks, held back by a fork
// (thread_exits.cpp).
//
// A thread that used the library gives its caches back when it ends (pool
// elements, lock records), from exit handlers that take internal locks
// outside any library call.  A fork copies those locks as they are: one
// held by an ending thread would stay held for ever in the child.  So a
// fork waits until no such handler runs and holds new ones back until it
// has returned.  The handlers never wait for anything else (a release in
// progress, a call): a thread can always end.
#pragma once

namespace qv::core {

// Marks the work of an exit handler that takes the library's locks, for
// its whole run; waits only while a fork is in progress.
class ThreadExitWork {
 public:
  ThreadExitWork();
  ~ThreadExitWork();
  ThreadExitWork(const ThreadExitWork&) = delete;
  ThreadExitWork& operator=(const ThreadExitWork&) = delete;
};

// The fork's side (the handlers in core/library_calls.cpp): waits for the
// exit handlers at work and holds new ones back; lets them go again in the
// parent; starts afresh in the child, where no other thread lives.
void holdBackThreadExits();
void letThreadExitsGo();
void forgetThreadExitsInChild();

}  // namespace qv::core
