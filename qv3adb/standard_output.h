// How every program, build tool and utility alike, ends: its exit status
// counts what it wrote to standard output.  A write that failed (a full
// disk, a closed file) turns success into failure, said on standard error
// with the system's reason, since the output the user asked for is not
// there.  Header only: the build tools share no code with the library.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv::programs {

// `status` once standard output is flushed: 1 when anything written to it
// was lost.
inline int exitStatusAfterOutput(const char* program, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               std::strerror(error != 0 ? error : EIO));
  return 1;
}

}  // namespace qv::programs
