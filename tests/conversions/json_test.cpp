// The DICOM JSON writer and reader: the output in blocks, the model's
// shapes, values read back, and hostile documents.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/text_helpers.h"
#include "core/config.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"

namespace {

using qv::test::fromJson;
using qv::test::Recorded;
using qv::test::toJson;

// Tags used across the tests; the VR each one has comes from the dictionary, as the rows below
// rely on.
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kInstitution = 0x00080080;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kReferencedImages = 0x00081140;
constexpr uint32_t kSliceThickness = 0x00180050;
constexpr uint32_t kImageComments = 0x00204000;

// Each test starts with an empty message in id_; every message read by read() is kept in others_
// and freed in TearDown, so assertions that stop a test early leak nothing.
class Json : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    for (int& id : others_) QV_Free_Message(&id);
    LibraryFixture::TearDown();
  }
  // The slot is pushed as -1 first, so fromJson opens the new message straight into it and
  // TearDown frees it even if reading fails halfway.
  int read(const std::string& text, std::size_t block = 0) {
    others_.push_back(-1);
    const int status = fromJson(text, &others_.back(), block);
    return status;
  }
  // The id of the newest message read; valid only after a read().
  int lastRead() const { return others_.back(); }
  // On failure it returns "status N" instead of text, so a comparison of values also shows why the
  // value was missing.
  std::string text(int id, uint32_t tag) {
    char buffer[256] = {};
    const int status = QV_Get_Value_To_String(id, tag, sizeof(buffer), buffer);
    return status == QV_NORMAL_COMPLETION ? buffer : "status " + std::to_string(status);
  }
  // Trailing spaces are stripped because the writer pads text of odd length with one space (see
  // TextOfOddLengthEndsWithASpace), which would otherwise break the exact comparisons.
  std::string written(int options = 0) {
    int status = 0;
    std::string out = toJson(id_, options, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  int id_ = -1;
  std::vector<int> others_;
};

// ---- output ------------------------------------------------------------------

TEST_F(Json, PersonNameAndNumberAsTheModelWritesThem) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John=DOE^JOHN"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
  EXPECT_EQ(written(),
            "{\"00100010\": {\"Value\": [{\"Alphabetic\": \"Doe^John\", \"Ideographic\": "
            "\"DOE^JOHN\"}], \"vr\": \"PN\"}, \"00280010\": {\"Value\": [512], \"vr\": "
            "\"US\"}}");
}

// Values of IS, DS, FL, FD, SL, SS, UL and US are JSON numbers (strict
// readers refuse strings there): decimal texts made valid JSON numbers,
// empty values null, and a text that is no number kept as a string;
// strings carry JSON's own escapes, never XML's.
TEST_F(Json, NumbersAndStringsAsJsonWritesThem) {
  // Each row is written to a fresh message and its "Value" array compared as a substring, so other
  // parts of the output need not be spelled out.
  struct Row {
    uint32_t tag;
    std::vector<std::string> values;  // set as text, one after another
    const char* expected;             // the "Value" array
  };
  const Row rows[] = {
      {kSliceThickness, {" 1.50 ", "+.5", "-2.", "1E3", "7"}, "[1.50, 0.5, -2, 1e3, 7]"},
      {0x00201041, {"-0.0", "1.5e-3"}, "[-0.0, 1.5e-3]"},  // DS
      {0x00200013, {"007", "-12", "+3"}, "[7, -12, 3]"},   // IS
      {kSliceThickness, {"1.5", "", "2"}, "[1.5, null, 2]"},
      {kSliceThickness, {"abc"}, "[\"abc\"]"},
      {kRows, {"65535"}, "[65535]"},                           // US
      {0x00189219, {"-1024"}, "[-1024]"},                      // SS
      {0x00186020, {"-7", "2147483647"}, "[-7, 2147483647]"},  // SL
      {0x00189087, {"0.1", "-1e300"}, "[0.1, -1e+300]"},       // FD
      {0x00089459, {"3.25"}, "[3.25]"},                        // FL
      {kImageComments,
       {"St. John's <a&b> \"q\" back\\slash"},
       "[\"St. John's <a&b> \\\"q\\\" back\\\\slash\"]"},
      {kImageComments, {"tab\there\r\nend\x1b"}, "[\"tab\\there\\r\\nend\\u001B\"]"},
  };
  for (const Row& row : rows) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), 1);
    // An empty string stands for a null value, added with QV_Set_Next_Value_To_NULL; the first
    // nonempty value uses Set_Value, the later ones Set_Next_Value.
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const int status =
          row.values[i].empty()
              ? QV_Set_Next_Value_To_NULL(id, row.tag)
              : (i == 0 ? QV_Set_Value_From_String(id, row.tag, row.values[i].c_str())
                        : QV_Set_Next_Value_From_String(id, row.tag, row.values[i].c_str()));
      // Values such as "abc" in a DS may draw a status, yet the row still expects them in the
      // output as a JSON string, so those statuses are accepted.
      ASSERT_TRUE(status == QV_NORMAL_COMPLETION || status == QV_INVALID_CHARS_IN_VALUE ||
                  status == QV_INVALID_VALUE_FOR_VR)
          << row.values[i] << " " << status;
    }
    int status = 0;
    const std::string out = toJson(id, 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    // Relies on "Value" being written before "vr" within an attribute.
    EXPECT_NE(out.find(std::string("\"Value\": ") + row.expected + ", \"vr\""), std::string::npos)
        << out;
    QV_Free_Message(&id);
  }
}

