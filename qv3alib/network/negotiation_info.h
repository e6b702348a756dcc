// Extended negotiation bytes an application registers per service
// (QV_Set_Negotiation_Info); the requester proposes them for a service
// whose list entry brings none.  The records sit in the application's
// negotiation list under its negotiation lock.
#pragma once

#include <cstdint>
#include <vector>

struct AppObj;

struct ExtInfoObj {
  int serviceNumber;
  const char* serviceUID;  // not owned
  uint8_t* bytes;          // owned (QVI_Malloc)
  int length;
};

namespace qv::network {

// A copy of the bytes registered for the service (empty when none).
std::vector<uint8_t> registeredNegotiation(AppObj* app, int serviceNumber);
// Frees every record of the application's list with its bytes, and the
// list (the caller holds the negotiation lock).
void freeNegotiationList(AppObj* app);

}  // namespace qv::network
