// Reading, writing and closing a connection, plain or through the
// application's secure layer.
//
// Both modes read exactly the bytes asked for (a PDU may come split over
// several TCP segments or TLS records) and never wait with the whole
// (possibly endless) time-out at once: a plain wait looks at the abort flag
// every kAbortCheckMs, and the secure operations are called with a time-out
// of one second at a time (the application's layer counts in seconds), the
// flag tested between them.  A plain read takes in up to a PDU head past
// what it asks for, which the next read starts with.
//
// The rest of a long plain read (a large PDU body that outran the socket's
// buffer) is taken in by blocking receives with a short receive time-out,
// the socket switched out of non-blocking mode for just that while: a
// receive that waits inside the system takes each part as it comes, where
// a poll and a receive per part cost twice the time on a loopback stream of
// 1 MiB PDUs.  The abort flag, the inactivity time-out and its line stay as
// in the wait they replace.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/platform.h"
#include "network/transport.h"
#include "qv3msg.h"

using qv::core::BoolSetting;
using namespace qv::network;

namespace {

constexpr int kSecureSliceSeconds = 1;
constexpr int kSecureTimedOut = 2;
// Largest block handed to one secure call.
constexpr uint64_t kSecureBlock = 1u << 30;

// A slice budget: T > 0 gives T slices, T < 0 endless, T = 0 one poll.
struct SliceBudget {
  int left;
  bool endless;
  explicit SliceBudget(int seconds) : left(seconds > 1 ? seconds : 1), endless(seconds < 0) {}
  // Counts one used slice; false once none is left.
  bool use() {
    if (endless) return true;
    return --left > 0;
  }
};

bool deadlinePassed(const TCPObj& transport) {
  return transport.readDeadlineMs != 0 && qv::core::processClockMs() >= transport.readDeadlineMs;
}

int secureSliceTimeout(int seconds) {
  return seconds == 0 ? 0 : kSecureSliceSeconds;
}

// A slice in which the secure layer moved nothing lasts its second even
// when the layer gave up sooner (one that answers a time-out at once would
// otherwise have the loop ask again and again without waiting): the rest
// of the slice waits for the socket to become readable or writable.
void finishSecureSlice(const TCPObj& transport, short events, uint64_t sliceStart,
                       int sliceSeconds) {
  const uint64_t end = sliceStart + static_cast<uint64_t>(sliceSeconds) * 1000;
  const uint64_t now = qv::core::processClockMs();
  if (sliceSeconds <= 0 || now >= end) return;
  pollfd watched{transport.socket, events, 0};
  (void)::poll(&watched, 1, static_cast<int>(end - now));
}

int readSecure(TCPObj& transport, uint8_t* buffer, uint64_t length, uint64_t* received,
               int firstTimeout, int inactivityTimeout) {
  const SecureSocketFunctions& secure = *transport.secureFunctions;
  SliceBudget first(firstTimeout);
  SliceBudget between(inactivityTimeout);
  while (*received < length) {
    const bool started = *received > 0;
    if (abortRequested(&transport) || deadlinePassed(transport)) {
      return started ? kTransportReadFailed : kTransportReadTimeout;
    }
    const uint64_t wanted = length - *received < kSecureBlock ? length - *received : kSecureBlock;
    const int slice = secureSliceTimeout(started ? inactivityTimeout : firstTimeout);
    const uint64_t sliceStart = qv::core::processClockMs();
    uint32_t count = 0;
    const int result =
        secure.SS_Read(transport.secureHandle, transport.secureContext, buffer + *received,
                       static_cast<uint32_t>(wanted), &count, slice);
    if (result == 0 && count > 0) {
      const uint64_t taken = count < wanted ? count : wanted;
      captureData(transport, false, buffer + *received, taken);
      *received += taken;
      continue;
    }
    if (result != 0 && result != kSecureTimedOut) return kTransportReadFailed;
    // A slice without data.
    finishSecureSlice(transport, POLLIN, sliceStart, slice);
    if (!(started ? between.use() : first.use())) {
      if (!started) return kTransportReadTimeout;
      QVlog_Function("TL_Read", QV_LOG_T7, "Network is too slow.  Inactivity timeout occurred.");
      return kTransportReadFailed;
    }
  }
  return kTransportOk;
}

constexpr uint64_t kReadAheadBytes = sizeof(TCPObj::readAhead);

// Hands over what an earlier receive took in past its read.
void takeReadAhead(TCPObj& transport, uint8_t* buffer, uint64_t length, uint64_t* received) {
  const uint64_t missing = length - *received;
  const uint64_t count = transport.readAheadCount < missing ? transport.readAheadCount : missing;
  if (count == 0) return;
  std::memcpy(buffer + *received, transport.readAhead + transport.readAheadStart, count);
  transport.readAheadStart = static_cast<uint8_t>(transport.readAheadStart + count);
  transport.readAheadCount = static_cast<uint8_t>(transport.readAheadCount - count);
  if (transport.readAheadCount == 0) transport.readAheadStart = 0;
  *received += count;
}

// Hands over what the acceptor's request queue read before this thread
// took the connection; the buffer goes (wiped: it may hold identity
// fields) once all of it has been read.
void takePrefetched(TCPObj& transport, uint8_t* buffer, uint64_t length, uint64_t* received) {
  if (transport.prefetched == nullptr) return;
  const uint64_t left = transport.prefetchedLength - transport.prefetchedStart;
  const uint64_t missing = length - *received;
  const uint64_t count = left < missing ? left : missing;
  std::memcpy(buffer + *received, transport.prefetched + transport.prefetchedStart, count);
  transport.prefetchedStart += static_cast<uint32_t>(count);
  *received += count;
  if (transport.prefetchedStart == transport.prefetchedLength) TL_Drop_Prefetched(&transport);
}

// One receive of the missing bytes and, when the socket holds more, of up
// to a PDU head past them into the (empty) read-ahead: reading a stream of
// PDUs then takes one call per PDU.  The result counts the caller's bytes
// only; 0 when the peer closed, < 0 with errno on failure.
ssize_t receiveWithReadAhead(TCPObj& transport, uint8_t* buffer, uint64_t missing) {
  constexpr uint64_t kLargest = static_cast<uint64_t>(SSIZE_MAX) - kReadAheadBytes;
  const uint64_t wanted = missing < kLargest ? missing : kLargest;
  iovec parts[2];
  parts[0].iov_base = buffer;
  parts[0].iov_len = static_cast<std::size_t>(wanted);
  parts[1].iov_base = transport.readAhead;
  parts[1].iov_len = kReadAheadBytes;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const ssize_t got = ::recvmsg(transport.socket, &message, 0);
  if (got <= 0) return got;
  const auto total = static_cast<uint64_t>(got);
  const uint64_t own = total < wanted ? total : wanted;
  captureData(transport, false, buffer, own);
  transport.readAheadStart = 0;
  transport.readAheadCount = static_cast<uint8_t>(total - own);
  captureData(transport, false, transport.readAhead, transport.readAheadCount);
  transport.moreLikelyWaiting = transport.readAheadCount == kReadAheadBytes;
  return static_cast<ssize_t>(own);
}

// The wait before the first byte of a read: 1 readable, else the status.
int waitForFirstByte(TCPObj& transport, int firstTimeout) {
  const int ready =
      WaitForSocketEvent(transport.socket, firstTimeout, WaitDirection::Read, &transport);
  if (ready == 0) return kTransportReadTimeout;
  if (ready < 0) {
    const int error = lastSocketError();
    QVlog_Function("TL_Read", QV_LOG_ERROR, "Select error in TL_Read: (%d)%s", error,
                   QVI_ErrorText(error));
    return kTransportWaitFailed;
  }
  if (abortRequested(&transport)) return kTransportReadFailed;
  return kTransportOk;
}

// What a plain receive's result asks of a read loop.
enum class Received { Bytes, Again, Empty, Lost };

Received classify(ssize_t got) {
  if (got > 0) return Received::Bytes;
  if (got == 0) return Received::Lost;  // the peer closed the connection
  if (errno == EINTR) return Received::Again;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::Empty;
  return Received::Lost;
}

// What is still missing of a read when the socket runs dry before a
// blocking receive takes in the rest.
constexpr uint64_t kLongRestBytes = 64 * 1024;
constexpr int kNotSwitched = 0;

// Switches a socket to blocking receives that wait at most kAbortCheckMs,
// and puts its file status flags and receive time-out back when it goes out
// of scope: a socket the application handed in keeps the options it had.
class BlockingWhileInScope {
 public:
  explicit BlockingWhileInScope(int socket) : socket_(socket), flags_(fcntl(socket, F_GETFL, 0)) {
    socklen_t size = sizeof savedTimeout_;
    if (flags_ < 0 || getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &savedTimeout_, &size) != 0) {
      return;
    }
    const timeval step{0, kAbortCheckMs * 1000};
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step) != 0) return;
    timeoutSet_ = true;
    switched_ = fcntl(socket, F_SETFL, flags_ & ~O_NONBLOCK) == 0;
  }
  BlockingWhileInScope(const BlockingWhileInScope&) = delete;
  BlockingWhileInScope& operator=(const BlockingWhileInScope&) = delete;
  ~BlockingWhileInScope() {
    if (switched_) (void)fcntl(socket_, F_SETFL, flags_);
    if (timeoutSet_) {
      (void)setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &savedTimeout_, sizeof savedTimeout_);
    }
  }
  bool switched() const { return switched_; }

 private:
  int socket_;
  int flags_;
  timeval savedTimeout_{};
  bool timeoutSet_ = false;
  bool switched_ = false;
};

