// Reading the 50,000-item file as a new user meets it: a whole process that
// starts the library with the built configuration files, registers an
// application, reads the file with QV_Open_File, frees it and releases
// everything (bench/support/read_probe.c), beside dcmdump +M +P 0009,0010
// reading the same file in its own process.  Runs alternate so that both see
// the same machine.  Counters: the medians of the wall and CPU milliseconds
// per process of each (other work on the machine comes in bursts), and the
// ratios of ours over dcmdump's (below 1: faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "peer_files.h"

namespace {

struct ProcessTimes {
  std::vector<double> wallSeconds;
  std::vector<double> cpuSeconds;
};

// Runs `arguments` (the program first, found on the PATH, its output
// discarded) to its end; false when it could not run or failed.
bool runProcess(std::vector<const char*> arguments, ProcessTimes& times) {
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr,
                                   const_cast<char* const*>(arguments.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  times.wallSeconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  times.cpuSeconds.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
                                 1e6);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double medianMs(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1000;
}

void BM_ReadManyItemsProcessVsDcmdump(benchmark::State& state) {
  const std::string& path = qv::bench::manyItemsPath();
  ProcessTimes ours, dcmdump;
  for (auto _ : state) {
    if (!runProcess({QV_READ_PROBE, QV_DATA_TARN_INI, path.c_str()}, ours)) {
      state.SkipWithError("the read probe failed");
      return;
    }
    if (!runProcess({"dcmdump", "-q", "+M", "+P", "0009,0010", path.c_str()}, dcmdump)) {
      state.SkipWithError("dcmdump failed");
      return;
    }
    state.SetIterationTime(ours.wallSeconds.back());
  }
  const double oursWall = medianMs(ours.wallSeconds);
  const double peerWall = medianMs(dcmdump.wallSeconds);
  const double oursCpu = medianMs(ours.cpuSeconds);
  const double peerCpu = medianMs(dcmdump.cpuSeconds);
  state.counters["ours_wall_ms"] = oursWall;
  state.counters["dcmdump_wall_ms"] = peerWall;
  state.counters["ours_cpu_ms"] = oursCpu;
  state.counters["dcmdump_cpu_ms"] = peerCpu;
  state.counters["ratio_wall"] = oursWall / peerWall;
  state.counters["ratio"] = oursCpu / peerCpu;
  state.counters["ours_us_per_item"] = oursWall * 1000 / qv::bench::kManyItems;
}

BENCHMARK(BM_ReadManyItemsProcessVsDcmdump)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

}  // namespace
