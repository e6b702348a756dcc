// DIMSE messages with dcmtk's storescp over an association the requester
// opens: a C-ECHO, and C-STOREs of pydicom's test files in each transfer
// syntax (the only one proposed, and the one storescp is told to prefer);
// the stored files must hold the data sets we sent, value for value, in
// pydicom.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/services.h"
#include "dictionary/transfer_syntax.h"
#include "network/pydicom_equal.h"
#include "network/shipped_library_fixture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::test::PeerProcess;

// One run of the suite: `name` becomes the test name suffix through the lambda at the end of the
// file, `storescpOption` is passed on storescp's command line, and `syntax` is written into the
// application's syntax list.
struct SyntaxRow {
  const char* name;
  const char* storescpOption;  // the syntax storescp prefers
  const char* syntax;          // the one syntax we propose
};

// The sources and the services that send them.
struct Source {
  const char* file;
  const char* service;
};
// Each file is sent as a C-STORE of its paired service; the array's size also sets how many
// services the generated application lists.
constexpr Source kSources[] = {{"CT_small.dcm", "STANDARD_CT"},
                               {"MR_small.dcm", "STANDARD_MR"},
                               {"rtplan.dcm", "STANDARD_RT_PLAN"},
                               {"rtdose.dcm", "STANDARD_RT_DOSE"},
                               {"image_dfl.dcm", "STANDARD_SEC_CAPTURE"}};

// storescp as an application whose service list offers verification and
// the sources' services, each in the row's syntax alone.
std::string applicationsFor(const char* syntax) {
  // The STORESCP section is the application that the test opens its association to.
  std::string text = "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = ROW_LIST\n";
  text += std::string("[ROW_SYNTAX]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = ") + syntax + "\n";
  // The verification service plus one service per source: with the five sources here, this gives
  // 6.
  text += "[ROW_LIST]\nSERVICES_SUPPORTED = " + std::to_string(std::size(kSources) + 1) + "\n";
  text += "SERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = ROW_SYNTAX\n";
  // Numbering starts at 2 because SERVICE_1 is taken by the echo service.
  int n = 2;
  for (const Source& source : kSources) {
    text += "SERVICE_" + std::to_string(n) + " = " + source.service + "\n";
    text += "SYNTAX_LIST_" + std::to_string(n) + " = ROW_SYNTAX\n";
    ++n;
  }
  return text;
}

class DimseInterop : public qv::test::ShippedLibrary,
                     public ::testing::WithParamInterface<SyntaxRow> {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    // The configuration has to be in place before registration, which reads it under the
    // DIMSE_INTEROP name.
    useApplications(applicationsFor(GetParam().syntax));
    ASSERT_EQ(QV_Register_Application(&app_, "DIMSE_INTEROP"), 1);
  }
  void TearDown() override {
    // `app_` is still -1 when SetUp stopped before registering, and then there is nothing to
    // release.
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }

  // Joins every captured log message, one per line, so a failed expectation prints what the
  // library logged.
  static std::string allLines() {
    std::string out;
    for (const std::string& l : qv::test::LogCapture::messages()) out += l + "\n";
    return out;
  }

  // A pydicom test file as a message for a C-STORE-RQ.
  int storeRequestFrom(const std::string& file, const char* service) {
    // The bytes are kept in the member `bytes_` because the read callback points at them through
    // `feed`; each call replaces the previous file's bytes.
    std::ifstream in(qv::test::kPydicomFiles + file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    int id = -1;
    EXPECT_EQ(QV_Create_Empty_File(&id, file.c_str()), 1);
    struct Feed {
      const std::vector<char>* bytes;
      bool given;
    } feed{&bytes_, false};
    EXPECT_EQ(QV_Open_File(app_, id, &feed,
                           [](char*, void* user, uint32_t* length, void** data, int, int* last) {
                             auto* s = static_cast<Feed*>(user);
                             *length = s->given ? 0 : static_cast<uint32_t>(s->bytes->size());
                             *data = const_cast<char*>(s->bytes->data());
                             *last = 1;
                             s->given = true;
                             return 1;
                           }),
              1)
        << allLines();
    // After the file becomes a message, its service and command are set; 0x0001 is the C-STORE
    // request command field.
    EXPECT_EQ(QV_File_To_Message(id), 1);
    EXPECT_EQ(QV_Set_Service_Command(id, service, 0x0001), 1);
    // 65 bytes hold a UID of up to 64 characters plus its terminating NUL.
    char uid[65] = "";
    // Copies the data set's SOP Instance UID (0008,0018) into the command's Affected SOP Instance
    // UID (0000,1000).
    EXPECT_EQ(QV_Get_Value_To_String(id, 0x00080018, sizeof uid, uid), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00001000, uid), 1);
    return id;
  }

  static std::string readStatus(int message) {
    // If the status cannot be read, 0xFFFF is reported instead, so a missing status never passes
    // as "0".
    unsigned status = 0xFFFF;
    QV_Get_Value_To_UInt(message, 0x00000900, &status);
    return std::to_string(status);
  }

  qv::test::TempFolder folder_;
  int app_ = -1;
  std::vector<char> bytes_;
};

