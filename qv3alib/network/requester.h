// The association requester: opening an association for a registered
// application, from the remote application's record to the session's table
// of valid presentation contexts.  Every step runs on the caller's thread.
#pragma once

#include <cstdint>

#include "network/association_records.h"
#include "qv3msg.h"

struct AppObj;
struct RemAppObj;
struct ServListObj;

// The core of the six open exports; `socket` is handed to the transport's
// connect (0: the transport makes one).
StatusCode QVI_Open_Association(int applicationId, int* associationId, const char* remoteTitle,
                                const int* port, const char* remoteHost, const char* serviceList,
                                const SecureSocketFunctions* secure, void* secureContext,
                                int identityType, int responseRequested, const char* primary,
                                uint16_t primaryLength, const char* secondary,
                                uint16_t secondaryLength, RejectCodes* rejectCodes, int socket);

// Fills the parameters of a request to `remote` proposing `list` (the
// record is not yet reachable by other threads): 1, 2009 (a list entry
// without service or syntax list) or 2019 (no memory, or a request too
// large to send; logged).
int BuildAssociationRequest(AssocParmsObj& parameters, AppObj& app, const RemAppObj& remote,
                            const ServListObj& list, int identityType, int responseRequested,
                            const char* primary, uint16_t primaryLength, const char* secondary,
                            uint16_t secondaryLength);

// Judges the A-ASSOCIATE-AC in the session's parameters and builds its
// valid-context table: 1, 2008, 2023 or 2025; `reason` (128 bytes) says why.
int ValidateAssociationResponse(SesObj* session, char* reason);

// The warning lines of a received A-ASSOCIATE-RJ.
void LogAssociationReject(const AssocParmsObj* parameters);
