// The configuration dump that start-up writes at T6: tarn.ini and the
// profile section by section, the services and items, and the applications
// list, in the layout of the files they came from.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/config.h"
#include "core/config_api.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/text_utils.h"

using qv::core::S;

namespace qv::core {
namespace {

// Services whose P05 entry equals this value are dumped as META, and all others as BASE.
constexpr int kServiceTypeMeta = 20;
// Mask bits from 26 upward have no name and are never logged.
constexpr int kCommandMaskBits = 26;

// Command names of the command-mask bits, lowest bit first.  The bits 0x20,
// 0x40 and 0x80 read back as C_CANCEL_RQ as well.
constexpr const char* kCommandOfBit[kCommandMaskBits] = {
    "C_STORE_RQ",         "C_STORE_RSP",  "C_GET_RQ",    "C_GET_RSP",    "C_CANCEL_RQ",
    "C_CANCEL_RQ",        "C_CANCEL_RQ",  "C_CANCEL_RQ", "C_FIND_RQ",    "C_FIND_RSP",
    "C_MOVE_RQ",          "C_MOVE_RSP",   "C_ECHO_RQ",   "C_ECHO_RSP",   "N_EVENT_REPORT_RQ",
    "N_EVENT_REPORT_RSP", "N_GET_RQ",     "N_GET_RSP",   "N_SET_RQ",     "N_SET_RSP",
    "N_ACTION_RQ",        "N_ACTION_RSP", "N_CREATE_RQ", "N_CREATE_RSP", "N_DELETE_RQ",
    "N_DELETE_RSP"};

constexpr std::size_t kNarrowPathChars = 259;

// A wide path setting made narrow as the string getter does (characters
// above 127 become '?'), at most 259 characters.
const char* narrowPath(const char* setting, char* out) {
  // Output is at most kNarrowPathChars characters plus the terminator, so out must hold 260 bytes.
  // A NULL setting gives "".
  std::size_t n = 0;
  if (setting != nullptr) {
    for (const auto* wide = reinterpret_cast<const wchar_t*>(setting);
         *wide != L'\0' && n < kNarrowPathChars; ++wide) {
      out[n++] = *wide > 127 || *wide < 0 ? '?' : static_cast<char>(*wide);
    }
  }
  out[n] = '\0';
  return out;
}

const char* narrowSetting(const ConfigStructure* config, int id, char* out) {
  // Path ids are narrowed into out. Narrow ids return the stored text itself, or "" for NULL.
  if (QVI_IsPathParameter(id) != 0) return narrowPath(config->A1[id], out);
  return config->A1[id] != nullptr ? config->A1[id] : "";
}

bool startsWithNoCase(const char* text, const char* head) {
  return strncasecmp(text, head, std::strlen(head)) == 0;
}

// The keys of a service list section after its count; every other text of
// a section is a syntax name kept without its key.
bool isServiceListKey(const char* text) {
  // Matching is by case-insensitive prefix. "SERVICE_" alone already covers "SERVICE_CLASS_"
  // names.
  constexpr const char* kPrefixes[] = {"SYNTAX_LIST_",
                                       "SERVICE_CLASS_",
                                       "SERVICE_",
                                       "REL_GENERAL_",
                                       "ROLE_",
                                       "EXT_NEG_INFO_",
                                       "MAX_OPERATIONS_INVOKED",
                                       "MAX_OPERATIONS_PERFORMED"};
  for (const char* prefix : kPrefixes) {
    if (startsWithNoCase(text, prefix)) return true;
  }
  return false;
}

// The order is the section header, then for Quorra3 the three file paths, then the int, string,
// long and bool settings of the section. Bools marked keptOutOfDump are skipped. Each table is
// scanned in full for every section.
void dumpSection(const ConfigStructure* config, int section) {
  char narrow[kNarrowPathChars + 1];
  QVlog(QV_LOG_T6, "[%s]", kSectionNames[section]);
  if (section == static_cast<int>(Section::Quorra3)) {
    QVlog(QV_LOG_T6, "  QUORRA_3_PROFILE = %s",
          narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_PROFILE)], narrow));
    QVlog(QV_LOG_T6, "  QUORRA_3_SERVICES = %s",
          narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_SERVICES)], narrow));
    QVlog(QV_LOG_T6, "  QUORRA_3_APPLICATIONS = %s",
          narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_APPLICATIONS)], narrow));
  }
  for (const NumberSettingRow& row : kIntSettings) {
    if (static_cast<int>(row.section) == section) {
      QVlog(QV_LOG_T6, "  %s = %d", row.key, config->A3[row.id]);
    }
  }
  for (const StringSettingRow& row : kStringSettings) {
    if (row.key != nullptr && static_cast<int>(row.section) == section) {
      QVlog(QV_LOG_T6, "  %s = %s", row.key, narrowSetting(config, row.id, narrow));
    }
  }
  for (const NumberSettingRow& row : kLongSettings) {
    if (static_cast<int>(row.section) == section) {
      QVlog(QV_LOG_T6, "  %s = %ld", row.key, static_cast<long>(config->A6[row.id]));
    }
  }
  for (const BoolSettingRow& row : kBoolSettings) {
    if (static_cast<int>(row.section) == section && !row.keptOutOfDump) {
      QVlog(QV_LOG_T6, "  %s = %s", row.key, config->A5[row.id] != 0 ? "Yes" : "No");
    }
  }
  if (section == static_cast<int>(Section::Quorra3)) {
    // For Quorra3, the log destinations follow, then the profile banner that opens the sections
    // after it.
    char destinations[80];
    for (int c = 0; c < kLogClassCount; ++c) {
      logDestinationText(config->A4[c], destinations, sizeof(destinations));
      QVlog(QV_LOG_T6, "  %s = %s", kLogClassKeys[c], destinations);
    }
    QVlog(QV_LOG_T6, "=== %s ===",
          narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_PROFILE)], narrow));
  }
}

