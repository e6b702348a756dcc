// libFuzzer target: the template loader on any bytes taken as a
// message-information file (qvbase3.msg).  Every service and command of a
// small configuration and every configured item is loaded from the input.
// A refused section must give a status; a loaded template must be sound:
// ascending tags, VR codes 0 to 30, binary defaults in whole elements of
// their VR, no item behind a sequence default.  A loaded template is then filled
// into a fresh object, which must end up with ascending tags and a creator
// element for every private data element.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "dictionary/templates.h"
#include "fuzz/fuzz_files.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"

namespace {

// The sample's services and items (tests/qv3adb/data/qv3info_sample.srv);
// item 5 is numbered 0, which must never index the file.
char* gServiceNames[] = {
    const_cast<char*>("STANDARD_CT"), const_cast<char*>("PATIENT_ROOT_QR_FIND"),
    const_cast<char*>("BASIC_FILM_SESSION"), const_cast<char*>("STORAGE_COMMITMENT_PUSH"),
    const_cast<char*>("VERIFICATION")};
char* gServiceUids[] = {const_cast<char*>("1.1"), const_cast<char*>("1.2"),
                        const_cast<char*>("1.3"), const_cast<char*>("1.4"),
                        const_cast<char*>("1.5")};
uint32_t gMasks[] = {0x3, 0x310, 0xC00000, 0x104000, 0x3000};
int gNumbers[] = {1, 2, 3, 4, 5};
int gTypes[] = {30, 30, 30, 30, 30};
int gMemberCounts[] = {1, 1, 1, 1, 1};
char* gItemNames[] = {const_cast<char*>("CODE_SEQUENCE_MACRO"), const_cast<char*>("REF_SOP"),
                      const_cast<char*>("REF_SERIES"), const_cast<char*>("ACQUISITION_PRIVATE"),
                      const_cast<char*>("ITEM_ZERO")};
int gItemNumbers[] = {1, 2, 3, 4, 0};

struct Section {
  const char* name;
  uint16_t command;
};
const Section kSections[] = {
    {"STANDARD_CT", 0x0001},
    {"STANDARD_CT", 0x8001},
    {"PATIENT_ROOT_QR_FIND", 0x0020},
    {"PATIENT_ROOT_QR_FIND", 0x8020},
    {"BASIC_FILM_SESSION", 0x0140},
    {"STORAGE_COMMITMENT_PUSH", 0x0100},
    {"VERIFICATION", 0x0030},
    {"CODE_SEQUENCE_MACRO", 0},
    {"REF_SOP", 0},
    {"REF_SERIES", 0},
    {"ACQUISITION_PRIVATE", 0},
    {"ITEM_ZERO", 0},
};

// A few dictionary entries, so that the dictionary's VR can differ from the
// file's: standard ones and a private one under "ACME 1.0".
DictEntry gEntries[] = {
    {nullptr, 0x00100010, PN, 1, 1, "Patient's Name", nullptr},
    {nullptr, 0x00189306, FD, 1, 1, "Single Collimation Width", nullptr},
    {nullptr, 0x00280002, US, 1, 1, "Samples per Pixel", nullptr},
    {nullptr, 0x00081140, SQ, 1, 1, "Referenced Image Sequence", nullptr},
    {nullptr, 0x7FE00010, OB, 1, 1, "Pixel Data", nullptr},
    {nullptr, 0x00090012, US, 1, 1, "Acme Count", "ACME 1.0"},
};

void setUpState() {
  using qv::core::S;
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  qv::fuzz::logToTemporaryFolder();
  config->I01 = 5;
  config->P01 = gServiceNames;
  config->P02 = gServiceUids;
  config->P03 = gMasks;
  config->P04 = gNumbers;
  config->P05 = gTypes;
  config->P06 = gMemberCounts;
  config->P07 = nullptr;
  config->I02 = 5;
  config->P08 = gItemNames;
  config->P09 = gItemNumbers;
  (void)QVI_LoadServices();
  S.dictionaryBuckets = static_cast<DictEntry**>(
      QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
  for (DictEntry& entry : gEntries) {
    entry.next = nullptr;
    S.dictionaryBuckets[entry.tag % qv::dictionary::kBucketCount] = &entry;
  }
}

void checkTemplate(const MsgTemplate* t) {
  uint32_t previous = 0;
  bool first = true;
  for (const TagObj* node = t->attributes; node != nullptr; node = node->next) {
    if (!first && node->tag <= previous) __builtin_trap();
    if (node->next != nullptr && node->next->prev != node) __builtin_trap();
    first = false;
    previous = node->tag;
    if (node->vr < AE || node->vr > SQ) __builtin_trap();
    if (node->valTag == nullptr || node->valTag->condition == nullptr) __builtin_trap();
    if (node->valTag->typeCode < 0 || node->valTag->typeCode > 4) __builtin_trap();
    uint64_t length = 0;
    int count = 0;
    for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
      if (isPackedBinaryVR(node->vr) &&
          chunk->length % static_cast<uint64_t>(packedValueSize(node->vr)) != 0) {
        __builtin_trap();
      }
      if (node->vr == SQ && chunk->length != 0) __builtin_trap();  // never an item
      length += chunk->length;
      ++count;
    }
    if (length != node->length || count != node->count) __builtin_trap();
  }
}

void checkFilled(const MsgObj* object) {
  for (const TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->next != nullptr && node->next->tag <= node->tag) __builtin_trap();
    const uint32_t element = node->tag & 0xFFFF;
    if (qv::dictionary::isPrivateTag(node->tag) && element >= 0x1000) {
      const uint32_t creator = (node->tag & 0xFFFF0000) | (element >> 8);
      bool found = false;
      for (const TagObj* c = object->attributes; c != nullptr && !found; c = c->next) {
        found = c->tag == creator;
      }
      if (!found) __builtin_trap();
    }
  }
}

