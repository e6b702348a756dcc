// The validation engine on objects built against a small message
// information of its own: each case builds an object, validates it and
// compares the whole list of records (tag, value number, status, depth) with
// what is expected, in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "dictionary/template_fixture.h"
#include "dictionary/templates.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "validation_fixture.h"

namespace {

// The command number passed with both services to QV_Set_Service_Command, QVI_GetMessageTemplate
// and QV_Open_Message; the same number heads the first request section of kSource.
constexpr uint16_t kStore = 0x0001;

// The services STANDARD_CT and STANDARD_NM share one data set; REF_SOP and
// OTHER_ITEM are items.
constexpr char kDataSet[] =
    R"(0008,0008@CS@1@@E@(ORIGINAL,DERIVED)(PRIMARY,SECONDARY)(AXIAL,LOCALIZER)(X,Y);
0008,0016@UI@1@@@;
0008,0060@CS@1@@E@CT,MR,MG;
0008,1140@SQ@3@@E@REF_SOP;
0010,0010@PN@2@@@;
0010,0020@LO@1@@@;
0010,0040@CS@2@@D@M,F,O;
0018,0088@DS@3@@@;
0018,1020@LO@3@@@;
0018,1164@DS@3@@@;
0018,6020@SL@3@@E@32,7;
0020,0032@DS@2@@@;
0028,0002@US@1@@E@1,8192;
0028,1050@DS@1C(A00080060_IS_MG)@@@;
0028,1051@DS@1C(A00080060_IS_SM)@@@;
0028,1052@DS@1C(NoSuchCondition)@@@;
0028,1053@DS@1C(NoFunction)@@@;
0042,0011@OB@3@@@;
)";

// The message information source compiled once for the whole suite. Services 0001 and 0002
// (STANDARD_CT and STANDARD_NM in SetUp) get the same request data set and empty responses. Item
// 0001 (REF_SOP) needs both Referenced SOP Class and Instance UID as Type 1. Item 0002
// (OTHER_ITEM) only allows Referenced SOP Class UID as Type 3. The item numbers must match the
// ones SetUp gives the item names.
const std::string kSource = std::string("[ 0001, C_STORE_RQ ]\n") + kDataSet +
                            "[ 0001, C_STORE_RSP ]\n[ 0002, C_STORE_RQ ]\n" + kDataSet +
                            "[ 0002, C_STORE_RSP ]\n[ 0001, ITEM ]\n0008,1150@UI@1@@@;\n"
                            "0008,1155@UI@1@@@;\n[ 0002, ITEM ]\n0008,1150@UI@3@@@;\n";

// The four fields of a ValErrObj that the cases compare. The defaulted == compares all four, so an
// expected list must match every record in count and order.
struct Record {
  uint32_t tag;
  int valueNumber;
  int status;
  int depth;
  bool operator==(const Record&) const = default;
};
// Prints records in gtest failures with the tag split into group and element in hex, without zero
// padding: 0x00100020 prints as "(10,20) v0 ...", followed by the decimal status and depth.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << std::hex << "(" << (r.tag >> 16) << "," << (r.tag & 0xFFFF) << ")" << std::dec
            << " v" << r.valueNumber << " " << r.status << " d" << r.depth;
}
using Records = std::vector<Record>;

