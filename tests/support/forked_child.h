// Runs a piece of a test in a forked child process, waited for with a bound:
// for faults that end, abort or hang a process (an exhausted address space,
// a fork while threads are busy).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace qv::test {

// What became of a child.
struct ChildEnd {
  bool hung = false;  // still running after the bound: killed
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool exitedWith(int code) const { return !hung && signal == 0 && exitCode == code; }
};

// Waits for `pid` at most `seconds`, killing it when it is still running.
inline ChildEnd waitForChild(pid_t pid, double seconds) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return end;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.hung = true;
      return end;
    }
    const timespec step{0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// Runs `body` (returning the exit code) in a child and waits for it.  The
// child ends with _exit: nothing of the test program's exit runs there.
template <class Body>
ChildEnd runInChild(Body&& body, double seconds) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return ChildEnd{};
  return waitForChild(pid, seconds);
}

}  // namespace qv::test
