// Reading Part 10 streams into file objects: what the writer writes comes
// back in every syntax and block size; meta groups in implicit VR, without
// or with a wrong group length, streams without preamble with and without
// FORCE_DICM_IN_PREFIX; reading up to a tag; DICOMDIR objects; the
// application's value callbacks; the memory provider's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/file_test_support.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::text;

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";

class FileRead : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "FILEREAD"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    if (id_ >= 0) QV_Free_File(&id_);
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  // The rich fixture as a file object in `syntax` (its command group goes).
  static int richFile(int syntax) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    qv::test::buildFixture(id, qv::test::richFixture());
    EXPECT_EQ(QV_Message_To_File(id, "rich.dcm"), QV_NORMAL_COMPLETION);
    char uid[65];
    EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00020010, uid), QV_NORMAL_COMPLETION);
    return id;
  }
  int open(const Bytes& bytes, std::size_t block = 0) {
    if (id_ >= 0) QV_Free_File(&id_);
    return qv::test::openFileBytes(app_, bytes, &id_, block);
  }
  int app_ = -1;
  int id_ = -1;
};

// A file's bytes by hand: preamble, prefix, meta group (group length given
// or computed), then the data set as given.
Bytes handMadeFile(const Bytes& dataSet, const std::string& uid, int groupLength = -1,
                   const char* prefix = "DICM") {
  std::string padded = uid;
  if (padded.size() % 2 != 0) padded.push_back('\0');
  const Bytes meta = cat(
      {explicitElement(0x00020001, "OB", {0, 1}), explicitElement(0x00020010, "UI", text(padded))});
  Bytes out(128, 0);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(prefix[i]));
  if (groupLength != -2) {
    const uint32_t n =
        groupLength < 0 ? static_cast<uint32_t>(meta.size()) : static_cast<uint32_t>(groupLength);
    out = cat({out, explicitElement(0x00020000, "UL", qv::test::u32le(n))});
  }
  return cat({out, meta, dataSet});
}

const Bytes kDataSet = cat({explicitElement(0x00100010, "PN", text("Doe^John")),
                            explicitElement(0x00280010, "US", {0x00, 0x02})});
// The same in explicit VR big endian.
const Bytes kBigEndianDataSet = {
    0x00, 0x10, 0x00, 0x10, 'P',  'N',  0x00, 0x08, 'D',  'o',  'e',  '^', 'J', 'o',
    'h',  'n',  0x00, 0x28, 0x00, 0x10, 'U',  'S',  0x00, 0x02, 0x02, 0x00};  // (0028,0010) US 512

TEST_F(FileRead, WhatIsWrittenReadsBackInEverySyntaxAndBlockSize) {
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                     DEFLATED_EXPLICIT_LITTLE_ENDIAN}) {
    for (bool undefined : {false, true}) {
      qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
      int source = richFile(syntax);
      unsigned char preamble[128];
      for (int i = 0; i < 128; ++i) preamble[i] = static_cast<unsigned char>(i + 1);
      ASSERT_EQ(QV_Set_File_Preamble(source, preamble), QV_NORMAL_COMPLETION);
      // An odd OB value comes back with its pad byte; implicit VR keeps no
      // VR of private elements, which come back as UN.
      const Bytes even = {0xAA, 0xBB, 0xCC, 0xDD};
      ASSERT_EQ(QV_Set_Value_From_Buffer(source, 0x00420011, even.data(), 4), QV_NORMAL_COMPLETION);
      int status = 0;
      const Bytes written = qv::test::writeFileBytes(source, 0, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << syntax;
      const bool implicit = syntax == IMPLICIT_LITTLE_ENDIAN;
      auto comparable = [implicit](const std::string& dump) {
        if (!implicit) return dump;
        std::istringstream lines(dump);
        std::string kept, line;
        while (std::getline(lines, line)) {
          if (line.rfind("0009", 0) != 0) kept += line + "\n";
        }
        return kept;
      };
      const std::string expected = comparable(qv::test::canonicalDump(source, !implicit, 0));
      for (std::size_t block :
           {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{130}, std::size_t{4096}}) {
        SCOPED_TRACE(::testing::Message()
                     << "syntax " << syntax << " undefined " << undefined << " block " << block);
        ASSERT_EQ(open(written, block), QV_NORMAL_COMPLETION);
        const std::string read = comparable(qv::test::canonicalDump(id_, !implicit, 0));
        EXPECT_TRUE(read == expected) << qv::test::textDifferences(read, expected);
        unsigned char back[128];
        ASSERT_EQ(QV_Get_File_Preamble(id_, back), QV_NORMAL_COMPLETION);
        EXPECT_EQ(std::memcmp(back, preamble, 128), 0);
      }
      QV_Free_File(&source);
    }
  }
}

