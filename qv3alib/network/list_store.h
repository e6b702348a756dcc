// What the service-list, syntax-list and run-time-service files share: the
// process-wide lists of S, lookups by name and the freeing of records.
// Every function here expects the caller to hold the lock of the list it
// touches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/service_lists.h"

struct CObList;

namespace qv::network {

// The process-wide lists; NULL before their first use.
CObList* serviceListsHead();
CObList* syntaxListsHead();
CObList* runTimeServicesHead();

ServListObj* findServiceList(const char* name);
SyntaxListObj* findSyntaxList(const char* name);
RunTimeService* findRunTimeService(const char* name);

// Copies a name into a field of `chars` characters; false (nothing copied)
// when it is longer.
bool copyName(const char* name, char* field, std::size_t chars);

// A window value as configured: above 65534 it is 65534 (65535 means "not
// sent"); lower values keep their low 16 bits.
uint16_t windowValue(long long number);

// Sets hasVerification when an entry's service is the verification service.
void markVerification(ServListObj* list);

// A new service list with `count` zero-filled entries and no window; NULL
// without memory.
ServListObj* newServiceList(const char* name, int count);

// Freeing records and what they own.
void freeServiceEntryBytes(ServiceEntry* entry);
void freeServiceList(ServListObj* list);
void freeSyntaxList(SyntaxListObj* list);

}  // namespace qv::network
