// Running a peer tool from a benchmark and taking its CPU time from the
// process accounting of the child.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qv::bench {

inline double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `arguments` (the program first; found on the PATH) to its end, its
// standard output to /dev/null when `quiet`.  Its CPU seconds, or a
// negative number when it could not run or failed; its peak resident
// memory in kilobytes through `peakKilobytes` when given.  The peer is
// started with posix_spawn, which shares the benchmark's memory until the
// exec instead of copying its page tables: a fork would leave every page
// of the benchmark's data write-protected, and our next run after the peer
// would pay a page fault on each page it writes.
// `environment` entries ("NAME=value") are added to the benchmark's own.
inline double peerCpuSeconds(std::vector<const char*> arguments, bool quiet = false,
                             long* peakKilobytes = nullptr,
                             const std::vector<const char*>& environment = {}) {
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.push_back(*e);
  for (const char* e : environment) variables.push_back(const_cast<char*>(e));
  variables.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr,
                                   const_cast<char* const*>(arguments.data()), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (peakKilobytes != nullptr) *peakKilobytes = usage.ru_maxrss;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds that a peer still running (a server such as storescp) has
// spent so far, from the scheduler's count of its main thread in
// nanoseconds: a single-threaded peer only.  Negative when unreadable.
inline double runningPeerCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long nanoseconds = 0;
  if (!(in >> nanoseconds)) return -1;
  return static_cast<double>(nanoseconds) / 1e9;
}

// CPU seconds of this process's threads other than the calling one (those
// ended included): what an acceptor's threads in the benchmark spend while
// the calling thread only starts and waits for peers.
inline double otherThreadsCpuSeconds() {
  rusage process{};
  rusage caller{};
  getrusage(RUSAGE_SELF, &process);
  getrusage(RUSAGE_THREAD, &caller);
  const auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  return seconds(process) - seconds(caller);
}

}  // namespace qv::bench
