// QVI_GetServiceNumbers: service lists in memory, the built-in verification
// list, and lists loaded from service list sections of the applications
// file.  The whole lookup runs under the service-list lock, so each list is
// loaded once however many threads ask for it.
#include <strings.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/text_utils.h"
#include "network/application_sections.h"
#include "network/list_store.h"
#include "qv3msg.h"

using qv::core::S;

namespace qv::network {
namespace {

// Names every log line of the file after the public lookup, including those written while loading
// a list, so a problem appears under the call the application made.
constexpr const char* kGetServiceNumbers = "QVI_GetServiceNumbers";

// "RLN_ECHO_SERVICE_LIST": the verification service alone, with the
// standard syntaxes; only when the verification service is configured.
bool makeEchoList() {
  // When no verification service is configured, the echo list is simply not made, and the return
  // is still true, because a missing echo list is not an error.
  const SopObj* verification = QVI_FindServiceByName(kVerificationServiceName);
  if (verification == nullptr) return true;
  SyntaxListObj* syntaxes = QVI_GetSyntaxList(kStandardSyntaxListName);
  if (syntaxes == nullptr) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_WARNING,
                   "Unable to set default syntax list for echo service");
    return true;
  }
  // One entry only. The roles of the verification service are left not selected, so nothing here
  // forces SCU or SCP.
  ServListObj* list = newServiceList(kEchoServiceListName, 1);
  if (list == nullptr) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "No memory for system service list");
    return false;
  }
  list->hasVerification = 1;
  list->builtIn = 1;
  list->entries[0].service = verification;
  list->entries[0].syntaxList = syntaxes;
  list->entries[0].scuRole = kRoleNotSelected;
  list->entries[0].scpRole = kRoleNotSelected;
  if (QVI_ListAddTail(serviceListsHead(), list) == nullptr) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "No memory for system service list");
    // The list never reached the shared list, so freeing it here leaves nothing pointing at it.
    freeServiceList(list);
    return false;
  }
  return true;
}

bool makeServiceListsOnFirstUse() {
  // The flag is cleared only after the echo list is settled. A run that fails for memory leaves it
  // set, so the next lookup tries again. A run that finds no verification service clears it
  // anyway, so the echo list is not tried again later.
  if (!S.firstUseServiceNumbers) return true;
  // The head may survive a failed earlier run, so it is made only when missing.
  if (S.serviceListHead == nullptr) {
    S.serviceListHead = QVI_ListNew();
    if (S.serviceListHead == nullptr) {
      QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR,
                     "Failed to allocate memory for Service List. Error (Out Of Memory)");
      return false;
    }
  }
  if (!makeEchoList()) return false;
  S.firstUseServiceNumbers = 0;
  return true;
}

bool startsWithNoCase(const char* text, std::string_view prefix) {
  // Only the prefix's length is compared, without regard to case, so any suffix (the entry number)
  // is allowed. A text shorter than the prefix fails at its terminating NUL.
  return strncasecmp(text, prefix.data(), prefix.size()) == 0;
}

// The keys of a service list section, in the order they are tried.
enum class ServiceKey {
  MaxInvoked,
  MaxPerformed,
  ExtNegInfo,
  RelatedGeneral,
  ServiceClass,
  Service,
  SyntaxList,
  Role,
  Other
};
struct KeyPrefix {
  ServiceKey key;
  std::string_view prefix;
  const char* outOfRangeWarning;  // with the value; NULL: the key is not numbered
};
// Order matters: "SERVICE_CLASS_" must come before "SERVICE_", which is its prefix. Otherwise
// "SERVICE_CLASS_2" would match "SERVICE_" and read its number from "CLASS_2".
constexpr KeyPrefix kKeyPrefixes[] = {
    {ServiceKey::MaxInvoked, "MAX_OPERATIONS_INVOKED", nullptr},
    {ServiceKey::MaxPerformed, "MAX_OPERATIONS_PERFORMED", nullptr},
    {ServiceKey::ExtNegInfo, "EXT_NEG_INFO_",
     "Found extended negotiation %s assigned in list out of range"},
    {ServiceKey::RelatedGeneral, "REL_GENERAL_",
     "Found related general list %s assigned in list out of range"},
    {ServiceKey::ServiceClass, "SERVICE_CLASS_",
     "Found service class %s assigned in list out of range"},
    {ServiceKey::Service, "SERVICE_", "Found service %s assigned in list out of range"},
    {ServiceKey::SyntaxList, "SYNTAX_LIST_", "Found syntax list %s assigned in list out of range"},
    {ServiceKey::Role, "ROLE_", "Found role %s assigned in list out of range"},
};

const KeyPrefix* matchKey(const char* text) {
  for (const KeyPrefix& row : kKeyPrefixes) {
    if (startsWithNoCase(text, row.prefix)) return &row;
  }
  return nullptr;
}

// The field must hold chars + 1 bytes. A longer value is cut, so a 200-character related general
// list keeps its first 129 characters, followed by a NUL.
void copyBounded(const char* value, char* field, std::size_t chars) {
  std::size_t length = std::strlen(value);
  if (length > chars) length = chars;
  std::memcpy(field, value, length);
  field[length] = '\0';
}

