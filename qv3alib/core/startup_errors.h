// The error lines of the last start-up (startup_errors.cpp).
#pragma once

namespace qv::core {

// Keeps the text of an error line (cut to 511 characters), whether or not a
// configuration is in force to log it; the newest eight are kept.
void keepErrorLine(const char* text);
// Drops the lines kept: a start-up begins.
void forgetErrorLines();

}  // namespace qv::core

// Hands `line` each error text logged since the last start-up began,
// oldest first (declared for the utilities in qv3util.h).
void QVI_ForEachStartupError(void (*line)(const char* text, void* context), void* context);
