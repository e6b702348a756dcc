// Frames of encapsulated pixel data: where each ends, what the decompressor
// gets, and what the application receives.
#include "objects/frame_reader.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/image_geometry.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"

namespace qv::objects {

namespace {

// The first word of each table block built here (installReadTable) is filled from these bytes.
// Word 1 then holds the offsets' byte length, and the offsets follow from word 2.
constexpr unsigned char kItemTagBytes[4] = {0xFE, 0xFF, 0x00, 0xE0};

void logTagStatus(int level, const MsgObj* object, const TagObj* node, const char* text,
                  int status) {
  QVlog(level, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)", static_cast<int>(object->id),
        node->tag >> 16, node->tag & 0xFFFF, text, status, QV_Error_Message(status));
}

// Word 1 of a block is the byte length of its offsets, so a block with word 1 equal to 12 has 3
// entries; a NULL table has none.
uint32_t tableEntries(const uint32_t* table) {
  return table == nullptr ? 0 : table[1] / 4;
}

}  // namespace

// Copies the parsed offsets into a fresh block laid out as header word, byte length, offsets. The
// old block is freed only after the new allocation succeeds, so a failed allocation leaves the
// record as it was and returns QV_SYSTEM_ERROR.
int installReadTable(EncapsulatedInfo* info, const OffsetTable& table, bool singleFrame) {
  std::vector<uint32_t> offsets = table.offsets;
  // A single-frame value whose table item is empty gets the one entry {0}, so tableUsable() holds
  // and the frame can be located through the table.
  if (offsets.empty() && table.itemLength == 0 && singleFrame) offsets.push_back(0);
  auto* block = static_cast<uint32_t*>(QVI_Malloc((offsets.size() + 2) * sizeof(uint32_t)));
  if (block == nullptr) return QV_SYSTEM_ERROR;
  std::memcpy(block, kItemTagBytes, 4);
  block[1] = static_cast<uint32_t>(offsets.size() * 4);
  if (!offsets.empty()) std::memcpy(block + 2, offsets.data(), offsets.size() * 4);
  QVI_Free(info->offsetTable);
  info->offsetTable = block;
  info->offsetTableCapacity = static_cast<uint32_t>(offsets.size());
  // Kept so that dataStart() can skip the table item when turning table offsets into value
  // offsets.
  info->tableItemLength = table.itemLength;
  info->tableRead = 1;
  return QV_NORMAL_COMPLETION;
}

FrameReader::FrameReader(const FrameReadSetup& setup, EncapsulatedInfo* info, ValueSource* source)
    : setup_(setup),
      info_(info),
      source_(source),
      parser_(static_cast<int>(setup.object->id), setup.node->tag, source->length()) {}

FrameReader::~FrameReader() {
  // A read that stops in mid-frame still holds a decompression context; the final release call
  // closes it.
  if (contextOpen_) releaseDecompressor();
}

bool FrameReader::tableUsable() const {
  // A table counts only after it was read from this value and holds at least one entry.
  return info_->tableRead && tableEntries(info_->offsetTable) > 0;
}

uint64_t FrameReader::dataStart() const {
  // Offsets count from the first byte after the table item: its 8-byte item header plus its
  // length. A table item of length 12 puts frame data at value offset 20.
  return 8 + uint64_t{info_->tableItemLength};
}

bool FrameReader::frameIsWanted() const {
  // A sequential read wants every frame it meets; a random-access read wants only frame wanted_.
  return sequential_ || frame_ == wanted_;
}

bool FrameReader::sizeRuleApplies() const {
  // Frames are ended by their output size only without a usable table and with a known frame size.
  // With a decompressor this always holds; without one, only when fragments are not frames and
  // there are several frames.
  if (tableUsable() || setup_.frameSize == 0) return false;
  if (setup_.decompressor != nullptr) return true;
  return !setup_.fragmentsAreFrames && setup_.numberOfFrames > 1;
}

// Frames before the wanted one are decoded only when their ends are found
// by the size of their output.
bool FrameReader::decodingFrame() const {
  return setup_.decompressor != nullptr && (frameIsWanted() || sizeRuleApplies());
}

