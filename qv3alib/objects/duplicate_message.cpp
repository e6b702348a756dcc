// QV_Duplicate_Message: a message, file or item copied into a new object of
// the same kind, optionally into another transfer syntax.
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/duplicate.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/files.h"
#include "streams/stream_context.h"

namespace {

constexpr const char* kName = "DuplicateMessage";

// Logs `text` at error level with the source id, the status and its message, and then returns the
// status unchanged, so a caller can end with `return logged(...)`.
int logged(int id, const char* text, int status) {
  QVlog_Function(kName, QV_LOG_ERROR, text, id, status, QV_Error_Message(status));
  return status;
}

// The source's syntax, recorded on it and on the encapsulated items it holds.
int recordSourceSyntax(MsgObj* source) {
  int syntax = 0;
  // If the syntax cannot be read, the value already recorded on the object is returned and the
  // encapsulated items are left unchanged.
  if (QV_Get_Message_Transfer_Syntax(static_cast<int>(source->id), &syntax) !=
      QV_NORMAL_COMPLETION) {
    return source->transferSyntax;
  }
  source->transferSyntax = syntax;
  if (source->encapsulatedItems != nullptr) {
    // Each node's data holds an item's message id stored as a pointer. Ids that no longer resolve
    // are skipped.
    for (CNode* node = source->encapsulatedItems->head; node != nullptr; node = node->next) {
      if (MsgObj* item = QVI_FindMsgObj(static_cast<int>(reinterpret_cast<intptr_t>(node->data)))) {
        item->transferSyntax = syntax;
      }
    }
  }
  return syntax;
}

// Codecs the copy needs: a decompressor to leave the source's encapsulated
// syntax, a compressor to enter the destination's.
int checkCodecs(MsgObj* source, int fromSyntax, int toSyntax, CompressionCallback compressor) {
  // The decompressor tested is the one registered on the source, not the one passed to
  // DuplicateMessage.
  const bool fromEncapsulated = QVI_IsEncapsulatedSyntax(fromSyntax);
  const bool toEncapsulated = QVI_IsEncapsulatedSyntax(toSyntax);
  const bool hasDecompressor = source->decompressor != nullptr;
  const bool hasCompressor = compressor != nullptr;
  // Within one encapsulated syntax the pixel data can pass unchanged, so codecs are optional here,
  // but they must come as a pair. A decompressor alone gives QV_COMPRESSOR_REQUIRED, and a
  // compressor alone gives QV_DECOMPRESSOR_REQUIRED.
  if (fromEncapsulated && toEncapsulated && fromSyntax == toSyntax) {
    if (hasDecompressor && !hasCompressor) return QV_COMPRESSOR_REQUIRED;
    if (hasCompressor && !hasDecompressor) return QV_DECOMPRESSOR_REQUIRED;
    return QV_NORMAL_COMPLETION;
  }
  // For example, leaving an encapsulated syntax for a native one with no decompressor gives
  // QV_DECOMPRESSOR_REQUIRED before any compressor is looked at.
  if (fromEncapsulated && !hasDecompressor) return QV_DECOMPRESSOR_REQUIRED;
  if (toEncapsulated && !hasCompressor) return QV_COMPRESSOR_REQUIRED;
  return QV_NORMAL_COMPLETION;
}

int openDestination(MsgObj* source, int* destinationId) {
  const auto id = static_cast<int>(source->id);
  int status;
  // The destination is of the same kind as the source. DICOMDIR objects and every other kind not
  // listed are refused with QV_INVALID_MESSAGE_ID, and nothing is opened for them.
  switch (source->kind) {
    case kMessageObject:
      status = QV_Open_Empty_Message(destinationId);
      if (status != QV_NORMAL_COMPLETION) {
        logged(id, "Msg ID (%d): Failed to open destination Message. Error %d (%s)", status);
      }
      return status;
    case kFileObject: {
      const char* fileName = qv::streams::callbackFileName(source);
      // The new file takes the source's callback file name, or an empty name when there is none.
      status = QV_Create_Empty_File(destinationId, fileName != nullptr ? fileName : "");
      if (status != QV_NORMAL_COMPLETION) {
        logged(id, "Msg ID (%d): Failed to create destination File. Error %d (%s)", status);
      }
      return status;
    }
    case kItemObject: {
      MsgObj* item = nullptr;
      // The item opens under a fixed name, which copyIdentity replaces when the source has a name.
      status = QVI_OpenItem("MOUSE", destinationId, &item);
      if (status != QV_NORMAL_COMPLETION) {
        logged(id, "Msg ID (%d): Failed to open destination Item. Error %d (%s)", status);
      }
      return status;
    }
    case kDicomdirObject:
      return logged(id, "Msg ID (%d): Unable to duplicate DICOMDIR! Error %d (%s)",
                    QV_INVALID_MESSAGE_ID);
    default:
      return logged(id, "Msg ID (%d): Unable to duplicate SR object! Error %d (%s)",
                    QV_INVALID_MESSAGE_ID);
  }
}

// The source's name, service, command and private sequence tag; a file's
// preamble and prefix.
int copyIdentity(MsgObj* source, MsgObj* destination) {
  if (source->name != nullptr) {
    // Items take their name through QVI_SetItemName. Other kinds get their own copy of the name,
    // including the terminator.
    if (destination->kind == kItemObject) {
      const int status = QVI_SetItemName(destination, source->name);
      if (status != QV_NORMAL_COMPLETION) return status;
    } else {
      const std::size_t bytes = std::strlen(source->name) + 1;
      auto* name = static_cast<char*>(QVI_Malloc(bytes));
      if (name == nullptr) {
        QVlog_Function(kName, QV_LOG_ERROR,
                       "Msg ID (%d): Failed to allocate memory buffer (%lu bytes) to store "
                       "destination Service Name. Error (Out Of Memory)",
                       static_cast<int>(source->id), static_cast<unsigned long>(bytes));
        return QV_SYSTEM_ERROR;
      }
      std::memcpy(name, source->name, bytes);
      // The old name is freed only after the new copy exists, so an allocation failure leaves the
      // destination's name as it was.
      QVI_Free(destination->name);
      destination->name = name;
    }
  }
  destination->serviceNumber = source->serviceNumber;
  destination->command = source->command;
  destination->privateSequenceTag = source->privateSequenceTag;
  destination->needsBinding = 1;
  const FilePreambleBlock* from = qv::streams::fileBlock(source);
  FilePreambleBlock* to = qv::streams::fileBlock(destination);
  // The preamble and prefix are copied only when both objects have a file block.
  if (from != nullptr && to != nullptr) {
    std::memcpy(to->preamble, from->preamble, sizeof(to->preamble));
    std::memcpy(to->prefix, from->prefix, sizeof(to->prefix));
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_DuplicateCallbackList(CObList* source, CObList** destination) {
  // A null source list makes the destination list null and reports success.
  if (source == nullptr) {
    *destination = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  // An existing destination list is appended to, not cleared.
  if (*destination == nullptr) {
    *destination = QVI_ListNew();
    if (*destination == nullptr) return QV_SYSTEM_ERROR;
  }
  for (CNode* node = source->head; node != nullptr; node = node->next) {
    // Each callback record is copied by assignment into a new pool object. If a later copy fails,
    // the copies already added stay in the list.
    auto* copy = qv::core::poolNew<CBObj>(qv::core::PoolId::CBObj);
    if (copy == nullptr) return QV_SYSTEM_ERROR;
    *copy = *static_cast<const CBObj*>(node->data);
    if (QVI_ListAddTail(*destination, copy) == nullptr) {
      // A copy that could not be linked into the list is returned to the pool.
      qv::core::poolDelete(qv::core::PoolId::CBObj, copy);
      return QV_SYSTEM_ERROR;
    }
  }
  return QV_NORMAL_COMPLETION;
}

int DuplicateMessage(int sourceId, int* destinationId, int syntax, CompressionCallback compressor,
                     CompressionCallback decompressor) {
  MsgObj* source = QVI_FindMsgObj(sourceId);
  if (source == nullptr) return QV_INVALID_MESSAGE_ID;
  // The saved stream is decoded in full before the syntax is read, so the syntax reflects the
  // whole source.
  int status = QVI_DecodeSavedStream(source, 0xFFFFFFFF);
  if (status != QV_NORMAL_COMPLETION) return status;
  const int fromSyntax = recordSourceSyntax(source);
  // Only enums from 100 to 145 that also map to a UID are accepted. For example, 99 is refused
  // before any codec check.
  if (syntax < 100 || syntax > 145 || QVI_SyntaxEnumToUID(syntax).empty()) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Msg ID (%d): Tag (0002,0010) Invalid destination Transfer Syntax UID (%d). "
                   "Error %d (%s)",
                   sourceId, syntax, QV_INVALID_TRANSFER_SYNTAX,
                   QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  // Codecs are checked before the destination is opened, so a refusal creates nothing.
  status = checkCodecs(source, fromSyntax, syntax, compressor);
  if (status != QV_NORMAL_COMPLETION) return logged(sourceId, "Msg ID (%d): Error %d (%s)", status);
  status = openDestination(source, destinationId);
  if (status != QV_NORMAL_COMPLETION) return status;
  // From here on, a failure returns with *destinationId already holding the opened destination's
  // id.
  MsgObj* destination = QVI_FindMsgObj(*destinationId);
  if (destination == nullptr) return QV_INVALID_MESSAGE_ID;
  destination->transferSyntax = syntax;
  // Items record the syntax only on the object; other kinds also get it through the public setter.
  if (destination->kind != kItemObject) {
    status = QV_Set_Message_Transfer_Syntax(*destinationId, syntax);
    if (status != QV_NORMAL_COMPLETION) {
      return logged(sourceId,
                    "Msg ID (%d): Tag (0002,0010) Failed to set Transfer Syntax to destination "
                    "message. Error %d (%s)",
                    status);
    }
  }
  // The codecs are stored before the attributes are copied, because the pixel data routines read
  // the destination's compressor and transferSyntax.
  destination->compressor = reinterpret_cast<void*>(compressor);
  destination->decompressor = reinterpret_cast<void*>(decompressor);
  status = copyIdentity(source, destination);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QVI_DuplicateCallbackList(source->callbacks, &destination->callbacks);
  if (status != QV_NORMAL_COMPLETION) {
    return logged(sourceId,
                  "Msg ID (%d): Failed to duplicate Registered Callback functions. Error %d (%s)",
                  status);
  }
  // Attributes are copied last, once syntax, codecs, identity and callbacks are all in place on
  // the destination.
  status = QVI_DuplicateAttributes(source, destination);
  if (status != QV_NORMAL_COMPLETION) {
    return logged(sourceId, "Msg ID (%d): Failed to duplicate attributes. Error %d (%s)", status);
  }
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Duplicate_Message(int sourceId, int* destinationId, int syntax,
                                                     CompressionCallback compressor,
                                                     CompressionCallback decompressor) try {
  // The guard must start before anything else runs. A null destinationId is rejected before any
  // source lookup, and any exception that escapes is turned into a status by the catch handler.
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (destinationId == nullptr) return QV_NULL_POINTER_PARAMETER;
  return DuplicateMessage(sourceId, destinationId, syntax, compressor, decompressor);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
