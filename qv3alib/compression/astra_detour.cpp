// YBR_FULL_422 frames reach the JPEG 2000 library through files: the frame
// is written as a native Part 10 file, the library writes it back as a JPEG
// baseline file, and the toolkit reads the compressed frame out of that.
// The files live in a private folder of their own under the temporary
// folder (made with mkdtemp, files created exclusively with mode 0600) and
// are removed on every path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "compression/astra_adapter.h"
#include "core/platform.h"
#include "objects/temp_file_store.h"
#include "qv3msg.h"

namespace qv::compression::astra {
namespace {

// Log source of the detour and its file callbacks' owner.
constexpr const char* kName = "QVI_AstraCompressYbrFull422";
constexpr const char* kTitle = "YBR_FULL_422_HCK";
// Block size that fileRead reads and hands out at a time.
constexpr uint32_t kReadBlock = 131072;
// After 999999 the counter returns to 0, so %06d always prints six digits.
constexpr int kCounterWrap = 999999;

// Guards gCounter and gApplicationId.
std::mutex gDetourLock;
int gCounter = 0;         // the last file number given out
int gApplicationId = -1;  // the registered reading application, kept until release

int nextFileNumber() {
  std::lock_guard<std::mutex> guard(gDetourLock);
  // The first number given out is 1; after 999999 comes 0.
  gCounter = gCounter >= kCounterWrap ? 0 : gCounter + 1;
  return gCounter;
}

// The reading application, registered once.
int readingApplication(int& applicationId) {
  std::lock_guard<std::mutex> guard(gDetourLock);
  // Registration is done under the lock so that concurrent callers register once. A failed
  // registration is reset to -1, so the next call tries again.
  if (gApplicationId == -1) {
    const int status = QV_Register_Application(&gApplicationId, kTitle);
    if (status != QV_NORMAL_COMPLETION) {
      gApplicationId = -1;
      return status;
    }
  }
  applicationId = gApplicationId;
  return QV_NORMAL_COMPLETION;
}

const char* errorText(int error, char* buffer, std::size_t size) {
  return qv::dictionary::tempfiles::systemErrorText(error, buffer, size);
}

// The private folder and the two file names; the destructor removes them.
class DetourFiles {
 public:
  bool make(int number, int messageId) {
    std::string folder;
    // If the folder name cannot be converted, the current directory is used.
    if (!qv::core::wideToUtf8(qv::dictionary::tempfiles::temporaryFolder().c_str(), folder)) {
      folder = "./";
    }
    std::string pattern = folder + "qv3j2k_XXXXXX";
    // mkdtemp replaces the trailing Xs in place, so pattern then names the folder it made.
    if (mkdtemp(pattern.data()) == nullptr) {
      char text[128];
      QVlog_Function(kName, QV_LOG_ERROR, "Can't make temporary folder %s (error %s)",
                     pattern.c_str(), errorText(errno, text, sizeof text));
      return false;
    }
    // folder_ is set only once the folder exists, so the destructor does nothing after a failed
    // make.
    folder_ = pattern;
    char name[64];
    // Number 42 and message 7 give E_000042_MSG7.dcm for the input and J_000042_MSG7.dcm for the
    // output.
    std::snprintf(name, sizeof name, "/E_%06d_MSG%d.dcm", number, messageId);
    input_ = folder_ + name;
    std::snprintf(name, sizeof name, "/J_%06d_MSG%d.dcm", number, messageId);
    output_ = folder_ + name;
    return true;
  }
  ~DetourFiles() {
    // Both files are unlinked whether or not they were made, then the folder is removed, which
    // needs it to be empty.
    if (folder_.empty()) return;
    ::unlink(input_.c_str());
    ::unlink(output_.c_str());
    ::rmdir(folder_.c_str());
  }
  const std::string& input() const { return input_; }
  const std::string& output() const { return output_; }

