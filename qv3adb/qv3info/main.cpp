// qv3info: compiles a message-information source (info.pfl) into the binary
// message-information file qvbase3.msg in the current folder.
//
//   qv3info <info_file_name>
//
// Exit status 0 on success, 1 on any error; the first error ends the run and
// leaves an earlier qvbase3.msg as it was (see replacement_file.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "info_compiler.h"
#include "replacement_file.h"
#include "standard_output.h"

namespace {

constexpr const char* kOutputName = "qvbase3.msg";

// qvbase3.msg, written without buffering so that a failed write is noticed at
// the field that failed.
class FileOutput final : public qv::msginfo::InfoOutput {
 public:
  explicit FileOutput(std::FILE* file) : file_(file) { std::setvbuf(file_, nullptr, _IONBF, 0); }

  bool write(const std::uint8_t* bytes, std::size_t count) override {
    errno = 0;
    const std::size_t written = std::fwrite(bytes, 1, count, file_);
    position_ += written;
    if (written == count) return true;
    error_ = errno != 0 ? std::strerror(errno) : "short write";
    return false;
  }
  std::uint64_t position() const override { return position_; }
  bool rewind() override {
    if (fseeko(file_, 0, SEEK_SET) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    position_ = 0;
    return true;
  }
  std::string errorText() const override { return error_; }

 private:
  std::FILE* file_;
  std::uint64_t position_ = 0;
  std::string error_;
};

void printBanner() {
  std::cout << "qv3info - Generate Tarn DICOM Binary Message Object Files\n"
            << "Version " QV_PROGRAM_VERSION "\n"
            << "Copyright (c) Tarn.  All rights reserved.\n\n";
}

void printUsage(std::ostream& out) {
  out << "Usage:\n"
      << "        qv3info <info_file_name>\n"
      << "Where <info_file_name> is the name of a valid messages file\n"
      << "as produced by the Tarn message-information database.\n\n";
}

// The whole source; false after reporting the system error.
constexpr const char* kProgram = "qv3info";

bool readSource(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    const int error = errno;
    std::perror("ERROR");
    qv::programs::reportFileError(kProgram, path, error);
    return false;
  }
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, count);
  const bool failed = std::ferror(file) != 0;
  if (failed) {
    const int error = errno;
    std::perror("ERROR");
    qv::programs::reportFileError(kProgram, path, error);
  }
  std::fclose(file);
  return !failed;
}

}  // namespace

static int run(int argc, char** argv) {
  printBanner();
  // --help and --version stand alone (a source file of that name is "./--help").
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printUsage(std::cout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
  if (qv::programs::reportUnknownOption(kProgram, argc, argv)) {
    printUsage(std::cerr);
    return 1;
  }
  if (argc != 2) {
    std::cerr << "Error: Invalid Number of Parameters\n\n";
    printUsage(std::cerr);
    return 1;
  }
  std::string source;
  if (!readSource(argv[1], source)) return 1;

  qv::dictionary_tools::ReplacementFile replacement;
  if (!replacement.open(kOutputName)) {
    const int error = errno;
    std::cerr << "ERROR: creating " << kOutputName << '\n';
    qv::programs::reportFileError(kProgram, kOutputName, error);
    return 1;
  }
  FileOutput output(replacement.file());
  const auto result = qv::msginfo::compileInfoSource(source, output, &std::cout);
  std::cout.flush();
  if (!result.succeeded) {
    std::cerr << result.message;
    // The first line of the compiler's message says what and where: a
    // failed write is the output's, anything else the source's.
    std::string problem = result.message.substr(0, result.message.find('\n'));
    for (const char* prefix : {"ERROR: ", "Error: "}) {
      if (problem.rfind(prefix, 0) == 0) problem.erase(0, 7);
    }
    const bool writing = problem.rfind("Writing", 0) == 0;
    qv::programs::reportFileError(kProgram, writing ? kOutputName : argv[1], problem.c_str());
    return 1;
  }
  switch (replacement.commit()) {
    case qv::dictionary_tools::ReplacementFile::Commit::Done:
      return 0;
    case qv::dictionary_tools::ReplacementFile::Commit::WriteFailed:
      std::perror("ERROR: Closing qvbase3.msg");
      return 1;
    case qv::dictionary_tools::ReplacementFile::Commit::RenameFailed:
      std::cerr << "ERROR: creating " << kOutputName << '\n';
      return 1;
  }
  return 1;
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3info", run(argc, argv));
}
