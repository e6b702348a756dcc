// The request queue of a listen port: connections accepted for association
// waits, their requests read by one waiting thread at a time (the leader)
// with a poll over all of them, and handed to the waiting threads once each
// needs a thread.  See request_queue.h.
#include "network/request_queue.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/transport.h"
#include "network/upper_layer.h"

using qv::core::IntSetting;
using qv::core::S;

namespace qv::network {

namespace {

constexpr int kSliceMs = 1000;
// Connections accepted in one turn of the poll, so that requests already
// under way are read between bursts of new connections.
constexpr int kAcceptsPerTurn = 64;
// Beyond this many queued connections (requests on their way and refused
// ones awaiting their close) the listen socket is left alone (further
// connections wait in its backlog).
constexpr std::size_t kMaxQueued = 4096;
constexpr uint32_t kHeadBytes = 6;
constexpr uint32_t kFirstBufferBytes = 4096;
constexpr uint8_t kAssociateRequestType = 1;

// A connection whose request is on its way.
struct Pending {
  TCPObj* transport = nullptr;
  bool secure = false;
  RequestBytes request;
};

// A connection that needs its thread.
struct Ready {
  TCPObj* transport;
  bool secure;
};

// A refused connection awaiting its peer's close.
struct Closing {
  TCPObj* transport;
  uint64_t deadlineMs;
};

// What the leader reads and drops of a closing connection in one turn, so
// that a peer sending without pause cannot keep it from the others.
constexpr std::size_t kDropPerTurn = 65536;

uint64_t nowMs() {
  return qv::core::processClockMs();
}

TCPObj* handOver(Pending& pending) {
  TCPObj* transport = pending.transport;
  keepRequestBytes(*transport, pending.request);
  pending.transport = nullptr;
  return transport;
}

void closePending(Pending& pending) {
  dropRequestBytes(pending.request);
  TL_Close_Transport(pending.transport);
  pending.transport = nullptr;
}

// Closes a refused connection: after the peer's close, as any close; when
// its ARTIM passed with the peer still there, with a reset at once (the
// peer has had ARTIM to read our last PDU, and a hard close must not wait
// on the leader's thread).
void closeRefused(Closing& closing, bool peerClosed) {
  if (!peerClosed) closing.transport->sentAny = false;
  TL_Close_Transport(closing.transport);
  closing.transport = nullptr;
}

// Reads and drops what a closing connection sent; true once the peer has
// closed or the connection failed.
bool dropArrived(TCPObj& transport) {
  uint8_t scratch[4096];
  for (std::size_t dropped = 0; dropped < kDropPerTurn; dropped += sizeof scratch) {
    const ssize_t got = ::recv(transport.socket, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
  return false;
}

bool makeRoom(RequestBytes& request) {
  if (request.capacity >= request.need) return true;
  uint64_t capacity = std::max<uint64_t>(kFirstBufferBytes, uint64_t{request.capacity} * 2);
  if (capacity > request.need) capacity = request.need;
  auto* bigger = static_cast<uint8_t*>(QVI_Malloc(capacity));
  if (bigger == nullptr) return false;
  if (request.bytes != nullptr) {
    std::memcpy(bigger, request.bytes, request.have);
    explicit_bzero(request.bytes, request.have);
    QVI_Free(request.bytes);
  }
  request.bytes = bigger;
  request.capacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

bool readRequestBytes(TCPObj& transport, RequestBytes& request) {
  for (;;) {
    if (request.have == request.need) {
      if (request.need > kHeadBytes || request.bytes[0] != kAssociateRequestType) {
        if (request.need > kHeadBytes) transport.readDeadlineMs = 0;
        return true;
      }
      const uint32_t length = (uint32_t{request.bytes[2]} << 24) |
                              (uint32_t{request.bytes[3]} << 16) |
                              (uint32_t{request.bytes[4]} << 8) | request.bytes[5];
      if (length > kMaxAssociatePduLength) return true;  // refused unread
      request.need = kHeadBytes + length;
      // An empty request is whole already: its thread refuses it.
      if (request.have == request.need) return true;
    }
    if (!makeRoom(request)) return true;  // the upper layer reads the rest itself
    const uint32_t room =
        (request.capacity < request.need ? request.capacity : request.need) - request.have;
    const int64_t got = TL_Receive_Now(&transport, request.bytes + request.have, room);
    if (got < 0) return true;
    if (got == 0) return false;
    request.have += static_cast<uint32_t>(got);
  }
}

void keepRequestBytes(TCPObj& transport, RequestBytes& request) {
  if (request.bytes != nullptr && request.have > 0) {
    TL_Drop_Prefetched(&transport);
    transport.prefetched = request.bytes;
    transport.prefetchedLength = request.have;
    transport.prefetchedStart = 0;
  } else {
    QVI_Free(request.bytes);
  }
  request = RequestBytes{};
}

void dropRequestBytes(RequestBytes& request) {
  if (request.bytes != nullptr) {
    explicit_bzero(request.bytes, request.have);
    QVI_Free(request.bytes);
  }
  request = RequestBytes{};
}

class RequestQueue {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  int refs = 1;  // the listen record's, and one per waiting thread
  std::atomic<bool> retired{false};
  bool leading = false;
  std::vector<Pending> pending;     // the leader's alone while `leading`
  std::vector<Closing> closing;     // likewise
  std::vector<Closing> handedBack;  // refused connections not yet taken by a leader
  std::deque<Ready> ready;

  ~RequestQueue() {
    for (Pending& p : pending) closePending(p);
    for (Ready& r : ready) TL_Close_Transport(r.transport);
    for (Closing& c : closing) closeRefused(c, false);
    for (Closing& c : handedBack) closeRefused(c, false);
  }

  // Under the mutex: a ready connection of the caller's kind.
  TCPObj* takeReady(bool secure) {
    for (auto it = ready.begin(); it != ready.end(); ++it) {
      if (it->secure != secure) continue;
      TCPObj* transport = it->transport;
      ready.erase(it);
      return transport;
    }
    return nullptr;
  }

  // Drops one reference; the last deletes the queue.
  static void release(RequestQueue* queue) {
    bool last = false;
    {
      std::lock_guard<std::mutex> guard(queue->mutex);
      last = --queue->refs == 0;
    }
    if (last) delete queue;
  }

  // The leader's turns of the poll, until a connection needs a thread, the
  // queue is retired or `until` passed (after one look at least).  The
  // connections found are returned; the mutex is not held.
  std::vector<Ready> lead(int listenSocket, bool secure, bool endless, uint64_t until) {
    std::vector<Ready> done;
    std::vector<pollfd> watched;
    uint64_t listenPausedUntil = 0;
    bool looked = false;
    for (;;) {
      takeHandedBack();
      const uint64_t now = nowMs();
      for (std::size_t i = 0; i < pending.size();) {
        const uint64_t deadline = pending[i].transport->readDeadlineMs;
        if (deadline != 0 && now >= deadline) {
          finish(i, done);
        } else {
          ++i;
        }
      }
      for (std::size_t i = 0; i < closing.size();) {
        if (now >= closing[i].deadlineMs) {
          endClosing(i, false);
        } else {
          ++i;
        }
      }
      if (!done.empty() || retired.load() || (looked && !endless && now >= until)) return done;
      uint64_t waitMs = kSliceMs;
      if (!endless) waitMs = until > now ? std::min<uint64_t>(waitMs, until - now) : 0;
      for (const Pending& p : pending) {
        const uint64_t deadline = p.transport->readDeadlineMs;
        if (deadline != 0) waitMs = std::min<uint64_t>(waitMs, deadline > now ? deadline - now : 0);
      }
      for (const Closing& c : closing) waitMs = std::min<uint64_t>(waitMs, c.deadlineMs - now);
      watched.clear();
      const bool listening = listenSocket != kNoSocket && now >= listenPausedUntil &&
                             pending.size() + closing.size() < kMaxQueued;
      if (listening) watched.push_back({listenSocket, POLLIN, 0});
      for (const Pending& p : pending) watched.push_back({p.transport->socket, POLLIN, 0});
      for (const Closing& c : closing) watched.push_back({c.transport->socket, POLLIN, 0});
      const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(waitMs));
      looked = true;
      if (ready <= 0) continue;
      const std::size_t first = listening ? 1 : 0;
      const std::size_t firstClosing = first + pending.size();
      // Backwards, so that an entry removed leaves the indexes still to come
      // in place.
      for (std::size_t w = watched.size(); w-- > firstClosing;) {
        const std::size_t i = w - firstClosing;
        if (watched[w].revents != 0 && dropArrived(*closing[i].transport)) endClosing(i, true);
      }
      // The connections polled first: those accepted below join the list after.
      for (std::size_t w = firstClosing; w-- > first;) {
        if (watched[w].revents == 0) continue;
        const std::size_t i = w - first;
        if (pending[i].secure || readRequestBytes(*pending[i].transport, pending[i].request)) {
          finish(i, done);
        }
      }
      if (listening && watched[0].revents != 0) {
        if (!acceptWaiting(listenSocket, secure, done)) listenPausedUntil = nowMs() + kSliceMs;
      }
    }
  }

 private:
  // The leader takes the connections handed back since its last turn.
  void takeHandedBack() {
    std::lock_guard<std::mutex> guard(mutex);
    if (handedBack.empty()) return;
    closing.insert(closing.end(), handedBack.begin(), handedBack.end());
    handedBack.clear();
  }

  void endClosing(std::size_t i, bool peerClosed) {
    closeRefused(closing[i], peerClosed);
    closing[i] = closing.back();
    closing.pop_back();
  }

  void finish(std::size_t i, std::vector<Ready>& done) {
    done.push_back({handOver(pending[i]), pending[i].secure});
    pending[i] = pending.back();
    pending.pop_back();
  }

  // Accepts what waits on the listen socket; each new connection's request
  // is read at once as far as it has come.  false after an accept error
  // (the socket then rests a slice: a full descriptor table would
  // otherwise keep it readable).
  bool acceptWaiting(int listenSocket, bool secure, std::vector<Ready>& done) {
    const int artim = qv::core::intSetting(IntSetting::ARTIM_TIMEOUT);
    for (int n = 0; n < kAcceptsPerTurn && pending.size() + closing.size() < kMaxQueued; ++n) {
      TCPObj* transport = nullptr;
      const int accepted = TL_Accept_Pending(listenSocket, &transport);
      if (accepted == kTransportNothingArrived) return true;
      if (accepted != kTransportOk) return false;
      // The whole request must arrive within ARTIM of the connection.
      transport->acceptedMs = nowMs();
      transport->readDeadlineMs =
          transport->acceptedMs + static_cast<uint64_t>(artim > 0 ? artim : 0) * 1000 + 1;
      Pending fresh;
      fresh.transport = transport;
      fresh.secure = secure;
      pending.push_back(fresh);
      if (!secure && readRequestBytes(*transport, pending.back().request)) {
        finish(pending.size() - 1, done);
      }
    }
    return true;
  }
};

RequestQueue* newRequestQueue() {
  return new (std::nothrow) RequestQueue;
}

void retireRequestQueue(RequestQueue* queue) {
  queue->retired = true;
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->changed.notify_all();
  }
  RequestQueue::release(queue);
}

void releaseRequestQueue(RequestQueue* queue) {
  RequestQueue::release(queue);
}

bool queueAwaitsClose(const TCPObj& transport) {
  return transport.closer != nullptr && transport.secureFunctions == nullptr &&
         transport.socket != kNoSocket;
}

void awaitCloseInQueue(TCPObj* transport, uint64_t deadlineMs) {
  RequestQueue* queue = transport->closer;
  transport->closer = nullptr;
  TL_Drop_Prefetched(transport);
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    if (!queue->retired.load()) {
      try {
        queue->handedBack.push_back({transport, deadlineMs});
        taken = true;
      } catch (const std::bad_alloc&) {
        // Closed at once below.
      }
    }
  }
  RequestQueue::release(queue);
  if (!taken) TL_Close_Transport(transport);
}

}  // namespace qv::network

using qv::network::RequestQueue;

namespace {

// The listen record's queue with a reference for the caller, and the
// socket it listens on; the record may go meanwhile, the queue stays.
int acquireQueue(int port, const char* address, RequestQueue** queue, int* listenSocket) {
  qv::core::LockGuard guard(S.ListenPortListSemaphore);
  ListenPortObj* record = nullptr;
  const int opened = TL_Open_Listen_Port(port, address, &record);
  if (opened == qv::network::kTransportNoMemory) return opened;
  if (opened != qv::network::kTransportOk) return qv::network::kTransportSetupFailed;
  if (record->requests == nullptr) record->requests = qv::network::newRequestQueue();
  if (record->requests == nullptr) return qv::network::kTransportNoMemory;
  *queue = record->requests;
  *listenSocket = record->socket;
  std::lock_guard<std::mutex> queueGuard((*queue)->mutex);
  ++(*queue)->refs;
  return qv::network::kTransportOk;
}

}  // namespace

int TL_Wait_For_Request(int port, const char* address, int timeoutSeconds, bool secure,
                        TCPObj** out) {
  using namespace qv::network;
  *out = nullptr;
  RequestQueue* queue = nullptr;
  int listenSocket = kNoSocket;
  const int acquired = acquireQueue(port, address, &queue, &listenSocket);
  if (acquired != kTransportOk) return acquired;
  const bool endless = timeoutSeconds < 0;
  const uint64_t until = qv::core::processClockMs() +
                         static_cast<uint64_t>(timeoutSeconds > 0 ? timeoutSeconds : 0) * 1000;
  TCPObj* taken = nullptr;
  {
    std::unique_lock<std::mutex> lock(queue->mutex);
    bool looked = false;
    for (;;) {
      taken = queue->takeReady(secure);
      if (taken != nullptr) {
        // The queue takes it back for the wait for its close, should its
        // request be refused.
        if (!secure) {
          ++queue->refs;
          taken->closer = queue;
        }
        break;
      }
      if (queue->retired.load()) break;
      const uint64_t now = qv::core::processClockMs();
      if (looked && !endless && now >= until) break;
      if (!queue->leading) {
        queue->leading = true;
        lock.unlock();
        std::vector<Ready> done = queue->lead(listenSocket, secure, endless, until);
        lock.lock();
        for (const Ready& r : done) queue->ready.push_back(r);
        queue->leading = false;
        queue->changed.notify_all();
        looked = true;
        continue;
      }
      // Another thread leads: this one waits for a connection or the lead.
      if (endless) {
        queue->changed.wait(lock);
      } else if (now < until) {
        queue->changed.wait_for(lock, std::chrono::milliseconds(until - now));
      } else {
        looked = true;
      }
    }
  }
  RequestQueue::release(queue);
  if (taken == nullptr) return kTransportNothingArrived;
  const int named = TL_Name_Peer(taken);
  if (named != kTransportOk) {
    TL_Close_Transport(taken);
    return named;
  }
  *out = taken;
  return kTransportOk;
}
