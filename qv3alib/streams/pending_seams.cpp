// Temporary definitions of what the stream code asks of the DICOMDIR
// records; each goes when its real definition lands.
#include "qv3msg.h"
#include "streams/stream_dependencies.h"

int QVI_DirectoryRecordStarted(StreamReadContext*, MsgObj*, uint64_t) {
  return QV_NORMAL_COMPLETION;
}
int QVI_DirectoryRecordFinished(StreamReadContext*, MsgObj*, int status) {
  return status;
}
int QVI_DirectoryRecordsFinished(StreamReadContext*, MsgObj*, TagObj*, int status) {
  return status;
}

int QVI_GetSavedRecordStream(MsgObj*, const unsigned char** bytes, uint32_t* length, int* syntax) {
  *bytes = nullptr;
  *length = 0;
  *syntax = EXPLICIT_LITTLE_ENDIAN;
  return 0;
}
