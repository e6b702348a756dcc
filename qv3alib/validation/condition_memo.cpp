// The memo of condition answers: an open-addressing table per thread, made
// on the thread's first validation; each scope gets a new generation, so
// nothing is cleared between validations.
#include "validation/condition_memo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace {

// A slot counts only while its generation equals the memo's; a slot from an earlier validation is
// free to take, so no slot is ever cleared one by one.
struct Slot {
  uint32_t generation = 0;
  int objectId = 0;
  const void* key = nullptr;
  signed char answer = -1;
};

struct Memo {
  // A power of two, so masking the hash with kSlots - 1 wraps it into range.
  static constexpr std::size_t kSlots = 2048;  // a power of two
  // A pair is looked for in at most this many neighbouring slots; past them the memo has no room
  // for it.
  static constexpr std::size_t kProbes = 8;
  // Objects indexed in one validation; beyond this many the conditions
  // look attributes up themselves.
  static constexpr std::size_t kIndexedObjects = 64;
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
  uint32_t generation = 0;
  int openScopes = 0;
  // Kept between validations so that their vectors keep their room.
  std::vector<qv::validation::AttributeIndex> indexes;
  std::size_t indexesUsed = 0;
  // Lets repeated asks for the same object skip the scan of indexes.
  const qv::validation::AttributeIndex* lastIndex = nullptr;  // the one asked for last
  static constexpr std::size_t kTexts = 32;
  std::vector<qv::validation::MemoText> texts = std::vector<qv::validation::MemoText>(kTexts);
  std::size_t textsUsed = 0;
};

// Made by the first scope opened on a thread and kept until the thread ends.
thread_local std::unique_ptr<Memo> memo;

}  // namespace

namespace qv::validation {

ConditionMemoScope::ConditionMemoScope() {
  if (memo == nullptr) memo = std::make_unique<Memo>();
  // Only the outermost scope, which sees zero before the increment, resets the memo; nested scopes
  // share its answers.
  if (memo->openScopes++ > 0) return;
  memo->indexesUsed = 0;
  memo->lastIndex = nullptr;
  memo->textsUsed = 0;
  // When the generation wraps from 0xFFFFFFFF to 0, every slot is reset to generation 0 and the
  // count restarts at 1, so no reset slot can pass for a live one.
  if (++memo->generation == 0) {
    // After 2^32 validations the generations start again from clean slots.
    memo->slots.assign(Memo::kSlots, Slot{});
    memo->generation = 1;
  }
}

ConditionMemoScope::~ConditionMemoScope() {
  // Nothing is freed here: the next outermost scope forgets the answers by moving to a new
  // generation.
  --memo->openScopes;
}

signed char* conditionMemoSlot(int objectId, const void* key) {
  Memo* table = memo.get();
  if (table == nullptr || table->openScopes == 0) return nullptr;
  // Slot index example: a hash of 2047 probed a second time gives (2047 + 1) & 2047 = 0.
  const auto hash = static_cast<std::size_t>((reinterpret_cast<uintptr_t>(key) >> 3) ^
                                             (static_cast<uint32_t>(objectId) * 0x9E3779B1u));
  for (std::size_t probe = 0; probe < Memo::kProbes; ++probe) {
    Slot& slot = table->slots[(hash + probe) & (Memo::kSlots - 1)];
    // Slots are never emptied within a generation, so a stale slot on the probe path means the
    // pair is not kept further on; it is claimed with answer -1 for the caller to fill.
    if (slot.generation != table->generation) {
      slot = Slot{table->generation, objectId, key, -1};
      return &slot.answer;
    }
    if (slot.objectId == objectId && slot.key == key) return &slot.answer;
  }
  return nullptr;
}

}  // namespace qv::validation

namespace qv::validation {

void AttributeIndex::rebuild(int objectId, MsgObj* object) {
  objectId_ = objectId;
  object_ = object;
  tags_.clear();
  nodes_.clear();
  std::fill(std::begin(present_), std::end(present_), 0);
  qv::core::LockGuard guard(object->lock);
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    // Tags with bit 16 set are skipped and left to findPrivate.
    if ((node->tag >> 16 & 1) != 0) continue;  // private: looked up when asked
    // search's binary search assumes the attribute list is walked in ascending tag order.
    tags_.push_back(node->tag);
    nodes_.push_back(node);
    const std::size_t bit = bitOf(node->tag);
    // Example: bit 700 sets bit 60 of word 10.
    present_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

TagObj* AttributeIndex::search(uint32_t tag) const {
  const auto found = std::lower_bound(tags_.begin(), tags_.end(), tag);
  if (found == tags_.end() || *found != tag) return nullptr;
  return nodes_[static_cast<std::size_t>(found - tags_.begin())];
}

MemoText* memoText(int objectId, uint32_t tag, int reader, std::size_t size) {
  Memo* table = memo.get();
  // Texts longer than a slot's buffer are never kept.
  if (table == nullptr || table->openScopes == 0 || size > MemoText::kBytes) return nullptr;
  for (std::size_t i = 0; i < table->textsUsed; ++i) {
    MemoText& slot = table->texts[i];
    if (slot.objectId == objectId && slot.tag == tag && slot.reader == reader &&
        slot.size == size) {
      return &slot;
    }
  }
  if (table->textsUsed == Memo::kTexts) return nullptr;
  MemoText& slot = table->texts[table->textsUsed++];
  slot.objectId = objectId;
  slot.tag = tag;
  slot.reader = reader;
  slot.size = size;
  // A reused entry may still hold an old `had`; read = false makes keptText overwrite it.
  slot.read = false;
  return &slot;
}

TagObj* AttributeIndex::findPrivate(uint32_t tag) const {
  return QVI_FindAttribute(object_, tag);
}

const AttributeIndex* memoIndex(int objectId) {
  Memo* table = memo.get();
  if (table == nullptr || table->openScopes == 0) return nullptr;
  if (table->lastIndex != nullptr && table->lastIndex->objectId() == objectId) {
    return table->lastIndex;
  }
  for (std::size_t i = 0; i < table->indexesUsed; ++i) {
    if (table->indexes[i].objectId() == objectId) return table->lastIndex = &table->indexes[i];
  }
  // At the limit no further object is indexed, and callers fall back to looking attributes up
  // themselves.
  if (table->indexesUsed == Memo::kIndexedObjects) return nullptr;
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr || QVI_DecodeSavedStream(object, 0xFFFFFFFF) != QV_NORMAL_COMPLETION) {
    return nullptr;
  }
  // Entries beyond indexesUsed are reused, so their vectors keep their capacity; the vector grows
  // only when none is spare.
  if (table->indexes.size() == table->indexesUsed) {
    table->indexes.emplace_back();
    // emplace_back may reallocate, which would leave lastIndex dangling.
    table->lastIndex = nullptr;  // the vector may have moved its elements
  }
  AttributeIndex& index = table->indexes[table->indexesUsed++];
  index.rebuild(objectId, object);
  return table->lastIndex = &index;
}

}  // namespace qv::validation
