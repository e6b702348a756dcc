// Raw inflate of the deflated syntax for the decoder's input layer.
#pragma once

#include <cstdint>

#include "streams/stream_context.h"

namespace qv::streams {

// Makes the next run of inflated bytes the context's current block,
// feeding the inflater from the provider as it needs input.  Memory stays
// at one output area however much the data expands.  QV_END_OF_DATA at the
// end of the compressed stream; QV_ZLIB_ERROR for data zlib refuses or
// compressed data that ends early; QV_SYSTEM_ERROR without memory.
int inflateNextBlock(StreamReadContext* context);
// Bytes that arrived plain but belong to the compressed part (the raw phase
// ended in the middle of a block): `first` (copied now), then `rest` (the
// provider's block, valid until its next call).
void queueCompressedInput(StreamReadContext* context, const unsigned char* first,
                          uint32_t firstLength, const unsigned char* rest, uint32_t restLength);

}  // namespace qv::streams

// With `release`, ends the inflater (1 when it was never set up); otherwise
// as qv::streams::inflateNextBlock.
int QVI_inflate(StreamReadContext* context, int release);
