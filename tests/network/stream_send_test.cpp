// Streamed C-STORE requests to dcmtk's storescp (bit-preserving, so the
// stored data set is the bytes we sent): pydicom's test files in each
// native syntax, with group lengths and without (0002,0002), must be stored
// value for value; a deflated stream and a syntax without a context are
// refused before anything is sent; a large file goes out with memory that
// does not grow with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "network/requester_fixture.h"
#include "support/peak_memory.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::test::PeerProcess;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

std::string applications() {
  std::string text = "[SCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = L_EXPLICIT\n";
  const char* syntaxes[][2] = {{"IMPLICIT", "IMPLICIT_LITTLE_ENDIAN"},
                               {"EXPLICIT", "EXPLICIT_LITTLE_ENDIAN"},
                               {"BIG", "EXPLICIT_BIG_ENDIAN"},
                               {"DEFLATED", "DEFLATED_EXPLICIT_LITTLE_ENDIAN"}};
  const char* services[] = {"STANDARD_MR", "STANDARD_CT", "STANDARD_RT_PLAN", "STANDARD_RT_DOSE",
                            "STANDARD_SEC_CAPTURE"};
  for (const auto& s : syntaxes) {
    text += std::string("[S_") + s[0] + "]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = " + s[1] + "\n";
    text += std::string("[L_") + s[0] + "]\nSERVICES_SUPPORTED = 6\n";
    text += "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = S_IMPLICIT\n";
    for (int i = 0; i < 5; ++i) {
      text += "SERVICE_" + std::to_string(i + 2) + " = " + services[i] + "\n";
      text += "SYNTAX_LIST_" + std::to_string(i + 2) + " = S_" + s[0] + "\n";
    }
  }
  return text;
}

// A Part 10 file handed over in blocks, with the seek of request 307.
struct FileSource {
  std::FILE* file = nullptr;
  std::vector<char> block;
  int requests300 = 0;
  int requests307 = 0;
  uint32_t offsetAsked = 0;
  int restBlocks = 0;    // blocks asked for since request 307 (307 itself is the first)
  int failAtBlock = -1;  // the rest block refused (-1 none)
  explicit FileSource(const std::string& path, std::size_t blockSize = 4096)
      : file(std::fopen(path.c_str(), "rb")), block(blockSize) {}
  ~FileSource() {
    if (file != nullptr) std::fclose(file);
  }
  static int callback(int, uint32_t tag, void* user, int request, uint32_t* length, void** data,
                      int, int* last) {
    auto* s = static_cast<FileSource*>(user);
    if (tag != 0xFFFFFFFF || s->file == nullptr) return QV_CALLBACK_CANNOT_COMPLY;
    if (request == QV_CALLBACK_GIVE_DATA_FROM) {
      ++s->requests307;
      s->offsetAsked = *length;
      if (std::fseek(s->file, static_cast<long>(*length), SEEK_SET) != 0)
        return QV_CALLBACK_CANNOT_COMPLY;
    } else if (request == QV_CALLBACK_GIVE_DATA) {
      ++s->requests300;
    } else {
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (s->requests307 > 0 && s->restBlocks++ == s->failAtBlock) return QV_CALLBACK_CANNOT_COMPLY;
    const std::size_t got = std::fread(s->block.data(), 1, s->block.size(), s->file);
    *length = static_cast<uint32_t>(got);
    *data = s->block.data();
    *last = got < s->block.size() ? 1 : 0;
    return 1;
  }
};

class StreamSend : public qv::test::RequesterFixture {
 protected:
  const char* applications() const override {
    static const std::string text = ::applications();
    return text.c_str();
  }
  static void SetUpTestSuite() {
    stored_ = new qv::test::TempFolder;
    std::filesystem::create_directories(stored_->file("in"));
    port_ = qv::test::freeLoopbackPort();
    scp_ = new PeerProcess;
    ASSERT_TRUE(scp_->start(
        {"storescp", "-od", stored_->file("in"), "+B", "-uf", "+xa", std::to_string(port_)},
        stored_->file("scp.out"), {"TCP_NODELAY=1"}));
    ASSERT_TRUE(qv::test::waitForPort(port_, 10));
    // Sources made once: group lengths by dcmconv, a file without
    // (0002,0002) by pydicom.
    const std::string mr = std::string(kPydicomFiles) + "MR_small.dcm";
    qv::test::runTool(stored_->path(), "dcmconv", {"+g", mr, stored_->file("mr_gl.dcm")});
    qv::test::runTool(stored_->path(), "/usr/bin/python3",
                      {"-c",
                       "import pydicom,sys\n"
                       "d=pydicom.dcmread(sys.argv[1])\n"
                       "del d.file_meta.MediaStorageSOPClassUID\n"
                       "d.save_as(sys.argv[2],write_like_original=True)\n",
                       mr, stored_->file("mr_noclass.dcm")});
    // Nothing of the data set up to (0008,0018): the head that is parsed
    // holds no attribute, all of the data set is in the rest.
    qv::test::runTool(stored_->path(), "/usr/bin/python3",
                      {"-c",
                       "import pydicom,sys\n"
                       "d=pydicom.dcmread(sys.argv[1])\n"
                       "for t in [e.tag for e in d if e.tag<=0x00080018]: del d[t]\n"
                       "d.save_as(sys.argv[2],write_like_original=True)\n",
                       mr, stored_->file("mr_nohead.dcm")});
  }
  static void TearDownTestSuite() {
    delete scp_;
    scp_ = nullptr;
    delete stored_;
    stored_ = nullptr;
  }

