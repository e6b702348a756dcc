// Reading the frames of an encapsulated value: the frame rules (basic
// offset table, an auxiliary table of frame starts found earlier,
// fragments as frames, the frame size), driving the object's decompressor
// and handing the output to a receive function.  The fragment getters, the
// frame getter and duplication share it.
#pragma once

#include <cstdint>

#include "objects/encapsulated_info.h"
#include "objects/item_parser.h"
#include "objects/records.h"
#include "objects/value_source.h"
#include "qv3msg.h"

namespace qv::objects {

struct FrameReadSetup {
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  MsgObj* destination = nullptr;  // duplication's destination, or NULL
  ValueReceiveFunction receive = nullptr;
  void* userInfo = nullptr;
  CompressionCallback decompressor = nullptr;
  uint64_t frameSize = 0;
  uint32_t numberOfFrames = 1;
  bool fragmentsAreFrames = true;
  int syntax = 0;
};

// Reads the offset table item at the start of a value.
int readOffsetTable(MsgObj* object, TagObj* node, OffsetTable* table);
// Keeps a table read from the value in the record (as a block of its valid
// offsets); a single frame's empty table counts as {0}.
int installReadTable(EncapsulatedInfo* info, const OffsetTable& table, bool singleFrame);

// Results besides 1 and failures: QV_END_OF_FRAME (4131) a frame ended and
// more follow; QV_END_OF_DATA (4018) the value ended with a frame.
class FrameReader {
 public:
  FrameReader(const FrameReadSetup& setup, EncapsulatedInfo* info, ValueSource* source);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  ~FrameReader();

  // The fragment getters: from the value's start (first) or from where the
  // last call stopped, until one frame is done.
  int readNext(bool first);
  // Frame n, seeking through the tables when they have it.
  int readFrame(uint32_t n);
  // Whether anything of the wanted frame reached the receive function.
  bool delivered() const { return deliveredAny_; }

 private:
  enum class Ending { None, Complete, ValueEnd };
  int run(bool stopAfterFrame);
  int endOfValue(uint64_t endOffset);
  int handleTable();
  int handleItemStart();
  int handleData();
  int feedDecompressor(const unsigned char* data, uint32_t length, bool last, bool endCall);
  int deliver(const unsigned char* data, uint64_t length);
  int finishFrame(bool byEndOfValue);
  int releaseDecompressor();
  int failDecompressor(const char* where);
  bool tableUsable() const;
  bool frameIsWanted() const;
  bool decodingFrame() const;
  bool sizeRuleApplies() const;
  uint64_t dataStart() const;
  void relabelDestination();
  void startFrameState();

  FrameReadSetup setup_;
  EncapsulatedInfo* info_;
  ValueSource* source_;
  ItemParser parser_;
  // What a call is after.
  bool sequential_ = true;
  uint32_t wanted_ = 0;
  // The frame in work.
  uint32_t frame_ = 0;
  bool frameOpen_ = false;   // an item of the frame has started
  bool frameDone_ = false;   // the frame ended; the next item starts another
  uint64_t frameBytes_ = 0;  // bytes of the frame's items taken, headers included
  uint64_t output_ = 0;      // bytes the frame's decoding produced
  bool deliveredAny_ = false;
  bool firstDelivery_ = true;
  void* context_ = nullptr;
  bool contextOpen_ = false;
  bool firstCall_ = true;
  bool lastCallMade_ = false;
  bool skippingItem_ = false;  // the frame ended inside an item: skip its rest
  bool valueEnded_ = false;
  bool faultAfterFrame_ = false;  // the framing after a finished frame is broken
  // The value ended after this call's frame, short of the frames it names:
  // the next call starts at the end (resumeOffset_) and reports it.
  bool endBeforeNamedFrames_ = false;
  uint64_t resumeOffset_ = 0;
};

}  // namespace qv::objects
