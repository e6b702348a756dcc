// Transport records and the requesting side's connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/platform.h"
#include "network/request_queue.h"
#include "network/transport.h"
#include "network/transport_addresses.h"
#include "qv3msg.h"

using qv::core::PoolId;
using namespace qv::network;

namespace {

// The function name that every log line of this file carries, the helpers' lines included.
constexpr const char* kName = "TL_Connect";

// The line of a connection that failed or was refused; the status.
int connectionError(const char* host, int error) {
  QVlog_Function(kName, QV_LOG_ERROR,
                 "TCP init connection error (first connect call, remote system \"%s\" may not be "
                 "operational): (%d)%s",
                 host, error, QVI_ErrorText(error));
  return kTransportConnectFailed;
}

// Waits for the outcome of a non-blocking connect: 1 connected, else the
// status of the failure (logged).
int awaitConnection(TCPObj& transport, const char* host, int timeoutSeconds) {
  // A time-out of zero or below falls back to 15 seconds, so a connect is never left waiting
  // without end; for example, -1 waits 15 s.
  const int timeout = timeoutSeconds > 0 ? timeoutSeconds : 15;
  const int ready = WaitForSocketEvent(transport.socket, timeout, WaitDirection::Write, nullptr);
  if (ready == 0) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "TCP connection timeout.  Remote system \"%s\" may not be operational.", host);
    return kTransportConnectFailed;
  }
  // A failing wait gets its own status, kTransportWaitFailed, which callers can tell apart from a
  // refused or timed-out connection.
  if (ready < 0) {
    const int error = lastSocketError();
    QVlog_Function(kName, QV_LOG_ERROR, "TCP connection select error: (%d)%s", error,
                   QVI_ErrorText(error));
    return kTransportWaitFailed;
  }
  // A refused connection also polls writable: the outcome is in SO_ERROR.
  int pending = 0;
  socklen_t length = sizeof pending;
  // If getsockopt itself fails, its errno is taken as the pending error, so the attempt counts as
  // failed rather than connected.
  if (getsockopt(transport.socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
  if (pending != 0) {
    // The errno value is converted with windowsErrorNumber before connectionError logs it.
    return connectionError(host, qv::core::windowsErrorNumber(pending));
  }
  return kTransportOk;
}

// One address: a socket (unless given), its options, the connect and its
// outcome.  The socket stays in the record whatever happens.
int connectAddress(TCPObj& transport, const addrinfo& address, int givenSocket, const char* host,
                   int timeoutSeconds) {
  // A non-zero givenSocket belongs to the application: no connect is made on it and the address is
  // not used, so it is taken as already connected.
  if (givenSocket != 0) {
    transport.socket = givenSocket;
    // The application's socket may be blocking; it is switched to non-blocking like the sockets
    // this file creates.
    const int status = TL_Set_Nonblocking_Mode(transport.socket, "TL_Set_Nonblocking_Mode");
    if (status != kTransportOk) return status;
    // Unknown makes TL_Push ask the socket for TCP_NODELAY before it toggles the option.
    transport.noDelay = NoDelayState::Unknown;  // the application's socket
    if (SetSocketOptions(transport.socket, 1, &transport.noDelay) != kTransportOk) {
      transport.socket = kNoSocket;  // closed by SetSocketOptions
      return kTransportSetupFailed;
    }
    return kTransportOk;
  }
  // With SOCK_NONBLOCK, connect returns at once with EINPROGRESS and awaitConnection bounds it by
  // the time-out; SOCK_CLOEXEC keeps the descriptor out of executed child programs.
  transport.socket = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              address.ai_protocol);
  if (transport.socket < 0) {
    // socket() failed with -1; kNoSocket makes a later TL_closeSocket leave it alone.
    transport.socket = kNoSocket;
    return connectionError(host, lastSocketError());
  }
  // Buffer sizes before connect: the window scale is fixed by the handshake.
  transport.noDelay = NoDelayState::Off;  // a new socket's default
  if (SetSocketOptions(transport.socket, 1, &transport.noDelay) != kTransportOk) {
    transport.socket = kNoSocket;  // closed by SetSocketOptions
    return kTransportSetupFailed;
  }
  // EINPROGRESS is the usual non-blocking answer, and after EINTR the connect goes on in the
  // background; both outcomes are read from SO_ERROR after the wait.
  if (::connect(transport.socket, address.ai_addr, address.ai_addrlen) != 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    return connectionError(host, lastSocketError());
  }
  return awaitConnection(transport, host, timeoutSeconds);
}

