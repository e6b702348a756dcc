// Running a peer tool from a benchmark and taking its CPU time from the
// process accounting of the child.
#pragma once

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
// memory in kilobytes through `peakKilobytes` when given.
inline double peerCpuSeconds(std::vector<const char*> arguments, bool quiet = false,
                             long* peakKilobytes = nullptr) {
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (quiet) std::freopen("/dev/null", "w", stdout);
    execvp(arguments[0], const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (peakKilobytes != nullptr) *peakKilobytes = usage.ru_maxrss;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace qv::bench
