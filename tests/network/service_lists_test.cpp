// Service and syntax lists: loading from the applications file, the
// built-in lists, lists built at run time and their freeing, and loading
// from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/list.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/list_store.h"
#include "network/service_lists.h"
#include "network_fixture.h"

namespace {

using qv::test::LogCapture;

// Every test below except the stopped-library one uses the ShippedLibrary fixture; they call its
// useApplications and logged helpers and rely on the built-in lists being present.
class ServiceLists : public qv::test::ShippedLibrary {};

// Copies the list's first count syntaxes into a vector, so a whole list can be compared in one
// assertion and any extra SYNTAX_n lines beyond the count show up as a mismatch.
std::vector<TransferSyntax> syntaxesOf(const SyntaxListObj* list) {
  return {list->syntaxes, list->syntaxes + list->count};
}
// Gives the extended negotiation bytes as a vector; a dropped value, with a null pointer and
// length 0, yields an empty vector.
std::vector<uint8_t> bytesOf(const ServiceEntry& entry) {
  return {entry.extNegInfo, entry.extNegInfo + entry.extNegInfoLength};
}

// ---------------------------------------------------------------------------
// Applications-file sections, one row per rule.

struct SectionCase {
  // Used as the gtest instance name by the name generator and by PrintTo, so it must be a valid
  // identifier and unique within the suite.
  const char* name;
  const char* applications;  // the applications file
  const char* list;          // the service list asked for
  // Whether QVI_GetServiceNumbers is expected to return a list rather than nullptr.
  bool loads;
  // Runs only on a loaded list; rows that expect a refusal pass nullptr.
  std::function<void(const ServListObj&)> check;  // when it loads
  // Compared with the whole capture for equality, so an empty vector means nothing at all may be
  // logged.
  std::vector<const char*> messages;              // logged (errors and warnings), in order
};
// gtest calls this to print a parameter, so failure output shows the row's name rather than the
// raw bytes of the struct with its std::function.
void PrintTo(const SectionCase& c, std::ostream* os) {
  *os << c.name;
}

class ServiceListSections : public ServiceLists,
                            public ::testing::WithParamInterface<SectionCase> {};

// Each row installs its own applications file, asks for the list once and checks the result and
// the log, then asks again to check the caching.
TEST_P(ServiceListSections, LoadOrRefuse) {
  const SectionCase& c = GetParam();
  useApplications(c.applications);
  const ServListObj* list = QVI_GetServiceNumbers(c.list);
  ASSERT_EQ(list != nullptr, c.loads);
  if (list != nullptr && c.check) c.check(*list);
  // The messages come in this order, and nothing else is logged.
  std::vector<std::string> expected(c.messages.begin(), c.messages.end());
  // Exact vector equality, so both a missing and an extra message fail the row, and so does any
  // change in order.
  EXPECT_EQ(LogCapture::messages(), expected);
  // A list that loaded is kept; one that failed is looked for again.
  LogCapture::clear();
  // A loaded list must come back as the same pointer, and a refused one as nullptr again.
  EXPECT_EQ(QVI_GetServiceNumbers(c.list), list);
  if (list != nullptr) {
    // Only the cached case is checked for silence; a refused list is read from the file again, so
    // its messages may repeat.
    EXPECT_TRUE(LogCapture::messages().empty());
  }
}

// Shared check for the rows whose section should yield exactly one STANDARD_CT entry.
const auto kCtOnly = [](const ServListObj& list) {
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.entries[0].service->name, "STANDARD_CT");
};

