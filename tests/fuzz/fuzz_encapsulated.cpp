// libFuzzer target: any bytes as an encapsulated pixel data value, under
// random image attributes, stored in pieces of random size, read through
// the offset table getter, the fragment getters and the frame getter, with
// and without an identity decompressor.  Every frame that reaches the
// decompressor must be released.
//
// Input: byte 0 flags (bit 0 the identity decompressor, bit 1
// COMPRESSION_GET_FRAGS off), bytes 1-2 rows, 3-4 columns (little endian),
// byte 5 samples per pixel, byte 6 bits allocated, byte 7 Number of Frames
// (0: absent), byte 8 the piece length (0: one piece), then the value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "fuzz/fuzz_library.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

void* configuration() {
  return qv::fuzz::configurationWithDictionary();
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

int openContexts = 0;

// Hands its input back as output; counts the contexts it holds.
int identity(int, void** context, uint32_t inputLength, void* input, uint32_t* outputLength,
             void** output, int, int, int release) {
  if (release) {
    if (*context != nullptr) --openContexts;
    *context = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  if (*context == nullptr) {
    ++openContexts;
    *context = &openContexts;
  }
  *outputLength = inputLength;
  *output = input;
  return QV_NORMAL_COMPLETION;
}

int receive(int, uint32_t, void* userInfo, uint32_t length, void* data, int, int) {
  auto* sum = static_cast<uint32_t*>(userInfo);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) *sum += bytes[i];
  return QV_NORMAL_COMPLETION;
}

void setInt(int id, uint32_t tag, int value) {
  QV_Set_Value(id, tag, Int, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started =
      QV_Library_Initialization(configuration, nullptr, nullptr) == QV_NORMAL_COMPLETION;
  if (!started) __builtin_trap();
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  const int rows = data[1] | (data[2] << 8);
  const int columns = data[3] | (data[4] << 8);
  const int samples = data[5];
  const int bits = data[6];
  const int frames = data[7];
  const std::size_t pieceLength = data[8];
  const uint8_t* value = data + 9;
  const std::size_t length = size - 9;
  ConfigStructure* config = qv::core::activeConfig();
  config->A5[static_cast<int>(qv::core::BoolSetting::COMPRESSION_GET_FRAGS)] = (flags & 2) ? 0 : 1;

  int id = -1;
  check(QV_Open_Empty_Message(&id) == QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id);
  object->transferSyntax = JPEG_BASELINE;
  setInt(id, 0x00280002, samples);
  QV_Set_Value(id, 0x00280004, String, "MONOCHROME2");
  setInt(id, 0x00280010, rows);
  setInt(id, 0x00280011, columns);
  setInt(id, 0x00280100, bits);
  if (frames > 0) QV_Set_Value(id, 0x00280008, String, std::to_string(frames).c_str());
  TagObj* node = nullptr;
  check(QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node) == QV_NORMAL_COMPLETION);
  node->vr = OB;
  const std::size_t step = pieceLength == 0 ? length : pieceLength;
  for (std::size_t at = 0; at < length; at += step) {
    const std::size_t n = step < length - at ? step : length - at;
    check(QVI_AppendValue(object, node, value + at, n, 0, 100, 0, nullptr) == QV_NORMAL_COMPLETION);
  }
  if (flags & 1) {
    check(QV_Register_Compression_Callbacks(id, nullptr, identity) == QV_NORMAL_COMPLETION);
  }

  uint32_t sum = 0;
  QV_Get_Offset_Table_To_Function(id, &sum, receive);
  int status = QV_Get_Encapsulated_Value_To_Function(id, kPixelData, &sum, receive);
  for (int calls = 0; status == QV_END_OF_FRAME && calls < 300; ++calls) {
    status = QV_Get_Next_Encapsulated_Value_To_Function(id, kPixelData, &sum, receive);
  }
  check(openContexts == 0);
  for (int frame : {frames, 0, frames > 1 ? frames - 1 : 1, frames / 2, 2147483647}) {
    QV_Get_Frame_To_Function(id, frame, &sum, receive);
    check(openContexts == 0);
  }
  QV_Free_Message(&id);
  return 0;
}
