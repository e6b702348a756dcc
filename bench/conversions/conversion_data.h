// The data sets of the conversion benchmarks (json_bench.py builds the same
// ones as files for the peers): 3,000,000 DS values in 10,000 items (about
// 27 MB of DICOM), 200 frames of 512x512 16-bit pixels (105 MB), and many
// small elements of the common VRs (200,000 in 20,000 items) beside a 32 MB
// binary value; and the
// output and input functions the benchmarks hand their text through, and
// the timed loops of writing and reading.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/bench_library.h"

namespace qv::bench {

constexpr int kItems = 10000;
constexpr int kValuesPerItem = 300;
constexpr uint32_t kSequence = 0x00081140;  // Referenced Image Sequence
constexpr uint32_t kValues = 0x00082130;    // Event Elapsed Times, DS 1-n
constexpr uint32_t kPixelData = 0x7FE00010;

inline int collect(int, void* user, uint32_t length, void* data, int, int) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
  return 1;
}

// The writing benchmarks count the text and keep none of it, as a tool
// writing to a file would; the reading ones need it whole.
inline int count(int, void* user, uint32_t length, void*, int, int) {
  *static_cast<std::size_t*>(user) += length;
  return 1;
}

struct Text {
  const std::string* text;
  std::size_t at;
};
inline int provide(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* t = static_cast<Text*>(user);
  if (first) t->at = 0;
  const std::size_t n = std::min<std::size_t>(1 << 20, t->text->size() - t->at);
  *data = const_cast<char*>(t->text->data()) + t->at;
  *length = static_cast<uint32_t>(n);
  t->at += n;
  *last = t->at == t->text->size() ? 1 : 0;
  return 1;
}

// The DS values as json_bench.py writes them: "<i>.<j>" for item i, value j.
inline void fillNumbers(int message) {
  char value[32];
  for (int i = 0; i < kItems; ++i) {
    int item = -1;
    QV_Open_Empty_Item(&item);
    QV_Add_Standard_Attribute(item, kValues);
    for (int j = 0; j < kValuesPerItem; ++j) {
      std::snprintf(value, sizeof(value), "%d.%03d", i, j);
      if (j == 0) {
        QV_Set_Value_From_String(item, kValues, value);
      } else {
        QV_Set_Next_Value_From_String(item, kValues, value);
      }
    }
    QV_Set_Next_Value_From_Int(message, kSequence, item);
  }
}

inline void fillFrames(int message) {
  std::vector<uint16_t> pixels(std::size_t{200} * 512 * 512);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  QV_Add_Nonstandard_Attribute(message, kPixelData, OW);
  QV_Set_Value_From_Buffer(message, kPixelData, pixels.data(),
                           static_cast<uint32_t>(pixels.size() * 2));
  QV_Set_Value_From_Int(message, 0x00280010, 512);
  QV_Set_Value_From_Int(message, 0x00280011, 512);
}

// Ten small elements of as many VRs in each of 20,000 items, then 32 MB of
// OW pixels (json_bench.py's "mixed").
constexpr int kMixedItems = 20000;
constexpr uint32_t kMixedBinaryBytes = 32u << 20;

inline void fillMixed(int message) {
  struct Small {
    uint32_t tag;
    const char* value;  // nullptr: the item's number
  };
  static const Small kSmall[] = {
      {0x00080008, "ORIGINAL"},                      // CS
      {0x00080020, "20261215"},                      // DA
      {0x00080030, "120000.000"},                    // TM
      {0x00081030, "Small text value"},              // LO
      {0x00081090, "Doe^John"},                      // PN
      {0x00081150, "1.2.840.10008.5.1.4.1.1.7"},     // UI
      {0x00081155, "1.2.826.0.1.3680043.2.1125.1"},  // UI
      {0x00200013, nullptr},                         // IS
      {0x00280030, "0.5"},                           // DS
  };
  char number[32];
  for (int i = 0; i < kMixedItems; ++i) {
    int item = -1;
    QV_Open_Empty_Item(&item);
    std::snprintf(number, sizeof(number), "%d", i);
    for (const Small& small : kSmall) {
      QV_Add_Standard_Attribute(item, small.tag);
      QV_Set_Value_From_String(item, small.tag, small.value != nullptr ? small.value : number);
    }
    QV_Add_Standard_Attribute(item, 0x00280010);  // US
    QV_Set_Value_From_Int(item, 0x00280010, 512);
    QV_Set_Next_Value_From_Int(message, kSequence, item);
  }
  std::vector<uint16_t> pixels(kMixedBinaryBytes / 2);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  QV_Add_Nonstandard_Attribute(message, kPixelData, OW);
  QV_Set_Value_From_Buffer(message, kPixelData, pixels.data(), kMixedBinaryBytes);
}

inline int filledMessage(void (*fill)(int)) {
  qv::bench::startLibrary();
  int message = -1;
  QV_Open_Empty_Message(&message);
  fill(message);
  return message;
}

inline int manyNumbers() {
  static int id = filledMessage(fillNumbers);
  return id;
}

inline int manyFrames() {
  static int id = filledMessage(fillFrames);
  return id;
}

inline int mixedElements() {
  static int id = filledMessage(fillMixed);
  return id;
}

using TextWriter = StatusCode (*)(int, void*, int, MessageWriteFunction);
using TextReader = StatusCode (*)(int, void*, ConversionReadFunction);

// Writes the message in a loop, counting the text's bytes.
inline void writeText(benchmark::State& state, int id, int options, TextWriter writer) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    if (writer(id, &bytes, options, count) != QV_NORMAL_COMPLETION) {
      state.SkipWithError("writing failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Reads the message's text into a new message in a loop.
inline void readText(benchmark::State& state, int id, int options, TextWriter writer,
                     TextReader reader) {
  std::string text;
  writer(id, &text, options, collect);
  for (auto _ : state) {
    int message = -1;
    QV_Open_Empty_Message(&message);
    Text source{&text, 0};
    const int status = reader(message, &source, provide);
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

}  // namespace qv::bench
