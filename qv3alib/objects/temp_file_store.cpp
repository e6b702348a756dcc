// The records of the temporary-file store: FileObj and its names, opening
// and removing its files, freeing the records, and the process-wide list of
// records that library release walks.
#include "objects/temp_file_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <random>
#include <string>

#include "core/config.h"
#include "core/config_files.h"
#include "core/ini_dir.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "objects/message_object.h"
#include "qv3msg.h"

using qv::core::PoolId;

namespace {

// The narrowed-name buffers below take four times this many bytes, room for up to four UTF-8 bytes
// per wide character.
constexpr std::size_t kNameChars = 260;  // names hold at most 259 characters
// This is the main-file size at which appends move to the overflow file. It is the largest value a
// signed 32-bit number holds.
constexpr int64_t kDefaultOverflowThreshold = 0x7FFFFFFF;
// Attempts at a fresh name when a file of the drawn name already exists.
constexpr int kCreateAttempts = 16;

// Kept atomic so that the test setter and the writers need no lock. The setter puts this default
// back for any count of 0 or less.
std::atomic<int64_t> gOverflowThreshold{kDefaultOverflowThreshold};

// Every FileObj of the process.  Objects are not freed one by one when the
// library is released, so this list is the only way to find their files then.
std::mutex gRegistryLock;
// The list is doubly linked through registryPrevious and registryNext, newest record first, and
// only touched under gRegistryLock.
FileObj* gRegistryHead = nullptr;

// Pushes the record at the head of the list. QVI_GetFileObj calls it only once the record sits in
// its object's tempFiles list, so a record whose list insert failed is never registered.
void registerFileObj(FileObj* file) {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  file->registryPrevious = nullptr;
  file->registryNext = gRegistryHead;
  if (gRegistryHead != nullptr) gRegistryHead->registryPrevious = file;
  gRegistryHead = file;
}

// Also works on a record that is no longer on the list, such as one already unlinked by
// QVI_RemoveAllTempFiles: with both links NULL and the head pointing elsewhere, nothing changes.
void unregisterFileObj(FileObj* file) {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  if (file->registryPrevious != nullptr) {
    file->registryPrevious->registryNext = file->registryNext;
  } else if (gRegistryHead == file) {
    gRegistryHead = file->registryNext;
  }
  if (file->registryNext != nullptr) file->registryNext->registryPrevious = file->registryPrevious;
  file->registryPrevious = file->registryNext = nullptr;
}

// A non-negative random number from the kernel; names must not be guessable
// by another user of a shared temporary folder.
int drawRandomNumber() {
  // The fallback runs when getrandom fails or returns fewer than the 4 bytes asked for.
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = device();
  }
  // The top bit is masked so the number is non-negative and prints with %d in the name; for
  // example 0xFFFFFFFF becomes 2147483647.
  return static_cast<int>(value & 0x7FFFFFFF);
}

// The folder of the files, with its separator: TEMP_FILE_DIRECTORY with the
// configuration-directory marker expanded; "./" when it is empty or too long.
std::wstring tempDirectory() {
  const wchar_t* configured = qv::core::pathSetting(qv::core::StringSetting::TEMP_FILE_DIRECTORY);
  wchar_t expanded[kConfigPathChars + 1] = {};
  // A configured value of more than 259 characters, a failed expansion or an empty expansion all
  // fall back to the current directory.
  if (configured == nullptr || configured[0] == L'\0' || std::wcslen(configured) > 259 ||
      QVI_ExpandIniDir(configured, expanded) != 1 || expanded[0] == L'\0') {
    return L"./";
  }
  std::wstring directory(expanded);
  // A separator is added so names can be joined directly, e.g. "/var/tmp" becomes "/var/tmp/".
  // `back()` is valid here because the expansion was checked to be non-empty.
  if (directory.back() != L'/') directory.push_back(L'/');
  return directory;
}

