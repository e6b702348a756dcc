// libpicx20.so: the codec dispatcher.  Each request record carries its own
// state (a pointer kept in the record); there is no global state, so
// records on different threads never meet.  Requests move bytes between the
// record's queues and a whole-frame codec: an encoder gathers the frame and
// encodes it once it is complete; a decoder gathers the codestream until its
// end marker (or, for JPEG, until the last row decodes) and decodes it once.
// Output is handed out through the output queue as room allows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "back_ends.h"
#include "codec.h"
#include "compression/pictura_record.h"
#include "compression/spare_buffers.h"

namespace picx {
namespace {

using namespace qv::pictura;
using Spares = qv::compression::SpareBuffers<std::vector<uint8_t>>;

// The frame-sized buffers come from the thread's spares and go back to them.
struct State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    Spares::giveBack(std::move(input));
    Spares::giveBack(std::move(output));
  }

  int32_t opcode = 0;
  Family family = Family::kJpeg;
  bool encoder = false;
  Layout layout;
  EncodeOptions options;
  DecodeRequest decode;
  std::vector<uint8_t> input = Spares::take();
  std::vector<uint8_t> output = Spares::take();
  std::size_t delivered = 0;
  bool produced = false;
  int producedStatus = kStatusOk;
};

State* stateOf(void* record) {
  return recordGet<State*>(record, field::kState);
}

void setStatus(void* record, int status) {
  recordSet<int32_t>(record, field::kStatus, status);
}

int32_t fail(void* record, int status) {
  setStatus(record, status);
  return kError;
}

bool familyOf(int32_t opcode, Family& family, bool& encoder) {
  switch (opcode) {
    case kJpegEncode:
    case kLosslessJpegEncode:
    case kJpegDecode:
    case kLosslessJpegDecode:
      family = Family::kJpeg;
      break;
    case kJpegLsEncode:
    case kJpegLsDecode:
      family = Family::kJpegLs;
      break;
    case kJ2kEncode:
    case kJ2kDecode:
      family = Family::kJ2k;
      break;
    default:
      return false;
  }
  encoder = opcode == kJpegEncode || opcode == kLosslessJpegEncode || opcode == kJpegLsEncode ||
            opcode == kJ2kEncode;
  return true;
}

// Grey sample width from the bits per sample and the wide-container flag.
int greyBytes(int bits, bool wide) {
  return bits > 8 || wide ? 2 : 1;
}

// Size, sign and sample width as the lossless JPEG, JPEG-LS and JPEG 2000
// encoder records give them (the two layouts differ only in offsets).
void readSampleLayout(const void* r, int columns, int rows, int flagsAt, int bitsAt, Layout& l) {
  l.width = recordGet<int32_t>(r, columns);
  l.height = recordGet<int32_t>(r, rows);
  const uint8_t flags = recordGet<uint8_t>(r, flagsAt);
  const int bits = recordGet<uint8_t>(r, bitsAt);
  l.isSigned = (flags & lossless::kFlagSigned) != 0;
  if ((flags & lossless::kFlagColour) != 0) {
    l.components = 3;
    l.colour = Colour::kRgb;
  } else {
    l.precision = bits;
    l.bytesPerSample = greyBytes(bits, (flags & lossless::kFlagWideContainer) != 0);
  }
}

