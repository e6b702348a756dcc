// qv3conv's conversions between Part 10 files, raw streams and XML.  Each
// writes its output beside it and renames it into place once written whole
// (OutputFile), and only once the input has been read, so that an input
// converted onto itself ("-f" with one path) is read whole first, and a
// failed run leaves an earlier output as it was.
#include "conv_work.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command_line.h"
#include "helpers.h"
#include "standard_output.h"

namespace qv::qv3conv {

namespace {

constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr int kRleSyntax = 105;

bool failed(const char* text, int status) {
  PrintError(text, status);
  return false;
}

std::unique_ptr<CallbackFileInfo> newFileInfo() {
  return std::make_unique<CallbackFileInfo>();
}

// A file object read from the input path, freed when it goes out of scope
// unless it was handed on.
class InputFile {
 public:
  ~InputFile() {
    if (id_ >= 0) QV_Free_File(&id_);
  }
  bool open(int applicationId, const std::string& path, const char* createFailure) {
    int status = QV_Create_Empty_File(&id_, path.c_str());
    if (status != QV_NORMAL_COMPLETION) {
      id_ = -1;
      return failed(createFailure, status);
    }
    auto info = newFileInfo();
    info->msgID = id_;
    status = QV_Open_File(applicationId, id_, info.get(), FileReadCallback);
    if (info->fp != nullptr) std::fclose(info->fp);
    if (status != QV_NORMAL_COMPLETION) {
      programs::reportFileError("qv3conv", path.c_str(), CallbackFailureReason(*info, status));
      return failed("Unable to read input_file from media", status);
    }
    return true;
  }
  int id() const { return id_; }
  // The message the file became: the caller frees it.
  int release() {
    const int id = id_;
    id_ = -1;
    return id;
  }

