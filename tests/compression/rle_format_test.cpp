// RLE frames without the library: the encoder's runs, round trips of every
// layout, pieces of any size, and hostile frames the decoder must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compression/rle_format.h"

namespace {

using qv::compression::rle::FrameDecoder;
using qv::compression::rle::FrameShape;
using Bytes = std::vector<unsigned char>;

// The runs of an encoded row as text: "L6" a literal of 6, "R2" a
// replicate run of 2.
std::string runsOf(const Bytes& encoded) {
  std::string runs;
  for (std::size_t at = 0; at < encoded.size();) {
    const unsigned char head = encoded[at];
    if (!runs.empty()) runs += ' ';
    if (head < 128) {
      runs += "L" + std::to_string(head + 1);
      // A literal header h is followed by h+1 bytes, so the next header lies h+2 bytes on: header
      // 5 reads as L6 and skips 7 bytes.
      at += head + 2u;
    } else {
      // Any header from 128 up is a replicate of 257 minus it, followed by one value byte: 0xFD
      // (253) reads as R4 and 0x81 (129) as R128.
      runs += "R" + std::to_string(257 - head);
      at += 2;
    }
  }
  return runs;
}

Bytes digits(const std::string& text) {
  Bytes row;
  for (const char c : text) row.push_back(static_cast<unsigned char>(c - '0'));
  return row;
}

struct RowCase {
  Bytes row;
  const char* runs;
};

TEST(RleRows, RunsFollowTheEncodingRules) {
  Bytes equal300(300, 9);
  Bytes different130(130);
  for (std::size_t i = 0; i < different130.size(); ++i)
    different130[i] = static_cast<unsigned char>(i);
  // In "12223456" the three 2s stay inside one literal, while in "12223334" they become R3. Runs
  // of either kind stop at 128 bytes, so 300 equal bytes give 128+128+44 and 130 distinct ones
  // give 128+2.
  const RowCase cases[] = {
      {digits("12223456"), "L8"},    {digits("12345677"), "L6 R2"},
      {digits("11112345"), "R4 L4"}, {digits("12223334"), "L1 R3 R3 L1"},
      {digits("11222345"), "R2 L6"}, {equal300, "R128 R128 R44"},
      {different130, "L128 L2"},     {digits("1"), "L1"},
      {digits("12"), "L2"},          {digits("11"), "R2"},
  };
  // Each row is encoded alone into a fresh buffer, and its runs are compared as text; the expected
  // string names the failing case.
  for (const RowCase& c : cases) {
    Bytes out;
    qv::compression::rle::encodeRow(c.row.data(), c.row.size(), out);
    EXPECT_EQ(runsOf(out), c.runs) << c.runs;
  }
}

Bytes pattern(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(length);
  // Runs of random lengths mixed with noise, so both run kinds occur.
  for (std::size_t i = 0; i < length;) {
    // The span is 1 to 200 bytes, clipped to what is left, so i ends exactly at length; the same
    // seed always gives the same bytes.
    const std::size_t span = std::min<std::size_t>(1 + random() % 200, length - i);
    const bool repeat = random() % 2 == 0;
    const auto value = static_cast<unsigned char>(random());
    for (std::size_t k = 0; k < span; ++k, ++i) {
      out[i] = repeat ? value : static_cast<unsigned char>(random());
    }
  }
  return out;
}

Bytes decodeWhole(const FrameShape& shape, const Bytes& encoded, FrameDecoder::Result* result) {
  // The frame is prefilled with 0xAA, so any byte the decoder never writes shows up as a mismatch
  // against the expected frame.
  Bytes frame(shape.frameBytes(), 0xAA);
  FrameDecoder decoder(shape, frame.data());
  *result = decoder.feed(encoded.data(), encoded.size());
  // finish() is called only when feed() still wants more, turning a short input into a final
  // verdict; the frame is returned whatever the result.
  if (*result == FrameDecoder::Result::NeedMore) *result = decoder.finish();
  return frame;
}

struct ShapeCase {
  FrameShape shape;
  const char* name;
};

class RleShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(RleShapes, RoundTripWholeAndInPieces) {
  const FrameShape shape = GetParam().shape;
  // The seed mixes rows and columns, so each layout gets its own pattern.
  const Bytes frame = pattern(shape.frameBytes(), shape.rows * 31 + shape.columns);
  Bytes encoded;
  qv::compression::rle::encodeFrame(shape, frame.data(), encoded);
  // The segment count is the first header word, read here from its two low bytes, little-endian.
  uint32_t count = encoded[0] | encoded[1] << 8;
  EXPECT_EQ(count, shape.segmentCount());
  // This low byte of the first offset is 64: the first segment begins right after the 64-byte
  // header.
  EXPECT_EQ(encoded[4], 64);
  EXPECT_EQ(encoded.size() % 2, 0u);

