// Message-information templates: objects opened for a service or item get
// exactly their template's attributes, templates are read once and cached,
// private template attributes are placed by creator, binding gives existing
// attributes their template information, and damaged files are refused with
// the line that says what is wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/list.h"
#include "core/services.h"
#include "core/state.h"
#include "dictionary/templates.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "template_fixture.h"
#include "validation/validation.h"

namespace {

using qv::test::attribute;
using qv::test::InfoFileBuilder;
using qv::test::InfoSection;

constexpr uint16_t kCStoreRq = 0x0001;
constexpr uint16_t kCStoreRsp = 0x8001;
constexpr uint16_t kCFindRq = 0x0020;
constexpr uint16_t kCEchoRq = 0x0030;

// A data-set element as the tests compare it: tag and VR only, printed as hex tag/VR in failure
// messages.
struct Attribute {
  uint32_t tag;
  int vr;
  friend bool operator==(const Attribute& a, const Attribute& b) {
    return a.tag == b.tag && a.vr == b.vr;
  }
  friend std::ostream& operator<<(std::ostream& os, const Attribute& a) {
    return os << std::hex << a.tag << std::dec << "/" << a.vr;
  }
};

// The data-set attributes of an object (the command group left out).
std::vector<Attribute> dataSet(int id) {
  std::vector<Attribute> result;
  uint32_t tag = 0;
  int vr = 0;
  // Walks the object in the library's own order until a status other than normal completion ends
  // the list.
  for (int s = QV_Get_First_Attribute(id, &tag, &vr, nullptr); s == QV_NORMAL_COMPLETION;
       s = QV_Get_Next_Attribute(id, &tag, &vr, nullptr)) {
    // Group 0 is the command group; tags with a zero upper half are skipped.
    if ((tag >> 16) != 0) result.push_back({tag, vr});
  }
  return result;
}

// Raw bytes of the first value of tag in object id, untrimmed so padding stays visible; an absent
// attribute or value gives "".
std::string firstText(int id, uint32_t tag) {
  const TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), tag);
  if (node == nullptr || node->head == nullptr || node->head->data == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(node->head->data), node->head->length);
}

// Searches a template's attribute list by tag; nullptr when the template lacks it.
const TagObj* templateAttribute(const MsgTemplate* t, uint32_t tag) {
  for (const TagObj* node = t->attributes; node != nullptr; node = node->next) {
    if (node->tag == tag) return node;
  }
  return nullptr;
}

// Lists valid values as "number:value" with each value's value number; kind, when given, receives
// the kind of the last value, which suits lists of one kind.
std::vector<std::string> validValues(const TagObj* node, int* kind = nullptr) {
  std::vector<std::string> values;
  if (node->valTag->validValues == nullptr) return values;
  for (const CNode* n = node->valTag->validValues->head; n != nullptr; n = n->next) {
    const auto* v = static_cast<const ValidValueObj*>(n->data);
    values.push_back(std::to_string(v->number) + ":" +
                     std::string(reinterpret_cast<const char*>(v->value), v->length));
    if (kind != nullptr) *kind = v->kind;
  }
  return values;
}

class Templates : public qv::test::SampleLibrary {};

