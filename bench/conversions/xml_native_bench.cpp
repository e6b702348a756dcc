// Native DICOM XML speed on the data sets of the JSON benchmark
// (xml_native_bench.py times dcm2xml -nat on the same data and prints the
// ratios).  Writing and reading are measured in MB/s of the XML text.  The
// Peer benchmarks run dcm2xml -nat +Eb on the same data written as files,
// and xml2dcm on dcm2xml's own format of the numbers (it reads no other),
// and report the CPU seconds of both and their ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "conversions/conversion_data.h"
#include "conversions/conversion_peers.h"
#include "qv3msg.h"

namespace {

using qv::bench::manyFrames;
using qv::bench::manyNumbers;

void writeXml(benchmark::State& state, int id, int options) {
  qv::bench::writeText(state, id, options, QV_Message_To_XML_Native);
}
void readXml(benchmark::State& state, int id, int options) {
  qv::bench::readText(state, id, options, QV_Message_To_XML_Native, QV_XML_Native_To_Message);
}

void XmlNativeWriteNumbers(benchmark::State& state) {
  writeXml(state, manyNumbers(), 0);
}
void XmlNativeReadNumbers(benchmark::State& state) {
  readXml(state, manyNumbers(), 0);
}
void XmlNativeWriteFrames(benchmark::State& state) {
  writeXml(state, manyFrames(), QV_CONVERT_PIXEL_DATA);
}

void dcm2xml(benchmark::State& state, const char* name, void (*fill)(int), int id, int options) {
  const std::string in = qv::bench::dataSetFile(name, fill);
  qv::bench::comparePeerWrite(
      state, {"dcm2xml", "-nat", "+Eb", in, qv::bench::peerPath(std::string(name) + ".xml")}, id,
      options, QV_Message_To_XML_Native);
}

void XmlNativePeerWriteNumbers(benchmark::State& state) {
  dcm2xml(state, "numbers", qv::bench::fillNumbers, manyNumbers(), 0);
}
void XmlNativePeerWriteFrames(benchmark::State& state) {
  dcm2xml(state, "frames", qv::bench::fillFrames, manyFrames(), QV_CONVERT_PIXEL_DATA);
}

// Ours reads our native text of the numbers; xml2dcm dcm2xml's format of
// the same file.
void XmlNativePeerReadNumbers(benchmark::State& state) {
  qv::bench::compareXml2dcmRead(state, "numbers", qv::bench::fillNumbers, manyNumbers(), 0,
                                QV_Message_To_XML_Native, QV_XML_Native_To_Message);
}

BENCHMARK(XmlNativeWriteNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlNativeReadNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlNativeWriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlNativePeerWriteNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmlNativePeerWriteFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmlNativePeerReadNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
