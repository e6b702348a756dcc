// Service lists and syntax lists: what an application proposes as requester
// or accepts as acceptor.  Lists are found by name, first among the lists in
// memory, then as sections of the applications file, from which each list
// is loaded once and kept; applications may also build them at run time.
//
// Lock order: S.serviceNameListHeadSemaphore (run-time services), then
// S.serviceListHeadSemaphore, then S.syntaxListHeadSemaphore.  No path takes
// them the other way round.
//
// Lifetime: a list stays in memory until the application frees it.  A
// syntax list that a service list or a run-time service names cannot be
// freed; neither can a service list that a session holds (acquired with
// QVI_AcquireServiceList) or one of the two built-in lists.  Records live in
// the library's pools and go with them at reset and release.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/services.h"
#include "qv3msg.h"

constexpr int kSyntaxListNameChars = 33;
constexpr int kServiceListNameChars = 129;
constexpr int kServiceClassUidChars = 67;

// The built-in lists, made on the first lookup of their kind.
constexpr const char* kStandardSyntaxListName = "SRW_SYNTAX_LIST";
constexpr const char* kEchoServiceListName = "RLN_ECHO_SERVICE_LIST";
constexpr const char* kVerificationServiceName = "STANDARD_ECHO";

// Role bytes of a service entry (and of a presentation context).
constexpr uint8_t kRoleNo = 0;
constexpr uint8_t kRoleYes = 1;
constexpr uint8_t kRoleNotSelected = 255;

// Asynchronous operations window value meaning "no window sub-item".
constexpr uint16_t kWindowNotSent = 0xFFFF;

struct SyntaxListObj {
  char name[kSyntaxListNameChars + 1];
  int count;
  TransferSyntax* syntaxes;  // owned, in order of preference
};

struct ServiceEntry {
  const SopObj* service;      // not owned
  SyntaxListObj* syntaxList;  // not owned
  uint8_t scuRole;            // kRoleYes, kRoleNo or kRoleNotSelected
  uint8_t scpRole;
  uint8_t* extNegInfo;  // owned, or NULL
  int extNegInfoLength;
  char relatedGeneralList[kServiceListNameChars + 1];
  char serviceClassUID[kServiceClassUidChars + 1];
  // The name of the run-time service the entry was made from (empty for a
  // configured entry, which its service's name names).
  char runTimeName[kServiceListNameChars + 1];
};

struct ServListObj {
  char name[kServiceListNameChars + 1];
  int count;  // at least 1
  int hasVerification;
  ServiceEntry* entries;   // owned, count entries
  uint16_t maxOpsInvoked;  // kWindowNotSent: no window
  uint16_t maxOpsPerformed;
  int sessionUseCount;  // sessions holding the list; guarded by the service-list lock
  int builtIn;
};

// The name an entry answers to in the _For_Service sends.
inline const char* entryName(const ServiceEntry& entry) {
  if (entry.runTimeName[0] != '\0') return entry.runTimeName;
  return entry.service != nullptr ? entry.service->name : "";
}

// The first entry of the list answering to `name` (entryName); NULL when
// none does.
inline const ServiceEntry* findEntryByName(const ServListObj* list, const char* name) {
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    if (std::strcmp(entryName(list->entries[i]), name) == 0) return &list->entries[i];
  }
  return nullptr;
}

// A service built by the application at run time (QV_NewService...).
struct RunTimeService {
  ServiceEntry* entry;  // owned
  char name[kServiceListNameChars + 1];
};

// The service list of that name, loaded from the applications file on
// first use; NULL when there is none or it is not valid (logged).
ServListObj* QVI_GetServiceNumbers(const char* name);
// The syntax list of that name, loaded from the applications file on first
// use; NULL when there is none or it is not valid (logged).
SyntaxListObj* QVI_GetSyntaxList(const char* name);

// For sessions: the list of that name as QVI_GetServiceNumbers finds it,
// held so that QV_FreeServiceList refuses it until the matching release.
ServListObj* QVI_AcquireServiceList(const char* name);
void QVI_ReleaseServiceList(ServListObj* list);

// Extended negotiation bytes written as hexadecimal numbers separated by
// blanks ("01 00 ff").  A token that is not a whole hexadecimal number, or
// one above 255, refuses the whole text (logged): no bytes, length 0.  The
// bytes come from QVI_Malloc; the caller frees them.
void ConvertHexToBuffer(const char* text, uint8_t** bytes, int* length);
