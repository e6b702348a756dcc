// The TCP transport: every socket of the library, the listen ports, the
// socket options and all waiting.
//
// Every wait is a series of poll calls of at most one second; waits for data
// or for room to write test the connection's abort flag between slices, so
// another thread stops a network call within about a second.  Connections
// are non-blocking once made.  A connection may run over the application's
// secure layer (SecureSocketFunctions), which then moves every byte.
//
// Results are 1 for success or the negative statuses below (their wording is
// the upper layer's, but here they mean what the names say).
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

#include "network/association_records.h"

namespace qv::network {

class RequestQueue;

enum TransportStatus : int {
  kTransportOk = 1,
  kTransportNothingArrived = 2,  // TL_Wait_For_Connection: nothing within the time-out
  kTransportReadTimeout = 3,     // TL_Read: nothing within the first time-out, or aborted
  kTransportReadFailed = -989,   // read failure or connection lost
  kTransportConnectFailed = -990,
  kTransportHostUnknown = -991,
  kTransportWaitFailed = -992,  // socket or wait failure
  kTransportSendFailed = -993,
  kTransportNoRecord = -997,
  kTransportNoMemory = -998,
  kTransportSetupFailed = -999,
};

enum class WaitDirection { Read, Write };

// The resolver (getaddrinfo and freeaddrinfo); tests replace it.
struct Resolver {
  int (*resolve)(const char* host, const char* port, const addrinfo* hints, addrinfo** result);
  void (*release)(addrinfo* list);
};
// Installs a resolver; NULL restores the system's.
void setResolverForTests(const Resolver* resolver);
const Resolver& resolver();

// The socket-layer errno of the last failed call, as the Windows Sockets
// number the log lines show.
int lastSocketError();

// How often a plain wait on a connection looks at its abort flag: an abort
// from another thread ends the wait within this, not at the end of the
// wait's one-second slice.
constexpr int kAbortCheckMs = 200;

// Reads the abort flag of a connection (NULL: never aborted).
inline bool abortRequested(const TCPObj* transport) {
  return transport != nullptr && transport->abortFlag.load(std::memory_order_acquire) != 0;
}

// Capture calls of the transport; each does nothing while NETWORK_CAPTURE is
// off or no table is installed, and a failing operation switches it off.
void captureOpen(TCPObj& transport);
void captureClose(TCPObj& transport);
// Frees what capture keeps of a connection that ends without a close.
void captureRelease(TCPObj& transport);
void captureData(TCPObj& transport, bool sent, const void* data, uint64_t length);

}  // namespace qv::network

// One listen port: kept open across associations, in one process-wide list
// guarded by S.ListenPortListSemaphore.
struct ListenPortObj {
  int socket;  // qv::network::kNoSocket when not listening
  int32_t port;
  int32_t isDefault;  // 1 for the record of TCPIP_LISTEN_PORT
  char* address;      // owned copy of the local address to bind to, or NULL
  // The connections accepted for association waits whose requests are on
  // their way (network/request_queue.h); made by the first such wait.
  qv::network::RequestQueue* requests;
};

// Connections.
TCPObj* TL_newTCPObj(const SecureSocketFunctions* secure, void* secureContext);
void TL_freeTCPObj(TCPObj* transport);
// Connects to host:port (texts).  givenSocket 0: create one; else adopt that
// connected socket.
[[nodiscard]] int TL_Connect(TCPObj* transport, const char* host, const char* port, int givenSocket,
                             int timeoutSeconds);
[[nodiscard]] int TL_Wait_For_Connection(TCPObj** out, int timeoutSeconds, int listenSocket,
                                         int givenSocket, int socketGiven);
