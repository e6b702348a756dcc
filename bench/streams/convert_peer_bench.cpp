// Two more rows side by side with the dcmtk tools, each measured in CPU time
// with the peer in the same run (its time from its process accounting):
// - transcoding the 336 MB multi-frame image (peer_files.h) from explicit to
//   implicit VR little endian: ours reads it with QV_Open_File through a
//   reused block of 1 MB, sets (0002,0010) and writes it with QV_Write_File
//   through stdio; the peer is `dcmconv +ti <in> <out>`.  Both write a file
//   under /tmp.
// - reading 1,000 small files (64x64 CT images of about 9 KB): ours opens,
//   reads and frees each; the peer is one dcmdump process given all 1,000
//   (`dcmdump -q +M +P 0009,0010 <files>`, every value loaded, nothing
//   printed), whose start-up is in its figure ("dcmdump_one_file_cpu_ms"
//   shows what one file and the start-up cost it; "ratio_after_start" sets
//   ours against its 999 other files, scaled to 1,000).
// "ratio" is ours over the peer's (below 1: faster); "ours_peak_MB" the
// process's peak resident memory over the first run and "peer_peak_MB" the
// peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "block_reader.h"
#include "peer_files.h"
#include "qv3msg.h"
#include "support/peak_memory.h"
#include "support/peer_cpu_time.h"

namespace {

using qv::bench::benchApplication;
using qv::bench::processCpuSeconds;
using Reader = qv::bench::BlockReader;

constexpr const char* kImplicitLittleEndian = "1.2.840.10008.1.2";

int writeBlock(char*, void* user, uint32_t length, void* data, int, int) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(user)) == length ? 1 : 0;
}

// The output file of both transcoders: one per process, removed at exit.
const std::string& outputPath() {
  static const std::string path = qv::bench::keptTemp({}, "/tmp/qv_transcoded_XXXXXX");
  return path;
}

// Reads `input` and writes it to the output file in implicit VR little
// endian; the status of the first step that failed.
int transcode(int application, Reader& reader, const std::string& input) {
  int id = -1;
  int status = QV_Create_Empty_File(&id, input.c_str());
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Open_File(application, id, &reader, qv::bench::readBlock);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value(id, 0x00020010, String, kImplicitLittleEndian);
  }
  if (status == QV_NORMAL_COMPLETION) {
    std::FILE* out = std::fopen(outputPath().c_str(), "wb");
    status = out == nullptr ? QV_SYSTEM_ERROR : QV_Write_File(id, 0, out, writeBlock);
    if (out != nullptr && std::fclose(out) != 0) status = QV_SYSTEM_ERROR;
  }
  QV_Free_File(&id);
  return status;
}

// The peer's mean CPU seconds over `runs` runs of `arguments` (negative when
// one failed) and its peak resident kilobytes.
double peerMeanSeconds(const std::vector<const char*>& arguments, int runs, long* peak) {
  double total = 0;
  *peak = 0;
  for (int i = 0; i < runs; ++i) {
    long kilobytes = 0;
    const double seconds = qv::bench::peerCpuSeconds(arguments, true, &kilobytes);
    if (seconds < 0) return -1;
    total += seconds;
    *peak = std::max(*peak, kilobytes);
  }
  return total / runs;
}

void BM_TranscodeMultiFrameVsDcmconv(benchmark::State& state) {
  const int application = benchApplication();
  const std::string& input = qv::bench::multiFramePath();
  Reader reader;
  reader.file = std::fopen(input.c_str(), "rb");
  if (reader.file == nullptr || outputPath().empty()) {
    state.SkipWithError("no test file");
    if (reader.file != nullptr) std::fclose(reader.file);
    return;
  }
  double ours = 0;
  long oursPeak = -1;
  for (auto _ : state) {
    if (oursPeak < 0) std::ofstream("/proc/self/clear_refs") << "5";
    const double start = processCpuSeconds();
    const int status = transcode(application, reader, input);
    const double seconds = processCpuSeconds() - start;
    if (oursPeak < 0) oursPeak = qv::test::statusKilobytes("/proc/self/status", "VmHWM:");
    if (status != QV_NORMAL_COMPLETION) {
      state.SkipWithError(("transcoding failed: " + std::to_string(status)).c_str());
      break;
    }
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  std::fclose(reader.file);
  const double oursPerRun = ours / static_cast<double>(state.iterations());
  state.counters["ours_cpu_ms"] = oursPerRun * 1000;
  state.counters["ours_peak_MB"] = static_cast<double>(oursPeak) / 1024;
  long peerPeak = 0;
  const double peer =
      peerMeanSeconds({"dcmconv", "+ti", input.c_str(), outputPath().c_str()}, 3, &peerPeak);
  if (peer > 0) {
    state.counters["dcmconv_cpu_ms"] = peer * 1000;
    state.counters["ratio"] = oursPerRun / peer;
    state.counters["peer_peak_MB"] = static_cast<double>(peerPeak) / 1024;
  }
}

// One read of each small file into an object of its own, freed after.
bool readSmallFiles(int application, const std::vector<std::string>& paths) {
  bool ok = true;
  for (const std::string& path : paths) {
    Reader reader;
    reader.buffer.resize(64 * 1024);
    reader.file = std::fopen(path.c_str(), "rb");
    if (reader.file == nullptr) return false;
    int id = -1;
    QV_Create_Empty_File(&id, path.c_str());
    ok = QV_Open_File(application, id, &reader, qv::bench::readBlock) == QV_NORMAL_COMPLETION && ok;
    QV_Free_File(&id);
    std::fclose(reader.file);
  }
  return ok;
}

void BM_ReadSmallFilesVsDcmdump(benchmark::State& state) {
  constexpr double kFiles = qv::bench::kSmallFiles;
  const int application = benchApplication();
  const std::vector<std::string>& paths = qv::bench::smallFilePaths();
  if (std::count(paths.begin(), paths.end(), std::string()) > 0) {
    state.SkipWithError("no test files");
    return;
  }
  double ours = 0;
  for (auto _ : state) {
    const double start = processCpuSeconds();
    const bool ok = readSmallFiles(application, paths);
    const double seconds = processCpuSeconds() - start;
    if (!ok) {
      state.SkipWithError("reading failed");
      break;
    }
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  const double oursPerRun = ours / static_cast<double>(state.iterations());
  state.counters["ours_cpu_ms"] = oursPerRun * 1000;
  std::vector<const char*> arguments = {"dcmdump", "-q", "+M", "+P", "0009,0010"};
  for (const std::string& path : paths) arguments.push_back(path.c_str());
  long peerPeak = 0;
  const double peer = peerMeanSeconds(arguments, 3, &peerPeak);
  if (peer > 0) {
    state.counters["dcmdump_cpu_ms"] = peer * 1000;
    state.counters["ratio"] = oursPerRun / peer;
  }
  const double one =
      peerMeanSeconds({"dcmdump", "-q", "+M", "+P", "0009,0010", paths[0].c_str()}, 3, &peerPeak);
  if (one > 0) state.counters["dcmdump_one_file_cpu_ms"] = one * 1000;
  // Without dcmdump's start-up: its time for the other 999 files, scaled.
  if (peer > one && one > 0) {
    state.counters["ratio_after_start"] = oursPerRun / ((peer - one) * kFiles / (kFiles - 1));
  }
}

BENCHMARK(BM_TranscodeMultiFrameVsDcmconv)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ReadSmallFilesVsDcmdump)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
