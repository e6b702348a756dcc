// Encapsulated pixel data built by the setters and read back by the
// fragment and frame getters: the documented cases, hostile framing and
// tables, piece splits, callback-held values, the decompressor's calls,
// and native frames.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "objects/encapsulated_test_support.h"
#include "support/library_fixture.h"

namespace qv::test {
namespace {

// Each test opens one message into id_ and TearDown frees it if id_ is still non-negative. log_
// captures the library's log so tests can look for messages. TearDown also clears activeRecorder
// so a Recorder that lived on a test's stack is not left reachable.
class EncapsulatedValues : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The capture is made after the library's own setup, so it only sees messages from the test
    // body.
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    activeRecorder() = nullptr;
    log_.reset();
    LibraryFixture::TearDown();
  }
  // ASSERT_EQ inside a void helper only returns from the helper, so a failed config call is
  // reported but the calling test keeps running.
  static void setBool(qv::core::BoolSetting setting, bool on) {
    ASSERT_EQ(QV_Set_Bool_Config_Value(static_cast<int>(setting), on ? 1 : 0),
              QV_NORMAL_COMPLETION);
  }
  bool loggedContaining(const std::string& text) const { return log_->contains(text); }
  // Replacing the capture drops every earlier message, so loggedContaining afterwards sees only
  // what the next calls log; the case loops do this once per case.
  void clearLog() {
    log_.reset();
    log_ = std::make_unique<LogCapture>();
  }
  // Sets the frames through the setters, each frame in the given pieces.
  void setFrames(const std::vector<std::vector<Bytes>>& frames, bool close = true) {
    // Frame 0 goes through the plain setter and each later frame through the Next setter, which
    // adds a frame to the same value. supplyPieces hands out one frame's pieces from its Supply.
    // With close set to false the value is left open, which tests can use to add more.
    for (std::size_t f = 0; f < frames.size(); ++f) {
      Supply supply{frames[f]};
      const int status =
          f == 0 ? QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces)
                 : QV_Set_Next_Encapsulated_Value_From_Function(id_, kPixelData, &supply,
                                                                supplyPieces);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << "frame " << f;
    }
    if (close) ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
  }
  // Every frame through the fragment getters, with the statuses.
  std::vector<int> readInOrder(Received* received) {
    std::vector<int> statuses;
    statuses.push_back(
        QV_Get_Encapsulated_Value_To_Function(id_, kPixelData, received, receiveFrames));
    // Keeps calling the Next getter while a frame ends with QV_END_OF_FRAME. The last status
    // recorded is the one that stopped the loop. The cap of 64 statuses keeps a getter that never
    // stops from hanging the test.
    while (statuses.back() == QV_END_OF_FRAME && statuses.size() < 64) {
      statuses.push_back(
          QV_Get_Next_Encapsulated_Value_To_Function(id_, kPixelData, received, receiveFrames));
    }
    return statuses;
  }
  // Each call uses a fresh Received, so the result is the last frame this one call delivered, or
  // empty Bytes when none came. firstFlagsRight is checked on every call, whether or not the call
  // succeeds.
  Bytes frame(int n, int* status = nullptr) {
    Received received;
    const int result = QV_Get_Frame_To_Function(id_, n, &received, receiveFrames);
    if (status != nullptr) *status = result;
    EXPECT_TRUE(received.firstFlagsRight);
    return received.frames.empty() ? Bytes{} : received.frames.back();
  }

  int id_ = -1;
  std::unique_ptr<LogCapture> log_;
};

// Each frame is 16 bytes, the size of a 4 x 4 image with 1 sample of 8 bits. With its 8-byte item
// header, one whole frame takes 24 bytes, which is where offsets 24 and 48 in later cases come
// from.
const Bytes kFrameA = patternBytes(16, 1), kFrameB = patternBytes(16, 50),
            kFrameC = patternBytes(16, 99);