// Receives the rest of a long read in blocking receives: 1 when all came;
// -989 when the peer closed, the abort flag was set, or the inactivity
// time-out (seconds; below 0 endless) passed without data (with the wait's
// line); kNotSwitched when the socket could not be switched (the caller
// then waits as before).
int receiveRestBlocking(TCPObj& transport, uint8_t* buffer, uint64_t length, uint64_t* received,
                        int inactivityTimeout) {
  BlockingWhileInScope blocking(transport.socket);
  if (!blocking.switched()) return kNotSwitched;
  const uint64_t inactivityMs =
      static_cast<uint64_t>(inactivityTimeout > 1 ? inactivityTimeout : 1) * 1000;
  uint64_t lastDataMs = qv::core::processClockMs();
  while (*received < length) {
    if (abortRequested(&transport)) return kTransportReadFailed;
    const uint64_t missing = length - *received;
    const ssize_t got =
        ::recv(transport.socket, buffer + *received,
               missing < static_cast<uint64_t>(SSIZE_MAX) ? missing : SSIZE_MAX, MSG_WAITALL);
    const Received outcome = classify(got);
    if (outcome == Received::Lost) return kTransportReadFailed;
    if (outcome == Received::Bytes) {
      captureData(transport, false, buffer + *received, static_cast<uint64_t>(got));
      *received += static_cast<uint64_t>(got);
      lastDataMs = qv::core::processClockMs();
    } else if (outcome == Received::Empty) {
      // A wait without data.
      if (abortRequested(&transport)) return kTransportReadFailed;
      if (inactivityTimeout >= 0 && qv::core::processClockMs() - lastDataMs >= inactivityMs) {
        QVlog_Function("TL_Read", QV_LOG_T7, "Network is too slow.  Inactivity timeout occurred.");
        return kTransportReadFailed;
      }
    }
  }
  // The PDU after this one has probably begun to arrive meanwhile.
  transport.moreLikelyWaiting = true;
  return kTransportOk;
}

