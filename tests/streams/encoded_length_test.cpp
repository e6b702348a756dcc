// Encoded lengths agree with the bytes the encoder writes: every syntax,
// both sequence forms and each export setting, for all three destinations;
// the file length; the refusals of the exports.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "streams/streams.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;

// Fixture for comparing computed stream lengths with encoder output: SetUp fills one message, and
// written() encodes it with an explicit destination and sequence form so both sides of each
// comparison take the same inputs.
class EncodedLength : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The rich fixture and the extra elements below are added in this order to one message, which
    // every test in the fixture then encodes.
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    qv::test::buildFixture(id_, qv::test::richFixture());
    // A group length of a standard and of a private group, and a value that
    // needs the long form in explicit VR.
    qv::test::ObjectBuilder b(id_);
    // Given no value, so the encoder computes this standard group length, and likewise the private
    // one below.
    b.node(0x00080000, UL);
    b.node(0x00090000, UL);
    // 70000 bytes is more than the 65535 a 16-bit explicit length can hold, so in explicit VR this
    // value is only written when EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K turns it into UN with a
    // 32-bit length.
    b.bytes(0x00283006, US, Bytes(70000, 3));
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }

  // The bytes a run writes (before compression) by the encoder.
  uint64_t written(int syntax, int destination, int undefinedLengthSQ, int* status) {
    // Sets up a bare WriteRun by hand, recording through recordMessage, so the destination and
    // sequence form can be chosen per call rather than taken from settings.
    qv::streams::WriteRun run;
    EXPECT_EQ(run.setSyntax(syntax), QV_NORMAL_COMPLETION);
    EXPECT_EQ(run.allocateBuffer(0), QV_NORMAL_COMPLETION);
    qv::test::Recording r;
    run.context.destination = destination;
    run.context.messageWrite = qv::test::recordMessage;
    run.context.userInfo = &r;
    run.context.undefinedLengthSQ = undefinedLengthSQ;
    run.context.deflateNotStarted = 1;
    *status = QVI_EncodeMessage(QVI_FindMsgObj(id_), 0, 0xFFFFFFFF, &run.context);
    // finish() runs only after a successful encode, so an encoder failure keeps its own status
    // rather than one from finishing.
    if (*status == QV_NORMAL_COMPLETION) *status = run.finish();
    return run.context.bytesWritten;
  }
  int id_ = -1;
};

// One export setting, the value given to it for one pass, and a name that labels failures.
struct SettingCase {
  const char* name;
  BoolSetting setting;
  bool value;
};

TEST_F(EncodedLength, EqualsTheBytesWrittenForEverySyntaxFormAndSetting) {
  const int syntaxes[] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                          IMPLICIT_BIG_ENDIAN, DEFLATED_EXPLICIT_LITTLE_ENDIAN};
  // The first entry sets the UN setting to the true it already has from the setBool call below, so
  // that pass runs with every other setting at its default.
  const SettingCase settings[] = {
      {"Defaults", BoolSetting::EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K, true},
      {"NoNetworkGroupLengths", BoolSetting::EXPORT_GROUP_LENGTHS_TO_NETWORK, false},
      {"NoMediaGroupLengths", BoolSetting::EXPORT_GROUP_LENGTHS_TO_MEDIA, false},
      {"NoMediaPrivate", BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA, false},
      {"NoNetworkPrivate", BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK, false},
      {"NoMediaUN", BoolSetting::EXPORT_UN_VR_TO_MEDIA, false},
      {"NoNetworkUN", BoolSetting::EXPORT_UN_VR_TO_NETWORK, false},
      {"NoEmptyCreators", BoolSetting::EXPORT_EMPTY_PRIVATE_CREATOR_CODES, false},
  };
  // Without this the 70000-byte US value fails in the explicit syntaxes instead of being written.
  qv::test::setBool(BoolSetting::EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K, true);
  MsgObj* object = QVI_FindMsgObj(id_);
  for (const SettingCase& s : settings) {
    // Saved and restored at the end of the pass so one case's setting does not carry into the
    // next.
    const bool before = qv::core::boolSetting(s.setting);
    qv::test::setBool(s.setting, s.value);
    for (int syntax : syntaxes) {
      for (int undefined : {0, 1}) {
        const std::string where = std::string(s.name) + " syntax " + std::to_string(syntax) +
                                  (undefined ? " undefined" : " defined");
        // Kept in step with the loop's form because QV_Get_Stream_Length and encode take the
        // sequence form from this setting, not from an argument.
        qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined != 0);
        for (int destination : {kDestinationMedia, kDestinationStream, kDestinationNetwork}) {
          int status = 0;
          const uint64_t bytes = written(syntax, destination, undefined, &status);
          ASSERT_EQ(status, QV_NORMAL_COMPLETION) << where << " destination " << destination;
          uint32_t length = 0;
          // The internal computation is given the same syntax, destination and form as written(),
          // so its result must equal the byte count exactly.
          ASSERT_EQ(QVI_ComputeStreamLength(nullptr, object, 0, 0xFFFFFFFF, &length, syntax,
                                            destination, undefined),
                    QV_NORMAL_COMPLETION)
              << where;
          EXPECT_EQ(length, bytes) << where << " destination " << destination;
        }
        // The export: QV_Get_Stream_Length against QV_Message_To_Stream.
        uint32_t length = 0;
        ASSERT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, syntax), QV_NORMAL_COMPLETION);
        int status = 0;
        const Bytes out = qv::test::encode(id_, syntax, &status);
        ASSERT_EQ(status, QV_NORMAL_COMPLETION) << where;
        // The deflated stream is compressed, so its size is not the computed length; that length
        // instead matches the uncompressed explicit little endian length.
        if (syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
          uint32_t little = 0;
          ASSERT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &little, EXPLICIT_LITTLE_ENDIAN),
                    QV_NORMAL_COMPLETION);
          EXPECT_EQ(length, little) << where;
        } else {
          EXPECT_EQ(length, out.size()) << where;
        }
      }
    }
    qv::test::setBool(s.setting, before);
  }
}

