// Building encapsulated pixel data frame by frame from a provider function,
// through the object's compressor when it has one, and closing the value.
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/duplicate_lossy.h"
#include "objects/encapsulated_info.h"
#include "objects/gathered_frame.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

bool isMpegSyntax(int syntax) {
  return syntax == MPEG2_MPML || (syntax >= MPEG2_MPHL && syntax <= 138);
}

enum class FrameKind { First, Next };

// One frame from the provider: its pieces stored as fragments as they
// come, or, when the object has a compressor, compressed and the frame's
// output stored as one fragment.
class FrameBuilder {
 public:
  FrameBuilder(int messageId, uint32_t tag, MsgObj* object, TagObj* node, FrameKind kind,
               int syntax)
      : messageId_(messageId),
        tag_(tag),
        object_(object),
        node_(node),
        kind_(kind),
        mpeg_(kind == FrameKind::First && isMpegSyntax(syntax)),
        compressor_(reinterpret_cast<CompressionCallback>(object->compressor)) {}

  int build(void* userInfo, ValueSupplyFunction provider) {
    for (;;) {
      int length = 0;
      void* data = nullptr;
      int last = 0;
      if (provider(messageId_, tag_, gotData_ ? 0 : 1, userInfo, &length, &data, &last) !=
          QV_NORMAL_COMPLETION) {
        // Earlier frames stay when the next frame's provider fails.
        return fail(QV_CALLBACK_CANNOT_COMPLY, kind_ == FrameKind::First);
      }
      if (length == 0 && !last) continue;
      if (length < 0) return fail(QV_CALLBACK_DATA_SIZE_NEGATIVE, false);
      if (length % 2 != 0) return fail(QV_CALLBACK_DATA_SIZE_UNEVEN, false);
      if (data == nullptr && length > 0) return fail(QV_CALLBACK_PARAMETER_ERROR, true);
      if (length > 0 && !gotData_) startValue(static_cast<uint64_t>(length));
      if (length > 0) gotData_ = true;
      const int status = piece(data, static_cast<uint32_t>(length), last != 0);
      if (status != QV_NORMAL_COMPLETION) return status;
      if (last) break;
    }
    if (compressor_ == nullptr) return QV_NORMAL_COMPLETION;
    contextOpen_ = false;
    const int status = compressor_(messageId_, &context_, 0, nullptr, nullptr, nullptr, 0, 1, 1);
    // Another compressor's output is its own to label.
    if (status == QV_NORMAL_COMPLETION && stored_ && compressor_ == QV_Standard_Compressor) {
      node_->compressedBySetter = 1;
    }
    return status;
  }

 private:
  void startValue(uint64_t firstLength) {
    if (kind_ != FrameKind::First) return;
    QVI_FreeAttributeValues(object_, node_, 1, 0);
    node_->decoderMark = 0;
    if (node_->storage != kStoredByCallback &&
        static_cast<int64_t>(firstLength) >= object_->largeDataSize) {
      QVI_SetStorageKind(node_, object_);
    }
  }

  // A failure: the compressor is released; values already stored in this
  // call go when `dropValues` says so.
  int fail(int status, bool dropValues) {
    if (contextOpen_) {
      contextOpen_ = false;
      compressor_(messageId_, &context_, 0, nullptr, nullptr, nullptr, 0, 1, 1);
    }
    if (dropValues && stored_) QVI_FreeAttributeValues(object_, node_, 1, 0);
    return status;
  }

  // A piece of the frame, empty only when it is the last: the compressor
  // sees every last piece, empty or not, so that it can emit the frame.
  int piece(void* data, uint32_t length, bool last) {
    const void* out = data;
    uint32_t outLength = length;
    if (compressor_ != nullptr) {
      void* compressed = nullptr;
      outLength = 0;
      contextOpen_ = true;
      const int status = compressor_(messageId_, &context_, length, data, &outLength, &compressed,
                                     firstCall_ ? 1 : 0, last ? 1 : 0, 0);
      firstCall_ = false;
      if (status != QV_NORMAL_COMPLETION) {
        contextOpen_ = false;
        compressor_(messageId_, &context_, 0, nullptr, nullptr, nullptr, 0, 1, 1);
        return status;
      }
      out = compressed;
      if (out == nullptr) outLength = 0;
      // However the codec hands its output out, the frame is one fragment.
      if (!mpeg_) return gather(out, outLength, last);
    }
    if (outLength > 0) return store(out, outLength, last);
    // The length of a fragment built in pieces is patched on its last one.
    if (mpeg_ && last && stored_) return store(nullptr, 0, true);
    return QV_NORMAL_COMPLETION;
  }

