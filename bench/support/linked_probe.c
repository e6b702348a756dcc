/* The part of start-up that is dynamic linking: a C program linked with the
 * shared library (and so with everything it needs at load) that starts and
 * ends without calling it.  The start-up benchmark runs it beside the bare
 * program and the start-up probe. */
#include "qv3msg.h"

int main(void) {
  /* Referenced, never called: the library stays a dependency whatever the
   * linker's --as-needed setting. */
  StatusCode (*volatile keep)(void) = QV_Library_Release;
  (void)keep;
  return 0;
}