TEST_F(EncodedLength, ExportRefusals) {
  // Starts nonzero so the check after QV_Get_File_Length shows a refused call sets it to 0.
  uint32_t length = 7;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, nullptr, EXPLICIT_LITTLE_ENDIAN),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Stream_Length(99999, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, 146), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(QV_Get_File_Length(id_, nullptr), QV_NULL_POINTER_PARAMETER);
  // id_ comes from QV_Open_Empty_Message, so it is refused as a file id.
  EXPECT_EQ(QV_Get_File_Length(id_, &length), QV_INVALID_FILE_ID);  // a message
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(QVI_ComputeStreamLength(nullptr, QVI_FindMsgObj(id_), 0, 1, nullptr,
                                    EXPLICIT_LITTLE_ENDIAN, kDestinationStream, 0),
            QV_NULL_POINTER_PARAMETER);
}

// A file: 132 bytes of preamble and prefix, group 0002 in explicit VR little
// endian, the rest in the syntax (0002,0010) names; the file writer's run
// (media, switch after group 0002) writes exactly that.
TEST_F(EncodedLength, FileLength) {
  int file = -1;
  MsgObj* object = nullptr;
  ASSERT_EQ(QVI_CreateMessageObject(&file, &object, kFileObject), QV_NORMAL_COMPLETION);
  uint32_t length = 0;
  // With no (0002,0010) there is no syntax for the data set, so the call fails and length is set
  // to 0.
  EXPECT_EQ(QV_Get_File_Length(file, &length), QV_INVALID_TRANSFER_SYNTAX);  // no (0002,0010)
  EXPECT_EQ(length, 0u);
  qv::test::ObjectBuilder b(file);
  b.node(0x00020000, UL);
  b.bytes(0x00020001, OB, {0, 1});
  b.text(0x00020002, UI, {"1.2.840.10008.5.1.4.1.1.2"});
  b.text(0x00020010, UI, {"1.2.840.10008.1.2.2"});  // explicit VR big endian
  qv::test::buildFixture(file, qv::test::richFixture());
  // Removes group 0000 so the file holds only the meta group and the data set.
  QV_Delete_Range(file, 0x00000000, 0x0000FFFF);
  ASSERT_EQ(QV_Get_File_Length(file, &length), QV_NORMAL_COMPLETION);

  qv::streams::WriteRun run;
  ASSERT_EQ(run.setSyntax(EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
  ASSERT_EQ(run.allocateBuffer(0), QV_NORMAL_COMPLETION);
  qv::test::Recording r;
  run.context.destination = kDestinationMedia;
  run.context.fileWrite = qv::test::recordFile;
  run.context.userInfo = &r;
  // Starts in explicit little endian and switches to explicit big endian after group 0002, as the
  // file writer does, so the recorded bytes can be compared with the file length.
  run.context.switchPending = 1;
  run.context.targetSyntax = EXPLICIT_BIG_ENDIAN;
  run.context.targetByteOrder = 101;
  ASSERT_EQ(QVI_EncodeMessage(object, 0, 0xFFFFFFFF, &run.context), QV_NORMAL_COMPLETION);
  ASSERT_EQ(run.finish(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, r.bytes.size());
  // dcmdump reads it as a Part 10 file, big endian after the meta group.
  qv::test::TempFolder folder;
  qv::test::writeFile(folder.file("file.dcm"), r.bytes);
  std::string output;
  // Needs dcmdump on the path; an exit status of 0 means it parsed the recorded bytes as a file.
  EXPECT_EQ(qv::test::runCommand("dcmdump +fo " + folder.file("file.dcm"), &output), 0) << output;
  EXPECT_NE(output.find("Big Endian Explicit"), std::string::npos) << output;
  // The patient name from the rich fixture shows the big endian data set after the meta group was
  // decoded.
  EXPECT_NE(output.find("[Doe^John^^^]"), std::string::npos) << output;

  // An unknown syntax UID.
  QV_Delete_Attribute(file, 0x00020010);
  b.text(0x00020010, UI, {"1.2.3.4.5"});
  // An unknown UID gives no syntax for the data set, so the length is refused and reset to 0
  // again.
  EXPECT_EQ(QV_Get_File_Length(file, &length), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(length, 0u);
  QV_Free_Message(&file);
}

}  // namespace
