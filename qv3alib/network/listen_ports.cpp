// Listen ports: one listening socket per port (and local address), kept
// open across associations in a process-wide list guarded by
// S.ListenPortListSemaphore.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/request_queue.h"
#include "network/transport.h"
#include "network/transport_addresses.h"
#include "qv3msg.h"

using qv::core::IntSetting;
using qv::core::S;
using namespace qv::network;

namespace {

constexpr const char* kName = "TL_Start_Transport_Listener";

// A null on either side matches, so a lookup without an address takes the first record on the
// port, and a record without an address answers any address asked for.
bool addressMatches(const ListenPortObj& record, const char* address) {
  return address == nullptr || record.address == nullptr ||
         std::strcmp(record.address, address) == 0;
}

// The request queue is retired before the socket closes, then the address text and the record
// itself are freed.
void freeRecord(ListenPortObj* record) {
  if (record->requests != nullptr) retireRequestQueue(record->requests);
  record->requests = nullptr;
  TL_closeSocket(&record->socket);
  QVI_Free(record->address);
  QVI_Free(record);
}

// The candidates in the order they are tried: with a family hint as the
// resolver gives them, else every IPv6 address, then every IPv4 address.
std::vector<const addrinfo*> bindCandidates(const addrinfo* list, int familyHint) {
  std::vector<const addrinfo*> candidates;
  // With a family hint the resolver has already filtered, so its order is kept as given.
  if (familyHint != AF_UNSPEC) {
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) candidates.push_back(a);
    return candidates;
  }
  // Without a hint, IPv6 candidates come first and then IPv4; if the resolver gives IPv4 then
  // IPv6, the IPv6 one is bound first, and any other family is dropped.
  for (int family : {AF_INET6, AF_INET}) {
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == family) candidates.push_back(a);
    }
  }
  return candidates;
}

// Creates and binds a socket for one candidate; kNoSocket on failure (logged).
int bindCandidate(const addrinfo& candidate, const AddressFamilyChoice& family, int port) {
  // The socket is non-blocking and is not inherited across exec.
  const int socket =
      ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
               candidate.ai_protocol);
  if (socket < 0) {
    const int error = lastSocketError();
    QVlog_Function(kName, QV_LOG_ERROR, "TCP Init failure on socket call");
    QVlog_Function(kName, QV_LOG_ERROR, "WSAGetLastError: (%d)%s", error, QVI_ErrorText(error));
    return kNoSocket;
  }
  // A failed SO_REUSEADDR is ignored; the bind below decides.
  int reuse = 1;
  (void)setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (candidate.ai_family == AF_INET6) {
    // The socket is IPv6-only only when the configured family text is exactly "IPV6"; otherwise 0
    // lets one IPv6 socket also take IPv4 connections.
    const int v6Only = std::strcmp(family.text, "IPV6") == 0 ? 1 : 0;
    // A failure here is only a warning, and the socket keeps the system default.
    if (setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) {
      const int error = lastSocketError();
      QVlog_Function(kName, QV_LOG_WARNING,
                     "Problem with IPV6_V6ONLY configuration option, defaulting:");
      QVlog_Function(kName, QV_LOG_WARNING,
                     "TCP init error (setsockopt(IPV6_V6ONLY) call to value %d): (%d) %s", v6Only,
                     error, QVI_ErrorText(error));
    }
  }
  // On success the caller owns the socket; on any failure it is closed here before returning.
  if (::bind(socket, candidate.ai_addr, candidate.ai_addrlen) == 0) return socket;
  const int error = lastSocketError();
  QVlog_Function(kName, QV_LOG_ERROR, "Failure binding listen port");
  if (errno == EADDRINUSE) {
    QVlog_Function(kName, QV_LOG_ERROR, "Port %d already in use", port);
  } else {
    QVlog_Function(kName, QV_LOG_ERROR, "winsock bind error: (%d) WSAGetLastError: (%d)%s", -1,
                   error, QVI_ErrorText(error));
  }
  ::close(socket);
  return kNoSocket;
}

}  // namespace

// The first record on `port` that addressMatches accepts; null when the list was never made.
ListenPortObj* TL_getListenPortObj(int port, const char* address) {
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  if (S.listenPortList == nullptr) return nullptr;
  for (CNode* node = S.listenPortList->head; node != nullptr; node = node->next) {
    auto* record = static_cast<ListenPortObj*>(node->data);
    if (record->port == port && addressMatches(*record, address)) return record;
  }
  return nullptr;
}

// The record flagged isDefault by TL_Open_Listen_Port for port -1 requests, or null.
ListenPortObj* TL_getDefaultListenPortObj() {
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  if (S.listenPortList == nullptr) return nullptr;
  for (CNode* node = S.listenPortList->head; node != nullptr; node = node->next) {
    auto* record = static_cast<ListenPortObj*>(node->data);
    if (record->isDefault == 1) return record;
  }
  return nullptr;
}

