// libFuzzer target: QV_Open_File of a DICOMDIR object over any bytes, then
// the record tree walked through the navigation exports, every record
// counted, and the object written.  The first byte picks the provider's
// block size (bits 0-2), DICOMDIR_STREAM_STORAGE (bit 3), group lengths
// (bit 4) and undefined lengths (bit 5) on write; the rest is the file.
// Every read ends with a reader's status; a directory that reads and
// writes must read back with as many records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "fuzz/fuzz_library.h"
#include "fuzz/reader_statuses.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

// Returns the shared compiled-in record with the built dictionary; it is handed to
// QV_Library_Initialization once, in the static initializer of the entry point.
void* configuration() {
  return qv::fuzz::configurationWithDictionary();
}

// A replayable byte source: at is the read cursor and block caps how much one provider call hands
// out.
struct Source {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::size_t block;
};

// Hands the input out in slices of at most block bytes. A first call rewinds the cursor, so the
// same Source can be read again. Example: size 5 with block 2 gives 2, 2, then 1 byte with last
// set. An empty input gives 0 bytes and last on the first call.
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

// Appends each written piece to the vector. It returns 0 once the total would pass 64 MiB
// (67108864 bytes), which makes the write fail instead of growing without bound.
int collect(char*, void* user, uint32_t length, void* data, int, int) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  if (out->size() + length > (64u << 20)) return 0;
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 1;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The object is created under the name DICOMDIR with command 0x0001 before reading. *id is set
// even when the read fails, so the caller can still walk, write and free it.
int readInto(int application, const uint8_t* data, std::size_t size, std::size_t block, int* id) {
  check(QV_Create_Empty_File(id, "DICOMDIR") == QV_NORMAL_COMPLETION);
  check(QV_Set_Service_Command(*id, "DICOMDIR", 0x0001) == QV_NORMAL_COMPLETION);
  Source source{data, size, 0, block};
  return QV_Open_File(application, *id, &source, provide);
}

// Walks every entity depth first with an explicit list; the exports must
// end each entity's chain within the records the directory holds.
void walk(int dir) {
  // total is the directory's root count; it bounds each record chain below.
  int root = 0, record = 0, isLast = 0, total = 0;
  char* name = nullptr;
  if (QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast) != QV_NORMAL_COMPLETION) return;
  QV_Dir_Root_Count(dir, &total);
  std::vector<int> entities{root};
  int visits = 0;
  // The 100000 cap on visits and on pending entities keeps a cyclic or huge tree from running
  // forever.
  while (!entities.empty() && visits < 100000) {
    const int entity = entities.back();
    entities.pop_back();
    int count = 0;
    QV_Dir_Entity_Count(dir, entity, &count);
    int status = QV_Dir_First_Record(dir, entity, &record, &name, &isLast);
    // A chain longer than total + 1 steps can only be a loop, so the walk stops there.
    for (int steps = 0; status == QV_NORMAL_COMPLETION && record != 0 && steps <= total + 1;
         ++steps) {
      ++visits;
      int below = 0, lower = 0, first = 0, lowerLast = 0;
      char* lowerName = nullptr;
      QV_Dir_Item_Count(dir, record, &below);
      // A lower entity is pushed, not visited at once; taking from the back makes the walk depth
      // first.
      if (QV_Dir_Next_Entity(dir, record, &lower, &first, &lowerName, &lowerLast) ==
              QV_NORMAL_COMPLETION &&
          lower != 0 && entities.size() < 100000) {
        entities.push_back(lower);
      }
      // isLast ends the chain before QV_Dir_Next_Record is asked past it.
      if (isLast) break;
      status = QV_Dir_Next_Record(dir, entity, &record, &name, &isLast);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static int application = [] {
    if (QV_Library_Initialization(configuration, nullptr, nullptr) != QV_NORMAL_COMPLETION) {
      __builtin_trap();
    }
    int id = -1;
    if (QV_Register_Application(&id, "FUZZ") != QV_NORMAL_COMPLETION) __builtin_trap();
    return id;
  }();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  // Eight sizes, one per value of the low three bits. Example: control 0x2B gives block 64, stream
  // storage on, group lengths off and undefined-length sequences on.
  static const std::size_t kBlocks[] = {1, 2, 8, 64, 130, 132, 4096, 1 << 20};
  const std::size_t block = kBlocks[control & 7];
  ConfigStructure* config = qv::core::activeConfig();
  using qv::core::BoolSetting;
  config->A5[static_cast<int>(BoolSetting::DICOMDIR_STREAM_STORAGE)] = (control >> 3) & 1;
  config->A5[static_cast<int>(BoolSetting::EXPORT_GROUP_LENGTHS_TO_MEDIA)] = (control >> 4) & 1;
  config->A5[static_cast<int>(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR)] =
      (control >> 5) & 1;

  int id = -1;
  const int status = readInto(application, data + 1, size - 1, block, &id);
  if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "block %zu: status %d\n", block, status);
  }
  // Besides the common reader statuses, two directory-specific failures are accepted.
  check(qv::fuzz::isReaderStatus(status) || status == QV_INVALID_DIRECTORY_RECORD_OFFSET ||
        status == QV_UNABLE_TO_GET_ITEM_ID);
  // The walk and the write run even after a failed read, on whatever was decoded.
  walk(id);
  std::vector<uint8_t> once;
  const int written = QV_Write_File(id, 0, &once, collect);
  if (status == QV_NORMAL_COMPLETION && written == QV_NORMAL_COMPLETION) {
    int records = 0;
    QV_Dir_Root_Count(id, &records);
    int second = -1;
    // The written bytes are read back in one block of their whole size.
    const int reread = readInto(application, once.data(), once.size(), once.size(), &second);
    if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "second read: status %d\n", reread);
      if (std::FILE* f = std::fopen("fuzz_once.dcm", "wb")) {
        std::fwrite(once.data(), 1, once.size(), f);
        std::fclose(f);
      }
    }
    check(reread == QV_NORMAL_COMPLETION);
    int again = 0;
    QV_Dir_Root_Count(second, &again);
    // The reread directory must hold as many root records as the first read.
    check(again == records);
    QV_Free_File(&second);
  }
  QV_Free_File(&id);
  return 0;
}
