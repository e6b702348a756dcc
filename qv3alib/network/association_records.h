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
struct CaptureConnection;                           // network/transport_capture.cpp
class RequestQueue;                                 // network/request_queue.h
// What the library knows of a connection's TCP_NODELAY option.
enum class NoDelayState : uint8_t { Unknown = 0, Off, On };
}  // namespace qv::network

// One TCP connection of an association (pool TCPObj).
struct TCPObj {
  int socket;            // qv::network::kNoSocket when none
  char* remoteHostName;  // accepting side: the peer's name by reverse lookup, or NULL
  char* remoteAddress;   // the peer's numeric address text, or NULL
  void* secureHandle;    // filled by SS_Establish
  void* secureContext;   // the application's, handed to every secure operation
  SecureSocketFunctions* secureFunctions;   // owned copy; NULL for plain TCP
  void* captureRecord;                      // the capture table's record of the connection
  qv::network::CaptureConnection* capture;  // the table that made it, identity masks
  int initiator;                            // 1 when this side connected
  sockaddr_storage localAddress;
  sockaddr_storage peerAddress;
  std::atomic<int> abortFlag;  // non-zero stops every wait on the connection
  // When set, no wait for data lasts past this moment (process clock, ms):
  // the whole A-ASSOCIATE-RQ must arrive within ARTIM of the connection.
  uint64_t readDeadlineMs;
  // Bytes received past what the last read asked for, served first by the
  // next read.  Never more than six (a PDU head), so a PDU not yet read
  // always leaves bytes in the socket: a wait on the socket still sees it.
  uint8_t readAhead[6];
  uint8_t readAheadStart;
  uint8_t readAheadCount;
  // The last receive also filled the read-ahead: more is probably waiting,
  // so the next read tries the socket before it waits.
  bool moreLikelyWaiting;
  // The socket's TCP_NODELAY as the library last set or read it, so that
  // pushing the end of a message asks the system nothing.  Unknown for a
  // socket the application gave or one accepted (it inherits the listen
  // socket's option): read once, at the first push.
  qv::network::NoDelayState noDelay;
  // Bytes have been written on the connection: a hard close then waits for
  // them to reach the peer first.
  bool sentAny;
  // Bytes the acceptor's request queue read before a thread took the
  // connection (its A-ASSOCIATE-RQ, whole or in part): reads take them
  // first.  QVI_Malloc'ed, wiped when freed; NULL when none.
  uint8_t* prefetched;
  uint32_t prefetchedLength;
  uint32_t prefetchedStart;
  // When the acceptor's request queue accepted the connection (process
  // clock, ms; 0 for any other): ARTIM counts from here.
  uint64_t acceptedMs;
  // The request queue that takes the connection back to wait for the
  // peer's close once its request was refused (a reference on it), or NULL.
  qv::network::RequestQueue* closer;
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
};

struct AppObj;
struct AssocParmsObj;
struct CObList;
struct RemAppObj;
struct ServListObj;
struct ServiceEntry;
struct SyncObject;

// One entry of a session's valid-context table (pool ContextObj): a context
// accepted for a service.  A META service's context gives one entry for the
// META service and one per member, all with metaMember set.
struct ContextObj {
  int contextID;
  int serviceNumber;
  int serviceType;  // kServiceBase or kServiceMeta
  char abstractSyntaxUID[68];
  char transferSyntaxUID[68];
  int transferSyntax;
  int metaMember;
  // The class the peer proposed when the context was accepted for another
  // service (a related general class, the storage fallback); else empty.
  char proposedClassUID[68];
  // The service-list entry that proposed or accepted the context (NULL:
  // not known); a message sent for a named service travels on its context.
  const ServiceEntry* entry;
};

// The session of one association (pool SesObj; made by
// qv::network::newSession, ended by FreeSession).
struct SesObj {
  int associationId;
  AssocObj* association;  // owned; cleared under S.sesObjSemaphore
  AppObj* app;            // NULL once the application was released
  // The negotiation's parameters, owned; read and freed only under `lock`
  // (another thread's first send frees them while queries run).
  AssocParmsObj* parms;
  int isRequester;
  int requestPending;  // accepting side: from the request to accept or reject
  int processMode;
  ServListObj* serviceList;  // held through QVI_AcquireServiceList, or NULL
  int acceptedContexts;
  int offeredContexts;
  RemAppObj* remoteApp;  // requesting side; lives until library release
  int validContextCount;
  ContextObj** validContexts;  // owned
  uint16_t maxOpsInvoked;      // 0xFFFF: not negotiated
  uint16_t maxOpsPerformed;
  CObList* sentMessages;      // requests sent and not yet answered, under `lock`
  CObList* receivedMessages;  // requests received and not yet answered, under `lock`
  SyncObject* lock;
  int ending;  // set under S.sesObjSemaphore when FreeSession starts
};