// True when any captured log message contains `text` as a substring.
bool logged(const std::string& text) {
  for (const std::string& message : qv::test::LogCapture::messages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}
// Joins the captured messages one per line, for the failure output of the log checks.
std::string logText() {
  std::string text;
  for (const std::string& message : qv::test::LogCapture::messages()) text += message + "\n";
  return text;
}

// Each test gets a fresh configuration and library initialization against the compiled message
// information, and releases the library afterwards.
class Engine : public ::testing::Test {
 protected:
  // Compiled on first use into a temporary folder that the function's static keeps alive for the
  // process. An empty path means compilation failed, which SetUp reports.
  static const std::string& infoFile() {
    static qv::test::TempFolder folder;
    static const std::string path = qv::test::compileInfoSource(folder.path(), kSource);
    return path;
  }

  // The default tables are cleared so that only the two services of kSource exist. Both get the
  // same mask 0x1 | 0x2.
  void SetUp() override {
    ASSERT_FALSE(infoFile().empty()) << "qv3info failed";
    config_ = std::make_unique<qv::test::CompiledConfig>();
    qv::test::CompiledConfig& c = *config_;
    c.serviceNames.clear();
    c.serviceUids.clear();
    c.masks.clear();
    c.numbers.clear();
    c.types.clear();
    c.memberCounts.clear();
    c.members.clear();
    c.addService(1, "STANDARD_CT", "1.2.840.10008.5.1.4.1.1.2", 0x1 | 0x2);
    c.addService(2, "STANDARD_NM", "1.2.840.10008.5.1.4.1.1.20", 0x1 | 0x2);
    // Item names and numbers are kept in parallel: REF_SOP is item 1 and OTHER_ITEM is item 2,
    // matching the ITEM sections of kSource.
    for (const auto& [name, number] : {std::pair{"REF_SOP", 1}, std::pair{"OTHER_ITEM", 2}}) {
      c.narrow.emplace_back(name);
      c.itemNames.push_back(c.narrow.back().data());
      c.itemNumbers.push_back(number);
    }
    // Called after the tables are filled and before the message information file is set.
    c.refresh();
    c.setString(static_cast<int>(qv::core::StringSetting::MSG_INFO_FILE), infoFile().c_str());
    // Must be set before initialization, whose callback reads the configuration through current().
    current() = &c;
    // The callback is a captureless lambda, so it cannot capture `c`. It reaches this test's
    // record through the static pointer instead.
    const int status = QV_Library_Initialization(
        [] { return static_cast<void*>(&current()->record); }, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
  }
  // Releasing the library in every test lets the next SetUp initialize again with its own
  // configuration.
  void TearDown() override { QV_Library_Release(); }

  // The configuration that the initialization callback hands to the library. It points at config_
  // of the test running now.
  static qv::test::CompiledConfig*& current() {
    static qv::test::CompiledConfig* config = nullptr;
    return config;
  }

  // An empty message of a service, with the attributes every case needs
  // (Type 1 and 2 attributes filled) unless `bare`.
  static int message(const char* service = "STANDARD_CT", bool bare = false) {
    // Stays -1 if opening fails; the EXPECTs below then record the failure instead of aborting the
    // test.
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Service_Command(id, service, kStore), QV_NORMAL_COMPLETION);
    // The filled object sets every Type 1 and Type 2 attribute of kDataSet. The 1C attributes stay
    // absent because their conditions (Modality MG or SM) do not hold for CT.
    if (!bare) {
      qv::test::setValues(id, 0x00080008, "ORIGINAL\\PRIMARY");
      // The SOP class of the service: another one is a record of its own.
      char sopClass[65] = "";
      // 65 bytes hold a 64-character UID and its terminator. Using the service's own UID keeps SOP
      // Class UID from drawing a record.
      EXPECT_EQ(QV_Get_UID_From_Quorra_Service(service, sopClass, sizeof sopClass),
                QV_NORMAL_COMPLETION);
      qv::test::setValues(id, 0x00080016, sopClass);
      qv::test::setValues(id, 0x00080060, "CT");
      qv::test::setValues(id, 0x00100010, "Doe^John");
      qv::test::setValues(id, 0x00100020, "12345");
      qv::test::setValues(id, 0x00100040, "M");
      qv::test::setValues(id, 0x00200032, "1\\2\\3");
      qv::test::setValues(id, 0x00280002, "1");
    }
    return id;
  }

  // Validates and reads every record back.
  static Records validate(int id, int level = 3, int* result = nullptr) {
    // The first record comes back from QV_Validate_Message. Each later one is fetched with
    // QV_Get_Next_Validate_Error, and the walk stops on any status other than normal completion,
    // such as QV_END_OF_LIST.
    ValErrObj* first = nullptr;
    const int status = QV_Validate_Message(id, &first, level);
    // Lets a case check the overall status (validates, does not validate) alongside the records.
    if (result != nullptr) *result = status;
    Records records;
    for (ValErrObj* e = first; e != nullptr;) {
      records.push_back({e->tag, e->valueNumber, e->status, e->depth});
      if (QV_Get_Next_Validate_Error(id, &e) != QV_NORMAL_COMPLETION) break;
    }
    return records;
  }

  // Owns the configuration that current() points at; it lives until the fixture is destroyed.
  std::unique_ptr<qv::test::CompiledConfig> config_;
};

TEST_F(Engine, AFilledObjectValidates) {
  const int id = message();
  int status = 0;
  EXPECT_EQ(validate(id, 3, &status), Records{});
  EXPECT_EQ(status, QV_MESSAGE_VALIDATES);
  // QV_Free_Message takes the id by pointer, so a copy is passed and `id` can stay const.
  int copy = id;
  QV_Free_Message(&copy);
}

// One change to the filled object per case, and the records it gives.
struct EngineCase {
  const char* name;
  std::function<void(int)> change;
  Records expected;
  // Cases that change nothing but the service set this to STANDARD_NM. The fill is the same for
  // both services.
  const char* service = "STANDARD_CT";
  // Names each parameter by its case name in gtest output instead of dumping bytes.
  friend void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }
};

