// libFuzzer target: any bytes as an encapsulated pixel data value, taken
// piece by piece by the header query's fragment stripper.  What it hands
// back is never more than the limit allows, nor more than the value holds.
//
// Input: byte 0 the piece length (0: one piece), byte 1 the gathering limit
// in units of 64 bytes, then the value.
#include <cstdint>
#include <vector>

#include "compression/header_query.h"
#include "fuzz/fuzz_library.h"
#include "qv3msg.h"

namespace {

void* configuration() {
  return qv::fuzz::plainConfiguration();
}
void* dictionary() {
  return qv::fuzz::emptyDictionary();
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started =
      QV_Library_Initialization(configuration, dictionary, nullptr) == QV_NORMAL_COMPLETION;
  if (!started) __builtin_trap();
  if (size < 2) return 0;
  const std::size_t pieceLength = data[0] == 0 ? size : data[0];
  const std::size_t limit = std::size_t{data[1]} * 64;
  const uint8_t* value = data + 2;
  const std::size_t length = size - 2;
  qv::compression::FragmentStripper stripper(1, 0x7FE00010, length);
  std::vector<unsigned char> gathered;
  int status = QV_NORMAL_COMPLETION;
  for (std::size_t at = 0; at < length && status == QV_NORMAL_COMPLETION; at += pieceLength) {
    const std::size_t n = pieceLength < length - at ? pieceLength : length - at;
    status = stripper.strip(value + at, n, &gathered, limit);
    check(gathered.size() <= limit + 1 && gathered.size() <= length);
    if (gathered.size() > limit) break;
  }
  return 0;
}
