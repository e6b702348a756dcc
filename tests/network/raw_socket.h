// Plain POSIX sockets for the other end of transport tests: a loopback
// listener and blocking client connections, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// Owns one socket descriptor. A move hands the descriptor over and leaves the source at -1, so
// only one object ever closes it. Because a move constructor is declared, copying is implicitly
// deleted.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : fd_(fd) {}
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Closes any descriptor this object already holds before taking the other's, so assigning over a
  // live socket does not leak it.
  RawSocket& operator=(RawSocket&& other) noexcept {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  ~RawSocket() { close(); }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing. The caller becomes responsible for closing the returned
  // descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of a FIN.
  void reset() {
    // Linger on with a zero interval makes the close below discard any unsent data and send a
    // reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  // Connects to the given port on 127.0.0.1. If the connect fails, the returned object is invalid
  // (fd -1), so callers must test valid(). The port is cast to 16 bits, so for example 65537
  // becomes 1.
  static RawSocket connectTo(int port) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) s.close();
    return s;
  }

  // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL stops a closed peer from
  // raising SIGPIPE. An error or a zero return gives false, and part of the data may already have
  // been sent.
  bool sendAll(const std::vector<uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until `count` bytes, the end of the stream or `timeoutMs`; the
  // bytes read.  *ending: 0 enough bytes, 1 closed (FIN), 2 reset, 3 time-out.
  std::vector<uint8_t> receive(std::size_t count, int timeoutMs, int* ending = nullptr) {
    std::vector<uint8_t> out;
    // Starts as time-out, so a poll that times out or fails leaves the ending at 3.
    int end = 3;
    while (out.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      // Each wait gets the full timeoutMs, so when data arrives in pieces the total time can
      // exceed it.
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      uint8_t buffer[65536];
      // Asks for no more than is still missing, capped at the buffer size. For example, count
      // 100000 with nothing read asks for 65536 first and then 34464.
      const std::size_t want =
          count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
      const ssize_t n = ::recv(fd_, buffer, want, 0);
      if (n == 0) {
        end = 1;
        break;
      }
      if (n < 0) {
        // Any recv error other than ECONNRESET is reported as a time-out.
        end = errno == ECONNRESET ? 2 : 3;
        break;
      }
      out.insert(out.end(), buffer, buffer + n);
    }
    // Reaching count overrides any earlier ending. With count 0 the loop never runs and the ending
    // is 0.
    if (out.size() >= count) end = 0;
    if (ending != nullptr) *ending = end;
    return out;
  }

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // Binds to loopback with port zero, so the kernel picks a free port, which getsockname then
  // reads back. If bind, listen (backlog 8) or getsockname fails, port_ stays -1.
  LoopbackListener() {
    socket_ = RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(socket_.fd(), 8) == 0 &&
        ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  int port() const { return port_; }
  int fd() const { return socket_.fd(); }
  std::string portText() const { return std::to_string(port_); }
  // Waits up to timeoutMs for a pending connection. On time-out or a poll error it returns an
  // invalid socket, and it also returns one if accept4 fails.
  RawSocket accept(int timeoutMs = 5000) {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return RawSocket();
    return RawSocket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  RawSocket socket_;
  int port_ = -1;
};

}  // namespace qv::test
