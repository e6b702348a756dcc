// DIMSE messages on an open association: the command group of a message to
// send, the packing of its bytes into P-DATA-TF PDUs, and the reading of
// PDVs back into message objects.
//
// Locks: the outstanding-request lists of a session are touched only under
// the session's lock, never across a network read or write; the message
// identifier counter has S.msgidSemaphore to itself.  No object lock is held
// while the network waits: the encoder and decoder take the message's lock
// for one run, and a read run waits only inside the provider, which the
// decoder calls without holding anything but that object's lock, an object
// no other thread knows yet (a new message) or one the application handed
// over for the continuation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/association_records.h"
#include "streams/stream_context.h"

struct SopObj;

// One outstanding request (pool SentRcvMsgObj), in a session's sentMessages
// or receivedMessages list.
struct SentRcvMsgObj {
  int messageID;
  int serviceNumber;
  SopObj* service;  // received requests only
  uint8_t presentationContextID;
  char affectedInstanceUID[65];  // (0000,1000) or (0000,1001) of a received request
};

namespace qv::network {

// The most bytes a received command set may hold.
constexpr uint32_t kMaxCommandSetBytes = 64 * 1024;
// The stop tag of a read that takes the command set alone and leaves every
// byte of the data set unread (a read to a stream hands it over as it came).
constexpr uint32_t kDataSetUnread = 0x00010000;
// The reserved room before each PDV's data: P-DATA-TF head and PDV item head.
constexpr int kPdvHeadRoom = 12;

// What the command-group step hands to the sending step.
struct MessageSendInfo {
  SentRcvMsgObj* newRequest = nullptr;
  SentRcvMsgObj* answeredRequest = nullptr;
  int transferSyntax = 0;
  uint16_t dataSetType = 0x0101;
  uint16_t status = 0;
  // The data set goes on after the message's attributes (a stream's rest),
  // so the message carries one even when it holds no attribute of its own.
  bool restFollows = false;
};

// The packing state of one message send.
struct PdvSendContext {
  // The session's handle slot, handed to the upper layer's writes (a write
  // failure ends the association and clears the handle).
  AssocObj** assoc = nullptr;
  int isDataSet = 0;
  uint8_t presentationContextID = 0;
  int dataSetType = 0x0101;
  int bufferSize = 0;
  int pdvDataLength = 0;
  uint8_t* buffer = nullptr;  // owned for the send (QVI_Malloc)
  uint8_t* writePos = nullptr;
  uint8_t* pdvStart = nullptr;
  int remaining = 0;
  // A PDV of the data set has been packed (so a held command PDU has left
  // or leaves with it).
  int dataSent = 0;
  ~PdvSendContext();
};

// The read function's state for one read call.  It begins with the network
// reader's record head (marker and status) that the decoder looks for.
struct MessageReadState {
  uint32_t marker = kPartialReadMarker;
  // The last status of QVI_ReadNextPDV: 1, a network status (2000-2026), or
  // the upper layer's -1987 when another thread's abort ended the read.
  int readStatus = 1;
  AssocObj* assoc = nullptr;
  int expectDataSet = 0;
  int timeout = 0;  // seconds: >0 limit, 0 one attempt, <0 none
  uint8_t presentationContextID = 0;
  int contextKnown = 0;    // presentationContextID holds the context of this part
  int firstPdvSeen = 0;    // a PDV of the message arrived (a time-out is then mid-message)
  int lastSeen = 0;        // the PDV with the last mark of this part arrived
  int invalidMessage = 0;  // the peer broke the rules of a message
  // Bytes of a message read in parts, handed out before any PDV.
  const uint8_t* savedBytes = nullptr;
  uint32_t savedLength = 0;
  // Bytes handed out so far in this run (the command set is capped).
  uint64_t bytesDelivered = 0;
  uint64_t byteLimit = ~uint64_t{0};
};

// The effective asynchronous window of a negotiated value: 0 none (no
// limit), kNoWindow (not negotiated) means 1.
int windowLimit(uint16_t negotiated);

// What follows the encoded attributes of a data set that is sent from an
// application's stream: write adds the stream's bytes to the encoder's
// output (StreamWriteContext) before its final flush.
struct DataSetRest {
  int (*write)(void* context, StreamWriteContext* output);
  void* context;
};

// Sending.
int NextMessageID();
int SetMessage(SesObj* session, int messageId, uint16_t status, const char* serviceName,
               PdvSendContext* context, MessageSendInfo* info);
// `application` (held by the caller, NULL for none) gives the callbacks
// that hold values.
int SendMessagePart(SesObj* session, AppObj* application, MsgObj* message, uint32_t start,
                    uint32_t end, int syntax, PdvSendContext* context, PDVWriteFunction output,
                    const DataSetRest* rest = nullptr);
int PackPDVs(void* userInfo, uint32_t pendingLength, uint32_t dataLength, void* data, int firstCall,
             int lastCall);
// Sends the PDUs the buffer holds; `tail` (tailLength bytes, counted in the
// PDV's data length already) follows the buffer in the same write.
int SendPDVs(PdvSendContext* context, int headOnly, int last, const uint8_t* tail = nullptr,
             uint32_t tailLength = 0);
// SendMessageTo: *session becomes NULL when the send ended the session.
// With `rest`, the data set is the message's attributes followed by the
// rest's bytes.
int SendMessageTo(SesObj** session, int messageId, uint16_t status, const char* serviceName,
                  const DataSetRest* rest = nullptr);
// The session of a send export, marked busy; NULL with *status set (4026,
// or 4079 when another thread is using it).
SesObj* FindBusySession(const char* function, int associationId, int* status);
// The end of a send export: 4001 when the session went, else the result
// (4001 when another thread asked for an abort meanwhile).
int EndSend(const char* function, int associationId, SesObj* session, int result);
// Creates the Status element (0000,0900) when missing and sets it.
int SetStatusElement(const char* function, int messageId, uint16_t status);

// Receiving.
int QVI_ReadNextPDV(MessageReadState* state, PdvInfo* pdv, int timeout);
int MapReadError(int networkStatus, AssocObj* association);
int QVI_StreamToMessageFunction(int messageId, void* userInfo, int firstCall, uint32_t* dataLength,
                                void** data, int* lastBlock);
// One decoding run over the association; `application` (held by the
// caller for the run, NULL for none) gives its value callbacks.
int ReadStreamToTag(AppObj* application, int messageId, uint32_t start, uint32_t stop, int syntax,
                    uint32_t* count, MessageReadState* state, MessageReadFunction readFunction);
int ReadMessageToTagSetup(int associationId, int timeout, int continueRead, uint32_t stopTag,
                          int* messageId, char** serviceName, uint16_t* command);

}  // namespace qv::network
