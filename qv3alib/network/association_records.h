// The association records that the core's identifier table reads: the
// session (one per association), its upper-layer handle and the transport
// record.  The network layer owns the rest of their fields.
#pragma once

struct TCPObj {
  int socket;
  int abortRequested;  // set by another thread; the network waits test it
};

struct AssocObj {
  int busy;          // non-zero while a thread works on the association
  int pendingAbort;  // abort asked by another thread, acted on by the owner
  TCPObj* transport;
};

struct SesObj {
  int associationId;
  AssocObj* association;
};
