// Native DICOM XML speed on the data sets of the JSON benchmark
// (xml_native_bench.py times dcm2xml -nat on the same data and prints the
// ratios).  Writing and reading are measured in MB/s of the XML text.
#include <benchmark/benchmark.h>

#include <string>

#include "conversions/conversion_data.h"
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

BENCHMARK(XmlNativeWriteNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlNativeReadNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlNativeWriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