TEST_F(FileRead, TheFileNameGoesToEveryCall) {
  const Bytes file = handMadeFile(kDataSet, kExplicitLittle);
  ASSERT_EQ(QV_Create_Empty_File(&id_, "named.dcm"), QV_NORMAL_COMPLETION);
  qv::test::FileSource source;
  source.data = &file;
  source.block = 16;
  ASSERT_EQ(QV_Open_File(app_, id_, &source, qv::test::sourceFile), QV_NORMAL_COMPLETION);
  ASSERT_GT(source.names.size(), 5u);
  for (const std::string& name : source.names) EXPECT_EQ(name, "named.dcm");
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
}

TEST_F(FileRead, ArgumentsAndObjectKinds) {
  const Bytes file = handMadeFile(kDataSet, kExplicitLittle);
  qv::test::FileSource source;
  source.data = &file;
  ASSERT_EQ(QV_Create_Empty_File(&id_, "k.dcm"), QV_NORMAL_COMPLETION);
  uint32_t offset = 0;
  EXPECT_EQ(QV_Open_File(app_, id_, &source, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Open_File_Upto_Tag(app_, id_, &source, 0x0010FFFF, nullptr, qv::test::sourceFile),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Open_File_Upto_Tag_Bypass_Value(app_, id_, &source, 0x00100010, 0, nullptr,
                                               qv::test::sourceFile),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Open_File(app_, 99999, &source, qv::test::sourceFile), QV_INVALID_FILE_ID);
  EXPECT_EQ(QV_Open_File(app_ + 77, id_, &source, qv::test::sourceFile), QV_INVALID_APPLICATION_ID);
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Open_File(app_, message, &source, qv::test::sourceFile), QV_INVALID_FILE_ID);
  QV_Free_Message(&message);
  // DICOMDIR objects go to the directory reader (a file without records
  // reads as a directory without records); reading up to a tag without its
  // value is for files only.
  int directory = -1;
  ASSERT_EQ(QV_Create_File(&directory, "DICOMDIR", "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Open_File(app_, directory, &source, qv::test::sourceFile), QV_NORMAL_COMPLETION);
  int records = -1;
  EXPECT_EQ(QV_Dir_Root_Count(directory, &records), QV_NORMAL_COMPLETION);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(
      QV_Open_File_Upto_Tag(app_, directory, &source, 0x0010FFFF, &offset, qv::test::sourceFile),
      QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Open_File_Upto_Tag_Bypass_Value(app_, directory, &source, 0x00100010, 0, &offset,
                                               qv::test::sourceFile),
            QV_INVALID_FILE_ID);
  QV_Free_File(&directory);
}

TEST_F(FileRead, UpToATag) {
  const Bytes dataSet = cat({explicitElement(0x00080060, "CS", text("CT")), kDataSet});
  const Bytes file = handMadeFile(dataSet, kExplicitLittle);
  const std::size_t patientName = file.size() - kDataSet.size();
  qv::test::FileSource source;
  source.data = &file;
  ASSERT_EQ(QV_Create_Empty_File(&id_, "u.dcm"), QV_NORMAL_COMPLETION);
  uint32_t offset = 0;
  // Up to (0008,FFFF): ends at the header of (0010,0010).
  ASSERT_EQ(QV_Open_File_Upto_Tag(app_, id_, &source, 0x0008FFFF, &offset, qv::test::sourceFile),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(offset, patientName);
  EXPECT_EQ(qv::test::valueText(id_, 0x00080060), "CT");
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "<absent>");
  QV_Free_File(&id_);
  // Up to (0010,0010) itself, its value left unread.
  ASSERT_EQ(QV_Create_Empty_File(&id_, "u.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_File_Upto_Tag_Bypass_Value(app_, id_, &source, 0x00100010, 0, &offset,
                                               qv::test::sourceFile),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(offset, patientName);
  EXPECT_EQ(qv::test::valueText(id_, 0x00280010), "<absent>");
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id_, 0x00100010, &count), QV_EMPTY_VALUE);
  // To the end: the offset is the end of the data.
  QV_Free_File(&id_);
  ASSERT_EQ(QV_Create_Empty_File(&id_, "u.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_File_Upto_Tag(app_, id_, &source, 0xFFFFFFFF, &offset, qv::test::sourceFile),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(offset, file.size());
}

// Group 0002 tells the syntax of the rest only through its group length:
// the switch comes where (0002,0000) says group 0002 ends, or at the first
// element of another group when it says more; without it the meta syntax
// stays.
TEST_F(FileRead, MetaGroupLength) {
  const std::string big = "1.2.840.10008.1.2.2";
  const std::string us512("\x00\x02", 2);  // host order
  ASSERT_EQ(open(handMadeFile(kBigEndianDataSet, big)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
  EXPECT_EQ(qv::test::valueText(id_, 0x00280010), us512);
  // Too long: the switch comes with the first element of group 0008 or up.
  ASSERT_EQ(open(handMadeFile(kBigEndianDataSet, big, 4000)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
  EXPECT_EQ(qv::test::valueText(id_, 0x00280010), us512);
  // Missing: the little endian data set is read as such (as big endian its
  // PN length would be 2048).
  ASSERT_EQ(open(handMadeFile(kDataSet, big, -2)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
  EXPECT_EQ(qv::test::valueText(id_, 0x00280010), us512);
  // Too short (10 bytes: the end of (0002,0001)) with a target in the same
  // encoding: (0002,0010) is still read, in explicit VR little endian.
  ASSERT_EQ(open(handMadeFile(kDataSet, kExplicitLittle, 10)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
}

// (0002,0010) with VR letters that name no VR is read as UN of the
// attribute's own VR: the rest of the file is still read in its syntax.
TEST_F(FileRead, TransferSyntaxWithUnknownVRLetters) {
  const std::string big = std::string("1.2.840.10008.1.2.2") + '\0';
  const Bytes syntax = cat({qv::test::tagBytes(0x00020010),
                            text("QI"),
                            {static_cast<uint8_t>(big.size()), 0},
                            text(big)});
  const Bytes file = cat({Bytes(128, 0), text("DICM"),
                          explicitElement(0x00020000, "UL", qv::test::u32le(syntax.size())), syntax,
                          kBigEndianDataSet});
  ASSERT_EQ(open(file), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00020010).rfind("1.2.840.10008.1.2.2", 0), 0u);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
  EXPECT_EQ(qv::test::valueText(id_, 0x00280010), std::string("\x00\x02", 2));
}

// Pixel data of defined length sent as explicit UN: its bytes as they are
// in a native syntax, refused in an encapsulated one as OB or OW would be.
TEST_F(FileRead, PixelDataAsExplicitUN) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes dataSet = cat({kDataSet, explicitElement(0x7FE00010, "UN", pixels)});
  ASSERT_EQ(open(handMadeFile(dataSet, kExplicitLittle)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x7FE00010), std::string(pixels.begin(), pixels.end()));
  EXPECT_EQ(open(handMadeFile(dataSet, "1.2.840.10008.1.2.5")), QV_INVALID_VALUE_FOR_VR);
  EXPECT_EQ(open(handMadeFile(explicitElement(0x7FE00010, "OW", pixels), "1.2.840.10008.1.2.5")),
            QV_INVALID_VALUE_FOR_VR);
}

TEST_F(FileRead, MetaGroupInImplicitVR) {
  const Bytes file =
      cat({Bytes(128, 0), text("DICM"), qv::test::implicitElement(0x00020000, qv::test::u32le(26)),
           qv::test::implicitElement(0x00020010, cat({text("1.2.840.10008.1.2"), {0}})),
           qv::test::implicitElement(0x00100010, text("Doe^John"))});
  ASSERT_EQ(open(file), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
  EXPECT_EQ(qv::test::valueText(id_, 0x00020010), "1.2.840.10008.1.2");
  qv::test::setBool(BoolSetting::REJECT_INVALID_VR, true);
  EXPECT_EQ(open(file), QV_INVALID_VR_IN_STREAM);
}

// A stream without preamble: refused, unless FORCE_DICM_IN_PREFIX is on;
// then it is read from its first byte, whatever the provider's blocks (the
// first 132 bytes are read again, not the start of the last block).
TEST_F(FileRead, StreamWithoutPreamble) {
  Bytes dataSet = cat({explicitElement(0x00080060, "CS", text("CT")),
                       explicitElement(0x00081030, "LO", text(std::string(120, 'S'))), kDataSet});
  ASSERT_GT(dataSet.size(), 132u);
  {
    qv::test::LogCapture log;
    EXPECT_EQ(open(dataSet), QV_INVALID_FILE);
    EXPECT_TRUE(log.contains("Invalid DICOM file prefix") && log.contains("in 'read.dcm'"))
        << log.all();
    EXPECT_TRUE(log.contains("Failed to parse file 'read.dcm' at byte offset")) << log.all();
  }
  qv::test::setBool(BoolSetting::FORCE_DICM_IN_PREFIX, true);
  for (std::size_t block : {std::size_t{0}, std::size_t{2}, std::size_t{10}, std::size_t{64},
                            std::size_t{100}, std::size_t{130}, std::size_t{132}}) {
    SCOPED_TRACE(block);
    ASSERT_EQ(open(dataSet, block), QV_NORMAL_COMPLETION);
    EXPECT_EQ(qv::test::valueText(id_, 0x00080060), "CT");
    EXPECT_EQ(qv::test::valueText(id_, 0x00081030), std::string(120, 'S'));
    EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
    unsigned char preamble[128];
    ASSERT_EQ(QV_Get_File_Preamble(id_, preamble), QV_NORMAL_COMPLETION);
    EXPECT_EQ(Bytes(preamble, preamble + 128), Bytes(128, 0));
  }
  // Implicit VR without preamble is found as such.
  const Bytes implicit = cat({qv::test::implicitElement(0x00080060, text("CT")),
                              qv::test::implicitElement(0x00081030, text(std::string(130, 'I'))),
                              qv::test::implicitElement(0x00100010, text("Doe^John"))});
  ASSERT_EQ(open(implicit, 6), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John");
}

TEST_F(FileRead, TruncatedAndOddFiles) {
  const Bytes file = handMadeFile(kDataSet, kExplicitLittle);
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, std::size_t{131}}) {
    EXPECT_NE(open(Bytes(file.begin(), file.begin() + static_cast<long>(cut))),
              QV_NORMAL_COMPLETION)
        << cut;
  }
  {
    qv::test::LogCapture log;
    EXPECT_EQ(open(Bytes(file.begin(), file.end() - 2)), QV_UNEXPECTED_END_OF_DATA);
    EXPECT_TRUE(log.contains("Tag (0028,0010) Failed to parse file 'read.dcm' at byte offset"))
        << log.all();
  }
  // Odd blocks outside the deflated syntax: ORLOP_OPEN_FILE decides.
  EXPECT_EQ(open(file, 5), QV_CALLBACK_DATA_SIZE_UNEVEN);
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  EXPECT_EQ(open(file, 5), QV_NORMAL_COMPLETION);
}

// Encapsulated pixel data cut short: at an item boundary (the delimiter
// missing) the value ends with a warning; inside an item header, the
// delimiter or an item's data the read gives 4088 as for a native value cut
// short: the attributes before it are kept, the cut value is not (dcmdump
// refuses every cut).
TEST_F(FileRead, EncapsulatedValueCutShort) {
  const Bytes fragments[] = {Bytes(6, 0x11), Bytes(8, 0x22), Bytes(10, 0x33)};
  Bytes value = qv::test::itemHeader(0);
  std::vector<std::size_t> itemEnds{value.size()};
  for (const Bytes& fragment : fragments) {
    value = cat({value, qv::test::itemHeader(static_cast<uint32_t>(fragment.size())), fragment});
    itemEnds.push_back(value.size());
  }
  value = cat({value, qv::test::sequenceEnd()});
  const Bytes image =
      cat({explicitElement(0x00280002, "US", {1, 0}),
           explicitElement(0x00280004, "CS", text("MONOCHROME2 ")),
           explicitElement(0x00280010, "US", {2, 0}), explicitElement(0x00280011, "US", {12, 0}),
           explicitElement(0x00280100, "US", {8, 0})});
  const Bytes file =
      handMadeFile(cat({image, explicitElement(0x7FE00010, "OB", {}, 0xFFFFFFFF), value}),
                   "1.2.840.10008.1.2.4.50");
  const Bytes native = handMadeFile(
      cat({image, explicitElement(0x7FE00010, "OB", Bytes(24, 0x44))}), kExplicitLittle);
  const std::size_t valueStart = file.size() - value.size();
  const std::size_t lastItem = valueStart + itemEnds[2];
  struct Cut {
    const char* name;
    const Bytes* file;
    std::size_t end;   // bytes of the file kept
    int status;        // ours
    std::size_t kept;  // bytes of the pixel data kept
    bool peerRefuses;  // dcmdump's verdict
  };
  const Cut cuts[] = {
      {"whole", &file, file.size(), QV_NORMAL_COMPLETION, value.size(), false},
      // Nothing of the value is lost here; dcmdump wants the delimiter.
      {"at an item boundary", &file, file.size() - 8, QV_NORMAL_COMPLETION, itemEnds[3], true},
      {"inside the delimiter", &file, file.size() - 4, QV_UNEXPECTED_END_OF_DATA, 0, true},
      {"item header 2 bytes in", &file, lastItem + 2, QV_UNEXPECTED_END_OF_DATA, 0, true},
      {"item header 6 bytes in", &file, lastItem + 6, QV_UNEXPECTED_END_OF_DATA, 0, true},
      {"item data 4 bytes in", &file, lastItem + 12, QV_UNEXPECTED_END_OF_DATA, 0, true},
      {"first item header 4 bytes in", &file, valueStart + itemEnds[0] + 4,
       QV_UNEXPECTED_END_OF_DATA, 0, true},
      {"native value cut", &native, native.size() - 10, QV_UNEXPECTED_END_OF_DATA, 0, true},
  };
  qv::test::TempFolder folder;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const Bytes bytes(cut.file->begin(), cut.file->begin() + static_cast<std::ptrdiff_t>(cut.end));
    for (std::size_t block : {std::size_t{0}, std::size_t{16}}) {
      qv::test::LogCapture log;
      EXPECT_EQ(open(bytes, block), cut.status) << block;
      if (cut.status != QV_NORMAL_COMPLETION) {
        EXPECT_TRUE(log.contains("Tag (7FE0,0010) Stream data truncated")) << log.all();
      }
      int rows = 0;
      EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00280010, &rows), QV_NORMAL_COMPLETION) << block;
      EXPECT_EQ(rows, 2) << block;
      MsgObj* object = QVI_FindMsgObj(id_);
      TagObj* node = object != nullptr ? QVI_FindAttribute(object, 0x7FE00010) : nullptr;
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->length, cut.kept) << block;
      Bytes kept;
      for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
        kept.insert(kept.end(), chunk->data, chunk->data + chunk->length);
      }
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), value.begin())) << block;
    }
    const std::string path = folder.file("cut.dcm");
    qv::test::writeFile(path, bytes);
    std::string output;
    EXPECT_EQ(qv::test::runCommand("dcmdump '" + path + "'", &output) != 0, cut.peerRefuses)
        << output;
  }
}

// Odd blocks are judged only where the syntax forbids them: a deflated file
// (odd more often than not) handed whole or in odd blocks reads; a native
// file whose last block is odd and cuts an element is reported as cut
// short.
TEST_F(FileRead, OddBlocksWhereTheSyntaxAllowsThem) {
  // The writer pads an odd compressed stream; other writers do not.
  Bytes deflated;
  for (std::string comment = "ab";; comment += "cd") {
    const Bytes dataSet = cat({kDataSet, explicitElement(0x00400280, "ST", text(comment))});
    Bytes compressed(compressBound(static_cast<uLong>(dataSet.size())) + 16);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<Bytef*>(dataSet.data());
    z.avail_in = static_cast<uInt>(dataSet.size());
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    compressed.resize(z.total_out);
    deflateEnd(&z);
    if (compressed.size() % 2 == 1) {
      deflated = handMadeFile(compressed, "1.2.840.10008.1.2.1.99");
      break;
    }
    ASSERT_LT(comment.size(), 200u);
  }
  for (std::size_t block : {std::size_t{0}, std::size_t{333}}) {
    EXPECT_EQ(open(deflated, block), QV_NORMAL_COMPLETION) << block;
    EXPECT_EQ(qv::test::valueText(id_, 0x00100010), "Doe^John") << block;
  }

  const Bytes native = handMadeFile(kDataSet, kExplicitLittle);
  const Bytes cut(native.begin(), native.end() - 1);  // odd: the last element cut short
  for (std::size_t block : {std::size_t{0}, std::size_t{64}}) {
    qv::test::LogCapture log;
    EXPECT_EQ(open(cut, block), QV_UNEXPECTED_END_OF_DATA) << block;
    EXPECT_TRUE(log.contains("Tag (0028,0010) Stream data truncated")) << log.all();
  }
}

// A file that is only preamble and prefix has no meta group: no empty
// object read with success.
TEST_F(FileRead, FileOfOnlyPreambleAndPrefix) {
  const Bytes onlyPrefix = cat({Bytes(128, 0), text("DICM")});
  for (std::size_t block : {std::size_t{0}, std::size_t{100}}) {
    qv::test::LogCapture log;
    EXPECT_EQ(open(onlyPrefix, block), QV_INVALID_TRANSFER_SYNTAX) << block;
    EXPECT_TRUE(
        log.contains("No File Meta Information (group 0002) after the prefix in 'read.dcm'"))
        << log.all();
  }
}

// A provider that fails stops the read with QV_CALLBACK_CANNOT_COMPLY.
TEST_F(FileRead, FailingReadCallback) {
  ASSERT_EQ(QV_Create_Empty_File(&id_, "f.dcm"), QV_NORMAL_COMPLETION);
  auto failing = [](char*, void*, uint32_t*, void**, int, int*) { return 0; };
  EXPECT_EQ(QV_Open_File(app_, id_, nullptr, failing), QV_CALLBACK_CANNOT_COMPLY);
}

// The application's value callbacks take the values they are registered for.
struct Taken {
  Bytes bytes;
  int lastSeen = 0;
  std::vector<int> requests;
  uint64_t position = 0;  // of the value in the file, as told with 303 or 304
  uint32_t positionLength = 0;
};
int takeCallback(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
                 int* last) {
  auto* taken = static_cast<Taken*>(user);
  taken->requests.push_back(request);
  if (request == QV_CALLBACK_TAKE_DATA && *length > 0) {
    const auto* p = static_cast<const uint8_t*>(*data);
    taken->bytes.insert(taken->bytes.end(), p, p + *length);
    taken->lastSeen += *last;
  }
  if ((request == QV_CALLBACK_VALUE_POSITION || request == QV_CALLBACK_VALUE_POSITION_IN_PLACE) &&
      *data != nullptr) {
    taken->position = *static_cast<uint64_t*>(*data);
    taken->positionLength = *length;
  }
  return QV_NORMAL_COMPLETION;
}

// A value an application callback keeps is handed to it by QV_Open_File;
// QV_Open_File_Bypass_OBOW only tells it where the value lies in the file
// and reads on after it.
TEST_F(FileRead, ValueCallbacksOfTheApplication) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes padding = explicitElement(0xFFFCFFFC, "OB", {0, 0});
  const Bytes file = handMadeFile(
      cat({kDataSet, explicitElement(0x7FE00010, "OW", pixels), padding}), kExplicitLittle);
  const uint64_t valueAt = file.size() - padding.size() - pixels.size();
  using Reader = StatusCode (*)(int, int, void*, FileReadFunction);
  struct ReadCase {
    const char* name;
    Reader read;
    Bytes handed;
    std::vector<int> requests;
  };
  const ReadCase cases[] = {
      {"QV_Open_File", QV_Open_File, pixels, {QV_CALLBACK_VALUE_POSITION, QV_CALLBACK_TAKE_DATA}},
      {"QV_Open_File_Bypass_OBOW",
       QV_Open_File_Bypass_OBOW,
       {},
       {QV_CALLBACK_VALUE_POSITION_IN_PLACE}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Taken taken;
    ASSERT_EQ(QV_Register_Callback_Function(app_, 0x7FE00010, &taken, takeCallback),
              QV_NORMAL_COMPLETION);
    if (id_ >= 0) QV_Free_File(&id_);
    ASSERT_EQ(QV_Create_Empty_File(&id_, "read.dcm"), QV_NORMAL_COMPLETION);
    qv::test::FileSource source;
    source.data = &file;
    ASSERT_EQ(c.read(app_, id_, &source, qv::test::sourceFile), QV_NORMAL_COMPLETION);
    EXPECT_EQ(taken.bytes, c.handed);
    EXPECT_EQ(taken.lastSeen, c.handed.empty() ? 0 : 1);
    EXPECT_EQ(taken.requests, c.requests);
    EXPECT_EQ(taken.position, valueAt);
    EXPECT_EQ(taken.positionLength, pixels.size());
    EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0x7FE00010)->storage, kStoredByCallback);
    // What follows the value is read either way.
    uint32_t length = 0;
    EXPECT_EQ(QV_Get_Value_Length(id_, 0xFFFCFFFC, 1, &length), QV_NORMAL_COMPLETION);
    EXPECT_EQ(length, 2u);
    QV_Free_File(&id_);
    ASSERT_EQ(QV_Release_Callback_Function(app_, 0x7FE00010), QV_NORMAL_COMPLETION);
  }
}

