// Building and tearing down the process state S.
#include "core/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/object_arena.h"
#include "core/populated_memory.h"
#include "core/sync.h"
#include "core/thread_caches.h"
#include "qv3msg.h"

namespace qv::core {
// Constant-initialised: the record is all zero bytes in the program image, so
// loading the library writes none of it (the object table's locks would
// otherwise be set at load, faulting in most of S).
constinit ProcessState S{};
}  // namespace qv::core

using qv::core::S;

namespace {

// S lives in zero-filled static storage and nothing writes it before it is
// first built, so the first build needs no clearing (which would also touch
// every page of the identifier tables, most of S, long before they are used).
bool gStateEverBuilt = false;

}  // namespace

void QVI_InitState() {
  qv::core::forgetThreadCaches();
  if (gStateEverBuilt) std::memset(static_cast<void*>(&S), 0, sizeof(S));
  gStateEverBuilt = true;
  S.echoApplicationID = -1;
  for (int i = 0; i < qv::core::kStateLockCount; ++i) {
    *qv::core::stateLockSlot(qv::core::kStateLocks[i]) = QVI_GetSyncObject();
  }
  for (int p = 0; p < qv::core::kPoolCount; ++p) {
    S.pools[p].elementsPerPlex = qv::core::kPoolSpecs[p].elementsPerPlex;
  }
  QVI_OpenPlexReserve();
  S.streamBinaryValues = 1;
  S.dictionaryFirstRecord = 1;
  S.memoryLogReallocationPending = 1;
  S.logSizeCheckPending = 1;
  S.logFileRestartPending = 1;
  std::memcpy(S.commandAttributeTable, qv::core::kCommandAttributes,
              sizeof(S.commandAttributeTable));
  std::memcpy(S.fileMetaAttributeTable, qv::core::kFileMetaAttributes,
              sizeof(S.fileMetaAttributeTable));
  S.applicationIdCounter = 999;
  S.associationIdCounter = 9999;
  S.entityIdCounter = 99;
  qv::core::restartObjectIdentifiers();
  S.echoApplicationNotRegistered = 1;
  S.firstUseServiceNumbers = 1;
  S.firstUseSyntaxLists = 1;
  S.firstUseServiceNames = 1;
  S.memoryTransferSyntax = 100;  // values in memory are in the host's (little-endian) order
  for (int i = 0; i < 7; ++i) S.validPduTypes[i] = static_cast<unsigned char>(i + 1);
  S.insureEvenUidLengthPending = 1;
  QVI_SaveSemaphores("semaphores");
}

void QVI_ReleaseState() {
  // The thread caches go first: a thread that is ending now gives its cached
  // elements back to the pools from its exit handler, and must see its cache
  // gone (it looks under the caches' lock) before the pools' blocks and locks
  // are freed below.  Caches made while releasing go at the end.
  qv::core::forgetThreadCaches();
  qv::core::setConfigurationInForce(false);
  qv::core::setActiveConfig(nullptr);  // the record lives in the pools freed below
  for (int i = 0; i < qv::core::kStateLockCount; ++i) {
    SyncObject** slot = qv::core::stateLockSlot(qv::core::kStateLocks[i]);
    QVI_ReleaseSyncObject(*slot);
    *slot = nullptr;
  }
  QVI_ChunkFreeAll();
  qv::core::releaseObjectArenas();
  QVI_UnmapDictionaryImage();
  for (int p = 0; p < qv::core::kPoolCount; ++p) {
    QVI_FreePlexChain(&S.pools[p].plexChain);
    S.pools[p].freeList = nullptr;
    S.pools[p].batches = nullptr;
    S.pools[p].freshPlex = nullptr;
    S.pools[p].freshNext = 0;
    S.pools[p].initialised = 0;
    S.pools[p].elementSize = 0;
  }
  QVI_ClosePlexReserve();
  qv::core::forgetThreadCaches();
  QVI_FreeAllSyncObjects();
}

void QVI_UnmapDictionaryImage() {
  if (S.dictionaryImage != nullptr) munmap(S.dictionaryImage, S.dictionaryImageBytes);
  S.dictionaryImage = nullptr;
  S.dictionaryImageBytes = 0;
  QVI_UnmapPopulatedChain(&S.dictionaryEntryBlocks);
}

void QVI_SaveSemaphores(const char* fileName) {
  if (std::getenv("SAVE_SEMAPHORES") == nullptr) return;
  std::FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) return;
  for (int i = 0; i < qv::core::kStateLockCount; ++i) {
    const qv::core::StateLockSpec& spec = qv::core::kStateLocks[i];
    if (!spec.dumped) continue;
    const char* name =
        spec.member != nullptr ? spec.name : qv::core::kPoolSpecs[spec.pool].lockName;
    std::fprintf(file, "%p %s\n", static_cast<void*>(qv::core::stateLockSlot(spec)), name);
  }
  std::fclose(file);
}
