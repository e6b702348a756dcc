// Setting many values: 1,000,000 US values one by one, and 100,000 short
// strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/bench_library.h"

namespace {

// Each iteration opens, fills and frees its own message, so open and free are inside the measured
// time.
void setUnsignedShorts(benchmark::State& state) {
  qv::bench::startLibrary();
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int id = -1;
    QV_Open_Empty_Message(&id);
    // The attribute is declared as US before any value is set to it.
    QV_Add_Nonstandard_Attribute(id, 0x00091010, US);
    for (int i = 0; i < count; ++i) {
      // The unsigned short cast wraps above 65,535, so 1,000,000 values repeat 0..65535.
      QV_Set_Next_Value_From_UShortInt(id, 0x00091010, static_cast<unsigned short>(i));
    }
    QV_Free_Message(&id);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(setUnsignedShorts)->Arg(1000000)->Unit(benchmark::kMillisecond);

void setShortStrings(benchmark::State& state) {
  qv::bench::startLibrary();
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> texts;
  // The texts are built before the timed loop so their construction is not measured. i % 1000
  // yields 1,000 distinct texts, "VALUE0" to "VALUE999", each repeated 100 times for 100,000.
  for (int i = 0; i < count; ++i) texts.push_back("VALUE" + std::to_string(i % 1000));
  for (auto _ : state) {
    int id = -1;
    QV_Open_Empty_Message(&id);
    for (const std::string& text : texts)
      QV_Set_Next_Value_From_String(id, 0x00080060, text.c_str());
    QV_Free_Message(&id);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(setShortStrings)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
