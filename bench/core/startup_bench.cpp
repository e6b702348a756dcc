// Start-up as an application sees it: library initialisation with the built
// dictionary and message-information files, one application registered,
// then everything released.  In the same run a bare process (/bin/true) is
// started and waited for, the floor any program pays; the counter "ratio" is
// our wall time over the bare process's.  The counter "over_floor" is our
// time over the floor the dictionary sets: its file mapped, every word read
// once, and unmapped, as a start-up that checks the whole file must at least
// do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall seconds to start /bin/true and wait for it, or a negative number.
double bareProcessSeconds() {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return secondsSince(start);
}

// Maps the dictionary file as start-up does, reads each 8-byte word once and
// unmaps it; false when the file cannot be mapped.
bool walkDictionaryFile(uint64_t* sum) {
  const int fd = open(QV_TEST_DATA_DIR "/qvbase3.dct", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) {
    close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto* bytes = static_cast<const unsigned char*>(map);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    *sum += word;
  }
  munmap(map, size);
  return true;
}

void BM_StartRegisterRelease(benchmark::State& state) {
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int status =
        QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
    int application = -1;
    if (status == QV_NORMAL_COMPLETION) {
      status = QV_Register_Application(&application, "QVSTARTBENCH");
    }
    QV_Library_Release();
    const double seconds = secondsSince(start);
    ours += seconds;
    if (status != QV_NORMAL_COMPLETION) {
      state.SkipWithError("start-up failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  double bare = 0;
  int bareRuns = 0;
  for (int i = 0; i < 10; ++i) {
    const double seconds = bareProcessSeconds();
    if (seconds < 0) break;
    bare += seconds;
    ++bareRuns;
  }
  const double oursPerRun = ours / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursPerRun * 1000;
  if (bareRuns > 0) {
    state.counters["bare_process_ms"] = bare / bareRuns * 1000;
    state.counters["ratio"] = oursPerRun / (bare / bareRuns);
  }
  double floor = 0;
  uint64_t sum = 0;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!walkDictionaryFile(&sum)) return;
    floor += secondsSince(start);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["dictionary_floor_ms"] = floor / 10 * 1000;
  state.counters["over_floor"] = oursPerRun / (floor / 10);
}

BENCHMARK(BM_StartRegisterRelease)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