// Gives the attribute one zero-length value. This differs from QV_Set_Value_To_Empty: for a Type 1
// attribute it draws QV_VALUE_MAY_NOT_BE_NULL, not QV_REQUIRED_VALUE_MISSING.
void setNull(int id, uint32_t tag) {
  ASSERT_EQ(QV_Set_Value_To_NULL(id, tag), QV_NORMAL_COMPLETION);
}
// Adds the attribute present but without values.
void addEmpty(int id, uint32_t tag) {
  ASSERT_EQ(QV_Add_Standard_Attribute(id, tag), QV_NORMAL_COMPLETION);
}
// Builds `count` values of "1" joined by backslashes: a count of 3 gives "1\1\1", and a count of 1
// gives a single "1".
void setMany(int id, uint32_t tag, int count) {
  std::string values = "1";
  for (int i = 1; i < count; ++i) values += "\\1";
  qv::test::setValues(id, tag, values);
}

// Each case starts from the filled object of message(service), applies `change`, and validates at
// level 3. An empty expected list means the object must validate.
const EngineCase kCases[] = {
    {"Type1Missing",
     [](int id) { QV_Delete_Attribute(id, 0x00100020); },
     {{0x00100020, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 0}}},
    {"Type1WithoutValue",
     [](int id) { QV_Set_Value_To_Empty(id, 0x00100020); },
     {{0x00100020, 0, QV_REQUIRED_VALUE_MISSING, 0}}},
    {"Type1ZeroLengthValue",
     [](int id) { setNull(id, 0x00100020); },
     {{0x00100020, 0, QV_VALUE_MAY_NOT_BE_NULL, 0}}},
    {"Type2Missing",
     [](int id) { QV_Delete_Attribute(id, 0x00100010); },
     {{0x00100010, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 0}}},
    // A single zero-length value of a Type 2 attribute is no value too few.
    {"Type2ZeroLengthValueBelowMultiplicity", [](int id) { setNull(id, 0x00200032); }, {}},
    {"Type2TwoValuesOfThree",
     [](int id) { qv::test::setValues(id, 0x00200032, "1\\2"); },
     {{0x00200032, 0, QV_TOO_FEW_VALUES, 0}}},
    {"TooManyValues",
     [](int id) { setMany(id, 0x00180088, 2); },
     {{0x00180088, 0, QV_TOO_MANY_VALUES, 0}}},
    {"UnboundedMultiplicityNeverTooMany", [](int id) { setMany(id, 0x00181020, 300); }, {}},
    {"EnumeratedValue",
     [](int id) { qv::test::setValues(id, 0x00080060, "XX"); },
     {{0x00080060, 1, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0}}},
    {"TwoModalities",
     [](int id) { qv::test::setValues(id, 0x00080060, "CT\\MR"); },
     {{0x00080060, 0, QV_TOO_MANY_VALUES, 0}}},
    {"DefinedTerm",
     [](int id) { qv::test::setValues(id, 0x00100040, "X"); },
     {{0x00100040, 1, QV_NOT_ONE_OF_DEFINED_TERMS, 0}}},
    {"ValueCheckOfTheVR",
     [](int id) { qv::test::setValues(id, 0x00180088, "1.5.5"); },
     {{0x00180088, 1, QV_INVALID_VALUE_FOR_VR, 0}}},
    // Spaces around a text value do not count; case does.
    {"ImageTypeTrailingSpace",
     [](int id) { qv::test::setValues(id, 0x00080008, "ORIGINAL \\PRIMARY"); },
     {}},
    {"ImageTypeLeadingSpace",
     [](int id) { qv::test::setValues(id, 0x00080008, " ORIGINAL\\PRIMARY"); },
     {}},
    {"ImageTypeLowerCase",
     [](int id) { qv::test::setValues(id, 0x00080008, "original\\PRIMARY"); },
     {{0x00080008, 1, QV_INVALID_CHARS_IN_VALUE, 0},
      {0x00080008, 1, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0}}},
    // Value 4 of Image Type is reported in nuclear medicine images only, a
    // fifth in none.
    {"ImageTypeValue4",
     [](int id) { qv::test::setValues(id, 0x00080008, "ORIGINAL\\PRIMARY\\AXIAL\\Z"); },
     {}},
    {"ImageTypeValue4InNuclearMedicine",
     [](int id) { qv::test::setValues(id, 0x00080008, "ORIGINAL\\PRIMARY\\AXIAL\\Z"); },
     {{0x00080008, 4, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0}},
     "STANDARD_NM"},
    {"ImageTypeValue5InNuclearMedicine",
     [](int id) { qv::test::setValues(id, 0x00080008, "ORIGINAL\\PRIMARY\\AXIAL\\X\\Z"); },
     {},
     "STANDARD_NM"},
    // Binary values are compared byte for byte: 8192 is 00 20, 32 is
    // 20 00 00 00.
    {"UnsignedShortWithSpaceByte", [](int id) { qv::test::setValues(id, 0x00280002, "8192"); }, {}},
    {"SignedLongWithSpaceByte", [](int id) { qv::test::setValues(id, 0x00186020, "32"); }, {}},
    {"SignedLongNotEnumerated",
     [](int id) { qv::test::setValues(id, 0x00186020, "33"); },
     {{0x00186020, 1, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0}}},
    // Present-otherwise: present without values is required without asking
    // the condition (Modality is CT); absent asks it.
    {"PresentOtherwiseWithoutValue",
     [](int id) { addEmpty(id, 0x00281050); },
     {{0x00281050, 0, QV_REQUIRED_VALUE_MISSING, 0}}},
    {"ConditionHoldsForAbsentAttribute",
     [](int id) { qv::test::setValues(id, 0x00080060, "MG"); },
     {{0x00281050, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 0}}},
    {"ConditionDoesNotHoldForValue",
     [](int id) { qv::test::setValues(id, 0x00281051, "1"); },
     {{0x00281051, 0, QV_VALUE_NOT_ALLOWED, 0}}},
    {"ConditionCannotBeTold",
     [](int id) { qv::test::setValues(id, 0x00281052, "1"); },
     {{0x00281052, 0, QV_UNABLE_TO_CHECK_CONDITION, 0}}},
    // A template attribute whose condition has no function at all.
    {"NoConditionFunction",
     [](int id) {
       // Reaches into the loaded template of STANDARD_CT and clears the condition function of
       // (0028,1053). Validation then records both the missing function and the unchecked
       // condition for its value.
       MsgTemplate* found = nullptr;
       ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", kStore, &found), QV_NORMAL_COMPLETION);
       for (TagObj* node = found->attributes; node != nullptr; node = node->next) {
         if (node->tag == 0x00281053) node->valTag->condition->function = nullptr;
       }
       qv::test::setValues(id, 0x00281053, "1");
     },
     {{0x00281053, 0, QV_NO_CONDITION_FUNCTION, 0},
      {0x00281053, 0, QV_UNABLE_TO_CHECK_CONDITION, 0}}},
    // UN: a private attribute passes; a standard one the template lacks is
    // not of the service and has an invalid VR.
    {"PrivateUN",
     [](int id) {
       // A private tag with VR UN and a two-byte value, expected to draw nothing.
       ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091010, UN), QV_NORMAL_COMPLETION);
       ASSERT_EQ(QV_Set_Value_From_Buffer(id, 0x00091010, "ab", 2), QV_NORMAL_COMPLETION);
     },
     {}},
    {"StandardUN",
     [](int id) {
       // The attribute is made directly in the value store with VR UN, because the standard tag
       // (0010,1010) is not in the template.
       MsgObj* object = QVI_FindMsgObj(id);
       TagObj* node = nullptr;
       ASSERT_EQ(QVI_newTag(object, 0x00101010, UN, 1, 1, &node), QV_NORMAL_COMPLETION);
       ASSERT_EQ(QVI_AppendValue(object, node, "ab", 2, 0, 100, 0, nullptr), QV_NORMAL_COMPLETION);
     },
     {{0x00101010, 0, QV_NON_SERVICE_ATTRIBUTE, 0}, {0x00101010, 0, QV_INVALID_VR_CODE, 0}}},
    // An OB attribute with more values than its multiplicity allows.
    {"OtherByteNeverTooMany",
     [](int id) {
       // The OB attribute of the template gets two appended values, with the count forced to 2;
       // its multiplicity check is expected to stay silent.
       MsgObj* object = QVI_FindMsgObj(id);
       TagObj* node = nullptr;
       ASSERT_EQ(QVI_FindOrCreateAttribute(object, 0x00420011, nullptr, &node),
                 QV_NORMAL_COMPLETION);
       for (int i = 0; i < 2; ++i) {
         ASSERT_EQ(QVI_AppendValue(object, node, "ab", 2, 0, 100, 0, nullptr),
                   QV_NORMAL_COMPLETION);
       }
       node->count = 2;  // two values where one is allowed
     },
     {}},
    // A sequence item of another type: 4070 at its position, then its own
    // records at depth 1, before the records of later attributes.
    {"ItemOfAnotherType",
     [](int id) {
       // An item explicitly named OTHER_ITEM goes into Referenced Image Sequence, whose template
       // names REF_SOP. SOP Class UID is not in OTHER_ITEM's list, so it draws a record at depth
       // 1.
       int item = -1;
       ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
       ASSERT_EQ(QVI_SetItemName(QVI_FindMsgObj(item), "OTHER_ITEM"), QV_NORMAL_COMPLETION);
       qv::test::setValues(item, 0x00080016, "1.2.3");
       ASSERT_EQ(QV_Set_Next_Value_From_Int(id, 0x00081140, item), QV_NORMAL_COMPLETION);
       // Removing Patient ID gives a record at depth 0 after the item's records, which shows the
       // order: the sequence's own record, then its items, then later tags.
       QV_Delete_Attribute(id, 0x00100020);
     },
     {{0x00081140, 1, QV_NOT_VALID_ITEM_TYPE, 0},
      {0x00080016, 0, QV_NON_SERVICE_ATTRIBUTE, 1},
      {0x00100020, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 0}}},
    // A nameless item takes the item type its sequence names.
    {"NamelessItemIsNamed",
     [](int id) {
       // No item name is set, so the item is checked as REF_SOP. It has Referenced SOP Class UID
       // but lacks the Type 1 Instance UID, which is recorded at depth 1.
       int item = -1;
       ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
       qv::test::setValues(item, 0x00081150, "1.2.3");
       ASSERT_EQ(QV_Set_Next_Value_From_Int(id, 0x00081140, item), QV_NORMAL_COMPLETION);
     },
     {{0x00081155, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 1}}},
};

