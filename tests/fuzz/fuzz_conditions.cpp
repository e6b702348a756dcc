// libFuzzer target: every named condition asked about objects decoded from
// any bytes.  The input is the content of an item that sits in a sequence
// of the top-level data set (explicit VR little endian); whatever decodes is
// kept, and every condition of the table is called for a few tags of every
// object reached (the message, its items and their items).  Each answer
// must be 0, 1 or 2.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "qv3msg.h"
#include "validation/condition_table.h"

namespace {

// (0040,A730) SQ, undefined length; an item of undefined length.
constexpr uint8_t kOpening[] = {0x40, 0x00, 0x30, 0xA7, 'S',  'Q',  0,    0,    0xFF, 0xFF,
                                0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
// Item and sequence delimiters.
constexpr uint8_t kClosing[] = {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0,
                                0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
constexpr std::size_t kMaxObjects = 64;

struct Provider {
  const std::vector<uint8_t>* bytes;
  bool given;
};

int provide(int, void* user, int, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<Provider*>(user);
  *data = const_cast<uint8_t*>(p->bytes->data());
  *length = p->given ? 0 : static_cast<uint32_t>(p->bytes->size());
  *last = 1;
  p->given = true;
  return 1;
}

// The object and the items inside it, breadth first, at most kMaxObjects.
std::vector<MsgObj*> objectsOf(MsgObj* top) {
  std::vector<MsgObj*> objects{top};
  for (std::size_t i = 0; i < objects.size() && objects.size() < kMaxObjects; ++i) {
    for (TagObj* node = objects[i]->attributes; node != nullptr; node = node->next) {
      if (node->vr != SQ) continue;
      for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
        if (chunk->data != nullptr && objects.size() < kMaxObjects) {
          objects.push_back(reinterpret_cast<MsgObj*>(chunk->data));
        }
      }
    }
  }
  return objects;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  qv::core::S.dictionaryBuckets = static_cast<DictEntry**>(
      QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
#ifdef QV_FUZZ_DICTIONARY_FILE
  if (std::FILE* file = std::fopen(QV_FUZZ_DICTIONARY_FILE, "rb")) {
    (void)qv::dictionary::loadDictionaryStream(file, QV_FUZZ_DICTIONARY_FILE);
    std::fclose(file);
  }
#endif
  qv::core::setConfigurationInForce(true);
  qv::core::setLibraryStarted(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> stream(sizeof kOpening + size + sizeof kClosing);
  std::memcpy(stream.data(), kOpening, sizeof kOpening);
  if (size > 0) std::memcpy(stream.data() + sizeof kOpening, data, size);
  std::memcpy(stream.data() + sizeof kOpening + size, kClosing, sizeof kClosing);
  int id = -1;
  if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) __builtin_trap();
  // Odd inputs are taken as they come.
  qv::core::activeConfig()->A5[static_cast<int>(qv::core::BoolSetting::ORLOP_OPEN_FILE)] = 1;
  Provider provider{&stream, false};
  uint32_t errorTag = 0;
  (void)QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                             provide);

  for (MsgObj* object : objectsOf(QVI_FindMsgObj(id))) {
    const int objectId = static_cast<int>(object->id);
    // The first attribute, a repeating-group tag and a tag of no attribute.
    const uint32_t tags[] = {object->attributes != nullptr ? object->attributes->tag : 0u,
                             0x50020110, 0x00080008};
    for (uint32_t tag : tags) {
      for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
        const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
        const ValidateFunction function =
            entry.function != nullptr ? entry.function : QVI_DefaultCondition;
        const int answer = function(objectId, tag, entry.argument);
        if (answer < 0 || answer > 2) __builtin_trap();
      }
    }
  }
  QV_Free_Message(&id);
  return 0;
}
