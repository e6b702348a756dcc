// qv3icomb: folds a modification file into the services file and info.pfl.
//
//   qv3icomb <quorra.srv> <info.pfl> <cfg.file> <srv.out> <pfl.out>
//
// Exit status 0 on success, 1 on any failure; the first failure ends the run.
// Each output is renamed over its path only once written whole (see
// replacement_file.h): the library may be reading quorra.srv meanwhile.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "combine.h"
#include "replacement_file.h"
#include "standard_output.h"

namespace {

// Printed first on every run, including --help and --version.
void printBanner() {
  std::cout << "qv3icomb - Tarn DICOM info.pfl and quorra.srv Combine utility\n"
            << "Version " QV_PROGRAM_VERSION "\n"
            << "Copyright (c) Tarn.  All rights reserved.\n\n";
}

constexpr const char* kProgram = "qv3icomb";

void printUsage(std::ostream& out) {
  out << "Usage:\n"
      << "  qv3icomb <quorra.srv> <info.pfl> <cfg.file> <srv.out> <pfl.out>\n\n"
      << "Where:\n"
      << "  quorra.srv = The existing quorra.srv file\n"
      << "      info.pfl = The existing info.pfl file\n"
      << "      cfg.file = The config file containing the modifications\n"
      << "       srv.out = The output quorra.srv file that contains\n"
      << "                 changes from the config file\n"
      << "       pfl.out = The output info.pfl file that contains\n"
      << "                 changes from the config file\n";
}

// The whole file, or false after naming it with the reason (a folder opens
// as a stream, but reads nothing).
bool readText(const char* path, std::string* text) {
  // An error found by inputFileError is reported with its own code before any open is tried;
  // otherwise errno from the failed open is reported.
  if (const int error = qv::programs::inputFileError(path); error != 0) {
    qv::programs::reportFileError(kProgram, path, error);
    return false;
  }
  // Binary mode keeps CR LF as read; splitLines removes the CR later.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    qv::programs::reportFileError(kProgram, path, errno);
    return false;
  }
  std::ostringstream content;
  // Reads the whole stream into memory at once.
  content << in.rdbuf();
  *text = content.str();
  return true;
}

// True only when every byte was accepted.
bool writeText(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Prints the message and the FAILED line and yields exit status 1.
int failed(const std::string& message) {
  std::cout << message << "\n"
            << "qv3icomb FAILED.\n\n";
  return 1;
}

}  // namespace

static int run(int argc, char** argv) {
  printBanner();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printUsage(std::cout);
    return 0;
  }
  // --version stops after the banner with status 0.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
  // An option the helper reports ends the run with the usage text and status 1.
  if (qv::programs::reportUnknownOption(kProgram, argc, argv)) {
    printUsage(std::cout);
    std::cout << "qv3icomb FAILED.\n\n";
    return 1;
  }
  // Needs exactly five paths after the program name: three inputs and two outputs.
  if (argc != 6) {
    std::cout << "ERROR: Invalid Number of Parameters\n\n";
    printUsage(std::cout);
    std::cout << "qv3icomb FAILED.\n\n";
    return 1;
  }
  const char* servicesPath = argv[1];
  const char* infoPath = argv[2];
  const char* changesPath = argv[3];
  std::string servicesText, infoText, changesText;
  if (!readText(servicesPath, &servicesText)) {
    return failed(std::string("ERROR: Unable to open the quorra.srv file:  '") + servicesPath +
                  "'");
  }
  if (!readText(infoPath, &infoText)) {
    return failed(std::string("ERROR: Unable to open the info.pfl file:  '") + infoPath + "'");
  }
  if (!readText(changesPath, &changesText)) {
    return failed(std::string("ERROR: Unable to open modification file:  '") + changesPath + "'");
  }
  // Both outputs are opened before any input is parsed, so an unusable output path fails before
  // parsing starts.
  qv::dictionary_tools::ReplacementFile servicesOut;
  if (!servicesOut.open(argv[4])) {
    qv::programs::reportFileError(kProgram, argv[4], errno);
    return failed(std::string("ERROR: Unable to open specified service output file:  '") + argv[4] +
                  "'");
  }
  qv::dictionary_tools::ReplacementFile infoOut;
  if (!infoOut.open(argv[5])) {
    qv::programs::reportFileError(kProgram, argv[5], errno);
    return failed(std::string("ERROR: Unable to open specified info output file:  '") + argv[5] +
                  "'");
  }
  // Tracks which input's reader is running, so a Failure is reported against that file. It is null
  // during combine, whose failures are reported against the modification file.
  const char* reading = servicesPath;  // the input a failure comes from
  try {
    using namespace qv::icomb;
    std::cout << "Reading comments from:  '" << servicesPath << "'\n";
    std::cout << "Reading services and meta services from:  '" << servicesPath << "'\n";
    const ServicesFile services = readServicesFile(splitLines(servicesText));
    reading = infoPath;
    const InfoSource info = readInfoSource(splitLines(infoText));
    reading = changesPath;
    std::cout << "Reading changes from:  '" << changesPath << "'\n";
    const Modifications changes = readModifications(splitLines(changesText));
    reading = nullptr;
    const Outputs outputs = combine(services, info, changes);
    std::cout << "Writing comments in new quorra.srv:  '" << argv[4] << "'\n";
    std::cout << "Writing services in new quorra.srv:  '" << argv[4] << "'\n";
    std::cout << "Writing item table in new quorra.srv:  '" << argv[4] << "'\n";
    // The info output is written only if the services output was. Short-circuiting also commits
    // the services file first and skips the info commit when that fails. Every one of these
    // failures is reported against the services output path.
    const bool servicesWritten = writeText(servicesOut.file(), outputs.services);
    std::cout << "Writing new info.pfl:  '" << argv[5] << "'\n";
    if (!servicesWritten || !writeText(infoOut.file(), outputs.info) ||
        servicesOut.commit() != qv::dictionary_tools::ReplacementFile::Commit::Done ||
        infoOut.commit() != qv::dictionary_tools::ReplacementFile::Commit::Done) {
      qv::programs::reportFileError(kProgram, argv[4], errno);
      return failed("ERROR: Unable to write the output files");
    }
  } catch (const qv::icomb::Failure& failure) {
    // The file report drops a leading "ERROR: ", while the console message keeps the full text.
    std::string problem = failure.what();
    if (problem.rfind("ERROR: ", 0) == 0) problem.erase(0, 7);
    qv::programs::reportFileError(kProgram, reading != nullptr ? reading : changesPath,
                                  problem.c_str());
    return failed(failure.what());
  }
  std::cout << "qv3icomb exited successfully.\n\n";
  return 0;
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3icomb", run(argc, argv));
}