TEST_F(Json, TextOfOddLengthEndsWithASpace) {
  // "a" and "ab" give outputs of both parities before padding, so both the padded and the unpadded
  // case are met.
  for (const char* value : {"a", "ab"}) {
    ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, value), 1);
    int status = 0;
    const std::string out = toJson(id_, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    EXPECT_EQ(out.size() % 2, 0u) << value;
    std::string unpadded = out;
    if (unpadded.back() == ' ') unpadded.pop_back();
    // Holds either way: with no trailing space unpadded equals out and is even; with one, removing
    // it must leave an odd length, so the space is padding only.
    EXPECT_EQ(out.back() == ' ', unpadded.size() % 2 == 1) << out;
  }
}

TEST_F(Json, LargeDocumentInEvenBlocksOfTheWorkBuffer) {
  // The checks below assume this default work buffer size of 28672 bytes.
  ASSERT_EQ(qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE), 28672);
  // 45001 bytes encode to ceil(45001/3)*4 = 60004 Base64 characters, which is why the output
  // exceeds 60000 bytes and needs at least three blocks of 28672.
  std::vector<unsigned char> bytes(45001, 0x5A);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);  // OB Encapsulated Document
  ASSERT_EQ(
      QV_Set_Value_From_Buffer(id_, 0x00420011, bytes.data(), static_cast<uint32_t>(bytes.size())),
      1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "x"), 1);
  Recorded recorded;
  int status = 0;
  const std::string out = toJson(id_, QV_CONVERT_BINARY_VALUES, &status, &recorded);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_GE(out.size(), 60000u);
  EXPECT_GE(recorded.calls, 3);
  EXPECT_EQ(recorded.lastCalls, 1);
  EXPECT_TRUE(recorded.firstOnFirstCallOnly);
  // No block exceeds the work buffer, and every block but the last has an even length.
  for (std::size_t i = 0; i < recorded.blocks.size(); ++i) {
    EXPECT_LE(recorded.blocks[i], 28672u);
    if (i + 1 < recorded.blocks.size()) {
      EXPECT_EQ(recorded.blocks[i] % 2, 0u) << i;
    }
  }
}

TEST_F(Json, EntryAndOutputFailures) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "x"), 1);
  Recorded recorded;
  // A null output function, an unknown id and an empty message are each refused; the empty message
  // is refused before any call to the output function.
  EXPECT_EQ(QV_Message_To_Json(id_, &recorded, 0, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Message_To_Json(99999, &recorded, 0, qv::test::recordOutput), QV_INVALID_MESSAGE_ID);
  int empty = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&empty), 1);
  EXPECT_EQ(QV_Message_To_Json(empty, &recorded, 0, qv::test::recordOutput), QV_MESSAGE_EMPTY);
  EXPECT_EQ(recorded.calls, 0);
  QV_Free_Message(&empty);
  // The document fits one block: only the last call hands it over.
  Recorded failing;
  // Answering 0 on the very first call: the small document goes out in that single last call, and
  // since recordOutput returns before counting it, lastCalls stays 0.
  failing.failAtCall = 0;
  EXPECT_EQ(QV_Message_To_Json(id_, &failing, 0, qv::test::recordOutput),
            QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(failing.lastCalls, 0);
  // A document of several blocks fails while it is dumped.
  std::vector<unsigned char> bytes(40000, 1);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes.data(), 40000), 1);
  Recorded early;
  early.failAtCall = 0;
  EXPECT_EQ(QV_Message_To_Json(id_, &early, QV_CONVERT_BINARY_VALUES, qv::test::recordOutput),
            QV_SYSTEM_ERROR);
  EXPECT_EQ(early.lastCalls, 0);
}