// The Engine fixture with each EngineCase as its parameter.
class EngineCases : public Engine, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineCases, RecordsAsExpected) {
  const EngineCase& c = GetParam();
  const int id = message(c.service);
  c.change(id);
  int status = 0;
  EXPECT_EQ(validate(id, 3, &status), c.expected);
  // At level 3 any record, even an information one such as ConditionCannotBeTold, makes the
  // message not validate.
  EXPECT_EQ(status, c.expected.empty() ? QV_MESSAGE_VALIDATES : QV_DOES_NOT_VALIDATE);
  int copy = id;
  QV_Free_Message(&copy);
}

// Test names come from the case names, so each must be a valid, unique gtest identifier.
INSTANTIATE_TEST_SUITE_P(Validation, EngineCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An object of one error, one warning and one information record.
TEST_F(Engine, LevelsChooseTheRecordsKept) {
  // One record of each class, in tag order: (0010,0020) before (0010,0040) before (0028,1052). The
  // kept list stays in tag order whatever the level.
  const int id = message();
  QV_Delete_Attribute(id, 0x00100020);       // error 4074
  qv::test::setValues(id, 0x00100040, "X");  // warning 4069
  qv::test::setValues(id, 0x00281052, "1");  // information 4086
  const Record error{0x00100020, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 0};
  const Record warning{0x00100040, 1, QV_NOT_ONE_OF_DEFINED_TERMS, 0};
  const Record information{0x00281052, 0, QV_UNABLE_TO_CHECK_CONDITION, 0};
  int status = 0;
  // Level 0 keeps no record and the message validates even with an error present.
  EXPECT_EQ(validate(id, 0, &status), Records{});
  EXPECT_EQ(status, QV_MESSAGE_VALIDATES);
  EXPECT_EQ(validate(id, 1), (Records{error}));
  EXPECT_EQ(validate(id, 2), (Records{error, warning}));
  EXPECT_EQ(validate(id, 3), (Records{error, warning, information}));
  // A level above 3 keeps the same records as level 3.
  EXPECT_EQ(validate(id, 9), (Records{error, warning, information}));
  // Level 1 on an object with only a warning validates.
  qv::test::setValues(id, 0x00100020, "1");
  EXPECT_EQ(validate(id, 1, &status), Records{});
  EXPECT_EQ(status, QV_MESSAGE_VALIDATES);
  int copy = id;
  QV_Free_Message(&copy);
}

// The too-few-values record of a Type 3 attribute takes its class from NULL_TYPE3_VALIDATION. Each
// row checks that the record appears at its level and vanishes one level below.
TEST_F(Engine, NullTypeThreeSettingChoosesTheSeverity) {
  struct Row {
    const char* setting;
    int recordedAtLevel;  // the lowest level that keeps the record
  };
  const int setting = static_cast<int>(qv::core::StringSetting::NULL_TYPE3_VALIDATION);
  // "I" makes the record information, "WARN" a warning, and "ERR" an error. The unknown "x" is
  // treated like "ERR".
  for (const Row& row : {Row{"I", 3}, Row{"WARN", 2}, Row{"ERR", 1}, Row{"x", 1}}) {
    SCOPED_TRACE(row.setting);
    ASSERT_EQ(QV_Set_String_Config_Value(setting, row.setting), QV_NORMAL_COMPLETION);
    const int id = message();
    // (0018,1164) is Type 3 in kDataSet; one value where two are wanted gives the record.
    qv::test::setValues(id, 0x00181164, "1");  // Type 3, two values wanted
    const Records tooFew{{0x00181164, 0, QV_TOO_FEW_VALUES, 0}};
    EXPECT_EQ(validate(id, row.recordedAtLevel), tooFew);
    EXPECT_EQ(validate(id, row.recordedAtLevel - 1), Records{});
    int copy = id;
    QV_Free_Message(&copy);
  }
}

// An object that has no service and command, or no item type, cannot be matched to a template.
// Validation returns QV_MESSAGE_INFO_FILE_ERROR, leaves `first` null, and logs why.
TEST_F(Engine, NamelessObjectsCannotBeValidated) {
  struct Row {
    int kind;
    const char* text;
  };
  qv::test::LogCapture::start();
  for (const Row& row : {Row{kMessageObject, "no service and command for message object."},
                         Row{kItemObject, "no item type for object."},
                         Row{kFileObject, "no service and command for file object."}}) {
    int id = -1;
    const int opened = row.kind == kMessageObject ? QV_Open_Empty_Message(&id)
                       : row.kind == kItemObject  ? QV_Open_Empty_Item(&id)
                                                  : QV_Create_Empty_File(&id, "x.dcm");
    ASSERT_EQ(opened, QV_NORMAL_COMPLETION);
    ValErrObj* first = nullptr;
    EXPECT_EQ(QV_Validate_Message(id, &first, 3), QV_MESSAGE_INFO_FILE_ERROR);
    EXPECT_EQ(first, nullptr);
    EXPECT_TRUE(logged(std::string("Unable to validate, ") + row.text)) << logText();
    // Each kind of object is freed with its own call.
    if (row.kind == kFileObject) {
      QV_Free_File(&id);
    } else if (row.kind == kItemObject) {
      QV_Free_Item(&id);
    } else {
      QV_Free_Message(&id);
    }
  }
}

TEST_F(Engine, NextErrorWalksTheList) {
  const int id = message();
  ValErrObj* record = nullptr;
  // No validation has run yet, so there is no list to walk.
  EXPECT_EQ(QV_Get_Next_Validate_Error(id, &record), QV_END_OF_LIST);  // never validated
  QV_Delete_Attribute(id, 0x00100020);
  ValErrObj* first = nullptr;
  ASSERT_EQ(QV_Validate_Message(id, &first, 3), QV_DOES_NOT_VALIDATE);
  ASSERT_NE(first, nullptr);
  // The root object is the record's own object and has no parent, so parentId is -1.
  EXPECT_EQ(first->objectId, id);
  EXPECT_EQ(first->parentId, -1);
  // The single record was already returned as `first`, so the walk ends right away.
  EXPECT_EQ(QV_Get_Next_Validate_Error(id, &record), QV_END_OF_LIST);
  qv::test::setValues(id, 0x00100040, "X");
  qv::test::setValues(id, 0x00080060, "XX");
  // A new validation replaces the earlier list. Its three records come back in tag order, not in
  // the order they were caused.
  ASSERT_EQ(QV_Validate_Message(id, &first, 3), QV_DOES_NOT_VALIDATE);
  EXPECT_EQ(first->tag, 0x00080060u);
  ASSERT_EQ(QV_Get_Next_Validate_Error(id, &record), QV_NORMAL_COMPLETION);
  EXPECT_EQ(record->tag, 0x00100020u);
  ASSERT_EQ(QV_Get_Next_Validate_Error(id, &record), QV_NORMAL_COMPLETION);
  EXPECT_EQ(record->tag, 0x00100040u);
  EXPECT_EQ(QV_Get_Next_Validate_Error(id, &record), QV_END_OF_LIST);
  // Bad arguments give their own statuses: a null pointer, or an id (99999) that names no object.
  EXPECT_EQ(QV_Get_Next_Validate_Error(id, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Next_Validate_Error(99999, &record), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Validate_Message(id, nullptr, 3), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Validate_Message(99999, &first, 3), QV_INVALID_MESSAGE_ID);
  int copy = id;
  QV_Free_Message(&copy);
}

TEST_F(Engine, ValidateAttribute) {
  // An attribute the object lacks is added without values.
  const int id = message("STANDARD_CT", true);
  ValErrObj* first = nullptr;
  // Because the attribute is added without values, the record is QV_REQUIRED_VALUE_MISSING and not
  // QV_REQUIRED_ATTRIBUTE_MISSING.
  ASSERT_EQ(QV_Validate_Attribute(id, 0x00100020, &first, 3), QV_DOES_NOT_VALIDATE);
  EXPECT_EQ((Record{first->tag, first->valueNumber, first->status, first->depth}),
            (Record{0x00100020, 0, QV_REQUIRED_VALUE_MISSING, 0}));
  int vr = 0, count = -1;
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x00100020, &vr, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 0);
  // Groups 0000 to 0002 are never checked, and nothing is added for them.
  for (uint32_t tag : {0x00000900u, 0x00010010u, 0x00020010u}) {
    EXPECT_EQ(QV_Validate_Attribute(id, tag, &first, 3), QV_INVALID_TAG) << std::hex << tag;
  }
  // The group 0002 tag is still not in the object after the failed call.
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x00020010, &vr, &count), QV_INVALID_TAG);
  // A value is checked as the whole-object walk checks it.
  qv::test::setValues(id, 0x00080060, "XX");
  ASSERT_EQ(QV_Validate_Attribute(id, 0x00080060, &first, 3), QV_DOES_NOT_VALIDATE);
  EXPECT_EQ(first->status, QV_NOT_ONE_OF_ENUMERATED_VALUES);
  // An object built from its template takes no attribute its template lacks.
  int built = -1;
  // QV_Open_Message builds the object from the STANDARD_CT template. Patient's Birth Date
  // (0010,0030) is not in kDataSet, so it is refused; Patient ID is present but has no value.
  ASSERT_EQ(QV_Open_Message(&built, "STANDARD_CT", kStore), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Validate_Attribute(built, 0x00100030, &first, 3), QV_INVALID_TAG);
  EXPECT_EQ(QV_Validate_Attribute(built, 0x00100020, &first, 3), QV_DOES_NOT_VALIDATE);
  EXPECT_EQ(first->status, QV_REQUIRED_VALUE_MISSING);
  // `built` is not const and can be freed directly; `id` needs a copy.
  int copy = id;
  QV_Free_Message(&copy);
  QV_Free_Message(&built);
}

