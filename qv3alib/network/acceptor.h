// The association acceptor: waiting for a connection or an association
// request, judging the request against the configuration and the chosen
// service list, answering each proposed presentation context, and either
// rejecting the request, serving a verification-only association by itself
// or handing the association to the application.
//
// Each wait runs on its caller's thread and shares only the session table
// and the service and syntax lists with other waits, so any number of
// threads may wait (also on one port) and serve associations at once.  An
// association served for verification alone runs on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/association_records.h"
#include "qv3msg.h"

struct AppObj;
struct PresentationContextSlot;
struct ServiceEntry;

namespace qv::network {

// The capacity of a validation reason text, terminator included.
constexpr std::size_t kReasonCapacity = 100;

// The reply role bytes of a proposal (scu, scp; 255 not proposed) against
// the service entry's local roles.  True when the context may be accepted.
bool NegotiateRoles(uint8_t proposedScu, uint8_t proposedScp, uint8_t localScu, uint8_t localScp,
                    uint8_t* replyScu, uint8_t* replyScp);

// The A-ASSOCIATE-RJ codes of a RejectReason: 1, or QV_VALUE_OUT_OF_RANGE for a
// value outside the enumeration or one the standard does not define while
// REJECT_REASON_DICOM_STANDARD_ONLY is on.
StatusCode MapRejectReason(int reason, RejectCodes* codes);

// The candidate service entries of one proposed context (at most `capacity`,
// in order): their count; 0 sets the slot's result 3.
int FindAcceptableServices(const SesObj& session, PresentationContextSlot& slot,
                           const ServiceEntry** candidates, int capacity);

// Answers every proposed context of the session's request and builds its
// valid-context table; false when none was accepted.
bool EvaluatePresentationContexts(SesObj& session);

// Judges the request of a new session for the chosen application: 2000 acceptable (contexts
// answered); 2019 no memory; otherwise the request has been rejected (2023) and the handle dropped.
// `reason` (kReasonCapacity bytes) says why.
int ValidateAssociationRequest(SesObj& session, const AppObj& app, char* reason,
                               bool skipTitleCheck);

// Serves a verification-only association: rejected (1, 1, 1) without
// AUTO_ECHO_SUPPORT, else accepted and every C-ECHO answered until the peer
// releases.  The session is freed in every case.
void HandleEchoSession(SesObj* session);
// Hands the session to HandleEchoSession on a thread of its own.  False
// when no thread could be started (the session is then still the caller's).
bool StartEchoSessionThread(SesObj* session);
// Stops the verification associations still served (aborted) and waits for
// their threads; the library's release calls it first.
void StopEchoSessionThreads();

}  // namespace qv::network
