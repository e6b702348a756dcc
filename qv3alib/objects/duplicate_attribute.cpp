// One attribute of a duplicated object: its fields, and its values by where
// they are kept (memory, the temporary-file store, a value callback); items
// of sequences as new items; pixel data by the destination's syntax.
#include <cstring>

#include "core/config.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/duplicate.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/temp_file_store.h"
#include "objects/value_cursor.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// Each failure is logged with the tag split into group and element, so the text must take the id,
// group, element, status and message in that order.
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr int kRequestData = 300;  // the callback hands out the source's bytes

void logTagError(int id, uint32_t tag, const char* text, int status) {
  QVlog(QV_LOG_ERROR, text, id, tag >> 16, tag & 0xFFFF, status, QV_Error_Message(status));
}

// Every value chunk of memory-held values, in order.
int copyValueChunks(const TagObj* source, TagObj* destination) {
  // Each source chunk becomes a new chunk of the same length, so the destination keeps the same
  // split into chunks. A chunk without bytes still gets its empty copy appended.
  for (const ValueChunk* chunk = source->head; chunk != nullptr; chunk = chunk->next) {
    ValueChunk* copy = QVI_NewValueChunk(chunk->length);
    if (copy == nullptr) {
      QVlog(QV_LOG_ERROR,
            "Failed to allocate memory buffer (%lu bytes) to duplicate value. Error (Out Of "
            "Memory)",
            static_cast<unsigned long>(chunk->length));
      return QV_SYSTEM_ERROR;
    }
    if (chunk->length > 0 && chunk->data != nullptr) {
      std::memcpy(copy->data, chunk->data, chunk->length);
    }
    QVI_AppendChunk(destination, copy);
  }
  // The count and length are taken from the source as they stand, not summed from the copied
  // chunks.
  destination->count = source->count;
  destination->length = source->length;
  return QV_NORMAL_COMPLETION;
}

// Values in the temporary-file store, record by record.
int copyTempFileValues(MsgObj* source, TagObj* sourceNode, MsgObj* destination,
                       TagObj* destinationNode) {
  // The reader gets this buffer on every call, and it is freed once after the loop, however the
  // loop ends.
  ValueChunk* owned = nullptr;
  int status = QV_NORMAL_COMPLETION;
  bool first = true;
  // Pieces are numbered from 1 and read until the store reports QV_NO_MORE_VALUES.
  for (int number = 1;; ++number) {
    const unsigned char* data = nullptr;
    uint64_t length = 0;
    status = QVI_ReadTempPiece(source, sourceNode, number, &owned, &data, &length);
    if (status == QV_NO_MORE_VALUES) {
      // When the very first read finds nothing, nothing is stored. Otherwise an empty piece with
      // the last flag closes the value; three pieces are stored with first flags 1, 0, 0, then
      // this call.
      status = first ? QV_NORMAL_COMPLETION
                     : QVI_StoreValueData(destination, destinationNode, nullptr, 0, 0, 1, 0,
                                          kHostByteOrder, 1);
      break;
    }
    if (status == QV_NORMAL_COMPLETION) {
      status = QVI_StoreValueData(destination, destinationNode, data, length, first ? 1 : 0, 0, 0,
                                  kHostByteOrder, 1);
    }
    // A read failure and a store failure both end the copy here, with the status that caused it.
    if (status != QV_NORMAL_COMPLETION) {
      logTagError(static_cast<int>(source->id), sourceNode->tag,
                  "Msg ID (%d): Tag (%.4X,%.4X) Failed to store duplicated value. Error %d (%s)",
                  status);
      break;
    }
    first = false;
  }
  QVI_Free(owned);
  return status;
}

