// How every program, build tool and utility alike, ends: its exit status
// counts what it wrote to standard output.  A write that failed (a full
// disk, a closed file) turns success into failure, said on standard error
// with the system's reason, since the output the user asked for is not
// there.  And how every program names a file it cannot use: one line on
// standard error, "<program>: <file>: <reason>".  Header only: the build
// tools share no code with the library.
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

// "<program>: <file>: <reason>" on standard error, after what standard
// output holds so far.
inline void reportFileError(const char* program, const char* file, const char* reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", program, file, reason);
}
inline void reportFileError(const char* program, const char* file, int error) {
  reportFileError(program, file, std::strerror(error != 0 ? error : EIO));
}

// For the build tools, whose only options are --help and --version: names
// the first other argument that begins with "-" ("-" alone is a name) and
// answers true.  A file of such a name is given as "./-name".
inline bool reportUnknownOption(const char* program, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: unknown option '%s'\n", program, argv[i]);
      return true;
    }
  }
  return false;
}

// 0 when `path` opens for reading and is no folder, else the reason.
inline int inputFileError(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  char byte = 0;
  errno = 0;
  const bool readable = std::fread(&byte, 1, 1, file) == 1 || std::feof(file);
  const int error = readable ? 0 : errno != 0 ? errno : EIO;
  std::fclose(file);
  return error;
}

}  // namespace qv::programs