ListenPortObj* TL_newListenPortObj(int port, const char* address) {
  auto* record = static_cast<ListenPortObj*>(QVI_Malloc(sizeof(ListenPortObj)));
  if (record == nullptr) return nullptr;
  record->socket = kNoSocket;
  record->port = port;
  record->isDefault = 0;
  // An empty address is kept as no address, so the record matches any address.
  if (address != nullptr && address[0] != '\0') {
    record->address = copyText(address);
    if (record->address == nullptr) {
      QVI_Free(record);
      return nullptr;
    }
  }
  // The record is built before the lock is taken, and the list itself is made on the first add.
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  if (S.listenPortList == nullptr) S.listenPortList = QVI_ListNew();
  // If the list cannot be made or grown, the record is freed and null returned, so no unlisted
  // record is left behind.
  if (S.listenPortList == nullptr || QVI_ListAddTail(S.listenPortList, record) == nullptr) {
    QVI_Free(record->address);
    QVI_Free(record);
    return nullptr;
  }
  return record;
}

void TL_removeListenPortObj(ListenPortObj* record) {
  if (record == nullptr) return;
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  if (S.listenPortList != nullptr) {
    if (CNode* node = QVI_ListFind(S.listenPortList, record, nullptr)) {
      QVI_ListRemoveAt(S.listenPortList, node);
    }
  }
  // The record is freed even when it was not found in the list.
  freeRecord(record);
}

int TL_Open_Listen_Port(int port, const char* address, ListenPortObj** out) {
  // The record is found or made and started under the list lock, so that a
  // concurrent reset or removal never frees it half-way.
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  ListenPortObj* record = nullptr;
  // Port -1 asks for the default port, whose number is read from configuration on every call.
  if (port == -1) {
    const int configured = qv::core::intSetting(IntSetting::TCPIP_LISTEN_PORT);
    record = TL_getDefaultListenPortObj();
    if (record != nullptr) {
      // If the setting went from 104 to 11112, the old socket closes and the port is renumbered,
      // so the start below binds again on 11112.
      if (record->port != configured) {
        QVlog(QV_LOG_INFO,
              "Default listen port configuration has changed.  Stopping listening on port %d and "
              "starting listening on %d",
              record->port, configured);
        TL_closeSocket(&record->socket);
        record->port = configured;
      }
    } else {
      record = TL_newListenPortObj(configured, nullptr);
      if (record == nullptr) return kTransportNoMemory;
      record->isDefault = 1;
    }
  } else {
    // An existing record for the port and address is reused; one is made only when none matches.
    record = TL_getListenPortObj(port, address);
    if (record == nullptr) record = TL_newListenPortObj(port, address);
    if (record == nullptr) return kTransportNoMemory;
  }
  *out = record;
  // The caller gets the record even when starting fails, and the functions called here take the
  // same lock again.
  return TL_Start_Transport_Listener(record->port, record->address, record);
}

int TL_Start_Transport_Listener(int port, const char* address, ListenPortObj* record) {
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  // A record already listening is left alone, so calling this again costs nothing.
  if (record->socket != kNoSocket) return kTransportOk;
  const AddressFamilyChoice family = addressFamilyChoice();
  // At most 15 characters are written, so the zeroed last byte keeps the text terminated.
  char portText[16] = {};
  std::to_chars(portText, portText + sizeof portText - 1, port);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = family.family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList addresses;
  const int resolved = resolver().resolve(address, portText, &hints, &addresses.head);
  // A resolver error and an empty result both fail; gai_strerror explains only the first.
  if (resolved != 0 || addresses.head == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, "Cannot obtain %s addrinfo for port %s: %s", family.text,
                   portText, resolved != 0 ? gai_strerror(resolved) : "no address");
    return kTransportSetupFailed;
  }
  // Candidates are tried in bindCandidates order and the first that binds wins; every failed
  // attempt after the first is logged.
  bool first = true;
  for (const addrinfo* candidate : bindCandidates(addresses.head, family.family)) {
    if (!first) {
      QVlog_Function(kName, QV_LOG_ERROR, "Bind attempt failed, trying another address for port %s",
                     portText);
    }
    first = false;
    record->socket = bindCandidate(*candidate, family, port);
    if (record->socket != kNoSocket) break;
  }
  if (record->socket == kNoSocket) return kTransportSetupFailed;
  // Here a failure means SetSocketOptions has already closed the socket, so it is only marked as
  // closed.
  if (SetSocketOptions(record->socket, 0, nullptr) != kTransportOk) {
    record->socket = kNoSocket;  // closed by SetSocketOptions
    return kTransportSetupFailed;
  }
  // The backlog is MAX_PENDING_CONNECTIONS; if listen fails, the socket closes so that a later
  // call binds again.
  if (::listen(record->socket, qv::core::intSetting(IntSetting::MAX_PENDING_CONNECTIONS)) != 0) {
    const int error = lastSocketError();
    QVlog_Function(kName, QV_LOG_ERROR, "TCP listen error: (%d)%s", error, QVI_ErrorText(error));
    TL_closeSocket(&record->socket);
    return kTransportSetupFailed;
  }
  return kTransportOk;
}

// Closes every listen socket and frees the records; the core calls it at
// reset and release.
void TL_Reset() {
  {
    // Records are freed one by one from the head until the list is empty, and then the list itself
    // is deleted.
    qv::core::LockGuard guard(S.ListenPortListSemaphore);
    if (S.listenPortList != nullptr) {
      while (S.listenPortList->count > 0) {
        freeRecord(static_cast<ListenPortObj*>(QVI_ListRemoveHead(S.listenPortList)));
      }
      QVI_ListDelete(S.listenPortList);
      S.listenPortList = nullptr;
    }
  }
  // These flags are cleared outside the lock, after the list is gone.
  S.socketsNotStarted = 1;
  S.transportInitialised = 0;
}
