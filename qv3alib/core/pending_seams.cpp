// Temporary definitions of functions whose owners are being built in
// parallel; each one is deleted when its real definition lands.
#include "core/runtime_libraries.h"
#include "qv3msg.h"

int QVI_BindJ2kFunctions(void*) {
  return 0;
}