TEST_F(EncapsulatedValues, ThreeFramesWithOffsetTable) {
  id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, 3});
  setFrames(
      {{kFrameA},
       {Bytes(kFrameB.begin(), kFrameB.begin() + 6), Bytes(kFrameB.begin() + 6, kFrameB.end())},
       {kFrameC}});
  Received table;
  ASSERT_EQ(QV_Get_Offset_Table_To_Function(id_, &table, receiveFrames), QV_NORMAL_COMPLETION);
  Bytes expected;
  // The table arrives as its length (3 frames x 4 = 12) followed by the offsets. Frame A's item
  // ends at 8 + 16 = 24. Frame B was set in two pieces of 6 and 10 bytes, which gives two items of
  // 8 + 6 and 8 + 10 bytes. So frame C starts at 24 + 32 = 56.
  for (uint32_t word : {12u, 0u, 24u, 56u}) putLittle32(expected, word);
  ASSERT_EQ(table.frames.size(), 1u);
  EXPECT_EQ(table.frames[0], expected);

  Received received;
  EXPECT_EQ(readInOrder(&received),
            (std::vector<int>{QV_END_OF_FRAME, QV_END_OF_FRAME, QV_NORMAL_COMPLETION}));
  // Frame B comes back whole even though it is stored as two fragments: the table tells the
  // getters where each frame starts.
  EXPECT_EQ(received.frames, (std::vector<Bytes>{kFrameA, kFrameB, kFrameC}));
  EXPECT_EQ(QV_Get_Next_Encapsulated_Value_To_Function(id_, kPixelData, &received, receiveFrames),
            QV_NO_MORE_VALUES);
  // The frame getter can be called out of order and does not depend on where the fragment getters
  // stopped.
  EXPECT_EQ(frame(2), kFrameC);
  EXPECT_EQ(frame(1), kFrameB);
  int status = 0;
  // Only frames 0 to 2 exist, so index 3 fails with QV_NO_MORE_VALUES and logs the offset table
  // lookup failure.
  frame(3, &status);
  EXPECT_EQ(status, QV_NO_MORE_VALUES);
  EXPECT_TRUE(loggedContaining("Failed to retrieve frame offset from Offset Table"));
  // A negative frame index is answered with QV_EMPTY_VALUE, not with QV_NO_MORE_VALUES.
  frame(-1, &status);
  EXPECT_EQ(status, QV_EMPTY_VALUE);
}

TEST_F(EncapsulatedValues, SetterCasesAsTable) {
  // failAt and oddAt are the zero-based call of the supply that fails or returns an odd length,
  // and -1 means none. valueLeft says whether Pixel Data still has a value after the setter
  // returns.
  struct Case {
    const char* name;
    bool createTable;
    std::vector<Bytes> pieces;
    int failAt, oddAt;
    int expected;
    bool valueLeft;
  };
  const Case cases[] = {
      {"OffTableEmptyItem", false, {kFrameA}, -1, -1, QV_NORMAL_COMPLETION, true},
      {"OddLength", true, {kFrameA, kFrameB}, -1, 1, QV_CALLBACK_DATA_SIZE_UNEVEN, true},
      {"FailsOnSecondCall", true, {kFrameA, kFrameB}, 1, -1, QV_CALLBACK_CANNOT_COMPLY, false},
      {"EmptyLastPiece", true, {kFrameA, Bytes{}}, -1, -1, QV_NORMAL_COMPLETION, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = openImage({JPEG_BASELINE});
    setBool(qv::core::BoolSetting::CREATE_OFFSET_TABLE, c.createTable);
    Supply supply{c.pieces};
    supply.failAtCall = c.failAt;
    supply.oddLengthAtCall = c.oddAt;
    EXPECT_EQ(QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces),
              c.expected);
    int count = 0;
    QV_Get_Value_Count(id_, kPixelData, &count);
    EXPECT_EQ(count > 0, c.valueLeft);
    // With offset table creation off, the value still starts with an empty offset table item,
    // which is an 8-byte header with length 0.
    if (c.expected == QV_NORMAL_COMPLETION && !c.createTable) {
      uint32_t length = 0;
      Bytes value(64);
      ASSERT_EQ(QV_Get_Value_To_Buffer(id_, kPixelData, value.size(), value.data(), &length),
                QV_NORMAL_COMPLETION);
      EXPECT_EQ(Bytes(value.begin(), value.begin() + 8), itemHeader(0));
    }
    QV_Free_Message(&id_);
  }
  // Closing an encapsulated value that was never set is refused with QV_INVALID_TAG.
  id_ = openImage({JPEG_BASELINE});
  EXPECT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_INVALID_TAG);
}

