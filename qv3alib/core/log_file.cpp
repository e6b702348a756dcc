// The log file: lines of exactly LOG_FILE_LINE_LENGTH + 2 bytes (text padded
// with blanks, then CR LF), written in place.  The byte after the last line
// written is the end mark 0x04, from which every write finds its place, so
// that several writers (threads or processes) pass over each other's lines.
// A full file wraps to its top or, with LOG_FILE_BACKUP, becomes the next
// numbered history file (name.L01, name.L02, ...; L01 the oldest).
//
// All of it runs under S.logSemaphore.  Nothing here allocates: paths and
// lines live on the stack or in S.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "core/config.h"
#include "core/log_store.h"
#include "core/platform.h"
#include "core/state.h"
#include "core/sync.h"

using qv::core::S;

namespace qv::core {
namespace {

int logFileSize() {
  return std::max(intSetting(IntSetting::LOG_FILE_SIZE), 1);
}
int historyCount() {
  return std::clamp(intSetting(IntSetting::NUM_HISTORICAL_LOG_FILES), 1, kMaxHistoricalLogFiles);
}

bool startsWith(const wchar_t* text, const wchar_t* head) {
  return std::wcsncmp(text, head, std::wcslen(head)) == 0;
}

// The log file's path in UTF-8: a leading "%QV3INIDIR%" or "$(QV3INIDIR)"
// stands for the folder of the tarn.ini in use.  An empty result when the
// path cannot be made.  (QVI_ExpandIniDir is not used: it warns through the
// log about long paths, and this runs under the log lock.)
void expandLogPath(const wchar_t* setting, char* out, std::size_t outSize) {
  out[0] = '\0';
  std::wstring path;
  std::string utf8;
  try {
    path = setting;
    for (const wchar_t* marker : {L"%QV3INIDIR%", L"$(QV3INIDIR)"}) {
      if (!startsWith(setting, marker)) continue;
      const wchar_t* rest = setting + std::wcslen(marker);
      if (*rest == L'/' || *rest == L'\\') ++rest;
      path = S.configDirectory;
      if (!path.empty() && path.back() != L'/') path += L'/';
      path += rest;
      break;
    }
    if (!wideToUtf8(path.c_str(), utf8)) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  if (utf8.size() + 1 > outSize) return;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
}

// Called with S.logSemaphore held.  The setter of LOG_FILE replaces the
// path itself; otherwise it is read once per start.
const char* logFilePath() {
  if (S.logFilePathSet == 0) {
    expandLogPath(pathSetting(StringSetting::LOG_FILE), S.logFilePath, sizeof(S.logFilePath));
    S.logFilePathSet = 1;
  }
  return S.logFilePath;
}

bool fileExists(const char* path) {
  return QVI_FileExists(path) != 0;
}

// Renames without ever replacing an existing file.  Where the file system
// has no RENAME_NOREPLACE, a hard link and an unlink give the same promise.
int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  return ::unlink(from) == 0 ? 0 : -1;
}

// Prints the write-failure line when the stream reports an error.
void reportWriteFailure(std::FILE* file) {
  if (std::ferror(file) == 0) return;
  const int number = windowsErrorNumber(errno);
  std::printf("Failed to write into log file. Error %d (%s)\n", std::ferror(file),
              QVI_ErrorText(number));
  std::clearerr(file);
}

void historyPath(const char* folderAndStem, int number, char* out, std::size_t outSize) {
  std::snprintf(out, outSize, "%s.L%2.2d", folderAndStem, number);
}

// The log path without its extension (the extension begins at the last "."
// of the file name, not of a folder).
bool splitLogPath(const char* path, char* folderAndStem, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (length + 1 > size) return false;
  std::memcpy(folderAndStem, path, length + 1);
  char* name = std::strrchr(folderAndStem, '/');
  name = name != nullptr ? name + 1 : folderAndStem;
  char* dot = std::strrchr(name, '.');
  if (dot != nullptr) *dot = '\0';
  return true;
}

void closeLogFileLocked() {
  if (S.logFile != nullptr) {
    std::fclose(S.logFile);
    S.logFile = nullptr;
  }
}

// Step 1 of every file line: a pending restart begins the file (the restart
// stays pending when that fails); otherwise the file is opened for update.
int prepareLogFile(int lineBytes) {
  if (S.logFileRestartPending != 0) {
    const int result = QVI_StartLogFile(lineBytes);
    if (result != kLogDone) {
      // A half-made file is begun again, not taken for a full one.
      closeLogFileLocked();
      return result;
    }
    S.logFileRestartPending = 0;
    return kLogDone;
  }
  return QVI_OpenLogFile(3);
}

// Pads `text` (at most `lineLength` characters of it) into a file line.
int makeFileLine(const char* text, int textLength, int lineLength, char* out) {
  const int length = std::min(textLength, lineLength);
  std::memcpy(out, text, static_cast<std::size_t>(length));
  std::memset(out + length, ' ', static_cast<std::size_t>(lineLength - length));
  out[lineLength] = '\r';
  out[lineLength + 1] = '\n';
  return lineLength + 2;
}

}  // namespace

int writeLogFileLines(const char* line, const LogPiece* pieces, int count, int lineLength) {
  LockGuard guard(S.logSemaphore);
  char text[kMaxLogLineLength + 2];
  char fileLine[kMaxLogLineLength + 2];
  for (int i = 0; i < count; ++i) {
    const int lineBytes = lineLength + 2;
    int result = prepareLogFile(lineBytes);
    if (result != kLogDone) return result;
    int n = 0;
    if (pieces[i].continued) {
      std::memset(text, ' ', kContinuationIndent);
      n = kContinuationIndent;
    }
    std::memcpy(text + n, line + pieces[i].offset, static_cast<std::size_t>(pieces[i].length));
    n += pieces[i].length;
    makeFileLine(text, n, lineLength, fileLine);
    result = QVI_LogFileWrite(fileLine, lineBytes);
    if (result != kLogDone) return result;
  }
  return kLogDone;
}

void switchLogFile(const wchar_t* path) {
  LockGuard guard(S.logSemaphore);
  closeLogFileLocked();
  expandLogPath(path != nullptr ? path : L"", S.logFilePath, sizeof(S.logFilePath));
  S.logFilePathSet = 1;
  S.currentLogLine = 0;
  S.logFileRestartPending = 1;
  S.logStarted = 0;
}

bool logFileStarted() {
  LockGuard guard(S.logSemaphore);
  return S.logStarted != 0;
}

void closeLogFile() {
  LockGuard guard(S.logSemaphore);
  closeLogFileLocked();
}

}  // namespace qv::core