// Clears the per-frame counters and flags; called when the first item of a new frame starts.
void FrameReader::startFrameState() {
  frameOpen_ = true;
  frameDone_ = false;
  frameBytes_ = 0;
  output_ = 0;
  firstDelivery_ = true;
  firstCall_ = true;
  lastCallMade_ = false;
  skippingItem_ = false;
}

int FrameReader::handleTable() {
  // A value whose Number of Frames is 1 gets the {0} table when its table item is empty.
  return installReadTable(info_, parser_.table(), setup_.numberOfFrames == 1);
}

int FrameReader::handleItemStart() {
  if (!frameOpen_) {
    startFrameState();
    // Frame 0 always starts at offset 0, so only later frames found without a table are recorded
    // in the auxiliary table for later random access.
    if (frame_ > 0 && !tableUsable()) {
      const uint64_t start = parser_.itemOffset() - dataStart();
      // Starts beyond 32 bits cannot be stored in the table and are not recorded.
      if (start <= 0xFFFFFFFF) {
        const uint32_t entries = tableEntries(info_->auxiliaryOffsetTable);
        // Only an existing entry or the next one to append is set. An absent table counts as one
        // entry because QVI_SetAuxOffsetEntry creates it holding frame 0; frame 1 then appends.
        if (frame_ <= (entries == 0 ? 1 : entries)) {
          const int status = QVI_SetAuxOffsetEntry(info_, frame_, static_cast<uint32_t>(start));
          // QV_INVALID_VALUE_NUMBER from the table does not stop the read; only other failures do.
          if (status != QV_NORMAL_COMPLETION && status != QV_INVALID_VALUE_NUMBER) return status;
        }
      }
    }
  }
  // Item headers count toward the frame's bytes, as the difference of two table offsets includes
  // them.
  frameBytes_ += 8;
  return QV_NORMAL_COMPLETION;
}

int FrameReader::deliver(const unsigned char* data, uint64_t length) {
  // Nothing is sent without a receive function, for a frame that is not wanted, or for an empty
  // piece. The first flag is set only on the frame's first delivery, and the last flag is always
  // 0.
  if (setup_.receive == nullptr || !frameIsWanted() || length == 0) return QV_NORMAL_COMPLETION;
  const int status = setup_.receive(static_cast<int>(setup_.object->id), setup_.node->tag,
                                    setup_.userInfo, static_cast<uint32_t>(length),
                                    const_cast<unsigned char*>(data), firstDelivery_ ? 1 : 0, 0);
  firstDelivery_ = false;
  deliveredAny_ = true;
  if (status != QV_NORMAL_COMPLETION) {
    logTagStatus(QV_LOG_ERROR, setup_.object, setup_.node, "User Callback function failed", status);
  }
  return status;
}

int FrameReader::failDecompressor(const char* where) {
  // The context is released before the failure is logged; the release status is dropped and the
  // result is always QV_COMPRESSION_FAILURE.
  releaseDecompressor();
  logTagStatus(QV_LOG_ERROR, setup_.object, setup_.node, where, QV_COMPRESSION_FAILURE);
  return QV_COMPRESSION_FAILURE;
}

int FrameReader::releaseDecompressor() {
  if (!contextOpen_) return QV_NORMAL_COMPLETION;
  // Cleared before the release call, so even when that call fails neither the destructor nor a
  // later path releases the context again.
  contextOpen_ = false;
  const int status = setup_.decompressor(static_cast<int>(setup_.object->id), &context_, 0, nullptr,
                                         nullptr, nullptr, 0, 0, 1);
  context_ = nullptr;
  return status;
}

