// qv3dcomb: merges a file of additions into a text data dictionary.
//
// Both inputs are lines of the text dictionary (name, group, then element
// for an even group or private creator code and element byte for an odd
// one), each sorted by group, creator code and element.  The program walks
// them side by side and writes every line of both, in order; two lines with
// the same key stop it, and so does a line that is no dictionary line (read
// as qv3dict reads it, dictionary_line.h).  Blank lines are dropped, and so
// are lines of the additions file that begin with '#'.  The output is renamed over its path
// only once written whole, so it may be one of the inputs (see
// replacement_file.h); a failed run leaves it as it was.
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

constexpr std::size_t kLineLimitChars = 143;

// The output; its destructor removes it when a failure ends the program.
qv::dictionary_tools::ReplacementFile gOutput;

void printBanner() {
  std::printf("qv3dcomb - Tarn DICOM Dictionary Combine utility\n");
  std::printf("Version %s\n", QV_PROGRAM_VERSION);
  std::printf("%s\n\n", qv::dictionary_tools::kOwnerNotice);
}

void printUsage() {
  std::printf("Usage:\n");
  std::printf("    qv3dcomb <dictionary_file_name> <input_file_name> <output_file_name>\n");
  std::printf("where:\n");
  std::printf("    <dictionary_file_name> is the name of a valid dictionary file\n");
  std::printf("    <input_file_name> is the name of the file that contains the additions\n");
  std::printf("    to the data dictionary\n");
  std::printf("    <output_file_name> is the name of the combined dictionary file\n");
}

// The current line of one input with its sort key: the group, then for an
// odd group the creator code, then the element.  An exhausted input has
// atEnd set and sorts after every line.
struct KeyedLine {
  std::string text;
  bool atEnd = false;
  qv::dictionary_tools::DictionaryLine key;

  bool oddGroup() const { return key.oddGroup(); }
};

constexpr const char* kProgram = "qv3dcomb";

[[noreturn]] void failRun(std::vector<std::FILE*> files) {
  std::printf("qv3dcomb %s.\n\n", "failed");
  for (std::FILE* file : files) std::fclose(file);
  std::exit(1);
}

class LineReader {
 public:
  LineReader(std::FILE* file, const char* fileName, bool skipComments)
      : file_(file), fileName_(fileName), skipComments_(skipComments) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { std::free(buffer_); }

  // The next line that counts, or atEnd.  False, after saying why, when a
  // line is too long for the format or is no dictionary line (it is then
  // neither cut nor written out of order).
  bool next(KeyedLine& line) {
    for (;;) {
      errno = 0;
      const ssize_t read = getline(&buffer_, &capacity_, file_);
      if (read < 0 && std::ferror(file_)) {
        qv::programs::reportFileError(kProgram, fileName_, errno);
        return false;
      }
      if (read < 0) {
        line.text.clear();
        line.atEnd = true;
        return true;
      }
      ++lineNumber_;
      std::string text(buffer_, static_cast<std::size_t>(read));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank
      if (skipComments_ && text[0] == '#') continue;
      if (text.size() > kLineLimitChars) {
        std::printf("ERROR: Line of %zu characters in %s exceeds the limit of %zu:\n%s\n",
                    text.size(), fileName_, kLineLimitChars, text.c_str());
        qv::programs::reportFileError(kProgram, fileName_, "a line exceeds the length limit");
        return false;
      }
      if (qv::dictionary_tools::readDictionaryLine(text.c_str(), &line.key).fault !=
          qv::dictionary_tools::LineFault::None) {
        std::printf("ERROR: Line %d of %s is not a dictionary line:\n%s\n", lineNumber_, fileName_,
                    text.c_str());
        const std::string problem = "line " + std::to_string(lineNumber_) +
                                    ": not a dictionary line (name, group, element or creator "
                                    "and element byte, VR, VM)";
        qv::programs::reportFileError(kProgram, fileName_, problem.c_str());
        return false;
      }
      line.text = std::move(text);
      line.atEnd = false;
      return true;
    }
  }

 private:
  std::FILE* file_;
  const char* fileName_;
  bool skipComments_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  int lineNumber_ = 0;  // every line counts, blank and comment lines too
};

enum class Pick { Dictionary, Addition, Duplicate };

Pick pickFirst(const KeyedLine& dictionary, const KeyedLine& addition) {
  if (dictionary.atEnd) return Pick::Addition;
  if (addition.atEnd) return Pick::Dictionary;
  const qv::dictionary_tools::DictionaryLine& d = dictionary.key;
  const qv::dictionary_tools::DictionaryLine& a = addition.key;
  if (a.group != d.group) return a.group < d.group ? Pick::Addition : Pick::Dictionary;
  if (d.oddGroup() && d.creator != a.creator) {
    return d.creator < a.creator ? Pick::Dictionary : Pick::Addition;
  }
  if (d.element == a.element) return Pick::Duplicate;
  return d.element < a.element ? Pick::Dictionary : Pick::Addition;
}

}  // namespace

