// libFuzzer target: the loader of the binary dictionary file on any bytes.
// A refused file must give a status; a loaded one must leave only sound
// entries: VR codes 0 to 30, bounded names, each entry in its bucket, a
// creator exactly on the private ones.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_files.h"

namespace {

void checkTable() {
  using qv::core::S;
  for (int bucket = 0; bucket < qv::dictionary::kBucketCount; ++bucket) {
    for (const DictEntry* e = S.dictionaryBuckets[bucket]; e != nullptr; e = e->next) {
      if (e->vr < 0 || e->vr > SQ) __builtin_trap();
      if (static_cast<int>(e->tag % qv::dictionary::kBucketCount) != bucket) __builtin_trap();
      if (e->name == nullptr || std::strlen(e->name) > qv::dictionary::kNameMaxChars)
        __builtin_trap();
      const bool isPrivate = qv::dictionary::isPrivateTag(e->tag);
      if (isPrivate != (e->creator != nullptr)) __builtin_trap();
      if (e->creator != nullptr && std::strlen(e->creator) > qv::dictionary::kCreatorMaxChars) {
        __builtin_trap();
      }
      char name[128];
      const int status =
          QVI_LookupTag(e->tag, e->creator, nullptr, nullptr, nullptr, name, sizeof(name));
      if (status != 1 && status != QV_INVALID_TAG) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  qv::fuzz::logToTemporaryFolder();
  qv::core::S.dictionaryBuckets = static_cast<DictEntry**>(
      QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));

  // The loader reads a FILE*; fmemopen gives one over the input.
  static const uint8_t kNothing[1] = {0};
  std::FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                             : fmemopen(const_cast<uint8_t*>(kNothing), 1, "rb");
  if (file != nullptr) {
    if (size == 0) std::fgetc(file);  // an empty stream
    const int status = qv::dictionary::loadDictionaryStream(file, "fuzz input");
    std::fclose(file);
    if (status == 1) {
      checkTable();
    } else if (status != QV_DICTIONARY_FILE_ERROR && status != QV_SYSTEM_ERROR) {
      __builtin_trap();
    }
  }
  qv::core::setActiveConfig(nullptr);
  QVI_ReleaseState();
  return 0;
}
