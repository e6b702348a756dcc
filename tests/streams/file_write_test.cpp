// Writing file objects: the Part 10 layout, group 0002 filled before the
// write, the transfer syntax taken from (0002,0010), the padding element,
// the file length the length export reports against the bytes written, the
// unique identifiers of DICOMDIRs, and value callbacks applied by the
// application's write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/files.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::test::Bytes;

// Root expected in (0002,0012) after a write, and the prefix of a DICOMDIR's generated instance
// UID.
constexpr const char* kRoot = "2.25.70706450900318777471594929855319085362";
// The CT Image Storage SOP class UID: 25 characters, written padded to 26.
constexpr const char* kCtImage = "1.2.840.10008.5.1.4.1.1.2";

uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Joins two halves: bytes 02 00 01 00 give 0x00010002, which is group 0002 in the low half and
// element 0001 in the high half.
uint32_t u32(const Bytes& b, std::size_t at) {
  return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

class FileWrite : public qv::test::LibraryFixture {
 protected:
  void TearDown() override {
    // Frees only an object that a test created.
    if (id_ >= 0) QV_Free_File(&id_);
    LibraryFixture::TearDown();
  }
  // A small image file in `syntax` with SOP class and instance set.
  void makeFile(int syntax = EXPLICIT_LITTLE_ENDIAN) {
    // This file name is passed to every write callback call, and the layout test checks it.
    ASSERT_EQ(QV_Create_Empty_File(&id_, "image.dcm"), QV_NORMAL_COMPLETION);
    setSyntax(syntax);
    set(0x00080016, kCtImage);
    set(0x00080018, "1.2.826.0.1.3680043.2.1125.1.42");
    set(0x00080060, "CT");
    set(0x00100010, "Doe^Jane");
    set(0x00100020, "ID-1");
    // Rows and columns of 2 give four 16-bit pixels, the 8 bytes set below.
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id_, 0x00280010, 2), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id_, 0x00280011, 2), QV_NORMAL_COMPLETION);
    const uint16_t pixels[4] = {1, 2, 0x0300, 0xFFFF};
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x7FE00010, pixels, sizeof(pixels)),
              QV_NORMAL_COMPLETION);
  }
  void set(uint32_t tag, const char* text) {
    ASSERT_EQ(QV_Set_Value_From_String(id_, tag, text), QV_NORMAL_COMPLETION) << std::hex << tag;
  }
  void setSyntax(int syntax) {
    char uid[65];
    ASSERT_EQ(QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
    set(0x00020010, uid);
  }
  std::string text(uint32_t tag) {
    // Zero-filled, so a value that fills less than the buffer stays terminated.
    char buffer[128] = {};
    const int status = QV_Get_Value_To_String(id_, tag, sizeof(buffer), buffer);
    // A failing status comes back as "<status>", so a comparison fails with the status in view.
    return status == QV_NORMAL_COMPLETION ? buffer : "<" + std::to_string(status) + ">";
  }
  int id_ = -1;
};

