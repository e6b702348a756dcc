// The data dictionary: for every known tag its VR, value multiplicity range
// and name, and for private elements the same under their private creator
// code.  It is built once per start-up and reset, from the dictionary file
// or from the application's table, and is only read afterwards, so lookups
// take no lock.
//
// The table is S.dictionaryBuckets: QV_DICTIONARY_BUCKETS chains of
// DictEntry (qv3msg.h), an entry in bucket tag % 850, newest first.  The
// entries of a dictionary file are in blocks mapped for them, their names
// and creator codes pointing into the file's image; both go with the
// process state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qv3msg.h"

namespace qv::dictionary {

constexpr int kBucketCount = QV_DICTIONARY_BUCKETS;
constexpr std::size_t kNameMaxChars = 99;
constexpr std::size_t kCreatorMaxChars = 512;
constexpr std::size_t kCreatorBlockBytes = 513;  // creator code and NULs in the file
constexpr int kUnboundedVm = 255;
constexpr uint32_t kSignatureTag = 0xF006F006;     // names end in a NUL
constexpr uint32_t kOldSignatureTag = 0xF005F005;  // names in 64-byte fields

// A group counts as private when it is odd and, while the setting
// ALLOW_INVALID_PRIVATE_ATTRIBUTES is off, not 0001, 0003, 0005, 0007 or
// FFFF.  Every part of the library uses this one rule.
bool isPrivateGroup(uint16_t group);
// The same rule with the setting already read (for a walk over many groups).
constexpr bool isPrivateGroup(uint16_t group, bool allowInvalidPrivate) {
  if ((group & 1) == 0) return false;
  return allowInvalidPrivate || (group != 0x0001 && group != 0x0003 && group != 0x0005 &&
                                 group != 0x0007 && group != 0xFFFF);
}
inline bool isPrivateTag(uint32_t tag) {
  return isPrivateGroup(static_cast<uint16_t>(tag >> 16));
}

// Reads a dictionary file whole from `file` into pool memory and indexes it
// into the table S.dictionaryBuckets, which must exist (what
// QVI_LoadDictionary does with a file it cannot map).  `path` names the file
// in log lines.  Returns 1, QV_DICTIONARY_FILE_ERROR or QV_SYSTEM_ERROR.
[[nodiscard]] int loadDictionaryStream(std::FILE* file, const char* path);

// The keyword of an element from its dictionary name (the tag matters for a
// few names).  Writes it cut and terminated; returns 1, or
// QV_BUFFER_TOO_SMALL when it does not fit (nothing is written for a
// length of 0).
[[nodiscard]] int keywordFromName(uint32_t tag, const char* name, char* keyword,
                                  std::size_t keywordLength);

}  // namespace qv::dictionary

// Fills S.dictionaryBuckets from the file named by DICTIONARY_FILE.
// Returns 1; QV_MISSING_CONFIG_PARAMETER when the setting is unset;
// QV_SYSTEM_ERROR without memory; QV_DICTIONARY_FILE_ERROR when the file
// cannot be opened or is no valid dictionary.  Failures are logged.
[[nodiscard]] StatusCode QVI_LoadDictionary();

// Looks a tag up: a private tag under `creator` (NULL or trailing blanks
// allowed).  Any output pointer may be NULL; `name` receives the name cut to
// nameLength - 1 characters and terminated.  Returns 1;
// QV_MISSING_CONFIG_PARAMETER when DICTIONARY_FILE is unset; QV_INVALID_TAG
// when the dictionary has no such element; QV_BUFFER_TOO_SMALL when the name
// does not fit (the other outputs are set).
[[nodiscard]] StatusCode QVI_LookupTag(uint32_t tag, const char* creator, int* vr, uint16_t* vmLow,
                                       uint16_t* vmHigh, char* name, int nameLength);

// The keyword of a standard tag, derived from its name.  Returns 1;
// QV_MISSING_CONFIG_PARAMETER; QV_INVALID_TAG for a private or unknown tag;
// QV_BUFFER_TOO_SMALL when the keyword does not fit (it is delivered cut).
[[nodiscard]] StatusCode QVI_GetTagKeyword(uint32_t tag, char* keyword, int keywordLength);
