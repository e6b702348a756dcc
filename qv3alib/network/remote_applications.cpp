// The remote application records the requester connects to, cached in one
// process-wide list under S.appInfoListSemaphore.
#include <cstring>

#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/text_utils.h"
#include "network/application_sections.h"
#include "network/bounded_text.h"
#include "network/remote_application.h"
#include "qv3msg.h"

using qv::core::S;

namespace {

constexpr int kDefaultPort = 104;

// Creates the cache list on first use. Callers hold S.appInfoListSemaphore, as
// LookupRemoteApplication does. If QVI_ListNew yields null, the cache stays unset, so the next
// call tries again and the caller returns QV_SYSTEM_ERROR.
CObList* appInfoList() {
  if (S.remoteApplicationCache == nullptr) S.remoteApplicationCache = QVI_ListNew();
  return static_cast<CObList*>(S.remoteApplicationCache);
}

// A null member means the caller gave no value for that field. A non-null one both narrows the
// cache lookup and overrides the section's value.
struct CallerValues {
  const int* port;
  const char* host;
  const char* serviceList;
  bool any() const { return port != nullptr || host != nullptr || serviceList != nullptr; }
  bool all() const { return port != nullptr && host != nullptr && serviceList != nullptr; }
};

// The title must be equal byte for byte to the trimmed title. Each value the caller gave must be
// equal too, and the ones left out match anything. For example, a lookup with only host "a" takes
// the first record with that title and host "a", whatever its port or list. That may be the
// configuration's own record.
bool matches(const RemAppObj& record, const char* title, const CallerValues& given) {
  if (std::strcmp(record.title, title) != 0) return false;
  // Without values only the file's own record will do: one made from a
  // caller's values may name another host or port.
  if (!given.any()) return record.fromConfiguration != 0;
  if (given.host != nullptr && std::strcmp(record.host, given.host) != 0) return false;
  if (given.serviceList != nullptr && std::strcmp(record.serviceListName, given.serviceList) != 0)
    return false;
  return given.port == nullptr || record.port == *given.port;
}

// Fills `record` (title set) from the title's section and the caller's
// values; 1 or 4013 (logged).
int fillFromApplicationsFile(RemAppObj& record, const CallerValues& given) {
  qv::network::ApplicationSection section;
  if (!qv::network::findApplicationSection(record.title, &section)) {
    QVlog(QV_LOG_ERROR, "Application title \"%s\" is not configured", record.title);
    return QV_CONFIG_INFO_ERROR;
  }
  bool havePort = false, haveHost = false, haveList = false;
  // Walks the section as key/value pairs. A section with an odd count, such as 5 entries, gives
  // the pairs (0,1) and (2,3), then key 4 with an empty value. An empty value leaves the field
  // unset.
  for (char* const* text = section.begin; text + 1 < section.end + 1 && text < section.end;
       text += 2) {
    const char* key = text[0];
    const char* value = text + 1 < section.end ? text[1] : "";
    if (std::strcmp(key, "PORT_NUMBER") == 0) {
      // With a caller's port, the section's port text is never parsed, so a bad value there cannot
      // fail the lookup.
      if (given.port != nullptr) {
        record.port = *given.port;
        havePort = true;
      } else if (value[0] != '\0') {
        const int port = QVI_LeadingNumber(value);
        // Only ports outside 0..65535 fail the whole lookup. The caller gets QV_CONFIG_INFO_ERROR
        // and no record is listed.
        if (port < 0 || port > 65535) {
          QVlog(QV_LOG_ERROR, "Invalid port number: %d for application entity \"%s\" ", port,
                record.title);
          return QV_CONFIG_INFO_ERROR;
        }
        record.port = port;
        havePort = true;
      }
    } else if (std::strcmp(key, "HOST_NAME") == 0) {
      // A caller's host or service list counts only where the section has that key. Without the
      // key the field stays unset and the lookup fails below, unlike the port.
      const char* host = given.host != nullptr ? given.host : value;
      if (host[0] != '\0') {
        qv::network::copyBoundedText(record.host, host);
        haveHost = true;
      }
    } else if (std::strcmp(key, "SERVICE_LIST") == 0) {
      const char* list = given.serviceList != nullptr ? given.serviceList : value;
      if (list[0] != '\0') {
        qv::network::copyBoundedText(record.serviceListName, list);
        haveList = true;
      }
    }
  }
  if (!havePort && given.port != nullptr) {
    // The caller's port holds also for a section that names none.
    record.port = *given.port;
    havePort = true;
  }
  // A missing port is only logged: the record takes port 104 and the lookup goes on.
  if (!havePort) {
    QVlog(QV_LOG_ERROR, "  Unable to retrieve PORT_NUMBER for %s, using %d", record.title,
          kDefaultPort);
    record.port = kDefaultPort;
  }
  // Host and service list have no default, so a section without them yields no record.
  if (!haveHost) {
    QVlog(QV_LOG_ERROR, "  Unable to retrieve HOST_NAME for %s", record.title);
    return QV_CONFIG_INFO_ERROR;
  }
  if (!haveList) {
    QVlog(QV_LOG_ERROR, "  Unable to retrieve SERVICE_LIST for %s", record.title);
    return QV_CONFIG_INFO_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int LookupRemoteApplication(const char* title, const int* port, const char* host,
                            const char* serviceList, RemAppObj** out) {
  *out = nullptr;
  // Holds up to 16 characters and the terminator. A title that trims to nothing is refused like
  // one that fails to copy.
  char trimmed[17];
  if (QVI_CopyTrimmed(title, trimmed, sizeof trimmed) != QV_NORMAL_COMPLETION ||
      trimmed[0] == '\0') {
    return QV_INVALID_APPLICATION_TITLE;
  }
  const CallerValues given{port, host, serviceList};
  // Held across both the search and the insert, so two threads looking up the same new title
  // cannot both list a record.
  qv::core::LockGuard guard(S.appInfoListSemaphore);
  CObList* list = appInfoList();
  if (list == nullptr) return QV_SYSTEM_ERROR;
  for (CNode* position = list->head; position != nullptr;) {
    auto* record = static_cast<RemAppObj*>(QVI_ListGetNext(&position));
    if (matches(*record, trimmed, given)) {
      *out = record;
      return QV_NORMAL_COMPLETION;
    }
  }
  // A listed record never changes (sessions read it): a new one is filled
  // aside and listed only when complete.
  RemAppObj fresh{};
  qv::network::copyBoundedText(fresh.title, trimmed);
  // Only a record built with no caller values is marked as the file's. Later value-less lookups
  // take only records marked this way.
  fresh.fromConfiguration = given.any() ? 0 : 1;
  // With all three values given, the applications file is not read, so the title need not be
  // configured at all.
  if (given.all()) {
    fresh.port = *port;
    qv::network::copyBoundedText(fresh.host, host);
    qv::network::copyBoundedText(fresh.serviceListName, serviceList);
  } else {
    const int filled = fillFromApplicationsFile(fresh, given);
    if (filled != QV_NORMAL_COMPLETION) return filled;
  }
  // The filled record is copied whole into pool memory. If the list add then fails, the record
  // goes back to the pool and *out stays null.
  RemAppObj* record = qv::core::poolNew<RemAppObj>(qv::core::PoolId::RemAppObj);
  if (record == nullptr) return QV_SYSTEM_ERROR;
  *record = fresh;
  if (QVI_ListAddTail(list, record) == nullptr) {
    qv::core::poolDelete(qv::core::PoolId::RemAppObj, record);
    return QV_SYSTEM_ERROR;
  }
  *out = record;
  return QV_NORMAL_COMPLETION;
}
