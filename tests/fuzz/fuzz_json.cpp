// libFuzzer target: any text as a DICOM JSON document, handed over in
// blocks of random sizes.  Reading must give a status, never a crash, a
// read past a block or a leak; what was read must write again as JSON.
//
// Input: byte 0 the block size (0: the whole text at once), byte 1 bit 0
// Unicode conversion on, then the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config.h"
#include "fuzz/fuzz_library.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

void* configuration() {
  return qv::fuzz::configurationWithDictionary();
}

struct Source {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::size_t block;
  std::string copy;  // the current block, so that a read past it is caught
};

int provide(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* source = static_cast<Source*>(user);
  if (first) source->at = 0;
  const std::size_t left = source->size - source->at;
  const std::size_t n = source->block == 0 ? left : std::min(left, source->block);
  source->copy.assign(reinterpret_cast<const char*>(source->data + source->at), n);
  source->copy.shrink_to_fit();
  *data = source->copy.data();
  *length = static_cast<uint32_t>(n);
  source->at += n;
  *last = source->at == source->size ? 1 : 0;
  return 1;
}

int discard(int, void*, uint32_t length, void* data, int, int) {
  volatile unsigned char sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += static_cast<unsigned char*>(data)[i];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started =
      QV_Library_Initialization(configuration, nullptr, nullptr) == QV_NORMAL_COMPLETION;
  if (!started) __builtin_trap();
  if (size < 2) return 0;
  QV_Enable_Unicode_Conversion(data[1] & 1);
  int id = -1;
  if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) __builtin_trap();
  Source source{data + 2, size - 2, 0, data[0], {}};
  QV_Json_To_Message(id, &source, provide);
  const int written =
      QV_Message_To_Json(id, nullptr, QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA, discard);
  if (written == QV_LIBRARY_NOT_INITIALIZED || written == QV_NULL_POINTER_PARAMETER ||
      written == QV_INVALID_MESSAGE_ID) {
    __builtin_trap();
  }
  QV_Free_Message(&id);
  return 0;
}
