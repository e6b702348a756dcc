// The codec-dispatcher adapter's shared part: binding the dispatcher's entry
// points, loading opcode modules, the request record's queues, the context's
// release, the header reader and QV_Thread_Release.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "compression/codec_adapters.h"
#include "compression/header_query.h"
#include "compression/pictura_adapter.h"
#include "compression/pictura_settings.h"
#include "core/config.h"
#include "core/config_files.h"
#include "core/escaped_exceptions.h"
#include "core/ini_dir.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/runtime_libraries.h"
#include "dictionary/transfer_syntax.h"
#include "qv3msg.h"

namespace qv::compression::pictura {
namespace {

using namespace qv::pictura;

// Written once while the library loads the dispatcher, read afterwards.
Functions gBound;
// A table installed here replaces the bound entry points for every caller of activeFunctions;
// release and acquire ordering make a table fully written on one thread visible to readers on
// another.
std::atomic<const Functions*> gTestFunctions{nullptr};

}  // namespace

// A scripted table always wins; otherwise the bound table is returned only while the dispatcher
// library reports loaded and its main entry point was bound. The callers here answer NULL with
// QV_FUNCTION_UNAVAILABLE.
const Functions* activeFunctions() {
  if (const Functions* scripted = gTestFunctions.load(std::memory_order_acquire)) return scripted;
  if (!QVI_LibraryLoaded(kCodecDispatcherLibrary) || gBound.pictura == nullptr) return nullptr;
  return &gBound;
}

void setFunctionsForTests(const Functions* functions) {
  gTestFunctions.store(functions, std::memory_order_release);
}

// The answer is kept in lastResponse, which the compressor's feed loop and the error messages read
// after the call.
int32_t send(const Functions& functions, CodecContext& context, int32_t request) {
  context.lastResponse = functions.pictura(context.record.get(), request);
  return context.lastResponse;
}

// Only meaningful after a request; statusText turns this word into the logged text.
int32_t recordStatus(const CodecContext& context) {
  return recordGet<int32_t>(context.record.get(), field::kStatus);
}

const char* statusText(const CodecContext& context) {
  return QVI_GetPicturaErrorText(recordStatus(context));
}

uint64_t inputLevel(const CodecContext& context) {
  return queueLevel(queueGet(context.record.get(), field::kInputQueue));
}

namespace {

// With swap, each byte pair is exchanged and an odd trailing byte is copied as it is; for example,
// five bytes A B C D E become B A D C E.
void copyInto(uint8_t* to, const uint8_t* from, std::size_t n, bool swap) {
  if (!swap) {
    std::memcpy(to, from, n);
    return;
  }
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
  if (i < n) to[i] = from[i];
}

}  // namespace

// The input queue is a ring: bytes go in contiguous spans until `count` are moved or queueRoom
// reports zero, so the return can be smaller than `count` and the caller must keep the rest. The
// updated rear is written back so the dispatcher sees the new bytes, and bytesFed grows by what
// actually went in.
std::size_t toQueue(CodecContext& context, const uint8_t* data, std::size_t count, bool swap) {
  Queue q = queueGet(context.record.get(), field::kInputQueue);
  // An empty queue whose pointers sit in mid ring is rewound to the start so the next write gets
  // the longest contiguous span.
  if (q.front == q.rear && q.front != q.start) q.front = q.rear = q.start;
  std::size_t moved = 0;
  while (moved < count) {
    const uint64_t room = queueRoom(q);
    if (room == 0) break;
    // A rear at the end of the storage wraps to the start before the span is measured.
    if (q.rear == q.end) q.rear = q.start;
    // With rear at or ahead of front, free space runs to the end of the storage; otherwise it runs
    // up to front. Taking the least of span, remaining bytes and room keeps unread bytes from
    // being overwritten.
    const std::size_t span =
        static_cast<std::size_t>(q.rear >= q.front ? q.end - q.rear : q.front - q.rear);
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>({span, count - moved, room}));
    // The warning fires only when the final piece of a swapped copy is odd, because its last byte
    // then goes in without a partner.
    if (swap && n % 2 != 0 && moved + n == count) {
      QVlog_Function("ToQ", QV_LOG_WARNING,
                     "OW data shouldn't have odd length buffer size %d, compression might be "
                     "incorrect",
                     static_cast<int>(count));
    }
    copyInto(q.rear, data + moved, n, swap);
    q.rear += n;
    moved += n;
  }
  queueSet(context.record.get(), field::kInputQueue, q);
  context.bytesFed += moved;
  return moved;
}

