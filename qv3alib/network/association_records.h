// The association records that the core's identifier table reads: the
// session (one per association), its upper-layer handle and the transport
// record of its connection.
//
// Cross-thread words: another thread asks an association to stop by setting
// the transport's abortFlag and the handle's abortRequested (the core's
// QVI_FindSesObj does both under S.sesObjSemaphore).  The network's waits
// read them as atomics, without that lock, so that associations on other
// threads never wait on each other; busy is read and written only under
// S.sesObjSemaphore.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "qv3msg.h"

namespace qv::network {
constexpr int kNoSocket = -1;
constexpr uint32_t kAssociationMagic = 0x41535348;  // "ASSH"
}  // namespace qv::network

// One TCP connection of an association (pool TCPObj).
struct TCPObj {
  int socket;            // qv::network::kNoSocket when none
  char* remoteHostName;  // accepting side: the peer's name by reverse lookup, or NULL
  char* remoteAddress;   // the peer's numeric address text, or NULL
  void* secureHandle;    // filled by SS_Establish
  void* secureContext;   // the application's, handed to every secure operation
  SecureSocketFunctions* secureFunctions;  // owned copy; NULL for plain TCP
  void* captureRecord;                     // the capture table's record of the connection
  int initiator;                           // 1 when this side connected
  sockaddr_storage localAddress;
  sockaddr_storage peerAddress;
  std::atomic<int> abortFlag;  // non-zero stops every wait on the connection
};

// One received presentation-data value; data points into the handle's
// pduBuffer and is valid until the next PDU is read.
struct PdvInfo {
  uint32_t dataLength;
  uint32_t presentationContextID;
  int isDataSet;
  int isLast;
  uint8_t* data;
};

// The upper-layer handle of one association (pool AssocObj).
struct AssocObj {
  uint32_t magic;                        // kAssociationMagic while valid, 0 once cleared
  std::atomic<uint32_t> abortRequested;  // another thread asked for an abort
  uint32_t busy;                         // a thread works on the association
  uint32_t isAcceptor;
  int state;      // protocol state 1 to 13
  int readPhase;  // 1: the next read starts a PDU; 2: head read, body pending
  uint8_t pduHead[6];
  uint8_t pduType;
  uint8_t pduReserved;
  uint32_t pduLength;
  int warnDefaultTimeout;
  PdvInfo* pdv_info;
  uint64_t pdvInfoSize;  // bytes of pdv_info
  int artimTimeout;
  uint64_t artimActive;
  int replyTimeout;
  uint64_t replyActive;
  int inactivityTimeout;
  uint64_t inactivityActive;
  int messageStarted;
  uint8_t* pduBuffer;  // head and body of one PDU
  int pduBufferSize;
  int pdvAvailable;
  PdvInfo* pdvList;
  PdvInfo* pdvCursor;
  uint32_t peerMaxPduLength;  // 0: no limit
  TCPObj* transport;
  int partialMessageID;
  // When the whole A-ASSOCIATE-RQ must have arrived (process clock, ms; 0 none).
  uint64_t requestDeadlineMs;
};

// The session of one association (pool SesObj).  The association Parts own
// the fields after these.
struct SesObj {
  int associationId;
  AssocObj* association;
};