TEST_P(DimseInterop, EchoAndStoresToStorescp) {
  const SyntaxRow& row = GetParam();
  const int port = qv::test::freeLoopbackPort();
  PeerProcess scp;
  ASSERT_TRUE(scp.start(
      {"storescp", row.storescpOption, "-od", folder_.path(), "-uf", std::to_string(port)},
      folder_.file("scp.out")));
  // Waits until storescp accepts connections; opening the association earlier could be refused.
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int association = -1;
  ASSERT_EQ(QV_Open_Association(app_, &association, "STORESCP", &port, nullptr, nullptr), 1)
      << allLines();

  int echo = -1;
  // 0x0030 is the C-ECHO request, so the awaited response is 0x8030 and its status must be 0.
  ASSERT_EQ(QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030), 1);
  ASSERT_EQ(QV_Send_Request_Message(association, echo), 1) << allLines();
  QV_Free_Message(&echo);
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1) << allLines();
  EXPECT_EQ(command, 0x8030);
  EXPECT_STREQ(service, "STANDARD_ECHO");
  EXPECT_EQ(readStatus(response), "0");
  QV_Free_Message(&response);

  // Each pair starts as {source path, SOP instance UID}; the second element is later replaced with
  // the path of the file storescp wrote.
  std::vector<std::pair<std::string, std::string>> sent;
  for (const Source& source : kSources) {
    int store = storeRequestFrom(source.file, source.service);
    ASSERT_EQ(QV_Send_Request_Message(association, store), 1) << source.file << allLines();
    char uid[65] = "";
    // The UID is read before the message is freed, because the id is no longer usable afterwards.
    QV_Get_Value_To_String(store, 0x00080018, sizeof uid, uid);
    sent.emplace_back(std::string(qv::test::kPydicomFiles) + source.file, uid);
    QV_Free_Message(&store);
    ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1) << allLines();
    // 0x8001 is the C-STORE response, and it must come back under the same service as the request.
    EXPECT_EQ(command, 0x8001);
    EXPECT_STREQ(service, source.service);
    EXPECT_EQ(readStatus(response), "0") << source.file;
    QV_Free_Message(&response);
  }
  // Closing the association before stopping storescp lets it receive a normal release before it is
  // stopped.
  EXPECT_EQ(QV_Close_Association(&association), 1);
  scp.stop();

  // storescp wrote each file under its SOP instance UID.
  for (auto& [source, stored] : sent) {
    // An empty result means no file in the folder was found for that UID.
    stored = qv::test::fileNamed(folder_.path(), stored);
    EXPECT_FALSE(stored.empty()) << source;
  }
  std::string report;
  EXPECT_TRUE(qv::test::pydicomEqual(folder_.path(), sent, &report)) << report;
}

// Four rows, one per transfer syntax; in each, storescp prefers the same syntax that is the only
// one proposed.
INSTANTIATE_TEST_SUITE_P(Syntax, DimseInterop,
                         ::testing::Values(SyntaxRow{"Implicit", "+xi", "IMPLICIT_LITTLE_ENDIAN"},
                                           SyntaxRow{"Explicit", "+xe", "EXPLICIT_LITTLE_ENDIAN"},
                                           SyntaxRow{"BigEndian", "+xb", "EXPLICIT_BIG_ENDIAN"},
                                           SyntaxRow{"Deflated", "+xd",
                                                     "DEFLATED_EXPLICIT_LITTLE_ENDIAN"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
