// The error lines of the last start-up, kept for a program whose start-up
// failed: the utilities print them on standard error, so that the reason is
// seen where the program runs, not only in a log file elsewhere (or in none:
// a start-up that finds no configuration has no log yet).
#include "core/startup_errors.h"

#include <cstring>
#include <mutex>

namespace {

constexpr int kKeptLines = 8;
constexpr std::size_t kLineBytes = 512;

// The newest kKeptLines error texts since the start-up began; process-wide,
// as the state they tell of may be gone.  Constant-initialised: loading the
// library runs no code for it.
struct KeptLines {
  std::mutex mutex;
  char lines[kKeptLines][kLineBytes] = {};
  int count = 0;  // lines kept so far; the oldest is dropped past kKeptLines
};
constinit KeptLines gKept;

}  // namespace

namespace qv::core {

void keepErrorLine(const char* text) {
  std::lock_guard<std::mutex> guard(gKept.mutex);
  if (gKept.count == kKeptLines) {
    std::memmove(gKept.lines[0], gKept.lines[1], sizeof(gKept.lines[0]) * (kKeptLines - 1));
    --gKept.count;
  }
  char* line = gKept.lines[gKept.count++];
  std::strncpy(line, text, kLineBytes - 1);
  line[kLineBytes - 1] = '\0';
}

void forgetErrorLines() {
  std::lock_guard<std::mutex> guard(gKept.mutex);
  gKept.count = 0;
}

}  // namespace qv::core

void QVI_ForEachStartupError(void (*line)(const char* text, void* context), void* context) {
  if (line == nullptr) return;
  char copies[kKeptLines][kLineBytes];
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(gKept.mutex);
    count = gKept.count;
    std::memcpy(copies, gKept.lines, sizeof(copies[0]) * static_cast<std::size_t>(count));
  }
  for (int i = 0; i < count; ++i) line(copies[i], context);
}
