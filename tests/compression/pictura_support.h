// Helpers of the codec-dispatcher tests: the dispatcher loaded, test
// images, frames pushed through the standard callbacks in pieces, the
// measures of a lossy round trip, and hand-built codestream headers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/runtime_libraries.h"
#include "objects/encapsulated_test_support.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace qv::test {

// The library started with the dispatcher loaded.
class PicturaFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QVI_LoadLibrary(kCodecDispatcherLibrary), QV_NORMAL_COMPLETION);
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    LibraryFixture::TearDown();
    // A loaded library stays loaded past the release: later tests expect
    // the codec dispatcher absent.
    QVI_UnloadLibrary(kCodecDispatcherLibrary);
  }
  // The log lines so far, for failure messages.
  std::string logged() const { return log_ ? log_->all() : std::string(); }
  std::unique_ptr<LogCapture> log_;
};

// Loads the JPEG 2000 library (libasj2k.so) and makes it the codec back end
// (COMPRESSION_LIBRARY_TO_USE "ASTRA"); the caller unloads it after the
// library's release (other tests expect it absent).
inline void selectAstraLibrary() {
  ASSERT_EQ(QVI_LoadLibrary(kJpeg2000Library), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, "ASTRA"), 1);
}

struct PicturaImage {
  int syntax = JPEG_BASELINE;
  int rows = 48;
  int columns = 64;
  int samples = 1;
  int bitsAllocated = 8;
  int bitsStored = 8;
  int pixelRepresentation = 0;
  int planar = 0;
  const char* photometric = "MONOCHROME2";
  std::size_t frameBytes() const {
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (std::string(photometric) == "YBR_FULL_422") return pixels * 2;
    return pixels * samples * (bitsAllocated / 8);
  }
};

// A test image of the default size in the given syntax and layout.
inline PicturaImage codecImage(int syntax, int samples, int bitsAllocated, int bitsStored,
                               const char* photometric, int pixelRepresentation = 0,
                               int planar = 0) {
  PicturaImage image;
  image.syntax = syntax;
  image.samples = samples;
  image.bitsAllocated = bitsAllocated;
  image.bitsStored = bitsStored;
  image.photometric = photometric;
  image.pixelRepresentation = pixelRepresentation;
  image.planar = planar;
  return image;
}

inline int openPicturaImage(const PicturaImage& image) {
  ImageSpec spec;
  spec.syntax = image.syntax;
  spec.rows = image.rows;
  spec.columns = image.columns;
  spec.samples = image.samples;
  spec.bitsAllocated = image.bitsAllocated;
  spec.photometric = image.photometric;
  const int id = openImage(spec);
  const int high = image.bitsStored - 1;
  EXPECT_EQ(QV_Set_Value(id, 0x00280101, Int, &image.bitsStored), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280102, Int, &high), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280103, Int, &image.pixelRepresentation), QV_NORMAL_COMPLETION);
  if (image.samples > 1) {
    EXPECT_EQ(QV_Set_Value(id, 0x00280006, Int, &image.planar), QV_NORMAL_COMPLETION);
  }
  TagObj* node = nullptr;
  EXPECT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id), kPixelData, nullptr, &node),
            QV_NORMAL_COMPLETION);
  node->vr = image.bitsAllocated > 8 ? OW : OB;
  return id;
}

// A smooth picture with a little noise, within the bits stored (two's
// complement for signed images), in the frame's layout.
inline Bytes picturaPixels(const PicturaImage& image, uint32_t seed = 1) {
  std::mt19937 random(seed);
  const int bytes = image.bitsAllocated / 8;
  const bool ybr = std::string(image.photometric) == "YBR_FULL_422";
  const int components = ybr ? 2 : image.samples;
  const int64_t top = (int64_t{1} << image.bitsStored) - 1;
  Bytes out(image.frameBytes());
  std::size_t at = 0;
  for (int c = 0; c < (image.planar ? components : 1); ++c) {
    for (int y = 0; y < image.rows; ++y) {
      for (int x = 0; x < image.columns; ++x) {
        for (int k = 0; k < (image.planar ? 1 : components); ++k) {
          const int comp = image.planar ? c : k;
          const double wave = 0.5 + 0.35 * std::sin(x * 0.11 + comp) * std::cos(y * 0.07 - comp);
          int64_t value = static_cast<int64_t>(wave * top) + static_cast<int64_t>(random() % 5) - 2;
          value = std::clamp<int64_t>(value, 0, top);
          if (image.pixelRepresentation == 1) value -= (top + 1) / 2;
          for (int b = 0; b < bytes; ++b) out[at++] = static_cast<uint8_t>(value >> (8 * b));
        }
      }
    }
  }
  return out;
}

