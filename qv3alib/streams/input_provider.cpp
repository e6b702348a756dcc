// The decoder's input: provider blocks turned into the byte runs the decoder
// asks for.  Bytes are read in place from the current block and copied only
// when a run straddles two blocks (values are always copied, under the
// library exception guard, when that is on); nothing is read beyond the context's
// limit (the end of the item or sequence being read), and no read is sized
// by a length from the stream before the bytes arrive.
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/exception_guard.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/inflate.h"

namespace qv::streams {

namespace {

// Calls the provider for its next block.  1 with a block (possibly empty),
// QV_END_OF_DATA after the last block.
int fetchProviderBlock(StreamReadContext* c, const unsigned char** data, uint32_t* length) {
  if (c->lastBlock) return QV_END_OF_DATA;
  uint32_t blockLength = 0;
  void* blockData = nullptr;
  int last = 0;
  int result;
  if (c->messageRead != nullptr) {
    result = c->messageRead(static_cast<int>(c->msgID), c->userInfo, c->firstCall, &blockLength,
                            &blockData, &last);
  } else if (c->fileRead != nullptr) {
    result = c->fileRead(c->fileName, c->userInfo, &blockLength, &blockData, c->firstCall, &last);
  } else {
    return QV_CALLBACK_PARAMETER_ERROR;
  }
  c->firstCall = 0;
  if (result != 1) return QV_CALLBACK_CANNOT_COMPLY;
  c->lastBlock = last != 0 ? 1 : 0;
  if (blockLength == 0) {
    *data = nullptr;
    *length = 0;
    return QV_NORMAL_COMPLETION;
  }
  if (blockData == nullptr) return QV_CALLBACK_PARAMETER_ERROR;
  // Odd blocks are judged only where the syntax forbids them: not before a
  // file's syntax is known, not in the deflated syntax, and not for the
  // last block (a stream that ends inside an element is reported as cut
  // short where that element is read).
  const bool syntaxUnknown = c->fileLayout && !c->syntaxSettled;
  if ((blockLength & 1) != 0 && !c->lastBlock && !c->deflated && !syntaxUnknown &&
      !c->oddBlocksAllowed && !qv::core::boolSetting(qv::core::BoolSetting::ORLOP_OPEN_FILE)) {
    return QV_CALLBACK_DATA_SIZE_UNEVEN;
  }
  *data = static_cast<const unsigned char*>(blockData);
  *length = blockLength;
  return QV_NORMAL_COMPLETION;
}

// Makes the current block hold unread bytes.
int refill(StreamReadContext* c) {
  while (c->position >= c->blockLength) {
    if (c->deflated && !c->rawPhase) {
      const int status = inflateNextBlock(c);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    const int status = fetchProviderBlock(c, &data, &length);
    if (status != QV_NORMAL_COMPLETION) return status;
    c->block = data;
    c->blockLength = length;
    c->position = 0;
  }
  return QV_NORMAL_COMPLETION;
}

uint64_t roomBeforeLimit(const StreamReadContext* c) {
  return c->limit > c->streamOffset ? c->limit - c->streamOffset : 0;
}

bool ensureWorkBuffer(StreamReadContext* c, uint32_t count) {
  if (c->workCapacity >= count) return true;
  const uint32_t capacity = std::max<uint32_t>(count, 256);
  void* grown = QVI_Realloc(capacity, c->workBuffer);
  if (grown == nullptr) return false;
  c->workBuffer = static_cast<unsigned char*>(grown);
  c->workCapacity = capacity;
  return true;
}

}  // namespace

int readAvailable(StreamReadContext* c, uint64_t most, const unsigned char** bytes, uint32_t* got) {
  *bytes = nullptr;
  *got = 0;
  if (most == 0) return QV_NORMAL_COMPLETION;
  if (most > roomBeforeLimit(c)) {
    if (roomBeforeLimit(c) == 0) return QV_INVALID_VALUE_FOR_VR;
    most = roomBeforeLimit(c);
  }
  if (c->givenBackPosition < c->givenBackLength) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(most, c->givenBackLength - c->givenBackPosition));
    *bytes = c->givenBack + c->givenBackPosition;
    c->givenBackPosition += n;
    c->streamOffset += n;
    *got = n;
    return QV_NORMAL_COMPLETION;
  }
  const int status = refill(c);
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(most, c->blockLength - c->position));
  *bytes = c->block + c->position;
  c->position += n;
  c->streamOffset += n;
  *got = n;
  return QV_NORMAL_COMPLETION;
}

int skipBytes(StreamReadContext* c, uint64_t count) {
  if (count > roomBeforeLimit(c)) return QV_INVALID_VALUE_FOR_VR;
  while (count > 0) {
    const unsigned char* bytes = nullptr;
    uint32_t got = 0;
    const int status = readAvailable(c, count, &bytes, &got);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (keepingRaw(c)) {
      const int kept = QVI_KeepRawBytes(c, bytes, got);
      if (kept != QV_NORMAL_COMPLETION) return kept;
    }
    count -= got;
  }
  return QV_NORMAL_COMPLETION;
}

void giveBack(StreamReadContext* c, const unsigned char* bytes, uint32_t count) {
  // What is left of earlier given-back bytes stays after these.
  unsigned char joined[sizeof(c->givenBack)];
  const uint32_t left = c->givenBackLength - c->givenBackPosition;
  const uint32_t total = std::min<uint32_t>(count + left, sizeof(joined));
  std::memcpy(joined, bytes, std::min<uint32_t>(count, total));
  if (total > count)
    std::memcpy(joined + count, c->givenBack + c->givenBackPosition, total - count);
  std::memcpy(c->givenBack, joined, total);
  c->givenBackLength = total;
  c->givenBackPosition = 0;
  c->streamOffset -= count;
}

