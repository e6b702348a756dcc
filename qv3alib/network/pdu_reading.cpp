// Reading PDUs from the transport: the time-out of each read, the head with
// its checks, the body, P-DATA-TF with its PDVs, and discarding.
//
// Every PDU read whole is traced once, right after it arrived.
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "network/pdu_formats.h"
#include "network/transport.h"
#include "network/upper_layer_internal.h"
#include "qv3msg.h"

using qv::core::IntSetting;
using namespace qv::network;

namespace {

// Traces the PDU held in the input buffer (`count` bytes of it).
void traceReceived(AssocObj& association, uint64_t count) {
  const uint8_t* pdv = nullptr;
  // A P-DATA-TF needs 12 bytes before its first PDV at offset 6 can be traced: the 6-byte head,
  // then the PDV's 4-byte length, context ID and control byte. Otherwise the trace gets nullptr
  // and shows the PDV as not received.
  if (association.pduType == kPDataTF && count >= 12) pdv = association.pduBuffer + 6;
  QVI_LogPDU(association.pduBuffer, count, pdv, 1);
}

// True only when a read deadline is set (non-zero) and the process clock has reached it; a missing
// transport counts as not passed.
bool deadlinePassed(const AssocObj& association) {
  const TCPObj* transport = association.transport;
  return transport != nullptr && transport->readDeadlineMs != 0 &&
         qv::core::processClockMs() >= transport->readDeadlineMs;
}

// A read that another thread's abort stopped is no failure: its lines are
// information.
int readFailureLevel(const AssocObj& association) {
  return abortRequested(association.transport) ? QV_LOG_INFO : QV_LOG_ERROR;
}

}  // namespace

int Read_Transport(AssocObj* association, uint8_t* buffer, uint64_t length) {
  // The first active timer gives the timeout in seconds, checked in the order inactivity, reply,
  // ARTIM. With none active the 30-second default is used and announced once, because the warning
  // flag is cleared when it is logged.
  int timeout = 30;
  if (association->inactivityActive != 0) {
    timeout = association->inactivityTimeout;
  } else if (association->replyActive != 0) {
    timeout = association->replyTimeout;
  } else if (association->artimActive != 0) {
    timeout = association->artimTimeout;
  } else if (association->warnDefaultTimeout != 0) {
    association->warnDefaultTimeout = 0;
    QVlog_Function("Read_Transport", QV_LOG_INFO, "Defaulting to 30 second timeout");
  }
  uint64_t received = 0;
  const int status = TL_Read(association->transport, buffer, length, &received, timeout,
                             qv::core::intSetting(IntSetting::INACTIVITY_TIMEOUT));
  if (status == kTransportOk) return kDulNormal;
  // The request's deadline passing is the ARTIM timer expiring.
  if (status == kTransportReadTimeout || deadlinePassed(*association)) return kDulReadTimeout;
  // Any failure other than a timeout or a passed deadline is reported as the transport shutting
  // down.
  return kDulTransportShutDown;
}

int Read_PDU_Head(AssocObj* association) {
  // readPhase 1 means the 6-byte head is still to be read. In any other phase the head already
  // held in pduHead is reused, so a caller that peeked the type does not consume a second head.
  if (association->readPhase != 1) {
    association->readPhase = 2;
    return kDulNormal;
  }
  const int status = Read_Transport(association, association->pduHead, 6);
  // A timeout passes through unlogged and leaves readPhase at 1, so the next call reads the head
  // again; every other failure becomes a transport shutdown.
  if (status == kDulReadTimeout) return status;
  if (status != kDulNormal) {
    QVlog_Function("Read_PDU_Head", readFailureLevel(*association), "Error on Read_Transport call");
    return kDulTransportShutDown;
  }
  association->pduType = association->pduHead[0];
  association->pduReserved = association->pduHead[1];
  // Only types 1 to 7 are accepted; anything else stops here before the length is trusted.
  if (association->pduType < 1 || association->pduType > 7) {
    QVlog(QV_LOG_ERROR, "Unknown PDU type");
    return kDulUnknownPduType;
  }
  // The length is the big-endian 32-bit value after the type and reserved bytes, and it counts the
  // body only, not these 6 head bytes.
  association->pduLength = readBig32(association->pduHead + 2);
  const char* name = PDU_type_name(association->pduType);
  const auto length = static_cast<unsigned long>(association->pduLength);
  // Each type's length is checked before any body byte is read. Associate request and accept need
  // at least their fixed part, P-DATA-TF at least one PDV header, and the other types exactly 4,
  // so an A-ASSOCIATE-RJ with length 5 is refused as deformed.
  switch (association->pduType) {
    case kAssociateRQ:
    case kAssociateAC:
      if (association->pduLength < kFixedAssociateLength) {
        QVlog(QV_LOG_ERROR, "%s PDU - length should be at least 68. Actual value: %lu", name,
              length);
        return kDulDeformedPdu;
      }
      break;
    case kPDataTF:
      if (association->pduLength < 6) {
        QVlog(QV_LOG_ERROR, "%s PDU - length should be at least 6. Actual value: %lu", name,
              length);
        return kDulDeformedPdu;
      }
      break;
    default:
      if (association->pduLength != 4) {
        QVlog(QV_LOG_ERROR, "%s PDU - length should be 4. Actual value: %lu", name, length);
        return kDulDeformedPdu;
      }
      break;
  }
  // Phase 2: head held, body pending.
  association->readPhase = 2;
  return kDulNormal;
}

