// DICOM JSON speed on two generated data sets (json_bench.py builds the same
// ones as files and times dcm2json and pydicom on them):
// - 3,000,000 DS values in 10,000 items (about 27 MB of DICOM);
// - 200 frames of 512x512 16-bit pixels (105 MB), written with bit 0x02.
// Writing and reading are measured in MB/s of the JSON text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conversions/conversion_data.h"
#include "qv3msg.h"

namespace {

using qv::bench::collect;
using qv::bench::count;
using qv::bench::manyFrames;
using qv::bench::manyNumbers;
using qv::bench::provide;
using qv::bench::Text;

void writeJson(benchmark::State& state, int id, int options) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    if (QV_Message_To_Json(id, &bytes, options, count) != QV_NORMAL_COMPLETION) {
      state.SkipWithError("writing failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void readJson(benchmark::State& state, int id, int options) {
  std::string text;
  QV_Message_To_Json(id, &text, options, collect);
  for (auto _ : state) {
    int message = -1;
    QV_Open_Empty_Message(&message);
    Text source{&text, 0};
    const int status = QV_Json_To_Message(message, &source, provide);
    state.PauseTiming();
    QV_Free_Message(&message);
    state.ResumeTiming();
    if (status != QV_NORMAL_COMPLETION) {
      state.SkipWithError(("reading failed: " + std::to_string(status)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonWriteNumbers(benchmark::State& state) {
  writeJson(state, manyNumbers(), 0);
}
void JsonReadNumbers(benchmark::State& state) {
  readJson(state, manyNumbers(), 0);
}
void JsonWriteFrames(benchmark::State& state) {
  writeJson(state, manyFrames(), QV_CONVERT_PIXEL_DATA);
}
void JsonReadFrames(benchmark::State& state) {
  readJson(state, manyFrames(), QV_CONVERT_PIXEL_DATA);
}

BENCHMARK(JsonWriteNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonReadNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonWriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonReadFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
