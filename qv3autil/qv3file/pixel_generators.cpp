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
constexpr int kCurveColumns = 16;

struct GeneratorState {
  int row = 0;
  int plane = 0;
  bool finished = false;
  std::vector<unsigned char> buffer;
  std::vector<unsigned char> maskRow;
  std::FILE* mask = nullptr;
};

GeneratorState state;
int pixelRepresentationFlag = 0;
BitMaskSource maskSource;

int bandDivisor(int width) {
  return std::max(width / 10, 1);
}
int rampDivisor(int width) {
  return std::max(width - 1, 1);
}
bool isBandRow(int row, int height) {
  return row < height / 8 || row >= height - height / 8;
}

unsigned char gray8(int x, int row, int width, int height) {
  const int value = isBandRow(row, height) ? ((width - 1 - x) / bandDivisor(width)) * 25
                                           : x * (256 / rampDivisor(width));
  return static_cast<unsigned char>((value - (pixelRepresentationFlag ? 32 : 0)) & 0xFF);
}

uint16_t gray16(int x, int row, int width, int height) {
  const int value = isBandRow(row, height) ? ((width - 1 - x) / bandDivisor(width)) * 409
                                           : (4095 / rampDivisor(width)) * x;
  return static_cast<uint16_t>(value - (pixelRepresentationFlag ? 1024 : 0));
}

unsigned char colour(int plane, int x, int row, int width, int height) {
  if (isBandRow(row, height)) return gray8(x, row, width, height);
  const float step = 256.0F / static_cast<float>(rampDivisor(width));
  const int level = plane == 0 ? x : plane == 1 ? std::min(row, x) : row;
  const int value =
      static_cast<int>(step * static_cast<float>(level) - (pixelRepresentationFlag ? 32.0F : 0.0F));
  return static_cast<unsigned char>(value & 0xFF);
}

// The first call: checks the object, reads its pixel representation and
// makes the row buffer.
int start(int messageId, const PixelPatternInfo* info, std::size_t rowLength) {
  if (info == nullptr || messageId != info->messageId) {
    std::printf("\tWrong message ID!\n");
    return QV_CANNOT_COMPLY;
  }
  state.row = 0;
  state.plane = 0;
  state.finished = false;
  int representation = 0;
  if (QV_Get_Value_To_Int(messageId, kPixelRepresentation, &representation) == QV_NORMAL_COMPLETION)
    pixelRepresentationFlag = representation;
  state.buffer.assign(rowLength, 0);
  return QV_NORMAL_COMPLETION;
}

// The piece after the last row: nothing, and the end of the value.
int finish(int* length, void** data, int* last) {
  *length = 0;
  *data = state.buffer.data();
  *last = 1;
  state.buffer.clear();
  state.buffer.shrink_to_fit();
  return QV_NORMAL_COMPLETION;
}

int handOut(int* length, void** data, int* last) {
  *length = static_cast<int>(state.buffer.size());
  *data = state.buffer.data();
  *last = 0;
  return QV_NORMAL_COMPLETION;
}

const PixelPatternInfo* infoOf(void* userInfo) {
  return static_cast<const PixelPatternInfo*>(userInfo);
}

}  // namespace

int PixelRepresentationFlag() {
  return pixelRepresentationFlag;
}

void SetBitMaskSource(const BitMaskSource& source) {
  maskSource = source;
}

