// Reading a message to a stream against the scripted peer: the peer sends
// a C-STORE-RQ, and what the write function receives (File Meta
// Information, then the data set as sent) must be a Part 10 stream pydicom
// reads with the peer's values; a write function that fails at the second
// PDV ends the association.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "network/dimse.h"
#include "network/dimse_peer.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::core::IntSetting;
using qv::test::ScriptedPeer;
using namespace qv::test::dimse;
using namespace qv::test::steps;
using qv::test::pdu::pdata;
using qv::test::pdu::operator+;

struct Collected {
  std::vector<uint8_t> bytes;
  int calls = 0;
  int firstCalls = 0;
  int failAt = -1;  // the write call that fails (-1 none)
};
int collect(int, void* user, uint32_t length, void* data, int first, int) {
  auto* c = static_cast<Collected*>(user);
  if (c->calls++ == c->failAt) return 0;
  c->firstCalls += first != 0 ? 1 : 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  c->bytes.insert(c->bytes.end(), bytes, bytes + length);
  return 1;
}

class StreamRead : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::RELEASE_TIMEOUT,
          IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT, IntSetting::INACTIVITY_TIMEOUT}) {
      setInt(timer, 1);
    }
    ASSERT_EQ(QV_Register_Application(&app_, "STREAMREAD"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    NetworkFixture::TearDown();
  }
  int open(int port) {
    return openSession(handOver(requestParameters(2, {qv::test::pdu::kImplicitLE})), app_, port,
                       kCtContexts);
  }
  // A C-STORE-RQ of the small data set in PDVs of `piece` bytes.
  static Bytes storeMessage(std::size_t piece) {
    const Bytes data = smallDataSet();
    std::vector<qv::test::pdu::Pdv> pdvs{{1, kCommandLast, storeCommand(3)}};
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t end = std::min(data.size(), at + piece);
      pdvs.push_back({1, end == data.size() ? kDataLast : kDataMore,
                      Bytes(data.begin() + at, data.begin() + end)});
    }
    return pdata(pdvs);
  }

  // A C-STORE-RQ read through (0020,0013): the message, or -1.
  static int readToTag(int association) {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    return QV_Read_Message_To_Tag(association, 5, 0x00200013, &message, &service, &command) == 1
               ? message
               : -1;
  }

  qv::test::TempFolder folder_;
  int app_ = -1;
};

TEST_F(StreamRead, MetaInformationThenTheDataSetAsSent) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(acceptance(16384)),
                                       sendBytes(storeMessage(10)), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  Collected got;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_To_Stream(association, 5, &service, &command, nullptr, &got, collect), 1)
      << allLines();
  EXPECT_EQ(command, 0x0001);
  EXPECT_STREQ(service, "STANDARD_CT");
  // The data set's bytes close the stream unchanged.
  const Bytes data = smallDataSet();
  ASSERT_GT(got.bytes.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.bytes.end() - data.size()));
  EXPECT_EQ(got.bytes[0], 0x02);  // group 0002 first
  // A Part 10 file of it reads back with the request's values.
  const std::string file = folder_.file("received.dcm");
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(128, '\0') << "DICM";
    out.write(reinterpret_cast<const char*>(got.bytes.data()),
              static_cast<std::streamsize>(got.bytes.size()));
  }
  const qv::test::ToolRun check = qv::test::runTool(
      folder_.path(), "/usr/bin/python3",
      {"-W", "ignore", "-c",
       "import pydicom,sys\n"
       "d=pydicom.dcmread(sys.argv[1])\n"
       "m=d.file_meta\n"
       "print(m.MediaStorageSOPClassUID, m.MediaStorageSOPInstanceUID, m.TransferSyntaxUID,\n"
       "      m.SourceApplicationEntityTitle.strip(), d.PatientName, d.Rows, d.Columns,\n"
       "      list(d.PixelData))\n",
       file});
  EXPECT_EQ(check.output,
            std::string(qv::test::pdu::kCtUid) + " " + kInstanceUid +
                " 1.2.840.10008.1.2 STORESCP DOE^JOHN 2 2 [1, 0, 2, 0, 3, 0, 4, 0]\n");
  // The request waits for its response, which can be sent.
  int response = -1;
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
  EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1) << allLines();
  QV_Free_Message(&response);
  peer.finish();
}

TEST_F(StreamRead, AWriteFailureEndsTheAssociation) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance(16384)), sendBytes(storeMessage(10)), expectClose()}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  Collected got;
  got.failAt = 2;  // the meta group, the first PDV, then the second PDV
  char* service = nullptr;
  uint16_t command = 0;
  EXPECT_EQ(QV_Read_To_Stream(association, 5, &service, &command, nullptr, &got, collect),
            QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(linesWith("User Callback cound not process data"), 1) << allLines();
  EXPECT_EQ(QVI_FindSesObj(association, 0, 0, nullptr), nullptr);
  peer.finish();
}

