// The configuration getters and setters: every setter's range rule, the
// capture and log-file side effects, and the statuses of the getters.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/config_api.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/memory.h"
#include "log_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;
using qv::core::LongSetting;
using qv::core::S;
using qv::core::StringSetting;
using qv::test::callbackLines;

// Fixture for the public config getters and setters. After the base set-up it sends
// WARNING_MESSAGE lines to memory and registers qv::test::collectEnhanced, so a test can compare,
// through warnings(), the exact warning texts a setter logs.
class ConfigApi : public qv::test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The warning lines are compared from the memory collector, so WARNING_MESSAGE is routed there
    // before any setter runs.
    setDestination(LogClass::WARNING_MESSAGE, QV_LOG_TO_MEMORY);
    QV_Register_Enhanced_MemoryLog_Function(qv::test::collectEnhanced);
  }
  // Returns a copy of every enhanced line collected so far. A test that wants only the lines of
  // one call clears callbackLines() just before that call, as the line-length and tag-filter tests
  // do.
  std::vector<std::string> warnings() const { return callbackLines().enhancedMessages; }
  // Reads a string setting through the public getter into a 512-byte buffer and expects status 1.
  // The std::string is built from the buffer, so it stops at the first NUL, and an unset or empty
  // setting yields "".
  std::string getString(StringSetting id) {
    char buffer[512];
    EXPECT_EQ(QV_Get_String_Config_Value(static_cast<int>(id), sizeof(buffer), buffer), 1);
    return buffer;
  }
};

// ---- int settings ----

struct IntCase {
  // Row name. The lambda given to INSTANTIATE_TEST_SUITE_P turns it into the test-name suffix, so
  // it must be a valid identifier that is unique among the rows.
  const char* name;
  IntSetting id;
  int value;
  // Expected setter status: 1 when the value is taken or replaced by the setting's rule, kRefused
  // when the setter refuses it.
  int status;
  int stored;  // what the getter reads afterwards
};

// Each row runs on a fresh ConfigApi fixture. For a refused value, or one the rule throws away,
// the rows expect the setting's starting value: COMPRESSION_CHROM_FACTOR reads 32 both after -1
// (refused) and after 256 (status 1 but not kept).
class IntSetter : public ConfigApi, public ::testing::WithParamInterface<IntCase> {};

// Traced rows: DESIRED_LAST_PDU_SIZE 5 reads 6 and 17 reads 16. LOG_FILE_LINE_LENGTH 15 reads 16
// and 255 reads 254. WORK_BUFFER_SIZE 1000 reads the starting 28672, 1024 is kept and 30001 reads
// 30000. DEFLATE_COMPRESSION_LEVEL -2 and 10 both read -1. The plain timeouts keep any value, even
// -5.
TEST_P(IntSetter, AppliesItsRule) {
  const IntCase& c = GetParam();
  const int id = static_cast<int>(c.id);
  EXPECT_EQ(QV_Set_Int_Config_Value(id, c.value), c.status);
  // Preset to a value no row expects, so a getter that returns 1 without writing its output fails
  // the comparison.
  int stored = -12345;
  ASSERT_EQ(QV_Get_Int_Config_Value(id, &stored), 1);
  EXPECT_EQ(stored, c.stored);
}

