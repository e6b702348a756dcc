// A connected pair of plain loopback sockets for the network benchmarks'
// bare baselines: socket buffers (0: the system's sizing) set before listen
// and connect, and TCP_NODELAY on both ends when asked.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace qv::bench
