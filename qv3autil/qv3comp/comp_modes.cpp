// Reading the inputs and running the comparison: two Part 10 files in one
// pass; raw streams range by range (sixteen ranges of 0x1000 groups each),
// each range decoded afresh from the start of the stream; a Part 10 file
// against a stream with the file's walk carried from range to range.
#include "comp_modes.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "comparer.h"
#include "helpers.h"
#include "standard_output.h"

namespace qv::qv3comp {

namespace {

constexpr const char* kProgram = "qv3comp";
// Sixteen ranges of kRangeSpan tags cover every 32-bit tag with nothing left over: range 15 stops
// at 15 × 0x10000000 + 0x0FFFFFFF = 0xFFFFFFFF.
constexpr int kRanges = 16;
constexpr uint32_t kRangeSpan = 0x10000000;
constexpr uint32_t kFileMetaGroup = 0x0002;

// Ranges are numbered 0 to kRanges - 1. For example, range 3 starts at 0x30000000 and rangeStop(3)
// is 0x3FFFFFFF, so neighbouring ranges neither overlap nor leave a gap.
uint32_t rangeStart(int range) {
  return static_cast<uint32_t>(range) * kRangeSpan;
}
uint32_t rangeStop(int range) {
  return rangeStart(range) + (kRangeSpan - 1);
}

// An object the library holds, freed when it goes.
class HeldObject {
 public:
  // `file` picks the free call the destructor uses, so it must match how out() was filled:
  // QV_Create_Empty_File for files, QV_Open_Empty_Message for messages.
  explicit HeldObject(bool file) : file_(file) {}
  // Copying is deleted so that two holders can never free the same id.
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  ~HeldObject() {
    // id_ keeps its starting -1 until a library call writes an id through out(); while it is still
    // -1, nothing is freed.
    if (id_ < 0) return;
    if (file_)
      QV_Free_File(&id_);
    else
      QV_Free_Message(&id_);
  }
  // Passed to the library's create or open call, which writes the new object's id here.
  int* out() { return &id_; }
  int id() const { return id_; }

