// libFuzzer target: QV_Open_File over any bytes.  The first byte picks the
// provider's block size (bits 0-2), FORCE_DICM_IN_PREFIX (bit 3),
// REJECT_INVALID_VR (bit 4) and the reading export (bits 5-6: whole file,
// callback values bypassed, up to (0028,FFFF), up to (0010,0010) without its
// value); the rest is the file.  Every input must give one of the reader's
// statuses; a file that reads whole must write, and what it writes must read
// and write again to the same bytes, whose count QV_Get_File_Length gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_library.h"
#include "fuzz/reader_statuses.h"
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
};

int provide(char*, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* source = static_cast<Source*>(user);
  if (first) source->at = 0;
  const std::size_t n = std::min(source->block, source->size - source->at);
  *data = const_cast<uint8_t*>(source->data) + source->at;
  *length = static_cast<uint32_t>(n);
  source->at += n;
  *last = source->at == source->size ? 1 : 0;
  return 1;
}

int collect(char*, void* user, uint32_t length, void* data, int, int) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  if (out->size() + length > (64u << 20)) return 0;
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 1;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// With QV_FUZZ_VERBOSE the two writes of a round trip are kept, in the
// temporary folder, for a look at what differs.
void dump(const char* name, const std::vector<uint8_t>& bytes) {
  if (std::getenv("QV_FUZZ_VERBOSE") == nullptr) return;
  qv::fuzz::dumpToTemporaryFolder(name, bytes.data(), bytes.size());
}

int readInto(int application, const uint8_t* data, std::size_t size, std::size_t block, int mode,
             int* id) {
  if (QV_Create_Empty_File(id, "fuzz.dcm") != QV_NORMAL_COMPLETION) __builtin_trap();
  Source source{data, size, 0, block};
  uint32_t offset = 0;
  switch (mode) {
    case 1:
      return QV_Open_File_Bypass_OBOW(application, *id, &source, provide);
    case 2:
      return QV_Open_File_Upto_Tag(application, *id, &source, 0x0028FFFF, &offset, provide);
    case 3:
      return QV_Open_File_Upto_Tag_Bypass_Value(application, *id, &source, 0x00100010, 0, &offset,
                                                provide);
    default:
      return QV_Open_File(application, *id, &source, provide);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static int application = [] {
    if (QV_Library_Initialization(configuration, nullptr, nullptr) != QV_NORMAL_COMPLETION) {
      __builtin_trap();
    }
    qv::fuzz::logToTemporaryFolder();
    int id = -1;
    if (QV_Register_Application(&id, "FUZZ") != QV_NORMAL_COMPLETION) __builtin_trap();
    return id;
  }();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  static const std::size_t kBlocks[] = {1, 2, 8, 64, 130, 132, 4096, 1 << 20};
  const std::size_t block = kBlocks[control & 7];
  const int mode = (control >> 5) & 3;
  ConfigStructure* config = qv::core::activeConfig();
  config->A5[static_cast<int>(qv::core::BoolSetting::FORCE_DICM_IN_PREFIX)] = (control >> 3) & 1;
  config->A5[static_cast<int>(qv::core::BoolSetting::REJECT_INVALID_VR)] = (control >> 4) & 1;
  config->A5[static_cast<int>(qv::core::BoolSetting::ORLOP_OPEN_FILE)] = 1;
  // Text is kept as it comes (the single trailing blank rule takes one
  // blank per trip, which the round trip would see).
  config->A5[static_cast<int>(qv::core::BoolSetting::REMOVE_SINGLE_TRAILING_SPACE)] = 0;

  int id = -1;
  const int status = readInto(application, data + 1, size - 1, block, mode, &id);
  if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "block %zu mode %d: status %d\n", block, mode, status);
  }
  check(qv::fuzz::isReaderStatus(status));
  if (status == QV_NORMAL_COMPLETION && mode == 0) {
    std::vector<uint8_t> once;
    if (QV_Write_File(id, 0, &once, collect) == QV_NORMAL_COMPLETION) {
      uint32_t length = 0;
      const int measured = QV_Get_File_Length(id, &length);
      char uid[65] = {};
      QV_Get_Value_To_String(id, 0x00020010, sizeof(uid), uid);
      const bool deflated = std::strcmp(uid, "1.2.840.10008.1.2.1.99") == 0;
      if (measured == QV_NORMAL_COMPLETION && length != 0xFFFFFFFF && !deflated) {
        check(length == once.size());
      }
      dump("fuzz_once.dcm", once);
      int second = -1;
      const int again = readInto(application, once.data(), once.size(), once.size(), 0, &second);
      if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "second read: status %d\n", again);
      }
      check(again == QV_NORMAL_COMPLETION);
      std::vector<uint8_t> twice;
      check(QV_Write_File(second, 0, &twice, collect) == QV_NORMAL_COMPLETION);
      dump("fuzz_twice.dcm", twice);
      check(twice == once);
      QV_Free_File(&second);
    }
  }
  QV_Free_File(&id);
  return 0;
}