// Status for a refused value. The rows use it for zero as well as for negatives
// (DESIRED_LAST_PDU_SIZE 0, NUMBER_OF_CAP_FILES 0, WORK_BUFFER_SIZE 0). The getter then reads the
// value held before, e.g. 8 for DESIRED_LAST_PDU_SIZE.
constexpr int kRefused = QV_MUST_BE_POSITIVE;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, IntSetter, ::testing::Values(
  IntCase{"ArtimAsGiven",        IntSetting::ARTIM_TIMEOUT, -5, 1, -5},
  IntCase{"AssocReplyAsGiven",   IntSetting::ASSOC_REPLY_TIMEOUT, 0, 1, 0},
  IntCase{"WriteTimeoutAsGiven", IntSetting::WRITE_TIMEOUT, 99, 1, 99},
  IntCase{"ChromNegative",       IntSetting::COMPRESSION_CHROM_FACTOR, -1, kRefused, 32},
  IntCase{"ChromAbove255",       IntSetting::COMPRESSION_CHROM_FACTOR, 256, 1, 32},
  IntCase{"Chrom255",            IntSetting::COMPRESSION_CHROM_FACTOR, 255, 1, 255},
  IntCase{"LumZero",             IntSetting::COMPRESSION_LUM_FACTOR, 0, 1, 0},
  IntCase{"LumNegative",         IntSetting::COMPRESSION_LUM_FACTOR, -7, kRefused, 32},
  IntCase{"LumAbove255",         IntSetting::COMPRESSION_LUM_FACTOR, 1000, 1, 32},
  IntCase{"QualityAbove10",      IntSetting::COMPRESSION_J2K_LOSSY_QUALITY, 11, 1, 1},
  IntCase{"QualityNegative",     IntSetting::COMPRESSION_J2K_LOSSY_QUALITY, -1, 1, 1},
  IntCase{"Quality10",           IntSetting::COMPRESSION_J2K_LOSSY_QUALITY, 10, 1, 10},
  IntCase{"RatioAbove400",       IntSetting::COMPRESSION_J2K_LOSSY_RATIO, 401, 1, 10},
  IntCase{"Ratio0",              IntSetting::COMPRESSION_J2K_LOSSY_RATIO, 0, 1, 0},
  IntCase{"ConnectAsGiven",      IntSetting::CONNECT_TIMEOUT, -1, 1, -1},
  IntCase{"InactivityAsGiven",   IntSetting::INACTIVITY_TIMEOUT, 3, 1, 3},
  IntCase{"ThreadsAsGiven",      IntSetting::PICTURA_NUMBER_OF_THREADS, 0, 1, 0},
  IntCase{"ReleaseAsGiven",      IntSetting::RELEASE_TIMEOUT, 7, 1, 7},
  IntCase{"DeflateBelow",        IntSetting::DEFLATE_COMPRESSION_LEVEL, -2, 1, -1},
  IntCase{"DeflateAbove",        IntSetting::DEFLATE_COMPRESSION_LEVEL, 10, 1, -1},
  IntCase{"Deflate9",            IntSetting::DEFLATE_COMPRESSION_LEVEL, 9, 1, 9},
  IntCase{"LastPduZero",         IntSetting::DESIRED_LAST_PDU_SIZE, 0, kRefused, 8},
  IntCase{"LastPdu17",           IntSetting::DESIRED_LAST_PDU_SIZE, 17, 1, 16},
  IntCase{"LastPdu5",            IntSetting::DESIRED_LAST_PDU_SIZE, 5, 1, 6},
  IntCase{"LastPdu16",           IntSetting::DESIRED_LAST_PDU_SIZE, 16, 1, 16},
  IntCase{"JpegSuffixBelow",     IntSetting::IGNORE_JPEG_BAD_SUFFIX, -2, 1, -1},
  IntCase{"JpegSuffix5",         IntSetting::IGNORE_JPEG_BAD_SUFFIX, 5, 1, 5},
  IntCase{"LineLengthBelow16",   IntSetting::LOG_FILE_LINE_LENGTH, 15, 1, 16},
  IntCase{"LineLengthAbove254",  IntSetting::LOG_FILE_LINE_LENGTH, 255, 1, 254},
  IntCase{"LineLength100",       IntSetting::LOG_FILE_LINE_LENGTH, 100, 1, 100},
  IntCase{"FileSizeBelow",       IntSetting::LOG_FILE_SIZE, 99, 1, 100},
  IntCase{"FileSizeAbove",       IntSetting::LOG_FILE_SIZE, 30721, 1, 30720},
  IntCase{"HistoryBelow",        IntSetting::NUM_HISTORICAL_LOG_FILES, 0, 1, 1},
  IntCase{"HistoryAbove",        IntSetting::NUM_HISTORICAL_LOG_FILES, 100, 1, 99},
  IntCase{"CapFilesZero",        IntSetting::NUMBER_OF_CAP_FILES, 0, kRefused, 1},
  IntCase{"CapFiles3",           IntSetting::NUMBER_OF_CAP_FILES, 3, 1, 3},
  IntCase{"ReceiveNegative",     IntSetting::TCPIP_RECEIVE_BUFFER_SIZE, -1, kRefused, 131400},
  IntCase{"ReceiveZero",         IntSetting::TCPIP_RECEIVE_BUFFER_SIZE, 0, 1, 0},
  IntCase{"SendNegative",        IntSetting::TCPIP_SEND_BUFFER_SIZE, -1, kRefused, 131400},
  IntCase{"WorkBuffer1000",      IntSetting::WORK_BUFFER_SIZE, 1000, 1, 28672},
  IntCase{"WorkBuffer30001",     IntSetting::WORK_BUFFER_SIZE, 30001, 1, 30000},
  IntCase{"WorkBuffer0",         IntSetting::WORK_BUFFER_SIZE, 0, kRefused, 28672},
  IntCase{"WorkBuffer1024",      IntSetting::WORK_BUFFER_SIZE, 1024, 1, 1024},
  IntCase{"FlateGrowZero",       IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE, 0, kRefused, 1024},
  IntCase{"FlateGrowOdd",        IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE, 3, 1, 3},
  IntCase{"LargeDataZero",       IntSetting::LARGE_DATA_SIZE, 0, kRefused, 200},
  IntCase{"SqDepthZero",         IntSetting::LIST_SQ_DEPTH_LIMIT, 0, kRefused, 0},
  IntCase{"SqDepth4",            IntSetting::LIST_SQ_DEPTH_LIMIT, 4, 1, 4},
  IntCase{"ValueLimitZero",      IntSetting::LIST_VALUE_LIMIT, 0, kRefused, 0},
  IntCase{"MemorySizeZero",      IntSetting::LOG_MEMORY_SIZE, 0, kRefused, 1},
  IntCase{"MemorySize500",       IntSetting::LOG_MEMORY_SIZE, 500, 1, 500},
  IntCase{"PendingZero",         IntSetting::MAX_PENDING_CONNECTIONS, 0, kRefused, 5},
  IntCase{"ObowNegative",        IntSetting::OBOW_BUFFER_SIZE, -1, kRefused, 4096},
  IntCase{"KeepAliveTimeZero",   IntSetting::TCPIP_KEEP_ALIVE_TIME, 0, kRefused, 7200},
  IntCase{"KeepAliveIntervalZero", IntSetting::TCPIP_KEEP_ALIVE_INTERVAL, 0, kRefused, 1},
  IntCase{"ListenPortZero",      IntSetting::TCPIP_LISTEN_PORT, 0, kRefused, 104},
  IntCase{"ListenPort11112",     IntSetting::TCPIP_LISTEN_PORT, 11112, 1, 11112}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConfigApi, LineLengthIsFixedOnceTheLogFileStarted) {
  // Routing INFO lines to a file and logging one line starts the log file. The collected lines are
  // cleared afterwards, so only what the setter logs remains.
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_FILE);
  QVlog(QV_LOG_INFO, "starts the file");
  callbackLines().clear();
  const int id = static_cast<int>(IntSetting::LOG_FILE_LINE_LENGTH);
  // The setter still returns 1. Yet the getter keeps reading 78, the length in force when the file
  // started, and one warning names the setting.
  EXPECT_EQ(QV_Set_Int_Config_Value(id, 100), 1);
  int stored = 0;
  QV_Get_Int_Config_Value(id, &stored);
  EXPECT_EQ(stored, 78);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"Log file already created, cannot set LOG_FILE_LINE_LENGTH."});
  // A new LOG_FILE means a new file: the length may change again.
  ASSERT_EQ(QV_Set_String_Config_Value(static_cast<int>(StringSetting::LOG_FILE),
                                       (folder_ + "/next.log").c_str()),
            1);
  // Once LOG_FILE names another file, the same value 100 is accepted and read back.
  EXPECT_EQ(QV_Set_Int_Config_Value(id, 100), 1);
  QV_Get_Int_Config_Value(id, &stored);
  EXPECT_EQ(stored, 100);
}

