/*
 * file_round_trip.c - reads a DICOM file, lists it, writes it in each of the
 * four native transfer syntaxes and reads every copy back, checking that
 * every value survived.  Uses nothing but the public header qv3msg.h.
 *
 *     file_round_trip <DICOM file> <output folder>
 *
 * The library starts from the configuration that TARN_INI names (or from
 * tarn.ini in the current folder); the listing and the copies go to the
 * output folder, which must exist.  Exits 0 when every copy holds the
 * values of the file, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv3msg.h"

/* A file on disk, read and written through the file callbacks under the
 * name its file object carries. */
typedef struct DiskFile {
  FILE* file;
  unsigned char block[65536];
} DiskFile;

static int readFromDisk(char* name, void* user, uint32_t* length, void** data, int first,
                        int* last) {
  DiskFile* disk = (DiskFile*)user;
  size_t got;
  if (first) disk->file = fopen(name, "rb");
  if (disk->file == NULL) return 0;
  got = fread(disk->block, 1, sizeof(disk->block), disk->file);
  *length = (uint32_t)got;
  *data = disk->block;
  *last = got < sizeof(disk->block);
  if (*last) {
    fclose(disk->file);
    disk->file = NULL;
  }
  return 1;
}

static int writeToDisk(char* name, void* user, uint32_t length, void* data, int first, int last) {
  DiskFile* disk = (DiskFile*)user;
  if (first) disk->file = fopen(name, "wb");
  if (disk->file == NULL) return 0;
  if (length > 0 && fwrite(data, 1, length, disk->file) != length) return 0;
  if (last) {
    int closed = fclose(disk->file) == 0;
    disk->file = NULL;
    return closed;
  }
  return 1;
}

/* Bytes collected from QV_Message_To_Stream. */
typedef struct Bytes {
  unsigned char* data;
  size_t length;
} Bytes;

static int collect(int messageId, void* user, uint32_t length, void* data, int first, int last) {
  Bytes* bytes = (Bytes*)user;
  unsigned char* grown = realloc(bytes->data, bytes->length + length + 1);
  (void)messageId;
  (void)first;
  (void)last;
  if (grown == NULL) return 0;
  memcpy(grown + bytes->length, data, length);
  bytes->data = grown;
  bytes->length += length;
  return 1;
}

/* The values of a file object's data set (everything after group 0002) as
 * implicit VR little endian bytes: equal bytes mean equal values. */
static int valuesOf(int fileId, Bytes* values) {
  values->data = NULL;
  values->length = 0;
  return QV_Message_To_Stream(fileId, 0x00080000, 0xFFFFFFFF, IMPLICIT_LITTLE_ENDIAN, values,
                              collect);
}

static int readFile(int applicationId, const char* path, int* fileId) {
  DiskFile disk = {NULL, {0}};
  int status = QV_Create_Empty_File(fileId, path);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Open_File(applicationId, *fileId, &disk, readFromDisk);
  if (disk.file != NULL) fclose(disk.file);
  return status;
}

static int countAttributes(int fileId) {
  uint32_t tag;
  int vr, count, attributes = 0;
  int status = QV_Get_First_Attribute(fileId, &tag, &vr, &count);
  while (status == QV_NORMAL_COMPLETION) {
    ++attributes;
    status = QV_Get_Next_Attribute(fileId, &tag, &vr, &count);
  }
  return attributes;
}

static int failed(const char* what, int status) {
  printf("FAILED: %s: %d %s\n", what, status, QV_Error_Message(status));
  return 1;
}

/* Writes the file in one syntax, reads the copy back and compares its
 * values with the original's. */
