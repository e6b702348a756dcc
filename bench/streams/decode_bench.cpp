// Decoding speed: the data sets of encode_bench.cpp (100,000 small
// attributes, one 100 MB OW value) decoded from memory in each syntax, the
// provider handing out the stream whole or in blocks of 64 KB (bytes per
// second of the stream before compression).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_data.h"
#include "qv3msg.h"

namespace {

int collect(int, void* user, uint32_t length, void* data, int, int) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 1;
}

struct Blocks {
  const std::vector<uint8_t>* data;
  std::size_t at;
  std::size_t block;
};
int provide(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<Blocks*>(user);
  if (first) p->at = 0;
  const std::size_t n = std::min<std::size_t>(p->block, p->data->size() - p->at);
  *data = const_cast<uint8_t*>(p->data->data()) + p->at;
  *length = static_cast<uint32_t>(n);
  p->at += n;
  *last = p->at == p->data->size() ? 1 : 0;
  return 1;
}

// range(0): the syntax; range(1): the provider's block size (0: the whole
// stream in one block).
void decode(benchmark::State& state, int source) {
  const int syntax = static_cast<int>(state.range(0));
  const std::size_t block =
      state.range(1) > 0 ? static_cast<std::size_t>(state.range(1)) : ~std::size_t{0};
  std::vector<uint8_t> stream;
  QV_Message_To_Stream(source, 0, 0xFFFFFFFF, syntax, &stream, collect);
  uint32_t length = 0;
  QV_Get_Stream_Length(source, 0, 0xFFFFFFFF, &length, syntax);
  for (auto _ : state) {
    state.PauseTiming();
    int id = -1;
    QV_Open_Empty_Message(&id);
    Blocks blocks{&stream, 0, block};
    state.ResumeTiming();
    uint32_t errorTag = 0;
    const int status = QV_Stream_To_Message(id, 0, 0xFFFFFFFF, syntax, &errorTag, &blocks, provide);
    if (status != QV_NORMAL_COMPLETION) state.SkipWithError("decoding failed");
    state.PauseTiming();
    QV_Free_Message(&id);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_DecodeSmallAttributes(benchmark::State& state) {
  decode(state, qv::bench::smallAttributes());
}
void BM_DecodeLargeOW(benchmark::State& state) {
  decode(state, qv::bench::largeValue());
}

BENCHMARK(BM_DecodeSmallAttributes)
    ->ArgsProduct({{IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                    DEFLATED_EXPLICIT_LITTLE_ENDIAN},
                   {0, 64 * 1024}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLargeOW)
    ->ArgsProduct({{EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN, DEFLATED_EXPLICIT_LITTLE_ENDIAN},
                   {0, 64 * 1024}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