// The memory layout and options an encoder's record describes.
bool readEncoder(const void* r, State& s) {
  Layout& l = s.layout;
  switch (s.opcode) {
    case kJpegEncode: {
      l.width = recordGet<int32_t>(r, field::kWidth);
      l.height = recordGet<int32_t>(r, field::kHeight);
      const uint32_t flags = recordGet<uint32_t>(r, jpeg::kFlags);
      if (recordGet<uint32_t>(r, field::kCompression) == fourCharacters("YUY2")) {
        l.components = 3;
        l.colour = Colour::kYuy2;
      } else if ((flags & jpeg::kFlagRgb) != 0) {
        l.components = 3;
        l.colour =
            recordGet<uint32_t>(r, jpeg::kColourTransform) == 1 ? Colour::kRgbToYcc : Colour::kRgb;
      } else if (recordGet<uint32_t>(r, field::kCompression) == fourCharacters("GR12")) {
        l.precision = 12;
        l.bytesPerSample = 2;
      }
      const int factor = recordGet<int32_t>(r, jpeg::kLumFactor);
      s.options.quality = std::clamp(100 - factor * 3 / 8, 1, 100);
      return true;
    }
    case kLosslessJpegEncode:
    case kJpegLsEncode: {
      readSampleLayout(r, lossless::kColumns, lossless::kRows, lossless::kFlags, lossless::kBits,
                       l);
      s.options.lossless = true;
      if (s.opcode == kJpegLsEncode) {
        s.options.nearLossless = static_cast<int>(recordGet<uint32_t>(r, lossless::kNear));
        s.options.lossless = s.options.nearLossless == 0;
        s.options.planarJpegLs = recordGet<uint32_t>(r, lossless::kInterleave) == 0;
      }
      return true;
    }
    case kJ2kEncode: {
      readSampleLayout(r, j2k::kColumns, j2k::kRows, j2k::kFlags, j2k::kBits, l);
      const int bits = recordGet<uint8_t>(r, j2k::kBits);
      s.options.lossless = recordGet<uint32_t>(r, j2k::kLossless) == 1;
      const uint32_t target = recordGet<uint32_t>(r, j2k::kTargetBytes);
      if (target > 0) {
        s.options.j2kRatio = static_cast<double>(l.frameBytes()) / target;
      } else {
        // Quality q is bits x 100 x level; each level asks 4 dB more.
        const uint32_t quality = recordGet<uint32_t>(r, j2k::kQuality);
        const int level = std::max(1, static_cast<int>(quality / (std::max(bits, 1) * 100)));
        s.options.j2kPsnr = 38.0 + 4.0 * level;
      }
      s.options.threads =
          static_cast<int>(std::clamp<int64_t>(recordGet<int64_t>(r, field::kThreads), 1, 64));
      return true;
    }
    default:
      return false;
  }
}

// The memory layout a decoder's record asks for, and the frame size the
// caller expects.
bool readDecoder(const void* r, State& s) {
  Layout& l = s.decode.layout;
  s.decode.frameBytes = recordGet<uint32_t>(r, field::kImageSize);
  switch (s.opcode) {
    case kJpegDecode: {
      const uint32_t flags = recordGet<uint32_t>(r, jpeg::kFlags);
      const uint32_t bitCount = recordGet<uint32_t>(r, jpeg::kOutBitCount);
      if ((flags & jpeg::kFlagYuy2Out) != 0 && recordGet<uint32_t>(r, jpeg::kInRowBytes) == 1) {
        l.components = 3;
        l.colour = Colour::kYuy2;
      } else if ((flags & jpeg::kFlagRgb) != 0 || bitCount == 24) {
        l.components = 3;
        l.colour =
            recordGet<uint32_t>(r, jpeg::kColourTransform) == 1 ? Colour::kRgbToYcc : Colour::kRgb;
      } else {
        l.bytesPerSample = bitCount == 16 ? 2 : 1;
      }
      s.decode.valueTable = recordGet<const uint16_t*>(r, field::kValueTable);
      return true;
    }
    case kLosslessJpegDecode:
    case kJpegLsDecode:
    case kJ2kDecode: {
      const bool isJ2k = s.opcode == kJ2kDecode;
      const uint8_t flags = recordGet<uint8_t>(r, isJ2k ? j2k::kFlags : lossless::kFlags);
      const int bits = recordGet<uint8_t>(r, isJ2k ? j2k::kBits : lossless::kBits);
      l.isSigned = (flags & lossless::kFlagSigned) != 0;
      if ((flags & lossless::kFlagColour) != 0) {
        l.components = 3;
        l.colour = Colour::kRgb;
      } else {
        l.bytesPerSample = greyBytes(bits, (flags & lossless::kFlagWideContainer) != 0);
      }
      if (isJ2k) {
        s.decode.threads =
            static_cast<int>(std::clamp<int64_t>(recordGet<int64_t>(r, field::kThreads), 1, 64));
      }
      return true;
    }
    default:
      return false;
  }
}

