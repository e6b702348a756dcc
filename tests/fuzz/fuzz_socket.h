// The fuzz targets of the network read their input through a socket pair:
// the input is written into one end, which is then shut for writing, and
// the library reads the other end as it would a peer's connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qv::fuzz {

inline void writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A socket pair whose ends[0] delivers `size` bytes and then the end of
// the stream; ends[1] is the caller's to close.
inline void socketWithInput(const uint8_t* data, std::size_t size, int ends[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  const int buffer = 1 << 20;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  writeAll(ends[1], data, size);
  ::shutdown(ends[1], SHUT_WR);
}

}  // namespace qv::fuzz