// Hands over the read-ahead first.  The socket is tried before any wait when
// the read-ahead gave part of the read or more probably waits there;
// otherwise (the last receive drained the socket) the read waits first,
// which saves a receive that would find nothing.
int readPlain(TCPObj& transport, uint8_t* buffer, uint64_t length, uint64_t* received,
              int firstTimeout, int inactivityTimeout) {
  // As the wait would: an abort or a passed deadline ends the read unread.
  if (abortRequested(&transport) || deadlinePassed(transport)) return kTransportReadTimeout;
  takePrefetched(transport, buffer, length, received);
  if (*received == length) return kTransportOk;
  takeReadAhead(transport, buffer, length, received);
  if (*received == 0 && !transport.moreLikelyWaiting) {
    const int status = waitForFirstByte(transport, firstTimeout);
    if (status != kTransportOk) return status;
  }
  while (*received < length) {
    const ssize_t got = receiveWithReadAhead(transport, buffer + *received, length - *received);
    const Received outcome = classify(got);
    if (outcome == Received::Lost) return kTransportReadFailed;
    if (outcome == Received::Again) continue;
    if (outcome == Received::Bytes) {
      *received += static_cast<uint64_t>(got);
    } else if (*received == 0) {
      transport.moreLikelyWaiting = false;
      const int status = waitForFirstByte(transport, firstTimeout);
      if (status != kTransportOk) return status;
      continue;
    } else {
      if (length - *received >= kLongRestBytes && inactivityTimeout != 0 &&
          transport.readDeadlineMs == 0) {
        const int status =
            receiveRestBlocking(transport, buffer, length, received, inactivityTimeout);
        if (status != kNotSwitched) return status;
      }
      const int more =
          WaitForSocketEvent(transport.socket, inactivityTimeout, WaitDirection::Read, &transport);
      if (more == 0) {
        if (!abortRequested(&transport)) {
          QVlog_Function("TL_Read", QV_LOG_T7,
                         "Network is too slow.  Inactivity timeout occurred.");
        }
        return kTransportReadFailed;
      }
      if (more < 0) {
        const int error = lastSocketError();
        QVlog_Function("TL_Read", QV_LOG_T7, "Network error while reading message: (%d)%s", error,
                       QVI_ErrorText(error));
        return kTransportReadFailed;
      }
    }
    if (abortRequested(&transport)) return kTransportReadFailed;
  }
  return kTransportOk;
}

