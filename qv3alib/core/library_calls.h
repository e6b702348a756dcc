// Calls in progress.  Every exported function that works on the library's
// state counts itself on its thread for its whole run (LibraryCall), so that
// release and reset, before they free anything, close the library to new
// calls and wait for the calls in progress on other threads to return; and
// so that a fork knows whether another thread was inside the library.
//
// The count is a word of the calling thread's own (a cache line per
// thread): a call that overlaps no release, reset or fork takes no lock and
// touches no shared line but the gate's, which it only reads.  A call that
// begins while the library is closed waits until it opens again, and then
// finds the library released (4097) or reset.  A call made from inside
// another call on the same thread (a callback) is never held at the gate.
#pragma once

namespace qv::core {

struct CallCounter;

// Marks the library's own threads (the echo sessions): counted for their
// whole run, never held at the gate (release stops them while it is closed).
struct LibraryThreadTag {};
inline constexpr LibraryThreadTag kLibraryThread{};

class LibraryCall {
 public:
  LibraryCall();
  explicit LibraryCall(LibraryThreadTag);
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // True when the library is started and may be used in this process: the
  // call goes on.  False in a child forked while a thread was inside the
  // library (see forkedWhileBusy).
  bool started() const;

 private:
  CallCounter* counter_;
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
// thread itself) was inside a library call: the locks those calls held stay
// held in the child, so the library refuses every call there.
bool forkedWhileBusy();
// Registers the fork handlers, once per process (start-up).
void installForkHandlers();

}  // namespace qv::core
