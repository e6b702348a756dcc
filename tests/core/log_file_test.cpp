// The log file: fixed-width lines, the end mark, blank fill, wrapping,
// history files, other writers, and a change of LOG_FILE.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/sync.h"
#include "log_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;
using qv::core::S;
using qv::core::StringSetting;
using qv::test::readFile;

// No test here sets LOG_FILE_LINE_LENGTH, so every layout check in this file assumes the
// configured line length is 78 text columns.
constexpr int kWidth = 78;
// Raw bytes per file line are the 78 columns plus CR LF, so raw line i begins at byte i * 80 and a
// 100-line file is 8000 bytes long.
constexpr std::size_t kLineBytes = kWidth + 2;

class LogFile : public qv::test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    setDestination(LogClass::INFO_MESSAGE, QV_LOG_TO_FILE);
    // LOG_FILE_SIZE counts lines, not bytes, so with blank fill the files below are 100 *
    // kLineBytes bytes and a wrap comes after the 100th line.
    intSetting(IntSetting::LOG_FILE_SIZE) = 100;
  }

  // Logs numbered lines "<tag> 001" ... at I.
  void logLines(const char* tag, int from, int to) {
    // An ASSERT inside a void helper returns only from the helper, so a failed write stops the
    // loop but not the calling test; "%03d" keeps numbers such as 101 at three digits.
    for (int i = from; i <= to; ++i) ASSERT_EQ(QVlog(QV_LOG_INFO, "%s %03d", tag, i), 0);
  }
  // The text of raw line `index` of a file (without the time head).
  static std::string textOf(const std::string& bytes, std::size_t index) {
    // The offset index * kLineBytes must not pass the file size, or substr throws
    // std::out_of_range; CR LF is left out because only kWidth bytes are taken.
    const std::string line = bytes.substr(index * kLineBytes, kWidth);
    // The search runs from the right to find the separator that ends the head "... QV3|  I | ";
    // lines without one, such as the "other writer" line, are kept whole.
    const std::size_t bar = line.rfind("| ");
    std::string text = bar == std::string::npos ? line : line.substr(bar + 2);
    // On an all-blank line find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is
    // erased; NUL bytes are not blanks and stay.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  static std::string firstText(const std::string& path) { return textOf(readFile(path), 0); }
  std::string history(int number) const {
    char name[32];
    // The stem "tarn" matches the fixture's tarn.log, and "%02d" gives tarn.L01, tarn.L02 and so
    // on.
    std::snprintf(name, sizeof(name), "tarn.L%02d", number);
    return folder_ + "/" + name;
  }
  static void writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode writes the bytes exactly, with no newline translation, to plant an earlier run's
    // file or a history file before the library touches it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // Every line ends CR LF (blank-filled ones aside); one end mark.
  static void expectWellFormed(const std::string& bytes, std::size_t lines) {
    // The size is checked first with ASSERT because with a wrong length the per-line offsets below
    // mean nothing.
    ASSERT_EQ(bytes.size(), lines * kLineBytes);
    for (std::size_t i = 0; i < lines; ++i) {
      const std::size_t at = i * kLineBytes;
      // Lines that were never written start with NUL, and a mark on a blank-filled line is
      // followed by NUL where CR LF would be; a mark written over an old line keeps that line's CR
      // LF and is still checked.
      if (bytes[at] == '\0' || (bytes[at] == '\x04' && bytes[at + kWidth] == '\0')) continue;
      EXPECT_EQ(bytes.substr(at + kWidth, 2), "\r\n") << "line " << i;
    }
    // Exactly one end mark in the whole file, whether it stands on a blank line or over an old
    // one.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x04'), 1);
  }
};

TEST_F(LogFile, NewBlankFilledFile) {
  {
    qv::core::LockGuard guard(S.logSemaphore);
    // The start is called with logSemaphore held by the guard and is given the raw line size of 80
    // bytes.
    ASSERT_EQ(QVI_StartLogFile(kLineBytes), 0);
  }
  // The file is closed before it is read, so the check sees what was written.
  qv::core::closeLogFile();
  const std::string fresh = readFile(logPath_);
  ASSERT_EQ(fresh.size(), 100 * kLineBytes);
  EXPECT_EQ(fresh[0], '\x04');
  // Every byte except the mark at byte 0 is NUL, which is 7999 of the 8000 bytes.
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\0'), static_cast<long>(fresh.size() - 1));
}

