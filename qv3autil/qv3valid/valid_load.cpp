// qv3valid's loaders.  With both names of the pair set the object is named
// before it is read; otherwise the names come from what was read: the
// service from the SOP Class UID, the command from the Command Field.
#include "valid_load.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "command_table.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace qv::qv3valid {

namespace {

constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kCommandField = 0x00000100;
constexpr uint32_t kPixelData = 0x7FE00010;
// Stays as the field when the given command name is not in the table.
constexpr uint16_t kNoCommand = 0xFFFF;

// The command field of the run's command name (both names set, so it is
// spelt as in the table), after the message that says it is missing.
int givenCommandField(const ValidOptions& options, uint16_t* field) {
  // Looked up before any object is opened, so an unknown name fails with nothing to free.
  const CommandRow* row = commandByName(options.command, false);
  if (row == nullptr) {
    std::printf("    Error: Command %s not found.\n", options.command.c_str());
    return QV_CANNOT_COMPLY;
  }
  *field = row->field;
  return QV_NORMAL_COMPLETION;
}

// Names an object that was read without a pair from its own attributes and
// the run's names that were given.
int nameFromContents(const ValidOptions& options, LoadedObject* loaded) {
  // The given names come first; only a missing one is filled from the object.
  loaded->service = options.service;
  loaded->command = options.command;
  // The service comes from the SOP Class UID, mapped by QV_Get_Quorra_Service.
  if (loaded->service.empty()) {
    char uid[68];
    if (QV_Get_Value_To_String(loaded->id, kSopClassUid, sizeof(uid), uid) !=
        QV_NORMAL_COMPLETION) {
      std::printf("    Error: Cannot find SOP Class UID in message.\n");
      return QV_CANNOT_COMPLY;
    }
    char service[68];
    const int status = QV_Get_Quorra_Service(uid, service, sizeof(service));
    if (status != QV_NORMAL_COMPLETION) {
      std::printf("    Error: Invalid SOP Class UID in message.\n");
      return status;
    }
    loaded->service = service;
  }
  uint16_t field = kNoCommand;
  // A given command not in the table keeps its name, and its field stays kNoCommand.
  if (!loaded->command.empty()) {
    const CommandRow* row = commandByName(loaded->command, false);
    if (row != nullptr) field = row->field;
  } else {
    // Without a given command, the Command Field must be present in the object or naming fails.
    const int status = QV_Get_Value_To_UShortInt(loaded->id, kCommandField, &field);
    if (status != QV_NORMAL_COMPLETION) {
      std::printf("    Error: Command name not found in message.\n");
      return status;
    }
    // A field not in the table leaves the command name empty, but the field is still set on the
    // object below.
    const char* name = commandNameOf(field);
    loaded->command = name != nullptr ? name : "";
  }
  // Also reached with kNoCommand when a given name was not found.
  const int status = QV_Set_Service_Command(loaded->id, loaded->service.c_str(), field);
  if (status != QV_NORMAL_COMPLETION)
    PrintError("Unable to set service command pair for message", status);
  return status;
}

int decodeStream(std::FILE* stream, int messageId, int syntax) {
  auto info = std::make_unique<CallbackFileInfo>();
  // The stream stays owned by the caller and is not closed here.
  info->fp = stream;
  info->msgID = messageId;
  uint32_t errorTag = 0;
  const int status = QV_Stream_To_Message(messageId, 0, kPixelData, syntax, &errorTag, info.get(),
                                          StreamReadCallback);
  if (status != QV_NORMAL_COMPLETION)
    PrintError("Stream to message error, possible wrong transfer syntax", status);
  return status;
}

// The object of the run's pair: from its template (-p) or empty and named.
int openNamed(const ValidOptions& options, const std::string& path, bool part10, int* id) {
  uint16_t field = 0;
  int status = givenCommandField(options, &field);
  if (status != QV_NORMAL_COMPLETION) return status;
  const char* service = options.service.c_str();
  const char* command = options.command.c_str();
  // snprintf truncates a message longer than 256 bytes rather than overrunning it.
  char text[256];
  // With -p the object is created with the pair's contents; otherwise it is created empty and
  // named afterwards.
  if (options.fromTemplate) {
    status = part10 ? QV_Create_File(id, path.c_str(), service, field)
                    : QV_Open_Message(id, service, field);
    if (status != QV_NORMAL_COMPLETION) {
      std::snprintf(text, sizeof(text),
                    "Unable to open %s with given service-command pair (%s, %s)",
                    part10 ? "file" : "message", service, command);
      PrintError(text, status);
    }
    return status;
  }
  status = part10 ? QV_Create_Empty_File(id, path.c_str()) : QV_Open_Empty_Message(id);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError(part10 ? "Unable to create empty file" : "Unable to open empty message", status);
    return status;
  }
  // On failure *id already holds the object, and the caller's fail frees it.
  status = QV_Set_Service_Command(*id, service, field);
  if (status != QV_NORMAL_COMPLETION)
    PrintError("Unable to set service-command pair for message", status);
  return status;
}

