// The configuration record and the tables of its settings.
//
// Every setting has a kind (string, int, long, boolean, log destination), an
// id within its kind (the index into the record's array), a key name used by
// the files and the dump, a section and a default.  The active record is
// always owned by the library: a record handed over by the application is
// copied at start-up, never written into.
#pragma once

#include <cstdint>
#include <cwchar>

#include "core/config_record.h"
#include "qv3msg.h"

namespace qv::core {

constexpr int kStringSettingCount = 90;
constexpr int kBoolSettingCount = 86;
constexpr int kIntSettingCount = 31;
constexpr int kLongSettingCount = 4;
constexpr int kLogClassCount = 12;
constexpr int kDefaultedStringSettings = 86;  // ids 86-89 stay NULL until tarn.ini sets them

enum class Section : int {
  Quorra3 = 0,
  ASSOC_PARMS,
  DIMSE_PARMS,
  DUL_PARMS,
  MESSAGE_PARMS,
  TRANSPORT_PARMS,
  MEDIA_PARMS,
  End
};

// The ids of each kind, by key name, from the tables of qv3settings.h.
#define QV_SETTING_ENUMERATOR(id, key, ...) key = id,
enum class IntSetting : int { QV_INT_SETTINGS(QV_SETTING_ENUMERATOR) };
enum class LongSetting : int { QV_LONG_SETTINGS(QV_SETTING_ENUMERATOR) };
enum class BoolSetting : int { QV_BOOL_SETTINGS(QV_SETTING_ENUMERATOR) };
enum class StringSetting : int { QV_STRING_SETTINGS(QV_SETTING_ENUMERATOR) };
enum class LogClass : int { QV_LOG_CLASSES(QV_SETTING_ENUMERATOR) };
#undef QV_SETTING_ENUMERATOR

struct StringSettingRow {
  int id;
  const char* key;  // NULL for ids without a key
  Section section;
  const char* defaultText;  // NULL: none
};
struct NumberSettingRow {
  int id;
  const char* key;
  Section section;
  int64_t defaultValue;
};
struct BoolSettingRow {
  int id;
  const char* key;
  Section section;
  bool defaultValue;
  bool keptOutOfDump;
};

extern const StringSettingRow (&kStringSettings)[kStringSettingCount];
extern const NumberSettingRow (&kIntSettings)[kIntSettingCount];
extern const NumberSettingRow (&kLongSettings)[kLongSettingCount];
extern const BoolSettingRow (&kBoolSettings)[kBoolSettingCount];
extern const char* const (&kLogClassKeys)[kLogClassCount];
extern const char* const kSectionNames[static_cast<int>(Section::End)];

// The record every Part reads its settings from; NULL before start-up.
ConfigStructure* activeConfig();
void setActiveConfig(ConfigStructure* config);

// Settings of the active record (defaults when no record is active).
int intSetting(IntSetting id);
uint32_t longSetting(LongSetting id);
bool boolSetting(BoolSetting id);
int logDestination(LogClass id);
// Narrow string settings; read them under S.charParamSemaphore when a
// setter may run concurrently.  Never NULL: unset settings read as "".
const char* stringSetting(StringSetting id);
// Wide string settings (the path ids).
const wchar_t* pathSetting(StringSetting id);

uint64_t pixelBufferSize();

}  // namespace qv::core

// Fills a record with the defaults and makes it active when none is.
void QVI_SetConfigDefaults(ConfigStructure* config);
// Stores a string setting by the storing rule; 1, or 2008 without memory.
int QVI_SetStringParameter(ConfigStructure* config, int id, const char* text);
int QVI_SetWideStringParameter(ConfigStructure* config, int id, const wchar_t* text);
// 1 for the string ids that hold wide path text.
int QVI_IsPathParameter(int id);
