// Temporary definitions of what the stream code asks of the DICOMDIR
// records; each goes when its real definition lands.
#include "core/log.h"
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

// DICOMDIR objects are not read or written as files until the directory
// code lands: both say so plainly.
int Stream_To_DICOMDIR(int, int fileId, uint32_t, uint32_t, uint32_t* errorTag, int,
                       uint32_t* bytesRead, void*, FileReadFunction) {
  if (errorTag != nullptr) *errorTag = 0;
  if (bytesRead != nullptr) *bytesRead = 0;
  QVlog(QV_LOG_ERROR, "File ID (%d): Reading DICOMDIR objects is not available. Error %d (%s)",
        fileId, QV_FUNCTION_UNAVAILABLE, QV_Error_Message(QV_FUNCTION_UNAVAILABLE));
  return QV_FUNCTION_UNAVAILABLE;
}
int make_dicomdir_offset_table(MsgObj* directory, StreamWriteContext*, uint32_t* totalLength) {
  if (totalLength != nullptr) *totalLength = 0;
  QVlog(QV_LOG_ERROR, "File ID (%d): Writing DICOMDIR objects is not available. Error %d (%s)",
        static_cast<int>(directory->id), QV_FUNCTION_UNAVAILABLE,
        QV_Error_Message(QV_FUNCTION_UNAVAILABLE));
  return QV_FUNCTION_UNAVAILABLE;
}