// clang-format off
INSTANTIATE_TEST_SUITE_P(ApplicationsFile, ServiceListSections, ::testing::Values(
  SectionCase{"RoleBeforeItsServiceIsReset",
    "[L]\nSERVICES_SUPPORTED = 2\nROLE_1 = SCU\nSERVICE_1 = STANDARD_CT\n"
    "SERVICE_2 = STANDARD_MR\nROLE_2 = SCP\n", "L", true,
    [](const ServListObj& l) {
      ASSERT_EQ(l.count, 2);
      // ROLE_1 precedes SERVICE_1, and reading the service line sets both roles back to 255, the
      // value an entry has when no role applies.
      EXPECT_EQ(l.entries[0].scuRole, 255); EXPECT_EQ(l.entries[0].scpRole, 255);
      // ROLE_2 = SCP follows its service, so it gives scuRole 0 and scpRole 1.
      EXPECT_EQ(l.entries[1].scuRole, 0);   EXPECT_EQ(l.entries[1].scpRole, 1);
      // Without a syntax list line: the standard list.
      EXPECT_STREQ(l.entries[0].syntaxList->name, "SRW_SYNTAX_LIST");
      // The list has no STANDARD_ECHO entry, so the flag stays 0; compare the next row, where
      // STANDARD_ECHO sets it to 1.
      EXPECT_EQ(l.hasVerification, 0);
    }, {}},
  SectionCase{"RolesAndAnInvalidRole",
    "[L]\nSERVICES_SUPPORTED = 3\nSERVICE_1 = STANDARD_CT\nROLE_1 = BOTH\n"
    "SERVICE_2 = STANDARD_MR\nROLE_2 = scu\nSERVICE_3 = STANDARD_ECHO\nROLE_3 = SCU\n", "L", true,
    [](const ServListObj& l) {
      // BOTH sets both roles to 1, the lower-case "scu" is refused with one message and leaves
      // 255, and SCU gives 1 and 0.
      EXPECT_EQ(l.entries[0].scuRole, 1);   EXPECT_EQ(l.entries[0].scpRole, 1);
      EXPECT_EQ(l.entries[1].scuRole, 255); EXPECT_EQ(l.entries[1].scpRole, 255);
      EXPECT_EQ(l.entries[2].scuRole, 1);   EXPECT_EQ(l.entries[2].scpRole, 0);
      EXPECT_EQ(l.hasVerification, 1);
    },
    {"Found an invalid role definition:  'scu'. Role must be SCU, SCP, or BOTH."}},
  SectionCase{"WindowAbove65534IsHeld",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nMAX_OPERATIONS_INVOKED = 70000\n"
    "max_operations_performed = 3\n", "L", true,
    [](const ServListObj& l) {
      // 70000 is held to 65534, and the lower-case performed key is still read as 3.
      EXPECT_EQ(l.maxOpsInvoked, 65534); EXPECT_EQ(l.maxOpsPerformed, 3);
    }, {}},
  SectionCase{"NoWindowIsNotSent",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n", "L", true,
    [](const ServListObj& l) {
      // With neither window key, both fields keep 0xFFFF, which the loader treats as no window to
      // send.
      EXPECT_EQ(l.maxOpsInvoked, 0xFFFF); EXPECT_EQ(l.maxOpsPerformed, 0xFFFF);
    }, {}},
  SectionCase{"ExtendedNegotiationBytes",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nEXT_NEG_INFO_1 = 01  00 0xff\n"
    "SERVICE_CLASS_1 = 1.2.840.10008.4.2\nREL_GENERAL_1 = GENERAL_LIST\n", "L", true,
    [](const ServListObj& l) {
      // Tokens may be separated by several spaces and may carry a 0x prefix; "01 00 0xff" gives
      // the three bytes 1, 0 and 255.
      EXPECT_EQ(bytesOf(l.entries[0]), (std::vector<uint8_t>{0x01, 0x00, 0xFF}));
      EXPECT_STREQ(l.entries[0].serviceClassUID, "1.2.840.10008.4.2");
      EXPECT_STREQ(l.entries[0].relatedGeneralList, "GENERAL_LIST");
    }, {}},
  SectionCase{"ExtendedNegotiationAboveAByteIsDropped",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nEXT_NEG_INFO_1 = 01 100\n", "L", true,
    [](const ServListObj& l) {
      // One bad token drops the whole value: "100" read as hex is 256, above a byte, so the
      // pointer stays null and the length 0 rather than keeping the 01.
      EXPECT_EQ(l.entries[0].extNegInfo, nullptr); EXPECT_EQ(l.entries[0].extNegInfoLength, 0);
    }, {"Invalid extended negotiation, not using value: 01 100"}},
  // An unreadable token used to repeat the byte before it.
  SectionCase{"ExtendedNegotiationUnreadableIsDropped",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nEXT_NEG_INFO_1 = 01 zz 02\n", "L",
    true, [](const ServListObj& l) { EXPECT_EQ(l.entries[0].extNegInfoLength, 0); },
    {"Invalid extended negotiation, not using value: 01 zz 02"}},
  SectionCase{"ExtendedNegotiationWithCommasIsDropped",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nEXT_NEG_INFO_1 = 01,02\n", "L",
    true, [](const ServListObj& l) { EXPECT_EQ(l.entries[0].extNegInfoLength, 0); },
    {"Invalid extended negotiation, not using value: 01,02"}},
  SectionCase{"TooFewSyntaxes",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = THREE\n"
    "[THREE]\nSYNTAXES_SUPPORTED = 3\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN\n[NEXT]\nPORT_NUMBER = 104\n", "L", false, nullptr,
    {"Too few syntaxes listed for Syntax List [THREE]", "Syntax List was not loaded"}},
  SectionCase{"UnknownSyntax",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = S\n"
    "[S]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = NOT_A_SYNTAX\n", "L", false, nullptr,
    {"NOT_A_SYNTAX is an unknown Transfer Syntax", "Syntax List was not loaded"}},
  SectionCase{"SyntaxListWithoutItsCountFirst",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = S\n"
    "[S]\nCOUNT = 1\n", "L", false, nullptr,
    {"Syntax List \"S\" is not a syntax list", "Syntax List was not loaded"}},
  SectionCase{"SyntaxListOfCountZero",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = S\n"
    "[S]\nSYNTAXES_SUPPORTED = 0\n", "L", false, nullptr,
    {"Failed to access Syntax List S", "|   SYNTAXES_SUPPORTED must be > 1",
     "Syntax List was not loaded"}},
  SectionCase{"FirstKeyNotTheCount",
    "[L]\nSERVICE_1 = STANDARD_CT\nSERVICES_SUPPORTED = 1\n", "L", false, nullptr,
    {"Service List \"L\" is not a valid service list.  SERVICES_SUPPORTED must be first item in "
     "list"}},
  SectionCase{"CountZero", "[L]\nSERVICES_SUPPORTED = 0\nSERVICE_1 = STANDARD_CT\n", "L", false,
    nullptr, {"Trouble accessing L", "|   SERVICES_SUPPORTED must be greater than 1"}},
  // A count far beyond the section allocates nothing.
  SectionCase{"CountBeyondTheSection",
    "[L]\nSERVICES_SUPPORTED = 2000000000\nSERVICE_1 = STANDARD_CT\n", "L", false, nullptr,
    {"Trouble accessing L", "|   SERVICES_SUPPORTED is 2000000000, but fewer services are listed"}},
  SectionCase{"UnknownServiceFailsTheList",
    "[L]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_CT\nSERVICE_2 = NO_SUCH_SERVICE\n", "L",
    false, nullptr, {"NO_SUCH_SERVICE is an unknown service"}},
  SectionCase{"EntryWithoutService",
    "[L]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_CT\nROLE_1 = SCU\n", "L", false, nullptr,
    {"Service name for service number 2 missing"}},
  // Numbers outside 1..count used to write outside the entries.
  SectionCase{"NumbersOutOfRangeAreIgnored",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSERVICE_2 = STANDARD_MR\n"
    "SYNTAX_LIST_0 = SRW_SYNTAX_LIST\nROLE_7 = SCU\nEXT_NEG_INFO_2 = 01\nREL_GENERAL_-1 = X\n"
    "SERVICE_CLASS_99 = 1.2\nROLE_X = SCP\n", "L", true, kCtOnly,
    {"Found service STANDARD_MR assigned in list out of range",
     "Found syntax list SRW_SYNTAX_LIST assigned in list out of range",
     "Found role SCU assigned in list out of range",
     "Found extended negotiation 01 assigned in list out of range",
     "Found related general list X assigned in list out of range",
     "Found service class 1.2 assigned in list out of range",
     "Found role SCP assigned in list out of range"}},
  SectionCase{"OtherKeysArePassedOver",
    "[L]\nSERVICES_SUPPORTED = 1\nCOMMENT = anything\nSERVICE_1 = STANDARD_CT\n", "L", true,
    kCtOnly, {}},
  // The walk reads a value that looks like a key as a key.
  SectionCase{"ValueReadAsAKey",
    "[L]\nSERVICES_SUPPORTED = 1\nCOMMENT = SERVICE_1\nSERVICE_1 = STANDARD_CT\n", "L", false,
    nullptr, {"SERVICE_1 is an unknown service"}},
  SectionCase{"NoSection", "[OTHER]\nSERVICES_SUPPORTED = 1\n", "L", false, nullptr, {}},
  SectionCase{"NamesAreCaseSensitive",
    "[l]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n", "L", false, nullptr, {}},
  SectionCase{"SectionEndsAtTheNextSection",
    "[L]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n[M]\nSERVICE_1 = STANDARD_MR\n", "L",
    true, kCtOnly, {}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ServiceLists, SyntaxListNamedByTwoServiceListsLoadsOnce) {
  // The JPEG section counts two syntaxes but lists three, and both A and B name it, so it must be
  // read only once and then shared.
  useApplications(
      "[A]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = JPEG\n"
      "[B]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_MR\nSYNTAX_LIST_1 = JPEG\n"
      "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = SRW_SYNTAX_LIST\n"
      "[JPEG]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = JPEG_BASELINE\nSYNTAX_2 = "
      "EXPLICIT_LITTLE_ENDIAN\nSYNTAX_3 = RLE\n");
  const ServListObj* a = QVI_GetServiceNumbers("A");
  const ServListObj* b = QVI_GetServiceNumbers("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both entries hold the same pointer, so the second service list reused the syntax list the
  // first one loaded instead of building a copy.
  EXPECT_EQ(a->entries[0].syntaxList, b->entries[0].syntaxList);
  EXPECT_EQ(a->entries[0].syntaxList, QVI_GetSyntaxList("JPEG"));
  // Strings after the counted syntaxes are ignored.
  EXPECT_EQ(syntaxesOf(a->entries[0].syntaxList),
            (std::vector<TransferSyntax>{JPEG_BASELINE, EXPLICIT_LITTLE_ENDIAN}));
  // SRW_SYNTAX_LIST named in the file resolves to the built-in list rather than to a section.
  EXPECT_EQ(b->entries[1].syntaxList, QVI_GetSyntaxList("SRW_SYNTAX_LIST"));
  int jpegLists = 0;
  // The syntax list head semaphore is held while the nodes are walked, so no other loader can
  // change the chain during the count; the guard stays held until the test ends.
  qv::core::LockGuard guard(qv::core::S.syntaxListHeadSemaphore);
  for (CNode* node = qv::network::syntaxListsHead()->head; node != nullptr; node = node->next) {
    if (std::string(static_cast<SyntaxListObj*>(node->data)->name) == "JPEG") ++jpegLists;
  }
  // Exactly one node named JPEG, however many service lists asked for it.
  EXPECT_EQ(jpegLists, 1);
}

TEST_F(ServiceLists, BuiltInLists) {
  // Neither built-in list needs an applications file; both are already present at start.
  const SyntaxListObj* standard = QVI_GetSyntaxList("SRW_SYNTAX_LIST");
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(syntaxesOf(standard),
            (std::vector<TransferSyntax>{EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN,
                                         EXPLICIT_BIG_ENDIAN, IMPLICIT_BIG_ENDIAN}));
  const ServListObj* echo = QVI_GetServiceNumbers("RLN_ECHO_SERVICE_LIST");
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->count, 1);
  EXPECT_EQ(echo->hasVerification, 1);
  EXPECT_STREQ(echo->entries[0].service->name, "STANDARD_ECHO");
  EXPECT_EQ(echo->entries[0].syntaxList, standard);
  // The built-in entry has no role given, so both roles are 255.
  EXPECT_EQ(echo->entries[0].scuRole, 255);
  EXPECT_EQ(echo->entries[0].scpRole, 255);
  // A null list name returns nullptr and logs a message instead of failing.
  EXPECT_EQ(QVI_GetServiceNumbers(nullptr), nullptr);
  EXPECT_TRUE(logged("NULL AserviceListName parm!!"));
  EXPECT_EQ(QVI_GetSyntaxList(nullptr), nullptr);
  EXPECT_TRUE(logged("Invalid (NULL) Syntax List Name parameter."));
}

// Every BASE and META service of the shipped services file in one list.
TEST_F(ServiceLists, EveryShippedServiceLoads) {
  // QV_TEST_DATA_DIR is supplied by the build and points at the shipped data.
  std::ifstream services(std::string(QV_TEST_DATA_DIR) + "/quorra.srv");
  ASSERT_TRUE(services.good());
  std::vector<std::string> names;
  std::string line;
  bool inTable = false;
  // Accepts only "NAME = number" lines with an upper-case name; the numbers themselves are
  // ignored.
  const std::regex entry(R"(^\s*([A-Z0-9_]+)\s*=\s*\d+\s*$)");
  while (std::getline(services, line)) {
    // Any line starting with "[" begins a new section, so inTable is true only between
    // [SERVICE_TABLE] and the next header.
    if (line.rfind("[", 0) == 0) inTable = line == "[SERVICE_TABLE]";
    std::smatch match;
    if (inTable && std::regex_match(line, match, entry) &&
        match[1] != "NUMBER_OF_SERVICES_SUPPORTED") {
      names.push_back(match[1]);
    }
  }
  // The test expects the shipped table to hold 257 names; if that count changes, this test and the
  // 257 below change with it.
  ASSERT_EQ(names.size(), 257u);
  // Builds one section that lists every name in file order, each with ROLE BOTH, so one load goes
  // through every service definition.
  std::string text = "[ALL]\nSERVICES_SUPPORTED = " + std::to_string(names.size()) + "\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += "SERVICE_" + std::to_string(i + 1) + " = " + names[i] + "\nROLE_" +
            std::to_string(i + 1) + " = BOTH\n";
  }
  useApplications(text);
  const ServListObj* list = QVI_GetServiceNumbers("ALL");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 257);
  int meta = 0;
  for (int i = 0; i < list->count; ++i) {
    // Entry i must be the i-th name, so the loader keeps SERVICE_n order.
    EXPECT_EQ(list->entries[i].service->name, names[i]);
    EXPECT_EQ(list->entries[i].scuRole, 1);
    if (list->entries[i].service->type == kServiceMeta) ++meta;
  }
  // Eight of the shipped services are expected to have kServiceMeta type; the rest count as BASE.
  EXPECT_EQ(meta, 8);
  EXPECT_EQ(list->hasVerification, 1);
  // No service in the table may warn or fail to load.
  EXPECT_TRUE(LogCapture::messages().empty());
}

