// Pixel statistics.  Counts and sums are 64-bit; words are read in the
// host's byte order, as the library hands values over.
#include "pixel_compare.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qv3msg.h"

namespace qv::qv3comp {

namespace {

// Read through readShape as one of the seven image attributes; only Samples per Pixel and Number
// of Frames may fail to read without ending the comparison.
constexpr uint32_t kSamplesPerPixel = 0x00280002;
constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kPixelRepresentation = 0x00280103;

// Samples and frames start at 1 because readShape leaves them unchanged when their attributes
// cannot be read, or when the frame count is not positive.
struct ImageShape {
  unsigned rows = 0;
  unsigned columns = 0;
  unsigned short representation = 0;
  unsigned short bitsAllocated = 0;
  unsigned short bitsStored = 0;
  unsigned samples = 1;
  unsigned frames = 1;
};

// Any one of the first five getters failing makes this return false, and comparePixelData then
// stops after its opening line with no further output.
bool readShape(int objectId, ImageShape* shape) {
  if (QV_Get_Value_To_UInt(objectId, kRows, &shape->rows) != QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_UInt(objectId, kColumns, &shape->columns) != QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_UShortInt(objectId, kPixelRepresentation, &shape->representation) !=
          QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_UShortInt(objectId, kBitsAllocated, &shape->bitsAllocated) !=
          QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_UShortInt(objectId, kBitsStored, &shape->bitsStored) !=
          QV_NORMAL_COMPLETION) {
    return false;
  }
  unsigned value = 0;
  if (QV_Get_Value_To_UInt(objectId, kSamplesPerPixel, &value) == QV_NORMAL_COMPLETION)
    shape->samples = value;
  int frames = 0;
  // The frame count is read as a signed int, so a zero or negative count keeps the default of 1
  // frame.
  if (QV_Get_Value_To_Int(objectId, kNumberOfFrames, &frames) == QV_NORMAL_COMPLETION && frames > 0)
    shape->frames = static_cast<unsigned>(frames);
  return true;
}

// memcpy reads a 16-bit value from any alignment; index i reads bytes 2i and 2i+1, in host order.
uint16_t wordAt(const unsigned char* buffer, uint64_t index) {
  uint16_t word = 0;
  std::memcpy(&word, buffer + index * 2, sizeof(word));
  return word;
}

// Subtracting the smaller from the larger keeps the unsigned result from wrapping: a=3, b=10 gives
// 7.
uint64_t absoluteDifference(unsigned a, unsigned b) {
  return a > b ? a - b : b - a;
}

}  // namespace

void comparePixelData(int objectId, const unsigned char* first, const unsigned char* second,
                      std::size_t length) {
  std::printf("Comparing actual pixel data\n");
  ImageShape shape;
  if (!readShape(objectId, &shape)) return;
  const bool words = shape.bitsAllocated > 8;
  const uint64_t values =
      static_cast<uint64_t>(shape.frames) * shape.rows * shape.samples * shape.columns;
  // For example, 2 frames of 512 rows by 512 columns with 1 sample at 16 bits allocated give
  // 524288 values and an expected 1048576 bytes; a mismatch is only printed, and the comparison
  // goes on.
  const uint64_t expected = (shape.bitsAllocated == 8 ? 1 : 2) * values;
  if (expected != length)
    std::printf("File 1: Calculated pixel length (%llu) not the same as actual length (%llu)\n",
                static_cast<unsigned long long>(expected), static_cast<unsigned long long>(length));
  const uint64_t valueSize = words ? 2 : 1;
  // The stored bits: a mask only when Bits Stored is a sensible part of a word.
  const bool masked = words && shape.bitsStored > 0 && shape.bitsStored < 16 &&
                      shape.bitsStored <= shape.bitsAllocated;
  // With Bits Stored 12 the mask is 0x0FFF; unmasked, it is 0xFFFF, so ~mask then has no bits in
  // the low 16.
  const uint16_t mask = masked ? static_cast<uint16_t>((1U << shape.bitsStored) - 1) : 0xFFFF;

  // Dividing the length, instead of multiplying the count, cannot overflow. Both buffers must hold
  // at least `length` bytes. With 16-bit values, a length of 1001 allows 500 values, and 501 stops
  // here.
  if (values > length / valueSize) {
    std::printf("Length of input buffer shorter than pixel data length: %llu\n",
                static_cast<unsigned long long>(length));
    return;
  }
  // Counts, for each buffer, the words with any bit set above Bits Stored.
  if (masked) {
    uint64_t above1 = 0, above2 = 0;
    for (uint64_t i = 0; i < values; ++i) {
      if ((wordAt(first, i) & ~mask) != 0) ++above1;
      if ((wordAt(second, i) & ~mask) != 0) ++above2;
    }
    if (above1 != 0)
      std::printf("File 1: %llu pixels above bits stored\n",
                  static_cast<unsigned long long>(above1));
    if (above2 != 0)
      std::printf("File 2: %llu pixels above bits stored\n",
                  static_cast<unsigned long long>(above2));
  }
  // Raw counts compare whole values; the masked counts compare only the stored bits, and only when
  // a mask applies.
  uint64_t varying = 0, sum = 0, maskedVarying = 0, maskedSum = 0;
  for (uint64_t i = 0; i < values; ++i) {
    const unsigned a = words ? wordAt(first, i) : first[i];
    const unsigned b = words ? wordAt(second, i) : second[i];
    if (a != b) {
      ++varying;
      sum += absoluteDifference(a, b);
    }
    if (masked && (a & mask) != (b & mask)) {
      ++maskedVarying;
      maskedSum += absoluteDifference(a & mask, b & mask);
    }
  }
  std::printf(
      "Image characteristics:\n\t%s pixels\n\t%u bits stored\n\t%u bits allocated\n\t%u rows\n"
      "\t%u columns\n\t%u sample per pixel\n\t%u frames.\n",
      shape.representation == 1 ? "Signed" : "Unsigned", shape.bitsStored, shape.bitsAllocated,
      shape.rows, shape.columns, shape.samples, shape.frames);
  // The average is an integer quotient and 0 when nothing varies: differences of 1, 2 and 4 sum to
  // 7 and average 2.
  std::printf("%llu of %llu pixels varying, average pixel difference: %llu\n",
              static_cast<unsigned long long>(varying), static_cast<unsigned long long>(values),
              static_cast<unsigned long long>(varying != 0 ? sum / varying : 0));
  // Statistics within the stored bits are printed only for a mask of at least 9 bits; with a mask
  // of 8 bits or fewer the function ends here.
  if (!masked || shape.bitsStored < 9) return;
  if (maskedVarying != 0)
    std::printf("Within bits stored, %llu of %llu pixels varying, average pixel difference: %llu\n",
                static_cast<unsigned long long>(maskedVarying),
                static_cast<unsigned long long>(values),
                static_cast<unsigned long long>(maskedSum / maskedVarying));
  else
    std::printf("No variation in the pixel data specified by %d bits allocated!\n",
                shape.bitsStored);
}

}  // namespace qv::qv3comp
