// The answers of conditions kept for the length of one validation.  The
// object does not change while it is validated, so a condition that depends
// on the object alone (not on the attribute it is asked for) answers the
// same every time: the conditions of the attributes of one module, for
// instance, ask whether the module is there, and the SOP class is asked by
// many.  The memo belongs to the thread that validates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/records.h"

namespace qv::validation {

// Opens the memo of this thread for the life of the guard (guards may
// nest; the outermost one opens it and its end forgets every answer).
class ConditionMemoScope {
 public:
  ConditionMemoScope();
  ~ConditionMemoScope();
  ConditionMemoScope(const ConditionMemoScope&) = delete;
  ConditionMemoScope& operator=(const ConditionMemoScope&) = delete;
};

// The answer kept for (object, key), where `key` stands for one condition
// with its argument: -1 while none is kept.  NULL when no memo is open on
// this thread or it has no room: the caller then asks the condition.
signed char* conditionMemoSlot(int objectId, const void* key);

// The attributes of one object in tag order, for lookups without the
// object's lock and list walk, with a bit per hash of the tags present: most
// tags conditions ask for are absent, and the bit says so at once.
class AttributeIndex {
 public:
  void rebuild(int objectId, MsgObj* object);
  int objectId() const { return objectId_; }
  MsgObj* object() const { return object_; }
  // NULL when absent.  The index keeps the standard attributes; a private
  // one is looked up in the object.
  TagObj* find(uint32_t tag) const {
    if ((tag >> 16 & 1) != 0) return findPrivate(tag);
    const std::size_t bit = bitOf(tag);
    if ((present_[bit / 64] >> (bit % 64) & 1u) == 0) return nullptr;
    return search(tag);
  }

 private:
  static constexpr int kHashBits = 10;
  static std::size_t bitOf(uint32_t tag) { return (tag * 2654435761u) >> (32 - kHashBits); }
  TagObj* search(uint32_t tag) const;
  TagObj* findPrivate(uint32_t tag) const;

  int objectId_ = 0;
  MsgObj* object_ = nullptr;
  uint64_t present_[(1u << kHashBits) / 64] = {};
  std::vector<uint32_t> tags_;
  std::vector<TagObj*> nodes_;
};

// A first value as text that conditions read, kept while a memo is open:
// the same text (the SOP class, the photometric interpretation ...) is
// asked by many conditions.  `reader` tells the readers apart (their rules
// differ), `size` is the buffer the text was read into.
struct MemoText {
  static constexpr std::size_t kBytes = 66;
  int objectId = 0;
  uint32_t tag = 0;
  int reader = 0;
  std::size_t size = 0;
  bool read = false;  // false: the slot is new, the caller reads and fills it
  bool had = false;   // the value could be had
  char text[kBytes] = {};
};
// The slot of that text: NULL when no memo is open, it is full, or the size
// is larger than the slot keeps.
MemoText* memoText(int objectId, uint32_t tag, int reader, std::size_t size);

// The index of the object while a memo is open, made on the object's first
// use in the validation (the object is decoded whole first).  NULL when no
// memo is open or the object cannot be indexed: the caller then looks
// attributes up itself.
const AttributeIndex* memoIndex(int objectId);

}  // namespace qv::validation
