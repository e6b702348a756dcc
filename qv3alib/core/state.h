// The process-wide state record S: every lock, pool, identifier table and
// counter of the library, built at start-up and torn down at release.
//
// S is a plain record: QVI_InitState zeroes it and fills it from the tables
// of state_tables.cpp, QVI_ReleaseState returns its locks and frees its pools
// and chunks in one sweep.  Records of other subsystems that hang off S are
// declared here only by name; their owners give them their layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "core/memory.h"
#include "core/word_lock.h"
#include "qv3msg.h"

struct SyncObject;
struct CObList;
struct SopObj;
struct DictEntry;
struct CaptureCallbacks;
struct MsgObj;

// Entry of the identifier tables (applications, associations, objects).
struct HashObj {
  HashObj* next;
  int id;
  void* object;
};

namespace qv::core {

constexpr int kAppTableBuckets = 4096;
constexpr int kSessionTableBuckets = 4096;
// Four times 81920 buckets: threads reading at once keep hundreds of
// thousands of items live (eight reads of 50,000 items), and with 81920
// buckets every insert, lookup and removal walked chains of five entries,
// most of them other threads' (a cache miss each).  The table is zero
// memory until its buckets are used (3 MiB at most).
constexpr int kMessageTableBuckets = 4 * 81920;
// The object table keeps its buckets in groups of seven, bucket b in group
// b / 7, each group on one cache line with the lock that guards it.
constexpr int kBucketsPerGroup = 7;
constexpr int kMessageTableGroups =
    (kMessageTableBuckets + kBucketsPerGroup - 1) / kBucketsPerGroup;
constexpr int kStructuredReportBuckets = 4096;
constexpr int kCommandAttributeRows = 24;
constexpr int kFileMetaAttributeRows = 12;
constexpr int kConfigDirectoryChars = 260;
constexpr int kLogFilePathBytes = 4096;

struct CommandAttributeRow {
  uint32_t tag;
  uint32_t vr;
};
struct FileMetaAttributeRow {
  uint32_t tag;
  uint32_t vr;
  uint32_t attributeType;  // 0 Type 1, 4 Type 3
};

struct DirectChunk;

struct alignas(64) ObjectBucketGroup {
  WordLock lock;
  HashObj* heads[kBucketsPerGroup];
};
static_assert(sizeof(ObjectBucketGroup) == 64);

// The command-group attributes and the group 0002 attributes, each ended by a
// row with tag 0xFFFFFFFF.  S holds a copy made at start-up.
extern const CommandAttributeRow kCommandAttributes[kCommandAttributeRows + 1];
extern const FileMetaAttributeRow kFileMetaAttributes[kFileMetaAttributeRows + 1];

struct ProcessState {
  SyncObject* captureSemaphore;
  // Service list (SopObj records) and its one-entry lookup cache.
  CObList* serviceList;
  SopObj* serviceCache;
  int streamBinaryValues;
  int servicesLoaded;
  wchar_t configDirectory[kConfigDirectoryChars + 1];  // what QV3INIDIR stands for

  // How many direct chunks there are (their chains, in stripes of their
  // own, are in core/memory.cpp), and the lock of the kept run carriers.
  int chunkCount;
  SyncObject* mallocSemaphore;

  // Data dictionary.  The entries loaded from the dictionary file point into
  // the file's image, read onto huge pages or mapped read-only while the
  // table lives (NULL when the file was read into pool memory or the table
  // is the application's; dictionaryImageBytes is the whole mapping); they
  // are in blocks mapped for them (the first beside an image on huge
  // pages), which go with the image.
  DictEntry** dictionaryBuckets;
  int dictionaryFirstRecord;
  void* dictionaryImage;
  std::size_t dictionaryImageBytes;
  void* dictionaryEntryBlocks;  // the file's entries: populated mappings, chained
  SyncObject* dictionSemaphore;

  // Logging.
  int logStarted;
  int memoryLogReallocationPending;
  int logSizeCheckPending;
  int logFileRestartPending;
  MemoryLogFunction memoryLogCallback;
  EnhancedLogFunction enhancedLogCallback;
  std::FILE* logFile;
  int currentLogLine;
  SyncObject* logSemaphore;
  // The log file's path, expanded and in UTF-8, taken from LOG_FILE on the
  // first file line after a start and replaced by the LOG_FILE setter, so
  // that the logger never reads a string setting while it holds its lock.
  int logFilePathSet;
  char logFilePath[kLogFilePathBytes];