// The text goes out as it is written: a value failing late in a document
// of several blocks leaves blocks handed over, and no last call.
TEST_F(Json, ValueFailingAfterBlocksWereHandedOver) {
  // 60000 bytes give 80000 Base64 characters, written before the LT, so blocks have left before
  // the byte 0xE9, which alone is no UTF-8, fails.
  std::vector<unsigned char> bytes(60000, 1);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00282000), 1);  // ICC Profile, OB
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00282000, bytes.data(), 60000), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00324000, "Caf\xE9"), 1);  // an LT after it
  Recorded recorded;
  int status = 0;
  toJson(id_, QV_CONVERT_BINARY_VALUES, &status, &recorded);
  EXPECT_EQ(status, QV_INVALID_CHARS_IN_VALUE);
  EXPECT_GE(recorded.calls, 1);
  EXPECT_EQ(recorded.lastCalls, 0);
}

// No fixture, so the library has not been started; both entry points refuse before looking at the
// id.
TEST(JsonLifecycle, BeforeStartUp) {
  Recorded recorded;
  EXPECT_EQ(QV_Message_To_Json(100, &recorded, 0, qv::test::recordOutput),
            QV_LIBRARY_NOT_INITIALIZED);
  qv::test::TextSource source{"{}"};
  EXPECT_EQ(QV_Json_To_Message(100, &source, qv::test::readSource), QV_LIBRARY_NOT_INITIALIZED);
}

// ---- the model ---------------------------------------------------------------

TEST_F(Json, BinaryValuesFollowTheOptionWord) {
  // Encoded as "AQIDBA==", the text each row expects.
  const unsigned char bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes, 4), 1);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, kPixelData), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, kPixelData, bytes, 4), 1);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00431001, UN), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00431001, bytes, 4), 1);
  struct Row {
    int options;
    const char* expected;
  };
  // Without options OB values go out with their VR only, while the UN value always carries
  // InlineBinary; QV_CONVERT_BINARY_VALUES adds only 00420011 and QV_CONVERT_PIXEL_DATA only
  // 7FE00010.
  const Row rows[] = {
      {0,
       "{\"00420011\": {\"vr\": \"OB\"}, \"00431001\": {\"InlineBinary\": \"AQIDBA==\", \"vr\": "
       "\"UN\"}, \"7FE00010\": {\"vr\": \"OB\"}}"},
      {QV_CONVERT_BINARY_VALUES,
       "{\"00420011\": {\"InlineBinary\": \"AQIDBA==\", \"vr\": \"OB\"}, \"00431001\": "
       "{\"InlineBinary\": \"AQIDBA==\", \"vr\": \"UN\"}, \"7FE00010\": {\"vr\": \"OB\"}}"},
      {QV_CONVERT_PIXEL_DATA,
       "{\"00420011\": {\"vr\": \"OB\"}, \"00431001\": {\"InlineBinary\": \"AQIDBA==\", \"vr\": "
       "\"UN\"}, \"7FE00010\": {\"InlineBinary\": \"AQIDBA==\", \"vr\": \"OB\"}}"},
  };
  for (const Row& row : rows) EXPECT_EQ(written(row.options), row.expected) << row.options;
}

// Binary values are encoded where their pieces lie: pieces whose lengths
// leave one or two bytes over a group of three give the Base64 of the whole.
TEST_F(Json, BinaryValueInPiecesEncodesWhole) {
  struct Supply {
    std::vector<std::vector<unsigned char>> pieces;
    std::size_t next = 0;
    // Hands the pieces out in order and marks the last with *last; the value's bytes are only
    // borrowed from the vectors, which outlive the write below.
    static int give(int, uint32_t, int, void* data, int* length, void** bytes, int* last) {
      auto* supply = static_cast<Supply*>(data);
      std::vector<unsigned char>& piece = supply->pieces[supply->next++];
      *length = static_cast<int>(piece.size());
      *bytes = piece.data();
      *last = supply->next == supply->pieces.size() ? 1 : 0;
      return QV_NORMAL_COMPLETION;
    }
  };
  // Totals 28, 6 and 28 bytes; most pieces are not multiples of three, so an encoder working per
  // piece would pad mid-value and differ from the Base64 of the whole.
  const std::vector<std::vector<std::size_t>> splits{{2, 2, 4, 10, 2, 8}, {4, 2}, {28}};
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
  for (const auto& lengths : splits) {
    Supply supply;
    unsigned char value = 0;
    std::string whole;
    for (std::size_t length : lengths) {
      std::vector<unsigned char> piece(length);
      // Each byte is the previous plus 37, wrapping modulo 256, so neighbouring bytes differ and a
      // misplaced piece would change the text.
      for (unsigned char& byte : piece) byte = value += 37;
      whole.append(piece.begin(), piece.end());
      supply.pieces.push_back(std::move(piece));
    }
    std::string expected;
    qv::conversions::encodeBase64Value(reinterpret_cast<const unsigned char*>(whole.data()),
                                       whole.size(), expected);
    // Each pass replaces the value of the same attribute, so the output holds only the current
    // split.
    ASSERT_EQ(QV_Set_Value_From_Function(id_, 0x00420011, &supply, Supply::give), 1);
    const std::string out = written(QV_CONVERT_BINARY_VALUES);
    EXPECT_NE(out.find("\"InlineBinary\": \"" + expected + "\""), std::string::npos)
        << lengths.size() << " pieces: " << out;
  }
}

