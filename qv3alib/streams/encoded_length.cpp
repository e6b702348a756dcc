// Encoded lengths: the bytes the encoder writes for a range of attributes, a
// sequence value or a group, computed from the same element plans the
// encoder follows, without producing bytes.
#include "core/log.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/transfer_syntax.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/stream_seams.h"
#include "objects/value_seams.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"

namespace qv::streams {

namespace {

// Largest total accepted as a defined length. Sums are kept in 64 bits and compared with this
// after every addition, so the 32-bit result handed back can never wrap.
constexpr uint64_t kLargestDefinedLength = 0xFFFFFFFE;

// Logs the object's ID with the error text and returns QV_VALUE_TOO_LARGE, so each overflow check
// can end with a single return.
int tooLarge(const MsgObj* object) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Encoded length exceeds 32 bits. Error %d (%s)",
        static_cast<int>(object->id), QV_VALUE_TOO_LARGE, QV_Error_Message(QV_VALUE_TOO_LARGE));
  return QV_VALUE_TOO_LARGE;
}

}  // namespace

// Adds header plus value bytes for every element that planElement does not skip, using the same
// plans the encoder writes from. For example, an 8-byte header with a 10-byte value adds 18. The
// list is walked in order, and the walk stops at the first tag above stop. *length is always set,
// to 0 on entry and to the undefined marker when any element's size is unknown.
int measureRange(const EncodingRules& rules, MsgObj* object, uint32_t start, uint32_t stop,
                 bool nested, int depth, uint32_t* length) {
  *length = 0;
  // Depth is checked before anything is measured. QVI_EncodeItem refuses to write at depth at or
  // above the maximum but measures with depth + 1, so a measurement may sit exactly at the
  // maximum.
  if (depth > qv::dictionary::kMaximumNestingDepth) {
    constexpr int kTooDeep = qv::dictionary::kNestingTooDeepStatus;
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Items nested deeper than %d levels, the deepest the library writes. "
          "Error %d (%s)",
          static_cast<int>(object->id), qv::dictionary::kMaximumNestingDepth, kTooDeep,
          QV_Error_Message(kTooDeep));
    return kTooDeep;
  }
  // Only nested items take the object's encapsulated syntax into account; a top-level range is
  // always planned with this flag false.
  const bool objectEncapsulated = nested && objectSyntaxEncapsulated(object);
  uint64_t total = 0;
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->tag < start) continue;
    if (node->tag > stop) break;
    ElementPlan plan;
    const int status = planElement(rules, object, node, nested, objectEncapsulated,
                                   PlanPurpose::kMeasure, depth, &plan);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (plan.skip) continue;
    // A single element of unknown size makes the whole range undefined length. The return is
    // immediate and successful, and later elements are not planned.
    if (plan.valueBytes == kUnknownBytes) {
      *length = kUndefinedLength;
      return QV_NORMAL_COMPLETION;
    }
    total += plan.headerBytes + plan.valueBytes;
    if (total > kLargestDefinedLength) return tooLarge(object);
  }
  // A DICOMDIR record item written with its saved record stream.
  const unsigned char* saved = nullptr;
  uint32_t savedLength = 0;
  int savedSyntax = 0;
  // Saved record bytes are only counted for nested items. They are written unchanged, so they must
  // already be in the syntax being measured, or the count would not match what is written.
  if (nested && QVI_GetSavedRecordStream(object, &saved, &savedLength, &savedSyntax) &&
      savedLength > 0) {
    if (savedSyntax != rules.syntax) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Transfer syntax of saved data '%s' does not match Transfer Syntax to "
            "determine length for '%s'. Error %d (%s)",
            static_cast<int>(object->id), QVI_SyntaxDescription(savedSyntax),
            QVI_SyntaxDescription(rules.syntax), QV_SYSTEM_ERROR,
            QV_Error_Message(QV_SYSTEM_ERROR));
      return QV_SYSTEM_ERROR;
    }
    total += savedLength;
    if (total > kLargestDefinedLength) return tooLarge(object);
  }
  *length = static_cast<uint32_t>(total);
  return QV_NORMAL_COMPLETION;
}

