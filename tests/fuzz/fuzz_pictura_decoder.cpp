// libFuzzer target: codestreams fed to the codec dispatcher (libpicx20.so)
// through its request record, for each decoding opcode, in pieces through
// the input queue.  Every request must answer without a byte read or
// written outside the queues and frames.
//
// Input: byte 0 the opcode (bits 0-1: JPEG, lossless JPEG, JPEG-LS,
// JPEG 2000) and layout (bit 2: colour, bit 3: signed, bit 4: two bytes per
// sample), byte 1 the piece size / 16 + 1, bytes 2-5 the rows and columns
// the caller expects (16 bits each, little-endian), then the codestream.
// The record always carries the expected frame size, as the library's
// adapter fills it.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/pictura_record.h"

using namespace qv::pictura;

namespace {

PicturaFunction loadDispatcher() {
  void* handle = dlopen("libpicx20.so", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::abort();
  return reinterpret_cast<PicturaFunction>(dlsym(handle, "Pictura"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PicturaFunction pictura = loadDispatcher();
  if (size < 6) return 0;
  static const int32_t kOpcodes[] = {kJpegDecode, kLosslessJpegDecode, kJpegLsDecode, kJ2kDecode};
  const int32_t opcode = kOpcodes[data[0] & 3];
  const bool colour = (data[0] & 4) != 0;
  const bool isSigned = (data[0] & 8) != 0;
  const bool wide = (data[0] & 16) != 0;
  const std::size_t piece = 16 * std::size_t{data[1]} + 1;
  const uint64_t rows = data[2] | data[3] << 8;
  const uint64_t columns = data[4] | data[5] << 8;
  // The adapter's frames fit 32 bits (at most 0xFFFFFFFE bytes).
  const uint32_t frameBytes = static_cast<uint32_t>(
      std::clamp<uint64_t>(rows * columns * (colour ? 3 : (wide ? 2 : 1)), 1, 0xFFFFFFFE));
  data += 6;
  size -= 6;

  std::vector<uint8_t> record(kRecordSize, 0);
  void* r = record.data();
  recordSet<uint32_t>(r, field::kSize, kRecordSize);
  recordSet<uint8_t>(r, field::kVersion, kRecordVersion);
  recordSet<int32_t>(r, field::kOpcode, opcode);
  recordSet<uint32_t>(r, field::kImageSize, frameBytes);
  if (opcode == kJpegDecode) {
    recordSet<uint32_t>(r, jpeg::kFlags, colour ? jpeg::kFlagRgb : jpeg::kFlagGreyOut);
    recordSet<uint32_t>(r, jpeg::kOutBitCount, colour ? 24 : (wide ? 16 : 8));
  } else {
    const int flags = opcode == kJ2kDecode ? j2k::kFlags : lossless::kFlags;
    const int bits = opcode == kJ2kDecode ? j2k::kBits : lossless::kBits;
    recordSet<uint8_t>(r, flags,
                       static_cast<uint8_t>((colour ? lossless::kFlagColour : 0) |
                                            (isSigned ? lossless::kFlagSigned : 0) |
                                            (wide ? lossless::kFlagWideContainer : 0)));
    recordSet<uint8_t>(r, bits, colour ? 24 : (wide ? 12 : 8));
  }
  std::vector<uint8_t> in(4096), out(1 << 16);
  queueSet(r, field::kInputQueue, Queue{in.data(), in.data(), in.data(), in.data() + in.size()});
  queueSet(r, field::kOutputQueue,
           Queue{out.data(), out.data(), out.data(), out.data() + out.size()});
  if (pictura(r, kInit) != kDone) return 0;
  std::size_t at = 0;
  int32_t answer = kNeedInput;
  for (int turn = 0; turn < 100000 && answer != kDone && answer != kError; ++turn) {
    Queue q = queueGet(r, field::kInputQueue);
    if (answer == kNeedInput && at < size) {
      // The dispatcher takes the whole queue each turn: refill from start.
      const std::size_t n = std::min({piece, size - at, in.size() - 1});
      if (q.front == q.rear) q.front = q.rear = q.start;
      const std::size_t room = static_cast<std::size_t>(q.end - q.rear) - 1;
      const std::size_t take = std::min(n, room);
      std::copy(data + at, data + at + take, q.rear);
      q.rear += take;
      at += take;
      queueSet(r, field::kInputQueue, q);
    } else if (answer == kNeedInput) {
      break;  // all input given and more wanted
    }
    Queue o = queueGet(r, field::kOutputQueue);
    o.front = o.rear = o.start;  // the caller drains the output each turn
    queueSet(r, field::kOutputQueue, o);
    answer = pictura(r, turn == 0 ? kExecute : kContinue);
  }
  pictura(r, kTerminate);
  return 0;
}
