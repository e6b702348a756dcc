// Elements whose VR the dictionary gives as a choice take it from the data
// set, as pydicom and dcmtk do: Pixel Representation decides "US or SS",
// pixel data read without a VR is OW (OB when encapsulated), and an
// attribute still at the dictionary's first choice is written with the VR
// the data set calls for, its bytes ordered by that VR.  SV, UV and OV, for
// which the VR table has no code, are held as UN with their bytes in host
// order and written back under their own VR.
#include <gtest/gtest.h>

#include <string>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::implicitElement;
using qv::test::text;
using qv::test::u16le;

int vrOf(int id, uint32_t tag) {
  int vr = -1, count = 0;
  EXPECT_EQ(QV_Get_Attribute_Info(id, tag, &vr, &count), QV_NORMAL_COMPLETION) << std::hex << tag;
  return vr;
}

// The header of an explicit VR little or big endian element in `stream`:
// its two VR letters, or "" when the tag is not found.
std::string vrLettersIn(const Bytes& stream, uint32_t tag, bool bigEndian) {
  const uint8_t g0 = static_cast<uint8_t>(tag >> (bigEndian ? 24 : 16));
  const uint8_t g1 = static_cast<uint8_t>(tag >> (bigEndian ? 16 : 24));
  const uint8_t e0 = static_cast<uint8_t>(tag >> (bigEndian ? 8 : 0));
  const uint8_t e1 = static_cast<uint8_t>(tag >> (bigEndian ? 0 : 8));
  for (std::size_t i = 0; i + 6 <= stream.size(); ++i) {
    if (stream[i] == g0 && stream[i + 1] == g1 && stream[i + 2] == e0 && stream[i + 3] == e1) {
      return std::string(stream.begin() + static_cast<std::ptrdiff_t>(i + 4),
                         stream.begin() + static_cast<std::ptrdiff_t>(i + 6));
    }
  }
  return "";
}

class VrChoices : public qv::test::LibraryFixture {};