void applyRole(ServiceEntry* entry, const char* value) {
  // Values are compared case-sensitively, unlike keys. An unknown value only logs and leaves the
  // entry's roles as they were.
  if (std::strcmp(value, "SCU") == 0) {
    entry->scuRole = kRoleYes;
    entry->scpRole = kRoleNo;
  } else if (std::strcmp(value, "SCP") == 0) {
    entry->scuRole = kRoleNo;
    entry->scpRole = kRoleYes;
  } else if (std::strcmp(value, "BOTH") == 0) {
    entry->scuRole = kRoleYes;
    entry->scpRole = kRoleYes;
  } else {
    QVlog_Function(kGetServiceNumbers, QV_LOG_WARNING,
                   "Found an invalid role definition:  '%s'. Role must be SCU, SCP, or BOTH.",
                   value);
  }
}

// One key and its value; false when the list fails.
bool applyKey(ServListObj* list, const KeyPrefix& row, const char* key, const char* value) {
  if (row.key == ServiceKey::MaxInvoked) {
    list->maxOpsInvoked = windowValue(QVI_LeadingNumber(value));
    return true;
  }
  if (row.key == ServiceKey::MaxPerformed) {
    list->maxOpsPerformed = windowValue(QVI_LeadingNumber(value));
    return true;
  }
  // Numbered keys: the number after the prefix must name an entry.
  const int number = QVI_LeadingNumber(key + row.prefix.size());
  // For example, "SERVICE_3" in a list of count 2 gives 3, which is out of range. The line is
  // logged with its value and skipped, and the list still loads.
  if (number < 1 || number > list->count) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_WARNING, row.outOfRangeWarning, value);
    return true;
  }
  // Entries are numbered from 1 in the file and from 0 in the array.
  ServiceEntry* entry = &list->entries[number - 1];
  switch (row.key) {
    case ServiceKey::ExtNegInfo:
      // ConvertHexToBuffer starts by setting the entry's pointer to NULL, so bytes from an earlier
      // EXT_NEG_INFO line for this entry are dealt with before it runs.
      freeServiceEntryBytes(entry);
      ConvertHexToBuffer(value, &entry->extNegInfo, &entry->extNegInfoLength);
      return true;
    case ServiceKey::RelatedGeneral:
      // A repeated key for the same entry simply overwrites the earlier value.
      copyBounded(value, entry->relatedGeneralList, kServiceListNameChars);
      return true;
    case ServiceKey::ServiceClass:
      copyBounded(value, entry->serviceClassUID, kServiceClassUidChars);
      return true;
    case ServiceKey::Service:
      // An unknown service name fails the whole list, not just this entry.
      entry->service = QVI_FindServiceByName(value);
      if (entry->service == nullptr) {
        QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "%s is an unknown service", value);
        return false;
      }
      // A role line must follow its service line.
      entry->scuRole = kRoleNotSelected;
      entry->scpRole = kRoleNotSelected;
      return true;
    case ServiceKey::SyntaxList:
      entry->syntaxList = QVI_GetSyntaxList(value);
      if (entry->syntaxList == nullptr) {
        QVlog(QV_LOG_ERROR, "Syntax List was not loaded");
        return false;
      }
      return true;
    case ServiceKey::Role:
      applyRole(entry, value);
      return true;
    default:
      return true;
  }
}

// Every entry needs a service; an entry without a syntax list gets the
// standard one.
bool completeEntries(ServListObj* list) {
  for (int i = 0; i < list->count; ++i) {
    ServiceEntry* entry = &list->entries[i];
    // The first entry without a service fails the list. The log numbers entries from 1, as the
    // file does.
    if (entry->service == nullptr) {
      QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "Service name for service number %d missing",
                     i + 1);
      return false;
    }
    if (entry->syntaxList == nullptr) {
      // The standard syntax list is looked up only for entries that named none.
      entry->syntaxList = QVI_GetSyntaxList(kStandardSyntaxListName);
      if (entry->syntaxList == nullptr) {
        QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "Unable to set default syntax list");
        return false;
      }
    }
  }
  return true;
}

bool fillFromSection(ServListObj* list, const ApplicationSection& section) {
  // The count and its value come first; every other text is either a key
  // with its value, or passed over alone.
  for (char* const* text = section.begin + 2; text < section.end; ++text) {
    const KeyPrefix* row = matchKey(*text);
    // A text that matches no key is skipped on its own, so stray texts do not shift the key/value
    // pairing.
    if (row == nullptr || text + 1 >= section.end) continue;
    if (!applyKey(list, *row, text[0], text[1])) return false;
    // Steps over the value just used, so the loop moves on to the next key.
    ++text;
  }
  return completeEntries(list);
}

