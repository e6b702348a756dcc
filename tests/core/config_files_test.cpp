// Reading tarn.ini, the profile, the services file and the applications file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_files.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/startup_errors.h"
#include "core/state.h"
#include "log_fixture.h"
#include "qv3msg.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;
using qv::core::LongSetting;
using qv::core::StringSetting;
using qv::test::TempFolder;

// Copies a wide text to a narrow string one element at a time, keeping only each wchar_t's low
// byte; a null pointer gives "".
std::string narrow(const wchar_t* wide) {
  std::string out;
  for (; wide != nullptr && *wide != 0; ++wide) out.push_back(static_cast<char>(*wide));
  return out;
}

// Small services file that the loads accept. It lists one service as STANDARD_ECHO = 1 with its
// [0001] section, whose second command is in lower case, plus an item table holding SOME_ITEM = 3.
constexpr const char* kServices =
    "[SERVICE_TABLE]\nNUMBER_OF_SERVICES_SUPPORTED = 1\nSTANDARD_ECHO = 1\n"
    "[0001]\nNAME = STANDARD_ECHO\nUID = 1.2.840.10008.1.1\nTYPE = BASE\n"
    "COMMAND_1 = C_ECHO_RQ\nCOMMAND_2 = c_echo_rsp\n"
    "[ITEM_TABLE]\nNUMBER_OF_ITEMS_SUPPORTED = 1\nSOME_ITEM = 3\n";

// Builds the process state without a configuration, as start-up does
// before it reads the files.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the loaders log goes to tarn.log in the current folder: a
    // temporary one.
    ASSERT_NE(getcwd(startFolder_, sizeof(startFolder_)), nullptr);
    // The start folder is saved first so TearDown can return to it. Log output written to the
    // current folder then lands in the run folder, not in the folder the tests started in.
    ASSERT_EQ(chdir(runFolder_.path().c_str()), 0);
    // No record is active while the state is built. The new record becomes active only once
    // allocated, and load() fills it.
    qv::core::setActiveConfig(nullptr);
    QVI_InitState();
    config_ = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
    qv::core::setActiveConfig(config_);
  }
  void TearDown() override {
    // Clears the path override so the next test's search does not start from a file this test
    // wrote.
    QV_Set_TarnINI(nullptr);
    QVI_ReleaseState();
    ASSERT_EQ(chdir(startFolder_), 0);
  }

  // A complete set of files in `folder`; tarn.ini names the others through
  // $(QV3INIDIR).  `iniExtra` goes into [Quorra3].
  static void writeFiles(const TempFolder& t, const std::string& folder,
                         const std::string& iniExtra = "", const std::string& profile = "",
                         const std::string& services = kServices) {
    // The three path settings use both forms of the folder reference. %QV3INIDIR% is followed
    // directly by the file name, and LoadsTheFourFiles expects it to resolve to the same folder,
    // because the configuration folder ends with '/'.
    t.write(folder + "/tarn.ini",
            "[Quorra3]\n"
            "QUORRA_3_PROFILE = $(QV3INIDIR)/quorra.pro\n"
            "QUORRA_3_SERVICES = $(QV3INIDIR)/quorra.srv\n"
            "QUORRA_3_APPLICATIONS = %QV3INIDIR%quorra.app\n" +
                iniExtra);
    // An empty profile still loads, as the tests that pass "" show.
    t.write(folder + "/quorra.pro", profile);
    t.write(folder + "/quorra.srv", services);
    t.write(folder + "/quorra.app", "[REMOTE]\nPORT_NUMBER = 104\nHOST_NAME = localhost\n");
  }

  // Sets the tarn.ini path override and loads. The result is one of the kConfig statuses,
  // kConfigDone on success.
  int load(const std::string& iniPath) {
    QV_Set_TarnINI(iniPath.c_str());
    return QVI_LoadConfiguration(config_);
  }

  // Record made active in SetUp. The tests read it directly and through the qv::core accessors.
  ConfigStructure* config_ = nullptr;
  TempFolder runFolder_;
  // Folder to return to in TearDown.
  char startFolder_[4096] = {};
};

TEST_F(ConfigFiles, LoadsTheFourFiles) {
  TempFolder t;
  // The extra ini lines land in [Quorra3]. The profile sets two [MESSAGE_PARMS] values, one of
  // them a path through $(QV3INIDIR).
  writeFiles(t, "conf", "LOG_FILE_SIZE = 500\nERROR_MESSAGE = FILE, SCREEN\n",
             "[MESSAGE_PARMS]\nLARGE_DATA_SIZE = 4000\nDICTIONARY_FILE = $(QV3INIDIR)/my.dct\n");
  ASSERT_EQ(load(t.file("conf/tarn.ini")), kConfigDone);
  // The configuration folder is the folder of the tarn.ini that was found, with a trailing '/'.
  EXPECT_EQ(narrow(qv::core::configDirectory()), t.file("conf/"));
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 500);
  // "FILE, SCREEN" is stored as the two destination bits together, which read as 5.
  EXPECT_EQ(qv::core::logDestination(qv::core::LogClass::ERROR_MESSAGE), 5);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LARGE_DATA_SIZE), 4000);
  EXPECT_EQ(narrow(qv::core::pathSetting(StringSetting::DICTIONARY_FILE)), t.file("conf/my.dct"));
  EXPECT_EQ(narrow(qv::core::pathSetting(StringSetting::QUORRA_3_APPLICATIONS)),
            t.file("conf/quorra.app"));
  // I01 counts services, with P01 names and P03 masks; I02 counts items, with P08 names and P09
  // numbers.
  ASSERT_EQ(config_->I01, 1);
  EXPECT_STREQ(config_->P01[0], "STANDARD_ECHO");
  EXPECT_EQ(config_->P03[0], 0x3000u);
  ASSERT_EQ(config_->I02, 1);
  EXPECT_STREQ(config_->P08[0], "SOME_ITEM");
  EXPECT_EQ(config_->P09[0], 3);
  std::vector<std::string> apps;
  // P10 is a null-terminated array of texts: the section header with its brackets, then each key
  // followed by its value.
  for (char** text = config_->P10; *text != nullptr; ++text) apps.emplace_back(*text);
  EXPECT_EQ(apps,
            (std::vector<std::string>{"[REMOTE]", "PORT_NUMBER", "104", "HOST_NAME", "localhost"}));
}

// A folder name with a letter outside ASCII: the narrow path is UTF-8 for
// QV_Set_TarnINI as for TARN_INI, and the wide one names the same folder.
TEST_F(ConfigFiles, NonAsciiPathInEveryForm) {
  TempFolder t;
  const std::string folder = "\xC3\x84rzte";  // "Ärzte" in UTF-8
  writeFiles(t, folder, "LOG_FILE_SIZE = 321\n");
  const std::string utf8 = t.file(folder + "/tarn.ini");
  std::wstring wide;
  // The wide path is built from the temp-folder path one byte per character, then the non-ASCII
  // folder name is added, with Ä as one wide character.
  for (const char c : t.file("")) wide.push_back(static_cast<wchar_t>(c));
  wide += L"\u00C4rzte/tarn.ini";

  const auto loadedFrom = [&](const char* form) {
    SCOPED_TRACE(form);
    // Zeroed before each load, so 321 can only come from that load reading the file.
    qv::core::activeConfig()->A3[static_cast<int>(IntSetting::LOG_FILE_SIZE)] = 0;
    EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
    EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 321);
  };
  ASSERT_EQ(QV_Set_TarnINI(utf8.c_str()), QV_NORMAL_COMPLETION);
  loadedFrom("QV_Set_TarnINI");
  // The wide override replaces the narrow one.
  ASSERT_EQ(QV_Set_TarnINI_Unicode(wide.c_str()), QV_NORMAL_COMPLETION);
  loadedFrom("QV_Set_TarnINI_Unicode");
  // Clearing the override lets the search fall back to TARN_INI.
  ASSERT_EQ(QV_Set_TarnINI(nullptr), QV_NORMAL_COMPLETION);
  setenv("TARN_INI", utf8.c_str(), 1);
  loadedFrom("TARN_INI");
  unsetenv("TARN_INI");
}