void startInflating(StreamReadContext* c) {
  c->rawPhase = 0;
  const unsigned char* rest = c->position < c->blockLength ? c->block + c->position : nullptr;
  const uint32_t restLength = c->position < c->blockLength ? c->blockLength - c->position : 0;
  queueCompressedInput(c, c->givenBack + c->givenBackPosition,
                       c->givenBackLength - c->givenBackPosition, rest, restLength);
  c->givenBackLength = c->givenBackPosition = 0;
  c->block = nullptr;
  c->blockLength = c->position = 0;
}

int ensureData(StreamReadContext* c) {
  if (c->givenBackPosition < c->givenBackLength) return QV_NORMAL_COMPLETION;
  return refill(c);
}

// ---- ValueBytes -------------------------------------------------------------

ValueBytes::~ValueBytes() {
  QVI_Free(owned_);
}

int ValueBytes::read(StreamReadContext* c, uint64_t length) {
  QVI_Free(owned_);
  owned_ = nullptr;
  data_ = nullptr;
  length_ = 0;
  if (length == 0) return QV_NORMAL_COMPLETION;
  if (length > roomBeforeLimit(c)) return QV_INVALID_VALUE_FOR_VR;
  // The provider's blocks are the application's memory: with the exception
  // guard on, the value is copied out under the guard before anything reads
  // it, even when it lies whole in one block.
  const bool guarded = qv::core::exceptionGuardEnabled();
  uint64_t capacity = 0;
  while (length_ < length) {
    const unsigned char* bytes = nullptr;
    uint32_t got = 0;
    const int status = readAvailable(c, length - length_, &bytes, &got);
    if (status != QV_NORMAL_COMPLETION) return status;
    const bool inPlace = length_ == 0 && got == length && !guarded;
    const unsigned char* piece = bytes;
    if (!inPlace) {
      if (length_ + got > capacity) {
        // Grow with what has arrived, never to the declared length at once.
        capacity = std::min<uint64_t>(length, std::max<uint64_t>(2 * (length_ + got), 4096));
        void* grown = QVI_Realloc(capacity, owned_);
        if (grown == nullptr) return QV_SYSTEM_ERROR;
        owned_ = static_cast<unsigned char*>(grown);
      }
      const int copied = QVI_GuardedCopy(owned_ + length_, bytes, got);
      if (copied != QV_NORMAL_COMPLETION) return copied;
      piece = owned_ + length_;
    }
    if (keepingRaw(c)) {
      const int kept = QVI_KeepRawBytes(c, piece, got);
      if (kept != QV_NORMAL_COMPLETION) return kept;
    }
    if (inPlace) {
      data_ = bytes;  // the whole value lies in one block: read in place
      length_ = got;
      return QV_NORMAL_COMPLETION;
    }
    length_ += got;
  }
  data_ = owned_;
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::streams

int QVI_PeekStreamBytes(uint32_t count, uint32_t skip, const unsigned char** bytes,
                        StreamReadContext* c) {
  using namespace qv::streams;
  *bytes = nullptr;
  if (uint64_t{count} + skip > roomBeforeLimit(c)) return QV_END_OF_DATA;
  if (c->givenBackPosition < c->givenBackLength) {
    const uint32_t left = c->givenBackLength - c->givenBackPosition;
    if (uint64_t{count} + skip > left) return QV_END_OF_DATA;
    *bytes = c->givenBack + c->givenBackPosition + skip;
    return QV_NORMAL_COMPLETION;
  }
  const int status = refill(c);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (uint64_t{count} + skip > c->blockLength - c->position) return QV_END_OF_DATA;
  *bytes = c->block + c->position + skip;
  return QV_NORMAL_COMPLETION;
}

int QVI_GetStreamBytes(uint32_t count, const unsigned char** bytes, StreamReadContext* c) {
  using namespace qv::streams;
  *bytes = nullptr;
  if (count == 0) return QV_NORMAL_COMPLETION;
  if (count > roomBeforeLimit(c)) return QV_INVALID_VALUE_FOR_VR;
  const unsigned char* first = nullptr;
  uint32_t got = 0;
  int status = readAvailable(c, count, &first, &got);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (got == count) {
    *bytes = first;
    return QV_NORMAL_COMPLETION;
  }
  // The run straddles blocks: join it in the work buffer.
  if (!ensureWorkBuffer(c, count)) return QV_SYSTEM_ERROR;
  std::memmove(c->workBuffer, first, got);
  uint32_t have = got;
  while (have < count) {
    const unsigned char* piece = nullptr;
    status = readAvailable(c, count - have, &piece, &got);
    if (status != QV_NORMAL_COMPLETION) return status;
    std::memcpy(c->workBuffer + have, piece, got);
    have += got;
  }
  *bytes = c->workBuffer;
  return QV_NORMAL_COMPLETION;
}

int QVI_MemoryReadFunction(int, void* userInfo, int, uint32_t* dataLength, void** data,
                           int* lastBlock) {
  auto* state = static_cast<MemoryReadState*>(userInfo);
  *data = const_cast<unsigned char*>(state->current);
  const uint64_t block = std::min<uint64_t>(state->remaining, kMemoryReadBlockBytes);
  *dataLength = static_cast<uint32_t>(block);
  *lastBlock = block == state->remaining ? 1 : 0;
  state->current += block;
  state->remaining -= block;
  return 1;
}
