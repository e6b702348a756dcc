// Start-up as a new user meets it: a whole process that loads the shared
// library, reads the built configuration files (tarn.ini, profile, services,
// dictionary, message information), registers one application and releases
// everything, beside a bare C program started the same way in the same run,
// and a program linked with the library that never calls it (the dynamic
// linking of the library and what it needs at load).  Runs alternate so that
// all three see the same machine.  Counters: wall and CPU milliseconds per
// process of each, and the ratios over bare.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

struct ProcessCost {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  bool ok = false;
};

ProcessCost runProcess(const char* program, const char* argument) {
  ProcessCost cost;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program, program, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return cost;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  cost.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

void BM_ProcessStartRegisterRelease(benchmark::State& state) {
  ProcessCost ours, bare, linked;
  for (auto _ : state) {
    const ProcessCost run = runProcess(QV_STARTUP_PROBE, QV_DATA_TARN_INI);
    const ProcessCost floor = runProcess(QV_BARE_PROBE, nullptr);
    const ProcessCost loaded = runProcess(QV_LINKED_PROBE, nullptr);
    if (!run.ok || !floor.ok || !loaded.ok) {
      state.SkipWithError("a probe process failed");
      return;
    }
    ours.wallSeconds += run.wallSeconds;
    ours.cpuSeconds += run.cpuSeconds;
    bare.wallSeconds += floor.wallSeconds;
    bare.cpuSeconds += floor.cpuSeconds;
    linked.wallSeconds += loaded.wallSeconds;
    linked.cpuSeconds += loaded.cpuSeconds;
    state.SetIterationTime(run.wallSeconds);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours.wallSeconds / runs * 1000;
  state.counters["bare_ms"] = bare.wallSeconds / runs * 1000;
  state.counters["ratio"] = ours.wallSeconds / bare.wallSeconds;
  state.counters["ours_cpu_ms"] = ours.cpuSeconds / runs * 1000;
  state.counters["bare_cpu_ms"] = bare.cpuSeconds / runs * 1000;
  if (bare.cpuSeconds > 0) state.counters["cpu_ratio"] = ours.cpuSeconds / bare.cpuSeconds;
  state.counters["linked_ms"] = linked.wallSeconds / runs * 1000;
  state.counters["linked_ratio"] = linked.wallSeconds / bare.wallSeconds;
}

BENCHMARK(BM_ProcessStartRegisterRelease)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

}  // namespace
