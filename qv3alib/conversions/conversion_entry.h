// What the six conversion exports share: the checks at the entry, the
// output run through which a writer hands its text to the application in
// blocks of at most WORK_BUFFER_SIZE bytes (every block but the last of even
// length), and the pulling of a reader's input from the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "objects/records.h"
#include "qv3msg.h"
#include "streams/streams.h"

namespace qv::conversions {

// Option bits of the writers.
enum ConversionOption : int {
  kWriteBinaryValues = 0x01,
  kWritePixelData = 0x02,
  kSequencesWithoutItems = 0x04,
  kLeaveOutPrivate = 0x08,
  kJsonIndent = 0x10,
  kNativeXmlIndent = 0x20,
};

// The name of an object kind in log lines ("MESSAGE", "ITEM", ...).
const char* objectKindName(const MsgObj* object);

// Appends text to the output, handing full blocks to the application.
int appendOutput(StreamWriteContext* context, const void* bytes, std::size_t length);
inline int appendOutput(StreamWriteContext* context, std::string_view text) {
  return appendOutput(context, text.data(), text.size());
}

enum class OddLength { kKeep, kPadWithSpace };

// Runs a writer: the entry checks, the output buffer, the final flush.
using Writer = std::function<int(MsgObj* object, StreamWriteContext* context)>;
int runWriter(int objectId, void* userInfo, MessageWriteFunction write, OddLength oddLength,
              const Writer& writer);

// What a writer of a whole object does first: decodes what the object still
// keeps undecoded, refuses an object without attributes (QV_MESSAGE_EMPTY,
// logged) and starts the output empty.
int startWholeObjectOutput(MsgObj* object, StreamWriteContext* context);

// The entry checks of a reader; *object receives the object.
int checkReaderEntry(int objectId, ConversionReadFunction read, MsgObj** object);

// The application's input, block by block.
class InputBlocks {
 public:
  InputBlocks(int objectId, void* userInfo, ConversionReadFunction read)
      : objectId_(objectId), userInfo_(userInfo), read_(read) {}
  // The next block; false at the end (a block of length 0 ends the input
  // too).  *status is 1, or the application's failure.
  bool next(std::string_view* block, int* status);
  bool ended() const { return ended_; }

 private:
  int objectId_;
  void* userInfo_;
  ConversionReadFunction read_;
  bool first_ = true;
  bool ended_ = false;
};

}  // namespace qv::conversions