TEST_F(FileWrite, Part10LayoutAndCallbackArguments) {
  makeFile(IMPLICIT_LITTLE_ENDIAN);
  qv::test::FileSink sink;
  ASSERT_EQ(QV_Write_File(id_, 0, &sink, qv::test::sinkFile), QV_NORMAL_COMPLETION);
  const Bytes& b = sink.bytes;
  ASSERT_GT(b.size(), 200u);
  // The 128-byte preamble is all zeros, and "DICM" follows at 128.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 128), Bytes(128, 0));
  EXPECT_EQ(std::string(b.begin() + 128, b.begin() + 132), "DICM");
  // (0002,0000) UL 4, its value the bytes of the rest of group 0002.
  EXPECT_EQ(u32(b, 132), 0x00000002u);
  EXPECT_EQ(std::string(b.begin() + 136, b.begin() + 138), "UL");
  // The UL value of (0002,0000) has length 4.
  EXPECT_EQ(u16(b, 138), 4u);
  // The data set starts after the preamble and prefix (132 bytes), the 12-byte group length
  // element (132..143) and that group length. A group length of 190 puts the data set at 334.
  const std::size_t dataSet = 144 + u32(b, 140);
  ASSERT_LT(dataSet, b.size());
  // Meta elements are explicit VR little endian. OB has 2 reserved bytes and a 4-byte length, a
  // 12-byte header; other VRs have a 2-byte length, an 8-byte header. (0002,0001) OB of length 2
  // advances 14 bytes.
  for (std::size_t at = 144; at < dataSet;) {  // explicit VR little endian throughout
    EXPECT_EQ(u16(b, at), 0x0002u) << at;
    const std::string vr(b.begin() + static_cast<long>(at) + 4,
                         b.begin() + static_cast<long>(at) + 6);
    at += vr == "OB" ? 12 + u32(b, at + 8) : 8 + u16(b, at + 6);
  }
  // The data set in implicit VR: (0008,0016) with a 4-byte length.
  EXPECT_EQ(u16(b, dataSet), 0x0008u);
  EXPECT_EQ(u16(b, dataSet + 2), 0x0016u);
  // In implicit VR, tag and length take 8 bytes. The 25-character UID is padded to 26.
  EXPECT_EQ(u32(b, dataSet + 4), 26u);
  // Bytes 8 to 33 of the element hold the UID without its pad byte.
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(dataSet) + 8,
                        b.begin() + static_cast<long>(dataSet) + 33),
            kCtImage);
  // Every call names the file; first and last flags where they belong.
  ASSERT_GT(sink.calls, 0);
  for (const std::string& name : sink.names) EXPECT_EQ(name, "image.dcm");
  // The first flag is set only on the first call.
  EXPECT_TRUE(sink.firstOnFirstCall);
  // Exactly one call carries the last flag.
  EXPECT_EQ(sink.lastCalls, 1);
}

// Command group attributes (a stream read into a file may carry some) are
// not written: the file begins with its meta information, and its length
// counts what is written.
TEST_F(FileWrite, CommandGroupIsNotWritten) {
  makeFile();
  // A command group length and a command field are put in the file object, to show that the writer
  // skips them.
  ASSERT_EQ(QV_Set_Value_From_UInt(id_, 0x00000000, 136), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_UShortInt(id_, 0x00000100, 1), QV_NORMAL_COMPLETION);
  int status = 0;
  const Bytes b = qv::test::writeFileBytes(id_, 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  ASSERT_GT(b.size(), 140u);
  EXPECT_EQ(u32(b, 132), 0x00000002u);  // (0002,0000) comes first
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_File_Length(id_, &length), QV_NORMAL_COMPLETION);
  // The reported length counts only what was written, without the command group.
  EXPECT_EQ(length, b.size());
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "FILEREREAD"), QV_NORMAL_COMPLETION);
  int reread = -1;
  // The written bytes open again as a Part 10 file.
  EXPECT_EQ(qv::test::openFileBytes(app, b, &reread), QV_NORMAL_COMPLETION);
  QV_Free_File(&reread);
}

TEST_F(FileWrite, MediaAttributesFilledOnlyWhenEmpty) {
  makeFile();
  ASSERT_NE(qv::test::writeFileBytes(id_).size(), 0u);
  // When empty, (0002,0002) and (0002,0003) are taken from (0008,0016) and (0008,0018) during the
  // write.
  EXPECT_EQ(text(0x00020002), kCtImage);
  EXPECT_EQ(text(0x00020003), "1.2.826.0.1.3680043.2.1125.1.42");
  EXPECT_EQ(text(0x00020012), kRoot);
  EXPECT_EQ(text(0x00020013), "QV3ADV64_1_0");
  unsigned char version[4] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(id_, 0x00020001, sizeof(version), version, &length),
            QV_NORMAL_COMPLETION);
  // File meta version: 2 bytes, 00 01.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(version[0], 0x00);
  EXPECT_EQ(version[1], 0x01);
  // Values present are kept, also when the data set changes.
  set(0x00020012, "1.2.3.4");
  set(0x00020013, "MINE");
  set(0x00080018, "1.2.3.9");
  ASSERT_NE(qv::test::writeFileBytes(id_).size(), 0u);
  EXPECT_EQ(text(0x00020012), "1.2.3.4");
  EXPECT_EQ(text(0x00020013), "MINE");
  EXPECT_EQ(text(0x00020003), "1.2.826.0.1.3680043.2.1125.1.42");
}

TEST_F(FileWrite, MetaAttributesDeletedByTheApplicationAreMadeAgain) {
  makeFile();
  // Removes (0002,0000) through (0002,0003).
  ASSERT_EQ(QV_Delete_Range(id_, 0x00020000, 0x00020003), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Delete_Attribute(id_, 0x00020012), QV_NORMAL_COMPLETION);
  const Bytes b = qv::test::writeFileBytes(id_);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(text(0x00020002), kCtImage);
  EXPECT_EQ(text(0x00020012), kRoot);
  // Without its group length element the meta group still leads the file.
  EXPECT_EQ(u32(b, 132), 0x00010002u);
}

