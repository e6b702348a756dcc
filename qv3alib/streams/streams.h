// What the stream subsystem offers the rest of the library: the encoder and
// its output buffer, encoded lengths, the decoder's element loop, and the
// set-up of encoding and decoding runs.  The file reader and writer, the
// DICOMDIR code, the network and the converters build a StreamWriteContext
// (through qv::streams::WriteRun) or a StreamReadContext (through
// qv::streams::ReadRun) and call these.
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "streams/stream_context.h"

// ---- output buffer -------------------------------------------------------

// Delivers the buffered bytes (holding back one byte when their count is odd
// and `last` is not set), then, when `extra` is given, `extraLength` bytes
// straight from the caller's memory as one further block, and with `last`
// ends the run (finishing a deflate stream).  `pending` is what the PDV form
// is told remains of the value after the extra block.
int QVI_FlushStreamBuffer(StreamWriteContext* context, const void* extra, uint32_t extraLength,
                          uint32_t pending, int last);

// ---- encoder -------------------------------------------------------------

// Writes the attributes of `object` whose tags lie in [start, stop].
// QV_MESSAGE_EMPTY when the object has no attributes.
int QVI_EncodeMessage(MsgObj* object, uint32_t start, uint32_t stop, StreamWriteContext* context);
// Writes one item of a sequence attribute (the chunk holds the item).
int QVI_EncodeItem(StreamWriteContext* context, MsgObj* object, TagObj* sequence,
                   ValueChunk* chunk);
// Turns a DICOMDIR record's item identifier into its byte offset through
// the context's offset table.
int FindOffset(StreamWriteContext* context, uint32_t itemId, uint32_t* offset);

// ---- encoded lengths -----------------------------------------------------

// The bytes QVI_EncodeMessage writes for the attributes in [start, stop]
// with this syntax, destination and sequence form (no preamble).
// *length is 0xFFFFFFFF when some value has undefined length.
int QVI_ComputeStreamLength(AppObj* application, MsgObj* object, uint32_t start, uint32_t stop,
                            uint32_t* length, int syntax, int destination, int undefinedLengthSQ);
// Computes and stores the value of a group length element (gggg,0000).
int QVI_SetGroupLength(MsgObj* object, TagObj* node, int syntax, int destination,
                       int undefinedLengthSQ);

// Whether the object's Pixel Data (7FE0,0010) holds encapsulated data (items
// and the sequence delimiter) rather than native pixels.
bool QVI_HoldsEncapsulatedPixelData(MsgObj* object);

// ---- decoder -------------------------------------------------------------

// Reads data elements into `object` until the stop tag, the end of the data
// or (in an item) the item's end.  A Part 10 file is read with the context's
// fileLayout set (preamble, prefix, group 0002 in explicit VR little endian,
// then the syntax (0002,0010) names); the context's limit bounds what may be
// read and maxDepth how deep items may nest.
int QVI_DecodeStream(MsgObj* object, uint32_t start, uint32_t stop, StreamReadContext* context);

namespace qv::streams {

// One encoding run: owns the context's output buffer and deflater and
// releases both when it goes out of scope, whatever the outcome.
class WriteRun {
 public:
  WriteRun();
  ~WriteRun();
  WriteRun(const WriteRun&) = delete;
  WriteRun& operator=(const WriteRun&) = delete;

  // Sets the syntax in force (and the target syntax) from its parameters;
  // QV_INVALID_TRANSFER_SYNTAX for an unknown one.
  [[nodiscard]] int setSyntax(int syntax);
  // Allocates an output buffer of `capacity` bytes (WORK_BUFFER_SIZE when 0);
  // QV_SYSTEM_ERROR without memory.
  [[nodiscard]] int allocateBuffer(uint32_t capacity);
  // The final flush with the last flag.
  [[nodiscard]] int finish();

  StreamWriteContext context;
};

// One decoding run: owns the context's work buffer, raw buffer and inflater
// and releases them when it goes out of scope.
class ReadRun {
 public:
  ReadRun() = default;
  ~ReadRun();
  ReadRun(const ReadRun&) = delete;
  ReadRun& operator=(const ReadRun&) = delete;
  // The syntax of the stream (and its target); QV_INVALID_TRANSFER_SYNTAX.
  [[nodiscard]] int setSyntax(int syntax);
  // Releases the inflater; its status (1 when none was set up).
  int releaseInflater();
  StreamReadContext context;
};

}  // namespace qv::streams