 private:
  int id_ = -1;
};

// A message freed when it goes out of scope.
struct MessageGuard {
  int id = -1;
  ~MessageGuard() {
    if (id >= 0) QV_Free_Message(&id);
  }
};

// The syntax named by the file's (0002,0010).
bool fileSyntax(int fileId, int* syntax) {
  char uid[256] = {};
  int status = QV_Get_Value_To_String(fileId, kTransferSyntaxUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION) {
    return failed("QV_Get_Value_To_String failed for transfer syntax UID", status);
  }
  status = QV_Get_Enum_From_Transfer_Syntax(uid, syntax);
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to get transfer syntax UID", status);
  return true;
}

// The syntax a message read from a raw stream records.  Implicit VR big
// endian has no UID, so no object can record it; explicit VR big endian
// holds the values in the same byte order, which is all a message read
// into memory keeps of its stream's syntax.
int recordedSyntaxOf(int streamSyntax) {
  return streamSyntax == IMPLICIT_BIG_ENDIAN ? EXPLICIT_BIG_ENDIAN : streamSyntax;
}

// RLE to or from a native syntax re-encodes the pixel data in a duplicate of
// the message, which then replaces it; the source is freed whatever the result.
bool recompressIfNeeded(int* id, int inputSyntax, int outputSyntax) {
  const bool needed = (inputSyntax == kRleSyntax && HoldsNativePixelData(outputSyntax)) ||
                      (outputSyntax == kRleSyntax && HoldsNativePixelData(inputSyntax));
  if (!needed) return true;
  if (inputSyntax == kRleSyntax) {
    const int status =
        QV_Register_Compression_Callbacks(*id, QV_RLE_Compressor, QV_RLE_Decompressor);
    if (status != QV_NORMAL_COMPLETION) {
      return failed("QV_Register_Compression_Callbacks failed", status);
    }
  }
  const bool toRle = outputSyntax == kRleSyntax;
  int copy = -1;
  const int status =
      QV_Duplicate_Message(*id, &copy, outputSyntax, toRle ? QV_RLE_Compressor : nullptr,
                           toRle ? QV_RLE_Decompressor : nullptr);
  QV_Free_Message(id);
  *id = copy;
  if (status != QV_NORMAL_COMPLETION) return failed("*Encapsulate Failed", status);
  return true;
}

// A failed write names the output with the system's reason (or the status
// text when the system gave none), or the input when it held nothing to
// write (an empty file).
void reportWriteFailure(const ConvOptions& options, const CallbackFileInfo& info, int status) {
  if (status == QV_MESSAGE_EMPTY) {
    programs::reportFileError("qv3conv", options.inputPath.c_str(), "holds no DICOM attributes");
  } else {
    programs::reportFileError("qv3conv", options.outputPath.c_str(),
                              CallbackFailureReason(info, status));
  }
}

// Group 0002, the tag changes and the write of a file object.
bool finishMedia(int id, const ConvOptions& options) {
  if (AddGroupTwoElements(options.outputSyntax, id) != 2) {
    programs::reportFileError("qv3conv", options.inputPath.c_str(),
                              "no file meta information can be made from it (SOP Class or "
                              "Instance UID missing)");
    return failed("Adding group two elements", QV_CANNOT_COMPLY);
  }
  if (!ApplyTagChanges(id, options.tagChanges)) return false;
  auto info = newFileInfo();
  OutputFile output;
  int status = ReserveOutput(output, options.outputPath, *info);
  if (status == QV_NORMAL_COMPLETION) status = QV_Reset_Filename(id, output.path().c_str());
  if (status == QV_NORMAL_COMPLETION) status = QV_Write_File(id, 0, info.get(), FileWriteCallback);
  status = SettleOutput(output, *info, status);
  if (status != QV_NORMAL_COMPLETION) {
    reportWriteFailure(options, *info, status);
    return failed("Unable to write to output_file", status);
  }
  return true;
}

// Creates the output file and writes the message to it as a raw stream.
bool writeStream(int id, const ConvOptions& options) {
  auto info = newFileInfo();
  OutputFile output;
  if (ReserveOutput(output, options.outputPath, *info) == QV_NORMAL_COMPLETION)
    OpenCallbackFile(info.get(), output.path().c_str(), "wb");
  if (info->fp == nullptr) {
    std::printf("\tUnable to open %s\n", options.outputPath.c_str());
    programs::reportFileError("qv3conv", options.outputPath.c_str(), info->error);
    return false;
  }
  int status = QV_Message_To_Stream(id, 0, 0xFFFFFFFF, options.outputSyntax, info.get(),
                                    StreamWriteCallback);
  status = SettleOutput(output, *info, status);
  if (status != QV_NORMAL_COMPLETION) {
    reportWriteFailure(options, *info, status);
    return failed("Error in message to stream", status);
  }
  return true;
}

bool isSeparator(char c) {
  return c == '\\' || c == ' ';
}

}  // namespace

bool ReadStreamInput(const ConvOptions& options, int* id) {
  auto info = newFileInfo();
  info->fp = std::fopen(options.inputPath.c_str(), "rb");
  if (info->fp == nullptr) {
    const int error = errno;
    std::printf("ERROR: Unable to open input file: %s\n", options.inputPath.c_str());
    programs::reportFileError("qv3conv", options.inputPath.c_str(), error);
    return false;
  }
  int status = QV_Open_Empty_Message(id);
  if (status != QV_NORMAL_COMPLETION) {
    std::fclose(info->fp);
    return failed("Unable to open empty message", status);
  }
  info->msgID = *id;
  uint32_t errorTag = 0;
  status = QV_Stream_To_Message(*id, 0, 0xFFFFFFFF, options.inputSyntax, &errorTag, info.get(),
                                StreamReadCallback);
  std::fclose(info->fp);
  if (status != QV_NORMAL_COMPLETION) {
    programs::reportFileError("qv3conv", options.inputPath.c_str(), QV_Error_Message(status));
    return failed("Stream to message error on input input_file", status);
  }
  return true;
}

bool ApplyTagChanges(int objectId, const std::vector<TagChange>& changes) {
  for (const TagChange& change : changes) {
    const char* text = change.tag.c_str();
    char* end = nullptr;
    const unsigned long tag = std::strtoul(text, &end, 16);
    const bool tagValid = *text != '\0' && *end == '\0' && tag <= 0xFFFFFFFFul;
    // The first value runs to the first "\"; later ones are separated by
    // "\" or a blank.
    const std::string& value = change.value;
    std::size_t at = value.find('\\');
    std::string piece = value.substr(0, at);
    bool first = true;
    while (true) {
      std::fprintf(stderr, "\n Changing TAG: %s\n", text);
      std::fprintf(stderr, " Changing VALUE: %s\n", piece.c_str());
      const int status =
          !tagValid ? QV_INVALID_TAG
          : first
              ? QV_Set_Value_From_String(objectId, static_cast<uint32_t>(tag), piece.c_str())
              : QV_Set_Next_Value_From_String(objectId, static_cast<uint32_t>(tag), piece.c_str());
      if (status != QV_NORMAL_COMPLETION) {
        const std::string line = "Unable to change tag: " + change.tag + " to \"" + piece + "\"";
        return failed(line.c_str(), status);
      }
      first = false;
      // The next piece that is not empty.
      while (at != std::string::npos && at < value.size() && isSeparator(value[at])) ++at;
      if (at == std::string::npos || at >= value.size()) break;
      std::size_t end = at;
      while (end < value.size() && !isSeparator(value[end])) ++end;
      piece = value.substr(at, end - at);
      at = end;
    }
  }
  return true;
}

bool ConvertMediaToMedia(int applicationId, const ConvOptions& options) {
  InputFile file;
  if (!file.open(applicationId, options.inputPath, "Unable to create file object for input_file")) {
    return false;
  }
  int status = QV_Reset_Filename(file.id(), options.outputPath.c_str());
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to reset file object name", status);
  int inputSyntax = 0;
  if (!fileSyntax(file.id(), &inputSyntax)) return false;
  if (!options.force && inputSyntax == options.outputSyntax) {
    std::printf("Media to Media: File is already in that format\n");
    return true;
  }
  status = QV_File_To_Message(file.id());
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to convert file to message", status);
  MessageGuard message{file.release()};
  status = QV_Set_Message_Transfer_Syntax(message.id, inputSyntax);
  if (status != QV_NORMAL_COMPLETION) return failed("QV_Set_Message_Transfer_Syntax error", status);
  if (!recompressIfNeeded(&message.id, inputSyntax, options.outputSyntax)) return false;
  status = QV_Message_To_File(message.id, options.outputPath.c_str());
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to convert message to file", status);
  const int id = message.id;
  message.id = -1;
  const bool written = finishMedia(id, options);
  int fileId = id;
  QV_Free_File(&fileId);
  return written;
}

bool ConvertStreamToMedia(const ConvOptions& options) {
  MessageGuard message;
  if (!ReadStreamInput(options, &message.id)) return false;
  int status = QV_Set_Message_Transfer_Syntax(message.id, recordedSyntaxOf(options.inputSyntax));
  if (status != QV_NORMAL_COMPLETION) return failed("QV_Set_Message_Transfer_Syntax error", status);
  if (!recompressIfNeeded(&message.id, options.inputSyntax, options.outputSyntax)) return false;
  status = QV_Message_To_File(message.id, options.outputPath.c_str());
  if (status != QV_NORMAL_COMPLETION) return failed("Conversion of message to file", status);
  int id = message.id;
  message.id = -1;
  const bool written = finishMedia(id, options);
  QV_Free_File(&id);
  return written;
}

bool ConvertMediaToStream(int applicationId, const ConvOptions& options) {
  InputFile file;
  if (!file.open(applicationId, options.inputPath, "Unable to create file object for file1")) {
    return false;
  }
  int status = QV_Reset_Filename(file.id(), options.outputPath.c_str());
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to reset file object name", status);
  int inputSyntax = 0;
  if (!fileSyntax(file.id(), &inputSyntax)) return false;
  status = QV_File_To_Message(file.id());
  if (status != QV_NORMAL_COMPLETION) {
    return failed("Unable to convert file object to message object", status);
  }
  MessageGuard message{file.release()};
  status = QV_Set_Message_Transfer_Syntax(message.id, inputSyntax);
  if (status != QV_NORMAL_COMPLETION) return failed("QV_Set_Message_Transfer_Syntax error", status);
  if (!recompressIfNeeded(&message.id, inputSyntax, options.outputSyntax)) return false;
  if (!ApplyTagChanges(message.id, options.tagChanges)) return false;
  return writeStream(message.id, options);
}

bool ConvertStreamToStream(const ConvOptions& options) {
  MessageGuard message;
  if (!ReadStreamInput(options, &message.id)) return false;
  const int status =
      QV_Set_Message_Transfer_Syntax(message.id, recordedSyntaxOf(options.inputSyntax));
  if (status != QV_NORMAL_COMPLETION) return failed("QV_Set_Message_Transfer_Syntax error", status);
  if (!recompressIfNeeded(&message.id, options.inputSyntax, options.outputSyntax)) return false;
  if (!ApplyTagChanges(message.id, options.tagChanges)) return false;
  return writeStream(message.id, options);
}

bool ConvertMediaToXml(int applicationId, const ConvOptions& options) {
  // Text in any character set goes into the UTF-8 document as UTF-8 (and
  // comes back to its own bytes when the document is read): without the
  // conversion, text that is not ASCII or UTF-8 would make the document
  // ill-formed.
  const int unicode = QV_Enable_Unicode_Conversion(1);
  if (unicode != QV_NORMAL_COMPLETION) {
    PrintError("Unable to enable Unicode conversion, text is written as it is stored", unicode);
  }
  InputFile file;
  if (!file.open(applicationId, options.inputPath, "Unable to create file object for input_file")) {
    return false;
  }
  auto info = newFileInfo();
  OutputFile output;
  int status = ReserveOutput(output, options.outputPath, *info);
  info->fileName = output.path();
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Message_To_XML(file.id(), info.get(),
                               QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA, XmlWriteCallback);
  }
  status = SettleOutput(output, *info, status);
  if (status != QV_NORMAL_COMPLETION) {
    reportWriteFailure(options, *info, status);
    return failed("Dicom to XML conversion failed: ", status);
  }
  return true;
}

}  // namespace qv::qv3conv
