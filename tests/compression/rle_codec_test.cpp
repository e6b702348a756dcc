// The RLE codec through its callbacks: frames of each layout compressed in
// pieces and decompressed byte by byte, the contract's edge calls, the
// refusals, and frames stored and read back through the encapsulated
// setters and frame getter.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "objects/encapsulated_test_support.h"
#include "support/library_fixture.h"

namespace qv::test {
namespace {

// One pixel layout; `planar` is set on the message only when there is more than one sample.
struct Layout {
  const char* name;
  int samples;
  int bits;
  int planar;
  const char* photometric;
};

// Used by position below: 0 is mono8 and 4 is rgb16_interleaved.
const Layout kLayouts[] = {
    {"mono8", 1, 8, 0, "MONOCHROME2"},      {"mono16", 1, 16, 0, "MONOCHROME2"},
    {"rgb8_interleaved", 3, 8, 0, "RGB"},   {"rgb8_planar", 3, 8, 1, "RGB"},
    {"rgb16_interleaved", 3, 16, 0, "RGB"}, {"rgb16_planar", 3, 16, 1, "RGB"},
};

class RleCodec : public LibraryFixture {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  // Frees any message from an earlier open, so one test can switch layouts. Pixel data get VR OB
  // even for 16-bit layouts.
  void open(const Layout& layout, int rows, int columns, int frames = 1) {
    if (id_ >= 0) QV_Free_Message(&id_);
    ImageSpec spec;
    spec.syntax = RLE;
    spec.rows = rows;
    spec.columns = columns;
    spec.samples = layout.samples;
    spec.bitsAllocated = layout.bits;
    spec.frames = frames;
    spec.photometric = layout.photometric;
    id_ = openImage(spec);
    if (layout.samples > 1) {
      ASSERT_EQ(QV_Set_Value(id_, 0x00280006, Int, &layout.planar), QV_NORMAL_COMPLETION);
    }
    TagObj* node = nullptr;
    ASSERT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id_), kPixelData, nullptr, &node),
              QV_NORMAL_COMPLETION);
    node->vr = OB;
  }
  // Compresses in pieces of `piece` bytes; the encoded frame.
  Bytes compress(Bytes frame, std::size_t piece, int* status) {
    // One context spans every call for the frame. For mono8 at 19 by 37, 703 bytes in pieces of 7
    // give 101 calls, the last bringing 3 bytes and flagged last. A context still held after the
    // loop is released, and it must end null.
    void* context = nullptr;
    Bytes encoded;
    *status = QV_NORMAL_COMPLETION;
    // Stops at the first status other than normal completion; an empty frame makes no call.
    for (std::size_t at = 0; at < frame.size() && *status == QV_NORMAL_COMPLETION; at += piece) {
      const std::size_t n = std::min(piece, frame.size() - at);
      uint32_t length = 0;
      void* output = nullptr;
      *status = QV_RLE_Compressor(id_, &context, static_cast<uint32_t>(n), frame.data() + at,
                                  &length, &output, at == 0, at + n == frame.size(), 0);
      if (length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(output);
        encoded.insert(encoded.end(), bytes, bytes + length);
      }
    }
    if (context != nullptr) {
      EXPECT_EQ(QV_RLE_Compressor(id_, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
    }
    EXPECT_EQ(context, nullptr);
    return encoded;
  }
  // Decompresses in pieces of `piece` bytes; the native frame.
  Bytes decompress(Bytes encoded, std::size_t piece, int* status) {
    void* context = nullptr;
    Bytes frame;
    *status = QV_NORMAL_COMPLETION;
    // Counts calls that returned output: a successful run must deliver the whole frame in exactly
    // one call, whatever the piece size.
    int outputs = 0;
    for (std::size_t at = 0; at < encoded.size() && *status == QV_NORMAL_COMPLETION; at += piece) {
      const std::size_t n = std::min(piece, encoded.size() - at);
      uint32_t length = 0;
      void* output = nullptr;
      *status = QV_RLE_Decompressor(id_, &context, static_cast<uint32_t>(n), encoded.data() + at,
                                    &length, &output, at == 0, at + n == encoded.size(), 0);
      if (length > 0) {
        ++outputs;
        const auto* bytes = static_cast<const uint8_t*>(output);
        frame.insert(frame.end(), bytes, bytes + length);
      }
    }
    // A failed run skips the closing call and goes straight to the release.
    if (*status == QV_NORMAL_COMPLETION) {
      EXPECT_EQ(outputs, 1);
      // The library's closing call carries no output pointers.
      EXPECT_EQ(QV_RLE_Decompressor(id_, &context, 0, nullptr, nullptr, nullptr, 0, 1, 0), 1);
    }
    if (context != nullptr) {
      EXPECT_EQ(QV_RLE_Decompressor(id_, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
    }
    return frame;
  }
  int id_ = -1;
};

// 19 by 37 gives odd row and column counts; decompression runs one byte at a time, 13 at a time
// and all at once.
TEST_F(RleCodec, EveryLayoutRoundTripsInPieces) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout, 19, 37);
    const Bytes frame = patternBytes(19 * 37 * layout.samples * layout.bits / 8, 5);
    int status = 0;
    const Bytes encoded = compress(frame, 7, &status);
    ASSERT_EQ(status, 1);
    // The first byte is the low byte of the RLE header's segment count, one segment per byte of a
    // pixel: 1, 2, 3, 3, 6 and 6 for the six layouts.
    EXPECT_EQ(encoded[0], layout.samples * layout.bits / 8);
    for (std::size_t piece : {std::size_t{1}, std::size_t{13}, encoded.size()}) {
      EXPECT_EQ(decompress(encoded, piece, &status), frame) << piece;
      EXPECT_EQ(status, 1);
    }
  }
}