// The application is released by another thread while QV_Open_File waits
// for its first block: the read goes on with the callbacks the application
// had, and the value is handed to its callback.
TEST_F(FileRead, ApplicationReleasedByAnotherThreadDuringARead) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes file =
      handMadeFile(cat({kDataSet, explicitElement(0x7FE00010, "OW", pixels)}), kExplicitLittle);
  Taken taken;
  ASSERT_EQ(QV_Register_Callback_Function(app_, 0x7FE00010, &taken, takeCallback),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Create_Empty_File(&id_, "read.dcm"), QV_NORMAL_COMPLETION);
  struct Source {
    const Bytes* file;
    std::promise<void> reading;
    std::shared_future<void> released;
  };
  std::promise<void> released;
  Source source{&file, {}, released.get_future().share()};
  std::future<void> reading = source.reading.get_future();
  const int app = app_;
  std::thread releaser([&] {
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    int releasing = app;
    EXPECT_EQ(QV_Release_Application(&releasing), QV_NORMAL_COMPLETION);
    released.set_value();
  });
  auto giveWhenReleased = [](char*, void* user, uint32_t* length, void** data, int first,
                             int* last) -> int {
    auto* s = static_cast<Source*>(user);
    if (first != 0) {
      s->reading.set_value();
      (void)s->released.wait_for(std::chrono::seconds(10));
    }
    *length = first != 0 ? static_cast<uint32_t>(s->file->size()) : 0;
    *data = first != 0 ? const_cast<uint8_t*>(s->file->data()) : nullptr;
    *last = 1;
    return QV_NORMAL_COMPLETION;
  };
  EXPECT_EQ(QV_Open_File(app, id_, &source, giveWhenReleased), QV_NORMAL_COMPLETION);
  releaser.join();
  app_ = -1;
  EXPECT_EQ(taken.bytes, pixels);
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0x7FE00010)->storage, kStoredByCallback);
}