static int run(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  printBanner();
  // --help and --version stand alone (a file of that name is "./--help").
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printUsage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
  if (qv::programs::reportUnknownOption(kProgram, argc, argv)) {
    printUsage();
    return 1;
  }
  if (argc != 4) {
    std::printf("ERROR: Invalid number of parameters\n\n");
    printUsage();
    return 1;
  }
  const char* dictionaryName = argv[1];
  const char* additionsName = argv[2];
  if (const int error = qv::programs::inputFileError(dictionaryName); error != 0) {
    std::printf("ERROR: Unable to open dictionary file\n\n");
    qv::programs::reportFileError(kProgram, dictionaryName, error);
    return 1;
  }
  if (const int error = qv::programs::inputFileError(additionsName); error != 0) {
    std::printf("ERROR: Unable to open specified modification file\n\n");
    qv::programs::reportFileError(kProgram, additionsName, error);
    return 1;
  }
  std::FILE* dictionaryFile = std::fopen(dictionaryName, "r");
  if (dictionaryFile == nullptr) {
    const int error = errno;
    std::printf("ERROR: Unable to open dictionary file\n\n");
    qv::programs::reportFileError(kProgram, dictionaryName, error);
    return 1;
  }
  std::FILE* additionsFile = std::fopen(additionsName, "r");
  if (additionsFile == nullptr) {
    const int error = errno;
    std::printf("ERROR: Unable to open specified modification file\n\n");
    qv::programs::reportFileError(kProgram, additionsName, error);
    std::fclose(dictionaryFile);
    return 1;
  }
  if (!gOutput.open(argv[3], "w")) {
    const int error = errno;
    std::printf("ERROR: Unable to open specified output file\n\n");
    qv::programs::reportFileError(kProgram, argv[3], error);
    std::fclose(dictionaryFile);
    std::fclose(additionsFile);
    return 1;
  }
  std::FILE* output = gOutput.file();
  const std::vector<std::FILE*> files = {dictionaryFile, additionsFile};

  LineReader dictionaryLines(dictionaryFile, dictionaryName, false);
  LineReader additionLines(additionsFile, additionsName, true);
  KeyedLine dictionary;
  KeyedLine addition;
  if (!additionLines.next(addition)) failRun(files);
  if (addition.atEnd) {
    std::printf("qv3dcomb failed to read a single line from: %s\n", additionsName);
  }
  if (!dictionaryLines.next(dictionary)) failRun(files);
  if (dictionary.atEnd) {
    std::printf("qv3dcomb failed to read a single line from: %s\n", dictionaryName);
    qv::programs::reportFileError(kProgram, dictionaryName, "holds no dictionary line");
    failRun(files);
  }

  for (;;) {
    bool advanced = false;
    switch (pickFirst(dictionary, addition)) {
      case Pick::Dictionary:
        std::fprintf(output, "%s\n", dictionary.text.c_str());
        advanced = dictionaryLines.next(dictionary);
        break;
      case Pick::Addition:
        std::fprintf(output, "%s\n", addition.text.c_str());
        advanced = additionLines.next(addition);
        break;
      case Pick::Duplicate:
        qv::programs::reportFileError(
            kProgram, additionsName,
            ("adds an element " + std::string(dictionaryName) + " already holds: " + addition.text)
                .c_str());
        std::printf(dictionary.oddGroup()
                        ? "Attempted to add two items which have the same group,creator "
                          "code,element.\nLine 1:\n%s\nLine 2:\n%s\n"
                        : "Attempted to add two items which have the same group, element.\nLine "
                          "1:\n%s\nLine 2:\n%s\n",
                    dictionary.text.c_str(), addition.text.c_str());
        break;
    }
    if (!advanced) failRun(files);
    if (dictionary.atEnd && addition.atEnd) break;
  }

  std::fclose(dictionaryFile);
  std::fclose(additionsFile);
  if (gOutput.commit() != qv::dictionary_tools::ReplacementFile::Commit::Done) {
    const int error = errno;
    std::perror("ERROR: Unable to write the output file");
    qv::programs::reportFileError(kProgram, argv[3], error);
    std::printf("qv3dcomb %s.\n\n", "failed");
    return 1;
  }
  std::printf("qv3dcomb %s.\n\n", "exited successfully");
  return 0;
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3dcomb", run(argc, argv));
}