int FrameReader::feedDecompressor(const unsigned char* data, uint32_t length, bool last,
                                  bool endCall) {
  uint32_t outLength = 0;
  void* out = nullptr;
  // Set before the call because the first call may create the context held in context_.
  contextOpen_ = true;
  const int status = setup_.decompressor(static_cast<int>(setup_.object->id), &context_, length,
                                         const_cast<unsigned char*>(data), &outLength, &out,
                                         firstCall_ ? 1 : 0, last ? 1 : 0, 0);
  firstCall_ = false;
  if (last) lastCallMade_ = true;
  if (status != QV_NORMAL_COMPLETION) {
    return failDecompressor(endCall ? "Decompression of the unexpected data failed"
                            : last  ? "Decompression of the frame/fragment end failed"
                                    : "Decompression of the data segment failed");
  }
  if (outLength == 0 || out == nullptr) return QV_NORMAL_COMPLETION;
  const uint64_t before = output_;
  output_ += outLength;
  // The warning fires once per frame, at the call that carries the output past the frame size.
  // With a frame size of 100 and outputs of 60 then 50, the second call warns (60 ≤ 100 < 110); a
  // further 20 bytes does not (110 > 100).
  if (setup_.frameSize > 0 && before <= setup_.frameSize && output_ > setup_.frameSize) {
    QVlog(QV_LOG_WARNING, "Frame decompression returned %d bytes, expected frame size %d bytes",
          static_cast<int>(output_), static_cast<int>(setup_.frameSize));
  }
  // Decoded output goes to the receive function under the same wanted-frame rule as raw data.
  return deliver(static_cast<const unsigned char*>(out), outLength);
}

void FrameReader::relabelDestination() {
  // Only duplication has a destination whose Photometric Interpretation may need changing.
  if (setup_.destination == nullptr) return;
  const char* label = nullptr;
  ImageGeometry geometry;
  readImageGeometry(setup_.object, &geometry);
  if (decompressesToYbrFull(geometry, setup_.decompressor)) {
    // The frames changed shape: the label follows, whatever the setting.
    label = "YBR_FULL";
  } else if (qv::core::boolSetting(qv::core::BoolSetting::UPDATE_GROUP_0028_ON_DUPLICATE) &&
             (setup_.syntax == JPEG_2000_LOSSLESS_ONLY || setup_.syntax == JPEG_2000)) {
    char photometric[20] = {};
    // If the source's Photometric Interpretation cannot be read, the destination is left
    // unchanged.
    if (QVI_GetTypedValue(1, setup_.object, 0x00280004, String, sizeof(photometric), photometric,
                          nullptr) != QV_NORMAL_COMPLETION) {
      return;
    }
    if (std::strcmp(photometric, "YBR_ICT") == 0 || std::strcmp(photometric, "YBR_RCT") == 0) {
      label = "RGB";
    }
  }
  if (label == nullptr) return;
  const int status = QVI_SetAttributeValue(1, setup_.destination, 0x00280004, String, label);
  // A failed update is only a warning; the frame itself was already delivered.
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING, "Failed to set Photometric Interpretation after decompression: %s",
          QV_Error_Message(status));
  }
}