  int open(const char* serviceList) {
    int id = -1;
    int port = port_;
    EXPECT_EQ(QV_Open_Association(app_, &id, "SCP", &port, nullptr, serviceList), 1)
        << allLogged() << scp_->output();
    return id;
  }

  static std::vector<std::string> storedFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(stored_->file("in")))
      out.push_back(e.path().string());
    return out;
  }
  static void clearStored() {
    for (const std::string& f : storedFiles()) std::filesystem::remove(f);
  }

  static inline qv::test::TempFolder* stored_ = nullptr;
  static inline PeerProcess* scp_ = nullptr;
  static inline int port_ = 0;
};

struct SendRow {
  const char* name;
  std::string source;  // a pydicom test file, or a file the suite made
  const char* serviceList;
  StatusCode status;
};
void PrintTo(const SendRow& r, std::ostream* os) {
  *os << r.name;
}

class StreamSendRows : public StreamSend, public ::testing::WithParamInterface<SendRow> {};

TEST_P(StreamSendRows, StoredAsSent) {
  const SendRow& row = GetParam();
  clearStored();
  const std::string source =
      row.source.find('/') == std::string::npos ? stored_->file(row.source) : row.source;
  ASSERT_TRUE(std::filesystem::exists(source)) << source;
  int id = open(row.serviceList);
  ASSERT_GT(id, 0);
  FileSource stream(source);
  EXPECT_EQ(QV_Send_Request(id, nullptr, &stream, FileSource::callback), row.status) << allLogged();
  if (row.status == 1) {
    EXPECT_EQ(stream.requests307, 1);
    int response = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(id, 10, &response, &service, &command), 1) << allLogged();
    EXPECT_EQ(command, 0x8001);
    unsigned status = 0xFFFF;
    QV_Get_Value_To_UInt(response, 0x00000900, &status);
    EXPECT_EQ(status, 0u);
    QV_Free_Message(&response);
    EXPECT_EQ(storedFiles().size(), 1u);
  } else {
    EXPECT_EQ(stream.requests307, 0);  // nothing of the data set was asked for
  }
  EXPECT_EQ(QV_Close_Association(&id), 1) << allLogged();
  const std::vector<std::string> files = storedFiles();
  if (row.status != 1) {
    EXPECT_TRUE(files.empty());
    return;
  }
  ASSERT_EQ(files.size(), 1u) << scp_->output();
  // Every data set element of the source, value for value; no (0008,0000)
  // (it would count only the part that was parsed).
  const std::string script =
      "import pydicom,sys\n"
      "a=pydicom.dcmread(sys.argv[1]); b=pydicom.dcmread(sys.argv[2])\n"
      "bad=[str(e.tag) for e in a if e.tag.group>=8 and e.tag!=0x00080000 and\n"
      "     (e.tag not in b or b[e.tag].value!=e.value)]\n"
      "bad+=[str(e.tag)+' extra' for e in b if e.tag.group>=8 and e.tag not in a]\n"
      "if 0x00080000 in b: bad.append('(0008,0000) sent')\n"
      "if b.file_meta.TransferSyntaxUID!=a.file_meta.TransferSyntaxUID: bad.append('syntax')\n"
      "print('ok' if not bad else ' '.join(bad))\n";
  const qv::test::ToolRun check = qv::test::runTool(
      stored_->path(), "/usr/bin/python3", {"-W", "ignore", "-c", script, source, files[0]});
  EXPECT_EQ(check.output, "ok\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Storescp, StreamSendRows, ::testing::Values(
  SendRow{"MrExplicit", std::string(kPydicomFiles) + "MR_small.dcm", "L_EXPLICIT", 1},
  SendRow{"MrImplicit", std::string(kPydicomFiles) + "MR_small_implicit.dcm", "L_IMPLICIT", 1},
  SendRow{"MrBigEndian", std::string(kPydicomFiles) + "MR_small_bigendian.dcm", "L_BIG", 1},
  SendRow{"CtExplicit", std::string(kPydicomFiles) + "CT_small.dcm", "L_EXPLICIT", 1},
  SendRow{"RtPlanImplicit", std::string(kPydicomFiles) + "rtplan.dcm", "L_IMPLICIT", 1},
  SendRow{"RtDoseImplicit", std::string(kPydicomFiles) + "rtdose.dcm", "L_IMPLICIT", 1},
  SendRow{"GroupLengths", "mr_gl.dcm", "L_EXPLICIT", 1},
  SendRow{"ClassFromDataSet", "mr_noclass.dcm", "L_EXPLICIT", 1},
  SendRow{"NothingBeforeTheInstance", "mr_nohead.dcm", "L_EXPLICIT", 1},
  SendRow{"DeflatedRefused", std::string(kPydicomFiles) + "image_dfl.dcm", "L_DEFLATED",
          QV_INVALID_TRANSFER_SYNTAX},
  SendRow{"NoContextForTheSyntax", std::string(kPydicomFiles) + "MR_small.dcm", "L_IMPLICIT",
          QV_UNACCEPTABLE_SERVICE}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StreamSend, ArgumentsChecked) {
  FileSource stream(std::string(kPydicomFiles) + "MR_small.dcm");
  EXPECT_EQ(QV_Send_Request(12345, nullptr, &stream, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Send_Request(12345, nullptr, &stream, FileSource::callback),
            QV_INVALID_ASSOCIATION_ID);
  EXPECT_EQ(QV_Send_Request_For_Service(12345, nullptr, nullptr, &stream, FileSource::callback),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Send_Response(12345, 0, nullptr, &stream, nullptr), QV_NULL_POINTER_PARAMETER);
}

// A stream that fails in its rest: while nothing of the message has left
// (a few small blocks wait in the work buffer), the association goes on and
// the next store is sent and stored; after part of it left, the association
// is aborted, since the peer would read the next message as its rest.
TEST_F(StreamSend, AStreamFailingInItsRest) {
  const std::string mr = std::string(kPydicomFiles) + "MR_small.dcm";
  clearStored();
  int id = open("L_EXPLICIT");
  ASSERT_GT(id, 0);
  {
    FileSource stream(mr, 1024);
    stream.failAtBlock = 3;
    EXPECT_EQ(QV_Send_Request(id, nullptr, &stream, FileSource::callback), QV_SYSTEM_ERROR);
    EXPECT_FALSE(logged("aborting the association")) << allLogged();
  }
  {
    FileSource stream(mr, 1024);
    ASSERT_EQ(QV_Send_Request(id, nullptr, &stream, FileSource::callback), 1) << allLogged();
    int response = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(id, 10, &response, &service, &command), 1) << allLogged();
    unsigned status = 0xFFFF;
    QV_Get_Value_To_UInt(response, 0x00000900, &status);
    EXPECT_EQ(status, 0u);
    QV_Free_Message(&response);
    EXPECT_EQ(storedFiles().size(), 1u);
  }
  {
    // 32 KiB of CT_small's 39 KiB handed over: more than a PDU has left.
    FileSource stream(std::string(kPydicomFiles) + "CT_small.dcm", 8192);
    stream.failAtBlock = 4;
    EXPECT_EQ(QV_Send_Request(id, nullptr, &stream, FileSource::callback), QV_SYSTEM_ERROR);
    EXPECT_TRUE(logged("aborting the association")) << allLogged();
    AssociationInfo info{};
    EXPECT_EQ(QV_Get_Association_Info(id, &info), QV_INVALID_ASSOCIATION_ID);
  }
  clearStored();
}

