// Upper-layer association handles: made, cleared, destroyed.
#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/transport.h"
#include "network/upper_layer_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

using qv::core::PoolId;
using namespace qv::network;

// On any failure *out stays null and a DUL status is returned. On success the handle starts in
// state 1 with no partly read message (-1).
int Create_Association_Handle(uint32_t maximumPduLength, int isAcceptor, AssocObj** out) {
  *out = nullptr;
  AssocObj* association = qv::core::poolNew<AssocObj>(PoolId::AssocObj);
  if (association == nullptr) {
    QVlog_Function("Create_Association_Handle", QV_LOG_ERROR,
                   "Could not malloc association handle");
    return kDulCannotCreateHandle;
  }
  association->magic = kAssociationMagic;
  association->isAcceptor = isAcceptor != 0 ? 1 : 0;
  association->state = 1;
  association->readPhase = 1;
  association->warnDefaultTimeout = 1;
  association->artimTimeout = qv::core::intSetting(qv::core::IntSetting::ARTIM_TIMEOUT);
  association->partialMessageID = -1;
  // The buffer holds one PDU of the largest length this side announces, and
  // never less than the smallest maximum a peer may be told (0, no limit,
  // included): the ten-byte PDUs and a small P-DATA-TF always fit.
  constexpr uint32_t kSmallestBuffer = 4096;
  // E.g. a maximum of 0 or 1000 gives 4096 + 6 = 4102 bytes, and 16384 gives 16390; the 6 bytes
  // hold the PDU header of type, reserved byte and 4-byte length.
  const uint64_t size =
      uint64_t{maximumPduLength < kSmallestBuffer ? kSmallestBuffer : maximumPduLength} + 6;
  // Sizes above INT32_MAX are refused because pduBufferSize is an int.
  association->pduBuffer =
      size <= static_cast<uint64_t>(INT32_MAX) ? static_cast<uint8_t*>(QVI_Malloc(size)) : nullptr;
  if (association->pduBuffer == nullptr) {
    // Destroying clears and frees the partly built handle, and nulls the local pointer.
    Destroy_Association_Handle(&association);
    QVlog_Function("Create_Association_Handle", QV_LOG_ERROR, "malloc of input buffer failed");
    return kDulNoMemory;
  }
  association->pduBufferSize = static_cast<int>(size);
  *out = association;
  return kDulNormal;
}

void Clear_Association_Handle(AssocObj* association) {
  // Null and already-cleared handles (magic 0) are ignored, so clearing twice does nothing the
  // second time.
  if (association == nullptr || association->magic != kAssociationMagic) return;
  // Another thread's abort request sets the transport's flag under the
  // session table's lock: the record leaves the handle under it.
  TCPObj* transport = nullptr;
  {
    qv::core::LockGuard guard(qv::core::S.sesObjSemaphore);
    transport = association->transport;
    association->transport = nullptr;
  }
  // The transport is closed after the table lock is released, once no other thread can reach it
  // through the handle.
  TL_Close_Transport(transport);
  QVI_Free(association->pduBuffer);
  association->pduBuffer = nullptr;
  association->pduBufferSize = 0;
  QVI_Free(association->pdv_info);
  association->pdv_info = nullptr;
  association->pdvInfoSize = 0;
  association->pdvList = association->pdvCursor = nullptr;
  association->pdvAvailable = 0;
  // A message left partly read on this association has its read state freed under that message's
  // own lock.
  if (association->partialMessageID != -1) {
    if (MsgObj* message = QVI_FindMsgObj(association->partialMessageID)) {
      qv::core::LockGuard guard(message->lock);
      QVI_FreeReadState(message);
    }
    association->partialMessageID = -1;
  }
  // The magic is zeroed last; checkHandle then reports the handle as invalid.
  association->magic = 0;
}

void Destroy_Association_Handle(AssocObj** association) {
  if (association == nullptr || *association == nullptr) return;
  Clear_Association_Handle(*association);
  qv::core::poolDelete(PoolId::AssocObj, *association);
  *association = nullptr;
}

// Dropping clears the handle but keeps its memory; Destroy_Association_Handle must still be called
// to free it.
int DUL_drop_association(AssocObj* association) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  Clear_Association_Handle(association);
  return kDulNormal;
}

void DUL_get_host_name(char* buffer, int size) {
  TL_getLocalHostName(buffer, size);
}

namespace qv::network {

int checkHandle(const AssocObj* association) {
  if (association == nullptr) return kDulNullHandle;
  if (association->magic != kAssociationMagic) return kDulInvalidHandle;
  return kDulNormal;
}

int invalidEvent(const char* event, const AssocObj& association) {
  // States 1 to 13 are known states with no action for this event; any other value means the state
  // itself is invalid.
  if (association.state >= 1 && association.state <= 13) {
    QVlog_Function(event, QV_LOG_ERROR, "No action defined for state: %d", association.state);
  } else {
    QVlog_Function(event, QV_LOG_ERROR, "Invalid protocol state: %d", association.state);
  }
  return kDulWrongOrder;
}

}  // namespace qv::network
