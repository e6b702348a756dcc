// What the utilities share around the library's callback interface: the
// callbacks that move Part 10 files, raw streams and XML text between the
// library and disk files (an output replaced only once written whole), the
// printing of library statuses, the Part 10 and transfer-syntax tests of a
// file, and the filling of a file's group 0002.
// Everything runs on the utility's only thread; nothing is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qv3msg.h"
#include "replacement_file.h"

// Bytes handed to the library per read call.
constexpr std::size_t kCallbackBlockSize = 131072;

// The user-info record of the callbacks.  The utility owns it (it is large:
// allocate it, do not put it on the stack) and the file it names.
struct CallbackFileInfo {
  std::FILE* fp = nullptr;                   // the open file, or none
  int msgID = -1;                            // the object the stream reader expects
  unsigned char buffer[kCallbackBlockSize];  // the block handed to the library
  std::string fileName;                      // the output file of XmlWriteCallback
  int error = 0;  // the system's reason when a callback could not open, write or close its file
};

// Why an operation through these callbacks failed with `status`: the
// system's reason the callback met (a folder that does not exist, a full
// disk), else the status text.
const char* CallbackFailureReason(const CallbackFileInfo& info, int status);

// Keeps the system's reason `error` (EIO when none) for a failure in
// info->error; returns QV_CANNOT_COMPLY.
int RecordFailureReason(CallbackFileInfo* info, int error);
// Closes a file info->fp still holds, then opens `path` with the fopen
// `mode` into info->fp: QV_NORMAL_COMPLETION, or QV_CANNOT_COMPLY with the
// reason kept (EINVAL for no path).
int OpenCallbackFile(CallbackFileInfo* info, const char* path, const char* mode);
// Closes the file the callbacks left open, if any.  False, with the reason
// kept in info.error, when that close fails after a write that had succeeded
// (`written`); a close after a failed write is not judged.
bool CloseCallbackFile(CallbackFileInfo& info, bool written);

// An output file the callbacks write by name: a file beside it, renamed over
// it once whole (replacement_file.h), so that a failed write leaves an
// earlier output as it was and no part of the new one; a device or pipe is
// written directly and never removed.
using OutputFile = qv::dictionary_tools::ReplacementFile;
// Makes the file beside `output` that the callbacks are to write,
// out.path(): QV_NORMAL_COMPLETION, or QV_CALLBACK_CANNOT_COMPLY (what the
// library returns when a callback fails) with the system's reason in
// info.error.
int ReserveOutput(OutputFile& out, const std::string& output, CallbackFileInfo& info);
// After the write through the callbacks ended with `status`: closes a file
// they left open, then puts the written file in the output's place when the
// write succeeded, else removes it.  `status`, or QV_CALLBACK_CANNOT_COMPLY
// with the system's reason in info.error when the file did not reach the
// disk or its place.
int SettleOutput(OutputFile& out, CallbackFileInfo& info, int status);

// Library callbacks (they return library statuses: 1, or 4011 / 4071).
int FileReadCallback(char* fileName, void* userInfo, uint32_t* dataLength, void** data,
                     int firstCall, int* lastBlock);
int FileWriteCallback(char* fileName, void* userInfo, uint32_t dataLength, void* data,
                      int firstCall, int lastCall);
int XmlWriteCallback(int messageId, void* userInfo, uint32_t dataLength, void* data, int firstCall,
                     int lastCall);
int StreamReadCallback(int messageId, void* userInfo, int firstCall, uint32_t* dataLength,
                       void** data, int* lastBlock);
int StreamWriteCallback(int messageId, void* userInfo, uint32_t dataLength, void* data,
                        int firstCall, int lastCall);
// The work of XmlWriteCallback: the first call creates info->fileName, each
// writes its block, the last closes the file.  For callbacks of other forms
// that write a named file.
int WriteNamedFileBlock(CallbackFileInfo* info, uint32_t dataLength, const void* data,
                        int firstCall, int lastCall);
// Supplies the File Meta Information Version (0002,0001): the bytes 00 01.
int MetaVersionProvider(int messageId, uint32_t tag, int firstCall, void* userInfo, int* dataLength,
                        void** data, int* last);

// "    <level>: <text> (<status text>)" on standard output.
void PrintStatusLevel(int logLevel, const char* text, int status);
void PrintError(const char* text, int status);
void PrintWarning(const char* text, int status);
void PrintInfo(const char* text, int status);
// After a failed start-up: the error lines the library logged meanwhile,
// each as "<program>: <line>" on standard error, since its log file may be
// elsewhere, or not exist yet.
void PrintStartupErrors(const char* program);

// Whether an input file named on a command line can be read, and if not why.
enum class InputFileState { Readable, Missing, AccessDenied, Unreadable };
InputFileState examineInputFile(const char* path);

// Whether an object read from a file holds any attribute (an empty file
// gives an object that holds none).
bool HoldsAttributes(int objectId);

// 1 when the file holds "DICM" at offset 128, else 0.
int CheckMediaFile(const char* path);

// The syntax of a raw stream, judged from its first data element.
enum StreamSyntaxGuess : int {
  kSyntaxUnknown = 0,
  kSyntaxImplicitLittle = 1,
  kSyntaxImplicitBig = 2,
  kSyntaxExplicitLittle = 3,
  kSyntaxExplicitBig = 4,
};
int ProbeStreamSyntax(const char* path);
// The TransferSyntax value of a guess (100, 103, 101, 102), or -1 for none.
int TransferSyntaxOfGuess(int guess);
// The TransferSyntax of a command line's syntax code, told by its first two
// letters without regard to case ("il", "ib", "el", "eb"), or -1.
int TransferSyntaxOfCode(const char* code);

// Fills the File Meta Information of a file object: 2 on success, 1 after
// printing the failing step.
// `sourceTitle` names the utility in (0002,0016).
int AddGroupTwoElements(int transferSyntax, int fileId, const char* sourceTitle = "QV3Conv");
