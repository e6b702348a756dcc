// Values that must come through DICOM JSON, native XML and the toolkit XML
// unchanged: control characters of text under every character set, FL and
// FD infinities, NaN and -0.0, odd-length binary values other programs
// wrote, and the 64-bit VRs SV, UV and OV.  Judged by pydicom (from_json,
// to_json) and dcmtk (dcm2xml), and by our own reading of the same file.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace {

using qv::test::Bytes;

constexpr const char* kScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/conversions/pydicom_values.py ";
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr int kAllValues = QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA;

enum class Format { kJson, kNative, kToolkit };

const char* nameOf(Format format) {
  switch (format) {
    case Format::kJson:
      return "JSON";
    case Format::kNative:
      return "native XML";
    default:
      return "toolkit XML";
  }
}

std::string writeAs(Format format, int id, int* status) {
  qv::test::Recorded recorded;
  switch (format) {
    case Format::kJson:
      *status = QV_Message_To_Json(id, &recorded, kAllValues, qv::test::recordOutput);
      break;
    case Format::kNative:
      *status = QV_Message_To_XML_Native(id, &recorded, kAllValues, qv::test::recordOutput);
      break;
    default:
      *status = QV_Message_To_XML(id, &recorded, kAllValues, qv::test::recordOutput);
      break;
  }
  return recorded.text;
}

// Reads a document into a new empty message (*id).
int readAs(Format format, const std::string& text, int* id) {
  EXPECT_EQ(QV_Open_Empty_Message(id), QV_NORMAL_COMPLETION);
  qv::test::TextSource source{text, 0};
  switch (format) {
    case Format::kJson:
      return QV_Json_To_Message(*id, &source, qv::test::readSource);
    case Format::kNative:
      return QV_XML_Native_To_Message(*id, &source, qv::test::readSource);
    default:
      return QV_XML_To_Message(*id, &source, qv::test::readSource);
  }
}

// The data set of an object as explicit VR little endian bytes (from group
// 0008: the file meta group is no part of a document's data set).
Bytes dataSetBytes(int id) {
  int status = 0;
  const Bytes bytes = qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN, &status, 0x00080000);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  return bytes;
}

std::string readTextFile(const std::string& path) {
  const Bytes bytes = qv::test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string valueBytes(int id, uint32_t tag) {
  unsigned char buffer[256] = {};
  uint32_t length = 0;
  int status = QV_Get_Value_To_Buffer(id, tag, sizeof(buffer), buffer, &length);
  if (status == QV_INCOMPATIBLE_VR) {
    char text[256] = {};
    status = QV_Get_Value_To_String(id, tag, sizeof(text), text);
    if (status == QV_NORMAL_COMPLETION) return text;
  }
  if (status != QV_NORMAL_COMPLETION) return "status " + std::to_string(status);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

// The bytes of a top-level element of an object as explicit VR little
// endian gives them (the getters refuse infinities and NaN as numbers).
std::string encodedValue(int id, uint32_t tag) {
  const Bytes bytes = dataSetBytes(id);
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const uint32_t found = static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8) << 16 |
                           static_cast<uint32_t>(bytes[at + 2] | bytes[at + 3] << 8);
    const std::string vr(reinterpret_cast<const char*>(&bytes[at + 4]), 2);
    const bool longForm = vr == "OB" || vr == "OW" || vr == "OL" || vr == "OD" || vr == "OF" ||
                          vr == "OV" || vr == "SQ" || vr == "UT" || vr == "UN" || vr == "UC" ||
                          vr == "UR" || vr == "SV" || vr == "UV";
    std::size_t length = 0;
    if (longForm) {
      length = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 |
               static_cast<std::size_t>(bytes[at + 11]) << 24;
      at += 12;
    } else {
      length = bytes[at + 6] | bytes[at + 7] << 8;
      at += 8;
    }
    if (length == 0xFFFFFFFF || at + length > bytes.size()) break;
    if (found == tag) return std::string(reinterpret_cast<const char*>(&bytes[at]), length);
    at += length;
  }
  return {};
}