int writeSecure(const char* callerName, TCPObj& transport, const uint8_t* data, uint64_t length,
                int timeoutSeconds) {
  const SecureSocketFunctions& secure = *transport.secureFunctions;
  SliceBudget budget(timeoutSeconds);
  uint64_t sent = 0;
  while (sent < length) {
    if (abortRequested(&transport)) {
      QVlog_Function(callerName, QV_LOG_INFO, "Timeout in TL_Write()");
      return kTransportWaitFailed;
    }
    const uint64_t block = length - sent < kSecureBlock ? length - sent : kSecureBlock;
    const uint64_t sliceStart = qv::core::processClockMs();
    uint32_t count = 0;
    const int result = secure.SS_Write(transport.secureHandle, transport.secureContext, data + sent,
                                       static_cast<uint32_t>(block), &count, kSecureSliceSeconds);
    if (result == 0) {
      captureData(transport, true, data + sent, block);
      sent += block;
      transport.sentAny = true;
      continue;
    }
    if (result != kSecureTimedOut) {
      QVlog_Function(callerName, QV_LOG_ERROR, "TCP init error, SS_Write() failure");
      return kTransportWaitFailed;
    }
    const uint64_t partial = count < block ? count : block;
    captureData(transport, true, data + sent, partial);
    sent += partial;
    if (partial > 0) transport.sentAny = true;
    if (partial > 0) continue;
    finishSecureSlice(transport, POLLOUT, sliceStart, kSecureSliceSeconds);
    if (!budget.use()) {
      QVlog_Function(callerName, QV_LOG_ERROR, "TCP init error, timeout in SS_Write()");
      return kTransportWaitFailed;
    }
  }
  return kTransportOk;
}

