// Finding tarn.ini, the configuration directory, the expansion of
// %VAR% / $(VAR) references and the opening of the files tarn.ini names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/config_files.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/state.h"
#include "qv3msg.h"

using qv::core::S;

namespace {

// Finds and opens tarn.ini, records its folder as the configuration directory, expands one %VAR%
// or $(VAR) reference in a path, and opens the application, system and services files that
// tarn.ini names. QVI_FindIniFile tries the path from QVI_GetIniPath first, then the TARN_INI
// variable, then a search of the current folder, PATH and the root. openIni logs any failure; on
// success it remembers the path and calls QVI_SetConfigDirectory. That directory, kept in
// S.configDirectory, is what QVI_ExpandEnvironment puts in place of QV3INIDIR, so tarn.ini has to
// be opened before such references are expanded. Paths are wide strings, converted to UTF-8 for
// fopen and for log messages.
std::string narrowForLog(const wchar_t* text) {
  std::string out;
  // Text that will not convert is logged as "?" so the message can still be written.
  if (!qv::core::wideToUtf8(text, out)) out = "?";
  return out;
}

std::FILE* openWide(const wchar_t* path, const char* mode) {
  std::string utf8;
  // A path that cannot be converted to UTF-8 is treated as one that could not be opened.
  if (!qv::core::wideToUtf8(path, utf8)) return nullptr;
  return std::fopen(utf8.c_str(), mode);
}

std::wstring widen(const std::string& text) {
  return qv::core::widenPath(text.c_str());
}

// Opens a tarn.ini candidate; records its folder on success.  A failure
// is logged with the path and the system's reason (a folder opens, but
// reads nothing), and `unfoundBy` says how the path was chosen when no
// setting named it.
std::string& lastOpenedIni() {
  // Holds the path of the last tarn.ini that opened and stays empty until one does; openedIniPath
  // hands it out for messages.
  static std::string path;
  return path;
}

std::FILE* openIni(const std::wstring& path, const char* unfoundBy = nullptr) {
  std::FILE* file = openWide(path.c_str(), "r");
  // errno is saved right after fopen, before fstat or logging can change it.
  int error = file == nullptr ? errno : 0;
  struct stat status {};
  // On POSIX fopen can succeed on a directory, so the fstat check turns that case into an EISDIR
  // failure.
  if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    file = nullptr;
    error = EISDIR;
  }
  if (file == nullptr) {
    QVlog(QV_LOG_ERROR, "Unable to access Tarn Ini file.");
    if (unfoundBy != nullptr) QVlog(QV_LOG_ERROR, "%s", unfoundBy);
    QVlog(QV_LOG_ERROR, "Tarn Ini file %s: %s", narrowForLog(path.c_str()).c_str(),
          std::strerror(error != 0 ? error : EIO));
    return nullptr;
  }
  lastOpenedIni() = narrowForLog(path.c_str());
  QVI_SetConfigDirectory(path.c_str());
  return file;
}

bool fileExists(const std::string& path) {
  // access with R_OK checks readability for the real user, not only that the file exists.
  return access(path.c_str(), R_OK) == 0;
}

