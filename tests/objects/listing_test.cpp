// Listing of objects, compared with golden files in tests/objects/data/.
// Run the test program with QV_UPDATE_GOLDEN=1 to rewrite the golden files,
// then review the difference before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/listing.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::LogClass;

// kDataDir is built from QV_TEST_SOURCE_DIR, so golden files are read from and rewritten in that
// source folder. The trailing slash lets expectGolden append a bare file name.
const std::string kDataDir = std::string(QV_TEST_SOURCE_DIR) + "/objects/data/";

// Reads the whole file as raw bytes. A missing or unreadable file yields an empty string rather
// than an error, and expectGolden reports that as a missing golden file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares a listing with its golden file (or rewrites the file).
void expectGolden(const std::string& name, const std::string& listing) {
  // For example, the name "rich_stream" maps to kDataDir + "listing_rich_stream.golden", the same
  // file that NothingBeforeStartUpOrWithoutAStream reads directly.
  const std::string path = kDataDir + "listing_" + name + ".golden";
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  // Only the exact value "1" switches to rewriting; any other value, or none, compares instead.
  // While rewriting, nothing is compared, so a run with the variable set cannot fail on a
  // mismatch.
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << listing;
    return;
  }
  const std::string golden = readFile(path);
  // An empty golden file counts as missing. ASSERT returns from this helper only, so the calling
  // test keeps running after the failure.
  ASSERT_FALSE(golden.empty()) << "missing " << path;
  EXPECT_EQ(listing, golden) << name;
}

// On top of the library setup from LibraryFixture, each test captures log messages of class
// T2_MESSAGE, which listToLog collects.
class Listing : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    qv::test::LogCapture::start({LogClass::T2_MESSAGE});
  }

  // set, setNext and addItem assert inside static void helpers, so a failure leaves only the
  // helper. The tag printed in hex names the attribute that failed.
  static void set(int id, uint32_t tag, const char* value) {
    ASSERT_EQ(QV_Set_Value_From_String(id, tag, value), QV_NORMAL_COMPLETION) << std::hex << tag;
  }
  static void setNext(int id, uint32_t tag, const char* value) {
    ASSERT_EQ(QV_Set_Next_Value_From_String(id, tag, value), QV_NORMAL_COMPLETION)
        << std::hex << tag;
  }
  // EXPECT is used instead of ASSERT because gtest's ASSERT cannot be used in a function returning
  // a value. If the open fails, -1 is returned to the caller.
  static int item(const char* sopInstance) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&id), QV_NORMAL_COMPLETION);
    set(id, 0x00081150, "1.2.840.10008.5.1.4.1.1.2");
    set(id, 0x00081155, sopInstance);
    return id;
  }
  static void addItem(int id, uint32_t tag, int itemId) {
    // The item's id is stored as an int value of the sequence tag, and each call appends one more
    // item.
    ASSERT_EQ(QV_Set_Next_Value_From_Int(id, tag, itemId), QV_NORMAL_COMPLETION) << std::hex << tag;
  }

  // A CT image message with text, numbers, NULL, tags, binary, UN,
  // private attributes and two levels of sequences.
  static int richMessage() {
    int id = -1;
    // Opening for STANDARD_CT with command 0x0001 brings in the template attributes, including the
    // valueless (0010,0030) checked below.
    EXPECT_EQ(QV_Open_Message(&id, "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
    // The message comes bound to its template; the listing is about values,
    // so let the setters add attributes the CT template does not list.
    QVI_FindMsgObj(id)->templateBound = 0;
    set(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
    set(id, 0x00080008, "ORIGINAL");
    // The two setNext calls append values, so (0008,0008) ends with three values: ORIGINAL,
    // PRIMARY, AXIAL. LeavesValueCursorsUnpositioned relies on this order.
    setNext(id, 0x00080008, "PRIMARY");
    setNext(id, 0x00080008, "AXIAL");
    set(id, 0x00080060, "CT");
    set(id, 0x00100010, "DOE^JOHN");
    // Stored although the value check refuses the control characters.
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100020, "ID\x01X\x7F"), QV_INVALID_CHARS_IN_VALUE);
    set(id, 0x00280010, "512");
    set(id, 0x00280030, "0.5");
    setNext(id, 0x00280030, "0.25");
    EXPECT_EQ(QV_Set_Value_To_NULL(id, 0x00200013), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_ULongInt(id, 0x00280009, 0x00181063), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_Double(id, 0x00189306, 2.5), QV_NORMAL_COMPLETION);
    std::string comment;
    // Ten digits repeated 17 times give a 170-character value.
    for (int i = 0; i < 17; ++i) comment += "0123456789";
    set(id, 0x00204000, comment.c_str());
    const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x7FE00010, pixels, sizeof pixels),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00420099, UN), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x00420099, "UN", 2), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00111001, UN), QV_NORMAL_COMPLETION);
    // The bytes include a NUL, a tab and 0xFF, so the listing has to render unprintable bytes of
    // an unknown attribute.
    const unsigned char unknown[6] = {'A', 'B', 0x00, 0x09, 'Z', 0xFF};
    EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x00111001, unknown, sizeof unknown),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00090010, LO), QV_NORMAL_COMPLETION);
    set(id, 0x00090010, "ACME 1.0");
    EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091001, LO), QV_NORMAL_COMPLETION);
    set(id, 0x00091001, "private text");
    // (0010,0030) comes from the template, without a value.
    EXPECT_NE(QVI_FindAttribute(QVI_FindMsgObj(id), 0x00100030), nullptr);

    // Items are built before being attached: nested goes into second first, and both first and
    // second then go into the message, which gives two levels of sequences.
    const int first = item("1.2.3.4.1");
    const int second = item("1.2.3.4.2");
    const int nested = item("1.2.3.4.3");
    addItem(second, 0x00081140, nested);
    addItem(id, 0x00081140, first);
    addItem(id, 0x00081140, second);
    return id;
  }

  // The file is read back while folder is still in scope. The returned text is the only result, so
  // a listing that failed to write shows up as an empty string.
  static std::string listToFile(int id, bool asItem = false) {
    qv::test::TempFolder folder;
    const std::string path = folder.file("listing.txt");
    if (asItem) {
      // asItem selects QV_List_Item for item ids; message and file ids use QV_List_Message.
      QV_List_Item(id, path.c_str());
    } else {
      QV_List_Message(id, path.c_str());
    }
    return readFile(path);
  }

  static std::string listToLog(int id) {
    // Clearing first keeps earlier captures out of the result. Each captured message becomes one
    // line ending in a newline.
    qv::test::LogCapture::clear();
    QVI_ListObject(id, nullptr, 0, 1);
    std::string text;
    for (const std::string& line : qv::test::LogCapture::messages()) text += line + "\n";
    return text;
  }

  static void setInt(IntSetting id, int value) {
    // The value is written straight into the active configuration's table, indexed by the enum's
    // value. It stays in effect for the rest of the test.
    qv::core::activeConfig()->A3[static_cast<int>(id)] = value;
  }
  static void setBool(BoolSetting id, bool value) {
    // The flag is stored as 1 or 0 in the active configuration's table, indexed like setInt.
    qv::core::activeConfig()->A5[static_cast<int>(id)] = value ? 1 : 0;
  }
};

