// The encoder's output buffer: small values gather in it, and each flush
// hands its bytes to the write callback in even-length blocks (the odd byte
// waits for the next block), optionally followed by one block passed
// straight from the caller's memory (large values).
#include <cstring>
#include <memory>

#include "core/log.h"
#include "core/memory.h"
#include "qv3msg.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/output_layer.h"
#include "streams/streams.h"

namespace qv::streams {

// Tries the message, file and PDV callbacks in that order, so only the first one set is called;
// only the PDV form receives `pending`.
int callWriteCallback(StreamWriteContext* c, const void* data, uint32_t length, uint32_t pending,
                      int last) {
  void* bytes = const_cast<void*>(data);
  int result = 0;
  if (c->messageWrite != nullptr) {
    result =
        c->messageWrite(static_cast<int>(c->msgID), c->userInfo, length, bytes, c->firstCall, last);
  } else if (c->fileWrite != nullptr) {
    result = c->fileWrite(c->fileName, c->userInfo, length, bytes, c->firstCall, last);
  } else if (c->pdvWrite != nullptr) {
    result = c->pdvWrite(c->userInfo, pending, length, bytes, c->firstCall, last);
  } else {
    return QV_SYSTEM_ERROR;
  }
  // Cleared whether or not the callback succeeded, so a later call is never reported as the first.
  c->firstCall = 0;
  return result == 1 ? QV_NORMAL_COMPLETION : QV_CALLBACK_CANNOT_COMPLY;
}

namespace {

// Deleter for the joined block below, so it is freed on every return from flushBuffer, error
// returns included.
struct FreeBlock {
  void operator()(void* block) const noexcept { QVI_Free(block); }
};

// Sends the buffered bytes first, then the optional `extra` block; the last flag goes with
// whichever of the two is sent last.
int flushBuffer(StreamWriteContext* c, const void* extra, uint32_t extraLength, uint32_t pending,
                int last, bool holdOddByte) {
  const bool haveExtra = extra != nullptr;
  int held = -1;
  if (c->fill > 0 || last) {
    uint32_t count = c->fill;
    // Example: fill 5 and not last, so 4 bytes go out and the byte at index 4 is held.
    if (holdOddByte && !last && (count & 1) != 0) {
      held = c->outBuffer[count - 1];
      --count;
    }
    // With an extra block to follow, the buffer's call must not carry the last flag; the extra
    // block carries it instead.
    const int lastHere = last && !haveExtra ? 1 : 0;
    // An empty buffer is still passed on when it must carry the last flag.
    if (count > 0 || lastHere) {
      int status;
      if (compressing(c)) {
        // The PDV form wants the compressed bytes of the buffer and of the
        // block after it in one call: keep this output for the next one.
        const int reset = haveExtra && c->pdvWrite != nullptr ? 0 : 1;
        status = QVI_deflate(c, c->outBuffer, count, lastHere, 0, reset);
      } else {
        // The PDV callback is told how many bytes follow this call: the extra block plus
        // `pending`.
        const uint32_t told = c->pdvWrite != nullptr && haveExtra ? extraLength + pending : 0;
        status = callWriteCallback(c, c->outBuffer, count, told, lastHere);
      }
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  c->fill = 0;
  // Without an extra block, the held byte restarts the buffer (fill 1); with one, it is put in
  // front of that block instead.
  if (held >= 0 && !haveExtra) {
    c->outBuffer[0] = static_cast<unsigned char>(held);
    c->fill = 1;
  }
  if (haveExtra) {
    // Only the extra block is counted here; buffered bytes, the held one included, were counted
    // when they were put.
    c->bytesWritten += extraLength;
    const void* block = extra;
    uint32_t blockLength = extraLength;
    std::unique_ptr<unsigned char, FreeBlock> joined;
    if (held >= 0) {
      // The held byte goes in front of the block: one copy, only then.
      joined.reset(static_cast<unsigned char*>(QVI_Malloc(std::size_t{extraLength} + 1)));
      if (joined == nullptr) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out Of Memory)",
              static_cast<int>(c->msgID), static_cast<unsigned long>(extraLength) + 1);
        return QV_SYSTEM_ERROR;
      }
      joined.get()[0] = static_cast<unsigned char>(held);
      if (extraLength > 0) std::memcpy(joined.get() + 1, extra, extraLength);
      block = joined.get();
      blockLength = extraLength + 1;
    }
    const int status = compressing(c) ? QVI_deflate(c, block, blockLength, last, 0, 1)
                                      : callWriteCallback(c, block, blockLength, pending, last);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // After the final data the deflater is released (`end` 1).
  if (last && compressing(c)) return QVI_deflate(c, nullptr, 0, 0, 1, 0);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int ensureFree(StreamWriteContext* c, uint32_t bytes) {
  // A flush may leave one held byte, so afterwards only capacity - 1 bytes are sure to be free; a
  // request above that gets QV_SYSTEM_ERROR.
  if (c->capacity - c->fill >= bytes) return QV_NORMAL_COMPLETION;
  const int status = flushBuffer(c, nullptr, 0, 0, 0, true);
  if (status != QV_NORMAL_COMPLETION) return status;
  return c->capacity - c->fill >= bytes ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
}

int putBytes(StreamWriteContext* c, const void* data, uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Counted up front for the whole run; bytes later held back are not counted again.
  c->bytesWritten += length;
  while (length > 0) {
    const uint64_t room = c->capacity - c->fill;
    const uint64_t piece = length < room ? length : room;
    std::memcpy(c->outBuffer + c->fill, bytes, piece);
    c->fill += static_cast<uint32_t>(piece);
    bytes += piece;
    length -= piece;
    // A full buffer is flushed at once, and at most one held byte remains, so each pass of the
    // loop copies at least capacity - 1 bytes.
    if (c->fill == c->capacity) {
      const int status = flushBuffer(c, nullptr, 0, 0, 0, true);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

int putItemHeader(StreamWriteContext* c, uint32_t tag, uint32_t length) {
  const int status = ensureFree(c, kShortHeaderBytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The header is encoded in place in the buffer with the codec for the context's VR mode and byte
  // order; ensureFree made room for it.
  codecFor(c->explicitVR, c->byteOrder).writeItemHeader(c->outBuffer + c->fill, tag, length);
  c->fill += kShortHeaderBytes;
  c->bytesWritten += kShortHeaderBytes;
  return QV_NORMAL_COMPLETION;
}

int flushPlainPart(StreamWriteContext* c) {
  if (c->fill == 0) return QV_NORMAL_COMPLETION;
  // Goes straight to the callback, bypassing the deflater and the odd-byte hold; the buffer is
  // emptied even when the callback fails.
  const int status = callWriteCallback(c, c->outBuffer, c->fill, 0, 0);
  c->fill = 0;
  return status;
}

}  // namespace qv::streams

int QVI_FlushStreamBuffer(StreamWriteContext* c, const void* extra, uint32_t extraLength,
                          uint32_t pending, int last) {
  // This entry point always holds back an odd byte when the call is not the last.
  return qv::streams::flushBuffer(c, extra, extraLength, pending, last, true);
}
