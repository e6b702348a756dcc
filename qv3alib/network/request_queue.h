// The connections of a listen port whose association requests are still on
// their way, read without a thread per connection.
//
// A peer that connects and sends nothing must not hold a waiting thread
// until ARTIM: the threads waiting on a port share one queue, and one of
// them at a time (the leader) polls the listen socket and every connection
// accepted on it, reading whatever part of each A-ASSOCIATE-RQ has come.  A
// connection is handed to a waiting thread, which takes it through the
// upper layer as it always did, once it needs one: its request has arrived
// whole (its bytes held by the connection's record, read first), it sent
// something that is no request, it closed or failed, its ARTIM (counted
// from its accept) passed, or, for a secure wait, its first bytes came.
// The thread that takes a connection gives up the leadership, and another
// waiting thread takes it over.  Connections stay queued between waits.
//
// A connection whose request was refused (an A-ABORT or A-ASSOCIATE-RJ
// sent) comes back to the queue for the wait for the peer's close: the
// leader drops what it still sends and closes it when the peer closes or
// its ARTIM, counted from its accept, has passed.  No thread waits on it.
#pragma once

#include "network/association_records.h"

namespace qv::network {

class RequestQueue;

// What has come of one connection's A-ASSOCIATE-RQ: the head, then the
// whole PDU (QVI_Malloc'ed, grown as bytes arrive).
struct RequestBytes {
  uint8_t* bytes = nullptr;
  uint32_t have = 0;
  uint32_t capacity = 0;
  uint32_t need = 6;  // the head, then the whole PDU
};
// Reads what has come of a plain connection's request without waiting.
// true once the connection needs its thread: the request is whole (ARTIM
// is then met, so the connection's read deadline goes), the head announces
// something else (the upper layer judges it), or the connection ended or
// failed.
bool readRequestBytes(TCPObj& transport, RequestBytes& request);
// The bytes read go with the connection: its reads take them first.
void keepRequestBytes(TCPObj& transport, RequestBytes& request);
// Frees them (wiped) when the connection goes unread.
void dropRequestBytes(RequestBytes& request);

// A new queue for a listen record; NULL without memory.
RequestQueue* newRequestQueue();
// The listen record lets go of its queue: waits on it end, and the
// connections it holds are closed once the last waiting thread has left.
void retireRequestQueue(RequestQueue* queue);
// Drops a connection's reference on the queue it came from.
void releaseRequestQueue(RequestQueue* queue);

// Can the connection's queue wait for its peer's close: a plain connection
// handed out by a request queue.
bool queueAwaitsClose(const TCPObj& transport);
// Hands such a connection, its refusal sent, back to its queue, which
// closes it once the peer has closed or `deadlineMs` (process clock) has
// passed.  The record is the queue's from now on.
void awaitCloseInQueue(TCPObj* transport, uint64_t deadlineMs);

}  // namespace qv::network

// Waits on the listen port (-1 the default, else port and address) for a
// connection that needs a thread, as above.  1 with *out (named, with its
// request's bytes); 2 when none came within the time-out (a negative one
// waits without limit, 0 looks once); -998 no memory for the listen
// record; -999 the port could not be opened.  `secure` waits take only
// connections accepted by secure waits.
[[nodiscard]] int TL_Wait_For_Request(int port, const char* address, int timeoutSeconds,
                                      bool secure, TCPObj** out);
