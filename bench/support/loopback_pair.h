// A connected pair of plain loopback sockets for the network benchmarks'
// bare baselines: socket buffers (0: the system's sizing) set before listen
// and connect, and TCP_NODELAY on both ends when asked; and the bare
// one-byte ping-pong over such a pair that round trips are measured against.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <tuple>
#include <utility>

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

}  // namespace qv::bench