// Opens C-STORE-RQ for STANDARD_CT against the compiled sample and checks the object's attributes,
// values and template links.
TEST_F(Templates, OpenMessageYieldsExactlyTheTemplateAttributes) {
  start(sampleFile());
  int id = -1;
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION) << log();
  // Ascending tag order; group 0009 carries creators in blocks 10 and 11, and group 0029 a creator
  // in block 10 with its sequence at 0x1001.
  const std::vector<Attribute> expected = {
      {0x00080008, CS}, {0x00080016, UI}, {0x00080018, UI}, {0x00080060, CS}, {0x00081140, SQ},
      {0x00090010, LO}, {0x00090011, LO}, {0x00091010, LO}, {0x00091011, DS}, {0x00091110, OB},
      {0x00100010, PN}, {0x00100020, LO}, {0x00100040, CS}, {0x00180060, DS}, {0x00189306, FD},
      {0x0020000D, UI}, {0x00200013, IS}, {0x00280002, US}, {0x00280004, CS}, {0x00280010, US},
      {0x00280030, DS}, {0x00281050, DS}, {0x00281054, LO}, {0x00290010, LO}, {0x00291001, SQ},
      {0x7FE00010, OB}};  // the dictionary's VR wins over the file's
  EXPECT_EQ(dataSet(id), expected);

  // Creator elements hold their codes (padded to even length); everything
  // else starts without values, bound to its template information.
  EXPECT_EQ(firstText(id, 0x00090010), "ACME 1.0");
  // Only the first 13 characters are compared, so the even-length padding is left out.
  EXPECT_EQ(firstText(id, 0x00090011).substr(0, 13), "OTHER CREATOR");
  EXPECT_EQ(firstText(id, 0x00290010), "ACME 1.0");
  MsgObj* object = QVI_FindMsgObj(id);
  // Bound: the object was filled from its template and, as the setter calls below show, refuses
  // tags the template lacks.
  EXPECT_EQ(object->templateBound, 1);
  const TagObj* sopClass = QVI_FindAttribute(object, 0x00080016);
  ASSERT_NE(sopClass->valTag, nullptr);
  EXPECT_EQ(sopClass->valTag->typeCode, 0);
  // count 0: the attribute exists in the object but holds no value yet.
  EXPECT_EQ(sopClass->count, 0);
  EXPECT_EQ(QVI_FindAttribute(object, 0x00280030)->valTag->typeCode, 1);  // 1C
  EXPECT_EQ(QVI_FindAttribute(object, 0x7FE00010)->valTag->typeCode, 3);  // 2C
  EXPECT_EQ(QVI_FindAttribute(object, 0x00189306)->count, 0);             // default not copied
  // Sequences remember which item template their items are opened with.
  EXPECT_STREQ(QVI_GetSequenceItemName(QVI_FindAttribute(object, 0x00081140)), "REF_SOP");
  EXPECT_STREQ(QVI_GetSequenceItemName(QVI_FindAttribute(object, 0x00291001)), "REF_SERIES");

  // A bound object gets no attribute its template does not list from a
  // setter; adding one explicitly still works.
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100030, "20000101"), QV_INVALID_TAG);
  EXPECT_EQ(QVI_FindAttribute(object, 0x00100030), nullptr);
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100020, "ID1"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00091011, "2.5"), QV_NORMAL_COMPLETION);
  // An explicit add puts the attribute in the object, after which the setter accepts it.
  EXPECT_EQ(QV_Add_Standard_Attribute(id, 0x00100030), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100030, "20000101"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
}