int32_t initialise(void* record) {
  delete stateOf(record);
  recordSet<State*>(record, field::kState, nullptr);
  auto state = std::unique_ptr<State>(new (std::nothrow) State);
  if (!state) return fail(record, kStatusNoMemory);
  state->opcode = recordGet<int32_t>(record, field::kOpcode);
  if (!familyOf(state->opcode, state->family, state->encoder)) return fail(record, kStatusOpcode);
  if (state->encoder) {
    if (!readEncoder(record, *state)) return fail(record, kStatusBadParameters);
    const Layout& l = state->layout;
    if (l.width <= 0 || l.height <= 0 || l.width > 65535 || l.height > 65535 || l.precision < 2 ||
        l.precision > 16) {
      return fail(record, kStatusBadParameters);
    }
    if (state->opcode == kJpegEncode) {
      recordSet<uint32_t>(record, jpeg::kRowBytes, static_cast<uint32_t>(l.width * l.pixelBytes()));
    }
  } else if (!readDecoder(record, *state)) {
    return fail(record, kStatusBadParameters);
  }
  recordSet<State*>(record, field::kState, state.release());
  setStatus(record, kStatusOk);
  return kDone;
}

// Moves up to `limit` bytes from the input queue into `to`.
void drainInput(void* record, std::vector<uint8_t>& to, std::size_t limit) {
  Queue q = queueGet(record, field::kInputQueue);
  if (q.start == nullptr || q.front == nullptr) return;
  while (q.front != q.rear && to.size() < limit) {
    uint8_t* stop = q.rear >= q.front ? q.rear : q.end;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(stop - q.front), limit - to.size());
    to.insert(to.end(), q.front, q.front + n);
    q.front += n;
    if (q.front == q.end && q.rear < q.front) q.front = q.start;
  }
  queueSet(record, field::kInputQueue, q);
}

// Hands out what output fits; kDone once all of it went out.
int32_t deliver(void* record, State& s) {
  Queue q = queueGet(record, field::kOutputQueue);
  if (q.start == nullptr || q.end <= q.start) return fail(record, kStatusBadParameters);
  while (s.delivered < s.output.size()) {
    const uint64_t room = queueRoom(q);
    if (room == 0) break;
    // The writer keeps one byte free, so rear reaches end only when front
    // has left start: wrapping then never makes the ring look empty.
    if (q.rear == q.end) q.rear = q.start;
    const std::size_t span =
        static_cast<std::size_t>(q.rear >= q.front ? q.end - q.rear : q.front - q.rear);
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>({span, s.output.size() - s.delivered, room}));
    std::memcpy(q.rear, s.output.data() + s.delivered, n);
    q.rear += n;
    s.delivered += n;
  }
  queueSet(record, field::kOutputQueue, q);
  if (s.delivered < s.output.size()) return kOutputFull;
  setStatus(record, s.producedStatus);
  return kDone;
}

// A decoded frame goes straight into the output queue when the queue's free
// bytes after its rear hold all of it; else into the state's buffer, handed
// out as the queue makes room.
class QueueOut final : public FrameOut {
 public:
  QueueOut(void* record, std::vector<uint8_t>& held) : record_(record), held_(held) {}

  uint8_t* frame(std::size_t bytes) override {
    const Queue q = queueGet(record_, field::kOutputQueue);
    if (q.start != nullptr && q.rear != nullptr && q.rear < q.end && q.end > q.start) {
      const std::size_t span =
          static_cast<std::size_t>(q.rear >= q.front ? q.end - q.rear : q.front - q.rear);
      if (std::min<uint64_t>(span, queueRoom(q)) >= bytes) {
        inQueue_ = bytes;
        return q.rear;
      }
    }
    inQueue_ = 0;
    held_.resize(bytes);
    return held_.data();
  }

  // After a successful decode: a frame written into the queue joins it.
  void commit() {
    if (inQueue_ == 0) return;
    Queue q = queueGet(record_, field::kOutputQueue);
    q.rear += inQueue_;
    queueSet(record_, field::kOutputQueue, q);
  }

