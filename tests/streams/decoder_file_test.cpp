// The decoder on Part 10 layouts, as the file readers run it: preamble and
// prefix, group 0002 in explicit VR little endian, the switch to the file's
// syntax at the end of group 0002 (deflated included), a meta group written
// in implicit VR, a missing group length, another prefix; and what the
// decoder leaves in a network reader's resume record; and UN values read
// again under their real VR.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/sync.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/stream_context.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::text;
using qv::test::valueText;

// A file's bytes: preamble, prefix, meta group (with or without its group
// length), then the data set as given.
Bytes part10(const Bytes& dataSet, const std::string& uid, bool groupLength = true,
             const char* prefix = "DICM") {
  std::string padded = uid;
  if (padded.size() % 2 != 0) padded.push_back('\0');
  const Bytes meta = cat(
      {explicitElement(0x00020001, "OB", {0, 1}), explicitElement(0x00020010, "UI", text(padded))});
  Bytes out(128, 0);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(prefix[i]));
  if (groupLength) {
    const uint32_t n = static_cast<uint32_t>(meta.size());
    const Bytes value = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
    const Bytes element = explicitElement(0x00020000, "UL", value);
    out.insert(out.end(), element.begin(), element.end());
  }
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), dataSet.begin(), dataSet.end());
  return out;
}