// The memory provider: even blocks of at most 0x7FFFFFFE bytes, counted in
// 64 bits, only the last one odd (no byte is read: the state is only
// pointer arithmetic).
TEST_F(FileRead, MemoryProviderBlocks) {
  static unsigned char base[1];
  const uint64_t total = (uint64_t{5} << 30) + 3;  // 5 GiB and 3 bytes
  MemoryReadState state{base, base, total};
  uint64_t handed = 0;
  int last = 0;
  int calls = 0;
  while (!last) {
    uint32_t length = 0;
    void* data = nullptr;
    ASSERT_EQ(QVI_MemoryReadFunction(0, &state, calls == 0, &length, &data, &last), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(base) + handed);
    if (!last) {
      EXPECT_EQ(length % 2, 0u);
    }
    EXPECT_LE(length, kMemoryReadBlockBytes);
    handed += length;
    ASSERT_LT(++calls, 10);
  }
  EXPECT_EQ(handed, total);
  EXPECT_EQ(calls, 3);
}

// Edge files the fuzz target found: each reads, writes, and what it wrote
// reads back and writes again to the same bytes.
TEST_F(FileRead, EdgeFilesReadBackAsWritten) {
  constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
  // In an item of a JPEG file, encapsulated pixel data then native pixel
  // data of defined length (the second value replaces the first): the
  // native value keeps its defined length when written.
  const Bytes native = explicitElement(0x7FE00010, "OB", {1, 2, 3, 4});
  const Bytes nestedNative =
      cat({explicitElement(0x00081140, "SQ", {}, 0xFFFFFFFF), qv::test::itemHeader(0xFFFFFFFF),
           explicitElement(0x7FE00010, "OB", {}, 0xFFFFFFFF), qv::test::itemHeader(0),
           qv::test::sequenceEnd(), native, qv::test::itemEnd(), qv::test::sequenceEnd()});
  struct Case {
    const char* name;
    Bytes file;
    Bytes written;  // bytes the file written again must hold
  };
  const Case cases[] = {
      {"native pixels after encapsulated ones in an item",
       handMadeFile(nestedNative, "1.2.840.10008.1.2.4.50"), native},
      {"deflated without data set", handMadeFile({}, kDeflated), {}},
      {"explicit little without data set", handMadeFile({}, kExplicitLittle), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(c.file), QV_NORMAL_COMPLETION);
    int status = 0;
    const Bytes written = qv::test::writeFileBytes(id_, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    EXPECT_NE(std::search(written.begin(), written.end(), c.written.begin(), c.written.end()),
              written.end());
    ASSERT_GT(written.size(), 144u);
    const std::size_t metaEnd = 144 + (written[140] | written[141] << 8);
    if (qv::test::valueText(id_, 0x00020010) == kDeflated) {
      // After group 0002 comes a whole compressed stream, empty.
      Bytes inflated;
      ASSERT_TRUE(qv::test::inflateRaw(
          Bytes(written.begin() + static_cast<long>(metaEnd), written.end()), &inflated));
      EXPECT_TRUE(inflated.empty());
    } else if (c.written.empty()) {
      EXPECT_EQ(written.size(), metaEnd);
    }
    ASSERT_EQ(open(written), QV_NORMAL_COMPLETION);
    EXPECT_EQ(qv::test::writeFileBytes(id_), written);
  }
}

// A deflated file that ends right after group 0002 (no compressed byte at
// all) holds an empty data set.
TEST_F(FileRead, DeflatedFileWithoutCompressedBytesIsEmpty) {
  const Bytes file = handMadeFile({}, "1.2.840.10008.1.2.1.99");
  for (std::size_t block : {std::size_t{0}, std::size_t{2}}) {
    ASSERT_EQ(open(file, block), QV_NORMAL_COMPLETION) << block;
    char uid[65] = {};
    EXPECT_EQ(QV_Get_Value_To_String(id_, 0x00020010, sizeof(uid), uid), QV_NORMAL_COMPLETION);
    EXPECT_STREQ(uid, "1.2.840.10008.1.2.1.99");
  }
  // A compressed stream cut short is still an error.
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  const Bytes cut = handMadeFile({0x73}, "1.2.840.10008.1.2.1.99");
  EXPECT_EQ(open(cut), QV_ZLIB_ERROR);
}

}  // namespace
