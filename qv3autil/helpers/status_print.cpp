// Library statuses as the utilities print them.
#include <cstdio>

#include "helpers.h"
#include "qv3util.h"

namespace {
constexpr int kWarningLevel = 1024;
constexpr int kErrorLevel = 2048;

void printStatus(const char* level, const char* text, int status) {
  // A null text prints as an empty one.
  std::printf("    %s: %s (%s)\n", level, text != nullptr ? text : "", QV_Error_Message(status));
}
}  // namespace

void PrintStatusLevel(int logLevel, const char* text, int status) {
  // Bits above the low 16 are ignored: 0x10800 masks to 0x0800, 2048, and prints as Error; any
  // level but 1024 or 2048 prints as Info.
  const int level = logLevel & 0xFFFF;
  printStatus(level == kWarningLevel ? "Warning"
              : level == kErrorLevel ? "Error"
                                     : "Info",
              text, status);
}

void PrintError(const char* text, int status) {
  printStatus("Error", text, status);
}
void PrintWarning(const char* text, int status) {
  printStatus("Warning", text, status);
}
void PrintInfo(const char* text, int status) {
  printStatus("Info", text, status);
}

void PrintStartupErrors(const char* program) {
  // The lambda captures nothing, so it converts to a plain function pointer; the program name
  // travels as its void* argument, hence the const_cast.
  QVI_ForEachStartupError(
      [](const char* line, void* name) {
        std::fprintf(stderr, "%s: %s\n", static_cast<const char*>(name), line);
      },
      const_cast<char*>(program));
}