// "tarn.ini" in the current folder, then in each folder of PATH (an empty
// entry is the current folder), then at the root.
std::string searchIniAlongPath() {
  if (fileExists("tarn.ini")) return "tarn.ini";
  if (const char* path = std::getenv("PATH")) {
    std::string folders = path;
    std::size_t start = 0;
    for (;;) {
      // PATH is split on ':'; e.g. "/bin::/opt" tries /bin/tarn.ini, then tarn.ini, then
      // /opt/tarn.ini.
      const std::size_t end = folders.find(':', start);
      std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
      std::string candidate = folder.empty() ? "tarn.ini" : folder + "/tarn.ini";
      if (fileExists(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Returned even when it does not exist, so that openIni logs the failure together with the
  // search message.
  return "/tarn.ini";
}

}  // namespace

namespace qv::core {
const std::string& openedIniPath() {
  return lastOpenedIni();
}

void logConfigFileProblem(const char* label, const std::string& path, int status) {
  // A system error recorded during reading takes precedence; otherwise only too-long and
  // invalid-setting statuses that have a known line are logged, and every other status logs
  // nothing here.
  const ConfigReadPlace place = lastConfigReadPlace();
  if (place.error != 0) {
    QVlog(QV_LOG_ERROR, "%s file %s: %s", label, path.c_str(), std::strerror(place.error));
    return;
  }
  const char* why = status == kConfigReadError      ? "value too long"
                    : status == kConfigInvalidValue ? "invalid setting"
                                                    : nullptr;
  if (why == nullptr || place.line == 0) return;
  QVlog(QV_LOG_ERROR, "%s file %s, line %d: %s", label, path.c_str(), place.line, why);
}

std::string configFilePath(const ConfigStructure* config, int stringId) {
  // The A1 slots of path settings hold wide text behind a char pointer, hence the cast.
  const auto* path = reinterpret_cast<const wchar_t*>(config->A1[stringId]);
  return path != nullptr ? narrowForLog(path) : std::string();
}

const wchar_t* configDirectory() {
  return S.configDirectory;
}
}  // namespace qv::core

std::FILE* QVI_FindIniFile() {
  if (const wchar_t* given = QVI_GetIniPath()) {
    // Expansion is tried only when the path holds % or $(; a failed expansion ends the search
    // without falling back to TARN_INI or PATH.
    if (std::wcschr(given, L'%') != nullptr || std::wcsstr(given, L"$(") != nullptr) {
      wchar_t expanded[kConfigPathChars + 1];
      if (!QVI_ExpandEnvironment(given, expanded, kConfigPathChars + 1)) {
        QVlog(QV_LOG_ERROR, "Invalid value for tarn.ini = %s", narrowForLog(given).c_str());
        return nullptr;
      }
      return openIni(expanded);
    }
    return openIni(given);
  }
  if (const char* fromEnvironment = std::getenv("TARN_INI")) {
    return openIni(widen(fromEnvironment));
  }
  return openIni(widen(searchIniAlongPath()),
                 "TARN_INI is not set, and no tarn.ini was found in the current folder, the "
                 "folders of PATH or /");
}

void QVI_SetConfigDirectory(const wchar_t* iniPath) {
  std::wstring path = iniPath;
  const std::size_t slash = path.rfind(L'/');
  // Keeps the trailing slash: "/etc/q/tarn.ini" gives "/etc/q/", while a bare file name gives an
  // empty folder that the current directory then replaces.
  std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  if (folder.empty() || folder[0] != L'/') {
    char cwd[4096];
    // If getcwd fails, the earlier configuration directory is kept and nothing is logged.
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return;
    std::wstring absolute = widen(cwd);
    if (absolute.empty() || absolute.back() != L'/') absolute.push_back(L'/');
    if (!folder.empty() && (folder[0] == L'/' || folder[0] == L'\\')) folder.erase(0, 1);
    // A relative folder is prefixed with the current directory, e.g. "cfg/tarn.ini" read in
    // /home/a gives "/home/a/cfg/".
    folder = absolute + folder;
  }
  // A folder that is too long leaves the configuration directory unchanged.
  if (folder.size() > static_cast<std::size_t>(kConfigPathChars)) {
    QVlog(QV_LOG_WARNING, "File name length exceeds the limit");
    return;
  }
  std::wmemcpy(S.configDirectory, folder.c_str(), folder.size() + 1);
  QVlog(QV_LOG_INFO, "Config Path set.");
}

int QVI_ExpandEnvironment(const wchar_t* text, wchar_t* out, int outLength) {
  if (text == nullptr || out == nullptr || outLength <= 0) return 0;
  // The input is cut to kConfigPathChars characters before it is tokenized.
  std::wstring copy(text, std::wcslen(text) > static_cast<std::size_t>(kConfigPathChars)
                              ? static_cast<std::size_t>(kConfigPathChars)
                              : std::wcslen(text));
  wchar_t* context = nullptr;
  // Tokens are split on %, $, ( and ), so "%HOME%/x" and "$(HOME)/x" both give HOME and then "/x";
  // the first token is always taken as the name.
  const wchar_t* first = QVI_TokenizeWide(copy.data(), L"%$()", &context);
  if (first == nullptr) return 0;
  const wchar_t* second = QVI_TokenizeWide(nullptr, L"%$()", &context);
  std::wstring result;
  // The configuration directory already ends in '/', so one leading separator of the rest is
  // dropped, e.g. "/etc/q/" with "%QV3INIDIR%/a.pro" gives "/etc/q/a.pro".
  if (std::wcscmp(first, L"QV3INIDIR") == 0) {
    result = S.configDirectory;
    if (second != nullptr) {
      if (*second == L'\\' || *second == L'/') ++second;
      result += second;
    }
    if (result.size() > static_cast<std::size_t>(kConfigPathChars)) {
      QVlog(QV_LOG_WARNING, "File name length exceeds the limit");
      return 0;
    }
  } else {
    const std::string name = narrowForLog(first);
    const char* value = std::getenv(name.c_str());
    // An unset or empty variable fails the whole expansion.
    if (value == nullptr || value[0] == '\0') {
      QVlog(QV_LOG_ERROR, "Unable to retrieve environment variable %s.", name.c_str());
      return 0;
    }
    result = widen(value);
    if (second != nullptr) result += second;
    // A third token means text beyond one reference; the expansion fails, and the message shows
    // the text built so far plus that token.
    if (const wchar_t* third = QVI_TokenizeWide(nullptr, L"%$()", &context)) {
      result += third;
      QVlog(QV_LOG_ERROR, "Too many environment variables found in %s.",
            narrowForLog(result.c_str()).c_str());
      return 0;
    }
  }
  // The result has to fit in out together with its terminator; otherwise 0 is returned and nothing
  // is written.
  if (result.size() + 1 > static_cast<std::size_t>(outLength)) return 0;
  std::wmemcpy(out, result.c_str(), result.size() + 1);
  return 1;
}

// Drops one leading separator from part; if the total would exceed kConfigPathChars, path is left
// unchanged and 0 is returned.
int QVI_AppendPath(wchar_t* path, const wchar_t* part) {
  if (*part == L'\\' || *part == L'/') ++part;
  const std::size_t total = std::wcslen(path) + std::wcslen(part);
  if (total > static_cast<std::size_t>(kConfigPathChars)) {
    QVlog(QV_LOG_WARNING, "File name length exceeds the limit");
    return 0;
  }
  std::wcscat(path, part);
  return 1;
}

int QVI_OpenConfigFile(ConfigStructure* config, int stringId, std::FILE** file) {
  *file = nullptr;
  const char* kind = nullptr;
  // Only string ids 86, 87 and 88 are accepted, and the kind word is used in the message when
  // opening fails.
  switch (stringId) {
    case 86:
      kind = "application";
      break;
    case 87:
      kind = "system";
      break;
    case 88:
      kind = "services";
      break;
    default:
      return kConfigInvalidValue;
  }
  const auto* path = reinterpret_cast<const wchar_t*>(config->A1[stringId]);
  if (path == nullptr || path[0] == L'\0') {
    QVlog(QV_LOG_ERROR, "Invalid or missing %s parameter in tarn.ini",
          qv::core::kStringSettings[stringId].key);
    // When tarn.ini had a recorded problem, that problem's text is logged; otherwise the setting
    // is reported as missing from [Quorra3].
    if (const std::string& problem = qv::core::iniProblem(); !problem.empty()) {
      QVlog(QV_LOG_ERROR, "Tarn Ini file %s, %s", qv::core::openedIniPath().c_str(),
            problem.c_str());
    } else {
      QVlog(QV_LOG_ERROR, "Tarn Ini file %s: no %s setting in its [Quorra3] section",
            qv::core::openedIniPath().c_str(), qv::core::kStringSettings[stringId].key);
    }
    return kConfigKeyMissing;
  }
  *file = openWide(path, "r");
  if (*file == nullptr) {
    // errno is saved before the logging calls below can change it.
    const int error = errno;
    QVlog(QV_LOG_ERROR, "Can't open quorra %s profile %s", kind, narrowForLog(path).c_str());
    QVlog(QV_LOG_ERROR, "    Error: %d (%s)", error, std::strerror(error));
    return kConfigReadError;
  }
  return kConfigDone;
}
