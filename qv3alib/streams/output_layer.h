// Between the encoder's output buffer and the application's write callback:
// the call of the callback in its three forms and the deflate layer that
// compresses what the buffer delivers in the deflated syntax.
#pragma once

#include <cstdint>

#include "streams/stream_context.h"

namespace qv::streams {

// Calls the write callback that is set; 1, QV_CALLBACK_CANNOT_COMPLY when it
// fails, QV_SYSTEM_ERROR when none is set.  Clears firstCall.
int callWriteCallback(StreamWriteContext* context, const void* data, uint32_t length,
                      uint32_t pending, int last);

// Whether what the buffer delivers goes through the deflater now.
inline bool compressing(const StreamWriteContext* context) {
  return context->deflated != 0 && context->deflateNotStarted == 0;
}

}  // namespace qv::streams

// Compresses `inputLength` bytes (raw deflate) and hands the compressed
// bytes to the write callback as they come: every block but the run's last
// has even length (one byte is held back for the next block), and the
// compressed stream as a whole gets one zero byte when its length is odd.
// `finish` ends the compressed stream (the callback gets the last flag with
// its final bytes); `reset` 0 keeps the output for the next call (the PDV
// form joins it with the block that follows); `end` releases the deflater.
// 1, QV_ZLIB_ERROR, QV_SYSTEM_ERROR or the callback's failure.
int QVI_deflate(StreamWriteContext* context, const void* input, uint32_t inputLength, int finish,
                int end, int reset);