std::vector<double> doubles(int id, uint32_t tag) {
  const std::string bytes = encodedValue(id, tag);
  std::vector<double> values(bytes.size() / sizeof(double));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

std::string bitsOf(const std::vector<double>& values) {
  std::string out;
  for (double value : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    out += std::isnan(value) ? std::string("nan") : std::to_string(bits);
    out += ' ';
  }
  return out;
}

class ValueFidelity : public qv::test::UnicodeFixture {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "FIDELITY"), QV_NORMAL_COMPLETION);
    qv::test::setBool(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
  }
  void TearDown() override {
    for (int& id : ids_) QV_Free_Message(&id);
    UnicodeFixture::TearDown();
  }
  int track(int id) {
    ids_.push_back(id);
    return id;
  }
  int openFile(const Bytes& bytes) {
    int id = -1;
    EXPECT_EQ(qv::test::openFileBytes(app_, bytes, &id), QV_NORMAL_COMPLETION);
    return track(id);
  }
  int read(Format format, const std::string& text, int expected = QV_NORMAL_COMPLETION) {
    int id = -1;
    EXPECT_EQ(readAs(format, text, &id), expected) << nameOf(format) << "\n" << text;
    return track(id);
  }
  std::string written(Format format, int id) {
    int status = 0;
    const std::string text = writeAs(format, id, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << nameOf(format);
    return text;
  }
  // pydicom's judgement of a JSON text against a file.
  void expectPydicomAgrees(const std::string& file, const std::string& json) {
    const std::string path = folder_.write("ours.json", json);
    std::string output;
    EXPECT_EQ(qv::test::runCommand(std::string(kScript) + "compare " + file + " " + path, &output),
              0)
        << output << json;
  }
  // Written in every format and read back, the data set is the same bytes.
  // (`expected`: the bytes when they differ from the object's own, as an
  // odd-length value read from a file comes back padded.)
  void expectRoundTrips(int id, const std::string& what, const Bytes& expected = {}) {
    const Bytes original = expected.empty() ? dataSetBytes(id) : expected;
    for (Format format : {Format::kJson, Format::kNative, Format::kToolkit}) {
      const std::string text = written(format, id);
      const int back = read(format, text);
      EXPECT_EQ(dataSetBytes(back), original)
          << what << " through " << nameOf(format) << "\n"
          << text << "\n"
          << qv::test::textDifferences(qv::test::canonicalDump(back, true),
                                       qv::test::canonicalDump(id, true));
    }
  }

  int app_ = -1;
  std::vector<int> ids_;
  qv::test::TempFolder folder_;
};

// ---- control characters of text ---------------------------------------------------------

