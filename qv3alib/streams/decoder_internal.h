// Shared inside the decoder: the input layer over the provider's blocks
// (and the inflater), the value readers, the sequence reader and the text
// splitting of values.
#pragma once

#include <cstdint>
#include <cstring>

#include "objects/records.h"
#include "streams/stream_context.h"
#include "streams/streams.h"

// ---- input layer (input_provider.cpp) --------------------------------------

// Makes `count` bytes, `skip` bytes after the read position, visible without
// consuming them; 1, or QV_END_OF_DATA when they do not lie in the current
// block (or beyond the context's limit).
int QVI_PeekStreamBytes(uint32_t count, uint32_t skip, const unsigned char** bytes,
                        StreamReadContext* context);
// Consumes `count` bytes (joined across blocks when needed) and points at
// them until the next read.  QV_END_OF_DATA at the end of the data;
// QV_INVALID_VALUE_FOR_VR when they would run past the context's limit.
int QVI_GetStreamBytes(uint32_t count, const unsigned char** bytes, StreamReadContext* context);

// A MessageReadFunction over memory: its user info is a MemoryReadState.
// The bytes go out in even blocks of at most kMemoryReadBlockBytes; only the
// last block may be odd.
struct MemoryReadState {
  const unsigned char* start;
  const unsigned char* current;
  uint64_t remaining;
};
constexpr uint32_t kMemoryReadBlockBytes = 0x7FFFFFFE;
int QVI_MemoryReadFunction(int messageId, void* userInfo, int firstCall, uint32_t* dataLength,
                           void** data, int* lastBlock);

namespace qv::streams {

// Consumes up to `most` bytes that are available now (at least one, unless
// the data ends) and points at them; for values of any length, read without
// trusting the length before the bytes arrive.
int readAvailable(StreamReadContext* context, uint64_t most, const unsigned char** bytes,
                  uint32_t* got);
// Consumes `count` bytes without keeping them, block by block.
int skipBytes(StreamReadContext* context, uint64_t count);
// Puts back the bytes just read (at most 144, less what is still given
// back) so that the next read starts with them again.
void giveBack(StreamReadContext* context, const unsigned char* bytes, uint32_t count);
// Ends the raw phase of a deflated stream: everything not yet read is
// compressed, starting with the bytes given back.
void startInflating(StreamReadContext* context);
// 1 when bytes can be read, QV_END_OF_DATA when the data has ended, or the
// provider's failure.
int ensureData(StreamReadContext* context);
// Releases the inflater; 1 or QV_ZLIB_ERROR.
int releaseInflater(StreamReadContext* context);

// A bounded read of a whole value: the bytes are gathered as they arrive, so
// that memory follows the data, not the declared length.
class ValueBytes {
 public:
  ValueBytes() = default;
  ~ValueBytes();
  ValueBytes(const ValueBytes&) = delete;
  ValueBytes& operator=(const ValueBytes&) = delete;
  // Reads `length` bytes; with `keepRaw` they also go to the raw buffer.
  int read(StreamReadContext* context, uint64_t length);
  const unsigned char* data() const { return data_; }
  uint64_t length() const { return length_; }

 private:
  const unsigned char* data_ = nullptr;
  unsigned char* owned_ = nullptr;
  uint64_t length_ = 0;
};

// ---- raw record keeping (value_reader.cpp) ---------------------------------

bool keepingRaw(const StreamReadContext* context);

}  // namespace qv::streams

int QVI_KeepRawBytes(StreamReadContext* context, const void* data, uint64_t length);

// ---- decoding (decoder.cpp, value_reader.cpp, sequence_reader.cpp) ---------

int QVI_DecodeValue(MsgObj* object, TagObj* node, uint32_t length, uint32_t* unread,
                    StreamReadContext* context);
int QVI_ReadValuePiece(MsgObj* object, TagObj* node, int vr, int first, StreamReadContext* context,
                       int* done, int bypass, uint32_t length, uint32_t* remaining);
int QVI_SkipValue(MsgObj* object, int vr, StreamReadContext* context, uint32_t length);
int SQroutine(MsgObj* object, TagObj* node, StreamReadContext* context, int* done, int bypass,
              uint32_t length, uint32_t* remaining);
int QVI_DecodeValueFromBuffer(MsgObj* object, TagObj* node, int syntax, uint32_t length,
                              const void* data);

namespace qv::streams {

// QVI_DecodeValueFromBuffer at a nesting depth (UN read as its real VR
// inside items counts against the limit of the run that found it).
int decodeValueFromBuffer(MsgObj* object, TagObj* node, int syntax, uint32_t length,
                          const void* data, int depth, int maxDepth);

// The VR code of two VR letters; -1 when unknown.
int vrFromLetters(unsigned char first, unsigned char second);

// Splits a text value into its values at backslashes; with ISO 2022 code
// extensions, bytes after an escape sequence other than those that return
// to the single-byte sets belong to the value (backslash included).
// `visit` gets (begin, length) of each value.
template <class Visit>
void splitTextValues(const unsigned char* text, uint64_t length, bool codeExtensions, Visit visit);

// Whether an escape sequence at `text` (pointing at ESC) returns to a
// single-byte set; its length in *sequenceLength.
bool returnsToSingleByteSet(const unsigned char* text, uint64_t remaining,
                            uint64_t* sequenceLength);

template <class Visit>
void splitTextValues(const unsigned char* text, uint64_t length, bool codeExtensions, Visit visit) {
  if (!codeExtensions) {
    // Without escapes every backslash ends a value: found with memchr.
    const unsigned char* begin = text;
    const unsigned char* const end = text + length;
    while (const void* found = std::memchr(begin, '\\', static_cast<std::size_t>(end - begin))) {
      const auto* backslash = static_cast<const unsigned char*>(found);
      visit(begin, static_cast<uint64_t>(backslash - begin));
      begin = backslash + 1;
    }
    visit(begin, static_cast<uint64_t>(end - begin));
    return;
  }
  uint64_t begin = 0;
  bool multiByte = false;  // inside a run of a multi-byte set
  for (uint64_t at = 0; at < length; ++at) {
    const unsigned char byte = text[at];
    if (codeExtensions && byte == 0x1B) {
      uint64_t sequenceLength = 1;
      multiByte = !returnsToSingleByteSet(text + at, length - at, &sequenceLength);
      at += sequenceLength - 1;
      continue;
    }
    if (byte == '\\' && !multiByte) {
      visit(text + begin, at - begin);
      begin = at + 1;
    }
  }
  visit(text + begin, length - begin);
}

}  // namespace qv::streams
