// The geometry of pixel data and the one rule for the size of a frame.
#include "objects/image_geometry.h"

#include <strings.h>

#include <cstring>

#include "core/log.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::objects {

namespace {

constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kSamplesPerPixel = 0x00280002;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kPhotometric = 0x00280004;

// a x b, or UINT64_MAX when it does not fit.
uint64_t multiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  // The product saturates to UINT64_MAX on overflow, so callers can test one sentinel instead of
  // checking each multiplication.
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

}  // namespace

uint64_t frameSizeBytes(uint64_t rows, uint64_t columns, uint64_t samples, uint64_t bitsAllocated,
                        bool ybrFull422, bool packedBits) {
  // YBR_FULL_422 stores two samples a pixel whatever Samples per Pixel says.
  if (ybrFull422) samples = 2;
  const uint64_t pixels = multiply(multiply(rows, columns), samples);
  // An overflow in either product stops here, before bit packing or byte rounding could hide it.
  if (pixels == UINT64_MAX) return UINT64_MAX;
  // Packed 1-bit data rounds up to whole bytes. For example, 3 rows x 5 columns x 1 sample is 15
  // pixels, giving 1 byte plus 1 for the 7 leftover bits, so 2 bytes.
  if (bitsAllocated == 1 && packedBits) return pixels / 8 + (pixels % 8 != 0 ? 1 : 0);
  // Bits allocated rounds up to whole bytes a sample. For example, 12 bits gives 2, so 512 x 512 x
  // 1 x 2 is 524288 bytes.
  return multiply(pixels, (bitsAllocated + 7) / 8);
}

uint64_t frameSizeBytes(const ImageGeometry& geometry, bool packedBits) {
  return frameSizeBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel,
                        geometry.bitsAllocated, geometry.ybrFull422, packedBits);
}

bool decompressesToYbrFull(const ImageGeometry& geometry, CompressionCallback decompressor) {
  // An even column count keeps the pixel pairs inside each row, so only an odd count with three
  // samples and the library's own decompressor qualifies.
  return decompressor == QV_Standard_Decompressor && geometry.ybrFull422 &&
         geometry.samplesPerPixel == 3 && geometry.columns % 2 == 1;
}

bool isYbrFull422(const char* photometric) {
  // Only the first 12 characters are compared, so any text that starts with "YBR_FULL_422" counts.
  return photometric != nullptr && strncasecmp(photometric, "YBR_FULL_422", 12) == 0;
}

bool readUnsigned(MsgObj* object, uint32_t tag, uint32_t* value) {
  int number = 0;
  // The value is read as a signed Int, and a negative number is treated as unreadable rather than
  // wrapped to a large unsigned one.
  if (QVI_GetTypedValue(1, object, tag, Int, sizeof(number), &number, nullptr) !=
          QV_NORMAL_COMPLETION ||
      number < 0) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

void readImageGeometry(MsgObj* object, ImageGeometry* geometry) {
  *geometry = ImageGeometry{};
  if (!readUnsigned(object, kRows, &geometry->rows)) geometry->rows = 0;
  if (!readUnsigned(object, kColumns, &geometry->columns)) geometry->columns = 0;
  if (!readUnsigned(object, kSamplesPerPixel, &geometry->samplesPerPixel))
    geometry->samplesPerPixel = 0;
  if (!readUnsigned(object, kBitsAllocated, &geometry->bitsAllocated)) geometry->bitsAllocated = 0;
  uint32_t frames = 1;
  // A present but zero Number of Frames is logged and treated as 1, the same as when it is absent.
  if (readUnsigned(object, kNumberOfFrames, &frames)) {
    if (frames == 0) {
      QVlog(QV_LOG_WARNING, "Number of Frames (0028,0008) should never be zero");
      frames = 1;
    }
  } else {
    frames = 1;
  }
  geometry->numberOfFrames = frames;
  // The buffer is zeroed so an unread value leaves an empty string.
  char photometric[20] = {};
  if (QVI_GetTypedValue(1, object, kPhotometric, String, sizeof(photometric), photometric,
                        nullptr) == QV_NORMAL_COMPLETION ||
      photometric[0] != '\0') {
    geometry->ybrFull422 = isYbrFull422(photometric);
  }
}

}  // namespace qv::objects
