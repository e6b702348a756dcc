// File and DICOMDIR objects: creation with group 0002, conversion to and
// from messages, the file name and preamble, emptying, freeing and listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/identifiers.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/files.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;

constexpr uint32_t kMetaTags[] = {0x00020000, 0x00020001, 0x00020002, 0x00020003,
                                  0x00020010, 0x00020012, 0x00020013, 0x00020016,
                                  0x00020017, 0x00020018, 0x00020100, 0x00020102};

// Fixture whose helpers read a file object back through the public calls: its tags in the order
// the library lists them, its file name and its 128-byte preamble.
class FileObjects : public qv::test::LibraryFixture {
 protected:
  // Walks the object from QV_Get_First_Attribute through QV_Get_Next_Attribute and stops at the
  // first status other than QV_NORMAL_COMPLETION, so an object with no attributes gives an empty
  // vector.
  static std::vector<uint32_t> tagsOf(int id) {
    std::vector<uint32_t> tags;
    uint32_t tag = 0;
    for (int s = QV_Get_First_Attribute(id, &tag, nullptr, nullptr); s == QV_NORMAL_COMPLETION;
         s = QV_Get_Next_Attribute(id, &tag, nullptr, nullptr)) {
      tags.push_back(tag);
    }
    return tags;
  }
  // Keeps the tags whose upper 16 bits equal the group; for example 0x00100010 >> 16 is 0x0010.
  static std::vector<uint32_t> groupOf(int id, uint16_t group) {
    std::vector<uint32_t> tags;
    for (uint32_t tag : tagsOf(id)) {
      if ((tag >> 16) == group) tags.push_back(tag);
    }
    return tags;
  }
  // A failing QV_Get_Filename is recorded by EXPECT_EQ and does not stop the test; the buffer
  // starts zeroed, so it is a terminated string.
  static std::string fileName(int id) {
    char buffer[256] = {};
    EXPECT_EQ(QV_Get_Filename(id, buffer, sizeof(buffer)), QV_NORMAL_COMPLETION);
    return buffer;
  }
  // The string is built with an explicit length of 128 so that zero bytes stay in it; building it
  // from the char pointer alone would stop at the first NUL.
  static std::string preambleOf(int id) {
    unsigned char preamble[128];
    EXPECT_EQ(QV_Get_File_Preamble(id, preamble), QV_NORMAL_COMPLETION);
    return std::string(reinterpret_cast<char*>(preamble), 128);
  }
};

// A new empty file holds only group 0002: the same twelve tags as kMetaTags, in the same order,
// and nothing else, each with no value.
TEST_F(FileObjects, EmptyFileHoldsTheTwelveMetaAttributesWithoutValues) {
  int id = 12345;
  ASSERT_EQ(QV_Create_Empty_File(&id, "empty.dcm"), QV_NORMAL_COMPLETION);
  // The vectors are compared element by element, so the library must list the meta tags in
  // ascending order.
  EXPECT_EQ(groupOf(id, 0x0002), std::vector<uint32_t>(std::begin(kMetaTags), std::end(kMetaTags)));
  // Twelve in all, so no attribute lies outside group 0002.
  EXPECT_EQ(tagsOf(id).size(), 12u);
  for (uint32_t tag : kMetaTags) {
    int count = -1;
    EXPECT_EQ(QV_Get_Value_Count(id, tag, &count), QV_EMPTY_VALUE) << std::hex << tag;
  }
  int vr = 0;
  // (0002,0013) is created with VR SH even though it has no value.
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x00020013, &vr, nullptr), QV_NORMAL_COMPLETION);
  EXPECT_EQ(vr, SH);
  EXPECT_EQ(fileName(id), "empty.dcm");
  EXPECT_EQ(preambleOf(id), std::string(128, '\0'));
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Get_Message_Service(id, &service, &command), QV_NORMAL_COMPLETION);
  // An empty file reports the service name MOUSE.
  EXPECT_STREQ(service, "MOUSE");
  EXPECT_EQ(QVI_FindMsgObj(id)->kind, kFileObject);
  EXPECT_EQ(QV_Free_File(&id), QV_NORMAL_COMPLETION);
  // A successful free writes -1 back into the identifier.
  EXPECT_EQ(id, -1);
}

