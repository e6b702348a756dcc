// Installing and removing the library exception handler.  The guarded
// regions themselves arrive with the value copies and parsers that use them;
// until then there is nothing to install.
#include "core/exception_guard.h"

void QVI_InitExceptionHandling() {}
void QVI_ReleaseExceptionHandling() {}
