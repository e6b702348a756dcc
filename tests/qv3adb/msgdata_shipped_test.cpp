// The shipped services file, read by the library at start-up from the
// build's data folder: every service the library names has its SOP class
// UID and its commands, every item name has its number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/services.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace {

// The library is initialized once for the whole suite, so every test reads the same loaded service
// and item tables; the working directory is saved first and restored at teardown.
class ShippedServicesFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory is saved before the chdir so that TearDownTestSuite can return to it; a failed
    // assertion here stops the suite setup.
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
    // TARN_INI is cleared so the initialization below, given only null arguments, does not depend
    // on whether the caller's environment sets it.
    unsetenv("TARN_INI");
    const int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
  }
  static void TearDownTestSuite() {
    // The library is released before returning to the saved directory.
    QV_Library_Release();
    ASSERT_EQ(chdir(cwd_), 0);
  }
  // The buffer is static because the suite hooks are static; a path longer than 4096 bytes makes
  // getcwd return null, and the assertion above then fails.
  static char cwd_[4096];
};

char ShippedServicesFile::cwd_[4096];

// Expected command masks are built from bit flags and compared whole against a service's
// commandMask, so one missing or extra bit fails the check.
constexpr uint32_t kStore = 0x1 | 0x2;
constexpr uint32_t kFind = 0x100 | 0x200 | 0x10;
constexpr uint32_t kMove = 0x400 | 0x800 | 0x10;
constexpr uint32_t kEcho = 0x1000 | 0x2000;