int Read_PDU_Body(AssocObj* association, uint8_t* buffer, uint64_t size) {
  if (association->readPhase == 1) {
    const int status = Read_PDU_Head(association);
    if (status != kDulNormal) {
      QVlog_Function("Read_PDU_Body", readFailureLevel(*association),
                     "Error on Read_PDU_Head call");
      association->readPhase = 1;
      return status;
    }
  }
  // The whole body must fit. When it doesn't, nothing is read and readPhase stays 2, so the head
  // remains pending.
  if (association->pduLength > size) {
    QVlog_Function("Read_PDU_Body", QV_LOG_ERROR,
                   "Called with too small buffer, PDU length: %lu, Buffer Size: %lu",
                   static_cast<unsigned long>(association->pduLength),
                   static_cast<unsigned long>(size));
    return kDulUnexpected;
  }
  const int status = Read_Transport(association, buffer, association->pduLength);
  // Back to phase 1 whether or not the read succeeded, so the next read starts at a fresh head.
  association->readPhase = 1;
  return status;
}

int Read_PDU(AssocObj* association, uint8_t* buffer, uint64_t size) {
  if (association->readPhase == 1) {
    const int status = Read_PDU_Head(association);
    if (status != kDulNormal) {
      // In state 13 a head failure is returned without a log line.
      if (association->state != 13) {
        QVlog_Function("Read_PDU", readFailureLevel(*association), "Error on Read_PDU_Head call");
      }
      return status;
    }
  }
  // The buffer holds the head and then the body, so it needs at least 6 bytes; the body gets size
  // - 6.
  if (size < 6) return kDulUnexpected;
  std::memcpy(buffer, association->pduHead, 6);
  const int status = Read_PDU_Body(association, buffer + 6, size - 6);
  // Only reads into the association's own buffer are traced, with the head included: a body of 4
  // gives a trace of 10 bytes.
  if (status == kDulNormal && buffer == association->pduBuffer) {
    traceReceived(*association, uint64_t{association->pduLength} + 6);
  }
  return status;
}

int Discard_PDU(AssocObj* association, bool logHeadFailure) {
  if (association->readPhase == 1) {
    const int status = Read_PDU_Head(association);
    if (status != kDulNormal) {
      if (logHeadFailure) {
        QVlog_Function("Read_PDU", readFailureLevel(*association), "Error on Read_PDU_Head call");
      }
      return status;
    }
  }
  // The body fits when it is no longer than the buffer less the 6 head bytes; then Read_PDU reads
  // and traces it whole.
  const uint64_t capacity = static_cast<uint64_t>(association->pduBufferSize) - 6;
  if (association->pduLength <= capacity) {
    return Read_PDU(association, association->pduBuffer,
                    static_cast<uint64_t>(association->pduBufferSize));
  }
  // Too large for the buffer: read it through in pieces.
  std::memcpy(association->pduBuffer, association->pduHead, 6);
  // Only the head is traced, since the body is never held in full.
  traceReceived(*association, 6);
  uint8_t scratch[4096];
  uint64_t left = association->pduLength;
  // Reset before the loop, so a failing piece still leaves the next read to start at a head.
  association->readPhase = 1;
  while (left > 0) {
    // Pieces are at most 4096 bytes: a body of 10000 is read as 4096, 4096 and 1808.
    const uint64_t piece = left < sizeof scratch ? left : sizeof scratch;
    const int status = Read_Transport(association, scratch, piece);
    if (status != kDulNormal) return status;
    left -= piece;
  }
  return kDulNormal;
}

int QVI_nextPDUtype(AssocObj* association, int* type) {
  // Reads at most the head. readPhase is then 2, so the following Read_PDU, Read_Pdata or
  // Discard_PDU takes the body of this same PDU.
  if (association->readPhase == 1) {
    const int status = Read_PDU_Head(association);
    if (status != kDulNormal) {
      // Timeouts come back without a log line.
      if (status != kDulReadTimeout) {
        QVlog_Function("QVI_nextPDUtype", readFailureLevel(*association),
                       "Error on Read_PDU_Head call: %s", DUL_status_text(status));
      }
      return status;
    }
  }
  *type = association->pduType;
  return kDulNormal;
}