 private:
  std::string folder_;
  std::string input_;
  std::string output_;
};

struct WriteState {
  // A descriptor still open when the write stops early is closed by the destructor.
  int fd = -1;
  ~WriteState() {
    if (fd >= 0) ::close(fd);
  }
};

int fileWrite(char* fileName, void* userInfo, uint32_t dataLength, void* data, int firstCall,
              int lastCall) {
  auto* state = static_cast<WriteState*>(userInfo);
  char text[128];
  if (firstCall) {
    // O_EXCL makes an existing file at this name an error instead of a file to overwrite.
    state->fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (state->fd < 0) {
      QVlog_Function("QVI_AstraFileWrite", QV_LOG_ERROR, "Can't open file %s (error %s)", fileName,
                     errorText(errno, text, sizeof text));
      return QV_CANNOT_COMPLY;
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  // write may take fewer bytes than asked, so it loops until the piece is done. A zero return is
  // reported as ENOSPC.
  while (done < dataLength) {
    const ssize_t n = ::write(state->fd, bytes + done, dataLength - done);
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(state->fd);
      state->fd = -1;
      QVlog_Function("QVI_AstraFileWrite", QV_LOG_ERROR, "Can't write file %s (error %s)", fileName,
                     errorText(error, text, sizeof text));
      return QV_CANNOT_COMPLY;
    }
    done += static_cast<uint32_t>(n);
  }
  if (lastCall) {
    // The close result is checked, because a write error can surface only at close.
    const int closed = ::close(state->fd);
    state->fd = -1;
    if (closed != 0) {
      QVlog_Function("QVI_AstraFileWrite", QV_LOG_ERROR, "Can't write file %s (error %s)", fileName,
                     errorText(errno, text, sizeof text));
      return QV_CANNOT_COMPLY;
    }
  }
  return QV_NORMAL_COMPLETION;
}

struct ReadState {
  std::FILE* file = nullptr;
  std::unique_ptr<uint8_t[]> buffer;
  ~ReadState() {
    if (file != nullptr) std::fclose(file);
  }
};

int fileRead(char* fileName, void* userInfo, uint32_t* dataLength, void** data, int firstCall,
             int* lastBlock) {
  auto* state = static_cast<ReadState*>(userInfo);
  *dataLength = 0;
  *lastBlock = 0;
  if (firstCall) {
    // The 'e' in the mode asks for close-on-exec, matching O_CLOEXEC on the write side.
    state->file = std::fopen(fileName, "rbe");
    if (state->file == nullptr) {
      char text[128];
      QVlog_Function("QVI_AstraFileRead", QV_LOG_ERROR, "Can't open file %s (error %s).", fileName,
                     errorText(errno, text, sizeof text));
      return QV_CANNOT_COMPLY;
    }
    // One 128 KiB buffer is reused for every block, so each block's data is valid only until the
    // next call.
    state->buffer.reset(new (std::nothrow) uint8_t[kReadBlock]);
    if (!state->buffer) {
      QVlog_Function("QVI_AstraFileRead", QV_LOG_ERROR, "Could not allocate read buffer.");
      return QV_CANNOT_COMPLY;
    }
  }
  // After end of file the stream is closed, so any further call fails.
  if (state->file == nullptr) return QV_CANNOT_COMPLY;
  const std::size_t n = std::fread(state->buffer.get(), 1, kReadBlock, state->file);
  // Zero bytes without end of file is a read error. Zero bytes at end of file is an empty last
  // block.
  if (n == 0 && !std::feof(state->file)) {
    QVlog_Function("QVI_AstraFileRead", QV_LOG_ERROR, "File read error.");
    return QV_CANNOT_COMPLY;
  }
  *dataLength = static_cast<uint32_t>(n);
  *data = state->buffer.get();
  // At end of file the block is marked last and the stream is closed here, so ReadState has
  // nothing left to close.
  if (std::feof(state->file)) {
    *lastBlock = 1;
    std::fclose(state->file);
    state->file = nullptr;
  }
  return QV_NORMAL_COMPLETION;
}

int frameCallback(int, uint32_t, void* userInfo, uint32_t dataLength, void* data, int, int) {
  auto* c = static_cast<CodecContext*>(userInfo);
  try {
    const std::size_t used = c->outputLength;
    // When the piece is larger than the whole capacity, room grows by the piece, otherwise it
    // doubles. With capacity 1000, 900 used and a 200-byte piece, it becomes 2000.
    if (used + dataLength > c->ownedOutput.capacity()) {
      const std::size_t room = c->ownedOutput.capacity();
      c->ownedOutput.reserve(dataLength > room ? room + dataLength : room * 2);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    c->ownedOutput.insert(c->ownedOutput.end(), bytes, bytes + dataLength);
    // outputLength follows the vector's size after each piece.
    c->outputLength = static_cast<uint32_t>(c->ownedOutput.size());
  } catch (const std::bad_alloc&) {
    QVlog_Function("QVI_AstraFrameCallback", QV_LOG_ERROR, "Could not allocate frame buffer.");
    return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

// Frees a file object when it goes out of scope.
struct FileObject {
  int id = -1;
  ~FileObject() {
    // Only an id that was set is freed, so an object that failed to be created is not freed.
    if (id != -1) QV_Free_File(&id);
  }
};

int copyText(int messageId, int fileId, uint32_t tag) {
  // 64 characters fit, as for the UIDs copied here, plus the terminator.
  char text[67] = {};
  if (QV_Get_Value_To_String(messageId, tag, sizeof text, text) != QV_NORMAL_COMPLETION) {
    // A value that cannot be read is skipped, not treated as a failure.
    return QV_NORMAL_COMPLETION;  // nothing to copy
  }
  return QV_Set_Value_From_String(fileId, tag, text);
}

int writeInputFile(int messageId, const CodecContext& c, const uint8_t* frame,
                   const std::string& path) {
  const ImageAttributes& a = c.image;
  FileObject file;
  int status = QV_Create_Empty_File(&file.id, path.c_str());
  if (status != QV_NORMAL_COMPLETION) return status;
  char syntax[65] = {};
  // The file is declared explicit little endian through (0002,0010).
  status = QV_Get_Transfer_Syntax_From_Enum(EXPLICIT_LITTLE_ENDIAN, syntax, sizeof syntax);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_String(file.id, 0x00020010, syntax);
  // SOP Class UID and SOP Instance UID are copied from the message.
  for (uint32_t tag : {0x00080016u, 0x00080018u}) {
    if (status == QV_NORMAL_COMPLETION) status = copyText(messageId, file.id, tag);
  }
  const struct {
    uint32_t tag;
    int value;
  } numbers[] = {{0x00280100, a.bitsAllocated},
                 {0x00280101, a.bitsStored},
                 {0x00280102, a.bitsStored - 1},
                 {0x00280006, a.planarConfiguration},
                 {0x00280103, a.pixelRepresentation},
                 {0x00280010, a.rows},
                 {0x00280011, a.columns},
                 {0x00280002, a.samplesPerPixel}};
  // Each step runs only while all earlier ones succeeded, and the first failing status is the one
  // returned.
  for (const auto& number : numbers) {
    if (status != QV_NORMAL_COMPLETION) break;
    status =
        QV_Set_Value_From_UShortInt(file.id, number.tag, static_cast<unsigned short>(number.value));
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(file.id, 0x00280004, a.photometric);
  }
  if (status == QV_NORMAL_COMPLETION) {
    // Pixel data (7FE0,0010) takes exactly frameSize bytes of the frame.
    status = QV_Set_Value_From_Buffer(file.id, 0x7FE00010, frame, a.frameSize);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // Declared last so that a descriptor left open by fileWrite is closed on return.
  WriteState state;
  return QV_Write_File(file.id, 0, &state, fileWrite);
}

int readOutputFile(CodecContext& c, const std::string& path) {
  FileObject file;
  int status = QV_Create_Empty_File(&file.id, path.c_str());
  if (status != QV_NORMAL_COMPLETION) return status;
  int applicationId = -1;
  status = readingApplication(applicationId);
  if (status != QV_NORMAL_COMPLETION) return status;
  {
    ReadState state;
    status = QV_Open_File(applicationId, file.id, &state, fileRead);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // frameCallback appends to ownedOutput, so it must start empty.
  if (c.libraryOutput != nullptr || !c.ownedOutput.empty()) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Output buffer should not have been allocated (or used) yet.");
    return QV_CANNOT_COMPLY;
  }
  // The reservation is a quarter of two bytes per pixel, rounded up to even; frameCallback grows
  // past it if needed. For 512 by 512 that is 131072; for 5 by 3 it is 8.
  const std::size_t room =
      (static_cast<std::size_t>(c.image.columns) * c.image.rows * 2 / 4 + 1) / 2 * 2;
  try {
    c.ownedOutput.reserve(room);
  } catch (const std::bad_alloc&) {
    QVlog_Function(kName, QV_LOG_ERROR, "Output buffer could not be allocated.");
    return QV_CANNOT_COMPLY;
  }
  // Frame 0 is streamed into ownedOutput, with c as the callback's user info.
  return QV_Get_Frame_To_Function(file.id, 0, &c, frameCallback);
}

}  // namespace

int compressYbrFull422(const Functions& f, int messageId, CodecContext& c, const uint8_t* frame) {
  // These checks run before any file is made.
  if (c.image.columns % 2 != 0 || c.image.samplesPerPixel != 3 || c.image.bitsAllocated != 8) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "YBR_FULL_422 needs 3 samples of 8 bits and an even number of columns.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The folder and both files are removed by the destructor on every return below.
  DetourFiles files;
  if (!files.make(nextFileNumber(), messageId)) return QV_CANNOT_COMPLY;
  int status = writeInputFile(messageId, c, frame, files.input());
  if (status != QV_NORMAL_COMPLETION) return status;
  // The library reads the written input file and writes its result to the output path.
  status = f.setInputImageFileType(c.handle, files.input().c_str(), qv::asj2k::kTypeDicomFile);
  if (status != 0) return callFailed(c, kName, 10, "as_j2k_set_input_image_file_type", status);
  status =
      f.getOutputImageFileType(c.handle, files.output().c_str(), qv::asj2k::kTypeDicomJpegFile);
  if (status != 0) return callFailed(c, kName, 11, "as_j2k_get_output_image_file_type", status);
  status = readOutputFile(c, files.output());
  if (status != QV_NORMAL_COMPLETION) {
    // Swapping with an empty vector frees the buffer as well as emptying it. libraryOutput stays
    // null on this path, so callers use ownedOutput.
    std::vector<uint8_t>().swap(c.ownedOutput);
    c.outputLength = 0;
  }
  return status;
}

void setDetourCounterForTests(int value) {
  std::lock_guard<std::mutex> guard(gDetourLock);
  gCounter = value;
}

int detourCounterForTests() {
  std::lock_guard<std::mutex> guard(gDetourLock);
  return gCounter;
}

void releaseDetourApplication() {
  std::lock_guard<std::mutex> guard(gDetourLock);
  // After release, the id is reset to -1, so the next readingApplication registers again.
  if (gApplicationId != -1) QV_Release_Application(&gApplicationId);
  gApplicationId = -1;
}

}  // namespace qv::compression::astra