TEST_F(StreamRead, ContinueToStreamAfterAReadToATag) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script({recvPdu(), sendBytes(acceptance(16384)),
                                       sendBytes(storeMessage(6)), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  int message = readToTag(association);
  ASSERT_NE(message, -1) << allLines();
  Collected got;
  ASSERT_EQ(QV_Continue_Read_Message_To_Stream(association, &message, &got, collect), 1)
      << allLines();
  // What the read left undecoded: the rest from (0028,0010) on.
  const Bytes data = smallDataSet();
  const Bytes rest(data.end() - 36, data.end());
  EXPECT_EQ(got.bytes, rest);
  EXPECT_EQ(got.firstCalls, 1);
  char name[32] = "";
  EXPECT_EQ(QV_Get_Value_To_String(message, 0x00100010, sizeof name, name), 1);
  EXPECT_STREQ(name, "DOE^JOHN");
  EXPECT_EQ(QV_Continue_Read_Message_To_Stream(association, &message, &got, collect),
            QV_INVALID_MESSAGE_ID);
  QV_Free_Message(&message);
  int response = -1;
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
  EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1) << allLines();
  QV_Free_Message(&response);
  peer.finish();
}

// A data set no File Meta Information can be made for (a store without
// its instance UID) is read and dropped: the read reports the missing UID,
// nothing is written, and the next request on the association is read.
TEST_F(StreamRead, ADataSetThatCannotBeginAFileIsDropped) {
  const Bytes data = smallDataSet();
  const Bytes withoutInstance = commandSet(
      {element(0x00000002, textValue(qv::test::pdu::kCtUid)), element(0x00000100, le16(1)),
       element(0x00000110, le16(2)), element(0x00000700, le16(0)), element(0x00000800, le16(0))});
  const Bytes first = pdata({{1, kCommandLast, withoutInstance},
                             {1, kDataMore, Bytes(data.begin(), data.begin() + 10)},
                             {1, kDataLast, Bytes(data.begin() + 10, data.end())}});
  ScriptedPeer peer(folder_);
  const int port =
      peer.listen(script({recvPdu(), sendBytes(acceptance(16384)), sendBytes(first), recvPdu(3),
                          sendBytes(storeMessage(10)), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  Collected got;
  char* service = nullptr;
  uint16_t command = 0;
  EXPECT_NE(QV_Read_To_Stream(association, 5, &service, &command, nullptr, &got, collect), 1);
  EXPECT_EQ(linesWith("Tag (0000,1000) Failed to get QV_ATT_AFFECTED_SOP_INSTANCE_UID"), 1)
      << allLines();
  EXPECT_EQ(got.calls, 0);
  int response = -1;
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
  EXPECT_EQ(QV_Send_Response_Message(association, 0xA700, response), 1) << allLines();
  QV_Free_Message(&response);
  ASSERT_EQ(QV_Read_To_Stream(association, 5, &service, &command, nullptr, &got, collect), 1)
      << allLines();
  EXPECT_EQ(command, 0x0001);
  ASSERT_GT(got.bytes.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.bytes.end() - data.size()));
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
  EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1) << allLines();
  QV_Free_Message(&response);
  peer.finish();
}

// The rest of a data set read to a tag must come on the context of its
// first part: a PDV on another context ends the association, whichever way
// the read is continued.
class StreamReadContinuation : public StreamRead, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamReadContinuation, OnAnotherContextEndsTheAssociation) {
  const Bytes data = smallDataSet();
  const Bytes switched = pdata({{1, kCommandLast, storeCommand(3)},
                                {1, kDataMore, Bytes(data.begin(), data.begin() + 40)},
                                {3, kDataLast, Bytes(data.begin() + 40, data.end())}});
  const bool toStream = GetParam();
  {
    ScriptedPeer peer(folder_);
    const int port = peer.listen(
        script({recvPdu(), sendBytes(acceptance(16384)), sendBytes(switched), expectClose()}));
    const int association = open(port);
    ASSERT_GT(association, 0) << allLines();
    int message = readToTag(association);
    ASSERT_NE(message, -1) << allLines();
    Collected got;
    const int before = linesWith("PDV Context unexpectedly changed");
    const int status =
        toStream ? QV_Continue_Read_Message_To_Stream(association, &message, &got, collect)
                 : QV_Continue_Read_Message(association, &message);
    EXPECT_NE(status, 1);
    EXPECT_EQ(linesWith("PDV Context unexpectedly changed"), before + 1) << allLines();
    EXPECT_EQ(QVI_FindSesObj(association, 0, 0, nullptr), nullptr);
    if (message != -1) QV_Free_Message(&message);
    peer.finish();
  }
}

INSTANTIATE_TEST_SUITE_P(Continue, StreamReadContinuation, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ToStream" : "ToTheEnd");
});

TEST_F(StreamRead, ArgumentsChecked) {
  Collected got;
  char* service = nullptr;
  uint16_t command = 0;
  int message = 1;
  EXPECT_EQ(QV_Read_To_Stream(4711, 1, &service, &command, nullptr, &got, nullptr),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Read_To_Stream(4711, 1, &service, &command, nullptr, &got, collect),
            QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Continue_Read_Message_To_Stream(4711, nullptr, &got, collect),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Continue_Read_Message_To_Stream(4711, &message, &got, collect),
            QV_INVALID_ASSOCIATION_ID);
}

}  // namespace