// A compressor that halves its input, fails on a chosen call, and records.
Recorder* compressorRecord = nullptr;
// Counts its calls through the global compressorRecord and records F for first, L for last or D
// otherwise, and R for release. It collects the input in a heap buffer held in *context. Only the
// last call outputs anything: the first half of all the bytes it collected.
int halvingCompressor(int, void** context, uint32_t inputLength, void* input,
                      uint32_t* outputLength, void** output, int first, int last, int release) {
  Recorder* recorder = compressorRecord;
  const int call = recorder->count++;
  if (release) {
    recorder->calls += "R";
    // The release call deletes the buffer, so a context left open by a failed call is still freed.
    delete static_cast<Bytes*>(*context);
    *context = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  recorder->calls += first ? "F" : "";
  recorder->calls += last ? "L" : "D";
  // The buffer is made before the failure check, so the call that fails still leaves a context for
  // release to delete.
  if (*context == nullptr) *context = new Bytes();
  if (call == recorder->failAtCall) return QV_CANNOT_COMPLY;
  auto* held = static_cast<Bytes*>(*context);
  const auto* bytes = static_cast<const uint8_t*>(input);
  held->insert(held->end(), bytes, bytes + inputLength);
  *outputLength = 0;
  *output = nullptr;
  if (last) {
    // Example: two pieces of 16 and 0 bytes make 16 bytes in total, and the output is 8 bytes, the
    // first half of kFrameA.
    held->resize(held->size() / 2);
    *outputLength = static_cast<uint32_t>(held->size());
    *output = held->data();
  }
  return QV_NORMAL_COMPLETION;
}

TEST_F(EncapsulatedValues, CompressorCallsAndEmptyLastPiece) {
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    int failAt;
    const char* calls;
    int expected;
  };
  // FailsOnSecondPiece: call 0 records FD and call 1 (the last piece) records L and then fails, so
  // the string is FDLR and the status is passed back as is. OnePiece: one call is both first and
  // last, so the string is FLR.
  const Case cases[] = {
      {"FailsOnSecondPiece", {kFrameA, kFrameB}, 1, "FDLR", QV_CANNOT_COMPLY},
      {"EmptyLastPieceEndsFrame", {kFrameA, Bytes{}}, -1, "FDLR", QV_NORMAL_COMPLETION},
      {"OnePiece", {kFrameA}, -1, "FLR", QV_NORMAL_COMPLETION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = openImage({JPEG_BASELINE});
    Recorder recorder;
    recorder.failAtCall = c.failAt;
    compressorRecord = &recorder;
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, halvingCompressor, nullptr),
              QV_NORMAL_COMPLETION);
    Supply supply{c.pieces};
    EXPECT_EQ(QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces),
              c.expected);
    EXPECT_EQ(recorder.calls, c.calls);
    if (c.expected == QV_NORMAL_COMPLETION) {
      ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
      // The callbacks are cleared before reading back, so frame(0) returns the stored bytes, which
      // are 8 bytes for any of these cases.
      ASSERT_EQ(QV_Register_Compression_Callbacks(id_, nullptr, nullptr), QV_NORMAL_COMPLETION);
      EXPECT_EQ(frame(0), Bytes(kFrameA.begin(), kFrameA.begin() + 8));
    }
    QV_Free_Message(&id_);
  }
}

// A compressor that hands each piece back as it comes (a codec that gives
// its output out in parts).
int echoingCompressor(int, void**, uint32_t inputLength, void* input, uint32_t* outputLength,
                      void** output, int, int, int release) {
  // The output points straight at the caller's input and no context is kept. Each piece comes back
  // unchanged, in the same call that delivered it.
  if (release) return QV_NORMAL_COMPLETION;
  *outputLength = inputLength;
  *output = input;
  return QV_NORMAL_COMPLETION;
}

// The fragments of a value in memory, between its offset table and its
// delimiter.
std::vector<Bytes> fragmentsOf(int id) {
  Bytes value;
  // Joins the value's stored chunks in list order into one buffer, so the parsing below does not
  // care how the value was split in memory.
  for (const ValueChunk* chunk = QVI_FindAttribute(QVI_FindMsgObj(id), kPixelData)->head;
       chunk != nullptr; chunk = chunk->next) {
    value.insert(value.end(), chunk->data, chunk->data + chunk->length);
  }
  auto u32 = [&](std::size_t at) {
    return uint32_t{value[at]} | uint32_t{value[at + 1]} << 8 | uint32_t{value[at + 2]} << 16 |
           uint32_t{value[at + 3]} << 24;
  };
  std::vector<Bytes> fragments;
  // Skips the offset table item: its 8-byte header plus the length that its little-endian length
  // field at bytes 4 to 7 gives.
  std::size_t at = 8 + u32(4);
  // Stops when fewer than 8 bytes are left for a header, or at the first item whose third header
  // byte is not zero. Here that is how the delimiter is told apart from a fragment item.
  while (at + 8 <= value.size() && value[at + 2] == 0x00) {
    const std::size_t length = u32(at + 4);
    fragments.emplace_back(value.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           value.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + length;
  }
  return fragments;
}

// With a compressor, a frame is one fragment however the provider and the
// compressor cut it (pieces, an empty last piece).
TEST_F(EncapsulatedValues, CompressedFrameIsOneFragment) {
  id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, 2});
  ASSERT_EQ(QV_Register_Compression_Callbacks(id_, echoingCompressor, nullptr),
            QV_NORMAL_COMPLETION);
  const Bytes a1(kFrameA.begin(), kFrameA.begin() + 6), a2(kFrameA.begin() + 6, kFrameA.end());
  const Bytes b1(kFrameB.begin(), kFrameB.begin() + 10), b2(kFrameB.begin() + 10, kFrameB.end());
  // Frame A is cut 6 + 10 + an empty piece and frame B is cut 10 + 6. The check below expects one
  // 16-byte fragment per frame all the same.
  setFrames({{a1, a2, Bytes{}}, {b1, b2}});
  EXPECT_EQ(fragmentsOf(id_), (std::vector<Bytes>{kFrameA, kFrameB}));
  Received received;
  EXPECT_EQ(readInOrder(&received), (std::vector<int>{QV_END_OF_FRAME, QV_NORMAL_COMPLETION}));
  EXPECT_EQ(received.frames, (std::vector<Bytes>{kFrameA, kFrameB}));
}

