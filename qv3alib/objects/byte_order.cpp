// Byte-order conversions and QV_Byte_Swap_OBOW.
#include "objects/byte_order.h"
#include "core/library_calls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/records.h"
#include "qv3msg.h"

namespace {

// Reverses each whole element of `size` bytes. Trailing bytes short of a full element are left as
// they are. Example, size 4: 01 02 03 04 becomes 04 03 02 01.
void reverseElements(unsigned char* bytes, uint64_t length, int size) {
  for (uint64_t offset = 0; offset + static_cast<uint64_t>(size) <= length;
       offset += static_cast<uint64_t>(size)) {
    std::reverse(bytes + offset, bytes + offset + size);
  }
}

// Exchanges the two 16-bit halves of every 4-byte element, keeping the
// bytes inside each half: b0 b1 b2 b3 becomes b2 b3 b0 b1.
void exchangeHalves(unsigned char* bytes, uint64_t length) {
  for (uint64_t offset = 0; offset + 4 <= length; offset += 4) {
    std::swap(bytes[offset], bytes[offset + 2]);
    std::swap(bytes[offset + 1], bytes[offset + 3]);
  }
}

// A VR without a fixed element size is logged and refused. Otherwise the length must be a whole
// number of elements; for example, 6 bytes of FL (size 4) give QV_INVALID_LENGTH_FOR_VR.
int checkLength(int vr, uint64_t length) {
  const int size = QVI_ElementSize(vr);
  if (size == 0) {
    QVlog(QV_LOG_ERROR, "Byte swap requested for non-fixed width attribute. Error %d (%s)",
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  return length % static_cast<uint64_t>(size) == 0 ? QV_NORMAL_COMPLETION
                                                   : QV_INVALID_LENGTH_FOR_VR;
}

}  // namespace

int QVI_ElementSize(int vr) {
  switch (vr) {
    case SS:
    case US:
    case OW:
      return 2;
    case AT:
    case SL:
    case UL:
    case FL:
    case OL:
    case OF:
      return 4;
    case FD:
    case OD:
      return 8;
    default:
      return 0;
  }
}

int QVI_OtherElementSize(int vr) {
  return vr == OW || vr == OL || vr == OF || vr == OD ? QVI_ElementSize(vr) : 0;
}

// With the host's order nothing is checked or changed. Any other order code reverses every element
// after the length check.
int QVI_ByteSwapInPlace(int vr, void* buffer, uint64_t length, int byteOrder) {
  if (byteOrder == kHostByteOrder) return QV_NORMAL_COMPLETION;
  const int status = checkLength(vr, length);
  if (status != QV_NORMAL_COMPLETION) return status;
  reverseElements(static_cast<unsigned char*>(buffer), length, QVI_ElementSize(vr));
  return QV_NORMAL_COMPLETION;
}

int QVI_ByteSwapCopy(int vr, const void* source, void* destination, uint64_t length,
                     int byteOrder) {
  // In host order a plain copy serves every VR except AT.
  if (byteOrder == kHostByteOrder && vr != AT) {
    std::memcpy(destination, source, length);
    return QV_NORMAL_COMPLETION;
  }
  const int status = checkLength(vr, length);
  if (status != QV_NORMAL_COMPLETION) return status;
  // memmove tolerates source and destination overlapping, and the swap is then done in the
  // destination.
  std::memmove(destination, source, length);
  auto* bytes = static_cast<unsigned char*>(destination);
  // AT in host order exchanges its 16-bit halves, keeping the bytes within each. In the other
  // order all four bytes of each AT element are reversed, like any 4-byte VR.
  if (vr == AT && byteOrder == kHostByteOrder) {
    exchangeHalves(bytes, length);
  } else {
    reverseElements(bytes, length, QVI_ElementSize(vr));
  }
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Byte_Swap_OBOW(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (node->vr != OB && node->vr != OW && node->vr != OL && node->vr != OD && node->vr != OF) {
    return QV_INCOMPATIBLE_VR;
  }
  // OB has one-byte elements, so it succeeds unchanged. Values held by a callback or in a temp
  // file are refused. A zero length reports QV_NULL_VALUE when count is above 0 and QV_EMPTY_VALUE
  // otherwise.
  if (node->vr == OB) return QV_NORMAL_COMPLETION;
  if (node->storage == kStoredByCallback) return QV_CALLBACK_REGISTERED;
  if (node->storage == kStoredInTempFile) return QV_TEMP_FILE_ERROR;
  if (node->length == 0) return node->count > 0 ? QV_NULL_VALUE : QV_EMPTY_VALUE;
  // Elements may straddle chunk boundaries: walk the value as one byte run,
  // gathering each element's bytes from wherever they lie.
  const int size = QVI_ElementSize(node->vr);
  std::vector<unsigned char*> pending;  // bytes of the element being gathered
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    // Chunks with no data are skipped. Example, size 2 with chunks of 3 and 1 bytes: the first two
    // bytes swap inside chunk one, then its third byte swaps with chunk two's only byte. Leftover
    // bytes short of an element stay unchanged.
    for (uint64_t i = 0; i < chunk->length && chunk->data != nullptr; ++i) {
      pending.push_back(chunk->data + i);
      if (pending.size() == static_cast<std::size_t>(size)) {
        for (int a = 0, b = size - 1; a < b; ++a, --b) std::swap(*pending[a], *pending[b]);
        pending.clear();
      }
    }
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
