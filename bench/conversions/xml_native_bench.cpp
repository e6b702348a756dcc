// Native DICOM XML speed on the data sets of the JSON benchmark
// (xml_native_bench.py times dcm2xml -nat on the same data and prints the
// ratios).  Writing and reading are measured in MB/s of the XML text.
#include <benchmark/benchmark.h>

#include <string>

#include "conversions/conversion_data.h"
#include "qv3msg.h"

namespace {

using qv::bench::collect;
using qv::bench::count;
using qv::bench::manyFrames;
using qv::bench::manyNumbers;
using qv::bench::provide;
using qv::bench::Text;

void writeXml(benchmark::State& state, int id, int options) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    if (QV_Message_To_XML_Native(id, &bytes, options, count) != QV_NORMAL_COMPLETION) {
      state.SkipWithError("writing failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void readXml(benchmark::State& state, int id, int options) {
  std::string text;
  QV_Message_To_XML_Native(id, &text, options, collect);
  for (auto _ : state) {
    int message = -1;
    QV_Open_Empty_Message(&message);
    Text source{&text, 0};
    const int status = QV_XML_Native_To_Message(message, &source, provide);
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
