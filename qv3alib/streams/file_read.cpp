// Reading Part 10 streams into file objects: the decoder set up for the
// file layout (preamble and prefix, group 0002 in explicit VR little endian,
// then the syntax (0002,0010) names), and the open exports, which hand
// DICOMDIR objects to the directory reader.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/files.h"
#include "streams/streams.h"

// Reads a Part 10 stream through `read` into the object: it sets up a decoder for the file layout,
// decodes under the object's lock, and releases the inflater whatever happened. *offset gets the
// byte offset the decoder reached even on failure, so callers can locate a bad element.
int Stream_To_File(int applicationId, int fileId, uint32_t startTag, uint32_t stopTag,
                   int stopAtValue, uint32_t* lastTag, int bypassCallbackValues, uint32_t* offset,
                   void* userInfo, FileReadFunction read) {
  using namespace qv::streams;
  *lastTag = 0;
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Held for the read, which a release on another thread leaves to finish.
  const qv::core::HeldApplication application = QVI_FindAppObj(applicationId);
  if (!application) return QV_INVALID_APPLICATION_ID;
  bool withCallbacks = false;
  {
    qv::core::LockGuard guard(application->callbackLock);
    // Whether callbacks exist is read under the callback lock. The decoder gets the application
    // only when there are callbacks, and otherwise sees null.
    withCallbacks = application->callbacks != nullptr && application->callbacks->count > 0;
  }
  if (withCallbacks) QVI_ApplyCallbacks(application.get(), fileId);

  ReadRun run;
  (void)run.setSyntax(EXPLICIT_LITTLE_ENDIAN);
  StreamReadContext& c = run.context;
  c.msgID = static_cast<uint32_t>(fileId);
  c.application = withCallbacks ? application.get() : nullptr;
  c.userInfo = userInfo;
  c.fileRead = read;
  c.fileName = callbackFileName(object);
  c.firstCall = 1;
  c.fileLayout = 1;
  c.rawPhase = 1;  // read raw from the first byte
  c.inflateNeedsInit = 1;
  c.startTag = startTag;
  c.stopTag = stopTag;
  c.stopBeforeStopValue = stopAtValue;
  c.bypassCallbackValues = bypassCallbackValues;
  c.errorTag = lastTag;
  // The work buffer is the configured pixel buffer size plus 24 bytes; its capacity is stored as
  // 32 bits.
  const uint64_t workBytes = qv::core::pixelBufferSize() + 24;
  c.workBuffer = static_cast<unsigned char*>(QVI_Malloc(static_cast<std::size_t>(workBytes)));
  if (c.workBuffer == nullptr) {
    QVlog_Function("Stream_To_File", QV_LOG_ERROR,
                   "File ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out Of "
                   "Memory)",
                   fileId, static_cast<unsigned long>(workBytes));
    return QV_SYSTEM_ERROR;
  }
  c.workCapacity = static_cast<uint32_t>(workBytes);

  int status;
  {
    // Held as the message reader holds it: a sweep of item references in
    // another thread walks every object under that object's lock.
    qv::core::LockGuard guard(object->lock);
    status = QVI_DecodeStream(object, startTag, stopTag, &c);
  }
  // The inflater is released even after a failed decode; its status is reported only when decoding
  // itself succeeded.
  const int released = run.releaseInflater();
  if (status == QV_NORMAL_COMPLETION) status = released;
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("Stream_To_File", QV_LOG_ERROR,
                   "File ID (%d): Tag (%.4X,%.4X) Failed to parse file '%s' at byte offset "
                   "(0x%X). Error %d (%s)",
                   fileId, *lastTag >> 16, *lastTag & 0xFFFF, c.fileName,
                   static_cast<unsigned>(c.elementOffset), status, QV_Error_Message(status));
  }
  *offset = static_cast<uint32_t>(c.elementOffset);
  return status;
}

namespace {

// One mode for each open export: the whole stream, the whole stream bypassing callback values, up
// to a tag, and up to a tag bypassing its value.
enum class OpenMode { kWhole, kBypassCallbackValues, kUptoTag, kUptoTagBypassValue };

// File objects go to Stream_To_File, which takes the object's lock itself. DICOMDIR objects go to
// the directory reader with the lock taken here, and never in the bypass-value mode, which returns
// QV_INVALID_FILE_ID for them. Reading always starts at tag 0, and *offset is written only when
// the caller asked for it.
int openFile(int applicationId, int fileId, void* userInfo, uint32_t stopTag, uint32_t* offset,
             FileReadFunction read, OpenMode mode) {
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  const int bypass = mode == OpenMode::kBypassCallbackValues ? 1 : 0;
  const int stopAtValue = mode == OpenMode::kUptoTagBypassValue ? 1 : 0;
  uint32_t lastTag = 0;
  uint32_t at = 0;
  int status;
  if (object->kind == kFileObject) {
    status = Stream_To_File(applicationId, fileId, 0, stopTag, stopAtValue, &lastTag, bypass, &at,
                            userInfo, read);
  } else if (object->kind == kDicomdirObject && mode != OpenMode::kUptoTagBypassValue) {
    qv::core::LockGuard guard(object->lock);
    status = Stream_To_DICOMDIR(applicationId, fileId, 0, stopTag, &lastTag, bypass, &at, userInfo,
                                read);
  } else {
    return QV_INVALID_FILE_ID;
  }
  if (offset != nullptr) *offset = at;
  return status;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Open_File(int applicationId, int fileId, void* userInfo,
                                             FileReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (read == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The largest tag value is passed as the stop tag, and no offset is requested.
  return openFile(applicationId, fileId, userInfo, 0xFFFFFFFF, nullptr, read, OpenMode::kWhole);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_File_Bypass_OBOW(int applicationId, int fileId,
                                                         void* userInfo,
                                                         FileReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (read == nullptr) return QV_NULL_POINTER_PARAMETER;
  return openFile(applicationId, fileId, userInfo, 0xFFFFFFFF, nullptr, read,
                  OpenMode::kBypassCallbackValues);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_File_Upto_Tag(int applicationId, int fileId, void* userInfo,
                                                      uint32_t stopTag, uint32_t* offset,
                                                      FileReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (read == nullptr || offset == nullptr) return QV_NULL_POINTER_PARAMETER;
  return openFile(applicationId, fileId, userInfo, stopTag, offset, read, OpenMode::kUptoTag);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_File_Upto_Tag_Bypass_Value(int applicationId, int fileId,
                                                                   void* userInfo, uint32_t stopTag,
                                                                   int ignored, uint32_t* offset,
                                                                   FileReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (read == nullptr || offset == nullptr) return QV_NULL_POINTER_PARAMETER;
  (void)ignored;
  return openFile(applicationId, fileId, userInfo, stopTag, offset, read,
                  OpenMode::kUptoTagBypassValue);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