// Frees the object and passes the status through, so callers can return it in one step.
int fail(LoadedObject* loaded, int status) {
  freeLoaded(loaded);
  return status;
}

// Names a loaded object: with the run's pair, or from what it holds.
int finishNaming(const ValidOptions& options, LoadedObject* loaded) {
  // With the pair given the object was already named when it was opened, so only the names are
  // recorded.
  if (options.pairGiven()) {
    loaded->service = options.service;
    loaded->command = options.command;
    return QV_NORMAL_COMPLETION;
  }
  const int status = nameFromContents(options, loaded);
  // A failed naming frees the object before the status is returned.
  return status == QV_NORMAL_COMPLETION ? status : fail(loaded, status);
}

}  // namespace

int loadRawStream(const ValidOptions& options, const std::string& path, int syntax,
                  LoadedObject* loaded) {
  // Set first so that freeLoaded uses the right free function on any later failure.
  loaded->part10 = false;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  // Returns before any object is made, so there is nothing to free.
  if (stream == nullptr) {
    const int error = errno;
    std::printf("    Error: Failed to open file %s.\n", path.c_str());
    programs::reportFileError("qv3valid", path.c_str(), error);
    return QV_CANNOT_COMPLY;
  }
  int status = QV_NORMAL_COMPLETION;
  if (options.pairGiven()) {
    status = openNamed(options, path, false, &loaded->id);
  } else {
    status = QV_Open_Empty_Message(&loaded->id);
    if (status != QV_NORMAL_COMPLETION) PrintError("Unable to open empty message", status);
  }
  // A failure to open the object skips decoding but still reaches the fclose below.
  if (status == QV_NORMAL_COMPLETION) {
    status = decodeStream(stream, loaded->id, syntax);
    if (status != QV_NORMAL_COMPLETION) {
      programs::reportFileError("qv3valid", path.c_str(), QV_Error_Message(status));
    } else if (!HoldsAttributes(loaded->id)) {
      programs::reportFileError("qv3valid", path.c_str(), "holds no DICOM attributes");
      status = QV_MESSAGE_EMPTY;
    }
  }
  // The stream is closed on every path after it was opened.
  std::fclose(stream);
  if (status != QV_NORMAL_COMPLETION) return fail(loaded, status);
  return finishNaming(options, loaded);
}

int loadPart10File(const ValidOptions& options, int applicationId, const std::string& path,
                   LoadedObject* loaded) {
  loaded->part10 = true;
  int status = QV_NORMAL_COMPLETION;
  if (options.pairGiven()) {
    status = openNamed(options, path, true, &loaded->id);
  } else {
    status = QV_Create_Empty_File(&loaded->id, path.c_str());
    if (status != QV_NORMAL_COMPLETION) PrintError("Unable to create empty file", status);
  }
  if (status != QV_NORMAL_COMPLETION) return fail(loaded, status);
  auto info = std::make_unique<CallbackFileInfo>();
  info->msgID = loaded->id;
  // The file is read through FileReadCallback into the object already created or named.
  status = QV_Open_File(applicationId, loaded->id, info.get(), FileReadCallback);
  // A stream left open by the callback is closed whatever the status.
  if (info->fp != nullptr) std::fclose(info->fp);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError(options.pairGiven() ? "Media to file error, possible wrong transfer syntax"
                                   : "Media fo file error, possible wrong transfer syntax",
               status);
    programs::reportFileError("qv3valid", path.c_str(), QV_Error_Message(status));
    return fail(loaded, status);
  }
  return finishNaming(options, loaded);
}

void freeLoaded(LoadedObject* loaded) {
  // Only positive ids are freed; the reset to -1 makes a second call free nothing.
  if (loaded->id > 0) {
    if (loaded->part10)
      QV_Free_File(&loaded->id);
    else
      QV_Free_Message(&loaded->id);
  }
  loaded->id = -1;
}

}  // namespace qv::qv3valid