// Each null or invalid argument is refused with its own status; id began at 7 and holds -1
// afterwards, so a refused create leaves -1 in it.
TEST_F(FileObjects, CreateFileChecksItsArguments) {
  int id = 7;
  EXPECT_EQ(QV_Create_Empty_File(nullptr, "x"), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Create_Empty_File(&id, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Create_File(&id, nullptr, "STANDARD_CT", 0x0001), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Create_File(&id, "x", nullptr, 0x0001), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Create_File(&id, "x", "STANDARD_CT", 0x7777), QV_INVALID_COMMAND);
  EXPECT_EQ(id, -1);
}

TEST_F(FileObjects, CreateFileFromTheTemplate) {
  int id = -1;
  // A file made from the STANDARD_CT template gets service number 157, keeps command 0x0001, gains
  // the twelve meta attributes and has no command group 0000.
  ASSERT_EQ(QV_Create_File(&id, "ct.dcm", "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id);
  EXPECT_EQ(object->kind, kFileObject);
  EXPECT_EQ(object->serviceNumber, 157);
  EXPECT_EQ(object->command, 0x0001);
  EXPECT_EQ(groupOf(id, 0x0002).size(), 12u);
  EXPECT_TRUE(groupOf(id, 0x0000).empty());
  // (0010,0010) is present without having been set, so it comes from the template.
  EXPECT_NE(QVI_FindAttribute(object, 0x00100010), nullptr);  // from the template
  EXPECT_EQ(fileName(id), "ct.dcm");
  QV_Free_File(&id);
}

// An unknown service name only logs a warning, in which command 0x0001 is named C_STORE_RQ; the
// file is still made, with service number -1.
TEST_F(FileObjects, UnknownServiceWarnsAndSucceeds) {
  qv::test::LogCapture log;
  int id = -1;
  ASSERT_EQ(QV_Create_File(&id, "x.dcm", "NO_SUCH_SERVICE", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(log.contains("No Service NO_SUCH_SERVICE, Command C_STORE_RQ in info file."))
      << log.all();
  EXPECT_EQ(QVI_FindMsgObj(id)->serviceNumber, -1);
  QV_Free_File(&id);
}

// Only the service named DICOMDIR (any case) makes a DICOMDIR; a name that
// merely begins with it makes a file.
TEST_F(FileObjects, DicomdirByServiceName) {
  // The service name passed and the object kind each case expects.
  struct Case {
    const char* service;
    int kind;
  };
  for (const Case& c : {Case{"dicomdir", kDicomdirObject}, Case{"DICOMDIR", kDicomdirObject},
                        Case{"DICOMDIR_EXTRA", kFileObject}, Case{"MOUSE", kFileObject}}) {
    int id = -1;
    ASSERT_EQ(QV_Create_File(&id, "DICOMDIR", c.service, 0x0001), QV_NORMAL_COMPLETION)
        << c.service;
    MsgObj* object = QVI_FindMsgObj(id);
    EXPECT_EQ(object->kind, c.kind) << c.service;
    // dirInfo is allocated for DICOMDIR objects and stays null for plain files.
    EXPECT_EQ(object->dirInfo != nullptr, c.kind == kDicomdirObject) << c.service;
    if (c.kind == kDicomdirObject) {
      // The directory attributes of a new DICOMDIR.
      int value = -1;
      // A new DICOMDIR already has (0004,1200) with the value 0.
      EXPECT_EQ(QV_Get_Value_To_Int(id, 0x00041200, &value), QV_NORMAL_COMPLETION);
      EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(QV_Free_File(&id), QV_NORMAL_COMPLETION);
  }
}

TEST_F(FileObjects, MessageToFileAndBack) {
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  // Only messages convert: an item and an identifier that does not exist both get
  // QV_INVALID_MESSAGE_ID.
  EXPECT_EQ(QV_Message_To_File(item, "item.dcm"), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Message_To_File(99999, "none.dcm"), QV_INVALID_MESSAGE_ID);
  QV_Free_Item(&item);

  int id = -1;
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  // The opened message has a command group 0000; after conversion it is gone and group 0002 holds
  // twelve attributes.
  ASSERT_FALSE(groupOf(id, 0x0000).empty());
  EXPECT_EQ(QV_Message_To_File(id, nullptr), QV_NULL_POINTER_PARAMETER);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00100010, "Doe^John"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Message_To_File(id, "message.dcm"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(id)->kind, kFileObject);
  EXPECT_EQ(groupOf(id, 0x0002).size(), 12u);
  EXPECT_TRUE(groupOf(id, 0x0000).empty());
  EXPECT_EQ(preambleOf(id), std::string(128, '\0'));
  EXPECT_EQ(fileName(id), "message.dcm");
  // Values outside groups 0000 and 0002 survive the conversion.
  EXPECT_EQ(qv::test::valueText(id, 0x00100010), "Doe^John");
  // A second time: it is no message any more.
  EXPECT_EQ(QV_Message_To_File(id, "again.dcm"), QV_INVALID_MESSAGE_ID);

  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_File_To_Message(id), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id);
  EXPECT_EQ(object->kind, kMessageObject);
  EXPECT_EQ(object->fileInfo, nullptr);
  EXPECT_TRUE(groupOf(id, 0x0002).empty());
  // Converting back removes group 0002 and brings back a command group of 24 attributes.
  EXPECT_EQ(groupOf(id, 0x0000).size(), 24u);
  EXPECT_EQ(qv::test::valueText(id, 0x00100010), "Doe^John");
  // The object is a message again, so a second conversion is refused as QV_INVALID_FILE_ID.
  EXPECT_EQ(QV_File_To_Message(id), QV_INVALID_FILE_ID);
  // The null buffer is reported before the object kind is checked: a message with a null buffer
  // gets QV_NULL_POINTER_PARAMETER, not QV_INVALID_FILE_ID.
  EXPECT_EQ(QV_Get_Filename(id, nullptr, 0), QV_NULL_POINTER_PARAMETER);
  char buffer[8];
  EXPECT_EQ(QV_Get_Filename(id, buffer, sizeof(buffer)), QV_INVALID_FILE_ID);
  QV_Free_Message(&id);
}

// Converting a DICOMDIR to a message frees its directory information and sets dirInfo to null.
TEST_F(FileObjects, DicomdirToMessageDropsItsDirectory) {
  int id = -1;
  ASSERT_EQ(QV_Create_File(&id, "DICOMDIR", "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_File_To_Message(id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(id)->dirInfo, nullptr);
  EXPECT_EQ(QVI_FindMsgObj(id)->kind, kMessageObject);
  QV_Free_Message(&id);
}

TEST_F(FileObjects, FileNames) {
  int id = -1;
  ASSERT_EQ(QV_Create_Empty_File(&id, "abc.dcm"), QV_NORMAL_COMPLETION);
  // "abc.dcm" has 7 characters and needs 8 bytes with its NUL: a 7-byte buffer and a 0-byte buffer
  // are both too small, an 8-byte one fits.
  char exact[7];  // the name's length: no room for its NUL
  EXPECT_EQ(QV_Get_Filename(id, exact, sizeof(exact)), QV_BUFFER_TOO_SMALL);
  char fits[8];
  EXPECT_EQ(QV_Get_Filename(id, fits, sizeof(fits)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(fits, "abc.dcm");
  EXPECT_EQ(QV_Get_Filename(id, fits, 0), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(QV_Reset_Filename(id, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Reset_Filename(99999, "x"), QV_INVALID_FILE_ID);
  // A 300-character name is kept whole, longer than the 256-byte buffer of fileName; 301 bytes
  // hold it with its NUL.
  const std::string longName(300, 'n');
  ASSERT_EQ(QV_Reset_Filename(id, longName.c_str()), QV_NORMAL_COMPLETION);
  std::vector<char> buffer(301);
  ASSERT_EQ(QV_Get_Filename(id, buffer.data(), 301), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(buffer.data()), longName);
  // An empty name is accepted and reads back as "".
  ASSERT_EQ(QV_Reset_Filename(id, ""), QV_NORMAL_COMPLETION);
  EXPECT_EQ(fileName(id), "");
  QV_Free_File(&id);
}

TEST_F(FileObjects, PreambleInAndOut) {
  int id = -1;
  ASSERT_EQ(QV_Create_Empty_File(&id, "p.dcm"), QV_NORMAL_COMPLETION);
  unsigned char preamble[128];
  // Bytes 255 down to 128: no byte is zero, so a preamble that was never copied, or copied only up
  // to a NUL, would show.
  for (int i = 0; i < 128; ++i) preamble[i] = static_cast<unsigned char>(255 - i);
  EXPECT_EQ(QV_Set_File_Preamble(id, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_File_Preamble(id, nullptr), QV_NULL_POINTER_PARAMETER);
  ASSERT_EQ(QV_Set_File_Preamble(id, preamble), QV_NORMAL_COMPLETION);
  EXPECT_EQ(preambleOf(id), std::string(reinterpret_cast<char*>(preamble), 128));
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  // A message has no preamble: both calls return QV_INVALID_FILE_ID.
  EXPECT_EQ(QV_Set_File_Preamble(message, preamble), QV_INVALID_FILE_ID);
  EXPECT_EQ(QV_Get_File_Preamble(message, preamble), QV_INVALID_FILE_ID);
  QV_Free_Message(&message);
  // Emptying brings back zeros and "DICM".
  auto* block = static_cast<FilePreambleBlock*>(QVI_FindMsgObj(id)->fileInfo);
  std::memcpy(block->prefix, "XXXX", 4);
  ASSERT_EQ(QV_Empty_File(id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(preambleOf(id), std::string(128, '\0'));
  EXPECT_EQ(std::string(block->prefix, 4), "DICM");
  QV_Free_File(&id);
}

// A message that became a DICOMDIR through its service name has no block;
// the file exports work on it all the same.
TEST_F(FileObjects, DicomdirMadeFromAMessageGetsABlockWhenNeeded) {
  // Setting the service to DICOMDIR turns a message into a DICOMDIR object without a file name;
  // the name and preamble calls still answer, with an empty name and 128 zero bytes, and the name
  // can be set and read back.
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Service_Command(id, "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_FindMsgObj(id)->kind, kDicomdirObject);
  EXPECT_EQ(fileName(id), "");
  EXPECT_EQ(preambleOf(id), std::string(128, '\0'));
  ASSERT_EQ(QV_Reset_Filename(id, "DICOMDIR"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(fileName(id), "DICOMDIR");
  EXPECT_EQ(QV_Free_File(&id), QV_NORMAL_COMPLETION);
}

// Runs once with EMPTY_PRIVATE_CREATOR_CODES on and once off: QV_Empty_File clears the values of
// standard, meta and private attributes but keeps the attributes, and removes the private creator
// (0009,0010) only when the setting is on.
TEST_F(FileObjects, EmptyFileKeepsAttributesAndDropsValues) {
  for (bool removeCreators : {true, false}) {
    qv::test::setBool(BoolSetting::EMPTY_PRIVATE_CREATOR_CODES, removeCreators);
    int id = -1;
    ASSERT_EQ(QV_Create_Empty_File(&id, "e.dcm"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_String(id, 0x00100010, "Doe^John"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Private_Block(id, "ACME", 0x0009), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Private_Attribute(id, "ACME", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_pValue_From_String(id, "ACME", 0x0009, 0x01, "v"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Empty_File(id), QV_NORMAL_COMPLETION);
    int count = 0;
    EXPECT_EQ(QV_Get_Value_Count(id, 0x00100010, &count), QV_EMPTY_VALUE);
    EXPECT_EQ(QV_Get_Value_Count(id, 0x00020010, &count), QV_EMPTY_VALUE);
    // Element 0x01 in the block whose creator sits at (0009,0010) has the tag (0009,1001).
    EXPECT_EQ(QV_Get_Value_Count(id, 0x00091001, &count), QV_EMPTY_VALUE);
    MsgObj* object = QVI_FindMsgObj(id);
    EXPECT_NE(QVI_FindAttribute(object, 0x00100010), nullptr);
    TagObj* creator = QVI_FindAttribute(object, 0x00090010);
    if (removeCreators) {
      EXPECT_EQ(creator, nullptr);
    } else {
      ASSERT_NE(creator, nullptr);
      EXPECT_EQ(qv::test::valueText(id, 0x00090010), "ACME");
    }
    QV_Free_File(&id);
  }
}

// QV_Empty_File returns QV_INVALID_FILE_ID for an unknown identifier and QV_INVALID_MESSAGE_ID for
// a message; a DICOMDIR keeps its dirInfo, loses (0004,1130)'s value and gets (0004,1200) = 0
// again.
TEST_F(FileObjects, EmptyFileByKind) {
  EXPECT_EQ(QV_Empty_File(99999), QV_INVALID_FILE_ID);
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Empty_File(message), QV_INVALID_MESSAGE_ID);
  QV_Free_Message(&message);
  int directory = -1;
  ASSERT_EQ(QV_Create_File(&directory, "DICOMDIR", "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(directory, 0x00041130, "FILESET"), QV_NORMAL_COMPLETION);
  void* before = QVI_FindMsgObj(directory)->dirInfo;
  ASSERT_EQ(QV_Empty_File(directory), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(directory);
  EXPECT_NE(object->dirInfo, nullptr);
  (void)before;
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(directory, 0x00041130, &count), QV_EMPTY_VALUE);
  int value = -1;  // the directory attributes of an empty DICOMDIR again
  EXPECT_EQ(QV_Get_Value_To_Int(directory, 0x00041200, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 0);
  // Asked to empty a DICOMDIR object as kFileObject, the internal call returns
  // QV_INVALID_MESSAGE_ID.
  EXPECT_EQ(QVI_EmptyFileObject(object, kFileObject), QV_INVALID_MESSAGE_ID);
  QV_Free_File(&directory);
}

TEST_F(FileObjects, FreeFileByKind) {
  // An unknown identifier is refused and left unchanged, not set to -1.
  EXPECT_EQ(QV_Free_File(nullptr), QV_NULL_POINTER_PARAMETER);
  int unknown = 99999;
  EXPECT_EQ(QV_Free_File(&unknown), QV_INVALID_FILE_ID);
  EXPECT_EQ(unknown, 99999);
  // A structured-report item stays, and so does its identifier.
  int report = -1;
  MsgObj* object = nullptr;
  // A structured-report item is refused and logged; both its identifier and the object survive the
  // call.
  ASSERT_EQ(QVI_CreateMessageObject(&report, &object, kStructuredReportItem), QV_NORMAL_COMPLETION);
  qv::test::LogCapture log;
  const int kept = report;
  EXPECT_EQ(QV_Free_File(&report), QV_INVALID_FILE_ID);
  EXPECT_EQ(report, kept);
  EXPECT_NE(QVI_FindMsgObj(kept), nullptr);
  EXPECT_TRUE(log.contains("Object is SR_ITEM, use QV_SRH_Free_SR instead of QV_Free_File"));
  // Once its kind is changed to an item, the same identifier is freed.
  object->kind = kItemObject;
  EXPECT_EQ(QV_Free_File(&report), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(kept), nullptr);
  // Messages and items are freed as such; files through QV_Free_Message too.
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  // QV_Free_File frees a plain message and QV_Free_Message frees a DICOMDIR; each sets the
  // identifier to -1.
  EXPECT_EQ(QV_Free_File(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(message, -1);
  int file = -1;
  ASSERT_EQ(QV_Create_File(&file, "DICOMDIR", "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_Message(&file), QV_NORMAL_COMPLETION);
  EXPECT_EQ(file, -1);
}

// Creating and freeing files leaves no pool memory behind.
TEST_F(FileObjects, NoMemoryLeftBehind) {
  uint64_t allocated = 0, before = 0, after = 0;
  int warm = -1;
  // One create and free before the first reading puts into the baseline any allocation that stays
  // after a first use.
  ASSERT_EQ(QV_Create_File(&warm, "w.dcm", "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  QV_Free_File(&warm);
  ASSERT_EQ(QV_Report_Memory(&allocated, &before), QV_NORMAL_COMPLETION);
  for (int i = 0; i < 20; ++i) {
    int id = -1;
    // Odd i makes a STANDARD_CT file and even i a DICOMDIR, ten of each, each renamed before it is
    // freed.
    ASSERT_EQ(QV_Create_File(&id, "loop.dcm", i % 2 ? "STANDARD_CT" : "DICOMDIR", 0x0001),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Reset_Filename(id, "renamed.dcm"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Free_File(&id), QV_NORMAL_COMPLETION);
  }
  ASSERT_EQ(QV_Report_Memory(&allocated, &after), QV_NORMAL_COMPLETION);
  // Pool usage after the 20 cycles must equal the baseline exactly.
  EXPECT_EQ(after, before);
}

TEST_F(FileObjects, ListFileShowsNameAndPreamble) {
  qv::test::TempFolder folder;
  int id = -1;
  ASSERT_EQ(QV_Create_Empty_File(&id, "listed.dcm"), QV_NORMAL_COMPLETION);
  // Only the first two bytes are set and the rest are zero; the listing shows the first four bytes
  // in hex as ABCD0000.
  unsigned char preamble[128] = {0xAB, 0xCD};
  ASSERT_EQ(QV_Set_File_Preamble(id, preamble), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00100010, "LISTED^FILE"), QV_NORMAL_COMPLETION);
  const std::string path = folder.file("list.txt");
  QV_List_File(id, path.c_str());
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("FILE ID: " + std::to_string(id)), std::string::npos) << text;
  EXPECT_NE(text.find("     Filename: listed.dcm"), std::string::npos) << text;
  EXPECT_NE(text.find("     Prefix: ABCD0000"), std::string::npos) << text;
  // The patient's name appears between bars in the attribute part of the listing.
  EXPECT_NE(text.find("|LISTED^FILE|"), std::string::npos) << text;
  QV_Free_File(&id);
}

}  // namespace