TEST_F(LogFile, FirstLineFillsTheFileAndMarksItsEnd) {
  QVlog(QV_LOG_INFO, "hello");
  const std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  // Thread 1234 and the time come from the fixture's pinned thread and clock; the one-letter level
  // is right-aligned in two columns before " | ".
  const std::string head = "(1234) 12-31 23:59:58.07 QV3|  I | hello";
  EXPECT_EQ(bytes.substr(0, kLineBytes), head + std::string(kWidth - head.size(), ' ') + "\r\n");
  EXPECT_EQ(bytes[kLineBytes], '\x04');
  EXPECT_TRUE(
      std::all_of(bytes.begin() + kLineBytes + 1, bytes.end(), [](char c) { return c == '\0'; }));
}

TEST_F(LogFile, WithoutBlankFillTheFileGrows) {
  boolSetting(BoolSetting::BLANK_FILL_LOG_FILE) = ZUV_FALSE;
  logLines("grow", 1, 3);
  const std::string bytes = readFile(logPath_);
  // Without blank fill the file holds only the written lines plus the one-byte mark, 3 * 80 + 1 =
  // 241 bytes, with the mark as the last byte.
  ASSERT_EQ(bytes.size(), 3 * kLineBytes + 1);
  EXPECT_EQ(bytes.back(), '\x04');
  EXPECT_EQ(textOf(bytes, 2), "grow 003");
}

TEST_F(LogFile, WrapsAtLineSizePlusOne) {
  logLines("line", 1, 101);
  std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  EXPECT_EQ(textOf(bytes, 0), "line 101");
  EXPECT_EQ(bytes[kLineBytes], '\x04');  // the mark stands at the start of the second line
  EXPECT_EQ(textOf(bytes, 2), "line 003");
  EXPECT_EQ(textOf(bytes, 99), "line 100");

  logLines("line", 102, 102);
  bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  EXPECT_EQ(textOf(bytes, 1), "line 102");
  EXPECT_EQ(bytes[2 * kLineBytes], '\x04');
}

TEST_F(LogFile, FirstLineAfterStartBeginsANewFile) {
  // A file from an earlier run whose length is not a multiple of 80; the test expects the first
  // line after start to build a full 100-line blank-filled file with that line at raw 0.
  writeFile(logPath_, "lines of an earlier run that are not of this width\n");
  logLines("new", 1, 1);
  const std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  EXPECT_EQ(textOf(bytes, 0), "new 001");
}

TEST_F(LogFile, LoweredSizeBelowTheCurrentLineStillWrapsAligned) {
  // A LOG_FILE_SIZE lowered below the current line used to leave the writer
  // one byte off the line grid, never wrapping.
  intSetting(IntSetting::LOG_FILE_SIZE) = 200;
  logLines("line", 1, 150);
  // Status 1 shows the lowered size is taken while the write position, 150, is already past it.
  ASSERT_EQ(QV_Set_Int_Config_Value(LOG_FILE_SIZE, 100), 1);
  logLines("after", 1, 2);
  const std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 200);
  EXPECT_EQ(textOf(bytes, 150), "after 001");
  EXPECT_EQ(textOf(bytes, 0), "after 002");
  EXPECT_EQ(bytes[kLineBytes], '\x04');
}

TEST_F(LogFile, AnotherWritersLinesArePassedOver) {
  logLines("mine", 1, 2);
  {
    // Another process appends a line where our end mark stood.
    std::FILE* other = std::fopen(logPath_.c_str(), "rb+");
    ASSERT_NE(other, nullptr);
    const std::string line = "other writer" + std::string(kWidth - 12, ' ') + "\r\n\x04";
    // Byte 160 is where our mark stood after two lines; the foreign line ends with a new mark at
    // byte 240, so the file again holds exactly one.
    std::fseek(other, 2 * kLineBytes, SEEK_SET);
    std::fwrite(line.data(), 1, line.size(), other);
    std::fclose(other);
  }
  logLines("mine", 3, 3);
  const std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  EXPECT_EQ(textOf(bytes, 2), "other writer");
  EXPECT_EQ(textOf(bytes, 3), "mine 003");
  EXPECT_EQ(bytes[4 * kLineBytes], '\x04');
}