// Each UID must have more than 8 characters, hold only digits and dots, and be unique across
// services; looking it up must give back the same service name.
TEST_F(ShippedServicesFile, EveryServiceHasItsUidAndTheUidLeadsBack) {
  std::set<std::string> uids;
  for (const char* name : Services) {
    SCOPED_TRACE(name);
    char uid[65];
    ASSERT_EQ(QV_Get_UID_From_Quorra_Service(name, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
    EXPECT_GT(std::string(uid).size(), 8u);
    EXPECT_EQ(std::string(uid).find_first_not_of("0123456789."), std::string::npos);
    EXPECT_TRUE(uids.insert(uid).second) << "UID given twice: " << uid;
    char back[64];
    ASSERT_EQ(QV_Get_Quorra_Service(uid, back, sizeof(back)), QV_NORMAL_COMPLETION);
    EXPECT_STREQ(back, name);
    const SopObj* service = QVI_FindServiceByName(name);
    ASSERT_NE(service, nullptr);
    // A service found by name must be a base service with at least one command bit.
    EXPECT_EQ(service->type, kServiceBase);
    EXPECT_NE(service->commandMask, 0u);
  }
}

TEST_F(ShippedServicesFile, ServicesCarryTheUidsAndCommandsOfTheirClasses) {
  struct Expected {
    const char* name;
    const char* uid;
    uint32_t commandMask;
  };
  // The masks must match exactly, so a command added to or dropped from the file for one of these
  // services fails here.
  const Expected expected[] = {
      {"STANDARD_ECHO", "1.2.840.10008.1.1", kEcho},
      {"STANDARD_CT", "1.2.840.10008.5.1.4.1.1.2", kStore},
      {"ENHANCED_MR_IMAGE", "1.2.840.10008.5.1.4.1.1.4.1", kStore},
      {"STANDARD_US_RETIRED", "1.2.840.10008.5.1.4.1.1.6", kStore},
      {"PATIENT_ROOT_QR_FIND", "1.2.840.10008.5.1.4.1.2.1.1", kFind},
      {"STUDY_ROOT_QR_MOVE", "1.2.840.10008.5.1.4.1.2.2.2", kMove},
      {"MODALITY_WORKLIST_FIND", "1.2.840.10008.5.1.4.31", kFind},
      {"PERFORMED_PROCEDURE_STEP", "1.2.840.10008.3.1.2.3.3",
       0x400000 | 0x800000 | 0x40000 | 0x80000},
      {"STORAGE_COMMITMENT_PUSH", "1.2.840.10008.1.20.1", 0x100000 | 0x200000 | 0x4000 | 0x8000},
      {"BASIC_FILM_BOX", "1.2.840.10008.5.1.1.2",
       0x400000 | 0x800000 | 0x40000 | 0x80000 | 0x1000000 | 0x2000000 | 0x100000 | 0x200000},
      {"UPS_EVENT_SOP", "1.2.840.10008.5.1.4.34.6.4", 0x4000 | 0x8000},
      {"DICOMDIR", "1.2.840.10008.1.3.10", 0x1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const SopObj* service = QVI_FindServiceByName(e.name);
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(service->uid, e.uid);
    EXPECT_EQ(service->commandMask, e.commandMask);
  }
}

TEST_F(ShippedServicesFile, MetaServicesNameTheirMembers) {
  const SopObj* meta = QVI_FindServiceByUID("1.2.840.10008.5.1.1.9");
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta->name, "BASIC_GRAYSCALE_PRINT_MANAGEMENT");
  EXPECT_EQ(meta->type, kServiceMeta);
  // Because the member count is asserted as 4 and the set must hold 4 distinct names, a repeated
  // member makes the set comparison fail.
  ASSERT_EQ(meta->memberCount, 4);
  std::set<std::string> members;
  for (int i = 0; i < meta->memberCount; ++i) {
    const SopObj* member = QVI_FindServiceByNumber(meta->members[i]);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type, kServiceBase);
    members.insert(member->name);
  }
  EXPECT_EQ(members, (std::set<std::string>{"BASIC_FILM_SESSION", "BASIC_FILM_BOX",
                                            "BASIC_GRAYSCALE_IMAGE_BOX", "PRINTER"}));
}

TEST_F(ShippedServicesFile, EveryItemNameHasItsOwnNumber) {
  std::set<int> numbers;
  int count = 0;
  // Items ends with a null pointer; each name must be configured, have a number of 1 or more, and
  // share that number with no other name.
  for (const char* const* item = Items; *item != nullptr; ++item, ++count) {
    SCOPED_TRACE(*item);
    EXPECT_EQ(QVI_CheckItemConfigured(*item), 1);
    const int number = QVI_FindItemNumber(*item);
    EXPECT_GE(number, 1);
    EXPECT_TRUE(numbers.insert(number).second) << "number given twice: " << number;
  }
  EXPECT_EQ(count, 1057);
  // An unknown name gives -1.
  EXPECT_EQ(QVI_FindItemNumber("NO_SUCH_ITEM"), -1);
}

TEST_F(ShippedServicesFile, EveryServiceOpensWithEachOfItsCommands) {
  int opened = 0;
  for (const char* name : Services) {
    const SopObj* service = QVI_FindServiceByName(name);
    ASSERT_NE(service, nullptr) << name;
    // The loop walks every single bit from 1 up to 0x2000000 and opens one message for each bit
    // set in the service's mask, using the command that the bit maps to.
    for (uint32_t bit = 1; bit != 0 && bit <= 0x2000000; bit <<= 1) {
      if ((service->commandMask & bit) == 0) continue;
      const int command = QVI_CommandFromBit(bit);
      int id = -1;
      const int status = QV_Open_Message(&id, name, static_cast<uint16_t>(command));
      EXPECT_EQ(status, QV_NORMAL_COMPLETION) << name << " " << QVI_CommandName(command);
      if (status == QV_NORMAL_COMPLETION) ++opened;
      QV_Free_Message(&id);
    }
  }
  EXPECT_GT(opened, 249);
}

TEST_F(ShippedServicesFile, EveryItemWithASectionOpens) {
  int opened = 0, withoutSection = 0;
  for (const char* const* name = Items; *name != nullptr; ++name) {
    int id = -1;
    const int status = QV_Open_Item(&id, *name);
    if (status == QV_NORMAL_COMPLETION) {
      ++opened;
      QV_Free_Item(&id);
    } else {
      // Names the standard's tables give no content are numbered in the
      // services file without a section in the message information.
      EXPECT_EQ(status, QV_MESSAGE_INFO_FILE_ERROR) << *name;
      ++withoutSection;
    }
  }
  // Every item either opens or fails with the message information error, and the two counts
  // together cover all 1057 names.
  EXPECT_GE(opened, 671);
  EXPECT_EQ(opened + withoutSection, 1057);
}

// What the shipped services file lists, read from the file itself: each
// service with each of its commands, and each item of its item table.
struct ListedObject {
  std::string name;
  std::string command;  // empty for an item
  bool withoutSection;  // an item the file marks "no section"
};

// The parser reads the file directly, apart from the library's tables. Section headers set the
// current section, and a key gets its surrounding blanks trimmed. A value is cut at its first '#'
// and trimmed. For example, in a service section, "NAME = FOO" followed by "COMMAND_1 = BAR # x"
// yields {FOO, BAR, false}.
std::vector<ListedObject> listedObjects(const std::string& path) {
  std::ifstream in(path);
  std::vector<ListedObject> listed;
  std::string line, section, service;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '[') {
      section = line.substr(first + 1, line.find(']') - first - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(first, equals - first);
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(equals + 1);
    // The marker is looked for before the comment is cut off, since cutting it at the '#' removes
    // the marker.
    const bool noSection = value.find("# no section") != std::string::npos;
    value = value.substr(0, value.find('#'));
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // Every key in ITEM_TABLE except the item count becomes an item; NAME and COMMAND_ keys count
    // only outside SERVICE_TABLE.
    if (section == "ITEM_TABLE" && key != "NUMBER_OF_ITEMS_SUPPORTED") {
      listed.push_back({key, "", noSection});
    } else if (section != "SERVICE_TABLE" && key == "NAME") {
      service = value;
    } else if (section != "SERVICE_TABLE" && key.rfind("COMMAND_", 0) == 0) {
      listed.push_back({service, value, false});
    }
  }
  return listed;
}

// Every message and item the services file lists opens as an application
// opens it, bound to its template;
// the items the file says have no section are refused as missing from the
// message information.
TEST_F(ShippedServicesFile, EveryMessageAndItemTheFileListsOpens) {
  // Because the list comes from the file itself, a message or item that the file lists but the
  // library cannot open shows up here.
  const std::vector<ListedObject> listed = listedObjects(QV_TEST_DATA_DIR "/quorra.srv");
  std::vector<std::string> failures;
  int messages = 0, items = 0, withoutSection = 0;
  for (const ListedObject& object : listed) {
    int id = -1;
    if (!object.command.empty()) {
      // The command name from the file is turned into its bit and then into the command number
      // that the open call takes.
      const int command =
          QVI_CommandFromBit(static_cast<uint32_t>(QVI_CommandBit(object.command.c_str())));
      const int status = QV_Open_Message(&id, object.name.c_str(), static_cast<uint16_t>(command));
      if (status != QV_NORMAL_COMPLETION) {
        failures.push_back(object.name + " " + object.command + ": " + std::to_string(status));
      }
      ++messages;
      QV_Free_Message(&id);
      continue;
    }
    const int status = QV_Open_Item(&id, object.name.c_str());
    const int expected = object.withoutSection ? QV_MESSAGE_INFO_FILE_ERROR : QV_NORMAL_COMPLETION;
    if (status != expected) {
      failures.push_back(object.name + ": " + std::to_string(status));
    } else if (status == QV_NORMAL_COMPLETION && QVI_FindMsgObj(id)->templateBound != 1) {
      failures.push_back(object.name + ": not bound to its template");
    }
    ++items;
    withoutSection += object.withoutSection ? 1 : 0;
    if (status == QV_NORMAL_COMPLETION) QV_Free_Item(&id);
  }
  // Failures are collected rather than asserted one by one, so a single run reports how many
  // failed. gtest evaluates the streamed message only when the expectation fails, so front() is
  // never called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  EXPECT_GT(messages, 500);
  // The file's item table lists 1145 entries, of which more than 700 must open.
  EXPECT_EQ(items, 1145);
  EXPECT_GT(items - withoutSection, 700);
}

}  // namespace
