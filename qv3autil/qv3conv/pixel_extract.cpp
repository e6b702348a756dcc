// "-p": the pixel data of the input written to the output file as it is,
// or, for an encapsulated syntax, one file per frame (out_1 ... out_n).
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conv_work.h"
#include "helpers.h"
#include "standard_output.h"

namespace qv::qv3conv {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kNumberOfFrames = 0x00280008;

// Writes the value handed over into info->fileName, created on the first
// call and closed on the last.
int PixelFileWriteCallback(int /*objectId*/, uint32_t /*tag*/, void* userInfo, uint32_t dataLength,
                           void* data, int first, int last) {
  auto* info = static_cast<CallbackFileInfo*>(userInfo);
  if (info == nullptr) return QV_CANNOT_COMPLY;
  return WriteNamedFileBlock(info, dataLength, data, first, last);
}

// After a failed write: names on standard error `name`, the output, with
// the system's reason when writing it failed, else the input with the
// status of reading its pixel data.
void reportFailure(const CallbackFileInfo& info, int status, const std::string& name,
                   const std::string& inputPath) {
  programs::reportFileError("qv3conv", info.error != 0 ? name.c_str() : inputPath.c_str(),
                            CallbackFailureReason(info, status));
}

// What is written goes beside the output first (OutputFile) and takes its
// place only once every file of the run is whole: a failed run leaves the
// earlier files as they were and no part of the new ones.
bool writeRawPixelData(int id, const ConvOptions& options) {
  auto info = std::make_unique<CallbackFileInfo>();
  OutputFile output;
  int status = ReserveOutput(output, options.outputPath, *info);
  if (status == QV_NORMAL_COMPLETION) {
    info->fileName = output.path();
    status = QV_Get_Value_To_Function(id, kPixelData, info.get(), PixelFileWriteCallback);
  }
  // The value ends with the callback's last call, which closes the file;
  // anything else fails, and what was written is removed.
  const bool whole = status == QV_NORMAL_COMPLETION && info->fp == nullptr;
  const int settled = SettleOutput(output, *info, whole ? status : QV_CALLBACK_CANNOT_COMPLY);
  if (whole) {
    if (settled == QV_NORMAL_COMPLETION) return true;
    status = settled;
  }
  const std::string text =
      std::string("Unable to get pixel data from function: ") + QV_Error_Message(status);
  std::printf("Error: %s\n", text.c_str());
  reportFailure(*info, status, options.outputPath, options.inputPath);
  return false;
}

// One file per frame: out_1 ... out_n, or out for a single frame.  A frame
// that fails is said and the next ones are still tried; the first failure
// is named on standard error.
bool writeEncapsulatedFrames(int id, const ConvOptions& options) {
  const std::string& path = options.outputPath;
  int frames = 1;
  if (QV_Get_Value_To_Int(id, kNumberOfFrames, &frames) != QV_NORMAL_COMPLETION || frames < 1) {
    frames = 1;
  }
  QV_Register_Compression_Callbacks(id, nullptr, nullptr);
  auto info = std::make_unique<CallbackFileInfo>();
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<std::string> names;
  bool reported = false;
  auto fail = [&](int status, const std::string& name) {
    if (!reported) reportFailure(*info, status, name, options.inputPath);
    reported = true;
    info->error = 0;
    return false;
  };
  bool allWritten = true;
  for (int frame = 1; frame <= frames; ++frame) {
    names.push_back(frames == 1 ? path : path + "_" + std::to_string(frame));
    outputs.push_back(std::make_unique<OutputFile>());
    int status = ReserveOutput(*outputs.back(), names.back(), *info);
    if (status == QV_NORMAL_COMPLETION) {
      info->fileName = outputs.back()->path();
      status = frame == 1 ? QV_Get_Encapsulated_Value_To_Function(id, kPixelData, info.get(),
                                                                  PixelFileWriteCallback)
                          : QV_Get_Next_Encapsulated_Value_To_Function(id, kPixelData, info.get(),
                                                                       PixelFileWriteCallback);
    }
    const bool delivered = status == QV_NORMAL_COMPLETION || status == QV_END_OF_FRAME;
    if (!CloseCallbackFile(*info, delivered)) status = QV_CALLBACK_CANNOT_COMPLY;
    if (status == QV_NORMAL_COMPLETION || status == QV_END_OF_FRAME) continue;
    if (status == QV_NO_MORE_VALUES && frame < frames) {
      const std::string text = "Reached the end of frames before expected number of frames.  " +
                               std::to_string(frames) + " expected, reached " +
                               std::to_string(frame) + " frames.";
      std::printf("Error: %s\n", text.c_str());
      return fail(status, names.back());
    }
    const std::string text = std::string("Unable to get encapsulated pixel data from function: ") +
                             QV_Error_Message(status);
    std::printf("Error: %s\n", text.c_str());
    allWritten = fail(status, names.back());
  }
  if (!allWritten) return false;
  // Every frame on disk before the first takes its place.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    errno = 0;
    if (!outputs[i]->sync()) {
      RecordFailureReason(info.get(), errno);
      return fail(QV_CALLBACK_CANNOT_COMPLY, names[i]);
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (SettleOutput(*outputs[i], *info, QV_NORMAL_COMPLETION) != QV_NORMAL_COMPLETION)
      return fail(QV_CALLBACK_CANNOT_COMPLY, names[i]);
  }
  return true;
}

}  // namespace

bool ExtractPixelData(int applicationId, const ConvOptions& options) {
  int id = -1;
  bool isFile = false;
  int syntax = options.inputSyntax;
  if (options.inputIsPart10) {
    int status = QV_Create_Empty_File(&id, options.inputPath.c_str());
    if (status != QV_NORMAL_COMPLETION) {
      PrintError("Unable to create file object for input_file", status);
      return false;
    }
    isFile = true;
    auto info = std::make_unique<CallbackFileInfo>();
    info->msgID = id;
    status = QV_Open_File(applicationId, id, info.get(), FileReadCallback);
    if (info->fp != nullptr) std::fclose(info->fp);
    const char* failure = "Unable to read input_file from media";
    if (status == QV_NORMAL_COMPLETION) {
      status = QV_Get_Message_Transfer_Syntax(id, &syntax);
      failure = "Unable to get input file transfer syntax";
    }
    if (status != QV_NORMAL_COMPLETION) {
      programs::reportFileError("qv3conv", options.inputPath.c_str(),
                                CallbackFailureReason(*info, status));
      PrintError(failure, status);
      QV_Free_File(&id);
      return false;
    }
  } else if (!ReadStreamInput(options, &id)) {
    if (id >= 0) QV_Free_Message(&id);
    return false;
  }
  bool written = false;
  if (HoldsNativePixelData(syntax)) {
    std::printf("Extracting raw pixel data to: %s\n", options.outputPath.c_str());
    written = writeRawPixelData(id, options);
    if (!written) std::printf("ERROR: Unable to write raw pixel data to file.\n");
  } else {
    std::printf("Extracting encapsulated pixel data to: %s\n", options.outputPath.c_str());
    written = writeEncapsulatedFrames(id, options);
    if (!written) std::printf("ERROR: Unable to write encapsulated pixel data to file.\n");
  }
  if (isFile)
    QV_Free_File(&id);
  else
    QV_Free_Message(&id);
  return written;
}

}  // namespace qv::qv3conv
