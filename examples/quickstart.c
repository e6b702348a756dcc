/*
 * quickstart.c - the smallest program that uses the toolkit's C interface:
 * prints the texts of a few statuses and the library's memory use, starts
 * the library from its configuration files (found through TARN_INI), reads
 * and changes settings by their key names, and stops it again.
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

  StatusCode status = QV_Library_Initialization(NULL, NULL, NULL);
  if (status != QV_NORMAL_COMPLETION) {
    printf("start-up failed: %d (%s)\n", status, QV_Error_Message(status));
    return 1;
  }
  /* Settings are addressed by their key names. */
  char logFile[260] = "";
  int workBuffer = 0, noPreamble = 0;
  QV_Get_String_Config_Value(LOG_FILE, (int)sizeof(logFile), logFile);
  QV_Get_Int_Config_Value(WORK_BUFFER_SIZE, &workBuffer);
  QV_Set_Bool_Config_Value(FORCE_DICM_IN_PREFIX, 1); /* read files without a preamble too */
  QV_Get_Bool_Config_Value(FORCE_DICM_IN_PREFIX, &noPreamble);
  printf("LOG_FILE %s, WORK_BUFFER_SIZE %d, FORCE_DICM_IN_PREFIX %d\n", logFile, workBuffer,
         noPreamble);
  QV_Library_Release();
  return 0;
}
