// Looking tags up in the dictionary table: standard tags directly or under
// their repeating group, private tags under their creator code, private
// group lengths without an entry, and the VR overrides of the settings.
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/state.h"
#include "dictionary/dictionary.h"

namespace qv::dictionary {
namespace {

using qv::core::BoolSetting;

// Pairs a tag with the setting that, when on, replaces its dictionary VR with `vr` in
// QVI_LookupTag.
struct VrOverride {
  uint32_t tag;
  BoolSetting setting;
  int vr;
};
constexpr VrOverride kVrOverrides[] = {
    {0x00081190, BoolSetting::ATT_00081190_USE_UT_VR, UT},
    {0x00287FE0, BoolSetting::ATT_00287FE0_USE_UT_VR, UT},
    {0x0040E010, BoolSetting::ATT_0040E010_USE_UT_VR, UT},
    {0x0074100A, BoolSetting::ATT_0074100A_USE_ST_VR, ST},
};

// Groups 50xx and 60xx (even, other than 5000 and 6000) repeat 5000 and 6000.
bool isRepeatingGroup(uint16_t group) {
  // Example: group 0x6002 has high byte 0x6000, low byte 0x02 and is even, so it repeats; 0x6000
  // itself and the odd 0x6001 do not.
  const uint16_t high = group & 0xFF00;
  return (high == 0x5000 || high == 0x6000) && (group & 0xFF) != 0 && (group & 1) == 0;
}

// Walks only the chain of bucket `tag % kBucketCount` and returns the first entry with this exact
// tag.
const DictEntry* findStandard(DictEntry* const* buckets, uint32_t tag) {
  for (const DictEntry* e = buckets[tag % kBucketCount]; e != nullptr; e = e->next) {
    if (e->tag == tag) return e;
  }
  return nullptr;
}

// Like findStandard, but the key must already be masked and the entry must carry the same creator;
// entries without a creator never match.
const DictEntry* findPrivate(DictEntry* const* buckets, uint32_t key, const char* creator) {
  for (const DictEntry* e = buckets[key % kBucketCount]; e != nullptr; e = e->next) {
    if (e->tag == key && e->creator != nullptr && std::strcmp(e->creator, creator) == 0) return e;
  }
  return nullptr;
}

// Copies a name cut to the buffer and terminated; 4005 when it does not fit.
int copyName(const char* text, char* name, int nameLength) {
  // A null buffer means the caller wants no name, which counts as success.
  if (name == nullptr) return QV_NORMAL_COMPLETION;
  if (nameLength <= 0) return QV_BUFFER_TOO_SMALL;
  const std::size_t length = std::strlen(text);
  // Example: nameLength 5 and "Group" (5 chars) gives room 4, so "Grou" is stored and 4005 is
  // returned because 5 >= 5.
  const auto room = static_cast<std::size_t>(nameLength) - 1;
  const std::size_t kept = length < room ? length : room;
  std::memcpy(name, text, kept);
  name[kept] = '\0';
  return length >= static_cast<std::size_t>(nameLength) ? QV_BUFFER_TOO_SMALL
                                                        : QV_NORMAL_COMPLETION;
}

void setOutputs(int vrCode, uint16_t low, uint16_t high, int* vr, uint16_t* vmLow,
                uint16_t* vmHigh) {
  if (vr != nullptr) *vr = vrCode;
  if (vmLow != nullptr) *vmLow = low;
  if (vmHigh != nullptr) *vmHigh = high;
}

}  // namespace

bool isPrivateGroup(uint16_t group) {
  return (group & 1) != 0 &&
         isPrivateGroup(group,
                        qv::core::boolSetting(BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES));
}

}  // namespace qv::dictionary

StatusCode QVI_LookupTag(uint32_t tag, const char* creator, int* vr, uint16_t* vmLow,
                         uint16_t* vmHigh, char* name, int nameLength) {
  using namespace qv::dictionary;
  // Without a configured dictionary file no lookup is attempted.
  if (qv::core::pathSetting(qv::core::StringSetting::DICTIONARY_FILE)[0] == L'\0') {
    return QV_MISSING_CONFIG_PARAMETER;
  }
  DictEntry* const* buckets = qv::core::S.dictionaryBuckets;
  // A table that was never loaded makes every tag unknown.
  if (buckets == nullptr) return QV_INVALID_TAG;

  const auto group = static_cast<uint16_t>(tag >> 16);
  const DictEntry* entry = nullptr;
  if (!isPrivateGroup(group)) {
    // Repeating groups are looked up under their base group: 0x60023000 becomes 0x60003000.
    const uint32_t key = isRepeatingGroup(group) ? tag & 0xFF00FFFF : tag;
    entry = findStandard(buckets, key);
  } else if ((tag & 0xFFFF) == 0) {
    // A private group's length has no entry of its own.
    char text[18];
    // "Group XXXX Length" is 17 characters plus the NUL, so 18 bytes always fit.
    std::snprintf(text, sizeof(text), "Group %04X Length", group);
    setOutputs(UL, 1, 1, vr, vmLow, vmHigh);
    return copyName(text, name, nameLength);
  } else {
    // The creator is capped at kCreatorMaxChars and trailing spaces are trimmed; a null creator
    // searches for "".
    char wanted[kCreatorMaxChars + 1] = "";
    if (creator != nullptr) {
      std::size_t length = strnlen(creator, kCreatorMaxChars);
      while (length > 0 && creator[length - 1] == ' ') --length;
      std::memcpy(wanted, creator, length);
      wanted[length] = '\0';
    }
    // The block byte is dropped so any block matches: 0x00291020 becomes 0x00290020.
    entry = findPrivate(buckets, tag & 0xFFFF00FF, wanted);
  }
  if (entry == nullptr) return QV_INVALID_TAG;

  int vrCode = entry->vr;
  // Overrides compare the caller's tag, not the masked key, and a later matching entry wins.
  for (const VrOverride& o : kVrOverrides) {
    if (o.tag == tag && qv::core::boolSetting(o.setting)) vrCode = o.vr;
  }
  setOutputs(vrCode, entry->vmLow, entry->vmHigh, vr, vmLow, vmHigh);
  return copyName(entry->name != nullptr ? entry->name : "", name, nameLength);
}
