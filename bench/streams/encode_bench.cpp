// Encoding speed: a data set of 100,000 small attributes and one with a
// 100 MB OW value, in each syntax, to a write callback that only counts.
// pydicom_encode_bench.py measures the same work with pydicom.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "dictionary/message_object.h"
#include "dictionary/value_store.h"
#include "qv3msg.h"

namespace {

// A started library state without configuration files or dictionary: the
// objects are built through the value store directly.
struct Library {
  Library() {
    QVI_InitState();
    auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
    qv::core::setActiveConfig(nullptr);
    QVI_SetConfigDefaults(config);
    qv::core::S.dictionaryBuckets = static_cast<DictEntry**>(
        QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
    qv::core::setConfigurationInForce(true);
    qv::core::setLibraryStarted(true);
  }
};

Library& library() {
  static Library instance;
  return instance;
}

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

void addValue(MsgObj* object, uint32_t tag, int vr, const void* data, uint64_t length) {
  TagObj* node = nullptr;
  QVI_newTag(object, tag, vr, 1, 255, &node);
  if (isPackedBinaryVR(vr)) {
    QVI_AppendPackedValue(object, node, data, length, 0, 100, 0, nullptr);
  } else {
    QVI_AppendValue(object, node, data, length, 0, 100, 0, nullptr);
  }
}

// 100,000 attributes: LO texts of 8 characters and US values, alternately,
// in even groups from 0x1000.
int smallAttributes() {
  static int id = -1;
  if (id >= 0) return id;
  library();
  MsgObj* object = nullptr;
  QVI_CreateMessageObject(&id, &object, kMessageObject);
  for (uint32_t i = 0; i < 100000; ++i) {
    const uint32_t tag = ((0x1000 + 2 * (i / 0x4000)) << 16) | (0x0010 + i % 0x4000);
    if (i % 2 == 0) {
      char text[16];
      std::snprintf(text, sizeof(text), "value%03u", i % 1000);
      addValue(object, tag, LO, text, 8);
    } else {
      const uint16_t value = static_cast<uint16_t>(i);
      addValue(object, tag, US, &value, 2);
    }
  }
  return id;
}

// One OW value of 100 MB.
int largeValue() {
  static int id = -1;
  if (id >= 0) return id;
  library();
  MsgObj* object = nullptr;
  QVI_CreateMessageObject(&id, &object, kMessageObject);
  std::vector<uint8_t> data(100u << 20);
  std::mt19937 random(1);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const uint32_t word = random() & 0x0FFF0FFF;  // 12-bit samples
    std::memcpy(&data[i], &word, 4);
  }
  addValue(object, 0x7FE00010, OW, data.data(), data.size());
  return id;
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
  encode(state, smallAttributes());
}
void BM_EncodeLargeOW(benchmark::State& state) {
  encode(state, largeValue());
}
void BM_StreamLengthSmallAttributes(benchmark::State& state) {
  const int id = smallAttributes();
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
