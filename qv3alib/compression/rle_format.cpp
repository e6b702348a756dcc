// RLE Lossless frames: segment placement, encoder and checked decoder.
#include "compression/rle_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace qv::compression::rle {

namespace {

void putWord(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t readWord(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

constexpr std::size_t kLongestRun = 128;
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t load64(const unsigned char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// How many of the first `n` bytes at `p` equal `value`, eight at a time.
std::size_t equalExtent(const unsigned char* p, std::size_t n, unsigned char value) {
  const uint64_t pattern = kOnes * value;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t differ = load64(p + i) ^ pattern;
    if (differ != 0) return i + static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
  }
  while (i < n && p[i] == value) ++i;
  return i;
}

// How many of the first `n` bytes at `p` differ from the byte before each
// (p[-1] must be readable), eight at a time: the lowest zero byte of the
// difference of two overlapping words is the first equal pair.
std::size_t distinctExtent(const unsigned char* p, std::size_t n) {
  const unsigned char* before = p - 1;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t difference = load64(p + i) ^ load64(before + i);
    const uint64_t zeroBytes = (difference - kOnes) & ~difference & kHighs;
    if (zeroBytes != 0) return i + static_cast<std::size_t>(__builtin_ctzll(zeroBytes)) / 8;
  }
  while (i < n && p[i] != before[i]) ++i;
  return i;
}

// The most bytes a row of `length` bytes can encode to: a literal run of
// one byte takes two.
std::size_t rowBound(std::size_t length) {
  return 2 * length + 2;
}

}  // namespace

SegmentPlacement placeSegment(const FrameShape& shape, uint32_t index) {
  const uint32_t bytes = shape.bytesPerSample;
  const uint32_t sample = index / bytes;
  // Most significant byte first: the last byte of a little-endian sample.
  const uint32_t byteInSample = bytes - 1 - index % bytes;
  if (shape.samplesPerPixel > 1 && shape.planarConfiguration == 1) {
    return {uint64_t{sample} * shape.planeBytes() * bytes + byteInSample, bytes};
  }
  return {uint64_t{sample} * bytes + byteInSample, shape.samplesPerPixel * bytes};
}

std::size_t encodeRowInto(const unsigned char* row, std::size_t length, unsigned char* out) {
  unsigned char* const begin = out;
  // P, the bytes not yet written, is always row[pendingStart, i]; `run`
  // counts the equal bytes at its end and `held` a short run before them
  // kept back in case it can become a replicate run.
  std::size_t pendingStart = 0;
  std::size_t pending = 0;
  std::size_t run = 0;
  std::size_t held = 0;
  auto emitLiteral = [&](std::size_t count) {
    *out++ = static_cast<unsigned char>(count - 1);
    std::memcpy(out, row + pendingStart, count);
    out += count;
    pendingStart += count;
    pending -= count;
  };
  for (std::size_t i = 0; i < length; ++i) {
    // Stretches where the rules change nothing but the counts are skipped
    // in bulk: equal bytes while P is one run, distinct bytes while no run
    // is open.  The byte that ends a stretch, the 128th of P and the row's
    // last byte take the rules below.
    if (pending > 0 && i + 1 < length && held == 0) {
      const std::size_t room = std::min(length - 1 - i, kLongestRun - 1 - pending);
      std::size_t skip = 0;
      if (run == pending && row[i] == row[i - 1]) {
        skip = equalExtent(row + i, room, row[i - 1]);
        run += skip;
      } else if (run == 1 && row[i] != row[i - 1]) {
        skip = distinctExtent(row + i, room);
      }
      pending += skip;
      i += skip;
    }
    bool flush = false;
    if (pending == 0) {
      pendingStart = i;
      pending = 1;
      run = 1;
    } else {
      const bool same = row[i] == row[i - 1];
      ++pending;
      if (same) {
        ++run;
        flush = (run == 4 && pending > 4) || (run == 3 && held > 0);
      } else {
        if (run >= 4) {
          held = run;
          flush = true;
        } else if (run == 3 || (run == 2 && pending - 1 == 2)) {
          held = run;
        } else {
          held = 0;
        }
        run = 1;
      }
    }
    if (pending == kLongestRun && !flush) {
      if (held > 0) {
        held = 0;
      } else if (run >= 3) {
        held = run;
        run = 0;
      } else {
        run = 0;
      }
      flush = true;
    }
    const bool lastByte = i + 1 == length;
    if (lastByte) {
      if (run >= 2) {
        held = run;
        run = 0;
      } else if (held == 0) {
        run = 0;
      }
      flush = true;
    }
    if (!flush) continue;
    const std::size_t literal = pending - held - run;
    if (literal > 0) emitLiteral(literal);
    if (held > 0) {
      *out++ = static_cast<unsigned char>(257 - held);
      *out++ = row[pendingStart];
      pendingStart += held;
      pending -= held;
      held = 0;
    }
    if (lastByte && pending == 1) emitLiteral(1);
  }
  return static_cast<std::size_t>(out - begin);
}

void encodeRow(const unsigned char* row, std::size_t length, std::vector<unsigned char>& out) {
  const std::size_t used = out.size();
  out.resize(used + rowBound(length));
  out.resize(used + encodeRowInto(row, length, out.data() + used));
}

namespace {

// Gathers `count` bytes `stride` apart; two-byte strides (16-bit grey, the
// common case) get their own loop, which compilers vectorise.
void gather(const unsigned char* source, uint32_t stride, std::size_t count,
            unsigned char* target) {
  if (stride == 2) {
    for (std::size_t j = 0; j < count; ++j) target[j] = source[2 * j];
    return;
  }
  for (std::size_t j = 0; j < count; ++j) target[j] = source[j * stride];
}

// Places bytes two apart four at a time: `spread` moves the four bytes of
// `quad` to the even bytes of a word, which then replaces those bytes of
// the eight at `target` (the odd ones, the other segment's, are kept).
// The last byte of the eight is one no further than the last byte written
// only while at least one more byte follows the four, so the final bytes
// of a run are written singly.
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;

uint64_t spread(uint32_t quad) {
  uint64_t word = quad;
  word = (word | word << 16) & 0x0000FFFF0000FFFFull;
  return (word | word << 8) & kEvenBytes;
}

void mergeEven(unsigned char* target, uint64_t evens) {
  uint64_t word = load64(target);
  word = (word & ~kEvenBytes) | evens;
  std::memcpy(target, &word, sizeof(word));
}

// The reverse of gather: `count` bytes laid `stride` apart, and one byte
// repeated so.
void scatter(const unsigned char* source, std::size_t count, uint32_t stride,
             unsigned char* target) {
  std::size_t j = 0;
  if (stride == 1) {
    std::memcpy(target, source, count);
    return;
  }
  if (stride == 2 && kHostIsLittleEndian) {
    for (; j + 4 < count; j += 4) {
      uint32_t quad;
      std::memcpy(&quad, source + j, sizeof(quad));
      mergeEven(target + 2 * j, spread(quad));
    }
  }
  for (; j < count; ++j) target[j * stride] = source[j];
}

void fill(unsigned char value, std::size_t count, uint32_t stride, unsigned char* target) {
  std::size_t j = 0;
  if (stride == 1) {
    std::memset(target, value, count);
    return;
  }
  if (stride == 2 && kHostIsLittleEndian) {
    const uint64_t evens = kEvenBytes & (kOnes * value);
    for (; j + 4 < count; j += 4) mergeEven(target + 2 * j, evens);
  }
  for (; j < count; ++j) target[j * stride] = value;
}

}  // namespace

template <class Output>
void encodeFrame(const FrameShape& shape, const unsigned char* frame, Output& out) {
  const uint32_t segments = shape.segmentCount();
  // One row of a segment at a time, gathered first when the frame's bytes
  // interleave, encoded straight onto the end of `out`.
  std::vector<unsigned char> row(shape.columns);
  out.clear();
  out.reserve(kHeaderBytes + shape.frameBytes() + shape.frameBytes() / 8 + 2 * segments +
              rowBound(shape.columns));
  out.resize(kHeaderBytes);
  std::fill_n(out.data(), kHeaderBytes, 0);
  putWord(out.data(), segments);
  for (uint32_t index = 0; index < segments; ++index) {
    putWord(out.data() + 4 + 4 * index, static_cast<uint32_t>(out.size()));
    const SegmentPlacement place = placeSegment(shape, index);
    const unsigned char* source = frame + place.start;
    const uint64_t rowStep = uint64_t{shape.columns} * place.stride;
    for (uint32_t r = 0; r < shape.rows; ++r, source += rowStep) {
      const unsigned char* rowBytes = source;
      if (place.stride != 1) {
        gather(source, place.stride, shape.columns, row.data());
        rowBytes = row.data();
      }
      const std::size_t used = out.size();
      out.resize(used + rowBound(shape.columns));
      out.resize(used + encodeRowInto(rowBytes, shape.columns, out.data() + used));
    }
    if (out.size() % 2 != 0) out.push_back(0);
  }
}

template void encodeFrame(const FrameShape&, const unsigned char*, std::vector<unsigned char>&);
template void encodeFrame(const FrameShape&, const unsigned char*, UnfilledBytes&);

FrameDecoder::FrameDecoder(const FrameShape& shape, unsigned char* frame)
    : shape_(shape),
      frame_(frame),
      planeBytes_(shape.planeBytes()),
      segments_(shape.segmentCount()) {}

FrameDecoder::Result FrameDecoder::fail(const char* message) {
  state_ = State::Failed;
  error_ = message;
  return Result::Failed;
}

bool FrameDecoder::checkHeader() {
  for (uint32_t w = 0; w < 16; ++w) header_[w] = readWord(headerBytes_ + 4 * w);
  if (segments_ == 0 || segments_ > kMaxSegments || planeBytes_ == 0) {
    error_ = "RLE frame shape cannot be encoded";
    return false;
  }
  if (header_[0] != segments_) {
    error_ = "RLE segment count does not match the image";
    return false;
  }
  if (header_[1] != kHeaderBytes) {
    error_ = "RLE first segment does not follow the header";
    return false;
  }
  for (uint32_t k = 1; k < segments_; ++k) {
    if (header_[k + 1] <= header_[k]) {
      error_ = "RLE segment offsets do not ascend";
      return false;
    }
  }
  for (uint32_t k = segments_; k < kMaxSegments; ++k) {
    if (header_[k + 1] != 0) {
      error_ = "RLE header has offsets for unused segments";
      return false;
    }
  }
  return true;
}

bool FrameDecoder::startSegment(uint32_t index) {
  segment_ = index;
  planeDone_ = 0;
  const SegmentPlacement place = placeSegment(shape_, index);
  next_ = place.start;
  stride_ = place.stride;
  state_ = State::RunHeader;
  return true;
}

uint64_t FrameDecoder::segmentEnd() const {
  return segment_ + 1 < segments_ ? header_[segment_ + 2] : 0;
}

bool FrameDecoder::atSegmentEnd() {
  const uint64_t end = segmentEnd();
  if (end == 0 || position_ != end) return false;
  return true;
}

void FrameDecoder::put(const unsigned char* bytes, std::size_t count) {
  scatter(bytes, count, stride_, frame_ + next_);
  next_ += uint64_t{count} * stride_;
  planeDone_ += count;
}

void FrameDecoder::repeat(unsigned char value, std::size_t count) {
  fill(value, count, stride_, frame_ + next_);
  next_ += uint64_t{count} * stride_;
  planeDone_ += count;
}

// Decodes the runs that lie wholly inside the piece, the segment and the
// plane without going through the states; anything else (a run cut by the
// piece, a fault, the plane's end) is left to the states.
std::size_t FrameDecoder::decodeWholeRuns(const unsigned char* data, std::size_t length) {
  const uint64_t end = segmentEnd();
  const uint64_t segmentLeft = end != 0 ? end - position_ : UINT64_MAX;
  const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(length, segmentLeft));
  std::size_t at = 0;
  while (at + 2 <= available && planeDone_ < planeBytes_) {
    const unsigned head = data[at];
    const uint64_t room = planeBytes_ - planeDone_;
    if (head < 128) {
      const std::size_t count = head + 1u;
      if (at + 1 + count > available || count > room) break;
      put(data + at + 1, count);
      at += 1 + count;
    } else if (head > 128) {
      const std::size_t count = 257u - head;
      if (count > room) break;
      repeat(data[at + 1], count);
      at += 2;
    } else {
      at += 1;
    }
  }
  position_ += at;
  return at;
}

