// The active configuration record: defaults, the storing rule for string
// settings, and typed reads of the active record.
#include "core/config.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "core/memory.h"
#include "qv3util.h"

namespace qv::core {
namespace {

// Readers load it with acquire and setActiveConfig stores it with release, so a record filled
// before it is published is seen whole on other threads.
std::atomic<ConfigStructure*> gActiveConfig{nullptr};

// These shared one-character texts are stored for settings given an empty word. The setters leave
// A2[id] unchanged when they store them, because nothing was allocated.
char gEmptyNarrow[1] = {'\0'};
wchar_t gEmptyWide[1] = {L'\0'};

bool isEmptyWord(const char* text) {
  return text == nullptr || text[0] == '\0' || strcasecmp(text, "<none>") == 0 ||
         strcasecmp(text, "none") == 0 || strcasecmp(text, "na") == 0 ||
         strcasecmp(text, "n/a") == 0;
}

// A wide text can only be one of the empty words if it has at most 7 characters, all at or below
// 0x7F. Anything longer or wider returns false before the narrow rule runs.
bool isEmptyWideWord(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') return true;
  char narrow[8];
  std::size_t i = 0;
  for (; text[i] != L'\0'; ++i) {
    if (i >= sizeof(narrow) - 1 || text[i] > 0x7F) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  narrow[i] = '\0';
  return isEmptyWord(narrow);
}

}  // namespace

ConfigStructure* activeConfig() {
  return gActiveConfig.load(std::memory_order_acquire);
}
void setActiveConfig(ConfigStructure* config) {
  gActiveConfig.store(config, std::memory_order_release);
}

// There is no range check here. The enumerator indexes A3 or the defaults table directly, so it
// must lie below its kind's count.
int intSetting(IntSetting id) {
  const int i = static_cast<int>(id);
  const ConfigStructure* config = activeConfig();
  return config != nullptr ? config->A3[i] : static_cast<int>(kIntSettings[i].defaultValue);
}

uint32_t longSetting(LongSetting id) {
  const int i = static_cast<int>(id);
  const ConfigStructure* config = activeConfig();
  return config != nullptr ? config->A6[i] : static_cast<uint32_t>(kLongSettings[i].defaultValue);
}

bool boolSetting(BoolSetting id) {
  const int i = static_cast<int>(id);
  const ConfigStructure* config = activeConfig();
  return config != nullptr ? config->A5[i] != 0 : kBoolSettings[i].defaultValue;
}

int logDestination(LogClass id) {
  const ConfigStructure* config = activeConfig();
  return config != nullptr ? config->A4[static_cast<int>(id)] : QV_LOG_OFF;
}

// With no record this returns the table default, or "" when the table has none. With a record it
// returns A1[i], or "" for a slot that is still NULL, such as ids 86-89 before they are set.
const char* stringSetting(StringSetting id) {
  const int i = static_cast<int>(id);
  const ConfigStructure* config = activeConfig();
  if (config == nullptr)
    return kStringSettings[i].defaultText ? kStringSettings[i].defaultText : "";
  const char* text = config->A1[i];
  return text != nullptr ? text : "";
}

// Path ids hold wide text behind the char* slot, so the pointer is reinterpreted. Without a record
// there is no fallback to the table: the result is the shared empty wide text.
const wchar_t* pathSetting(StringSetting id) {
  const ConfigStructure* config = activeConfig();
  const char* text = config != nullptr ? config->A1[static_cast<int>(id)] : nullptr;
  return text != nullptr ? reinterpret_cast<const wchar_t*>(text) : gEmptyWide;
}

uint64_t pixelBufferSize() {
  return longSetting(LongSetting::PIXEL_BUFFER_SIZE);
}

}  // namespace qv::core

// Both setters and the string getter branch on this test to choose between wide and narrow storage
// for an id.
int QVI_IsPathParameter(int id) {
  switch (id) {
    case 8:
    case 48:
    case 56:
    case 76:
    case 84:
    case 86:
    case 87:
    case 88:
      return 1;
    default:
      return 0;
  }
}

// An id out of range returns 2008, the same status as a failed allocation. Neither setter frees
// the text that A1[id] held before; QV_Set_String_Config_Value does that after a successful store.
int QVI_SetWideStringParameter(ConfigStructure* config, int id, const wchar_t* text) {
  if (id < 0 || id >= qv::core::kStringSettingCount) return 2008;
  if (!QVI_IsPathParameter(id)) {
    // A narrow setting given as wide text: characters above 127 become '?'.
    const std::size_t length = text ? std::wcslen(text) : 0;
    auto* narrow = static_cast<char*>(QVI_Malloc(length + 1));
    if (narrow == nullptr) return 2008;
    for (std::size_t i = 0; i < length; ++i) {
      narrow[i] = text[i] > 0x7F ? '?' : static_cast<char>(text[i]);
    }
    // The narrow setter makes its own copy, so the temporary buffer is freed whatever status comes
    // back.
    const int status = QVI_SetStringParameter(config, id, narrow);
    QVI_Free(narrow);
    return status;
  }
  // The empty-word test runs on the wide text itself. L"none" therefore stores the shared empty
  // wide text without allocating.
  if (qv::core::isEmptyWideWord(text)) {
    config->A1[id] = reinterpret_cast<char*>(qv::core::gEmptyWide);
    return 1;
  }
  const std::size_t length = std::wcslen(text);
  auto* copy = static_cast<wchar_t*>(QVI_Malloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return 2008;
  // length + 1 copies the terminator too.
  std::wmemcpy(copy, text, length + 1);
  config->A1[id] = reinterpret_cast<char*>(copy);
  config->A2[id] = ZUV_TRUE;
  return 1;
}

// For a path id, each narrow byte is widened through unsigned char, so bytes 0x80-0xFF become wide
// characters 128-255 rather than negative values.
int QVI_SetStringParameter(ConfigStructure* config, int id, const char* text) {
  if (id < 0 || id >= qv::core::kStringSettingCount) return 2008;
  if (QVI_IsPathParameter(id)) {
    if (qv::core::isEmptyWord(text)) {
      config->A1[id] = reinterpret_cast<char*>(qv::core::gEmptyWide);
      return 1;
    }
    const std::size_t length = std::strlen(text);
    auto* wide = static_cast<wchar_t*>(QVI_Malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) return 2008;
    for (std::size_t i = 0; i < length; ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    wide[length] = L'\0';
    config->A1[id] = reinterpret_cast<char*>(wide);
    config->A2[id] = ZUV_TRUE;
    return 1;
  }
  if (qv::core::isEmptyWord(text)) {
    config->A1[id] = qv::core::gEmptyNarrow;
    return 1;
  }
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy == nullptr) return 2008;
  std::memcpy(copy, text, length + 1);
  config->A1[id] = copy;
  config->A2[id] = ZUV_TRUE;
  return 1;
}

// The memset leaves every A1 slot NULL and every A2 flag zero. Ids from kDefaultedStringSettings
// upward are never visited, so they stay NULL. Path defaults and empty-word defaults go through
// QVI_SetStringParameter; all other defaults are stored as table pointers.
void QVI_SetConfigDefaults(ConfigStructure* config) {
  std::memset(config, 0, sizeof(*config));
  for (int id = 0; id < qv::core::kDefaultedStringSettings; ++id) {
    // A default is the table's own text, which the record does not own (so
    // nothing frees it); only a path, kept wide, is made anew.
    const char* text = qv::core::kStringSettings[id].defaultText;
    if (!QVI_IsPathParameter(id) && !qv::core::isEmptyWord(text)) {
      config->A1[id] = const_cast<char*>(text);
      continue;
    }
    QVI_SetStringParameter(config, id, text);
  }
  for (int c = 0; c < qv::core::kLogClassCount; ++c) config->A4[c] = QV_LOG_OFF;
  for (int i = 0; i < qv::core::kIntSettingCount; ++i) {
    config->A3[i] = static_cast<int>(qv::core::kIntSettings[i].defaultValue);
  }
  for (int i = 0; i < qv::core::kLongSettingCount; ++i) {
    config->A6[i] = static_cast<uint32_t>(qv::core::kLongSettings[i].defaultValue);
  }
  for (int i = 0; i < qv::core::kBoolSettingCount; ++i) {
    config->A5[i] = qv::core::kBoolSettings[i].defaultValue ? ZUV_TRUE : ZUV_FALSE;
  }
  // Only the first record filled while none is active becomes active. Later calls fill their
  // record but do not replace the active one.
  if (qv::core::activeConfig() == nullptr) qv::core::setActiveConfig(config);
}

const ConfigStructure* QVI_ActiveConfiguration() {
  return qv::core::activeConfig();
}
