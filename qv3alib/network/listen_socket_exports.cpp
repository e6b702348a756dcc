// The application's access to the listen sockets.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/transport.h"
#include "qv3msg.h"

using qv::core::S;

// Opens the default listen port, or reuses it, and returns its socket; a changed port setting
// rebinds it first.
extern "C" QV_EXPORT StatusCode QV_Get_Listen_Socket(int* socket) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (socket == nullptr) return QV_NULL_POINTER_PARAMETER;
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  ListenPortObj* record = nullptr;
  // Any open failure, whether from memory, resolution, bind or listen, is reported as
  // QV_SYSTEM_ERROR.
  if (TL_Open_Listen_Port(-1, nullptr, &record) != qv::network::kTransportOk) {
    return QV_SYSTEM_ERROR;
  }
  *socket = record->socket;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Only looks the port up and opens nothing; the socket returned is whatever the record holds.
extern "C" QV_EXPORT StatusCode QV_Get_Listen_Socket_For_Port(int port, int* socket) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (socket == nullptr) return QV_NULL_POINTER_PARAMETER;
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  // With no address given, the first record on the port is taken.
  const ListenPortObj* record = TL_getListenPortObj(port, nullptr);
  if (record == nullptr) return QV_INVALID_PORT_NUMBER;
  *socket = record->socket;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// A null address closes the first record on the port; a named one must match, or a record without
// an address answers it.
extern "C" QV_EXPORT StatusCode QV_Close_Listen_Port_On_Address(int port, const char* address) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  ListenPortObj* record = TL_getListenPortObj(port, address);
  if (record == nullptr) return QV_INVALID_PORT_NUMBER;
  // The record's socket is closed and its queue retired before the record is freed.
  TL_removeListenPortObj(record);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Closes the first listen record on the port, whatever its address.
extern "C" QV_EXPORT StatusCode QV_Close_Listen_Port(int port) try {
  const qv::core::LibraryCall libraryCall;
  return QV_Close_Listen_Port_On_Address(port, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
