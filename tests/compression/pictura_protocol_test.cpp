// The adapter's side of the dispatcher protocol, against a scripted
// dispatcher: held odd bytes, the -1008 and -1562 statuses, the closing
// call, unfinished frames, and the compressor's drain on an empty last call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compression/pictura_adapter.h"
#include "compression/pictura_support.h"

namespace qv::test {
namespace {

using namespace qv::pictura;
using qv::compression::pictura::Functions;

// One scripted answer to an execute or continue request: `response` is returned, `status` goes
// into the record's status field, `output` is appended at the output queue's rear, and `consume`
// marks all queued input as taken.
struct Step {
  int32_t response;
  int32_t status;
  Bytes output;
  bool consume;
};

// Steps are taken in order through gNext; past the end, the last step answers every further
// request.
std::vector<Step> gScript;
std::size_t gNext = 0;
int32_t gInitAnswer = kDone;
std::vector<int32_t> gRequests;  // every request but terminate, in order

// Terminate returns kDone unrecorded and initialise returns gInitAnswer; any other request takes
// the next step. Input is consumed by moving the input queue's front up to its rear, and output is
// written at the output queue's rear before the status is set.
int32_t scripted(void* record, int32_t request) {
  if (request == kTerminate) return kDone;
  gRequests.push_back(request);
  if (request == kInit) return gInitAnswer;
  const Step& step = gScript[std::min(gNext++, gScript.size() - 1)];
  if (step.consume) {
    Queue in = queueGet(record, field::kInputQueue);
    in.front = in.rear;
    queueSet(record, field::kInputQueue, in);
  }
  Queue out = queueGet(record, field::kOutputQueue);
  std::copy(step.output.begin(), step.output.end(), out.rear);
  out.rear += step.output.size();
  queueSet(record, field::kOutputQueue, out);
  recordSet<int32_t>(record, field::kStatus, step.status);
  return step.response;
}
int32_t query(void*) {
  return 1;
}
int32_t load(int32_t, int32_t, const char*, int32_t) {
  return 0;
}
int32_t none() {
  return 0;
}
const Functions kScripted{scripted, query, load, none};

class PicturaProtocol : public LibraryFixture {
 protected:
  // The scripted functions go in before the image is opened. A 4 by 4 JPEG-LS lossless image with
  // one 8-bit sample gives 16-byte frames. The globals are reset so nothing carries over between
  // tests.
  void SetUp() override {
    LibraryFixture::SetUp();
    qv::compression::pictura::setFunctionsForTests(&kScripted);
    PicturaImage image;
    image.syntax = JPEG_LS_LOSSLESS;
    image.rows = image.columns = 4;
    id_ = openPicturaImage(image);
    gNext = 0;
    gInitAnswer = kDone;
    gRequests.clear();
  }
  // A held context is released (last argument 1) while the scripted functions are still installed,
  // and only then are the real ones restored.
  void TearDown() override {
    if (context_ != nullptr) {
      EXPECT_EQ(QV_Standard_Decompressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
    }
    qv::compression::pictura::setFunctionsForTests(nullptr);
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  // One call with the fixture's context and the given first and last flags; empty input goes as a
  // null pointer, and any output is appended to `out` when it is given.
  int call(CompressionCallback codec, Bytes input, bool first, bool last, Bytes* out) {
    uint32_t length = 0;
    void* output = nullptr;
    const int status =
        codec(id_, &context_, static_cast<uint32_t>(input.size()),
              input.empty() ? nullptr : input.data(), &length, &output, first, last, 0);
    if (out != nullptr && length > 0) {
      out->insert(out->end(), static_cast<uint8_t*>(output),
                  static_cast<uint8_t*>(output) + length);
    }
    return status;
  }
  int id_ = -1;
  void* context_ = nullptr;
};

TEST_F(PicturaProtocol, DecompressorStatusesAndPieces) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<Bytes> calls;  // input of each call; the last is the last call
    int status;
    Bytes expected;
  };
  // 16 bytes, one 4 by 4 frame. The head is 5 bytes, an odd count; the 10-byte short frame padded
  // with zeros to 16 is what a -1562 status must yield.
  const Bytes frame = patternBytes(16, 9);
  const Bytes head(frame.begin(), frame.begin() + 5), tail(frame.begin() + 5, frame.end());
  Bytes shortFrame(frame.begin(), frame.begin() + 10);
  Bytes zeroFilled = shortFrame;
  zeroFilled.resize(16, 0);
  // In the held-byte case the first call returns the 5-byte head, then meets a step that neither
  // outputs nor takes input; the second call's step brings the 11-byte tail, and the result is the
  // whole frame.
  const Case cases[] = {
      {"done", {{1, 0, frame, true}}, {{1, 2, 3}}, 1, frame},
      {"bad end marker is a warning", {{1, -1008, frame, true}}, {{1, 2, 3}}, 1, frame},
      {"short scan filled with zeros", {{1, -1562, shortFrame, true}}, {{1, 2, 3}}, 1, zeroFilled},
      {"odd byte held for the next call",
       {{4, 0, head, true}, {3, 0, {}, false}, {1, 0, tail, true}},
       {{1, 2, 3}, {4, 5}},
       1,
       frame},
      {"unfinished frame on the last call", {{3, 0, {}, true}}, {{1, 2, 3}}, QV_CANNOT_COMPLY, {}},
      {"error answer", {{2, -1008, {}, true}}, {{1, 2, 3}}, QV_CALLBACK_CANNOT_COMPLY, {}},
      {"done short of the frame", {{1, 0, head, true}}, {{1, 2, 3}}, QV_CANNOT_COMPLY, {}},
  };
  // Each case restarts the script; calls stop at the first status other than 1, and only the final
  // input is flagged last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gScript = c.script;
    gNext = 0;
    Bytes out;
    int status = 1;
    for (std::size_t i = 0; i < c.calls.size() && status == 1; ++i) {
      status = call(QV_Standard_Decompressor, c.calls[i], i == 0, i + 1 == c.calls.size(), &out);
    }
    EXPECT_EQ(status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(out, c.expected);
      // The closing call without input or output pointers.
      EXPECT_EQ(QV_Standard_Decompressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 1, 0), 1);
    }
    // The release answers 1 whether the case succeeded or failed.
    EXPECT_EQ(QV_Standard_Decompressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
  }
}

// The first call's step takes the frame and returns nothing; the empty last call gets seven bytes,
// and the expected output adds a zero, giving an even eight.
TEST_F(PicturaProtocol, CompressorDrainsOnAnEmptyLastCall) {
  const Bytes frame = patternBytes(16, 4);
  gScript = {{3, 0, {}, true}, {1, 0, {7, 7, 7, 7, 7, 7, 7}, false}};
  Bytes out;
  ASSERT_EQ(call(QV_Standard_Compressor, frame, true, false, &out), 1);
  ASSERT_EQ(call(QV_Standard_Compressor, {}, false, true, &out), 1);
  EXPECT_EQ(out, (Bytes{7, 7, 7, 7, 7, 7, 7, 0}));
  EXPECT_EQ(QV_Standard_Compressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);

  // A dispatcher that still wants input after the last call: 4011.
  gScript = {{3, 0, {}, false}};
  // One step that takes no input answers every request of a single call flagged both first and
  // last.
  gNext = 0;
  EXPECT_EQ(call(QV_Standard_Compressor, frame, true, true, nullptr), QV_CANNOT_COMPLY);
  EXPECT_EQ(QV_Standard_Compressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
}

// Every answer to initialise, and every answer to the first execute, over a
// frame that comes in two calls (12 bytes, then the last 4).  Continue-wanted
// answers get a continue at once; other unknown answers let the loop go on;
// an initialise answer of 8 holds the frame until start data are taken.
TEST_F(PicturaProtocol, InitialiseAndExecuteAnswersInEveryStage) {
  struct Row {
    std::string name;
    int32_t initAnswer;
    std::vector<Step> script;
    int status;
    std::vector<int32_t> requests;  // 1 initialise, 2 execute, 3 continue
  };
  const Bytes frame = patternBytes(16, 5);
  std::vector<Row> rows;
  // The frame comes out on one execute, so across both calls the dispatcher sees just an
  // initialise and an execute.
  rows.push_back({"init 1", kDone, {{1, 0, frame, true}}, 1, {1, 2}});
  // After an initialise answer of 8, a continue comes first; its step takes no input, and only
  // then does the execute bring the frame.
  rows.push_back({"init 8, start data taken at once",
                  kNeedStartInput,
                  {{3, 0, {}, false}, {1, 0, frame, true}},
                  1,
                  {1, 3, 2}});
  // A continue answered with 8 is followed by a second continue before the execute.
  rows.push_back({"init 8, start data wanted over two calls",
                  kNeedStartInput,
                  {{8, 0, {}, false}, {3, 0, {}, false}, {1, 0, frame, true}},
                  1,
                  {1, 3, 3, 2}});
  // Any other initialise answer, 0 and -1 included, fails after the initialise request alone.
  for (const int32_t answer : {2, 3, 4, 7, 9, 10, 16, 17, 19, 0, -1}) {
    rows.push_back({"init " + std::to_string(answer), answer, {}, QV_CALLBACK_CANNOT_COMPLY, {1}});
  }
  // Trace: execute gets `answer`, the first continue gets 3, the second continue gets the frame.
  for (const int32_t answer : {9, 10, 16, 17, 19}) {
    rows.push_back({"execute " + std::to_string(answer) + " wants a continue",
                    kDone,
                    {{answer, 0, {}, true}, {3, 0, {}, false}, {1, 0, frame, true}},
                    1,
                    {1, 2, 3, 3}});
  }
  for (const int32_t answer : {5, 6, 11, 12, 13, 14, 15, 18, 20}) {
    rows.push_back({"execute " + std::to_string(answer) + " goes on",
                    kDone,
                    {{answer, 0, {}, true}, {1, 0, frame, true}},
                    1,
                    {1, 2, 3}});
  }
  rows.push_back({"execute 2", kDone, {{2, -1011, {}, true}}, QV_CALLBACK_CANNOT_COMPLY, {1, 2}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gInitAnswer = row.initAnswer;
    // An empty script becomes one done step so gScript is never indexed while empty.
    gScript = row.script.empty() ? std::vector<Step>{{1, 0, {}, true}} : row.script;
    gNext = 0;
    gRequests.clear();
    Bytes out;
    // The first 12 bytes, not flagged last; the final 4 are sent only if this call succeeds.
    int status =
        call(QV_Standard_Decompressor, Bytes(frame.begin(), frame.begin() + 12), true, false, &out);
    if (status == 1) {
      status =
          call(QV_Standard_Decompressor, Bytes(frame.begin() + 12, frame.end()), false, true, &out);
    }
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(gRequests, row.requests);
    if (row.status == 1) {
      EXPECT_EQ(out, frame);
    }
    if (context_ != nullptr) {
      EXPECT_EQ(QV_Standard_Decompressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
    }
  }
  // The compressor's initialise must answer 1.
  for (const int32_t answer : {2, 3, 8, 9, 19}) {
    SCOPED_TRACE("compressor init " + std::to_string(answer));
    gInitAnswer = answer;
    // Even 8, which the decompressor accepts, is refused here.
    EXPECT_EQ(call(QV_Standard_Compressor, frame, true, true, nullptr), QV_CALLBACK_CANNOT_COMPLY);
    EXPECT_EQ(QV_Standard_Compressor(id_, &context_, 0, nullptr, nullptr, nullptr, 0, 0, 1), 1);
  }
}

}  // namespace
}  // namespace qv::test