// No copy is made: the queue spans exactly the caller's bytes and is full (front at start, rear at
// end). Those bytes must stay valid until restoreInputQueue runs, and bytesFed counts the whole
// length at once.
void pointQueueAt(CodecContext& context, const uint8_t* data, std::size_t length) {
  uint8_t* bytes = const_cast<uint8_t*>(data);
  queueSet(context.record.get(), field::kInputQueue,
           Queue{bytes, bytes, bytes + length, bytes + length});
  context.bytesFed += length;
}

// Returns at once when the queue already lies over the adapter's own storage. Otherwise the bytes
// the dispatcher has not yet taken are moved to the start of `input`, so the record never keeps a
// pointer into the caller's buffer after the call.
void restoreInputQueue(CodecContext& context) {
  const Queue q = queueGet(context.record.get(), field::kInputQueue);
  uint8_t* own = context.input.data();
  if (q.start == own) return;
  // Still over the caller's bytes: keep what the dispatcher has not taken.
  const std::size_t left = q.rear >= q.front ? static_cast<std::size_t>(q.rear - q.front) : 0;
  // One byte beyond the kept bytes is added so the ring still has a free slot; the data pointer is
  // read again because the resize can move the storage.
  if (left + 1 > context.input.size()) context.input.resize(left + 1);
  own = context.input.data();
  if (left > 0) std::memmove(own, q.front, left);
  queueSet(context.record.get(), field::kInputQueue,
           Queue{own, own, own + left, own + context.input.size()});
}

// Appends the waiting bytes after outputLength, in two copies when the ring has wrapped, then
// empties the queue by rewinding both pointers to its start. Growth takes the larger of the need
// and double the size; for example, outputLength 100, level 50 and size 120 resize to 240.
std::size_t fromQueue(CodecContext& context) {
  Queue q = queueGet(context.record.get(), field::kOutputQueue);
  const uint64_t level = queueLevel(q);
  if (level == 0) return 0;
  const std::size_t needed = context.outputLength + static_cast<std::size_t>(level);
  if (context.output.size() < needed) {
    context.output.resize(std::max(needed, context.output.size() * 2));
  }
  uint8_t* to = context.output.data() + context.outputLength;
  if (q.rear >= q.front) {
    std::memcpy(to, q.front, level);
  } else {
    const std::size_t first = static_cast<std::size_t>(q.end - q.front);
    std::memcpy(to, q.front, first);
    std::memcpy(to + first, q.start, static_cast<std::size_t>(q.rear - q.start));
  }
  context.outputLength = needed;
  q.front = q.rear = q.start;
  queueSet(context.record.get(), field::kOutputQueue, q);
  return static_cast<std::size_t>(level);
}

// The array is value-initialised, so every field starts at zero before size, version and minor
// version are written; false only when the allocation fails. The compressor passes 2, the
// decompressor and the header reader 3.
bool newRecord(CodecContext& context, uint8_t minorVersion) {
  context.record.reset(new (std::nothrow) uint8_t[kRecordSize]());
  if (!context.record) return false;
  recordSet<uint32_t>(context.record.get(), field::kSize, kRecordSize);
  recordSet<uint8_t>(context.record.get(), field::kVersion, kRecordVersion);
  recordSet<uint8_t>(context.record.get(), field::kMinorVersion, minorVersion);
  return true;
}

// Both queues start empty at the start of their storage; the end pointers take the storage sizes,
// so the buffers must be sized before this runs.
void resetQueues(CodecContext& context) {
  uint8_t* in = context.input.data();
  UnfilledBytes& storage = context.put.empty() ? context.output : context.put;
  uint8_t* out = storage.data();
  queueSet(context.record.get(), field::kInputQueue, Queue{in, in, in, in + context.input.size()});
  queueSet(context.record.get(), field::kOutputQueue, Queue{out, out, out, out + storage.size()});
}