int GrayPattern16Provider(int messageId, uint32_t, int first, void* userInfo, int* length,
                          void** data, int* last) {
  const PixelPatternInfo* info = infoOf(userInfo);
  if (first) {
    const int status =
        start(messageId, info, 2 * static_cast<std::size_t>(info ? info->columns : 0));
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (state.row >= info->rows) return finish(length, data, last);
  for (int x = 0; x < info->columns; ++x) {
    const uint16_t value = gray16(x, state.row, info->columns, info->rows);
    state.buffer[2 * x] = static_cast<unsigned char>(value & 0xFF);
    state.buffer[2 * x + 1] = static_cast<unsigned char>(value >> 8);
  }
  ++state.row;
  return handOut(length, data, last);
}

int GrayPattern8Provider(int messageId, uint32_t, int first, void* userInfo, int* length,
                         void** data, int* last) {
  const PixelPatternInfo* info = infoOf(userInfo);
  if (first) {
    const int status = start(messageId, info, info ? info->columns : 0);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (state.row >= info->rows) return finish(length, data, last);
  for (int x = 0; x < info->columns; ++x)
    state.buffer[x] = gray8(x, state.row, info->columns, info->rows);
  ++state.row;
  return handOut(length, data, last);
}

int PlanarColorProvider(int messageId, uint32_t, int first, void* userInfo, int* length,
                        void** data, int* last) {
  const PixelPatternInfo* info = infoOf(userInfo);
  if (first) {
    const int status = start(messageId, info, info ? info->columns : 0);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (state.row >= info->rows) {
    state.row = 0;
    ++state.plane;
  }
  if (state.plane > 2) return finish(length, data, last);
  for (int x = 0; x < info->columns; ++x)
    state.buffer[x] = colour(state.plane, x, state.row, info->columns, info->rows);
  ++state.row;
  return handOut(length, data, last);
}

int InterleavedColorProvider(int messageId, uint32_t, int first, void* userInfo, int* length,
                             void** data, int* last) {
  const PixelPatternInfo* info = infoOf(userInfo);
  if (first) {
    const int status =
        start(messageId, info, 3 * static_cast<std::size_t>(info ? info->columns : 0));
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (state.row >= info->rows) return finish(length, data, last);
  for (int x = 0; x < info->columns; ++x)
    for (int plane = 0; plane < 3; ++plane)
      state.buffer[3 * x + plane] = colour(plane, x, state.row, info->columns, info->rows);
  ++state.row;
  return handOut(length, data, last);
}

int BitMaskProvider(int messageId, uint32_t, int first, void* userInfo, int* length, void** data,
                    int* last) {
  const PixelPatternInfo* info = infoOf(userInfo);
  if (first) {
    const int status = start(messageId, info, info ? (info->columns + 7) / 8 : 0);
    if (status != QV_NORMAL_COMPLETION) return status;
    state.maskRow.assign(std::max(maskSource.columns, 0), 0);
    if (state.mask != nullptr) std::fclose(state.mask);
    state.mask = std::fopen(maskSource.path.c_str(), "rb");
    if (state.mask == nullptr) {
      std::printf("Unable to open file [%s]. Exiting pixel generator.\n", maskSource.path.c_str());
      return QV_CANNOT_COMPLY;
    }
  }
  if (state.row >= info->rows) {
    if (state.mask != nullptr) std::fclose(state.mask);
    state.mask = nullptr;
    return finish(length, data, last);
  }
  std::fill(state.buffer.begin(), state.buffer.end(), 0);
  if (state.mask != nullptr && state.row >= maskSource.rows) {
    std::fclose(state.mask);
    state.mask = nullptr;
  }
  if (state.mask != nullptr) {
    std::fill(state.maskRow.begin(), state.maskRow.end(), 0);
    if (!state.maskRow.empty())
      std::fread(state.maskRow.data(), 1, state.maskRow.size(), state.mask);
    // Only the pixels that lie within the image are packed, the last byte's too.
    const int packed = std::min(maskSource.columns, info->columns);
    for (int x = 0; x < packed; ++x)
      if (state.maskRow[x] != 0) state.buffer[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  }
  ++state.row;
  return handOut(length, data, last);
}

namespace {

bool readInt(int objectId, uint32_t tag, int* value) {
  return QV_Get_Value_To_Int(objectId, tag, value) == QV_NORMAL_COMPLETION;
}

void generate(int objectId, uint32_t tag, int columns, int rows, ValueSupplyFunction generator) {
  // A size a hand-edited template made negative generates nothing.
  PixelPatternInfo info{std::max(columns, 0), std::max(rows, 0), objectId};
  QV_Set_Value_From_Function(objectId, tag, &info, generator);
}

int promptNumber(const char* prompt, std::FILE* input) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  const std::optional<std::string> line = util::readPromptLine(input);
  std::printf("\n");
  if (!line) return 0;
  const std::optional<long> number = util::parseInteger(line->c_str(), 0, 1 << 20);
  return number ? static_cast<int>(*number) : 0;
}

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

bool GenerateCurveData(int objectId, uint32_t tag) {
  int points = 0;
  if (!readInt(objectId, kCurveDataValueCount, &points)) return false;
  generate(objectId, tag, kCurveColumns, points / kCurveColumns, GrayPattern16Provider);
  return true;
}

}  // namespace qv::qv3file
