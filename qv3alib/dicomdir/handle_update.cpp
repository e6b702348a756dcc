// Writing a DICOMDIR handle's changes into its file in place: new records
// appended at the end of the record sequence (lower records first), deleted
// records cut out by patching the 4-byte links that named them, the
// sequence's end, the group length and the root links brought up to date,
// and whatever followed the sequence written back after it.  The file is
// held under an exclusive advisory lock (flock) while it changes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/handle_internal.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "qv3msg.h"
#include "streams/streams.h"

namespace qv::dicomdir {
namespace {

// Item tag (FFFE,E000) as its little-endian group and element bytes appear in the file.
constexpr unsigned char kItemTagBytes[4] = {0xFE, 0xFF, 0x00, 0xE0};
// Sequence delimiter tag (FFFE,E0DD) in the same little-endian byte order.
constexpr unsigned char kSequenceEndBytes[4] = {0xFE, 0xFF, 0xDD, 0xE0};
// At most 64 KiB of a record is read when searching for a link. A link element lying beyond that
// is reported as missing.
constexpr std::size_t kLinkSearchBytes = 1u << 16;

// Little-endian 32-bit read; for example, the bytes 10 00 00 00 give 16.
uint32_t u32(const unsigned char* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
// Little-endian 32-bit write, the inverse of u32.
void putU32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads `size` bytes at `offset` (fewer at the end of the file).
bool readAt(FileOp* file, uint64_t offset, std::size_t size, std::vector<unsigned char>* out) {
  // Reads in chunks no larger than the file's buffer capacity (4096 when that is zero), copying
  // each chunk from file->buffer. A read that returns 0 stops the loop early, so callers must
  // check out->size().
  out->clear();
  if (QVfileop_Seek(file, offset) != 0) return false;
  while (out->size() < size) {
    const int want = static_cast<int>(std::min<std::size_t>(
        size - out->size(), static_cast<std::size_t>(file->capacity > 0 ? file->capacity : 4096)));
    const int64_t n = QVfileop_Read(file, want, kFileOpHere);
    if (n < 0) return false;
    if (n == 0) break;
    out->insert(out->end(), file->buffer, file->buffer + n);
  }
  return true;
}

// Writes at an absolute offset. Any short write fails the whole call.
bool writeAt(FileOp* file, uint64_t offset, const void* data, std::size_t size) {
  if (QVfileop_Seek(file, offset) != 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // Chunks are capped at 1 GiB so that the int count passed to QVfileop_Write cannot overflow.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    if (QVfileop_Write(file, chunk, bytes) != chunk) return false;
    bytes += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

// Queues a 4-byte value for writePatches instead of writing it now. A second patch at the same
// position replaces the first, so only the last value queued for a link reaches the file.
int addPatch(DirHandleState* state, uint64_t position, uint32_t value) {
  try {
    state->extras->patches[position] = value;
  } catch (const std::bad_alloc&) {
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// Where the record sequence's value ends: the end of a defined length, or
// the sequence delimiter (the end of the file when there is none).  Every
// step of the walk moves forward and stays within the file.
int findAppendOffset(DirHandleState* state) {
  // A nonzero appendOffset is a cached result from an earlier call.
  if (state->appendOffset != 0) return QV_NORMAL_COMPLETION;
  if (state->seqLength != kUndefinedLength) {
    // For a defined length the end is computed without reading the file.
    state->appendOffset = sequenceStart(state) + state->seqLength;
    return QV_NORMAL_COMPLETION;
  }
  const int64_t size = QVfileop_Size(state->file);
  if (size < 0) return QV_UNEXPECTED_END_OF_DATA;
  const uint64_t fileSize = static_cast<uint64_t>(size);
  uint64_t at = sequenceStart(state);
  // Starting at the last root record, or else the first, skips the records before it. Such an
  // offset is used only if it lies inside the file and after the sequence start.
  const uint64_t start =
      state->lastRootOffset != 0 ? state->lastRootOffset : state->firstRootOffset;
  if (start > at && start < fileSize) at = start;
  std::vector<unsigned char> header;
  while (true) {
    // No delimiter before end of file: new records go at end of file, and QVI_DDHUpdate writes a
    // delimiter after them.
    if (at == fileSize) {
      QVlog(QV_LOG_WARNING, "No Sequence Delimiter Element found in DICOMDIR");
      state->appendOffset = at;
      return QV_NORMAL_COMPLETION;
    }
    if (at + 8 > fileSize || !readAt(state->file, at, 8, &header) || header.size() != 8) {
      QVlog_Function("DecodeRecord", QV_LOG_ERROR, "Failed to read DICOMDIR record at offset %d",
                     static_cast<int>(at));
      return QV_UNEXPECTED_END_OF_DATA;
    }
    // Found the delimiter: new records are written over it, and QVI_DDHUpdate writes it again
    // after them.
    if (std::memcmp(header.data(), kSequenceEndBytes, 4) == 0) {
      state->appendOffset = at;
      return QV_NORMAL_COMPLETION;
    }
    if (std::memcmp(header.data(), kItemTagBytes, 4) != 0) {
      QVlog(QV_LOG_ERROR, "DICOMDIR record item tag (FFFE,E000) not found at offset %d",
            static_cast<int>(at));
      return QV_INVALID_DIRECTORY_RECORD_OFFSET;
    }
    const uint32_t length = u32(header.data() + 4);
    // A zero-length item would not advance the walk, so it is treated as corrupt.
    if (length == 0) {
      QVlog(QV_LOG_ERROR, "DICOMDIR record item length is zero at offset %d", static_cast<int>(at));
      return QV_UNEXPECTED_END_OF_DATA;
    }
    uint64_t next = 0;
    if (length == kUndefinedLength) {
      // An undefined-length item has to be decoded to find its end. readItemAt takes a 32-bit
      // offset, hence the range check before the call.
      MsgObj* scratch = nullptr;
      if (at > 0xFFFFFFFFu) return QV_INVALID_DIRECTORY_RECORD_OFFSET;
      const int status = readItemAt(state, static_cast<uint32_t>(at), &scratch, &next);
      if (status != QV_NORMAL_COMPLETION) return status;
    } else {
      // Example: an item at 400 with length 120 makes the next item start at 528.
      next = at + 8 + uint64_t{length};
    }
    // Requiring strictly forward progress within the file guarantees that the loop ends.
    if (next <= at || next > fileSize) return QV_INVALID_DIRECTORY_RECORD_OFFSET;
    at = next;
  }
}

// The file position of a link's value inside a record on disk.  The
// records this update has written lie between the sequence's old end and
// the append offset (the sequence's end is moved only once all are in).
int locateLink(DirHandleState* state, uint32_t recordOffset, uint32_t tag, uint64_t* position) {
  // Returns the file position of the 4-byte value of element tag inside the record at
  // recordOffset, or QV_INVALID_FILE when the record header is bad, the tag is absent, or its
  // value is not 4 bytes.
  std::vector<unsigned char> bytes;
  // New records sit past the old sequence end until QVI_DDHUpdate rewrites it, so the bound must
  // reach appendOffset.
  const uint64_t end = std::max(sequenceEnd(state), state->appendOffset);
  if (uint64_t{recordOffset} + 8 > end) return QV_INVALID_FILE;
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(kLinkSearchBytes, end - recordOffset));
  if (!readAt(state->file, recordOffset, want, &bytes) || bytes.size() < 8 ||
      std::memcmp(bytes.data(), kItemTagBytes, 4) != 0) {
    return QV_INVALID_FILE;
  }
  const uint32_t itemLength = u32(bytes.data() + 4);
  // The scan stays within the item's own length when it is defined, and otherwise within the bytes
  // read.
  const std::size_t limit =
      itemLength == kUndefinedLength
          ? bytes.size()
          : static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), 8 + uint64_t{itemLength}));
  std::size_t at = 8;
  while (at + 8 <= limit) {
    // Tag from little-endian group then element, so bytes 04 00 00 14 give 0x00041400.
    const uint32_t found =
        (uint32_t{static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8))} << 16) |
        static_cast<uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
    // Elements are scanned in ascending tag order, so the first tag beyond the wanted one means it
    // is absent.
    if (found > tag) break;
    std::size_t header = 8;
    uint32_t length = 0;
    // Implicit VR has a 4-byte length after the tag. Explicit VR uses a 12-byte header with a
    // 4-byte length for the long forms, and otherwise a 2-byte length at offset 6.
    if (!state->explicitVR) {
      length = u32(&bytes[at + 4]);
    } else if (isLongFormVR(&bytes[at + 4])) {
      if (at + 12 > limit) break;
      header = 12;
      length = u32(&bytes[at + 8]);
    } else {
      length = static_cast<uint16_t>(bytes[at + 6] | (bytes[at + 7] << 8));
    }
    if (found == tag) {
      if (length != 4) {
        QVlog(QV_LOG_ERROR, "Tag 0x%X has no 4-byte value in directory record at offset %u", tag,
              recordOffset);
        return QV_INVALID_FILE;
      }
      *position = uint64_t{recordOffset} + at + header;
      return QV_NORMAL_COMPLETION;
    }
    // An undefined-length element cannot be stepped over here, so the scan gives up.
    if (length == kUndefinedLength) break;
    at += header + length;
  }
  QVlog(QV_LOG_ERROR, "Tag 0x%X is missing from direcotry record at offset %u", tag, recordOffset);
  return QV_INVALID_FILE;
}

// Keeps a record's link (kNextRecord or kLowerRecord) the same in three places: the item object,
// the cached offset field, and, for a written record that is not deleted, a queued file patch. A
// record with offset 0 gets the value when writeRecord encodes it.
int updateRecordLink(DirHandleState* state, DirHandleRecord* record, uint32_t tag, uint32_t value) {
  if (record->node.object != nullptr) {
    const int status = QVI_SetAttributeValue(1, record->node.object, tag, UInt, &value);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Failed to update record offset tag in directory record item object "
            "(0x%X), %s",
            tag, QV_Error_Message(status));
      return QV_SYSTEM_ERROR;
    }
  }
  (tag == kNextRecord ? record->nextOffset : record->node.lowerOffset) = value;
  // Deleted records are unlinked rather than patched, so their own links are left as they are in
  // the file.
  if (record->offset == 0 || record->deleted) return QV_NORMAL_COMPLETION;
  uint64_t position = 0;
  const int status = locateLink(state, record->offset, tag, &position);
  if (status != QV_NORMAL_COMPLETION) return status;
  return addPatch(state, position, value);
}