class DecoderFiles : public qv::test::LibraryFixture {
 protected:
  // Reads `bytes` into a new file object the way the file readers do.
  int readFile(const Bytes& bytes, int* id, std::size_t block = 0) {
    MsgObj* object = nullptr;
    EXPECT_EQ(QVI_CreateMessageObject(id, &object, kFileObject), QV_NORMAL_COMPLETION);
    object->fileInfo = &preamble_;
    qv::test::Provider provider;
    provider.data = &bytes;
    if (block > 0) provider.splits = {block};
    qv::streams::ReadRun run;
    EXPECT_EQ(run.setSyntax(EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
    StreamReadContext& c = run.context;
    c.msgID = static_cast<uint32_t>(*id);
    c.userInfo = &provider;
    c.messageRead = qv::test::provide;
    c.fileLayout = 1;
    c.rawPhase = 1;
    c.fileName = const_cast<char*>("test.dcm");
    uint32_t errorTag = 0;
    c.errorTag = &errorTag;
    int status;
    {
      qv::core::LockGuard guard(object->lock);
      status = QVI_DecodeStream(object, 0, 0xFFFFFFFF, &c);
    }
    const int released = run.releaseInflater();
    object->fileInfo = nullptr;
    return status == QV_NORMAL_COMPLETION ? released : status;
  }
  FilePreambleBlock preamble_{};
};

const Bytes kDataSet = cat({explicitElement(0x00100010, "PN", text("Doe^John")),
                            explicitElement(0x00280010, "US", {0x00, 0x02})});

// The same data set in big endian after the meta group.
Bytes bigEndianDataSet() {
  return {0x00, 0x10, 0x00, 0x10, 'P',  'N',  0x00, 0x08, 'D', 'o',  'e',  '^',  'J',
          'o',  'h',  'n',  0x00, 0x28, 0x00, 0x10, 'U',  'S', 0x00, 0x02, 0x02, 0x00};
}

TEST_F(DecoderFiles, SwitchesToTheFilesSyntaxAfterGroup0002) {
  for (std::size_t block : {std::size_t{0}, std::size_t{6}}) {
    int id = -1;
    ASSERT_EQ(readFile(part10(bigEndianDataSet(), "1.2.840.10008.1.2.2"), &id, block),
              QV_NORMAL_COMPLETION)
        << block;
    EXPECT_EQ(valueText(id, 0x00100010), "Doe^John");
    EXPECT_EQ(valueText(id, 0x00280010), std::string("\x00\x02", 2));  // 512, host order
    EXPECT_EQ(valueText(id, 0x00020010), "1.2.840.10008.1.2.2");
    QV_Free_Message(&id);
  }
}

// A group length that ends group 0002 before the transfer syntax: the data
// set is still read in the file's syntax, from the first element after the
// group.
TEST_F(DecoderFiles, GroupLengthEndingTheMetaGroupEarly) {
  Bytes file = part10(bigEndianDataSet(), "1.2.840.10008.1.2.2");
  file[140] = 0;  // (0002,0000) value: 0 instead of the group's length
  file[141] = 0;
  int id = -1;
  ASSERT_EQ(readFile(file, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100010), "Doe^John");
  EXPECT_EQ(valueText(id, 0x00280010), std::string("\x00\x02", 2));  // 512, host order
  QV_Free_Message(&id);
}

TEST_F(DecoderFiles, DeflatedFileInflatesAfterGroup0002) {
  int source = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&source), QV_NORMAL_COMPLETION);
  qv::test::ObjectBuilder(source).text(0x00100010, PN, {"Doe^John"}).text(0x00100020, LO, {"12"});
  const Bytes deflated = qv::test::encode(source, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
  QV_Free_Message(&source);
  for (std::size_t block : {std::size_t{0}, std::size_t{7}}) {
    qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, block != 0);
    int id = -1;
    ASSERT_EQ(readFile(part10(deflated, "1.2.840.10008.1.2.1.99"), &id, block),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(valueText(id, 0x00100020), "12");
    QV_Free_Message(&id);
  }
}

TEST_F(DecoderFiles, WithoutGroupLengthTheMetaSyntaxStays) {
  int id = -1;
  ASSERT_EQ(readFile(part10(kDataSet, "1.2.840.10008.1.2.2", false), &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00280010), std::string("\x00\x02", 2));  // read little endian
  QV_Free_Message(&id);
}

TEST_F(DecoderFiles, MetaGroupInImplicitVR) {
  Bytes file(128, 0);
  file = cat({file, text("DICM"),
              qv::test::implicitElement(0x00020010, cat({text("1.2.840.10008.1.2"), {0}})),
              qv::test::implicitElement(0x00100010, text("Doe^John"))});
  int id = -1;
  ASSERT_EQ(readFile(file, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100010), "Doe^John");
  QV_Free_Message(&id);
  qv::test::setBool(BoolSetting::REJECT_INVALID_VR, true);
  EXPECT_EQ(readFile(file, &id), QV_INVALID_VR_IN_STREAM);
  QV_Free_Message(&id);
}

TEST_F(DecoderFiles, PrefixOtherThanDICM) {
  const Bytes file = part10(kDataSet, "1.2.840.10008.1.2.1", true, "DICX");
  int id = -1;
  EXPECT_EQ(readFile(file, &id), QV_INVALID_FILE);
  QV_Free_Message(&id);
  // Forced: the bytes are read again from the start of the block, as a
  // stream without preamble (here its bytes 128 to 131 are "AAAA").
  qv::test::setBool(BoolSetting::FORCE_DICM_IN_PREFIX, true);
  const Bytes headless = cat({kDataSet, explicitElement(0x00420011, "OB", Bytes(94, 'A'))});
  ASSERT_EQ(headless.size(), 132u);
  qv::test::LogCapture log;
  ASSERT_EQ(readFile(headless, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100010), "Doe^John");
  EXPECT_EQ(std::string(preamble_.prefix, 4), "DICM");
  EXPECT_TRUE(log.contains("Replacing invalid DICOM file prefix 'AAAA' in 'test.dcm' with 'DICM'"))
      << log.all();
  QV_Free_Message(&id);
}

// The network's resume record gets the last tag read and the head bytes of
// the element being read.
TEST_F(DecoderFiles, ResumeRecordOfTheNetworkReader) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  PartialRead record{};
  record.marker = kPartialReadMarker;
  MsgObj* object = QVI_FindMsgObj(id);
  object->readState = &record;
  const Bytes stream = cat({kDataSet, explicitElement(0x7FE00010, "OW", Bytes(8, 1))});
  qv::test::Provider provider;
  provider.data = &stream;
  uint32_t errorTag = 0;
  ASSERT_EQ(QV_Stream_To_Message(id, 0, 0x0028FFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                 qv::test::provide),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(record.stopTag, 0x7FE00010u);
  EXPECT_EQ(record.pendingCount, 12);
  EXPECT_EQ(Bytes(record.pendingHead, record.pendingHead + 12),
            Bytes(stream.end() - 20, stream.end() - 8));
  object->readState = nullptr;
  QV_Free_Message(&id);
}

// QV_Set_Value_Representation on a UN attribute reads its bytes again, as
// implicit VR little endian of the new VR; bytes that do not fit stay UN.
TEST_F(DecoderFiles, UnknownValueReadAgainUnderItsVR) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  qv::test::ObjectBuilder b(id);
  b.bytes(0x00091010, UN, text("ABC\\DE "));
  b.bytes(0x00091011, UN, {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(QV_Set_Value_Representation(id, 0x00091010, CS), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00091010, 0), "ABC");
  EXPECT_EQ(valueText(id, 0x00091010, 1), "DE");
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id), 0x00091010)->vr, CS);
  // Four bytes are no sequence: the bytes stay, as UN.
  EXPECT_EQ(QV_Set_Value_Representation(id, 0x00091011, SQ), QV_INVALID_VALUE_FOR_VR);
  TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), 0x00091011);
  EXPECT_EQ(node->vr, UN);
  EXPECT_EQ(valueText(id, 0x00091011), std::string("\x01\x02\x03\x04", 4));
  QV_Free_Message(&id);
}

}  // namespace
