// How the build tools write their output files: into a temporary file in the
// same folder, flushed to disk and renamed over the output once complete.
// A process that has the old file open or mapped (the library maps the
// dictionary file) keeps reading the old file whole, a reader that opens
// the output later finds either the old file or the new one, never a part,
// and a run that fails leaves the old file as it was and no temporary file
// behind.  A target that exists and is no regular file (a device such as
// /dev/stdout or /dev/null, a pipe) is written directly: it cannot be
// replaced, and renaming over it would put a file in its place.  The tools
// share no code with the library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::dictionary_tools {

class ReplacementFile {
 public:
  enum class Commit { Done, WriteFailed, RenameFailed };

  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Also at std::exit, for an object of static storage duration.
  ~ReplacementFile() { discard(); }

  // Opens a temporary file beside `target` for writing, with the mode the
  // target has (or a new file would get).  False, with errno set, when it
  // cannot be made or the target is a folder.
  // A target that is a symbolic link keeps it: the file it names is
  // replaced.
  bool open(const std::string& linkOrTarget, const char* mode = "wb") {
    discard();
    const std::string target = followLink(linkOrTarget);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
      std::FILE* device = std::fopen(target.c_str(), mode);
      if (device == nullptr) return false;
      file_ = device;
      target_ = target;
      return true;
    }
    std::string temporary = target + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return false;
    const mode_t fileMode =
        exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0666 & ~currentUmask();
    std::FILE* file = ::fchmod(descriptor, fileMode) == 0 ? ::fdopen(descriptor, mode) : nullptr;
    if (file == nullptr) {
      const int error = errno;
      ::close(descriptor);
      ::unlink(temporary.c_str());
      errno = error;
      return false;
    }
    file_ = file;
    target_ = target;
    temporary_ = std::move(temporary);
    return true;
  }

  std::FILE* file() const { return file_; }

  // Flushes the temporary file to disk, closes it and renames it over the
  // target.  On failure the temporary file is gone, the target unchanged,
  // and errno tells why.
  Commit commit() {
    if (file_ == nullptr) {
      errno = EBADF;
      return Commit::WriteFailed;
    }
    errno = 0;
    const bool direct = temporary_.empty();
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0 &&
                   (direct || ::fsync(::fileno(file_)) == 0);
    if (!written && errno == 0) errno = EIO;
    int error = written ? 0 : errno;
    if (std::fclose(file_) != 0 && written) {
      written = false;
      error = errno;
    }
    file_ = nullptr;
    if (!written) {
      if (direct) {
        errno = error;
        return Commit::WriteFailed;
      }
      removeTemporary(error);
      return Commit::WriteFailed;
    }
    if (direct) return Commit::Done;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      removeTemporary(errno);
      return Commit::RenameFailed;
    }
    temporary_.clear();
    return Commit::Done;
  }

  // Closes and removes the temporary file, if one is open.
  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) removeTemporary(errno);
  }

 private:
  // The file a symbolic link names, or `path` itself.
  static std::string followLink(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string named(resolved);
    std::free(resolved);
    return named;
  }

  static mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }

  void removeTemporary(int error) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
  }

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
};

}  // namespace qv::dictionary_tools
