// The service list and the command, VR and attribute-type tables.
#include "core/services.h"
#include "core/library_calls.h"

#include <strings.h>

#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "qv3msg.h"

using qv::core::S;

namespace {

// `field` is the command's field value and `bit` is its one bit in a service's command mask.
struct CommandRow {
  const char* name;
  int field;
  uint32_t bit;
};
// Responses differ from their requests by bit 0x8000 of the field; C_CANCEL_RQ has no response
// row.
constexpr CommandRow kCommands[] = {
    {"C_STORE_RQ", 0x0001, 0x1},
    {"C_STORE_RSP", 0x8001, 0x2},
    {"C_GET_RQ", 0x0010, 0x4},
    {"C_GET_RSP", 0x8010, 0x8},
    {"C_CANCEL_RQ", 0x0FFF, 0x10},
    {"C_FIND_RQ", 0x0020, 0x100},
    {"C_FIND_RSP", 0x8020, 0x200},
    {"C_MOVE_RQ", 0x0021, 0x400},
    {"C_MOVE_RSP", 0x8021, 0x800},
    {"C_ECHO_RQ", 0x0030, 0x1000},
    {"C_ECHO_RSP", 0x8030, 0x2000},
    {"N_EVENT_REPORT_RQ", 0x0100, 0x4000},
    {"N_EVENT_REPORT_RSP", 0x8100, 0x8000},
    {"N_GET_RQ", 0x0110, 0x10000},
    {"N_GET_RSP", 0x8110, 0x20000},
    {"N_SET_RQ", 0x0120, 0x40000},
    {"N_SET_RSP", 0x8120, 0x80000},
    {"N_ACTION_RQ", 0x0130, 0x100000},
    {"N_ACTION_RSP", 0x8130, 0x200000},
    {"N_CREATE_RQ", 0x0140, 0x400000},
    {"N_CREATE_RSP", 0x8140, 0x800000},
    {"N_DELETE_RQ", 0x0150, 0x1000000},
    {"N_DELETE_RSP", 0x8150, 0x2000000},
};
// Other names the services file accepts for C_CANCEL_RQ.
constexpr const char* kCancelAliases[] = {"C_CANCEL_GET_RQ", "C_CANCEL_FIND_RQ",
                                          "C_CANCEL_MOVE_RQ"};

template <class Matches>
SopObj* findService(Matches matches) {
  // The cache is one pointer shared by all threads, read and written without a lock.
  SopObj* cached = __atomic_load_n(&S.serviceCache, __ATOMIC_RELAXED);
  // The cached service is tried first whatever the search key. A name, UID or number lookup that
  // matches it returns without walking the list.
  if (cached != nullptr && matches(*cached)) return cached;
  if (S.serviceList == nullptr) return nullptr;
  // The list is in load order, so the first match wins and becomes the new cache entry.
  for (CNode* node = S.serviceList->head; node != nullptr; node = node->next) {
    auto* service = static_cast<SopObj*>(node->data);
    if (matches(*service)) {
      __atomic_store_n(&S.serviceCache, service, __ATOMIC_RELAXED);
      return service;
    }
  }
  return nullptr;
}

}  // namespace

// The position of a code in this table is its VR index, 0 to 30; the null entry ends the table.
const char* const kVRCodeNames[32] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                      "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT",
                                      "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD",
                                      "UN", "OB", "OW", "OL", "OD", "OF", "SQ", nullptr};