  CommandAttributeRow commandAttributeTable[kCommandAttributeRows + 1];
  FileMetaAttributeRow fileMetaAttributeTable[kFileMetaAttributeRows + 1];

  // Identifier tables (applications, associations).
  int applicationIdCounter;
  int associationIdCounter;
  HashObj* associationTable[kSessionTableBuckets];
  HashObj* applicationTable[kAppTableBuckets];
  SyncObject* sesObjSemaphore;
  SyncObject* appObjSemaphore;

  // DICOMDIR entities.
  int entityIdCounter;
  SyncObject* entityObjSemaphore;

  // Objects (messages, items, files, DICOMDIRs, structured-report items).
  // The counter, which every thread creating objects moves, has a cache line
  // of its own; the mark beside the entity fields is read on every insert.
  // It is 1 once the counter has gone back (a wrap, or a test setting it
  // lower): until then no identifier it hands out is in the table already.
  int messageIdsReused;
  alignas(64) int messageIdCounter;
  ObjectBucketGroup messageTable[kMessageTableGroups];
  SyncObject* msgObjSemaphore;

  // Network: remote applications, DIMSE message identifiers, lists and caches.
  void* remoteApplicationCache;
  SyncObject* appInfoListSemaphore;
  int nextDimseMessageId;
  int echoApplicationNotRegistered;
  int firstUseServiceNumbers;
  int firstUseSyntaxLists;
  int firstUseServiceNames;
  void* syntaxListHead;
  void* serviceListHead;
  void* serviceNameListHead;
  SyncObject* syntaxListHeadSemaphore;
  SyncObject* serviceListHeadSemaphore;
  SyncObject* serviceNameListHeadSemaphore;
  int memoryTransferSyntax;  // syntax of values held in memory: the host order

  // Structured-report node table.
  SyncObject* SRRecListSemaphore;
  void* structuredReportTable[kStructuredReportBuckets];

  int socketsNotStarted;
  int transportInitialised;
  CObList* listenPortList;
  SyncObject* ListenPortListSemaphore;
  unsigned char validPduTypes[7];
  int insureEvenUidLengthPending;
  int insureEvenUidLength;
  CaptureCallbacks* captureCallbacks;

  int heapBypass;  // QV3_MALLOC: every allocation straight from the heap
  int outOfMemoryLogged;
  int echoApplicationID;

  SyncObject* cleanupSemaphore;
  SyncObject* templateCacheSemaphore;
  CObList* templateCache;
  CObList* tagFilterList;
  SyncObject* DirModelInitSemaphore;
  SyncObject* charParamSemaphore;
  int jumpBufferGate;
  SyncObject* jmpBufSemaphore;
  SyncObject* icu4cSemaphore;
  SyncObject* msgidSemaphore;

  PoolBlock pools[kPoolCount];
  // The first CPlex blocks, carved in turn from one mapping on huge pages
  // (pools.cpp; NULL where the system has none); plexReserveUsed is read and
  // moved through std::atomic_ref.
  void* plexReserve;
  std::size_t plexReserveBytes;
  std::size_t plexReserveUsed;
};

extern ProcessState S;

// One row per pool, in report order: name, elements per CPlex, lock name.
struct PoolSpec {
  const char* name;
  uint64_t elementsPerPlex;
  const char* lockName;
};
extern const PoolSpec kPoolSpecs[kPoolCount];

// One row per lock of S: where it lives and the name the lock dump writes.
// A row names either a member of S or the lock of a pool.
struct StateLockSpec {
  const char* name;
  SyncObject* ProcessState::*member;  // nullptr for a pool's lock
  int pool;                           // -1 for a member
  bool dumped;                        // written by the lock dump
};
extern const StateLockSpec kStateLocks[];
extern const int kStateLockCount;
SyncObject** stateLockSlot(const StateLockSpec& spec);

}  // namespace qv::core

// Builds S (zeroed, then every member set, every lock made), then the lock dump.
void QVI_InitState();
// Tears S down: every lock returned, every pool and chunk freed, the
// dictionary image and entries unmapped.
void QVI_ReleaseState();
// Unmaps the dictionary file's image, if one is mapped, and the blocks of
// the entries that point into it.
void QVI_UnmapDictionaryImage();
// Writes one "%p %s" line per lock of S when SAVE_SEMAPHORES is set.
void QVI_SaveSemaphores(const char* fileName);
