/* A whole program that reads one file as a new application does: the library
 * reads the configuration files named by the tarn.ini given as its first
 * argument, one application is registered, the file named by the second
 * argument is read whole (QV_Open_File, in blocks of 1 MB) and freed, and
 * everything is released.  Exits 0 when all of it worked.  The read
 * benchmark runs it as a process of its own beside dcmdump. */
#include <stdint.h>
#include <stdio.h>

#include "qv3msg.h"

struct Reader {
  FILE* file;
  unsigned char block[1 << 20];
};

static struct Reader reader;

static int readBlock(char* name, void* user, uint32_t* length, void** data, int first, int* last) {
  struct Reader* r = (struct Reader*)user;
  (void)name;
  if (first) rewind(r->file);
  const size_t n = fread(r->block, 1, sizeof(r->block), r->file);
  if (n == 0 && ferror(r->file)) return 0;
  *data = r->block;
  *length = (uint32_t)n;
  *last = n < sizeof(r->block) || feof(r->file) ? 1 : 0;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3 || QV_Set_TarnINI(argv[1]) != QV_NORMAL_COMPLETION) return 2;
  reader.file = fopen(argv[2], "rb");
  if (reader.file == NULL) return 2;
  int status = QV_Library_Initialization(NULL, NULL, NULL);
  int application = -1;
  if (status == QV_NORMAL_COMPLETION) status = QV_Register_Application(&application, "QVPROBE");
  int id = -1;
  if (status == QV_NORMAL_COMPLETION) status = QV_Create_Empty_File(&id, argv[2]);
  if (status == QV_NORMAL_COMPLETION) status = QV_Open_File(application, id, &reader, readBlock);
  if (id >= 0) QV_Free_File(&id);
  QV_Library_Release();
  fclose(reader.file);
  return status == QV_NORMAL_COMPLETION ? 0 : 1;
}