// The attribute's own value cursor stays where the application left it,
// also while trace lines with value texts are written.
TEST_F(Engine, TheAttributesCursorIsNotMoved) {
  const int id = message();
  qv::test::setValues(id, 0x00080060, "CT\\XX\\MR");
  char text[16];
  // After reading the first and the next value, the cursor stands on "XX", the second of three.
  ASSERT_EQ(QV_Get_Value_To_String(id, 0x00080060, sizeof text, text), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Next_Value_To_String(id, 0x00080060, sizeof text, text), QV_NORMAL_COMPLETION);
  ASSERT_STREQ(text, "XX");
  // Captures trace lines of class T5_MESSAGE, which carry the text of the checked value.
  qv::test::LogCapture::start({qv::core::LogClass::T5_MESSAGE});
  // Three values where one is allowed give the count record with value number 0. The
  // enumerated-value record carries value number 2, which is "XX".
  EXPECT_EQ(validate(id), (Records{{0x00080060, 0, QV_TOO_MANY_VALUES, 0},
                                   {0x00080060, 2, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0}}));
  EXPECT_TRUE(logged("(0008,0060) VE: [XX] Value not an enumerated value")) << logText();
  // The next read returns the third value, so validating did not move the cursor.
  ASSERT_EQ(QV_Get_Next_Value_To_String(id, 0x00080060, sizeof text, text), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "MR");
  int copy = id;
  QV_Free_Message(&copy);
}

