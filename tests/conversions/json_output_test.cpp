// The JSON writer's exact output, held as length and FNV-1a hash, for test
// files (DICOM, and JSON read first) and an object of awkward values under every option that
// changes the text: a change to how the writer composes its output must leave the bytes as they
// were.  On a difference the output is left in a file for diffing.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "conversions/conversion_support.h"
#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"

namespace {

// Both folders are the fixed install paths of pydicom's data; names starting "chr" are taken from
// the second (see openTestFile), all others from the first.
constexpr const char* kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kCharsetFiles = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";

// Both binary options at once: without them OB and pixel values are written with no InlineBinary,
// so the hashes of cases with and without kBinary cover different texts.
constexpr int kBinary = QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA;
// An option bit passed with the others to the writer; the cases using it expect larger texts, e.g.
// the awkward object with kBinary grows from 1112 to 2504 bytes when it is added.
constexpr int kIndent = 0x10;

// 64-bit FNV-1a with its standard offset basis and prime: each byte is XORed in, then the hash is
// multiplied, so a change to any byte or to the order of bytes changes the result. It only detects
// a difference; the saved file shows where.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

struct OutputCase {
  // An empty source is tested through its first character in KeepsItsBytes and PrintTo, never by
  // comparing pointers.
  const char* source;  // a test file, or "" for the object of awkward values
  int options;
  // The expected byte count of the whole output, checked alongside the hash so a mismatch report
  // gives both.
  std::size_t length;
  uint64_t hash;
  // Gives readable parameter names in gtest's failure messages instead of a byte dump of the
  // struct.
  friend void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << (*c.source != '\0' ? c.source : "awkward") << " options " << c.options;
  }
};

class JsonOutput : public qv::test::UnicodeFixture,
                   public ::testing::WithParamInterface<OutputCase> {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "JSONOUTPUT"), QV_NORMAL_COMPLETION);
    // Same settings as the interoperability fixture, so test files with private elements of low
    // groups or an odd final byte open here too.
    qv::test::setBool(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
    qv::test::setBool(qv::core::BoolSetting::ORLOP_OPEN_FILE, true);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    UnicodeFixture::TearDown();
  }
  // A name ending in ".json" is read through the JSON reader into id_, so the hash then covers
  // reader and writer together.
  void openTestFile(const std::string& name) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      std::ifstream in(std::string(kTestFiles) + name, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      ASSERT_EQ(qv::test::fromJson(text, &id_), QV_NORMAL_COMPLETION) << name;
      return;
    }
    // rfind with position 0 tests only whether the name starts with "chr".
    const std::string path = (name.rfind("chr", 0) == 0 ? kCharsetFiles : kTestFiles) + name;
    ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(path), &id_), QV_NORMAL_COMPLETION)
        << name;
  }
  // Text with every escape, numbers of each binary VR, names with groups
  // absent, an AT, empty values, binary values of odd length, and items
  // empty, nested and holding only a group length.
  void buildAwkward() {
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    // Holds the quote, the angle brackets, the ampersand, the apostrophe and the slash: characters
    // JSON or XML escape differently.
    ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00080080, "a\"b<d>e&f'g/j"), 1);
    // First value has three groups; the next begins with "==", leaving the first two groups empty;
    // a null third value follows.
    ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100010, "Doe^John=^X"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_String(id_, 0x00100010, "==Pho\"netic"), 1);
    ASSERT_EQ(QV_Set_Next_Value_To_NULL(id_, 0x00100010), 1);
    ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100020, ""), 1);
    // A DS integer beyond 32 bits.
    ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00180050, "5000000000"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_String(id_, 0x00180050, "-1.5e-3"), 1);
    ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00280010, 65535), 1);
    ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00280106, -1024), 1);
    ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00186020, -7), 1);
    ASSERT_EQ(QV_Set_Value_From_Double(id_, 0x00189087, 0.1), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_Double(id_, 0x00189087, -1e300), 1);
    ASSERT_EQ(QV_Set_Value_From_Float(id_, 0x00089459, 3.25f), 1);
    // An AT whose value is itself a tag, written in the AT's own text form.
    ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00209165, 0x7FE00010), 1);
    ASSERT_EQ(
        QV_Set_Value_From_String(id_, 0x00204000, "line one\r\nline \"two\"\ttab\\back\fpage"), 1);
    // Five bytes, used whole, as four and as two, so binary values of odd and even lengths are
    // both encoded.
    const unsigned char bytes[] = {0xFF, 0x00, 0x7F, 0x80, 0x01};
    ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes, 5), 1);
    ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x7FE00010), 1);
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x7FE00010, bytes, 4), 1);
    ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00431001, UN), 1);
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00431001, bytes, 2), 1);
    ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0009), 1);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0009, 0x01, LO), 1);
    ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0009, 0x01, "private"), 1);
    // Four items: one left empty, one holding a sequence of the fourth, named inner, and one
    // holding only a group length; three of them become items of 0x00081140.
    int empty = -1, nested = -1, inner = -1, lengthOnly = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&empty), 1);
    ASSERT_EQ(QV_Open_Empty_Item(&nested), 1);
    ASSERT_EQ(QV_Open_Empty_Item(&inner), 1);
    ASSERT_EQ(QV_Open_Empty_Item(&lengthOnly), 1);
    ASSERT_EQ(QV_Set_Value_From_String(inner, 0x00081150, "1.2.3"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_Int(nested, 0x00081199, inner), 1);
    ASSERT_EQ(QV_Set_Value_From_String(nested, 0x00081155, "1.2.840.10008"), 1);
    ASSERT_EQ(QV_Add_Standard_Attribute(lengthOnly, 0x00080000), 1);
    ASSERT_EQ(QV_Set_Value_From_ULongInt(lengthOnly, 0x00080000, 4), 1);
    for (int item : {empty, nested, lengthOnly}) {
      ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, 0x00081140, item), 1);
    }
    // Added with no value, for the writer's form of an attribute without values.
    ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00081115), 1);
  }
  int app_ = -1;
  int id_ = -1;
};

