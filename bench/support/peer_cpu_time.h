// Running a peer tool from a benchmark and taking its CPU time from the
// process accounting of the child.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
inline double peerCpuSeconds(std::vector<const char*> arguments, bool quiet = false,
                             long* peakKilobytes = nullptr) {
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr,
                                   const_cast<char* const*>(arguments.data()), environ);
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

}  // namespace qv::bench
