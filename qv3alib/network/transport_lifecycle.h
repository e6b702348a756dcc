// What library start-up, reset and release ask of the network layer.
#pragma once

// Closes every listen socket and releases the socket layer.
void TL_Reset();
// Installs the built-in capture-file writer when NETWORK_CAPTURE is on.
int QVI_InstallBuiltInCapture();
// Closes the current capture file of the installed capture callbacks.
void QVI_CloseCaptureFiles();