// On failure, the copied secure table is freed and cleared and the socket is closed, so
// TL_freeTCPObj later finds nothing secure left to free.
int establishSecure(TCPObj& transport) {
  if (transport.secureFunctions->SS_Establish(transport.socket, 0, transport.secureContext,
                                              &transport.secureHandle) == 0) {
    return kTransportOk;
  }
  QVlog_Function(kName, QV_LOG_ERROR, "Unable to establish secure connection on socket %d",
                 transport.socket);
  QVI_DirectFree(transport.secureFunctions);
  transport.secureFunctions = nullptr;
  TL_closeSocket(&transport.socket);
  return kTransportConnectFailed;
}

}  // namespace

// The secure table is copied, so the caller's struct need not outlive the record.
TCPObj* TL_newTCPObj(const SecureSocketFunctions* secure, void* secureContext) {
  TCPObj* transport = qv::core::poolNew<TCPObj>(PoolId::TCPObj);
  if (transport == nullptr) return nullptr;
  transport->socket = kNoSocket;
  transport->secureContext = secureContext;
  if (secure != nullptr) {
    auto* copy = static_cast<SecureSocketFunctions*>(QVI_DirectAlloc(sizeof *secure));
    if (copy == nullptr) {
      qv::core::poolDelete(PoolId::TCPObj, transport);
      return nullptr;
    }
    *copy = *secure;
    transport->secureFunctions = copy;
  }
  return transport;
}

// The socket is not closed here; TL_Close_Transport closes it before calling this.
void TL_freeTCPObj(TCPObj* transport) {
  if (transport == nullptr) return;
  captureRelease(*transport);
  TL_Drop_Prefetched(transport);
  QVI_Free(transport->remoteHostName);
  QVI_Free(transport->remoteAddress);
  QVI_DirectFree(transport->secureFunctions);
  if (transport->closer != nullptr) qv::network::releaseRequestQueue(transport->closer);
  qv::core::poolDelete(PoolId::TCPObj, transport);
}

int TL_Connect(TCPObj* transport, const char* host, const char* port, int givenSocket,
               int timeoutSeconds) {
  // With initiator set, capture records the local address as the connecting side.
  transport->initiator = 1;
  const AddressFamilyChoice family = addressFamilyChoice();
  addrinfo hints{};
  // AF_UNSPEC (IP_TYPE neither IPV4 nor IPV6) lets the resolver return addresses of both families.
  hints.ai_family = family.family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList addresses;
  const int resolved = resolver().resolve(host, port, &hints, &addresses.head);
  // A successful lookup that yields no address is also reported as an unknown host.
  if (resolved != 0 || addresses.head == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, "Cannot resolve %s address %s: %s", family.text,
                   host != nullptr ? host : "",
                   resolved != 0 ? gai_strerror(resolved) : "no address");
    return kTransportHostUnknown;
  }
  int status = kTransportConnectFailed;
  const addrinfo* connected = nullptr;
  // Addresses are tried in resolver order; a failed attempt's own socket is closed before the next
  // attempt.
  for (const addrinfo* address = addresses.head; address != nullptr; address = address->ai_next) {
    if (address != addresses.head) {
      QVlog_Function(kName, QV_LOG_ERROR,
                     "Connection attempt failed, trying another address for %s", host);
      if (givenSocket == 0) TL_closeSocket(&transport->socket);
    }
    status = connectAddress(*transport, *address, givenSocket, host, timeoutSeconds);
    if (status == kTransportOk) {
      connected = address;
      break;
    }
    if (givenSocket != 0) break;  // an adopted socket has one address only
  }
  // The last attempt's status is returned; its socket may still be in the record, to be closed
  // with it.
  if (connected == nullptr) return status;

  std::memset(&transport->peerAddress, 0, sizeof transport->peerAddress);
  // The copy is cut to the storage size; bytes it leaves untouched stay zero from the memset.
  std::memcpy(&transport->peerAddress, connected->ai_addr,
              connected->ai_addrlen <= sizeof transport->peerAddress
                  ? connected->ai_addrlen
                  : sizeof transport->peerAddress);
  unmapIPv4(transport->peerAddress);
  char numeric[65];
  numericHost(transport->peerAddress, numeric, sizeof numeric);
  // If the address cannot be turned into text, remoteAddress stays unset rather than failing the
  // connect.
  if (numeric[0] != '\0') {
    transport->remoteAddress = copyText(numeric);
    if (transport->remoteAddress == nullptr) {
      QVlog_Function(kName, QV_LOG_ERROR, "Out of Memory");
      return kTransportNoMemory;
    }
  }
  // The capture record needs both the local and the peer address, so getsockname runs first.
  fillLocalAddress(*transport);
  // captureOpen runs before the handshake and skips any record whose secureFunctions is set, so
  // secure connections get no capture record.
  captureOpen(*transport);
  if (transport->secureFunctions != nullptr) return establishSecure(*transport);
  return kTransportOk;
}
