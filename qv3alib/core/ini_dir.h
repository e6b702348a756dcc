// File-name settings under the configuration directory: "%QV3INIDIR%" and
// "$(QV3INIDIR)" at the start of a path stand for the folder of the tarn.ini
// in use (S.configDirectory).
#pragma once

#include <cwchar>

namespace qv::core {
// Characters of a path buffer, terminator included.
constexpr int kPathBufferChars = 260;
}  // namespace qv::core

// Appends `part` to the path in `path` (a buffer of kPathBufferChars) with
// one '/' between them; one leading '/' or '\' of `part` is dropped.  Returns
// 1, or 0 with the warning "File name length exceeds the limit" and `path`
// unchanged when the result would not fit.
int QVI_AppendPath(wchar_t* path, const wchar_t* part);

// Writes `path` into `out` (a buffer of kPathBufferChars) with a leading
// configuration-directory marker replaced by the configuration directory.
// Returns 1, or 0 when the expanded path would not fit.  A path without the
// marker is copied, cut to kPathBufferChars - 1 characters.
int QVI_ExpandIniDir(const wchar_t* path, wchar_t* out);
