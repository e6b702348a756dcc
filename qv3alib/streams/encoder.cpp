// The element loop of the encoder: the attributes of an object in tag order,
// each written as its plan says, with items of sequences written by
// recursion; the preamble of files; the start of compression in the
// deflated syntax; the switch from group 0002's syntax to a file's own.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/value_seams.h"
#include "qv3msg.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/output_layer.h"
#include "streams/streams.h"

namespace qv::streams {

namespace {

// The list ends at the first zero entry. An entry whose low 16 bits are zero matches its whole
// group, so 0x00100000 lets 0x00100010 through.
bool listed(const uint32_t* includeTags, uint32_t tag) {
  for (const uint32_t* entry = includeTags; *entry != 0; ++entry) {
    if (*entry == tag) return true;
    if ((*entry & 0xFFFF) == 0 && (*entry >> 16) == (tag >> 16)) return true;
  }
  return false;
}

// Reads exactly four bytes, the prefix length, to choose between the character and the hexadecimal
// form of the warning.
bool printable(const char* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isprint(static_cast<unsigned char>(bytes[i]))) return false;
  }
  return true;
}

// Writes 128 preamble bytes and then the 4-byte prefix. Without a file info block, zeros and
// "DICM" are used. A different prefix is still written; it only draws a warning.
int writePreamble(StreamWriteContext* c, const MsgObj* object) {
  static const unsigned char kZeros[128] = {};
  const auto* block = static_cast<const FilePreambleBlock*>(object->fileInfo);
  const unsigned char* preamble = block != nullptr ? block->preamble : kZeros;
  const char* prefix = block != nullptr ? block->prefix : "DICM";
  if (std::memcmp(prefix, "DICM", 4) != 0) {
    const char* name = block != nullptr && block->fileName != nullptr ? block->fileName : "";
    if (printable(prefix)) {
      QVlog(QV_LOG_T8, "Warning:  Writing invalid DICOM file prefix '%c%c%c%c' in '%s'", prefix[0],
            prefix[1], prefix[2], prefix[3], name);
    } else {
      QVlog(QV_LOG_T8, "Warning:  Writing invalid DICOM file prefix '%X%X%X%X' in '%s'",
            static_cast<unsigned char>(prefix[0]), static_cast<unsigned char>(prefix[1]),
            static_cast<unsigned char>(prefix[2]), static_cast<unsigned char>(prefix[3]), name);
    }
  }
  const int status = putBytes(c, preamble, 128);
  if (status != QV_NORMAL_COMPLETION) return status;
  return putBytes(c, prefix, 4);
}

// Logs the tag as group and element with both byte counts, then returns QV_SYSTEM_ERROR.
int lengthMismatch(const MsgObj* object, uint32_t tag, uint64_t written, uint64_t planned) {
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) Wrote %llu value bytes where the length is %llu. Error %d "
        "(%s)",
        static_cast<int>(object->id), tag >> 16, tag & 0xFFFF,
        static_cast<unsigned long long>(written), static_cast<unsigned long long>(planned),
        QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
  return QV_SYSTEM_ERROR;
}

