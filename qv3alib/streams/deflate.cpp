// Raw deflate (RFC 1951, no zlib or gzip wrapper) of the encoder's output in
// the deflated explicit VR little endian syntax.  zlib does the work; this
// layer feeds it what the output buffer delivers and hands the compressed
// bytes to the write callback as the output area fills, so that memory stays
// bounded by the area whatever the size of the values.
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "qv3msg.h"
#include "streams/output_layer.h"
#include "streams/zlib_library.h"

namespace qv::streams {

struct DeflateState {
  const ZlibFunctions* zlib = nullptr;  // bound before the stream is set up
  z_stream stream{};
  bool initialised = false;
  // area[0] is kept free for a held byte, and one byte at the end for the
  // pad of an odd compressed stream; zlib writes area[1 .. capacity].
  unsigned char* area = nullptr;
  uint32_t capacity = 0;
  uint32_t areaFill = 0;  // compressed bytes in the area not yet handed out
  bool held = false;
  unsigned char heldByte = 0;
};

namespace {

const char* zlibText(const ZlibFunctions* zlib, int code) {
  const char* text = zlib != nullptr ? zlib->errorText(code) : nullptr;
  return text != nullptr ? text : "";
}

void freeState(StreamWriteContext* c) {
  DeflateState* state = c->deflateStream;
  if (state == nullptr) return;
  if (state->initialised) state->zlib->deflateFinish(&state->stream);
  QVI_Free(state->area);
  state->~DeflateState();
  QVI_Free(state);
  c->deflateStream = nullptr;
  c->deflateNeedsInit = 1;
}

int fail(StreamWriteContext* c, const char* what, int code) {
  const char* message = c->deflateStream != nullptr && c->deflateStream->stream.msg != nullptr
                            ? c->deflateStream->stream.msg
                            : "";
  QVlog(QV_LOG_ERROR, "Unexpected error with %s: (%d)%s: %s", what, code,
        zlibText(c->deflateStream != nullptr ? c->deflateStream->zlib : nullptr, code), message);
  freeState(c);
  return QV_ZLIB_ERROR;
}

int setUp(StreamWriteContext* c) {
  freeState(c);
  const ZlibFunctions* zlib = qv::streams::zlib();
  if (zlib == nullptr) return QV_ZLIB_ERROR;
  void* record = QVI_Malloc(sizeof(DeflateState));
  if (record == nullptr) return QV_SYSTEM_ERROR;
  auto* state = new (record) DeflateState();
  state->zlib = zlib;
  c->deflateStream = state;
  state->capacity = c->capacity > 1024 ? c->capacity : 1024;
  state->area = static_cast<unsigned char*>(QVI_Malloc(std::size_t{state->capacity} + 2));
  if (state->area == nullptr) {
    freeState(c);
    return QV_SYSTEM_ERROR;
  }
  c->deflatedTotal = 0;
  int level = qv::core::intSetting(qv::core::IntSetting::DEFLATE_COMPRESSION_LEVEL);
  if (level < -1 || level > 9) level = Z_DEFAULT_COMPRESSION;
  useLibraryHeap(state->stream);
  const int result =
      zlib->deflateStart(&state->stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY,
                         ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) return fail(c, "deflateInit2", result);
  state->initialised = true;
  c->deflateNeedsInit = 0;
  QVlog(QV_LOG_INFO, "Deflate resources allocated");
  return QV_NORMAL_COMPLETION;
}

// Hands the area's compressed bytes to the callback.  Before the end of the
// stream an odd count keeps its last byte back for the next block; at the
// end an odd stream gets one zero byte.
int handOut(StreamWriteContext* c, bool final) {
  DeflateState* state = c->deflateStream;
  unsigned char* start = state->area + 1;
  uint32_t count = state->areaFill;
  if (state->held) {
    --start;
    start[0] = state->heldByte;
    ++count;
    state->held = false;
  }
  if (!final) {
    if ((count & 1) != 0) {
      state->heldByte = start[count - 1];
      state->held = true;
      --count;
    }
  } else if ((c->deflatedTotal & 1) != 0) {
    start[count++] = 0;
  }
  state->areaFill = 0;
  if (count == 0 && !final) return QV_NORMAL_COMPLETION;
  return callWriteCallback(c, start, count, 0, final ? 1 : 0);
}

}  // namespace
}  // namespace qv::streams

int QVI_deflate(StreamWriteContext* c, const void* input, uint32_t inputLength, int finish, int end,
                int reset) {
  using namespace qv::streams;
  if (end) {
    DeflateState* state = c->deflateStream;
    if (state == nullptr) return QV_NORMAL_COMPLETION;
    const ZlibFunctions* zlib = state->zlib;
    const int result = state->initialised ? zlib->deflateFinish(&state->stream) : Z_OK;
    state->initialised = false;
    freeState(c);
    // Z_DATA_ERROR only says the stream was not finished (a failed run).
    if (result != Z_OK && result != Z_DATA_ERROR) {
      QVlog(QV_LOG_ERROR, "Unexpected error with deflateEnd: (%d)%s", result,
            zlibText(zlib, result));
      return QV_ZLIB_ERROR;
    }
    QVlog(QV_LOG_INFO, "Deflate resources released");
    return QV_NORMAL_COMPLETION;
  }
  if (c->deflateNeedsInit || c->deflateStream == nullptr) {
    const int status = setUp(c);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  DeflateState* state = c->deflateStream;
  int mode = Z_NO_FLUSH;
  if (finish) {
    mode = Z_FINISH;
  } else if (reset && qv::core::boolSetting(qv::core::BoolSetting::DEFLATE_ALLOW_FLUSH)) {
    mode = Z_SYNC_FLUSH;
  }
  z_stream& z = state->stream;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  z.avail_in = input != nullptr ? inputLength : 0;
  for (;;) {
    if (state->areaFill == state->capacity) {
      const int status = handOut(c, false);
      if (status != QV_NORMAL_COMPLETION) {
        freeState(c);
        return status;
      }
    }
    const uint32_t room = state->capacity - state->areaFill;
    z.next_out = state->area + 1 + state->areaFill;
    z.avail_out = room;
    const uInt before = z.avail_in;
    const int result = state->zlib->deflateStep(&z, mode);
    const uint32_t produced = room - z.avail_out;
    state->areaFill += produced;
    c->deflatedTotal += produced;
    if (result == Z_STREAM_END) break;
    if (result == Z_BUF_ERROR) {
      // No progress was possible: a flush with no new input after an
      // earlier flush produces nothing.  That is no output, not a failure.
      if (produced == 0 && z.avail_in == before && z.avail_out != 0) break;
      continue;
    }
    if (result != Z_OK) return fail(c, "deflate", result);
    if (mode != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
  }
  if (mode == Z_FINISH) {
    const int status = handOut(c, true);
    if (status != QV_NORMAL_COMPLETION) freeState(c);
    return status;
  }
  if (reset) {
    const int status = handOut(c, false);
    if (status != QV_NORMAL_COMPLETION) freeState(c);
    return status;
  }
  return QV_NORMAL_COMPLETION;
}
