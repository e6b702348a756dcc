/*
 * quickstart.c - the smallest program that uses the toolkit's C interface:
 * prints the texts of a few statuses and the library's memory use.
 */
#include <inttypes.h>
#include <stdio.h>

#include "qv3msg.h"

int main(void) {
  uint64_t allocated = 0, inUse = 0;
  printf("status 1: %s\n", QV_Error_Message(QV_NORMAL_COMPLETION));
  printf("status %d: %s\n", QV_LIBRARY_NOT_INITIALIZED,
         QV_Error_Message(QV_LIBRARY_NOT_INITIALIZED));
  printf("memory report before start-up: %s\n",
         QV_Error_Message(QV_Report_Memory(&allocated, &inUse)));
  return 0;
}
