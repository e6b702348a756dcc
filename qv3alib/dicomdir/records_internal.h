// Shared inside the DICOMDIR code: the directory attributes, the links
// between records (item identifiers held in UL attributes), the index that
// tells a record of a DICOMDIR from any other object, and bounded walks.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "core/memory.h"
#include "dicomdir/dicomdir.h"
#include "objects/records.h"

namespace qv::dicomdir {

constexpr uint32_t kFirstRootRecord = 0x00041200;
constexpr uint32_t kLastRootRecord = 0x00041202;
constexpr uint32_t kRecordSequence = 0x00041220;
constexpr uint32_t kNextRecord = 0x00041400;
constexpr uint32_t kRecordInUse = 0x00041410;
constexpr uint32_t kLowerRecord = 0x00041420;
constexpr uint32_t kRecordType = 0x00041430;
constexpr uint32_t kReferencedMrdr = 0x00041504;
constexpr uint32_t kFirstSavedTag = 0x00041505;
constexpr uint32_t kReferenceCount = 0x00041600;

// Whether a tag holds a record link.
inline bool isLinkTag(uint32_t tag) {
  return tag == kFirstRootRecord || tag == kLastRootRecord || tag == kNextRecord ||
         tag == kLowerRecord || tag == kReferencedMrdr;
}

// The first value of a link attribute as an unsigned number: 1 with the
// value, else the getter's status (QV_INVALID_TAG absent, QV_EMPTY_VALUE,
// QV_NULL_VALUE, ...).
int readLink(MsgObj* object, uint32_t tag, uint32_t* value);
// As readLink, with an absent, empty or NULL attribute read as 0.
int readLinkOrZero(MsgObj* object, uint32_t tag, uint32_t* value);
// Stores a link as the attribute's only value (created when absent).
int writeLink(MsgObj* object, uint32_t tag, uint32_t value);

// The record sequence of a DICOMDIR, or NULL.
TagObj* recordSequence(MsgObj* dir);

// The item IDs held by a DICOMDIR's (0004,1220).
class RecordIndex {
 public:
  bool contains(uint32_t id) const { return ids_.count(id) != 0; }
  void insert(uint32_t id) { ids_.insert(id); }
  void erase(uint32_t id) { ids_.erase(id); }
  void rebuild(const TagObj* sequence);
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                     qv::core::PoolAllocator<uint32_t>>
      ids_;
};

// The record item `id` of this DICOMDIR (a value of its top-level
// (0004,1220)); NULL for 0, for an unknown ID and for any object that is no
// record of this DICOMDIR.  The caller holds the DICOMDIR's lock.
MsgObj* findRecord(MsgObj* dir, uint32_t id);
// Keeps the index in step with a record added to or removed from (0004,1220).
void noteRecordAdded(MsgObj* dir, uint32_t id);
void noteRecordRemoved(MsgObj* dir, uint32_t id);
// Values in (0004,1220): the most records any walk may visit.
int recordLimit(MsgObj* dir);

// Whether `text` is one of the '|'-separated entries of `list` (the
// record type tables).
inline bool listedIn(std::string_view list, std::string_view text) {
  while (true) {
    const std::size_t bar = list.find('|');
    if (list.substr(0, bar) == text) return true;
    if (bar == std::string_view::npos) return false;
    list.remove_prefix(bar + 1);
  }
}

// A MessageWriteFunction that appends each block to the
// std::vector<unsigned char> its user information points at.
int appendToBytes(int messageId, void* userInfo, uint32_t length, void* data, int first, int last);

// The DirRecordTypeCode of a record type text (exact, whole text): 0..41
// for the known types, 42 for any other.
int recordTypeCode(std::string_view text);
// Sort key n (0..2) of a type code; 0 where the row has none, 0xFFFFFFFF
// for a code or n out of range.
uint32_t sortKey(int code, int n);

// Adds a record item to (0004,1220) (replacing the NULL value an empty
// sequence holds), and removes records from it, releasing each item; an
// emptied sequence keeps one NULL value.
int appendRecord(MsgObj* dir, MsgObj* item);
int removeRecords(MsgObj* dir, const std::unordered_set<uint32_t>& ids);

// A DICOMDIR object with an entity table, or NULL.
MsgObj* findDicomdirObject(int id);

// Deletes a record with everything below it (MRDR references dropped).
int deleteRecord(MsgObj* dir, uint32_t recordId);
// Drops a record's MRDR reference (it must have one); an MRDR left without
// references leaves (0004,1220), or is added to `released` when given.
int dropMrdrReference(MsgObj* dir, MsgObj* record, std::unordered_set<uint32_t>* released);

}  // namespace qv::dicomdir

// 1 when `itemName` may be filed below a record of `parentType` ("ROOT" for
// the root entity; trailing blanks are removed from the caller's text),
// QV_INVALID_LOWER_DIR_RECORD when not, QV_INVALID_DIR_RECORD_TYPE for an
// unknown parent type.
int QVI_CheckDirRecordType(char* parentType, const char* itemName);
