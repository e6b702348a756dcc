// Tests of a file before it is read: is it a Part 10 file, and in which
// transfer syntax is a raw stream written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "command_line.h"
#include "helpers.h"
#include "qv3util.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr long kPreambleLength = 128;

bool readBytes(std::FILE* file, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, file) == count;
}

// A number read both ways; a stream's first group, element and length are
// small numbers, so the reading that gives the smaller one is the stream's
// byte order.  Zero: the bytes cannot tell.
int orderOfNumber(const unsigned char* bytes, std::size_t count) {
  uint64_t little = 0;
  uint64_t big = 0;
  for (std::size_t i = 0; i < count; ++i) {
    little |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    big = (big << 8) | bytes[i];
  }
  if (little < big) return -1;
  if (big < little) return 1;
  return 0;
}

// Little or big endian: by the group number (little endian writes group
// 0008 as 08 00), and only when the group cannot tell (0000, or a group
// whose two bytes are equal) by the value length.
bool isBigEndian(const unsigned char* group, const unsigned char* length, std::size_t lengthBytes) {
  const int byGroup = orderOfNumber(group, 2);
  if (byGroup != 0) return byGroup > 0;
  return orderOfNumber(length, lengthBytes) > 0;
}

// Explicit VRs whose header has two reserved bytes and a 4-byte length.
bool hasLongLength(const char* vr) {
  static constexpr const char* kLongLengthVRs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                   "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* code : kLongLengthVRs) {
    if (std::strcmp(vr, code) == 0) return true;
  }
  return false;
}

// The VR codes the library knows and the three 64-bit ones it does not.
bool isVRCode(const char* vr) {
  return QVI_IsVRCode(vr) || std::strcmp(vr, "OV") == 0 || std::strcmp(vr, "SV") == 0 ||
         std::strcmp(vr, "UV") == 0;
}

}  // namespace

int CheckMediaFile(const char* path) {
  File file(std::fopen(path, "rb"));
  unsigned char prefix[4];
  if (file == nullptr || std::fseek(file.get(), kPreambleLength, SEEK_SET) != 0 ||
      !readBytes(file.get(), prefix, sizeof(prefix))) {
    const int error = errno;
    std::printf("ERROR: in CheckMediaFile with %s\n", path);
    std::fflush(stdout);
    std::fprintf(stderr, "CheckMediaFile(): %s\n",
                 error != 0 ? std::strerror(error) : "end of file before the prefix");
    return 0;
  }
  return std::memcmp(prefix, "DICM", 4) == 0 ? 1 : 0;
}

int ProbeStreamSyntax(const char* path) {
  File file(std::fopen(path, "rb"));
  if (file == nullptr) return kSyntaxUnknown;
  unsigned char group[2];
  unsigned char element[2];
  char vr[3] = {0, 0, 0};
  if (!readBytes(file.get(), group, 2)) {
    std::printf("ERROR: reading Group Number\n");
    return kSyntaxUnknown;
  }
  if (!readBytes(file.get(), element, 2)) {
    std::printf("ERROR: reading Element Number\n");
    return kSyntaxUnknown;
  }
  unsigned char next[2];
  if (!readBytes(file.get(), next, 2)) {
    std::printf("ERROR: reading VR\n");
    return kSyntaxUnknown;
  }
  vr[0] = static_cast<char>(next[0]);
  vr[1] = static_cast<char>(next[1]);
  if (isVRCode(vr)) {
    if (hasLongLength(vr)) {
      unsigned char reserved[2];
      if (!readBytes(file.get(), reserved, 2)) {
        std::printf("ERROR: reading VR\n");
        return kSyntaxUnknown;
      }
      if (reserved[0] != 0 || reserved[1] != 0) {
        std::printf("ERROR: Data Element not correct format\n");
        return kSyntaxUnknown;
      }
      unsigned char length[4] = {0, 0, 0, 0};
      if (!readBytes(file.get(), length, 4)) std::printf("ERROR: reading Value Length\n");
      return isBigEndian(group, length, 4) ? kSyntaxExplicitBig : kSyntaxExplicitLittle;
    }
    unsigned char length[2] = {0, 0};
    if (!readBytes(file.get(), length, 2)) std::printf("ERROR: reading short Value Length\n");
    return isBigEndian(group, length, 2) ? kSyntaxExplicitBig : kSyntaxExplicitLittle;
  }
  // Implicit VR: the two bytes just read begin the 4-byte length.
  unsigned char length[4] = {next[0], next[1], 0, 0};
  if (!readBytes(file.get(), length + 2, 2)) std::printf("ERROR: reading Value Length\n");
  return isBigEndian(group, length, 4) ? kSyntaxImplicitBig : kSyntaxImplicitLittle;
}

int TransferSyntaxOfGuess(int guess) {
  switch (guess) {
    case kSyntaxImplicitLittle:
      return IMPLICIT_LITTLE_ENDIAN;
    case kSyntaxImplicitBig:
      return IMPLICIT_BIG_ENDIAN;
    case kSyntaxExplicitLittle:
      return EXPLICIT_LITTLE_ENDIAN;
    case kSyntaxExplicitBig:
      return EXPLICIT_BIG_ENDIAN;
    default:
      return -1;
  }
}

InputFileState examineInputFile(const char* path) {
  if (!QVI_FileExists(path)) {
    if (errno == ENOENT || errno == ENOTDIR) return InputFileState::Missing;
    return errno == EACCES ? InputFileState::AccessDenied : InputFileState::Unreadable;
  }
  return access(path, R_OK) == 0 ? InputFileState::Readable : InputFileState::AccessDenied;
}

bool HoldsAttributes(int objectId) {
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  return QV_Get_First_Attribute(objectId, &tag, &vr, &count) != QV_MESSAGE_EMPTY;
}

int TransferSyntaxOfCode(const char* code) {
  struct SyntaxCode {
    const char* letters;
    int syntax;
  };
  constexpr SyntaxCode kCodes[] = {{"il", IMPLICIT_LITTLE_ENDIAN},
                                   {"ib", IMPLICIT_BIG_ENDIAN},
                                   {"el", EXPLICIT_LITTLE_ENDIAN},
                                   {"eb", EXPLICIT_BIG_ENDIAN}};
  for (const SyntaxCode& entry : kCodes) {
    if (qv::util::startsWithIgnoringCase(code, entry.letters, 2)) return entry.syntax;
  }
  return -1;
}