// Builds a record that is neither in the object's list nor registered; QVI_GetFileObj does both.
FileObj* newFileObj(MsgObj* object, uint32_t tag) {
  auto* file = qv::core::poolNew<FileObj>(PoolId::FileObj);
  if (file == nullptr) return nullptr;
  file->tag = tag;
  file->currentKind = kMainFile;
  file->mainStreamKind = kMainFile;
  file->objectId = static_cast<int>(object->id);
  // One random number serves all three names, which then differ only in their N<kind> digit.
  const int randomNumber = drawRandomNumber();
  for (int kind = 0; kind < kTempFileKinds; ++kind) {
    // A name that does not fit is left NULL; openForWriting and openForReading report it as
    // ENAMETOOLONG.
    file->names[kind] = QVI_MakeTempFileName(file->objectId, tag, randomNumber, kind);
  }
  file->values = QVI_ListNew();
  if (file->values == nullptr) {
    for (wchar_t*& name : file->names) QVI_Free(name);
    qv::core::poolDelete(PoolId::FileObj, file);
    return nullptr;
  }
  return file;
}

// The record is unregistered first so that QVI_RemoveAllTempFiles cannot reach it while it is
// being freed. Streams are closed before their files are unlinked.
void freeFileObj(FileObj* file) {
  unregisterFileObj(file);
  qv::dictionary::tempfiles::closeStreams(file);
  qv::dictionary::tempfiles::removeFiles(file, ~0u);
  qv::dictionary::tempfiles::freeValueRecords(file);
  QVI_ListDelete(file->values);
  file->values = nullptr;
  for (wchar_t*& name : file->names) {
    QVI_Free(name);
    name = nullptr;
  }
  qv::core::poolDelete(PoolId::FileObj, file);
}

// open(2) on a wide name; never follows a symbolic link at the last step.
int openName(const wchar_t* name, int flags, mode_t mode) {
  // Four bytes per wide character covers any UTF-8 form of a name that fits kNameChars.
  char path[4 * kNameChars];
  // A NULL name narrows to "" and is reported like a name that does not fit.
  if (!qv::dictionary::tempfiles::narrowName(name, path, sizeof path) || path[0] == '\0') {
    errno = ENAMETOOLONG;
    return -1;
  }
  // With O_NOFOLLOW, open fails with ELOOP when the last component is a symbolic link. O_CLOEXEC
  // keeps the descriptor out of programs started with exec.
  return ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Takes ownership of the descriptor. A negative descriptor passes through with open's errno. When
// fdopen fails, the descriptor is closed and fdopen's errno is restored, so callers log the fdopen
// reason rather than close's.
std::FILE* streamOn(int descriptor, const char* mode) {
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, mode);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
  }
  return stream;
}

}  // namespace

