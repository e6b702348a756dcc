// Shared inside the DICOMDIR code: the directory attributes, the links
// between records (item identifiers held in UL attributes), the index that
// tells a record of a DICOMDIR from any other object, and bounded walks.
#pragma once

#include <cstdint>
#include <functional>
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

}  // namespace qv::dicomdir
