// Lookups and the exported dictionary queries over a small dictionary:
// repeating groups, private elements by creator, private group lengths, the
// odd groups that are not private, the VR overrides and the buffer rules.
#include <cstring>
#include <string>

#include "core/lifecycle.h"
#include "dictionary_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::test::DictionaryBytes;

// Records go in ascending tag order, as loading requires, and each odd-group record is followed by
// its creator block. (0009,0020) appears twice, under two creators. (0001,0010) sits in an odd
// group below the private range. 5000 and 6000 are repeating-group bases, and the four UR tags are
// the ones with VR override settings.
DictionaryBytes lookupDictionary() {
  DictionaryBytes d;
  d.signature()
      .record(0x00010010, LO, 1, 1, "Odd Group Element")
      .creator("ODD")
      .record(0x00081190, UR, 1, 1, "Retrieve URL")
      .record(0x00090010, LO, 1, 1, "First Of Vendor")
      .creator("VENDOR")
      .record(0x00090020, DS, 1, 3, "Second Of Vendor")
      .creator("VENDOR")
      .record(0x00090020, SQ, 1, 1, "Other Vendor Sequence")
      .creator("OTHER")
      .record(0x00100010, PN, 1, 1, "Patient's Name")
      .record(0x00287FE0, UR, 1, 1, "Pixel Data Provider URL")
      .record(0x0040E010, UR, 1, 1, "Retrieve URI")
      .record(0x0074100A, UR, 1, 1, "Contact URI")
      .record(0x50000010, US, 1, 1, "Number of Points RETIRED")
      .record(0x60000010, US, 1, 1, "Overlay Rows")
      .record(0x60010010, LO, 1, 1, "Private Overlay Element")
      .creator("OVL");
  return d;
}

// SetUp loads lookupDictionary with the fixture's default settings, so every test starts from a
// loaded table built while ALLOW_INVALID_PRIVATE_ATTRIBUTES is off.
class DictionaryLookup : public qv::test::DictionaryFixture {
 protected:
  void SetUp() override {
    DictionaryFixture::SetUp();
    useBytes(lookupDictionary().bytes());
    ASSERT_EQ(QVI_LoadDictionary(), 1);
  }

  // Name of a tag, or the status when the lookup fails.
  std::string nameOf(uint32_t tag, const char* creator = nullptr) {
    // The load refuses names of 100 characters or more, so 100 bytes always hold a loaded name and
    // its NUL.
    char name[100] = "";
    // VR and VM outputs are passed as null because only the name is wanted. A status other than 1
    // becomes text such as "status 4043", so a failed lookup compares unequal to any name.
    const int status = QVI_LookupTag(tag, creator, nullptr, nullptr, nullptr, name, sizeof(name));
    return status == 1 ? std::string(name) : "status " + std::to_string(status);
  }
};

// Even groups 5002 to 501E and 6002 to 60FE resolve to their base groups 5000 and 6000. Odd groups
// like 6001 and 6003 are treated as private instead.
TEST_F(DictionaryLookup, RepeatingGroupsAnswerFromTheirBaseGroup) {
  EXPECT_EQ(nameOf(0x50000010), "Number of Points RETIRED");
  EXPECT_EQ(nameOf(0x501E0010), "Number of Points RETIRED");
  EXPECT_EQ(nameOf(0x60000010), "Overlay Rows");
  EXPECT_EQ(nameOf(0x60020010), "Overlay Rows");
  EXPECT_EQ(nameOf(0x60FE0010), "Overlay Rows");
  // 6001 is a private group: found only under its creator.
  EXPECT_EQ(nameOf(0x60010010), "status 4043");
  EXPECT_EQ(nameOf(0x60011010, "OVL"), "Private Overlay Element");
  EXPECT_EQ(nameOf(0x60030010), "status 4043");
}