TEST_F(StreamSend, LargeFileWithBoundedMemory) {
  // An MR image of 64 MiB of pixels, explicit VR little endian, made by
  // hand: header from MR_small, then one long Pixel Data value.
  const std::string path = stored_->file("large.dcm");
  {
    qv::test::ToolRun made = qv::test::runTool(
        stored_->path(), "/usr/bin/python3",
        {"-c",
         "import pydicom,sys\n"
         "d=pydicom.dcmread(sys.argv[1])\n"
         "d.Rows=4096; d.Columns=8192; d.BitsAllocated=16; d.BitsStored=16; d.HighBit=15\n"
         "d.SOPInstanceUID='1.2.826.0.1.3680043.2.1125.99.28.1'\n"
         "d.file_meta.MediaStorageSOPInstanceUID=d.SOPInstanceUID\n"
         "d.PixelData=bytes(range(256))*(4096*8192*2//256)\n"
         "d.save_as(sys.argv[2])\n",
         std::string(kPydicomFiles) + "MR_small.dcm", path});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  clearStored();
  int id = open("L_EXPLICIT");
  ASSERT_GT(id, 0);
  FileSource stream(path, 1 << 20);
  const qv::test::PeakGrowth peak;
  ASSERT_EQ(QV_Send_Request(id, "large", &stream, FileSource::callback), 1) << allLogged();
  const long growth = peak.kilobytes();
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(id, 30, &response, &service, &command), 1) << allLogged();
  QV_Free_Message(&response);
  EXPECT_EQ(QV_Close_Association(&id), 1);
  // 64 MiB sent; our memory grew by a few blocks at most.
  EXPECT_LT(growth, 16 * 1024) << growth;
  EXPECT_GT(stream.requests300, 60);
  // The stored file ends with the same pixels.
  const std::vector<std::string> files = storedFiles();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream a(path, std::ios::binary), b(files[0], std::ios::binary);
  constexpr std::streamoff kTail = 1 << 20;
  a.seekg(-kTail, std::ios::end);
  b.seekg(-kTail, std::ios::end);
  std::vector<char> ta(kTail), tb(kTail);
  a.read(ta.data(), kTail);
  b.read(tb.data(), kTail);
  EXPECT_TRUE(ta == tb);
  clearStored();
}

}  // namespace
