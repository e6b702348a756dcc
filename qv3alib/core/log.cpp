// Log line building and routing: the level table, the line layout, the
// callbacks, the screen, and the cutting of lines into the pieces that the
// screen and the log file show.
//
// Everything here works on the caller's stack.  The log file and the memory
// ring (log_file.cpp, log_memory.cpp) are written under S.logSemaphore.
#include "core/log.h"
#include "core/library_calls.h"
#include "core/startup_errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/log_store.h"
#include "core/platform.h"
#include "core/state.h"
#include "core/sync.h"

namespace qv::core {
namespace {

struct LevelInfo {
  const char* letter;
  LogClass logClass;
  int enhancedIndex;
  int category;     // of the simple callback
  bool alwaysFile;  // E and U lines reach the file whatever their setting
};

constexpr LevelInfo kErrorLevel{"E", LogClass::ERROR_MESSAGE, 1, 1, true};
constexpr LevelInfo kWarningLevel{"W", LogClass::WARNING_MESSAGE, 2, 2, false};
constexpr LevelInfo kInfoLevel{"I", LogClass::INFO_MESSAGE, 3, 3, false};
constexpr LevelInfo kUnknownLevel{"U", LogClass::ERROR_MESSAGE, 14, 4, true};
constexpr const char* kTraceLetters[9] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"};

// False for the level that is never logged.
bool lookupLevel(int level, LevelInfo* info) {
  const int low = level & 0xFFFF;
  switch (low) {
    case QV_LOG_NEVER:
      return false;
    case QV_LOG_ERROR:
      *info = kErrorLevel;
      return true;
    case QV_LOG_WARNING:
      *info = kWarningLevel;
      return true;
    case QV_LOG_INFO:
      *info = kInfoLevel;
      return true;
    default:
      break;
  }
  for (int bit = 0; bit < 9; ++bit) {
    if (low == (1 << bit)) {
      const auto logClass = static_cast<LogClass>(static_cast<int>(LogClass::T1_MESSAGE) + bit);
      *info = LevelInfo{kTraceLetters[bit], logClass, 5 + bit, 4, false};
      return true;
    }
  }
  *info = kUnknownLevel;
  return true;
}

// The destination bits of a line at this level; false when the level
// produces nothing at all (Off, callbacks included).
bool routeOf(const LevelInfo& info, int* bits) {
  const int configured = logDestination(info.logClass);
  if (info.alwaysFile) {
    *bits = configured | QV_LOG_TO_FILE;
    return true;
  }
  if ((configured & QV_LOG_OFF) != 0) return false;
  *bits = configured;
  return true;
}

// The prefix lives outside S so that it survives a reset.  A small mutex of
// its own keeps a line from reading it half written.
constexpr std::size_t kPrefixChars = 10;
std::mutex gPrefixMutex;
char gPrefix[kPrefixChars + 1] = "";

void copyPrefix(char* out) {
  std::lock_guard<std::mutex> guard(gPrefixMutex);
  std::memcpy(out, gPrefix, sizeof(gPrefix));
}

void realClock(LogTime* now) {
  TimeOfDay timeOfDay{&now->time, 0};
  QVI_GetLocalTime(&timeOfDay);
  now->hundredths = timeOfDay.hundredths;
}

unsigned long realThreadId() {
  return QVI_GetThreadId();
}

std::atomic<LogClock> gClock{nullptr};
std::atomic<LogThreadId> gThreadId{nullptr};

// Copies `text`, cut to fit, without its non-printable characters.
void copyPrintable(const char* text, char* out, std::size_t outSize) {
  QVI_CopyString(out, text, outSize);
  QVI_StripNonPrintable(out);
}

// Appends `text` to `line` (of `used` characters) within the line limit.
std::size_t appendText(char* line, std::size_t used, const char* text) {
  while (*text != '\0' && used < static_cast<std::size_t>(kLogLineLimit)) line[used++] = *text++;
  line[used] = '\0';
  return used;
}

template <class T>
T loadShared(T& member) {
  return std::atomic_ref<T>(member).load(std::memory_order_acquire);
}
template <class T>
void storeShared(T& member, T value) {
  std::atomic_ref<T>(member).store(value, std::memory_order_release);
}

// The one-time clamp of LOG_FILE_SIZE after each start, and the bounds of
// LOG_FILE_LINE_LENGTH on every line.  Both change the setting itself.
void adjustLogSettings() {
  ConfigStructure* config = activeConfig();
  if (config == nullptr) return;
  const int lengthId = static_cast<int>(IntSetting::LOG_FILE_LINE_LENGTH);
  const int sizeId = static_cast<int>(IntSetting::LOG_FILE_SIZE);
  const int length = config->A3[lengthId];
  const bool lengthOk = length >= kMinLogLineLength && length <= kMaxLogLineLength;
  if (lengthOk && loadShared(S.logSizeCheckPending) == 0) return;
  LockGuard guard(S.logSemaphore);
  if (S.logSizeCheckPending != 0) {
    config->A3[sizeId] = std::clamp(config->A3[sizeId], 100, 30720);
    storeShared(S.logSizeCheckPending, 0);
  }
  if (!lengthOk) config->A3[lengthId] = std::clamp(length, kMinLogLineLength, kMaxLogLineLength);
}

// Builds the text of one piece into `out` (at most kMaxLogLineLength + 1 bytes).
void pieceText(const char* line, const LogPiece& piece, char* out) {
  int n = 0;
  if (piece.continued) {
    std::memset(out, ' ', kContinuationIndent);
    n = kContinuationIndent;
  }
  std::memcpy(out + n, line + piece.offset, static_cast<std::size_t>(piece.length));
  out[n + piece.length] = '\0';
}

int logText(const char* name, const char* warningName, int level, const char* format,
            std::va_list args) {
  if (format == nullptr || format[0] == '\0') return kLogNoFormat;
  // Error lines are kept for a start-up that fails, also before a
  // configuration is in force; other levels that produce nothing are not
  // formatted at all (and a text cut for them needs no warning).
  const bool error = (level & 0xFFFF) == QV_LOG_ERROR;
  if (!error && !logLevelActive(level)) {
    return configurationInForce() ? kLogDone : kLogNotConfigured;
  }
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  if (error) {
    keepErrorLine(text);
    if (!configurationInForce()) return kLogNotConfigured;
    if (!logLevelActive(level)) return kLogDone;
  }
  if (std::strlen(text) > static_cast<std::size_t>(kLogTextLimit)) {
    QVI_LogLine(warningName, QV_LOG_WARNING, "NEXT LOG MESSAGE WAS TRUNCATED", 0);
    text[kLogTextLimit - 1] = '\0';
  }
  return QVI_LogLine(name, level, text, 0);
}

}  // namespace

bool logLevelActive(int level) {
  if (!configurationInForce()) return false;
  LevelInfo info;
  if (!lookupLevel(level, &info)) return false;
  int bits = 0;
  return routeOf(info, &bits);
}

int effectiveLogLineLength() {
  return std::clamp(intSetting(IntSetting::LOG_FILE_LINE_LENGTH), kMinLogLineLength,
                    kMaxLogLineLength);
}

int cutLogLine(const char* line, int lineLength, LogPiece* pieces, int maxPieces) {
  const int width = std::clamp(lineLength, kMinLogLineLength, kMaxLogLineLength);
  const int total = static_cast<int>(std::strlen(line));
  int start = 0;
  int count = 0;
  bool first = true;
  do {
    // A following piece carries at least one character, so that the shortest
    // line length still moves on through the line.
    const int room = first ? width - 1 : std::max(width - 1 - kContinuationIndent, 1);
    const int rest = total - start;
    int length = rest;
    int next = total;
    if (rest > room) {
      // Cut at the last blank after the piece's first text character.
      const int firstBlankIndex = first ? 2 : 1;
      int cut = -1;
      for (int i = room - 1; i >= firstBlankIndex; --i) {
        if (line[start + i] == ' ') {
          cut = i;
          break;
        }
      }
      length = cut >= 0 ? cut : room;
      next = cut >= 0 ? start + cut + 1 : start + room;
    }
    if (count < maxPieces) pieces[count] = LogPiece{start, length, !first};
    ++count;
    start = next;
    while (start < total && line[start] == ' ') ++start;
    first = false;
  } while (start < total);
  return count;
}

int logLine(int level, const char* functionName, const char* format, std::va_list args) {
  return logText(functionName, functionName != nullptr ? "QVlog_Function" : "QVlog", level, format,
                 args);
}

void setLogClockForTests(LogClock clock) {
  gClock.store(clock);
}
void setLogThreadIdForTests(LogThreadId threadId) {
  gThreadId.store(threadId);
}

}  // namespace qv::core