// CR, LF and TAB in LT, ST and UT are themselves under every character set:
// read from each format, they are stored as the same bytes, and pydicom
// reads them so from the data set we then hold.
TEST_F(ValueFidelity, ControlCharactersOfTextUnderEveryCharacterSet) {
  const char* const kCharsets[] = {"ISO_IR 13",
                                   "ISO_IR 166",
                                   "ISO_IR 100",
                                   "ISO_IR 192",
                                   "GBK",
                                   "GB18030",
                                   "ISO 2022 IR 13",
                                   "ISO 2022 IR 6\\ISO 2022 IR 87",
                                   "ISO 2022 IR 13\\ISO 2022 IR 87",
                                   "ISO 2022 IR 6\\ISO 2022 IR 149"};
  const std::string kText = "AB\r\nC\tD";
  const uint32_t kTextTags[] = {0x00080108, 0x00080081, 0x0040A160};  // LT, ST, UT
  for (const char* charset : kCharsets) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    track(id);
    std::string terms = charset;
    for (bool first = true; !terms.empty(); first = false) {
      const std::size_t end = terms.find('\\');
      const std::string term = terms.substr(0, end);
      terms = end == std::string::npos ? "" : terms.substr(end + 1);
      ASSERT_EQ(first ? QV_Set_Value_From_String(id, 0x00080005, term.c_str())
                      : QV_Set_Next_Value_From_String(id, 0x00080005, term.c_str()),
                QV_NORMAL_COMPLETION);
    }
    for (uint32_t tag : kTextTags) {
      ASSERT_EQ(QV_Set_Value_From_String(id, tag, kText.c_str()), QV_NORMAL_COMPLETION);
    }
    for (Format format : {Format::kJson, Format::kNative, Format::kToolkit}) {
      const int back = read(format, written(format, id));
      for (uint32_t tag : kTextTags) {
        EXPECT_EQ(valueBytes(back, tag), kText)
            << charset << " " << nameOf(format) << std::hex << " " << tag;
      }
      // pydicom judges the set of the report (each run of it costs seconds).
      if (format != Format::kJson || std::strcmp(charset, "ISO_IR 13") != 0) continue;
      const std::string file = folder_.file("text.dcm");
      qv::test::writeFile(file, qv::test::partTenFile(kExplicitLittle, dataSetBytes(back)));
      std::string output;
      EXPECT_EQ(qv::test::runCommand(std::string(kScript) + "value " + file + " 00080108", &output),
                0);
      EXPECT_EQ(output, "'AB\\r\\nC\\tD'\n") << charset;
    }
  }
  // The document of the report, as it came.
  const int id =
      read(Format::kJson,
           "{\"00080005\":{\"vr\":\"CS\",\"Value\":[\"ISO_IR 13\"]},\"00080108\":{\"vr\":"
           "\"LT\",\"Value\":[\"AB\\r\\nC\\tD\"]}}");
  EXPECT_EQ(valueBytes(id, 0x00080108), kText);
}

// ---- whole files made by pydicom, dcmtk and GDCM --------------------------------------------

// A file of awkward values (pydicom_values.py make) as pydicom writes it and
// as dcmtk and GDCM rewrite it in other syntaxes.
struct FileCase {
  const char* name;
  const char* rewrite;  // a command over IN and OUT, or nullptr
};

class ValueFidelityFiles : public ValueFidelity, public ::testing::WithParamInterface<FileCase> {
 protected:
  std::string makeFile() {
    const std::string made = folder_.file("made.dcm");
    std::string output;
    EXPECT_EQ(qv::test::runCommand(std::string(kScript) + "make " + made, &output), 0) << output;
    if (GetParam().rewrite == nullptr) return made;
    std::string command = GetParam().rewrite;
    const std::string out = folder_.file("rewritten.dcm");
    command.replace(command.find("IN"), 2, made);
    command.replace(command.find("OUT"), 3, out);
    EXPECT_EQ(qv::test::runCommand(command, &output), 0) << command << "\n" << output;
    return out;
  }
};

