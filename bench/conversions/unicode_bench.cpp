// Character-set conversion speed: 100,000 person names decoded from and
// encoded into ISO_IR 100, ISO 2022 IR 87 with IR 6, and GB18030, one value
// per call, on one thread and on eight (one lock serialises the ICU calls).
// unicode_bench.py runs the same work with pydicom and gives the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv3msg.h"
#include "support/bench_library.h"

namespace {

// Each character set gets this many names, and every benchmark iteration converts all of them
// however many threads share the work.
constexpr int kNames = 100000;

// When sets holds more than one term (the ISO 2022 case), decoding passes an empty charset name
// instead of a single term; encoding always passes the whole list.
struct CharsetCase {
  std::vector<const char*> sets;
  const char16_t* family;
  const char16_t* given;
};

// The names unicode_bench.py builds: family name, five digits, "^", given name.
const CharsetCase kCases[] = {
    {{"ISO_IR 100"}, u"M\u00FCller", u"J\u00E9r\u00F4me"},
    {{"ISO 2022 IR 6", "ISO 2022 IR 87"}, u"Yamada", u"Tarou=\u5C71\u7530^\u592A\u90CE"},
    {{"GB18030"}, u"Wang", u"XiaoDong=\u738B^\u5C0F\u4E1C"},
};

// texts[i] and bytes[i] are the same name, in UTF-16 and encoded in the case's character set.
struct Names {
  std::vector<std::u16string> texts;
  std::vector<std::string> bytes;
};

// Builds a case's names on first use. convertNames calls it before starting any thread, so the
// workers only read the finished vectors.
const Names& namesOf(int which) {
  static Names all[3];
  Names& names = all[which];
  if (names.texts.empty()) {
    qv::bench::startLibrary();
    QV_Enable_Unicode_Conversion(1);
    const CharsetCase& c = kCases[which];
    char digits[8];
    std::vector<char> buffer(256);
    for (int i = 0; i < kNames; ++i) {
      // For i = 42 this gives "00042", so the first case's name becomes family, "00042", "^",
      // given.
      std::snprintf(digits, sizeof(digits), "%05d", i);
      std::u16string text = c.family;
      // The digits are ASCII, so each byte widens directly to one UTF-16 unit.
      for (const char* d = digits; *d != '\0'; ++d) text += static_cast<char16_t>(*d);
      text += u'^';
      text += c.given;
      int count = 0;
      QV_Unicode_To_Byte(const_cast<const char**>(c.sets.data()), static_cast<int>(c.sets.size()),
                         text.data(), static_cast<int>(text.size()), 255, &count, buffer.data());
      names.bytes.emplace_back(buffer.data(), static_cast<std::size_t>(count));
      names.texts.push_back(std::move(text));
    }
  }
  return names;
}

void decodeRange(const Names& names, const char* charset, int begin, int end) {
  char16_t units[128];
  int count = 0;
  for (int i = begin; i < end; ++i) {
    const std::string& bytes = names.bytes[static_cast<std::size_t>(i)];
    QV_Byte_To_Unicode(charset, bytes.data(), static_cast<int>(bytes.size()), 254, &count, units);
    // Keeps the converted output observed so the calls are not optimised away.
    benchmark::DoNotOptimize(units[0]);
  }
}

void encodeRange(const Names& names, const CharsetCase& c, int begin, int end) {
  char bytes[256];
  int count = 0;
  for (int i = begin; i < end; ++i) {
    const std::u16string& text = names.texts[static_cast<std::size_t>(i)];
    QV_Unicode_To_Byte(const_cast<const char**>(c.sets.data()), static_cast<int>(c.sets.size()),
                       text.data(), static_cast<int>(text.size()), 255, &count, bytes);
    benchmark::DoNotOptimize(bytes[0]);
  }
}

// range(0): the character set (0 ISO_IR 100, 1 ISO 2022 IR 87, 2 GB18030);
// range(1): threads.
template <bool Encode>
void convertNames(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int threadCount = static_cast<int>(state.range(1));
  const Names& names = namesOf(which);
  const CharsetCase& c = kCases[which];
  // Decoding takes one charset string, so the two-term ISO 2022 case passes an empty name.
  const char* charset = c.sets.size() > 1 ? "" : c.sets[0];
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // With 8 threads each gets 12,500 names; the last thread's end is kNames, so a remainder from
    // uneven division goes to it.
    const int share = kNames / threadCount;
    for (int t = 0; t < threadCount; ++t) {
      const int begin = t * share;
      const int end = t + 1 == threadCount ? kNames : begin + share;
      // names and c are captured by reference; they outlive the threads because every thread is
      // joined in the same iteration.
      threads.emplace_back([&, begin, end]() {
        if (Encode) {
          encodeRange(names, c, begin, end);
        } else {
          decodeRange(names, charset, begin, end);
        }
      });
    }
    // Joining inside the timed loop counts thread start-up and join in each iteration.
    for (std::thread& thread : threads) thread.join();
  }
  // Items are counted per name converted, independent of the thread count.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNames);
}

void UnicodeDecodeNames(benchmark::State& state) {
  convertNames<false>(state);
}
void UnicodeEncodeNames(benchmark::State& state) {
  convertNames<true>(state);
}

// Six runs: the three character sets, each on 1 and on 8 threads.
BENCHMARK(UnicodeDecodeNames)
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UnicodeEncodeNames)
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