 private:
  bool file_;
  int id_ = -1;
};

// Holds a stream opened by openStream. The path is kept for decodeRange's error reports, and the
// file is closed when the holder goes.
struct StreamFile {
  std::FILE* file = nullptr;
  std::string path;
  StreamFile() = default;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// Creates an empty file object for `path`, then reads the Part 10 file into it through
// FileReadCallback. `side` (0 or 1) only names file1 or file2 in messages. On failure the holder
// still frees whatever object was created.
bool readPart10(int applicationId, const std::string& path, int side, HeldObject* object) {
  const std::string which = "file" + std::to_string(side + 1);
  int status = QV_Create_Empty_File(object->out(), path.c_str());
  if (status != QV_NORMAL_COMPLETION) {
    PrintError(("Unable to create file object for " + which).c_str(), status);
    return false;
  }
  auto info = std::make_unique<CallbackFileInfo>();
  info->msgID = object->id();
  status = QV_Open_File(applicationId, object->id(), info.get(), FileReadCallback);
  // Any FILE the callback left in info->fp is closed here, whether the read succeeded or failed.
  if (info->fp != nullptr) std::fclose(info->fp);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError(("Unable to read " + which + " from media").c_str(), status);
    programs::reportFileError(kProgram, path.c_str(), QV_Error_Message(status));
    return false;
  }
  return true;
}

bool openStream(const std::string& path, StreamFile* stream) {
  stream->path = path;
  stream->file = std::fopen(path.c_str(), "rb");
  if (stream->file == nullptr) {
    // errno is saved before printf runs, because printf may change it.
    const int error = errno;
    std::printf("ERROR: Unable to open input file: %s\n", path.c_str());
    programs::reportFileError(kProgram, path.c_str(), error);
    return false;
  }
  return true;
}

// One range of a stream, read from its start into a new message.
bool decodeRange(StreamFile* stream, int syntax, int range, int side, HeldObject* message) {
  // Each range is decoded from the beginning of the stream, so the stream is rewound before every
  // call, and the library is asked only for the tags from rangeStart to rangeStop.
  std::rewind(stream->file);
  int status = QV_Open_Empty_Message(message->out());
  if (status == QV_NORMAL_COMPLETION) {
    auto info = std::make_unique<CallbackFileInfo>();
    info->fp = stream->file;
    info->msgID = message->id();
    uint32_t errorTag = 0;
    status = QV_Stream_To_Message(message->id(), rangeStart(range), rangeStop(range), syntax,
                                  &errorTag, info.get(), StreamReadCallback);
  }
  // This one check covers both a failed open and a failed decode.
  if (status != QV_NORMAL_COMPLETION) {
    PrintError(side == 0 ? "Stream to message error on input file1"
                         : "Stream to message error on input file2",
               status);
    programs::reportFileError(kProgram, stream->path.c_str(), QV_Error_Message(status));
    return false;
  }
  return true;
}

bool isEmpty(int objectId) {
  // True only for QV_MESSAGE_EMPTY; any other failure counts as not empty.
  return QV_Get_First_Attribute(objectId, nullptr, nullptr, nullptr) == QV_MESSAGE_EMPTY;
}

// Both files are read whole, so a single compareObjects call over tags 0 to 0xFFFFFFFF compares
// everything.
int compareFiles(const CompOptions& options, int applicationId, Comparer& comparer) {
  HeldObject file1(true), file2(true);
  if (!readPart10(applicationId, options.files[0], 0, &file1) ||
      !readPart10(applicationId, options.files[1], 1, &file2)) {
    return kCompareError;
  }
  AttributeWalk walk1(file1.id()), walk2(file2.id());
  return comparer.compareObjects(walk1, walk2, 0, 0xFFFFFFFF);
}

// Each range gets fresh messages and fresh walks on both sides, and every range is compared on its
// own from tag 0.
int compareStreams(const CompOptions& options, Comparer& comparer) {
  StreamFile stream1, stream2;
  if (!openStream(options.files[0], &stream1) || !openStream(options.files[1], &stream2))
    return kCompareError;
  // The result starts as equal and becomes different at the first range that differs; an error
  // returns at once.
  int result = kCompareEqual;
  for (int range = 0; range < kRanges; ++range) {
    // These are declared inside the loop, so the previous range's messages are freed before the
    // next decode.
    HeldObject message1(false), message2(false);
    if (!decodeRange(&stream1, options.syntax[0], range, 0, &message1) ||
        !decodeRange(&stream2, options.syntax[1], range, 1, &message2)) {
      return kCompareError;
    }
    // Emptiness is judged once, from range 0's messages, which hold only tags 0 to 0x0FFFFFFF. One
    // empty side is reported but still compared; both sides empty ends with an error.
    if (range == 0) {
      const bool empty1 = isEmpty(message1.id());
      const bool empty2 = isEmpty(message2.id());
      for (int side = 0; side < 2; ++side) {
        if (!(side == 0 ? empty1 : empty2)) continue;
        std::printf(" %s is an empty DICOM message.\n", options.files[side].c_str());
        programs::reportFileError(kProgram, options.files[side].c_str(),
                                  "holds no DICOM attributes");
      }
      if (empty1 && empty2) return kCompareError;
    }
    AttributeWalk walk1(message1.id()), walk2(message2.id());
    const int compared = comparer.compareObjects(walk1, walk2, 0, rangeStop(range));
    if (compared == kCompareError) return kCompareError;
    if (compared == kCompareDifferent) result = kCompareDifferent;
  }
  return result;
}

// Steps the file's walk past its File Meta Information, which a raw stream
// cannot carry.
int skipFileMeta(AttributeWalk& walk) {
  int status = walk.start();
  while (status == QV_NORMAL_COMPLETION && walk.standsWithin(0xFFFFFFFF) &&
         (walk.tag() >> 16) == kFileMetaGroup) {
    status = walk.advance();
  }
  // A file that is empty, or holds only meta attributes, is not an error: its walk has ended, and
  // each range then lists the stream's attributes as present on one side only.
  return status == QV_MESSAGE_EMPTY || status == QV_NO_MORE_ATTRIBUTES ? QV_NORMAL_COMPLETION
                                                                       : status;
}

int compareFileWithStream(const CompOptions& options, int applicationId, Comparer& comparer) {
  // This is reached only when exactly one of media[0] and media[1] is set, so media[0] alone
  // decides which side is the file.
  const int fileSide = options.media[0] ? 0 : 1;
  const int streamSide = 1 - fileSide;
  HeldObject file(true);
  if (!readPart10(applicationId, options.files[fileSide], fileSide, &file)) return kCompareError;
  StreamFile stream;
  if (!openStream(options.files[streamSide], &stream)) return kCompareError;
  // The stream gets new walks for each range, but the file's walk is made once and carried across
  // all ranges. Each compareObjects call leaves it on the first tag past rangeStop, where the next
  // range picks up.
  AttributeWalk fileWalk(file.id());
  if (skipFileMeta(fileWalk) != QV_NORMAL_COMPLETION) {
    std::printf("ERROR: Unexpected error reading attribute in %s.\n", options.files[0].c_str());
    return kCompareError;
  }
  int result = kCompareEqual;
  for (int range = 0; range < kRanges; ++range) {
    HeldObject message(false);
    if (!decodeRange(&stream, options.syntax[streamSide], range, streamSide, &message))
      return kCompareError;
    AttributeWalk streamWalk(message.id());
    // The argument order keeps file1's walk first, so reportOnlyIn and the listings name each side
    // as on the command line.
    const int compared = fileSide == 0
                             ? comparer.compareObjects(fileWalk, streamWalk, 0, rangeStop(range))
                             : comparer.compareObjects(streamWalk, fileWalk, 0, rangeStop(range));
    if (compared == kCompareError) return kCompareError;
    if (compared == kCompareDifferent) result = kCompareDifferent;
  }
  return result;
}

}  // namespace

int compareInputs(const CompOptions& options, int applicationId) {
  Comparer comparer(options.files[0], options.files[1], options.binary);
  // The mode follows media: both set means two Part 10 files, neither set means two streams,
  // anything else means one of each. One Comparer serves every range.
  if (options.media[0] && options.media[1]) return compareFiles(options, applicationId, comparer);
  if (!options.media[0] && !options.media[1]) return compareStreams(options, comparer);
  return compareFileWithStream(options, applicationId, comparer);
}

}  // namespace qv::qv3comp