// Encapsulated pixel data goes out as pydicom and dcmtk write it: its items
// without the sequence delimiter; reading either form gives the items and
// the delimiter back.  An OB value that is no run of items stays as it is.
TEST_F(Json, EncapsulatedPixelDataWithoutItsDelimiter) {
  // An item of length 0, then an item of length 4 holding four bytes; stored adds the sequence
  // delimiter with length 0, as the value is kept in the message.
  const std::vector<unsigned char> items = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0,    0,    0xFE, 0xFF,
                                            0x00, 0xE0, 4,    0,    0, 0, 0xFF, 0xD8, 0xFF, 0xD9};
  std::vector<unsigned char> stored = items;
  stored.insert(stored.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
  std::string itemsText, storedText;
  qv::conversions::encodeBase64Value(items.data(), items.size(), itemsText);
  qv::conversions::encodeBase64Value(stored.data(), stored.size(), storedText);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, kPixelData), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, kPixelData, stored.data(),
                                     static_cast<uint32_t>(stored.size())),
            1);
  // The writer drops the trailing delimiter, so the output holds the Base64 of items alone.
  EXPECT_EQ(written(QV_CONVERT_PIXEL_DATA),
            "{\"7FE00010\": {\"InlineBinary\": \"" + itemsText + "\", \"vr\": \"OB\"}}");
  // Both the items-only text and the text with the delimiter read back to the stored form.
  for (const std::string& text : {itemsText, storedText}) {
    ASSERT_EQ(read("{\"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": \"" + text + "\"}}"),
              QV_NORMAL_COMPLETION);
    std::vector<unsigned char> back(64);
    uint32_t length = 0;
    ASSERT_EQ(QV_Get_Value_To_Buffer(lastRead(), kPixelData, back.size(), back.data(), &length), 1);
    back.resize(length);
    EXPECT_EQ(back, stored) << text;
  }
  // Bytes that merely start like an item, and a value ending like the
  // delimiter without items before it, are written whole.
  const std::vector<std::vector<unsigned char>> plain = {
      {0xFE, 0xFF, 0x00, 0xE0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
      {1, 2, 3, 4, 5, 6, 7, 8, 0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}};
  for (const auto& bytes : plain) {
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, kPixelData, bytes.data(),
                                       static_cast<uint32_t>(bytes.size())),
              1);
    std::string text;
    qv::conversions::encodeBase64Value(bytes.data(), bytes.size(), text);
    EXPECT_NE(written(QV_CONVERT_PIXEL_DATA).find(text), std::string::npos);
    ASSERT_EQ(read("{\"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": \"" + text + "\"}}"),
              QV_NORMAL_COMPLETION);
    uint32_t length = 0;
    std::vector<unsigned char> back(64);
    ASSERT_EQ(QV_Get_Value_To_Buffer(lastRead(), kPixelData, back.size(), back.data(), &length), 1);
    EXPECT_EQ(length, bytes.size());
  }
}

