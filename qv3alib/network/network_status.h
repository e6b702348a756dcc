// The statuses of the network message layer (2000-2026), which the
// internal network functions return before the exports map them to the
// 4000-range statuses, their texts, and the texts of A-ASSOCIATE-RJ codes.
#pragma once

#include "qv3msg.h"

// clang-format off
#define QV_NETWORK_STATUSES(X)                                          \
  X(kNetAcceptableAssociation,   2000, "Acceptable Association")        \
  X(kNetAssociationReceived,     2001, "Association Received")          \
  X(kNetTarnIniNotFound,         2002, "TARN.INI file cannot be located") \
  X(kNetConfigurationError,      2003, "Configuration Error")           \
  X(kNetConfigurationMissing,    2004, "Configuration Information is Missing") \
  X(kNetDulProviderAbort,        2005, "DUL Provider Abort")            \
  X(kNetEndOfFile,               2006, "End OF File")                   \
  X(kNetFileIoError,             2007, "File IO Error")                 \
  X(kNetOutOfMemory,             2008, "Out Of Memory")                 \
  X(kNetLogicError,              2009, "Logic Error")                   \
  X(kNetNetworkIoError,          2010, "Network IO Error")              \
  X(kNetNetworkShutDown,         2011, "Network Shut Down")             \
  X(kNetAssociationNotReceived,  2012, "Association Is Not Received")   \
  X(kNetPeerAbortedAssociation,  2013, "Peer Aborted Association")      \
  X(kNetPeerRequestedRelease,    2014, "Peer Requested Release")        \
  X(kNetPeerRejectedAssociation, 2015, "Peer Rejected Association")     \
  X(kNetPeerRejectedRole,        2016, "Peer Rejected Role")            \
  X(kNetReleaseAssociationError, 2017, "Release Association Error")     \
  X(kNetSystemCallInterrupted,   2018, "System Call Interrupted")       \
  X(kNetSystemError,             2019, "System Error")                  \
  X(kNetTimeout,                 2020, "Timeout")                       \
  X(kNetUnableToMakeAssociation, 2021, "Unable To Make Association")    \
  X(kNetConnectionFailed,        2022, "Connection Failed")             \
  X(kNetUnacceptableAssociation, 2023, "Unacceptable Association")      \
  X(kNetUnexpectedReadStatus,    2024, "Unexpected Read Status")        \
  X(kNetUnexpectedTransferSyntax, 2025, "Unexpected Transfer Syntax")   \
  X(kNetUnknownHostName,         2026, "Uknown Host Name")
// clang-format on

namespace qv::network {

enum NetworkStatus : int {
  kNetNormalCompletion = 1,
#define QV_NETWORK_STATUS_ENUM(name, code, text) name = code,
  QV_NETWORK_STATUSES(QV_NETWORK_STATUS_ENUM)
#undef QV_NETWORK_STATUS_ENUM
};

}  // namespace qv::network

// The text of a network status.  An unknown code gives "Unknown error: %d",
// formatted into a buffer of the calling thread that the next call on the
// same thread replaces.
const char* NetworkStatusText(int code);

// The texts of an A-ASSOCIATE-RJ's result, source and reason.  The three
// outs are set to NULL first, then to constant texts.  1 when all three are
// known; QV_VALUE_OUT_OF_RANGE for codes outside the table (the texts found
// before the unknown code are set); QV_NULL_POINTER_PARAMETER for a NULL
// argument.  While REJECT_REASON_DICOM_STANDARD_ONLY is on (the default),
// only the codes of the DICOM standard are known.
int RejectCodesToText(const RejectCodes* codes, const char** resultText, const char** sourceText,
                      const char** reasonText);