 private:
  void* record_;
  std::vector<uint8_t>& held_;
  std::size_t inQueue_ = 0;
};

int32_t runEncoder(void* record, State& s) {
  if (!s.produced) {
    drainInput(record, s.input, s.layout.frameBytes());
    if (s.input.size() < s.layout.frameBytes()) return kNeedInput;
    int status = kStatusOk;
    const BackEnds* module = s.family == Family::kJpegLs ? nullptr : backEnds();
    switch (s.family) {
      case Family::kJpeg:
        status = module != nullptr
                     ? module->encodeJpeg(s.layout, s.input.data(), s.options, s.output)
                     : kStatusUnexpected;
        break;
      case Family::kJpegLs:
        status = encodeJpegLs(s.layout, s.input.data(), s.options, s.output);
        break;
      case Family::kJ2k:
        status = module != nullptr
                     ? module->encodeJ2k(s.layout, s.input.data(), s.options, s.output)
                     : kStatusUnexpected;
        break;
    }
    if (status != kStatusOk) return fail(record, status);
    s.produced = true;
    s.input.clear();
  }
  return deliver(record, s);
}

DecodeResult decodeWith(State& s, const uint8_t* data, std::size_t size, FrameOut& out) {
  if (s.family == Family::kJpegLs) return decodeJpegLs(data, size, s.decode, out);
  const BackEnds* module = backEnds();
  if (module == nullptr) {
    DecodeResult failed;
    failed.status = kStatusUnexpected;
    return failed;
  }
  return s.family == Family::kJpeg ? module->decodeJpeg(data, size, s.decode, out)
                                   : module->decodeJ2k(data, size, s.decode, out);
}

// Decodes `size` bytes (`complete`: they end with the end marker) and hands
// the frame out.
int32_t decodeAndDeliver(void* record, State& s, const uint8_t* data, std::size_t size,
                         bool complete) {
  s.decode.complete = complete;
  QueueOut out(record, s.output);
  const DecodeResult result = decodeWith(s, data, size, out);
  if (!complete && result.outcome == Outcome::kNeedMore) return kNeedInput;
  if (result.outcome != Outcome::kDone) {
    return fail(record, result.status != kStatusOk ? result.status : kStatusBadData);
  }
  out.commit();
  s.producedStatus = result.status;
  s.produced = true;
  s.input.clear();
  return deliver(record, s);
}

int32_t runDecoder(void* record, State& s) {
  if (s.produced) {
    std::vector<uint8_t> ignored;
    drainInput(record, ignored, SIZE_MAX);  // bytes after the codestream
    return deliver(record, s);
  }
  if (s.input.empty()) {
    // A codestream whole in the queue (a frame's fragments in one piece)
    // decodes where it lies; what follows its end is dropped.
    Queue q = queueGet(record, field::kInputQueue);
    if (q.front != nullptr && q.rear > q.front) {
      const uint8_t* data = q.front;
      const std::ptrdiff_t end =
          codestreamEnd(s.family, data, static_cast<std::size_t>(q.rear - q.front));
      if (end < 0) return fail(record, kStatusBadMarker);
      if (end > 0) {
        q.front = q.rear;
        queueSet(record, field::kInputQueue, q);
        return decodeAndDeliver(record, s, data, static_cast<std::size_t>(end), true);
      }
    }
  }
  const std::size_t had = s.input.size();
  drainInput(record, s.input, SIZE_MAX);
  const std::ptrdiff_t end = codestreamEnd(s.family, s.input.data(), s.input.size());
  if (end < 0) return fail(record, kStatusBadMarker);
  if (end > 0)
    return decodeAndDeliver(record, s, s.input.data(), static_cast<std::size_t>(end), true);
  // No end marker yet.  A request that brings no new bytes means none will
  // come: a JPEG decodes row by row, so when the bytes complete its last row
  // the image is whole without its end marker.
  if (s.family != Family::kJpeg || s.input.size() != had || had == 0) return kNeedInput;
  return decodeAndDeliver(record, s, s.input.data(), s.input.size(), false);
}