// A value a document gives as UN (a writer that did not know the attribute)
// is read as an implicit VR stream gives it, under the VR we know; what
// does not decode under that VR is kept as UN, never dropped.
TEST_F(Json, UnValuesOfKnownAttributes) {
  const std::string rows = "AAI=";           // 00 02: 512 little endian
  const std::string name = "RG9lXkpvbiA=";   // "Doe^Jon "
  const std::string fourBytes = "AQIDBA==";  // 01 02 03 04: no FD
  ASSERT_EQ(
      read("{\"00100010\": {\"vr\": \"UN\", \"InlineBinary\": \"" + name +
           "\"}, \"00180050\": {\"vr\": \"UN\", \"InlineBinary\": \"MS41IA==\"}, "
           "\"00189087\": {\"vr\": \"UN\", \"InlineBinary\": \"" +
           fourBytes + "\"}, \"00280010\": {\"vr\": \"UN\", \"InlineBinary\": \"" + rows + "\"}}"),
      QV_NORMAL_COMPLETION);
  // The trailing pad space of the name is gone once the UN bytes are read under PN.
  EXPECT_EQ(text(lastRead(), kPatientName), "Doe^Jon");
  // The second InlineBinary decodes under DS to the value 1.5.
  EXPECT_EQ(text(lastRead(), kSliceThickness), "1.5");
  EXPECT_EQ(text(lastRead(), kRows), "512");
  int vr = -1, count = 0;
  ASSERT_EQ(QV_Get_Attribute_Info(lastRead(), kRows, &vr, &count), 1);
  EXPECT_EQ(vr, US);
  ASSERT_EQ(QV_Get_Attribute_Info(lastRead(), 0x00189087, &vr, &count), 1);
  // Four bytes cannot form an FD value of eight, so the attribute stays UN with its bytes kept.
  EXPECT_EQ(vr, UN);
  unsigned char back[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(lastRead(), 0x00189087, sizeof(back), back, &length), 1);
  EXPECT_EQ(std::vector<unsigned char>(back, back + length),
            (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}));
  // A private attribute the private dictionary describes, given as UN by
  // a writer that does not know it.
  ASSERT_EQ(read(R"({"00290010": {"vr": "LO", "Value": ["SIEMENS CSA HEADER"]},)"
                 R"( "00291008": {"vr": "UN", "InlineBinary": "SU1BR0UgTlVNIDQg"}})"),
            QV_NORMAL_COMPLETION);
  char value[32] = {};
  ASSERT_EQ(
      QV_Get_pValue_To_String(lastRead(), "SIEMENS CSA HEADER", 0x0029, 0x08, sizeof(value), value),
      1);
  EXPECT_STREQ(value, "IMAGE NUM 4");
}

TEST_F(Json, SequencesGroupLengthsAndPrivateAttributes) {
  for (int i = 0; i < 2; ++i) {
    int item = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
    ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, kReferencedImages, item), 1);
  }
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00080000), 1);
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00080000, 10), 1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0009, 0x01, "p"), 1);
  // With both options the items and the private block vanish, leaving the sequence with its VR
  // only.
  EXPECT_EQ(written(QV_CONVERT_SEQUENCES_WITHOUT_ITEMS | QV_CONVERT_NO_PRIVATE_ATTRIBUTES),
            "{\"00081140\": {\"vr\": \"SQ\"}}");
  const std::string all = written();
  EXPECT_EQ(all.find("00080000"), std::string::npos);
  EXPECT_NE(all.find("\"00081140\": {\"Value\": [{\"00081150\""), std::string::npos);
  // Read back: the private attribute finds its creator, the items come back.
  ASSERT_EQ(read(all), QV_NORMAL_COMPLETION);
  char value[16] = {};
  EXPECT_EQ(QV_Get_pValue_To_String(lastRead(), "ACME", 0x0009, 0x01, sizeof(value), value), 1);
  EXPECT_STREQ(value, "p");
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(lastRead(), kReferencedImages, &count), 1);
  EXPECT_EQ(count, 2);
}

// One row of JsonValues: a document, the status reading it must give, and the checks on the
// attribute afterwards.
struct ValueCase {
  const char* name;
  std::string document;  // one attribute, read into an empty message
  uint32_t tag;
  // Compared with the status of the whole read, which may report a failing attribute while others
  // still load (see NoVr).
  int status;
  std::string value;  // the first value as text, or "" when not checked
  int vr;             // -1: not checked
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class JsonValues : public Json, public ::testing::WithParamInterface<ValueCase> {};

// The status is always checked; the value and VR only when given, so failing rows can skip them.
TEST_P(JsonValues, ReadAsWritten) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(read(c.document), c.status);
  if (!c.value.empty()) {
    EXPECT_EQ(text(lastRead(), c.tag), c.value);
  }
  if (c.vr >= 0) {
    int vr = -1, count = 0;
    EXPECT_EQ(QV_Get_Attribute_Info(lastRead(), c.tag, &vr, &count), 1);
    EXPECT_EQ(vr, c.vr);
  }
}

