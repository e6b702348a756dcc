// How the build tools and the utilities write their output files: into a
// temporary file in the same folder, flushed to disk and renamed over the
// output once complete.  A process that has the old file open or mapped (the
// library maps the dictionary file) keeps reading the old file whole, a
// reader that opens the output later finds either the old file or the new
// one, never a part, and a run that fails leaves the old file as it was and
// no temporary file behind.  The temporary file gets a name nobody can
// guess and is created only if no file has that name, readable by its owner
// alone until it holds the mode the output has (mkstemp).  A target that
// exists and is no regular file (a device such as /dev/null, a pipe) is
// written directly: it cannot be replaced, and renaming over it would put a
// file in its place.  So is a path that names a descriptor already open
// (/dev/stdout, /dev/fd/3, /proc/self/fd/3), even when that descriptor
// writes to a regular file: replacing the file would leave the descriptor,
// and whoever reads through it, with the old one.  The tools share no code with the library; the
// utilities reach this header through their helper module.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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

  // Opens a temporary file beside `target` for writing through file(), with
  // the mode the target has (or a new file would get).  False, with errno
  // set, when it cannot be made or the target is a folder.
  // A target that is a symbolic link keeps it: the file it names is
  // replaced.
  bool open(const std::string& linkOrTarget, const char* mode = "wb") {
    return prepare(linkOrTarget, mode, Direct::Open);
  }

  // The same for a writer that opens the file by its name, path(): the
  // temporary file is made as open() makes it, but not kept open (a run may
  // reserve many files at once).  A target written directly is not opened
  // here: path() is the target, and its writer closes it.
  bool reserve(const std::string& linkOrTarget) {
    return prepare(linkOrTarget, "wb", Direct::Leave);
  }

  std::FILE* file() const { return file_; }

  // Where the data goes until commit(): the temporary file, or the target
  // itself when that is written directly.
  const std::string& path() const { return temporary_.empty() ? target_ : temporary_; }

  // Flushes what was written to disk and keeps the file: outputs that are
  // to replace their targets together are all synced before the first is
  // committed, so that a failure can still leave every target as it was.
  // False, with errno set, when the data did not reach the disk.
  bool sync() {
    if (file_ == nullptr) return temporary_.empty() ? !target_.empty() : syncByName();
    errno = 0;
    const bool synced = std::fflush(file_) == 0 && std::ferror(file_) == 0 &&
                        (temporary_.empty() || ::fsync(::fileno(file_)) == 0);
    if (!synced && errno == 0) errno = EIO;
    return synced;
  }

  // Flushes the temporary file to disk, closes it and renames it over the
  // target.  On failure the temporary file is gone, the target unchanged,
  // and errno tells why.
  Commit commit() {
    if (target_.empty()) {
      errno = EBADF;
      return Commit::WriteFailed;
    }
    bool written = sync();
    int error = written ? 0 : errno != 0 ? errno : EIO;
    if (file_ != nullptr && std::fclose(file_) != 0 && written) {
      written = false;
      error = errno;
    }
    file_ = nullptr;
    if (!written) errno = error;
    if (temporary_.empty()) {  // written directly
      target_.clear();
      return written ? Commit::Done : Commit::WriteFailed;
    }
    return renameOver(written);
  }

  // Closes and removes the temporary file, if one is open; the target stays
  // as it was.
  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    target_.clear();
    if (!temporary_.empty()) removeTemporary(errno);
  }

 private:
  enum class Direct { Open, Leave };

  bool prepare(const std::string& linkOrTarget, const char* mode, Direct direct) {
    discard();
    const bool openDescriptor = namesOpenDescriptor(linkOrTarget);
    const std::string target = openDescriptor ? linkOrTarget : followLink(linkOrTarget);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (openDescriptor || (exists && !S_ISREG(existing.st_mode))) {
      if (direct == Direct::Open) {
        std::FILE* device = std::fopen(target.c_str(), mode);
        if (device == nullptr) return false;
        file_ = device;
      }
      target_ = target;
      return true;
    }
    std::string temporary = target + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return false;
    const mode_t fileMode =
        exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0666 & ~currentUmask();
    auto abandon = [&]() {
      const int error = errno;
      ::close(descriptor);
      ::unlink(temporary.c_str());
      errno = error;
      return false;
    };
    if (::fchmod(descriptor, fileMode) != 0) return abandon();
    if (direct == Direct::Leave) {
      ::close(descriptor);  // its writer opens it by name
      target_ = target;
      temporary_ = std::move(temporary);
      return true;
    }
    std::FILE* file = ::fdopen(descriptor, mode);
    if (file == nullptr) return abandon();
    file_ = file;
    target_ = target;
    temporary_ = std::move(temporary);
    return true;
  }

  // Flushes the temporary file, which its writer has closed, to disk.
  bool syncByName() const {
    const int descriptor = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = ::fsync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return synced;
  }

  // After the temporary file was written (`written`), renames it over the
  // target; otherwise, or when the rename fails, removes it.  A write that
  // failed comes with errno telling why.
  Commit renameOver(bool written) {
    const std::string target = std::move(target_);
    target_.clear();
    if (!written) {
      removeTemporary(errno);
      return Commit::WriteFailed;
    }
    if (::rename(temporary_.c_str(), target.c_str()) != 0) {
      removeTemporary(errno);
      return Commit::RenameFailed;
    }
    temporary_.clear();
    return Commit::Done;
  }

  // Whether `path` names a descriptor of some process rather than a file.
  static bool namesOpenDescriptor(const std::string& path) {
    for (const char* prefix : {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/"})
      if (path.rfind(prefix, 0) == 0) return true;
    return false;
  }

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
