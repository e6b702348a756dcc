// The transport's waits and socket set-up: the wait for a socket (which
// looks at the connection's abort flag as it goes), non-blocking mode, the
// socket options and the resolver.
//
// poll, not select: select cannot watch a descriptor above 1023, and a busy
// process easily has that many open.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/config.h"
#include "core/memory.h"
#include "core/platform.h"
#include "network/transport.h"
#include "qv3msg.h"

using qv::core::BoolSetting;
using qv::core::IntSetting;

namespace qv::network {

namespace {

// The default resolver hands its arguments straight to getaddrinfo, so the result is getaddrinfo's
// status: 0 with a list in *result that must go back through the paired release function.
int systemResolve(const char* host, const char* port, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(host, port, hints, result);
}
void systemRelease(addrinfo* list) {
  freeaddrinfo(list);
}

// The resolver pointer is atomic, so swapping it in a test and loading it on another thread do not
// race. It starts at, and falls back to, the system pair.
constexpr Resolver kSystemResolver{systemResolve, systemRelease};
std::atomic<const Resolver*> gResolver{&kSystemResolver};

// Logs the two warning lines of a socket option that could not be set.
void warnOption(const char* first, const char* option, int value) {
  // The error is taken before logging, because the logging calls could change errno.
  const int error = lastSocketError();
  if (first != nullptr) QVlog_Function("SetSocketOptions", QV_LOG_WARNING, "%s", first);
  QVlog_Function("SetSocketOptions", QV_LOG_WARNING,
                 "TCP init error (setsockopt(%s) call to value %d): (%d) %s", option, value, error,
                 QVI_ErrorText(error));
}

bool setIntOption(int socket, int level, int name, int value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0;
}

// A size of 0 or below keeps the system's sizing. A failed setsockopt only warns, and the socket
// keeps its default buffer.
void setBufferSize(int socket, int name, int size, const char* option, const char* problem) {
  if (size <= 0) return;  // 0: the system's own sizing (autotuning)
  if (!setIntOption(socket, SOL_SOCKET, name, size)) warnOption(problem, option, size);
}

void enableKeepAlive(int socket) {
  if (!setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1)) {
    warnOption("Unable to enable TCP Keep-Alive mechanism.", "SO_KEEPALIVE", 1);
    return;
  }
  // The settings are in seconds; the warning below prints them times 1000, so 60 and 5 show as
  // 60000 and 5000.
  const int idleSeconds = qv::core::intSetting(IntSetting::TCPIP_KEEP_ALIVE_TIME);
  const int intervalSeconds = qv::core::intSetting(IntSetting::TCPIP_KEEP_ALIVE_INTERVAL);
  // The number of unanswered probes before the connection is dropped.
  constexpr int kProbeCount = 10;
  // The options are tried in order, and the || stops at the first failure, so a failed
  // TCP_KEEPIDLE leaves the interval and count unset. Keep-alive itself stays on, and the info
  // line below is still logged.
  if (!setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) ||
      !setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) ||
      !setIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kProbeCount)) {
    const int error = lastSocketError();
    QVlog_Function("SetSocketOptions", QV_LOG_WARNING,
                   "TCP init error (setsockopt(SIO_KEEPALIVE_VALS) call to values %d %d): (%d) %s",
                   idleSeconds * 1000, intervalSeconds * 1000, error, QVI_ErrorText(error));
  }
  QVlog_Function("SetSocketOptions", QV_LOG_INFO, "TCP Keep-Alive mechanism enabled.");
}

}  // namespace

// Passing nullptr restores the system resolver, so resolver() never dereferences null.
void setResolverForTests(const Resolver* replacement) {
  gResolver.store(replacement != nullptr ? replacement : &kSystemResolver);
}

const Resolver& resolver() {
  return *gResolver.load();
}

// Returns errno converted by windowsErrorNumber. It must be called right after the failing call,
// before anything else can set errno.
int lastSocketError() {
  return qv::core::windowsErrorNumber(errno);
}

}  // namespace qv::network

using qv::network::WaitDirection;