int FrameReader::finishFrame(bool byEndOfValue) {
  (void)byEndOfValue;
  // Only a frame that went through the decompressor needs closing. The final empty call is made
  // when no call carried the last flag yet, the short-output warning is checked, and then the
  // context is released.
  if (contextOpen_) {
    if (!lastCallMade_) {
      const int status = feedDecompressor(nullptr, 0, true, true);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    if (frameIsWanted() && setup_.frameSize > 0 && output_ < setup_.frameSize) {
      QVlog(QV_LOG_WARNING, "Frame decompression returned %d bytes, expected frame size %d bytes",
            static_cast<int>(output_), static_cast<int>(setup_.frameSize));
    }
    const int released = releaseDecompressor();
    // A failed release is reported as a compression failure and the frame is not marked done.
    if (released != QV_NORMAL_COMPLETION) {
      logTagStatus(QV_LOG_ERROR, setup_.object, setup_.node,
                   "Decompression of the unexpected data failed", QV_COMPRESSION_FAILURE);
      return QV_COMPRESSION_FAILURE;
    }
    if (frameIsWanted()) relabelDestination();
  }
  // frameDone_ makes the next item start begin a new frame in run().
  frameOpen_ = false;
  frameDone_ = true;
  return QV_NORMAL_COMPLETION;
}

int FrameReader::handleData() {
  const unsigned char* data = parser_.data();
  const uint64_t length = parser_.dataLength();
  const bool itemEnds = parser_.itemEnds();
  // After the size rule ended a frame inside an item, the rest of that item is dropped until the
  // item ends.
  if (skippingItem_) {
    if (itemEnds) skippingItem_ = false;
    return QV_NORMAL_COMPLETION;
  }
  frameBytes_ += length;
  bool complete = false;
  if (itemEnds) {
    // With a table, a frame is complete when its bytes reach the gap to the next offset; with
    // offsets {0, 1000}, frame 0 is complete once its items total 1000 bytes, headers included.
    // The table's last frame has no next entry, so only the value's end closes it.
    if (tableUsable()) {
      const uint32_t* offsets = info_->offsetTable + 2;
      if (frame_ + 1 < tableEntries(info_->offsetTable)) {
        const uint64_t expected = uint64_t{offsets[frame_ + 1]} - offsets[frame_];
        complete = frameBytes_ >= expected;
        if (frameBytes_ > expected) {
          QVlog(QV_LOG_WARNING,
                "Msg ID (%d): Tag (%.4X,%.4X) Frame %u runs %llu bytes past its offset table "
                "entry",
                static_cast<int>(setup_.object->id), setup_.node->tag >> 16,
                setup_.node->tag & 0xFFFF, frame_,
                static_cast<unsigned long long>(frameBytes_ - expected));
        }
      }
    } else if (setup_.decompressor == nullptr && setup_.fragmentsAreFrames &&
               setup_.numberOfFrames > 1) {
      // Without a decompressor or table, and with fragments as frames, each item is one frame.
      complete = true;
    }
  }
  if (decodingFrame()) {
    const int status = feedDecompressor(data, static_cast<uint32_t>(length), complete, false);
    if (status != QV_NORMAL_COMPLETION) return status;
  } else {
    // Without a decompressor the raw bytes count as output, so the size rule can end raw frames
    // too.
    if (setup_.decompressor == nullptr) output_ += length;
    const int status = deliver(data, length);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // The size rule ends the frame once its output reaches the frame size; if the current item has
  // bytes left, they are skipped.
  if (!complete && sizeRuleApplies() && output_ >= setup_.frameSize) {
    complete = true;
    skippingItem_ = !itemEnds;
  }
  return complete ? finishFrame(false) : QV_NORMAL_COMPLETION;
}

// The value ends at `endOffset` (its delimiter, or its last byte when it
// has none).  Read in order, a value that holds fewer frames than its
// offset table or Number of Frames names ends with a frame the caller
// still gets (4131: the end is met again by the next call) or, when this
// call found nothing, with 4063, as the frame getter reports such a frame.
int FrameReader::endOfValue(uint64_t endOffset) {
  if (frameOpen_) {
    const int status = finishFrame(true);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  valueEnded_ = true;
  // A random-access read leaves the judgement to readFrame().
  if (!sequential_) return QV_END_OF_DATA;
  const uint64_t named =
      tableUsable() ? tableEntries(info_->offsetTable) : uint64_t{setup_.numberOfFrames};
  // The frame in work counts as found only if it finished; frame_ is otherwise the number of
  // frames found before it.
  const uint64_t found = uint64_t{frame_} + (frameDone_ ? 1 : 0);
  if (found >= named) return QV_END_OF_DATA;
  if (frameDone_) {
    endBeforeNamedFrames_ = true;
    resumeOffset_ = endOffset;
    return QV_END_OF_FRAME;
  }
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) Failed to retrieve frame <%u>, the value ends after %u of "
        "its %u frames. Error %d (%s)",
        static_cast<int>(setup_.object->id), setup_.node->tag >> 16, setup_.node->tag & 0xFFFF,
        frame_, frame_, static_cast<unsigned>(named), QV_NO_MORE_VALUES,
        QV_Error_Message(QV_NO_MORE_VALUES));
  return QV_NO_MORE_VALUES;
}

int FrameReader::run(bool stopAfterFrame) {
  for (;;) {
    ItemParser::Token token = ItemParser::Token::NeedInput;
    // A parser failure met right after a finished frame is held back so that frame still reaches
    // the caller.
    int status = parser_.next(&token);
    if (status != QV_NORMAL_COMPLETION) {
      // A whole frame is delivered first; the broken framing after it is
      // the next call's failure.
      if (frameDone_ && stopAfterFrame) {
        faultAfterFrame_ = true;
        return QV_END_OF_FRAME;
      }
      return status;
    }
    switch (token) {
      case ItemParser::Token::NeedInput: {
        const unsigned char* data = nullptr;
        uint64_t length = 0;
        bool last = false;
        // The source hands out the value's bytes piece by piece; each piece is fed to the parser
        // and parsing resumes.
        status = source_->next(&data, &length, &last);
        // The value ends without its delimiter: the frame in work ends too.
        if (status == QV_NO_MORE_VALUES) return endOfValue(parser_.offset());
        if (status != QV_NORMAL_COMPLETION) return status;
        parser_.feed(data, length);
        break;
      }
      case ItemParser::Token::Table:
        status = handleTable();
        if (status != QV_NORMAL_COMPLETION) return status;
        break;
      case ItemParser::Token::ItemStart:
        if (frameDone_) {
          // The next frame begins here.
          if (stopAfterFrame) return QV_END_OF_FRAME;
          ++frame_;
          frameDone_ = false;
          // Without a table, an item past Number of Frames is not read as a frame.
          if (!tableUsable() && frame_ >= setup_.numberOfFrames) return QV_NO_MORE_VALUES;
        }
        status = handleItemStart();
        if (status != QV_NORMAL_COMPLETION) return status;
        break;
      case ItemParser::Token::Data:
        status = handleData();
        if (status != QV_NORMAL_COMPLETION) return status;
        // A random-access read stops as soon as the wanted frame is done.
        if (frameDone_ && !sequential_ && frame_ == wanted_) return QV_NORMAL_COMPLETION;
        // The last frame by the count ends the value.
        if (frameDone_ && !skippingItem_ && !tableUsable() && sizeRuleApplies() &&
            frame_ + 1 >= setup_.numberOfFrames) {
          valueEnded_ = true;
          return QV_END_OF_DATA;
        }
        break;
      case ItemParser::Token::Delimiter:
        return endOfValue(parser_.offset() - 4);
    }
  }
}

int FrameReader::readNext(bool first) {
  sequential_ = true;
  // A first call forgets any earlier table and position and parses from the value's start, so the
  // table is read again.
  if (first) {
    QVI_ResetEncapsulatedRead(info_);
    info_->tableRead = 0;
    info_->tableItemLength = 0;
    parser_.startAtValue();
    source_->seek(0, nullptr);
  } else {
    // Once a call has reached the value's end, each later call reports QV_NO_MORE_VALUES.
    if (info_->endReached) return QV_NO_MORE_VALUES;
    PiecePosition hint;
    hint.pieceNumber = info_->savedCursor.valueNumber;
    hint.chunk = info_->savedCursor.current;
    hint.pieceStart = info_->savedPieceStart;
    // A later call resumes at the saved offset, with the source's saved piece position as a hint
    // for the seek.
    parser_.startAtItem(info_->resumeOffset);
    source_->seek(info_->resumeOffset, &hint);
  }
  frame_ = info_->frameCounter;
  wanted_ = frame_;
  int status = run(true);
  if (status == QV_END_OF_FRAME) {
    // The next frame starts with the item header after the frame's last
    // item (run() skipped the rest of an item cut by the size rule).
    info_->resumeOffset = endBeforeNamedFrames_ ? resumeOffset_
                          : faultAfterFrame_
                              ? parser_.itemOffset() + 8 + uint64_t{parser_.itemLength()}
                              : parser_.itemOffset();
    info_->frameCounter = frame_ + 1;
    // The source's position is saved so the next call's seek can start from it.
    const PiecePosition& position = source_->position();
    info_->savedCursor.valueNumber = position.pieceNumber;
    info_->savedCursor.current = position.chunk;
    info_->savedPieceStart = position.pieceStart;
  } else if (status == QV_END_OF_DATA) {
    info_->endReached = 1;
  }
  // On any other result an open context is released here, as no later call of this read continues
  // it.
  if (status != QV_NORMAL_COMPLETION && status != QV_END_OF_FRAME && status != QV_END_OF_DATA &&
      contextOpen_) {
    releaseDecompressor();
  }
  return status;
}

// With a table, the read seeks straight to frame n. Without one, it starts at the nearest frame
// start already known at or before n and reads forward. With auxiliary entries for frames 0 to 2
// and n = 5, it starts at frame 2 and passes frames 2 to 4, decoding them only when the size rule
// needs their output.
int FrameReader::readFrame(uint32_t n) {
  sequential_ = false;
  wanted_ = n;
  uint64_t start = dataStart();
  frame_ = 0;
  if (tableUsable()) {
    if (n >= tableEntries(info_->offsetTable)) {
      logTagStatus(QV_LOG_ERROR, setup_.object, setup_.node,
                   "Failed to retrieve frame offset from Offset Table", QV_NO_MORE_VALUES);
      return QV_NO_MORE_VALUES;
    }
    start += info_->offsetTable[2 + n];
    frame_ = n;
  } else {
    // Without a table, Number of Frames is the limit.
    if (n >= setup_.numberOfFrames) return QV_NO_MORE_VALUES;
    const uint32_t entries = tableEntries(info_->auxiliaryOffsetTable);
    if (entries > 0) {
      const uint32_t from = n < entries ? n : entries - 1;
      start += info_->auxiliaryOffsetTable[2 + from];
      frame_ = from;
    }
  }
  parser_.startAtItem(start);
  source_->seek(start, nullptr);
  int status = run(false);
  if (status == QV_END_OF_DATA) {
    // The value's end counts as success only when it closed the wanted frame.
    status = frame_ == n && frameDone_ ? QV_NORMAL_COMPLETION : QV_NO_MORE_VALUES;
  }
  if (status != QV_NORMAL_COMPLETION && contextOpen_) releaseDecompressor();
  return status;
}

}  // namespace qv::objects