TEST_P(ValueFidelityFiles, EveryValueBitForBit) {
  const std::string file = makeFile();
  const int ours = openFile(qv::test::readFile(file));
  // Ours to ours, in every format.
  expectRoundTrips(ours, file);
  // Ours to pydicom.
  expectPydicomAgrees(file, written(Format::kJson, ours));
  // pydicom to ours.
  const std::string theirs = folder_.file("theirs.json");
  std::string output;
  ASSERT_EQ(qv::test::runCommand(std::string(kScript) + "tojson " + file + " " + theirs, &output),
            0)
      << output;
  const std::string theirText = readTextFile(theirs);
  const int fromPydicom = read(Format::kJson, theirText);
  EXPECT_EQ(dataSetBytes(fromPydicom), dataSetBytes(ours))
      << theirText << "\n"
      << qv::test::textDifferences(qv::test::canonicalDump(fromPydicom, true),
                                   qv::test::canonicalDump(ours, true));
  // dcmtk to ours: dcm2xml writes infinities and NaN as "inf" and "nan",
  // 64-bit integers exactly (-0 without its sign, OV as bulk data).
  const std::string native = folder_.file("dcmtk.xml");
  ASSERT_EQ(qv::test::runCommand("dcm2xml -nat " + file + " " + native, &output), 0) << output;
  // dcm2xml prints the largest double with digits beyond it
  // (1.7976931348623167e+308): that value is reported, the others read.
  const int fromDcmtk = read(Format::kNative, readTextFile(native), QV_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(bitsOf(doubles(fromDcmtk, 0x00189087)).substr(0, 40),
            bitsOf(doubles(ours, 0x00189087)).substr(0, 40));
  for (uint32_t tag : {0x00080108u, 0x00204000u, 0x00720082u, 0x00720083u}) {
    EXPECT_EQ(valueBytes(fromDcmtk, tag), valueBytes(ours, tag)) << std::hex << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Makers, ValueFidelityFiles,
                         ::testing::Values(FileCase{"pydicom", nullptr},
                                           FileCase{"dcmtk_big_endian", "dcmconv +tb IN OUT"},
                                           FileCase{"dcmtk_implicit", "dcmconv +ti IN OUT"},
                                           FileCase{"gdcm_implicit", "gdcmconv --implicit IN OUT"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- infinities, NaN and -0.0; one bad value -----------------------------------------------

struct NumberCase {
  Format format;
  const char* document;
  int status;               // of the read
  std::string fd;           // (0018,9087) as bitsOf gives it, "" when absent
  bool laterAttributeKept;  // (0020,4000) after the bad or special value
};

class ValueFidelityNumbers : public ValueFidelity,
                             public ::testing::WithParamInterface<NumberCase> {};

std::string bitsText(std::initializer_list<double> values) {
  return bitsOf(std::vector<double>(values));
}

TEST_P(ValueFidelityNumbers, ReadAndTheRestKept) {
  const NumberCase& c = GetParam();
  const int id = read(c.format, c.document, c.status);
  EXPECT_EQ(bitsOf(doubles(id, 0x00189087)), c.fd);
  EXPECT_EQ(valueBytes(id, 0x00204000) == "later", c.laterAttributeKept);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

#define QV_JSON(fd)                             \
  "{\"00189087\":{\"vr\":\"FD\",\"Value\":[" fd \
  "]},\"00204000\":{\"vr\":\"LT\",\"Value\":[\"later\"]}}"
#define QV_NATIVE(fd)                                                                       \
  "<?xml version=\"1.0\"?><NativeDicomModel><DicomAttribute tag=\"00189087\" vr=\"FD\">" fd \
  "</DicomAttribute><DicomAttribute tag=\"00204000\" vr=\"LT\"><Value "                     \
  "number=\"1\">later</Value></DicomAttribute></NativeDicomModel>"
#define QV_TOOLKIT(fd)                                                               \
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DcmMessage>\n<DataSet>\n<Attribute " \
  "Tag=\"00189087\" VR=\"FD\" Length=\"1\">" fd                                      \
  "</Attribute>\n<Attribute Tag=\"00204000\" "                                       \
  "VR=\"LT\" Length=\"5\">later</Attribute>\n</DataSet>\n</DcmMessage>\n"

INSTANTIATE_TEST_SUITE_P(
    Documents, ValueFidelityNumbers,
    ::testing::Values(
        // PS3.18's strings, pydicom's bare tokens, and what Python's float() takes.
        NumberCase{Format::kJson, QV_JSON("\"inf\",\"-inf\",\"NaN\",-0.0,1"), 1,
                   bitsText({kInf, -kInf, kNan, -0.0, 1}), true},
        NumberCase{Format::kJson, QV_JSON("Infinity,-Infinity,NaN,\"Infinity\",\"-Infinity\""), 1,
                   bitsText({kInf, -kInf, kNan, kInf, -kInf}), true},
        NumberCase{Format::kJson, QV_JSON("\"nan\",\"+inf\",\"-INF\",\"-0\""), 1,
                   bitsText({kNan, kInf, -kInf, -0.0}), true},
        NumberCase{Format::kJson, QV_JSON("1,\"one\",2"), QV_INVALID_VALUE_FOR_VR, bitsText({1, 2}),
                   true},
        NumberCase{Format::kNative,
                   QV_NATIVE("<Value number=\"1\">inf</Value><Value number=\"2\">-inf</Value>"
                             "<Value number=\"3\">nan</Value><Value number=\"4\">-0</Value>"),
                   1, bitsText({kInf, -kInf, kNan, -0.0}), true},
        NumberCase{Format::kNative,
                   QV_NATIVE("<Value number=\"1\">Infinity</Value><Value number=\"2\">-INF</Value>"
                             "<Value number=\"3\">NaN</Value>"),
                   1, bitsText({kInf, -kInf, kNan}), true},
        NumberCase{Format::kNative, QV_NATIVE("<Value number=\"1\">one</Value>"),
                   QV_INVALID_VALUE_FOR_VR, "", true},
        NumberCase{Format::kToolkit, QV_TOOLKIT("inf\\-inf\\nan\\-0"), 1,
                   bitsText({kInf, -kInf, kNan, -0.0}), true},
        NumberCase{Format::kToolkit, QV_TOOLKIT("one"), QV_INVALID_VALUE_FOR_VR, "", true}));

// -0.0 and the infinities are written so that they read back, in every
// format, and as PS3.18 and PS3.19 have them.
TEST_F(ValueFidelity, SignedZeroAndInfinitiesWritten) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  track(id);
  bool first = true;
  for (double value : {-0.0, kInf, -kInf, kNan, 0.1}) {
    ASSERT_EQ(first ? QV_Set_Value(id, 0x00189087, Double, &value)
                    : QV_Set_Next_Value(id, 0x00189087, Double, &value),
              QV_NORMAL_COMPLETION);
    first = false;
  }
  float single = -0.0f;
  ASSERT_EQ(QV_Set_Value(id, 0x00720076, Float, &single), QV_NORMAL_COMPLETION);
  std::string json = written(Format::kJson, id);
  while (!json.empty() && json.back() == ' ') json.pop_back();
  EXPECT_EQ(json,
            "{\"00189087\": {\"Value\": [-0.0, \"inf\", \"-inf\", \"NaN\", 0.1], \"vr\": "
            "\"FD\"}, \"00720076\": {\"Value\": [-0.0], \"vr\": \"FL\"}}");
  expectRoundTrips(id, "signed zero and infinities");
}

// ---- odd-length binary values ---------------------------------------------------------------

// OB, OL and UN values of odd length, as some programs write them, go out
// to every format and come back (made even as the file reader makes them);
// pydicom finds the file's bytes in our JSON.
TEST_F(ValueFidelity, OddLengthBinaryValues) {
  qv::test::setBool(qv::core::BoolSetting::ORLOP_OPEN_FILE, true);
  const Bytes dataSet = qv::test::cat({
      qv::test::explicitElement(0x00080016, "UI", bytesOf(std::string("1.2.3\0", 6))),
      qv::test::explicitElement(0x00091001, "UN", bytesOf("abc")),
      qv::test::explicitElement(0x00420011, "OB", bytesOf("%PDF-")),
      qv::test::explicitElement(0x00660040, "OL", bytesOf("1234567")),
  });
  const Bytes fileBytes = qv::test::partTenFile(kExplicitLittle, dataSet);
  const std::string file = folder_.file("odd.dcm");
  qv::test::writeFile(file, fileBytes);
  const int ours = openFile(fileBytes);
  // Read back, each value has the byte that pads it in a file (OB keeps its
  // odd length, as it does when set).
  const int padded = openFile(qv::test::partTenFile(
      kExplicitLittle,
      qv::test::cat({
          qv::test::explicitElement(0x00080016, "UI", bytesOf(std::string("1.2.3\0", 6))),
          qv::test::explicitElement(0x00091001, "UN", bytesOf(std::string("abc\0", 4))),
          qv::test::explicitElement(0x00420011, "OB", bytesOf("%PDF-")),
          qv::test::explicitElement(0x00660040, "OL", bytesOf(std::string("1234567\0", 8))),
      })));
  expectRoundTrips(ours, "odd-length values", dataSetBytes(padded));
  expectPydicomAgrees(file, written(Format::kJson, ours));
  // Documents made elsewhere with odd-length values.
  struct Case {
    Format format;
    const char* document;
    const char* bytes;
  };
  const Case kCases[] = {
      {Format::kJson, "{\"00660040\":{\"vr\":\"OL\",\"InlineBinary\":\"YWJj\"}}", "abc\0"},
      {Format::kNative,
       "<NativeDicomModel><DicomAttribute tag=\"00660040\" vr=\"OL\"><InlineBinary>YWJj"
       "</InlineBinary></DicomAttribute></NativeDicomModel>",
       "abc\0"},
      {Format::kToolkit,
       "<?xml version=\"1.0\"?>\n<DcmMessage>\n<DataSet>\n<Attribute Tag=\"00660040\" VR=\"OL\" "
       "Length=\"3\">61 62 63</Attribute>\n</DataSet>\n</DcmMessage>\n",
       "abc\0"},
  };
  for (const Case& c : kCases) {
    const int id = read(c.format, c.document);
    EXPECT_EQ(valueBytes(id, 0x00660040), std::string(c.bytes, 4)) << nameOf(c.format);
  }
}

// ---- SV, UV and OV ---------------------------------------------------------------------------

std::string littleEndian(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t value : values) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
  }
  return out;
}

// The standard forms are read under their own VR, 64 bits exact, in every
// reader; a private SV keeps its VR through every format.
TEST_F(ValueFidelity, SixtyFourBitValueRepresentations) {
  struct Case {
    Format format;
    const char* document;
    uint32_t tag;
    std::string bytes;
  };
  const Case kCases[] = {
      {Format::kJson, "{\"00720082\":{\"vr\":\"SV\",\"Value\":[-1,5]}}", 0x00720082,
       littleEndian({~0ull, 5})},
      {Format::kJson,
       "{\"00720083\":{\"vr\":\"UV\",\"Value\":[18446744073709551615,\"18446744073709551614\","
       "9007199254740993]},\"00204000\":{\"vr\":\"LT\",\"Value\":[\"later\"]}}",
       0x00720083, littleEndian({~0ull, ~0ull - 1, 9007199254740993ull})},
      {Format::kJson,
       "{\"00720082\":{\"vr\":\"SV\",\"Value\":[-9223372036854775808,\"9223372036854775807\"]}}",
       0x00720082, littleEndian({1ull << 63, (1ull << 63) - 1})},
      {Format::kJson, "{\"00720081\":{\"vr\":\"OV\",\"InlineBinary\":\"AQIDBAUGBwg=\"}}",
       0x00720081, "\1\2\3\4\5\6\7\x08"},
      {Format::kNative,
       "<NativeDicomModel><DicomAttribute tag=\"00720083\" vr=\"UV\"><Value number=\"1\">"
       "18446744073709551615</Value></DicomAttribute></NativeDicomModel>",
       0x00720083, littleEndian({~0ull})},
      {Format::kNative,
       "<NativeDicomModel><DicomAttribute tag=\"00720082\" vr=\"SV\"><Value number=\"1\">-2"
       "</Value></DicomAttribute></NativeDicomModel>",
       0x00720082, littleEndian({~0ull - 1})},
  };
  for (const Case& c : kCases) {
    const int id = read(c.format, c.document);
    EXPECT_EQ(valueBytes(id, c.tag), c.bytes) << c.document;
  }
  // Written under their own VR.
  const int id = read(Format::kJson, kCases[0].document);
  EXPECT_EQ(written(Format::kJson, id), "{\"00720082\": {\"Value\": [-1, 5], \"vr\": \"SV\"}}");
  EXPECT_NE(written(Format::kNative, id).find("tag=\"00720082\" vr=\"SV\""), std::string::npos);
  // A private SV, from a file, keeps its VR.
  const Bytes dataSet = qv::test::cat({
      qv::test::explicitElement(0x00090010, "LO", bytesOf("ACME")),
      qv::test::explicitElement(0x00091001, "SV", bytesOf(littleEndian({~0ull}))),
  });
  const int file = openFile(qv::test::partTenFile(kExplicitLittle, dataSet));
  expectRoundTrips(file, "private SV");
  EXPECT_NE(written(Format::kJson, file).find("\"00091001\": {\"Value\": [-1], \"vr\": \"SV\"}"),
            std::string::npos)
      << written(Format::kJson, file);
}

}  // namespace
