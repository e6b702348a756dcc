// The read and write callbacks that connect the library's stream and file
// functions to disk files through a CallbackFileInfo.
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
  const std::size_t count = std::fread(info->buffer, 1, kCallbackBlockSize, info->fp);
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
  if (dataLength > 0 && std::fwrite(data, 1, dataLength, info->fp) != dataLength) {
    std::fputs(shortWriteText, stdout);
    std::fclose(info->fp);
    info->fp = nullptr;
    return QV_CANNOT_COMPLY;
  }
  if (lastCall) {
    const bool failed = std::ferror(info->fp) != 0;
    const bool closeFailed = std::fclose(info->fp) != 0;
    info->fp = nullptr;
    if (failed || closeFailed) {
      std::fputs(shortWriteText, stdout);
      return QV_CANNOT_COMPLY;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int FileReadCallback(char* fileName, void* userInfo, uint32_t* dataLength, void** data,
                     int firstCall, int* lastBlock) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr || dataLength == nullptr || data == nullptr || lastBlock == nullptr)
    return QV_CANNOT_COMPLY;
  if (firstCall) {
    if (info->fp != nullptr) std::fclose(info->fp);
    info->fp = fileName != nullptr ? std::fopen(fileName, "rb") : nullptr;
  }
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  if (!readBlock(info, dataLength, data, lastBlock)) {
    std::fclose(info->fp);
    info->fp = nullptr;
    return QV_CANNOT_COMPLY;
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
  if (firstCall) {
    if (info->fp != nullptr) std::fclose(info->fp);
    info->fp = fileName != nullptr ? std::fopen(fileName, "wb") : nullptr;
  }
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  return writeBlock(info, dataLength, data, lastCall, "fwrite error");
}

int XmlWriteCallback(int /*messageId*/, void* userInfo, uint32_t dataLength, void* data,
                     int firstCall, int lastCall) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (firstCall) {
    if (info->fp != nullptr) std::fclose(info->fp);
    info->fp = std::fopen(info->fileName.c_str(), "wb");
  }
  if (info->fp == nullptr) return QV_CANNOT_COMPLY;
  return writeBlock(info, dataLength, data, lastCall, "fwrite error");
}

int StreamReadCallback(int messageId, void* userInfo, int firstCall, uint32_t* dataLength,
                       void** data, int* lastBlock) {
  CallbackFileInfo* info = infoOf(userInfo);
  if (info == nullptr || dataLength == nullptr || data == nullptr || lastBlock == nullptr)
    return QV_CANNOT_COMPLY;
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
  if (info->fp == nullptr) {
    if (firstCall) std::fputs("\tUnable to open file\n", stdout);
    return QV_CANNOT_COMPLY;
  }
  return writeBlock(info, dataLength, data, lastCall, "\tfwrite error\n");
}

int MetaVersionProvider(int /*messageId*/, uint32_t /*tag*/, int /*firstCall*/, void* /*userInfo*/,
                        int* dataLength, void** data, int* last) {
  static unsigned char version[2] = {0x00, 0x01};
  *dataLength = 2;
  *data = version;
  *last = 1;
  return QV_NORMAL_COMPLETION;
}