// Implicit VR: the data set decides, in the top level and in items.
TEST_F(VrChoices, ValuesWithoutVRTakeTheDataSetsChoice) {
  for (uint16_t representation : {0, 1}) {
    SCOPED_TRACE(representation);
    const Bytes lutItem = cat({implicitElement(0x00283002, u16le({256, 0, 16})),
                               implicitElement(0x00283006, Bytes(512, 0x11))});
    const Bytes stream =
        cat({implicitElement(0x00280100, u16le({16})),
             implicitElement(0x00280103, u16le({representation})),
             implicitElement(0x00280106, u16le({0xF830})),  // -2000 or 63536
             implicitElement(
                 0x00283010,
                 cat({qv::test::itemHeader(static_cast<uint32_t>(lutItem.size())), lutItem})),
             implicitElement(0x7FE00010, u16le({1, 2, 3, 4}))});
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, IMPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(vrOf(id, 0x00280106), representation == 1 ? SS : US);
    int value = 0;
    EXPECT_EQ(QV_Get_Value_To_Int(id, 0x00280106, &value), QV_NORMAL_COMPLETION);
    EXPECT_EQ(value, representation == 1 ? -2000 : 63536);
    EXPECT_EQ(vrOf(id, 0x7FE00010), OW);
    int item = -1;
    ASSERT_EQ(QV_Get_Value_To_Int(id, 0x00283010, &item), QV_NORMAL_COMPLETION);
    EXPECT_EQ(vrOf(item, 0x00283002), representation == 1 ? SS : US);
    EXPECT_EQ(vrOf(item, 0x00283006), OW);  // 256 entries: OW
    // Written with explicit VRs, the choices go with the values.
    int status = 0;
    const Bytes big = qv::test::encode(id, EXPLICIT_BIG_ENDIAN, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    EXPECT_EQ(vrLettersIn(big, 0x00280106, true), representation == 1 ? "SS" : "US");
    EXPECT_EQ(vrLettersIn(big, 0x7FE00010, true), "OW");
    const Bytes swapped = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 0, 0,
                           0,    8,    0,    1,    0,   2,   0, 3, 0, 4};
    EXPECT_NE(std::search(big.begin(), big.end(), swapped.begin() + 12, swapped.end()), big.end());
    int back = -1;
    ASSERT_EQ(qv::test::decode(big, EXPLICIT_BIG_ENDIAN, &back), QV_NORMAL_COMPLETION);
    EXPECT_EQ(qv::test::encode(back, IMPLICIT_LITTLE_ENDIAN), stream);
    QV_Free_Message(&back);
    QV_Free_Message(&id);
  }
  // Encapsulated pixel data read without a VR is OB.
  const Bytes encapsulated = implicitElement(
      0x7FE00010,
      cat({qv::test::itemHeader(0), qv::test::itemHeader(2), {9, 9}, qv::test::sequenceEnd()}),
      0xFFFFFFFF);
  int id = -1;
  ASSERT_EQ(qv::test::decode(encapsulated, IMPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(vrOf(id, 0x7FE00010), OB);
  QV_Free_Message(&id);
}

// An object built by the application: the dictionary's first choice (US,
// OB) is written as the data set calls for it; a VR the application or the
// stream chose is kept.
TEST_F(VrChoices, ExplicitWritesCorrectTheFirstChoice) {
  struct Case {
    const char* name;
    uint16_t bitsAllocated;
    uint16_t representation;
    int pixelVR;  // as set
    const char* paddingWritten;
    const char* pixelsWritten;
  };
  const Case cases[] = {
      {"Unsigned8", 8, 0, OB, "US", "OB"},
      {"Signed16", 16, 1, OB, "SS", "OW"},
      {"Unsigned16", 16, 0, OB, "US", "OW"},
      {"KeptOW8", 8, 0, OW, "US", "OW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id, 0x00280100, c.bitsAllocated), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id, 0x00280103, c.representation), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id, 0x00280120, 5), QV_NORMAL_COMPLETION);
    const Bytes pixels = {1, 2, 3, 4};
    ASSERT_EQ(QV_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), 4), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_Representation(id, 0x7FE00010, c.pixelVR), QV_NORMAL_COMPLETION);
    for (int syntax : {EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
      const bool big = syntax == EXPLICIT_BIG_ENDIAN;
      const Bytes out = qv::test::encode(id, syntax);
      EXPECT_EQ(vrLettersIn(out, 0x00280120, big), c.paddingWritten);
      EXPECT_EQ(vrLettersIn(out, 0x7FE00010, big), c.pixelsWritten);
      const Bytes value(out.end() - 4, out.end());
      const bool swapped = big && std::string(c.pixelsWritten) == "OW";
      EXPECT_EQ(value, swapped ? Bytes({2, 1, 4, 3}) : pixels) << syntax;
    }
    // The object keeps what it was given.
    EXPECT_EQ(vrOf(id, 0x7FE00010), c.pixelVR);
    EXPECT_EQ(vrOf(id, 0x00280120), US);
    QV_Free_Message(&id);
  }
}

// SV, UV and OV: held as UN in host order, written back as they came, in
// either byte order, and read by pydicom as the values they are.
TEST_F(VrChoices, SixtyFourBitVRsKeepTheirVR) {
  const Bytes signedValues = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // -2
                              0x01, 0,    0,    0,    0,    0,    0,    0x40};
  const Bytes offsets = {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0};
  const Bytes length = {0x20, 0x4E, 0, 0, 0, 0, 0, 0};
  auto wide = [](uint32_t tag, const char* vr, const Bytes& value) {
    Bytes out = explicitElement(tag, "OB", value);  // the long form
    out[4] = static_cast<uint8_t>(vr[0]);
    out[5] = static_cast<uint8_t>(vr[1]);
    return out;
  };
  const Bytes little =
      cat({explicitElement(0x00290010, "LO", text("ACME")), wide(0x00291001, "UV", length),
           wide(0x00720082, "SV", signedValues), wide(0x7FE00001, "OV", offsets)});
  int id = -1;
  qv::test::LogCapture log;
  ASSERT_EQ(qv::test::decode(little, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION)
      << log.all();
  EXPECT_EQ(vrOf(id, 0x00720082), UN);
  Bytes buffer(16);
  uint32_t got = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(id, 0x00720082, buffer.size(), buffer.data(), &got),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(buffer, signedValues);
  EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN), little);

  int status = 0;
  const Bytes big = qv::test::encode(id, EXPLICIT_BIG_ENDIAN, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(vrLettersIn(big, 0x00720082, true), "SV");
  EXPECT_EQ(vrLettersIn(big, 0x7FE00001, true), "OV");
  const Bytes bigSigned = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
                           0x40, 0,    0,    0,    0,    0,    0,    0x01};
  EXPECT_NE(std::search(big.begin(), big.end(), bigSigned.begin(), bigSigned.end()), big.end());
  int back = -1;
  ASSERT_EQ(qv::test::decode(big, EXPLICIT_BIG_ENDIAN, &back), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::encode(back, EXPLICIT_LITTLE_ENDIAN), little);
  QV_Free_Message(&back);

  // Read without a VR, a standard element still knows what it is.
  const Bytes implicit = qv::test::encode(id, IMPLICIT_LITTLE_ENDIAN);
  ASSERT_EQ(qv::test::decode(implicit, IMPLICIT_LITTLE_ENDIAN, &back), QV_NORMAL_COMPLETION);
  EXPECT_EQ(vrLettersIn(qv::test::encode(back, EXPLICIT_LITTLE_ENDIAN), 0x00720082, false), "SV");
  QV_Free_Message(&back);

  // pydicom reads the values from both files.
  qv::test::TempFolder folder;
  const std::string script =
      folder.write("read.py",
                   "import sys, pydicom\n"
                   "for path in sys.argv[1:]:\n"
                   "    ds = pydicom.dcmread(path)\n"
                   "    print(ds[0x00720082].VR, list(ds[0x00720082].value), ds[0x7FE00001].VR,\n"
                   "          ds.private_block(0x0029, 'ACME')[0x01].VR)\n");
  for (int syntax : {EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
    char uid[65] = {};
    ASSERT_EQ(QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
    qv::test::writeFile(folder.file(std::to_string(syntax) + ".dcm"),
                        qv::test::partTenFile(uid, qv::test::encode(id, syntax)));
  }
  std::string output;
  ASSERT_EQ(qv::test::runCommand("/usr/bin/python3 " + script + " " + folder.file("101.dcm") + " " +
                                     folder.file("102.dcm"),
                                 &output),
            0)
      << output;
  EXPECT_EQ(output, "SV [-2, 4611686018427387905] OV UV\nSV [-2, 4611686018427387905] OV UV\n");
  QV_Free_Message(&id);
}

}  // namespace
