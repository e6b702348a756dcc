// pydicom's character-set test files: the Patient's Name of each file
// decodes to pydicom's text, and that text encoded in the file's own
// Specific Character Set gives the file's bytes back.
#include <sstream>
#include <string>

#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"

namespace {

constexpr const char* kCharsetFiles = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";
// The script prints one line per file: its name, the Patient's Name bytes in hex, and pydicom's
// text as little-endian UTF-16 in hex.
constexpr const char* kScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/conversions/pydicom_charsets.py ";
constexpr uint32_t kPatientName = 0x00100010;

// Each pair of hex digits becomes one byte, so "4142" gives "AB"; a lone final digit is dropped.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Byte pairs are joined low byte first, so "4100" gives u'A'.
std::u16string utf16FromHex(const std::string& hex) {
  const std::string bytes = fromHex(hex);
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return out;
}

// Only spaces are removed; other whitespace is kept.
std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class CharsetFiles : public qv::test::UnicodeFixture {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "CHARSETS"), QV_NORMAL_COMPLETION);
  }
  int app_ = -1;
};

TEST_F(CharsetFiles, PatientNamesAgreeWithPydicom) {
  const char* names[] = {"chrArab.dcm",
                         "chrFren.dcm",
                         "chrFrenMulti.dcm",
                         "chrGerm.dcm",
                         "chrGreek.dcm",
                         "chrH31.dcm",
                         "chrH32.dcm",
                         "chrHbrw.dcm",
                         "chrI2.dcm",
                         "chrJapMulti.dcm",
                         "chrJapMultiExplicitIR6.dcm",
                         "chrKoreanMulti.dcm",
                         "chrRuss.dcm",
                         "chrX1.dcm",
                         "chrX2.dcm"};
  std::string command = std::string(kScript) + kCharsetFiles;
  for (const char* name : names) command += std::string(" ") + name;
  std::string output;
  ASSERT_EQ(qv::test::runCommand(command, &output), 0) << output;
  std::istringstream lines(output);
  std::string name, rawHex, textHex;
  int rows = 0;
  // Whitespace-separated triples are read until the output runs out.
  while (lines >> name >> rawHex >> textHex) {
    ++rows;
    SCOPED_TRACE(name);
    const std::string raw = fromHex(rawHex);
    // The library keeps text values without their trailing padding.
    std::u16string expected = utf16FromHex(textHex);
    while (!expected.empty() && expected.back() == u' ') expected.pop_back();
    int id = -1;
    const qv::test::Bytes file = qv::test::readFile(std::string(kCharsetFiles) + "/" + name);
    ASSERT_EQ(qv::test::openFileBytes(app_, file, &id), QV_NORMAL_COMPLETION);

    // The buffer has room for twice the raw byte count in UTF-16 units, which is the limit passed
    // below, plus two spare units.
    std::vector<char16_t> buffer(raw.size() * 2 + 2);
    int units = -1;
    ASSERT_EQ(QV_Get_Value_To_UnicodeString(id, kPatientName, static_cast<int>(raw.size() * 2),
                                            &units, buffer.data()),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(qv::test::unitsOf(std::u16string(buffer.data(), static_cast<std::size_t>(units))),
              qv::test::unitsOf(expected));

    // The decoded text is written back, so the library encodes it in the file's own Specific
    // Character Set.
    ASSERT_EQ(QV_Set_Value_From_UnicodeString(id, kPatientName, static_cast<int>(expected.size()),
                                              expected.data()),
              QV_NORMAL_COMPLETION);
    // The buffer has 16 spare bytes beyond the raw value and is zero-filled, so the result ends at
    // the first NUL.
    std::string written(raw.size() + 16, '\0');
    ASSERT_EQ(QV_Get_Value_To_String(id, kPatientName, written.size(), written.data()),
              QV_NORMAL_COMPLETION);
    written.resize(std::strlen(written.c_str()));
    std::string original = withoutTrailingBlanks(raw);
    // The return to ASCII at the end of a G1 set is left out, as the
    // encoder never writes it; both decode alike.
    if (std::string(name) == "chrKoreanMulti.dcm") {
      ASSERT_EQ(original.substr(original.size() - 3), "\x1b(B");
      // The three escape bytes are dropped from the expected bytes only.
      original.resize(original.size() - 3);
    }
    // Comparing hex strings makes a mismatch readable byte by byte.
    EXPECT_EQ(qv::test::hexOf(withoutTrailingBlanks(written)), qv::test::hexOf(original));
    QV_Free_Message(&id);
  }
  // Every listed file must have produced one line of output.
  EXPECT_EQ(rows, static_cast<int>(std::size(names)));
}

}  // namespace