// Up to two pieces of one plain write; what remains of them after `sent`
// bytes, as iovecs.  The count of iovecs.
int remainingParts(const uint8_t* const data[2], const uint64_t length[2], uint64_t sent,
                   iovec parts[2]) {
  int count = 0;
  for (int i = 0; i < 2; ++i) {
    if (sent >= length[i]) {
      sent -= length[i];
      continue;
    }
    const uint64_t left = length[i] - sent;
    parts[count].iov_base = const_cast<uint8_t*>(data[i] + sent);
    parts[count].iov_len = static_cast<std::size_t>(left < kSecureBlock ? left : kSecureBlock);
    ++count;
    sent = 0;
  }
  return count;
}

// Captures the `done` bytes written after the first `sent` of the pieces.
void captureWritten(TCPObj& transport, const uint8_t* const data[2], const uint64_t length[2],
                    uint64_t sent, uint64_t done) {
  for (int i = 0; i < 2 && done > 0; ++i) {
    if (sent >= length[i]) {
      sent -= length[i];
      continue;
    }
    const uint64_t take = length[i] - sent < done ? length[i] - sent : done;
    captureData(transport, true, data[i] + sent, take);
    done -= take;
    sent = 0;
  }
}

int writePlain(const char* callerName, TCPObj& transport, const uint8_t* const data[2],
               const uint64_t length[2], int timeoutSeconds) {
  const uint64_t total = length[0] + length[1];
  uint64_t sent = 0;
  while (sent < total) {
    if (abortRequested(&transport)) return kTransportWaitFailed;
    iovec parts[2];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(remainingParts(data, length, sent, parts));
    const ssize_t done = ::sendmsg(transport.socket, &message, MSG_NOSIGNAL);
    if (done > 0) {
      captureWritten(transport, data, length, sent, static_cast<uint64_t>(done));
      sent += static_cast<uint64_t>(done);
      transport.sentAny = true;
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = lastSocketError();
      QVlog_Function(callerName, QV_LOG_ERROR, "Error in TL_Write: (%d)%s", error,
                     QVI_ErrorText(error));
      return kTransportSendFailed;
    }
    const int ready =
        WaitForSocketEvent(transport.socket, timeoutSeconds, WaitDirection::Write, &transport);
    if (ready == 0) {
      // An abort another thread asked for is no failure of the write.
      QVlog_Function(callerName, abortRequested(&transport) ? QV_LOG_INFO : QV_LOG_ERROR,
                     "Timeout in TL_Write()");
      return kTransportWaitFailed;
    }
    if (ready < 0) {
      const int error = lastSocketError();
      QVlog_Function(callerName, QV_LOG_ERROR, "Select error in TL_Write: (%d)%s", error,
                     QVI_ErrorText(error));
      return kTransportWaitFailed;
    }
  }
  return kTransportOk;
}

// How long a hard close waits for the peer to close its side once ours is
// shut down.
constexpr int kCloseDrainMs = 1000;

// A hard close (SO_LINGER 0) resets the connection, and a reset may discard
// the last PDU still on its way or unread at the peer.  So the write side is
// shut down first (the peer reads everything, then the end), and what the
// peer still sends is read and dropped until it closes too, for a moment
// at most: a close after both ends have closed sends no reset.  Nothing to
// protect when nothing was ever sent.
void drainBeforeHardClose(TCPObj& transport) {
  if (!transport.sentAny || ::shutdown(transport.socket, SHUT_WR) != 0) return;
  const uint64_t until = qv::core::processClockMs() + kCloseDrainMs;
  uint8_t scratch[4096];
  for (;;) {
    const ssize_t got = ::recv(transport.socket, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got == 0) return;  // the peer has closed
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    if (got > 0) continue;
    const uint64_t now = qv::core::processClockMs();
    if (now >= until) return;
    pollfd watched{transport.socket, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(until - now)) < 0 && errno != EINTR) return;
  }
}

