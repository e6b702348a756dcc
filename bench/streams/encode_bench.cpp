// Encoding speed: a data set of 100,000 small attributes and one with a
// 100 MB OW value, in each syntax, to a write callback that only counts.
// pydicom_stream_bench.py measures the same work with pydicom.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_data.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// The consumer copies each block into memory, as a writer into a memory
// stream would.
struct Sink {
  std::vector<uint8_t> memory = std::vector<uint8_t>(128u << 20);
  uint64_t bytes = 0;
};
int copyBlock(int, void* user, uint32_t length, void* data, int first, int) {
  auto* sink = static_cast<Sink*>(user);
  if (first) sink->bytes = 0;
  if (sink->bytes + length > sink->memory.size()) return 0;
  std::memcpy(sink->memory.data() + sink->bytes, data, length);
  sink->bytes += length;
  return 1;
}

// Bytes per second counted on the encoded data set before compression.
void encode(benchmark::State& state, int id) {
  const int syntax = static_cast<int>(state.range(0));
  static Sink sink;
  uint32_t length = 0;
  QV_Get_Stream_Length(id, 0, 0xFFFFFFFF, &length, syntax);
  for (auto _ : state) {
    const int status = QV_Message_To_Stream(id, 0, 0xFFFFFFFF, syntax, &sink, copyBlock);
    if (status != QV_NORMAL_COMPLETION) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_EncodeSmallAttributes(benchmark::State& state) {
  encode(state, qv::bench::smallAttributes());
}
void BM_EncodeLargeOW(benchmark::State& state) {
  encode(state, qv::bench::largeValue());
}
void BM_StreamLengthSmallAttributes(benchmark::State& state) {
  const int id = qv::bench::smallAttributes();
  uint32_t length = 0;
  for (auto _ : state) {
    QV_Get_Stream_Length(id, 0, 0xFFFFFFFF, &length, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

BENCHMARK(BM_EncodeSmallAttributes)
    ->Arg(IMPLICIT_LITTLE_ENDIAN)
    ->Arg(EXPLICIT_LITTLE_ENDIAN)
    ->Arg(EXPLICIT_BIG_ENDIAN)
    ->Arg(DEFLATED_EXPLICIT_LITTLE_ENDIAN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLargeOW)
    ->Arg(EXPLICIT_LITTLE_ENDIAN)
    ->Arg(EXPLICIT_BIG_ENDIAN)
    ->Arg(DEFLATED_EXPLICIT_LITTLE_ENDIAN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLengthSmallAttributes)
    ->Arg(EXPLICIT_LITTLE_ENDIAN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