TEST_F(ConfigFiles, SearchOrder) {
  TempFolder t;
  // Four folders, each with a full set of files and its own LOG_FILE_SIZE from 101 to 104, so the
  // size read tells which tarn.ini the search picked.
  const std::string names[] = {"given", "environment", "current", "path"};
  for (int i = 0; i < 4; ++i) {
    writeFiles(t, names[i], "LOG_FILE_SIZE = " + std::to_string(101 + i) + "\n");
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The "path" folder goes in front of PATH so the search can reach it last; the run then moves
  // into "current".
  setenv("PATH", (t.file("path") + ":" + oldPath).c_str(), 1);
  ASSERT_EQ(chdir(t.file("current").c_str()), 0);

  setenv("VAR_FOR_TEST", t.file("given").c_str(), 1);
  // The override holds a $(...) reference that has to be expanded before the file is found.
  QV_Set_TarnINI("$(VAR_FOR_TEST)/tarn.ini");
  setenv("TARN_INI", t.file("environment/tarn.ini").c_str(), 1);
  // The override, TARN_INI and the current folder all hold a tarn.ini, and the override wins with
  // 101.
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 101);

  // Without the override TARN_INI wins with 102; without TARN_INI as well, the current folder
  // gives 103.
  QV_Set_TarnINI(nullptr);
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 102);

  unsetenv("TARN_INI");
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 103);

  // The temp folder's root holds no tarn.ini, so the search goes on to the PATH folders and finds
  // 104.
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 104);

  setenv("PATH", oldPath.c_str(), 1);
  // With PATH restored nothing is found, and the load returns kConfigIniNotFound.
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigIniNotFound);
  ASSERT_EQ(chdir(cwd), 0);
  unsetenv("VAR_FOR_TEST");
}

TEST_F(ConfigFiles, MissingKeysAndLongValues) {
  TempFolder t;
  // This tarn.ini names the profile and services but has no QUORRA_3_APPLICATIONS setting.
  t.write("a/tarn.ini",
          "[Quorra3]\nQUORRA_3_PROFILE = $(QV3INIDIR)/quorra.pro\n"
          "QUORRA_3_SERVICES = $(QV3INIDIR)/quorra.srv\n");
  t.write("a/quorra.pro", "");
  t.write("a/quorra.srv", kServices);
  EXPECT_EQ(load(t.file("a/tarn.ini")), kConfigKeyMissing);
  // The missing key is reported only after the profile and services were loaded, so their service
  // count is already set.
  EXPECT_EQ(config_->I01, 1);  // profile and services were read first

  // A 259-character value loads, while 260 characters make the ini reader fail with
  // kConfigReadError.
  writeFiles(t, "b", "INITIATOR_NAME = " + std::string(259, 'x') + "\n");
  EXPECT_EQ(load(t.file("b/tarn.ini")), kConfigDone);
  writeFiles(t, "c", "INITIATOR_NAME = " + std::string(260, 'x') + "\n");
  EXPECT_EQ(load(t.file("c/tarn.ini")), kConfigReadError);

  // The extra ini lines come after the writeFiles settings. This second QUORRA_3_SERVICES
  // therefore names a file that does not exist, and the load fails with kConfigReadError.
  writeFiles(t, "d", "QUORRA_3_SERVICES = $(QV3INIDIR)/absent.srv\n");
  EXPECT_EQ(load(t.file("d/tarn.ini")), kConfigReadError);
}

// A load that fails, or leaves no service to start with, names the file and
// the line that stopped it among its error lines (which a utility whose
// start-up failed prints); a load that succeeds logs none, whatever bytes
// the reader had to drop.
struct NamedFileCase {
  const char* name;
  std::string ini;  // after the three file settings, unless it starts with '!'
  std::string profile;
  std::string services;
  std::string applications;
  // Status the load must return.
  int status;
  std::string line;  // "" for no error line; <folder> stands for the files' folder
  // Lets gtest print only the row name when a check fails, instead of the long file texts.
  friend void PrintTo(const NamedFileCase& c, std::ostream* os) { *os << c.name; }
};

class NamedFile : public ConfigFiles, public ::testing::WithParamInterface<NamedFileCase> {};

TEST_P(NamedFile, InTheErrorLines) {
  const NamedFileCase& c = GetParam();
  TempFolder t;
  // A leading '!' marks a whole tarn.ini. writeFiles still writes the other files, and its
  // tarn.ini is then overwritten with the text after the '!'.
  const bool wholeIni = !c.ini.empty() && c.ini[0] == '!';
  writeFiles(t, "f", wholeIni ? "" : c.ini, c.profile, c.services);
  if (wholeIni) t.write("f/tarn.ini", c.ini.substr(1));
  // The applications file is always replaced by the row's text, so most rows have an empty one.
  t.write("f/quorra.app", c.applications);
  // Error lines collected by earlier loads are dropped, so only this load's lines are seen.
  qv::core::forgetErrorLines();
  EXPECT_EQ(load(t.file("f/tarn.ini")), c.status);
  std::vector<std::string> lines;
  // A lambda without captures converts to the plain function pointer the callback needs, and the
  // vector travels through the void* argument.
  QVI_ForEachStartupError(
      [](const char* text, void* out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(text);
      },
      &lines);
  std::string expected = c.line;
  // "<folder>" has 8 characters and is replaced by the folder of the written files.
  if (const std::size_t at = expected.find("<folder>"); at != std::string::npos) {
    expected.replace(at, 8, t.file("f"));
  }
  // A row without a line expects no error line at all. Otherwise the expected line must appear
  // among the others, in any position.
  if (expected.empty()) {
    EXPECT_EQ(lines, std::vector<std::string>{});
  } else {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << "expected: " << expected << "\nlogged:\n"
        << ::testing::PrintToString(lines);
  }
}

// Two of the three file settings. A whole tarn.ini built from this lacks QUORRA_3_APPLICATIONS,
// which is why those rows end with kConfigKeyMissing.
const char* const kIniFiles =
    "[Quorra3]\nQUORRA_3_PROFILE = $(QV3INIDIR)/quorra.pro\n"
    "QUORRA_3_SERVICES = $(QV3INIDIR)/quorra.srv\n";
