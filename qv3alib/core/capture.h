// The network capture table as far as the core uses it.
//
// The transport writes capture files of the traffic through a table of
// operations kept in S.captureCallbacks.  The core calls only its first
// operations when the capture settings change at run time; the network
// subsystem owns the rest of the table and the built-in capture writer
// (QVI_InstallBuiltInCapture, network/transport_lifecycle.h).
#pragma once

#include <cstdint>

// Called with (user data, capture file size in kilobytes, capture file name,
// number of capture files, rewrite flag) whenever those settings change.
using CaptureInitFunction = int (*)(void* userData, uint32_t fileSizeKilobytes,
                                    const char* fileName, int fileCount, int rewrite);
// Closes the capture file in use.
using CaptureCloseFileFunction = int (*)(void* userData);

// The first members of the capture table, in this order.
struct CaptureCallbacks {
  void* userData;
  CaptureInitFunction init;
  CaptureCloseFileFunction closeFile;
};