TEST_P(JsonOutput, KeepsItsBytes) {
  const OutputCase& c = GetParam();
  if (*c.source != '\0') {
    openTestFile(c.source);
  } else {
    buildAwkward();
  }
  // An ASSERT failing inside a helper returns only from the helper, so the test body stops here
  // instead of converting a missing object.
  if (HasFatalFailure()) return;
  int status = 0;
  const std::string json = qv::test::toJson(id_, c.options, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  const uint64_t hash = fnv1a(json);
  // On a mismatch the text is saved under the gtest temporary folder, named by source and option
  // word, and the failure prints the new length and hash in the form the case table uses.
  if (json.size() != c.length || hash != c.hash) {
    const std::string path = ::testing::TempDir() + "json_output_" +
                             (*c.source != '\0' ? c.source : "awkward") + "_" +
                             std::to_string(c.options) + ".json";
    std::ofstream(path, std::ios::binary) << json;
    ADD_FAILURE() << "length " << json.size() << " hash 0x" << std::hex << hash
                  << "ull differ; the output is in " << path;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    FilesAndOptions, JsonOutput,
    ::testing::Values(
        OutputCase{"", 0, 1056, 0x7b53473cbffd530aull},
        OutputCase{"", kBinary, 1112, 0xfd8c4c46a0b3ee36ull},
        OutputCase{"", kBinary | kIndent, 2504, 0x360a8d12c2ca7a7aull},
        OutputCase{"", QV_CONVERT_SEQUENCES_WITHOUT_ITEMS | QV_CONVERT_NO_PRIVATE_ATTRIBUTES |
                       kIndent, 1480, 0x69f2342c0a3b62c3ull},
        OutputCase{"CT_small.dcm", kBinary, 59200, 0x5fdc1db5ea97e920ull},
        OutputCase{"CT_small.dcm", kIndent, 25552, 0xa99110a13906d6a0ull},
        OutputCase{"MR_small.dcm", kBinary | kIndent, 18664, 0x9ce36001d578d75dull},
        OutputCase{"MR_small_bigendian.dcm", kBinary, 14798, 0x8aa057025139c920ull},
        OutputCase{"priv_SQ.dcm", kBinary | kIndent, 1288, 0x6e18656266638e66ull},
        OutputCase{"SC_rgb_small_odd.dcm", kBinary, 2920, 0x1af96e01134d8c6bull},
        OutputCase{"chrFren.dcm", 0, 2000, 0x883c13871e441e7full},
        OutputCase{"chrH31.dcm", kIndent, 3910, 0x9af3c3bde273d7c2ull},
        OutputCase{"chrX1.dcm", 0, 2034, 0x824fe366e107766full},
        OutputCase{"chrSQEncoding.dcm", kIndent, 2042, 0xdadf6caeaa7e6e90ull},
        OutputCase{"chrSQEncoding1.dcm", 0, 928, 0xebe2c7152d488c7dull},
        OutputCase{"test_PN.json", kIndent, 1304, 0x075fcad58d491787ull}));
// clang-format on

}  // namespace