int QVI_OpenLogFile(int mode) {
  using namespace qv::core;
  if (S.logFile != nullptr) return kLogDone;
  const char* text = mode == 1 ? "rb" : mode == 2 ? "wb" : mode == 3 ? "rb+" : nullptr;
  if (text == nullptr) return kLogOtherMode;
  const char* path = logFilePath();
  if (path[0] == '\0') return kLogFileFailed;
  if (QVI_FileOpen(&S.logFile, path, text) != 0) return kLogFileFailed;
  S.logStarted = 1;
  return kLogDone;
}

int QVI_FindLogWritePosition(int lineBytes) {
  using namespace qv::core;
  std::FILE* file = S.logFile;
  // Always from the remembered line: a position left behind by the last
  // write is one byte past a line start (the end mark).
  const off_t start = static_cast<off_t>(std::max(S.currentLogLine, 0)) * lineBytes;
  if (fseeko(file, start, SEEK_SET) != 0) return kLogFileFailed;
  char buffer[kMaxLogLineLength + 2];
  off_t position = start;
  bool wrapped = false;
  for (;;) {
    if (wrapped && position == start) {
      std::printf("writing over log at line: %ld\n", static_cast<long>(start / lineBytes));
      return fseeko(file, start, SEEK_SET) == 0 ? kLogDone : kLogFileFailed;
    }
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(lineBytes), file);
    if (got > 0 && (buffer[0] == kLogEndMark || buffer[0] == '\0')) {
      return fseeko(file, position, SEEK_SET) == 0 ? kLogDone : kLogFileFailed;
    }
    if (got == static_cast<std::size_t>(lineBytes)) {
      position += lineBytes;
      continue;
    }
    // The end of the file, or a cut line at its end.
    std::clearerr(file);
    if ((got == 0 && position == 0) || wrapped) {
      // An empty file; or, after a round through the top, a file shorter
      // than the remembered line: write behind its last full line.
      return fseeko(file, position, SEEK_SET) == 0 ? kLogDone : kLogFileFailed;
    }
    wrapped = true;
    position = 0;
    if (fseeko(file, 0, SEEK_SET) != 0) return kLogFileFailed;
  }
}

