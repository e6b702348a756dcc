// File-name settings under the configuration directory: "%QV3INIDIR%" and
// "$(QV3INIDIR)" at the start of a path stand for the folder of the tarn.ini
// in use (S.configDirectory).
#pragma once

#include <cwchar>

// Writes `path` into `out` (kConfigPathChars + 1 wide characters, see
// core/config_files.h) with a leading configuration-directory marker
// replaced by the configuration directory (QVI_AppendPath joins the rest).
// Returns 1, or 0 when the expanded path would not fit.  A path without the
// marker is copied, cut to 259 characters.
int QVI_ExpandIniDir(const wchar_t* path, wchar_t* out);