// Rows show strings kept as written (XML references stay literal, JSON escapes are decoded),
// numbers given as text checked against the VR's range, DS keeping its digits, AT given as
// hexadecimal and reported in decimal (0xFFFEE000 is 4294893568), person-name groups placed by
// key, attributes after a bad key or a missing VR still read, the document's VR followed where the
// dictionary allows it, InlineBinary checked against the VR's size, and BulkDataURI accepted only
// as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonValues,
    ::testing::Values(
        // XML character references are text in JSON, as in any other
        // reader of it; JSON's own escapes are decoded.
        ValueCase{"XmlEscapesAreText",
                  R"({"00100020": {"vr": "LO", "Value": ["St. John&apos;s a&lt;b&#09;"]}})",
                  kPatientId, 1, "St. John&apos;s a&lt;b&#09;", -1},
        ValueCase{"JsonEscapes", R"({"00081030": {"vr": "LO", "Value": ["a\tb\u001bc\"d\\"]}})",
                  0x00081030, 1,
                  "a\tb\x1b"
                  "c\"d\\",
                  -1},
        // A number in text is set as the VR holds it, or not at all.
        ValueCase{"TextOutOfRange", R"({"00280010": {"vr": "US", "Value": ["70000"]}})", kRows,
                  QV_VALUE_OUT_OF_RANGE, "", -1},
        ValueCase{"TextNegativeForUnsigned", R"({"00280010": {"vr": "US", "Value": ["-1"]}})",
                  kRows, QV_VALUE_OUT_OF_RANGE, "", -1},
        ValueCase{"NumberGivenAsText", R"({"00280010": {"vr": "US", "Value": ["512"]}})", kRows, 1,
                  "512", -1},
        // A DS read from a JSON number keeps the digits it was written with.
        ValueCase{"DsKeepsItsDigits", R"({"00180050": {"vr": "DS", "Value": [123456.789012345]}})",
                  kSliceThickness, 1, "123456.789012345", -1},
        ValueCase{"DoubleForDS", R"({"00180050": {"vr": "DS", "Value": [2.5]}})", kSliceThickness,
                  1, "2.5", -1},
        ValueCase{"AtAsHexadecimal", R"({"00209165": {"vr": "AT", "Value": ["FFFEE000"]}})",
                  0x00209165, 1, "4294893568", -1},
        // Person names: groups placed by name, trailing ones dropped.
        ValueCase{"PersonNameWithoutIdeographic",
                  R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "A", "Phonetic": "C"}]}})",
                  kPatientName, 1, "A==C", -1},
        ValueCase{"PersonNameIdeographicOnly",
                  R"({"00100010": {"vr": "PN", "Value": [{"Ideographic": "X"}]}})", kPatientName, 1,
                  "=X", -1},
        ValueCase{"PersonNameNotUnescaped",
                  R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "A&amp;B"}]}})",
                  kPatientName, 1, "A&amp;B", -1},
        ValueCase{"NoVr",
                  R"({"00100010": {"Value": ["X"]}, "00100020": {"vr": "LO", "Value": ["Y"]}})",
                  kPatientId, QV_INVALID_VR_IN_STREAM, "Y", -1},
        ValueCase{"KeyNotATag",
                  R"({"0010002G": {"vr": "LO"}, "00100020": {"vr": "LO", "Value": ["Y"]}})",
                  kPatientId, QV_INVALID_TAG, "Y", -1},
        // Numbers keep their 64 bits: the VR's range check decides.
        ValueCase{"LargeIntegerIntoDS", R"({"00180050": {"vr": "DS", "Value": [5000000000]}})",
                  kSliceThickness, 1, "5000000000", -1},
        ValueCase{"UnsignedAboveInt32", R"({"00280010": {"vr": "US", "Value": [3000000000]}})",
                  kRows, QV_VALUE_OUT_OF_RANGE, "", -1},
        // The document's VR of a pair the dictionary offers is followed.
        ValueCase{"SignedPixelValue", R"({"00280106": {"vr": "SS", "Value": [-1024]}})", 0x00280106,
                  1, "-1024", SS},
        ValueCase{"PixelDataAsOW", R"({"7FE00010": {"vr": "OW", "InlineBinary": "AQIDBA=="}})",
                  kPixelData, 1, "", OW},
        ValueCase{"InlineBinaryOfShorts", R"({"00280106": {"vr": "SS", "InlineBinary": "AP8="}})",
                  0x00280106, 1, "-256", SS},
        ValueCase{"InlineBinaryCutShort", R"({"00280106": {"vr": "SS", "InlineBinary": "AP8B"}})",
                  0x00280106, QV_INCOMPATIBLE_VALUE, "", -1},
        ValueCase{"InlineBinaryUnderText", R"({"00100020": {"vr": "LO", "InlineBinary": "AQID"}})",
                  kPatientId, QV_INCOMPATIBLE_VALUE, "", -1},
        ValueCase{"BulkDataUriForBinary",
                  R"({"7FE00010": {"vr": "OW", "BulkDataURI": "http://x/y"}})", kPixelData,
                  QV_INCOMPATIBLE_VALUE, "", -1},
        ValueCase{"BulkDataUriAsText", R"({"00081190": {"vr": "UR", "BulkDataURI": "http://x/y"}})",
                  0x00081190, 1, "http://x/y", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The first output is read back whole, a byte at a time and in blocks of 7, and must be written
// again identically; a split in the middle of a key, an escape or a number must not change the
// result.
TEST_F(Json, ValuesRoundTripByteForByte) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John=DOE^JOHN"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kImageComments, "a<b>&\"'\r\n\fc"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kColumns, 256), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kSliceThickness, "2.5"), 1);
  // An AT value of 0xFFFEE000, and a null institution name, both of which must survive the round
  // trip.
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00209165, 0xFFFEE000), 1);
  ASSERT_EQ(QV_Set_Value_To_NULL(id_, kInstitution), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kReferencedImages, item), 1);
  const std::string first = written(QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA);
  for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    ASSERT_EQ(read(first, block), QV_NORMAL_COMPLETION) << block;
    int status = 0;
    std::string again =
        toJson(lastRead(), QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA, &status);
    while (!again.empty() && again.back() == ' ') again.pop_back();
    EXPECT_EQ(again, first) << block;
  }
  // The control characters and quote in the comment must come back exactly, not just re-encode the
  // same way.
  EXPECT_EQ(text(lastRead(), kImageComments), "a<b>&\"'\r\n\fc");
}