const std::string kApplications = "[REMOTE]\nPORT_NUMBER = 104\n";
const std::string kTooLong(300, 'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, NamedFile, ::testing::Values(
  NamedFileCase{"ControlBytesInTheSection", "![Quorra3]\n\x01\x02\x03\x1b\x7f\n", "", "", "",
      kConfigKeyMissing, "Tarn Ini file <folder>/tarn.ini, line 2: unreadable byte 0x01"},
  NamedFileCase{"NulByteInTheSection",
      std::string("!") + kIniFiles + std::string("\0QUORRA_3_APPLICATIONS = x\n", 27), "", "",
      "", kConfigKeyMissing, "Tarn Ini file <folder>/tarn.ini, line 4: unreadable byte 0x00"},
  NamedFileCase{"NoSettingInTheSection",
      std::string("!") + kIniFiles + "# comment\r\n\r\nhello world, no setting\r\n", "", "", "",
      kConfigKeyMissing,
      "Tarn Ini file <folder>/tarn.ini, line 6: not a tarn.ini setting: hello world, no setting"},
  NamedFileCase{"SettingMissing", std::string("!") + kIniFiles + "LOG_FILE_SIZE = 500\n", "", "",
      "", kConfigKeyMissing,
      "Tarn Ini file <folder>/tarn.ini: no QUORRA_3_APPLICATIONS setting in its [Quorra3] "
      "section"},
  NamedFileCase{"NoSection", "!this is no configuration\n", "", "", "", kConfigKeyMissing,
      "Tarn Ini file <folder>/tarn.ini, line 1: not in a [Quorra3] section: this is no "
      "configuration"},
  NamedFileCase{"IniValueTooLong", "LOG_FILE = " + kTooLong + "\n", "", "", "",
      kConfigReadError, "Tarn Ini file <folder>/tarn.ini, line 5: value too long"},
  NamedFileCase{"ProfileValueTooLong", "", "[DUL_PARMS]\n\nX = " + kTooLong + "\n", "", "",
      kConfigReadError, "Profile file <folder>/quorra.pro, line 3: value too long"},
  NamedFileCase{"ServicesPlacement", "", "",
      "[SERVICE_TABLE]\nA = 1\n[0001]\nNAME = A\nTYPE = META\nSOP_CLASS_1 = 2\n", "",
      kConfigInvalidValue, "Services file <folder>/quorra.srv, line 6: invalid setting"},
  NamedFileCase{"ServicesGarbage", "", "", "hello world\n\x01\x02\n", kApplications, kConfigDone,
      "Services file <folder>/quorra.srv holds no service"},
  NamedFileCase{"ApplicationsValueTooLong", "", "", kServices,
      "[REMOTE]\nHOST_NAME = " + kTooLong + "\n", kConfigReadError,
      "Applications file <folder>/quorra.app, line 2: value too long"},
  // What a real tarn.ini may hold: comments, blank lines, CR LF line ends,
  // tabs, a byte outside ASCII the reader drops; nothing is said of them.
  NamedFileCase{"ReadableFileSaysNothing",
      "# a comment \xC3\xA9\r\n\r\n\tLOG_FILE_SIZE\t=\t500\r\nINFO_MESSAGE = OFF # \x01\r\n"
      "T9_MESSAGE = OFF\xC3\xA9\n", "", kServices, kApplications, kConfigDone, ""}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct RuleCase {
  const char* where;  // "ini" or a profile section
  const char* key;
  const char* value;
  IntSetting id;
  // Value the int getter must read after the load.
  int expected;
};

// Each case loads into the same record. Invalid text reads 1000 for LOG_FILE_SIZE "00" even though
// the case before left 100. File limits differ from the setter's: LOG_FILE_LINE_LENGTH 510 loads
// but 600 and 15 fall back to 78, WORK_BUFFER_SIZE 1024 falls back to 28672, and LARGE_DATA_SIZE
// under [DUL_PARMS] is ignored.
TEST_F(ConfigFiles, IntRules) {
  const RuleCase cases[] = {
      {"ini", "LOG_FILE_LINE_LENGTH", "600", IntSetting::LOG_FILE_LINE_LENGTH, 78},
      {"ini", "LOG_FILE_LINE_LENGTH", "15", IntSetting::LOG_FILE_LINE_LENGTH, 78},
      {"ini", "LOG_FILE_LINE_LENGTH", "510", IntSetting::LOG_FILE_LINE_LENGTH, 510},
      {"ini", "LOG_FILE_SIZE", "50", IntSetting::LOG_FILE_SIZE, 100},
      {"ini", "LOG_FILE_SIZE", "00", IntSetting::LOG_FILE_SIZE, 1000},  // invalid: kept
      {"ini", "LOG_FILE_SIZE", "12a", IntSetting::LOG_FILE_SIZE, 1000},
      {"ini", "LOG_MEMORY_SIZE", "0", IntSetting::LOG_MEMORY_SIZE, 1},
      {"ini", "NUM_HISTORICAL_LOG_FILES", "-", IntSetting::NUM_HISTORICAL_LOG_FILES, 1},
      {"ini", "ARTIM_TIMEOUT", "99", IntSetting::ARTIM_TIMEOUT, 99},  // ints read in tarn.ini too
      {"MESSAGE_PARMS", "COMPRESSION_LUM_FACTOR", "-1", IntSetting::COMPRESSION_LUM_FACTOR, 32},
      {"MESSAGE_PARMS", "COMPRESSION_J2K_LOSSY_QUALITY", "11",
       IntSetting::COMPRESSION_J2K_LOSSY_QUALITY, 1},
      {"MESSAGE_PARMS", "COMPRESSION_J2K_LOSSY_RATIO", "401",
       IntSetting::COMPRESSION_J2K_LOSSY_RATIO, 10},
      {"MESSAGE_PARMS", "DEFLATE_COMPRESSION_LEVEL", "10", IntSetting::DEFLATE_COMPRESSION_LEVEL,
       -1},
      {"MESSAGE_PARMS", "DESIRED_LAST_PDU_SIZE", "20", IntSetting::DESIRED_LAST_PDU_SIZE, 16},
      {"MESSAGE_PARMS", "DESIRED_LAST_PDU_SIZE", "7", IntSetting::DESIRED_LAST_PDU_SIZE, 8},
      {"MESSAGE_PARMS", "DESIRED_LAST_PDU_SIZE", "-2", IntSetting::DESIRED_LAST_PDU_SIZE, 8},
      {"MESSAGE_PARMS", "FLATE_GROW_OUTPUT_BUF_SIZE", "0", IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE,
       1024},
      {"MESSAGE_PARMS", "FLATE_GROW_OUTPUT_BUF_SIZE", "33", IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE,
       34},
      {"MESSAGE_PARMS", "IGNORE_JPEG_BAD_SUFFIX", "-2", IntSetting::IGNORE_JPEG_BAD_SUFFIX, -1},
      {"MESSAGE_PARMS", "LARGE_DATA_SIZE", "0", IntSetting::LARGE_DATA_SIZE, 200},
      {"MESSAGE_PARMS", "OBOW_BUFFER_SIZE", "4095", IntSetting::OBOW_BUFFER_SIZE, 4096},
      {"MESSAGE_PARMS", "WORK_BUFFER_SIZE", "1024", IntSetting::WORK_BUFFER_SIZE, 28672},
      {"MESSAGE_PARMS", "WORK_BUFFER_SIZE", "2147483647", IntSetting::WORK_BUFFER_SIZE, 2147483646},
      {"MESSAGE_PARMS", "WORK_BUFFER_SIZE", "", IntSetting::WORK_BUFFER_SIZE, 28672},
      {"TRANSPORT_PARMS", "TCPIP_LISTEN_PORT", "0", IntSetting::TCPIP_LISTEN_PORT, 104},
      {"TRANSPORT_PARMS", "MAX_PENDING_CONNECTIONS", "0", IntSetting::MAX_PENDING_CONNECTIONS, 5},
      {"TRANSPORT_PARMS", "TCPIP_SEND_BUFFER_SIZE", "-5", IntSetting::TCPIP_SEND_BUFFER_SIZE,
       131400},
      {"DUL_PARMS", "LARGE_DATA_SIZE", "5", IntSetting::LARGE_DATA_SIZE, 200},  // wrong section
  };
  for (const RuleCase& c : cases) {
    TempFolder t;
    const std::string line = std::string(c.key) + " = " + c.value + "\n";
    // "ini" cases add the line to [Quorra3]; the other cases put it under the named section of the
    // profile.
    if (std::string(c.where) == "ini") {
      writeFiles(t, "x", line);
    } else {
      writeFiles(t, "x", "", "[" + std::string(c.where) + "]\n" + line);
    }
    ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone) << c.key;
    EXPECT_EQ(qv::core::intSetting(c.id), c.expected)
        << c.where << " " << c.key << " = " << c.value;
  }
}

