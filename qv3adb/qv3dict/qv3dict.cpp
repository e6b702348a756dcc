// qv3dict: compiles the text data dictionary into the binary dictionary file
// qvbase3.dct in the current folder.
//
// Input, one element per line, fields separated by commas (read as
// dictionary_line.h says; blank lines are skipped):
//   even group: name, group, element, VR, VM
//   odd group:  name, group, private creator code, element byte, VR, VM
// Output: a signature record, then per element its record (big-endian tag,
// VR index, VM low, VM high, name and NUL) and, in an odd group, the 513-byte
// block with the private creator code.  The text must already be sorted:
// tags ascend, and in an odd group the elements of one creator form one
// ascending run.  The first error ends the program with exit status 1 and
// leaves an earlier qvbase3.dct as it was (see replacement_file.h); so does
// an input that cannot be read to its end (a folder, a read error) or that
// holds no element, which would otherwise replace a dictionary with an
// empty one.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary_line.h"
#include "dictionary_tools.h"
#include "replacement_file.h"
#include "standard_output.h"

namespace {

constexpr const char* kOutputName = "qvbase3.dct";
constexpr uint32_t kSignatureTag = 0xF006F006;
constexpr std::size_t kNameKeptChars = 99;
constexpr std::size_t kCreatorBlockBytes = 513;
constexpr std::size_t kMaxCreatorsPerGroup = 1000;
constexpr int kUnknownVr = 24;   // UN also stands for a code the table lacks
constexpr int kSequenceVr = 30;  // SQ

// The output, written beside qvbase3.dct and renamed over it at the end;
// removed by its destructor when an error ends the program first.
qv::dictionary_tools::ReplacementFile gOutput;

constexpr const char* kVrCodes[] = {
    "AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT",
    "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "OL", "OD", "OF", "SQ"};

// The texts a failed write of each record field reports.
struct FieldMessages {
  const char* tag;
  const char* vr;
  const char* vmLow;
  const char* vmHigh;
  const char* name;
};
constexpr FieldMessages kSignatureMessages = {
    "ERROR: Writing tag signature.", "ERROR: Writing enumVR signature.",
    "ERROR: Writing VM_low signature.", "ERROR: Writing VM_high signature.",
    "ERROR: Writing name signature."};
constexpr FieldMessages kElementMessages = {"ERROR: Writing tag.", "ERROR: Writing enumVR.",
                                            "ERROR: Writing VM_low.", "ERROR: Writing VM_high.",
                                            "ERROR: Writing name."};

void printBanner() {
  std::printf("qv3dict - Generate Tarn DICOM Binary Dictionary File\n");
  std::printf("Version %s\n", QV_PROGRAM_VERSION);
  std::printf("%s\n\n", qv::dictionary_tools::kOwnerNotice);
}

void printUsage() {
  std::printf("Usage:\n");
  std::printf("        qv3dict <dict_file_name>\n");
  std::printf("Where <dict_file_name> is the name of a valid dictionary file\n");
  std::printf("as written by the Tarn DICOM database program qv3dcomb or by hand.\n\n");
}

constexpr const char* kProgram = "qv3dict";
const char* gInputName = "";  // the text dictionary, for the error lines

int gFileLine = 0;  // the input's line being compiled, for the error lines

// "<input>: line <n>: <problem>" on standard error, <n> counting every line
// of the input.
void reportLineError(const char* problem) {
  const std::string text = "line " + std::to_string(gFileLine) + ": " + problem;
  qv::programs::reportFileError(kProgram, gInputName, text.c_str());
}

[[noreturn]] void lineFormatError(int line) {
  std::printf("ERROR: Invalid Input File format in line number %d.\n\n", line);
  reportLineError("not a dictionary line");
  std::exit(1);
}

[[noreturn]] void outputWriteError() {
  const int error = errno;
  std::printf("ERROR: Unable to write to output file %s.\n\n", kOutputName);
  qv::programs::reportFileError(kProgram, kOutputName, error);
  std::exit(1);
}

bool writeBytes(std::FILE* out, const void* bytes, std::size_t count, const char* message) {
  if (std::fwrite(bytes, 1, count, out) == count) return true;
  std::perror(message);
  return false;
}

// One record: big-endian tag and VR index, the two VM bytes, the name and NUL.
bool writeRecord(std::FILE* out, uint32_t tag, int vr, int vmLow, int vmHigh, const char* name,
                 const FieldMessages& messages) {
  const unsigned char tagBytes[4] = {
      static_cast<unsigned char>(tag >> 24), static_cast<unsigned char>(tag >> 16),
      static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)};
  const unsigned char vrBytes[2] = {static_cast<unsigned char>(vr >> 8),
                                    static_cast<unsigned char>(vr)};
  const unsigned char low = static_cast<unsigned char>(vmLow);
  const unsigned char high = static_cast<unsigned char>(vmHigh);
  return writeBytes(out, tagBytes, sizeof(tagBytes), messages.tag) &&
         writeBytes(out, vrBytes, sizeof(vrBytes), messages.vr) &&
         writeBytes(out, &low, 1, messages.vmLow) && writeBytes(out, &high, 1, messages.vmHigh) &&
         writeBytes(out, name, std::strlen(name) + 1, messages.name);
}

int vrIndex(const char* text) {
  for (int i = 0; i < static_cast<int>(sizeof(kVrCodes) / sizeof(kVrCodes[0])); ++i) {
    if (std::strcmp(kVrCodes[i], text) == 0) return i;
  }
  return kUnknownVr;
}

// Private-creator and order state carried from line to line.
struct CompileState {
  int line = 0;  // elements read: the line number of the messages on standard output
  uint16_t privateGroup = 0;
  std::vector<std::string> groupCreators;  // creators met in privateGroup
  std::string previousCreator;             // empty after an even-group line
  uint32_t previousTag = 0;
  uint16_t written = 0;  // wraps like the progress counter it feeds
  bool anyWritten = false;
};

// The element's creator joins the table of its group, or the order of the
// creators in the group is wrong.
void checkCreator(CompileState& state, uint16_t group, const std::string& creator) {
  if (group > state.privateGroup) {
    state.privateGroup = group;
    state.groupCreators.assign(1, creator);
    return;
  }
  if (group < state.privateGroup) {
    std::printf("ERROR: Private Group out of sequence line number %d.\n\n", state.line);
    reportLineError("private group out of sequence");
    std::exit(1);
  }
  if (creator == state.previousCreator) return;
  for (const std::string& known : state.groupCreators) {
    if (known == creator) {
      std::printf(
          "ERROR: Private Code \"%s\" already used earlier in this Group; private codes must be "
          "grouped together.\n",
          creator.c_str());
      lineFormatError(state.line);
    }
  }
  if (state.groupCreators.size() >= kMaxCreatorsPerGroup) {
    std::printf(
        "ERROR: Exceeded maximum number of Private Codes allowed in dictionary for any group "
        "(maximum is %d).\n",
        static_cast<int>(kMaxCreatorsPerGroup));
    lineFormatError(state.line);
  }
  state.groupCreators.push_back(creator);
}

// The input line by line; blank lines are skipped.
class InputLines {
 public:
  explicit InputLines(std::FILE* file) : file_(file) {}
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;
  ~InputLines() { std::free(buffer_); }

