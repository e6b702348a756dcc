// Reading the configuration files: tarn.ini, the profile, the services file
// and the applications file, with their search, line syntax and checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>

#include "core/config.h"

// Results of the readers (never returned to applications as such).
enum ConfigReadResult : int {
  kConfigDone = 1,
  kConfigIniNotFound = 2002,
  kConfigInvalidValue = 2003,
  kConfigKeyMissing = 2004,
  kConfigEndOfFile = 2006,
  kConfigReadError = 2007,
  kConfigNoMemory = 2008,
};

constexpr int kIniValueLimit = 260;
constexpr int kProfileValueLimit = 260;
constexpr int kServicesValueLimit = 128;
constexpr int kApplicationsValueLimit = 80;
constexpr int kConfigNameLimit = 80;  // section names and keys: 79 characters
constexpr int kConfigPathChars = 260;

// One item of the decoder's tag filter.
struct TagFilter {
  uint32_t kind;  // kTagFilter* bits
  char creator[65];
  uint32_t from;
  uint32_t to;
};
enum TagFilterKind : uint32_t {
  kTagFilterPrivate = 1,
  kTagFilterGroup = 2,
  kTagFilterGroupRange = 4,
  kTagFilterTag = 8,
  kTagFilterTagRange = 16,
  kTagFilterDuplicateTag = 32,
  kTagFilterDuplicateTagRange = 64,
  kTagFilterDuplicateGroup = 128,
  kTagFilterDuplicateGroupRange = 256,
};

// The whole load: defaults, tarn.ini, profile, services, applications.
int QVI_LoadConfiguration(ConfigStructure* config);
std::FILE* QVI_FindIniFile();
namespace qv::core {
// The path of the tarn.ini QVI_FindIniFile opened last, for messages.
const std::string& openedIniPath();
// After reading a tarn.ini: why its reading failed, or what it holds in
// place of a file setting it lacks ("line N: ..."); else empty.
const std::string& iniProblem();
// Logs that a configuration file could not be read, naming it, and the line
// where its reading stopped: "<label> file <path>, line <n>: <why>".
void logConfigFileProblem(const char* label, const std::string& path, int status);
// The path of one of the files tarn.ini names (string setting id 86, 87 or
// 88), as UTF-8 for messages.
std::string configFilePath(const ConfigStructure* config, int stringId);
}  // namespace qv::core
void QVI_SetConfigDirectory(const wchar_t* iniPath);

namespace qv::core {

// One setting of a configuration file.  The texts are in the file's text,
// or, for a line that had characters dropped, in a copy its ConfigLines
// keeps; either lives as long as both.
struct ConfigSetting {
  std::string_view section;  // the current section's name, at most 79 characters
  std::string_view key;      // at most 79 characters
  std::string_view value;
  bool sectionChanged;  // a section header came before it (since the previous setting)
};

// A configuration file held whole in memory, read setting by setting.
class ConfigLines {
 public:
  explicit ConfigLines(std::string_view text);
  // The next setting: kConfigDone, kConfigEndOfFile, or kConfigReadError
  // (logged) for a value of valueLimit characters or more.  sectionChanged
  // also tells, with the other results, that a header came first.
  int next(ConfigSetting* setting, int valueLimit);
  // The same into buffers: sectionBuffer is updated by section headers;
  // *sectionChanged tells that a header came before this setting.
  int next(char* sectionBuffer, char* keyBuffer, char* valueBuffer, int valueLimit,
           int* sectionChanged);

 private:
  std::string_view takeLine();

  std::string_view text_;
  std::size_t at_ = 0;
  int nextLine_ = 1;  // the number of the file's line that begins at at_
  std::string_view section_;
  std::deque<std::string> cleanedLines_;  // lines that had characters dropped
};

// What the reader takes of one line of a configuration file (`raw`, with or
// without its line end): the text before a NUL byte or a '#', without
// non-printable characters, trimmed of blanks.  In `raw`, or in *scratch
// when characters had to be dropped.
std::string_view cleanConfigLine(std::string_view raw, std::string* scratch);
// The first byte of `raw` before a comment that the reader cannot read (a
// NUL byte, which ends the line, or one it drops: a control character or a
// byte outside ASCII; a tab and the line end are read), or -1.
int firstUnreadableByte(std::string_view raw);

// Where the reading of a file by readConfigFile ended last on this thread:
// the line read last, counted from 1 (0 when none was), and the system's
// reason when the file could not be read (else 0).
struct ConfigReadPlace {
  int line;
  int error;
};
ConfigReadPlace lastConfigReadPlace();

// The readers of the four files, on a file's text.
using ConfigTextReader = int (*)(ConfigStructure* config, std::string_view text);
int readIniText(ConfigStructure* config, std::string_view text);
int readProfileText(ConfigStructure* config, std::string_view text);
int readServicesText(ConfigStructure* config, std::string_view text);
int readApplicationsText(ConfigStructure* config, std::string_view text);

// Reads what is left of `file` whole and hands it to `reader`; a read error
// is logged and gives kConfigReadError.
int readConfigFile(ConfigStructure* config, std::FILE* file, ConfigTextReader reader);

}  // namespace qv::core

int QVI_ReadConfigLine(qv::core::ConfigLines* lines, char* sectionBuffer, char* keyBuffer,
                       char* valueBuffer, int valueLimit, int* sectionChanged);
// Each reads the rest of `file` whole, then parses it.
int QVI_ReadIniFile(ConfigStructure* config, std::FILE* file);
int QVI_ReadProfile(ConfigStructure* config, std::FILE* file);
int QVI_ReadServicesFile(ConfigStructure* config, std::FILE* file);
int QVI_ReadApplicationsFile(ConfigStructure* config, std::FILE* file);
int QVI_OpenConfigFile(ConfigStructure* config, int stringId, std::FILE** file);
int QVI_ExpandEnvironment(const wchar_t* text, wchar_t* out, int outLength);
int QVI_AppendPath(wchar_t* path, const wchar_t* part);
int QVI_ParseTagFilter(ConfigStructure* config, const char* key, const char* value);
int QVI_AddTagFilter(const char* creator, const char* items);

namespace qv::core {

// Applies the range rules of the settings to a record from any source, so
// that no out-of-range value reaches the code that uses it.
void applyConfigurationLimits(ConfigStructure* config);

// Range rules shared by the profile, the limit pass and the setters: the
// value to keep for an int or long setting given `value`, logging the
// warning lines with the key and the given text when it changes.
int limitIntSetting(IntSetting id, int value, int previous, const char* givenText, bool warn);
uint32_t limitLongSetting(LongSetting id, uint32_t value, const char* givenText, bool warn);

// The wide path of the tarn.ini folder ("%QV3INIDIR%", "$(QV3INIDIR)").
const wchar_t* configDirectory();

}  // namespace qv::core