namespace qv::dictionary {

void setTempFileOverflowThresholdForTests(int64_t bytes) {
  gOverflowThreshold.store(bytes > 0 ? bytes : kDefaultOverflowThreshold);
}

int64_t tempFileOverflowThreshold() {
  return gOverflowThreshold.load();
}

namespace tempfiles {

// Returns true with "" for a NULL name. Returns false when `size` is 0, when conversion fails, or
// when the text plus its terminator does not fit; for example, 1040 UTF-8 bytes in a 1040-byte
// buffer give false.
bool narrowName(const wchar_t* name, char* out, std::size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (name == nullptr) return true;
  std::string utf8;
  if (!qv::core::wideToUtf8(name, utf8) || utf8.size() >= size) return false;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
}

// Always returns `buffer`, holding "" when `kind` is out of range or the name does not narrow, so
// it can go straight into a log format.
const char* logName(const FileObj* file, int kind, char* buffer, std::size_t size) {
  if (kind < 0 || kind >= kTempFileKinds || !narrowName(file->names[kind], buffer, size)) {
    QVI_CopyString(buffer, "", size);
  }
  return buffer;
}

std::wstring temporaryFolder() {
  return tempDirectory();
}

const char* systemErrorText(int errorNumber, char* buffer, std::size_t size) {
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  return strerror_r(errorNumber, buffer, size);
}

// Accepts an already closed stream. The pointer and the mode are reset in every case.
void closeStream(std::FILE** stream, TempStreamMode* mode) {
  if (*stream != nullptr) std::fclose(*stream);
  *stream = nullptr;
  *mode = TempStreamMode::Closed;
}

void closeStreams(FileObj* file) {
  closeStream(&file->mainStream, &file->mainMode);
  closeStream(&file->firstStream, &file->firstMode);
}

// Only files whose bit is set in createdKinds are unlinked, so a name this record never created is
// never removed. For example, `kinds` = 1 << kFirstValueFile removes only the first-value file.
void removeFiles(FileObj* file, unsigned kinds) {
  for (int kind : {kMainFile, kOverflowFile, kFirstValueFile}) {
    const unsigned bit = 1u << kind;
    if ((kinds & bit) == 0 || (file->createdKinds & bit) == 0) continue;
    // The first-value stream is closed outright. The main stream is closed only when it holds this
    // kind, so removing the overflow file leaves an open main file alone.
    if (kind == kFirstValueFile) {
      closeStream(&file->firstStream, &file->firstMode);
    } else if (file->mainStream != nullptr && file->mainStreamKind == kind) {
      closeStream(&file->mainStream, &file->mainMode);
    }
    char path[4 * kNameChars];
    if (narrowName(file->names[kind], path, sizeof path) && path[0] != '\0') ::unlink(path);
    file->createdKinds &= ~bit;
  }
  // filesOpen is recomputed from the files still created.
  file->filesOpen = file->createdKinds != 0 ? 1 : 0;
}

// Returns each record to its pool. The list itself stays, empty, for later values.
void freeValueRecords(FileObj* file) {
  if (file->values == nullptr) return;
  while (file->values->count > 0) {
    auto* record = static_cast<FileValueObj*>(QVI_ListRemoveHead(file->values));
    qv::core::poolDelete(PoolId::FileValueObj, record);
  }
}

// head and tail are cleared before the walk, and the cursor afterwards, so the node keeps no
// pointer into freed chunks.
void releaseChunks(TagObj* node) {
  ValueChunk* chunk = node->head;
  node->head = node->tail = nullptr;
  while (chunk != nullptr) {
    ValueChunk* next = chunk->next;
    QVI_Free(chunk);
    chunk = next;
  }
  node->valueCursor.current = node->valueCursor.previous = nullptr;
}

// `kind` must be 0 to 2, since it indexes `names` and shifts a bit.
std::FILE* openForWriting(FileObj* file, int kind) {
  const unsigned bit = 1u << kind;
  if (file->names[kind] == nullptr) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // A file this record created earlier is opened again without O_CREAT. "r+b" keeps its contents;
  // the appenders seek to the end.
  if ((file->createdKinds & bit) != 0) {
    return streamOn(openName(file->names[kind], O_RDWR, 0), "r+b");
  }
  // A name that is taken already (by a file of anyone's) is never opened:
  // a fresh random part is drawn for this kind instead.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    // O_EXCL makes open fail with EEXIST when anything already has the name. Combined with
    // O_NOFOLLOW, a link there gives EEXIST or ELOOP.
    const int descriptor = openName(file->names[kind], O_RDWR | O_CREAT | O_EXCL, 0600);
    if (descriptor >= 0) {
      file->createdKinds |= bit;
      file->filesOpen = 1;
      return streamOn(descriptor, "r+b");
    }
    // Other errors, such as EACCES, end the attempts at once with open's errno.
    if (errno != EEXIST && errno != ELOOP) return nullptr;
    // Only this kind's name changes; the other kinds keep their random part.
    wchar_t* fresh = QVI_MakeTempFileName(file->objectId, file->tag, drawRandomNumber(), kind);
    if (fresh == nullptr) return nullptr;
    QVI_Free(file->names[kind]);
    file->names[kind] = fresh;
  }
  // Reached after 16 names in a row were taken.
  errno = EEXIST;
  return nullptr;
}

// A file this record did not create is reported as ENOENT without touching the disk.
std::FILE* openForReading(FileObj* file, int kind) {
  if (file->names[kind] == nullptr) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if ((file->createdKinds & (1u << kind)) == 0) {
    errno = ENOENT;
    return nullptr;
  }
  return streamOn(openName(file->names[kind], O_RDONLY, 0), "rb");
}

}  // namespace tempfiles
}  // namespace qv::dictionary