int QVI_LoadServices() {
  // Services load only once per process state; later calls do nothing until servicesLoaded is
  // cleared.
  if (S.servicesLoaded) return QV_NORMAL_COMPLETION;
  const ConfigStructure* config = qv::core::activeConfig();
  // I01 is the service count; P01 to P07 are per-service arrays indexed alike.
  if (config == nullptr || config->I01 <= 0) return QV_CONFIG_INFO_MISSING;
  S.serviceList = QVI_ListNew();
  if (S.serviceList == nullptr) {
    QVlog(QV_LOG_ERROR, "  OUT OF MEMORY!");
    return QV_SYSTEM_ERROR;
  }
  for (int i = 0; i < config->I01; ++i) {
    SopObj* service = qv::core::poolNew<SopObj>(qv::core::PoolId::SopObj);
    if (service == nullptr || QVI_ListAddTail(S.serviceList, service) == nullptr) {
      QVlog(QV_LOG_ERROR, "No memory to load service info");
      return QV_SYSTEM_ERROR;
    }
    service->number = config->P04[i];
    service->name = config->P01[i];
    service->uid = config->P02[i];
    service->type = config->P05[i];
    service->memberCount = config->P06[i];
    service->commandMask = config->P03[i];
    // P07 may be absent, and then no service has a members array.
    service->members = config->P07 != nullptr ? config->P07[i] : nullptr;
  }
  // Set only after every service was added, so a failed load is tried again by the next call.
  S.servicesLoaded = 1;
  return QV_NORMAL_COMPLETION;
}

SopObj* QVI_FindServiceByName(const char* name) {
  if (name == nullptr) return nullptr;
  return findService([name](const SopObj& s) { return s.name && std::strcmp(s.name, name) == 0; });
}

SopObj* QVI_FindServiceByUID(const char* uid) {
  if (uid == nullptr) return nullptr;
  return findService([uid](const SopObj& s) { return s.uid && std::strcmp(s.uid, uid) == 0; });
}

SopObj* QVI_FindServiceByNumber(int number) {
  return findService([number](const SopObj& s) { return s.number == number; });
}

int QVI_FindItemNumber(const char* itemName) {
  const ConfigStructure* config = qv::core::activeConfig();
  if (config == nullptr || itemName == nullptr) return -1;
  for (int i = 0; i < config->I02; ++i) {
    if (config->P08[i] != nullptr && std::strcmp(config->P08[i], itemName) == 0) {
      // P08 holds item names and P09 their numbers at the same index; -1 means the name is not
      // configured.
      return config->P09[i];
    }
  }
  return -1;
}

int QVI_CheckItemConfigured(const char* itemName) {
  return QVI_FindItemNumber(itemName) >= 0 ? QV_NORMAL_COMPLETION : QV_UNKNOWN_ITEM;
}

const char* QVI_CommandName(int commandField) {
  // Only the low 16 bits count; for example 0x18001 masks to 0x8001 and gives "C_STORE_RSP".
  const int field = commandField & 0xFFFF;
  for (const CommandRow& row : kCommands) {
    if (row.field == field) return row.name;
  }
  return nullptr;
}

int QVI_CommandBit(const char* commandName) {
  if (commandName == nullptr) return -1;
  for (const CommandRow& row : kCommands) {
    // Names match without regard to case.
    if (strcasecmp(row.name, commandName) == 0) return static_cast<int>(row.bit);
  }
  for (const char* alias : kCancelAliases) {
    // Each cancel alias maps to the C_CANCEL_RQ bit.
    if (strcasecmp(alias, commandName) == 0) return 0x10;
  }
  return -1;
}

int QVI_CommandFromBit(uint32_t bit) {
  // These three bits are not in the table but map to the cancel field 0x0FFF.
  if (bit == 0x20 || bit == 0x40 || bit == 0x80) return 0x0FFF;
  for (const CommandRow& row : kCommands) {
    if (row.bit == bit) return row.field;
  }
  return kNoCommand;
}

int QVI_IsValidCommand(int commandField) {
  return QVI_CommandName(commandField) != nullptr;
}

int QVI_VRCodeToIndex(const char* text) {
  if (text != nullptr && text[0] != '\0') {
    for (int i = 0; i < 31; ++i) {
      // Only the first two characters are compared, so "AEX" gives AE's index. A one-character
      // text cannot match, because its terminator is compared against the code's second letter.
      if (text[0] == kVRCodeNames[i][0] && text[1] == kVRCodeNames[i][1]) return i;
    }
  }
  // Text with no match, and empty or null text, gives UN.
  return UN;
}

int QVI_IsVRCode(const char* text) {
  if (text == nullptr) return 0;
  for (int i = 0; i < 31; ++i) {
    // Unlike QVI_VRCodeToIndex, this needs the whole text to equal a code, so "AEX" is not one.
    if (std::strcmp(text, kVRCodeNames[i]) == 0) return 1;
  }
  return 0;
}

