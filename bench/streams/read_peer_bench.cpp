// Reading files side by side with dcmdump: a multi-frame image of 640 frames
// of 512x512 16-bit samples (336 MB) and a file with one sequence of 50,000
// items of two UIDs, in explicit VR little endian, read with QV_Open_File
// through a reused block of 1 MB.  In the same run dcmdump +M +P 0009,0010
// (loads every value, prints nothing) reads the same file; both are measured
// in CPU time (dcmdump's from its process accounting), and the counter
// "ratio" is our CPU time over dcmdump's (below 1: faster).  pydicom's
// dcmread, every value fetched, is timed the same way ("ratio_pydicom").
// "ours_first_read_cpu_ms" is the first read, into memory the process never
// touched before (what a program reading one file pays); "ours_peak_MB" the
// process's peak resident memory over that read and "dcmdump_peak_MB"
// dcmdump's: run one benchmark alone (--benchmark_filter) for a peak that
// is that file's only.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "block_reader.h"
#include "peer_files.h"
#include "qv3msg.h"
#include "support/peak_memory.h"
#include "support/peer_cpu_time.h"

namespace {

using qv::bench::readBlock;
using Reader = qv::bench::BlockReader;
using qv::bench::benchApplication;
using qv::bench::kManyItems;
using qv::bench::manyItemsPath;
using qv::bench::multiFramePath;
using qv::bench::processCpuSeconds;

// dcmdump's CPU seconds for one read of `path`, or a negative number; its
// peak resident kilobytes through `peakKilobytes`.
double dcmdumpCpuSeconds(const std::string& path, long* peakKilobytes) {
  return qv::bench::peerCpuSeconds({"dcmdump", "-q", "+M", "+P", "0009,0010", path.c_str()}, true,
                                   peakKilobytes);
}

// pydicom's CPU seconds for dcmread of `path` (every value loaded, the
// interpreter's start not counted), or a negative number.
double pydicomCpuSeconds(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys,time,pydicom\n"
      "t=time.process_time()\n"
      "ds=pydicom.dcmread(sys.argv[1])\n"
      "[e.value for e in ds.iterall()]\n"
      "print(time.process_time()-t)' " +
      path + " 2>/dev/null";
  std::FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(child) != 0) return -1;
  return seconds;
}

void readFile(benchmark::State& state, const std::string& path) {
  const int application = benchApplication();
  Reader reader;
  reader.file = std::fopen(path.c_str(), "rb");
  if (reader.file == nullptr) {
    state.SkipWithError("no test file");
    return;
  }
  double ours = 0;
  double firstRead = -1;
  long oursPeak = -1;
  for (auto _ : state) {
    int id = -1;
    QV_Create_Empty_File(&id, path.c_str());
    // The peak of the process is taken afresh before its first read.
    if (oursPeak < 0) std::ofstream("/proc/self/clear_refs") << "5";
    const double start = processCpuSeconds();
    const int status = QV_Open_File(application, id, &reader, readBlock);
    if (oursPeak < 0) oursPeak = qv::test::statusKilobytes("/proc/self/status", "VmHWM:");
    QV_Free_File(&id);
    ours += processCpuSeconds() - start;
    if (firstRead < 0) firstRead = processCpuSeconds() - start;
    if (status != QV_NORMAL_COMPLETION) {
      state.SkipWithError(("reading failed: " + std::to_string(status)).c_str());
      break;
    }
    state.SetIterationTime(processCpuSeconds() - start);
  }
  std::fclose(reader.file);
  double peer = 0;
  int peerRuns = 0;
  long peerPeak = 0;
  for (int i = 0; i < 3; ++i) {
    long peak = 0;
    const double seconds = dcmdumpCpuSeconds(path, &peak);
    if (seconds < 0) break;
    peer += seconds;
    peerPeak = std::max(peerPeak, peak);
    ++peerRuns;
  }
  const double oursPerRead = ours / static_cast<double>(state.iterations());
  state.counters["ours_cpu_ms"] = oursPerRead * 1000;
  state.counters["ours_first_read_cpu_ms"] = firstRead * 1000;
  state.counters["ours_peak_MB"] = static_cast<double>(oursPeak) / 1024;
  if (peerRuns > 0) {
    state.counters["dcmdump_cpu_ms"] = peer / peerRuns * 1000;
    state.counters["ratio"] = oursPerRead / (peer / peerRuns);
    state.counters["dcmdump_peak_MB"] = static_cast<double>(peerPeak) / 1024;
  }
  double pydicom = 0;
  int pydicomRuns = 0;
  for (int i = 0; i < 3; ++i) {
    const double seconds = pydicomCpuSeconds(path);
    if (seconds < 0) break;
    pydicom += seconds;
    ++pydicomRuns;
  }
  if (pydicomRuns > 0) {
    state.counters["pydicom_cpu_ms"] = pydicom / pydicomRuns * 1000;
    state.counters["ratio_pydicom"] = oursPerRead / (pydicom / pydicomRuns);
  }
}

void BM_ReadMultiFrameVsDcmdump(benchmark::State& state) {
  readFile(state, multiFramePath());
}
void BM_ReadManyItemsVsDcmdump(benchmark::State& state) {
  readFile(state, manyItemsPath());
  state.counters["ours_us_per_item"] = state.counters["ours_cpu_ms"] * 1000 / kManyItems;
}
// The same read with decoded items opened empty (FORCE_OPEN_EMPTY_ITEM)
// instead of bound to their item's template as QV_Open_Item binds them: the
// difference of "ours_us_per_item" is the cost of binding.
void BM_ReadManyItemsUnboundVsDcmdump(benchmark::State& state) {
  benchApplication();
  QV_Set_Bool_Config_Value(FORCE_OPEN_EMPTY_ITEM, 1);
  readFile(state, manyItemsPath());
  QV_Set_Bool_Config_Value(FORCE_OPEN_EMPTY_ITEM, 0);
  state.counters["ours_us_per_item"] = state.counters["ours_cpu_ms"] * 1000 / kManyItems;
}