TEST_F(Listing, RichMessageToAFile) {
  const std::string listing = listToFile(richMessage());
  expectGolden("rich_stream", listing);
  EXPECT_EQ(listing.find("0010,0030"), std::string::npos);  // no value: not listed
}

TEST_F(Listing, ValuesKeptInFilesAreNotReadBack) {
  qv::test::TempFolder folder;
  // Temporary files go to a folder that exists only for this test.
  QVI_SetStringParameter(qv::core::activeConfig(), TEMP_FILE_DIRECTORY, folder.path().c_str());
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id);
  // The object is forced to keep large values in a temp file. The 300-character comment exceeds
  // largeDataSize of 200, so its value is stored in a file.
  object->largeDataStore = kStoredInTempFile;
  object->largeDataSize = 200;
  const std::string comment(300, 'c');
  set(id, 0x00204000, comment.c_str());
  const std::string listing = listToFile(id);
  // The listing shows the length zero-padded to seven digits, (0000300), followed by a
  // placeholder; the file's content is not read back.
  EXPECT_NE(listing.find("          (0000300) |<Stored in file>|\n"), std::string::npos) << listing;
  EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
}

TEST_F(Listing, RichMessageToTheLog) {
  expectGolden("rich_log", listToLog(richMessage()));
}

TEST_F(Listing, ValueLimitAndSequenceDepthLimit) {
  const int id = richMessage();
  // The same object is then listed to a file and to the log, so both outputs are checked under a
  // value limit of 2 and a sequence depth limit of 1.
  setInt(IntSetting::LIST_VALUE_LIMIT, 2);
  setInt(IntSetting::LIST_SQ_DEPTH_LIMIT, 1);
  expectGolden("limits_stream", listToFile(id));
  expectGolden("limits_log", listToLog(id));
}

