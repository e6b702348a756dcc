// The exports that open, rename, empty and free objects.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/carved_memory.h"
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/templates.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "qv3util.h"

using qv::core::S;

namespace {

// The name given to objects opened without a service or item; it is never looked up in the info
// file, so no template fill or warning follows for it.
constexpr const char* kUnnamed = "MOUSE";

// Returns NULL when the allocation fails; every caller treats that as QV_SYSTEM_ERROR.
char* copyName(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(QVI_MallocInRun(size));
  if (copy != nullptr) std::memcpy(copy, name, size);
  return copy;
}

// Takes the id by value because QV_Free_Message writes -1 through its pointer; the caller's own id
// is left to be reset by the caller.
int discard(int id, int status) {
  QV_Free_Message(&id);
  return status;
}

// *id is set to -1 before anything else, so a caller sees -1 on every failure after the null
// check, including the name copy failing after the object was made.
int openEmpty(int* id, int kind) {
  if (id == nullptr) return QV_NULL_POINTER_PARAMETER;
  *id = -1;
  MsgObj* object = nullptr;
  if (QVI_CreateMessageObject(id, &object, kind) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  object->name = copyName(kUnnamed);
  if (object->name == nullptr) {
    const int created = *id;
    *id = -1;
    return discard(created, QV_SYSTEM_ERROR);
  }
  return QV_NORMAL_COMPLETION;
}

// Gives the object the service's name (and number, when it is configured).
int renameService(MsgObj* object, const char* serviceName) {
  // A service that is not configured keeps the object's previous service number; only the name
  // changes.
  if (const SopObj* service = QVI_FindServiceByName(serviceName))
    object->serviceNumber = service->number;
  char* name = copyName(serviceName);  // copied before the old name goes
  if (name == nullptr) return QV_SYSTEM_ERROR;
  // serviceName may be the old name itself (as QV_Get_Message_Service hands
  // it out): from here on only the copy is read.
  QVI_Free(object->name);
  object->name = name;
  return QV_NORMAL_COMPLETION;
}

// Out of memory stays QV_SYSTEM_ERROR; every other template failure is reported as an info-file
// problem.
int templateStatus(int status) {
  return status == QV_SYSTEM_ERROR ? QV_SYSTEM_ERROR : QV_MESSAGE_INFO_FILE_ERROR;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Open_Empty_Message(int* messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return openEmpty(messageId, kMessageObject);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Empty_Item(int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return openEmpty(itemId, kItemObject);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Message(int* messageId, const char* serviceName,
                                                uint16_t command) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // *messageId is set to -1 here and only overwritten with the new id once every step has
  // succeeded.
  if (messageId == nullptr || serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  *messageId = -1;
  if (!QVI_IsValidCommand(command)) return QV_INVALID_COMMAND;
  int id = -1;
  MsgObj* object = nullptr;
  if (QVI_CreateMessageObject(&id, &object, kMessageObject) != QV_NORMAL_COMPLETION) {
    return QV_SYSTEM_ERROR;
  }
  object->command = command;
  // An unknown service is not an error here: the object keeps the name and only lacks the number
  // and the template fill.
  if (const SopObj* service = QVI_FindServiceByName(serviceName))
    object->serviceNumber = service->number;
  object->name = copyName(serviceName);
  if (object->name == nullptr) return discard(id, QV_SYSTEM_ERROR);
  // Each failure from here on frees the half-built object through discard, so no id is left behind
  // in the table.
  const int grouped = QVI_AddCommandGroup(object);
  if (grouped != QV_NORMAL_COMPLETION) return discard(id, grouped);
  // Only a configured service and command gets its template's attributes; otherwise the message
  // stays empty apart from the command group, with a warning unless the name is "MOUSE".
  if (QVI_CheckServiceAndCommand(object) == QV_NORMAL_COMPLETION) {
    const int filled = QVI_FillFromTemplate(object, nullptr, 0);
    if (filled != QV_NORMAL_COMPLETION) return discard(id, templateStatus(filled));
  } else if (std::strcmp(serviceName, kUnnamed) != 0) {
    const char* commandName = QVI_CommandName(command);
    QVlog_Function("QV_Open_Message", QV_LOG_WARNING, "No Service %s, Command %s in info file.",
                   serviceName, commandName != nullptr ? commandName : "(null)");
  }
  *messageId = id;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The caller must pass non-null itemId and item, as both are written unconditionally; QV_Open_Item
// checks itemId and itemName before calling.
int QVI_OpenItem(const char* itemName, int* itemId, MsgObj** item,
                 const ObjectStorageSettings* settings) {
  *itemId = -1;
  *item = nullptr;
  int id = -1;
  MsgObj* object = nullptr;
  if (QVI_CreateMessageObject(&id, &object, kItemObject, settings) != QV_NORMAL_COMPLETION) {
    return QV_SYSTEM_ERROR;
  }
  object->name = copyName(itemName);
  if (object->name == nullptr) return discard(id, QV_SYSTEM_ERROR);
  // An item name missing from the info file only logs a warning; the item is still returned, named
  // but empty.
  if (std::strcmp(itemName, kUnnamed) != 0) {
    if (QVI_CheckItemConfigured(itemName) != QV_NORMAL_COMPLETION) {
      QVlog_Function("QV_Open_Item", QV_LOG_WARNING, "No Item %s in info file.", itemName);
    } else if (!qv::core::boolSetting(qv::core::BoolSetting::FORCE_OPEN_EMPTY_ITEM)) {
      const int filled = QVI_FillFromTemplate(object, nullptr, 0);
      if (filled != QV_NORMAL_COMPLETION) {
        // On a failed fill the item is freed directly with force 1 under S.msgObjSemaphore rather
        // than through discard.
        qv::core::LockGuard table(S.msgObjSemaphore);
        QVI_FreeItemObject(object, 1);
        return templateStatus(filled);
      }
    }
  }
  *itemId = id;
  *item = object;
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Open_Item(int* itemId, const char* itemName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemId == nullptr || itemName == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* item = nullptr;
  return QVI_OpenItem(itemName, itemId, &item);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Service_Command(int messageId, const char* serviceName,
                                                       uint16_t command) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!QVI_IsValidCommand(command)) return QV_INVALID_COMMAND;
  // Message, DICOMDIR and file objects can be renamed here; items and other kinds are reported as
  // an invalid message id.
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr || (object->kind != kMessageObject && object->kind != kDicomdirObject &&
                            object->kind != kFileObject)) {
    return QV_INVALID_MESSAGE_ID;
  }
  // The command is stored before the rename, so it stays set even when the rename then fails for
  // lack of memory.
  object->command = command;
  const int renamed = renameService(object, serviceName);
  if (renamed != QV_NORMAL_COMPLETION) return renamed;
  const char* name = object->name;
  // The name is compared case-insensitively: naming an object "dicomdir" turns it into a DICOMDIR
  // object, building its directory table first when it has none.
  const bool dicomdir = strcasecmp(name, "DICOMDIR") == 0;
  if (dicomdir && object->kind != kDicomdirObject) {
    if (object->dirInfo == nullptr) {
      if (QVI_NewDirEntityTable(object) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
      const int status = QVI_InitDicomdirInfo(object);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    object->kind = kDicomdirObject;
  } else if (!dicomdir && object->kind == kDicomdirObject) {
    // Leaving the DICOMDIR name frees the directory block under the object's lock and makes the
    // object a plain file object, whatever kind it had before it became a DICOMDIR.
    qv::core::LockGuard guard(object->lock);
    QVI_FreeDirectoryInfo(object);
    object->kind = kFileObject;
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

int QVI_SetServiceName(int messageId, const char* serviceName) {
  // Unlike the exports, this checks the library state without a LibraryCall guard, and renames
  // only message objects.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr || object->kind != kMessageObject) return QV_INVALID_MESSAGE_ID;
  return renameService(object, serviceName);
}

int QVI_DescribeObject(int objectId, QVObjectSummary* summary) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (summary == nullptr) return QV_NULL_POINTER_PARAMETER;
  const MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // A missing name is reported as empty; a longer one is cut to fit summary->name, which snprintf
  // always terminates.
  const char* name = object->name != nullptr ? object->name : "";
  std::snprintf(summary->name, sizeof(summary->name), "%s", name);
  summary->kind = object->kind;
  summary->parentId = object->parentId;
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Get_Message_Service(int messageId, char** serviceName,
                                                       uint16_t* command) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr || command == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The name handed out is the object's own string, not a copy: it stays valid only until the
  // object is renamed (renameService frees the old name) or freed.
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr || (object->kind != kMessageObject && object->kind != kDicomdirObject &&
                            object->kind != kFileObject)) {
    return QV_INVALID_MESSAGE_ID;
  }
  *serviceName = object->name;
  *command = object->command;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Empty_Message(int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_EmptyObject(messageId, kMessageObject);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Empty_Item(int itemId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const int status = QVI_EmptyObject(itemId, kItemObject);
  // QVI_EmptyObject reports a missing object as a message id; the item export turns that into
  // QV_INVALID_ITEM_ID.
  return status == QV_INVALID_MESSAGE_ID ? QV_INVALID_ITEM_ID : status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

namespace {

// Shared by QV_Free_Message and QV_Free_Item; missingStatus selects both the status for a missing
// object and the export named in the log.
int freeObject(int* id, int missingStatus, const char* missingText) {
  if (id == nullptr) return QV_NULL_POINTER_PARAMETER;
  int kind = -1;
  const int status = QVI_FreeObjectById(*id, &kind);
  // Kind -1 means no object has that id; the caller's id is left unchanged.
  if (kind == -1) {
    QVlog(QV_LOG_ERROR, missingText, *id, missingStatus, QV_Error_Message(missingStatus));
    return missingStatus;
  }
  // A structured-report item is not freed here; the call fails with the missing-object status and
  // a log entry that points to QV_SRH_Free_SR.
  if (kind == kStructuredReportItem) {
    const char* exportName =
        missingStatus == QV_INVALID_ITEM_ID ? "QV_Free_Item" : "QV_Free_Message";
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Object is SR_ITEM, use QV_SRH_Free_SR instead of %s. Error %d (%s)", *id,
          exportName, missingStatus, QV_Error_Message(missingStatus));
    return missingStatus;
  }
  // The caller's id is reset to -1 only on success, so a failed free leaves it usable for another
  // attempt.
  if (status == QV_NORMAL_COMPLETION) *id = -1;
  return status;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Free_Message(int* messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return freeObject(messageId, QV_INVALID_MESSAGE_ID,
                    "Msg ID (%d): Failed to find Message Info. Error %d (%s)");
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Free_Item(int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return freeObject(itemId, QV_INVALID_ITEM_ID,
                    "Msg ID (%d): Failed to find Item Info. Error %d (%s)");
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
