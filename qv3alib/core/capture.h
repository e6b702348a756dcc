// The network capture table as far as the core uses it.
//
// The transport writes capture files of the traffic through the table of
// operations kept in S.captureCallbacks (CaptureCallbacks, qv3msg.h).  The
// core calls only its init and close-file operations when the capture
// settings change at run time; the network subsystem calls the others and
// owns the built-in capture writer (QVI_InstallBuiltInCapture,
// network/transport_lifecycle.h).
#pragma once

#include "qv3msg.h"