TEST_F(Templates, EachSectionIsReadFromTheFileOnce) {
  start(sampleFile());
  // templateSectionReads counts sections read from the file; comparing with its value at entry
  // keeps reads by earlier tests out of the count.
  const uint64_t before = qv::dictionary::templateSectionReads();
  int ids[4] = {-1, -1, -1, -1};
  ASSERT_EQ(QV_Open_Message(&ids[0], "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Message(&ids[1], "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION);
  // Two opens of one service read its section once; the second comes from the cache.
  EXPECT_EQ(qv::dictionary::templateSectionReads(), before + 1);
  ASSERT_EQ(QV_Open_Item(&ids[2], "REF_SOP"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Item(&ids[3], "REF_SOP"), QV_NORMAL_COMPLETION);
  // The item's section is a separate read, also done only once for two opens.
  EXPECT_EQ(qv::dictionary::templateSectionReads(), before + 2);
  EXPECT_EQ(dataSet(ids[3]), (std::vector<Attribute>{{0x00081150, UI}, {0x00081155, UI}}));
  for (int& id : ids) QV_Free_Message(&id);

  // A reset empties the cache: the next object reads its section again.
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  int again = -1;
  ASSERT_EQ(QV_Open_Message(&again, "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::dictionary::templateSectionReads(), before + 3);
  QV_Free_Message(&again);
}

TEST_F(Templates, ServicesAndItemsOfOneNameKeepTheirOwnTemplates) {
  // An item named like a service (the shipped files have such names): the
  // item gets the item's section whichever of the two was read first.
  start(sampleFile(), {{"STANDARD_CT", 2}});
  MsgTemplate* store = nullptr;
  MsgTemplate* item = nullptr;
  MsgTemplate* response = nullptr;
  ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", kCStoreRq, &store), QV_NORMAL_COMPLETION);
  // Command 0 asks for an item; here STANDARD_CT is numbered 2, REF_SOP's number in the sample, so
  // it gets REF_SOP's attributes.
  ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", 0, &item), QV_NORMAL_COMPLETION) << log();
  EXPECT_NE(item, store);
  ASSERT_NE(item->attributes, nullptr);
  EXPECT_EQ(item->attributes->tag, 0x00081150u);
  // An item template has command 0, which keeps it apart from the service's C-STORE-RQ template
  // under the same name.
  EXPECT_EQ(item->command, 0);
  int id = -1;
  ASSERT_EQ(QV_Open_Item(&id, "STANDARD_CT"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(dataSet(id), (std::vector<Attribute>{{0x00081150, UI}, {0x00081155, UI}}));
  QV_Free_Message(&id);
  // A message template needs its own command.
  ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", kCStoreRsp, &response), QV_NORMAL_COMPLETION);
  EXPECT_NE(response, store);
  // The C-STORE response loads as a template of its own with no attributes.
  EXPECT_EQ(response->attributes, nullptr);
  EXPECT_EQ(response->command, -32767);  // 0x8001 held as a signed 16-bit number
}

// Reads the template directly rather than an object opened from it.
TEST_F(Templates, TemplateHoldsDefaultsTypesAndValidValues) {
  start(sampleFile());
  MsgTemplate* t = nullptr;
  ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", kCStoreRq, &t), QV_NORMAL_COMPLETION) << log();

  const TagObj* imageType = templateAttribute(t, 0x00080008);
  int kind = -1;
  EXPECT_EQ(validValues(imageType, &kind),
            (std::vector<std::string>{"1:ORIGINAL", "1:DERIVED", "2:PRIMARY", "2:SECONDARY",
                                      "3:AXIAL", "3:LOCALIZER"}));
  EXPECT_EQ(kind, 0);  // defined terms
  // The highest value number among the valid values, here 3 from the 1, 2 and 3 above.
  EXPECT_EQ(imageType->valTag->highestValueNumber, 3);
  EXPECT_EQ(validValues(templateAttribute(t, 0x00080060), &kind),
            (std::vector<std::string>{"1:CT"}));
  EXPECT_EQ(kind, 1);  // enumerated value

  // Defaults: text VRs keep the text of the file, others hold binary values.
  const TagObj* dsDefault = templateAttribute(t, 0x00091011);
  ASSERT_NE(dsDefault->head, nullptr);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(dsDefault->head->data), dsDefault->head->length),
      "1.5");
  const TagObj* fdDefault = templateAttribute(t, 0x00189306);
  // FD default held as an 8-byte binary value; memcpy reads it without assuming alignment of data.
  ASSERT_EQ(fdDefault->length, 8u);
  double fd = 0;
  std::memcpy(&fd, fdDefault->head->data, sizeof(fd));
  EXPECT_EQ(fd, 0.5);
  const TagObj* usDefault = templateAttribute(t, 0x00280002);
  // US default held as 2 binary bytes.
  ASSERT_EQ(usDefault->length, 2u);
  uint16_t us = 0;
  std::memcpy(&us, usDefault->head->data, sizeof(us));
  EXPECT_EQ(us, 1);
  const TagObj* nullDefault = templateAttribute(t, 0x00091110);  // "<null>"
  EXPECT_EQ(nullDefault->count, 1);
  EXPECT_EQ(nullDefault->length, 0u);
  EXPECT_EQ(templateAttribute(t, 0x00100020)->count, 0);  // no default

  // Private attributes keep the VR of the file when the dictionary does not
  // know their creator; the creator node is built by the loader.
  EXPECT_EQ(templateAttribute(t, 0x00091010)->vr, LO);
  const TagObj* creator = templateAttribute(t, 0x00090011);
  ASSERT_NE(creator, nullptr);
  EXPECT_EQ(creator->vr, LO);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(creator->head->data), creator->head->length),
            "OTHER CREATOR ");
  // Standard attributes take the dictionary's description.
  const TagObj* imageTypeNode = templateAttribute(t, 0x00080008);
  // VM 2-n from the dictionary, with n held as 255.
  EXPECT_EQ(imageTypeNode->vmLow, 2);
  EXPECT_EQ(imageTypeNode->vmHigh, 255);
  // A condition name the library does not know binds the default condition.
  ValidateFunction unknown = nullptr;
  int flag = 0;
  int64_t argument = 0;
  // The lookup returns 1 and the default condition for a name the library does not know; the
  // template's condition must be that same function.
  ASSERT_EQ(QVI_FindValidateFunction(&unknown, &flag, &argument, "A00280030_IMAGE_PLANE"), 1);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(templateAttribute(t, 0x00280030)->valTag->condition->function,
            reinterpret_cast<void*>(unknown));
}

TEST_F(Templates, NoDataSetCommandsWorkWithoutTheFile) {
  // The file named does not exist, so every section read fails.
  start(files_.file("missing.msg"));
  int echo = -1;
  // C-ECHO-RQ carries no data set, so VERIFICATION opens without reading the file and stays
  // unbound.
  ASSERT_EQ(QV_Open_Message(&echo, "VERIFICATION", kCEchoRq), QV_NORMAL_COMPLETION) << log();
  EXPECT_TRUE(dataSet(echo).empty());
  EXPECT_EQ(QVI_FindMsgObj(echo)->templateBound, 0);
  MsgTemplate* t = nullptr;
  EXPECT_EQ(QVI_GetMessageTemplate("VERIFICATION", kCEchoRq, &t), QV_NORMAL_COMPLETION);
  EXPECT_EQ(t->attributes, nullptr);
  QV_Free_Message(&echo);

  // The id starts at 7 so the test sees the failed open write -1 into it.
  int find = 7;
  EXPECT_EQ(QV_Open_Message(&find, "PATIENT_ROOT_QR_FIND", kCFindRq), QV_MESSAGE_INFO_FILE_ERROR);
  EXPECT_EQ(find, -1);
  EXPECT_TRUE(logged("Can't open message info file " + files_.file("missing.msg") + ".")) << log();
  // The log gives the errno number and its text under the file name.
  EXPECT_TRUE(logged("    Error: 2 (No such file or directory)")) << log();
  int item = 7;
  EXPECT_EQ(QV_Open_Item(&item, "REF_SOP"), QV_MESSAGE_INFO_FILE_ERROR);
  EXPECT_EQ(item, -1);
}

TEST_F(Templates, PrivateAttributesArePlacedByCreator) {
  start(sampleFile());
  int item = -1;
  ASSERT_EQ(QV_Open_Item(&item, "ACQUISITION_PRIVATE"), QV_NORMAL_COMPLETION) << log();
  // The private attributes sort after their creators; group 0019 gets its own ACME 1.0 creator in
  // block 10.
  EXPECT_EQ(dataSet(item), (std::vector<Attribute>{{0x00080100, SH},
                                                   {0x00090010, LO},
                                                   {0x00090011, LO},
                                                   {0x00091010, LO},
                                                   {0x00091012, US},
                                                   {0x00091110, SH},
                                                   {0x00190010, LO},
                                                   {0x00191001, SQ}}));
  EXPECT_EQ(firstText(item, 0x00190010), "ACME 1.0");
  QV_Free_Message(&item);

  // In an object whose block 0x10 holds another creator, the template's
  // ACME 1.0 attribute goes to a block of its own.
  int other = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&other), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(other);
  // LAB takes block 10 of group 0009, so ACME 1.0 cannot use it.
  ASSERT_EQ(QV_Add_Private_Block(other, "LAB", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_SetItemName(object, "ACQUISITION_PRIVATE"), QV_NORMAL_COMPLETION);
  const uint32_t templateTag = 0x00091012;  // ACME 1.0, element byte 12
  ASSERT_EQ(QVI_FillFromTemplate(object, &templateTag, 0), QV_NORMAL_COMPLETION) << log();
  // ACME 1.0 lands in the next free block, 11: its creator goes to (0009,0011) and element byte 12
  // becomes (0009,1112).
  EXPECT_EQ(dataSet(other),
            (std::vector<Attribute>{{0x00090010, LO}, {0x00090011, LO}, {0x00091112, US}}));
  EXPECT_EQ(firstText(other, 0x00090011), "ACME 1.0");
  // Filling one listed tag leaves the object unbound.
  EXPECT_EQ(object->templateBound, 0);
  QV_Free_Message(&other);
}

TEST_F(Templates, BindingGivesExistingAttributesTheirTemplateInformation) {
  start(sampleFile());
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(item);
  ASSERT_EQ(QVI_SetItemName(object, "ACQUISITION_PRIVATE"), QV_NORMAL_COMPLETION);
  // The object is built by hand first: a standard attribute, LAB in block 10, ACME 1.0 in block 11
  // and its element 0x12.
  ASSERT_EQ(QV_Add_Standard_Attribute(item, 0x00080100), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(item, "LAB", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(item, "ACME 1.0", 0x0009), QV_NORMAL_COMPLETION);  // 0x11
  ASSERT_EQ(QV_Add_Private_Attribute(item, "ACME 1.0", 0x0009, 0x12, US), QV_NORMAL_COMPLETION);

  // With no tag list the existing attributes are matched against the item's template.
  ASSERT_EQ(QVI_FillFromTemplate(object, nullptr, 1), QV_NORMAL_COMPLETION) << log();
  MsgTemplate* t = nullptr;
  ASSERT_EQ(QVI_GetMessageTemplate("ACQUISITION_PRIVATE", 0, &t), QV_NORMAL_COMPLETION);
  // Bound attributes share the template's valTag pointer.
  EXPECT_EQ(QVI_FindAttribute(object, 0x00080100)->valTag,
            templateAttribute(t, 0x00080100)->valTag);
  // Matched by creator, not block: (0009,1112) in ACME 1.0's block 11 takes the information of the
  // template's (0009,1012).
  EXPECT_EQ(QVI_FindAttribute(object, 0x00091112)->valTag,
            templateAttribute(t, 0x00091012)->valTag);
  // The creator element takes the information of the template's creator element in block 10.
  EXPECT_EQ(QVI_FindAttribute(object, 0x00090011)->valTag,
            templateAttribute(t, 0x00090010)->valTag);
  EXPECT_EQ(QVI_FindAttribute(object, 0x00090010)->valTag, nullptr);  // LAB is no template's
  EXPECT_EQ(object->templateBound, 0);
  // Nothing is created, and a tag the template lacks binds nothing.
  EXPECT_EQ(dataSet(item).size(), 4u);
  const uint32_t absent = 0x00100010;
  EXPECT_EQ(QVI_FillFromTemplate(object, &absent, 1), QV_NORMAL_COMPLETION);
  EXPECT_EQ(dataSet(item).size(), 4u);
  QV_Free_Message(&item);
}

// ---------------------------------------------------------------------------
// Damaged and unusual files, built byte by byte.

struct FileCase {
  // Test name shown by gtest and printed by PrintTo.
  const char* name;
  // Builds the file; the service STANDARD_CT (number 1) with C-STORE-RQ is
  // then opened, or the item REF_SOP (number 2) when `item` is set.
  std::vector<uint8_t> (*build)();
  bool item;
  // Status QVI_GetMessageTemplate must return, on both tries.
  int status;
  const char* logLine;  // a part of the line that says what is wrong
  // Lets gtest print a failing case by its name instead of its bytes.
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

// One service with C-STORE-RQ and two items, the second with one attribute.
InfoFileBuilder sound(InfoSection message, InfoSection item = attribute(0x00081150, "UI", "1")) {
  // Section 0 holds the message, 1 an empty first item and 2 the second item; items are numbered 1
  // and 2, so REF_SOP, number 2 in the sample numbering, gets section 2.
  InfoFileBuilder b;
  const int messageSection = b.addSection(std::move(message));
  const int first = b.addSection({});
  const int second = b.addSection(std::move(item));
  b.addService({{kCStoreRq, messageSection}});
  b.addItem(first);
  b.addItem(second);
  return b;
}

// (0010,0010) with VR PN and type "2", the one attribute most cases build around.
const InfoSection kPatientName = attribute(0x00100010, "PN", "2");

// Each case builds a sound file and damages one thing, or builds a file whose content the loader
// must refuse; the log line names the problem the loader found.
const FileCase kFileCases[] = {
    {"BadSignature",
     [] {
       auto bytes = sound(kPatientName).build();
       // The first two bytes of the 0xF003F003 signature are changed.
       bytes[0] = 0xF0;
       bytes[1] = 0x06;
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "is not a valid Quorra-3 Message Info file."},
    {"CutInPreamble",
     [] {
       auto bytes = sound(kPatientName).build();
       // 20 bytes end inside the preamble: the item index offset occupies bytes 18 to 21.
       bytes.resize(20);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR,
     "Error reading preamble item offset: unexpected end of file."},
    {"ServiceBeyondTheIndex",
     [] {
       auto bytes = sound(kPatientName).build();
       // Bytes 12-13 hold the service count; at 0, service 1 lies beyond the index.
       InfoFileBuilder::set16(bytes, 12, 0);  // msg length 0
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "This service is not in the info file: STANDARD_CT."},
    {"ServiceNumberedWrongly",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // The first message index entry claims number 7 instead of 1.
       InfoFileBuilder::set16(bytes, b.messageIndex, 7);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "private services numbered incorrectly"},
    {"MessageIndexBeyondTheFile",
     [] {
       auto bytes = sound(kPatientName).build();
       // Bytes 8-11 hold the message index offset.
       InfoFileBuilder::set32(bytes, 8, 0x7FFFFFF0);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "lies beyond the end of the file"},
    {"CommandListBeyondTheFile",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // The first service's command list offset, at messageIndex + 2.
       InfoFileBuilder::set32(bytes, b.messageIndex + 2, 0xFFFFFFF0);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "lies beyond the end of the file"},
    {"CommandMissing",
     [] {
       InfoFileBuilder b;
       // STANDARD_CT lists only C-STORE-RSP, so C-STORE-RQ has no entry.
       b.addService({{kCStoreRsp, b.addSection({})}});
       return b.build();
     },
     false, QV_MESSAGE_INFO_FILE_ERROR,
     "Unable to find STANDARD_CT in Info file. Incompatible quorra.srv and info.pfl files."},
    {"SectionBeyondTheFile",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // commandTable + 2 is the section offset of the first command entry.
       InfoFileBuilder::set32(bytes, b.commandTable + 2, 0xFFFFFF00);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "lies beyond the end of the file"},
    {"SectionWithoutMarker",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // Points 8 bytes into section 0, past its marker record, at the first real record.
       InfoFileBuilder::set32(bytes, b.commandTable + 2, b.sectionStart[0] + 8 - b.infoData);
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "Cannot find beginning of message."},
    {"TagsDescending",
     [] { return sound(kPatientName + attribute(0x00080016, "UI", "1")).build(); }, false,
     QV_MESSAGE_INFO_FILE_ERROR, "Message is not in tag/parm sequence"},
    {"RecordLongerThanTheFile",
     [] {
       InfoFileBuilder b;
       b.addService({{kCStoreRq, b.addSection(kPatientName)}});
       auto bytes = b.build();
       // The last record is the 1-byte type record "2": its length field sits 3 bytes from the end
       // and now claims 0x4000 bytes.
       InfoFileBuilder::set16(bytes, bytes.size() - 1 - 2, 0x4000);  // the type record
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, ": Unexpected EOF"},
    {"CutInRecordHeader",
     [] {
       InfoFileBuilder b;
       b.addService({{kCStoreRq, b.addSection(kPatientName)}});
       auto bytes = b.build();
       // A tag and one byte of a parm ID: the record header ends mid-field.
       bytes.insert(bytes.end(), {0x00, 0x10, 0x00, 0x20, 0x25});
       return bytes;
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "Error reading a param ID from the message info file"},
    {"NoType",
     [] {
       // Only the VR record, no 9999 type record.
       return sound({{0x00100010, 9500, "PN"}}).build();
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "No type code for tag 0x00100010 in Message File."},
    {"BadType", [] { return sound(attribute(0x00100010, "PN", "4")).build(); }, false,
     QV_MESSAGE_INFO_FILE_ERROR, "Invalid Cond.Type in message."},
    {"BadVR", [] { return sound(attribute(0x00100010, "XY", "1")).build(); }, false,
     QV_MESSAGE_INFO_FILE_ERROR, "Unknown VR Code [XY] in message."},
    {"UnknownTagWithoutVR",
     [] {
       // A type but no VR, for a tag the dictionary does not hold.
       return sound({{0x00080003, 9999, "3"}}).build();
     },
     false, QV_MESSAGE_INFO_FILE_ERROR, "No dictionary entry for tag 0x00080003 in Message File."},
    {"UnknownPrivateTagWithoutVR",
     [] {
       // Creator NOBODY is unknown to the dictionary and the records give no VR.
       return sound({{0x00091010, 9700, "NOBODY"}, {0x00091010, 9999, "3"}}).build();
     },
     false, QV_MESSAGE_INFO_FILE_ERROR,
     "No dictionary entry for private tag 0x0009, \"NOBODY\", 0x10 in Message File."},
    {"DefaultNotANumber",
     [] {
       // A default that FD cannot parse.
       return sound(attribute(0x00189306, "FD", "3") + InfoSection{{0x00189306, 9600, "abc"}})
           .build();
     },
     false, QV_INVALID_VALUE_FOR_VR, "Failed to read default for tag 0x189306"},
    {"SequenceDefault",
     [] {
       // An SQ attribute given a default.
       return sound(attribute(0x00081140, "SQ", "3") + InfoSection{{0x00081140, 9600, "100"}})
           .build();
     },
     false, QV_INCOMPATIBLE_VR, "Failed to read default for tag 0x81140"},
    {"ValidValueNotANumber",
     [] {
       // A US valid value that is not a number.
       return sound(attribute(0x00280002, "US", "1") + InfoSection{{0x00280002, 1, "one"}}).build();
     },
     false, QV_INVALID_VALUE_FOR_VR, "Failed to read valid value for tag 0x280002"},
    {"ItemNumberedWrongly",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // itemIndex + 6 is the number of the second item, changed from 2 to 5.
       InfoFileBuilder::set16(bytes, b.itemIndex + 6, 5);
       return bytes;
     },
     true, QV_MESSAGE_INFO_FILE_ERROR, "items numbered incorrectly"},
    {"ItemSectionBeyondTheFile",
     [] {
       InfoFileBuilder b = sound(kPatientName);
       auto bytes = b.build();
       // The second item's section offset, at itemIndex + 6 + 2.
       InfoFileBuilder::set32(bytes, b.itemIndex + 6 + 2, 0x10000000);
       return bytes;
     },
     true, QV_MESSAGE_INFO_FILE_ERROR, "lies beyond the end of the file"},
    {"NoItems",
     [] {
       // No items at all: the preamble's item index offset and count are both 0.
       InfoFileBuilder b;
       b.addService({{kCStoreRq, b.addSection(kPatientName)}});
       return b.build();
     },
     true, QV_MESSAGE_INFO_FILE_ERROR, "This item is not in the info file: REF_SOP."},
};

class DamagedFiles : public qv::test::SampleLibrary,
                     public ::testing::WithParamInterface<FileCase> {};

TEST_P(DamagedFiles, AreRefusedWithTheirReason) {
  const FileCase& c = GetParam();
  start(qv::test::writeBytes(files_.file("case.msg"), c.build()));
  MsgTemplate* t = nullptr;
  const char* name = c.item ? "REF_SOP" : "STANDARD_CT";
  const int command = c.item ? 0 : kCStoreRq;
  EXPECT_EQ(QVI_GetMessageTemplate(name, command, &t), c.status) << log();
  // A failed read leaves the output pointer null.
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(logged(c.logLine)) << log();
  // Nothing was cached: the next request reads the file again.
  const uint64_t before = qv::dictionary::templateSectionReads();
  EXPECT_EQ(QVI_GetMessageTemplate(name, command, &t), c.status);
  // At most one more section read: the failure was not cached, and a case may fail before any
  // section is read.
  EXPECT_LE(qv::dictionary::templateSectionReads(), before + 1);
}

// Case names become the test names.
INSTANTIATE_TEST_SUITE_P(Templates, DamagedFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Templates, ValuesAreConvertedWithTheFinalVR) {
  // The file says DS for an FD attribute and gives the default before the
  // VR: the default ends up in the dictionary's VR whatever the order.
  InfoFileBuilder b = sound(InfoSection{{0x00189306, 9600, "0.25"},
                                        {0x00189306, 9999, "3"},
                                        {0x00189306, 9500, "DS"},
                                        {0x00189306, 1, "0.5"}});
  start(qv::test::writeBytes(files_.file("order.msg"), b.build()));
  MsgTemplate* t = nullptr;
  ASSERT_EQ(QVI_GetMessageTemplate("STANDARD_CT", kCStoreRq, &t), QV_NORMAL_COMPLETION) << log();
  const TagObj* node = templateAttribute(t, 0x00189306);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->vr, FD);
  ASSERT_EQ(node->length, 8u);
  double value = 0;
  std::memcpy(&value, node->head->data, sizeof(value));
  EXPECT_EQ(value, 0.25);
  const auto* valid = static_cast<const ValidValueObj*>(node->valTag->validValues->head->data);
  ASSERT_EQ(valid->length, 8u);
  std::memcpy(&value, valid->value, sizeof(value));
  // The valid value is converted with the same final VR.
  EXPECT_EQ(value, 0.5);
}

TEST_F(Templates, ItemNumberZeroNeverIndexesTheFile) {
  // REF_SOP numbered 0: the item index is numbered from 1, so number 0 is refused even though the
  // file holds items.
  start(sampleFile(), {{"REF_SOP", 0}});
  MsgTemplate* t = nullptr;
  EXPECT_EQ(QVI_GetMessageTemplate("REF_SOP", 0, &t), QV_MESSAGE_INFO_FILE_ERROR);
  EXPECT_TRUE(logged("This item is not in the info file: REF_SOP.")) << log();
}

TEST_F(Templates, SecondCreatorOfAGroupGetsTheNextBlock) {
  // Compiled from source: two creators in group 0009, met in this order.
  const std::string file = qv::test::compileInfoSource(files_.path(),
                                                       "[ 0001, C_STORE_RQ ]\n"
                                                       "0009,FIRST,10@LO@3@@@;\n"
                                                       "0009,FIRST,20@LO@3@@@;\n"
                                                       "0009,SECOND,10@LO@3@@@;\n");
  ASSERT_FALSE(file.empty());
  start(file);
  int id = -1;
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION) << log();
  // FIRST is met first and takes block 10 with elements 10 and 20; SECOND takes block 11, so its
  // element 10 becomes (0009,1110).
  EXPECT_EQ(dataSet(id), (std::vector<Attribute>{{0x00090010, LO},
                                                 {0x00090011, LO},
                                                 {0x00091010, LO},
                                                 {0x00091020, LO},
                                                 {0x00091110, LO}}));
  // "FIRST" is padded to 6 characters; "SECOND" is already even.
  EXPECT_EQ(firstText(id, 0x00090010), "FIRST ");
  EXPECT_EQ(firstText(id, 0x00090011), "SECOND");
  QV_Free_Message(&id);
}

}  // namespace

namespace {

// Runs from QV_TEST_DATA_DIR with TARN_INI unset, so initialisation meets the shipped files; the
// earlier folder is restored in TearDown.
class ShippedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
    unsetenv("TARN_INI");
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }
  char cwd_[4096];
};

// Every command of every service of the shipped services file, and every
// item, loads from the shipped message-information file.
TEST_F(ShippedFiles, EverySectionLoads) {
  if (!std::filesystem::exists(QV_TEST_DATA_DIR "/qvbase3.msg")) {
    GTEST_SKIP() << "no qvbase3.msg built";
  }
  ASSERT_EQ(QV_Library_Initialization(nullptr, nullptr, nullptr), QV_NORMAL_COMPLETION);
  int sections = 0;
  // Only services of type kServiceBase are asked; each of the 32 bits set in commandMask maps to a
  // command, and bits without one are skipped.
  for (CNode* n = qv::core::S.serviceList->head; n != nullptr; n = n->next) {
    const auto* service = static_cast<const SopObj*>(n->data);
    if (service->type != kServiceBase) continue;
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
      if ((service->commandMask & bit) == 0) continue;
      const int command = QVI_CommandFromBit(bit);
      if (command == kNoCommand) continue;
      MsgTemplate* t = nullptr;
      EXPECT_EQ(QVI_GetMessageTemplate(service->name, command, &t), QV_NORMAL_COMPLETION)
          << service->name << " " << QVI_CommandName(command);
      ++sections;
    }
  }
  // The services file also numbers items that have no section; the file's
  // preamble says how many it holds.
  std::ifstream file(QV_TEST_DATA_DIR "/qvbase3.msg", std::ios::binary);
  unsigned char preamble[28] = {};
  file.read(reinterpret_cast<char*>(preamble), sizeof(preamble));
  // Bytes 22-23 of the preamble hold the item count.
  const int itemsInFile = preamble[22] << 8 | preamble[23];
  const ConfigStructure* config = qv::core::activeConfig();
  for (int i = 0; i < config->I02; ++i) {
    MsgTemplate* t = nullptr;
    // P09 is used as each configured item's number and P08 as its name; only numbers from 1 to the
    // file's count have a section.
    const bool held = config->P09[i] >= 1 && config->P09[i] <= itemsInFile;
    EXPECT_EQ(QVI_GetMessageTemplate(config->P08[i], 0, &t),
              held ? QV_NORMAL_COMPLETION : QV_MESSAGE_INFO_FILE_ERROR)
        << config->P08[i];
    sections += held ? 1 : 0;
  }
  EXPECT_GT(sections, 1000);

  int id = -1;
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_CT", kCStoreRq), QV_NORMAL_COMPLETION);
  EXPECT_GT(dataSet(id).size(), 50u);
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100010, "Doe^Jane"), QV_NORMAL_COMPLETION);
  // The shipped STANDARD_CT template lists no (0009,1010), so the bound object refuses it.
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00091010, "X"), QV_INVALID_TAG);
  QV_Free_Message(&id);
  QV_Library_Release();
}

}  // namespace