// ---------------------------------------------------------------------------
// Lists built at run time.

TEST_F(ServiceLists, NewSyntaxList) {
  // FILE_LIST exists only in the file at this point; it has not been loaded yet.
  useApplications("[FILE_LIST]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = RLE\n");
  // The terminating TransferSyntax(0) ends the array; it is not itself stored, so MINE holds two
  // syntaxes.
  const TransferSyntax two[] = {JPEG_BASELINE, EXPLICIT_LITTLE_ENDIAN, TransferSyntax(0)};
  ASSERT_EQ(QV_NewSyntaxList("MINE", two), QV_NORMAL_COMPLETION);
  EXPECT_EQ(syntaxesOf(QVI_GetSyntaxList("MINE")),
            (std::vector<TransferSyntax>{JPEG_BASELINE, EXPLICIT_LITTLE_ENDIAN}));

  // A name of the applications file: refused, and that list is now loaded.
  EXPECT_EQ(QV_NewSyntaxList("FILE_LIST", two), QV_DUPLICATE_NAME);
  EXPECT_TRUE(logged("Syntax List was not loaded"));
  // Emptying the applications file shows that FILE_LIST is now held in memory, with the file's
  // single RLE syntax rather than the two offered.
  useApplications("");
  ASSERT_NE(QVI_GetSyntaxList("FILE_LIST"), nullptr);
  EXPECT_EQ(syntaxesOf(QVI_GetSyntaxList("FILE_LIST")), (std::vector<TransferSyntax>{RLE}));

  struct Row {
    const char* name;
    std::vector<int> syntaxes;
    int status;
  };
  // Each row's syntaxes end with 0; the statuses cover an existing run-time name, the built-in
  // name, a repeated syntax, an empty list, values that are not known syntaxes, and names of 34
  // and 33 characters, the longer one refused.
  const Row rows[] = {
      {"MINE", {RLE, 0}, QV_DUPLICATE_NAME},
      {"SRW_SYNTAX_LIST", {RLE, 0}, QV_DUPLICATE_NAME},
      {"REPEATED", {RLE, JPEG_2000, RLE, 0}, QV_DUPLICATE_SYNTAX},
      {"EMPTY", {0}, QV_EMPTY_LIST},
      {"UNKNOWN", {RLE, 99, 0}, QV_SYSTEM_ERROR},
      {"ABOVE", {RLE, 146, 0}, QV_SYSTEM_ERROR},
      {"A_NAME_OF_THIRTY_FOUR_CHARACTERS__", {RLE, 0}, QV_INVALID_SYNTAX_NAME},
      {"A_NAME_OF_THIRTY_THREE_CHARACTERS", {RLE, 0}, QV_NORMAL_COMPLETION},
  };
  for (const Row& row : rows) {
    std::vector<TransferSyntax> syntaxes;
    // The rows keep raw ints so that values outside the enumeration can be passed as a
    // TransferSyntax.
    for (int value : row.syntaxes) syntaxes.push_back(static_cast<TransferSyntax>(value));
    EXPECT_EQ(QV_NewSyntaxList(row.name, syntaxes.data()), row.status) << row.name;
  }
  // A refused list is never entered, so a later lookup of its name finds nothing.
  EXPECT_EQ(QVI_GetSyntaxList("REPEATED"), nullptr);
  EXPECT_EQ(QV_NewSyntaxList(nullptr, two), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_NewSyntaxList("X", nullptr), QV_NULL_POINTER_PARAMETER);
}