struct LongCase {
  const char* key;
  const char* value;
  LongSetting id;
  // Unsigned. The reader takes 4294967295 and stores it as 4294967294, while 4294967296 falls back
  // to 64234.
  uint32_t expected;
};

TEST_F(ConfigFiles, LongRules) {
  const LongCase cases[] = {
      {"PDU_MAXIMUM_LENGTH", "16383", LongSetting::PDU_MAXIMUM_LENGTH, 16384},
      {"PDU_MAXIMUM_LENGTH", "100", LongSetting::PDU_MAXIMUM_LENGTH, 4096},
      {"PDU_MAXIMUM_LENGTH", "-5", LongSetting::PDU_MAXIMUM_LENGTH, 64234},
      {"PDU_MAXIMUM_LENGTH", "4294967295", LongSetting::PDU_MAXIMUM_LENGTH, 4294967294u},
      {"PDU_MAXIMUM_LENGTH", "4294967296", LongSetting::PDU_MAXIMUM_LENGTH, 64234},
      {"CALLBACK_MIN_DATA_SIZE", "0", LongSetting::CALLBACK_MIN_DATA_SIZE, 1},
      {"CAPTURE_FILE_SIZE", "31", LongSetting::CAPTURE_FILE_SIZE, 32},
      {"CAPTURE_FILE_SIZE", "0", LongSetting::CAPTURE_FILE_SIZE, 0},
      {"CAPTURE_FILE_SIZE", "3000000", LongSetting::CAPTURE_FILE_SIZE, 2097151},
      {"PIXEL_BUFFER_SIZE", "1000", LongSetting::PIXEL_BUFFER_SIZE, 131072},
      {"PIXEL_BUFFER_SIZE", "200001", LongSetting::PIXEL_BUFFER_SIZE, 200002},
  };
  for (const LongCase& c : cases) {
    TempFolder t;
    // Each long setting is read from its own profile section.
    const char* section = c.id == LongSetting::PDU_MAXIMUM_LENGTH  ? "ASSOC_PARMS"
                          : c.id == LongSetting::CAPTURE_FILE_SIZE ? "TRANSPORT_PARMS"
                                                                   : "MESSAGE_PARMS";
    writeFiles(t, "x", "", "[" + std::string(section) + "]\n" + c.key + " = " + c.value + "\n");
    ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone) << c.key;
    EXPECT_EQ(qv::core::longSetting(c.id), c.expected) << c.key << " = " << c.value;
  }
}

struct StringCase {
  const char* section;
  const char* key;
  const char* value;
  StringSetting id;
  const char* expected;
};

TEST_F(ConfigFiles, StringRules) {
  // "N/A" for IMPLICIT_LITTLE_ENDIAN_SYNTAX gives back the UID it starts with, while "none" for
  // the big-endian one gives "". IP_TYPE takes "ipv6" in lower case here, unlike the setter.
  const StringCase cases[] = {
      {"MESSAGE_PARMS", "COMPRESSION_RGB_TRANSFORM_FORMAT", "YBR_FULL",
       StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL"},
      {"MESSAGE_PARMS", "COMPRESSION_RGB_TRANSFORM_FORMAT", "RGB",
       StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422"},
      {"MESSAGE_PARMS", "DICTIONARY_ACCESS", "file", StringSetting::DICTIONARY_ACCESS, "FILE"},
      {"MESSAGE_PARMS", "DICTIONARY_ACCESS", "xyz", StringSetting::DICTIONARY_ACCESS, "MEM"},
      {"ASSOC_PARMS", "IMPLEMENTATION_VERSION", "ABCDEFGHIJKLMNOPQRS",
       StringSetting::IMPLEMENTATION_VERSION, "ABCDEFGHIJKLMNOP"},
      {"ASSOC_PARMS", "IMPLICIT_LITTLE_ENDIAN_SYNTAX", "N/A",
       StringSetting::IMPLICIT_LITTLE_ENDIAN_SYNTAX, "1.2.840.10008.1.2"},
      {"ASSOC_PARMS", "IMPLICIT_BIG_ENDIAN_SYNTAX", "none",
       StringSetting::IMPLICIT_BIG_ENDIAN_SYNTAX, ""},
      {"TRANSPORT_PARMS", "IP_TYPE", "ipv6", StringSetting::IP_TYPE, "IPV6"},
      {"TRANSPORT_PARMS", "IP_TYPE", "ipx", StringSetting::IP_TYPE, "AVAILABLE"},
      {"MESSAGE_PARMS", "LARGE_DATA_STORE", "f", StringSetting::LARGE_DATA_STORE, "FILE"},
      {"MESSAGE_PARMS", "NULL_TYPE3_VALIDATION", "warning", StringSetting::NULL_TYPE3_VALIDATION,
       "WARN"},
      {"MESSAGE_PARMS", "NULL_TYPE3_VALIDATION", "x", StringSetting::NULL_TYPE3_VALIDATION, "ERR"},
      {"MESSAGE_PARMS", "UNKNOWN_VR_CODE", "ob", StringSetting::UNKNOWN_VR_CODE, "UN"},
      {"MESSAGE_PARMS", "UNKNOWN_VR_CODE", "OB", StringSetting::UNKNOWN_VR_CODE, "OB"},
  };
  for (const StringCase& c : cases) {
    TempFolder t;
    writeFiles(t, "x", "", "[" + std::string(c.section) + "]\n" + c.key + " = " + c.value + "\n");
    ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone) << c.key;
    EXPECT_STREQ(qv::core::stringSetting(c.id), c.expected) << c.key << " = " << c.value;
  }
  TempFolder t;
  // An empty MSG_INFO_FILE value keeps the starting path.
  writeFiles(t, "x", "", "[MESSAGE_PARMS]\nMSG_INFO_FILE =\n");
  ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone);
  EXPECT_EQ(narrow(qv::core::pathSetting(StringSetting::MSG_INFO_FILE)), "../qv3msg/qvbase3.msg");
}

