// The in-memory records of subsystem "dictionary and message objects":
// message objects (MsgObj), their attribute nodes (TagObj), value chunks and
// the template information that binds an attribute to its message
// information.  These are plain records that live in the library's pools.
#pragma once

#include <cstdint>

#include "qv3msg.h"

struct CObList;
struct CNode;
struct SyncObject;
struct EncapsulatedInfo;

// What kind of object a MsgObj is.
enum MsgObjKind : int {
  kMessageObject = 0,
  kItemObject = 1,
  kDicomdirObject = 2,
  kFileObject = 3,
  kStructuredReportItem = 4,
};

// Where an attribute's values live.
enum StorageKind : char {
  kStoredInMemory = 'M',
  kStoredInTempFile = 'F',
  kStoredByCallback = 'C',
};

// One block of value bytes; the bytes follow the header in the same
// QVI_Malloc block.  A sequence chunk holds the item's MsgObj in `data` and
// counts length 1.
struct ValueChunk {
  uint64_t length;
  unsigned char* data;
  ValueChunk* next;
  uint64_t capacity;  // bytes the block holds behind the header (>= length)
};

// The value position of an attribute: value number from 1 (0 when never
// positioned), the chunk holding it and the one before.
struct ValueCursor {
  int valueNumber;
  ValueChunk* current;
  ValueChunk* previous;
};

// Template information: valid values, condition and type of an attribute.
struct ValFuncObj {
  void* function;  // ValidateFunction of the validation subsystem, or NULL
  int flag;
  int64_t argument;
};
struct ValidValueObj {
  uint64_t length;
  unsigned char* value;  // owned, followed by one NUL
  uint16_t number;       // value-group number
  int kind;              // 1 enumerated value, 0 defined term
};
struct ValTagObj {
  CObList* validValues;  // of ValidValueObj
  ValFuncObj* condition;
  uint16_t highestValueNumber;
  int typeCode;  // 0 Type 1, 1 Type 1C, 2 Type 2, 3 Type 2C, 4 Type 3, 7 not given
};

constexpr int kAttributeType3 = 4;
constexpr uint16_t kUnboundedMultiplicity = 255;

// An attribute node of an object's sorted attribute list.
// The members are ordered to leave no padding: one is made per attribute.
struct TagObj {
  uint32_t tag;
  int count;                // number of values; a sequence counts its items
  uint64_t length;          // bytes of the stored values; 1 per sequence item
  uint32_t callbackLength;  // length told to a value callback
  int vr;                   // VRCode
  ValueChunk* head;
  ValueChunk* tail;
  ValueCursor valueCursor;
  char storage;      // StorageKind
  char decoderMark;  // 127: a sequence the decoder inferred from an undefined length
  char wideVR;       // 'S', 'U', 'O': a UN attribute that is SV, UV or OV (0: none)
  // (7FE0,0010): frames went through the standard compressor since the
  // value was last replaced; closing the value labels its photometric.
  unsigned char compressedBySetter;
  uint16_t vmLow;
  uint16_t vmHigh;  // 255 stands for n
  // Working state of the value and frame readers (with the members below).
  uint32_t readerOffset;
  uint32_t readerBufferLength;
  ValTagObj* valTag;
  TagObj* next;
  TagObj* prev;
  unsigned char* readerBuffer;      // QVI_Malloc; freed with the values
  EncapsulatedInfo* encapsulation;  // (7FE0,0010) while fragments are stored
  uint32_t frameSize;
};

// A message, item, file, DICOMDIR or structured-report item.
// The members are ordered to leave no padding, the flags are bytes: one is
// made per sequence item.
struct MsgObj {
  uint32_t id;
  int kind;      // MsgObjKind
  int refCount;  // sequence values, in any object, that hold this item
  int parentId;
  char* name;  // service or item name, owned
  int serviceNumber;
  uint16_t command;
  char largeDataStore;  // 'M' or 'F'
  char needsBinding;
  int64_t largeDataSize;
  CObList* tempFiles;  // FileObj records
  CObList* callbacks;  // CBObj records
  TagObj* attributes;
  TagObj* deletedAttributes;
  TagObj* cursor;
  TagObj* iterator;
  CNode* valErrCursor;
  CObList* valErrors;  // ValErrObj records
  int transferSyntax;  // TransferSyntax, 0 when not set
  uint32_t privateSequenceTag;
  // first u32: 0 DirEntityTable, 1 DirHandleState, 2 saved stream, 3 DirHandleRecord
  void* dirInfo;
  void* dirRecord;
  void* fileInfo;
  void* readState;
  void* compressor;
  void* decompressor;
  CObList* encapsulatedItems;
  SyncObject* lock;
  uint32_t decodedUpTo;
  char templateBound;
  char inferredSequenceItem;
  char detachedFromTable;  // taken out of the object table to be freed without its lock
};

// Value representations in groups used across the value code.
inline bool isTextVR(int vr) {
  return vr >= AE && vr <= UI;
}
inline bool isPackedBinaryVR(int vr) {
  return vr >= SS && vr <= FD;
}
inline bool isOtherVR(int vr) {
  return vr >= UN && vr <= OF;
}  // UN, OB, OW, OL, OD, OF
// The VR whose element size orders an attribute's bytes: OD for the 64-bit
// VRs held as UN, else the attribute's own.
inline int byteOrderVR(const TagObj* node) {
  return node->vr == UN && node->wideVR != 0 ? OD : node->vr;
}
// "SV", "UV" or "OV" for a wideVR letter.
inline const char* wideVRName(char letter) {
  return letter == 'S' ? "SV" : letter == 'U' ? "UV" : "OV";
}
// Bytes of one value of SS..FD (1 for other VRs).
inline int packedValueSize(int vr) {
  switch (vr) {
    case SS:
    case US:
      return 2;
    case AT:
    case SL:
    case UL:
    case FL:
      return 4;
    case FD:
      return 8;
    default:
      return 1;
  }
}