// Runs a CompressionCallback over `data` in pieces of `piece` bytes (0: one
// piece); the output gathered and the status of the first failing call.
inline Bytes runCallback(CompressionCallback codec, int id, const Bytes& data, std::size_t piece,
                         int* status) {
  void* context = nullptr;
  Bytes out;
  *status = QV_NORMAL_COMPLETION;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(data.size(), 1) : piece;
  Bytes copy;
  for (std::size_t at = 0; at < std::max<std::size_t>(data.size(), 1); at += step) {
    const std::size_t n = std::min(step, data.size() - at);
    copy.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + n));
    uint32_t length = 0;
    void* output = nullptr;
    *status = codec(id, &context, static_cast<uint32_t>(n), copy.data(), &length, &output, at == 0,
                    at + n >= data.size(), 0);
    // The caller reuses its buffer at once: nothing may still point into it.
    std::fill(copy.begin(), copy.end(), 0xA5);
    if (*status != QV_NORMAL_COMPLETION) break;
    if (length > 0) {
      const auto* bytes = static_cast<const uint8_t*>(output);
      out.insert(out.end(), bytes, bytes + length);
    }
  }
  if (context != nullptr) {
    EXPECT_EQ(codec(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1), QV_NORMAL_COMPLETION);
  }
  EXPECT_EQ(context, nullptr);
  return out;
}

// Full-range YCbCr to RGB, one pixel appended.
inline void appendRgb(Bytes& rgb, double y, double cb, double cr) {
  const auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
  rgb.push_back(clamp(y + 1.402 * (cr - 128)));
  rgb.push_back(clamp(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)));
  rgb.push_back(clamp(y + 1.772 * (cb - 128)));
}

// Y Cb Cr triplets (YBR_FULL) to RGB triplets.
inline Bytes rgbOfYbrFull(const Bytes& ybr) {
  Bytes rgb;
  for (std::size_t at = 0; at + 3 <= ybr.size(); at += 3) {
    appendRgb(rgb, ybr[at], ybr[at + 1], ybr[at + 2]);
  }
  return rgb;
}

// Y0 Y1 Cb Cr groups (YBR_FULL_422) to RGB triplets.
inline Bytes rgbOfYbr422(const Bytes& ybr) {
  Bytes rgb;
  for (std::size_t at = 0; at + 4 <= ybr.size(); at += 4) {
    appendRgb(rgb, ybr[at], ybr[at + 2], ybr[at + 3]);
    appendRgb(rgb, ybr[at + 1], ybr[at + 2], ybr[at + 3]);
  }
  return rgb;
}

// Samples of a frame as numbers (little-endian, signed when asked).
inline std::vector<int64_t> samplesOf(const Bytes& frame, int bytesPerSample, bool isSigned,
                                      int bitsStored) {
  std::vector<int64_t> out;
  for (std::size_t at = 0; at + bytesPerSample <= frame.size(); at += bytesPerSample) {
    int64_t value = frame[at];
    if (bytesPerSample == 2) value |= int64_t{frame[at + 1]} << 8;
    if (isSigned) {
      const int64_t mask = (int64_t{1} << bitsStored) - 1;
      value &= mask;
      if (value & (int64_t{1} << (bitsStored - 1))) value -= mask + 1;
    }
    out.push_back(value);
  }
  return out;
}

inline double psnr(const std::vector<int64_t>& a, const std::vector<int64_t>& b, int bits) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i] - b[i]);
    sum += d * d;
  }
  if (sum == 0) return 1000;
  const double peak = static_cast<double>((int64_t{1} << bits) - 1);
  return 10 * std::log10(peak * peak / (sum / a.size()));
}

inline int64_t maxDifference(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  int64_t worst = a.size() == b.size() ? 0 : INT64_MAX;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  }
  return worst;
}

// Hand-built codestreams: a header declaring a frame, then a few bytes of
// entropy-coded data and the end marker.
inline void append16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void append32(Bytes& b, uint32_t v) {
  append16(b, v >> 16);
  append16(b, v & 0xFFFF);
}