// Takes in and drops, without waiting, what the peer sent that was never
// read (at most what had arrived when it began): a close that leaves
// unread bytes behind resets the connection.
void dropUnread(TCPObj& transport) {
  int waiting = 0;
  if (::ioctl(transport.socket, FIONREAD, &waiting) != 0) return;
  uint8_t scratch[4096];
  while (waiting > 0) {
    const ssize_t got = ::recv(transport.socket, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    waiting -= static_cast<int>(got);
  }
}

// The close of a connection another thread's abort stopped: nothing waits
// (the peer may read nothing and never close).  The write side is shut down
// first, so that the A-ABORT just sent is followed by the end of the stream
// and no reset overtakes it; with unread bytes dropped, a graceful close
// sends none.  A socket with no room left (the peer stopped reading) is
// reset at once instead, so that the system does not keep its queue for a
// peer that never takes it.  Room is asked before the shutdown, after which
// a socket always reports room.
void prepareCloseWithoutWaiting(TCPObj& transport) {
  const bool noRoom = WaitForSocketEvent(transport.socket, 0, WaitDirection::Write, nullptr) == 0;
  (void)::shutdown(transport.socket, SHUT_WR);
  dropUnread(transport);
  if (qv::core::boolSetting(BoolSetting::HARD_CLOSE_TCP_IP_CONNECTION) || !noRoom) return;
  linger reset{};
  reset.l_onoff = 1;
  reset.l_linger = 0;
  (void)setsockopt(transport.socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

int TL_Read(TCPObj* transport, void* buffer, uint64_t length, uint64_t* received, int firstTimeout,
            int inactivityTimeout) {
  *received = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (transport->secureFunctions != nullptr) {
    return readSecure(*transport, bytes, length, received, firstTimeout, inactivityTimeout);
  }
  return readPlain(*transport, bytes, length, received, firstTimeout, inactivityTimeout);
}

int TL_Write(const char* callerName, TCPObj* transport, const void* data, uint64_t length,
             int timeoutSeconds) {
  return TL_Write_Pair(callerName, transport, data, length, nullptr, 0, timeoutSeconds);
}

int TL_Write_Pair(const char* callerName, TCPObj* transport, const void* first,
                  uint64_t firstLength, const void* second, uint64_t secondLength,
                  int timeoutSeconds) {
  if (timeoutSeconds <= 0) timeoutSeconds = 15;
  const uint8_t* const data[2] = {static_cast<const uint8_t*>(first),
                                  static_cast<const uint8_t*>(second)};
  const uint64_t length[2] = {firstLength, secondLength};
  if (transport->secureFunctions == nullptr) {
    return writePlain(callerName, *transport, data, length, timeoutSeconds);
  }
  for (int i = 0; i < 2; ++i) {
    if (length[i] == 0) continue;
    const int status = writeSecure(callerName, *transport, data[i], length[i], timeoutSeconds);
    if (status != kTransportOk) return status;
  }
  return kTransportOk;
}

int TL_Write_At_Once(const char* callerName, TCPObj* transport, const void* data, uint64_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (transport->secureFunctions != nullptr) {
    uint32_t count = 0;
    const int result =
        transport->secureFunctions->SS_Write(transport->secureHandle, transport->secureContext,
                                             bytes, static_cast<uint32_t>(length), &count, 0);
    if (result != 0) {
      QVlog_Function(callerName, QV_LOG_INFO, "Write without waiting ended: SS_Write() result %d",
                     result);
      return kTransportWaitFailed;
    }
    captureData(*transport, true, bytes, length);
    transport->sentAny = true;
    return kTransportOk;
  }
  uint64_t sent = 0;
  while (sent < length) {
    const ssize_t done =
        ::send(transport->socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done > 0) {
      captureData(*transport, true, bytes + sent, static_cast<uint64_t>(done));
      sent += static_cast<uint64_t>(done);
      transport->sentAny = true;
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    QVlog_Function(callerName, QV_LOG_INFO, "Write without waiting ended after %lu of %lu bytes",
                   static_cast<unsigned long>(sent), static_cast<unsigned long>(length));
    return done < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? kTransportSendFailed
                                                               : kTransportWaitFailed;
  }
  return kTransportOk;
}

int64_t TL_Receive_Now(TCPObj* transport, void* buffer, uint64_t length) {
  for (;;) {
    const ssize_t got =
        ::recv(transport->socket, buffer,
               length < static_cast<uint64_t>(SSIZE_MAX) ? length : SSIZE_MAX, MSG_DONTWAIT);
    if (got > 0) {
      captureData(*transport, false, buffer, static_cast<uint64_t>(got));
      return got;
    }
    if (got == 0) return -1;  // the peer closed
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

void TL_Drop_Prefetched(TCPObj* transport) {
  if (transport->prefetched == nullptr) return;
  explicit_bzero(transport->prefetched, transport->prefetchedLength);
  QVI_Free(transport->prefetched);
  transport->prefetched = nullptr;
  transport->prefetchedLength = transport->prefetchedStart = 0;
}

void TL_Push(TCPObj* transport) {
  if (transport == nullptr || transport->socket == kNoSocket) return;
  if (transport->noDelay == NoDelayState::Unknown) {
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    if (getsockopt(transport->socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0) return;
    transport->noDelay = noDelay != 0 ? NoDelayState::On : NoDelayState::Off;
  }
  if (transport->noDelay == NoDelayState::On) return;
  // Turning TCP_NODELAY on sends every pending segment at once.
  const int on = 1;
  const int off = 0;
  if (setsockopt(transport->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
      setsockopt(transport->socket, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off) != 0) {
    transport->noDelay = NoDelayState::On;  // it stayed on
  }
}

void TL_Close_Transport(TCPObj* transport) {
  if (transport == nullptr) return;
  if (transport->socket != kNoSocket) {
    captureClose(*transport);
    if (transport->secureFunctions != nullptr && transport->secureFunctions->SS_Close != nullptr) {
      transport->secureFunctions->SS_Close(transport->secureHandle, transport->secureContext);
    }
    if (abortRequested(transport)) {
      prepareCloseWithoutWaiting(*transport);
    } else if (qv::core::boolSetting(BoolSetting::HARD_CLOSE_TCP_IP_CONNECTION)) {
      drainBeforeHardClose(*transport);
    } else {
      // A graceful close, unless the socket cannot take more data within a
      // second: then a reset, so that close does not leave unsent bytes behind.
      const int ready = WaitForSocketEvent(transport->socket, 1, WaitDirection::Write, nullptr);
      if (ready == 0) {
        linger reset{};
        reset.l_onoff = 1;
        reset.l_linger = 0;
        if (setsockopt(transport->socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
          const int error = lastSocketError();
          QVlog_Function("TL_Close_Transport", QV_LOG_WARNING,
                         "Set linger option on socket to force reset failed: (%d)%s", error,
                         QVI_ErrorText(error));
        }
      }
    }
    if (::close(transport->socket) != 0) {
      const int error = lastSocketError();
      QVlog_Function("TL_Close_Transport", QV_LOG_ERROR, "closesocket failed: errno=%d (%s)", error,
                     QVI_ErrorText(error));
    }
    transport->socket = kNoSocket;
  }
  TL_freeTCPObj(transport);
}

int TL_getSocket(const TCPObj* transport, int* socket) {
  *socket = transport->socket;
  return kTransportOk;
}

const char* TL_getRemoteHostName(const TCPObj* transport) {
  return transport->remoteHostName;
}

const char* TL_getRemoteAddress(const TCPObj* transport) {
  return transport->remoteAddress;
}

void TL_getLocalHostName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  if (gethostname(buffer, static_cast<std::size_t>(size)) != 0) {
    std::strncpy(buffer, "localhost", static_cast<std::size_t>(size));
  }
  buffer[size - 1] = '\0';
}

void TL_closeSocket(int* socket) {
  if (*socket == kNoSocket) return;
  ::close(*socket);
  *socket = kNoSocket;
}
