// Sequences on decode: each item of a sequence value becomes an item object
// read by the element loop, one level deeper.  An item of defined length is
// read within that length and no further, and so is every item of a
// sequence of defined length; items nest no deeper than the run allows.
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/value_seams.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/element_codec.h"
#include "streams/value_marks.h"

namespace qv::streams {
namespace {

constexpr uint32_t kDirectoryRecordSequence = 0x00041220;

void logTag(const StreamReadContext* c, uint32_t tag, const char* text, int status) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) %s at byte offset (0x%X). Error %d (%s)",
        static_cast<int>(c->msgID), tag >> 16, tag & 0xFFFF, text,
        static_cast<unsigned>(c->streamOffset), status, QV_Error_Message(status));
}

// Opens an item object for the sequence as QV_Open_Item does, under the
// item name the template of the sequence attribute gives ("MOUSE" without
// one, and in a DICOMDIR): bound to that item's template, whose attributes
// the stream's then fill.  The storage settings are read once per run.
int openItem(StreamReadContext* c, MsgObj* object, TagObj* node, MsgObj** item) {
  if (c->itemLargeDataStore == 0) {
    const ObjectStorageSettings now = QVI_CurrentStorageSettings();
    c->itemLargeDataStore = now.largeDataStore;
    c->itemLargeDataSize = now.largeDataSize;
  }
  ObjectStorageSettings settings;
  settings.largeDataStore = c->itemLargeDataStore;
  settings.largeDataSize = c->itemLargeDataSize;
  const char* name =
      node != nullptr && object->kind != kDicomdirObject ? QVI_GetSequenceItemName(node) : nullptr;
  int id = -1;
  return QVI_OpenItem(name != nullptr ? name : "MOUSE", &id, item, &settings);
}

// Reads one item's attributes, one nesting level down.  While raw bytes are
// kept, the delimiters of nested items go with them; a directory record's
// own delimiter does not (`ownDelimiterKept` 0): the encoder writes it.
int readItem(StreamReadContext* c, MsgObj* item, uint32_t itemLength, int ownDelimiterKept) {
  const int savedNested = c->nested;
  const int savedKeepDelimiters = c->keepDelimiters;
  const uint32_t savedItemLength = c->itemLength;
  const uint64_t savedBase = c->offsetBase;
  const uint64_t savedLimit = c->limit;
  const uint32_t savedLastTag = c->lastTag;
  const int savedAnyTag = c->anyTagRead;
  c->nested = 1;
  c->keepDelimiters = ownDelimiterKept ? c->keepRaw : 0;
  c->itemLength = itemLength;
  c->offsetBase = c->streamOffset;
  if (itemLength != kUndefinedLength) c->limit = c->streamOffset + itemLength;
  c->depth += 1;
  const int status = QVI_DecodeStream(item, 0, 0xFFFFFFFF, c);
  c->depth -= 1;
  c->nested = savedNested;
  c->keepDelimiters = savedKeepDelimiters;
  c->itemLength = savedItemLength;
  c->offsetBase = savedBase;
  c->limit = savedLimit;
  c->lastTag = savedLastTag;
  c->anyTagRead = savedAnyTag;
  return status;
}

}  // namespace
}  // namespace qv::streams

