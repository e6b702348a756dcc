// The pixel generators.  The library calls a generator for every piece of
// one value within a single QV_Set_Value_From_Function call, so the state
// of the generation in progress lives here, on the program's one thread.
// Images narrower than ten columns (or of one column) get the same patterns
// with their divisors kept at one.
#include "pixel_generators.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "command_line.h"
#include "qv3msg.h"

namespace qv::qv3file {
namespace {

constexpr uint32_t kPixelRepresentation = 0x00280103;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kPlanarConfiguration = 0x00280006;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kOverlayRows = 0x60000010;
constexpr uint32_t kOverlayColumns = 0x60000011;
constexpr uint32_t kOverlayBitsAllocated = 0x60000100;
constexpr uint32_t kCurveDataValueCount = 0x00660015;
// Curve data is generated as rows of this many 16-bit values.
constexpr int kCurveColumns = 16;

// The one generation in progress. start resets row, piece and carry. The piece's data is what the
// library is handed, so it must stay untouched until the next call.
struct GeneratorState {
  int row = 0;  // rows handed out, over every plane
  std::vector<unsigned char> rowBuffer;
  std::vector<unsigned char> piece;  // what the library is given
  std::vector<unsigned char> carry;  // the odd byte kept for the next piece
  std::vector<unsigned char> maskRow;
  std::FILE* mask = nullptr;
};

GeneratorState state;
// Set by start from the object's pixel representation and kept unchanged when that read fails;
// AutoValue reads it through PixelRepresentationFlag.
int pixelRepresentationFlag = 0;
BitMaskSource maskSource;

// Example: width 256 gives 25, width 9 gives 1.
int bandDivisor(int width) {
  return std::max(width / 10, 1);
}
// Example: width 256 gives 255; width 1 gives 1, so there is no division by zero.
int rampDivisor(int width) {
  return std::max(width - 1, 1);
}
// The top and bottom eighth of the rows: height 512 gives rows 0-63 and 448-511, and under 8 rows
// there are none.
bool isBandRow(int row, int height) {
  return row < height / 8 || row >= height - height / 8;
}

// Example for width 256: a band row at x 0 gives (255/25)*25 = 250, and a ramp row gives x *
// (256/255) = x. Signed images are shifted down 32 and wrapped to a byte, so 0 becomes 224.
unsigned char gray8(int x, int row, int width, int height) {
  const int value = isBandRow(row, height) ? ((width - 1 - x) / bandDivisor(width)) * 25
                                           : x * (256 / rampDivisor(width));
  return static_cast<unsigned char>((value - (pixelRepresentationFlag ? 32 : 0)) & 0xFF);
}

// Example for width 256: a band row at x 0 gives 10*409 = 4090, and a ramp row gives 16*x, up to
// 4080. Signed images subtract 1024, wrapping in 16 bits.
uint16_t gray16(int x, int row, int width, int height) {
  const int value = isBandRow(row, height) ? ((width - 1 - x) / bandDivisor(width)) * 409
                                           : (4095 / rampDivisor(width)) * x;
  return static_cast<uint16_t>(value - (pixelRepresentationFlag ? 1024 : 0));
}

// Plane 0 ramps across, plane 2 down, and plane 1 along the smaller of row and column. The row
// ramp uses the width's divisor, so in tall images values past 255 wrap through the byte mask.
unsigned char colour(int plane, int x, int row, int width, int height) {
  if (isBandRow(row, height)) return gray8(x, row, width, height);
  const float step = 256.0F / static_cast<float>(rampDivisor(width));
  const int level = plane == 0 ? x : plane == 1 ? std::min(row, x) : row;
  const int value =
      static_cast<int>(step * static_cast<float>(level) - (pixelRepresentationFlag ? 32.0F : 0.0F));
  return static_cast<unsigned char>(value & 0xFF);
}

// One kind of pattern: the bytes of a row, the rows (over every plane) and
// the row of index `index` written into `out`.
struct Pattern {
  std::size_t (*rowLength)(int columns);
  int planes;
  void (*fillRow)(int index, int columns, int rows, unsigned char* out);
};

// The first call: checks the object, reads its pixel representation and
// makes the row buffer.
int start(int messageId, const PixelPatternInfo* info, std::size_t rowLength) {
  // The user info must belong to the same message the library is filling.
  if (info == nullptr || messageId != info->messageId) {
    std::printf("\tWrong message ID!\n");
    return QV_CANNOT_COMPLY;
  }
  state.row = 0;
  state.carry.clear();
  state.piece.clear();
  int representation = 0;
  if (QV_Get_Value_To_Int(messageId, kPixelRepresentation, &representation) == QV_NORMAL_COMPLETION)
    pixelRepresentationFlag = representation;
  // fillRow writes exactly rowLength bytes into this buffer for every row.
  state.rowBuffer.assign(rowLength, 0);
  return QV_NORMAL_COMPLETION;
}

// Hands out one row per call.  The library takes pieces of even length
// only, so a row of odd length lends its last byte to the next piece, and
// the value ends with a pad byte when its length is odd.
int supplyRows(const Pattern& pattern, int messageId, int first, void* userInfo, int* length,
               void** data, int* last) {
  const auto* info = static_cast<const PixelPatternInfo*>(userInfo);
  if (first) {
    // With no info the row length is 0, and start rejects the call before info is used.
    const int status = start(messageId, info, info ? pattern.rowLength(info->columns) : 0);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // Planar colour counts every plane's rows, giving 3 * rows.
  const int totalRows = info->rows * pattern.planes;
  // Each call gathers the carried byte plus whole rows until at least two bytes are ready. Example
  // with 3-column 8-bit rows: the first piece has 3 bytes, hands out 2 and carries 1, and the next
  // hands out 1 + 3 = 4.
  state.piece.assign(state.carry.begin(), state.carry.end());
  state.carry.clear();
  while (state.piece.size() < 2 && state.row < totalRows) {
    pattern.fillRow(state.row++, info->columns, info->rows, state.rowBuffer.data());
    state.piece.insert(state.piece.end(), state.rowBuffer.begin(), state.rowBuffer.end());
  }
  *last = 0;
  // With no rows at all, the first call already ends with an empty last piece.
  if (state.row >= totalRows) {
    if (state.piece.size() % 2 != 0) state.piece.push_back(0);
    *last = 1;
  } else if (state.piece.size() % 2 != 0) {
    state.carry.push_back(state.piece.back());
    state.piece.pop_back();
  }
  *length = static_cast<int>(state.piece.size());
  *data = state.piece.data();
  return QV_NORMAL_COMPLETION;
}

std::size_t bytesPerPixelRow16(int columns) {
  return 2 * static_cast<std::size_t>(columns);
}
std::size_t bytesPerPixelRow8(int columns) {
  return static_cast<std::size_t>(columns);
}
std::size_t bytesPerPixelRow24(int columns) {
  return 3 * static_cast<std::size_t>(columns);
}
std::size_t bytesPerPackedRow(int columns) {
  return (static_cast<std::size_t>(columns) + 7) / 8;
}

// Each 16-bit sample is written low byte first.
void fillGray16(int row, int columns, int rows, unsigned char* out) {
  for (int x = 0; x < columns; ++x) {
    const uint16_t value = gray16(x, row, columns, rows);
    out[2 * x] = static_cast<unsigned char>(value & 0xFF);
    out[2 * x + 1] = static_cast<unsigned char>(value >> 8);
  }
}

void fillGray8(int row, int columns, int rows, unsigned char* out) {
  for (int x = 0; x < columns; ++x) out[x] = gray8(x, row, columns, rows);
}

// Rows of plane 0, then of plane 1, then of plane 2.
void fillPlanar(int index, int columns, int rows, unsigned char* out) {
  // Indices 0..rows-1 are plane 0, rows..2*rows-1 plane 1, and so on; max(rows,1) keeps zero rows
  // from dividing by zero.
  const int plane = index / std::max(rows, 1);
  const int row = index % std::max(rows, 1);
  for (int x = 0; x < columns; ++x) out[x] = colour(plane, x, row, columns, rows);
}

// Each pixel's three samples sit together, so a row is 3 * columns bytes.
void fillInterleaved(int row, int columns, int rows, unsigned char* out) {
  for (int x = 0; x < columns; ++x)
    for (int plane = 0; plane < 3; ++plane)
      out[3 * x + plane] = colour(plane, x, row, columns, rows);
}

// Mask bytes (one pixel each, 0 or 1) packed eight to a byte, the first in
// the highest bit; only the pixels within the image are packed.
void fillMask(int row, int columns, int, unsigned char* out) {
  std::fill(out, out + bytesPerPackedRow(columns), 0);
  // Rows past the mask file's row count close the file and come out all zero.
  if (state.mask != nullptr && row >= maskSource.rows) {
    std::fclose(state.mask);
    state.mask = nullptr;
  }
  if (state.mask == nullptr) return;
  std::fill(state.maskRow.begin(), state.maskRow.end(), 0);
  if (!state.maskRow.empty()) {
    // Each call reads one mask row of maskSource.columns bytes, so the file advances in step with
    // the rows.
    const std::size_t got = std::fread(state.maskRow.data(), 1, state.maskRow.size(), state.mask);
    (void)got;  // a short read leaves the rest of the row zero
  }
  const int packed = std::min(maskSource.columns, columns);
  // Example: x = 10 sets bit 0x20 of byte 1. Mask columns beyond the image are read but not
  // packed.
  for (int x = 0; x < packed; ++x)
    if (state.maskRow[x] != 0) out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

constexpr Pattern kGray16{bytesPerPixelRow16, 1, fillGray16};
constexpr Pattern kGray8{bytesPerPixelRow8, 1, fillGray8};
constexpr Pattern kPlanar{bytesPerPixelRow8, 3, fillPlanar};
constexpr Pattern kInterleaved{bytesPerPixelRow24, 1, fillInterleaved};
constexpr Pattern kBitMask{bytesPerPackedRow, 1, fillMask};

}  // namespace

int PixelRepresentationFlag() {
  return pixelRepresentationFlag;
}

void SetBitMaskSource(const BitMaskSource& source) {
  maskSource = source;
}

int GrayPattern16Provider(int messageId, uint32_t, int first, void* userInfo, int* length,
                          void** data, int* last) {
  return supplyRows(kGray16, messageId, first, userInfo, length, data, last);
}

int GrayPattern8Provider(int messageId, uint32_t, int first, void* userInfo, int* length,
                         void** data, int* last) {
  return supplyRows(kGray8, messageId, first, userInfo, length, data, last);
}

int PlanarColorProvider(int messageId, uint32_t, int first, void* userInfo, int* length,
                        void** data, int* last) {
  return supplyRows(kPlanar, messageId, first, userInfo, length, data, last);
}

int InterleavedColorProvider(int messageId, uint32_t, int first, void* userInfo, int* length,
                             void** data, int* last) {
  return supplyRows(kInterleaved, messageId, first, userInfo, length, data, last);
}

// On the first call the mask row is sized to the file's columns (a negative count gives 0) and the
// file is opened, closing any left open. It is closed after the last piece or an error.
int BitMaskProvider(int messageId, uint32_t, int first, void* userInfo, int* length, void** data,
                    int* last) {
  if (first) {
    state.maskRow.assign(std::max(maskSource.columns, 0), 0);
    if (state.mask != nullptr) std::fclose(state.mask);
    state.mask = std::fopen(maskSource.path.c_str(), "rb");
    if (state.mask == nullptr) {
      std::printf("Unable to open file [%s]. Exiting pixel generator.\n", maskSource.path.c_str());
      return QV_CANNOT_COMPLY;
    }
  }
  const int status = supplyRows(kBitMask, messageId, first, userInfo, length, data, last);
  if ((status != QV_NORMAL_COMPLETION || *last) && state.mask != nullptr) {
    std::fclose(state.mask);
    state.mask = nullptr;
  }
  return status;
}

namespace {

bool readInt(int objectId, uint32_t tag, int* value) {
  return QV_Get_Value_To_Int(objectId, tag, value) == QV_NORMAL_COMPLETION;
}

void generate(int objectId, uint32_t tag, int columns, int rows, ValueSupplyFunction generator) {
  // A size a hand-edited template made negative generates nothing.
  PixelPatternInfo info{std::max(columns, 0), std::max(rows, 0), objectId};
  // info lives on this frame, which is enough because the library calls the generator only within
  // this call; the status of the set is not checked.
  QV_Set_Value_From_Function(objectId, tag, &info, generator);
}

// Returns 0 at end of input, or when parseInteger gives no number for the range 0 to 1 << 20
// (1048576).
int promptNumber(const char* prompt, std::FILE* input) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  const std::optional<std::string> line = util::readPromptLine(input);
  std::printf("\n");
  if (!line) return 0;
  const std::optional<long> number = util::parseInteger(line->c_str(), 0, 1 << 20);
  return number ? static_cast<int>(*number) : 0;
}

// The warnings do not stop anything; the source is stored whatever was typed.
void askForMask(int columns, int rows, std::FILE* input) {
  BitMaskSource source;
  std::printf("\n\nName of 'raw' bitmask file to use in bit-packing, then <ENTER>: \n");
  std::fflush(stdout);
  source.path = util::readPromptLine(input).value_or("");
  std::printf("\n");
  source.rows =
      promptNumber("\nKnown number of 'raw' rows in this bitmask file, then <ENTER>: \n", input);
  source.columns =
      promptNumber("\nKnown number of 'raw' columns in this bitmask file, then <ENTER>: \n", input);
  if (columns < source.columns || rows < source.rows)
    std::printf("WARNING: Dimensioning of bitmask file exceeds ASCII template rows or columns.\n");
  if (columns % 8 != 0) std::printf("WARNING: Output width dimension not divisible by 8.\n");
  SetBitMaskSource(source);
}

}  // namespace

// Needs rows and columns, else false; missing bits or planar count as 0. Photometric must be
// exactly "RGB". Every other outcome returns true, even an unknown bit count with nothing
// generated.
bool GeneratePixelData(int objectId, uint32_t tag, std::FILE* input) {
  int rows = 0;
  int columns = 0;
  if (!readInt(objectId, kRows, &rows) || !readInt(objectId, kColumns, &columns)) return false;
  int bits = 0;
  int planar = 0;
  readInt(objectId, kBitsAllocated, &bits);
  readInt(objectId, kPlanarConfiguration, &planar);
  char photometric[65] = "";
  QV_Get_Value_To_String(objectId, kPhotometric, sizeof(photometric), photometric);
  if (bits == 16) {
    generate(objectId, tag, columns, rows, GrayPattern16Provider);
  } else if (bits == 8 && std::strcmp(photometric, "RGB") == 0) {
    if (planar == 1) {
      std::printf("GENERATING A PLANAR COLOR IMAGE \n");
      generate(objectId, tag, columns, rows, PlanarColorProvider);
    } else {
      std::printf("GENERATING AN INTERLEAVED COLOR IMAGE \n");
      generate(objectId, tag, columns, rows, InterleavedColorProvider);
    }
  } else if (bits == 8) {
    generate(objectId, tag, columns, rows, GrayPattern8Provider);
  } else if (bits == 1) {
    askForMask(columns, rows, input);
    generate(objectId, tag, columns, rows, BitMaskProvider);
  } else {
    std::printf("Unknown bits allocated (%d). NOT generating pixel data.\n", bits);
  }
  return true;
}

// Zero rows or columns generate nothing but still return true; 16 bits picks the 16-bit pattern,
// any other count the 8-bit one.
bool GenerateOverlayData(int objectId, uint32_t tag) {
  int rows = 0;
  int columns = 0;
  if (!readInt(objectId, kOverlayRows, &rows) || !readInt(objectId, kOverlayColumns, &columns))
    return false;
  if (rows != 0 && columns != 0) {
    int bits = 0;
    readInt(objectId, kOverlayBitsAllocated, &bits);
    generate(objectId, tag, columns, rows,
             bits == 16 ? GrayPattern16Provider : GrayPattern8Provider);
  }
  return true;
}

// Example: 100 points give 6 rows of 16, so 96 values; the remainder is dropped.
bool GenerateCurveData(int objectId, uint32_t tag) {
  int points = 0;
  if (!readInt(objectId, kCurveDataValueCount, &points)) return false;
  generate(objectId, tag, kCurveColumns, points / kCurveColumns, GrayPattern16Provider);
  return true;
}

}  // namespace qv::qv3file
