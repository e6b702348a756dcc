// How the adapter fills the dispatcher's request record for a frame: the
// opcode and its parameters by transfer syntax and photometric
// interpretation, from the image attributes and the configuration.
#pragma once

#include <cstdint>

#include "compression/pictura_adapter.h"

namespace qv::compression::pictura {

struct SetupResult {
  int32_t opcode = 0;
  uint32_t bitCount = 8;         // b: sizes the input buffer (columns x b x 2)
  uint32_t rowBytes = 0;         // bytes of one input row as the dispatcher wants them
  const char* loadFailure = "";  // log text when the opcode's module does not load
};

// Fill the record of `context` (its image attributes read); 1 or 4006 after
// logging under `logName`.  The decompression fill may recompute the
// context's frame size (lossless JPEG).
int fillCompressionRecord(CodecContext& context, SetupResult& setup, const char* logName);
int fillDecompressionRecord(CodecContext& context, SetupResult& setup, const char* logName);

// A buffer size from image dimensions: computed in 64 bits and kept within
// 4 KiB and 64 MiB (the queues are rings; larger frames pass through them).
std::size_t cappedBufferSize(uint64_t wanted);

bool hostIsBigEndian();

}  // namespace qv::compression::pictura