// Each test of this fixture starts with syntax list MINE, service CT (STANDARD_CT by name, on
// MINE, SCU only, with three negotiation bytes) and service ECHO (by UID, no syntax list, roles
// 255).
class RunTimeLists : public ServiceLists {
 protected:
  void SetUp() override {
    ServiceLists::SetUp();
    const TransferSyntax mine[] = {JPEG_BASELINE, EXPLICIT_LITTLE_ENDIAN, TransferSyntax(0)};
    ASSERT_EQ(QV_NewSyntaxList("MINE", mine), QV_NORMAL_COMPLETION);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(QV_NewServiceWithExtInfoFromName("CT", "STANDARD_CT", "MINE", 1, 0, bytes, 3),
              QV_NORMAL_COMPLETION);
    // Passing nullptr for the syntax list makes the service use the standard list, as the proposed
    // list test shows.
    ASSERT_EQ(QV_NewServiceFromUID("ECHO", "1.2.840.10008.1.1", nullptr, 255, 255),
              QV_NORMAL_COMPLETION);
  }
};

TEST_F(RunTimeLists, ProposedListCopiesItsServices) {
  const char* names[] = {"CT", "ECHO", nullptr};
  ASSERT_EQ(QV_NewProposedServiceList("PROPOSED", names), QV_NORMAL_COMPLETION);
  const ServListObj* list = QVI_GetServiceNumbers("PROPOSED");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  // A list built by QV_NewProposedServiceList has no window, so both fields are 0xFFFF as for a
  // file section without window keys.
  EXPECT_EQ(list->maxOpsInvoked, 0xFFFF);
  EXPECT_EQ(list->maxOpsPerformed, 0xFFFF);
  EXPECT_EQ(list->hasVerification, 1);
  EXPECT_STREQ(list->entries[0].service->name, "STANDARD_CT");
  EXPECT_EQ(list->entries[0].syntaxList, QVI_GetSyntaxList("MINE"));
  EXPECT_EQ(list->entries[0].scuRole, 1);
  EXPECT_EQ(list->entries[0].scpRole, 0);
  EXPECT_EQ(bytesOf(list->entries[0]), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_STREQ(list->entries[1].service->name, "STANDARD_ECHO");
  EXPECT_EQ(list->entries[1].syntaxList, QVI_GetSyntaxList("SRW_SYNTAX_LIST"));
  EXPECT_EQ(list->entries[1].scuRole, 255);
  // The copy outlives its run-time service.
  EXPECT_EQ(QV_FreeService("CT"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_FreeService("CT"), QV_INVALID_SERVICE_NAME);
  EXPECT_EQ(bytesOf(list->entries[0]), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(RunTimeLists, Windows) {
  const char* names[] = {"CT", nullptr};
  struct Row {
    const char* list;
    int invoked, performed;
    uint16_t expectedInvoked, expectedPerformed;
  };
  // One and one give 0xFFFF as if no window were set, 0 is kept, and values above 65534 (70000 and
  // 65535) are held to 65534.
  const Row rows[] = {{"ONE_ONE", 1, 1, 0xFFFF, 0xFFFF},
                      {"UNLIMITED", 0, 5, 0, 5},
                      {"ONE_THREE", 1, 3, 1, 3},
                      {"LARGE", 70000, 65535, 65534, 65534}};
  for (const Row& row : rows) {
    ASSERT_EQ(QV_NewProposedServiceListAsync(row.list, names, row.invoked, row.performed),
              QV_NORMAL_COMPLETION);
    // Each row builds a separate list under its own name, so the rows do not affect each other.
    const ServListObj* list = QVI_GetServiceNumbers(row.list);
    EXPECT_EQ(list->maxOpsInvoked, row.expectedInvoked) << row.list;
    EXPECT_EQ(list->maxOpsPerformed, row.expectedPerformed) << row.list;
  }
}

TEST_F(RunTimeLists, Refusals) {
  useApplications("[IN_FILE]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n");
  const char* ct[] = {"CT", nullptr};
  const char* twice[] = {"CT", "ECHO", "CT", nullptr};
  const char* missing[] = {"CT", "NOT_MADE", nullptr};
  const char* none[] = {nullptr};
  const uint8_t bytes[] = {1};
  struct Row {
    const char* what;
    int status;
    int expected;
    const char* message;  // logged, or NULL
  };
  // Each status is computed while the array is initialised, so the calls run in the order listed
  // and before the checking loop; later messages are still in the log when each row is checked.
  const Row rows[] = {
      {"list in file", QV_NewProposedServiceList("IN_FILE", ct), QV_DUPLICATE_NAME, nullptr},
      {"built-in list", QV_NewProposedServiceList("RLN_ECHO_SERVICE_LIST", ct), QV_DUPLICATE_NAME,
       nullptr},
      {"service twice", QV_NewProposedServiceList("P1", twice), QV_DUPLICATE_NAME,
       "Duplicate Service"},
      {"missing service", QV_NewProposedServiceList("P2", missing), QV_MISSING_NAME,
       "Missing Service NOT_MADE"},
      {"no services", QV_NewProposedServiceList("P3", none), QV_SYSTEM_ERROR,
       "Bad service list name"},
      {"NULL names", QV_NewProposedServiceList("P4", nullptr), QV_NULL_POINTER_PARAMETER, nullptr},
      {"NULL list name", QV_NewProposedServiceList(nullptr, ct), QV_SYSTEM_ERROR,
       "NULL Name Specifid for Service"},
      {"empty list name", QV_NewProposedServiceList("", ct), QV_SYSTEM_ERROR,
       "Empty service list name"},
      {"service again", QV_NewServiceFromName("CT", "STANDARD_MR", nullptr, 1, 0),
       QV_DUPLICATE_NAME, nullptr},
      {"unknown SOP class name", QV_NewServiceFromName("S1", "NO_SUCH", nullptr, 1, 0),
       QV_INVALID_SOP_CLASS_UID, nullptr},
      {"unknown SOP class UID", QV_NewServiceFromUID("S2", "1.2.3", nullptr, 1, 0),
       QV_INVALID_SOP_CLASS_UID, nullptr},
      {"unknown syntax list", QV_NewServiceFromName("S3", "STANDARD_CT", "NO_LIST", 1, 0),
       QV_SYSTEM_ERROR, "Bad Syntax List Name"},
      {"NULL service name", QV_NewServiceFromName(nullptr, "STANDARD_CT", nullptr, 1, 0),
       QV_SYSTEM_ERROR, nullptr},
      {"NULL SOP class", QV_NewServiceFromUID("S4", nullptr, nullptr, 1, 0),
       QV_NULL_POINTER_PARAMETER, nullptr},
      {"NULL bytes",
       QV_NewServiceWithExtInfoFromName("S5", "STANDARD_CT", nullptr, 1, 0, nullptr, 4),
       QV_NULL_POINTER_PARAMETER, nullptr},
      {"negative length",
       QV_NewServiceWithExtInfoFromUID("S6", "1.2.840.10008.1.1", nullptr, 1, 0, bytes, -1),
       QV_VALUE_OUT_OF_RANGE, nullptr},
      {"role 2", QV_NewServiceFromName("S7", "STANDARD_CT", nullptr, 2, 0), QV_VALUE_OUT_OF_RANGE,
       nullptr},
  };
  // A row with a null message checks only its status.
  for (const Row& row : rows) {
    EXPECT_EQ(row.status, row.expected) << row.what;
    if (row.message != nullptr) {
      EXPECT_TRUE(logged(row.message)) << row.what;
    }
  }
  // None of the refused proposed lists was entered.
  for (const char* name : {"P1", "P2", "P3", "P4"}) EXPECT_EQ(QVI_GetServiceNumbers(name), nullptr);
  // A null byte pointer is accepted when the length is 0, and roles 0 and 1 are within range.
  EXPECT_EQ(QV_NewServiceWithExtInfoFromName("S8", "STANDARD_CT", nullptr, 0, 1, nullptr, 0),
            QV_NORMAL_COMPLETION);
}

// Loaded lists point to their syntax lists: freeing one in use is refused
// and the service list goes on working.
TEST_F(RunTimeLists, FreeingListsInUse) {
  // FILE_LIST names FILE_SYN, so loading the service list puts that syntax list in use.
  useApplications(
      "[FILE_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_MR\nSYNTAX_LIST_1 = FILE_SYN\n"
      "[FILE_SYN]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = RLE\n");
  const char* names[] = {"CT", nullptr};
  ASSERT_EQ(QV_NewProposedServiceList("PROPOSED", names), QV_NORMAL_COMPLETION);
  // CT is gone, but PROPOSED's copied entry still points at MINE, so MINE cannot be freed and
  // keeps working for that list.
  ASSERT_EQ(QV_FreeService("CT"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_FreeSyntaxList("MINE"), QV_SYNTAX_IN_USE);
  EXPECT_TRUE(logged("Syntax List In Use. Error 4126 (Syntax Name in use)"));
  const ServListObj* proposed = QVI_GetServiceNumbers("PROPOSED");
  EXPECT_EQ(syntaxesOf(proposed->entries[0].syntaxList),
            (std::vector<TransferSyntax>{JPEG_BASELINE, EXPLICIT_LITTLE_ENDIAN}));

  ASSERT_NE(QVI_GetServiceNumbers("FILE_LIST"), nullptr);
  EXPECT_EQ(QV_FreeSyntaxList("FILE_SYN"), QV_SYNTAX_IN_USE);
  // The standard list is in use by the built-in echo list at least, so it is refused as well.
  EXPECT_EQ(QV_FreeSyntaxList("SRW_SYNTAX_LIST"), QV_SYNTAX_IN_USE);
  // A run-time service holds its syntax list too.
  ASSERT_EQ(QV_NewServiceFromName("MR", "STANDARD_MR", "MINE", 1, 0), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_FreeServiceList("PROPOSED"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_FreeSyntaxList("MINE"), QV_SYNTAX_IN_USE);
  ASSERT_EQ(QV_FreeService("MR"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_FreeSyntaxList("MINE"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_GetSyntaxList("MINE"), nullptr);

  // The built-in echo list is refused with QV_SERVICE_IN_USE.
  EXPECT_EQ(QV_FreeServiceList("RLN_ECHO_SERVICE_LIST"), QV_SERVICE_IN_USE);
  // A list an association holds.
  ServListObj* held = QVI_AcquireServiceList("FILE_LIST");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(QV_FreeServiceList("FILE_LIST"), QV_SERVICE_IN_USE);
  QVI_ReleaseServiceList(held);
  EXPECT_EQ(QV_FreeServiceList("FILE_LIST"), QV_NORMAL_COMPLETION);
  // After a successful free the name is unknown, so a second free reports an invalid name.
  EXPECT_EQ(QV_FreeServiceList("FILE_LIST"), QV_INVALID_SERVICE_LIST_NAME);
  // Once nothing names it, a list read from the file can go (and comes back
  // on its next use).
  EXPECT_EQ(QV_FreeSyntaxList("FILE_SYN"), QV_NORMAL_COMPLETION);
  EXPECT_NE(QVI_GetServiceNumbers("FILE_LIST"), nullptr);

  EXPECT_EQ(QV_FreeSyntaxList("NEVER_MADE"), QV_INVALID_SYNTAX_NAME);
  EXPECT_TRUE(logged("Syntax List was not loaded. Error 4125 (Invalid Syntax Name Specified)"));
  // Null names give QV_SYSTEM_ERROR from all three free calls rather than a null pointer status.
  EXPECT_EQ(QV_FreeSyntaxList(nullptr), QV_SYSTEM_ERROR);
  EXPECT_EQ(QV_FreeServiceList(nullptr), QV_SYSTEM_ERROR);
  EXPECT_EQ(QV_FreeService(nullptr), QV_SYSTEM_ERROR);
}

TEST_F(ServiceLists, ListsGoWithAReset) {
  const TransferSyntax one[] = {RLE, TransferSyntax(0)};
  ASSERT_EQ(QV_NewSyntaxList("MINE", one), QV_NORMAL_COMPLETION);
  // The reset drops lists made at run time, so the same name can be created again afterwards.
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_NewSyntaxList("MINE", one), QV_NORMAL_COMPLETION);
}

// No fixture, so the library has not been started; the arguments are otherwise plausible so that
// only the started check can refuse them.
TEST(ServiceListsStopped, EveryExportWantsAStartedLibrary) {
  const TransferSyntax one[] = {RLE, TransferSyntax(0)};
  const char* names[] = {"A", nullptr};
  const uint8_t bytes[] = {1};
  // All ten calls run while the initializer list is built, before the loop checks any status.
  for (int status :
       {QV_NewSyntaxList("A", one), QV_NewServiceFromName("A", "B", nullptr, 1, 0),
        QV_NewServiceFromUID("A", "1.2", nullptr, 1, 0),
        QV_NewServiceWithExtInfoFromName("A", "B", nullptr, 1, 0, bytes, 1),
        QV_NewServiceWithExtInfoFromUID("A", "1.2", nullptr, 1, 0, bytes, 1),
        QV_NewProposedServiceList("A", names), QV_NewProposedServiceListAsync("A", names, 2, 2),
        QV_FreeServiceList("A"), QV_FreeService("A"), QV_FreeSyntaxList("A")}) {
    EXPECT_EQ(status, QV_LIBRARY_NOT_INITIALIZED);
  }
}

// ---------------------------------------------------------------------------
// Several threads at once: each list loads once, every thread gets it.

TEST_F(ServiceLists, ThreadsLoadEachListOnce) {
  // Four service lists, each with its own one-syntax list plus a shared SHARED list, so loaders in
  // different threads meet on both kinds.
  std::string text;
  const std::vector<std::string> lists = {"L1", "L2", "L3", "L4"};
  for (const std::string& name : lists) {
    text += "[" + name +
            "]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = " + "SYN_" + name +
            "\nSERVICE_2 = STANDARD_MR\nSYNTAX_LIST_2 = SHARED\n";
    text += "[SYN_" + name + "]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = RLE\n";
  }
  text += "[SHARED]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = JPEG_2000\nSYNTAX_2 = RLE\n";
  useApplications(text);
  constexpr int kThreads = 8;
  // Sized before any thread starts and each thread writes only its own seen[t], so this vector
  // needs no lock.
  std::vector<std::vector<const ServListObj*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // (t + round) % 4 rotates through the lists, so each thread asks for every list and
        // different threads start on different lists.
        const std::string& name = lists[(t + round) % lists.size()];
        const ServListObj* list = QVI_GetServiceNumbers(name.c_str());
        seen[t].push_back(list);
        // An acquire followed at once by a release, so every use count must come back to zero.
        ServListObj* held = QVI_AcquireServiceList(name.c_str());
        QVI_ReleaseServiceList(held);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<const ServListObj*> distinct;
  for (const auto& perThread : seen) {
    for (const ServListObj* list : perThread) {
      ASSERT_NE(list, nullptr);
      if (std::find(distinct.begin(), distinct.end(), list) == distinct.end()) {
        distinct.push_back(list);
      }
    }
  }
  // Four distinct pointers among all 400 answers mean each list was built once, whatever thread
  // asked for it first.
  EXPECT_EQ(distinct.size(), lists.size());
  qv::core::LockGuard guard(qv::core::S.serviceListHeadSemaphore);
  // Four loaded lists plus the built-in echo list; the syntax lists are the four SYN_ lists,
  // SHARED and the standard list.
  EXPECT_EQ(qv::network::serviceListsHead()->count, 5);  // and the verification list
  EXPECT_EQ(qv::network::syntaxListsHead()->count, 6);   // and the standard list
  // Every acquire was paired with a release, so no list may be left marked in use.
  for (const ServListObj* list : distinct) EXPECT_EQ(list->sessionUseCount, 0);
  // The second entry of whichever list was seen first points at the single SHARED list.
  EXPECT_EQ(distinct[0]->entries[1].syntaxList, QVI_GetSyntaxList("SHARED"));
}

}  // namespace