TEST_F(ConfigFiles, ServicesFilePasses) {
  TempFolder t;
  // A_META lists members 3, 2 and 5, but SOP_CLASSES_INCLUDED = 2 keeps only 3 and 2. [0003] is
  // not in the table, yet it is loaded as a member. Member 5 has no section, and the second [0002]
  // and the unlisted [0009] are skipped.
  const std::string services =
      "[SERVICE_TABLE]\nA_META = 7\nB_BASE = 2\n"
      "[0007]\nNAME = A_META\nUID = 1.2.3.7\nTYPE = meta\nSOP_CLASSES_INCLUDED = 2\n"
      "SOP_CLASS_1 = 3\nSOP_CLASS_2 = 2\nSOP_CLASS_3 = 5\n"
      "[0003]\nNAME = C_MEMBER\nUID = 1.2.3.3\nTYPE = odd\nCOMMAND_1 = C_CANCEL_FIND_RQ\n"
      "COMMAND_2 = NOT_A_COMMAND\n"
      "[0002]\nNAME = B_BASE\nUID = 1.2.3.2\nCOMMAND = C_STORE_RQ\n"
      "[0002]\nNAME = REPEATED\nUID = 1.2.3.99\n"
      "[0009]\nNAME = NOT_LISTED\nUID = 1.2.3.9\n";
  writeFiles(t, "x", "", "", services);
  ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone);
  ASSERT_EQ(config_->I01, 3);  // member 3 counts; 5 has no section; [0009] is not listed
  // Services appear in section order: A_META, C_MEMBER, B_BASE.
  EXPECT_STREQ(config_->P01[0], "A_META");
  EXPECT_EQ(config_->P05[0], 20);
  ASSERT_EQ(config_->P06[0], 2);  // bounded by SOP_CLASSES_INCLUDED
  EXPECT_EQ(config_->P07[0][0], 3);
  EXPECT_EQ(config_->P07[0][1], 2);
  EXPECT_STREQ(config_->P01[1], "C_MEMBER");
  // TYPE = odd gives the same type value, 30, that the BASE rows in FileRules store.
  EXPECT_EQ(config_->P05[1], 30);
  EXPECT_EQ(config_->P03[1], 0x10u);
  EXPECT_STREQ(config_->P01[2], "B_BASE");
  // The UID is the first [0002]'s, so the repeated section did not overwrite it.
  EXPECT_STREQ(config_->P02[2], "1.2.3.2");

  // SOP_CLASS_1 before SOP_CLASSES_INCLUDED is refused with kConfigInvalidValue: the count has to
  // come first.
  writeFiles(t, "y", "", "",
             "[SERVICE_TABLE]\nM = 1\n[0001]\nNAME = M\nTYPE = META\nSOP_CLASS_1 = 2\n"
             "SOP_CLASSES_INCLUDED = 1\n");
  EXPECT_EQ(load(t.file("y/tarn.ini")), kConfigInvalidValue);
}

TEST_F(ConfigFiles, DecoderTagFilter) {
  TempFolder t;
  // One creator bracket holds a tag and a range, so three comma-separated items give four entries.
  writeFiles(t, "x", "",
             "[MESSAGE_PARMS]\nDECODER_TAG_FILTER = CREATOR A[00091001,0009-000A],G0019,PRIVATE\n");
  ASSERT_EQ(load(t.file("x/tarn.ini")), kConfigDone);
  ASSERT_NE(qv::core::S.tagFilterList, nullptr);
  std::vector<TagFilter> filters;
  for (CNode* n = qv::core::S.tagFilterList->head; n != nullptr; n = n->next) {
    filters.push_back(*static_cast<TagFilter*>(n->data));
  }
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0].kind, kTagFilterTag);
  EXPECT_STREQ(filters[0].creator, "CREATOR A");
  // "0009-000A" gives a range from 9 to 10 of kind kTagFilterTagRange.
  EXPECT_EQ(filters[0].from, 0x00091001u);
  EXPECT_EQ(filters[1].kind, kTagFilterTagRange);
  EXPECT_EQ(filters[1].from, 9u);
  EXPECT_EQ(filters[1].to, 10u);
  EXPECT_EQ(filters[2].kind, kTagFilterGroup);
  EXPECT_STREQ(filters[2].creator, "");
  EXPECT_EQ(filters[2].from, 0x19u);
  EXPECT_EQ(filters[3].kind, kTagFilterPrivate);

  // Parsed directly, the errors come back as kConfigInvalidValue: an unclosed bracket and a
  // 1024-character text.
  EXPECT_EQ(QVI_ParseTagFilter(config_, "DECODER_TAG_FILTER", "C[0009"), kConfigInvalidValue);
  EXPECT_EQ(QVI_ParseTagFilter(config_, "DECODER_TAG_FILTER", std::string(1024, '1').c_str()),
            kConfigInvalidValue);
  // A successful parse leaves a list whose head is now a duplicate-group range.
  EXPECT_EQ(QVI_ParseTagFilter(config_, "DECODER_TAG_FILTER", "DUPG0009-DUPG000B, DUP00100010"),
            kConfigDone);
  EXPECT_EQ(static_cast<TagFilter*>(qv::core::S.tagFilterList->head->data)->kind,
            kTagFilterDuplicateGroupRange);
}

TEST_F(ConfigFiles, ExpandEnvironment) {
  wchar_t out[300];
  // The folder is set with its trailing '/', and both reference forms give one '/' before the file
  // name: "$(QV3INIDIR)/x.pro" becomes "/etc/qv/x.pro", not "/etc/qv//x.pro".
  std::wcscpy(qv::core::S.configDirectory, L"/etc/qv/");
  ASSERT_EQ(QVI_ExpandEnvironment(L"$(QV3INIDIR)/x.pro", out, 300), 1);
  EXPECT_EQ(narrow(out), "/etc/qv/x.pro");
  ASSERT_EQ(QVI_ExpandEnvironment(L"%QV3INIDIR%x.pro", out, 300), 1);
  EXPECT_EQ(narrow(out), "/etc/qv/x.pro");
  setenv("QV_TEST_FOLDER", "/data", 1);
  ASSERT_EQ(QVI_ExpandEnvironment(L"$(QV_TEST_FOLDER)/y", out, 300), 1);
  EXPECT_EQ(narrow(out), "/data/y");
  // The expansion returns 1 when done and 0 in three cases: two references in one text, an unset
  // variable, or an output size (4 wide characters here) too small for the result.
  EXPECT_EQ(QVI_ExpandEnvironment(L"$(QV_TEST_FOLDER)/y$(HOME)", out, 300), 0);  // too many
  EXPECT_EQ(QVI_ExpandEnvironment(L"$(QV_NOT_SET_ANYWHERE)/y", out, 300), 0);
  EXPECT_EQ(QVI_ExpandEnvironment(L"$(QV_TEST_FOLDER)/y", out, 4), 0);  // does not fit
  unsetenv("QV_TEST_FOLDER");

  // AppendPath joins with a single '/', so "/a/" plus "/b.dct" gives "/a/b.dct". It returns 0 for
  // a 260-character addition.
  wchar_t path[261] = L"/a/";
  EXPECT_EQ(QVI_AppendPath(path, L"/b.dct"), 1);
  EXPECT_EQ(narrow(path), "/a/b.dct");
  EXPECT_EQ(QVI_AppendPath(path, std::wstring(260, L'x').c_str()), 0);
}

