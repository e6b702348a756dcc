// The log line: layout, routing by level, callbacks, the 512-character cut,
// the prefix, and the cutting of lines into screen and file pieces.
#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "log_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;
using qv::test::callbackLines;

class LogLine : public qv::test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Both callbacks feed the shared collector, which the fixture clears before each test.
    QV_Register_MemoryLog_Function(qv::test::collectSimple);
    QV_Register_Enhanced_MemoryLog_Function(qv::test::collectEnhanced);
  }
};

TEST_F(LogLine, ExampleLineByteForByte) {
  QV_Set_Log_Prefix("P1");
  EXPECT_EQ(QVlog_Function("F", QV_LOG_ERROR, "%s", "x"), 0);
  ASSERT_EQ(callbackLines().simple.size(), 1u);
  // The prefix stands right before "(1234)", and the function name gets its own " | " field
  // between the level and the text.
  EXPECT_EQ(callbackLines().simple[0].second, "P1(1234) 12-31 23:59:58.07 QV3|  E | F | x");
  // Category 1 for errors; the route table below lists the other categories.
  EXPECT_EQ(callbackLines().simple[0].first, 1);

  ASSERT_EQ(callbackLines().enhanced.size(), 1u);
  const EnhancedLogRecord& record = callbackLines().enhanced[0];
  EXPECT_EQ(record.levelIndex, 1);
  EXPECT_EQ(record.hour, 23);
  EXPECT_EQ(record.minute, 59);
  EXPECT_EQ(record.second, 58);
  EXPECT_EQ(record.hundredths, 7);
  EXPECT_EQ(record.day, 31);
  EXPECT_EQ(record.month, 11);
  // Year 124 and month 11 are the pinned struct tm fields handed through unchanged.
  EXPECT_EQ(record.year, 124);
  EXPECT_EQ(callbackLines().enhancedMessages[0], "x");
  EXPECT_EQ(callbackLines().enhancedFunctions[0], "F");

  // The error line reached the file although ERROR_MESSAGE is Off.
  const auto lines = fileLines(logPath_, 78);
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = "P1(1234) 12-31 23:59:58.07 QV3|  E | F | x";
  EXPECT_EQ(lines[0], line + std::string(78 - line.size(), ' '));
}

TEST_F(LogLine, EnhancedRecordTexts) {
  // Texts that the record passes by pointer, checked inside the call.
  static std::string seen;
  QV_Register_Enhanced_MemoryLog_Function([](const EnhancedLogRecord* r) {
    seen = std::string(r->levelText) + "|" + r->prefix + "|" + r->thread + "|" + r->timeText + "|" +
           r->functionName + "|" + r->message;
  });
  QV_Set_Log_Prefix("AB");
  setDestination(LogClass::T4_MESSAGE, QV_LOG_TO_MEMORY);
  QVlog(QV_LOG_T4, "value %d", 42);
  // The time text has no hundredths, and functionName is empty for QVlog.
  EXPECT_EQ(seen, "T4|AB|1234|12-31 23:59:58||value 42");
}

TEST_F(LogLine, NothingBeforeTheConfigurationIsInForce) {
  qv::core::setConfigurationInForce(false);
  EXPECT_EQ(QVlog(QV_LOG_ERROR, "too early"), 7);
  // The entry point with no function name gives the same status 7.
  EXPECT_EQ(QVI_LogLine(nullptr, QV_LOG_ERROR, "too early", 0), 7);
  EXPECT_FALSE(qv::core::logLevelActive(QV_LOG_ERROR));
  qv::core::setConfigurationInForce(true);
  EXPECT_TRUE(callbackLines().simple.empty());
  EXPECT_TRUE(callbackLines().enhanced.empty());
  // Not even the log file is created for a line refused this way.
  EXPECT_FALSE(qv::test::exists(logPath_));
}

TEST_F(LogLine, NoFormatIsRefused) {
  // Status 4 for a null format, from both entry points.
  EXPECT_EQ(QVlog(QV_LOG_ERROR, nullptr), 4);
  EXPECT_EQ(QVlog_Function("F", QV_LOG_ERROR, nullptr), 4);
  EXPECT_TRUE(callbackLines().simple.empty());
}