// ---- long settings ----

struct LongCase {
  const char* name;
  LongSetting id;
  // Same row layout as IntCase, with int32_t values to match the long getter's output type.
  int32_t value;
  int status;
  int32_t stored;
};

class LongSetter : public ConfigApi, public ::testing::WithParamInterface<LongCase> {};

// Traced rows: CAPTURE_FILE_SIZE 10 reads 32, -3 reads 0 and 3000000 reads 2097151. For
// PDU_MAXIMUM_LENGTH, 100 reads 4096 and odd values become even: 16383 goes up to 16384 but
// INT32_MAX goes down to INT32_MAX - 1. For PIXEL_BUFFER_SIZE, 1000 reads 131072 and 131073 reads
// 131074.
TEST_P(LongSetter, AppliesItsRule) {
  const LongCase& c = GetParam();
  const int id = static_cast<int>(c.id);
  EXPECT_EQ(QV_Set_Long_Config_Value(id, c.value), c.status);
  int32_t stored = -12345;
  ASSERT_EQ(QV_Get_Long_Config_Value(id, &stored), 1);
  EXPECT_EQ(stored, c.stored);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, LongSetter, ::testing::Values(
  LongCase{"MinDataZero",        LongSetting::CALLBACK_MIN_DATA_SIZE, 0, kRefused, 1},
  LongCase{"MinData5",           LongSetting::CALLBACK_MIN_DATA_SIZE, 5, 1, 5},
  LongCase{"CaptureSize10",      LongSetting::CAPTURE_FILE_SIZE, 10, 1, 32},
  LongCase{"CaptureSizeNegative", LongSetting::CAPTURE_FILE_SIZE, -3, 1, 0},
  LongCase{"CaptureSizeHuge",    LongSetting::CAPTURE_FILE_SIZE, 3000000, 1, 2097151},
  LongCase{"CaptureSize100",     LongSetting::CAPTURE_FILE_SIZE, 100, 1, 100},
  LongCase{"PduZero",            LongSetting::PDU_MAXIMUM_LENGTH, 0, kRefused, 64234},
  LongCase{"PduSmall",           LongSetting::PDU_MAXIMUM_LENGTH, 100, 1, 4096},
  LongCase{"PduOdd",             LongSetting::PDU_MAXIMUM_LENGTH, 16383, 1, 16384},
  LongCase{"PduLargestOdd",      LongSetting::PDU_MAXIMUM_LENGTH, INT32_MAX, 1, INT32_MAX - 1},
  LongCase{"PixelZero",          LongSetting::PIXEL_BUFFER_SIZE, 0, kRefused, 131072},
  LongCase{"PixelSmall",         LongSetting::PIXEL_BUFFER_SIZE, 1000, 1, 131072},
  LongCase{"PixelOdd",           LongSetting::PIXEL_BUFFER_SIZE, 131073, 1, 131074},
  LongCase{"PixelEven",          LongSetting::PIXEL_BUFFER_SIZE, 200000, 1, 200000}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- capture notifications ----

struct CaptureCall {
  // "init" or "close": the callback that ran.
  std::string operation;
  void* userData;
  // Capture file size the init callback received, kept as uint32_t.
  uint32_t size;
  std::string file;
  int count;
  int rewrite;
};
// A function-local static, so the list exists on first use and lives across tests.
// CaptureSettings::SetUp clears it so each test sees only its own calls.
std::vector<CaptureCall>& captureCalls() {
  static std::vector<CaptureCall> calls;
  return calls;
}
// Init callback for the capture table. It records the user data, size, file name, file count and
// rewrite flag it was given, then returns 1.
int recordInit(void* userData, int32_t size, const char* file, int count, int rewrite) {
  captureCalls().push_back({"init", userData, static_cast<uint32_t>(size), file, count, rewrite});
  return 1;
}
// Close callback: records only the user data pointer and leaves the other fields empty.
int recordClose(void* userData) {
  captureCalls().push_back({"close", userData, 0, "", 0, 0});
  return 1;
}
// Its address is the user data in fakeCapture, so the tests can check that the library hands back
// the pointer from the table.
int userWord = 0;
// Callback table with user data, init and close filled in. The five remaining slots are null, and
// these tests expect only init and close calls.
CaptureCallbacks fakeCapture{&userWord, recordInit, recordClose, nullptr,
                             nullptr,   nullptr,    nullptr,     nullptr};

class CaptureSettings : public ConfigApi {
 protected:
  void SetUp() override {
    ConfigApi::SetUp();
    // Cleared so that calls kept in the static list from earlier tests do not count.
    captureCalls().clear();
  }
};

// With no table installed by this test, changing the file count, the file size and the rewrite
// flag each returns 1 and records nothing.
TEST_F(CaptureSettings, WithoutCallbacksNothingIsCalled) {
  EXPECT_EQ(QV_Set_Int_Config_Value(static_cast<int>(IntSetting::NUMBER_OF_CAP_FILES), 4), 1);
  EXPECT_EQ(QV_Set_Long_Config_Value(static_cast<int>(LongSetting::CAPTURE_FILE_SIZE), 64), 1);
  EXPECT_EQ(QV_Set_Bool_Config_Value(static_cast<int>(BoolSetting::REWRITE_CAPTURE_FILES), 0), 1);
  EXPECT_TRUE(captureCalls().empty());
}

TEST_F(CaptureSettings, ChangesReachTheCallbacks) {
  // Capture on: the network layer installs its table (stood in for here).
  const int captureId = static_cast<int>(BoolSetting::NETWORK_CAPTURE);
  // Any nonzero value turns capture on and is stored as 1, as the A5 check shows for 7.
  ASSERT_EQ(QV_Set_Bool_Config_Value(captureId, 7), 1);
  EXPECT_EQ(config_->A5[captureId], 1);
  // The table is installed only after capture is already on, so the repeated "on" below must not
  // call init.
  S.captureCallbacks = &fakeCapture;
  EXPECT_EQ(QV_Set_Bool_Config_Value(captureId, 1), 1);  // on already: nothing
  EXPECT_TRUE(captureCalls().empty());

  captureCalls().clear();
  const int countId = static_cast<int>(IntSetting::NUMBER_OF_CAP_FILES);
  // The first count change calls init with the record's current size (0), the capture file name
  // ./tarn.cap, the new count and rewrite flag 1. The repeated 3 makes no call.
  EXPECT_EQ(QV_Set_Int_Config_Value(countId, 3), 1);
  EXPECT_EQ(QV_Set_Int_Config_Value(countId, 3), 1);  // unchanged: no call
  const int sizeId = static_cast<int>(LongSetting::CAPTURE_FILE_SIZE);
  // 10 is stored as 32, so init gets size 32. The following 32 equals the stored value and makes
  // no call.
  EXPECT_EQ(QV_Set_Long_Config_Value(sizeId, 10), 1);
  EXPECT_EQ(QV_Set_Long_Config_Value(sizeId, 32), 1);  // equal to the current value
  const int rewriteId = static_cast<int>(BoolSetting::REWRITE_CAPTURE_FILES);
  // Turning rewrite off calls init once more, with rewrite 0, for three calls in all.
  EXPECT_EQ(QV_Set_Bool_Config_Value(rewriteId, 0), 1);
  EXPECT_EQ(QV_Set_Bool_Config_Value(rewriteId, 0), 1);  // unchanged
  ASSERT_EQ(captureCalls().size(), 3u);
  const CaptureCall expected[] = {{"init", &userWord, 0, "./tarn.cap", 3, 1},
                                  {"init", &userWord, 32, "./tarn.cap", 3, 1},
                                  {"init", &userWord, 32, "./tarn.cap", 3, 0}};
  // Fields are compared one by one with the row index streamed, so a failure names the call that
  // differs.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(captureCalls()[i].operation, expected[i].operation) << i;
    EXPECT_EQ(captureCalls()[i].userData, expected[i].userData) << i;
    EXPECT_EQ(captureCalls()[i].size, expected[i].size) << i;
    EXPECT_EQ(captureCalls()[i].file, expected[i].file) << i;
    EXPECT_EQ(captureCalls()[i].count, expected[i].count) << i;
    EXPECT_EQ(captureCalls()[i].rewrite, expected[i].rewrite) << i;
  }

  captureCalls().clear();
  // Turning capture off makes exactly one call, close, with the table's user data.
  EXPECT_EQ(QV_Set_Bool_Config_Value(captureId, 0), 1);
  ASSERT_EQ(captureCalls().size(), 1u);
  EXPECT_EQ(captureCalls()[0].operation, "close");
  EXPECT_EQ(captureCalls()[0].userData, &userWord);
}

// ---- booleans and log destinations ----

TEST_F(ConfigApi, BooleansAreStoredAsOneOrZero) {
  // For REMOVE_PADDING_CHARS, 5 is stored as 1 in the record's A5 slot and read back as 1, and 0
  // reads back as 0.
  const int id = static_cast<int>(BoolSetting::REMOVE_PADDING_CHARS);
  int value = -1;
  EXPECT_EQ(QV_Set_Bool_Config_Value(id, 5), 1);
  EXPECT_EQ(config_->A5[id], 1);
  EXPECT_EQ(QV_Get_Bool_Config_Value(id, &value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(QV_Set_Bool_Config_Value(id, 0), 1);
  EXPECT_EQ(QV_Get_Bool_Config_Value(id, &value), 1);
  EXPECT_EQ(value, 0);
  // Only exactly 1 reads as true (a compiled-in record may hold anything).
  config_->A5[id] = 2;
  EXPECT_EQ(QV_Get_Bool_Config_Value(id, &value), 1);
  EXPECT_EQ(value, 0);
}

TEST_F(ConfigApi, LogDestinations) {
  int bits = -1;
  // For class 0 the FILE bit stays set whatever is given: SCREEN reads back as SCREEN | FILE, and
  // OFF as OFF | FILE.
  EXPECT_EQ(QV_Set_Log_Destination(0, QV_LOG_TO_SCREEN), 1);
  EXPECT_EQ(QV_Get_Log_Destination(0, &bits), 1);
  EXPECT_EQ(bits, QV_LOG_TO_SCREEN | QV_LOG_TO_FILE);
  EXPECT_EQ(QV_Set_Log_Destination(0, QV_LOG_OFF), 1);
  EXPECT_EQ(QV_Get_Log_Destination(0, &bits), 1);
  EXPECT_EQ(bits, QV_LOG_OFF | QV_LOG_TO_FILE);
  // Other classes keep the given bits unchanged, even a value outside the named flags such as
  // 0x70.
  EXPECT_EQ(QV_Set_Log_Destination(5, 0x70), 1);  // stored as given
  EXPECT_EQ(QV_Get_Log_Destination(5, &bits), 1);
  EXPECT_EQ(bits, 0x70);
  // 11 is the last class id the setter takes; 12 and -1 are refused with
  // QV_INVALID_PARAMETER_NAME.
  EXPECT_EQ(QV_Set_Log_Destination(11, QV_LOG_TO_MEMORY), 1);
  EXPECT_EQ(config_->A4[11], QV_LOG_TO_MEMORY);
  EXPECT_EQ(QV_Set_Log_Destination(12, 1), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Set_Log_Destination(-1, 1), QV_INVALID_PARAMETER_NAME);
}

// ---- ids, NULL pointers and the library check ----

TEST_F(ConfigApi, IdsOutsideTheTablesAndNullPointers) {
  // Three getters share the int(int, int*) signature, so one table of function pointers and their
  // id counts runs the same checks on each.
  struct GetterCase {
    const char* name;
    int (*get)(int, int*);
    int count;
  };
  const GetterCase getters[] = {
      {"int", QV_Get_Int_Config_Value, qv::core::kIntSettingCount},
      {"bool", QV_Get_Bool_Config_Value, qv::core::kBoolSettingCount},
      {"log", QV_Get_Log_Destination, qv::core::kLogClassCount},
  };
  for (const GetterCase& g : getters) {
    int value = 99;
    // A null output pointer is refused, with id 0 valid, so the null check is what fails.
    EXPECT_EQ(g.get(0, nullptr), QV_NULL_POINTER_PARAMETER) << g.name;
    // An id equal to the count is the first one past the table. The getter refuses it and writes 0
    // to the output, which is preset to 99 so the zeroing shows.
    EXPECT_EQ(g.get(g.count, &value), QV_INVALID_PARAMETER_NAME) << g.name;
    EXPECT_EQ(value, 0) << g.name;
    // Reset to 99 so the -1 check proves its own zeroing.
    value = 99;
    EXPECT_EQ(g.get(-1, &value), QV_INVALID_PARAMETER_NAME) << g.name;
    EXPECT_EQ(value, 0) << g.name;
  }
  int32_t longValue = 99;
  // The long getter refuses id 4 and also zeroes its output.
  EXPECT_EQ(QV_Get_Long_Config_Value(0, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Long_Config_Value(4, &longValue), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(longValue, 0);
  // Each setter refuses these ids and -1 with QV_INVALID_PARAMETER_NAME: 31 for ints, 4 for longs,
  // 86 for booleans and 90 for strings.
  EXPECT_EQ(QV_Set_Int_Config_Value(31, 1), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Set_Int_Config_Value(-1, 1), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Set_Long_Config_Value(4, 1), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Set_Bool_Config_Value(86, 1), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Set_String_Config_Value(90, "x"), QV_INVALID_PARAMETER_NAME);
  // A null text or a null output buffer is refused with QV_NULL_POINTER_PARAMETER.
  EXPECT_EQ(QV_Set_String_Config_Value(0, nullptr), QV_NULL_POINTER_PARAMETER);
  char buffer[8];
  EXPECT_EQ(QV_Get_String_Config_Value(90, sizeof(buffer), buffer), QV_INVALID_PARAMETER_NAME);
  EXPECT_EQ(QV_Get_String_Config_Value(0, sizeof(buffer), nullptr), QV_NULL_POINTER_PARAMETER);
}

TEST_F(ConfigApi, EverythingNeedsTheLibrary) {
  // Marks the library as not started. Every setter and getter then returns
  // QV_LIBRARY_NOT_INITIALIZED, even the string setter given a null text, so the started check
  // comes before the argument checks.
  qv::core::setLibraryStarted(false);
  int value = 0;
  int32_t longValue = 0;
  char buffer[8];
  EXPECT_EQ(QV_Set_Int_Config_Value(0, 1), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Set_Long_Config_Value(0, 1), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Set_Bool_Config_Value(0, 1), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Set_String_Config_Value(0, nullptr), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Set_Log_Destination(0, 1), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Int_Config_Value(0, &value), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Long_Config_Value(0, &longValue), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Bool_Config_Value(0, &value), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Log_Destination(0, &value), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_String_Config_Value(0, sizeof(buffer), buffer), QV_LIBRARY_NOT_INITIALIZED);
  // Restored for the fixture's tear-down. EXPECT failures do not abort, so this line is reached
  // even when a check above fails.
  qv::core::setLibraryStarted(true);
}

// ---- string settings ----

struct StringCase {
  const char* name;
  StringSetting id;
  // Text given to the setter, which must return 1 for every row even when it replaces the value.
  const char* value;
  // Text the getter reads back afterwards.
  const char* stored;
  // Exact warning lines in order; an empty list means the setter logs nothing.
  std::vector<std::string> warnings;
};

// The rows show which checks ignore case. DICTIONARY_ACCESS and LARGE_DATA_STORE accept "file",
// "Memory" and "F". COMPRESSION_RGB_TRANSFORM_FORMAT, IP_TYPE and UNKNOWN_VR_CODE replace
// lower-case words with their default and warn. NULL_TYPE3_VALIDATION falls back to ERR silently,
// and IMPLEMENTATION_VERSION is cut to 16 characters.
class StringSetter : public ConfigApi, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringSetter, AppliesItsRule) {
  const StringCase& c = GetParam();
  EXPECT_EQ(QV_Set_String_Config_Value(static_cast<int>(c.id), c.value), 1);
  EXPECT_EQ(getString(c.id), c.stored);
  EXPECT_EQ(warnings(), c.warnings);
}

// Appended after "The <name>" for settings read only at start. The setter still stores the text
// and the rows read it back, but it logs this line.
const char* const kReadOnlyNote =
    " setting is checked only at initialization time (it is effectively read-only: any value set "
    "at run-time will be ignored).";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, StringSetter, ::testing::Values(
  StringCase{"RgbFull", StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL", "YBR_FULL", {}},
  StringCase{"RgbOther", StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT, "ybr_full", "YBR_FULL_422",
             {"Invalid COMPRESSION_RGB_TRANSFORM_FORMAT value: ybr_full.",
              "Defaulting to color transform format of YBR_FULL_422."}},
  StringCase{"DictionaryFile", StringSetting::DICTIONARY_ACCESS, "file", "FILE", {}},
  StringCase{"DictionaryMem", StringSetting::DICTIONARY_ACCESS, "Memory", "MEM", {}},
  StringCase{"DictionaryOther", StringSetting::DICTIONARY_ACCESS, "disk", "MEM",
             {"Invalid DICTIONARY_ACCESS value: disk",
              "Defaulting to reading Data Dictionary from MEMory."}},
  StringCase{"VersionLong", StringSetting::IMPLEMENTATION_VERSION, "ABCDEFGHIJKLMNOPQR",
             "ABCDEFGHIJKLMNOP", {"IMPLEMENTATION_VERSION too long. Truncated to ABCDEFGHIJKLMNOP."}},
  StringCase{"VersionShort", StringSetting::IMPLEMENTATION_VERSION, "QV3ADV64_1_0", "QV3ADV64_1_0", {}},
  StringCase{"IpV6", StringSetting::IP_TYPE, "IPV6", "IPV6", {}},
  StringCase{"IpLowerCase", StringSetting::IP_TYPE, "ipv4", "AVAILABLE",
             {"Invalid IP_TYPE value: ipv4, must be AVAILABLE, IPV4, or IPV6",
              "Defaulting to value of AVAILABLE"}},
  StringCase{"LargeDataFile", StringSetting::LARGE_DATA_STORE, "F", "FILE", {}},
  StringCase{"LargeDataOther", StringSetting::LARGE_DATA_STORE, "x", "MEM",
             {"Invalid LARGE_DATA_STORE value: x", "Defaulting to storing large data in MEMory"}},
  StringCase{"NullType3Info", StringSetting::NULL_TYPE3_VALIDATION, "info", "INFO", {}},
  StringCase{"NullType3Warn", StringSetting::NULL_TYPE3_VALIDATION, "Warn", "WARN", {}},
  StringCase{"NullType3Other", StringSetting::NULL_TYPE3_VALIDATION, "none", "ERR", {}},
  StringCase{"UnknownVrOB", StringSetting::UNKNOWN_VR_CODE, "OB", "OB", {}},
  StringCase{"UnknownVrOther", StringSetting::UNKNOWN_VR_CODE, "ob", "UN",
             {"Invalid UNKNOWN_VR_CODE value: ob, must be UN or OB.", "Defaulting to value of UN."}},
  StringCase{"DictionaryPath", StringSetting::DICTIONARY_FILE, "x.dct", "x.dct",
             {std::string("The DICTIONARY_FILE") + kReadOnlyNote}},
  StringCase{"Profile", StringSetting::QUORRA_3_PROFILE, "p.pro", "p.pro",
             {std::string("The QUORRA_3_PROFILE") + kReadOnlyNote}},
  StringCase{"Services", StringSetting::QUORRA_3_SERVICES, "s.srv", "s.srv",
             {std::string("The QUORRA_3_SERVICES") + kReadOnlyNote}},
  StringCase{"Applications", StringSetting::QUORRA_3_APPLICATIONS, "a.app", "a.app",
             {std::string("The QUORRA_3_APPLICATIONS") + kReadOnlyNote}},
  StringCase{"EmptyWord", StringSetting::ACCEPT_LIST_OF_APPLICATION_TITLES, "N/A", "", {}},
  StringCase{"PathSetting", StringSetting::TEMP_FILE_DIRECTORY, "/var/tmp", "/var/tmp", {}},
  StringCase{"PlainText", StringSetting::INITIATOR_NAME, "ME", "ME", {}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConfigApi, ReplacingTextsKeepsOwnershipRight) {
  // An owned text replaced by an empty word must not leave the flag set on
  // the shared empty text (a later replacement would free it).
  const int id = static_cast<int>(StringSetting::RECEIVER_NAME);
  // A text the setter copies is marked owned in the record's A2 slot.
  ASSERT_EQ(QV_Set_String_Config_Value(id, "first"), 1);
  EXPECT_EQ(config_->A2[id], ZUV_TRUE);
  // "none" stores the empty text, which is not owned, so the flag goes back to ZUV_FALSE; "<NONE>"
  // and then "second" follow on that unowned text.
  ASSERT_EQ(QV_Set_String_Config_Value(id, "none"), 1);
  EXPECT_EQ(config_->A2[id], ZUV_FALSE);
  ASSERT_EQ(QV_Set_String_Config_Value(id, "<NONE>"), 1);
  ASSERT_EQ(QV_Set_String_Config_Value(id, "second"), 1);
  EXPECT_EQ(config_->A2[id], ZUV_TRUE);
  EXPECT_EQ(getString(StringSetting::RECEIVER_NAME), "second");
  // Ids without a key are plain storage.
  ASSERT_EQ(QV_Set_String_Config_Value(46, "spare"), 1);
  char buffer[8];
  ASSERT_EQ(QV_Get_String_Config_Value(46, sizeof(buffer), buffer), 1);
  EXPECT_STREQ(buffer, "spare");
}

TEST_F(ConfigApi, IdsWithoutAKeyReadAsEmptyBeforeAnySet) {
  // Ids 46 and 58 to 75, each checked below to have no key in kStringSettings.
  std::vector<int> ids = {46};
  for (int id = 58; id <= 75; ++id) ids.push_back(id);
  // A second record built only by QVI_SetConfigDefaults, to show that the empty texts come from
  // the defaults and not from anything the fixture set.
  ConfigStructure* fresh = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  ASSERT_NE(fresh, nullptr);
  QVI_SetConfigDefaults(fresh);
  for (int id : ids) {
    ASSERT_EQ(qv::core::kStringSettings[id].key, nullptr) << id;
    // The record holds a text of its own, not NULL, from the defaults on.
    for (const ConfigStructure* record : {config_, fresh}) {
      ASSERT_NE(record->A1[id], nullptr) << id;
      EXPECT_STREQ(record->A1[id], "") << id;
    }
    // Prefilled with 'x', so the check proves the getter wrote an empty text rather than leaving
    // the buffer alone.
    char buffer[4] = {'x', 'x', 'x', '\0'};
    ASSERT_EQ(QV_Get_String_Config_Value(id, sizeof(buffer), buffer), 1) << id;
    EXPECT_STREQ(buffer, "") << id;
  }
}

TEST_F(ConfigApi, TagFilterIsParsedBeforeItIsStored) {
  // The parse failure below is logged as an error. ERROR_MESSAGE lines therefore go to memory too,
  // and the failure's line shows up in warnings().
  setDestination(LogClass::ERROR_MESSAGE, QV_LOG_TO_MEMORY);
  const int id = static_cast<int>(StringSetting::DECODER_TAG_FILTER);
  // Three comma-separated entries give three filters, and the text is stored exactly as given.
  EXPECT_EQ(QV_Set_String_Config_Value(id, "CREATOR A[00091001],G0019,PRIVATE"), 1);
  EXPECT_EQ(getString(StringSetting::DECODER_TAG_FILTER), "CREATOR A[00091001],G0019,PRIVATE");
  ASSERT_NE(S.tagFilterList, nullptr);
  EXPECT_EQ(S.tagFilterList->count, 3);
  callbackLines().clear();
  // A bad filter returns QV_CANNOT_COMPLY and leaves the text stored by the previous call in
  // place.
  EXPECT_EQ(QV_Set_String_Config_Value(id, "CREATOR[0009"), QV_CANNOT_COMPLY);
  EXPECT_EQ(getString(StringSetting::DECODER_TAG_FILTER), "CREATOR A[00091001],G0019,PRIVATE");
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Invalid format for param: DECODER_TAG_FILTER = CREATOR[0009"});
}

TEST_F(ConfigApi, StringGetterBufferSizes) {
  const int profile = static_cast<int>(StringSetting::QUORRA_3_PROFILE);
  // Stored directly with the internal setter, so no read-only warning is logged. "conf/quorra.pro"
  // has 15 characters and needs 16 bytes with its terminator.
  ASSERT_EQ(QVI_SetStringParameter(config_, profile, "conf/quorra.pro"), 1);
  char buffer[32];
  std::memset(buffer, 'z', sizeof(buffer));
  // One byte short gives QV_BUFFER_TOO_SMALL, and the buffer is left untouched.
  EXPECT_EQ(QV_Get_String_Config_Value(profile, 15, buffer), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], 'z');  // left as it was
  EXPECT_EQ(QV_Get_String_Config_Value(profile, 16, buffer), 1);
  EXPECT_STREQ(buffer, "conf/quorra.pro");
  // A negative size is refused the same way.
  EXPECT_EQ(QV_Get_String_Config_Value(profile, -1, buffer), QV_BUFFER_TOO_SMALL);

  // Unset (NULL) and empty settings read as the empty text.
  const int applications = static_cast<int>(StringSetting::QUORRA_3_APPLICATIONS);
  // A setting that was never set reads as "" and fits a 1-byte buffer. A size of 0 cannot hold
  // even the terminator.
  EXPECT_EQ(QV_Get_String_Config_Value(applications, 1, buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(QV_Get_String_Config_Value(applications, 0, buffer), QV_BUFFER_TOO_SMALL);
  const int empty = static_cast<int>(StringSetting::IMPLICIT_BIG_ENDIAN_SYNTAX);
  EXPECT_EQ(QV_Get_String_Config_Value(empty, 1, buffer), 1);
  EXPECT_STREQ(buffer, "");

  // Wide path characters above 127 come out as '?'.
  ASSERT_EQ(QVI_SetWideStringParameter(config_, profile, L"caf\u00e9/\u4e2d.pro"), 1);
  EXPECT_EQ(QV_Get_String_Config_Value(profile, sizeof(buffer), buffer), 1);
  EXPECT_STREQ(buffer, "caf?/?.pro");
}

TEST_F(ConfigApi, DestinationText) {
  struct TextCase {
    int bits;
    const char* text;
  };
  // Names come out in the order Off, File, Mem, Screen, joined by ", ". 15 gives all four, 9 gives
  // "Off, File" and 0 gives an empty text.
  const TextCase cases[] = {
      {0, ""},         {8, "Off"}, {1, "File"}, {15, "Off, File, Mem, Screen"}, {6, "Mem, Screen"},
      {9, "Off, File"}};
  for (const TextCase& c : cases) EXPECT_STREQ(QVI_LogDestinationText(c.bits), c.text) << c.bits;
}

}  // namespace
