// Listing a Part 10 file or a raw stream: read it (what was read before a
// failure is still listed), name its service from its SOP class, list it.
#include "list_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace qv::qv3list {

namespace {

constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kCommandField = 0x00000100;
const std::string kRule(78, '=');

enum class ObjectSource { Part10File, RawStream };

// Gives the object the service its SOP Class UID names, with its command
// when the object has a command group.
void nameService(int objectId, ObjectSource source) {
  char uid[68];
  int status = QV_Get_Value_To_String(objectId, kSopClassUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION) {
    PrintWarning("Service name not found in message", status);
    return;
  }
  char service[68];
  status = QV_Get_Quorra_Service(uid, service, sizeof(service));
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unknown SOP Class UID in message", status);
    return;
  }
  unsigned short command = 0;
  status = QV_Get_Value_To_UShortInt(objectId, kCommandField, &command);
  // With a Command Field the service and command are set together; without one only the service
  // name is set.
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Service_Command(objectId, service, command);
  } else {
    // A missing command is reported only for raw streams; Part 10 objects get their service name
    // without a warning.
    if (source == ObjectSource::RawStream) PrintWarning("Command not found in message", status);
    status = QVI_SetServiceName(objectId, service);
  }
  // Covers failure of whichever of the two setters ran.
  if (status != QV_NORMAL_COMPLETION) PrintWarning("Service Name not found in message", status);
}

// An object read from a file that holds no attribute (an empty file) is no
// listing: said with the file's name, and the run fails.
void requireAttributes(int objectId, const std::string& name, ListResult* result) {
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  // Only a QV_MESSAGE_EMPTY answer counts as "no attributes"; any other status, including errors,
  // leaves the result alone.
  if (QV_Get_First_Attribute(objectId, &tag, &vr, &count) != QV_MESSAGE_EMPTY) return;
  qv::programs::reportFileError("qv3list", name.c_str(), "holds no DICOM attributes");
  result->readFailed = true;
}

}  // namespace

ListResult listPart10File(int applicationId, const std::string& name) {
  // Fields in declaration order: status, readFailed, fatal.
  ListResult result{QV_NORMAL_COMPLETION, false, false};
  int fileId = -1;
  int status = QV_Create_Empty_File(&fileId, name.c_str());
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to create file object", status);
    result.fatal = true;
    return result;
  }
  auto info = std::make_unique<CallbackFileInfo>();
  info->msgID = fileId;
  // QV_Open_File reads the file through FileReadCallback into the file object.
  status = QV_Open_File(applicationId, fileId, info.get(), FileReadCallback);
  // A stream the callback left in info->fp is closed here, whether or not the read succeeded.
  if (info->fp != nullptr) std::fclose(info->fp);
  // A failed read is not fatal: the listing goes on with whatever was read, and only readFailed
  // marks the run as failed.
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Failed to read file from media", status);
    result.readFailed = true;
    qv::programs::reportFileError("qv3list", name.c_str(), QV_Error_Message(status));
  }
  nameService(fileId, ObjectSource::Part10File);
  std::printf("\nFile being listed: %s.\n", name.c_str());
  std::fflush(stdout);
  // Output was flushed first so that the file name appears before the library's listing.
  QV_List_File(fileId, nullptr);
  requireAttributes(fileId, name, &result);
  // The caller treats any status other than QV_NORMAL_COMPLETION here as an error that ends the
  // run.
  result.status = QV_Free_File(&fileId);
  // Part 10 listings end with the 78-character rule and a blank line; raw streams get only the
  // rule.
  std::printf("%s\n\n", kRule.c_str());
  return result;
}

ListResult listRawStream(const std::string& name, int syntax) {
  ListResult result{QV_NORMAL_COMPLETION, false, false};
  int messageId = -1;
  int status = QV_Open_Empty_Message(&messageId);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to open empty message", status);
    result.fatal = true;
    return result;
  }
  auto info = std::make_unique<CallbackFileInfo>();
  info->fp = std::fopen(name.c_str(), "rb");
  if (info->fp == nullptr) {
    // errno is saved before printf, which may change it.
    const int error = errno;
    std::printf("ERROR: Unable to open %s.\n", name.c_str());
    qv::programs::reportFileError("qv3list", name.c_str(), error);
    // The empty message is freed before the fatal return, so nothing is left allocated.
    QV_Free_Message(&messageId);
    result.fatal = true;
    return result;
  }
  info->msgID = messageId;
  uint32_t errorTag = 0;
  status = QV_Stream_To_Message(messageId, 0, 0xFFFFFFFF, syntax, &errorTag, info.get(),
                                StreamReadCallback);
  std::fclose(info->fp);
  // Cleared after closing so that info holds no closed stream.
  info->fp = nullptr;
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Stream to message failed", status);
    result.readFailed = true;
    qv::programs::reportFileError("qv3list", name.c_str(), QV_Error_Message(status));
  }
  nameService(messageId, ObjectSource::RawStream);
  std::printf("\nFile being listed: %s.\n", name.c_str());
  std::fflush(stdout);
  QV_List_Message(messageId, nullptr);
  requireAttributes(messageId, name, &result);
  result.status = QV_Free_Message(&messageId);
  std::printf("%s\n", kRule.c_str());
  return result;
}

}  // namespace qv::qv3list