// Values a callback keeps: asked of the source's callback piece by piece
// and handed to the destination's copy of it.
int copyCallbackValues(MsgObj* source, TagObj* sourceNode, MsgObj* destination,
                       TagObj* destinationNode) {
  uint32_t total = 0;
  // A zero total leaves the destination with no values.
  if (QVI_GetCallbackLength(source, sourceNode, &total) != QV_NORMAL_COMPLETION) {
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  if (total == 0) return QV_NORMAL_COMPLETION;
  // The destination is marked as kept by a callback and takes the source's callback length, so the
  // store below writes through that path.
  destinationNode->storage = kStoredByCallback;
  destinationNode->length = 0;
  destinationNode->callbackLength = sourceNode->callbackLength;
  int last = 0;
  // The first flag is 1 only on the first pass; the source's callback sets last, which ends the
  // loop.
  for (int first = 1; !last; first = 0) {
    uint32_t length = 0;
    void* data = nullptr;
    int status =
        QVI_CallValueCallback(source, sourceNode, kRequestData, &length, &data, first, &last);
    if (status == QV_NORMAL_COMPLETION) {
      // A NULL data pointer is stored as an empty piece, whatever length the callback gave.
      status = QVI_StoreValueData(destination, destinationNode, data, data != nullptr ? length : 0,
                                  first, last, 0, kHostByteOrder, 1);
    }
    if (status != QV_NORMAL_COMPLETION) {
      logTagError(static_cast<int>(source->id), sourceNode->tag,
                  "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback function failed. Error %d "
                  "(%s)",
                  status);
      // Any failure, from the callback or from the store, is logged with its own status but
      // returned as QV_CALLBACK_CANNOT_COMPLY.
      return QV_CALLBACK_CANNOT_COMPLY;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// Appends one item (NULL: an empty value) to the destination's sequence.
// The destination is in the object table from its creation on, and other
// threads' reference sweeps read its sequences under its lock: they change
// under it too.
int appendItemValue(MsgObj* destination, TagObj* destinationNode, MsgObj* item) {
  qv::core::LockGuard guard(destination->lock);
  return QVI_AppendValue(destination, destinationNode, item, item != nullptr ? 1 : 0, 0,
                         kHostByteOrder, 0, nullptr);
}

// An item of a sequence: icons of an encapsulated destination follow its
// syntax when DUPLICATE_ENCAPSULATED_ICON says so, every other item is
// copied in explicit VR little endian.
int copySequenceItems(TagObj* sourceNode, MsgObj* destination, TagObj* destinationNode) {
  // Each chunk's data is an item object; a NULL item is appended as an empty value so the item
  // positions match the source.
  for (const ValueChunk* chunk = sourceNode->head; chunk != nullptr; chunk = chunk->next) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    if (item == nullptr) {
      const int status = appendItemValue(destination, destinationNode, nullptr);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }
    int syntax = EXPLICIT_LITTLE_ENDIAN;
    CompressionCallback compressor = nullptr;
    CompressionCallback decompressor = nullptr;
    // Only an item holding pixel data, copied into an encapsulated destination with the setting
    // on, takes the destination's syntax and codecs.
    const bool icon = QVI_FindAttribute(item, kPixelData) != nullptr &&
                      QVI_IsEncapsulatedSyntax(destination->transferSyntax) &&
                      qv::core::boolSetting(qv::core::BoolSetting::DUPLICATE_ENCAPSULATED_ICON);
    if (icon) {
      syntax = destination->transferSyntax;
      compressor = reinterpret_cast<CompressionCallback>(destination->compressor);
      decompressor = reinterpret_cast<CompressionCallback>(destination->decompressor);
    }
    int itemId = -1;
    // The item is duplicated as a whole object, which in turn copies its own attributes through
    // this file.
    int status =
        DuplicateMessage(static_cast<int>(item->id), &itemId, syntax, compressor, decompressor);
    // The copy is looked up even on failure, so a partly built item can be freed.
    MsgObj* copy = itemId >= 0 ? QVI_FindMsgObj(itemId) : nullptr;
    if (status != QV_NORMAL_COMPLETION) {
      if (copy != nullptr) QVI_FreeItemObject(copy, 1);
      return status;
    }
    if (copy == nullptr) return QV_INVALID_MESSAGE_ID;
    status = appendItemValue(destination, destinationNode, copy);
    if (status != QV_NORMAL_COMPLETION) {
      // An item the sequence did not take is freed here, since nothing else refers to it.
      QVI_FreeItemObject(copy, 1);
      return status;
    }
    if (icon) {
      // Icon item ids are recorded in a list that is created on first use.
      if (destination->encapsulatedItems == nullptr) destination->encapsulatedItems = QVI_ListNew();
      if (destination->encapsulatedItems == nullptr ||
          QVI_ListAddTail(destination->encapsulatedItems,
                          reinterpret_cast<void*>(static_cast<intptr_t>(itemId))) == nullptr) {
        return QV_SYSTEM_ERROR;
      }
    }
  }
  return QV_NORMAL_COMPLETION;
}

int copyValues(MsgObj* source, TagObj* sourceNode, MsgObj* destination, TagObj* destinationNode) {
  // Sequences are tested before the storage kind, so items are always copied as new items.
  if (sourceNode->vr == SQ) return copySequenceItems(sourceNode, destination, destinationNode);
  switch (sourceNode->storage) {
    case kStoredByCallback:
      return copyCallbackValues(source, sourceNode, destination, destinationNode);
    case kStoredInTempFile:
      return copyTempFileValues(source, sourceNode, destination, destinationNode);
    default:
      return copyValueChunks(sourceNode, destinationNode);
  }
}

// The destination's node for the source's: a new one, or the one it holds
// already with its values freed (it stays where it is in the list).
int destinationNodeFor(TagObj* sourceNode, MsgObj* destination, TagObj** node) {
  *node = QVI_FindAttribute(destination, sourceNode->tag);
  // A new node takes the source's VR and its value multiplicity bounds.
  if (*node == nullptr) {
    return QVI_newTag(destination, sourceNode->tag, sourceNode->vr, sourceNode->vmLow,
                      sourceNode->vmHigh, node);
  }
  TagObj* existing = *node;
  // An existing node keeps its place in the list but loses its values, and takes the source's VR
  // and bounds.
  return QVI_ChangeValues(destination, existing, 1, [&](int releaseItems) {
    QVI_FreeAttributeValues(destination, existing, 0, releaseItems);
    existing->vr = sourceNode->vr;
    existing->vmLow = sourceNode->vmLow;
    existing->vmHigh = sourceNode->vmHigh;
    return QV_NORMAL_COMPLETION;
  });
}

}  // namespace

int QVI_DuplicateAttribute(TagObj* sourceNode, MsgObj* destination, MsgObj* source) {
  // A file object, or a destination that already holds a Transfer Syntax UID, keeps its own.
  if (sourceNode->tag == kTransferSyntaxUid &&
      (destination->kind == kFileObject ||
       QVI_FindAttribute(destination, kTransferSyntaxUid) != nullptr)) {
    // The destination's own syntax, set before the attributes came.
    return QV_NORMAL_COMPLETION;
  }
  TagObj* node = nullptr;
  int status = destinationNodeFor(sourceNode, destination, &node);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Cleared here; the callback copy sets it again when the source's values come from a callback.
  node->callbackLength = 0;
  node->valTag = sourceNode->valTag;
  node->decoderMark = sourceNode->decoderMark;
  node->wideVR = sourceNode->wideVR;
  // Pixel data that changes form goes through decompression or compression; all other values are
  // copied as they are.
  if (sourceNode->tag == kPixelData && sourceNode->vr != SQ &&
      !QVI_PixelDataCopiesAsValue(source, destination)) {
    status = QVI_DuplicatePixelData(source, sourceNode, destination, node);
  } else {
    status = copyValues(source, sourceNode, destination, node);
    if (status == QV_NORMAL_COMPLETION && sourceNode->tag == kPixelData && sourceNode->vr != SQ) {
      QVI_FinishPixelDataCopy(source, destination, node);
    }
  }
  // An empty source value counts as success, and the destination's node is left without values.
  if (status == QV_EMPTY_VALUE) return QV_NORMAL_COMPLETION;
  if (status == QV_NULL_VALUE) {
    const int release = qv::core::boolSetting(qv::core::BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0;
    // One NULL value is appended per source value, at least one, with the first flag only on the
    // first; a source count of 3 gives three calls with 1, 0, 0.
    for (int n = 0; n < (sourceNode->count > 0 ? sourceNode->count : 1); ++n) {
      const int set = QVI_ChangeValues(destination, node, release, [&](int releaseItems) {
        return QVI_AppendNullValue(destination, node, n == 0 ? 1 : 0, releaseItems);
      });
      if (set != QV_NORMAL_COMPLETION) return set;
    }
    return QV_NORMAL_COMPLETION;
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  if (node->count > 0 && node->storage == kStoredInMemory && node->vr != SQ) {
    // The destination's access position follows the source's value cursor; at value 3 it is set on
    // the third value, and at 1 or below, or when that fails, on the first.
    const int at = sourceNode->valueCursor.valueNumber;
    if (at <= 1 || QVI_SetNthAccessed(node, at) != QV_NORMAL_COMPLETION) {
      QVI_SetFirstAccessed(node);
    }
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_DuplicateAttributes(MsgObj* source, MsgObj* destination) {
  // Attributes copied before a failure stay in the destination.
  for (TagObj* node = source->attributes; node != nullptr; node = node->next) {
    const int status = QVI_DuplicateAttribute(node, destination, source);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}