TEST_F(DictionaryLookup, PrivateElementsByCreator) {
  // The block byte of the element does not matter, only the element byte.
  EXPECT_EQ(nameOf(0x00091020, "VENDOR"), "Second Of Vendor");
  // 0x1020 and 0x4220 both end in byte 20, matching the stored element 0x0020 under VENDOR.
  EXPECT_EQ(nameOf(0x00094220, "VENDOR"), "Second Of Vendor");
  EXPECT_EQ(nameOf(0x00091020, "OTHER"), "Other Vendor Sequence");
  // Creator matching ignores trailing blanks but compares leading blanks and case exactly. A null
  // creator never matches an entry stored with one.
  EXPECT_EQ(nameOf(0x00091020, "VENDOR   "), "Second Of Vendor");  // trailing blanks drop
  EXPECT_EQ(nameOf(0x00091020, " VENDOR"), "status 4043");         // leading blanks count
  EXPECT_EQ(nameOf(0x00091020, "vendor"), "status 4043");          // case counts
  EXPECT_EQ(nameOf(0x00091020, nullptr), "status 4043");
  // Low byte 21 has no entry under VENDOR, even though byte 20 does.
  EXPECT_EQ(nameOf(0x00091021, "VENDOR"), "status 4043");

  int vr = -1;
  uint16_t low = 0;
  uint16_t high = 0;
  // A null name buffer with length 0 is accepted when only VR and VM are wanted.
  ASSERT_EQ(QVI_LookupTag(0x00091020, "VENDOR", &vr, &low, &high, nullptr, 0), 1);
  EXPECT_EQ(vr, DS);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 3);
}

// Group lengths of private groups are answered without any dictionary entry, always as UL with VM
// 1 to 1.
TEST_F(DictionaryLookup, PrivateGroupLengthNeedsNoEntry) {
  int vr = -1;
  uint16_t low = 0;
  uint16_t high = 0;
  char name[18];
  // "Group 0009 Length" is 17 characters, so an 18-byte buffer holds it with its NUL.
  ASSERT_EQ(QVI_LookupTag(0x00090000, nullptr, &vr, &low, &high, name, sizeof(name)), 1);
  EXPECT_EQ(vr, UL);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 1);
  EXPECT_STREQ(name, "Group 0009 Length");
  EXPECT_EQ(nameOf(0x7FE10000), "Group 7FE1 Length");
  // A buffer without room for the terminator.
  EXPECT_EQ(QVI_LookupTag(0x00090000, nullptr, nullptr, nullptr, nullptr, name, 17), 4005);
  EXPECT_STREQ(name, "Group 0009 Lengt");
  // An even group length is answered only from an entry.
  EXPECT_EQ(nameOf(0x00080000), "status 4043");
}