  // Compressed output of the frame, stored once the frame is complete.
  int gather(const void* data, uint32_t length, bool last) {
    int status = compressed_.add(data, length);
    if (status == QV_NORMAL_COMPLETION && last && !compressed_.empty()) {
      status = compressed_.finish();
    }
    if (status != QV_NORMAL_COMPLETION) return fail(status, false);
    if (!last || compressed_.empty()) return QV_NORMAL_COMPLETION;
    return store(compressed_.data(), compressed_.size(), true);
  }

  int store(const void* data, uint32_t length, bool last) {
    if (!stored_ && kind_ == FrameKind::First && !gotData_) startValue(length);
    int status;
    if (mpeg_) {
      total_ += length;
      status = QVI_AppendFragmentPiece(object_, node_, data, length, stored_ ? 0 : 1, last ? 1 : 0,
                                       total_);
    } else {
      status = QVI_AppendFragment(object_, node_, data, length, stored_ ? 0 : 1, last ? 1 : 0,
                                  kind_ == FrameKind::First ? 0 : 1);
    }
    stored_ = true;
    if (status != QV_NORMAL_COMPLETION) return fail(status, false);
    return QV_NORMAL_COMPLETION;
  }

  int messageId_;
  uint32_t tag_;
  MsgObj* object_;
  TagObj* node_;
  FrameKind kind_;
  bool mpeg_;
  CompressionCallback compressor_;
  void* context_ = nullptr;
  bool contextOpen_ = false;
  bool firstCall_ = true;
  bool gotData_ = false;
  bool stored_ = false;
  uint32_t total_ = 0;
  qv::objects::GatheredFrame compressed_;
};

// The attribute of a set or close call: found or created, OB or OW, in an
// object whose data is encapsulated.
int encapsulatedAttribute(int messageId, uint32_t tag, MsgObj** object, TagObj** node,
                          int* syntax) {
  *object = QVI_FindMsgObj(messageId);
  if (*object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int found = QVI_FindOrCreateAttribute(*object, tag, nullptr, node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if ((*node)->vr != OB && (*node)->vr != OW) return QV_INCOMPATIBLE_VR;
  if (!QVI_GetEncapsulatedSyntax(*object, syntax)) return QV_INVALID_TRANSFER_SYNTAX;
  return QV_NORMAL_COMPLETION;
}

// Frames compressed by the standard compressor are labelled as its
// codestream holds them (RGB made YCbCr is YBR_FULL_422, and so on), once
// every frame is in: the compressor reads the label again for each frame.
void labelCompressedPhotometric(int messageId, int syntax) {
  char photometric[20] = {};
  if (QV_Get_Value_To_String(messageId, 0x00280004, sizeof(photometric), photometric) !=
      QV_NORMAL_COMPLETION) {
    return;
  }
  const char* label = qv::objects::compressedPhotometric(syntax, photometric);
  if (label != nullptr) QVI_UpdateLossyAttributes(messageId, 0, nullptr, nullptr, label, 1);
}

int setFrame(int messageId, uint32_t tag, void* userInfo, ValueSupplyFunction provider,
             FrameKind kind) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (provider == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  int syntax = 0;
  const int status = encapsulatedAttribute(messageId, tag, &object, &node, &syntax);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A header-query result belongs to the value being replaced or extended.
  QVI_Free(node->readerBuffer);
  node->readerBuffer = nullptr;
  node->readerBufferLength = 0;
  FrameBuilder builder(messageId, tag, object, node, kind, syntax);
  return builder.build(userInfo, provider);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Set_Encapsulated_Value_From_Function(
    int messageId, uint32_t tag, void* userInfo, ValueSupplyFunction function) try {
  const qv::core::LibraryCall libraryCall;
  return setFrame(messageId, tag, userInfo, function, FrameKind::First);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Next_Encapsulated_Value_From_Function(
    int messageId, uint32_t tag, void* userInfo, ValueSupplyFunction function) try {
  const qv::core::LibraryCall libraryCall;
  return setFrame(messageId, tag, userInfo, function, FrameKind::Next);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Close_Encapsulated_Value(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  int syntax = 0;
  const int status = encapsulatedAttribute(messageId, tag, &object, &node, &syntax);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (qv::core::boolSetting(qv::core::BoolSetting::CREATE_OFFSET_TABLE) &&
      (node->encapsulation == nullptr || node->encapsulation->runningOffset == 0)) {
    return QV_INVALID_TAG;
  }
  const int stored = QVI_AppendSequenceDelimiter(object, node);
  if (stored == QV_NORMAL_COMPLETION && node->compressedBySetter) {
    node->compressedBySetter = 0;
    labelCompressedPhotometric(messageId, syntax);
  }
  return stored;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
