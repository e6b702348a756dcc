// The statuses a stream or file read may end with on any input; anything
// else from the fuzz targets' reads is a fault.
#pragma once

#include "qv3msg.h"

namespace qv::fuzz {

inline bool isReaderStatus(int status) {
  switch (status) {
    case QV_NORMAL_COMPLETION:
    case QV_UNEXPECTED_END_OF_DATA:
    case QV_INVALID_VALUE_FOR_VR:
    case QV_INVALID_LENGTH_FOR_VR:
    case QV_OUT_OF_ORDER_TAG:
    case QV_VALUE_TOO_LARGE:
    case QV_MISSING_DELIMITER:
    case QV_ZLIB_ERROR:
    case QV_CALLBACK_DATA_SIZE_UNEVEN:
    case QV_INVALID_VR_IN_STREAM:
    case QV_INVALID_FILE:
    case QV_INVALID_TRANSFER_SYNTAX:
    case QV_SYSTEM_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::fuzz
