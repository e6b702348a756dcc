// Expansion of the configuration-directory marker in file-name settings.
#include "core/ini_dir.h"

#include <cwchar>

#include "core/config_files.h"
#include "core/state.h"

namespace {

constexpr const wchar_t* kPercentMarker = L"%QV3INIDIR%";
constexpr const wchar_t* kParenthesisMarker = L"$(QV3INIDIR)";
constexpr std::size_t kCopiedChars = 259;  // a path without the marker is cut to this

// Sets prefixLength even when the text does not match, so the second marker check overwrites the
// first one's length.
bool startsWith(const wchar_t* text, const wchar_t* prefix, std::size_t& prefixLength) {
  prefixLength = std::wcslen(prefix);
  return std::wcsncmp(text, prefix, prefixLength) == 0;
}

}  // namespace

int QVI_ExpandIniDir(const wchar_t* path, wchar_t* out) {
  std::size_t markerLength = 0;
  // Because of short-circuiting, markerLength ends up as the length of whichever marker matched,
  // so path + markerLength points at the rest of the path.
  if (startsWith(path, kPercentMarker, markerLength) ||
      startsWith(path, kParenthesisMarker, markerLength)) {
    const wchar_t* directory = qv::core::S.configDirectory;
    std::size_t directoryLength = std::wcslen(directory);
    // The directory is clamped so that it and its terminator fit in out's kConfigPathChars + 1
    // characters.
    if (directoryLength > static_cast<std::size_t>(kConfigPathChars)) {
      directoryLength = kConfigPathChars;
    }
    std::wmemcpy(out, directory, directoryLength);
    out[directoryLength] = L'\0';
    return QVI_AppendPath(out, path + markerLength);
  }
  const std::size_t length = std::wcslen(path);
  // For example, a 300-character path keeps 259 characters, with the terminator written at
  // out[259].
  const std::size_t kept = length < kCopiedChars ? length : kCopiedChars;
  std::wmemcpy(out, path, kept);
  out[kept] = L'\0';
  return 1;
}
