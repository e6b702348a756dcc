// RLE Lossless frames: segment placement, encoder and checked decoder.
#include "compression/rle_format.h"

#include <algorithm>
#include <cstring>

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

void encodeFrame(const FrameShape& shape, const unsigned char* frame,
                 std::vector<unsigned char>& out) {
  const uint32_t segments = shape.segmentCount();
  // Room for the worst case of every row; trimmed at the end.
  const uint64_t bound =
      kHeaderBytes + uint64_t{segments} * shape.rows * (rowBound(shape.columns) + 1);
  out.assign(bound, 0);
  putWord(out.data(), segments);
  std::size_t used = kHeaderBytes;
  std::vector<unsigned char> row(shape.columns);
  for (uint32_t index = 0; index < segments; ++index) {
    putWord(out.data() + 4 + 4 * index, static_cast<uint32_t>(used));
    const SegmentPlacement place = placeSegment(shape, index);
    const unsigned char* source = frame + place.start;
    for (uint32_t r = 0; r < shape.rows; ++r) {
      const unsigned char* rowBytes = source;
      if (place.stride == 1) {
        source += shape.columns;
      } else {
        for (uint32_t c = 0; c < shape.columns; ++c, source += place.stride) row[c] = *source;
        rowBytes = row.data();
      }
      used += encodeRowInto(rowBytes, shape.columns, out.data() + used);
    }
    if (used % 2 != 0) out[used++] = 0;
  }
  out.resize(used);
}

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
  cursor_ = frame_ + place.start;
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
  if (stride_ == 1) {
    std::memcpy(cursor_, bytes, count);
    cursor_ += count;
  } else {
    for (std::size_t i = 0; i < count; ++i, cursor_ += stride_) *cursor_ = bytes[i];
  }
  planeDone_ += count;
}

void FrameDecoder::repeat(unsigned char value, std::size_t count) {
  if (stride_ == 1) {
    std::memset(cursor_, value, count);
    cursor_ += count;
  } else {
    for (std::size_t i = 0; i < count; ++i, cursor_ += stride_) *cursor_ = value;
  }
  planeDone_ += count;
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
    // A run has ended.
    if (planeDone_ < planeBytes_) {
      state_ = State::RunHeader;
    } else if (segment_ + 1 == segments_) {
      state_ = State::Done;
    } else {
      state_ = State::Padding;
    }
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