TEST_F(FileWrite, WithoutSopInstanceTheWriteGoesOn) {
  ASSERT_EQ(QV_Create_Empty_File(&id_, "bare.dcm"), QV_NORMAL_COMPLETION);
  setSyntax(EXPLICIT_LITTLE_ENDIAN);
  set(0x00100010, "Doe^Jane");
  qv::test::LogCapture log;
  // The write returns bytes even though both UID lookups fail and are logged.
  ASSERT_FALSE(qv::test::writeFileBytes(id_).empty());
  EXPECT_TRUE(log.contains("Tag (0002,0002) Failed to set File Meta Storage Sop Class Uid"))
      << log.all();
  EXPECT_TRUE(log.contains("Tag (0002,0003) Failed to set File Meta Storage Sop Instance Uid"))
      << log.all();
  int count = 0;
  // (0002,0003) stays without a value.
  EXPECT_EQ(QV_Get_Value_Count(id_, 0x00020003, &count), QV_EMPTY_VALUE);
}

TEST_F(FileWrite, TransferSyntaxMustBeSet) {
  ASSERT_EQ(QV_Create_Empty_File(&id_, "nosyntax.dcm"), QV_NORMAL_COMPLETION);
  set(0x00100010, "Doe^Jane");
  {
    qv::test::LogCapture log;
    qv::test::FileSink sink;
    // Refused before any callback call, so the sink stays empty.
    EXPECT_EQ(QV_Write_File(id_, 0, &sink, qv::test::sinkFile), QV_INVALID_TRANSFER_SYNTAX);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_TRUE(log.contains("File ID (" + std::to_string(id_) +
                             "): Tag (0002,0010) Unable to get Transfer Syntax UID in file. "
                             "Error 4017"))
        << log.all();
  }
  set(0x00020010, "1.2.3.4.5");
  qv::test::LogCapture log;
  int status = 0;
  // A UID that names no known syntax is refused in the same way, with its own log text.
  qv::test::writeFileBytes(id_, 0, &status);
  EXPECT_EQ(status, QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_TRUE(
      log.contains("Tag (0002,0010) Unknown Transfer Syntax UID in file object "
                   "'1.2.3.4.5'"))
      << log.all();
}

TEST_F(FileWrite, ArgumentsAndObjectKinds) {
  makeFile();
  qv::test::FileSink sink;
  EXPECT_EQ(QV_Write_File(id_, 0, &sink, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Write_File(99999, 0, &sink, qv::test::sinkFile), QV_INVALID_FILE_ID);
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  // A message object is not a file, so its id is refused as a file id.
  EXPECT_EQ(QV_Write_File(message, 0, &sink, qv::test::sinkFile), QV_INVALID_FILE_ID);
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "FILEWRITE"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Write_File_By_Callback(app, id_, 0, &sink, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Write_File_By_Callback(app, 99999, 0, &sink, qv::test::sinkFile),
            QV_INVALID_FILE_ID);
  // app + 77 is taken as an id that no application holds.
  EXPECT_EQ(QV_Write_File_By_Callback(app + 77, id_, 0, &sink, qv::test::sinkFile),
            QV_INVALID_APPLICATION_ID);
  EXPECT_EQ(QV_Write_File_By_Callback(app, message, 0, &sink, qv::test::sinkFile),
            QV_INVALID_FILE_ID);
  // None of the refused calls reached the callback.
  EXPECT_EQ(sink.calls, 0);
  QV_Free_Message(&message);
  QV_Release_Application(&app);
}

// Block sizes: odd, negative or above WORK_BUFFER_SIZE are refused before
// anything is written; 0 writes no padding.
TEST_F(FileWrite, PaddingBlockSizes) {
  makeFile();
  const int work = qv::core::intSetting(IntSetting::WORK_BUFFER_SIZE);
  // Refused: odd sizes (7 and 1), a negative size, and sizes above WORK_BUFFER_SIZE. Allowed: 0,
  // and WORK_BUFFER_SIZE itself.
  for (int bad : {7, -2, work + 2, 1}) {
    qv::test::FileSink sink;
    EXPECT_EQ(QV_Write_File(id_, bad, &sink, qv::test::sinkFile), QV_INVALID_PAD) << bad;
    EXPECT_EQ(sink.calls, 0);
  }
  // No padding element (FFFC,FFFC) exists before a write, and an unpadded write adds none.
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0xFFFCFFFC), nullptr);
  ASSERT_FALSE(qv::test::writeFileBytes(id_, 0).empty());
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0xFFFCFFFC), nullptr);
  int status = 0;
  const Bytes full = qv::test::writeFileBytes(id_, work, &status);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(full.size() % static_cast<std::size_t>(work), 0u);
}

