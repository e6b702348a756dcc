// The library exception handler: with ALLOW_LIBRARY_EXCEPTION_HANDLER on,
// faults inside guarded operations become statuses instead of ending the
// process.
#pragma once

void QVI_InitExceptionHandling();
void QVI_ReleaseExceptionHandling();