TEST_F(Listing, PrivateAndUnknownAttributesLeftOut) {
  const int id = richMessage();
  setBool(BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK, false);
  setBool(BoolSetting::LIST_UN_ATTRIBUTES, false);
  const std::string listing = listToFile(id);
  expectGolden("no_private_stream", listing);
  EXPECT_EQ(listing.find("0009,"), std::string::npos);
  EXPECT_EQ(listing.find("0011,"), std::string::npos);
  // The placeholder still has to appear, so the UN switch does not drop every line showing UN
  // data.
  EXPECT_NE(listing.find("|<UN data>|"), std::string::npos);
}

TEST_F(Listing, EmptyObjectsItemsFilesAndUnknownIdentifiers) {
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  expectGolden("empty_stream", listToFile(message));
  expectGolden("empty_log", listToLog(message));
  const int itemId = item("1.2.3.4.9");
  expectGolden("item_stream", listToFile(itemId, true));
  expectGolden("item_log", listToLog(itemId));
  int fileId = -1;
  ASSERT_EQ(QV_Create_Empty_File(&fileId, "listed.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Service_Command(fileId, "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  unsigned char preamble[128] = {};
  // Each byte is i*7 truncated to unsigned char; for example, i = 40 gives 280, which is stored as
  // 24.
  for (int i = 0; i < 128; ++i) preamble[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(QV_Set_File_Preamble(fileId, preamble), QV_NORMAL_COMPLETION);
  set(fileId, 0x00100010, "FILE^PATIENT");
  expectGolden("file_stream", listToFile(fileId));
  // An unknown id writes the same single line to the file and to the log.
  EXPECT_EQ(listToFile(99999), "Invalid message/item ID: 99999\n");
  EXPECT_EQ(listToLog(99999), "Invalid message/item ID: 99999\n");
}

TEST_F(Listing, NothingBeforeStartUpOrWithoutAStream) {
  const int id = richMessage();
  // A file that cannot be opened sends the listing to the standard output.
  testing::internal::CaptureStdout();
  QV_List_Message(id, "/nonexistent-folder/listing.txt");
  const std::string shown = testing::internal::GetCapturedStdout();
  // The stdout fallback must match the rich_stream golden byte for byte, so file and stdout output
  // share one format.
  EXPECT_EQ(shown, readFile(kDataDir + "listing_rich_stream.golden"));
  QV_Library_Release();
  testing::internal::CaptureStdout();
  // After QV_Library_Release, listing with a null path writes nothing, either for messages or for
  // items.
  QV_List_Message(id, nullptr);
  QV_List_Item(id, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The cursors the listing moved are left never positioned: a next-value
// getter starts at the first value again.
TEST_F(Listing, LeavesValueCursorsUnpositioned) {
  const int id = richMessage();
  char text[64];
  ASSERT_EQ(QV_Get_Value_To_String(id, 0x00080008, sizeof text, text), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Next_Value_To_String(id, 0x00080008, sizeof text, text), QV_NORMAL_COMPLETION);
  listToFile(id);
  // Before listing, the cursor sat after PRIMARY and the next read would give AXIAL. Getting
  // ORIGINAL shows the listing reset the cursor.
  ASSERT_EQ(QV_Get_Next_Value_To_String(id, 0x00080008, sizeof text, text), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "ORIGINAL");
}

// Each level of items is indented 4 blanks more, up to 20 blanks.
TEST_F(Listing, DeepNestingStopsIndentingAtTwentyBlanks) {
  int outer = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&outer), QV_NORMAL_COMPLETION);
  int holder = outer;
  // Each new item goes into the previous holder's sequence, so the chain is seven items deep below
  // the message.
  for (int level = 1; level <= 7; ++level) {
    int inner = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&inner), QV_NORMAL_COMPLETION);
    set(inner, 0x00081155, ("1.2.3." + std::to_string(level)).c_str());
    addItem(holder, 0x00081140, inner);
    holder = inner;
  }
  const std::string listing = listToFile(outer);
  for (int level = 1; level <= 7; ++level) {
    const std::string value = "|1.2.3." + std::to_string(level) + "|";
    const std::size_t at = listing.find(value);
    ASSERT_NE(at, std::string::npos) << level;
    // rfind from the value's position finds the newline ending the line before, and +1 gives the
    // start of the value line.
    const std::size_t lineStart = listing.rfind('\n', at) + 1;
    // For example, level 3 gives min(12, 20) = 12, so the value sits 32 characters in. Level 6
    // gives min(24, 20) = 20, so it sits 40 in.
    const int indent = std::min(level * 4, 20);
    // The value line: the indent, 10 blanks, the length field and a blank.
    EXPECT_EQ(at - lineStart, static_cast<std::size_t>(indent + 10 + 10)) << level;
  }
}

}  // namespace
