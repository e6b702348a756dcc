// File and DICOMDIR objects: their preamble block (128-byte preamble, 4-byte
// prefix, file name), group 0002 made from the file meta table, and the
// exports that create, convert, rename, empty, free and list them.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/templates.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/encapsulated_info.h"
#include "objects/listing.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/files.h"
#include "streams/streams.h"

using qv::core::S;

namespace qv::streams {

namespace {

// The service name given to every object made by QV_Create_Empty_File; QV_Create_File also stays
// silent about a missing service or command when the service name equals it exactly
// (case-sensitive strcmp).
constexpr const char* kUnnamedService = "MOUSE";
constexpr const char* kDicomdirService = "DICOMDIR";

// Duplicates `text` with its terminator into memory from QVI_Malloc and returns null when
// allocation fails, so every caller checks the result; `text` must not be null, since strlen reads
// it.
char* copyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(QVI_Malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Zeros the whole preamble array and rewrites the four prefix bytes but leaves fileName alone, so
// emptying a file object keeps its name.
void resetPreamble(FilePreambleBlock* block) {
  std::memset(block->preamble, 0, sizeof(block->preamble));
  std::memcpy(block->prefix, "DICM", 4);
}

// A new block: preamble zeros, prefix "DICM", no name.
FilePreambleBlock* newBlock() {
  auto* block = static_cast<FilePreambleBlock*>(QVI_Malloc(sizeof(FilePreambleBlock)));
  if (block == nullptr) return nullptr;
  resetPreamble(block);
  // Set explicitly because freeBlock frees fileName and callers test it for null before use.
  block->fileName = nullptr;
  return block;
}

// A null block is ignored, so error paths can call this whatever part of the allocation chain
// succeeded.
void freeBlock(FilePreambleBlock* block) {
  if (block == nullptr) return;
  QVI_Free(block->fileName);
  QVI_Free(block);
}

// The pointer is cleared so that later fileBlock and ensureBlock calls see no block rather than a
// freed one.
void freeObjectBlock(MsgObj* object) {
  freeBlock(static_cast<FilePreambleBlock*>(object->fileInfo));
  object->fileInfo = nullptr;
}

// The byte count is whatever the caller reports, cast to unsigned long for the %lu format.
void logOutOfMemory(const char* function, int id, std::size_t bytes) {
  QVlog_Function(function, QV_LOG_ERROR,
                 "File ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out of "
                 "Memory)",
                 id, static_cast<unsigned long>(bytes));
}

// A file or DICOMDIR object by identifier, NULL for any other.
MsgObj* findFile(int id) {
  MsgObj* object = QVI_FindMsgObj(id);
  return object != nullptr && isFileKind(object->kind) ? object : nullptr;
}

// The object's block, made when it has none (a message that became a
// DICOMDIR through its service name has none).
FilePreambleBlock* ensureBlock(MsgObj* object) {
  // Returns null when newBlock fails; the object then stays without a block, and the next call
  // tries again.
  if (object->fileInfo == nullptr) object->fileInfo = newBlock();
  return static_cast<FilePreambleBlock*>(object->fileInfo);
}

// A new DICOMDIR entity table with its root entity.
int makeDirectoryInfo(MsgObj* object) {
  // The root entity is set up only once the table exists; a failure of either step is returned as
  // is, and nothing is released here.
  const int status = QVI_NewDirEntityTable(object);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QVI_InitDicomdirInfo(object);
}

// Releases the half-built object through the public free and then forces *id to -1 even if that
// free failed; the free's own status is dropped in favour of `status`.
int freeAndReturn(int* id, int status) {
  QV_Free_File(id);
  *id = -1;
  return status;
}

}  // namespace

// Null for objects that never got a block, such as messages or a message that became a DICOMDIR
// through its service name.
FilePreambleBlock* fileBlock(const MsgObj* object) {
  return static_cast<FilePreambleBlock*>(object->fileInfo);
}

// Never returns null: without a block or a name, callers get an empty string held in one static
// array shared by all such calls.
char* callbackFileName(const MsgObj* object) {
  static char kNoName[1] = "";
  const FilePreambleBlock* block = fileBlock(object);
  return block != nullptr && block->fileName != nullptr ? block->fileName : kNoName;
}

}  // namespace qv::streams

using namespace qv::streams;

// Walks the configured table up to the row whose tag is 0xFFFFFFFF and adds each row's tag with
// its VR. An attribute that already exists is not an error, so the call can run on an object that
// already holds group 0002. Any other failure stops the walk, and rows added before it stay in the
// object.
int QVI_AddFileMetaAttributes(MsgObj* object) {
  for (const qv::core::FileMetaAttributeRow* row = S.fileMetaAttributeTable; row->tag != 0xFFFFFFFF;
       ++row) {
    const int status = QVI_newTag(object, row->tag, static_cast<int>(row->vr), 1, 1, nullptr);
    if (status != QV_NORMAL_COMPLETION && status != QV_TAG_ALREADY_EXISTS) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// Null both when there is no block and when the block has no name.
const char* QVI_GetFileName(MsgObj* object) {
  const FilePreambleBlock* block = fileBlock(object);
  return block != nullptr ? block->fileName : nullptr;
}

const unsigned char* QVI_GetFilePreamble(MsgObj* object) {
  const FilePreambleBlock* block = fileBlock(object);
  return block != nullptr ? block->preamble : nullptr;
}

// Refuses an object whose kind differs from `kind` or is not a file kind. The block is freed first
// because QVI_FreeMessageObject releases the object that points to it.
int QVI_FreeFileObject(MsgObj* object, int kind) {
  if (!isFileKind(kind) || object->kind != kind) return QV_INVALID_FILE_ID;
  freeObjectBlock(object);
  return QVI_FreeMessageObject(object, 0);
}

// A kind mismatch returns QV_INVALID_MESSAGE_ID, not a file error. The attributes are emptied by
// identifier, then the preamble and prefix are reset while the file name is kept.
int QVI_EmptyFileObject(MsgObj* object, int kind) {
  if (object->kind != kind) return QV_INVALID_MESSAGE_ID;
  const int status = QVI_EmptyObject(static_cast<int>(object->id), kind);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (FilePreambleBlock* block = fileBlock(object)) resetPreamble(block);
  if (kind != kDicomdirObject) return QV_NORMAL_COMPLETION;
  // When the first 32-bit word of the directory information is 1, that information is kept and
  // only its handle state is reset. In every other case, including no information at all, it is
  // freed and rebuilt with a new root entity.
  if (object->dirInfo != nullptr && *static_cast<uint32_t*>(object->dirInfo) == 1) {
    QVI_ResetDirHandleState(object);
    return QV_NORMAL_COMPLETION;
  }
  QVI_FreeDirectoryInfo(object);
  return makeDirectoryInfo(object);
}

// Makes a plain file object named kUnnamedService that holds only the group 0002 attributes; no
// template is applied. *fileId is set to -1 first, so early failures leave -1, while a creation
// failure leaves whatever QVI_CreateMessageObject stored there.
extern "C" QV_EXPORT StatusCode QV_Create_Empty_File(int* fileId, const char* fileName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (fileId == nullptr || fileName == nullptr) return QV_NULL_POINTER_PARAMETER;
  *fileId = -1;
  MsgObj* object = nullptr;
  const int created = QVI_CreateMessageObject(fileId, &object, kFileObject);
  if (created != QV_NORMAL_COMPLETION) {
    QVlog_Function("QV_Create_Empty_File", QV_LOG_ERROR,
                   "File ID (%d): Failed to create empty file '%s'. Error %d (%s)", *fileId,
                   fileName, created, QV_Error_Message(created));
    return created;
  }
  // Each allocation runs only when the previous one succeeded, so the single null test on
  // `service` covers all three, and whatever was allocated is freed. The log reports the block's
  // size whichever step failed.
  FilePreambleBlock* block = newBlock();
  char* name = block != nullptr ? copyText(fileName) : nullptr;
  char* service = name != nullptr ? copyText(kUnnamedService) : nullptr;
  if (service == nullptr) {
    logOutOfMemory("QV_Create_Empty_File", *fileId, sizeof(FilePreambleBlock));
    QVI_Free(name);
    freeBlock(block);
    return freeAndReturn(fileId, QV_SYSTEM_ERROR);
  }
  block->fileName = name;
  object->fileInfo = block;
  object->name = service;
  return QVI_AddFileMetaAttributes(object);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The command is checked before anything is created, so an invalid command leaves no object
// behind.
extern "C" QV_EXPORT StatusCode QV_Create_File(int* fileId, const char* fileName,
                                               const char* serviceName, uint16_t command) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (fileId == nullptr || fileName == nullptr || serviceName == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  *fileId = -1;
  if (!QVI_IsValidCommand(command)) return QV_INVALID_COMMAND;
  // Only the service named exactly DICOMDIR (in any case) makes a DICOMDIR.
  const bool dicomdir = strcasecmp(serviceName, kDicomdirService) == 0;
  MsgObj* object = nullptr;
  const int created =
      QVI_CreateMessageObject(fileId, &object, dicomdir ? kDicomdirObject : kFileObject);
  if (created != QV_NORMAL_COMPLETION) {
    QVlog_Function("QV_Create_File", QV_LOG_ERROR,
                   "File ID (%d): Failed to create file (%s). Error %d (%s)", *fileId, fileName,
                   created, QV_Error_Message(created));
    return created;
  }
  FilePreambleBlock* block = newBlock();
  char* name = block != nullptr ? copyText(fileName) : nullptr;
  char* service = name != nullptr ? copyText(serviceName) : nullptr;
  if (service == nullptr) {
    logOutOfMemory("QV_Create_File", *fileId, sizeof(FilePreambleBlock));
    QVI_Free(name);
    freeBlock(block);
    return freeAndReturn(fileId, QV_SYSTEM_ERROR);
  }
  block->fileName = name;
  object->fileInfo = block;
  object->command = command;
  // The service number is set only for a configured service; otherwise it keeps the value it got
  // when the object was created.
  if (const SopObj* configured = QVI_FindServiceByName(serviceName)) {
    object->serviceNumber = configured->number;
  }
  object->name = service;

  const int meta = QVI_AddFileMetaAttributes(object);
  if (meta != QV_NORMAL_COMPLETION) return meta;

  // The template is applied only when the service and command pair is valid. A fill failure frees
  // the object and turns every status except QV_SYSTEM_ERROR into QV_MESSAGE_INFO_FILE_ERROR. An
  // invalid pair only logs a warning, unless the name is kUnnamedService, and the object is still
  // returned.
  if (QVI_CheckServiceAndCommand(object) == QV_NORMAL_COMPLETION) {
    const int filled = QVI_FillFromTemplate(object, nullptr, 0);
    if (filled != QV_NORMAL_COMPLETION) {
      QVlog_Function("QV_Create_File", QV_LOG_ERROR,
                     "File ID (%d): Failed to load tag's list into file '%s'. Error %d (%s)",
                     *fileId, fileName, filled, QV_Error_Message(filled));
      return freeAndReturn(
          fileId, filled == QV_SYSTEM_ERROR ? QV_SYSTEM_ERROR : QV_MESSAGE_INFO_FILE_ERROR);
    }
  } else if (std::strcmp(serviceName, kUnnamedService) != 0) {
    const char* commandName = QVI_CommandName(command);
    QVlog_Function("QV_Create_File", QV_LOG_WARNING, "No Service %s, Command %s in info file.",
                   serviceName, commandName != nullptr ? commandName : "(null)");
  }

  // The directory information is built last, on top of the attributes; if it fails, the whole
  // object is freed and *fileId becomes -1.
  if (dicomdir) {
    const int status = makeDirectoryInfo(object);
    if (status != QV_NORMAL_COMPLETION) return freeAndReturn(fileId, status);
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Only objects of message kind are accepted. The block and its name are allocated before the
// object is touched, so a failed allocation leaves the message exactly as it was.
extern "C" QV_EXPORT StatusCode QV_Message_To_File(int messageId, const char* fileName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (fileName == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr || object->kind != kMessageObject) return QV_INVALID_MESSAGE_ID;
  FilePreambleBlock* block = newBlock();
  if (block == nullptr) {
    QVlog_Function("QV_Message_To_File", QV_LOG_ERROR,
                   "Msg ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out of "
                   "Memory)",
                   messageId, static_cast<unsigned long>(sizeof(FilePreambleBlock)));
    return QV_SYSTEM_ERROR;
  }
  block->fileName = copyText(fileName);
  if (block->fileName == nullptr) {
    QVlog_Function("QV_Message_To_File", QV_LOG_ERROR,
                   "Msg ID (%d): Failed to allocate memory buffer (%lu). Error (Out of Memory)",
                   messageId, static_cast<unsigned long>(std::strlen(fileName) + 1));
    freeBlock(block);
    return QV_SYSTEM_ERROR;
  }
  // The block joins the object only once the object is a file: a message
  // never owns one.
  const int meta = QVI_AddFileMetaAttributes(object);
  if (meta != QV_NORMAL_COMPLETION) {
    freeBlock(block);
    return meta;
  }
  // Deletes every attribute of group 0000, so the new file holds group 0002 instead of a command
  // group.
  const int deleted = QV_Delete_Range(messageId, 0x00000000, 0x0000FFFF);
  if (deleted != QV_NORMAL_COMPLETION) {
    freeBlock(block);
    return deleted;
  }
  // The block and the new kind are set together under the object's lock, so code holding that lock
  // sees either a message without a block or a file with one.
  qv::core::LockGuard guard(object->lock);
  object->fileInfo = block;
  object->kind = kFileObject;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// findFile accepts both file and DICOMDIR objects; both lose their block and any directory
// information under the object's lock.
extern "C" QV_EXPORT StatusCode QV_File_To_Message(int fileId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = findFile(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  {
    qv::core::LockGuard guard(object->lock);
    freeObjectBlock(object);
    QVI_FreeDirectoryInfo(object);
  }
  // Encapsulated pixel data stays in the syntax (0002,0010) names, which
  // goes with group 0002: the message keeps it as its own, so that it is
  // never sent or read as another syntax's data.
  int dataSyntax = 0;
  // Must be worked out before group 0002 is deleted below, because the syntax it keeps comes from
  // that group.
  const bool keepSyntax = object->transferSyntax == 0 &&
                          QVI_GetEncapsulatedSyntax(object, &dataSyntax) != 0 &&
                          QVI_HoldsEncapsulatedPixelData(object);
  // The command group is added before group 0002 is removed; the kind changes to message only once
  // both steps have succeeded.
  const int grouped = QVI_AddCommandGroup(object);
  if (grouped != QV_NORMAL_COMPLETION) return grouped;
  const int deleted = QV_Delete_Range(fileId, 0x00020000, 0x0002FFFF);
  if (deleted != QV_NORMAL_COMPLETION) return deleted;
  if (keepSyntax) object->transferSyntax = dataSyntax;
  object->kind = kMessageObject;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Creates the block if the object has none. The new name is copied before the old one is freed, so
// on failure the old name stays in place.
extern "C" QV_EXPORT StatusCode QV_Reset_Filename(int fileId, const char* fileName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (fileName == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = findFile(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  qv::core::LockGuard guard(object->lock);
  FilePreambleBlock* block = ensureBlock(object);
  char* name = block != nullptr ? copyText(fileName) : nullptr;
  if (name == nullptr) {
    logOutOfMemory("QV_Reset_Filename", fileId, std::strlen(fileName) + 1);
    return QV_SYSTEM_ERROR;
  }
  QVI_Free(block->fileName);
  block->fileName = name;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The name and its terminator must both fit. For example, "a.dcm" has length 5 and needs
// bufferSize of at least 6; with 5 the call returns QV_BUFFER_TOO_SMALL and leaves the buffer
// unchanged. An object with no name yields an empty string.
extern "C" QV_EXPORT StatusCode QV_Get_Filename(int fileId, char* buffer, int bufferSize) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = findFile(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  qv::core::LockGuard guard(object->lock);
  const FilePreambleBlock* block = fileBlock(object);
  const char* name = block != nullptr && block->fileName != nullptr ? block->fileName : "";
  const std::size_t length = std::strlen(name);
  if (bufferSize <= 0 || length >= static_cast<std::size_t>(bufferSize)) {
    return QV_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, name, length + 1);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The caller's buffer must hold a whole preamble array. An object without a block gets zeros;
// sizeof does not evaluate the null block.
extern "C" QV_EXPORT StatusCode QV_Get_File_Preamble(int fileId, unsigned char* preamble) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (preamble == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = findFile(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  qv::core::LockGuard guard(object->lock);
  const FilePreambleBlock* block = fileBlock(object);
  if (block == nullptr) {
    std::memset(preamble, 0, sizeof(block->preamble));
  } else {
    std::memcpy(preamble, block->preamble, sizeof(block->preamble));
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Creates the block if needed and overwrites exactly the preamble bytes; the prefix and the name
// are untouched.
extern "C" QV_EXPORT StatusCode QV_Set_File_Preamble(int fileId,
                                                     const unsigned char* preamble) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (preamble == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = findFile(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  qv::core::LockGuard guard(object->lock);
  FilePreambleBlock* block = ensureBlock(object);
  if (block == nullptr) {
    logOutOfMemory("QV_Set_File_Preamble", fileId, sizeof(FilePreambleBlock));
    return QV_SYSTEM_ERROR;
  }
  std::memcpy(block->preamble, preamble, sizeof(block->preamble));
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Empty_File(int fileId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  // Plain file objects are emptied without taking any lock here, while DICOMDIR objects take both
  // locks below. Kinds other than file and DICOMDIR return QV_INVALID_MESSAGE_ID.
  if (object->kind == kFileObject) return QVI_EmptyFileObject(object, kFileObject);
  if (object->kind != kDicomdirObject) return QV_INVALID_MESSAGE_ID;
  // A DICOMDIR's attributes and directory information change together; the
  // table lock comes before the object's (items may be released).
  qv::core::LockGuard table(S.msgObjSemaphore);
  qv::core::LockGuard guard(object->lock);
  return QVI_EmptyFileObject(object, kDicomdirObject);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// QVI_FreeObjectById reports the kind it found; -1 means no object had that identifier. *fileId is
// reset only when the free succeeds.
extern "C" QV_EXPORT StatusCode QV_Free_File(int* fileId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (fileId == nullptr) return QV_NULL_POINTER_PARAMETER;
  int kind = -1;
  const int status = QVI_FreeObjectById(*fileId, &kind);
  if (kind == -1) return QV_INVALID_FILE_ID;
  if (kind == kStructuredReportItem) {
    QVlog_Function("QV_Free_File", QV_LOG_ERROR,
                   "File ID (%d): Object is SR_ITEM, use QV_SRH_Free_SR instead of QV_Free_File. "
                   "Error %d (%s)",
                   *fileId, QV_INVALID_FILE_ID, QV_Error_Message(QV_INVALID_FILE_ID));
    return QV_INVALID_FILE_ID;
  }
  if (status == QV_NORMAL_COMPLETION) *fileId = -1;
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// With no path, or when the open fails, the list goes to a null stream handle, and fflush(nullptr)
// then flushes every open output stream. Failures are only noted, because the export returns
// nothing.
extern "C" QV_EXPORT void QV_List_File(int fileId, const char* path) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return;
  std::FILE* file = nullptr;
  if (path != nullptr) QVI_FileOpen(&file, path, "w");
  QVI_ListObject(fileId, file, 0, 0);
  if (file != nullptr) {
    QVI_FileClose(&file);
  } else {
    std::fflush(nullptr);
  }
} catch (...) {
  qv::core::noteEscapedException(__func__);
}