  FrameDecoder::Result result;
  EXPECT_EQ(decodeWhole(shape, encoded, &result), frame);
  EXPECT_EQ(result, FrameDecoder::Result::Complete);

  // One byte at a time, and random splits.
  std::mt19937 random(7);
  // Split 0 feeds one byte per call; splits 1 to 3 feed random pieces of 1 to 97 bytes, cut short
  // at the end of the data.
  for (int split = 0; split < 4; ++split) {
    Bytes decoded(shape.frameBytes());
    FrameDecoder decoder(shape, decoded.data());
    std::size_t at = 0;
    FrameDecoder::Result r = FrameDecoder::Result::NeedMore;
    while (at < encoded.size()) {
      const std::size_t n =
          split == 0 ? 1 : std::min<std::size_t>(1 + random() % 97, encoded.size() - at);
      r = decoder.feed(encoded.data() + at, n);
      // The test stops at the first failure and shows the decoder's message.
      ASSERT_NE(r, FrameDecoder::Result::Failed) << decoder.error();
      at += n;
    }
    // There is no finish() here, so feed() itself must report Complete once the last piece is in.
    EXPECT_EQ(r, FrameDecoder::Result::Complete);
    EXPECT_EQ(decoded, frame);
  }
}

// The fourth shape value is bytes per sample (2 gives two segments per sample, as in the hostile
// cases) and the fifth is the planar flag; the names become test names, so they must be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Layouts, RleShapes,
                         testing::Values(ShapeCase{{8, 8, 1, 1, 0}, "mono8"},
                                         ShapeCase{{17, 33, 1, 2, 0}, "mono16"},
                                         ShapeCase{{9, 300, 3, 1, 0}, "rgb8_interleaved"},
                                         ShapeCase{{9, 21, 3, 1, 1}, "rgb8_planar"},
                                         ShapeCase{{12, 13, 3, 2, 0}, "rgb16_interleaved"},
                                         ShapeCase{{12, 13, 3, 2, 1}, "rgb16_planar"}),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                           return info.param.name;
                         });

TEST(RleLayout, SixteenBitSegmentsHoldHighBytesFirst) {
  // This shape has 64 samples of two bytes each, so the encoder writes two segments of 64 bytes.
  const FrameShape shape{8, 8, 1, 2, 0};
  Bytes frame(shape.frameBytes());
  for (std::size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = 0x11;      // low byte
    frame[i + 1] = 0x22;  // high byte
  }
  Bytes encoded;
  qv::compression::rle::encodeFrame(shape, frame.data(), encoded);
  ASSERT_EQ(encoded[0], 2);
  // Header word 2, at bytes 8 and 9, is the second segment's offset.
  const uint32_t second = encoded[8] | encoded[9] << 8;
  // All 64 high bytes are equal, so the first segment starts with a replicate header at byte 64,
  // followed by its value.
  EXPECT_EQ(encoded[65], 0x22);  // first run of the first segment
  EXPECT_EQ(encoded[second + 1], 0x11);
}

