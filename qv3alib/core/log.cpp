// Log line building and routing.
#include "core/log.h"

#include <cstdio>

#include "core/config.h"
#include "core/lifecycle.h"

namespace qv::core {

namespace {
int logClassOf(int level) {
  switch (level & 0xFFFF) {
    case QV_LOG_ERROR:
      return static_cast<int>(LogClass::ERROR_MESSAGE);
    case QV_LOG_WARNING:
      return static_cast<int>(LogClass::WARNING_MESSAGE);
    case QV_LOG_INFO:
      return static_cast<int>(LogClass::INFO_MESSAGE);
    case QV_LOG_T1:
      return static_cast<int>(LogClass::T1_MESSAGE);
    case QV_LOG_T2:
      return static_cast<int>(LogClass::T2_MESSAGE);
    case QV_LOG_T3:
      return static_cast<int>(LogClass::T3_MESSAGE);
    case QV_LOG_T4:
      return static_cast<int>(LogClass::T4_MESSAGE);
    case QV_LOG_T5:
      return static_cast<int>(LogClass::T5_MESSAGE);
    case QV_LOG_T6:
      return static_cast<int>(LogClass::T6_MESSAGE);
    case QV_LOG_T7:
      return static_cast<int>(LogClass::T7_MESSAGE);
    case QV_LOG_T8:
      return static_cast<int>(LogClass::T8_MESSAGE);
    case QV_LOG_T9:
      return static_cast<int>(LogClass::T9_MESSAGE);
    default:
      return static_cast<int>(LogClass::ERROR_MESSAGE);
  }
}
}  // namespace

bool logLevelActive(int level) {
  if ((level & 0xFFFF) == QV_LOG_NEVER) return false;
  if (!configurationInForce()) return false;
  return (logDestination(static_cast<LogClass>(logClassOf(level))) & QV_LOG_OFF) == 0;
}

void logLine(int level, const char* functionName, const char* format, std::va_list args) {
  // The full line builder and its destinations arrive with the log file;
  // until then lines are formatted and dropped.
  (void)level;
  (void)functionName;
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
}

}  // namespace qv::core

extern "C" QV_EXPORT void QVlog(int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  qv::core::logLine(level, nullptr, format, args);
  va_end(args);
}

extern "C" QV_EXPORT void QVlog_Function(int level, const char* functionName, const char* format,
                                         ...) {
  std::va_list args;
  va_start(args, format);
  qv::core::logLine(level, functionName, format, args);
  va_end(args);
}
