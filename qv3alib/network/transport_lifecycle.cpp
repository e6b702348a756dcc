// Network reset and capture hooks of the library lifecycle.
#include "network/transport_lifecycle.h"

#include "core/list.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

using qv::core::S;

void TL_Reset() {
  {
    qv::core::LockGuard guard(S.ListenPortListSemaphore);
    if (S.listenPortList != nullptr) {
      QVI_ListDelete(S.listenPortList);
      S.listenPortList = nullptr;
    }
  }
  S.socketsNotStarted = 1;
  S.transportInitialised = 0;
}

// The capture-file writer arrives with the network layer; until then there
// is no capture to install or close.
int QVI_InstallBuiltInCapture() {
  return QV_NORMAL_COMPLETION;
}
void QVI_CloseCaptureFiles() {}