TEST_F(EncapsulatedValues, ReadingCasesAsTable) {
  struct Case {
    const char* name;
    ImageSpec image;
    Bytes value;
    std::vector<int> statuses;  // of the fragment getters in order
    std::vector<Bytes> frames;
    const char* logged;
  };
  // Frame A is split 10 + 6 into two fragments, and the single frame the image declares must come
  // back joined.
  const Bytes twoPieces = Bytes(kFrameA.begin(), kFrameA.begin() + 10);
  const Bytes rest = Bytes(kFrameA.begin() + 10, kFrameA.end());
  Bytes brokenSecond = encapsulatedValue({}, {kFrameA, kFrameB});
  // 8 (empty table item) + 8 (first item header) + 16 (frame A) + 3 is the last byte of the second
  // item's tag, so the first frame still reads and the second does not.
  brokenSecond[8 + 8 + 16 + 3] = 0xE1;
  Bytes wrongTableTag = encapsulatedValue({0}, {kFrameA});
  // Changes the second byte of the offset table item's tag, so the value fails before any frame is
  // read.
  wrongTableTag[1] = 0xFE;
  Bytes tableTooLong = encapsulatedValue({}, {kFrameA});
  // Sets the low byte of the table item's length to 0xF0 (240). The whole value is only 8 + 24 + 8
  // = 40 bytes.
  tableTooLong[4] = 0xF0;
  const Case cases[] = {
      {"SingleFrameTwoFragments",
       {JPEG_BASELINE, 4, 4, 1, 8, 1},
       encapsulatedValue({}, {twoPieces, rest}),
       {QV_NORMAL_COMPLETION},
       {kFrameA},
       nullptr},
      {"NoTableFragmentsAreFrames",
       {JPEG_BASELINE, 4, 4, 1, 8, 3},
       encapsulatedValue({}, {kFrameA, kFrameB, kFrameC}),
       {QV_END_OF_FRAME, QV_END_OF_FRAME, QV_NORMAL_COMPLETION},
       {kFrameA, kFrameB, kFrameC},
       nullptr},
      {"SecondItemBroken",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       brokenSecond,
       {QV_END_OF_FRAME, QV_MISSING_DELIMITER},
       {kFrameA},
       "QVI_SEGMENT_WAITING_DELIMITER_3 is missing in [e000fffe] ENCAP_ITEM_IDENTIFIER"},
      {"TableTagWrong",
       {JPEG_BASELINE},
       wrongTableTag,
       {QV_MISSING_DELIMITER},
       {},
       "QVI_SEGMENT_WAITING_DELIMITER_1 is missing"},
      {"TableLongerThanValue",
       {JPEG_BASELINE},
       tableTooLong,
       {QV_OFFSET_TABLE_TOO_SHORT},
       {},
       nullptr},
      {"SevenBytes", {JPEG_BASELINE}, Bytes(7, 0xFE), {QV_OFFSET_TABLE_TOO_SHORT}, {}, nullptr},
      {"TableNotMultipleOfFour",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       [&] {
         // A table item 6 bytes long, holding zeros, followed by the fragment items of a normal
         // value without its own 8-byte table header. 6 is not a multiple of 4, so the table is
         // ignored and the frames are found from the fragments.
         Bytes v = itemHeader(6);
         v.insert(v.end(), 6, 0);
         Bytes items = encapsulatedValue({}, {kFrameA, kFrameB});
         v.insert(v.end(), items.begin() + 8, items.end());
         return v;
       }(),
       {QV_END_OF_FRAME, QV_NORMAL_COMPLETION},
       {kFrameA, kFrameB},
       "Basic Offset Table ignored"},
      {"OffsetsDescending",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({24, 0}, {kFrameA, kFrameB}),
       {QV_END_OF_FRAME, QV_NORMAL_COMPLETION},
       {kFrameA, kFrameB},
       "its first offset is not 0"},
      {"OffsetPastValue",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({0, 0x7FFFFFF0}, {kFrameA, kFrameB}),
       {QV_END_OF_FRAME, QV_NORMAL_COMPLETION},
       {kFrameA, kFrameB},
       "an offset lies past the fragment data"},
      {"ItemPastValue",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       [&] {
         // A value with no delimiter and a trailing item header that claims 0xFFFFFF00 bytes, far
         // more than is left.
         Bytes v = encapsulatedValue({}, {kFrameA}, false);
         Bytes header = itemHeader(0xFFFFFF00);
         v.insert(v.end(), header.begin(), header.end());
         return v;
       }(),
       {QV_END_OF_FRAME, QV_MISSING_DELIMITER},
       {kFrameA},
       "runs past the end of the value"},
      {"NoDelimiter",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({0, 24}, {kFrameA, kFrameB}, false),
       {QV_END_OF_FRAME, QV_NORMAL_COMPLETION},
       {kFrameA, kFrameB},
       nullptr},
      // The value holds fewer frames than its table and Number of Frames
      // name: the frames there are, then 4063 for the first one missing.
      {"LastFrameMissing",
       {JPEG_BASELINE, 4, 4, 1, 8, 3},
       encapsulatedValue({0, 24, 48}, {kFrameA, kFrameB}),
       {QV_END_OF_FRAME, QV_END_OF_FRAME, QV_NO_MORE_VALUES},
       {kFrameA, kFrameB},
       "Failed to retrieve frame <2>, the value ends after 2 of its 3 frames"},
      {"LastFrameMissingNoDelimiter",
       {JPEG_BASELINE, 4, 4, 1, 8, 3},
       encapsulatedValue({0, 24, 48}, {kFrameA, kFrameB}, false),
       {QV_END_OF_FRAME, QV_END_OF_FRAME, QV_NO_MORE_VALUES},
       {kFrameA, kFrameB},
       "Failed to retrieve frame <2>"},
      {"LastFrameMissingNoTable",
       {JPEG_BASELINE, 4, 4, 1, 8, 3},
       encapsulatedValue({}, {kFrameA, kFrameB}),
       {QV_END_OF_FRAME, QV_END_OF_FRAME, QV_NO_MORE_VALUES},
       {kFrameA, kFrameB},
       "Failed to retrieve frame <2>"},
      {"NoFragmentAtAll",
       {JPEG_BASELINE},
       encapsulatedValue({}, {}),
       {QV_NO_MORE_VALUES},
       {},
       "Failed to retrieve frame <0>"},
  };
  // Each case starts from a clear log and a fresh message, and frees the message before the next
  // case opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    id_ = openImage(c.image);
    layValue(id_, c.value);
    Received received;
    EXPECT_EQ(readInOrder(&received), c.statuses);
    EXPECT_EQ(received.frames, c.frames);
    if (c.logged != nullptr) EXPECT_TRUE(loggedContaining(c.logged));
    QV_Free_Message(&id_);
  }
}

