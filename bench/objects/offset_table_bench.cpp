// 25,000, 100,000 and 400,000 frames of 64 bytes set as encapsulated pixel
// data, one fragment each, with the basic offset table built
// (CREATE_OFFSET_TABLE on), against pydicom's encapsulate() making the same
// value with its table.  Both in CPU seconds; "vs_pydicom" is pydicom's time
// over ours.  "per_frame_us" should not grow with the count (it did, in
// proportion, while the table item was written afresh for every frame);
// "table_cost" is the time with the table over the time without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "qv3settings.h"
#include "support/bench_library.h"

namespace {

constexpr int kFrameBytes = 64;
const std::string kScript = "/usr/bin/python3 " QV_BENCH_SOURCE_DIR "/objects/frames_bench.py ";

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int supplyFrame(int, uint32_t, int, void* user, int* length, void** data, int* last) {
  *length = kFrameBytes;
  *data = user;
  *last = 1;
  return QV_NORMAL_COMPLETION;
}

// CPU seconds to set every frame and close the value, or -1.
double setFrames(int frames, bool buildTable) {
  QV_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, buildTable ? 1 : 0);
  int id = -1;
  QV_Open_Empty_Message(&id);
  QV_Set_Message_Transfer_Syntax(id, RLE);
  std::vector<unsigned char> frame(kFrameBytes, 7);
  const double start = processCpuSeconds();
  int status = QV_Set_Encapsulated_Value_From_Function(id, 0x7FE00010, frame.data(), supplyFrame);
  for (int n = 1; n < frames && status == QV_NORMAL_COMPLETION; ++n) {
    status =
        QV_Set_Next_Encapsulated_Value_From_Function(id, 0x7FE00010, frame.data(), supplyFrame);
  }
  if (status == QV_NORMAL_COMPLETION) status = QV_Close_Encapsulated_Value(id, 0x7FE00010);
  const double used = processCpuSeconds() - start;
  QV_Free_Message(&id);
  QV_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, 1);
  return status == QV_NORMAL_COMPLETION ? used : -1;
}

double pydicomCpuSeconds(int frames) {
  const std::string command =
      kScript + "encapsulate " + std::to_string(frames) + " " + std::to_string(kFrameBytes);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  return pclose(pipe) == 0 ? seconds : -1;
}

void BM_OffsetTableManyFramesVsPydicom(benchmark::State& state) {
  qv::bench::startLibrary();
  const int frames = static_cast<int>(state.range(0));
  double withTable = 0, withoutTable = 0;
  for (auto _ : state) {
    // Without first: the first pass of a run also pays for the memory the
    // process takes from the system.
    const double bare = setFrames(frames, false);
    const double used = setFrames(frames, true);
    if (used < 0 || bare < 0) {
      state.SkipWithError("setting the frames failed");
      return;
    }
    withTable += used;
    withoutTable += bare;
    state.SetIterationTime(used);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["per_frame_us"] = withTable / iterations / frames * 1e6;
  state.counters["table_cost"] = withTable / withoutTable;
  const double peer = pydicomCpuSeconds(frames);
  if (peer > 0) {
    state.counters["pydicom_s"] = peer;
    state.counters["vs_pydicom"] = peer / (withTable / iterations);
  }
}

BENCHMARK(BM_OffsetTableManyFramesVsPydicom)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
