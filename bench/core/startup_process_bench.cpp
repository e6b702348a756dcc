// Start-up as a new user meets it: a whole process that loads the shared
// library, reads the built configuration files (tarn.ini, profile, services,
// dictionary, message information), registers one application and releases
// everything, beside a bare C program started the same way in the same run,
// a program linked with the library that never calls it (the dynamic
// linking of the library and what it needs at load), and dcmtk's start-up
// (dcmdump of a file of a few hundred bytes: its libraries and its data
// dictionary).  Runs alternate so that all four see the same machine.
// Counters: wall milliseconds per process of each (medians of the
// alternating runs, since other work on the machine comes in bursts), what
// the library adds to the bare program's wall time (`linked_extra_ms`: the
// load alone, `ours_extra_ms`: the whole start-up), mean CPU milliseconds
// and page faults (counted by the kernel's software counter where it lets
// us), and the ratios over bare (and dcmtk's time over ours: above 1 we
// start faster).
// On a virtual machine a page fault costs tens of microseconds, so the
// faults say much of where the time goes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kDcmdump = "/usr/bin/dcmdump";
constexpr const char* kSmallFile =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/empty_charset_LEI.dcm";

struct ProcessCost {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double pageFaults = 0;
  bool ok = false;

  std::vector<double> walls;

  void add(const ProcessCost& run) {
    walls.push_back(run.wallSeconds);
    wallSeconds += run.wallSeconds;
    cpuSeconds += run.cpuSeconds;
    pageFaults += run.pageFaults;
  }
};

// Counts the page faults of process `pid` from its exec on, as the kernel
// takes them (pages a mapping made present at once are not faults); -1
// when the system does not let us count.
int openFaultCounter(pid_t pid) {
  perf_event_attr attr{};
  attr.size = sizeof(attr);
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_PAGE_FAULTS;
  attr.disabled = 1;
  attr.enable_on_exec = 1;
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, 0));
}

double medianMs(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1000;
}

ProcessCost runProcess(const char* program, const char* argument, bool discardOutput = false) {
  ProcessCost cost;
  int go[2];
  if (pipe(go) != 0) return cost;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Waits until the parent counts its faults.
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    if (discardOutput) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    execl(program, program, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  if (pid < 0) {
    close(go[1]);
    return cost;
  }
  const int counter = openFaultCounter(pid);
  const char byte = 1;
  const bool started = write(go[1], &byte, 1) == 1;
  close(go[1]);
  int status = 0;
  rusage usage{};
  const bool waited = wait4(pid, &status, 0, &usage) == pid;
  cost.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t faults = 0;
  cost.pageFaults = counter >= 0 && read(counter, &faults, sizeof(faults)) == sizeof(faults)
                        ? static_cast<double>(faults)
                        : -1;
  if (counter >= 0) close(counter);
  if (!started || !waited) return cost;
  cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

void BM_ProcessStartRegisterRelease(benchmark::State& state) {
  const bool withDcmtk = access(kDcmdump, X_OK) == 0 && access(kSmallFile, R_OK) == 0;
  ProcessCost ours, bare, linked, dcmtk;
  for (auto _ : state) {
    const ProcessCost run = runProcess(QV_STARTUP_PROBE, QV_DATA_TARN_INI);
    const ProcessCost floor = runProcess(QV_BARE_PROBE, nullptr);
    const ProcessCost loaded = runProcess(QV_LINKED_PROBE, nullptr);
    ProcessCost peer;
    peer.ok = true;
    if (withDcmtk) peer = runProcess(kDcmdump, kSmallFile, true);  // its listing is not measured
    if (!run.ok || !floor.ok || !loaded.ok || !peer.ok) {
      state.SkipWithError("a probe process failed");
      return;
    }
    ours.add(run);
    bare.add(floor);
    linked.add(loaded);
    dcmtk.add(peer);
    state.SetIterationTime(run.wallSeconds);
  }
  const auto runs = static_cast<double>(state.iterations());
  const double oursMs = medianMs(ours.walls);
  const double bareMs = medianMs(bare.walls);
  const double linkedMs = medianMs(linked.walls);
  state.counters["ours_ms"] = oursMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["ratio"] = oursMs / bareMs;
  state.counters["ours_extra_ms"] = oursMs - bareMs;
  state.counters["ours_cpu_ms"] = ours.cpuSeconds / runs * 1000;
  state.counters["bare_cpu_ms"] = bare.cpuSeconds / runs * 1000;
  if (bare.cpuSeconds > 0) state.counters["cpu_ratio"] = ours.cpuSeconds / bare.cpuSeconds;
  state.counters["linked_ms"] = linkedMs;
  state.counters["linked_ratio"] = linkedMs / bareMs;
  state.counters["linked_extra_ms"] = linkedMs - bareMs;
  if (bare.pageFaults >= 0) {
    state.counters["ours_faults"] = ours.pageFaults / runs;
    state.counters["linked_faults"] = linked.pageFaults / runs;
    state.counters["bare_faults"] = bare.pageFaults / runs;
  }
  if (withDcmtk) {
    const double dcmtkMs = medianMs(dcmtk.walls);
    state.counters["dcmtk_ms"] = dcmtkMs;
    if (dcmtk.pageFaults >= 0) state.counters["dcmtk_faults"] = dcmtk.pageFaults / runs;
    state.counters["dcmtk_over_ours"] = dcmtkMs / oursMs;
  }
}

BENCHMARK(BM_ProcessStartRegisterRelease)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

}  // namespace
