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

#include "bench_data.h"
#include "block_reader.h"
#include "qv3msg.h"
#include "support/peak_memory.h"
#include "support/peer_cpu_time.h"

namespace {

// Little endian explicit VR bytes, enough for the two test files.
struct Writer {
  std::vector<uint8_t> bytes;
  void u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void tag(uint32_t t) {
    u16(static_cast<uint16_t>(t >> 16));
    u16(static_cast<uint16_t>(t));
  }
  void shortHeader(uint32_t t, const char* vr, uint16_t length) {
    tag(t);
    bytes.push_back(static_cast<uint8_t>(vr[0]));
    bytes.push_back(static_cast<uint8_t>(vr[1]));
    u16(length);
  }
  void longHeader(uint32_t t, const char* vr, uint32_t length) {
    tag(t);
    bytes.push_back(static_cast<uint8_t>(vr[0]));
    bytes.push_back(static_cast<uint8_t>(vr[1]));
    u16(0);
    u32(length);
  }
  void text(uint32_t t, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    shortHeader(t, vr, static_cast<uint16_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  void us(uint32_t t, uint16_t value) {
    shortHeader(t, "US", 2);
    u16(value);
  }
};

constexpr const char* kSopClass = "1.2.840.10008.5.1.4.1.1.2.1";
constexpr const char* kSopInstance = "1.2.826.0.1.3680043.2.1125.1.1";

// Preamble, prefix and group 0002, then the attributes of group 0008.
Writer fileStart() {
  Writer meta;
  const uint8_t version[2] = {0, 1};
  meta.longHeader(0x00020001, "OB", 2);
  meta.bytes.insert(meta.bytes.end(), version, version + 2);
  meta.text(0x00020002, "UI", kSopClass);
  meta.text(0x00020003, "UI", kSopInstance);
  meta.text(0x00020010, "UI", "1.2.840.10008.1.2.1");
  meta.text(0x00020012, "UI", "1.2.826.0.1.3680043.2.1125.99");
  Writer file;
  file.bytes.assign(128, 0);
  file.bytes.insert(file.bytes.end(), {'D', 'I', 'C', 'M'});
  file.shortHeader(0x00020000, "UL", 4);
  file.u32(static_cast<uint32_t>(meta.bytes.size()));
  file.bytes.insert(file.bytes.end(), meta.bytes.begin(), meta.bytes.end());
  file.text(0x00080016, "UI", kSopClass);
  file.text(0x00080018, "UI", kSopInstance);
  file.text(0x00080060, "CS", "CT");
  return file;
}

std::vector<uint8_t> multiFrameBytes() {
  Writer file = fileStart();
  file.text(0x00100010, "PN", "Bench^Read");
  file.us(0x00280002, 1);
  file.text(0x00280004, "CS", "MONOCHROME2");
  file.text(0x00280008, "IS", "640");
  file.us(0x00280010, 512);
  file.us(0x00280011, 512);
  file.us(0x00280100, 16);
  file.us(0x00280101, 12);
  file.us(0x00280102, 11);
  file.us(0x00280103, 0);
  const uint32_t pixelBytes = 640u * 512u * 512u * 2u;
  file.longHeader(0x7FE00010, "OW", pixelBytes);
  const std::size_t at = file.bytes.size();
  file.bytes.resize(at + pixelBytes);
  for (std::size_t i = 0; i < pixelBytes; i += 2) {
    const uint16_t sample = static_cast<uint16_t>((i / 2) & 0x0FFF);
    std::memcpy(&file.bytes[at + i], &sample, 2);
  }
  return file.bytes;
}

constexpr int kManyItems = 50000;

std::vector<uint8_t> manyItemsBytes() {
  Writer file = fileStart();
  file.longHeader(0x00081140, "SQ", 0xFFFFFFFF);
  for (int i = 0; i < kManyItems; ++i) {
    Writer item;
    item.text(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2");
    item.text(0x00081155, "UI", "1.2.826.0.1.3680043.2.1125.2." + std::to_string(i));
    file.tag(0xFFFEE000);
    file.u32(static_cast<uint32_t>(item.bytes.size()));
    file.bytes.insert(file.bytes.end(), item.bytes.begin(), item.bytes.end());
  }
  file.tag(0xFFFEE0DD);
  file.u32(0);
  file.text(0x00100010, "PN", "Bench^Read");
  return file.bytes;
}

// The file written once per process under /tmp, removed at exit.
std::string writeTemp(const std::vector<uint8_t>& bytes, const char* pattern) {
  std::string name = pattern;
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? name : std::string();
}

std::vector<std::string>& tempFiles() {
  static std::vector<std::string> files;
  static const bool registered = [] {
    std::atexit([] {
      for (const std::string& f : tempFiles()) std::remove(f.c_str());
    });
    return true;
  }();
  (void)registered;
  return files;
}

const std::string& multiFramePath() {
  static const std::string path = [] {
    std::string p = writeTemp(multiFrameBytes(), "/tmp/qv_read_mf_XXXXXX");
    tempFiles().push_back(p);
    return p;
  }();
  return path;
}
const std::string& manyItemsPath() {
  static const std::string path = [] {
    std::string p = writeTemp(manyItemsBytes(), "/tmp/qv_read_items_XXXXXX");
    tempFiles().push_back(p);
    return p;
  }();
  return path;
}

using qv::bench::readBlock;
using Reader = qv::bench::BlockReader;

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

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The benchmarks' one registered application, in a started library.
int benchApplication() {
  static const int application = [] {
    qv::bench::library();
    int id = -1;
    QV_Register_Application(&id, "QVREADBENCH");
    return id;
  }();
  return application;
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

// `threads` threads each reading `reads` files of their own (each its own
// reader of the 50,000-item file, into its own objects) at once; returns the
// wall seconds, or a negative number when a read failed.
double readOnThreads(int application, const std::string& path, int threads, int reads) {
  std::vector<int> failed(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&path, &failed, application, t, reads] {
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
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int f : failed) {
    if (f != 0) return -1;
  }
  return elapsed;
}

// Threads reading files of their own at once: "per_thread_files_per_s"
// stays level while the threads do not wait on each other, and
// "cpu_per_file_ms" (process CPU time over files read) stays level while
// they do not slow each other down.
void BM_ReadThreads(benchmark::State& state) {
  const int application = benchApplication();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kReadsPerThread = 4;
  const std::string& path = manyItemsPath();
  bool failed = false;
  double seconds = 0;
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    const double elapsed = readOnThreads(application, path, threads, kReadsPerThread);
    if (elapsed < 0) {
      failed = true;
      break;
    }
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  if (failed) {
    state.SkipWithError("reading failed");
    return;
  }
  const double files = static_cast<double>(state.iterations()) * threads * kReadsPerThread;
  state.counters["files_per_s"] = files / seconds;
  state.counters["per_thread_files_per_s"] = files / seconds / threads;
  state.counters["cpu_per_file_ms"] = (processCpuSeconds() - cpuStart) / files * 1000;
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
    ok = ok && readOnThreads(application, path, 8, 2) >= 0;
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
