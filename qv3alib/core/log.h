// The library's log calls.  QVlog and QVlog_Function are exported (qv3msg.h);
// this header adds what other parts of the library need to ask the logger.
#pragma once

#include <cstdarg>

#include "qv3msg.h"

namespace qv::core {

// True when a line at this level would go anywhere (a destination other than
// Off); writers of costly trace lines test it first.
bool logLevelActive(int level);

// Formats and routes one line; the common body of QVlog and QVlog_Function.
void logLine(int level, const char* functionName, const char* format, std::va_list args);

}  // namespace qv::core