void dumpServices(const ConfigStructure* config) {
  char narrow[kNarrowPathChars + 1];
  QVlog(QV_LOG_T6, "=== %s ===",
        narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_SERVICES)], narrow));
  QVlog(QV_LOG_T6, "[SERVICE_TABLE]");
  // The count I01 is printed as stored, but the loops run zero times when P01 or P04 is NULL.
  // %4.4d pads to four digits, so 7 prints as 0007.
  const int services = config->P01 != nullptr && config->P04 != nullptr ? config->I01 : 0;
  QVlog(QV_LOG_T6, "  NUMBER_OF_SERVICES_SUPPORTED = %d", config->I01);
  for (int i = 0; i < services; ++i) {
    QVlog(QV_LOG_T6, "  %s = %4.4d", config->P01[i], config->P04[i]);
  }
  for (int i = 0; i < services; ++i) {
    QVlog(QV_LOG_T6, "[%4.4d]", config->P04[i]);
    QVlog(QV_LOG_T6, "  NAME = %s", config->P01[i]);
    QVlog(QV_LOG_T6, "  UID = %s", config->P02 != nullptr ? config->P02[i] : "");
    const bool meta = config->P05 != nullptr && config->P05[i] == kServiceTypeMeta;
    if (!meta) {
      QVlog(QV_LOG_T6, "  TYPE = BASE");
      const uint32_t mask = config->P03 != nullptr ? config->P03[i] : 0;
      // Commands are numbered from 2 in bit order. For example, mask 0x101 logs COMMAND_2 =
      // C_STORE_RQ and then COMMAND_3 = C_FIND_RQ.
      int counter = 2;
      for (int bit = 0; bit < kCommandMaskBits; ++bit) {
        if ((mask & (1u << bit)) != 0) {
          QVlog(QV_LOG_T6, "  COMMAND_%d = %s", counter++, kCommandOfBit[bit]);
        }
      }
    } else {
      const int members = config->P06 != nullptr ? config->P06[i] : 0;
      QVlog(QV_LOG_T6, "  TYPE = META");
      QVlog(QV_LOG_T6, "  SOP_CLASSES_INCLUDED = %d", members);
      const int* list = config->P07 != nullptr ? config->P07[i] : nullptr;
      for (int m = 0; list != nullptr && m < members; ++m) {
        QVlog(QV_LOG_T6, "  SOP_CLASS_%d = %4.4d", m + 1, list[m]);
      }
    }
  }
  QVlog(QV_LOG_T6, "[ITEM_TABLE]");
  QVlog(QV_LOG_T6, "  NUMBER_OF_ITEMS_SUPPORTED = %d", config->I02);
  const int items = config->P08 != nullptr && config->P09 != nullptr ? config->I02 : 0;
  for (int i = 0; i < items; ++i) {
    QVlog(QV_LOG_T6, "  %s = %4.4d", config->P08[i], config->P09[i]);
  }
}

