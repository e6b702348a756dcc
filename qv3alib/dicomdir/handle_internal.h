// Shared inside the DICOMDIR handle code: the tree of records read from a
// DICOMDIR file by offset, its state, and the operations the open,
// navigation and update code share.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>

#include "core/memory.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/file_op.h"
#include "objects/records.h"

struct DirHandleRecord;

// The head the state and every record share, so that a record operation
// can treat the state as the root of the tree.
struct DirHandleNode {
  uint32_t type;   // kDirHandleState or kDirHandleRecord
  MsgObj* object;  // the handle's DICOMDIR object, or the record's item (NULL while released)
  DirHandleNode* parent;  // NULL for the state
  DirHandleRecord* firstLower;
  DirHandleRecord* next;
  uint32_t lowerOffset;  // byte offset of the first lower record (the state: unused)
};

struct DirHandleRecord {
  DirHandleNode node;
  uint32_t nextOffset;
  uint32_t offset;  // of the record's item tag; 0 until written
  int deleted;
};

namespace qv::dicomdir {

// What the state keeps in C++ containers (pool memory).
struct HandleExtras {
  // Offsets of the records in the tree: a second record at one is a cycle.
  std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                     qv::core::PoolAllocator<uint32_t>>
      offsets;
  // The records of the tree, for walks that call out to the application.
  std::unordered_set<const DirHandleRecord*, std::hash<const DirHandleRecord*>,
                     std::equal_to<const DirHandleRecord*>,
                     qv::core::PoolAllocator<const DirHandleRecord*>>
      live;
  // Pending in-place patches: file position -> 4-byte value.
  std::map<uint64_t, uint32_t, std::less<uint64_t>,
           qv::core::PoolAllocator<std::pair<const uint64_t, uint32_t>>>
      patches;
};

}  // namespace qv::dicomdir

struct DirHandleState {
  DirHandleNode node;
  FileOp* file;
  uint64_t seqLengthPos;        // file position of the 4-byte length of (0004,1220)
  uint32_t seqLength;           // 0xFFFFFFFF: undefined length
  uint64_t appendOffset;        // where the next new record goes; 0 until found
  int64_t firstRootValuePos;    // of (0004,1200)'s value; -1 absent
  int64_t lastRootValuePos;     // of (0004,1202)'s value; -1 absent
  int64_t groupLengthValuePos;  // of (0004,0000)'s value; -1 absent
  uint32_t groupLength;
  uint32_t firstRootOffset;
  uint32_t lastRootOffset;
  int syntax;
  int explicitVR;
  int byteOrder;
  uint32_t errorTag;
  int warned;
  qv::dicomdir::HandleExtras* extras;
};

namespace qv::dicomdir {

constexpr uint32_t kRecordSequenceHead = 0x00041220;

// Whether an explicit VR's two letters take the 12-byte element header.
inline bool isLongFormVR(const unsigned char* vr) {
  static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "UC",
                                      "UR", "OL", "OD", "OV", "SV", "UV"};
  for (const char* text : kLong) {
    if (vr[0] == text[0] && vr[1] == text[1]) return true;
  }
  return false;
}

inline DirHandleRecord* asRecord(DirHandleNode* node) {
  return node != nullptr && node->type == kDirHandleRecord
             ? reinterpret_cast<DirHandleRecord*>(node)
             : nullptr;
}
inline DirHandleState* asState(DirHandleNode* node) {
  return node != nullptr && node->type == kDirHandleState ? reinterpret_cast<DirHandleState*>(node)
                                                          : nullptr;
}

// The end of the record sequence's value in the file (for an undefined
// length: the end of the file).
uint64_t sequenceEnd(DirHandleState* state);
uint64_t sequenceStart(const DirHandleState* state);

// The node an identifier names (a record, or a handle where allowed), and
// its state; QV_INVALID_DIRECTORY_ID when it names neither.
int findHandleNode(int id, bool handleAllowed, DirHandleNode** node, DirHandleState** state);

// Reads the record at a byte offset from the file into a new record (not
// linked).  4098 for an offset that starts no record, lies outside the
// sequence or is in the tree already.
int decodeRecord(DirHandleState* state, uint32_t offset, DirHandleRecord** record);
// Reads the item at `offset` (a scratch item freed again when `end` is
// asked for, *end then being the offset after the item).
int readItemAt(DirHandleState* state, uint32_t offset, MsgObj** item, uint64_t* end);
// Frees a record of the tree with its item.
void deleteRecordNode(DirHandleState* state, DirHandleRecord* record);
// Reads a released record's item again.
int reloadRecord(DirHandleState* state, DirHandleRecord* record);
// The first live lower record of a node (decoding it when needed), and the
// next live sibling of a record; NULL when there is none.
int firstLowerRecord(DirHandleState* state, DirHandleNode* node, DirHandleRecord** first);
int nextRecord(DirHandleState* state, DirHandleRecord* record, DirHandleRecord** next);
// Frees a node's lower records with their items (not the node itself).
void freeLowerRecords(DirHandleState* state, DirHandleNode* node);
// Releases a record's item (the handle's reference and the link to it).
void releaseItem(DirHandleRecord* record);
// Record type text of a node ("" for the state).
int nodeRecordType(DirHandleState* state, DirHandleNode* node, char* text, std::size_t size);

// ---- record types of handles (handle_types.cpp) ---------------------------
int QVI_DDHCheckRecordType(const char* parentType, const char* type);
const char* QVI_DDHRecordTypeForSOPClass(const char* uid);
int QVI_DDHRecordTypeCode(MsgObj* item);

// ---- updates (handle_update.cpp) ------------------------------------------
int QVI_DDHUpdate(DirHandleState* state);

}  // namespace qv::dicomdir