// Items nested deeper than the library follows give a status, not a crash.
TEST_F(Engine, DeeplyNestedItemsGiveAStatus) {
  // Builds a chain of 10000 REF_SOP items, each holding the next in its own Referenced Image
  // Sequence.
  const int id = message();
  int parent = id;
  uint32_t sequence = 0x00081140;
  std::vector<int> items;
  for (int depth = 0; depth < 10000; ++depth) {
    int item = -1;
    ASSERT_EQ(QV_Open_Item(&item, "REF_SOP"), QV_NORMAL_COMPLETION);
    qv::test::setValues(item, 0x00081150, "1.2.3");
    MsgObj* object = QVI_FindMsgObj(item);
    TagObj* node = nullptr;
    // Items of items, through the value store (the setters check the nesting).
    ASSERT_EQ(QVI_newTag(object, 0x00081140, SQ, 1, 255, &node), QV_NORMAL_COMPLETION);
    MsgObj* holder = QVI_FindMsgObj(parent);
    TagObj* holderNode = QVI_FindAttribute(holder, sequence);
    // Only the root lacks the sequence, because message() does not set (0008,1140).
    if (holderNode == nullptr) {
      ASSERT_EQ(QVI_newTag(holder, sequence, SQ, 1, 255, &holderNode), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QVI_AppendValue(holder, holderNode, object, 1, 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
    parent = item;
    items.push_back(item);
  }
  ValErrObj* first = nullptr;
  // Validation refuses the depth with QV_NOT_SUPPORTED instead of descending through the whole
  // chain.
  EXPECT_EQ(QV_Validate_Message(id, &first, 3), QV_NOT_SUPPORTED);
  // The chain goes from the deepest item up, one level at a time.
  for (std::size_t i = items.size() - 1; i > 0; --i) {
    ASSERT_EQ(QV_Delete_Attribute(items[i - 1], sequence), QV_NORMAL_COMPLETION);
  }
  int copy = id;
  QV_Free_Message(&copy);
}

}  // namespace