// The auxiliary table shares the read table's layout. Frame 0 is fixed at offset 0, so frames 1 to
// entries are valid: a frame below entries overwrites its slot, and frame == entries appends.
int QVI_SetAuxOffsetEntry(EncapsulatedInfo* info, uint32_t frame, uint32_t offset) {
  if (info == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (info->auxiliaryOffsetTable == nullptr) {
    auto* table = static_cast<uint32_t*>(QVI_Malloc(3 * sizeof(uint32_t)));
    if (table == nullptr) return QV_SYSTEM_ERROR;
    // Word 0 is printed back as a tag in the error log below.
    table[0] = 0xFFFEE000;
    table[1] = 4;
    table[2] = 0;
    info->auxiliaryOffsetTable = table;
  }
  const uint32_t entries = info->auxiliaryOffsetTable[1] / 4;
  if (frame < 1 || frame > entries) {
    QVlog(QV_LOG_ERROR,
          "Tag (%.4X,%.4X) Failed to update Auxiliary Offset Table with <%d> entries, invalid "
          "frame number <%d>. Error %d (%s)",
          info->auxiliaryOffsetTable[0] >> 16, info->auxiliaryOffsetTable[0] & 0xFFFF,
          static_cast<int>(entries), static_cast<int>(frame), QV_INVALID_VALUE_NUMBER,
          QV_Error_Message(QV_INVALID_VALUE_NUMBER));
    return QV_INVALID_VALUE_NUMBER;
  }
  if (frame < entries) {
    info->auxiliaryOffsetTable[2 + frame] = offset;
    return QV_NORMAL_COMPLETION;
  }
  // Grows geometrically: frames are found one after another.
  const std::size_t words = std::size_t{entries} + 3;
  std::size_t capacity = 4;
  while (capacity < words) capacity *= 2;
  auto* grown =
      static_cast<uint32_t*>(QVI_Realloc(capacity * sizeof(uint32_t), info->auxiliaryOffsetTable));
  if (grown == nullptr) return QV_SYSTEM_ERROR;
  grown[2 + entries] = offset;
  grown[1] += 4;
  info->auxiliaryOffsetTable = grown;
  return QV_NORMAL_COMPLETION;
}

// Clears only the sequential-read position. The tables stay, and readNext() clears tableRead and
// tableItemLength itself.
void QVI_ResetEncapsulatedRead(EncapsulatedInfo* info) {
  if (info == nullptr) return;
  info->runningOffset = 0;
  info->frameCounter = 0;
  info->endReached = 0;
  info->resumeOffset = 0;
  info->savedCursor = ValueCursor{};
  info->savedPieceStart = 0;
  info->decompressorFirstCall = 1;
}
