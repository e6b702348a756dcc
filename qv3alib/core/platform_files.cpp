// File streams with 64-bit positions, and the existence test.
//
// A handle is the address of the caller's FILE* variable, so that closing can
// clear it.  Linux has no share modes: a file open here stays open to other
// openers, as the library expects.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/platform.h"

namespace {

// An fopen mode is a handful of letters; anything longer is refused.
constexpr std::size_t kLongestMode = 15;

std::FILE* streamOf(std::FILE** handle) {
  if (handle == nullptr || *handle == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return *handle;
}

int openStream(std::FILE** stream, const char* path, const char* mode) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  *stream = nullptr;
  if (path == nullptr || mode == nullptr || std::strlen(mode) > kLongestMode) {
    errno = EINVAL;
    return -1;
  }
  // 'e': close-on-exec, so that programs the application starts do not
  // inherit the library's descriptors.
  std::string closeOnExecMode(mode);
  if (closeOnExecMode.find('e') == std::string::npos) closeOnExecMode.push_back('e');
  *stream = std::fopen(path, closeOnExecMode.c_str());
  return *stream == nullptr ? -1 : 0;
}

}  // namespace

int QVI_FileOpen(std::FILE** stream, const char* path, const char* mode) {
  return openStream(stream, path, mode);
}

int QVI_FileOpenWide(std::FILE** stream, const wchar_t* path, const wchar_t* mode) {
  if (stream != nullptr) *stream = nullptr;
  std::string narrowPath;
  char narrowMode[kLongestMode + 1];
  if (path == nullptr || mode == nullptr || !qv::core::wideToUtf8(path, narrowPath) ||
      !QVI_WideToNarrow(mode, narrowMode, sizeof narrowMode) ||
      std::strchr(narrowMode, '?') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  return openStream(stream, narrowPath.c_str(), narrowMode);
}

int QVI_FileClose(std::FILE** stream) {
  std::FILE* file = streamOf(stream);
  if (file == nullptr) return EOF;
  *stream = nullptr;
  return std::fclose(file);
}

int QVI_FileIsOpen(std::FILE** stream) {
  return stream != nullptr && *stream != nullptr ? 1 : 0;
}

int QVI_FileEof(std::FILE** stream) {
  std::FILE* file = streamOf(stream);
  return file == nullptr ? 1 : std::feof(file);
}

int QVI_FileFlush(std::FILE** stream) {
  std::FILE* file = streamOf(stream);
  return file == nullptr ? EOF : std::fflush(file);
}

int64_t QVI_FileTell(std::FILE** stream) {
  std::FILE* file = streamOf(stream);
  if (file == nullptr) return -1;
  static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");
  return static_cast<int64_t>(ftello(file));
}

int QVI_FileSeek(std::FILE** stream, int64_t offset, int origin) {
  std::FILE* file = streamOf(stream);
  if (file == nullptr) return -1;
  return fseeko(file, static_cast<off_t>(offset), origin);
}

std::size_t QVI_FileRead(std::FILE** stream, void* buffer, std::size_t elementSize,
                         std::size_t count) {
  std::FILE* file = streamOf(stream);
  if (file == nullptr) return 0;
  return std::fread(buffer, elementSize, count, file);
}

std::size_t QVI_FileWrite(std::FILE** stream, const void* buffer, std::size_t elementSize,
                          std::size_t count) {
  std::FILE* file = streamOf(stream);
  if (file == nullptr) return 0;
  return std::fwrite(buffer, elementSize, count, file);
}

int QVI_FileExists(const char* path) {
  if (path == nullptr) return 0;
  struct stat info {};
  return stat(path, &info) == 0 ? 1 : 0;
}