// The padding value makes the file a whole number of blocks; when the file
// without it already is one, a whole block of padding is written.
TEST_F(FileWrite, PaddingFillsTheLastBlock) {
  makeFile();
  const Bytes padded = qv::test::writeFileBytes(id_, 1024);
  ASSERT_FALSE(padded.empty());
  EXPECT_EQ(padded.size() % 1024, 0u);
  uint32_t padding = 0;
  // The writer leaves the padding element on the object, so its value length can be read back.
  ASSERT_EQ(QV_Get_Value_Length(id_, 0xFFFCFFFC, 1, &padding), QV_NORMAL_COMPLETION);
  // The element is last: (FFFC,FFFC) OB, zeros.
  const std::size_t at = padded.size() - padding - 12;
  EXPECT_EQ(u32(padded, at), 0xFFFCFFFCu);
  EXPECT_EQ(std::string(padded.begin() + static_cast<long>(at) + 4,
                        padded.begin() + static_cast<long>(at) + 6),
            "OB");
  EXPECT_EQ(Bytes(padded.end() - padding, padded.end()), Bytes(padding, 0));

  // An OB value that brings the unpadded length to a multiple of 1024.
  const std::size_t withoutValue = padded.size() - padding;  // header and all else
  // withoutValue includes the padding element's own 12-byte header. The new OB element adds 12 +
  // extra, so withoutValue + 12 + extra is a multiple of 1024. With withoutValue 900, (912 % 1024)
  // gives extra 112, and 900 + 12 + 112 = 1024.
  const std::size_t extra = (1024 - (withoutValue + 12) % 1024) % 1024;
  // An OB value must have even length, or the arithmetic no longer holds.
  ASSERT_EQ(extra % 2, 0u);
  const Bytes filler(extra, 0x5A);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, filler.data(),
                                     static_cast<uint32_t>(filler.size())),
            QV_NORMAL_COMPLETION);
  const Bytes again = qv::test::writeFileBytes(id_, 1024);
  EXPECT_EQ(again.size() % 1024, 0u);
  ASSERT_EQ(QV_Get_Value_Length(id_, 0xFFFCFFFC, 1, &padding), QV_NORMAL_COMPLETION);
  // The file is already whole blocks without the value, so a full block of 1024 zeros is written.
  EXPECT_EQ(padding, 1024u);
  EXPECT_EQ(again.size(), withoutValue + 12 + extra + 1024);
}

// QV_Get_File_Length gives the bytes the writer writes (before compression),
// in every syntax, sequence form and padding size; a padded file is a whole
// number of blocks.
TEST_F(FileWrite, FileLengthEqualsTheBytesWritten) {
  struct Case {
    int syntax;
    int block;
    bool undefinedSequences;
  };
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                     DEFLATED_EXPLICIT_LITTLE_ENDIAN}) {
    for (int block : {0, 2, 256, 1024, 4096}) {
      for (bool undefinedSequences : {false, true}) {
        const Case c{syntax, block, undefinedSequences};
        SCOPED_TRACE(::testing::Message() << "syntax " << c.syntax << " block " << c.block
                                          << " undefined " << c.undefinedSequences);
        // The setting is changed before the object is built, so both sequence forms are measured.
        qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, c.undefinedSequences);
        makeFile(c.syntax);
        int item = -1;
        ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
        // The object gets a sequence item, a private creator and an element in group 0029 holding
        // the odd-length "odd", and a valueless (0028,0000). This adds length cases beyond the
        // plain image.
        ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, kCtImage), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00081140, item), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0029), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0029, 0x01, LO), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0029, 0x01, "odd"),
                  QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00280000), QV_NORMAL_COMPLETION);

        int status = 0;
        const Bytes written = qv::test::writeFileBytes(id_, c.block, &status);
        ASSERT_EQ(status, QV_NORMAL_COMPLETION);
        uint32_t length = 0;
        ASSERT_EQ(QV_Get_File_Length(id_, &length), QV_NORMAL_COMPLETION);
        std::size_t plain = written.size();
        // A deflated data set follows the meta group as raw deflate. The length counts the bytes
        // before compression, so the meta bytes plus the inflated size are compared.
        if (c.syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
          const std::size_t dataSet = 144 + u32(written, 140);
          Bytes inflated;
          ASSERT_TRUE(qv::test::inflateRaw(
              Bytes(written.begin() + static_cast<long>(dataSet), written.end()), &inflated));
          plain = dataSet + inflated.size();
        }
        EXPECT_EQ(length, plain);
        if (c.block > 0) {
          EXPECT_EQ(plain % static_cast<std::size_t>(c.block), 0u);
        }
        // Both objects are freed so the next case's makeFile starts again.
        QV_Free_Message(&item);
        QV_Free_File(&id_);
      }
    }
  }
}

