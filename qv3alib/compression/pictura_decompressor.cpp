// The codec-dispatcher decompressor: a frame's fragment data in, through
// the request record's input queue, the native frame out of its output
// queue, whole or in parts.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec_adapters.h"
#include "compression/pictura_adapter.h"
#include "compression/pictura_settings.h"
#include "qv3msg.h"

namespace {

using namespace qv::compression::pictura;
using namespace qv::pictura;

constexpr const char* kName = "QVI_PicturaDecompressor";
constexpr int32_t kStatusBadEnd = -1008;
constexpr int32_t kStatusShortScan = -1562;

// Points the output queue at the output from its length on, with room for
// the rest of the frame (at least `wanted` bytes): the dispatcher then
// decodes in place.
void aimOutputQueue(CodecContext& c, std::size_t wanted) {
  const std::size_t rest =
      c.frameSize > c.bytesProcessed ? static_cast<std::size_t>(c.frameSize - c.bytesProcessed) : 0;
  const std::size_t room = std::max<std::size_t>({rest, wanted, 1}) + 1;  // one byte kept free
  if (c.output.size() - c.outputLength < room) {
    c.output.resize(std::max(c.outputLength + room, c.output.size() * 2));
  }
  uint8_t* at = c.output.data() + c.outputLength;
  queueSet(c.record.get(), field::kOutputQueue,
           Queue{at, at, at, c.output.data() + c.output.size()});
}

// Takes what the dispatcher produced into the output, counting it.  Over
// the output the queue is never read from, so its bytes lie from its start,
// unwrapped: in place when the queue starts at the output's length, else
// (left from an earlier call) moved there.
void collect(CodecContext& c, std::size_t wanted = 0) {
  const Queue q = queueGet(c.record.get(), field::kOutputQueue);
  uint8_t* const first = c.output.data();
  const bool overOutput = q.start >= first && q.end <= first + c.output.size() &&
                          q.front == q.start && q.rear >= q.front && q.rear <= q.end;
  if (overOutput) {
    const std::size_t level = static_cast<std::size_t>(q.rear - q.front);
    if (q.front != first + c.outputLength) std::memmove(first + c.outputLength, q.front, level);
    c.outputLength += level;
    c.bytesProcessed += level;
  } else {
    c.bytesProcessed += fromQueue(c);
  }
  aimOutputQueue(c, wanted);
}

// The answer 1: the frame is complete, or short by the dispatcher's word.
int frameAnswered(CodecContext& c, bool& lastCall) {
  int32_t status = recordStatus(c);
  if (status == kStatusBadEnd) {
    QVlog_Function(kName, QV_LOG_WARNING,
                   "Invalid format of JPEG, image still decompressed. JPEG EOI marker may be bad.");
    recordSet<int32_t>(c.record.get(), field::kStatus, 0);
    status = 0;
  } else if (status != 0 && status != kStatusShortScan && c.executeAnsweredDone) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Pictura responded RES_ERR when decompressing. Status = %s.", statusText(c));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  collect(c);
  if (status == kStatusShortScan) {
    const uint64_t missing = c.frameSize > c.bytesProcessed ? c.frameSize - c.bytesProcessed : 0;
    QVlog_Function(kName, QV_LOG_WARNING, "Invalid format of JPEG, %d bytes data short. ",
                   static_cast<int>(missing));
    // The missing tail comes as zeros, so that later frames stay in place.
    if (missing > 0) {
      c.output.resize(std::max(c.output.size(), c.outputLength + missing));
      std::memset(c.output.data() + c.outputLength, 0, missing);
      c.outputLength += missing;
      c.bytesProcessed += missing;
      aimOutputQueue(c, 0);  // the output may have moved
    }
    lastCall = true;
  } else if (c.bytesProcessed != c.frameSize) {
    QVlog_Function(
        kName, QV_LOG_ERROR,
        "Pictura returned prematurely, still waiting on frame data.(%d of %d received). ",
        static_cast<int>(c.bytesProcessed), static_cast<int>(c.frameSize));
    if (status != 0) {
      QVlog_Function(kName, QV_LOG_ERROR, "Pictura had error status with RES_DONE: %s.",
                     statusText(c));
    }
    return QV_CANNOT_COMPLY;
  }
  if (status != 0) {
    QVlog_Function(kName, QV_LOG_WARNING, "Pictura had error status with RES_DONE: %s.",
                   statusText(c));
  }
  c.frameDone = true;
  return QV_NORMAL_COMPLETION;
}

// Runs the dispatcher over this call's input.  Returns 1, or a failure.
int run(const Functions& functions, CodecContext& c, const uint8_t* data, std::size_t length,
        bool& lastCall, bool& waiting) {
  std::size_t fed = 0;
  bool drained = false;
  int stalls = 0;
  while (!c.frameDone) {
    bool progressed = false;
    if (fed < length && !drained) {
      if (fed == 0 && inputLevel(c) == 0) {
        // This call's bytes in place; what the dispatcher leaves of them is
        // copied before the call returns.
        pointQueueAt(c, data, length);
        fed = length;
        progressed = true;
      } else {
        const std::size_t moved = toQueue(c, data + fed, length - fed, false);
        fed += moved;
        progressed = moved > 0;
      }
    } else if (fed == length && !drained) {
      if (lastCall && (c.lastResponse == kNeedInput || c.lastResponse == kNeedStartInput)) {
        // Nothing more will come: one more turn lets the dispatcher finish a
        // codestream that lacks its end marker.
        if (send(functions, c, kContinue) == kError) {
          QVlog_Function(kName, QV_LOG_ERROR,
                         "Pictura responded RES_ERR when continuing in decompressor at end of "
                         "buffer. Status = %s.",
                         statusText(c));
          return QV_CALLBACK_CANNOT_COMPLY;
        }
        if (c.lastResponse == kDone) return frameAnswered(c, lastCall);
      }
      if (lastCall) {
        int turns = 0;
        while ((c.lastResponse == kOutputFull || c.lastResponse == kOutputWaiting) &&
               turns++ < kStallLimit * 1024) {
          collect(c);
          if (send(functions, c, kContinue) == kError) {
            QVlog_Function(kName, QV_LOG_ERROR,
                           "Pictura responded RES_ERR when continuing in decompressor at end of "
                           "buffer. Status = %s.",
                           statusText(c));
            return QV_CALLBACK_CANNOT_COMPLY;
          }
          if (c.lastResponse == kDone) return frameAnswered(c, lastCall);
        }
        collect(c);
      }
      return QV_NORMAL_COMPLETION;
    }
    drained = false;
    const uint64_t before = inputLevel(c);
    int32_t answer;
    if (c.waitingForStart || !c.executed) {
      if (c.lastResponse == kNeedStartInput && inputLevel(c) >= 12) {
        if (recordGet<int32_t>(c.record.get(), field::kOpcode) == kLosslessJpegDecode &&
            recordGet<uint8_t>(c.record.get(), lossless::kChannelCode) == 4) {
          recordOr<uint8_t>(c.record.get(), lossless::kFlags, lossless::kFlagColour);
        }
        if (recordGet<int32_t>(c.record.get(), field::kOpcode) == kLosslessJpegDecode) {
          collect(c, recordGet<uint32_t>(c.record.get(), lossless::kLjpegOutRowBytes));
        }
        if (send(functions, c, kContinue) == kError) {
          QVlog_Function(kName, QV_LOG_ERROR,
                         "Pictura responded RES_ERR when continuing in decompressor. Status = %s.",
                         statusText(c));
          return QV_CALLBACK_CANNOT_COMPLY;
        }
      }
      if (c.lastResponse == kNeedStartInput) {
        if (fed < length) continue;  // all of this call's input goes in first
        c.waitingForStart = true;
        waiting = true;
        return QV_NORMAL_COMPLETION;
      }
      c.waitingForStart = false;
      answer = send(functions, c, kExecute);
      c.executed = true;
      c.executeAnsweredDone = answer == kDone;
    } else {
      answer = send(functions, c, kContinue);
    }
    if (inputLevel(c) != before) progressed = true;
    switch (answer) {
      case kDone: {
        const int status = frameAnswered(c, lastCall);
        if (status != QV_NORMAL_COMPLETION) return status;
        fed = length;
        break;
      }
      case kError:
        QVlog_Function(kName, QV_LOG_ERROR,
                       "Pictura responded RES_ERR when decompressing. Status = %s.", statusText(c));
        return QV_CALLBACK_CANNOT_COMPLY;
      case kOutputWaiting:
      case kOutputFull: {
        const uint64_t had = c.bytesProcessed;
        collect(c);
        if (c.bytesProcessed != had) progressed = true;
        drained = true;
        break;
      }
      default:
        if (isContinueWanted(answer) && send(functions, c, kContinue) == kError) {
          QVlog_Function(kName, QV_LOG_ERROR,
                         "Pictura responded RES_ERR when continuing in decompressor. Status = %s.",
                         statusText(c));
        }
        break;
    }
    stalls = progressed ? 0 : stalls + 1;
    if (stalls > kStallLimit) {
      QVlog_Function(kName, QV_LOG_ERROR, "Pictura stopped taking input (response %d).",
                     c.lastResponse);
      return QV_CANNOT_COMPLY;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_PicturaDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                            uint32_t* outputLength, void** output, int first, int last,
                            int release) {
  if (outputLength != nullptr) *outputLength = 0;
  if (output != nullptr) *output = nullptr;
  const Functions* functions = activeFunctions();
  if (functions == nullptr) return QV_FUNCTION_UNAVAILABLE;
  if (context == nullptr) return failWith(kName, "Compression context address is NULL.");
  if (release) {
    if (*context == nullptr) return failWith(kName, "Compression context is NULL.");
    freeContext(static_cast<CodecContext*>(*context));
    *context = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  if (first) {
    freeContext(static_cast<CodecContext*>(*context));
    *context = new (std::nothrow) CodecContext;
    if (*context == nullptr)
      return failWith(kName, "Failed to allocate memory for compression context.");
    const int status = startFrame(*functions, messageId, *static_cast<CodecContext*>(*context),
                                  Direction::kDecompress, kName);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (*context == nullptr) return failWith(kName, "Compression context is NULL.");
  CodecContext& c = *static_cast<CodecContext*>(*context);
  if (!c.record) return failWith(kName, "Compression context is NULL.");
  // The closing call: no input and nowhere to put output.
  if (inputLength == 0 && input == nullptr && outputLength == nullptr && output == nullptr) {
    return QV_NORMAL_COMPLETION;
  }
  if (inputLength > 0 && input == nullptr) return failWith(kName, "Invalid input data buffer");
  c.outputLength = 0;
  if (c.holdsByte) {
    c.output[0] = c.heldByte;
    c.outputLength = 1;
    c.holdsByte = false;
  }
  collect(c);  // output an earlier call left in the queue, and the queue aimed
  bool lastCall = last != 0;
  bool waiting = false;
  int status =
      run(*functions, c, static_cast<const uint8_t*>(input), inputLength, lastCall, waiting);
  restoreInputQueue(c);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (lastCall && !c.frameDone) {
    QVlog_Function(
        kName, QV_LOG_ERROR,
        "Pictura returned prematurely, still waiting on frame data.(%d of %d received). ",
        static_cast<int>(c.bytesProcessed), static_cast<int>(c.frameSize));
    return QV_CANNOT_COMPLY;
  }
  if (c.outputLength == 0) {
    if (last && inputLength > 0) {
      QVlog_Function(kName, QV_LOG_WARNING, "Decompressor did not return data on AisLast call.");
    }
    return QV_NORMAL_COMPLETION;
  }
  if (!lastCall && c.outputLength % 2 != 0 && c.lastResponse != kDone &&
      c.outputLength != c.frameSize) {
    c.heldByte = c.output[--c.outputLength];
    c.holdsByte = true;
  }
  if (std::strcmp(c.image.photometric, "YBR_FULL_422") == 0) {
    // Y0 Cb Y1 Cr to Y0 Y1 Cb Cr, pair by pair; a frame of an odd pixel
    // count ends in one pixel's Y and Cb.
    const std::size_t pairs = c.outputLength / 4;
    const bool lonePixel = c.outputLength % 4 == 2 && c.frameDone && !c.holdsByte &&
                           c.bytesProcessed == c.frameSize && c.frameSize % 4 == 2;
    if (c.outputLength % 4 != 0 && !lonePixel)
      return failWith(kName, "YBR data was not returned in a multiple of 4 bytes.");
    for (std::size_t i = 0; i < pairs * 4; i += 4) std::swap(c.output[i + 1], c.output[i + 2]);
  }
  if (outputLength != nullptr) *outputLength = static_cast<uint32_t>(c.outputLength);
  if (output != nullptr) *output = c.output.data();
  c.outputLength = 0;
  return QV_NORMAL_COMPLETION;
}
