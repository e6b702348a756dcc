// With the library exception guard on, a value whose bytes the application's
// provider hands out from memory that cannot be read gives the guard's status
// and reaches the application's handler, instead of ending the process;
// readable streams decode as ever.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"
#include "support/compiled_config.h"
#include "support/guard_support.h"

namespace {

using qv::test::ForbiddenPage;
using qv::test::gHandledCode;
using qv::test::gHandlerCalls;
using qv::test::recordingHandler;

using qv::test::Bytes;

// Index of the exception-guard entry in the compiled configuration's A5 array.
constexpr int kGuardSetting = ALLOW_LIBRARY_EXCEPTION_HANDLER;

// Hands out the element header as the first block and then `length` bytes
// of the value from `value` as the last.
struct TwoBlocks {
  // First block handed out: an element header whose declared length has no value bytes after it.
  Bytes header;
  // Second and last block: `length` bytes starting here, which may point into unreadable memory.
  void* value;
  uint32_t length;
  // Counts blocks handed out since the decoder's first request.
  int calls = 0;
};

// A call with `first` set restarts at the header. Call 0 gives the header with last 0, and every
// later call gives the value with last 1. Returning 1 reports success; the failing provider in the
// decoder tests returns 0 instead.
int provideTwoBlocks(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<TwoBlocks*>(user);
  if (first) p->calls = 0;
  if (p->calls++ == 0) {
    *data = p->header.data();
    *length = static_cast<uint32_t>(p->header.size());
    *last = 0;
  } else {
    *data = p->value;
    *length = p->length;
    *last = 1;
  }
  return 1;
}

class DecoderGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard setting must be set before QV_Library_Initialization, which reads the compiled
    // configuration through the callback. TearDown sets it back to 0 after the release.
    qv::test::compiledConfiguration().record.A5[kGuardSetting] = 1;
    ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
              QV_NORMAL_COMPLETION);
    // The recording handler is installed only once the library is up.
    ASSERT_EQ(QV_Set_Library_Exception_Handler(recordingHandler), QV_NORMAL_COMPLETION);
    gHandledCode = 0;
    gHandlerCalls = 0;
  }
  void TearDown() override {
    QV_Release_Library_Exception_Handler();
    QV_Library_Release();
    qv::test::compiledConfiguration().record.A5[kGuardSetting] = 0;
  }
};

TEST_F(DecoderGuard, UnreadableValueBytesGiveSystemErrorAndCallTheHandler) {
  // Element headers only: the value follows in the provider's next block.
  const auto header = [](uint32_t tag, const char* vr, uint32_t length) {
    return qv::test::explicitElement(tag, vr, {}, length);
  };
  const struct {
    const char* what;
    Bytes header;
    uint32_t length;
  } rows[] = {
      {"text value", header(0x00100010, "PN", 8), 8},
      {"binary value", header(0x00280010, "US", 2), 2},
      {"OB value", header(0x00420011, "OB", 16), 16},
  };
  // One unreadable page serves all three rows; each row points its value block at it.
  ForbiddenPage page;
  for (const auto& row : rows) {
    // The handler's counters accumulate, so they are reset for every row.
    gHandledCode = 0;
    gHandlerCalls = 0;
    TwoBlocks provider{row.header, page.bytes(), row.length};
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    uint32_t errorTag = 0;
    EXPECT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                   provideTwoBlocks),
              QV_SYSTEM_ERROR)
        << row.what;
    // The handler must run exactly once per row, with the code the test expects.
    EXPECT_EQ(gHandledCode.load(), 0xC0000005u) << row.what;
    EXPECT_EQ(gHandlerCalls.load(), 1) << row.what;
    // After the guard's failure the message can still be freed normally.
    EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION) << row.what;
  }
}

TEST_F(DecoderGuard, ReadableStreamsDecodeAsWithoutTheGuard) {
  const Bytes stream = qv::test::cat({
      qv::test::explicitElement(0x00100010, "PN", qv::test::text("Doe^John")),
      qv::test::explicitElement(0x00280010, "US", qv::test::u16le({512})),
      qv::test::explicitElement(0x00420011, "OB", Bytes(16, 0xAB)),
  });
  // Three splits are tried: none, 4 bytes (inside the first 8-byte explicit header) and 10 bytes
  // (2 bytes into the PN value).
  for (std::vector<std::size_t> splits :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{4}, std::vector<std::size_t>{10}}) {
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, splits),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(qv::test::valueText(id, 0x00100010), "Doe^John");
    uint16_t rows = 0;
    EXPECT_EQ(QV_Get_Value_To_UShortInt(id, 0x00280010, &rows), QV_NORMAL_COMPLETION);
    EXPECT_EQ(rows, 512);
    uint32_t length = 0;
    EXPECT_EQ(QV_Get_Value_Length(id, 0x00420011, 1, &length), QV_NORMAL_COMPLETION);
    EXPECT_EQ(length, 16u);
    QV_Free_Message(&id);
  }
  // Across all three splits the guard never reaches the handler.
  EXPECT_EQ(gHandlerCalls.load(), 0);
}

}  // namespace