void FrameDecoder::runEnded() {
  if (planeDone_ < planeBytes_) {
    state_ = State::RunHeader;
  } else if (segment_ + 1 == segments_) {
    state_ = State::Done;
  } else {
    state_ = State::Padding;
  }
}

FrameDecoder::Result FrameDecoder::feed(const unsigned char* data, std::size_t length) {
  while (length > 0 && state_ != State::Done && state_ != State::Failed) {
    if (state_ == State::Header) {
      const std::size_t take = std::min<std::size_t>(kHeaderBytes - headerHave_, length);
      std::memcpy(headerBytes_ + headerHave_, data, take);
      headerHave_ += static_cast<uint32_t>(take);
      data += take;
      length -= take;
      position_ += take;
      if (headerHave_ < kHeaderBytes) break;
      if (!checkHeader()) return fail(error_);
      startSegment(0);
      continue;
    }
    if ((state_ == State::RunHeader || state_ == State::Padding) && atSegmentEnd()) {
      if (planeDone_ < planeBytes_) return fail("RLE segment ends before its plane is full");
      startSegment(segment_ + 1);
      continue;
    }
    switch (state_) {
      case State::Padding: {
        const uint64_t skip = std::min<uint64_t>(segmentEnd() - position_, length);
        data += skip;
        length -= skip;
        position_ += skip;
        continue;
      }
      case State::RunHeader: {
        const std::size_t taken = decodeWholeRuns(data, length);
        data += taken;
        length -= taken;
        if (planeDone_ == planeBytes_) {
          runEnded();
          continue;
        }
        if (taken > 0) continue;  // the segment's end is checked first
        const unsigned char head = *data++;
        --length;
        ++position_;
        if (head == 128) continue;
        const uint64_t count = head < 128 ? head + 1u : 257u - head;
        const uint64_t needed = head < 128 ? count : 1;
        const uint64_t end = segmentEnd();
        if (end != 0 && position_ + needed > end) {
          return fail("RLE run crosses RLE segment boundary");
        }
        if (count > planeBytes_ - planeDone_) return fail("RLE run crosses frame boundary");
        runLeft_ = static_cast<uint32_t>(count);
        state_ = head < 128 ? State::Literal : State::ReplicateValue;
        continue;
      }
      case State::Literal: {
        const std::size_t take = std::min<std::size_t>(runLeft_, length);
        put(data, take);
        data += take;
        length -= take;
        position_ += take;
        runLeft_ -= static_cast<uint32_t>(take);
        if (runLeft_ > 0) continue;
        break;
      }
      case State::ReplicateValue:
        repeat(*data, runLeft_);
        ++data;
        --length;
        ++position_;
        runLeft_ = 0;
        break;
      default:
        continue;
    }
    runEnded();
  }
  if (state_ == State::Failed) return Result::Failed;
  return state_ == State::Done ? Result::Complete : Result::NeedMore;
}

FrameDecoder::Result FrameDecoder::finish() {
  if (state_ == State::Done) return Result::Complete;
  if (state_ == State::Failed) return Result::Failed;
  return fail("RLE frame incomplete");
}

}  // namespace qv::compression::rle
