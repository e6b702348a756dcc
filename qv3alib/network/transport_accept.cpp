// The accepting side's connection: accept on a listen socket, or adopt a
// socket the application has already accepted.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/platform.h"
#include "network/transport.h"
#include "network/transport_addresses.h"
#include "qv3msg.h"

using qv::core::BoolSetting;
using qv::core::PoolId;
using namespace qv::network;

namespace {

constexpr const char* kName = "TL_Wait_For_Connection";

// Whole seconds left until deadlineMs, rounded up (at least 1 while time is
// left, 0 once it has passed).
int secondsLeft(uint64_t deadlineMs) {
  const uint64_t now = qv::core::processClockMs();
  if (now >= deadlineMs) return 0;
  return static_cast<int>((deadlineMs - now + 999) / 1000);
}

// Accepts one connection within the time-out.  A connection the peer has
// already given up (reset before accept), a signal or a spurious wake-up
// sends the wait on with the time left.
int acceptConnection(TCPObj& transport, int listenSocket, int timeoutSeconds) {
  const bool endless = timeoutSeconds < 0;
  const uint64_t deadline = qv::core::processClockMs() +
                            static_cast<uint64_t>(timeoutSeconds > 0 ? timeoutSeconds : 0) * 1000;
  int waitSeconds = timeoutSeconds;
  for (;;) {
    const int ready = WaitForSocketEvent(listenSocket, waitSeconds, WaitDirection::Read, nullptr);
    if (ready == 0) return kTransportNothingArrived;
    if (ready < 0) {
      const int error = lastSocketError();
      QVlog_Function(kName, QV_LOG_ERROR, "wait connection failed: (%d)%s", error,
                     QVI_ErrorText(error));
      return kTransportNothingArrived;
    }
    socklen_t length = sizeof transport.peerAddress;
    const int accepted = accept4(listenSocket, reinterpret_cast<sockaddr*>(&transport.peerAddress),
                                 &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted >= 0) {
      transport.socket = accepted;
      return kTransportOk;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      const int error = lastSocketError();
      QVlog_Function(kName, QV_LOG_ERROR, "accept error: (%d)%s", error, QVI_ErrorText(error));
      return kTransportSetupFailed;
    }
    if (!endless) {
      if (timeoutSeconds == 0) return kTransportNothingArrived;
      waitSeconds = secondsLeft(deadline);
      if (waitSeconds == 0) return kTransportNothingArrived;
    }
  }
}

// The peer's names: the reverse lookup unless ACCEPT_ANY_HOSTNAME is on,
// and always the numeric address, which the acceptor needs.
int recordPeerNames(TCPObj& transport) {
  const socklen_t length =
      transport.peerAddress.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_ANY_HOSTNAME)) {
    char name[128] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&transport.peerAddress), length, name,
                    sizeof name, nullptr, 0, NI_NOFQDN) == 0 &&
        name[0] != '\0') {
      transport.remoteHostName = copyText(name);
      if (transport.remoteHostName == nullptr) {
        QVlog_Function(kName, QV_LOG_ERROR, "Out of Memory");
        return kTransportNoMemory;
      }
    }
  }
  char numeric[65];
  numericHost(transport.peerAddress, numeric, sizeof numeric);
  if (numeric[0] != '\0') {
    transport.remoteAddress = copyText(numeric);
    if (transport.remoteAddress == nullptr) {
      QVlog_Function(kName, QV_LOG_ERROR, "Out of Memory");
      return kTransportNoMemory;
    }
  }
  return kTransportOk;
}

// What every accepted connection gets before its first read: the peer's
// address as IPv4 when it is a mapped one, the socket options, the local
// address and the capture record.  The names (a reverse lookup, which may
// take long) come later, from the thread that takes the connection.
int prepareAccepted(TCPObj& transport) {
  unmapIPv4(transport.peerAddress);
  // An accepted socket inherits the listen socket's TCP_NODELAY, and a given
  // one has the application's: unknown until the first push reads it.
  transport.noDelay = NoDelayState::Unknown;
  if (SetSocketOptions(transport.socket, 0, &transport.noDelay) != kTransportOk) {
    transport.socket = kNoSocket;  // closed by SetSocketOptions
    return kTransportSetupFailed;
  }
  fillLocalAddress(transport);
  captureOpen(transport);
  return kTransportOk;
}

}  // namespace

int TL_Wait_For_Connection(TCPObj** out, int timeoutSeconds, int listenSocket, int givenSocket,
                           int socketGiven) {
  TCPObj* transport = qv::core::poolNew<TCPObj>(PoolId::TCPObj);
  *out = transport;
  if (transport == nullptr) return kTransportNoRecord;
  transport->socket = kNoSocket;
  transport->initiator = 0;
  transport->abortFlag = 0;

  if (socketGiven != 0) {
    transport->socket = givenSocket;
    socklen_t length = sizeof transport->peerAddress;
    if (getpeername(givenSocket, reinterpret_cast<sockaddr*>(&transport->peerAddress), &length) !=
        0) {
      QVlog_Function(kName, QV_LOG_ERROR, "Error on getpeername call");
      return kTransportNothingArrived;
    }
    if (TL_Set_Nonblocking_Mode(transport->socket, kName) != kTransportOk) {
      TL_closeSocket(&transport->socket);
      return kTransportSetupFailed;
    }
  } else {
    const int status = acceptConnection(*transport, listenSocket, timeoutSeconds);
    if (status != kTransportOk) return status;
  }
  const int prepared = prepareAccepted(*transport);
  if (prepared != kTransportOk) return prepared;
  return TL_Name_Peer(transport);
}

int TL_Accept_Pending(int listenSocket, TCPObj** out) {
  *out = nullptr;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int accepted = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return kTransportNothingArrived;
    }
    const int error = lastSocketError();
    QVlog_Function(kName, QV_LOG_ERROR, "accept error: (%d)%s", error, QVI_ErrorText(error));
    return kTransportSetupFailed;
  }
  TCPObj* transport = qv::core::poolNew<TCPObj>(PoolId::TCPObj);
  if (transport == nullptr) {
    ::close(accepted);
    return kTransportNoRecord;
  }
  transport->socket = accepted;
  transport->initiator = 0;
  transport->abortFlag = 0;
  transport->peerAddress = peer;
  const int prepared = prepareAccepted(*transport);
  if (prepared != kTransportOk) {
    TL_Close_Transport(transport);
    return prepared;
  }
  *out = transport;
  return kTransportOk;
}

int TL_Name_Peer(TCPObj* transport) {
  const int named = recordPeerNames(*transport);
  if (named != kTransportOk) return named;
  return kTransportOk;
}