int QVI_IsValidVRIndex(int number) {
  // The unsigned cast turns negative numbers into large values, so only 0 to 30 pass.
  return static_cast<unsigned>(number) <= 30u;
}

const char* QVI_AttributeTypeText(int type) {
  static const char* const kTexts[] = {"1 ", "1C", "2 ", "2C", "3 "};
  // The texts are two characters, padded with a space, for types 0 to 4.
  return QVI_IsValidAttributeType(type) ? kTexts[type] : "??";
}

int QVI_AttributeTypeFromText(const char* text) {
  if (text == nullptr) return 7;
  // The second character is read only when the first is not the terminator.
  const bool conditional = text[0] != '\0' && text[1] == 'C';
  switch (text[0]) {
    case '1':
      return conditional ? 1 : 0;
    case '2':
      return conditional ? 3 : 2;
    case '3':
      // A "C" after 3 is ignored: "3" and "3C" both give 4.
      return 4;
    default:
      // 7 marks an unknown type and fails QVI_IsValidAttributeType.
      return 7;
  }
}

int QVI_IsValidAttributeType(int type) {
  return static_cast<unsigned>(type) < 5u;
}

namespace {

// Copies `text` into a caller's buffer of `length` bytes, cutting it when it
// does not fit (always terminated).  True when it fitted.
bool copyCut(const char* text, char* buffer, int length) {
  if (length <= 0) return false;
  const std::size_t size = std::strlen(text);
  const std::size_t room = static_cast<std::size_t>(length) - 1;
  // For example, length 5 and "C_ECHO" (6 characters) leave room for 4, so "C_EC" is written and
  // false returned.
  const std::size_t copied = size < room ? size : room;
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  return size <= room;
}

// Copies `text` only when it fits with its terminator.
bool copyWhole(const char* text, char* buffer, int length) {
  const std::size_t size = std::strlen(text);
  // When the text does not fit, the buffer is left untouched.
  if (length <= 0 || size + 1 > static_cast<std::size_t>(length)) return false;
  std::memcpy(buffer, text, size + 1);
  return true;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_Quorra_Service(const char* sopClassUid, char* serviceName,
                                                      int bufferLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (sopClassUid == nullptr || serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  const SopObj* service = QVI_FindServiceByUID(sopClassUid);
  if (service == nullptr) {
    // On an unknown UID the caller's buffer is emptied when it has room for the terminator.
    if (bufferLength > 0) serviceName[0] = '\0';
    return QV_INVALID_SOP_CLASS_UID;
  }
  // Too small a buffer still gets the cut, terminated name along with QV_BUFFER_TOO_SMALL.
  return copyCut(service->name, serviceName, bufferLength) ? QV_NORMAL_COMPLETION
                                                           : QV_BUFFER_TOO_SMALL;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_UID_From_Quorra_Service(const char* serviceName, char* uid,
                                                               int bufferLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr || uid == nullptr) return QV_NULL_POINTER_PARAMETER;
  const SopObj* service = QVI_FindServiceByName(serviceName);
  // Unknown names give QV_UNKNOWN_SERVICE, not QV_INVALID_SOP_CLASS_UID.
  if (service == nullptr) return QV_UNKNOWN_SERVICE;
  return copyWhole(service->uid, uid, bufferLength) ? QV_NORMAL_COMPLETION : QV_BUFFER_TOO_SMALL;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Quorra_Service_From_UID(const char* sopClassUid,
                                                               char* serviceName,
                                                               int bufferLength) try {
  const qv::core::LibraryCall libraryCall;
  const SopObj* service = QVI_FindServiceByUID(sopClassUid);
  // An unknown UID gives QV_UNKNOWN_SERVICE here, while QV_Get_Quorra_Service returns
  // QV_INVALID_SOP_CLASS_UID.
  if (service == nullptr) return QV_UNKNOWN_SERVICE;
  // Unlike QV_Get_Quorra_Service, a name that does not fit is not copied at all.
  return copyWhole(service->name, serviceName, bufferLength) ? QV_NORMAL_COMPLETION
                                                             : QV_BUFFER_TOO_SMALL;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