// Returns the ready count (above 0), or 0 on time-out, abort or a passed read deadline. It returns
// -1 when the descriptor is not valid and -2 when poll fails. A negative timeout waits without
// end, and 0 polls once without waiting.
int WaitForSocketEvent(int socket, int timeoutSeconds, WaitDirection direction,
                       const TCPObj* transport) {
  using qv::network::kAbortCheckMs;
  const bool endless = timeoutSeconds < 0;
  // The wait's whole length counts in seconds; a wait on a connection that
  // another thread may abort looks at the abort flag every kAbortCheckMs.
  const uint64_t end = qv::core::processClockMs() +
                       (timeoutSeconds > 0 ? static_cast<uint64_t>(timeoutSeconds) * 1000 : 0);
  // A zero timeout gives one immediate poll. A connection that can be aborted waits in
  // kAbortCheckMs slices, and any other wait uses 1000 ms slices, so a 5 s wait without a
  // transport is five 1000 ms polls.
  const int stepMs = timeoutSeconds == 0 ? 0 : transport != nullptr ? kAbortCheckMs : 1000;
  pollfd watched{};
  watched.fd = socket;
  watched.events = direction == WaitDirection::Read ? POLLIN : POLLOUT;
  // The first pass always polls, even when end is already reached, so a zero timeout still checks
  // the socket once.
  for (bool first = true;; first = false) {
    if (qv::network::abortRequested(transport)) return 0;
    const uint64_t now = qv::core::processClockMs();
    if (!first && !endless && now >= end) return 0;
    int waitMs = stepMs;
    // The last slice is cut to what remains: with 300 ms left and 1000 ms slices, poll waits 300
    // ms.
    if (timeoutSeconds > 0 && end - now < static_cast<uint64_t>(waitMs)) {
      waitMs = static_cast<int>(end - now);
    }
    // The transport's read deadline is an absolute processClockMs time that caps read waits only.
    // Once it has passed, the wait ends as a time-out (0).
    if (transport != nullptr && transport->readDeadlineMs != 0 &&
        direction == WaitDirection::Read) {
      if (now >= transport->readDeadlineMs) return 0;
      if (transport->readDeadlineMs - now < static_cast<uint64_t>(waitMs)) {
        waitMs = static_cast<int>(transport->readDeadlineMs - now);
      }
    }
    watched.revents = 0;
    const int ready = poll(&watched, 1, waitMs);
    if (ready > 0) {
      // POLLNVAL (the descriptor is not open), or a ready count with no event bits, is treated as
      // failure.
      if ((watched.revents & POLLNVAL) != 0 || watched.revents == 0) {
        const int error = qv::network::lastSocketError();
        QVlog_Function("WaitForSocketEvent", QV_LOG_ERROR,
                       "File descriptor not set, system error: (%d)%s", error,
                       QVI_ErrorText(error));
        return -1;
      }
      return ready;  // readable, writable, or an error the next call reports
    }
    if (ready < 0) {
      // A signal retries the poll. Because the end is measured against the clock, interruptions do
      // not lengthen a bounded wait.
      if (errno != EINTR) return -2;
      continue;
    }
    // A zero timeout ends after its single poll. Other timeouts loop until an event, the abort
    // flag, or the end.
    if (timeoutSeconds == 0) return 0;
  }
}

// Adds O_NONBLOCK to the existing flags so the other flags are kept. A failure of either fcntl
// call logs and returns kTransportWaitFailed.
int TL_Set_Nonblocking_Mode(int socket, const char* callerName) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    QVlog_Function(callerName, QV_LOG_ERROR, "ioctlsocket FIONBIO call failed, errno [%d]",
                   qv::network::lastSocketError());
    return qv::network::kTransportWaitFailed;
  }
  return qv::network::kTransportOk;
}

// Only a SO_LINGER failure is fatal. It closes the socket here, so the caller must not close it
// again. The Nagle, buffer and keep-alive failures only warn, and the result is still
// kTransportOk.
int SetSocketOptions(int socket, int keepAliveAllowed, qv::network::NoDelayState* noDelay) {
  using qv::network::setIntOption;
  if (qv::core::boolSetting(BoolSetting::TCPIP_DISABLE_NAGLE)) {
    if (setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1)) {
      // noDelay is set only when TCP_NODELAY took effect; otherwise it is left as it was.
      if (noDelay != nullptr) *noDelay = qv::network::NoDelayState::On;
      QVlog_Function("SetSocketOptions", QV_LOG_INFO, "Nagle algorithm disabled.");
    } else {
      qv::network::warnOption("Unable to disable the TCP Nagle algorithm.", "TCP_NODELAY", 1);
    }
  }
  // Linger time 0: a hard close resets the connection.
  linger lingering{};
  // With the setting off, l_onoff 0 keeps the normal graceful close and the zero linger time is
  // ignored.
  lingering.l_onoff = qv::core::boolSetting(BoolSetting::HARD_CLOSE_TCP_IP_CONNECTION) ? 1 : 0;
  lingering.l_linger = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) != 0) {
    const int error = qv::network::lastSocketError();
    QVlog_Function("SetSocketOptions", QV_LOG_ERROR, "Init error setting SO_LINGER: (%d)%s", error,
                   QVI_ErrorText(error));
    ::close(socket);
    return qv::network::kTransportSetupFailed;
  }
  // Set before connect or listen: the receive window scale is fixed by the
  // handshake.
  qv::network::setBufferSize(
      socket, SO_SNDBUF, qv::core::intSetting(IntSetting::TCPIP_SEND_BUFFER_SIZE), "SO_SNDBUF",
      "Problem with TCPIP_SEND_BUFFER_SIZE configuration option, defaulting:");
  qv::network::setBufferSize(
      socket, SO_RCVBUF, qv::core::intSetting(IntSetting::TCPIP_RECEIVE_BUFFER_SIZE), "SO_RCVBUF",
      "Problem with TCPIP_RECEIVE_BUFFER_SIZE configuration option, defaulting:");
  // Keep-alive needs both the caller's permission and the TCPIP_KEEP_ALIVE setting.
  if (keepAliveAllowed != 0 && qv::core::boolSetting(BoolSetting::TCPIP_KEEP_ALIVE)) {
    qv::network::enableKeepAlive(socket);
  }
  return qv::network::kTransportOk;
}
