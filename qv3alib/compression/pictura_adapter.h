// The codec-dispatcher adapter: what the compressor, the decompressor, the
// header reader and the binding share.  The dispatcher (libpicx20.so) is
// driven through its request record; pictura_record.h holds its layout.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "compression/image_attributes.h"
#include "compression/pictura_record.h"
#include "compression/spare_buffers.h"
#include "objects/records.h"

namespace qv::compression::pictura {

// The dispatcher's entry points the adapter calls.
struct Functions {
  qv::pictura::PicturaFunction pictura = nullptr;
  qv::pictura::PicturaQueryFunction query = nullptr;
  qv::pictura::PicturaLoadFromResFunction loadFromRes = nullptr;
  qv::pictura::PicturaVoidFunction threadTerm = nullptr;
};

// The bound entry points, or NULL while the dispatcher is not loaded.
const Functions* activeFunctions();
// Tests drive the adapter with a scripted dispatcher; NULL restores the
// loaded one.
void setFunctionsForTests(const Functions* functions);

// The queues' storage and the output of a frame come from the thread's
// spares and go back to them when the frame's context is freed.
using AdapterSpares = SpareBuffers<UnfilledBytes>;

// One frame's state, from its first call to its release call.
struct CodecContext {
  std::unique_ptr<uint8_t[]> record;  // the request record, kRecordSize bytes
  int32_t lastResponse = 0;
  int32_t moduleStatus = -1;  // 0 once the opcode's module loaded
  UnfilledBytes input;        // the input queue's storage
  UnfilledBytes put;          // the output queue's storage (compressor)
  UnfilledBytes output;       // output gathered for the caller; the decompressor's
                              // output queue lies over it
  std::size_t outputLength = 0;
  uint32_t frameSize = 0;
  uint8_t heldByte = 0;
  bool holdsByte = false;
  bool waitingForStart = false;
  uint32_t rowBytes = 0;
  bool executed = false;  // the execute request went out
  bool executeAnsweredDone = false;
  bool frameDone = false;  // response 1 with the whole frame
  ImageAttributes image;
  std::vector<uint8_t> ybrCarry;      // compressor: YBR_FULL_422 bytes short of a group
  std::vector<uint8_t> planarGather;  // compressor: planar configuration 1 frame
  std::vector<uint8_t> owned;         // a copy of the caller's input the adapter changes
  std::vector<uint16_t> valueTable;   // decompressor: 10-bit JPEG samples
  uint64_t bytesFed = 0;
  uint64_t bytesProcessed = 0;
};

// Turns without progress before the dispatcher is given up on.
inline constexpr int kStallLimit = 64;

// Responses 9, 10, 16, 17 and 19 ask for a continue request.
inline bool isContinueWanted(int32_t response) {
  return response == 9 || response == 10 || response == 16 || response == 17 || response == 19;
}

// Sends one request and keeps the answer.
int32_t send(const Functions& functions, CodecContext& context, int32_t request);
// The status word of the record and its text.
int32_t recordStatus(const CodecContext& context);
const char* statusText(const CodecContext& context);

// Moves up to `count` bytes from `data` into the input queue; returns how
// many went in.  `swap` exchanges each byte pair as it copies.
std::size_t toQueue(CodecContext& context, const uint8_t* data, std::size_t count, bool swap);
// Points the input queue straight at the caller's bytes (a whole frame in one
// call); restoreInputQueue copies whatever is left of them back into the
// adapter's own ring before the call returns.
void pointQueueAt(CodecContext& context, const uint8_t* data, std::size_t length);
void restoreInputQueue(CodecContext& context);
// Appends what waits in the output queue to the output and empties it;
// the number of bytes moved.
std::size_t fromQueue(CodecContext& context);
uint64_t inputLevel(const CodecContext& context);

// A fresh, cleared request record with the given minor version.
bool newRecord(CodecContext& context, uint8_t minorVersion);
// Both queues empty over their storage: the output queue over `put`, or
// over `output` when there is no `put` (the decompressor).
void resetQueues(CodecContext& context);

// Logs `text` as an error under `logName`; returns `status`.
int failWith(const char* logName, const char* text, int status);
int failWith(const char* logName, const char* text);  // 4006

enum class Direction { kCompress, kDecompress };

// A frame's first call: the image attributes, the request record filled for
// the syntax, the opcode's module, the queues' buffers and the initialise
// request.  1, or the failure status after logging under `logName`.
int startFrame(const Functions& functions, int messageId, CodecContext& context,
               Direction direction, const char* logName);

// Loads the opcode's module (QVI_LoadPicturaOpcode); 0 when it is ready.
int loadOpcode(const Functions& functions, int32_t opcode);

// Frees everything the context owns after the terminate request.
void freeContext(CodecContext* context);

}  // namespace qv::compression::pictura

int QVI_LoadPicturaOpcode(int opcode);
// The dispatcher's header reader: attaches the columns and rows of the
// codestream in `data` to the attribute as its JPEGHeaderInfo.
int QVI_PicturaQueryHeader(MsgObj* object, TagObj* node, const uint8_t* data, uint32_t length,
                           int transferSyntax);
// The text of a dispatcher status; an unknown number's text lives in a
// buffer of the calling thread until its next call.
const char* QVI_GetPicturaErrorText(int status);
int QVI_PicturaErrorRowCount();
