// libFuzzer target: any text as a toolkit XML document, handed over in
// blocks of random sizes.  Reading must give a status, never a crash, a
// read past a block or a leak; what was read must write again.
//
// Input: byte 0 the block size (0: the whole text at once), then the text.
#include <cstdint>

#include "fuzz/block_source.h"
#include "fuzz/fuzz_library.h"
#include "qv3msg.h"

namespace {

void* configuration() {
  return qv::fuzz::configurationWithDictionary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started =
      QV_Library_Initialization(configuration, nullptr, nullptr) == QV_NORMAL_COMPLETION;
  if (!started) __builtin_trap();
  if (size < 1) return 0;
  int id = -1;
  if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) __builtin_trap();
  qv::fuzz::BlockSource source{data + 1, size - 1, 0, data[0], {}};
  QV_XML_To_Message(id, &source, qv::fuzz::provideBlock);
  const int written = QV_Message_To_XML(
      id, nullptr, QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA | QV_CONVERT_XML_BASE64,
      qv::fuzz::discardOutput);
  if (written == QV_LIBRARY_NOT_INITIALIZED || written == QV_NULL_POINTER_PARAMETER ||
      written == QV_INVALID_MESSAGE_ID) {
    __builtin_trap();
  }
  QV_Free_Message(&id);
  return 0;
}