struct RouteCase {
  const char* name;
  int level;
  LogClass logClass;  // whose destination is set
  int destination;
  bool callbacks;  // both callbacks called
  bool file;
  bool memory;
  bool screen;
  const char* letter;  // in the line, "" when nothing is written
  // Category given to the simple callback; enhancedIndex is the levelIndex of the enhanced record.
  int category;
  int enhancedIndex;
};

// The table expects QV_LOG_OFF to beat the file bit, errors to reach file and callbacks even when
// Off, callbacks to run with no destination, bits above the level to be ignored, levels 0 and 3 to
// become U, and QV_LOG_NEVER to write nothing.
class LogRoute : public LogLine, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(LogRoute, ReachesTheConfiguredDestinations) {
  const RouteCase& c = GetParam();
  setDestination(c.logClass, c.destination);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(QVI_LogLine(nullptr, c.level, "routed", 0), 0);
  const std::string screen = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(!callbackLines().simple.empty(), c.callbacks);
  EXPECT_EQ(!callbackLines().enhanced.empty(), c.callbacks);
  if (c.callbacks) {
    // One-letter levels are right-aligned in two columns ("  E | "), while two-letter ones such as
    // T3 fill them (" T3 | ").
    const std::string expected = std::string("(1234) 12-31 23:59:58.07 QV3| ") +
                                 (std::strlen(c.letter) == 1 ? " " : "") + c.letter + " | routed";
    EXPECT_EQ(callbackLines().simple[0].second, expected);
    EXPECT_EQ(callbackLines().simple[0].first, c.category);
    EXPECT_EQ(callbackLines().enhanced[0].levelIndex, c.enhancedIndex);
  }
  EXPECT_EQ(qv::test::exists(logPath_) && !fileLines(logPath_, 78).empty(), c.file);
  EXPECT_EQ(screen.find("routed") != std::string::npos, c.screen);
  // Any status other than normal completion, such as an empty ring, means nothing reached memory.
  const int memoryStatus = QV_MemoryLog_To_Function(0, [](const char*, int, int) { return 1; });
  EXPECT_EQ(memoryStatus == QV_NORMAL_COMPLETION, c.memory);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Levels, LogRoute, ::testing::Values(
  //        name             level          class                     destination                       cb     file   memory screen letter cat idx
  RouteCase{"TraceOff",      QV_LOG_T3,     LogClass::T3_MESSAGE,     QV_LOG_OFF,                       false, false, false, false, "",   0, 0},
  RouteCase{"TraceOffAndFile", QV_LOG_T3,   LogClass::T3_MESSAGE,     QV_LOG_OFF | QV_LOG_TO_FILE,      false, false, false, false, "",   0, 0},
  RouteCase{"TraceToFile",   QV_LOG_T3,     LogClass::T3_MESSAGE,     QV_LOG_TO_FILE,                   true,  true,  false, false, "T3", 4, 7},
  RouteCase{"ErrorOff",      QV_LOG_ERROR,  LogClass::ERROR_MESSAGE,  QV_LOG_OFF,                       true,  true,  false, false, "E",  1, 1},
  RouteCase{"ErrorToMemory", QV_LOG_ERROR,  LogClass::ERROR_MESSAGE,  QV_LOG_TO_MEMORY,                 true,  true,  true,  false, "E",  1, 1},
  RouteCase{"WarningMemory", QV_LOG_WARNING, LogClass::WARNING_MESSAGE, QV_LOG_TO_MEMORY,               true,  false, true,  false, "W",  2, 2},
  RouteCase{"InfoScreen",    QV_LOG_INFO,   LogClass::INFO_MESSAGE,   QV_LOG_TO_SCREEN,                 true,  false, false, true,  "I",  3, 3},
  RouteCase{"InfoNowhere",   QV_LOG_INFO,   LogClass::INFO_MESSAGE,   0,                                true,  false, false, false, "I",  3, 3},
  RouteCase{"T1",            QV_LOG_T1,     LogClass::T1_MESSAGE,     QV_LOG_TO_MEMORY,                 true,  false, true,  false, "T1", 4, 5},
  RouteCase{"T9HighBits",    0x10000 | QV_LOG_T9, LogClass::T9_MESSAGE, QV_LOG_TO_FILE | QV_LOG_TO_MEMORY, true, true, true, false, "T9", 4, 13},
  RouteCase{"NoSingleBitIsU", 3,            LogClass::ERROR_MESSAGE,  QV_LOG_OFF | QV_LOG_TO_SCREEN,    true,  true,  false, true,  "U",  4, 14},
  RouteCase{"ZeroIsU",       0,             LogClass::ERROR_MESSAGE,  QV_LOG_TO_MEMORY,                 true,  true,  true,  false, "U",  4, 14},
  RouteCase{"Never",         QV_LOG_NEVER,  LogClass::ERROR_MESSAGE,  QV_LOG_TO_MEMORY | QV_LOG_TO_SCREEN, false, false, false, false, "", 0, 0}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LogLine, OffLevelsAreInactiveExceptErrors) {
  setDestination(LogClass::T2_MESSAGE, QV_LOG_OFF);
  setDestination(LogClass::ERROR_MESSAGE, QV_LOG_OFF);
  setDestination(LogClass::T5_MESSAGE, QV_LOG_TO_SCREEN);
  EXPECT_FALSE(qv::core::logLevelActive(QV_LOG_T2));
  EXPECT_TRUE(qv::core::logLevelActive(QV_LOG_ERROR));
  // Level 3 has two bits set and is still active, as in the U rows of the route table.
  EXPECT_TRUE(qv::core::logLevelActive(3));
  EXPECT_TRUE(qv::core::logLevelActive(QV_LOG_T5));
  EXPECT_FALSE(qv::core::logLevelActive(QV_LOG_NEVER));
}

TEST_F(LogLine, LongTextsAreCutAfterAWarning) {
  setDestination(LogClass::WARNING_MESSAGE, QV_LOG_TO_MEMORY);
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
  const std::string text(600, 'a');
  QVlog(QV_LOG_INFO, "%s", text.c_str());
  ASSERT_EQ(callbackLines().enhancedMessages.size(), 2u);
  // The warning comes first, at level index 2, named after the entry point QVlog.
  EXPECT_EQ(callbackLines().enhancedMessages[0], "NEXT LOG MESSAGE WAS TRUNCATED");
  EXPECT_EQ(callbackLines().enhancedFunctions[0], "QVlog");
  EXPECT_EQ(callbackLines().enhanced[0].levelIndex, 2);
  // Of 600 characters 511 remain, while a text of exactly 512 below passes uncut.
  EXPECT_EQ(callbackLines().enhancedMessages[1], std::string(511, 'a'));

  callbackLines().clear();
  QVlog_Function("Caller", QV_LOG_INFO, "%s", text.c_str());
  ASSERT_EQ(callbackLines().enhancedMessages.size(), 2u);
  // The warning names the entry point, while the cut line keeps the caller's name.
  EXPECT_EQ(callbackLines().enhancedFunctions[0], "QVlog_Function");
  EXPECT_EQ(callbackLines().enhancedFunctions[1], "Caller");

  callbackLines().clear();
  QVlog(QV_LOG_INFO, "%s", std::string(512, 'b').c_str());
  ASSERT_EQ(callbackLines().enhancedMessages.size(), 1u);
  EXPECT_EQ(callbackLines().enhancedMessages[0], std::string(512, 'b'));
}

TEST_F(LogLine, OffLevelsAreNotFormattedNorWarnedAbout) {
  setDestination(LogClass::WARNING_MESSAGE, QV_LOG_TO_MEMORY);
  // T7 is not set here, so the level check refuses the line before any formatting or truncation
  // warning.
  QVlog(QV_LOG_T7, "%s", std::string(600, 'a').c_str());
  EXPECT_TRUE(callbackLines().simple.empty());
}

TEST_F(LogLine, NonPrintableCharactersAreDroppedExceptInContinuations) {
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
  QVlog(QV_LOG_INFO,
        "a\tb\x01"
        "c\x7F#d\n");
  QV_Set_Log_Prefix("P");
  QVI_LogContinuation(QV_LOG_INFO, "  more\tstuff");
  ASSERT_EQ(callbackLines().simple.size(), 2u);
  EXPECT_EQ(callbackLines().simple[0].second, "(1234) 12-31 23:59:58.07 QV3|  I | abc#d");
  // A continuation carries the prefix and thread but no time or level, and keeps its tab.
  EXPECT_EQ(callbackLines().simple[1].second, "P(1234)    more\tstuff");
}

TEST_F(LogLine, Prefix) {
  struct PrefixCase {
    const char* given;
    const char* line;
  };
  // Leading whitespace is trimmed, the prefix is cut to 10 characters, a trailing blank is kept,
  // and empty or null gives no prefix.
  const PrefixCase cases[] = {
      {"   ABCDEFGHIJKLMN", "ABCDEFGHIJ(1234) "},
      {"\t\r\n x", "x(1234) "},
      {"", "(1234) "},
      {nullptr, "(1234) "},
      {"P1 ", "P1 (1234) "},
  };
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
  for (const PrefixCase& c : cases) {
    callbackLines().clear();
    QV_Set_Log_Prefix(c.given);
    QVlog(QV_LOG_INFO, "t");
    ASSERT_EQ(callbackLines().simple.size(), 1u);
    EXPECT_EQ(callbackLines().simple[0].second.rfind(c.line, 0), 0u)
        << (c.given ? c.given : "NULL") << " -> " << callbackLines().simple[0].second;
  }
}

TEST_F(LogLine, PrefixWorksBeforeStartUpAndSurvivesIt) {
  qv::core::setLibraryStarted(false);
  qv::core::setConfigurationInForce(false);
  // The prefix is set while the library is marked neither started nor in force, and it must still
  // be used afterwards.
  QV_Set_Log_Prefix("early");
  qv::core::setLibraryStarted(true);
  qv::core::setConfigurationInForce(true);
  QV_Register_MemoryLog_Function(qv::test::collectSimple);
  QVlog(QV_LOG_ERROR, "t");
  ASSERT_EQ(callbackLines().simple.size(), 1u);
  EXPECT_EQ(callbackLines().simple[0].second.rfind("early(1234) ", 0), 0u);
}

TEST_F(LogLine, RegistrationNeedsTheLibrary) {
  EXPECT_EQ(QV_Register_MemoryLog_Function(nullptr), nullptr);
  qv::core::setLibraryStarted(false);
  EXPECT_EQ(QV_Register_MemoryLog_Function(qv::test::collectSimple), nullptr);
  EXPECT_EQ(QV_Register_Enhanced_MemoryLog_Function(nullptr), qv::test::collectEnhanced);
  qv::core::setLibraryStarted(true);
  EXPECT_EQ(QV_Register_Enhanced_MemoryLog_Function(nullptr), nullptr);
  QVlog(QV_LOG_ERROR, "t");
  // The line logged at the end reaches neither callback.
  EXPECT_TRUE(callbackLines().simple.empty());
  EXPECT_TRUE(callbackLines().enhanced.empty());
}

TEST_F(LogLine, SettingsAreClampedByTheFirstLine) {
  intSetting(IntSetting::LOG_FILE_SIZE) = 50;
  intSetting(IntSetting::LOG_FILE_LINE_LENGTH) = 600;
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_MEMORY);
  QVlog(QV_LOG_INFO, "t");
  EXPECT_EQ(intSetting(IntSetting::LOG_FILE_SIZE), 100);
  EXPECT_EQ(intSetting(IntSetting::LOG_FILE_LINE_LENGTH), 510);
  // LOG_FILE_SIZE only once per start; the line length on every line.
  intSetting(IntSetting::LOG_FILE_SIZE) = 40000;
  intSetting(IntSetting::LOG_FILE_LINE_LENGTH) = 3;
  QVlog(QV_LOG_INFO, "t");
  EXPECT_EQ(intSetting(IntSetting::LOG_FILE_SIZE), 40000);
  // The line length 3 is raised to 16, while the size 40000 is left alone.
  EXPECT_EQ(intSetting(IntSetting::LOG_FILE_LINE_LENGTH), 16);
}

