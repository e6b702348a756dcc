// qv3icomb: folding a modification file into quorra.srv and info.pfl.  On
// small fixtures (renumbering with a META service among the base services,
// refusals, line ends) and on the shipped files, whose combination qv3info
// compiles and the library, started from it, reads as expected.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/tool_runner.h"

namespace {

using qv::test::readFile;
using qv::test::ToolRun;
using qv::test::writeFile;

// A modification file with all four section markers and nothing under them. The "missing section"
// refusal shows the tool needs every marker.
constexpr const char* kMarkersOnly =
    "EXISTING_SERVICE_SECTION\nPRIVATE_SERVICE_SECTION\nPRIVATE_ITEM_SECTION\n"
    "EXISTING_ITEM_SECTION\n";

// Services 1 and 3 are base services, 2 a META service with a section.
constexpr const char* kSmallServices =
    "# comment\n"
    "[SERVICE_TABLE]\n"
    "    NUMBER_OF_SERVICES_SUPPORTED = 3\n"
    "[0001]\n    NAME = FIRST\n    UID = 1.2.1\n    DESCRIPTION = First SOP Class UID\n"
    "    TYPE = BASE\n    COMMAND_1 = C_STORE_RQ\n\n"
    "[0002]\n    NAME = GROUPED\n    UID = 1.2.2\n    DESCRIPTION = Grouped\n    TYPE = META\n"
    "    SOP_CLASSES_INCLUDED = 2\n    SOP_CLASS_1 = 0001\n    SOP_CLASS_2 = 0003\n\n"
    "[0003]\n    NAME = THIRD\n    UID = 1.2.3\n    DESCRIPTION = Third\n    TYPE = BASE\n"
    "    COMMAND_1 = C_STORE_RQ\n\n"
    "[ITEM_TABLE]\n    NUMBER_OF_ITEMS_SUPPORTED = 3\n    ALPHA = 0001\n    BETA = 0002\n"
    "    GAMMA = 0003\n";
// Each section starts with a "[ number,NAME ]" header followed by lines that begin with a tag and
// a VR. Service 0002 (the META service) has a section. Items 0001 and 0002 have sections; item
// 0003 has none.
constexpr const char* kSmallInfo =
    "[ 0001,C_STORE_RQ ]\n0008,0016@UI@1@@@;\n"
    "[ 0002,C_STORE_RQ ]\n0008,0018@UI@1@@@;\n"
    "[ 0003,C_STORE_RQ ]\n0008,0020@DA@2@@@;\n0008,0060@CS@1@SR@E@SR;\n"
    "[ 0001,ITEM ]\n0008,0100@SH@1@@@;\n"
    "[ 0002,ITEM ]\n0008,0102@SH@1@@@;\n";

class Qv3icomb : public qv::test::ToolFixture {
 protected:
  // Runs the tool with five arguments: services, info and changes as inputs, then the services and
  // info outputs.
  ToolRun combine(const std::string& services, const std::string& info,
                  const std::string& changes) {
    writeFile(path("in.srv"), services);
    writeFile(path("in.pfl"), info);
    writeFile(path("changes.cfg"), changes);
    return qv::test::runTool(folder_, QV3ICOMB_PATH,
                             {"in.srv", "in.pfl", "changes.cfg", "out.srv", "out.pfl"});
  }
  // The section of info.pfl whose header names `number` and `name`.
  static std::string section(const std::string& info, int number, const std::string& name) {
    char header[64];
    std::snprintf(header, sizeof header, "[ %04d,%s ]\n", number, name.c_str());
    const auto begin = info.find(header);
    if (begin == std::string::npos) return "<none>";
    const auto body = begin + std::string(header).size();
    const auto end = info.find("[ ", body);
    return info.substr(body, end == std::string::npos ? std::string::npos : end - body);
  }
  // "NAME = number" of each service and item of a services file.
  static std::map<std::string, std::string> numbers(const std::string& services) {
    // Builds comparable keys: a service's NAME maps to its number, "number/SOP_CLASS_k" maps to
    // the member it names, and "item NAME" maps to the item's number. Text after '#' is dropped. A
    // service's number comes from the last "[0...]" header before [ITEM_TABLE]; for example,
    // "[0002]" gives "0002".
    std::map<std::string, std::string> out;
    std::istringstream lines(services);
    std::string line, number;
    bool items = false;
    while (std::getline(lines, line)) {
      line = line.substr(0, line.find('#'));
      if (line.find("[ITEM_TABLE]") != std::string::npos) items = true;
      if (!items && line.rfind("[0", 0) == 0) number = line.substr(1, 4);
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      // Spaces around both key and value are trimmed, so "    NAME = FIRST" gives NAME and FIRST.
      key.erase(0, key.find_first_not_of(' '));
      key.erase(key.find_last_not_of(' ') + 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of(' ') + 1);
      if (!items && key == "NAME") out[value] = number;
      if (!items && key.rfind("SOP_CLASS_", 0) == 0) out[number + "/" + key] = value;
      if (items && key != "NUMBER_OF_ITEMS_SUPPORTED") out["item " + key] = value;
    }
    return out;
  }
};

TEST_F(Qv3icomb, RenumbersThroughTheMapOfOldNumbers) {
  // Traced: base services FIRST (1) and THIRD (3) come first, so THIRD becomes 2. META service
  // GROUPED (2) becomes 3, and its members 0001 and 0003 are rewritten as 0001 and 0002. The added
  // 0008,0050 line goes between 0008,0020 and 0008,0060. New item DELTA takes 3 after ALPHA and
  // BETA, which have sections, and GAMMA, with none, moves to 4.
  const ToolRun run = combine(kSmallServices, kSmallInfo,
                              "EXISTING_SERVICE_SECTION\n[ THIRD, C_STORE_RQ ]\n"
                              "0008,0050@SH@2@@@;\n"
                              "PRIVATE_SERVICE_SECTION\nPRIVATE_ITEM_SECTION\n"
                              "[ DELTA, ITEM ]\n0010,0010@PN@2@@@;\n0010,0020@LO@2@@@;\n"
                              "0010,0030@DA@2@@@;\n"
                              "EXISTING_ITEM_SECTION\n[ BETA, ITEM ]\n0008,0104@LO@1@@@;\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string info = readFile(path("out.pfl"));
  const auto table = numbers(readFile(path("out.srv")));
  // THIRD becomes 2 and keeps its section, with the addition in place.
  EXPECT_EQ(table.at("THIRD"), "0002");
  EXPECT_EQ(section(info, 2, "C_STORE_RQ"),
            "0008,0020@DA@2@@@;\n0008,0050@SH@2@@@;\n0008,0060@CS@1@SR@E@SR;\n");
  // GROUPED moves behind the base services with its section, and names its
  // members by their new numbers.
  EXPECT_EQ(table.at("GROUPED"), "0003");
  EXPECT_EQ(section(info, 3, "C_STORE_RQ"), "0008,0018@UI@1@@@;\n");
  EXPECT_EQ(table.at("0003/SOP_CLASS_1"), "0001");
  EXPECT_EQ(table.at("0003/SOP_CLASS_2"), "0002");
  // The new item follows the last item with a section; GAMMA moves behind.
  EXPECT_EQ(table.at("item DELTA"), "0003");
  EXPECT_EQ(table.at("item GAMMA"), "0004");
  EXPECT_EQ(section(info, 3, "ITEM"),
            "0010,0010@PN@2@@@;\n0010,0020@LO@2@@@;\n0010,0030@DA@2@@@;\n");
  EXPECT_EQ(section(info, 2, "ITEM"), "0008,0102@SH@1@@@;\n0008,0104@LO@1@@@;\n");
}

TEST_F(Qv3icomb, CrlfWithoutAFinalLineEndReadsAsItsLfForm) {
  const std::string changes =
      "EXISTING_SERVICE_SECTION\n[ FIRST, C_STORE_RQ ]\n0008,0018@UI@1@@@;\n"
      "PRIVATE_SERVICE_SECTION\n[ PRIVATE_ONE, MESSAGE ]\nUID = 1.2.9,\nDESCRIPTION = Private\n"
      "TYPE = BASE\n[ PRIVATE_ONE, C_STORE_RQ ]\n0010,0010@PN@2@@@;\n"
      "PRIVATE_ITEM_SECTION\nEXISTING_ITEM_SECTION\n[ ALPHA, ITEM ]\n0008,0104@LO@1@@@;\n";
  ASSERT_EQ(combine(kSmallServices, kSmallInfo, changes).exitCode, 0);
  const std::string lfServices = readFile(path("out.srv")), lfInfo = readFile(path("out.pfl"));
  std::string crlf;
  for (char c : changes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Drops the final CR LF, so the last line has no line end.
  crlf.resize(crlf.size() - 2);  // no line end after the last line
  const ToolRun run = combine(kSmallServices, kSmallInfo, crlf);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(path("out.srv")), lfServices);
  EXPECT_EQ(readFile(path("out.pfl")), lfInfo);
  // Makes sure the comparison covers an added line, not just unchanged files.
  EXPECT_NE(lfInfo.find("0008,0104@LO@1@@@;"), std::string::npos);
}

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;  // empty: the five usual ones
  const char* changes;
  const char* message;
};

// Each row must fail with its message and the closing failure line. Both outputs of an earlier run
// must stay as they were.
TEST_F(Qv3icomb, Refusals) {
  const Refusal rows[] = {
      {"unknown service",
       {},
       "EXISTING_SERVICE_SECTION\n[ NOSUCH, C_STORE_RQ ]\n0008,0050@SH@2@@@;\n"
       "PRIVATE_SERVICE_SECTION\nPRIVATE_ITEM_SECTION\nEXISTING_ITEM_SECTION\n",
       "No message NOSUCH, C_STORE_RQ"},
      {"unknown item",
       {},
       "EXISTING_SERVICE_SECTION\nPRIVATE_SERVICE_SECTION\nPRIVATE_ITEM_SECTION\n"
       "EXISTING_ITEM_SECTION\n[ GAMMA, ITEM ]\n0008,0104@LO@1@@@;\n",
       "No item GAMMA"},
      {"duplicate tag",
       {},
       "EXISTING_SERVICE_SECTION\n[ THIRD, C_STORE_RQ ]\n0008,0060@CS@3@@@;\n"
       "PRIVATE_SERVICE_SECTION\nPRIVATE_ITEM_SECTION\nEXISTING_ITEM_SECTION\n",
       "already in"},
      {"private META",
       {},
       "EXISTING_SERVICE_SECTION\nPRIVATE_SERVICE_SECTION\n[ PM, MESSAGE ]\nUID = 1.2.8,\n"
       "DESCRIPTION = x\nTYPE = META\nPRIVATE_ITEM_SECTION\nEXISTING_ITEM_SECTION\n",
       "Private META services are not supported:  PM"},
      {"missing section",
       {},
       "EXISTING_SERVICE_SECTION\n",
       "Failed to read an input line from the input config file"},
      {"argument count", {"in.srv", "in.pfl"}, kMarkersOnly, "ERROR: Invalid Number of Parameters"},
      {"missing input",
       {"in.srv", "nothere.pfl", "changes.cfg", "a", "b"},
       kMarkersOnly,
       "ERROR: Unable to open the info.pfl file:  'nothere.pfl'"},
      {"output folder missing",
       {"in.srv", "in.pfl", "changes.cfg", "no/such/out.srv", "out.pfl"},
       kMarkersOnly,
       "ERROR: Unable to open specified service output file:  'no/such/out.srv'"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    // Outputs of an earlier run stay as they were, with no temporary files.
    writeFile(path("out.srv"), "earlier services");
    writeFile(path("out.pfl"), "earlier info");
    ToolRun run;
    // Rows with their own arguments write the same inputs but call the tool directly. This covers
    // wrong argument counts and unopenable files.
    if (row.arguments.empty()) {
      run = combine(kSmallServices, kSmallInfo, row.changes);
    } else {
      writeFile(path("in.srv"), kSmallServices);
      writeFile(path("in.pfl"), kSmallInfo);
      writeFile(path("changes.cfg"), row.changes);
      run = qv::test::runTool(folder_, QV3ICOMB_PATH, row.arguments);
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("qv3icomb FAILED."), std::string::npos) << run.output;
    EXPECT_EQ(readFile(path("out.srv")), "earlier services");
    EXPECT_EQ(readFile(path("out.pfl")), "earlier info");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    // Only the three inputs and the two earlier outputs may be in the folder after the run.
    EXPECT_EQ(names,
              (std::set<std::string>{"changes.cfg", "in.pfl", "in.srv", "out.pfl", "out.srv"}));
  }
}

// The shipped files: markers only change nothing; additions compile and the
// library started from the result opens exactly what was added.
class Qv3icombShipped : public Qv3icomb {
 protected:
  // Tag lists of every service message and item the library opens.
  static std::map<std::string, std::vector<uint32_t>> opened(
      const std::string& tarnIni, const std::map<std::string, std::string>& names) {
    // Keys match those of `numbers`, joined with the command in decimal; for example, 0x8001 gives
    // "/32769". Entries holding '/' (the SOP_CLASS entries) are skipped. Items are opened by their
    // name without the "item " prefix. Each service is tried with every command in the list, and
    // only messages that list at least one tag are kept.
    std::map<std::string, std::vector<uint32_t>> out;
    QV_Set_TarnINI(tarnIni.c_str());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(QV_Library_Initialization(nullptr, nullptr, nullptr), QV_NORMAL_COMPLETION);
    const uint16_t commands[] = {0x0001, 0x8001, 0x0010, 0x8010, 0x0020, 0x8020, 0x0021, 0x8021,
                                 0x0030, 0x8030, 0x0100, 0x8100, 0x0110, 0x8110, 0x0120, 0x8120,
                                 0x0130, 0x8130, 0x0140, 0x8140, 0x0150, 0x8150};
    auto tags = [](int id) {
      std::vector<uint32_t> list;
      uint32_t tag = 0;
      for (int s = QV_Get_First_Attribute(id, &tag, nullptr, nullptr); s == QV_NORMAL_COMPLETION;
           s = QV_Get_Next_Attribute(id, &tag, nullptr, nullptr)) {
        // Tags of group 0000 are left out, so only tags of group 0001 and above are compared.
        if (tag >= 0x00010000) list.push_back(tag);  // the command group aside
      }
      return list;
    };
    for (const auto& [name, number] : names) {
      if (name.find('/') != std::string::npos) continue;
      int id = -1;
      if (name.rfind("item ", 0) == 0) {
        if (QV_Open_Item(&id, name.substr(5).c_str()) == QV_NORMAL_COMPLETION) {
          out[name] = tags(id);
          QV_Free_Item(&id);
        }
        continue;
      }
      for (uint16_t command : commands) {
        if (QV_Open_Message(&id, name.c_str(), command) != QV_NORMAL_COMPLETION) continue;
        const std::vector<uint32_t> list = tags(id);
        if (!list.empty()) out[name + "/" + std::to_string(command)] = list;
        QV_Free_Message(&id);
      }
    }
    // Releasing the library and clearing the setting lets a later call start it again from another
    // tarn.ini.
    QV_Library_Release();
    QV_Set_TarnINI(nullptr);
    return out;
  }
  // A configuration folder: the shipped files but the two given.
  std::string configure(const std::string& services, const std::string& info) {
    // Copies the shipped configuration files except services and info. The given services become
    // quorra.srv, and the given info is compiled by qv3info in the same folder.
    for (const char* name : {"tarn.ini", "quorra.pro", "quorra.app", "qvbase3.dct"}) {
      writeFile(path(name), readFile(std::string(QV_DATA_FOLDER) + "/" + name));
    }
    writeFile(path("quorra.srv"), services);
    writeFile(path("compiled.pfl"), info);
    const ToolRun compiled = qv::test::runTool(folder_, QV3INFO_PATH, {"compiled.pfl"});
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    return path("tarn.ini");
  }
};

TEST_F(Qv3icombShipped, MarkersOnlyChangeNothing) {
  // The info output must match byte for byte. The services are compared through `numbers`, so only
  // names, numbers and members must agree.
  const std::string services = readFile(QV_SHIPPED_SRV), info = readFile(QV_SHIPPED_PFL);
  ToolRun run = combine(services, info, kMarkersOnly);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string newServices = readFile(path("out.srv"));
  EXPECT_EQ(readFile(path("out.pfl")), info);
  EXPECT_EQ(numbers(newServices), numbers(services));
  // Once more through the tool, nothing moves.
  run = combine(newServices, readFile(path("out.pfl")), kMarkersOnly);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(path("out.srv")), newServices);
  EXPECT_EQ(readFile(path("out.pfl")), info);
}

TEST_F(Qv3icombShipped, AdditionsReachTheLibrary) {
  const std::string services = readFile(QV_SHIPPED_SRV), info = readFile(QV_SHIPPED_PFL);
  const ToolRun run = combine(
      services, info,
      "EXISTING_SERVICE_SECTION\n[ STANDARD_CT, C_STORE_RQ ]\n0008,0024@DA@3@@@;\n"
      "PRIVATE_SERVICE_SECTION\n[ PRIVATE_TEST, MESSAGE ]\nUID = 1.2.826.0.1.3680043.10.543.77,\n"
      "DESCRIPTION = Private test service\nTYPE = BASE\n"
      "[ PRIVATE_TEST, C_STORE_RQ ]\n0010,0010@PN@2@@@;\n0010,0020@LO@2@@@;\n"
      "[ PRIVATE_TEST, C_STORE_RSP ]\n"
      "PRIVATE_ITEM_SECTION\n[ NEW_TEST_ITEM, ITEM ]\n0008,0100@SH@1@@@;\n0008,0102@SH@1@@@;\n"
      "0008,0104@LO@1@@@;\n"
      "EXISTING_ITEM_SECTION\n[ CODE_SEQUENCE_MACRO, ITEM ]\n0008,010C@UI@3@@@;\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string newServices = readFile(path("out.srv"));
  // `before` uses the shipped configuration. `after` adds the new names. `insert` leaves existing
  // keys untouched, but `opened` uses only the keys, so renumbering does not matter.
  auto names = numbers(services);
  auto before = opened(std::string(QV_DATA_FOLDER) + "/tarn.ini", names);
  const std::string tarnIni = configure(newServices, readFile(path("out.pfl")));
  for (const auto& entry : numbers(newServices)) names.insert(entry);
  auto after = opened(tarnIni, names);

  EXPECT_EQ(after.at("PRIVATE_TEST/1"), (std::vector<uint32_t>{0x00100010, 0x00100020}));
  EXPECT_EQ(after.count("PRIVATE_TEST/32769"), 0u);  // a message without lines
  EXPECT_EQ(after.at("item NEW_TEST_ITEM"),
            (std::vector<uint32_t>{0x00080100, 0x00080102, 0x00080104}));
  // Puts the added tag in sorted order, so the library's list is expected to ascend by tag.
  auto added = [](std::vector<uint32_t> list, uint32_t tag) {
    list.insert(std::upper_bound(list.begin(), list.end(), tag), tag);
    return list;
  };
  EXPECT_EQ(after.at("STANDARD_CT/1"), added(before.at("STANDARD_CT/1"), 0x00080024));
  EXPECT_EQ(after.at("item CODE_SEQUENCE_MACRO"),
            added(before.at("item CODE_SEQUENCE_MACRO"), 0x0008010C));
  // Everything else opens as before.
  for (const char* changed :
       {"STANDARD_CT/1", "item CODE_SEQUENCE_MACRO", "PRIVATE_TEST/1", "item NEW_TEST_ITEM"}) {
    before.erase(changed);
    after.erase(changed);
  }
  // Guards the comparison against both maps being nearly empty.
  EXPECT_GT(before.size(), 300u);
  EXPECT_TRUE(before == after);
}

}  // namespace
