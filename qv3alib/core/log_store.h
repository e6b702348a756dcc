// The two stores behind the File and Memory destinations: the log file of
// fixed-width lines and the ring of recent lines.  Private to the logger
// (log*.cpp), the configuration API and the tests.
//
// Every QVI_ function below that touches the file expects S.logSemaphore to
// be held by its caller; `lineBytes` is LOG_FILE_LINE_LENGTH + 2 (CR LF).
#pragma once

#include <cstddef>
#include <cwchar>

#include "core/log.h"

namespace qv::core {

// End mark of the log file: the byte after the last line written.
constexpr char kLogEndMark = 0x04;
// The memory ring's slots (511 characters and a NUL each) and the most slots
// it ever takes, whatever LOG_MEMORY_SIZE says.
constexpr std::size_t kMemoryLogSlotBytes = 512;
constexpr std::size_t kMaxMemoryLogSlots = std::size_t{1} << 16;
// History files kept at most (L01 to L99).
constexpr int kMaxHistoricalLogFiles = 99;

// Writes the pieces of one line as lines of the log file, all under
// S.logSemaphore so that the pieces of a line stay together.
int writeLogFileLines(const char* line, const LogPiece* pieces, int count, int lineLength);

// The LOG_FILE setter: takes the new path (expanded now), closes the file,
// sets the current line to 0 and the restart pending.  The next file line
// starts the new file.
void switchLogFile(const wchar_t* path);
// Whether the log file has been opened since the last start or change of
// LOG_FILE (LOG_FILE_LINE_LENGTH is fixed from then on).
bool logFileStarted();

// Test seam: makes the next allocations of the memory ring fail.
void setMemoryLogAllocationFailsForTests(bool fails);

}  // namespace qv::core

// Opens the log file: 1 "rb", 2 "wb", 3 "rb+".  0 (also when it is open
// already), 2 when it cannot be opened, 3 for another mode.
int QVI_OpenLogFile(int mode);
// Positions the file at the first free line from the current line on.
int QVI_FindLogWritePosition(int lineBytes);
// Writes one line of `lineBytes` bytes and the end mark behind it.
int QVI_LogFileWrite(const char* line, int lineBytes);
// Begins a new file (or wraps a full one to its top).
int QVI_StartLogFile(int lineBytes);
// Moves the full log file to the next history file.
int QVI_RotateLogFiles();
// Renames history files down to `first` (with `shift`), then the log file to
// the first free number.  `folderAndStem` is the log path without extension.
int QVI_ShiftHistoryLogFiles(const char* folderAndStem, int shift, int first, int historyCount);
// Writes the start of `text` as one line of the log file (no cutting).
void QVI_WriteLogFileDirect(const char* text);
// Stores a line in the memory ring: 0, or 8 when the ring cannot be allocated.
int QVI_MemoryLogAppend(const char* line);