// The private-range setting is read when the dictionary loads, so the test reloads after changing
// it.
TEST_F(DictionaryLookup, OddGroupsOutsidePrivateRangeFollowTheSetting) {
  // Loaded while ALLOW_INVALID_PRIVATE_ATTRIBUTES is off: (0001,0010) is a
  // standard element, stored and found without a creator.
  EXPECT_EQ(nameOf(0x00010010), "Odd Group Element");
  EXPECT_EQ(nameOf(0x00010000), "status 4043");

  setBool(BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
  // After the reload, group 0001 counts as private. (0001,0010) is stored under its creator "ODD",
  // and (0001,0000) gets a synthesized group length.
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(nameOf(0x00010010), "status 4043");
  EXPECT_EQ(nameOf(0x00011010, "ODD"), "Odd Group Element");
  EXPECT_EQ(nameOf(0x00010000), "Group 0001 Length");
}

// Each setting switches only its own tag from UR to UT or ST.
TEST_F(DictionaryLookup, VrOverridesApplyToTheirTagOnly) {
  struct Override {
    uint32_t tag;
    BoolSetting setting;
    int vr;
  };
  const Override overrides[] = {{0x00081190, BoolSetting::ATT_00081190_USE_UT_VR, UT},
                                {0x00287FE0, BoolSetting::ATT_00287FE0_USE_UT_VR, UT},
                                {0x0040E010, BoolSetting::ATT_0040E010_USE_UT_VR, UT},
                                {0x0074100A, BoolSetting::ATT_0074100A_USE_ST_VR, ST}};
  for (const Override& o : overrides) {
    int vr = -1;
    ASSERT_EQ(QVI_LookupTag(o.tag, nullptr, &vr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(vr, UR) << std::hex << o.tag;
    setBool(o.setting, true);
    ASSERT_EQ(QVI_LookupTag(o.tag, nullptr, &vr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(vr, o.vr) << std::hex << o.tag;
    // The other three tags are untouched by this setting.
    for (const Override& other : overrides) {
      if (other.tag == o.tag) continue;
      ASSERT_EQ(QVI_LookupTag(other.tag, nullptr, &vr, nullptr, nullptr, nullptr, 0), 1);
      EXPECT_EQ(vr, UR) << std::hex << other.tag << " with the setting of " << o.tag;
    }
    // The setting is turned back off so the next iteration starts with all four at UR.
    setBool(o.setting, false);
  }
}

// The buffer length includes the terminator. Status 4005 means a buffer too small or a length of 0
// or below, 4071 a null buffer, and 4043 an unknown tag.
TEST_F(DictionaryLookup, NameBufferRules) {
  char name[15];
  std::memset(name, '#', sizeof(name));
  // "Patient's Name" has 14 characters: a 14-byte buffer cuts one.
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, 14), 4005);
  EXPECT_STREQ(name, "Patient's Nam");
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, 15), 1);
  EXPECT_STREQ(name, "Patient's Name");
  std::memset(name, '#', sizeof(name));
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, 0), 4005);
  // A length of 0 reports 4005 without touching the buffer.
  EXPECT_EQ(name[0], '#');  // a length of 0 writes nothing
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, -1), 4005);
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, nullptr, 10), 4071);
  EXPECT_EQ(QV_Get_Tag_Info(0x00100011, name, 15), 4043);
}

// This export needs every output pointer and answers 4071 if any is null. A tag of 0 is also
// answered 4071.
TEST_F(DictionaryLookup, TagsDictInfo) {
  char name[64];
  int vr = -1;
  short low = -1;
  short high = -1;
  // (6002,0010) resolves through repeating group 6000.
  ASSERT_EQ(QV_Get_Tags_Dict_Info(0x60020010, name, sizeof(name), &vr, &low, &high), 1);
  EXPECT_STREQ(name, "Overlay Rows");
  EXPECT_EQ(vr, US);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0, name, sizeof(name), &vr, &low, &high), 4071);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, name, sizeof(name), nullptr, &low, &high), 4071);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, name, sizeof(name), &vr, nullptr, &high), 4071);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, name, sizeof(name), &vr, &low, nullptr), 4071);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, nullptr, 10, &vr, &low, &high), 4071);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, name, 0, &vr, &low, &high), 4005);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100011, name, sizeof(name), &vr, &low, &high), 4043);
  // A cut name still delivers VR and VM.
  vr = -1;
  // With a 5-byte buffer the name is cut to "Grou" and 4005 is returned, yet the VR is still
  // written.
  ASSERT_EQ(QV_Get_Tags_Dict_Info(0x00090000, name, 5, &vr, &low, &high), 4005);
  EXPECT_STREQ(name, "Grou");
  EXPECT_EQ(vr, UL);
}

