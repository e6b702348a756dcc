// One request and its response on an open association, for the network
// benchmarks.
#pragma once

#include <cstdint>

#include "qv3msg.h"

namespace qv::bench {

// Sends the request (with a new message ID) and reads its response; true
// when the response's status is success.
inline bool roundTrip(int association, int request) {
  (void)QV_Set_Value_To_Empty(request, 0x00000110);  // a new message ID for each send
  if (QV_Send_Request_Message(association, request) != 1) return false;
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  if (QV_Read_Message(association, 10, &response, &service, &command) != 1) return false;
  unsigned status = 0xFFFF;
  QV_Get_Value_To_UInt(response, 0x00000900, &status);
  QV_Free_Message(&response);
  return status == 0;
}

}  // namespace qv::bench