// One connection waiting on a listen socket, accepted without waiting and
// set up as TL_Wait_For_Connection sets it up, but not yet named (the
// reverse lookup is TL_Name_Peer's).  1 with *out; 2 when none was
// waiting; -999 an accept error (logged); -997 no record.
[[nodiscard]] int TL_Accept_Pending(int listenSocket, TCPObj** out);
// The peer's names of an accepted connection: the reverse lookup unless
// ACCEPT_ANY_HOSTNAME is on, and the numeric address.  1 or -998.
[[nodiscard]] int TL_Name_Peer(TCPObj* transport);
// Reads exactly `length` bytes.  1 done; 3 nothing within firstTimeout (or
// aborted before data); -989 lost, aborted or too slow; -992 wait failure.
[[nodiscard]] int TL_Read(TCPObj* transport, void* buffer, uint64_t length, uint64_t* received,
                          int firstTimeout, int inactivityTimeout);
// Writes every byte.  1 done; -992 time-out, abort or wait failure; -993
// send failure.  A time-out of 0 or less means 15 seconds.
[[nodiscard]] int TL_Write(const char* callerName, TCPObj* transport, const void* data,
                           uint64_t length, int timeoutSeconds);
// Writes `first` then `second` (either may be empty) as one stream of
// bytes, with writev on a plain connection: a PDU's head and the data it
// carries leave from where each lies, without being copied together.
// Results as TL_Write.
[[nodiscard]] int TL_Write_Pair(const char* callerName, TCPObj* transport, const void* first,
                                uint64_t firstLength, const void* second, uint64_t secondLength,
                                int timeoutSeconds);
// Writes what the connection takes at once, neither waiting nor heeding the
// abort flag: the last PDU of a connection another thread's abort stopped,
// whose peer may have stopped reading.  1 when every byte went; -992 when
// the socket (or the secure layer) took no more; -993 a send failure.
[[nodiscard]] int TL_Write_At_Once(const char* callerName, TCPObj* transport, const void* data,
                                   uint64_t length);
// Sends what the socket still holds back at the end of a message.  With the
// Nagle algorithm on, the short tail of a message would otherwise wait for
// the peer's delayed acknowledgement (some 40 ms per message); the socket's
// own setting is left as it was.  The option is known from the record (set
// wherever the library sets it), so a push with TCP_NODELAY on makes no
// system call.
void TL_Push(TCPObj* transport);
// Closes the connection and frees the record.  With the abort flag set
// nothing waits: the write side is shut down, unread bytes dropped, and the
// socket closed at once.
void TL_Close_Transport(TCPObj* transport);
// Takes in what has arrived on a plain connection without waiting: the
// count (0 when nothing is there), or -1 when the peer closed or the
// connection failed.
int64_t TL_Receive_Now(TCPObj* transport, void* buffer, uint64_t length);
// Frees (wiped) the bytes read ahead for the connection by the acceptor's
// request queue.
void TL_Drop_Prefetched(TCPObj* transport);

// Listen ports.  Port -1 is the default port TCPIP_LISTEN_PORT.
[[nodiscard]] int TL_Open_Listen_Port(int port, const char* address, ListenPortObj** out);
[[nodiscard]] int TL_Start_Transport_Listener(int port, const char* address, ListenPortObj* record);
ListenPortObj* TL_getListenPortObj(int port, const char* address);
ListenPortObj* TL_getDefaultListenPortObj();
ListenPortObj* TL_newListenPortObj(int port, const char* address);
void TL_removeListenPortObj(ListenPortObj* record);

// Socket helpers.
// The configured options of a new socket.  noDelay (may be NULL) becomes On
// when TCP_NODELAY was set and is left as it was otherwise.
[[nodiscard]] int SetSocketOptions(int socket, int keepAliveAllowed,
                                   qv::network::NoDelayState* noDelay);
// >0 ready, 0 time-out or abort, -1 the socket was not reported, <0 poll error.
int WaitForSocketEvent(int socket, int timeoutSeconds, qv::network::WaitDirection direction,
                       const TCPObj* transport);
[[nodiscard]] int TL_Set_Nonblocking_Mode(int socket, const char* callerName);

// Accessors.
int TL_getSocket(const TCPObj* transport, int* socket);
const char* TL_getRemoteHostName(const TCPObj* transport);
const char* TL_getRemoteAddress(const TCPObj* transport);
void TL_getLocalHostName(char* buffer, int size);
void TL_closeSocket(int* socket);
