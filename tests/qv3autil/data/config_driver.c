/* Starts the library from the configuration files ("files") or from the
   record that cfgsource's source compiled into this program ("compiled"),
   then opens a CT image message, which needs the message information. */
#include <stdio.h>
#include <string.h>

#include "qv3msg.h"

void* QV_Config_Values(void);

int main(int argc, char** argv) {
  int compiled = argc > 1 && strcmp(argv[1], "compiled") == 0;
  int status = QV_Library_Initialization(compiled ? QV_Config_Values : NULL, NULL, NULL);
  int messageId = -1;
  if (status != QV_NORMAL_COMPLETION) {
    printf("start-up: %d %s\n", status, QV_Error_Message(status));
    return 1;
  }
  status = QV_Open_Message(&messageId, "STANDARD_CT", 0x0001);
  printf("open message: %d\n", status);
  if (status == QV_NORMAL_COMPLETION) QV_Free_Message(&messageId);
  QV_Library_Release();
  return status == QV_NORMAL_COMPLETION ? 0 : 1;
}