TEST_F(RleCodec, RefusalsAndEdgeCalls) {
  // Out-pointers with nonzero contents for the call that is refused.
  void* context = nullptr;
  uint32_t length = 7;
  void* output = &length;
  // A release without a context.
  EXPECT_EQ(QV_RLE_Compressor(0, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), 4006);
  EXPECT_EQ(QV_RLE_Decompressor(0, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), 4006);
  // A null context pointer gets the same 4006.
  EXPECT_EQ(QV_RLE_Decompressor(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 1), 4006);

  open(kLayouts[0], 7, 8);
  Bytes frame(56, 1);
  // The 56-byte frame in one first-and-last call is refused with 4006, yet a release with the same
  // context still answers 1.
  EXPECT_EQ(QV_RLE_Compressor(id_, &context, 56, frame.data(), &length, &output, 1, 1, 0), 4006);
  EXPECT_EQ(QV_RLE_Compressor(id_, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);

  // 8 by 8 gives 64 bytes; each compress below sends its whole input as one first-and-last call.
  open(kLayouts[0], 8, 8);
  frame.assign(65, 1);
  int status = 0;
  compress(Bytes(frame.begin(), frame.begin() + 63), 63, &status);
  EXPECT_EQ(status, QV_CANNOT_COMPLY);  // the last call brings less than the frame
  compress(frame, 65, &status);
  EXPECT_EQ(status, QV_CANNOT_COMPLY);  // more than the frame

  // A frame missing its last bytes, and a header cut short.
  const Bytes encoded = compress(Bytes(64, 3), 64, &status);
  ASSERT_EQ(status, 1);
  // Two bytes dropped leave the frame short; 40 bytes stop inside the 64-byte header of segment
  // offsets that RLE places before its segments.
  decompress(Bytes(encoded.begin(), encoded.end() - 2), 5, &status);
  EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);
  decompress(Bytes(encoded.begin(), encoded.begin() + 40), 5, &status);
  EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);

  // Not the RLE syntax; 32 bits allocated.
  ASSERT_EQ(QV_Set_Message_Transfer_Syntax(id_, JPEG_BASELINE), 1);
  // With the syntax now JPEG baseline, the RLE compressor refuses the message.
  compress(Bytes(64, 3), 64, &status);
  EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);
  open(Layout{"mono32", 1, 32, 0, "MONOCHROME2"}, 8, 8);
  compress(Bytes(256, 3), 256, &status);
  EXPECT_EQ(status, QV_VALUE_NOT_ALLOWED);
}

// rgb16_interleaved at 16 by 20 gives 1920-byte frames, supplied as seven pieces of 250 and one of
// 170. The callbacks are registered first so the setters compress each frame; each frame must come
// back as one piece equal to what was supplied.
TEST_F(RleCodec, FramesThroughTheSettersAndTheFrameGetter) {
  const Layout& layout = kLayouts[4];
  open(layout, 16, 20, 2);
  ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
  const std::size_t frameBytes = 16 * 20 * 6;
  std::vector<Bytes> frames = {patternBytes(frameBytes, 1), Bytes(frameBytes, 0x42)};
  for (std::size_t f = 0; f < frames.size(); ++f) {
    Supply supply;
    for (std::size_t at = 0; at < frameBytes; at += 250) {
      const std::size_t n = std::min<std::size_t>(250, frameBytes - at);
      supply.pieces.emplace_back(frames[f].begin() + at, frames[f].begin() + at + n);
    }
    // The first frame starts the encapsulated value; each later one is appended with the Next
    // setter.
    ASSERT_EQ(
        f == 0
            ? QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces)
            : QV_Set_Next_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces),
        QV_NORMAL_COMPLETION);
  }
  ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
  // Frame 1 is read before frame 0.
  for (int n = 1; n >= 0; --n) {
    Received received;
    ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &received, receiveFrames), QV_NORMAL_COMPLETION);
    ASSERT_EQ(received.frames.size(), 1u);
    EXPECT_EQ(received.frames[0], frames[n]) << n;
  }
}

}  // namespace
}  // namespace qv::test