  // The next line that is not blank, without its line end, and whether it
  // had one (the input's last line may not); false at the end of the input
  // or on a read error.
  bool next(const char** text, bool* ended) {
    for (;;) {
      const ssize_t read = getline(&buffer_, &capacity_, file_);
      if (read < 0) return false;
      ++gFileLine;
      std::size_t length = static_cast<std::size_t>(read);
      *ended = length > 0 && buffer_[length - 1] == '\n';
      if (*ended) buffer_[--length] = '\0';
      if (buffer_[std::strspn(buffer_, " \t\r\n\f\v")] == '\0') continue;
      *text = buffer_;
      return true;
    }
  }

 private:
  std::FILE* file_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

// Reads and writes one element.  False when the input has ended; an element
// cut off by the end of the input is dropped.
bool compileElement(InputLines& in, std::FILE* out, CompileState& state) {
  using qv::dictionary_tools::LineFault;
  const char* text = nullptr;
  bool ended = false;
  if (!in.next(&text, &ended)) return false;
  ++state.line;
  qv::dictionary_tools::DictionaryLine entry;
  const qv::dictionary_tools::LineReading reading =
      qv::dictionary_tools::readDictionaryLine(text, &entry);
  if (reading.cutOff && !ended) return false;
  switch (reading.fault) {
    case LineFault::NameAndGroup:
      std::printf("ERROR: Cannot read tag name and group (%s,%x).\n", entry.name.c_str(),
                  entry.group);
      lineFormatError(state.line);
    case LineFault::PrivateFields:
      std::printf("ERROR: Invalid format for Private Attribute.\n");
      lineFormatError(state.line);
    case LineFault::Element:
      std::printf("ERROR: Cannot read the tag's group.\n");
      lineFormatError(state.line);
    default:
      break;
  }
  std::string name = entry.name;
  if (name.size() > kNameKeptChars) name.resize(kNameKeptChars);
  const uint16_t group = entry.group;
  const bool oddGroup = entry.oddGroup();
  const std::string& creator = entry.creator;
  // The creator is judged before the fields after it are.
  if (oddGroup) checkCreator(state, group, creator);
  if (reading.fault == LineFault::VrAndVm) {
    std::printf("ERROR: Cannot read the VR and value of multiplicity.\n");
    lineFormatError(state.line);
  }
  if (reading.fault == LineFault::Vm) {
    std::printf("ERROR: Cannot interpret the value of multiplicity.\n");
    lineFormatError(state.line);
  }
  const int vmLow = entry.vmLow;
  const int vmHigh = entry.vmHigh;

  const uint32_t tag = entry.tag();
  if (oddGroup) {
    if (creator == state.previousCreator && state.previousTag != 0 && tag <= state.previousTag) {
      std::printf("ERROR: Private Tag out of sequence at line number %d.\n\n", state.line);
      reportLineError("private tag out of sequence");
      std::exit(1);
    }
  } else if (state.previousTag != 0 && tag <= state.previousTag) {
    std::printf("ERROR: Tag out of sequence at line number %d.\n\n", state.line);
    reportLineError("tag out of sequence");
    std::exit(1);
  }
  state.previousTag = tag;

  const int vrCode = vrIndex(entry.vr.c_str());
  if (vrCode == kSequenceVr && (vmLow != 1 || vmHigh != 1)) {
    std::printf("SQ attribute with invalid value of multiplicity at line number %d.\n", state.line);
    std::exit(1);
  }

  if (!writeRecord(out, tag, vrCode, vmLow, vmHigh, name.c_str(), kElementMessages)) {
    outputWriteError();
  }
  if (oddGroup) {
    char block[kCreatorBlockBytes] = {};
    std::memcpy(block, creator.data(), creator.size());  // at most 64 characters
    if (std::fwrite(block, 1, sizeof(block), out) != sizeof(block)) outputWriteError();
  }
  state.previousCreator = oddGroup ? creator : std::string();

  ++state.written;
  state.anyWritten = true;
  if (state.written % 100 == 0) std::printf(" %d\n", state.written);
  return true;
}

}  // namespace

static int run(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");  // numbers are read the same everywhere
  printBanner();
  // --help and --version stand alone (a text file of that name is "./--help").
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printUsage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
  if (qv::programs::reportUnknownOption(kProgram, argc, argv)) {
    printUsage();
    return 1;
  }
  if (argc != 2) {
    std::printf("ERROR: Invalid Number of Parameters\n\n");
    printUsage();
    return 1;
  }
  gInputName = argv[1];
  std::FILE* in = std::fopen(argv[1], "r");
  int openError = in == nullptr ? errno : 0;
  struct stat input {};
  // A folder opens for reading, but reads nothing.
  if (in != nullptr && (fstat(fileno(in), &input) != 0 || S_ISDIR(input.st_mode))) {
    std::fclose(in);
    in = nullptr;
    openError = EISDIR;
  }
  if (in == nullptr) {
    std::printf("ERROR: Unable to Open Specified Dictionary File\n\n");
    qv::programs::reportFileError(kProgram, argv[1], openError);
    return 1;
  }
  if (!gOutput.open(kOutputName)) {
    const int error = errno;
    std::perror("ERROR: Unable to create output file");
    qv::programs::reportFileError(kProgram, kOutputName, error);
    return 1;
  }
  std::FILE* out = gOutput.file();
  if (!writeRecord(out, kSignatureTag, 0, 0, 0, "", kSignatureMessages)) return 1;

  std::printf("Number of Data Elements processed:\n");
  CompileState state;
  InputLines lines(in);
  errno = 0;
  while (compileElement(lines, out, state)) {
  }
  const int readError = !std::ferror(in) ? 0 : errno != 0 ? errno : EIO;
  std::fclose(in);
  if (readError != 0) {
    std::printf("ERROR: Unable to Read Specified Dictionary File: %s\n\n",
                std::strerror(readError));
    qv::programs::reportFileError(kProgram, argv[1], readError);
    return 1;
  }
  if (!state.anyWritten) {
    std::printf("ERROR: No Data Elements in Specified Dictionary File\n\n");
    qv::programs::reportFileError(kProgram, argv[1], "holds no data element");
    return 1;
  }
  // Buffered writes fail late: a failed flush is a failed write.
  switch (gOutput.commit()) {
    case qv::dictionary_tools::ReplacementFile::Commit::Done:
      break;
    case qv::dictionary_tools::ReplacementFile::Commit::WriteFailed:
      std::perror("ERROR: Closing output file");
      outputWriteError();
    case qv::dictionary_tools::ReplacementFile::Commit::RenameFailed:
      std::perror("ERROR: Unable to create output file");
      return 1;
  }
  std::printf("\nWrote %d elements... DONE.\n\n", state.written);
  return 0;
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3dict", run(argc, argv));
}