TEST_F(ConfigFiles, TarnIniPathWithPercentReferenceIsExpanded) {
  TempFolder t;
  writeFiles(t, "pct", "LOG_FILE_SIZE = 321\n");
  setenv("QV_PERCENT_FOLDER", t.file("pct").c_str(), 1);
  // A %...% reference in the override path is expanded like the $(...) form, and the configuration
  // folder follows the expanded path.
  ASSERT_EQ(QV_Set_TarnINI("%QV_PERCENT_FOLDER%/tarn.ini"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigDone);
  EXPECT_EQ(qv::core::intSetting(IntSetting::LOG_FILE_SIZE), 321);
  EXPECT_EQ(narrow(qv::core::configDirectory()), t.file("pct/"));
  unsetenv("QV_PERCENT_FOLDER");
  // The override still names %QV_PERCENT_FOLDER%, now unset, while TARN_INI points at a real file.
  setenv("TARN_INI", t.file("pct/tarn.ini").c_str(), 1);
  // A reference that cannot be expanded finds nothing; the later steps of
  // the search are not tried.
  EXPECT_EQ(QVI_LoadConfiguration(config_), kConfigIniNotFound);
  unsetenv("TARN_INI");
}

// ---- the rules of each file, with their exact log lines ----

enum class Reader { Ini, Profile, Services, Applications };

struct FileRuleCase {
  // Row name, printed by PrintTo and used for the test name.
  const char* name;
  // Which of the four readers gets the text.
  Reader reader;
  std::string text;
  int status;
  std::string (*read)(const ConfigStructure&);  // what the rule left in the record
  std::string expected;
  std::vector<std::string> lines;  // error and warning lines, in order
  friend void PrintTo(const FileRuleCase& c, std::ostream* os) { *os << c.name; }
};

template <StringSetting id>
std::string text(const ConfigStructure& r) {
  // "(null)" tells an unset slot apart from an empty text.
  return r.A1[static_cast<int>(id)] != nullptr ? r.A1[static_cast<int>(id)] : "(null)";
}
template <StringSetting id>
std::string path(const ConfigStructure& r) {
  // Path settings hold a wide text in the same A1 slot, so it is read back through a wchar_t
  // pointer.
  return narrow(reinterpret_cast<const wchar_t*>(r.A1[static_cast<int>(id)]));
}
template <BoolSetting id>
std::string flag(const ConfigStructure& r) {
  // flag, number and destination each print one record slot (boolean, int or log destination) as a
  // decimal number.
  return std::to_string(r.A5[static_cast<int>(id)]);
}
template <IntSetting id>
std::string number(const ConfigStructure& r) {
  return std::to_string(r.A3[static_cast<int>(id)]);
}
template <LogClass id>
std::string destination(const ConfigStructure& r) {
  return std::to_string(r.A4[static_cast<int>(id)]);
}
// "number:name:type:mask[:members]" per service, joined by '|'.
std::string services(const ConfigStructure& r) {
  std::string out;
  for (int i = 0; i < r.I01; ++i) {
    if (i > 0) out += "|";
    out += std::to_string(r.P04[i]) + ":" + r.P01[i] + ":" + std::to_string(r.P05[i]) + ":" +
           std::to_string(r.P03[i]);
    if (r.P05[i] == 20) {
      for (int m = 0; m < r.P06[i]; ++m) out += ":" + std::to_string(r.P07[i][m]);
    }
  }
  return out;
}
// Rows traced: SYNTAX_n keys, in any case, are stored as the value alone. A section of blanks is
// kept with a warning, and "[ REMOTE ]" is trimmed to "[REMOTE]".
std::string applications(const ConfigStructure& r) {
  std::string out;
  // A null P10 or an empty array gives "".
  for (char** t = r.P10; t != nullptr && *t != nullptr; ++t)
    out += (out.empty() ? "" : "|") + std::string(*t);
  return out;
}

class FileRules : public qv::test::LogFixture, public ::testing::WithParamInterface<FileRuleCase> {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The rules log both errors and warnings, and the rows list both in the order they come.
    setDestination(LogClass::ERROR_MESSAGE, QV_LOG_TO_MEMORY);
    setDestination(LogClass::WARNING_MESSAGE, QV_LOG_TO_MEMORY);
    QV_Register_Enhanced_MemoryLog_Function(qv::test::collectEnhanced);
    // The variable the expansion rows refer to must be unset, whatever the environment holds.
    unsetenv("QV_UNSET_FOR_RULE_TEST");
  }
};