void fill(const MsgTemplate* t, bool item) {
  MsgObj* object = nullptr;
  int id = -1;
  if (QVI_CreateMessageObject(&id, &object, item ? kItemObject : kMessageObject) != 1) return;
  for (const TagObj* node = t->attributes; node != nullptr; node = node->next) {
    char creator[qv::dictionary::kCreatorMaxChars + 1] = "";
    const uint32_t creatorTag = (node->tag & 0xFFFF0000) | ((node->tag >> 8) & 0xFF);
    for (const TagObj* c = node->prev; c != nullptr; c = c->prev) {
      if (c->tag != creatorTag) continue;
      if (c->head != nullptr && c->head->data != nullptr) {
        const std::size_t n = c->head->length < qv::dictionary::kCreatorMaxChars
                                  ? static_cast<std::size_t>(c->head->length)
                                  : qv::dictionary::kCreatorMaxChars;
        std::memcpy(creator, c->head->data, n);
        creator[n] = '\0';
      }
      break;
    }
    if (QVI_AddTemplateAttribute(object, node, creator, 0) != 1) break;
  }
  checkFilled(object);
  qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
  QVI_FreeMessageObject(object, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  setUpState();
  static const uint8_t kNothing[1] = {0};
  for (const Section& section : kSections) {
    // The loader reads a FILE*; fmemopen gives one over the input.
    std::FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                                 : fmemopen(const_cast<uint8_t*>(kNothing), 1, "rb");
    if (stream == nullptr) break;
    InfoFile file{stream, "fuzz input", size};
    MsgTemplate t{const_cast<char*>(section.name), static_cast<int16_t>(section.command), nullptr};
    const int status = qv::dictionary::loadTemplateFromFile(&file, &t);
    std::fclose(stream);
    if (status == 1) {
      checkTemplate(&t);
      fill(&t, section.command == 0);
    } else if (status == 0) {
      __builtin_trap();
    }
    qv::dictionary::freeTemplateAttributes(t.attributes);
  }
  qv::core::setActiveConfig(nullptr);
  QVI_ReleaseState();
  return 0;
}