int SQroutine(MsgObj* object, TagObj* node, StreamReadContext* c, int* done, int bypass,
              uint32_t length, uint32_t* remaining) {
  using namespace qv::streams;
  *done = 0;
  const uint32_t sequenceTag = node != nullptr ? node->tag : 0;
  const bool inferred = node != nullptr ? node->decoderMark == kInferredSequenceMark
                                        : c->skippedSequenceInferred != 0;
  c->skippedSequenceInferred = 0;
  const bool defined = length != kUndefinedLength;
  if (defined && bypass && !keepingRaw(c)) {
    const int status = skipBytes(c, length);
    if (status == QV_NORMAL_COMPLETION) *done = 1;
    return status;
  }
  // A sequence of defined length: nothing of it may lie beyond its end.
  const uint64_t savedLimit = c->limit;
  if (defined) {
    if (length > c->limit - c->streamOffset) {
      logTag(c, sequenceTag, "Sequence length runs past the end of its container",
             QV_INVALID_VALUE_FOR_VR);
      return QV_INVALID_VALUE_FOR_VR;
    }
    c->limit = c->streamOffset + length;
  }
  const uint64_t sequenceEnd = defined ? c->streamOffset + length : 0;
  // Only the top-level Directory Record Sequence of a DICOMDIR read as a
  // directory holds records; one anywhere else is an ordinary sequence.
  const bool directory = node != nullptr && sequenceTag == kDirectoryRecordSequence && !bypass &&
                         object->kind == kDicomdirObject && c->depth == 0 &&
                         c->offsetTable != nullptr;
  int items = 0;
  int status = QV_NORMAL_COMPLETION;
  while (status == QV_NORMAL_COMPLETION && (!defined || c->streamOffset < sequenceEnd)) {
    const unsigned char* bytes = nullptr;
    status = QVI_GetStreamBytes(8, &bytes, c);
    if (status != QV_NORMAL_COMPLETION) break;
    unsigned char header[8];
    std::memcpy(header, bytes, 8);
    if (keepingRaw(c)) {
      status = QVI_KeepRawBytes(c, header, 8);
      if (status != QV_NORMAL_COMPLETION) break;
    }
    const SyntaxCodec& codec = codecFor(0, c->byteOrder);
    const uint32_t tag = codec.readTag(header);
    const uint32_t itemLength = codec.readU32(header + 4);
    if (!defined && tag == kSequenceDelimiterTag) {
      if (items == 0 && !bypass && node != nullptr) {
        status = QVI_SetNullValue(object, node->tag, 1);
      }
      break;
    }
    if (tag != kItemTag) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Item tag (FFFE,E000) expected, Tag (%.4X,%.4X) encountered in stream at "
            "byte offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), tag >> 16, tag & 0xFFFF,
            static_cast<unsigned>(c->streamOffset - 8), QV_INVALID_VALUE_FOR_VR,
            QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      status = QV_INVALID_VALUE_FOR_VR;
      break;
    }
    if (itemLength != kUndefinedLength && itemLength > c->limit - c->streamOffset) {
      logTag(c, sequenceTag, "Item length runs past the end of its sequence or item",
             QV_INVALID_VALUE_FOR_VR);
      status = QV_INVALID_VALUE_FOR_VR;
      break;
    }
    if (c->depth + 1 > c->maxDepth) {
      constexpr int kTooDeep = qv::dictionary::kNestingTooDeepStatus;
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Items nested deeper than %d levels, the deepest the "
            "library reads, at byte offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), sequenceTag >> 16, sequenceTag & 0xFFFF, c->maxDepth,
            static_cast<unsigned>(c->streamOffset - 8), kTooDeep, QV_Error_Message(kTooDeep));
      status = kTooDeep;
      break;
    }
    MsgObj* item = nullptr;
    status = openItem(c, object, node, &item);
    if (status != QV_NORMAL_COMPLETION) break;
    ++items;
    if (!bypass) {
      // The first item replaces old values; the sequence value takes the
      // item's reference (parent, private sequence tag).
      if (items == 1) QVI_FreeAttributeValues(object, node, 0, 1);
      status = QVI_StoreValueData(object, node, item, 1, 0, 0, 0, 100, 0);
      if (status != QV_NORMAL_COMPLETION) {
        qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
        QVI_FreeItemObject(item, 1);
        break;
      }
    } else {
      item->parentId = static_cast<int>(object->id);
    }
    item->inferredSequenceItem = inferred ? 1 : 0;
    if (directory) {
      status = QVI_DirectoryRecordStarted(c, item, c->streamOffset - 8);
      if (status != QV_NORMAL_COMPLETION) break;
    }
    if (itemLength != 0) status = readItem(c, item, itemLength, directory ? 0 : 1);
    if (directory) status = QVI_DirectoryRecordFinished(c, item, status);
    if (bypass) {
      qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
      QVI_FreeItemObject(item, 1);
    }
    if (status != QV_NORMAL_COMPLETION) break;
  }
  c->limit = savedLimit;
  if (directory) status = QVI_DirectoryRecordsFinished(c, object, node, status);
  if (status != QV_NORMAL_COMPLETION) return status;
  *remaining = 0;
  *done = 1;
  return QV_NORMAL_COMPLETION;
}