// The root links live in the directory object and, when present, at known file positions recorded
// in the state.
int updateRootLink(DirHandleState* state, uint32_t tag, uint32_t value) {
  const int status = QVI_SetAttributeValue(1, state->node.object, tag, UInt, &value);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Failed to update record offset tag in directory message object (0x%X), %s",
          tag, QV_Error_Message(status));
    return QV_SYSTEM_ERROR;
  }
  const bool first = tag == kFirstRootRecord;
  (first ? state->firstRootOffset : state->lastRootOffset) = value;
  const int64_t position = first ? state->firstRootValuePos : state->lastRootValuePos;
  // A negative value position means the file has no such element, so only the object and the cache
  // change.
  if (position < 0) return QV_NORMAL_COMPLETION;  // the file has no such value
  return addPatch(state, static_cast<uint64_t>(position), value);
}

// The link that names a node's first lower record.
int updateFirstLink(DirHandleState* state, DirHandleNode* parent, uint32_t value) {
  // asRecord returns null for the directory's own node, whose first lower record is the first root
  // record.
  DirHandleRecord* record = asRecord(parent);
  return record != nullptr ? updateRecordLink(state, record, kLowerRecord, value)
                           : updateRootLink(state, kFirstRootRecord, value);
}

// Unlinks and frees the deleted records of every list in the tree.
int purgeDeleted(DirHandleState* state) {
  // Depth-first walk with an explicit stack. Lower records of a deleted record are never pushed,
  // so they are not visited.
  std::vector<DirHandleNode*> parents{&state->node};
  while (!parents.empty()) {
    DirHandleNode* parent = parents.back();
    parents.pop_back();
    DirHandleRecord* previous = nullptr;
    DirHandleRecord* record = parent->firstLower;
    while (record != nullptr) {
      DirHandleRecord* next = record->node.next;
      if (!record->deleted) {
        parents.push_back(&record->node);
        previous = record;
        record = next;
        continue;
      }
      int status = QV_NORMAL_COMPLETION;
      // The predecessor, or the parent's first link, takes over the deleted record's next offset.
      // With A→B→C→D where B and C are deleted, A's next link is set first to C's offset and then
      // to D's, and the later patch replaces the earlier.
      if (previous == nullptr) {
        parent->firstLower = next;
        status = updateFirstLink(state, parent, record->nextOffset);
      } else {
        previous->node.next = next;
        status = updateRecordLink(state, previous, kNextRecord, record->nextOffset);
      }
      if (status != QV_NORMAL_COMPLETION) return status;
      // Unlinked from the list before it is freed, so the walk uses the saved next pointer.
      deleteRecordNode(state, record);
      record = next;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// Writes a new record at the append offset and links it in the file.
int writeRecord(DirHandleState* state, DirHandleRecord* record) {
  MsgObj* item = record->node.object;
  if (item == nullptr) {
    QVlog(QV_LOG_ERROR, "Trying to write a record without content");
    return QV_SYSTEM_ERROR;
  }
  // The current links are stored into the item before encoding, so the bytes written carry them.
  if (QVI_SetAttributeValue(1, item, kNextRecord, UInt, &record->nextOffset) !=
          QV_NORMAL_COMPLETION ||
      QVI_SetAttributeValue(1, item, kLowerRecord, UInt, &record->node.lowerOffset) !=
          QV_NORMAL_COMPLETION) {
    return QV_SYSTEM_ERROR;
  }
  // The first 8 bytes are reserved for the item header, which is filled in once the encoded length
  // is known.
  std::vector<unsigned char> bytes(8);
  int status = QV_NORMAL_COMPLETION;
  {
    qv::streams::WriteRun run;
    status = run.allocateBuffer(0);
    if (status == QV_NORMAL_COMPLETION) status = run.setSyntax(state->syntax);
    StreamWriteContext& c = run.context;
    c.msgID = item->id;
    c.destination = kDestinationMedia;
    c.messageWrite = appendToBytes;
    c.userInfo = &bytes;
    c.nested = 1;
    c.depth = 1;
    // The item is encoded with the same sequence length style as the file's record sequence.
    c.undefinedLengthSQ = state->seqLength == kUndefinedLength ? 1 : 0;
    if (status == QV_NORMAL_COMPLETION) {
      qv::core::LockGuard guard(item->lock);
      status = QVI_EncodeMessage(item, 0, 0xFFFFFFFF, &c);
    }
    if (status == QV_NORMAL_COMPLETION) status = run.finish();
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint64_t length = bytes.size() - 8;
  // Offsets and links are 32-bit, so both the item length (which must also stay below the
  // undefined-length marker) and the record's end must fit.
  if (length >= kUndefinedLength || state->appendOffset + bytes.size() > 0xFFFFFFFFu) {
    return QV_VALUE_TOO_LARGE;
  }
  std::memcpy(bytes.data(), kItemTagBytes, 4);
  putU32(bytes.data() + 4, static_cast<uint32_t>(length));
  if (!writeAt(state->file, state->appendOffset, bytes.data(), bytes.size())) {
    QVlog(QV_LOG_ERROR, "Failed to set file position %u for writing directory record in %s",
          static_cast<unsigned>(state->appendOffset), state->file->path);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The record counts as written from here, and later links to it become file patches.
  record->offset = static_cast<uint32_t>(state->appendOffset);
  state->appendOffset += bytes.size();
  try {
    // The new offset is added to the handle's set of record offsets.
    state->extras->offsets.insert(record->offset);
  } catch (const std::bad_alloc&) {
    return QV_SYSTEM_ERROR;
  }
  // Linked from its previous sibling, or from its parent record.
  DirHandleNode* parent = record->node.parent;
  // A record that is not first in its list is linked from its previous sibling. A first record
  // under a parent record is linked from that parent. A first root record is linked by
  // QVI_DDHUpdate.
  if (parent->firstLower != record) {
    DirHandleRecord* previous = parent->firstLower;
    while (previous != nullptr && previous->node.next != record) previous = previous->node.next;
    if (previous == nullptr) return QV_SYSTEM_ERROR;
    return updateRecordLink(state, previous, kNextRecord, record->offset);
  }
  if (asRecord(parent) != nullptr)
    return updateRecordLink(state, asRecord(parent), kLowerRecord, record->offset);
  return QV_NORMAL_COMPLETION;
}

// New records, each after the records below it, so that it is written with
// the final offset of its first lower record.
int writeNewRecords(DirHandleState* state) {
  // The lowerDone flag makes this a post-order walk. On its first visit a record is pushed back as
  // done, with its lower records above it, so it is written only after all of them.
  struct Step {
    DirHandleRecord* record;
    bool lowerDone;
  };
  std::vector<Step> pending;
  for (DirHandleRecord* r = state->node.firstLower; r != nullptr; r = r->node.next) {
    pending.push_back({r, false});
  }
  // Reversed so that the first root record is popped first and siblings are written in list order.
  // A record's next link is then patched when its next sibling is written.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    if (!step.lowerDone) {
      pending.push_back({step.record, true});
      std::vector<Step> lower;
      for (DirHandleRecord* r = step.record->node.firstLower; r != nullptr; r = r->node.next) {
        lower.push_back({r, false});
      }
      pending.insert(pending.end(), lower.rbegin(), lower.rend());
      continue;
    }
    // Records already in the file are skipped but still walked, because new records may lie below
    // them.
    if (step.record->offset == 0) {
      const int status = writeRecord(state, step.record);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

int writePatches(DirHandleState* state) {
  // Runs after every record and the tail are written, so the links change only once their targets
  // exist. On failure the patches stay queued.
  for (const auto& [position, value] : state->extras->patches) {
    unsigned char bytes[4];
    putU32(bytes, value);
    if (!writeAt(state->file, position, bytes, 4)) {
      QVlog(QV_LOG_ERROR, "Failed to update record offset at %u in %s",
            static_cast<unsigned>(position), state->file->path);
      return QV_INVALID_FILE;
    }
  }
  state->extras->patches.clear();
  return QV_NORMAL_COMPLETION;
}

// Releases the update's lock whatever the outcome.
struct UpdateLock {
  // Releases the lock on every return after QVfileop_Lock succeeded.
  FileOp* file;
  ~UpdateLock() { QVfileop_Unlock(file); }
};

}  // namespace

// With an empty root list nothing is done. Otherwise the order is: find the end of the sequence,
// make the file writable and lock it, save the bytes after the sequence, unlink deleted records,
// append new ones, rewrite the tail and the lengths, fix the root links, then write all queued
// patches.
int QVI_DDHUpdate(DirHandleState* state) {
  if (state->node.firstLower == nullptr) return QV_NORMAL_COMPLETION;
  // Clears any patches left over from an earlier failed update.
  state->extras->patches.clear();
  int status = findAppendOffset(state);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Failed to get append offset for DICOMDIR (%s)", QV_Error_Message(status));
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  // A read-only file is reopened writable on the same path and replaces state->file.
  if (state->file->readOnly) {
    FileOp* writable = nullptr;
    status = QVfileop_Create(state->file->path, &writable);
    if (status != QV_NORMAL_COMPLETION) return status;
    writable->readOnly = 0;
    writable->create = 0;
    if (QVfileop_Seek(writable, 0) != 0) {
      QVlog(QV_LOG_ERROR, "Failed to open DICOMDIR for updating, %s", state->file->path);
      QVfileop_Close(writable);
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    QVfileop_Close(state->file);
    state->file = writable;
  }
  // A failed lock is reported as another handle updating the same DICOMDIR.
  if (QVfileop_Lock(state->file) != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "DICOMDIR %s is being updated by another handle", state->file->path);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  UpdateLock lock{state->file};
  // What follows the sequence (elements after a defined length, padding
  // after the delimiter) is kept and written back after the new records.
  const int64_t size = QVfileop_Size(state->file);
  if (size < 0) return QV_INVALID_FILE;
  const bool undefined = state->seqLength == kUndefinedLength;
  const uint64_t oldAppend = state->appendOffset;
  // With undefined length the 8-byte delimiter is skipped because it is written again. For
  // example, with size 10000 and appendOffset 9000 the tail is bytes 9008 to 10000.
  const uint64_t tailStart =
      std::min<uint64_t>(static_cast<uint64_t>(size), oldAppend + (undefined ? 8 : 0));
  std::vector<unsigned char> tail;
  if (!readAt(state->file, tailStart, static_cast<std::size_t>(size - tailStart), &tail)) {
    return QV_INVALID_FILE;
  }
  status = purgeDeleted(state);
  if (status == QV_NORMAL_COMPLETION) status = writeNewRecords(state);
  // A failure to write a record is reported as an invalid file.
  if (status == QV_CALLBACK_CANNOT_COMPLY) status = QV_INVALID_FILE;
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint64_t growth = state->appendOffset - oldAppend;
  // When nothing was appended, neither the tail nor the lengths need to move; deletions only patch
  // links.
  if (growth > 0) {
    std::vector<unsigned char> end;
    if (undefined) end.assign({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
    end.insert(end.end(), tail.begin(), tail.end());
    if (!writeAt(state->file, state->appendOffset, end.data(), end.size())) {
      QVlog(QV_LOG_ERROR, "Failed to write sequence delimiter element");
      return QV_INVALID_FILE;
    }
    if (!undefined) {
      // Example: a defined sequence length of 5000 plus records of 300 and 200 bytes gives growth
      // 500 and a new length of 5500.
      if (uint64_t{state->seqLength} + growth >= kUndefinedLength) return QV_VALUE_TOO_LARGE;
      state->seqLength += static_cast<uint32_t>(growth);
      status = addPatch(state, state->seqLengthPos, state->seqLength);
    }
    // The group length grows by the same amount, but only when the file has one.
    if (status == QV_NORMAL_COMPLETION && state->groupLengthValuePos >= 0) {
      state->groupLength += static_cast<uint32_t>(growth);
      status =
          addPatch(state, static_cast<uint64_t>(state->groupLengthValuePos), state->groupLength);
    }
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // The root links.
  DirHandleRecord* first = state->node.firstLower;
  if (first != nullptr) {
    if (first->offset != state->firstRootOffset) {
      status = updateRootLink(state, kFirstRootRecord, first->offset);
    }
    DirHandleRecord* last = first;
    while (last->node.next != nullptr) last = last->node.next;
    // The last root link is changed only when the last record in memory ends the chain in the file
    // (next offset 0).
    if (status == QV_NORMAL_COMPLETION && last->nextOffset == 0 &&
        last->offset != state->lastRootOffset) {
      status = updateRootLink(state, kLastRootRecord, last->offset);
    }
  } else if (state->firstRootOffset == 0 && state->lastRootOffset != 0) {
    status = updateRootLink(state, kLastRootRecord, 0);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  if (writePatches(state) != QV_NORMAL_COMPLETION) return QV_INVALID_FILE;
  QVfileop_Flush(state->file);
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::dicomdir

// Exported entry point. It checks that the library is started and that dirId names a message
// object whose dirInfo is a directory handle state. It then holds that object's lock for the whole
// update and turns any escaped exception into a status.
extern "C" QV_EXPORT StatusCode QV_DDH_Update(int dirId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* dir = QVI_FindMsgObj(dirId);
  if (dir == nullptr || dir->dirInfo == nullptr ||
      static_cast<DirHandleNode*>(dir->dirInfo)->type != kDirHandleState) {
    return QV_INVALID_DICOMDIR_ID;
  }
  qv::core::LockGuard guard(dir->lock);
  return qv::dicomdir::QVI_DDHUpdate(static_cast<DirHandleState*>(dir->dirInfo));
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
