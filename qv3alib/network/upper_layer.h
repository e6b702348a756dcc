// The upper layer: the protocol machine of one association (states 1 to 13)
// over one transport record, and the DUL_ service calls that the
// association and message code use.
//
// Each event is a function switching over the state; a received PDU is read,
// peeked by type and handed to its event by process_PDU.  Timers are the
// read time-outs of the waiting call.  Every received PDU is traced (T9)
// once, as soon as it has been read whole, before anything closes.
#pragma once

#include <cstdint>

#include "network/association_parameters.h"
#include "network/association_records.h"
#include "qv3msg.h"

namespace qv::network {

enum UpperLayerStatus : int {
  kDulNormal = 1,
  kDulReleaseConfirmed = 2,
  kDulNoAssociation = 3,
  kDulInterrupted = 4,
  kDulPeerRequestedRelease = 5,
  kDulPdataArrived = 6,
  kDulAbortRequested = -1987,
  kDulUnknownRemoteNode = -1989,
  kDulUnknownPduType = -1990,
  kDulCannotConnect = -1991,
  kDulTransportInitError = -1992,
  kDulUnexpected = -1993,
  kDulNoMemory = -1994,
  kDulWriteTimeout = -1995,
  kDulTransportShutDown = -1996,
  kDulNetworkIOError = -1997,
  kDulDeformedPdu = -1998,
  kDulCannotCreateHandle = -1999,
  kDulUnknownHost = -989,
  kDulWrongOrder = -990,
  kDulProviderAborted = -991,
  kDulPeerRejected = -992,
  kDulPeerAborted = -993,
  kDulNullPdvList = -994,
  kDulNullAbortCode = -995,
  kDulReadTimeout = -996,
  kDulNullHandle = -997,
  kDulInvalidHandle = -998,
  kDulNullParameters = -999,
};

// The largest A-ASSOCIATE PDU taken in; a larger request is rejected
// (2, 3, 2: local limit exceeded) without reading it.  A request of 128
// contexts with 38 syntaxes each is about 130 KB.
constexpr uint32_t kMaxAssociatePduLength = 1u << 20;

// The aborts asked for by another thread that the calling thread has
// carried out (counted per thread): a caller compares the count before and
// after a call to tell such an abort, which is no error, from a failure.
uint32_t requestedAbortsCarriedOut();
void countRequestedAbort();
// The level of the line of a network call that failed with `status`:
// information when an abort another thread asked for ended it during the
// call (whose count of such aborts was `abortsBefore` when it began).
int readFailureLevel(int status, uint32_t abortsBefore);

}  // namespace qv::network

// One P-DATA-TF to send (the message layer gathers them in its buffer with
// 12 bytes free before each PDV's data for the head).
struct PDataRequest {
  int presentationContextID;
  int isDataSet;
  int isLast;
  int headOnly;         // 1: only write the head; the bytes go with a later request
  uint8_t* sendBuffer;  // start of the bytes to send
  int sendLength;       // bytes to send from sendBuffer, heads included
  int dataLength;       // data bytes of this PDV
  uint8_t* head;        // the 12 bytes before this PDV's data
  // The rest of this PDV's data (counted in dataLength), sent from the
  // caller's memory right after sendBuffer in the same write; NULL: none.
  const uint8_t* tail;
  int tailLength;
};

// Handles.
[[nodiscard]] int Create_Association_Handle(uint32_t maximumPduLength, int isAcceptor,
                                            AssocObj** out);
void Clear_Association_Handle(AssocObj* association);
void Destroy_Association_Handle(AssocObj** association);
int DUL_drop_association(AssocObj* association);
void DUL_get_host_name(char* buffer, int size);
// The text of an upper-layer status ("Unknown Upper Layer status: %d" for
// others, in a buffer of the calling thread).
const char* DUL_status_text(int status);

// Service calls.
[[nodiscard]] int DUL_associate_request(uint32_t maximumPduLength, AssocParmsObj* parameters,
                                        AssocObj** out, int givenSocket,
                                        const SecureSocketFunctions* secure, void* secureContext);
[[nodiscard]] int DUL_wait_for_associate_RQ(int timeoutSeconds, int port, const char* localAddress,
                                            uint32_t maximumPduLength, AssocParmsObj* parameters,
                                            AssocObj** out, int givenSocket, int socketGiven,
                                            const SecureSocketFunctions* secure,
                                            void* secureContext);
[[nodiscard]] int DUL_associate_accept(AssocObj* association, AssocParmsObj* parameters);
[[nodiscard]] int DUL_associate_reject(AssocObj* association, const RejectCodes* codes);
[[nodiscard]] int DUL_release_request(AssocObj* association);
[[nodiscard]] int DUL_release_response(AssocObj* association);
// Ends a release collision that DUL_release_request reported (5, the
// handle in Sta9 or Sta10): the requester answers the peer's A-RELEASE-RQ,
// then takes the peer's A-RELEASE-RP and closes; the acceptor takes the
// peer's A-RELEASE-RP first, then answers and closes after the peer.  2
// when both releases were exchanged; -1987 when another thread's abort
// stopped the wait (the A-ABORT sent); otherwise the failure (the handle
// is cleared on every path).
[[nodiscard]] int DUL_finish_release_collision(AssocObj* association);
[[nodiscard]] int DUL_abort_request(AssocObj* association);
// Sends the request's P-DATA-TF PDUs.  On every failure but -990 the handle
// is cleared (its connection closed, no longer valid); the record stays
// with the caller, who destroys it as usual.  -1987 when another thread's
// abort came first (the A-ABORT sent) or stopped the write (the connection
// only closed: the write may have ended inside a PDU).
[[nodiscard]] int DUL_write_pdvs(AssocObj** association, PDataRequest* request);
// Reads the next PDU: 6 with the PDVs in pdv_info (valid until the next
// read), 5 release requested, 2 release confirmed, -996 nothing within the
// first time-out, -993 peer abort, -990 wrong state, -1987 another thread's
// abort stopped the read (the A-ABORT sent, the handle cleared), or the
// close's status.
[[nodiscard]] int DUL_read_pdvs(AssocObj* association, int firstTimeoutSeconds);

// Trace dumps of PDUs at T9: `pdu` holds `count` bytes from the type byte;
// `pdv` is the first PDV item of a received P-DATA-TF (or NULL).  User
// identity fields are masked.  0, or 4 for an unknown type or no PDU.
int QVI_LogPDU(const uint8_t* pdu, uint64_t count, const uint8_t* pdv, int received);
// "  PDU data in hex:" and lines of 16 bytes; masked bytes print as "xx".
void QVI_LogHex(const uint8_t* data, int64_t count, int showPrintable,
                const uint8_t* mask = nullptr);
// The command group (T7) and the whole message (T2) of a message sent or
// received on a presentation context.  0, or 4 for an unknown message.
int QVlog_Command_Group_Elements(int messageId, int received, int contextId);
int QVlog_Message_Attributes(int messageId, int received, int contextId);
