// A connected pair of plain loopback sockets for the network benchmarks'
// bare baselines: socket buffers (0: the system's sizing) set before listen
// and connect, and TCP_NODELAY on both ends when asked; the bare one-byte
// ping-pong over such a pair that round trips are measured against; and the
// same exchange as a transport with bounded, abortable waits must make it
// (non-blocking sockets, a poll before each receive), the floor below which
// such a transport cannot go.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::bench {

inline std::pair<int, int> loopbackPair(int buffers, bool noDelay) {
  auto configure = [&](int s) {
    if (buffers > 0) {
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
    }
  };
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  configure(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  configure(client);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  const int on = noDelay ? 1 : 0;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return {client, server};
}

// A byte sent and echoed back: an echo thread on the server end answers
// each byte until the client end is shut down.
class BarePingPong {
 public:
  explicit BarePingPong(bool noDelay) {
    std::tie(client_, server_) = loopbackPair(0, noDelay);
    echo_ = std::thread([server = server_] {
      char byte;
      while (recv(server, &byte, 1, 0) == 1) send(server, &byte, 1, MSG_NOSIGNAL);
    });
  }
  BarePingPong(const BarePingPong&) = delete;
  BarePingPong& operator=(const BarePingPong&) = delete;
  ~BarePingPong() {
    shutdown(client_, SHUT_RDWR);
    close(client_);
    echo_.join();
    close(server_);
  }
  bool trip() {
    char byte = 1;
    return send(client_, &byte, 1, MSG_NOSIGNAL) == 1 && recv(client_, &byte, 1, 0) == 1;
  }

 private:
  int client_ = -1;
  int server_ = -1;
  std::thread echo_;
};

// Non-blocking mode, as the library's transport keeps its sockets.
inline void setNonBlocking(int socket) {
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

// Waits for one direction on a non-blocking socket: true when ready.
inline bool waitFor(int socket, short events) {
  pollfd watched{socket, events, 0};
  return poll(&watched, 1, 10000) == 1;
}

// Receives exactly `length` bytes from a non-blocking socket: a poll
// first, then receives, polling again only when one finds nothing.
// `pieces` 2 receives a 6-byte head first and then the rest.
inline bool receiveWaiting(int socket, char* buffer, std::size_t length, int pieces) {
  const std::size_t head = pieces == 2 && length > 6 ? 6 : length;
  if (!waitFor(socket, POLLIN)) return false;
  for (std::size_t got = 0; got < length;) {
    const std::size_t end = got < head ? head : length;
    const ssize_t n = recv(socket, buffer + got, end - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EAGAIN || !waitFor(socket, POLLIN)) {
      return false;
    }
  }
  return true;
}

// A message of `length` bytes sent and echoed back over non-blocking
// sockets, each receive after a poll: what any transport that waits in
// bounded, abortable slices pays per message.  `pieces` 2 receives a 6-byte
// head first and then the rest, as a reader that never takes in a message
// past its end must when nothing tells it the length beforehand.
class WaitingPingPong {
 public:
  WaitingPingPong(bool noDelay, std::size_t length, int pieces)
      : length_(length), pieces_(pieces), out_(length, 1), in_(length) {
    std::tie(client_, server_) = loopbackPair(0, noDelay);
    setNonBlocking(client_);
    setNonBlocking(server_);
    echo_ = std::thread([this] {
      std::vector<char> message(length_);
      while (receiveWaiting(server_, message.data(), length_, pieces_) &&
             send(server_, message.data(), length_, MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(length_)) {
      }
    });
  }
  WaitingPingPong(const WaitingPingPong&) = delete;
  WaitingPingPong& operator=(const WaitingPingPong&) = delete;
  ~WaitingPingPong() {
    shutdown(client_, SHUT_RDWR);
    close(client_);
    echo_.join();
    close(server_);
  }
  bool trip() {
    return send(client_, out_.data(), length_, MSG_NOSIGNAL) == static_cast<ssize_t>(length_) &&
           receiveWaiting(client_, in_.data(), length_, pieces_);
  }

 private:
  std::size_t length_;
  int pieces_;
  std::vector<char> out_, in_;
  int client_ = -1;
  int server_ = -1;
  std::thread echo_;
};

// Sends `total` bytes in blocks of `block` over a non-blocking socket,
// waiting for room in a poll whenever a send comes back short.
inline void sendWaiting(int socket, const uint8_t* block, std::size_t size, uint64_t total) {
  for (uint64_t sent = 0; sent < total; sent += size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = send(socket, block + done, size - done, MSG_NOSIGNAL);
      if (n > 0) done += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) return;
      if (done < size && !waitFor(socket, POLLOUT)) return;
    }
  }
}

// Receives `total` bytes into a block of `size` over a non-blocking socket,
// waiting in a poll whenever a receive comes back short.
inline void receiveWaitingStream(int socket, uint8_t* block, std::size_t size, uint64_t total) {
  for (uint64_t got = 0; got < total;) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = recv(socket, block + done, size - done, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return;
      if (n > 0) done += static_cast<std::size_t>(n);
      if (done < size && !waitFor(socket, POLLIN)) return;
    }
    got += size;
  }
}

}  // namespace qv::bench
