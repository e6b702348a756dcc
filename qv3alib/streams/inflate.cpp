// Raw inflate (RFC 1951) of the deflated syntax.  The inflater is fed one
// provider block at a time and hands out its output in runs of one output
// area, asking for more input only when it has used up what it has: a block
// that expands a thousandfold costs no more memory than one that does not.
// The compressed stream must end with the provider's data: what follows it
// may be a pad byte (an odd-length stream made even) or a gzip-style
// trailer, in any blocks, and anything more is refused.  No compressed byte
// at all is an empty data set.
#include "streams/inflate.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "qv3msg.h"
#include "streams/zlib_library.h"

namespace qv::streams {

struct InflateState {
  const ZlibFunctions* zlib = nullptr;  // bound before the stream is set up
  z_stream stream{};
  bool initialised = false;
  bool ended = false;
  bool moreOutput = false;  // the last call filled the area: zlib may hold more
  unsigned char* area = nullptr;
  uint32_t capacity = 0;
  // Plain bytes queued ahead of the provider's blocks.
  unsigned char staged[16] = {};
  uint32_t stagedLength = 0;
  const unsigned char* rest = nullptr;
  uint32_t restLength = 0;
};

namespace {

constexpr uint32_t kOutputAreaBytes = 64 * 1024;

const char* zlibText(const ZlibFunctions* zlib, int code) {
  const char* text = zlib != nullptr ? zlib->errorText(code) : nullptr;
  return text != nullptr ? text : "";
}

void freeState(StreamReadContext* c) {
  InflateState* state = c->inflateStream;
  if (state == nullptr) return;
  if (state->initialised) state->zlib->inflateFinish(&state->stream);
  QVI_Free(state->area);
  state->~InflateState();
  QVI_Free(state);
  c->inflateStream = nullptr;
}

int fail(StreamReadContext* c, const char* what, int code) {
  InflateState* state = c->inflateStream;
  const char* message = state != nullptr && state->stream.msg != nullptr ? state->stream.msg : "";
  QVlog(QV_LOG_ERROR, "Unexpected error with %s: (%d)%s: %s", what, code,
        zlibText(state != nullptr ? state->zlib : nullptr, code), message);
  freeState(c);
  return QV_ZLIB_ERROR;
}

int setUp(StreamReadContext* c) {
  if (c->inflateStream != nullptr && !c->inflateNeedsInit) return QV_NORMAL_COMPLETION;
  freeState(c);
  const ZlibFunctions* zlib = qv::streams::zlib();
  if (zlib == nullptr) return QV_ZLIB_ERROR;
  void* record = QVI_Malloc(sizeof(InflateState));
  if (record == nullptr) return QV_SYSTEM_ERROR;
  auto* state = new (record) InflateState();
  state->zlib = zlib;
  c->inflateStream = state;
  state->capacity = kOutputAreaBytes;
  state->area = static_cast<unsigned char*>(QVI_Malloc(state->capacity));
  if (state->area == nullptr) {
    freeState(c);
    return QV_SYSTEM_ERROR;
  }
  useLibraryHeap(state->stream);
  const int result =
      zlib->inflateStart(&state->stream, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) return fail(c, "inflateInit2", result);
  state->initialised = true;
  c->inflateNeedsInit = 0;
  QVlog(QV_LOG_INFO, "Inflate resources allocated");
  return QV_NORMAL_COMPLETION;
}

// Gives zlib its next input: staged bytes, then the queued rest, then the
// provider's next block.  QV_END_OF_DATA when the provider has no more.
int nextInput(StreamReadContext* c) {
  InflateState* state = c->inflateStream;
  z_stream& z = state->stream;
  if (state->stagedLength > 0) {
    z.next_in = state->staged;
    z.avail_in = state->stagedLength;
    state->stagedLength = 0;
    return QV_NORMAL_COMPLETION;
  }
  if (state->rest != nullptr) {
    z.next_in = const_cast<Bytef*>(state->rest);
    z.avail_in = state->restLength;
    state->rest = nullptr;
    state->restLength = 0;
    return QV_NORMAL_COMPLETION;
  }
  if (c->lastBlock) return QV_END_OF_DATA;
  uint32_t length = 0;
  void* data = nullptr;
  int last = 0;
  int result;
  if (c->messageRead != nullptr) {
    result = c->messageRead(static_cast<int>(c->msgID), c->userInfo, c->firstCall, &length, &data,
                            &last);
  } else if (c->fileRead != nullptr) {
    result = c->fileRead(c->fileName, c->userInfo, &length, &data, c->firstCall, &last);
  } else {
    return QV_CALLBACK_PARAMETER_ERROR;
  }
  c->firstCall = 0;
  if (result != 1) return QV_CALLBACK_CANNOT_COMPLY;
  c->lastBlock = last != 0 ? 1 : 0;
  if (length > 0 && data == nullptr) return QV_CALLBACK_PARAMETER_ERROR;
  z.next_in = static_cast<Bytef*>(data);
  z.avail_in = length;
  return QV_NORMAL_COMPLETION;
}

// After the end of the compressed stream the rest of the provider's data may
// hold the one pad byte of an odd-length stream, or the 8-byte trailer that
// gzip-style writers leave (CRC-32 and the inflated length, which must
// match); anything else is refused.
bool acceptableTrailer(const unsigned char* bytes, uint64_t count, uLong inflatedLength) {
  if (count <= 1) return true;
  if (count != 8) return false;
  const uint32_t length = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                          static_cast<uint32_t>(bytes[6]) << 16 |
                          static_cast<uint32_t>(bytes[7]) << 24;
  return length == static_cast<uint32_t>(inflatedLength);
}

int checkTrailingBytes(StreamReadContext* c) {
  InflateState* state = c->inflateStream;
  z_stream& z = state->stream;
  unsigned char tail[8];
  uint64_t count = 0;
  for (;;) {
    for (uInt i = 0; i < z.avail_in && count <= sizeof(tail); ++i, ++count) {
      if (count < sizeof(tail)) tail[count] = z.next_in[i];
    }
    z.avail_in = 0;
    const int status = count > sizeof(tail) ? QV_END_OF_DATA : nextInput(c);
    if (status == QV_END_OF_DATA) break;
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (acceptableTrailer(tail, count, z.total_out)) return QV_NORMAL_COMPLETION;
  QVlog(QV_LOG_ERROR, "Unexpected error: Last flags don't match (QVI_inflate)");
  freeState(c);
  return QV_ZLIB_ERROR;
}

}  // namespace

void queueCompressedInput(StreamReadContext* c, const unsigned char* first, uint32_t firstLength,
                          const unsigned char* rest, uint32_t restLength) {
  // Kept in the context until the inflater is set up at its first use.
  if (setUp(c) != QV_NORMAL_COMPLETION) return;
  InflateState* state = c->inflateStream;
  state->stagedLength = std::min<uint32_t>(firstLength, sizeof(state->staged));
  if (state->stagedLength > 0) std::memcpy(state->staged, first, state->stagedLength);
  state->rest = restLength > 0 ? rest : nullptr;
  state->restLength = restLength;
}

int inflateNextBlock(StreamReadContext* c) {
  int status = setUp(c);
  if (status != QV_NORMAL_COMPLETION) return status;
  InflateState* state = c->inflateStream;
  z_stream& z = state->stream;
  for (;;) {
    if (state->ended) return QV_END_OF_DATA;
    if (z.avail_in == 0 && !state->moreOutput) {
      status = nextInput(c);
      if (status == QV_END_OF_DATA && z.total_in == 0) {
        // No compressed byte at all: an empty data set.
        state->ended = true;
        return QV_END_OF_DATA;
      }
      if (status == QV_END_OF_DATA) {
        // The provider's data ended inside the compressed stream.
        QVlog(QV_LOG_ERROR, "Unexpected error: Last flags don't match (QVI_inflate)");
        freeState(c);
        return QV_ZLIB_ERROR;
      }
      if (status != QV_NORMAL_COMPLETION) return status;
      if (z.avail_in == 0) continue;  // an empty block
    }
    z.next_out = state->area;
    z.avail_out = state->capacity;
    const int result = state->zlib->inflateStep(&z, Z_NO_FLUSH);
    const uint32_t produced = state->capacity - z.avail_out;
    state->moreOutput = z.avail_out == 0;
    if (result == Z_STREAM_END) {
      state->ended = true;
      state->moreOutput = false;
      status = checkTrailingBytes(c);
      if (status != QV_NORMAL_COMPLETION) return status;
    } else if (result == Z_BUF_ERROR) {
      state->moreOutput = false;  // needs input
    } else if (result != Z_OK) {
      return fail(c, "inflate", result);
    }
    if (produced > 0) {
      c->block = state->area;
      c->blockLength = produced;
      c->position = 0;
      return QV_NORMAL_COMPLETION;
    }
  }
}

}  // namespace qv::streams

int QVI_inflate(StreamReadContext* c, int release) {
  using namespace qv::streams;
  if (!release) return inflateNextBlock(c);
  InflateState* state = c->inflateStream;
  if (state == nullptr) return QV_NORMAL_COMPLETION;
  const ZlibFunctions* zlib = state->zlib;
  int result = Z_OK;
  if (state->initialised) {
    result = zlib->inflateFinish(&state->stream);
    state->initialised = false;
  }
  freeState(c);
  c->inflateNeedsInit = 1;
  if (result != Z_OK) {
    QVlog(QV_LOG_ERROR, "Unexpected error (%d)%s: inflateEnd", result, zlibText(zlib, result));
    return QV_ZLIB_ERROR;
  }
  QVlog(QV_LOG_INFO, "Inflate resources released");
  return QV_NORMAL_COMPLETION;
}

namespace qv::streams {
int releaseInflater(StreamReadContext* c) {
  return QVI_inflate(c, 1);
}
}  // namespace qv::streams
