// Frames of native pixel data: frame n is a slice of the value, or for
// Bits Allocated 1 a run of bits handed over from bit 0.
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/encapsulated_info.h"
#include "objects/image_geometry.h"
#include "objects/value_source.h"
#include "qv3msg.h"

namespace {

using qv::objects::ImageGeometry;
using qv::objects::ValueSource;

// Hands the bytes [start, start + length) of the value to `sink` piece by
// piece.  QV_NO_MORE_VALUES when the value ends first.
template <class Sink>
int walkRange(ValueSource& source, uint64_t start, uint64_t length, Sink sink) {
  // Pieces are taken from the seek position onward; a piece longer than what is still wanted is
  // cut, so exactly `length` bytes reach the sink even when the value's last piece runs past the
  // range.
  source.seek(start, nullptr);
  uint64_t taken = 0;
  while (taken < length) {
    const unsigned char* data = nullptr;
    uint64_t pieceLength = 0;
    bool last = false;
    const int status = source.next(&data, &pieceLength, &last);
    if (status != QV_NORMAL_COMPLETION) return status;
    const uint64_t take = std::min(pieceLength, length - taken);
    if (take > 0) {
      // Any sink status other than QV_NORMAL_COMPLETION stops the walk and is returned unchanged,
      // so a receive function can end the transfer early.
      const int delivered = sink(data, take);
      if (delivered != QV_NORMAL_COMPLETION) return delivered;
    }
    taken += take;
    // A piece flagged last before `length` bytes are taken means the value is shorter than the
    // range asked for.
    if (last && taken < length) return QV_NO_MORE_VALUES;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_GetNativeFrame(int messageId, uint32_t tag, int frame, void* userInfo,
                       ValueReceiveFunction receive) {
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (receive == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (isTextVR(node->vr) || node->vr == UN || node->vr == SQ) return QV_INCOMPATIBLE_VR;
  if (QVI_GetEncapsulatedSyntax(object, nullptr)) return QV_INVALID_TRANSFER_SYNTAX;
  if (frame < 0) return QV_EMPTY_VALUE;
  ImageGeometry geometry;
  qv::objects::readImageGeometry(object, &geometry);
  if (geometry.bitsAllocated == 0 || geometry.rows == 0 || geometry.columns == 0 ||
      geometry.samplesPerPixel == 0) {
    return QV_EMPTY_VALUE;
  }
  // The sum is taken in 64 bits so that frame INT_MAX cannot overflow; frames count from 0, so
  // frame 3 of a 3-frame value is refused.
  if (static_cast<uint64_t>(frame) + 1 > geometry.numberOfFrames) return QV_NO_MORE_VALUES;
  const bool packedBits = geometry.bitsAllocated == 1;
  const uint64_t frameSize = qv::objects::frameSizeBytes(geometry, true);
  if (frameSize > qv::objects::kLargestFrameBytes) return QV_VALUE_NOT_ALLOWED;
  ValueSource source(object, node);
  int status = source.open();
  if (status != QV_NORMAL_COMPLETION) return status;

  bool first = true;
  // The first piece handed over carries first = 1 and every later piece 0; the closing call with
  // last = 1 is made separately once the frame is complete.
  auto send = [&](const unsigned char* data, uint64_t length) {
    const int sent = receive(messageId, tag, userInfo, static_cast<uint32_t>(length),
                             const_cast<unsigned char*>(data), first ? 1 : 0, 0);
    first = false;
    return sent;
  };
  if (!packedBits) {
    // For example, frameSize 1000 and frame 2 give bytes 2000 to 2999; a value shorter than that
    // ends with QV_NO_MORE_VALUES before anything is sent.
    const uint64_t start = static_cast<uint64_t>(frame) * frameSize;
    if (start + frameSize > source.length()) return QV_NO_MORE_VALUES;
    status = walkRange(source, start, frameSize, send);
  } else {
    // Frame n's pixels start at bit n x pixels, LSB first; they are handed
    // over shifted to start at bit 0, the bits after the last pixel zero.
    const uint64_t bits = uint64_t{geometry.rows} * geometry.columns * geometry.samplesPerPixel;
    // Example: 3 rows, 5 columns and 1 sample give 15 bits, so frame 2 starts at bit 30: firstByte
    // 3, shift 6, and spanBytes (30 + 15 + 7) / 8 - 3 = 3.
    const uint64_t firstBit = static_cast<uint64_t>(frame) * bits;
    const uint64_t firstByte = firstBit / 8;
    const unsigned shift = static_cast<unsigned>(firstBit % 8);
    const uint64_t spanBytes = (firstBit + bits + 7) / 8 - firstByte;
    if (firstByte + spanBytes > source.length()) return QV_NO_MORE_VALUES;
    std::vector<unsigned char> span;
    span.reserve(spanBytes);
    status = walkRange(source, firstByte, spanBytes, [&](const unsigned char* data, uint64_t n) {
      span.insert(span.end(), data, data + n);
      return QV_NORMAL_COMPLETION;
    });
    if (status != QV_NORMAL_COMPLETION) return status;
    std::vector<unsigned char> out(frameSize, 0);
    for (uint64_t i = 0; i < frameSize; ++i) {
      // Each output byte joins the top bits of span[i], moved down by shift, with the low bits of
      // span[i + 1], moved up; with shift 6, out[0] = span[0] >> 6 | span[1] << 2. With shift 0
      // the byte is copied as it is.
      const unsigned low = span[i] >> shift;
      const unsigned high = shift != 0 && i + 1 < span.size() ? span[i + 1] << (8 - shift) : 0;
      out[i] = static_cast<unsigned char>(low | high);
    }
    // The bits past the frame's last pixel belong to the next frame and are cleared: 15 bits leave
    // 7 in the last byte, which is masked with 0x7F.
    if (bits % 8 != 0) out[frameSize - 1] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
    status = send(out.data(), out.size());
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // The closing call, with no data and last = 1, is made only after every piece was accepted.
  return receive(messageId, tag, userInfo, 0, nullptr, 0, 1);
}