int Read_Pdata(AssocObj* association) {
  constexpr const char* kName = "Read_Pdata";
  // The head is copied before Read_PDU_Body may read one, so pduHead must already hold this PDU's
  // head, as it does after QVI_nextPDUtype.
  std::memcpy(association->pduBuffer, association->pduHead, 6);
  int status = Read_PDU_Body(association, association->pduBuffer + 6,
                             static_cast<uint64_t>(association->pduBufferSize) - 6);
  if (status != kDulNormal) {
    QVlog_Function(kName, readFailureLevel(*association), "Error on Read_PDU_Body call");
    return status;
  }
  const uint64_t length = association->pduLength;
  traceReceived(*association, length + 6);
  const uint8_t* body = association->pduBuffer + 6;

  // Count the PDVs, each checked against what is left of the PDU.
  uint64_t position = 0;
  uint64_t count = 0;
  // Each PDV item is a 4-byte big-endian length followed by that many bytes. For a body of 20
  // holding two items of length 6, the walk goes 0, 10, 20 and counts 2.
  while (position < length) {
    const uint64_t left = length - position;
    const uint64_t itemLength = left >= 4 ? readBig32(body + position) : UINT64_MAX;
    // The length field must fit in what is left, and the item must fit in what is left after that
    // field. An item of length 20 in a body of 20 fails, reporting a total of 24.
    if (left < 4 || itemLength > left - 4) {
      QVlog_Function(kName, QV_LOG_ERROR,
                     "P-DATA-TF PDU - PDV Lengths don't add up correctly: PDU length = %lu (%lu "
                     "PDVs), total PDV length: %ld",
                     static_cast<unsigned long>(length), static_cast<unsigned long>(count + 1),
                     static_cast<long>(position + (left >= 4 ? 4 + itemLength : left)));
      QVlog_Function(kName, QV_LOG_ERROR, "This probably indicates a malformed P-DATA PDU.");
      return kDulDeformedPdu;
    }
    // An item must hold at least its context ID and control byte.
    if (itemLength < 2) {
      QVlog_Function(kName, QV_LOG_ERROR,
                     "Read_Pdata: PDV Length should be at least 2. Actual value: %d",
                     static_cast<int>(itemLength));
      QVlog_Function(kName, QV_LOG_ERROR,
                     "Read_Pdata: PDV Lengths don't add up correctly: %lu pdvs\n",
                     static_cast<unsigned long>(count + 1));
      QVI_Free(association->pdv_info);
      association->pdv_info = nullptr;
      association->pdvInfoSize = 0;
      association->pdvList = association->pdvCursor = nullptr;
      association->pdvAvailable = 0;
      return kDulDeformedPdu;
    }
    position += 4 + itemLength;
    ++count;
  }

  const uint64_t bytes = count * sizeof(PdvInfo);
  // The PDV array is reallocated only when the count changes or none is held, and it asks for at
  // least 1 byte. On failure pdvInfoSize is 0, so the next call allocates again.
  if (bytes != association->pdvInfoSize || association->pdv_info == nullptr) {
    QVI_Free(association->pdv_info);
    association->pdv_info = static_cast<PdvInfo*>(QVI_Malloc(bytes > 0 ? bytes : 1));
    association->pdvInfoSize = association->pdv_info != nullptr ? bytes : 0;
    if (association->pdv_info == nullptr) {
      QVlog_Function(kName, QV_LOG_ERROR, "Unable to acquire Association pdv_info buffer");
      return kDulNoMemory;
    }
  }
  position = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t itemLength = readBig32(body + position);
    PdvInfo& pdv = association->pdv_info[i];
    // The data length excludes the context ID and control byte.
    pdv.dataLength = itemLength - 2;
    pdv.presentationContextID = body[position + 4];
    const uint8_t control = body[position + 5];
    // Control bit 0 clear marks a data set fragment and set marks a command; bit 1 marks the last
    // fragment.
    pdv.isDataSet = (control & 1) == 0 ? 1 : 0;
    pdv.isLast = (control & 2) != 0 ? 1 : 0;
    // Points into pduBuffer past the head, the item's length field and its two header bytes, so it
    // is valid only until the next read into that buffer.
    pdv.data = association->pduBuffer + 6 + position + 6;
    position += 4 + uint64_t{itemLength};
  }
  // List and cursor start at the first PDV, with count PDVs left to take.
  association->pdvList = association->pdv_info;
  association->pdvCursor = association->pdv_info;
  association->pdvAvailable = static_cast<int>(count);
  return kDulPdataArrived;
}
