// The service list, its lookups, the command, VR and attribute-type tables
// and the exported name arrays.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "core/services.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

// Starts the library from the compiled configuration before each test and releases it afterwards.
class ServiceLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
              QV_NORMAL_COMPLETION);
  }
  void TearDown() override { QV_Library_Release(); }
};

TEST_F(ServiceLookups, NameFromUid) {
  char name[32];
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.840.10008.1.1", name, sizeof(name)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "STANDARD_ECHO");
  char shortBuffer[13];  // "STANDARD_ECHO" needs 14
  // With a 13-byte buffer the name is cut to 12 characters plus the terminator, and
  // QV_BUFFER_TOO_SMALL is still returned.
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.840.10008.1.1", shortBuffer, 13), QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(shortBuffer, "STANDARD_ECH");
  std::strcpy(name, "unchanged");
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.840.10008.1.1", name, -1), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.840.10008.1.1", name, 0), QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(name, "unchanged");  // a length of 0 or less writes nothing
  // An unknown UID reports QV_INVALID_SOP_CLASS_UID and leaves an empty string in the buffer.
  EXPECT_EQ(QV_Get_Quorra_Service("1.2.3", name, 10), QV_INVALID_SOP_CLASS_UID);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(QV_Get_Quorra_Service(nullptr, name, 10), QV_NULL_POINTER_PARAMETER);
}

TEST_F(ServiceLookups, UidFromName) {
  char uid[64];
  EXPECT_EQ(QV_Get_UID_From_Quorra_Service("STANDARD_CT", uid, sizeof(uid)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(uid, "1.2.840.10008.5.1.4.1.1.2");
  std::strcpy(uid, "unchanged");
  // Unlike the name lookup, a UID that does not fit writes nothing. 25 bytes is one short of the
  // 25-character UID plus its terminator.
  EXPECT_EQ(QV_Get_UID_From_Quorra_Service("STANDARD_CT", uid, 25), QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(uid, "unchanged");
  // Service names are matched with case, unlike the command names below.
  EXPECT_EQ(QV_Get_UID_From_Quorra_Service("standard_ct", uid, 64), QV_UNKNOWN_SERVICE);
  EXPECT_EQ(QV_Get_Quorra_Service_From_UID("1.2.840.10008.5.1.4.1.1.2", uid, 11),
            QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(QV_Get_Quorra_Service_From_UID("9.9", uid, 64), QV_UNKNOWN_SERVICE);
  ASSERT_NE(QVI_FindServiceByNumber(157), nullptr);
  EXPECT_EQ(QVI_FindServiceByNumber(157)->uid, std::string("1.2.840.10008.5.1.4.1.1.2"));
}

TEST(ServiceTables, Commands) {
  // Command names are looked up by the low 16 bits of the value. Command bits are found by name
  // without regard to case, and -1 means there is no such name.
  EXPECT_STREQ(QVI_CommandName(0x8030), "C_ECHO_RSP");
  EXPECT_STREQ(QVI_CommandName(0x10030), "C_ECHO_RQ");  // low 16 bits only
  EXPECT_EQ(QVI_CommandName(0x8FFF), nullptr);          // there is no C_CANCEL_RSP
  EXPECT_EQ(QVI_CommandBit("c_echo_rq"), 0x1000);
  EXPECT_EQ(QVI_CommandBit("C_CANCEL_MOVE_RQ"), 0x10);
  EXPECT_EQ(QVI_CommandBit("C_ECHO"), -1);
  EXPECT_EQ(QVI_CommandFromBit(0x40), 0x0FFF);
  EXPECT_EQ(QVI_CommandFromBit(0x4000), 0x0100);
  EXPECT_EQ(QVI_CommandFromBit(0x4000000), 0xFFFF);
  EXPECT_EQ(QVI_IsValidCommand(0x0150), 1);
  EXPECT_EQ(QVI_IsValidCommand(0x0160), 0);
}

TEST(ServiceTables, VRCodesAndAttributeTypes) {
  // Only the first two characters of a VR code are used, so "OBX" gives OB. Unknown or empty codes
  // fall back to UN, while QVI_IsVRCode is case-sensitive.
  EXPECT_EQ(QVI_VRCodeToIndex("OBX"), OB);
  EXPECT_EQ(QVI_VRCodeToIndex("QQ"), UN);
  EXPECT_EQ(QVI_VRCodeToIndex(""), UN);
  EXPECT_EQ(QVI_IsVRCode("ob"), 0);
  EXPECT_EQ(QVI_IsVRCode("SQ"), 1);
  EXPECT_EQ(QVI_IsValidVRIndex(30), 1);
  EXPECT_EQ(QVI_IsValidVRIndex(-1), 0);
  EXPECT_STREQ(QVI_AttributeTypeText(3), "2C");
  EXPECT_STREQ(QVI_AttributeTypeText(5), "??");
  EXPECT_EQ(QVI_AttributeTypeFromText("1C"), 1);
  // A padded "3 " is accepted as type 4. Text that matches nothing gives 7.
  EXPECT_EQ(QVI_AttributeTypeFromText("3 "), 4);
  EXPECT_EQ(QVI_AttributeTypeFromText("x"), 7);
}

// Both arrays are sorted by name without regard to case, except that
// LUMINANCE_RESPONSE_SCU stands before LUMINANCE_RESPONSE1.
void expectSorted(const char* const* names, int count) {
  // Each neighbouring pair must be strictly ascending under strcasecmp, which also rules out
  // duplicate names. Only the pair that starts at LUMINANCE_RESPONSE_SCU is skipped.
  for (int i = 1; i < count; ++i) {
    if (std::string(names[i - 1]) == "LUMINANCE_RESPONSE_SCU") continue;
    EXPECT_LT(strcasecmp(names[i - 1], names[i]), 0) << names[i - 1] << " / " << names[i];
  }
}

// Services is checked as 249 names with no terminator. Items holds 1057 names followed by a null
// entry.
TEST(ServiceTables, ExportedNameArrays) {
  EXPECT_STREQ(Services[0], "ACQUISITION_CONTEXT_SR");
  EXPECT_STREQ(Services[248], "XRAY_RADIATION_DOSE_SR");
  expectSorted(Services, 249);
  EXPECT_STREQ(Items[0], "_2D_DEGREE_OF_FREEDOM");
  EXPECT_STREQ(Items[1056], "XRAY_GRID");
  EXPECT_EQ(Items[1057], nullptr);
  expectSorted(Items, 1057);
}

}  // namespace
