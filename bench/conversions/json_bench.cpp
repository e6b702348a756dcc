// DICOM JSON speed on three generated data sets (json_bench.py builds the same
// ones as files and times dcm2json and pydicom on them):
// - 3,000,000 DS values in 10,000 items (about 27 MB of DICOM);
// - 200 frames of 512x512 16-bit pixels (105 MB), written with bit 0x02;
// - 200,000 small elements of ten VRs in 20,000 items and a 32 MB binary
//   value (written with bit 0x02).
// Writing and reading are measured in MB/s of the JSON text; the Peer
// benchmarks run dcm2json on the same data written as files and report the
// CPU seconds of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conversions/conversion_data.h"
#include "conversions/conversion_peers.h"
#include "qv3msg.h"

namespace {

using qv::bench::manyFrames;
using qv::bench::manyNumbers;
using qv::bench::mixedElements;

void writeJson(benchmark::State& state, int id, int options) {
  qv::bench::writeText(state, id, options, QV_Message_To_Json);
}
void readJson(benchmark::State& state, int id, int options) {
  qv::bench::readText(state, id, options, QV_Message_To_Json, QV_Json_To_Message);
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
void JsonWriteMixed(benchmark::State& state) {
  writeJson(state, mixedElements(), QV_CONVERT_PIXEL_DATA);
}

bool oursWrite(int id, int options) {
  std::size_t bytes = 0;
  return QV_Message_To_Json(id, &bytes, options, qv::bench::count) == QV_NORMAL_COMPLETION;
}

void dcm2json(benchmark::State& state, const char* name, void (*fill)(int), int id, int options) {
  const std::string in = qv::bench::dataSetFile(name, fill);
  qv::bench::comparePeer(state,
                         {"dcm2json", "-fc", in, qv::bench::peerPath(std::string(name) + ".json")},
                         [id, options] { return oursWrite(id, options); });
}

void JsonPeerWriteNumbers(benchmark::State& state) {
  dcm2json(state, "numbers", qv::bench::fillNumbers, manyNumbers(), 0);
}
void JsonPeerWriteFrames(benchmark::State& state) {
  dcm2json(state, "frames", qv::bench::fillFrames, manyFrames(), QV_CONVERT_PIXEL_DATA);
}
void JsonPeerWriteMixed(benchmark::State& state) {
  dcm2json(state, "mixed", qv::bench::fillMixed, mixedElements(), QV_CONVERT_PIXEL_DATA);
}

BENCHMARK(JsonWriteNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonReadNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonWriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonReadFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonWriteMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JsonPeerWriteNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(JsonPeerWriteFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(JsonPeerWriteMixed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