// Encapsulated pixel data has no length the encoder can tell in advance;
// the padding is sized by the bytes a counting run writes.
TEST_F(FileWrite, PaddingWithValuesOfUndefinedLength) {
  ASSERT_EQ(QV_Create_Empty_File(&id_, "rle.dcm"), QV_NORMAL_COMPLETION);
  setSyntax(RLE);
  set(0x00080016, kCtImage);
  set(0x00080018, "1.2.3.4.5");
  // The bytes are an empty offset table item, one 6-byte fragment and a sequence delimiter.
  const Bytes fragments = qv::test::cat({qv::test::itemHeader(0), qv::test::itemHeader(6),
                                         Bytes{1, 2, 3, 4, 5, 6}, qv::test::sequenceEnd()});
  qv::test::ObjectBuilder(id_).bytes(0x7FE00010, OB, fragments);
  QVI_FindAttribute(QVI_FindMsgObj(id_), 0x7FE00010)->decoderMark = 0;
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_File_Length(id_, &length), QV_NORMAL_COMPLETION);
  // A value of undefined length makes the reported file length 0xFFFFFFFF.
  EXPECT_EQ(length, 0xFFFFFFFFu);
  int status = 0;
  // Even so, a padded write still ends on a 512-byte boundary.
  const Bytes written = qv::test::writeFileBytes(id_, 512, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(written.size() % 512, 0u);
}

TEST_F(FileWrite, DicomdirGetsItsOwnMediaAttributes) {
  ASSERT_EQ(QV_Create_File(&id_, "DICOMDIR", "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  setSyntax(EXPLICIT_LITTLE_ENDIAN);
  qv::test::FileSink sink;
  EXPECT_EQ(QV_Write_File(id_, 0, &sink, qv::test::sinkFile), QV_NORMAL_COMPLETION);
  EXPECT_GT(sink.calls, 0);
  // A DICOMDIR gets the Media Storage Directory Storage SOP class UID.
  EXPECT_EQ(text(0x00020002), "1.2.840.10008.1.3.10");
  const std::string instance = text(0x00020003);
  // The generated instance UID fills all 64 characters under kRoot. Its first digit after the root
  // is not 0.
  EXPECT_EQ(instance.size(), 64u);
  EXPECT_EQ(instance.rfind(std::string(kRoot) + ".", 0), 0u) << instance;
  EXPECT_NE(instance[std::strlen(kRoot) + 1], '0');
}

// Unique identifiers: under the root when it leaves room for 20 random
// digits, else 2.25 and a 128-bit number; no component with a leading zero,
// no more than 64 characters, and the application's rand() untouched.
TEST_F(FileWrite, UniqueIdentifiers) {
  // Accepts 1 to 64 characters of digits and dots. It rejects empty components and multi-digit
  // components that start with 0.
  auto valid = [](const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= uid.size(); ++i) {
      if (i == uid.size() || uid[i] == '.') {
        if (i == start || (i - start > 1 && uid[start] == '0')) return false;
        start = i + 1;
      } else if (uid[i] < '0' || uid[i] > '9') {
        return false;
      }
    }
    return true;
  };
  struct Case {
    const char* root;
    bool underRoot;
  };
  const std::string longRoot = "1.2." + std::string(40, '7');
  // roomy is 40 characters; with a dot and 20 digits that makes 61. longRoot is 44 characters and
  // would need 65, so it falls back to 2.25.
  const std::string roomy = "1.2." + std::string(36, '7');  // 40 + 1 + 20 = 61
  // Falling back to 2.25: an empty root, "1.02.3" (leading zero), "1.2." (empty last component),
  // "1.2.x" (non-digit), and a root too long.
  for (const Case& c : {Case{kRoot, true}, Case{"", false}, Case{"1.02.3", false},
                        Case{"1.2.", false}, Case{"1.2.x", false}, Case{longRoot.c_str(), false},
                        Case{roomy.c_str(), true}, Case{"1", true}}) {
    SCOPED_TRACE(c.root);
    ASSERT_EQ(QV_Set_String_Config_Value(
                  static_cast<int>(qv::core::StringSetting::IMPLEMENTATION_CLASS_UID), c.root),
              QV_NORMAL_COMPLETION);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
      // Reseeding before each call shows that rand() gives the same first value after the call.
      // UID generation leaves the application's sequence alone.
      std::srand(77);
      const int expected = std::rand();
      std::srand(77);
      char uid[65];
      ASSERT_EQ(QVI_MakeUniqueUid(uid, sizeof(uid)), QV_NORMAL_COMPLETION);
      EXPECT_EQ(std::rand(), expected);
      EXPECT_TRUE(valid(uid)) << uid;
      if (c.underRoot) {
        EXPECT_EQ(std::strlen(uid), 64u);
        EXPECT_EQ(std::string(uid).rfind(std::string(c.root) + ".", 0), 0u) << uid;
      } else {
        EXPECT_EQ(std::string(uid).rfind("2.25.", 0), 0u) << uid;
      }
      // 200 UIDs per root, every one distinct.
      EXPECT_TRUE(seen.insert(uid).second) << uid;
    }
  }
  char small[64];
  // 64 bytes cannot hold a 64-character UID and its NUL.
  EXPECT_EQ(QVI_MakeUniqueUid(small, sizeof(small)), QV_BUFFER_TOO_SMALL);
}