// Each non-null item counts one short header plus its measured length, plus one delimiter header
// when undefinedLengthSQ is set. One more delimiter follows the last item. With no delimiters,
// items of 10 and 20 bytes give (header + 10) + (header + 20). A sequence with count zero or less
// measures 0.
int measureSequence(const EncodingRules& rules, TagObj* node, int depth, uint32_t* length) {
  *length = 0;
  if (node->count <= 0) return QV_NORMAL_COMPLETION;
  const uint64_t delimiterBytes = rules.undefinedLengthSQ ? kShortHeaderBytes : 0;
  uint64_t total = 0;
  int itemNumber = 0;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    ++itemNumber;
    // Null items are skipped but still numbered, so the item number in the log matches the item's
    // position in the sequence.
    if (chunk->data == nullptr) continue;
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    uint32_t itemLength = 0;
    const int status = measureRange(rules, item, 0, 0xFFFFFFFF, true, depth, &itemLength);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Unable to get length for tag: %8.8lX, item %d",
            static_cast<unsigned long>(node->tag), itemNumber);
      return status;
    }
    // One item of undefined length makes the whole sequence undefined; the items that follow are
    // not measured.
    if (itemLength == kUndefinedLength) {
      *length = kUndefinedLength;
      return QV_NORMAL_COMPLETION;
    }
    total += kShortHeaderBytes + uint64_t{itemLength} + delimiterBytes;
    if (total > kLargestDefinedLength) return tooLarge(item);
  }
  total += delimiterBytes;
  // This last overflow check returns the status without logging, unlike the per-item check above.
  if (total > kLargestDefinedLength) return QV_VALUE_TOO_LARGE;
  *length = static_cast<uint32_t>(total);
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::streams

// A null length is rejected before anything else runs; every other failure leaves *length at 0.
int QVI_ComputeStreamLength(AppObj* application, MsgObj* object, uint32_t start, uint32_t stop,
                            uint32_t* length, int syntax, int destination, int undefinedLengthSQ) {
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 0;
  qv::streams::EncodingRules rules;
  const int status =
      qv::streams::makeRules(syntax, destination, undefinedLengthSQ, application, &rules);
  if (status != QV_NORMAL_COMPLETION) return status;
  // An item is measured as the encoder writes it inside its sequence.
  return qv::streams::measureRange(rules, object, start, stop, object->kind == kItemObject, 0,
                                   length);
}

// Measures the rest of this element's group and stores the total as its value. For node tag
// 0x00080000 the range is 0x00080001 through 0x0008FFFF. Rules are built without an application,
// and any makeRules failure is reported as QV_SYSTEM_ERROR.
int QVI_SetGroupLength(MsgObj* object, TagObj* node, int syntax, int destination,
                       int undefinedLengthSQ) {
  qv::streams::EncodingRules rules;
  if (qv::streams::makeRules(syntax, destination, undefinedLengthSQ, nullptr, &rules) !=
      QV_NORMAL_COMPLETION) {
    return QV_SYSTEM_ERROR;
  }
  uint32_t value = 0;
  const int status = qv::streams::measureRange(rules, object, node->tag + 1, node->tag | 0xFFFF,
                                               object->kind == kItemObject, 0, &value);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QVI_ReplaceAllValues(object, node, &value, sizeof(value), 0, 100, 0, nullptr);
}

// With no context the default rules are used at depth 1; otherwise the context's rules are used
// one level below its depth. Either way withDelimiters replaces the rules' undefinedLengthSQ.
int QVI_ComputeSequenceLength(StreamWriteContext* context, TagObj* node, int withDelimiters,
                              uint32_t* length) {
  qv::streams::EncodingRules rules;
  if (context != nullptr) rules = qv::streams::rulesOf(*context);
  rules.undefinedLengthSQ = withDelimiters;
  return qv::streams::measureSequence(rules, node, context != nullptr ? context->depth + 1 : 1,
                                      length);
}
