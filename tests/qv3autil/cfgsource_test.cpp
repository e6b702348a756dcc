// cfgsource run as a program: the C source it writes compiles as strict
// C11 and starts the library with the configuration the files give.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "utility_support.h"

namespace {

using qv::test::runShell;
using qv::test::shellQuoted;
using qv::test::TempFolder;

// Folder of the built data files that the tests copy or read: the shipped profile, services and
// applications files, the dictionary and message files, and tarn.ini.
const std::string kDataDir = QV_TEST_DATA_DIR;

// The lines of the T6 configuration dump in a log file, without the time
// stamps that begin log lines.
std::vector<std::string> configurationDump(const std::string& logPath) {
  std::vector<std::string> lines;
  std::istringstream in(qv::test::readFile(logPath));
  std::string line;
  while (std::getline(in, line)) {
    // Keeps each line from its "| T6 |" marker onward, so the time stamp before it drops out and
    // dumps from two runs can be compared line by line; lines without the marker are left out.
    const std::size_t level = line.find("| T6 |");
    if (level != std::string::npos) lines.push_back(line.substr(level));
  }
  // Lines stay in log order, because the caller compares the two dumps by position.
  return lines;
}

// Runs cfgsource for the configuration that tarnIni names, compiles its
// source with the driver and checks that start-up from the compiled record
// logs the same configuration as start-up from the files.
void expectCompiledConfigurationEqualsFiles(const TempFolder& work, const std::string& tarnIni) {
  qv::test::RunSettings settings;
  // The same settings, and so the same configuration, serve cfgsource and both driver runs below.
  settings.environment = {{"TARN_INI", tarnIni}};
  const qv::test::ProgramRun run =
      qv::test::runProgram(work.path(), qv::test::utilityPath("cfgsource"), {}, settings);
  // On failure this shows cfgsource's output and the log it wrote into the work folder.
  ASSERT_EQ(run.exitCode, 0) << run.output << qv::test::readFile(work.file("tarn.log"));
  // The banner must be the whole output, so any warning printed while reading the files fails the
  // test.
  EXPECT_EQ(run.output, "\nTarn DICOM Configuration Source Generator, Version 5.11.0\n");
  // With no argument cfgsource writes qv3cfg.c into its working folder, the default that the usage
  // text names.
  ASSERT_TRUE(std::filesystem::exists(work.file("qv3cfg.c")));
#if defined(QV_SANITIZED_BUILD)
  // Only the compile and compare steps are skipped; the generation and its checks above have
  // already run.
  GTEST_SKIP() << "the C program links the shared library, which the sanitizer build instruments";
#endif
  const std::string program = work.file("driver");
  // With -Werror and -pedantic-errors, any warning in the generated source fails the build. The
  // rpath lets the driver find the shared library at run time. Compiler messages go to gcc.log so
  // the assertion below can show them.
  const std::string compile =
      "gcc -std=c11 -Wall -Wextra -Werror -pedantic-errors -I " +
      shellQuoted(QV_SOURCE_DIR "/qv3alib") + " " + shellQuoted(work.file("qv3cfg.c")) + " " +
      shellQuoted(QV_TEST_SOURCE_DIR "/qv3autil/data/config_driver.c") + " -o " +
      shellQuoted(program) + " -L " + shellQuoted(QV_BINARY_DIR "/qv3alib") + " -Wl,-rpath," +
      shellQuoted(QV_BINARY_DIR "/qv3alib") + " -lqv3adv64 > " + shellQuoted(work.file("gcc.log")) +
      " 2>&1";
  ASSERT_EQ(runShell(compile), 0) << qv::test::readFile(work.file("gcc.log"));

  std::map<std::string, std::vector<std::string>> dumps;
  // Each mode runs in its own fresh folder, so the two tarn.log files stay apart.
  for (const char* mode : {"files", "compiled"}) {
    TempFolder runFolder;
    const qv::test::ProgramRun started =
        qv::test::runProgram(runFolder.path(), program, {mode}, settings);
    EXPECT_EQ(started.exitCode, 0) << mode << ": " << started.output;
    // Both modes must print the same single line.
    EXPECT_EQ(started.output, "open message: 1\n") << mode;
    dumps[mode] = configurationDump(runFolder.file("tarn.log"));
  }
  // Requires a real dump, so two empty dumps, for example with T6 logging off, cannot pass as
  // equal.
  EXPECT_GT(dumps["files"].size(), 100u);
  EXPECT_EQ(dumps["compiled"].size(), dumps["files"].size());
  // Bounded by both sizes so that a length mismatch, already reported, never indexes past the
  // shorter dump; each differing line is reported with its index.
  for (std::size_t i = 0; i < dumps["files"].size() && i < dumps["compiled"].size(); ++i)
    EXPECT_EQ(dumps["compiled"][i], dumps["files"][i]) << "dump line " << i;
}

// The shipped configuration with the T6 dump on, beside the built data files.
TEST(Cfgsource, ShippedConfiguration) {
  // The configuration is copied so tarn.ini can be edited without touching the built data.
  TempFolder config;
  TempFolder work;
  for (const char* name : {"quorra.pro", "quorra.srv", "quorra.app", "qvbase3.dct", "qvbase3.msg"})
    std::filesystem::copy_file(kDataDir + "/" + name, config.file(name));
  std::string ini = qv::test::readFile(kDataDir + "/tarn.ini");
  // Switches on the T6 dump that configurationDump reads. If the shipped text is spelled
  // otherwise, nothing is replaced, and the size check in expectCompiledConfigurationEqualsFiles
  // fails.
  ini = std::regex_replace(ini, std::regex("T6_MESSAGE = OFF"), "T6_MESSAGE = FILE");
  config.write("tarn.ini", ini);
  expectCompiledConfigurationEqualsFiles(work, config.file("tarn.ini"));
}

// The sections of the shipped services file, by service name.
std::map<std::string, std::string> shippedServiceSections() {
  std::map<std::string, std::string> sections;
  std::istringstream in(qv::test::readFile(kDataDir + "/quorra.srv"));
  std::string line, block, name;
  // Stores the collected block under its NAME. A block with no NAME line is dropped, and a later
  // block with the same name replaces the earlier one.
  auto flush = [&] {
    if (!name.empty()) sections[name] = block;
    block.clear();
    name.clear();
  };
  // Only a header of four digits in brackets opens a service section; any other bracketed header,
  // such as the service table's, stops collection until the next numbered one.
  static const std::regex kNumbered(R"(^\[\d{4}\])");
  static const std::regex kName(R"(^\s*NAME = (\S+))");
  bool inService = false;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      flush();
      // A header line both closes the previous block and, when numbered, starts the new one with
      // itself as its first line.
      inService = std::regex_search(line, kNumbered);
    }
    if (!inService) continue;
    block += line + "\n";
    // If a section has several NAME lines, the last one wins.
    if (std::regex_search(line, match, kName)) name = match[1];
  }
  // The last section has no header after it, so it is stored here at end of file.
  flush();
  return sections;
}