TEST_F(EncapsulatedValues, ZeroRowsAndHugeFrames) {
  // An image with 0 rows: the fragment getter answers QV_EMPTY_VALUE and logs a zero value.
  id_ = openImage({JPEG_BASELINE, 0, 4});
  layValue(id_, encapsulatedValue({}, {kFrameA}));
  Received received;
  EXPECT_EQ(QV_Get_Encapsulated_Value_To_Function(id_, kPixelData, &received, receiveFrames),
            QV_EMPTY_VALUE);
  EXPECT_TRUE(loggedContaining("has a zero value"));
  clearLog();
  // The frame getter also answers QV_EMPTY_VALUE, but without that log message.
  EXPECT_EQ(QV_Get_Frame_To_Function(id_, 0, &received, receiveFrames), QV_EMPTY_VALUE);
  EXPECT_FALSE(loggedContaining("has a zero value"));
  QV_Free_Message(&id_);

  // 32768 x 32768 x 4 bytes does not fit a frame length: refused, not wrapped.
  id_ = openImage({JPEG_BASELINE, 32768, 32768, 1, 32, 2});
  layValue(id_, encapsulatedValue({}, {kFrameA, kFrameB}));
  EXPECT_EQ(QV_Get_Frame_To_Function(id_, 0, &received, receiveFrames), QV_VALUE_NOT_ALLOWED);
  QV_Free_Message(&id_);
  id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, 2});
  // Frame index INT_MAX is far past the 2 frames. It gives QV_NO_MORE_VALUES both with a table
  // and, after layValue replaces the value on the same message, without one.
  layValue(id_, encapsulatedValue({0, 24}, {kFrameA, kFrameB}));
  EXPECT_EQ(QV_Get_Frame_To_Function(id_, 2147483647, &received, receiveFrames), QV_NO_MORE_VALUES);
  layValue(id_, encapsulatedValue({}, {kFrameA, kFrameB}));
  EXPECT_EQ(QV_Get_Frame_To_Function(id_, 2147483647, &received, receiveFrames), QV_NO_MORE_VALUES);
}