// The applications list: "[section]" texts, keys and values, and bare values
// (syntax UIDs).  Every read looks at the next text before using it, so a
// list that ends on a key or a bare value ends the dump there.
void dumpApplications(const ConfigStructure* config) {
  // PORT_NUMBER, HOST_NAME and SERVICE_LIST print as key = value. Any other key prints its value
  // as a number and then reads entries until the next "[" text.
  char narrow[kNarrowPathChars + 1];
  QVlog(QV_LOG_T6, "=== %s ===",
        narrowPath(config->A1[static_cast<int>(StringSetting::QUORRA_3_APPLICATIONS)], narrow));
  char** list = config->P10;
  if (list == nullptr) return;
  std::size_t i = 0;
  while (list[i] != nullptr) {
    const char* text = list[i];
    if (text[0] == '[') {
      QVlog(QV_LOG_T6, "%s", text);
      ++i;
      continue;
    }
    const char* next = list[i + 1];
    if (next == nullptr) {
      QVlog(QV_LOG_T6, "%s = ", text);
      return;
    }
    if (strcasecmp(text, "PORT_NUMBER") == 0 || strcasecmp(text, "HOST_NAME") == 0 ||
        strcasecmp(text, "SERVICE_LIST") == 0) {
      QVlog(QV_LOG_T6, "%s = %s", text, next);
      i += 2;
      continue;
    }
    // For example, after "key = 3" the entries "SYNTAX_LIST_A", "B" log as one pair, and a bare
    // "X" logs as "SYNTAX_1 = X".
    QVlog(QV_LOG_T6, "%s = %d", text, QVI_LeadingNumber(next));
    i += 2;
    int counter = 1;
    while (list[i] != nullptr && list[i][0] != '[') {
      const char* entry = list[i];
      if (isServiceListKey(entry)) {
        if (list[i + 1] == nullptr) {
          QVlog(QV_LOG_T6, "%s = ", entry);
          return;
        }
        QVlog(QV_LOG_T6, "%s = %s", entry, list[i + 1]);
        i += 2;
      } else {
        QVlog(QV_LOG_T6, "SYNTAX_%d = %s", counter++, entry);
        ++i;
      }
    }
  }
}

}  // namespace

void logDestinationText(int bits, char* out, std::size_t outSize) {
  struct Word {
    int bit;
    const char* text;
  };
  constexpr Word kWords[] = {{QV_LOG_OFF, "Off"},
                             {QV_LOG_TO_FILE, "File"},
                             {QV_LOG_TO_MEMORY, "Mem"},
                             {QV_LOG_TO_SCREEN, "Screen"}};
  // An output size of 0 returns without writing, not even a terminator.
  if (outSize == 0) return;
  out[0] = '\0';
  for (const Word& word : kWords) {
    if ((bits & word.bit) == 0) continue;
    // Each strncat is bounded by the space left, so a join that does not fit is cut short. For
    // example, bits 3 give "File, Mem" and bits 9 give "Off, File".
    if (out[0] != '\0') std::strncat(out, ", ", outSize - std::strlen(out) - 1);
    std::strncat(out, word.text, outSize - std::strlen(out) - 1);
  }
}

void writeConfigurationDump(const char* versionBanner, const char* platformBanner) {
  const ConfigStructure* config = activeConfig();
  // With no active record nothing is logged, not even the banners.
  if (config == nullptr) return;
  // The string settings are read under their lock; logging inside it is
  // allowed (the log lock is the innermost).
  LockGuard guard(S.charParamSemaphore);
  QVlog(QV_LOG_T6, "%s", versionBanner != nullptr ? versionBanner : "");
  QVlog(QV_LOG_T6, "%s", platformBanner != nullptr ? platformBanner : "");
  QVlog(QV_LOG_T6, "=== TARN_INI ===");
  // Sections are dumped in enum order up to End, followed by the services and then the
  // applications list.
  for (int section = 0; section < static_cast<int>(Section::End); ++section) {
    dumpSection(config, section);
  }
  dumpServices(config);
  dumpApplications(config);
}

void writeConfigurationDump() {
  // This form takes the banners from QVI_VersionBanner and QVI_PlatformBanner.
  writeConfigurationDump(QVI_VersionBanner(), QVI_PlatformBanner());
}

}  // namespace qv::core

const char* QVI_LogDestinationText(int bits) {
  // Each thread has its own buffer, and the returned pointer stays valid until that same thread
  // calls again.
  thread_local char text[80];
  qv::core::logDestinationText(bits, text, sizeof(text));
  return text;
}