// JPEG and JPEG-LS: SOI, for JPEG a quantisation table and one-code DC and
// AC Huffman tables, the frame header of `sof` (C0 baseline, C1 extended,
// C2 progressive, C3 lossless, F7 JPEG-LS) and a scan over every component.
inline Bytes jpegDeclaring(uint8_t sof, int precision, uint32_t rows, uint32_t columns,
                           int components) {
  Bytes b{0xFF, 0xD8};
  if (sof != 0xF7) {
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    b.insert(b.end(), 64, 1);
    for (uint8_t table : {0x00, 0x10}) {
      b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 1});
      b.insert(b.end(), 15, 0);
      b.push_back(0);
    }
  }
  b.insert(b.end(), {0xFF, sof});
  append16(b, 8 + 3 * components);
  b.push_back(static_cast<uint8_t>(precision));
  append16(b, rows);
  append16(b, columns);
  b.push_back(static_cast<uint8_t>(components));
  for (int c = 1; c <= components; ++c) b.insert(b.end(), {static_cast<uint8_t>(c), 0x11, 0});
  b.insert(b.end(), {0xFF, 0xDA});
  append16(b, 6 + 2 * components);
  b.push_back(static_cast<uint8_t>(components));
  for (int c = 1; c <= components; ++c) b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  // Spectral selection, or predictor, or NEAR and interleave; then Ah/Al.
  if (sof == 0xF7) {
    b.insert(b.end(), {0, static_cast<uint8_t>(components > 1 ? 2 : 0), 0});
  } else if (sof == 0xC3) {
    b.insert(b.end(), {1, 0, 0});
  } else {
    b.insert(b.end(), {0, static_cast<uint8_t>(sof == 0xC2 ? 0 : 63), 0});
  }
  b.insert(b.end(), 32, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// JPEG 2000: SIZ with tiles of `tile` x `tile`, a reversible COD and QCD,
// one tile-part running to the end marker.
inline Bytes j2kDeclaring(uint32_t rows, uint32_t columns, int components, int precision,
                          uint32_t tile) {
  Bytes b{0xFF, 0x4F, 0xFF, 0x51};
  append16(b, 38 + 3 * components);
  append16(b, 0);
  for (uint32_t v : {columns, rows, 0u, 0u, tile, tile, 0u, 0u}) append32(b, v);
  append16(b, components);
  for (int c = 0; c < components; ++c)
    b.insert(b.end(), {static_cast<uint8_t>(precision - 1), 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0x00, 0x0C, 0, 0, 0x00, 0x01, 0, 5, 4, 4, 0, 1});
  b.insert(b.end(), {0xFF, 0x5C, 0x00, 0x13, 0x40});
  b.insert(b.end(), 16, 0x48);
  b.insert(b.end(), {0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x93});
  b.insert(b.end(), 32, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The codestream in a JP2 file: signature, file type, header (image header,
// colour and, with `paletteColumns`, a one-entry palette of that many
// columns and its component mapping), an XML box holding `xml` when it is
// not empty, and the codestream box.
inline Bytes jp2Around(const Bytes& codestream, uint32_t rows, uint32_t columns, int components,
                       const Bytes& xml = {}, int paletteColumns = 0) {
  Bytes b{0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  b.insert(b.end(),
           {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  const uint32_t palette =
      paletteColumns > 0 ? 11 + 2 * paletteColumns + 8 + 4 * paletteColumns : 0;
  append32(b, 45 + palette);
  b.insert(b.end(), {'j', 'p', '2', 'h', 0, 0, 0, 22, 'i', 'h', 'd', 'r'});
  append32(b, rows);
  append32(b, columns);
  append16(b, components);
  b.insert(b.end(), {7, 7, 0, 0});
  b.insert(b.end(), {0, 0, 0, 15, 'c', 'o', 'l', 'r', 1, 0, 0});
  append32(b, components == 3 ? 16 : 17);
  if (paletteColumns > 0) {
    append32(b, static_cast<uint32_t>(11 + 2 * paletteColumns));
    b.insert(b.end(), {'p', 'c', 'l', 'r', 0, 1, static_cast<uint8_t>(paletteColumns)});
    b.insert(b.end(), static_cast<std::size_t>(paletteColumns), 7);  // 8-bit columns
    b.insert(b.end(), static_cast<std::size_t>(paletteColumns), 0);  // the one entry
    append32(b, static_cast<uint32_t>(8 + 4 * paletteColumns));
    b.insert(b.end(), {'c', 'm', 'a', 'p'});
    for (int c = 0; c < paletteColumns; ++c) {
      b.insert(b.end(), {0, 0, 1, static_cast<uint8_t>(c)});
    }
  }
  if (!xml.empty()) {
    append32(b, static_cast<uint32_t>(8 + xml.size()));
    b.insert(b.end(), {'x', 'm', 'l', ' '});
    b.insert(b.end(), xml.begin(), xml.end());
  }
  append32(b, static_cast<uint32_t>(8 + codestream.size()));
  b.insert(b.end(), {'j', 'p', '2', 'c'});
  b.insert(b.end(), codestream.begin(), codestream.end());
  return b;
}

}  // namespace qv::test