// Any split of the value into pieces reads the same frames, in any order,
// also when a value callback serves it.
TEST_F(EncapsulatedValues, PieceSplitsAndCallbacksReadTheSame) {
  const std::vector<Bytes> frames{kFrameA, kFrameB, kFrameC};
  const Bytes withTable = encapsulatedValue(offsetsOf(frames), frames);
  const Bytes withoutTable = encapsulatedValue({}, frames);
  // The fixed seed makes the random splits the same on every run.
  std::mt19937 random(7);
  for (const Bytes* value : {&withTable, &withoutTable}) {
    for (std::size_t pieceLength : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
      for (int splits = 0; splits < 2; ++splits) {
        SCOPED_TRACE(testing::Message() << "table " << (value == &withTable) << " piece "
                                        << pieceLength << " random " << splits);
        id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, 3});
        if (splits == 0) {
          layValue(id_, *value, pieceLength);
        } else {
          std::vector<std::size_t> cuts;
          // Twelve piece lengths of 1 to 9 bytes each, drawn from the seeded generator.
          for (int i = 0; i < 12; ++i) cuts.push_back(1 + random() % 9);
          layValueInPieces(id_, *value, cuts);
        }
        Received received;
        readInOrder(&received);
        EXPECT_EQ(received.frames, frames);
        // Reads frame 2 first, then 0 and 1, then 2 again, so each frame lookup is checked apart
        // from where the previous one ended.
        for (int n : {2, 0, 1, 2}) EXPECT_EQ(frame(n), frames[n]) << n;
        QV_Free_Message(&id_);
      }
    }
  }

  // Second half: the same values are served by holdValue through an application callback, not from
  // memory.
  int applicationId = -1;
  ASSERT_EQ(QV_Register_Application(&applicationId, "ENCAP_TEST"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Callback_Function(applicationId, kPixelData, nullptr, holdValue),
            QV_NORMAL_COMPLETION);
  for (const Bytes* value : {&withTable, &withoutTable}) {
    for (std::size_t slice : {std::size_t{1}, std::size_t{5}, std::size_t{0}}) {
      SCOPED_TRACE(testing::Message()
                   << "callback, table " << (value == &withTable) << " slice " << slice);
      HeldValue held;
      held.bytes = *value;
      held.slice = slice;
      activeHeldValue() = &held;
      id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, 3});
      // The attribute is created by hand and given the OB type so QV_Set_Message_Callbacks can
      // attach the callback to it. The assert confirms the value is now held by callback.
      TagObj* node = nullptr;
      ASSERT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id_), kPixelData, nullptr, &node),
                QV_NORMAL_COMPLETION);
      node->vr = OB;
      ASSERT_EQ(QV_Set_Message_Callbacks(applicationId, id_), QV_NORMAL_COMPLETION);
      ASSERT_EQ(node->storage, kStoredByCallback);
      // No setter ran, so the value count and length are set by hand to match the held bytes.
      node->count = 1;
      node->length = value->size();
      Received received;
      readInOrder(&received);
      EXPECT_EQ(received.frames, frames);
      for (int n : {2, 0, 1, 2}) EXPECT_EQ(frame(n), frames[n]) << n;
      QV_Free_Message(&id_);
      activeHeldValue() = nullptr;
    }
  }
  QV_Release_Application(&applicationId);
}