// ---- cutting ----

struct CutCase {
  const char* name;
  std::string line;
  int width;
  std::vector<std::string> pieces;  // text of each piece, without the 15 blanks
};

class LogCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LogCut, Pieces) {
  const CutCase& c = GetParam();
  // More slots than any case needs; the width-16 case with 18 characters uses 4.
  std::vector<qv::core::LogPiece> pieces(c.line.size() + 2);
  const int count =
      qv::core::cutLogLine(c.line.c_str(), c.width, pieces.data(), static_cast<int>(pieces.size()));
  ASSERT_EQ(count, static_cast<int>(c.pieces.size()));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(c.line.substr(pieces[i].offset, pieces[i].length), c.pieces[i]) << "piece " << i;
    // Only the first piece has continued false.
    EXPECT_EQ(pieces[i].continued, i > 0);
  }
}

// Case texts are built from repeated characters so the expected piece lengths can be read off the
// table.
std::string repeat(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, LogCut, ::testing::Values(
  CutCase{"Fits", "short line", 78, {"short line"}},
  CutCase{"Empty", "", 78, {""}},
  CutCase{"JustFits", repeat('a', 77), 78, {repeat('a', 77)}},
  CutCase{"OneTooMany", repeat('a', 78), 78, {repeat('a', 77), "a"}},
  CutCase{"NoBlanks200", repeat('x', 200), 78, {repeat('x', 77), repeat('x', 62), repeat('x', 61)}},
  CutCase{"CutAtLastBlank", repeat('a', 70) + " " + repeat('b', 20), 78,
          {repeat('a', 70), repeat('b', 20)}},
  CutCase{"BlanksAfterCutSkipped", repeat('a', 70) + "    " + repeat('b', 20), 78,
          {repeat('a', 70) + "   ", repeat('b', 20)}},
  CutCase{"BlankAtIndexOneIgnored", "a " + repeat('b', 90), 78,
          {"a " + repeat('b', 75), repeat('b', 15)}},
  CutCase{"BlankAtIndexTwoCuts", "ab " + repeat('c', 90), 78, {"ab", repeat('c', 62), repeat('c', 28)}},
  CutCase{"FollowingPieceCutsAtBlank", repeat('a', 77) + repeat('b', 40) + " " + repeat('c', 40), 78,
          {repeat('a', 77), repeat('b', 40), repeat('c', 40)}},
  CutCase{"FollowingPieceMayCutAfterOneCharacter",
          repeat('a', 77) + "b " + repeat('c', 70), 78,
          {repeat('a', 77), "b", repeat('c', 62), repeat('c', 8)}},
  CutCase{"Width16MovesOn", repeat('z', 18), 16, {repeat('z', 15), "z", "z", "z"}},
  CutCase{"WidthBelow16IsClamped", repeat('z', 18), 5, {repeat('z', 15), "z", "z", "z"}},
  CutCase{"NegativeWidthIsClamped", repeat('z', 17), -3, {repeat('z', 15), "z", "z"}},
  CutCase{"WidthAbove510IsClamped", repeat('w', 600), 2000, {repeat('w', 509), repeat('w', 91)}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LogLine, ScreenShowsThePieces) {
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_SCREEN);
  // Width 40 gives a first piece of at most 39 characters and later pieces of 40 - 16 = 24.
  intSetting(IntSetting::LOG_FILE_LINE_LENGTH) = 40;
  ::testing::internal::CaptureStdout();
  QVlog(QV_LOG_INFO, "%s", repeat('q', 30).c_str());
  const std::string screen = ::testing::internal::GetCapturedStdout();
  // The first piece ends at the last blank of its 39 characters; the text
  // follows in pieces of 24 after 15 blanks.
  EXPECT_EQ(screen, "(1234) 12-31 23:59:58.07 QV3|  I |\n" + repeat(' ', 15) + repeat('q', 24) +
                        "\n" + repeat(' ', 15) + repeat('q', 6) + "\n");
}

TEST_F(LogLine, ShortLineLengthDoesNotHang) {
  // A line length below 16 used to give pieces that never moved on.
  intSetting(IntSetting::LOG_FILE_LINE_LENGTH) = 5;
  setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_FILE);
  EXPECT_EQ(QVlog(QV_LOG_INFO, "%s", repeat('k', 100).c_str()), 0);
  // The 5 is raised to 16 in the setting itself.
  EXPECT_EQ(intSetting(IntSetting::LOG_FILE_LINE_LENGTH), 16);
  const auto lines = fileLines(logPath_, 16);
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 16u);
  // At width 16 a later piece has room for one character after the 15 blanks, so each later line
  // carries a single 'k'.
  EXPECT_EQ(lines.back(), repeat(' ', 15) + "k");
}

}  // namespace