static int roundTrip(int applicationId, int fileId, const Bytes* original, const char* folder,
                     int syntax, const char* syntaxName, const char* shortName) {
  char uid[65], path[4096];
  DiskFile disk = {NULL, {0}};
  Bytes copied;
  int copyId = -1, same, status;
  long size;
  FILE* written;
  snprintf(path, sizeof(path), "%s/copy_%s.dcm", folder, shortName);
  status = QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid));
  if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_String(fileId, 0x00020010, uid);
  if (status == QV_NORMAL_COMPLETION) status = QV_Reset_Filename(fileId, path);
  if (status == QV_NORMAL_COMPLETION) status = QV_Write_File(fileId, 0, &disk, writeToDisk);
  if (disk.file != NULL) fclose(disk.file);
  if (status != QV_NORMAL_COMPLETION) return failed(syntaxName, status);
  status = readFile(applicationId, path, &copyId);
  if (status != QV_NORMAL_COMPLETION) {
    QV_Free_File(&copyId);
    return failed(path, status);
  }
  status = valuesOf(copyId, &copied);
  same = status == QV_NORMAL_COMPLETION && copied.length == original->length &&
         memcmp(copied.data, original->data, original->length) == 0;
  written = fopen(path, "rb");
  size = -1;
  if (written != NULL) {
    fseek(written, 0, SEEK_END);
    size = ftell(written);
    fclose(written);
  }
  printf("%-32s %s (%ld bytes): %s\n", syntaxName, path, size,
         same ? "read back, every value the same" : "read back, VALUES DIFFER");
  free(copied.data);
  QV_Free_File(&copyId);
  return same ? 0 : 1;
}

int main(int argc, char** argv) {
  static const struct {
    int syntax;
    const char* name;
    const char* shortName;
  } syntaxes[] = {
      {IMPLICIT_LITTLE_ENDIAN, "implicit VR little endian", "implicit_little"},
      {EXPLICIT_LITTLE_ENDIAN, "explicit VR little endian", "explicit_little"},
      {EXPLICIT_BIG_ENDIAN, "explicit VR big endian", "explicit_big"},
      {DEFLATED_EXPLICIT_LITTLE_ENDIAN, "deflated explicit VR little endian", "deflated"},
  };
  char version[32] = "", listing[4096];
  int applicationId = -1, fileId = -1, failures = 0, status;
  size_t i;
  Bytes original;
  if (argc != 3) {
    fprintf(stderr, "usage: %s <DICOM file> <output folder>\n", argv[0]);
    return 1;
  }
  status = QV_Library_Initialization(NULL, NULL, NULL);
  if (status != QV_NORMAL_COMPLETION) return failed("starting the library", status);
  QV_Get_Version_String(sizeof(version), version);
  printf("started the library (version %s) from %s\n", version,
         getenv("TARN_INI") != NULL ? getenv("TARN_INI") : "tarn.ini");
  status = QV_Register_Application(&applicationId, "ROUND_TRIP");
  if (status != QV_NORMAL_COMPLETION) return failed("registering the application", status);

  status = readFile(applicationId, argv[1], &fileId);
  if (status != QV_NORMAL_COMPLETION) {
    failures = failed(argv[1], status);
  } else {
    printf("read %s: %d attributes\n", argv[1], countAttributes(fileId));
    snprintf(listing, sizeof(listing), "%s/listing.txt", argv[2]);
    QV_List_File(fileId, listing);
    printf("listed it in %s\n", listing);
    status = valuesOf(fileId, &original);
    if (status != QV_NORMAL_COMPLETION) {
      failures = failed("encoding the values", status);
    } else {
      for (i = 0; i < sizeof(syntaxes) / sizeof(syntaxes[0]); ++i) {
        failures += roundTrip(applicationId, fileId, &original, argv[2], syntaxes[i].syntax,
                              syntaxes[i].name, syntaxes[i].shortName);
      }
      free(original.data);
    }
  }
  QV_Free_File(&fileId);
  QV_Release_Application(&applicationId);
  QV_Library_Release();
  printf("%s\n", failures == 0 ? "every value survived every syntax; library released"
                               : "FAILED: some values did not survive");
  return failures == 0 ? 0 : 1;
}