// The basic offset table grows by one entry per frame where the value is
// held: the value in memory and the one a callback keeps are byte for byte
// the table, the fragments and the delimiter, over enough frames to outgrow
// the table's room several times.
TEST_F(EncapsulatedValues, OffsetTableOfManyFramesInMemoryAndCallback) {
  std::vector<Bytes> frames;
  // Frame lengths run 2, 4, ..., 18 and repeat; all are even, so no fragment needs padding and the
  // offsets are plain sums.
  for (int f = 0; f < 70; ++f)
    frames.push_back(patternBytes(2 + 2 * (f % 9), static_cast<uint8_t>(f)));
  std::vector<std::vector<Bytes>> pieces;
  for (const Bytes& f : frames) pieces.push_back({f});
  const Bytes expected = encapsulatedValue(offsetsOf(frames), frames);
  Bytes expectedTable;
  // The table's first word is its length, 70 x 4 = 280, followed by one offset per frame.
  putLittle32(expectedTable, static_cast<uint32_t>(frames.size() * 4));
  for (uint32_t offset : offsetsOf(frames)) putLittle32(expectedTable, offset);

  int applicationId = -1;
  ASSERT_EQ(QV_Register_Application(&applicationId, "ENCAP_TABLE"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Callback_Function(applicationId, kPixelData, nullptr, holdValue),
            QV_NORMAL_COMPLETION);
  for (const bool byCallback : {false, true}) {
    SCOPED_TRACE(byCallback ? "callback" : "memory");
    HeldValue held;
    activeHeldValue() = &held;
    id_ = openImage({JPEG_BASELINE, 4, 4, 1, 8, static_cast<int>(frames.size())});
    // For the callback run, the attribute is made and bound to the callback before any frame is
    // set, so every frame goes to holdValue.
    if (byCallback) {
      TagObj* node = nullptr;
      ASSERT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id_), kPixelData, nullptr, &node),
                QV_NORMAL_COMPLETION);
      node->vr = OB;
      ASSERT_EQ(QV_Set_Message_Callbacks(applicationId, id_), QV_NORMAL_COMPLETION);
    }
    setFrames(pieces);
    const TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id_), kPixelData);
    ASSERT_EQ(node->storage, byCallback ? kStoredByCallback : kStoredInMemory);
    Bytes stored;
    if (byCallback) {
      stored = held.bytes;
    } else {
      // In memory the value may be spread over several chunks; they are joined in list order
      // before comparing.
      for (const ValueChunk* c = node->head; c != nullptr; c = c->next)
        stored.insert(stored.end(), c->data, c->data + c->length);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(node->length, expected.size());
    Received table;
    ASSERT_EQ(QV_Get_Offset_Table_To_Function(id_, &table, receiveFrames), QV_NORMAL_COMPLETION);
    ASSERT_EQ(table.frames.size(), 1u);
    EXPECT_EQ(table.frames[0], expectedTable);
    // The last, first and a middle frame, read out of order through the grown table.
    for (int n : {69, 0, 35}) EXPECT_EQ(frame(n), frames[n]) << n;
    QV_Free_Message(&id_);
    activeHeldValue() = nullptr;
  }
  QV_Release_Application(&applicationId);
}

// The identity decompressor sees one first, one last and one release per
// frame, whatever ends the frame.
TEST_F(EncapsulatedValues, DecompressorCallsPerFrame) {
  struct Case {
    const char* name;
    ImageSpec image;
    Bytes value;
    // frame is the index passed to the frame getter, or -1 to run the fragment getters in order.
    // failAt is passed to the recorder unchanged.
    int frame;  // -1: the fragment getters in order
    int failAt;
    const char* calls;
    int expected;
  };
  // Two 8-byte halves make up one 16-byte frame, so in SizeRuleEnds the frame's size, not the
  // table, decides where frame 0 ends.
  const Bytes half1(kFrameA.begin(), kFrameA.begin() + 8),
      half2(kFrameA.begin() + 8, kFrameA.end());
  const Case cases[] = {
      {"TableEnds",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({0, 24}, {kFrameA, kFrameB}),
       -1,
       -1,
       "FLRFDER",
       QV_NORMAL_COMPLETION},
      {"SizeRuleEnds",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({}, {half1, half2, kFrameB}),
       -1,
       -1,
       "FDDERFDER",
       QV_NORMAL_COMPLETION},
      {"DelimiterEnds",
       {JPEG_BASELINE, 8, 8, 1, 8, 1},
       encapsulatedValue({}, {kFrameA, kFrameB}),
       -1,
       -1,
       "FDDER",
       QV_NORMAL_COMPLETION},
      {"EndOfInput",
       {JPEG_BASELINE, 8, 8, 1, 8, 1},
       encapsulatedValue({}, {kFrameA}, false),
       -1,
       -1,
       "FDER",
       QV_NORMAL_COMPLETION},
      {"FailsInData",
       {JPEG_BASELINE, 8, 8, 1, 8, 1},
       encapsulatedValue({}, {kFrameA, kFrameB}),
       -1,
       1,
       "FDDR",
       QV_COMPRESSION_FAILURE},
      {"FailsOnEndCall",
       {JPEG_BASELINE, 8, 8, 1, 8, 1},
       encapsulatedValue({}, {kFrameA}),
       -1,
       1,
       "FDER",
       QV_COMPRESSION_FAILURE},
      {"FrameGetterTable",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({0, 24}, {kFrameA, kFrameB}),
       1,
       -1,
       "FDER",
       QV_NORMAL_COMPLETION},
      {"FrameGetterSizeRule",
       {JPEG_BASELINE, 4, 4, 1, 8, 2},
       encapsulatedValue({}, {kFrameA, kFrameB}),
       1,
       -1,
       "FDERFDER",
       QV_NORMAL_COMPLETION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = openImage(c.image);
    layValue(id_, c.value);
    Recorder recorder;
    recorder.failAtCall = c.failAt;
    activeRecorder() = &recorder;
    // Only a decompressor is registered. recordingIdentity writes its calls to the recorder set
    // through activeRecorder just above.
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, nullptr, recordingIdentity),
              QV_NORMAL_COMPLETION);
    Received received;
    int status = 0;
    if (c.frame < 0) {
      const std::vector<int> statuses = readInOrder(&received);
      // Only the final status of the fragment getters is compared; the ones before it are
      // END_OF_FRAME by readInOrder's own loop.
      status = statuses.back();
    } else {
      status = QV_Get_Frame_To_Function(id_, c.frame, &received, receiveFrames);
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(recorder.calls, c.calls);
    // openContexts must be back to zero after every case, including the ones that fail, so each
    // context the decompressor opened was released.
    EXPECT_EQ(recorder.openContexts, 0);
    QV_Free_Message(&id_);
  }
}

