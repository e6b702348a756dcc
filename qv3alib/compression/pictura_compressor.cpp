// The codec-dispatcher compressor: native frame data in, through the
// request record's input queue, compressed data out of its output queue.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec_adapters.h"
#include "compression/pictura_adapter.h"
#include "compression/pictura_settings.h"
#include "core/config.h"
#include "qv3msg.h"

namespace {

using namespace qv::compression::pictura;
using namespace qv::pictura;

constexpr const char* kName = "QVI_PicturaCompressor";

// On a big-endian host, OW pixel data with 8 bits allocated have their byte pairs exchanged on the
// way into the input queue.
bool swapsBytes(const CodecContext& c) {
  return hostIsBigEndian() && c.image.pixelDataVR == OW && c.image.bitsAllocated == 8;
}

// One turn with the dispatcher; returns 1 to go on, 0 when the frame is
// done, or a failure status.
int turn(const Functions& functions, CodecContext& c, bool& progressed) {
  // The first turn of a frame sends execute and later ones continue. Progress is measured by the
  // input level falling, which also adds to bytesProcessed. Whether execute itself answered done
  // is remembered, since only then is the status word checked on kDone.
  const uint64_t before = inputLevel(c);
  const int32_t request = c.executed ? kContinue : kExecute;
  int32_t answer = send(functions, c, request);
  if (request == kExecute) {
    c.executed = true;
    c.executeAnsweredDone = answer == kDone;
  }
  const uint64_t after = inputLevel(c);
  if (before > after) {
    c.bytesProcessed += before - after;
    progressed = true;
  }
  switch (answer) {
    case kDone:
      if (c.executeAnsweredDone && recordStatus(c) != 0) {
        QVlog_Function(kName, QV_LOG_ERROR,
                       "Pictura responded RES_ERR when compressing. Status = %s.", statusText(c));
        return QV_CALLBACK_CANNOT_COMPLY;
      }
      // kDone is accepted only when the dispatcher has taken exactly frameSize bytes.
      if (c.bytesProcessed != c.frameSize) {
        QVlog_Function(kName, QV_LOG_ERROR,
                       "Pictura returned RES_DONE before consuming entire image.");
        QVlog_Function(kName, QV_LOG_ERROR, "Frame size: %ld, bytes processed: %ld",
                       static_cast<long>(c.frameSize), static_cast<long>(c.bytesProcessed));
        return QV_CALLBACK_CANNOT_COMPLY;
      }
      c.frameDone = true;
      if (fromQueue(c) > 0) progressed = true;
      return 0;
    case kError:
      QVlog_Function(kName, QV_LOG_ERROR, "Pictura responded RES_ERR when executing. Status = %s.",
                     statusText(c));
      return QV_CALLBACK_CANNOT_COMPLY;
    // Waiting or full output is collected and the loop goes on.
    case kOutputWaiting:
    case kOutputFull:
      if (fromQueue(c) > 0) progressed = true;
      return 1;
    default:
      // Continue-wanted responses get an immediate extra continue, counted as progress; any other
      // response just returns 1 for another turn.
      if (isContinueWanted(answer)) {
        answer = send(functions, c, kContinue);
        progressed = true;
        if (answer == kError) {
          QVlog_Function(kName, QV_LOG_ERROR,
                         "Pictura responded RES_ERR when continuing. Status = %s.", statusText(c));
          return QV_CALLBACK_CANNOT_COMPLY;
        }
      }
      return 1;
  }
}

// Feeds `data` to the dispatcher, queueing what fits and running it.
int feed(const Functions& functions, CodecContext& c, const uint8_t* data, std::size_t length) {
  // The loop runs until the frame is done, or until all input has gone in and the last answer is
  // not output full. New input is offered only when the last answer did not report waiting or full
  // output, so pending output drains first.
  const bool swap = swapsBytes(c);
  std::size_t fed = 0;
  int stalls = 0;
  while (!c.frameDone && (fed < length || c.lastResponse == kOutputFull)) {
    bool progressed = false;
    if (fed < length && c.lastResponse != kOutputWaiting && c.lastResponse != kOutputFull) {
      // The copy-free path is taken only when the whole frame comes in one call, nothing has been
      // queued or fed yet and no swap is needed.
      if (length == c.frameSize && inputLevel(c) == 0 && !swap && c.bytesFed == 0) {
        pointQueueAt(c, data, length);  // the whole frame at once, taken within this call
        fed = length;
        progressed = true;
      } else {
        const std::size_t moved = toQueue(c, data + fed, length - fed, swap);
        fed += moved;
        progressed = moved > 0;
      }
    }
    const int status = turn(functions, c, progressed);
    if (status == 0) break;
    if (status != 1) {
      // Every return restores the input queue, so the record is never left pointing at the
      // caller's bytes.
      restoreInputQueue(c);
      return status;
    }
    // Any progress resets the count; 65 unproductive turns in a row end the call with
    // QV_CANNOT_COMPLY.
    stalls = progressed ? 0 : stalls + 1;
    if (stalls > kStallLimit) {
      restoreInputQueue(c);
      QVlog_Function(kName, QV_LOG_ERROR, "Pictura stopped taking input (response %d).",
                     c.lastResponse);
      return QV_CANNOT_COMPLY;
    }
  }
  restoreInputQueue(c);
  return QV_NORMAL_COMPLETION;
}

// The last call: everything the dispatcher still holds comes out.
int drain(const Functions& functions, CodecContext& c) {
  int stalls = 0;
  while (!c.frameDone) {
    fromQueue(c);
    bool progressed = false;
    const int status = turn(functions, c, progressed);
    if (status == 0) break;
    if (status != 1) return status;
    stalls = progressed ? 0 : stalls + 1;
    if (stalls > kStallLimit) break;
  }
  fromQueue(c);
  if (!c.frameDone || c.bytesProcessed != c.frameSize) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Pictura did not complete the frame (response %d). Frame size: %ld, bytes "
                   "processed: %ld",
                   c.lastResponse, static_cast<long>(c.frameSize),
                   static_cast<long>(c.bytesProcessed));
    return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

// Planar configuration 1: the frame gathers, then is interleaved.
int gatherPlanar(CodecContext& c, const uint8_t* data, std::size_t length, bool last) {
  if (c.planarGather.size() + length > c.frameSize) {
    return failWith(kName, "Planar frame data exceed the frame size.", QV_CANNOT_COMPLY);
  }
  c.planarGather.insert(c.planarGather.end(), data, data + length);
  if (!last) return 1;
  if (c.planarGather.size() != c.frameSize) {
    return failWith(kName, "Planar frame data fall short of the frame size.", QV_CANNOT_COMPLY);
  }
  const std::size_t plane = c.frameSize / 3;
  c.owned.resize(c.frameSize);
  for (std::size_t i = 0; i < plane; ++i) {
    c.owned[i * 3] = c.planarGather[i];
    c.owned[i * 3 + 1] = c.planarGather[plane + i];
    c.owned[i * 3 + 2] = c.planarGather[2 * plane + i];
  }
  // Swapping with an empty vector releases the gathered frame's memory.
  std::vector<uint8_t>().swap(c.planarGather);
  return 0;
}

// YBR_FULL_422 input: whole groups of Y0 Y1 Cb Cr, reordered in an owned
// copy to Y0 Cb Y1 Cr.  Bytes short of a group wait for the next call.
int takeYbrGroups(CodecContext& c, const uint8_t* data, std::size_t length, bool last) {
  // Leftover bytes join the new ones: 2 carried plus 7 new give 9, of which 8 form two reordered
  // groups and 1 waits. On the last call any leftover fails.
  c.ybrCarry.insert(c.ybrCarry.end(), data, data + length);
  const std::size_t whole = c.ybrCarry.size() / 4 * 4;
  if (last && whole != c.ybrCarry.size()) {
    return failWith(kName, "YBR data should be given in a multiple of 4 bytes.");
  }
  c.owned.assign(c.ybrCarry.begin(), c.ybrCarry.begin() + static_cast<std::ptrdiff_t>(whole));
  c.ybrCarry.erase(c.ybrCarry.begin(), c.ybrCarry.begin() + static_cast<std::ptrdiff_t>(whole));
  for (std::size_t i = 0; i < whole; i += 4) std::swap(c.owned[i + 1], c.owned[i + 2]);
  return 0;
}

// Without the fragments setting nothing is handed back until the last call, and output accumulates
// across calls. An odd length is padded with a zero on the last call; otherwise its final byte is
// held back, so 101 bytes hand back 100.
int handBack(CodecContext& c, bool last, uint32_t* outputLength, void** output) {
  const bool fragments = qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_ALLOW_FRAGS);
  if (!fragments && !last) return QV_NORMAL_COMPLETION;
  if (c.outputLength == 0) return QV_NORMAL_COMPLETION;
  if (c.outputLength % 2 != 0) {
    if (last) {
      if (c.output.size() < c.outputLength + 1) c.output.resize(c.outputLength + 1);
      c.output[c.outputLength++] = 0;
    } else {
      c.heldByte = c.output[--c.outputLength];
      c.holdsByte = true;
      if (c.outputLength == 0) return QV_NORMAL_COMPLETION;
    }
  }
  if (outputLength != nullptr) *outputLength = static_cast<uint32_t>(c.outputLength);
  if (output != nullptr) *output = c.output.data();
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_PicturaCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release) {
  // Clearing the outputs first means every early return leaves the caller with no output.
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
  // A first call frees any earlier context before starting a new one; a failed start leaves the
  // new context in place for a release call to free.
  if (first) {
    if (input == nullptr && inputLength > 0) return failWith(kName, "Invalid input data buffer");
    freeContext(static_cast<CodecContext*>(*context));
    *context = new (std::nothrow) CodecContext;
    if (*context == nullptr)
      return failWith(kName, "Failed to allocate memory for compression context.");
    const int status = startFrame(*functions, messageId, *static_cast<CodecContext*>(*context),
                                  Direction::kCompress, kName);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (*context == nullptr) return failWith(kName, "Compression context is NULL.");
  CodecContext& c = *static_cast<CodecContext*>(*context);
  if (!c.record) return failWith(kName, "Compression context is NULL.");
  if (inputLength > 0 && input == nullptr) return failWith(kName, "Invalid input data buffer");
  const auto* data = static_cast<const uint8_t*>(input);
  std::size_t length = inputLength;
  // Planar gathering runs before the YBR reordering, so the reordering sees interleaved bytes.
  if (c.image.planarConfiguration == 1) {
    const int status = gatherPlanar(c, data, length, last != 0);
    if (status != 0) return status;
    data = c.owned.data();
    length = c.owned.size();
  }
  if (length == 0 && !last) return QV_NORMAL_COMPLETION;
  // With fragments each call hands back fresh output, beginning with the byte held back by the
  // previous call.
  if (qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_ALLOW_FRAGS)) {
    c.outputLength = 0;
    if (c.holdsByte) {
      c.output[0] = c.heldByte;
      c.outputLength = 1;
      c.holdsByte = false;
    }
  }
  if (std::strcmp(c.image.photometric, "YBR_FULL_422") == 0 && length > 0) {
    const int status = takeYbrGroups(c, data, length, last != 0);
    if (status != 0) return status;
    data = c.owned.data();
    length = c.owned.size();
  }
  // Less than a row: it waits in the queue for the next call.
  if (!last && inputLevel(c) + length < c.rowBytes) {
    toQueue(c, data, length, swapsBytes(c));
    return QV_NORMAL_COMPLETION;
  }
  // The last call drains the dispatcher after feeding, and only then is output handed back.
  int status = feed(*functions, c, data, length);
  if (status == QV_NORMAL_COMPLETION && last) status = drain(*functions, c);
  if (status != QV_NORMAL_COMPLETION) return status;
  return handBack(c, last != 0, outputLength, output);
}