TEST_F(LogFile, FullRoundWithoutAFreeLineOverwritesTheRememberedLine) {
  logLines("mine", 1, 3);
  std::string full;
  // 100 lines of 'x' with no mark and no free line anywhere in the file.
  for (int i = 0; i < 100; ++i) full += std::string(kWidth, 'x') + "\r\n";
  writeFile(logPath_, full);
  ::testing::internal::CaptureStdout();
  logLines("mine", 4, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "writing over log at line: 3\n");
  const std::string bytes = readFile(logPath_);
  expectWellFormed(bytes, 100);
  EXPECT_EQ(textOf(bytes, 3), "mine 004");
  EXPECT_EQ(bytes[4 * kLineBytes], '\x04');
}

struct HistoryCase {
  const char* name;
  // The value given to NUM_HISTORICAL_LOG_FILES for this case; name becomes the test-name suffix.
  int historyFiles;
  std::vector<const char*> kept;  // first text of L01, L02, ... at the end
};

// The parameter table gives, for each history count, which files survive, numbered oldest first.
class LogHistory : public LogFile, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(LogHistory, FullFilesBecomeNumberedHistoryFiles) {
  const HistoryCase& c = GetParam();
  boolSetting(BoolSetting::LOG_FILE_BACKUP) = ZUV_TRUE;
  intSetting(IntSetting::NUM_HISTORICAL_LOG_FILES) = c.historyFiles;
  // The first line after start moves an earlier run's file away too.
  writeFile(logPath_, "earlier run\r\n");
  // 100 lines fill the fresh file exactly; its first line already moved the earlier run's file to
  // L01 byte for byte.
  logLines("file2", 1, 100);
  ASSERT_TRUE(qv::test::exists(history(1)));
  EXPECT_EQ(readFile(history(1)), "earlier run\r\n");
  // A full file holds all its lines and no end mark.
  const std::string full = readFile(logPath_);
  EXPECT_EQ(full.size(), 100 * kLineBytes);
  EXPECT_EQ(std::count(full.begin(), full.end(), '\x04'), 0);
  EXPECT_EQ(textOf(full, 99), "file2 100");