using qv::core::S;

int QVI_LogLine(const char* name, int level, const char* text, int continuation) {
  using namespace qv::core;
  if (!configurationInForce()) return kLogNotConfigured;
  LevelInfo info;
  if (!lookupLevel(level, &info)) return kLogDone;
  int bits = 0;
  if (!routeOf(info, &bits)) return kLogDone;
  adjustLogSettings();
  if (text == nullptr) text = "";

  const LogThreadId threadSource = gThreadId.load();
  const unsigned long threadId = threadSource != nullptr ? threadSource() : realThreadId();
  char threadDigits[24];
  std::snprintf(threadDigits, sizeof(threadDigits), "%lu", threadId);
  char threadText[32];
  std::snprintf(threadText, sizeof(threadText), "(%s) ", threadDigits);

  LogTime now{};
  const LogClock clock = gClock.load();
  if (clock != nullptr) {
    clock(&now);
  } else {
    realClock(&now);
  }
  char timeText[32];
  std::snprintf(timeText, sizeof(timeText), "%02d-%02d %02d:%02d:%02d", (now.time.tm_mon + 1) % 100,
                now.time.tm_mday % 100, now.time.tm_hour % 100, now.time.tm_min % 100,
                now.time.tm_sec % 100);

  char prefix[kPrefixChars + 1];
  copyPrefix(prefix);

  char line[kLogLineLimit + 1];
  std::size_t used = 0;
  if (continuation != 0) {
    std::snprintf(line, sizeof(line), "%s%s ", prefix, threadText);
    used = std::strlen(line);
  } else {
    std::snprintf(line, sizeof(line), "%s%s%s.%02u QV3| %2s | ", prefix, threadText, timeText,
                  static_cast<unsigned>(now.hundredths % 100), info.letter);
    used = std::strlen(line);
    if (name != nullptr) {
      used = appendText(line, used, name);
      used = appendText(line, used, " | ");
    }
  }
  const std::size_t messageOffset = used;
  if (continuation != 0) {
    used = appendText(line, used, text);
  } else {
    char printable[kLogLineLimit + 1];
    copyPrintable(text, printable, sizeof(printable));
    used = appendText(line, used, printable);
  }

  const EnhancedLogFunction enhanced = loadShared(S.enhancedLogCallback);
  if (enhanced != nullptr) {
    EnhancedLogRecord record{};
    record.levelIndex = info.enhancedIndex;
    record.hour = now.time.tm_hour;
    record.minute = now.time.tm_min;
    record.second = now.time.tm_sec;
    record.hundredths = now.hundredths;
    record.day = now.time.tm_mday;
    record.month = now.time.tm_mon;
    record.year = now.time.tm_year;
    record.levelText = info.letter;
    record.prefix = prefix;
    record.thread = threadDigits;
    record.timeText = timeText;
    record.functionName = name != nullptr ? name : "";
    record.message = line + messageOffset;
    enhanced(&record);
  }
  const MemoryLogFunction simple = loadShared(S.memoryLogCallback);
  if (simple != nullptr) simple(info.category, line);

  int result = kLogDone;
  if ((bits & (QV_LOG_TO_SCREEN | QV_LOG_TO_FILE)) != 0) {
    const int lineLength = effectiveLogLineLength();
    LogPiece pieces[kLogLineLimit + 1];
    const int count =
        std::min(cutLogLine(line, lineLength, pieces, kLogLineLimit + 1), kLogLineLimit + 1);
    if ((bits & QV_LOG_TO_SCREEN) != 0) {
      char piece[kMaxLogLineLength + 2];
      for (int i = 0; i < count; ++i) {
        pieceText(line, pieces[i], piece);
        std::printf("%s\n", piece);
      }
    }
    if ((bits & QV_LOG_TO_FILE) != 0) {
      result = writeLogFileLines(line, pieces, count, lineLength);
    }
  }
  // The memory ring gets the line even when the file failed: the file is
  // forced on for errors, and a broken file must not also cost the ring.
  if ((bits & QV_LOG_TO_MEMORY) != 0) {
    const int memoryResult = QVI_MemoryLogAppend(line);
    if (result == kLogDone) result = memoryResult;
  }
  return result;
}