// Native, unencapsulated values: a frame is cut out of the value by its computed size, rows x
// columns x samples x bits.
TEST_F(EncapsulatedValues, NativeFrames) {
  struct Case {
    const char* name;
    ImageSpec image;
    Bytes value;
    int frame;
    int expected;
    Bytes bytes;
  };
  // Two frames of 4 x 4 x 8 bits = 16 bytes each, so frame 1 is bytes 16 to 31.
  const Bytes thirtyTwo = patternBytes(32, 3);
  // 3 x 3 one-bit frames, 9 bits each: frame 1 starts at bit 9.
  const Bytes bits{0xFF, 0x5A, 0x0F, 0xFF};
  // ValueTooShort declares 3 frames of 16 bytes but holds only 32 bytes, so frame 2 is refused.
  // Each 9-bit frame comes back as 2 bytes, the second holding only the frame's ninth bit.
  const Case cases[] = {
      {"SecondFrame",
       {EXPLICIT_LITTLE_ENDIAN, 4, 4, 1, 8, 2},
       thirtyTwo,
       1,
       QV_NORMAL_COMPLETION,
       Bytes(thirtyTwo.begin() + 16, thirtyTwo.end())},
      {"NoThirdFrame",
       {EXPLICIT_LITTLE_ENDIAN, 4, 4, 1, 8, 2},
       thirtyTwo,
       2,
       QV_NO_MORE_VALUES,
       {}},
      {"ValueTooShort",
       {EXPLICIT_LITTLE_ENDIAN, 4, 4, 1, 8, 3},
       thirtyTwo,
       2,
       QV_NO_MORE_VALUES,
       {}},
      {"OneBitFrame0",
       {EXPLICIT_LITTLE_ENDIAN, 3, 3, 1, 1, 3},
       bits,
       0,
       QV_NORMAL_COMPLETION,
       {0xFF, 0x00}},
      {"OneBitFrame1",
       {EXPLICIT_LITTLE_ENDIAN, 3, 3, 1, 1, 3},
       bits,
       1,
       QV_NORMAL_COMPLETION,
       {0xAD, 0x01}},
      {"OneBitFrame2",
       {EXPLICIT_LITTLE_ENDIAN, 3, 3, 1, 1, 3},
       bits,
       2,
       QV_NORMAL_COMPLETION,
       {0xC3, 0x01}},
      {"Huge",
       {EXPLICIT_LITTLE_ENDIAN, 32768, 32768, 1, 32, 1},
       thirtyTwo,
       0,
       QV_VALUE_NOT_ALLOWED,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = openImage(c.image);
    // The value is laid as OW in pieces of 5 bytes, so frames cross chunk borders inside the
    // value.
    layValue(id_, c.value, 5, OW);
    int status = 0;
    // frame() returns empty Bytes when no frame is delivered, which the failing cases expect.
    const Bytes got = frame(c.frame, &status);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(got, c.bytes);
    QV_Free_Message(&id_);
  }
}

}  // namespace
}  // namespace qv::test
