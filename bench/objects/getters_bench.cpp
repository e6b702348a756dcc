// Reading values back: a long run of US values and many short strings,
// value by value through the next-value getters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/bench_library.h"

namespace {

constexpr uint32_t kUsTag = 0x00283006;  // LUT Data
constexpr uint32_t kTextTag = 0x00080008;

// One message in the started library whose attribute holds `count` values.
class Message {
 public:
  // Starts the library, opens an empty message and adds one attribute holding `count` values. If
  // the message cannot be opened, nothing is added and id_ stays -1.
  Message(int vr, uint32_t tag, int count) {
    qv::bench::startLibrary();
    if (QV_Open_Empty_Message(&id_) != QV_NORMAL_COMPLETION) return;
    MsgObj* object = QVI_FindMsgObj(id_);
    TagObj* node = nullptr;
    QVI_newTag(object, tag, vr, 1, 255, &node);
    for (int i = 0; i < count; ++i) {
      // US values are stored packed, 2 bytes each. The uint16_t cast wraps above 65,535, so
      // 1,000,000 values cycle through 0..65535.
      if (vr == US) {
        const auto value = static_cast<uint16_t>(i);
        QVI_AppendPackedValue(object, node, &value, sizeof(value), 0, 100, 0, nullptr);
      } else {
        char text[32];
        // Produces "VALUE-0" to "VALUE-99999". n is the length without the terminator, at most 11
        // characters here.
        const int n = std::snprintf(text, sizeof(text), "VALUE-%d", i);
        QVI_AppendValue(object, node, text, static_cast<uint64_t>(n), 0, 100, 0, nullptr);
      }
    }
  }
  ~Message() { QV_Free_Message(&id_); }
  // Copying is deleted so the message is freed exactly once, by one owner.
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  int id() const { return id_; }

 private:
  int id_ = -1;
};

void BM_ReadUsValues(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Message message(US, kUsTag, count);
  for (auto _ : state) {
    unsigned short value = 0;
    int read = 0;
    // The first getter starts the walk and the next-value getter continues it until a status other
    // than 1. `read` counts the values returned.
    for (int s = QV_Get_Value_To_UShortInt(message.id(), kUsTag, &value); s == 1;
         s = QV_Get_Next_Value_To_UShortInt(message.id(), kUsTag, &value)) {
      benchmark::DoNotOptimize(value);
      ++read;
    }
    // A short walk would mean a getter stopped early, so the row is marked failed.
    if (read != count) state.SkipWithError("not every value was read");
  }
  state.SetItemsProcessed(state.iterations() * count);
  // Two bytes per US value.
  state.SetBytesProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_ReadUsValues)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ReadUsRunToFunction(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Message message(US, kUsTag, count);
  // The callback only sums the chunk lengths it is handed into the caller's uint64_t.
  auto receive = [](int, uint32_t, void* user, uint32_t length, void*, int, int) {
    *static_cast<uint64_t*>(user) += length;
    return 1;
  };
  for (auto _ : state) {
    uint64_t bytes = 0;
    // A whole read of 1,000,000 values must total 2,000,000 bytes.
    if (QV_Get_Value_To_Function(message.id(), kUsTag, &bytes, receive) != 1 ||
        bytes != static_cast<uint64_t>(count) * 2) {
      state.SkipWithError("the run was not read whole");
    }
    benchmark::DoNotOptimize(bytes);
  }
  // The run is handed over in place: the time is that of walking its chunks.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadUsRunToFunction)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_ReadStrings(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Message message(CS, kTextTag, count);
  for (auto _ : state) {
    // 64 bytes holds the longest text, "VALUE-99999" (11 characters plus the terminator).
    char text[64];
    int read = 0;
    for (int s = QV_Get_Value_To_String(message.id(), kTextTag, sizeof(text), text); s == 1;
         s = QV_Get_Next_Value_To_String(message.id(), kTextTag, sizeof(text), text)) {
      benchmark::DoNotOptimize(text);
      ++read;
    }
    if (read != count) state.SkipWithError("not every value was read");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadStrings)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