std::string numberOf(const std::string& section) {
  // Every stored section begins with its "[dddd]" header, so characters 1 to 4 are the number with
  // its leading zeros; "[0999]..." gives "0999".
  return section.substr(1, 4);
}

// A configuration in a folder whose path is long and not ASCII, with texts
// that need escapes, 18 services of which the sixth is a META service, and
// no items.
TEST(Cfgsource, DeepNonAsciiFolderAndAwkwardTexts) {
  TempFolder base;
  std::string folder = base.path();
  const std::string segment = "Konfiguration-\u00e9t\u00e9-\u65e5\u672c-\u00fc";
  // Longer than the 200 characters the source once kept, within the 260 a
  // configuration path may have (quorra.pro included).
  auto characters = [](const std::string& text) {
    // Counts UTF-8 code points: continuation bytes have 10 as their top two bits and are skipped,
    // so each character counts once whatever its byte length.
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  while (characters(folder) < 215) folder += "/" + segment + "-" + std::to_string(folder.size());
  // The loop above adds the segment plus the folder's byte length so far, so each level gets a
  // different name.
  std::filesystem::create_directories(folder);
  ASSERT_GT(characters(folder), 200);
  // Below 248 characters, the folder plus "/quorra.pro" (11 characters) stays under 260.
  ASSERT_LT(characters(folder), 248);

  // quorra.srv and quorra.app are not copied; they are written below.
  for (const char* name : {"quorra.pro", "qvbase3.dct", "qvbase3.msg"})
    std::filesystem::copy_file(kDataDir + "/" + name, folder + "/" + name);
  std::string profile = qv::test::readFile(kDataDir + "/quorra.pro");
  profile =
      std::regex_replace(profile, std::regex(R"(\[DIMSE_PARMS\])"),
                         "[DIMSE_PARMS]\nINITIATOR_NAME = back\\slash \"quoted\" 'single' what?? ?"
                         "?/ end");
  qv::test::writeFile(folder + "/quorra.pro", profile);
  qv::test::writeFile(folder + "/tarn.ini",
                      "[Quorra3]\n"
                      "QUORRA_3_PROFILE = $(QV3INIDIR)/quorra.pro\n"
                      "QUORRA_3_SERVICES = $(QV3INIDIR)/quorra.srv\n"
                      "QUORRA_3_APPLICATIONS = $(QV3INIDIR)/quorra.app\n"
                      "QUORRA_3_EXCLUDE_LIBRARY = PICTURA, ASTRA\n"
                      "LOG_FILE = tarn.log\n"
                      "ERROR_MESSAGE = FILE\nWARNING_MESSAGE = FILE\nT6_MESSAGE = FILE\n");
  qv::test::writeFile(
      folder + "/quorra.app",
      "[FAR_AE]\nPORT_NUMBER = 4104\nHOST_NAME = far\\host\"??\nSERVICE_LIST = Far_List\n"
      "[Far_List]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n");

  const std::map<std::string, std::string> shipped = shippedServiceSections();
  const std::vector<std::string> names = {
      "STANDARD_CT",           "STANDARD_MR",          "STANDARD_CR",         "STANDARD_NM",
      "STANDARD_US",           "STANDARD_SEC_CAPTURE", "STANDARD_PET",        "STANDARD_RT_PLAN",
      "STANDARD_RT_DOSE",      "STANDARD_RT_IMAGE",    "STANDARD_XRAY_ANGIO", "STANDARD_XRAY_RF",
      "STANDARD_DX_PRESENT",   "STANDARD_MG_PRESENT",  "STANDARD_IO_PRESENT", "STANDARD_US_MF",
      "MODALITY_WORKLIST_FIND"};
  std::vector<std::string> sections;
  for (const std::string& name : names) {
    // Each of the 17 names must occur in the shipped file, or the constructed services file would
    // be short.
    ASSERT_EQ(shipped.count(name), 1u) << name;
    sections.push_back(shipped.at(name));
  }
  // Number 0999 keeps this META section clear of the shipped numbers it lists; its three SOP
  // classes are the first three sections, STANDARD_CT, STANDARD_MR and STANDARD_CR.
  const std::string meta =
      "[0999]\n    NAME = CT_MR_CR_META\n    UID = 1.2.840.99999.1\n    TYPE = META\n"
      "    SOP_CLASSES_INCLUDED = 3\n    SOP_CLASS_1 = " +
      numberOf(sections[0]) + "\n    SOP_CLASS_2 = " + numberOf(sections[1]) +
      "\n    SOP_CLASS_3 = " + numberOf(sections[2]) + "\n";
  // Inserted at index 5, it becomes the sixth of 17 + 1 = 18 sections, matching the table count
  // below.
  sections.insert(sections.begin() + 5, meta);
  std::string services = "[SERVICE_TABLE]\n    NUMBER_OF_SERVICES_SUPPORTED = 18\n";
  for (const std::string& section : sections)
    services += "    S" + numberOf(section) + " = " + numberOf(section) + "\n";
  for (const std::string& section : sections) services += "\n" + section;
  // With no items, the generator has to emit an empty item table.
  services += "\n[ITEM_TABLE]\n    NUMBER_OF_ITEMS_SUPPORTED = 0\n";
  qv::test::writeFile(folder + "/quorra.srv", services);

  TempFolder work;
  expectCompiledConfigurationEqualsFiles(work, folder + "/tarn.ini");
  const std::string source = qv::test::readFile(work.file("qv3cfg.c"));
  // 18 values: a line break after the 17th, no comma after the last.
  EXPECT_TRUE(std::regex_search(
      source, std::regex(R"(static const int Pa04\[18\] = \{\n\t(\d+, ){17}\n\t\d+ \n\};)")))
      << source;
  // The META service's three SOP class numbers get their own array of 3, and Pa07's entry at index
  // 5, the sixth service, points at it.
  EXPECT_NE(source.find("static const int Pam5[3] = {"), std::string::npos);
  EXPECT_NE(source.find("\tPa07[5] = &Pam5[0];\n"), std::string::npos);
  // Even with no items the array has one NULL entry, since C does not allow arrays of size zero.
  EXPECT_NE(source.find("static const char* const Pa08[1] = {\n\tNULL\n};"), std::string::npos);
  EXPECT_NE(source.find("back\\\\slash \\\"quoted\\\" \\'single\\' what\\?\\? \\?\\?/ end"),
            std::string::npos);
  // The host name from quorra.app gets the same escapes.
  EXPECT_NE(source.find("\t\"far\\\\host\\\"\\?\\?\",\n"), std::string::npos);
  // Non-ASCII path characters become hex escapes in wide literals, and the literal is closed after
  // each escape so the next character cannot be read as part of it.
  EXPECT_NE(source.find("\\xE9\" L\"t\\xE9\" L\"-\\x65E5\" L\"\\x672C\" L\"-\\xFC"),
            std::string::npos);
}

TEST(Cfgsource, RefusesBadCommandLinesAndUnwritableOutput) {
  TempFolder work;
  // One command line per row: its arguments, the exit code expected, and whether the usage text
  // must appear.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    bool usage;
  } rows[] = {{{"1.c"}, 1, true},        {{"HELP"}, 1, true},   {{"h"}, 1, true},
              {{"a.c", "b.c"}, 1, true}, {{"--help"}, 0, true}, {{"--version"}, 0, false},
              {{"full.c"}, 1, false},    {{"-x"}, 1, true}};
  // Opening /dev/full succeeds but writes to it fail, so this tests a failure that occurs after
  // the open.
  std::filesystem::create_symlink("/dev/full", work.file("full.c"));
  for (const auto& row : rows) {
    const qv::test::ProgramRun run = qv::test::runUtility(work.path(), "cfgsource", row.arguments);
    // arguments[0] identifies the failing row.
    EXPECT_EQ(run.exitCode, row.exitCode) << row.arguments[0] << run.output;
    EXPECT_EQ(
        run.output.find(
            "\nUsage: \tcfgsource [<output file>]\n\t <output file> is name of output "
            "file (Def: qv3cfg.c)\n\nNOTE: Input files are specified in the tarn.ini file\n") !=
            std::string::npos,
        row.usage)
        << row.arguments[0] << run.output;
  }
  // A full disk: the write fails when the file is closed.
  const qv::test::ProgramRun full = qv::test::runUtility(work.path(), "cfgsource", {"full.c"});
  // The table already checks this run's exit code; here only the abort message is checked.
  EXPECT_NE(full.output.find("Program aborted"), std::string::npos) << full.output;
  const qv::test::ProgramRun unopened =
      qv::test::runUtility(work.path(), "cfgsource", {"no/such/folder.c"});
  // An output path in a missing folder fails at open, and the message quotes the name as given.
  EXPECT_EQ(unopened.exitCode, 1);
  EXPECT_NE(unopened.output.find("\nUnable to open output file \"no/such/folder.c\"\n\t"),
            std::string::npos);
  // No row, including --help and --version, may leave the default output file behind.
  EXPECT_FALSE(std::filesystem::exists(work.file("qv3cfg.c")));
}

}  // namespace