ServListObj* loadServiceList(const char* name) {
  ApplicationSection section;
  // A missing or empty section returns NULL without logging.
  if (!findApplicationSection(name, &section) || section.empty()) return nullptr;
  if (strcasecmp(section.begin[0], "SERVICES_SUPPORTED") != 0) {
    QVlog(QV_LOG_ERROR,
          "Service List \"%s\" is not a valid service list.  SERVICES_SUPPORTED must be first "
          "item in list",
          name);
    return nullptr;
  }
  // For example, with texts "SERVICES_SUPPORTED", "3", then six more, the count is 3. With no
  // second text the count is 0 and the list is refused.
  const int count = section.size() > 1 ? QVI_LeadingNumber(section.begin[1]) : 0;
  if (count <= 0) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "Trouble accessing %s", name);
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR,
                   "|   SERVICES_SUPPORTED must be greater than 1");
    return nullptr;
  }
  // Each service takes a key and a value: a count beyond that leaves an
  // entry without a service whatever follows, so nothing is allocated for it.
  if (static_cast<std::size_t>(count) > (section.size() - 2) / 2) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "Trouble accessing %s", name);
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR,
                   "|   SERVICES_SUPPORTED is %d, but fewer services are listed", count);
    return nullptr;
  }
  ServListObj* list = newServiceList(name, count);
  if (list == nullptr) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "No memory for service numbers");
    return nullptr;
  }
  // On any failure the half-filled list is freed and never appears in the shared list.
  if (!fillFromSection(list, section)) {
    freeServiceList(list);
    return nullptr;
  }
  markVerification(list);
  // Only a fully checked list is added, so later lookups find it in memory and never read the
  // section again.
  if (QVI_ListAddTail(serviceListsHead(), list) == nullptr) {
    freeServiceList(list);
    return nullptr;
  }
  return list;
}

ServListObj* getServiceListLocked(const char* name) {
  // First-use setup runs before the null check, so even a bad call creates the built-in list.
  if (!makeServiceListsOnFirstUse()) return nullptr;
  if (name == nullptr) {
    QVlog_Function(kGetServiceNumbers, QV_LOG_ERROR, "NULL AserviceListName parm!!");
    return nullptr;
  }
  if (ServListObj* found = findServiceList(name)) return found;
  // A name too long for a list's name field is not loaded from the file. One already in memory is
  // still returned above.
  if (std::strlen(name) > static_cast<std::size_t>(kServiceListNameChars)) return nullptr;
  return loadServiceList(name);
}

}  // namespace
}  // namespace qv::network

ServListObj* QVI_GetServiceNumbers(const char* name) {
  // The lock is held across the whole lookup and load, so two threads asking for the same new list
  // load it once.
  qv::core::LockGuard guard(S.serviceListHeadSemaphore);
  return qv::network::getServiceListLocked(name);
}

ServListObj* QVI_AcquireServiceList(const char* name) {
  qv::core::LockGuard guard(S.serviceListHeadSemaphore);
  ServListObj* list = qv::network::getServiceListLocked(name);
  // The count is raised under the same lock as the lookup, so the list cannot be freed between
  // being found and being held.
  if (list != nullptr) ++list->sessionUseCount;
  return list;
}

void QVI_ReleaseServiceList(ServListObj* list) {
  if (list == nullptr) return;
  qv::core::LockGuard guard(S.serviceListHeadSemaphore);
  // The count never goes below zero, so an unmatched release is ignored.
  if (list->sessionUseCount > 0) --list->sessionUseCount;
}

void ConvertHexToBuffer(const char* text, uint8_t** bytes, int* length) {
  *bytes = nullptr;
  *length = 0;
  // Outputs are reset first, so every early return leaves the caller with NULL and 0.
  if (text == nullptr) return;
  std::vector<uint8_t> values;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  for (const char* at = text;;) {
    while (isBlank(*at)) ++at;
    if (*at == '\0') break;
    // "0x" is skipped only when a hex digit follows. A lone "0x" keeps its '0' and then fails on
    // the 'x'.
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && QVI_HexDigitValue(at[2]) >= 0) at += 2;
    // A token must be one whole hexadecimal number no larger than a byte.
    unsigned value = 0;
    bool valid = QVI_HexDigitValue(*at) >= 0;
    for (; *at != '\0' && !isBlank(*at); ++at) {
      const int digit = QVI_HexDigitValue(*at);
      if (digit < 0) valid = false;
      if (valid) value = value * 16 + static_cast<unsigned>(digit);
      // For example, "0x1F 2 100" gives 31 and 2, then 100 reaches 256 and the whole text is
      // refused.
      if (value > 255) valid = false;
    }
    if (!valid) {
      QVlog_Function("ConvertHexToBuffer", QV_LOG_ERROR,
                     "Invalid extended negotiation, not using value: %s", text);
      return;
    }
    values.push_back(static_cast<uint8_t>(value));
  }
  // Text that is empty or only blanks allocates nothing and yields NULL with length 0.
  if (values.empty()) return;
  *bytes = static_cast<uint8_t*>(QVI_Malloc(values.size()));
  if (*bytes == nullptr) {
    QVlog_Function("ConvertHexToBuffer", QV_LOG_ERROR,
                   "No memory for extended negotiation information");
    return;
  }
  std::memcpy(*bytes, values.data(), values.size());
  *length = static_cast<int>(values.size());
}
