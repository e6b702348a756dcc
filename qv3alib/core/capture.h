// The network capture table as far as the core uses it.
//
// The transport writes capture files of the traffic through the table of
// operations kept in S.captureCallbacks (CaptureCallbacks, qv3msg.h).  The
// core calls only its init and close-file operations when the capture
// settings change at run time; the network subsystem calls the others and
// owns the built-in capture writer (QVI_InstallBuiltInCapture,
// network/transport_lifecycle.h, built in network/capture_writer.cpp).
#pragma once

#include "qv3msg.h"

namespace qv::core {

// The installed table (NULL: none); connections read it while the
// application may install another.
CaptureCallbacks* captureCallbacks();
void setCaptureCallbacks(CaptureCallbacks* table);

// Calls the installed table's init with the current CAPTURE_FILE_SIZE,
// CAPTURE_FILE, NUMBER_OF_CAP_FILES and REWRITE_CAPTURE_FILES.
void notifyCaptureSettings();

}  // namespace qv::core