// One read of `path` on `reader`; false when it fails.
bool readOnce(int application, Reader& reader, const std::string& path) {
  int id = -1;
  QV_Create_Empty_File(&id, path.c_str());
  const bool ok = QV_Open_File(application, id, &reader, readBlock) == QV_NORMAL_COMPLETION;
  QV_Free_File(&id);
  return ok;
}

// `threads` threads reading at once, thread t the 50,000-item file of its own
// variant t (the same bytes but for the UIDs) `reads` times, each read into
// objects of its own; returns the wall seconds, or a negative number when a
// read failed.  The files are written before the threads start.  With
// `threadSeconds`, each thread's own wall seconds are stored there.
double readOnThreads(int application, int threads, int reads,
                     std::vector<double>* threadSeconds = nullptr) {
  std::vector<std::string> paths;
  for (int t = 0; t < threads; ++t) paths.push_back(manyItemsPath(t));
  std::vector<int> failed(static_cast<std::size_t>(threads), 0);
  std::vector<double> seconds(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&paths, &failed, &seconds, application, t, reads] {
      const auto threadStart = std::chrono::steady_clock::now();
      const std::string& path = paths[static_cast<std::size_t>(t)];
      Reader reader;
      reader.file = std::fopen(path.c_str(), "rb");
      if (reader.file == nullptr) {
        failed[static_cast<std::size_t>(t)] = 1;
        return;
      }
      for (int i = 0; i < reads; ++i) {
        if (!readOnce(application, reader, path)) failed[static_cast<std::size_t>(t)] = 1;
      }
      std::fclose(reader.file);
      seconds[static_cast<std::size_t>(t)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - threadStart).count();
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (threadSeconds != nullptr) *threadSeconds = seconds;
  for (int f : failed) {
    if (f != 0) return -1;
  }
  return elapsed;
}

// Threads reading files of their own at once: "per_thread_files_per_s"
// stays level while the threads do not wait on each other, and
// "cpu_per_file_ms" (process CPU time over files read) stays level while
// they do not slow each other down.  Each iteration also times one thread
// alone just before: "scaling" is the files per second of all the threads
// over that one thread's (the goal for 8 threads on 8 idle cores: 6), and
// "slowest_over_fastest_thread" how far apart the threads' own times end.
void BM_ReadThreads(benchmark::State& state) {
  const int application = benchApplication();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kReadsPerThread = 4;
  bool failed = false;
  double seconds = 0;
  double oneThreadSeconds = 0;
  double cpu = 0;
  double spread = 0;
  // The files are written before the clocks start: "cpu_per_file_ms"
  // counts reading only.
  for (int t = 0; t < threads; ++t) manyItemsPath(t);
  for (auto _ : state) {
    const double alone = readOnThreads(application, 1, kReadsPerThread);
    const double cpuStart = processCpuSeconds();
    std::vector<double> threadSeconds;
    const double elapsed = readOnThreads(application, threads, kReadsPerThread, &threadSeconds);
    cpu += processCpuSeconds() - cpuStart;
    const auto [fastest, slowest] = std::minmax_element(threadSeconds.begin(), threadSeconds.end());
    if (fastest != threadSeconds.end() && *fastest > 0) spread += *slowest / *fastest;
    if (elapsed < 0 || alone < 0) {
      failed = true;
      break;
    }
    seconds += elapsed;
    oneThreadSeconds += alone;
    state.SetIterationTime(elapsed);
  }
  if (failed) {
    state.SkipWithError("reading failed");
    return;
  }
  const double files = static_cast<double>(state.iterations()) * threads * kReadsPerThread;
  const double oneThreadFiles = static_cast<double>(state.iterations()) * kReadsPerThread;
  state.counters["files_per_s"] = files / seconds;
  state.counters["per_thread_files_per_s"] = files / seconds / threads;
  state.counters["cpu_per_file_ms"] = cpu / files * 1000;
  state.counters["scaling"] = (files / seconds) / (oneThreadFiles / oneThreadSeconds);
  state.counters["slowest_over_fastest_thread"] = spread / static_cast<double>(state.iterations());
}

// One thread's read of the 50,000-item file before and after a round of
// eight threads reading at once: "after_over_before" near 1 means the
// threads leave the memory as usable as they found it.
void BM_ReadAfterThreads(benchmark::State& state) {
  const int application = benchApplication();
  const std::string& path = manyItemsPath();
  Reader reader;
  reader.file = std::fopen(path.c_str(), "rb");
  if (reader.file == nullptr) {
    state.SkipWithError("no test file");
    return;
  }
  double before = 0, after = 0;
  for (auto _ : state) {
    double start = processCpuSeconds();
    bool ok = readOnce(application, reader, path);
    before += processCpuSeconds() - start;
    ok = ok && readOnThreads(application, 8, 2) >= 0;
    start = processCpuSeconds();
    ok = ok && readOnce(application, reader, path);
    const double seconds = processCpuSeconds() - start;
    after += seconds;
    state.SetIterationTime(seconds);
    if (!ok) {
      state.SkipWithError("reading failed");
      break;
    }
  }
  std::fclose(reader.file);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["before_cpu_ms"] = before / runs * 1000;
  state.counters["after_cpu_ms"] = after / runs * 1000;
  state.counters["after_over_before"] = after / before;
}

BENCHMARK(BM_ReadThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ReadAfterThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK(BM_ReadMultiFrameVsDcmdump)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_ReadManyItemsVsDcmdump)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_ReadManyItemsUnboundVsDcmdump)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