// The private exports take the creator, group and element separately, and match the element on its
// low byte only.
TEST_F(DictionaryLookup, PrivateTagExports) {
  char name[64];
  ASSERT_EQ(QV_Get_pTag_Info("VENDOR", 0x0009, 0x20, name, sizeof(name)), 1);
  EXPECT_STREQ(name, "Second Of Vendor");
  // 0x120 matches element 0x20 through its low byte, and the creator's trailing blanks are
  // ignored.
  ASSERT_EQ(QV_Get_pTag_Info("VENDOR  ", 0x0009, 0x120, name, sizeof(name)), 1);  // low byte
  EXPECT_STREQ(name, "Second Of Vendor");
  EXPECT_EQ(QV_Get_pTag_Info("NOBODY", 0x0009, 0x20, name, sizeof(name)), 4043);
  EXPECT_EQ(QV_Get_pTag_Info(nullptr, 0x0009, 0x20, name, sizeof(name)), 4071);
  EXPECT_EQ(QV_Get_pTag_Info("VENDOR", 0x0009, 0x20, nullptr, 10), 4071);
  EXPECT_EQ(QV_Get_pTag_Info("VENDOR", 0x0009, 0x20, name, -1), 4005);

  int vr = -1;
  short low = -1;
  short high = -1;
  ASSERT_EQ(QV_Get_pTags_Dict_Info("OTHER", 0x0009, 0x20, name, sizeof(name), &vr, &low, &high), 1);
  EXPECT_STREQ(name, "Other Vendor Sequence");
  EXPECT_EQ(vr, SQ);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(QV_Get_pTags_Dict_Info("OTHER", 0x0009, 0x20, name, 0, &vr, &low, &high), 4005);
  // A null output pointer is answered 4071 even when the buffer length alone would give 4005.
  EXPECT_EQ(QV_Get_pTags_Dict_Info("OTHER", 0x0009, 0x20, name, 10, &vr, nullptr, &high), 4071);
}

// The keyword is the name with spaces and the apostrophe removed and a trailing " RETIRED"
// dropped. Private elements, synthesized group lengths and unknown tags have no keyword and give
// 4043.
TEST_F(DictionaryLookup, KeywordExport) {
  char keyword[64];
  ASSERT_EQ(QV_Get_Tag_Keyword(0x00100010, keyword, sizeof(keyword)), 1);
  EXPECT_STREQ(keyword, "PatientName");
  // (6004,0010) resolves to the 6000 entry "Overlay Rows".
  ASSERT_EQ(QV_Get_Tag_Keyword(0x60040010, keyword, sizeof(keyword)), 1);
  EXPECT_STREQ(keyword, "OverlayRows");
  ASSERT_EQ(QV_Get_Tag_Keyword(0x50000010, keyword, sizeof(keyword)), 1);
  EXPECT_STREQ(keyword, "NumberOfPoints");  // " RETIRED" is no part of it
  // An 11-byte buffer holds 10 keyword characters, so "PatientName" is cut.
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100010, keyword, 11), 4005);
  EXPECT_STREQ(keyword, "PatientNam");
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100010, keyword, 0), 4005);
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100010, nullptr, 10), 4071);
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00091020, keyword, sizeof(keyword)), 4043);  // private
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00090000, keyword, sizeof(keyword)), 4043);
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100011, keyword, sizeof(keyword)), 4043);
}

// With DICTIONARY_FILE emptied, lookups answer 4051. This includes the private group length that
// needs no entry, so the setting is checked before any synthesized answer.
TEST_F(DictionaryLookup, UnsetDictionarySettingAnswersMissingParameter) {
  setDictionaryFile("");
  char text[64];
  EXPECT_EQ(QVI_LookupTag(0x00100010, nullptr, nullptr, nullptr, nullptr, text, 64), 4051);
  EXPECT_EQ(QVI_LookupTag(0x00090000, nullptr, nullptr, nullptr, nullptr, text, 64), 4051);
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, text, 64), 4051);
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100010, text, 64), 4051);
}

// Each exported query returns 4097 once the library is marked not started. The outputs are left
// uninitialized because they are not expected to be written.
TEST_F(DictionaryLookup, ExportsNeedTheLibrary) {
  qv::core::setLibraryStarted(false);
  char text[64];
  int vr;
  short low;
  short high;
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, text, 64), 4097);
  EXPECT_EQ(QV_Get_Tags_Dict_Info(0x00100010, text, 64, &vr, &low, &high), 4097);
  EXPECT_EQ(QV_Get_pTag_Info("VENDOR", 9, 0x20, text, 64), 4097);
  EXPECT_EQ(QV_Get_pTags_Dict_Info("VENDOR", 9, 0x20, text, 64, &vr, &low, &high), 4097);
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00100010, text, 64), 4097);
}

}  // namespace