// For example, tag 0x00100010, kind 1 and object 7 end the name in "TAG00100010N1.007". The thread
// id and random number are printed in decimal.
wchar_t* QVI_MakeTempFileName(int objectId, uint32_t tag, int randomNumber, int kind) {
  const std::wstring directory = tempDirectory();
  wchar_t name[kNameChars];
  const int written =
      std::swprintf(name, kNameChars, L"%lsTID%luRND%dTAG%8.8lxN%1.1d.%3.3d", directory.c_str(),
                    static_cast<unsigned long>(QVI_GetThreadId()), randomNumber,
                    static_cast<unsigned long>(tag), kind, objectId);
  // swprintf returns a negative count when the text does not fit, so both tests cover an overlong
  // name.
  if (written < 0 || static_cast<std::size_t>(written) >= kNameChars) {
    QVlog(QV_LOG_ERROR, "Internal memory overwrite error in creating temporary file name.");
    return nullptr;
  }
  const std::size_t bytes = (static_cast<std::size_t>(written) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(QVI_Malloc(bytes));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, name, static_cast<std::size_t>(written) + 1);
  return copy;
}

// A linear search by tag; the first record with a matching tag wins.
FileObj* QVI_FindFileObj(TagObj* node, MsgObj* object) {
  if (object->tempFiles == nullptr) return nullptr;
  CNode* position = object->tempFiles->head;
  while (position != nullptr) {
    auto* file = static_cast<FileObj*>(QVI_ListGetNext(&position));
    if (file != nullptr && file->tag == node->tag) return file;
  }
  return nullptr;
}

// The list is created on first use. An existing record whose `values` list is missing gets a new
// one before it is returned.
FileObj* QVI_GetFileObj(TagObj* node, MsgObj* object, CNode** positionOut) {
  if (positionOut != nullptr) *positionOut = nullptr;
  if (object->tempFiles == nullptr) {
    object->tempFiles = QVI_ListNew();
    if (object->tempFiles == nullptr) return nullptr;
  }
  for (CNode* position = object->tempFiles->head; position != nullptr; position = position->next) {
    auto* file = static_cast<FileObj*>(position->data);
    if (file == nullptr || file->tag != node->tag) continue;
    if (file->values == nullptr) {
      file->values = QVI_ListNew();
      if (file->values == nullptr) return nullptr;
    }
    if (positionOut != nullptr) *positionOut = position;
    return file;
  }
  FileObj* file = newFileObj(object, node->tag);
  if (file == nullptr) return nullptr;
  CNode* position = QVI_ListAddTail(object->tempFiles, file);
  // The record is not registered yet, so it is taken apart by hand here rather than through
  // freeFileObj.
  if (position == nullptr) {
    QVI_ListDelete(file->values);
    for (wchar_t*& name : file->names) QVI_Free(name);
    qv::core::poolDelete(PoolId::FileObj, file);
    return nullptr;
  }
  registerFileObj(file);
  // Storage is marked only when the record is new; a found record leaves the node as it is.
  node->storage = kStoredInTempFile;
  if (positionOut != nullptr) *positionOut = position;
  return file;
}

// The record stays in tempFiles and on the process list, empty and reset to the main file, ready
// for new values.
void QVI_FreeFileValues(MsgObj* object, TagObj* node) {
  FileObj* file = QVI_FindFileObj(node, object);
  if (file == nullptr) return;
  qv::dictionary::tempfiles::closeStreams(file);
  qv::dictionary::tempfiles::removeFiles(file, ~0u);
  qv::dictionary::tempfiles::freeValueRecords(file);
  file->overflow = 0;
  file->currentKind = kMainFile;
  file->mainStreamKind = kMainFile;
}

// Each record is unregistered, its files removed and its memory freed before the list itself goes.
void QVI_FreeTempFileList(MsgObj* object) {
  if (object->tempFiles == nullptr) return;
  while (object->tempFiles->count > 0) {
    auto* file = static_cast<FileObj*>(QVI_ListRemoveHead(object->tempFiles));
    if (file != nullptr) freeFileObj(file);
  }
  QVI_ListDelete(object->tempFiles);
  object->tempFiles = nullptr;
}

// The lock is held across both walks, so no record can join or leave the list midway.
void QVI_RemoveAllTempFiles() {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  for (FileObj* file = gRegistryHead; file != nullptr; file = file->registryNext) {
    qv::dictionary::tempfiles::closeStreams(file);
    qv::dictionary::tempfiles::removeFiles(file, ~0u);
  }
  // The records themselves go with the pools.
  for (FileObj* file = gRegistryHead; file != nullptr;) {
    FileObj* next = file->registryNext;
    // Links are cleared so that a later freeFileObj on any of these records finds nothing to
    // unlink.
    file->registryPrevious = file->registryNext = nullptr;
    file = next;
  }
  gRegistryHead = nullptr;
}
