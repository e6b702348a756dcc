// Frames read from a 640-frame encapsulated file (64 KiB frames, one
// fragment each, with a basic offset table) through QV_Get_Frame_To_Function,
// in MB/s of frame data, against pydicom's generate_pixel_data_frame over the
// same file (frames_bench.py makes the file and times pydicom).  Both are
// timed in CPU seconds, the file already read; "vs_pydicom" is our rate over
// pydicom's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "qv3msg.h"
#include "streams/block_reader.h"
#include "support/bench_library.h"

namespace {

constexpr int kFrames = 640;
constexpr double kFrameBytes = 64.0 * 1024;
const std::string kScript = "/usr/bin/python3 " QV_BENCH_SOURCE_DIR "/objects/frames_bench.py ";

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The file, made once per process and removed at exit.
const std::string& framesPath() {
  static const std::string path = [] {
    std::string name = "/tmp/qv_frames_bench_" + std::to_string(getpid()) + ".dcm";
    if (std::system((kScript + "make " + name).c_str()) != 0) return std::string();
    std::atexit([] { std::remove(framesPath().c_str()); });
    return name;
  }();
  return path;
}

double pydicomCpuSeconds(const std::string& path) {
  std::FILE* pipe = popen((kScript + "time " + path).c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  return pclose(pipe) == 0 ? seconds : -1;
}

int countFrame(int, uint32_t, void* user, uint32_t length, void*, int, int) {
  *static_cast<double*>(user) += length;
  return 1;
}

void BM_FramesVsPydicom(benchmark::State& state) {
  qv::bench::startLibrary();
  const std::string& path = framesPath();
  int application = -1;
  QV_Register_Application(&application, "QVFRAMESBENCH");
  qv::bench::BlockReader reader;
  reader.file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  int id = -1;
  int status = reader.file == nullptr ? -1 : QV_Create_Empty_File(&id, path.c_str());
  if (status == 1) status = QV_Open_File(application, id, &reader, qv::bench::readBlock);
  if (status != 1) {
    state.SkipWithError(("the 640-frame file cannot be read: " + std::to_string(status)).c_str());
    return;
  }
  std::fclose(reader.file);
  double seconds = 0;
  for (auto _ : state) {
    double bytes = 0;
    const double start = processCpuSeconds();
    for (int frame = 0; frame < kFrames; ++frame) {
      if (QV_Get_Frame_To_Function(id, frame, &bytes, countFrame) != 1) {
        state.SkipWithError("a frame failed");
        break;
      }
    }
    const double used = processCpuSeconds() - start;
    seconds += used;
    state.SetIterationTime(used);
    if (bytes != kFrames * kFrameBytes) state.SkipWithError("frames of the wrong size");
  }
  QV_Free_File(&id);
  QV_Release_Application(&application);
  const double ours = kFrames * kFrameBytes * static_cast<double>(state.iterations()) / seconds;
  state.counters["MB_per_s"] = ours / 1e6;
  const double peer = pydicomCpuSeconds(path);
  if (peer > 0) {
    state.counters["pydicom_MB_per_s"] = kFrames * kFrameBytes / peer / 1e6;
    state.counters["vs_pydicom"] = ours / (kFrames * kFrameBytes / peer);
  }
}

BENCHMARK(BM_FramesVsPydicom)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
