// What the files of the upper layer share: PDU reading, sending, the local
// events and the PDU events.  Every function returns an upper-layer status.
#pragma once

#include <cstdint>

#include "network/upper_layer.h"

namespace qv::network {

// Is the handle usable: -997 NULL, -998 cleared or not a handle, else 1.
int checkHandle(const AssocObj* association);
// Logs the invalid-event line of `event` and returns -990.
int invalidEvent(const char* event, const AssocObj& association);

}  // namespace qv::network

// Reading PDUs.
[[nodiscard]] int Read_Transport(AssocObj* association, uint8_t* buffer, uint64_t length);
[[nodiscard]] int Read_PDU_Head(AssocObj* association);
[[nodiscard]] int Read_PDU_Body(AssocObj* association, uint8_t* buffer, uint64_t size);
[[nodiscard]] int Read_PDU(AssocObj* association, uint8_t* buffer, uint64_t size);
[[nodiscard]] int QVI_nextPDUtype(AssocObj* association, int* type);
[[nodiscard]] int Read_Pdata(AssocObj* association);
// Reads the pending PDU through the input buffer piece by piece and drops
// it (a PDU larger than the buffer is skipped without a bigger buffer).
[[nodiscard]] int Discard_PDU(AssocObj* association, bool logHeadFailure);

// Sending.
[[nodiscard]] int Send_Abort_PDU(int source, int reason, AssocObj* association);
[[nodiscard]] int Send_Release_RP_PDU(AssocObj* association);
[[nodiscard]] int Send_Short_PDU(const char* sender, AssocObj* association, const uint8_t* pdu);
[[nodiscard]] int Send_Associate_PDU(AssocObj* association, const AssocParmsObj* parameters,
                                     int kind);
[[nodiscard]] int Await_Transport_Close(AssocObj* association);

// Local events.
[[nodiscard]] int A_Associate_Request_Event(AssocObj* association, AssocParmsObj* parameters,
                                            int givenSocket);
[[nodiscard]] int Transport_Conn_Confirm_Event(AssocObj* association, AssocParmsObj* parameters);
[[nodiscard]] int Connection_Indication_Event(AssocObj* association);
[[nodiscard]] int A_Associate_Accept_Event(AssocObj* association, AssocParmsObj* parameters);
[[nodiscard]] int A_Associate_Reject_Event(AssocObj* association, const RejectCodes* codes);
[[nodiscard]] int P_DATA_Request_Event(AssocObj* association, PDataRequest* request);
[[nodiscard]] int A_Release_Request_Event(AssocObj* association);
[[nodiscard]] int A_Release_Response_Event(AssocObj* association);
[[nodiscard]] int A_Abort_Request_Event(AssocObj* association);
int Transport_Conn_Closed_Event(AssocObj* association);
int ARTIM_Timer_Expired_Event(AssocObj* association);

// PDU events.
[[nodiscard]] int process_PDU(int type, AssocObj* association, AssocParmsObj* parameters);
