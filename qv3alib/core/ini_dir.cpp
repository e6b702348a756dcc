// Expansion of the configuration-directory marker in file-name settings.
#include "core/ini_dir.h"

#include <cwchar>

#include "core/state.h"
#include "qv3msg.h"

namespace {

constexpr const wchar_t* kPercentMarker = L"%QV3INIDIR%";
constexpr const wchar_t* kParenthesisMarker = L"$(QV3INIDIR)";

bool startsWith(const wchar_t* text, const wchar_t* prefix, std::size_t& prefixLength) {
  prefixLength = std::wcslen(prefix);
  return std::wcsncmp(text, prefix, prefixLength) == 0;
}

bool isSeparator(wchar_t c) {
  return c == L'/' || c == L'\\';
}

}  // namespace

int QVI_AppendPath(wchar_t* path, const wchar_t* part) {
  if (isSeparator(part[0])) ++part;
  const std::size_t pathLength = std::wcslen(path);
  const std::size_t partLength = std::wcslen(part);
  const bool needsSeparator =
      pathLength > 0 && partLength > 0 && !isSeparator(path[pathLength - 1]);
  const std::size_t total = pathLength + (needsSeparator ? 1 : 0) + partLength;
  if (total >= static_cast<std::size_t>(qv::core::kPathBufferChars)) {
    QVlog_Function(QV_LOG_WARNING, "QVI_AppendPath", "File name length exceeds the limit");
    return 0;
  }
  std::size_t end = pathLength;
  if (needsSeparator) path[end++] = L'/';
  std::wmemcpy(path + end, part, partLength);
  path[end + partLength] = L'\0';
  return 1;
}

int QVI_ExpandIniDir(const wchar_t* path, wchar_t* out) {
  std::size_t markerLength = 0;
  if (startsWith(path, kPercentMarker, markerLength) ||
      startsWith(path, kParenthesisMarker, markerLength)) {
    const wchar_t* directory = qv::core::S.configDirectory;
    std::size_t directoryLength = std::wcslen(directory);
    if (directoryLength >= static_cast<std::size_t>(qv::core::kPathBufferChars)) {
      directoryLength = qv::core::kPathBufferChars - 1;
    }
    std::wmemcpy(out, directory, directoryLength);
    out[directoryLength] = L'\0';
    return QVI_AppendPath(out, path + markerLength);
  }
  const std::size_t length = std::wcslen(path);
  const std::size_t kept = length < static_cast<std::size_t>(qv::core::kPathBufferChars)
                               ? length
                               : qv::core::kPathBufferChars - 1;
  std::wmemcpy(out, path, kept);
  out[kept] = L'\0';
  return 1;
}