// Large InlineBinary values bypass the JSON parser's string building; the
// value must come back the same whatever the blocks, the spacing around the
// key or an escape the parser has to decode, and a document cannot name a
// value it did not hold.
TEST_F(Json, LargeInlineBinaryReadsWhole) {
  std::string base64;
  // 18000 bytes, a multiple of three, so the 24000-character Base64 has no padding and is built by
  // hand with no encoder helper.
  std::vector<unsigned char> bytes(6000 * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indices into the alphabet from the highest
    // bits down.
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) base64 += kAlphabet[(v >> shift) & 63];
  }
  std::string escaped = base64;  // "\/" is how some writers give '/'
  // Steps two past each insertion to skip the new backslash and the slash it escapes.
  for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) {
    escaped.insert(at, 1, '\\');
  }
  struct Row {
    std::string text;
    int status;
  };
  // Rows: plain; keys reordered with other spacing and vr after the value; escaped slashes; a
  // document cut off after the value; and a second attribute whose string only mimics an internal
  // placeholder, which must fail.
  const Row rows[] = {
      {"{\"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": \"" + base64 + "\"}}", 1},
      {"{\"7FE00010\":{\"InlineBinary\" :\n \"" + base64 + "\",\"vr\":\"OB\"}}", 1},
      {"{\"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": \"" + escaped + "\"}}", 1},
      {"{\"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": \"" + base64 + "\"", -1},
      {"{\"00420011\": {\"vr\": \"OB\", \"InlineBinary\": \"" + base64 +
           "\"}, \"7FE00010\": {\"vr\": \"OB\", \"InlineBinary\": "
           "\"\\u0000qvib0000000000000000:0\"}}",
       -1},  // a forged placeholder is text, and no Base64
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    // Whole, one byte at a time, and an odd block size of 4093 so block edges fall inside the
    // Base64 string and its key.
    for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
      const int status = read(rows[row].text, block);
      // Failing rows only need some status other than normal completion; no value is checked.
      if (rows[row].status != 1) {
        EXPECT_NE(status, QV_NORMAL_COMPLETION) << row << " " << block;
        continue;
      }
      EXPECT_EQ(status, QV_NORMAL_COMPLETION) << row << " " << block;
      // Room for 16 more bytes than expected; the vector is then cut to the length returned and
      // compared whole.
      std::vector<unsigned char> back(bytes.size() + 16);
      uint32_t length = 0;
      ASSERT_EQ(QV_Get_Value_To_Buffer(lastRead(), kPixelData, back.size(), back.data(), &length),
                1)
          << row << " " << block;
      back.resize(length);
      EXPECT_EQ(back, bytes) << row << " " << block;
    }
  }
}

TEST_F(Json, IndentationBelongsToOneCall) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "x"), 1);
  // The indent option gives newlines and a four-space indent, and the next call without it writes
  // none, so the option does not persist between calls.
  EXPECT_NE(written(QV_CONVERT_JSON_INDENT).find("\n    \"00100020\""), std::string::npos);
  EXPECT_EQ(written(0).find('\n'), std::string::npos);
}

// Text that is not UTF-8 cannot go into JSON: the attribute fails, naming
// the value, instead of losing it.
TEST_F(Json, TextThatIsNotUtf8FailsTheConversion) {
  // The character set is declared as ISO_IR 100, yet without conversion the byte 0xE9 reaches the
  // writer as it is, which is no UTF-8.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00080005, "ISO_IR 100"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kInstitution, "ok"), 1);
  ASSERT_EQ(QV_Set_Next_Value_From_String(id_, 0x00080080, "Caf\xE9"), QV_NORMAL_COMPLETION);
  qv::test::LogCapture::start();
  int status = 0;
  toJson(id_, 0, &status);
  EXPECT_EQ(status, QV_INVALID_CHARS_IN_VALUE);
  bool named = false;
  for (const std::string& line : qv::test::LogCapture::messages()) {
    // The log names the attribute and its value index counted from 0: the second value, after
    // "ok", is value 1.
    named = named || line.find("(0008,0080) value 1") != std::string::npos;
  }
  EXPECT_TRUE(named);
  // Converted through ICU, the same value is written as UTF-8.
  ASSERT_EQ(QV_Enable_Unicode_Conversion(1), 1);
  const std::string out = written();
  // Turned off again so later tests run without conversion.
  QV_Enable_Unicode_Conversion(0);
  // The single byte 0xE9 becomes the two-byte UTF-8 sequence C3 A9.
  EXPECT_NE(out.find("\"Caf\xC3\xA9\""), std::string::npos) << out;
}

