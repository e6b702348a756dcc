// The read and write callbacks that connect the library's stream and file
// functions to disk files through a CallbackFileInfo, and the output files
// they write.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "helpers.h"

namespace {

CallbackFileInfo* infoOf(void* userInfo) {
  return static_cast<CallbackFileInfo*>(userInfo);
}

// Reads the next block into the record's buffer; false on a read error.
bool readBlock(CallbackFileInfo* info, uint32_t* dataLength, void** data, int* lastBlock) {
  // Reads up to kCallbackBlockSize bytes into info->buffer, which is what the library is handed,
  // so each call reuses the block the one before handed out.
  const std::size_t count = std::fread(info->buffer, 1, kCallbackBlockSize, info->fp);
  // feof is set only after a short read, so a file whose size is a whole number of blocks ends
  // with one more call that returns 0 bytes and lastBlock 1.
  if (std::ferror(info->fp)) return false;
  *lastBlock = std::feof(info->fp) ? 1 : 0;
  *dataLength = static_cast<uint32_t>(count);
  *data = info->buffer;
  return true;
}

// Writes one block; the last call closes the file, and a close that fails
// (data that never reached the disk) fails the write.
int writeBlock(CallbackFileInfo* info, uint32_t dataLength, const void* data, int lastCall,
               const char* shortWriteText) {
  // Cleared so that a failure which sets no errno is kept as EIO by RecordFailureReason rather
  // than as an older value.
  errno = 0;
  // A zero-length block, such as a last call with no data, skips fwrite and goes straight to the
  // close.
  if (dataLength > 0 && std::fwrite(data, 1, dataLength, info->fp) != dataLength) {
    const int error = errno;
    std::fputs(shortWriteText, stdout);
    std::fclose(info->fp);
    // Nulled after closing so later calls stop at the fp check and CloseCallbackFile finds nothing
    // to close.
    info->fp = nullptr;
    return RecordFailureReason(info, error);
  }
  if (lastCall) {
    // Asked before fclose, after which the stream can no longer be queried; it catches errors of
    // earlier buffered writes.
    const bool failed = std::ferror(info->fp) != 0;
    errno = 0;
    // fclose flushes what is still buffered, so this is where a full disk may first show.
    const bool closeFailed = std::fclose(info->fp) != 0;
    const int error = errno;
    info->fp = nullptr;
    if (failed || closeFailed) {
      std::fputs(shortWriteText, stdout);
      return RecordFailureReason(info, error);
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int RecordFailureReason(CallbackFileInfo* info, int error) {
  // A nonzero error is what marks a system reason for CallbackFailureReason, so 0 is replaced.
  info->error = error != 0 ? error : EIO;
  return QV_CANNOT_COMPLY;
}

int OpenCallbackFile(CallbackFileInfo* info, const char* path, const char* mode) {
  // A file left open by an earlier use of the same record is closed before the new one is opened.
  if (info->fp != nullptr) std::fclose(info->fp);
  errno = 0;
  info->fp = path != nullptr ? std::fopen(path, mode) : nullptr;
  // A null path never reaches fopen and is recorded as EINVAL.
  if (info->fp == nullptr) return RecordFailureReason(info, path != nullptr ? errno : EINVAL);
  return QV_NORMAL_COMPLETION;
}

bool CloseCallbackFile(CallbackFileInfo& info, bool written) {
  if (info.fp == nullptr) return true;
  errno = 0;
  const bool closed = std::fclose(info.fp) == 0;
  info.fp = nullptr;
  if (closed || !written) return true;
  RecordFailureReason(&info, errno);
  return false;
}

int FileReadCallback(char* fileName, void* userInfo, uint32_t* dataLength, void** data,
                     int firstCall, int* lastBlock) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr || dataLength == nullptr || data == nullptr || lastBlock == nullptr)
    return QV_CANNOT_COMPLY;
  // Only the first call opens fileName; later calls read on from info->fp, and once the last block
  // has closed it a further call gets QV_CANNOT_COMPLY.
  if (firstCall && OpenCallbackFile(info, fileName, "rb") != QV_NORMAL_COMPLETION)
    return QV_CANNOT_COMPLY;
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  errno = 0;
  if (!readBlock(info, dataLength, data, lastBlock)) {
    const int error = errno;
    std::fclose(info->fp);
    info->fp = nullptr;
    return RecordFailureReason(info, error);
  }
  if (*lastBlock) {
    std::fclose(info->fp);
    info->fp = nullptr;
  }
  return QV_NORMAL_COMPLETION;
}

int FileWriteCallback(char* fileName, void* userInfo, uint32_t dataLength, void* data,
                      int firstCall, int lastCall) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr) return QV_CANNOT_COMPLY;
  if (firstCall && OpenCallbackFile(info, fileName, "wb") != QV_NORMAL_COMPLETION)
    return QV_CANNOT_COMPLY;
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  return writeBlock(info, dataLength, data, lastCall, "fwrite error");
}

