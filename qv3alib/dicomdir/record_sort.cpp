// Sorting a DICOMDIR held in memory: the records of every entity by record
// type, then by up to three keys of the type (numbers for IS, text without
// regard to case, empty values last), with equal records kept in their
// order; then (0004,1220) rebuilt depth first with the MRDRs last.
#include <strings.h>
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace qv::dicomdir {
namespace {

struct Key {
  bool empty = true;
  bool numeric = false;
  long long number = 0;
  std::string text;
};

struct RecordKeys {
  MsgObj* record = nullptr;
  int code = 0;
  Key keys[3];
};

std::string trimmed(const char* text) {
  std::string value(text);
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  value.erase(0, first);
  value.erase(value.find_last_not_of(' ') + 1);
  return value;
}

// Value 1 of an attribute as text, leaving the attribute's value cursor
// where it was.
int firstText(MsgObj* record, uint32_t tag, std::string* text, int* vr) {
  // Starts with empty text and a VR of -1, so an absent attribute or an empty or NULL value all
  // read as an empty key.
  text->clear();
  *vr = -1;
  // Attributes from (0004,1505) up may be held as encoded bytes on the record, so they are decoded
  // before the attribute is looked up.
  const int decoded = QVI_DecodeSavedStream(record, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  TagObj* node = QVI_FindAttribute(record, tag);
  // An absent attribute is not an error. It yields empty text and a VR of -1.
  if (node == nullptr) return QV_NORMAL_COMPLETION;
  // The getter works through the attribute's value cursor, and the saved cursor is put back
  // afterwards. A caller part way through this attribute's values is therefore not disturbed by
  // the sort.
  const ValueCursor saved = node->valueCursor;
  char buffer[1024];
  buffer[0] = '\0';
  const int status = QVI_GetTypedValue(1, record, tag, String, sizeof(buffer), buffer, nullptr);
  node->valueCursor = saved;
  *vr = node->vr;
  if (status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) return QV_NORMAL_COMPLETION;
  // QV_BUFFER_TOO_SMALL is accepted, so a value longer than the 1024-byte buffer is still used as
  // a key, as whatever the getter left in the buffer.
  if (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL) return status;
  *text = trimmed(buffer);
  return QV_NORMAL_COMPLETION;
}

// Fills one record's sort data: its type code from (0004,1430), then up to three keys. Any failure
// stops the whole sort.
int readKeys(MsgObj* record, RecordKeys* keys) {
  keys->record = record;
  std::string type;
  int vr = 0;
  int status = firstText(record, kRecordType, &type, &vr);
  if (status != QV_NORMAL_COMPLETION) return status;
  keys->code = recordTypeCode(type);
  for (int n = 0; n < 3; ++n) {
    const uint32_t tag = sortKey(keys->code, n);
    // A tag of 0 ends the type's key list early, and 0xFFFFFFFF is sortKey's answer out of range.
    // For example, the IMAGE row lists one key, so keys[1] and keys[2] stay empty and compare as
    // equal.
    if (tag == 0 || tag == 0xFFFFFFFF) break;
    Key& key = keys->keys[n];
    status = firstText(record, tag, &key.text, &vr);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog_Function("compareFunction", QV_LOG_ERROR, "ERROR comparing item %d for tag 0x%X: %s",
                     static_cast<int>(record->id), tag, QV_Error_Message(status));
      return status;
    }
    key.empty = key.text.empty();
    // Only IS values become numbers, and a leading '+' is skipped because from_chars does not take
    // it. For example, "+042" gives 42. Text such as "12a", or a number beyond long long, fails
    // the parse and aborts the sort with QV_INCOMPATIBLE_VALUE.
    if (!key.empty && vr == IS) {
      const char* end = key.text.data() + key.text.size();
      const char* start = key.text.data() + (key.text[0] == '+' ? 1 : 0);
      const auto parsed = std::from_chars(start, end, key.number);
      if (parsed.ec != std::errc() || parsed.ptr != end) {
        QVlog_Function("compareFunction", QV_LOG_ERROR, "ERROR comparing item %d for tag 0x%X: %s",
                       static_cast<int>(record->id), tag, QV_Error_Message(QV_INCOMPATIBLE_VALUE));
        return QV_INCOMPATIBLE_VALUE;
      }
      key.numeric = true;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// Whether A goes before B (equal records are not).
bool before(const RecordKeys& a, const RecordKeys& b) {
  // The type code decides first, so in one chain every record of a lower code comes before any
  // record of a higher code, whatever their keys.
  if (a.code != b.code) return a.code < b.code;
  for (int n = 0; n < 3; ++n) {
    const Key& x = a.keys[n];
    const Key& y = b.keys[n];
    if (x.empty && y.empty) continue;
    // When exactly one of the two keys is empty, the record with the non-empty value goes first.
    if (x.empty != y.empty) return y.empty;  // empty values go last
    int order = 0;
    // Keys compare as numbers only when both were parsed from IS. Otherwise they compare as text
    // without regard to case, where "10" goes before "9".
    if (x.numeric && y.numeric) {
      order = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
    } else {
      order = strcasecmp(x.text.c_str(), y.text.c_str());
    }
    if (order != 0) return order < 0;
  }
  // Returning false for equal records lets stable_sort keep them in their chain order.
  return false;
}

// Sorts one entity's chain and relinks it; the entities below its records
// are added to `pending`.  `budget` bounds the records visited in all.
int sortEntity(MsgObj* dir, EntityObj* entity, std::vector<EntityObj*>* pending, int* budget) {
  // The root entity's chain starts at the DICOMDIR's (0004,1200). Any other entity's chain starts
  // at the lower link of its parent record.
  const bool root = entity->parentRecord == 0;
  MsgObj* parent = root ? dir : findRecord(dir, static_cast<uint32_t>(entity->parentRecord));
  const uint32_t firstTag = root ? kFirstRootRecord : kLowerRecord;
  uint32_t link = 0;
  if (parent == nullptr || readLinkOrZero(parent, firstTag, &link) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  std::vector<RecordKeys> records;
  while (link != 0) {
    // The budget is shared by every entity of one sort and counts each record visited. A chain
    // whose next links loop therefore ends with an error instead of running forever.
    if (--(*budget) < 0) return QV_UNABLE_TO_GET_ITEM_ID;
    MsgObj* record = findRecord(dir, link);
    if (record == nullptr) return QV_INVALID_ITEM_ID;
    RecordKeys keys;
    const int status = readKeys(record, &keys);
    if (status != QV_NORMAL_COMPLETION) return status;
    records.push_back(std::move(keys));
    uint32_t lower = 0;
    // Reading the next link into `link` is what advances the loop to the following record.
    if (readLinkOrZero(record, kLowerRecord, &lower) != QV_NORMAL_COMPLETION ||
        readLinkOrZero(record, kNextRecord, &link) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
    // The entity below this record is queued, not sorted here. Each chain is relinked on its own,
    // so the order in which entities are taken does not matter.
    if (lower != 0) {
      EntityObj* below = QVI_RecordEntity(dir, findRecord(dir, lower));
      if (below == nullptr) return QV_INVALID_ITEM_ID;
      pending->push_back(below);
    }
  }
  if (records.empty()) return QV_NORMAL_COMPLETION;
  std::stable_sort(records.begin(), records.end(), before);
  // Each record's next link is rewritten to its sorted successor, and the last one gets 0. For
  // example, the sorted IDs 7, 3, 9 give 7→3, 3→9 and 9→0.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const uint32_t next = i + 1 < records.size() ? records[i + 1].record->id : 0;
    if (writeLink(records[i].record, kNextRecord, next) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
  }
  const uint32_t first = records.front().record->id;
  const uint32_t last = records.back().record->id;
  // Only the root chain also updates (0004,1202). The cached lastRecord below is kept in step with
  // the new tail.
  if (writeLink(parent, firstTag, first) != QV_NORMAL_COMPLETION ||
      (root && writeLink(dir, kLastRootRecord, last) != QV_NORMAL_COMPLETION)) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  entity->lastRecord = static_cast<int>(last);
  return QV_NORMAL_COMPLETION;
}

// The entity lookup comes first, so a record that is in the entity tree never counts as an MRDR
// here, whatever its type text says.
bool isMrdr(MsgObj* dir, MsgObj* item) {
  if (QVI_RecordEntity(dir, item) != nullptr) return false;
  std::string type;
  int vr = 0;
  return firstText(item, kRecordType, &type, &vr) == QV_NORMAL_COMPLETION && type == "MRDR";
}

// (0004,1220) again: the records of the tree depth first, each before the
// records below it, then the MRDRs in their old order.  Items that are
// neither leave the sequence.
int rebuildSequence(MsgObj* dir) {
  TagObj* sequence = recordSequence(dir);
  if (sequence == nullptr) return QV_UNABLE_TO_GET_ITEM_ID;
  std::vector<MsgObj*> order;
  int budget = recordLimit(dir);
  uint32_t first = 0;
  if (readLinkOrZero(dir, kFirstRootRecord, &first) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // This is a stack of record IDs. Next is pushed before lower, so a record's lower chain is
  // popped first. For example, root A with lower C and next B is emitted as A, C, then B.
  std::vector<uint32_t> pending;
  if (first != 0) pending.push_back(first);
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (--budget < 0) return QV_UNABLE_TO_GET_ITEM_ID;
    MsgObj* record = findRecord(dir, id);
    uint32_t next = 0, lower = 0;
    if (record == nullptr || readLinkOrZero(record, kNextRecord, &next) != QV_NORMAL_COMPLETION ||
        readLinkOrZero(record, kLowerRecord, &lower) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
    order.push_back(record);
    if (next != 0) pending.push_back(next);
    if (lower != 0) pending.push_back(lower);
  }
  // The old chunks are only counted here so that they can be deleted once the new values have been
  // added.
  std::vector<ValueChunk*> old;
  for (ValueChunk* chunk = sequence->head; chunk != nullptr; chunk = chunk->next) {
    old.push_back(chunk);
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    // MRDRs follow the tree in their current sequence order. Items that were neither reached by
    // the walk nor MRDRs are not added again, so they drop out of the sequence.
    if (item != nullptr && isMrdr(dir, item)) order.push_back(item);
  }
  for (MsgObj* item : order) {
    const int id = static_cast<int>(item->id);
    // The deletion below removes as many values from the head as the sequence held before. The new
    // values must therefore follow the old ones.
    const int status = QVI_SetAttributeValue(0, dir, kRecordSequence, Int, &id);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog_Function("copyDirRecSQRec", QV_LOG_ERROR,
                     "ERROR couldn't add record %d to DICOMDIR %d: %s", id,
                     static_cast<int>(dir->id), QV_Error_Message(status));
      return status;
    }
  }
  for (std::size_t i = 0; i < old.size(); ++i) {
    ValueCursor head{1, sequence->head, nullptr};
    (void)QVI_DeleteValue(dir, sequence, &head, 1);
  }
  // The value cursor is reset because it may point at chunks that were just deleted.
  sequence->valueCursor = ValueCursor{};
  DirEntityTable* table = QVI_DirEntityTableOf(dir);
  // The index is rebuilt from the new sequence, so findRecord stops finding the items that left
  // it.
  if (table->records != nullptr) table->records->rebuild(sequence);
  // A sequence left with no items is given a NULL value.
  if (sequence->count == 0) (void)QVI_SetNullValue(dir, kRecordSequence, 1);
  return QV_NORMAL_COMPLETION;
}

}  // namespace
}  // namespace qv::dicomdir

using namespace qv::dicomdir;

// The lock on the DICOMDIR is held for all the relinking and for the rebuild of (0004,1220).
extern "C" QV_EXPORT StatusCode QV_Dir_Sort(int dirId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  EntityObj* root = QVI_DirEntityTableOf(dir)->root;
  if (root == nullptr) {
    QVlog_Function("QV_Dir_Sort", QV_LOG_ERROR,
                   "ERROR retrieving the root entity of DICOMDIR %d: %s", dirId,
                   QV_Error_Message(QV_UNABLE_TO_GET_ITEM_ID));
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  uint32_t first = 0;
  if (readLinkOrZero(dir, kFirstRootRecord, &first) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // A DICOMDIR with no root records is left untouched, including its sequence.
  if (first == 0) return QV_NORMAL_COMPLETION;
  // A single budget covers every chain, so the records visited in all can never exceed the number
  // of values in the sequence.
  int budget = recordLimit(dir);
  std::vector<EntityObj*> pending{root};
  while (!pending.empty()) {
    EntityObj* entity = pending.back();
    pending.pop_back();
    // On failure the chains that were already relinked keep their new order, and the sequence is
    // not rebuilt.
    const int status = sortEntity(dir, entity, &pending, &budget);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog_Function("sort", QV_LOG_ERROR, "ERROR recursively sorting entity %d of DICOMDIR %d: %s",
                     entity->id, dirId, QV_Error_Message(status));
      return status;
    }
  }
  // The sequence is rebuilt only after every chain has been sorted.
  return rebuildSequence(dir);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