int QVI_LogContinuation(int level, const char* text) {
  return QVI_LogLine(nullptr, level, text, 1);
}

extern "C" QV_EXPORT int QVlog(int level, const char* format, ...) {
  const qv::core::LibraryCall libraryCall;
  std::va_list args;
  va_start(args, format);
  const int result = qv::core::logText(nullptr, "QVlog", level, format, args);
  va_end(args);
  return result;
}

extern "C" QV_EXPORT int QVlog_Function(const char* functionName, int level, const char* format,
                                        ...) {
  const qv::core::LibraryCall libraryCall;
  std::va_list args;
  va_start(args, format);
  const int result = qv::core::logText(functionName, "QVlog_Function", level, format, args);
  va_end(args);
  return result;
}

extern "C" QV_EXPORT void QV_Set_Log_Prefix(const char* prefix) try {
  // Counted, so that a fork while the prefix's mutex is held gives a child
  // that is refused.
  const qv::core::LibraryCall libraryCall;
  using namespace qv::core;
  char copy[kPrefixChars + 1] = "";
  if (prefix != nullptr) {
    while (*prefix == ' ' || *prefix == '\t' || *prefix == '\r' || *prefix == '\n') ++prefix;
    std::size_t n = 0;
    while (n < kPrefixChars && prefix[n] != '\0') {
      copy[n] = prefix[n];
      ++n;
    }
    copy[n] = '\0';
  }
  std::lock_guard<std::mutex> guard(gPrefixMutex);
  std::memcpy(gPrefix, copy, sizeof(gPrefix));
} catch (...) {
  qv::core::noteEscapedException(__func__);
}

extern "C" QV_EXPORT MemoryLogFunction
QV_Register_MemoryLog_Function(MemoryLogFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return qv::core::loadShared(S.memoryLogCallback);
  qv::core::storeShared(S.memoryLogCallback, function);
  return function;
} catch (...) {
  qv::core::noteEscapedException(__func__);
  return nullptr;
}

extern "C" QV_EXPORT EnhancedLogFunction
QV_Register_Enhanced_MemoryLog_Function(EnhancedLogFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return qv::core::loadShared(S.enhancedLogCallback);
  qv::core::storeShared(S.enhancedLogCallback, function);
  return function;
} catch (...) {
  qv::core::noteEscapedException(__func__);
  return nullptr;
}