// Builds an encoded frame from a header and segments as given.
Bytes frameOf(const std::vector<uint32_t>& words, const Bytes& body) {
  // The header is 64 bytes holding 16 little-endian words: the segment count, then the offsets.
  // Words not given stay zero, and words past the 16th are dropped.
  Bytes out(64, 0);
  for (std::size_t w = 0; w < words.size() && w < 16; ++w) {
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct HostileCase {
  const char* name;
  FrameShape shape;
  Bytes encoded;
};

TEST(RleHostile, FramesThatDoNotFitAreRefused) {
  const FrameShape mono{2, 2, 1, 1, 0};    // 4 bytes, 1 segment
  const FrameShape mono16{2, 2, 1, 2, 0};  // 8 bytes, 2 segments
  const Bytes four = {0xFD, 7};            // replicate 4
  // Each case breaks one layout rule. 16 segments need more offsets than the 15 words after the
  // count. Offsets 64 and 64 leave the first segment empty. 0xFE replicates 3 where the plane
  // needs 4, and 0xFB then gives 6. 0xFC replicates 5 into a 4-byte plane. Literal header 4
  // carries 5 bytes. In "run over the segment", a literal of 3 starting at 64 crosses the second
  // offset at 66.
  const HostileCase cases[] = {
      {"count 0", mono, frameOf({0, 64}, four)},
      {"count 16", mono, frameOf({16, 64}, four)},
      {"count 2 for 1 segment", mono, frameOf({2, 64, 66}, {0xFD, 7, 0xFD, 7})},
      {"first offset below 64", mono, frameOf({1, 60}, four)},
      {"first offset after 64", mono, frameOf({1, 66}, {0, 0, 0xFD, 7})},
      {"descending offsets", mono16, frameOf({2, 64, 64}, {0xFD, 1, 0xFD, 2})},
      {"unused offset set", mono,
       frameOf({1, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99}, four)},
      {"offset past the data", mono16, frameOf({2, 64, 1000}, {0xFD, 1, 0xFD, 2})},
      {"short segment then long", mono16, frameOf({2, 64, 66}, {0xFE, 1, 0xFB, 2})},
      {"run over the plane", mono, frameOf({1, 64}, {0xFC, 7})},
      {"literal over the plane", mono, frameOf({1, 64}, {4, 1, 2, 3, 4, 5})},
      {"run over the segment", mono16, frameOf({2, 64, 66}, {2, 1, 2, 3, 0xFD, 2})},
      {"header only", mono, frameOf({1, 64}, {})},
      {"truncated header", mono, Bytes(30, 0)},
  };
  // Only the result is checked; the partly written frame is dropped.
  for (const HostileCase& c : cases) {
    FrameDecoder::Result result;
    decodeWhole(c.shape, c.encoded, &result);
    EXPECT_EQ(result, FrameDecoder::Result::Failed) << c.name;
  }
}

TEST(RleHostile, EveryTruncationFailsAndPaddingIsSkipped) {
  const FrameShape shape{9, 11, 3, 2, 0};
  const Bytes frame = pattern(shape.frameBytes(), 3);
  Bytes encoded;
  qv::compression::rle::encodeFrame(shape, frame.data(), encoded);
  // Every prefix, from empty up to three bytes short of the whole frame, is decoded and must fail,
  // whether the cut falls in the header, on a run header or inside a run's bytes.
  for (std::size_t cut = 0; cut + 2 < encoded.size(); ++cut) {
    Bytes shorter(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
    FrameDecoder::Result result;
    decodeWhole(shape, shorter, &result);
    ASSERT_EQ(result, FrameDecoder::Result::Failed) << cut;
  }
  // Extra padding at the end of the last segment is ignored.
  encoded.insert(encoded.end(), {0, 0, 0, 0});
  FrameDecoder::Result result;
  EXPECT_EQ(decodeWhole(shape, encoded, &result), frame);
  EXPECT_EQ(result, FrameDecoder::Result::Complete);
}

}  // namespace