TEST_P(FileRules, KeepsTheRuleAndLogsItsLines) {
  const FileRuleCase& c = GetParam();
  // temp_ comes from LogFixture. The text goes through a FILE* to one reader alone, with no search
  // and no other file.
  temp_.write("rule.txt", c.text);
  std::FILE* file = std::fopen(temp_.file("rule.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  // A record of its own: the fixture's active record keeps routing the log.
  auto* record = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  ASSERT_NE(record, nullptr);
  // Defaults are set first, and the collected lines are cleared after that, so only what the
  // reader logs is compared.
  QVI_SetConfigDefaults(record);
  qv::test::callbackLines().clear();
  int status = 0;
  switch (c.reader) {
    case Reader::Ini:
      status = QVI_ReadIniFile(record, file);
      break;
    case Reader::Profile:
      status = QVI_ReadProfile(record, file);
      break;
    case Reader::Services:
      status = QVI_ReadServicesFile(record, file);
      break;
    case Reader::Applications:
      status = QVI_ReadApplicationsFile(record, file);
      break;
  }
  // Closed as soon as the reader returns; the checks use only the record and the collected lines.
  std::fclose(file);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(c.read(*record), c.expected);
  EXPECT_EQ(qv::test::callbackLines().enhancedMessages, c.lines);
}

// 70 characters, so the class UID rule cuts it to its first 64; that 64-character prefix on its
// own loads without a warning.
const std::string kLongUid = "1." + std::string(68, '9');
// 70 characters, cut to 63 by the service-name rule.
const std::string kLongServiceName = "S" + std::string(69, 'x');
// Lists A as service 1 and B as service 2, so rows only add the [0001] and [0002] sections. Other
// rows traced: a failed path expansion in the profile keeps the earlier value and reads on
// (kConfigDone). In tarn.ini the same failure returns kConfigInvalidValue, and /never.log after it
// is not applied. T9_MESSAGE = LOUD alone keeps FILE and warns.
const char* const kServiceTable =
    "[SERVICE_TABLE]\nNUMBER_OF_SERVICES_SUPPORTED = 2\nA = 1\nB = 2\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, FileRules, ::testing::Values(
  FileRuleCase{"ClassUidCutTo64", Reader::Profile,
      "[ASSOC_PARMS]\nIMPLEMENTATION_CLASS_UID = " + kLongUid + "\n", kConfigDone,
      text<StringSetting::IMPLEMENTATION_CLASS_UID>, kLongUid.substr(0, 64),
      {"IMPLEMENTATION_CLASS_UID too long. Truncated to " + kLongUid.substr(0, 64) + "."}},
  FileRuleCase{"ClassUidOf64Kept", Reader::Profile,
      "[ASSOC_PARMS]\nIMPLEMENTATION_CLASS_UID = " + kLongUid.substr(0, 64) + "\n", kConfigDone,
      text<StringSetting::IMPLEMENTATION_CLASS_UID>, kLongUid.substr(0, 64), {}},
  FileRuleCase{"ProfilePathExpansionFails", Reader::Profile,
      "[MESSAGE_PARMS]\nDICTIONARY_FILE = /first.dct\n"
      "DICTIONARY_FILE = $(QV_UNSET_FOR_RULE_TEST)/x.dct\n", kConfigDone,
      path<StringSetting::DICTIONARY_FILE>, "/first.dct",
      {"Unable to retrieve environment variable QV_UNSET_FOR_RULE_TEST.",
       "Invalid value for DICTIONARY_FILE = $(QV_UNSET_FOR_RULE_TEST)/x.dct.",
       "Invalid: \"DICTIONARY_FILE = $(QV_UNSET_FOR_RULE_TEST)/x.dct\" - Using Default"}},
  FileRuleCase{"IniLogFileExpansionFails", Reader::Ini,
      "[Quorra3]\nLOG_FILE = /first.log\nLOG_FILE = %QV_UNSET_FOR_RULE_TEST%/x.log\n"
      "LOG_FILE = /never.log\n", kConfigInvalidValue,
      path<StringSetting::LOG_FILE>, "/first.log",
      {"Unable to retrieve environment variable QV_UNSET_FOR_RULE_TEST.",
       "Invalid value for LOG_FILE = %QV_UNSET_FOR_RULE_TEST%/x.log"}},
  FileRuleCase{"IniBooleanWord", Reader::Ini, "[Quorra3]\nBLANK_FILL_LOG_FILE = no\n", kConfigDone,
      flag<BoolSetting::BLANK_FILL_LOG_FILE>, "0", {}},
  FileRuleCase{"IniBooleanOne", Reader::Ini, "[Quorra3]\nLOG_FILE_BACKUP = 1\n", kConfigDone,
      flag<BoolSetting::LOG_FILE_BACKUP>, "1", {}},
  FileRuleCase{"IniBooleanInvalid", Reader::Ini, "[Quorra3]\nBLANK_FILL_LOG_FILE = maybe\n",
      kConfigDone, flag<BoolSetting::BLANK_FILL_LOG_FILE>, "1",
      {"Invalid: \"BLANK_FILL_LOG_FILE = maybe\" - Using Default"}},
  FileRuleCase{"IniBooleanOutsideQuorra3", Reader::Ini, "[OTHER]\nLOG_FILE_BACKUP = yes\n",
      kConfigDone, flag<BoolSetting::LOG_FILE_BACKUP>, "0", {}},
  FileRuleCase{"ProfileBooleanWord", Reader::Profile, "[MESSAGE_PARMS]\nREMOVE_PADDING_CHARS = On\n",
      kConfigDone, flag<BoolSetting::REMOVE_PADDING_CHARS>, "1", {}},
  FileRuleCase{"ProfileBooleanInvalid", Reader::Profile,
      "[MESSAGE_PARMS]\nREMOVE_PADDING_CHARS = 01\n", kConfigDone,
      flag<BoolSetting::REMOVE_PADDING_CHARS>, "0",
      {"Invalid: \"REMOVE_PADDING_CHARS = 01\" - Using Default"}},
  FileRuleCase{"UnknownLogWordKeepsDestination", Reader::Ini,
      "[Quorra3]\nT9_MESSAGE = FILE\nT9_MESSAGE = LOUD\n", kConfigDone,
      destination<LogClass::T9_MESSAGE>, "1", {"Ignoring unknown value[s]: T9_MESSAGE = LOUD"}},
  FileRuleCase{"UnknownLogWordBesideAKnownOne", Reader::Ini,
      "[Quorra3]\nT9_MESSAGE = loud,\tMemory\n", kConfigDone,
      destination<LogClass::T9_MESSAGE>, "2", {}},
  FileRuleCase{"ObowBufferZero", Reader::Profile, "[MESSAGE_PARMS]\nOBOW_BUFFER_SIZE = 0\n",
      kConfigDone, number<IntSetting::OBOW_BUFFER_SIZE>, "4096",
      {"Invalid OBOW_BUFFER_SIZE value: 0.", "  Must be positive: Defaulting to 4096."}},
  FileRuleCase{"ObowBufferNegative", Reader::Profile, "[MESSAGE_PARMS]\nOBOW_BUFFER_SIZE = -7\n",
      kConfigDone, number<IntSetting::OBOW_BUFFER_SIZE>, "4096",
      {"Invalid OBOW_BUFFER_SIZE value: -7.", "  Must be positive: Defaulting to 4096."}},
  FileRuleCase{"ObowBufferOdd", Reader::Profile, "[MESSAGE_PARMS]\nOBOW_BUFFER_SIZE = 7\n",
      kConfigDone, number<IntSetting::OBOW_BUFFER_SIZE>, "8",
      {"Invalid OBOW_BUFFER_SIZE value: 7.", "  Must be even: Changing to 8"}},
  FileRuleCase{"ServiceNameCutTo63", Reader::Services,
      std::string(kServiceTable) + "[0001]\nNAME = " + kLongServiceName + "\n", kConfigDone,
      services, "1:" + kLongServiceName.substr(0, 63) + ":30:0",
      {"Service name:  " + kLongServiceName + " is too big.  Truncating to:  " +
       kLongServiceName.substr(0, 63)}},
  FileRuleCase{"ServiceTypeInvalid", Reader::Services,
      std::string(kServiceTable) + "[0001]\nNAME = A\nTYPE = odd\n[0002]\nNAME = B\nTYPE = base\n",
      kConfigDone, services, "1:A:30:0|2:B:30:0",
      {"Invalid type code \"odd\" in [0001] section, using BASE."}},
  FileRuleCase{"ServiceSectionRepeated", Reader::Services,
      std::string(kServiceTable) + "[0002]\nNAME = B\nCOMMAND_1 = C_ECHO_RQ\n"
      "[0002]\nNAME = B_AGAIN\nCOMMAND_1 = C_STORE_RQ\n[0001]\nNAME = A\n", kConfigDone,
      services, "2:B:30:4096|1:A:30:0", {"Service number 0002 repeated; section ignored"}},
  FileRuleCase{"MemberCountNegative", Reader::Services,
      std::string(kServiceTable) + "[0001]\nNAME = A\nTYPE = META\nSOP_CLASSES_INCLUDED = -1\n"
      "SOP_CLASS_1 = 2\n", kConfigInvalidValue, services, "",
      {"Invalid Placement of \"SOP_CLASSES_INCLUDED = -1\""}},
  FileRuleCase{"MembersBeyondTheCount", Reader::Services,
      std::string(kServiceTable) + "[0001]\nNAME = A\nTYPE = META\nSOP_CLASSES_INCLUDED = 1\n"
      "SOP_CLASS_1 = 2\nSOP_CLASS_2 = 3\n", kConfigDone, services, "1:A:20:0:2",
      {"More SOP classes than SOP_CLASSES_INCLUDED in [0001]; \"SOP_CLASS_2 = 3\" ignored"}},
  FileRuleCase{"SyntaxKeysStoredAsTheValue", Reader::Applications,
      "[LIST]\nSYNTAX_1 = 1.2.840.10008.1.2\nsyntax_2 = 1.2.840.10008.1.2.1\n"
      "SYNTAX_LIST_NAME = X\nSERVICE_LIST = Y\n", kConfigDone, applications,
      "[LIST]|1.2.840.10008.1.2|1.2.840.10008.1.2.1|SYNTAX_LIST_NAME|X|SERVICE_LIST|Y", {}},
  FileRuleCase{"SectionOfBlanks", Reader::Applications, "[ ]\nPORT_NUMBER = 104\n", kConfigDone,
      applications, "[ ]|PORT_NUMBER|104",
      {"Invalid section in application configuration:  "}},
  FileRuleCase{"EmptySectionName", Reader::Applications, "[]\nHOST_NAME = here\n", kConfigDone,
      applications, "[]|HOST_NAME|here", {"Invalid section in application configuration: "}},
  FileRuleCase{"SectionNameTrimmed", Reader::Applications, "[ REMOTE ]\nPORT_NUMBER = 104\n",
      kConfigDone, applications, "[REMOTE]|PORT_NUMBER|104", {}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ShippedConfiguration, StartsWithNoEnvironment) {
  // Starts the whole library with the current folder set to QV_TEST_DATA_DIR and no TARN_INI, so
  // the search finds tarn.ini there. It then looks up the echo UID to see that the services file
  // was read.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
  unsetenv("TARN_INI");
  const int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
  char name[64];
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.840.10008.1.1", name, sizeof(name)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "STANDARD_ECHO");
  // Released before the folder is restored. This test has no fixture, so it cleans up after
  // itself.
  QV_Library_Release();
  ASSERT_EQ(chdir(cwd), 0);
}

// The line syntax of all four files, read from a text held in memory: what
// each read of up to 298 characters gives.  Each setting is shown as
// "[section]key=value", with a '*' in front when a header came before it.
struct LineSyntaxCase {
  std::string text;
  std::vector<std::string> settings;
  int end;  // the result after the last setting
  // Limit on value length: kIniValueLimit unless a row sets another.
  int valueLimit = kIniValueLimit;
};

std::string readAllSettings(const std::string& text, int valueLimit, int* end) {
  qv::core::ConfigLines lines(text);
  // Starts empty and is updated by the reader on each header, so settings before any header show
  // as "[]".
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  std::vector<char> value(static_cast<std::size_t>(valueLimit));
  int changed = 0;
  std::string out;
  // Reads until the status is no longer kConfigDone. That last status, end of file or read error,
  // is left in *end.
  while ((*end = QVI_ReadConfigLine(&lines, section, key, value.data(), valueLimit, &changed)) ==
         kConfigDone) {
    out += std::string(out.empty() ? "" : "|") + (changed ? "*" : "") + "[" + section + "]" + key +
           "=" + value.data();
  }
  return out;
}

// The same through the reader that gives views into the text.
std::string readAllSettingViews(const std::string& text, int valueLimit, int* end) {
  qv::core::ConfigLines lines(text);
  // Section, key and value are views; each is turned into a std::string as soon as it is read.
  qv::core::ConfigSetting setting;
  std::string out;
  while ((*end = lines.next(&setting, valueLimit)) == kConfigDone) {
    out += std::string(out.empty() ? "" : "|") + (setting.sectionChanged ? "*" : "") + "[" +
           std::string(setting.section) + "]" + std::string(setting.key) + "=" +
           std::string(setting.value);
  }
  return out;
}

TEST(ConfigLineSyntax, EachReadGivesWhatTheRulesSay) {
  const std::string longName(100, 'S');
  // Key and value split at the first run of blanks, '=' and ','. "L,2" gives L=2, "M  =  , 3 4"
  // keeps the inner blank of "3 4", and "N" alone has an empty value. Only the first setting after
  // a header carries the '*'.
  const std::vector<LineSyntaxCase> cases = {
      {"[A]\nK = 1\nL,2\nM  =  , 3 4\nN\n",
       {"*[A]K=1", "[A]L=2", "[A]M=3 4", "[A]N="},
       kConfigEndOfFile},
      // Line ends, comments, blanks and non-printable characters.
      {"\r\n  # only a comment\r\n\t[B]\t\r\nK\t=\tv\x01w # note\r\nL=a#b\n",
       {"*[B]K=vw", "[B]L=a"},
       kConfigEndOfFile},
      // A NUL byte ends what its read gives; the next line reads on.
      {std::string("K=1\0ignored\nL=2", 15), {"[]K=1", "[]L=2"}, kConfigEndOfFile},
      // A line longer than 298 characters goes on as the next read.
      {"K=1" + std::string(295, ' ') + "L=2 3\nM=4\n",
       {"[]K=1", "[]L=2 3", "[]M=4"},
       kConfigEndOfFile},
      // Section names are cut to 79 characters; a header without a setting
      // after it only renames the section.
      {"[" + longName + "]\n[C]\nK=1\n[D]\n", {"*[C]K=1"}, kConfigEndOfFile},
      {"[" + longName + "]\nK=1\n", {"*[" + longName.substr(0, 79) + "]K=1"}, kConfigEndOfFile},
      // A value of the limit's length stops the reading.
      {"K=" + std::string(127, 'x') + "\nL=" + std::string(128, 'x') + "\nM=1\n",
       {"[]K=" + std::string(127, 'x')},
       kConfigReadError,
       kServicesValueLimit},
      {"", {}, kConfigEndOfFile},
  };
  // Both readers must give the same settings and the same final status for each row.
  for (const LineSyntaxCase& c : cases) {
    std::string expected;
    for (const std::string& setting : c.settings)
      expected += (expected.empty() ? "" : "|") + setting;
    int end = 0;
    EXPECT_EQ(readAllSettings(c.text, c.valueLimit, &end), expected) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    EXPECT_EQ(readAllSettingViews(c.text, c.valueLimit, &end), expected) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// The rules of one read, byte by byte as a line reader applies them.
std::string plainRead(const std::string& text, std::size_t* at) {
  // Each read takes at most 298 bytes and stops after the first '\n'. The cursor moves by what was
  // taken, so bytes after a NUL or '#' within the same read are skipped, not read again.
  const std::size_t window = std::min<std::size_t>(text.size() - *at, 298);
  std::string line = text.substr(*at, window);
  const std::size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end + 1);
  *at += line.size();
  // The NUL cut comes before the '#' cut, and non-printable bytes are dropped only after both:
  // "v\x01w # note" gives "vw".
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, line.find('#'));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string kept;
  for (const char c : line) {
    // Only printable ASCII is kept. Tabs are dropped here, and bytes from 0x80 up fail the range
    // whether char is signed or not.
    if (c >= 0x20 && c <= 0x7E) kept += c;
  }
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Blanks are trimmed at both ends, and an all-blank line reads as "", which plainSettings skips.
  return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string plainSettings(const std::string& text, int valueLimit, int* end) {
  std::string out, section;
  bool changed = false;
  std::size_t at = 0;
  *end = kConfigEndOfFile;
  while (at < text.size()) {
    const std::string line = plainRead(text, &at);
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A header's name is everything between its first and last characters, cut to 79. A header
      // only sets the name and the '*' for the next setting.
      section = line.size() >= 2 ? line.substr(1, std::min<std::size_t>(line.size() - 2, 79)) : "";
      changed = true;
      continue;
    }
    // The key ends at the first blank, tab, '=' or ','. The value starts after that whole run, or
    // at the line's end when nothing follows.
    const std::size_t keyLength = std::min(line.find_first_of(" \t=,"), line.size());
    const std::size_t valueStart =
        std::min(line.find_first_not_of(" \t=,", keyLength), line.size());
    // A value as long as the limit or longer ends the reading with kConfigReadError, and nothing
    // after it is read.
    if (line.size() - valueStart >= static_cast<std::size_t>(valueLimit)) {
      *end = kConfigReadError;
      break;
    }
    out += std::string(out.empty() ? "" : "|") + (changed ? "*" : "") + "[" + section + "]" +
           line.substr(0, std::min<std::size_t>(keyLength, 79)) + "=" + line.substr(valueStart);
    changed = false;
  }
  return out;
}

// Texts made of the bytes that matter to the rules, each character placed
// across the eight-byte words the reader scans, with lines long and short:
// both readers give what the rules give.
TEST(ConfigLineSyntax, ScannedReadsGiveWhatTheRulesGive) {
  // Sixteen bytes: 15 from the literal plus a NUL added separately, because a NUL inside the
  // literal would end the C string.
  const std::string alphabet = std::string("ab =,#[]\n\r\t\x01\x7f\x80\xff", 15) + '\0';
  // Fixed seed, so a failing round can be found again by its number.
  std::srand(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Every tenth round is up to 899 bytes long, more than one 298-byte read; the others stay
    // under 60.
    const int length = std::rand() % (round % 10 == 0 ? 900 : 60);
    for (int i = 0; i < length; ++i) {
      const int pick = std::rand() % 8;
      // Mostly letters and blanks, as files are; a run of one byte now and then.
      text += pick < 3 ? 'k' : pick < 5 ? ' ' : alphabet[std::rand() % alphabet.size()];
      // One time in fifty the last byte is repeated up to 299 more times, making long runs across
      // read and word boundaries.
      if (std::rand() % 50 == 0) text += std::string(std::rand() % 300, text.back());
    }
    int expectedEnd = 0, end = 0;
    const std::string expected = plainSettings(text, kServicesValueLimit, &expectedEnd);
    // ASSERT stops at the first round where a reader differs from the model, with the round number
    // streamed.
    ASSERT_EQ(readAllSettingViews(text, kServicesValueLimit, &end), expected) << round;
    ASSERT_EQ(end, expectedEnd) << round;
    ASSERT_EQ(readAllSettings(text, kServicesValueLimit, &end), expected) << round;
    ASSERT_EQ(end, expectedEnd) << round;
  }
}

}  // namespace
