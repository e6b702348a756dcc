// RLE Lossless frames (DICOM PS3.5 Annex G) without the library around
// them: where each segment's bytes lie in a native frame, the encoder of one
// frame and a decoder that takes the encoded frame in pieces of any size,
// checks every header word and run against the frame before writing, and
// writes each run straight to its place in the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/spare_buffers.h"

namespace qv::compression::rle {

constexpr uint32_t kHeaderBytes = 64;
constexpr uint32_t kMaxSegments = 15;

// The shape of one native frame (little-endian samples, as the library
// keeps them).
struct FrameShape {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t samplesPerPixel = 1;
  uint32_t bytesPerSample = 1;  // bits allocated / 8
  uint32_t planarConfiguration = 0;

  uint64_t planeBytes() const { return uint64_t{rows} * columns; }
  uint32_t segmentCount() const { return samplesPerPixel * bytesPerSample; }
  uint64_t frameBytes() const { return planeBytes() * segmentCount(); }
};

// Where segment `index` takes its bytes from: the first byte's offset in the
// native frame and the distance between successive bytes.  Segments go
// sample by sample, most significant byte first.
struct SegmentPlacement {
  uint64_t start;
  uint32_t stride;
};
SegmentPlacement placeSegment(const FrameShape& shape, uint32_t index);

// Encodes one native frame of shape.frameBytes() bytes; the output (header,
// then each segment padded to even length) replaces `out`'s contents
// (a std::vector<unsigned char> or UnfilledBytes).
template <class Output>
void encodeFrame(const FrameShape& shape, const unsigned char* frame, Output& out);

// Encodes one row of a segment onto `out` (exposed for the run tests).
void encodeRow(const unsigned char* row, std::size_t length, std::vector<unsigned char>& out);

// Decodes one frame from its encoded bytes, piece by piece.
class FrameDecoder {
 public:
  enum class Result { NeedMore, Complete, Failed };

  // `frame` receives shape.frameBytes() bytes and must outlive the decoder.
  FrameDecoder(const FrameShape& shape, unsigned char* frame);

  // Takes the next piece.  Complete once every byte of the frame is
  // written (later bytes are padding and ignored); Failed with error() set
  // when the header or a run does not fit the frame.
  Result feed(const unsigned char* data, std::size_t length);
  // The input has ended: Complete, or Failed ("RLE frame incomplete").
  Result finish();

  bool complete() const { return state_ == State::Done; }
  const char* error() const { return error_; }

 private:
  enum class State { Header, RunHeader, Literal, ReplicateValue, Padding, Done, Failed };

  Result fail(const char* message);
  bool checkHeader();
  bool startSegment(uint32_t index);
  // Moves past the end of the current segment when the stream has reached
  // it; false (failed) when its plane is not full.
  bool atSegmentEnd();
  uint64_t segmentEnd() const;
  std::size_t decodeWholeRuns(const unsigned char* data, std::size_t length);
  void runEnded();
  // The next `count` bytes of the current segment, written `stride_` apart.
  void put(const unsigned char* bytes, std::size_t count);
  void repeat(unsigned char value, std::size_t count);

  FrameShape shape_;
  unsigned char* frame_;
  uint64_t planeBytes_;
  uint32_t segments_;
  uint32_t header_[16] = {};
  unsigned char headerBytes_[kHeaderBytes] = {};
  uint32_t headerHave_ = 0;
  uint64_t position_ = 0;  // bytes of the encoded frame taken so far
  uint32_t segment_ = 0;
  uint64_t planeDone_ = 0;  // bytes written of the current segment's plane
  uint64_t next_ = 0;       // the frame offset of its next byte
  uint32_t stride_ = 1;     // the distance between its bytes in the frame
  uint32_t runLeft_ = 0;
  State state_ = State::Header;
  const char* error_ = nullptr;
};

}  // namespace qv::compression::rle