int failWith(const char* logName, const char* text, int status) {
  QVlog_Function(logName, QV_LOG_ERROR, "%s", text);
  return status;
}

int failWith(const char* logName, const char* text) {
  return failWith(logName, text, QV_CALLBACK_CANNOT_COMPLY);
}

// The order matters: attributes, the planar check, the record, the syntax's fields, the opcode's
// module, the buffers, then the queues, which must point at sized storage before the initialise
// request lets the dispatcher read them.
int startFrame(const Functions& functions, int messageId, CodecContext& c, Direction direction,
               const char* logName) {
  const int status = qv::compression::getImageAttributes(messageId, c.image);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(logName, QV_LOG_ERROR, "Failed to get image attributes.");
    return status;
  }
  const bool compress = direction == Direction::kCompress;
  // Only the decompressor passes the attributes through decodeOddYbrFull422AsYbrFull, and its
  // failure status is returned without a log here.
  if (!compress) {
    const int decoded = qv::compression::decodeOddYbrFull422AsYbrFull(c.image);
    if (decoded != QV_NORMAL_COMPLETION) return decoded;
  }
  c.frameSize = c.image.frameSize;
  // Planar configuration 1 is compressed only for three 8-bit samples, because gatherPlanar
  // interleaves exactly three byte planes.
  if (compress && c.image.planarConfiguration == 1 &&
      (c.image.samplesPerPixel != 3 || c.image.bitsAllocated != 8)) {
    return failWith(logName,
                    "Message must contain QV_ATT_PLANAR_CONFIGURATION (equal to 1) with 8 bits "
                    "allocated per sample");
  }
  if (!newRecord(c, compress ? 2 : 3)) return failWith(logName, "Allocation failure for PIC_PARM.");
  SetupResult setup;
  const int filled = compress ? fillCompressionRecord(c, setup, logName)
                              : fillDecompressionRecord(c, setup, logName);
  if (filled != QV_NORMAL_COMPLETION) return filled;
  // moduleStatus is kept in the context so freeContext sends the terminate request only when a
  // module was loaded.
  c.moduleStatus = loadOpcode(functions, setup.opcode);
  if (c.moduleStatus != 0) {
    QVlog_Function(logName, QV_LOG_ERROR, setup.loadFailure, c.moduleStatus);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // Compressed output fits the pixel buffer setting and passes through its
  // own queue; decompressed output is decoded in place into a frame's worth
  // (and the byte the queue keeps free, and one held back from a call).
  // Spares come largest first: the output (and the compressor's own queue)
  // want whole frames, the input a few rows.
  c.output = AdapterSpares::take();
  if (compress) c.put = AdapterSpares::take();
  c.input = AdapterSpares::take();
  try {
    // The input ring holds a few rows: for example, 512 columns with a bitCount of 16 ask for
    // 16384 bytes before cappedBufferSize limits it.
    c.input.resize(cappedBufferSize(uint64_t(c.image.columns) * setup.bitCount * 2));
    if (compress) {
      c.output.resize(qv::core::pixelBufferSize() + 24);
      c.put.resize(qv::core::pixelBufferSize() + 24);
    } else {
      c.output.resize(cappedBufferSize(uint64_t{c.frameSize} + 2));
    }
  } catch (const std::bad_alloc&) {
    return failWith(logName, "malloc failure for inbuffer.");
  }
  resetQueues(c);
  // The compressor accepts only kDone; the decompressor also accepts kNeedStartInput.
  const int32_t answer = send(functions, c, kInit);
  if (compress && answer != kDone) {
    QVlog_Function(logName, QV_LOG_ERROR,
                   "Pictura responded with not RES_DONE when trying to init. Response = %d. "
                   "Status = %s.",
                   c.lastResponse, statusText(c));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  if (!compress && answer != kDone && answer != kNeedStartInput) {
    QVlog_Function(logName, QV_LOG_ERROR,
                   "Pictura responded with error when trying to init. Response = %d, Status = %s.",
                   answer, statusText(c));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  c.rowBytes = setup.rowBytes;
  // For JPEG baseline and extended the row size is read back from the record after initialisation
  // instead of taken from the setup.
  if (compress &&
      (c.image.transferSyntax == JPEG_BASELINE || c.image.transferSyntax == JPEG_EXTENDED_2_4)) {
    c.rowBytes = recordGet<uint32_t>(c.record.get(), jpeg::kRowBytes);
  }
  // With executed false, the first turn sends the execute request instead of continue.
  c.executed = false;
  return QV_NORMAL_COMPLETION;
}

// A missing path setting or a failed expansion leaves an empty path. The wide path is narrowed one
// character at a time: characters outside 1 to 127 become '?', and at most kConfigPathChars are
// kept, the zeroed array supplying the terminator.
int loadOpcode(const Functions& functions, int32_t opcode) {
  wchar_t expanded[kConfigPathChars + 1] = {};
  const wchar_t* path = qv::core::pathSetting(qv::core::StringSetting::PICTURA_OPCODE_PATH);
  if (path == nullptr || QVI_ExpandIniDir(path, expanded) == 0) expanded[0] = L'\0';
  char narrow[kConfigPathChars + 1] = {};
  for (int i = 0; i < kConfigPathChars && expanded[i] != L'\0'; ++i) {
    narrow[i] = expanded[i] > 0 && expanded[i] <= 127 ? static_cast<char>(expanded[i]) : '?';
  }
  return functions.loadFromRes(opcode, kRecordVersion, narrow, 0);
}

// A null context is ignored. Terminate goes out only with a record, a loaded module and an active
// dispatcher; the three buffers return to the thread's spares whether or not the frame started.
void freeContext(CodecContext* context) {
  if (context == nullptr) return;
  const Functions* functions = activeFunctions();
  if (context->record && context->moduleStatus == 0 && functions != nullptr) {
    send(*functions, *context, kTerminate);
  }
  AdapterSpares::giveBack(std::move(context->input));
  AdapterSpares::giveBack(std::move(context->put));
  AdapterSpares::giveBack(std::move(context->output));
  delete context;
}

}  // namespace qv::compression::pictura

using namespace qv::compression::pictura;
using namespace qv::pictura;

// All eleven names must resolve, or 0 is returned at the first missing one and gBound stays
// untouched; only four of them are kept. dlerror is cleared before each lookup so an earlier error
// is not reported for this symbol.
int QVI_BindPicturaFunctions(void* handle) {
  static const char* const kNames[] = {
      "PicturaQuery",         "PicturaCB",           "Pictura",
      "PicturaLoad",          "PicturaLoadFromRes",  "PicturaUnload",
      "PicturaTrace",         "PicturaLibInit",      "PicturaLibTerm",
      "PicturaLibThreadInit", "PicturaLibThreadTerm"};
  void* bound[11] = {};
  for (int i = 0; i < 11; ++i) {
    dlerror();
    bound[i] = dlsym(handle, kNames[i]);
    if (bound[i] == nullptr) {
      const char* text = dlerror();
      QVlog(QV_LOG_ERROR, "Failed to map '%s' call, error %d: %s", kNames[i], 0,
            text != nullptr ? text : "symbol not found");
      return 0;
    }
  }
  gBound.query = reinterpret_cast<PicturaQueryFunction>(bound[0]);
  gBound.pictura = reinterpret_cast<PicturaFunction>(bound[2]);
  gBound.loadFromRes = reinterpret_cast<PicturaLoadFromResFunction>(bound[4]);
  gBound.threadTerm = reinterpret_cast<PicturaVoidFunction>(bound[10]);
  return 1;
}

int QVI_LoadPicturaOpcode(int opcode) {
  const Functions* functions = activeFunctions();
  if (functions == nullptr) return QV_FUNCTION_UNAVAILABLE;
  return loadOpcode(*functions, opcode);
}

namespace {

constexpr const char* kQueryName = "doQueryEncapsulatedData";

struct OpcodeModule {
  int32_t opcode;
  const char* failure;
};

// Maps a transfer syntax to its decode opcode and the message logged if that module fails to load;
// false for any other syntax.
bool decompressionModule(int syntax, OpcodeModule& module) {
  switch (syntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4:
      module = {kJpegDecode, "Failed to load Pictura opcode OP_SE2DPLUS (error: %d)."};
      return true;
    case JPEG_LOSSLESS_HIER_14:
      module = {kLosslessJpegDecode, "Failed to load Pictura opcode OP_LIE3PLUS (error: %d)."};
      return true;
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000:
      module = {kJ2kDecode, "Failed to load Pictura opcode OP_J2KE (error: %d)."};
      return true;
    case JPEG_LS_LOSSLESS:
    case JPEG_LS_LOSSY:
      module = {kJpegLsDecode, "Failed to load Pictura opcode OP_JLSE (error: %d)."};
      return true;
    default:
      return false;
  }
}

// A minor-version-3 record reads the header straight from the caller's bytes, laid out as a full
// queue. A negative width or height is taken by its magnitude, so a height of -480 attaches 480.
int doQueryEncapsulatedData(const Functions& functions, CodecContext& context, TagObj* node,
                            const uint8_t* data, uint32_t length, int syntax) {
  if (!newRecord(context, 3)) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Allocation failure for PIC_PARM.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  OpcodeModule module{};
  if (!decompressionModule(syntax, module)) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Transfer syntax unsupported: %s.",
                   QVI_SyntaxDescription(syntax));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  context.moduleStatus = loadOpcode(functions, module.opcode);
  if (context.moduleStatus != 0) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, module.failure, context.moduleStatus);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  uint8_t* bytes = const_cast<uint8_t*>(data);
  queueSet(context.record.get(), field::kInputQueue,
           Queue{bytes, bytes, bytes + length, bytes + length});
  recordSet<uint32_t>(context.record.get(), field::kInputFlags, 1);
  const int32_t answer = functions.query(context.record.get());
  // The record must not keep the caller's bytes past this call.
  queueSet(context.record.get(), field::kInputQueue, Queue{nullptr, nullptr, nullptr, nullptr});
  // Only an answer of 1 counts as success; anything else is logged with the record's status text.
  if (answer != 1) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Pictura responded RES_ERR. Status = %s.",
                   statusText(context));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const int32_t width = recordGet<int32_t>(context.record.get(), field::kWidth);
  const int32_t height = recordGet<int32_t>(context.record.get(), field::kHeight);
  if (!qv::compression::attachHeaderInfo(
          node, static_cast<uint32_t>(width < 0 ? -static_cast<int64_t>(width) : width),
          static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height))) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Failed to allocated JPEGHeaderInfo.");
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// Each header query builds a fresh context and frees it on every path after the attempt, which
// sends terminate when the module loaded.
int QVI_PicturaQueryHeader(MsgObj* object, TagObj* node, const uint8_t* data, uint32_t length,
                           int transferSyntax) {
  const Functions* functions = activeFunctions();
  if (functions == nullptr) return QV_FUNCTION_UNAVAILABLE;
  if (object == nullptr || node == nullptr || data == nullptr || length == 0) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Invalid parameter");
    return QV_NULL_POINTER_PARAMETER;
  }
  auto* context = new (std::nothrow) CodecContext;
  if (context == nullptr) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Failed to allocate memory for compression context.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const int status =
      doQueryEncapsulatedData(*functions, *context, node, data, length, transferSyntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("QVI_PicturaQueryHeader", QV_LOG_ERROR,
                   "QueryEncapsulatedData failed. Error: %s", QV_Error_Message(status));
  }
  freeContext(context);
  return status;
}

// The dispatcher's thread termination is skipped when the compression library setting is "ASTRA";
// the thread's spare buffers are released either way, and any escaped exception becomes a status.
extern "C" QV_EXPORT StatusCode QV_Thread_Release() try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const char* library =
      qv::core::stringSetting(qv::core::StringSetting::COMPRESSION_LIBRARY_TO_USE);
  if (std::strcmp(library, "ASTRA") != 0) {
    const Functions* functions = activeFunctions();
    if (functions != nullptr && functions->threadTerm != nullptr) functions->threadTerm();
  }
  AdapterSpares::releaseAll();
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