  // Each batch's first line finds the previous file full and moves it into history, so "file3 001"
  // pushes file2, "file4 001" pushes file3 and "file5 001" pushes file4.
  logLines("file3", 1, 100);
  logLines("file4", 1, 100);
  logLines("file5", 1, 1);
  for (std::size_t i = 0; i < c.kept.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    ASSERT_TRUE(qv::test::exists(history(number))) << number;
    EXPECT_EQ(firstText(history(number)), c.kept[i]) << "L0" << number;
  }
  // No history number past the last kept one may exist.
  EXPECT_FALSE(qv::test::exists(history(static_cast<int>(c.kept.size()) + 1)));
  EXPECT_EQ(firstText(logPath_), "file5 001");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Counts, LogHistory, ::testing::Values(
  HistoryCase{"One", 1, {"file4 001"}},
  HistoryCase{"Two", 2, {"file4 001"}},
  HistoryCase{"Three", 3, {"file3 001", "file4 001"}},
  HistoryCase{"Four", 4, {"file2 001", "file3 001", "file4 001"}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LogFile, HistoryGapsAreClosedUp) {
  boolSetting(BoolSetting::LOG_FILE_BACKUP) = ZUV_TRUE;
  intSetting(IntSetting::NUM_HISTORICAL_LOG_FILES) = 4;
  logLines("first", 1, 1);
  // L01 missing, L02 present: L02 moves down to L01 and the log becomes L02.
  writeFile(history(2), "old two\r\n");
  logLines("first", 2, 100);
  logLines("second", 1, 1);
  EXPECT_EQ(readFile(history(1)), "old two\r\n");
  EXPECT_EQ(firstText(history(2)), "first 001");
  // With the gap closed only two history files exist, although four are allowed.
  EXPECT_FALSE(qv::test::exists(history(3)));
}

TEST_F(LogFile, AnExistingHistoryFileIsNeverReplaced) {
  logLines("line", 1, 1);
  writeFile(history(1), "keep");
  const std::string stem = folder_ + "/tarn";
  {
    qv::core::LockGuard guard(S.logSemaphore);
    // A nonzero result is the refusal expected when L01 already exists; both L01's bytes and the
    // live log must stay in place.
    EXPECT_NE(QVI_ShiftHistoryLogFiles(stem.c_str(), 0, 1, 3), 0);
  }
  EXPECT_EQ(readFile(history(1)), "keep");
  EXPECT_TRUE(qv::test::exists(logPath_));
}

TEST_F(LogFile, ChangingLogFileStartsTheNewFile) {
  logLines("a", 1, 2);
  const std::string second = folder_ + "/second.log";
  ASSERT_EQ(QV_Set_String_Config_Value(LOG_FILE, second.c_str()), 1);
  EXPECT_EQ(S.logFile, nullptr);
  EXPECT_EQ(S.currentLogLine, 0);
  logLines("b", 1, 1);
  EXPECT_EQ(firstText(second), "b 001");
  EXPECT_EQ(textOf(readFile(logPath_), 1), "a 002");

  // The same name again leaves the open file alone.
  std::FILE* open = S.logFile;
  ASSERT_NE(open, nullptr);
  // Setting the same name keeps the file pointer and the position 1 reached after "b 001".
  ASSERT_EQ(QV_Set_String_Config_Value(LOG_FILE, second.c_str()), 1);
  EXPECT_EQ(S.logFile, open);
  EXPECT_EQ(S.currentLogLine, 1);
}

TEST_F(LogFile, ConfigurationFolderMarker) {
  // The char-by-char widening is right only for ASCII folder names.
  const std::wstring folder(folder_.begin(), folder_.end());
  std::wcsncpy(S.configDirectory, folder.c_str(), qv::core::kConfigDirectoryChars);
  struct MarkerCase {
    const char* setting;
    const char* file;
  };
  // Both marker forms are expected to be replaced by configDirectory; the second has no slash
  // after the marker, yet the file is expected at folder_/other.log.
  for (const MarkerCase& c : {MarkerCase{"%QV3INIDIR%/marked.log", "marked.log"},
                              MarkerCase{"$(QV3INIDIR)other.log", "other.log"}}) {
    ASSERT_EQ(QV_Set_String_Config_Value(LOG_FILE, c.setting), 1);
    logLines("x", 1, 1);
    EXPECT_TRUE(qv::test::exists(folder_ + "/" + c.file)) << c.setting;
  }
}

TEST_F(LogFile, UnopenableFileFailsTheCallButNotTheMemoryLog) {
  setLogFile(folder_ + "/no/such/folder/tarn.log");
  setDestination(LogClass::ERROR_MESSAGE, QV_LOG_TO_MEMORY);
  // Status 2 reports the failed file, yet the line still reaches the memory ring, as checked
  // below.
  EXPECT_EQ(QVlog(QV_LOG_ERROR, "lost in the file"), 2);
  static std::string kept;
  kept.clear();
  // The lambda has no captures and so writes to a static; each call overwrites it, so only the
  // last line handed over is checked.
  ASSERT_EQ(QV_MemoryLog_To_Function(0,
                                     [](const char* line, int, int) {
                                       kept = line;
                                       return 1;
                                     }),
            1);
  EXPECT_NE(kept.find("lost in the file"), std::string::npos);
  // The restart stays pending: once the path works the next line starts it.
  setLogFile(logPath_);
  S.logFilePathSet = 0;
  EXPECT_EQ(QVlog(QV_LOG_ERROR, "found"), 0);
  EXPECT_EQ(firstText(logPath_), "found");
}

TEST_F(LogFile, WriteFailureIsReported) {
  if (!qv::test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Blank fill is off so the failing write is the line itself rather than a fill of the file.
  boolSetting(BoolSetting::BLANK_FILL_LOG_FILE) = ZUV_FALSE;
  setLogFile("/dev/full");
  ::testing::internal::CaptureStdout();
  // /dev/full fails writes with ENOSPC, which appears as error 28 on stdout, and the call returns
  // status 2 as for an unopenable file.
  EXPECT_EQ(QVlog(QV_LOG_INFO, "no room"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to write into log file. Error 1 (error 28)\n");
}

TEST_F(LogFile, LongLinesBecomeSeveralFileLines) {
  QVlog(QV_LOG_INFO, "%s", std::string(100, 'm').c_str());
  const std::string bytes = readFile(logPath_);
  // The head ends at its last blank; the text follows in pieces of 62
  // characters after 15 blanks.
  EXPECT_EQ(bytes.substr(0, 35), "(1234) 12-31 23:59:58.07 QV3|  I | ");
  EXPECT_EQ(bytes.substr(kLineBytes, kLineBytes),
            std::string(15, ' ') + std::string(62, 'm') + " \r\n");
  EXPECT_EQ(bytes.substr(2 * kLineBytes, 15 + 38), std::string(15, ' ') + std::string(38, 'm'));
  EXPECT_EQ(bytes[3 * kLineBytes], '\x04');
}

}  // namespace
