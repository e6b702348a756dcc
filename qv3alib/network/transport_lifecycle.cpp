// Capture hooks of the library lifecycle (TL_Reset lives with the listen
// ports).
#include "network/transport_lifecycle.h"

#include "qv3msg.h"

// The capture-file writer arrives with the capture files; until then there
// is no capture to install or close.
int QVI_InstallBuiltInCapture() {
  return QV_NORMAL_COMPLETION;
}
void QVI_CloseCaptureFiles() {}