bool recordValid(const void* record) {
  return record != nullptr && recordGet<uint32_t>(record, field::kSize) == kRecordSize &&
         recordGet<uint8_t>(record, field::kVersion) == kRecordVersion;
}

bool knownOpcode(int32_t opcode) {
  Family family;
  bool encoder;
  return familyOf(opcode, family, encoder);
}

}  // namespace
}  // namespace picx

#define PICX_EXPORT extern "C" __attribute__((visibility("default")))

PICX_EXPORT int32_t Pictura(void* record, int32_t request) {
  using namespace qv::pictura;
  if (!picx::recordValid(record)) return kError;
  try {
    switch (request) {
      case kInit:
        return picx::initialise(record);
      case kTerminate:
        delete picx::stateOf(record);
        recordSet<picx::State*>(record, field::kState, nullptr);
        return kDone;
      case kExecute:
      case kContinue: {
        picx::State* state = picx::stateOf(record);
        if (state == nullptr) return picx::fail(record, picx::kStatusOpcode);
        return state->encoder ? picx::runEncoder(record, *state) : picx::runDecoder(record, *state);
      }
      default:
        return picx::fail(record, picx::kStatusOpcode);
    }
  } catch (const std::bad_alloc&) {
    return picx::fail(record, picx::kStatusNoMemory);
  } catch (...) {
    return picx::fail(record, picx::kStatusUnexpected);
  }
}

// Recognises the codestream in the input queue (from front to rear, not
// wrapped) and fills the bitmap header's size fields.
PICX_EXPORT int32_t PicturaQuery(void* record) {
  using namespace qv::pictura;
  if (!picx::recordValid(record)) return 0;
  const Queue q = queueGet(record, field::kInputQueue);
  if (q.front == nullptr || q.rear < q.front) return 0;
  const std::size_t size = static_cast<std::size_t>(q.rear - q.front);
  picx::StreamInfo info;
  const bool j2k = size >= 2 && ((q.front[0] == 0xFF && q.front[1] == 0x4F) ||
                                 (q.front[0] == 0 && q.front[1] == 0));
  if (!picx::readStreamInfo(j2k ? picx::Family::kJ2k : picx::Family::kJpeg, q.front, size, info)) {
    picx::setStatus(record, picx::kStatusBadMarker);
    return 0;
  }
  recordSet<uint32_t>(record, field::kHeaderSize, 40);
  recordSet<int32_t>(record, field::kWidth, info.width);
  recordSet<int32_t>(record, field::kHeight, info.height);
  recordSet<uint16_t>(record, field::kPlanes, 1);
  recordSet<uint16_t>(record, field::kBitCount,
                      static_cast<uint16_t>(info.components * (info.precision > 8 ? 16 : 8)));
  picx::setStatus(record, picx::kStatusOk);
  return 1;
}

// Every codec is built in: the opcodes need no module and nothing is read
// from the path.
PICX_EXPORT int32_t PicturaLoadFromRes(int32_t opcode, int32_t, const char*, int32_t) {
  return picx::knownOpcode(opcode) ? 0 : picx::kStatusOpcode;
}
PICX_EXPORT int32_t PicturaLoad(int32_t opcode, int32_t, const char*, int32_t) {
  return picx::knownOpcode(opcode) ? 0 : picx::kStatusOpcode;
}
PICX_EXPORT int32_t PicturaUnload(int32_t) {
  return 0;
}
PICX_EXPORT int32_t PicturaCB(void*, int32_t) {
  return 0;
}
PICX_EXPORT int32_t PicturaTrace(int32_t) {
  return 0;
}
PICX_EXPORT int32_t PicturaLibInit() {
  return 0;
}
PICX_EXPORT int32_t PicturaLibTerm() {
  picx::Spares::releaseAll();
  return 0;
}
PICX_EXPORT int32_t PicturaLibThreadInit() {
  return 0;
}
PICX_EXPORT int32_t PicturaLibThreadTerm() {
  picx::Spares::releaseAll();
  return 0;
}
