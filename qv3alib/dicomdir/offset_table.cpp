// The byte offsets of the records of a DICOMDIR about to be written: the
// position of each record's item tag, counted from the first byte of the
// file, taken from the encoder's own element plans so that they are the
// positions the encoder writes whatever the export settings.
#include <algorithm>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "qv3msg.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"

namespace qv::dicomdir {
namespace {

// The 128-byte file preamble plus the 4-byte "DICM" prefix of a DICOM Part 10 file, so the first
// element starts at byte 132.
constexpr uint64_t kPreambleAndPrefixBytes = 132;
// Elements in groups below 0002 are not counted toward any offset.
constexpr uint32_t kFirstWrittenTag = 0x00020000;

// Appends one (item, offset) entry, growing the table when it is full. Capacity is in bytes. A
// full table of C bytes grows to 2C, and an empty one grows to exactly one entry.
int addEntry(MsgObj* dir, StreamWriteContext* c, uint32_t itemId, uint64_t offset,
             uint32_t* capacity) {
  const uint64_t needed = (static_cast<uint64_t>(c->offsetCount) + 1) * sizeof(RecordOffsetEntry);
  if (needed > *capacity) {
    const uint64_t doubled = std::max<uint64_t>(needed, 2 * uint64_t{*capacity});
    // A size above 0x7FFFFFFF is refused and reported as the same out-of-memory failure.
    void* grown = doubled <= 0x7FFFFFFF ? QVI_Realloc(doubled, c->offsetTable) : nullptr;
    if (grown == nullptr) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Failed to re-allocate memory buffer (%lu bytes) while making DICOMDIR "
            "table. Error (Out Of Memory)",
            static_cast<int>(dir->id), static_cast<unsigned long>(doubled));
      return QV_SYSTEM_ERROR;
    }
    c->offsetTable = static_cast<RecordOffsetEntry*>(grown);
    *capacity = static_cast<uint32_t>(doubled);
  }
  // The offset is stored in 32 bits. The length check in make_dicomdir_offset_table rejects a file
  // past 0xFFFFFFFF, and every record starts before that end, so no kept offset is truncated in a
  // result that succeeds.
  c->offsetTable[c->offsetCount++] = RecordOffsetEntry{itemId, static_cast<uint32_t>(offset)};
  return QV_NORMAL_COMPLETION;
}

// The records of the top-level (0004,1220) from `offset` on (the first
// item tag); `offset` ends after the sequence.
int addRecords(MsgObj* dir, StreamWriteContext* c, const qv::streams::EncodingRules& rules,
               TagObj* sequence, uint64_t* offset, uint32_t* capacity) {
  // With undefined-length sequences, each item carries an item delimiter and the sequence one
  // sequence delimiter, each kShortHeaderBytes long. With defined lengths neither is written.
  const uint64_t delimiter = rules.undefinedLengthSQ ? qv::streams::kShortHeaderBytes : 0;
  int itemNumber = 0;
  for (ValueChunk* chunk = sequence->head; chunk != nullptr; chunk = chunk->next) {
    ++itemNumber;
    // A NULL chunk, which is how a sequence without items is held, still advances itemNumber for
    // the log message but adds no bytes.
    if (chunk->data == nullptr) continue;
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    int status = addEntry(dir, c, item->id, *offset, capacity);
    if (status != QV_NORMAL_COMPLETION) return status;
    uint32_t length = 0;
    // The item's full encoded length under the same rules the encoder uses. An undefined length
    // would leave the next record's offset unknown.
    status = qv::streams::measureRange(rules, item, 0, 0xFFFFFFFF, true, 1, &length);
    if (status == QV_NORMAL_COMPLETION && length == kUndefinedLength) status = QV_SYSTEM_ERROR;
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (0004,1220) Unable to get the length of record %d (item %d). Error "
            "%d (%s)",
            static_cast<int>(dir->id), itemNumber, static_cast<int>(item->id), status,
            QV_Error_Message(status));
      return status;
    }
    *offset += qv::streams::kShortHeaderBytes + uint64_t{length} + delimiter;
  }
  *offset += delimiter;
  return QV_NORMAL_COMPLETION;
}

}  // namespace
}  // namespace qv::dicomdir

// Rebuilds the table from scratch, reusing the existing buffer with its allocated size as
// capacity. It adds up the header and value bytes that planElement gives for each top-level
// element, and records an offset for each record inside (0004,1220). The entries are then sorted
// by item id, and the total length is returned.
int make_dicomdir_offset_table(MsgObj* dir, StreamWriteContext* c, uint32_t* totalLength) {
  using namespace qv::dicomdir;
  using namespace qv::streams;
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  *totalLength = 0;
  c->offsetCount = 0;
  uint32_t capacity =
      c->offsetTable != nullptr ? static_cast<uint32_t>(QVI_BlockSize(c->offsetTable)) : 0;
  // A DICOMDIR without attributes gives length 0 and an empty table.
  if (dir->attributes == nullptr) return QV_NORMAL_COMPLETION;
  EncodingRules meta;
  EncodingRules rest;
  // Two rule sets: the file meta group uses c->syntax and everything after it uses
  // c->targetSyntax. An element is measured with the rules for its group.
  int status = makeRules(c->syntax, c->destination, c->undefinedLengthSQ, c->application, &meta);
  if (status == QV_NORMAL_COMPLETION) {
    status =
        makeRules(c->targetSyntax, c->destination, c->undefinedLengthSQ, c->application, &rest);
  }
  if (status != QV_NORMAL_COMPLETION) return status;

  qv::core::LockGuard guard(dir->lock);
  uint64_t offset = kPreambleAndPrefixBytes;
  for (TagObj* node = dir->attributes; node != nullptr; node = node->next) {
    if (node->tag < kFirstWrittenTag) continue;
    const EncodingRules& rules = (node->tag >> 16) <= 0x0002 ? meta : rest;
    ElementPlan plan;
    status = planElement(rules, dir, node, false, false, PlanPurpose::kMeasure, 0, &plan);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (plan.skip) continue;
    // Only (0004,1220) planned as SQ is entered item by item. Any other VR is measured as a plain
    // element.
    if (node->tag == kRecordSequence && plan.vr == SQ) {
      offset += plan.headerBytes;
      status = addRecords(dir, c, rules, node, &offset, &capacity);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }
    if (plan.valueBytes == kUnknownBytes) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Value of undefined length in a DICOMDIR: record offsets "
            "cannot be computed. Error %d (%s)",
            static_cast<int>(dir->id), node->tag >> 16, node->tag & 0xFFFF, QV_SYSTEM_ERROR,
            QV_Error_Message(QV_SYSTEM_ERROR));
      return QV_SYSTEM_ERROR;
    }
    offset += plan.headerBytes + plan.valueBytes;
  }
  // 0xFFFFFFFF is the largest offset a 32-bit entry can hold.
  if (offset > 0xFFFFFFFFu) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): DICOMDIR longer than 4 GB. Error %d (%s)",
          static_cast<int>(dir->id), QV_VALUE_TOO_LARGE, QV_Error_Message(QV_VALUE_TOO_LARGE));
    return QV_VALUE_TOO_LARGE;
  }
  // The encoder looks records up by item ID.
  std::stable_sort(
      c->offsetTable, c->offsetTable + c->offsetCount,
      [](const RecordOffsetEntry& a, const RecordOffsetEntry& b) { return a.itemId < b.itemId; });
  *totalLength = static_cast<uint32_t>(offset);
  return QV_NORMAL_COMPLETION;
}
