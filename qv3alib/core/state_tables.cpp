// The declarative tables behind the process state: the pools with their
// CPlex sizes, the locks of S in the order the lock dump writes them, and
// the command-group and file-meta attribute tables.
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

namespace qv::core {

// Row p serves the pool at index p: QVI_InitState copies kPoolSpecs[p].elementsPerPlex into
// S.pools[p], and the lock dump looks up kPoolSpecs[spec.pool].lockName for a pool row built from
// a PoolId. So a row's position must match its pool's PoolId value, and a new pool needs a row
// here at that same index. For example, the first row sets S.pools[0].elementsPerPlex to 128. From
// the b4K row on, most pools take one element per CPlex.
const PoolSpec kPoolSpecs[kPoolCount] = {
    {"b4", 128, "S.b4Block.Semaphore"},
    {"b8", 512, "S.b8Block.Semaphore"},
    {"b12", 512, "S.b12Block.Semaphore"},
    {"b16", 512, "S.b16Block.Semaphore"},
    {"b20", 512, "S.b20Block.Semaphore"},
    {"b24", 512, "S.b24Block.Semaphore"},
    {"b32", 128, "S.b32Block.Semaphore"},
    {"b40", 128, "S.b40Block.Semaphore"},
    {"b64", 64, "S.b64Block.Semaphore"},
    {"b256", 32, "S.b256Block.Semaphore"},
    {"b512", 32, "S.b512Block.Semaphore"},
    {"b2K", 2, "S.b2KBlock.Semaphore"},
    {"b4K", 1, "S.b4KBlock.Semaphore"},
    {"b8K", 1, "S.b8KBlock.Semaphore"},
    {"b12K", 1, "S.b12KBlock.Semaphore"},
    {"b16K", 1, "S.b16KBlock.Semaphore"},
    {"b20K", 1, "S.b20KBlock.Semaphore"},
    {"b24K", 1, "S.b24KBlock.Semaphore"},
    {"b28K", 1, "S.b28KBlock.Semaphore"},
    {"bPixel", 4, "S.bPixelBlock.Semaphore"},
    {"ValErrObj", 2, "S.ValErrObjBlock.Semaphore"},
    {"TagObj", 1024, "S.TagObjBlock.Semaphore"},
    {"ValidValueObj", 16, "S.ValidValueObjBlock.Semaphore"},
    {"FileValueObj", 4, "S.FileValueObjBlock.Semaphore"},
    {"FileObj", 4, "S.FileObjBlock.Semaphore"},
    {"CBObj", 2, "S.CBObjBlock.Semaphore"},
    {"MsgObj", 32, "S.MsgObjBlock.Semaphore"},
    {"HashObj", 16, "S.HashObjBlock.Semaphore"},
    {"SopObj", 8, "S.SopObjBlock.Semaphore"},
    {"ItemObj", 8, "S.ItemObjBlock.Semaphore"},
    {"CreatorObj", 1, "S.CreatorBlock.Semaphore"},
    {"CObList", 512, "S.CObListBlock.Semaphore"},
    {"CNode", 2048, "S.CNodeBlock.Semaphore"},
    {"AssocParmsObj", 1, "S.AssocParmsObjBlock.Semaphore"},
    {"AssocReqObj", 1, "S.AssocReqObjBlock.Semaphore"},
    {"AssocObj", 1, "S.AssocObjBlock.Semaphore"},
    {"AppObj", 1, "S.AppObjBlock.Semaphore"},
    {"ExtInfoObj", 2, "S.ExtInfoObjBlock.Semaphore"},
    {"SesObj", 2, "S.SesObjBlock.Semaphore"},
    {"RemAppObj", 2, "S.RemAppObjBlock.Semaphore"},
    {"ServListObj", 1, "S.ServListObjBlock.Semaphore"},
    {"SyntaxListObj", 1, "S.SyntaxListObjBlock.Semaphore"},
    {"ContextObj", 2, "S.ContextObjBlock.Semaphore"},
    {"UidObj", 8, "S.UidObjBlock.Semaphore"},
    {"EntityObj", 24, "S.EntityObjBlock.Semaphore"},
    {"TCPObj", 2, "S.TCPObjBlock.Semaphore"},
    {"SentRcvMsgObj", 5, "S.SentRcvMsgObjBlock.Semaphore"},
    {"ValTagObj", 128, "S.ValTagObjBlock.Semaphore"},
    {"ValFuncObj", 128, "S.ValFuncObjBlock.Semaphore"},
};

namespace {
// Builds a row for a lock kept in a member of S. Its pool is -1 and dumped is true, so
// stateLockSlot follows the member pointer, and the dump writes the name given here.
constexpr StateLockSpec member(const char* name, SyncObject* ProcessState::*m) {
  // The name must be a string that outlives the table, since QVI_SaveSemaphores prints it as it
  // stands. The string literals used below do.
  return {name, m, -1, true};
}
// Builds a row for a pool's lock. The member is nullptr, which is the mark stateLockSlot and
// QVI_SaveSemaphores test first. They then take S.pools[id].lock and kPoolSpecs[id].lockName, so
// this row's name field is never read.
constexpr StateLockSpec poolLock(PoolId id) {
  return {nullptr, nullptr, static_cast<int>(id), true};
}
}  // namespace

// Dump order.  Pool rows take their name from kPoolSpecs.
const StateLockSpec kStateLocks[] = {
    member("S.mallocSemaphore", &ProcessState::mallocSemaphore),
    poolLock(PoolId::CObList),
    poolLock(PoolId::CNode),
    member("S.dictionSemaphore", &ProcessState::dictionSemaphore),
    member("S.logSemaphore", &ProcessState::logSemaphore),
    member("S.sesObjSemaphore", &ProcessState::sesObjSemaphore),
    member("S.appObjSemaphore", &ProcessState::appObjSemaphore),
    poolLock(PoolId::AssocParmsObj),
    poolLock(PoolId::AssocReqObj),
    poolLock(PoolId::AssocObj),
    poolLock(PoolId::AppObj),
    poolLock(PoolId::ExtInfoObj),
    poolLock(PoolId::SesObj),
    poolLock(PoolId::RemAppObj),
    poolLock(PoolId::ServListObj),
    poolLock(PoolId::SyntaxListObj),
    poolLock(PoolId::ContextObj),
    poolLock(PoolId::UidObj),
    poolLock(PoolId::B4),
    poolLock(PoolId::B8),
    poolLock(PoolId::B12),
    poolLock(PoolId::B16),
    poolLock(PoolId::B20),
    poolLock(PoolId::B24),
    poolLock(PoolId::B32),
    poolLock(PoolId::B40),
    poolLock(PoolId::B64),
    poolLock(PoolId::B256),
    poolLock(PoolId::B512),
    poolLock(PoolId::B2K),
    poolLock(PoolId::B4K),
    poolLock(PoolId::B8K),
    poolLock(PoolId::B12K),
    poolLock(PoolId::B16K),
    poolLock(PoolId::B20K),
    poolLock(PoolId::B24K),
    poolLock(PoolId::B28K),
    poolLock(PoolId::BPixel),
    member("S.msgObjSemaphore", &ProcessState::msgObjSemaphore),
    poolLock(PoolId::ValErrObj),
    poolLock(PoolId::TagObj),
    poolLock(PoolId::ValidValueObj),
    poolLock(PoolId::FileValueObj),
    poolLock(PoolId::FileObj),
    poolLock(PoolId::CBObj),
    poolLock(PoolId::MsgObj),
    poolLock(PoolId::HashObj),
    poolLock(PoolId::ValTagObj),
    poolLock(PoolId::ValFuncObj),
    poolLock(PoolId::SopObj),
    poolLock(PoolId::ItemObj),
    poolLock(PoolId::CreatorObj),
    poolLock(PoolId::SentRcvMsgObj),
    member("S.entityObjSemaphore", &ProcessState::entityObjSemaphore),
    poolLock(PoolId::EntityObj),
    member("S.appInfoListSemaphore", &ProcessState::appInfoListSemaphore),
    member("S.syntaxListHeadSemaphore", &ProcessState::syntaxListHeadSemaphore),
    member("S.serviceListHeadSemaphore", &ProcessState::serviceListHeadSemaphore),
    member("S.serviceNameListHeadSemaphore", &ProcessState::serviceNameListHeadSemaphore),
    member("S.SRRecListSemaphore", &ProcessState::SRRecListSemaphore),
    poolLock(PoolId::TCPObj),
    member("S.ListenPortListSemaphore", &ProcessState::ListenPortListSemaphore),
    member("S.DirModelInitSemaphore", &ProcessState::DirModelInitSemaphore),
    member("S.captureSemaphore", &ProcessState::captureSemaphore),
    member("S.charParamSemaphore", &ProcessState::charParamSemaphore),
    member("S.jmpBufSemaphore", &ProcessState::jmpBufSemaphore),
    member("S.icu4cSemaphore", &ProcessState::icu4cSemaphore),
    member("S.msgidSemaphore", &ProcessState::msgidSemaphore),
    {"cleanupSemaphore", &ProcessState::cleanupSemaphore, -1, false},
    {"templateCacheSemaphore", &ProcessState::templateCacheSemaphore, -1, false},
};
// Counting the rows from the array keeps the create, release and dump loops of state.cpp in step
// with the table when a row is added. The last two rows have dumped false: their locks are still
// made in QVI_InitState and returned in QVI_ReleaseState, but the lock dump skips them.
const int kStateLockCount = sizeof(kStateLocks) / sizeof(kStateLocks[0]);
// The state's locks come from the lock store's reserve when the heap is full.
static_assert(sizeof(kStateLocks) / sizeof(kStateLocks[0]) < kSyncReserveRecords);

// Returns the slot's address rather than the lock, so QVI_InitState can store a new lock there and
// QVI_ReleaseState can return it and set the slot to nullptr. The same row always maps to the same
// slot.
SyncObject** stateLockSlot(const StateLockSpec& spec) {
  // A member row is told apart only by its non-null member pointer, so a pool row must keep member
  // nullptr for its pool index to be used.
  if (spec.member != nullptr) return &(S.*spec.member);
  return &S.pools[spec.pool].lock;
}

// QVI_InitState copies all 25 rows, sentinel included, into S.commandAttributeTable with one
// memcpy of that member's size. Both arrays are sized kCommandAttributeRows + 1, so adding an
// attribute means raising that constant. The closing 0xFFFFFFFF row ends a reader's walk, and its
// VR value is copied along with it. Tags run in ascending order within group 0000.
const CommandAttributeRow kCommandAttributes[kCommandAttributeRows + 1] = {
    {0x00000000, UL}, {0x00000002, UI}, {0x00000003, UI}, {0x00000100, US}, {0x00000110, US},
    {0x00000120, US}, {0x00000600, AE}, {0x00000700, US}, {0x00000800, US}, {0x00000900, US},
    {0x00000901, AT}, {0x00000902, LO}, {0x00000903, US}, {0x00001000, UI}, {0x00001001, UI},
    {0x00001002, US}, {0x00001005, AT}, {0x00001008, US}, {0x00001020, US}, {0x00001021, US},
    {0x00001022, US}, {0x00001023, US}, {0x00001030, AE}, {0x00001031, US}, {0xFFFFFFFF, UI},
};

// Like the command table, this is copied whole into S.fileMetaAttributeTable and ended by a
// 0xFFFFFFFF row. The third field follows the attribute-type numbering: the first six rows are 0
// (Type 1), and from 0x00020013 on the rows are 4 (Type 3). For example, 0x00020016 with AE, 4 is
// a Type 3 attribute.
const FileMetaAttributeRow kFileMetaAttributes[kFileMetaAttributeRows + 1] = {
    {0x00020000, UL, 0}, {0x00020001, OB, 0}, {0x00020002, UI, 0}, {0x00020003, UI, 0},
    {0x00020010, UI, 0}, {0x00020012, UI, 0}, {0x00020013, SH, 4}, {0x00020016, AE, 4},
    {0x00020017, AE, 4}, {0x00020018, AE, 4}, {0x00020100, UI, 4}, {0x00020102, OB, 4},
    {0xFFFFFFFF, UI, 0},
};

}  // namespace qv::core
