// libFuzzer target: a structured-report tree built from any decoded
// message.  The first byte picks implicit (0) or explicit (1) VR little
// endian; the rest is the data set.  A message that decodes becomes a tree;
// every node is read with the reader of its node type and every reference
// followed; the tree, ended and built again, must walk the same; the first
// child of the root is deleted and the tree walked again; then it is freed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "qv3msg.h"
#include "reports/sr_reader.h"

namespace {

struct Provider {
  const uint8_t* data;
  std::size_t size;
  bool given;
};

int provide(int, void* user, int, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<Provider*>(user);
  *data = const_cast<uint8_t*>(p->data);
  *length = p->given ? 0 : static_cast<uint32_t>(p->size);
  p->given = true;
  *last = 1;
  return 1;
}

// Locations, relationships and node types of the whole tree, read with the
// typed walk and every value reader (bounded: a tree of a fuzzed message
// may be large).
std::string walk(int root) {
  std::string lines;
  std::vector<int> pending{root};
  for (int visits = 0; !pending.empty() && visits < 4096; ++visits) {
    const int node = pending.back();
    pending.pop_back();
    lines += qv::test::nodeLocation(node) + "\n";
    int child = 0, isLast = 0;
    SrRelationshipType relationship = SR_CONTAINS;
    SrNodeType type = SR_NODE_TEXT;
    for (int s = QV_SRH_Get_First_Child(node, &child, &relationship, &type, &isLast);
         s == QV_NORMAL_COMPLETION;
         s = QV_SRH_Get_Next_Child(node, &child, &relationship, &type, &isLast)) {
      lines += std::to_string(relationship) + " " + std::to_string(type) + " " +
               qv::test::readValue(child, type) + "\n";
      pending.push_back(child);
      if (isLast) break;
    }
  }
  return lines;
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
  if (size < 1) return 0;
  const int syntax = (data[0] & 1) != 0 ? EXPLICIT_LITTLE_ENDIAN : IMPLICIT_LITTLE_ENDIAN;
  int message = -1;
  if (QV_Open_Empty_Message(&message) != QV_NORMAL_COMPLETION) return 0;
  Provider provider{data + 1, size - 1, false};
  uint32_t errorTag = 0;
  if (QV_Stream_To_Message(message, 0, 0xFFFFFFFF, syntax, &errorTag, &provider, provide) !=
          QV_NORMAL_COMPLETION ||
      QV_Message_To_SR(message) != QV_NORMAL_COMPLETION) {
    QV_Free_Message(&message);
    return 0;
  }
  const std::string before = walk(message);
  if (QV_SR_To_Message(message) != QV_NORMAL_COMPLETION ||
      QV_Message_To_SR(message) != QV_NORMAL_COMPLETION) {
    __builtin_trap();
  }
  // Built again from the same sequences, the tree is the same.
  if (walk(message) != before) __builtin_trap();
  int first = 0, isLast = 0;
  if (QV_SR_Get_First_Child(message, &first, &isLast) == QV_NORMAL_COMPLETION && first != 0 &&
      QV_SR_Delete_Child(first) != QV_NORMAL_COMPLETION) {
    __builtin_trap();
  }
  walk(message);
  if (QV_SRH_Free_SR(message) != QV_NORMAL_COMPLETION) __builtin_trap();
  return 0;
}
