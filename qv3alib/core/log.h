// The library's log calls.  QVlog, QVlog_Function and the registration and
// read-back functions are exported (qv3msg.h); this header adds what other
// parts of the library need from the logger.
//
// A log line is built on the caller's stack and never allocates from the
// library's pools: pool code logs while it holds a pool lock.  The log file
// and the memory ring are written under S.logSemaphore, the innermost lock
// of the library.
#pragma once

#include <cstdarg>
#include <ctime>

#include "qv3msg.h"

namespace qv::core {

// Result codes of the log calls (not statuses; callers ignore them).
enum LogResult : int {
  kLogDone = 0,
  kLogFileFailed = 2,  // the log file could not be opened, positioned or written
  kLogOtherMode = 3,   // an open mode other than read, write or update
  kLogNoFormat = 4,    // NULL or empty format
  kLogFileNotOpen = 5,
  kLogNotConfigured = 7,  // no configuration in force yet: nothing is written
  kLogNoMemory = 8,       // the memory ring could not be allocated
};

// Longest text a log call keeps (longer texts are cut after a warning line),
// longest line the builder makes, and the bounds of LOG_FILE_LINE_LENGTH
// that the cutter and the log file use.
constexpr int kLogTextLimit = 512;
constexpr int kLogLineLimit = 768;
constexpr int kMinLogLineLength = 16;
constexpr int kMaxLogLineLength = 510;

// True when a line at this level would go anywhere (a destination other than
// Off); writers of costly trace lines test it first.
bool logLevelActive(int level);

// Formats and routes one line; the common body of QVlog and QVlog_Function.
int logLine(int level, const char* functionName, const char* format, std::va_list args);

// Closes the log file if it is open (start-up failures and release).
void closeLogFile();

// The time of a log line: local broken-down time and hundredths of a second.
struct LogTime {
  std::tm time;
  int hundredths;
};

// Test seams: a pinned clock and thread identifier for the line builder.
// NULL restores the real source (local time and gettid()).
using LogClock = void (*)(LogTime* now);
using LogThreadId = unsigned long (*)();
void setLogClockForTests(LogClock clock);
void setLogThreadIdForTests(LogThreadId threadId);

// One piece of a cut line: `length` characters of the line from `offset`,
// written after 15 blanks when `continued`.
struct LogPiece {
  int offset;
  int length;
  bool continued;
};
constexpr int kContinuationIndent = 15;

// Cuts a line into the pieces that the screen and the log file show, for a
// LOG_FILE_LINE_LENGTH of `lineLength` (clamped to 16..510).  Writes at most
// `maxPieces` pieces and returns how many the line needs; a line of at most
// kLogLineLimit characters never needs more than kLogLineLimit + 1.
int cutLogLine(const char* line, int lineLength, LogPiece* pieces, int maxPieces);

// The LOG_FILE_LINE_LENGTH that lines are cut to, clamped to 16..510.
int effectiveLogLineLength();

}  // namespace qv::core

// Builds and routes one line of text that is already formatted.  `name` may
// be NULL; a continuation line carries no time, level or name.
int QVI_LogLine(const char* name, int level, const char* text, int continuation);
// A continuation line at `level`: QVI_LogLine without a name.
int QVI_LogContinuation(int level, const char* text);