int XmlWriteCallback(int /*messageId*/, void* userInfo, uint32_t dataLength, void* data,
                     int firstCall, int lastCall) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr) return QV_NULL_POINTER_PARAMETER;
  return WriteNamedFileBlock(info, dataLength, data, firstCall, lastCall);
}

int WriteNamedFileBlock(CallbackFileInfo* info, uint32_t dataLength, const void* data,
                        int firstCall, int lastCall) {
  if (firstCall && OpenCallbackFile(info, info->fileName.c_str(), "wb") != QV_NORMAL_COMPLETION) {
    return QV_CANNOT_COMPLY;
  }
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  return writeBlock(info, dataLength, data, lastCall, "fwrite error");
}

int StreamReadCallback(int messageId, void* userInfo, int firstCall, uint32_t* dataLength,
                       void** data, int* lastBlock) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr || dataLength == nullptr || data == nullptr || lastBlock == nullptr)
    return QV_CANNOT_COMPLY;
  // The message ID is checked only on the first call; this callback opens nothing, so the stream
  // file must already be open in info->fp.
  if (firstCall && messageId != info->msgID) {
    std::fputs("\tFile to stream error, wrong message ID!\n", stdout);
    return QV_CANNOT_COMPLY;
  }
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  errno = 0;
  if (!readBlock(info, dataLength, data, lastBlock)) {
    const int error = errno;
    std::fputs("\tRead error when streaming message from file.\n", stderr);
    std::fprintf(stderr, ": %s\n", std::strerror(error != 0 ? error : EIO));
    return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

int StreamWriteCallback(int /*messageId*/, void* userInfo, uint32_t dataLength, void* data,
                        int firstCall, int lastCall) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr) return QV_CANNOT_COMPLY;
  // The caller opens the file here too; a missing file is reported once, on the first call.
  if (info->fp == nullptr) {
    if (firstCall) std::fputs("\tUnable to open file\n", stdout);
    return QV_CANNOT_COMPLY;
  }
  return writeBlock(info, dataLength, data, lastCall, "\tfwrite error\n");
}

const char* CallbackFailureReason(const CallbackFileInfo& info, int status) {
  return info.error != 0 ? std::strerror(info.error) : QV_Error_Message(status);
}

// A reservation or a commit that fails is reported as the library reports
// a callback that failed.
int ReserveOutput(OutputFile& out, const std::string& output, CallbackFileInfo& info) {
  errno = 0;
  if (out.reserve(output)) return QV_NORMAL_COMPLETION;
  RecordFailureReason(&info, errno);
  return QV_CALLBACK_CANNOT_COMPLY;
}

int SettleOutput(OutputFile& out, CallbackFileInfo& info, int status) {
  // The close comes first because it flushes the data; a close that fails after a successful write
  // turns status into a failure and the file is discarded.
  if (!CloseCallbackFile(info, status == QV_NORMAL_COMPLETION)) status = QV_CALLBACK_CANNOT_COMPLY;
  if (status != QV_NORMAL_COMPLETION) {
    out.discard();
    return status;
  }
  errno = 0;
  // Only a commit reported as Done counts; any other result keeps errno, or EIO when none, as the
  // reason.
  if (out.commit() == OutputFile::Commit::Done) return QV_NORMAL_COMPLETION;
  RecordFailureReason(&info, errno);
  return QV_CALLBACK_CANNOT_COMPLY;
}

int MetaVersionProvider(int /*messageId*/, uint32_t /*tag*/, int /*firstCall*/, void* /*userInfo*/,
                        int* dataLength, void** data, int* last) {
  // Static so the pointer handed back through data stays valid after the callback returns.
  static unsigned char version[2] = {0x00, 0x01};
  *dataLength = 2;
  *data = version;
  *last = 1;
  return QV_NORMAL_COMPLETION;
}