// The application's value callbacks are applied to the file: the pixel data
// the callback holds is written.
int pixelCallback(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
                  int* last) {
  auto* bytes = static_cast<Bytes*>(user);
  // The length request comes separately; the data request hands over the whole buffer as one piece
  // flagged last.
  if (request == QV_CALLBACK_GIVE_LENGTH) {
    *length = static_cast<uint32_t>(bytes->size());
    return QV_NORMAL_COMPLETION;
  }
  if (request == QV_CALLBACK_GIVE_DATA) {
    *length = static_cast<uint32_t>(bytes->size());
    *data = bytes->data();
    *last = 1;
  }
  return QV_NORMAL_COMPLETION;
}

TEST_F(FileWrite, WriteByCallbackAppliesTheApplicationsCallbacks) {
  makeFile();
  // Deleted and added again without a value, so only the callback can supply the pixel data.
  ASSERT_EQ(QV_Delete_Attribute(id_, 0x7FE00010), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x7FE00010), QV_NORMAL_COMPLETION);
  Bytes pixels = {9, 8, 7, 6, 5, 4};
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "FILECB"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Callback_Function(app, 0x7FE00010, &pixels, pixelCallback),
            QV_NORMAL_COMPLETION);
  const Bytes plain = qv::test::writeFileBytes(id_);
  qv::test::FileSink sink;
  ASSERT_EQ(QV_Write_File_By_Callback(app, id_, 0, &sink, qv::test::sinkFile),
            QV_NORMAL_COMPLETION);
  // The callback write exceeds the plain write by one 12-byte explicit header plus the 6 pixel
  // bytes.
  ASSERT_EQ(sink.bytes.size(), plain.size() + 12 + pixels.size());
  EXPECT_EQ(Bytes(sink.bytes.end() - 6, sink.bytes.end()), pixels);
  // After the write the attribute is marked as stored by callback.
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0x7FE00010)->storage, kStoredByCallback);
  QV_Release_Application(&app);
}

// A failing write callback stops the write with its status.
TEST_F(FileWrite, FailingWriteCallback) {
  makeFile();
  // A captureless lambda converts to the callback's function pointer type, and it fails every call
  // by returning 0.
  auto failing = [](char*, void*, uint32_t, void*, int, int) { return 0; };
  EXPECT_EQ(QV_Write_File(id_, 0, nullptr, failing), QV_CALLBACK_CANNOT_COMPLY);
}

}  // namespace