int QVI_LogFileWrite(const char* line, int lineBytes) {
  using namespace qv::core;
  if (S.logFile == nullptr) return kLogFileNotOpen;
  std::FILE* file = S.logFile;
  const int found = QVI_FindLogWritePosition(lineBytes);
  if (found != kLogDone) return found;
  const off_t at = ftello(file);
  if (at < 0) return kLogFileFailed;
  std::fflush(file);
  S.currentLogLine = static_cast<int>(at / lineBytes);
  if (std::fwrite(line, 1, static_cast<std::size_t>(lineBytes), file) !=
      static_cast<std::size_t>(lineBytes)) {
    reportWriteFailure(file);
    return kLogFileFailed;
  }
  // A remembered line at or past the end (LOG_FILE_SIZE lowered at run
  // time) counts as the last line too.
  const bool last = S.currentLogLine >= logFileSize() - 1;
  const bool backup = boolSetting(BoolSetting::LOG_FILE_BACKUP);
  if (last && !backup && fseeko(file, 0, SEEK_SET) != 0) return kLogFileFailed;
  if (!(last && backup) && std::fputc(kLogEndMark, file) == EOF) return kLogFileFailed;
  if (!last) {
    ++S.currentLogLine;
  } else {
    S.logFileRestartPending = 1;
  }
  // The stream buffers the line: a full disk shows only when it is flushed.
  if (std::fflush(file) != 0) {
    reportWriteFailure(file);
    return kLogFileFailed;
  }
  return kLogDone;
}

int QVI_StartLogFile(int lineBytes) {
  using namespace qv::core;
  const bool backup = boolSetting(BoolSetting::LOG_FILE_BACKUP);
  // An open file with a pending restart is a full one: without backup it
  // wraps, its old lines overwritten one by one.
  if (!backup && S.logFile != nullptr) {
    if (fseeko(S.logFile, 0, SEEK_SET) != 0) return kLogFileFailed;
    S.currentLogLine = 0;
    return kLogDone;
  }
  if (backup) QVI_RotateLogFiles();
  closeLogFileLocked();
  if (QVI_OpenLogFile(2) != kLogDone) return kLogFileFailed;
  closeLogFileLocked();
  S.currentLogLine = 0;
  if (QVI_OpenLogFile(3) != kLogDone) return kLogFileFailed;
  if (boolSetting(BoolSetting::BLANK_FILL_LOG_FILE)) {
    char blank[kMaxLogLineLength + 2] = {};
    blank[0] = kLogEndMark;
    if (std::fwrite(blank, 1, static_cast<std::size_t>(lineBytes), S.logFile) !=
        static_cast<std::size_t>(lineBytes)) {
      return kLogFileFailed;
    }
    blank[0] = '\0';
    const int size = logFileSize();
    for (int i = 1; i < size; ++i) {
      if (std::fwrite(blank, 1, static_cast<std::size_t>(lineBytes), S.logFile) !=
          static_cast<std::size_t>(lineBytes)) {
        return kLogFileFailed;
      }
    }
  }
  if (fseeko(S.logFile, 0, SEEK_SET) != 0) return kLogFileFailed;
  return kLogDone;
}

int QVI_RotateLogFiles() {
  using namespace qv::core;
  const char* path = logFilePath();
  if (path[0] == '\0' || !fileExists(path)) return 0;
  char stem[kLogFilePathBytes];
  if (!splitLogPath(path, stem, sizeof(stem))) return -1;
  const int count = historyCount();
  char history[kLogFilePathBytes + 8];
  if (count > 1) {
    int target = 0;
    for (int k = 1; k < count; ++k) {
      historyPath(stem, k, history, sizeof(history));
      if (!fileExists(history)) {
        target = k;
        break;
      }
    }
    if (target != 0) {
      bool later = false;
      for (int k = target + 1; k < count && !later; ++k) {
        historyPath(stem, k, history, sizeof(history));
        later = fileExists(history);
      }
      return QVI_ShiftHistoryLogFiles(stem, later ? 1 : 0, target, count);
    }
  }
  historyPath(stem, 1, history, sizeof(history));
  ::unlink(history);
  return QVI_ShiftHistoryLogFiles(stem, 1, 1, count);
}

int QVI_ShiftHistoryLogFiles(const char* folderAndStem, int shift, int first, int historyCount) {
  using namespace qv::core;
  char from[kLogFilePathBytes + 8];
  char to[kLogFilePathBytes + 8];
  int target = first;
  if (shift != 0) {
    for (int k = first + 1; k < historyCount; ++k) {
      historyPath(folderAndStem, k, from, sizeof(from));
      if (!fileExists(from)) continue;
      historyPath(folderAndStem, target, to, sizeof(to));
      renameNoReplace(from, to);
      ++target;
    }
  }
  closeLogFileLocked();
  historyPath(folderAndStem, target, to, sizeof(to));
  return renameNoReplace(logFilePath(), to);
}

void QVI_WriteLogFileDirect(const char* text) {
  using namespace qv::core;
  const int lineLength = effectiveLogLineLength();
  const int lineBytes = lineLength + 2;
  if (prepareLogFile(lineBytes) != kLogDone) return;
  char fileLine[kMaxLogLineLength + 2];
  makeFileLine(text, static_cast<int>(std::strlen(text)), lineLength, fileLine);
  QVI_LogFileWrite(fileLine, lineBytes);
}
