/* A whole program that starts as a new application does: the library reads
 * the configuration files named by the tarn.ini given as its argument (the
 * built one names the built dictionary and message-information files), one
 * application is registered, everything is released.  Exits 0 when all of it
 * worked.  The start-up benchmark runs it as a process of its own. */
#include "qv3msg.h"

int main(int argc, char** argv) {
  if (argc != 2 || QV_Set_TarnINI(argv[1]) != QV_NORMAL_COMPLETION) return 2;
  int status = QV_Library_Initialization(NULL, NULL, NULL);
  int application = -1;
  if (status == QV_NORMAL_COMPLETION) status = QV_Register_Application(&application, "QVPROBE");
  QV_Library_Release();
  return status == QV_NORMAL_COMPLETION ? 0 : 1;
}
