// Toolkit XML speed on the data sets of the JSON benchmark
// (xml_toolkit_bench.py times dcm2xml +Wb and qv3conv -x on the same data
// and prints the ratios).  Writing and reading are measured in MB/s of the
// XML text; pixel data as hexadecimal pairs and as Base64.
#include <benchmark/benchmark.h>

#include <string>

#include "conversions/conversion_data.h"
#include "conversions/conversion_peers.h"
#include "qv3msg.h"

namespace {

using qv::bench::manyFrames;
using qv::bench::manyNumbers;

void writeXml(benchmark::State& state, int id, int options) {
  qv::bench::writeText(state, id, options, QV_Message_To_XML);
}
void readXml(benchmark::State& state, int id, int options) {
  qv::bench::readText(state, id, options, QV_Message_To_XML, QV_XML_To_Message);
}

void XmlToolkitWriteNumbers(benchmark::State& state) {
  writeXml(state, manyNumbers(), 0);
}
void XmlToolkitReadNumbers(benchmark::State& state) {
  readXml(state, manyNumbers(), 0);
}
void XmlToolkitWriteFrames(benchmark::State& state) {
  writeXml(state, manyFrames(), QV_CONVERT_PIXEL_DATA);
}

void XmlToolkitWriteFramesBase64(benchmark::State& state) {
  writeXml(state, manyFrames(), QV_CONVERT_PIXEL_DATA | QV_CONVERT_XML_BASE64);
}
void XmlToolkitReadFramesBase64(benchmark::State& state) {
  readXml(state, manyFrames(), QV_CONVERT_PIXEL_DATA | QV_CONVERT_XML_BASE64);
}

// The peers in the same run: dcm2xml +Wb writes dcmtk's own format of the
// same data written as files (+M: long values such as the frames loaded and
// written too; binary values as hexadecimal, as ours without Base64),
// xml2dcm reads it back.
void dcm2xml(benchmark::State& state, const char* name, void (*fill)(int), int id, int options) {
  const std::string in = qv::bench::dataSetFile(name, fill);
  qv::bench::comparePeerWrite(
      state, {"dcm2xml", "+M", "+Wb", in, qv::bench::peerPath(std::string(name) + ".toolkit.xml")},
      id, options, QV_Message_To_XML);
}

void XmlToolkitPeerWriteNumbers(benchmark::State& state) {
  dcm2xml(state, "numbers", qv::bench::fillNumbers, manyNumbers(), 0);
}
void XmlToolkitPeerWriteFrames(benchmark::State& state) {
  dcm2xml(state, "frames", qv::bench::fillFrames, manyFrames(), QV_CONVERT_PIXEL_DATA);
}
void XmlToolkitPeerReadNumbers(benchmark::State& state) {
  qv::bench::compareXml2dcmRead(state, "numbers", qv::bench::fillNumbers, manyNumbers(), 0,
                                QV_Message_To_XML, QV_XML_To_Message);
}

BENCHMARK(XmlToolkitWriteNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlToolkitReadNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlToolkitWriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlToolkitWriteFramesBase64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlToolkitReadFramesBase64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XmlToolkitPeerWriteNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmlToolkitPeerWriteFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmlToolkitPeerReadNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