// The header is written straight into the output buffer after ensureFree reserves
// plan.headerBytes. The value then goes out through whichever writer matches the storage or VR.
// Value bytes are counted from the end of the header, so that count can be checked against the
// planned length.
int writeElement(StreamWriteContext* c, MsgObj* object, TagObj* node, const ElementPlan& plan) {
  int status = ensureFree(c, plan.headerBytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint32_t headerBytes =
      codecFor(c->explicitVR, c->byteOrder)
          .writeElementHeader(c->outBuffer + c->fill, node->tag, plan.vrText, plan.lengthField,
                              plan.longForm);
  c->fill += headerBytes;
  c->bytesWritten += headerBytes;
  const uint64_t valueStart = c->bytesWritten;
  c->valueVR = plan.byteOrderVR;

  if (node->storage == kStoredByCallback) {
    status = QVI_WriteCallbackValue(c, object, node);
  } else if (plan.vr >= UN && plan.vr <= OF) {
    status = QVI_WriteStoredValuePieces(c, object, node);
    if (status == QV_NORMAL_COMPLETION && plan.padDue) {
      status = QVI_FlushStreamBuffer(c, &plan.padByte, 1, 0, 0);
    }
  } else if (plan.vr == SQ) {
    for (ValueChunk* chunk = node->head; chunk != nullptr && status == QV_NORMAL_COMPLETION;
         chunk = chunk->next) {
      status = QVI_EncodeItem(c, object, node, chunk);
    }
    // A sequence delimiter is only written when the sequence was planned with undefined length; a
    // defined-length sequence ends when its counted bytes run out.
    if (status == QV_NORMAL_COMPLETION && plan.lengthField == kUndefinedLength) {
      status = putItemHeader(c, kSequenceDelimiterTag, 0);
    }
  } else if (isTextVR(plan.vr)) {
    status = writeTextValue(c, object, node, plan);
  } else {
    status = writeBinaryValue(c, object, node);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // Undefined-length values are not checked. Any other value must have written exactly lengthField
  // bytes, or the stream no longer matches the header already written.
  if (plan.lengthField != kUndefinedLength && c->bytesWritten - valueStart != plan.lengthField) {
    return lengthMismatch(object, node->tag, c->bytesWritten - valueStart, plan.lengthField);
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

}  // namespace qv::streams

// An object with no attributes returns QV_MESSAGE_EMPTY before a preamble is written. The preamble
// goes out only for top-level file or DICOMDIR objects sent to media.
int QVI_EncodeMessage(MsgObj* object, uint32_t start, uint32_t stop, StreamWriteContext* c) {
  using namespace qv::streams;
  const bool objectEncapsulated = objectSyntaxEncapsulated(object);
  if (object->attributes == nullptr) return QV_MESSAGE_EMPTY;
  if (!c->nested && c->destination == kDestinationMedia &&
      (object->kind == kFileObject || object->kind == kDicomdirObject)) {
    const int status = writePreamble(c, object);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    const uint32_t tag = node->tag;
    if (tag < start) continue;
    if (tag > stop) break;
    if (!c->nested) {
      // The include list and the start of deflation apply to the top level only. Items inside
      // sequences are always written whole.
      if (c->includeTags != nullptr && !listed(c->includeTags, tag)) continue;
      // Everything before the first element of a group at or above 0004 goes
      // out plain, that element and everything after it compressed.
      if (tag >= 0x00040000 && c->deflated && c->deflateNotStarted && c->deflateNeedsInit) {
        const int status = flushPlainPart(c);
        if (status != QV_NORMAL_COMPLETION) return status;
        // Clearing this flag means the plain part is flushed once, at the first qualifying tag.
        c->deflateNotStarted = 0;
      }
    }
    // Files: the first exported attribute above group 0002 switches to the
    // file's own syntax.
    if (c->switchPending && (tag >> 16) > 0x0002 && passesExportRules(c->destination, node)) {
      // The switch comes before planning, so the first exported element above group 0002 is
      // already planned and written in the target syntax.
      c->syntax = c->targetSyntax;
      c->byteOrder = c->targetByteOrder;
      c->explicitVR = c->targetExplicitVR;
      c->encapsulated = c->targetEncapsulated;
      c->switchPending = 0;
    }
    ElementPlan plan;
    const int planned = planElement(rulesOf(*c), object, node, c->nested != 0, objectEncapsulated,
                                    PlanPurpose::kWrite, c->depth, &plan);
    if (planned != QV_NORMAL_COMPLETION) return planned;
    if (plan.skip) continue;
    const int status = writeElement(c, object, node, plan);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// A null item writes nothing at all, not even an item header, which matches measureSequence
// skipping it.
int QVI_EncodeItem(StreamWriteContext* c, MsgObj* object, TagObj* sequence, ValueChunk* chunk) {
  using namespace qv::streams;
  if (chunk->data == nullptr) return QV_NORMAL_COMPLETION;
  auto* item = reinterpret_cast<MsgObj*>(chunk->data);
  if (c->depth >= qv::dictionary::kMaximumNestingDepth) {
    constexpr int kTooDeep = qv::dictionary::kNestingTooDeepStatus;
    QVlog(QV_LOG_ERROR,
          "Item ID (%d): Tag (%.4X,%.4X) Items nested deeper than %d levels, the deepest the "
          "library writes. Error %d (%s)",
          static_cast<int>(item->id), sequence->tag >> 16, sequence->tag & 0xFFFF,
          qv::dictionary::kMaximumNestingDepth, kTooDeep, QV_Error_Message(kTooDeep));
    return kTooDeep;
  }
  uint32_t itemLength = kUndefinedLength;
  // With undefinedLengthSQ the item keeps the undefined marker and is closed by an item delimiter
  // instead of being measured first.
  if (!c->undefinedLengthSQ) {
    EncodingRules rules = rulesOf(*c);
    rules.noGroupLengths = 0;
    const int status = measureRange(rules, item, 0, 0xFFFFFFFF, true, c->depth + 1, &itemLength);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  int status = putItemHeader(c, kItemTag, itemLength);
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint64_t itemStart = c->bytesWritten;

  // nested and depth are restored before the status is checked, so the caller's loop resumes with
  // its own state even after a failure.
  const int savedNested = c->nested;
  c->nested = 1;
  c->depth += 1;
  status = QVI_EncodeMessage(item, 0, 0xFFFFFFFF, c);
  c->depth -= 1;
  c->nested = savedNested;
  // QV_MESSAGE_EMPTY is accepted, so an item with no attributes is written as its header alone. It
  // measures 0, which keeps the length check consistent.
  if (status != QV_NORMAL_COMPLETION && status != QV_MESSAGE_EMPTY) {
    QVlog(QV_LOG_ERROR,
          "Item ID (%d): Tag (%.4X,%.4X) Failed to stream Item sequence data. Error %d (%s)",
          static_cast<int>(item->id), sequence->tag >> 16, sequence->tag & 0xFFFF, status,
          QV_Error_Message(status));
    return status;
  }

  // A DICOMDIR record keeps what it did not decode as a saved stream.
  const unsigned char* saved = nullptr;
  uint32_t savedLength = 0;
  int savedSyntax = 0;
  // The saved bytes are copied unchanged after the item's attributes, so their syntax must equal
  // the current one.
  if (QVI_GetSavedRecordStream(item, &saved, &savedLength, &savedSyntax) && savedLength > 0) {
    if (savedSyntax != c->syntax) {
      QVlog(QV_LOG_ERROR,
            "Item ID (%d): Tag (0002,0010) Transfer Syntax of saved stream data (%s) does not "
            "match Transfer Syntax of object being streamed (%s). Error %d (%s)",
            static_cast<int>(item->id), QVI_SyntaxDescription(savedSyntax),
            QVI_SyntaxDescription(c->syntax), QV_INVALID_TRANSFER_SYNTAX,
            QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
      return QV_INVALID_TRANSFER_SYNTAX;
    }
    status = QVI_FlushStreamBuffer(c, saved, savedLength, 0, 0);
    if (status != QV_NORMAL_COMPLETION) return status;
  }

  // A measured item must have written exactly itemLength bytes after its header.
  if (itemLength == kUndefinedLength) return putItemHeader(c, kItemDelimiterTag, 0);
  if (c->bytesWritten - itemStart != itemLength) {
    return lengthMismatch(item, kItemTag, c->bytesWritten - itemStart, itemLength);
  }
  (void)object;
  return QV_NORMAL_COMPLETION;
}

// Item ID 0 maps to offset 0 without a search. Other IDs are found by binary search, which is only
// correct while the table is sorted. When an ID is not found, *offset is left untouched.
int FindOffset(StreamWriteContext* c, uint32_t itemId, uint32_t* offset) {
  if (c == nullptr || c->offsetTable == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (itemId == 0) {
    *offset = 0;
    return QV_NORMAL_COMPLETION;
  }
  // The table is kept in ascending item ID order.
  const RecordOffsetEntry* begin = c->offsetTable;
  const RecordOffsetEntry* end = begin + c->offsetCount;
  const RecordOffsetEntry* found = std::lower_bound(
      begin, end, itemId,
      [](const RecordOffsetEntry& entry, uint32_t id) { return entry.itemId < id; });
  if (found != end && found->itemId == itemId) {
    *offset = found->offset;
    return QV_NORMAL_COMPLETION;
  }
  QVlog_Function("FindOffset", QV_LOG_ERROR,
                 "Failed to find DICOMDIR Offset Item, invalid Item ID '%d'. Error %d (%s)",
                 static_cast<int>(itemId), QV_INVALID_ITEM_ID,
                 QV_Error_Message(QV_INVALID_ITEM_ID));
  return QV_INVALID_ITEM_ID;
}

namespace qv::streams {

WriteRun::WriteRun() {
  context.unknownVRText = QVI_UnknownVRName();
}

// Any deflate stream that is still open is ended before both buffers are freed. Buffered bytes are
// not flushed here, so they are lost unless finish ran first.
WriteRun::~WriteRun() {
  if (context.deflateStream != nullptr) QVI_deflate(&context, nullptr, 0, 0, 1, 0);
  QVI_Free(context.outBuffer);
  QVI_Free(context.offsetTable);
  context.outBuffer = nullptr;
  context.offsetTable = nullptr;
}

// Current and target values are set alike, so no syntax switch happens unless the target is
// changed later. An unknown syntax returns an error and leaves the context untouched.
int WriteRun::setSyntax(int syntax) {
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  if (QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) !=
      QV_NORMAL_COMPLETION) {
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  context.syntax = context.targetSyntax = syntax;
  context.explicitVR = context.targetExplicitVR = explicitVR;
  context.byteOrder = context.targetByteOrder = byteOrder;
  context.encapsulated = context.targetEncapsulated = encapsulated;
  context.deflated = syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

// A capacity of 0 takes the configured work buffer size, or 28672 when that setting is not
// positive. The result is raised to at least 64 and rounded down to an even number, so 101 becomes
// 100. One extra byte is allocated beyond capacity, and the old buffer is freed first.
int WriteRun::allocateBuffer(uint32_t capacity) {
  if (capacity == 0) {
    const int configured = qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE);
    capacity = configured > 0 ? static_cast<uint32_t>(configured) : 28672;
  }
  // Room for the largest header and a few elements at least.
  if (capacity < 64) capacity = 64;
  capacity &= ~uint32_t{1};
  QVI_Free(context.outBuffer);
  context.outBuffer = static_cast<unsigned char*>(QVI_Malloc(std::size_t{capacity} + 1));
  if (context.outBuffer == nullptr) return QV_SYSTEM_ERROR;
  context.capacity = capacity;
  context.fill = 0;
  return QV_NORMAL_COMPLETION;
}

// Flushes with no new data and the last argument set, pushing out whatever the buffer still holds.
int WriteRun::finish() {
  return QVI_FlushStreamBuffer(&context, nullptr, 0, 0, 1);
}

}  // namespace qv::streams