// ---- hostile documents -------------------------------------------------------

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A document and the exact status reading it must give; a crash or hang fails the run instead.
struct HostileCase {
  const char* name;
  std::string document;
  int status;
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class JsonHostile : public Json, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(JsonHostile, GivesAStatus) {
  EXPECT_EQ(read(GetParam().document), GetParam().status);
}

// Opens a document, an SQ attribute and its Value array, ready for one item; kItemClose closes the
// array, the attribute and the document.
const std::string kItemOpen = R"({"00081140": {"vr": "SQ", "Value": [)";
const std::string kItemClose = "]}}";

// Nesting of arrays, 5000 deep, and of items, 200 deep, a real beyond the double range, and
// malformed UTF-8 end in statuses, not crashes; a twenty-digit integer is kept as text, and a NUL
// in a string and a duplicate key are read normally.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonHostile,
    ::testing::Values(
        HostileCase{"DeepArrays", repeated("[", 5000) + repeated("]", 5000),
                    QV_CALLBACK_CANNOT_COMPLY},
        HostileCase{"DeepItems", repeated(kItemOpen, 200) + "{}" + repeated(kItemClose, 200),
                    QV_INVALID_VALUE_FOR_VR},
        HostileCase{"HugeReal", R"({"00180050": {"vr": "DS", "Value": [1e400]}})",
                    QV_CALLBACK_CANNOT_COMPLY},
        // Beyond 64 bits (a UV may be): read as its text, which no DS holds.
        HostileCase{"TwentyDigitInteger",
                    R"({"00180050": {"vr": "DS", "Value": [12345678901234567890]}})",
                    QV_INVALID_LENGTH_FOR_VR},
        HostileCase{"BadUtf8", "{\"00100020\": {\"vr\": \"LO\", \"Value\": [\"\xC3\x28\"]}}",
                    QV_CALLBACK_CANNOT_COMPLY},
        HostileCase{"NulInString", R"({"00100020": {"vr": "LO", "Value": ["a\u0000b"]}})",
                    QV_NORMAL_COMPLETION},
        HostileCase{"DuplicateKeys",
                    R"({"00100020": {"vr": "LO", "Value": ["a"]}, "00100020": {"vr": "LO"}})",
                    QV_NORMAL_COMPLETION},
        HostileCase{"ShortKey", R"({"0010": {"vr": "LO"}})", QV_INVALID_TAG},
        HostileCase{"NotAnObject", R"(["00100020"])", QV_SYSTEM_ERROR},
        HostileCase{"VrNotAString", R"({"00100020": {"vr": 7}})", QV_INVALID_VR_IN_STREAM},
        HostileCase{"ValueNotAnArray", R"({"00100020": {"vr": "LO", "Value": "x"}})",
                    QV_INCOMPATIBLE_VALUE},
        HostileCase{"ItemNotAnObject", R"({"00081140": {"vr": "SQ", "Value": [7]}})",
                    QV_SYSTEM_ERROR},
        HostileCase{"Empty", "", QV_CALLBACK_CANNOT_COMPLY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Json, TruncatedAtEveryByteAndReadFailures) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John=DOE^JOHN"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kReferencedImages, item), 1);
  const std::string whole = written();
  // Every prefix, from the empty text to one byte short, is refused with the same status, so no
  // incomplete document is accepted.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    int id = -1;
    const int status = fromJson(whole.substr(0, length), &id);
    EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY) << length;
    QV_Free_Message(&id);
  }
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), 1);
  // Blocks of 4 bytes with the third call (count starts at 0) failing, so the failure comes
  // mid-document.
  qv::test::TextSource source{whole, 4};
  source.failAtCall = 2;
  EXPECT_EQ(QV_Json_To_Message(id, &source, qv::test::readSource), QV_CALLBACK_CANNOT_COMPLY);
  // A null read function and an unknown message id are refused as parameters.
  EXPECT_EQ(QV_Json_To_Message(id, &source, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Json_To_Message(99999, &source, qv::test::readSource), QV_INVALID_MESSAGE_ID);
  QV_Free_Message(&id);
}

}  // namespace
