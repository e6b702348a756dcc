// Which presentation context a message travels on, with dcmtk's storescp
// accepting every context it is offered: encapsulated pixel data only ever
// on a context of the syntax it is encoded in (or refused, with a line
// that says why, and nothing sent), and services made at run time named in
// the _For_Service sends, so that one SOP class proposed twice (in two
// syntaxes) can be sent on the context of the caller's choice.  storescp
// writes each file in the syntax of the context it came on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "network/requester_fixture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::test::PeerProcess;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kJpegFile = "SC_rgb_jpeg_dcmtk.dcm";   // JPEG baseline
constexpr const char* kNativeFile = "SC_rgb_small_odd.dcm";  // explicit VR little endian
constexpr const char* kJpegBaselineUid = "1.2.840.10008.1.2.4.50";
constexpr const char* kExplicitUid = "1.2.840.10008.1.2.1";

// The run-time services: one SOP class in three syntaxes.
struct RunTimeService {
  const char* name;
  const char* syntaxList;
  TransferSyntax syntax;
};
constexpr RunTimeService kServices[] = {{"SC_J2K", "ONLY_J2K", JPEG_2000_LOSSLESS_ONLY},
                                        {"SC_JPEG", "ONLY_JPEG", JPEG_BASELINE},
                                        {"SC_EXPLICIT", "ONLY_EXPLICIT", EXPLICIT_LITTLE_ENDIAN}};

// A Part 10 file as a message ready for a C-STORE-RQ; -1 on failure.
int storeFrom(int app, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  int id = -1;
  if (QV_Create_Empty_File(&id, path.c_str()) != 1) return -1;
  struct Feed {
    std::vector<char>* bytes;
    bool given;
  } feed{&bytes, false};
  const int opened = QV_Open_File(
      app, id, &feed, [](char*, void* user, uint32_t* length, void** data, int, int* last) {
        auto* f = static_cast<Feed*>(user);
        *length = f->given ? 0 : static_cast<uint32_t>(f->bytes->size());
        *data = f->bytes->data();
        *last = 1;
        f->given = true;
        return 1;
      });
  char uid[65] = "";
  if (opened != 1 || QV_File_To_Message(id) != 1 ||
      QV_Set_Service_Command(id, "STANDARD_SEC_CAPTURE", 0x0001) != 1 ||
      QV_Get_Value_To_String(id, 0x00080018, sizeof uid, uid) != 1 ||
      QV_Set_Value_From_String(id, 0x00001000, uid) != 1) {
    QV_Free_Message(&id);
    return -1;
  }
  return id;
}

// A Part 10 file handed to the streamed send whole, in one block.
int wholeFile(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
              int* last) {
  auto* bytes = static_cast<std::vector<char>*>(user);
  if (request == QV_CALLBACK_GIVE_DATA_FROM) {
    const uint32_t from = *length;
    if (from > bytes->size()) return QV_CALLBACK_CANNOT_COMPLY;
    *length = static_cast<uint32_t>(bytes->size() - from);
    *data = bytes->data() + from;
  } else {
    *length = static_cast<uint32_t>(bytes->size());
    *data = bytes->data();
  }
  *last = 1;
  return 1;
}

struct ChoiceRow {
  const char* name;
  std::vector<const char*> proposed;  // run-time services, in this order
  // Sends on the association; its status.
  std::function<int(int app, int association)> send;
  int status;
  const char* storedSyntax;  // the syntax storescp stored the file in ("" nothing stored)
  const char* line;          // a line the library must log ("" none)
};
void PrintTo(const ChoiceRow& row, std::ostream* os) {
  *os << row.name;
}

int sendMessage(int app, int association, const char* file, const char* serviceName) {
  int message = storeFrom(app, std::string(kPydicomFiles) + file);
  if (message == -1) return -1;
  const int status = serviceName == nullptr
                         ? QV_Send_Request_Message(association, message)
                         : QV_Send_Request_Message_For_Service(association, message, serviceName);
  QV_Free_Message(&message);
  return status;
}

class ContextChoice : public qv::test::RequesterFixture,
                      public ::testing::WithParamInterface<ChoiceRow> {
 protected:
  const char* applications() const override {
    return "[SCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = RT_LIST\n";
  }
};

TEST_P(ContextChoice, StoredInTheSyntaxOfItsData) {
  const ChoiceRow& row = GetParam();
  for (const RunTimeService& service : kServices) {
    const TransferSyntax syntaxes[] = {service.syntax, static_cast<TransferSyntax>(0)};
    ASSERT_EQ(QV_NewSyntaxList(service.syntaxList, syntaxes), 1);
    ASSERT_EQ(QV_NewServiceFromName(service.name, "STANDARD_SEC_CAPTURE", service.syntaxList, 1, 0),
              1);
  }
  std::vector<const char*> names = row.proposed;
  names.push_back(nullptr);
  ASSERT_EQ(QV_NewProposedServiceList("RT_LIST", names.data()), 1);
  const std::string stored = folder_.file("stored");
  std::filesystem::create_directory(stored);
  const int port = qv::test::freeLoopbackPort();
  PeerProcess scp;
  ASSERT_TRUE(scp.start({"storescp", "-od", stored, "+xa", std::to_string(port)},
                        folder_.file("scp.out"), {"TCP_NODELAY=1"}));
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int association = -1;
  ASSERT_EQ(QV_Open_Association(app_, &association, "SCP", &port, nullptr, nullptr), 1)
      << allLogged();
  EXPECT_EQ(row.send(app_, association), row.status) << allLogged();
  if (row.status == 1) {
    int response = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1) << allLogged();
    unsigned status = 0xFFFF;
    QV_Get_Value_To_UInt(response, 0x00000900, &status);
    EXPECT_EQ(status, 0u);
    QV_Free_Message(&response);
  }
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
  scp.stop();
  if (row.line[0] != '\0') EXPECT_TRUE(logged(row.line)) << allLogged();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(stored))
    files.push_back(entry.path().string());
  if (row.storedSyntax[0] == '\0') {
    EXPECT_TRUE(files.empty());
    return;
  }
  ASSERT_EQ(files.size(), 1u) << scp.output();
  // Stored in the syntax of its context, the pixel data as it was sent.
  const std::string source =
      std::string(kPydicomFiles) +
      (std::string(row.storedSyntax) == kJpegBaselineUid ? kJpegFile : kNativeFile);
  const qv::test::ToolRun same =
      qv::test::runTool(folder_.path(), "/usr/bin/python3",
                        {"-c",
                         "import pydicom,sys\n"
                         "a,b=pydicom.dcmread(sys.argv[1]),pydicom.dcmread(sys.argv[2])\n"
                         "print(b.file_meta.TransferSyntaxUID,a.PixelData==b.PixelData)\n",
                         source, files[0]});
  EXPECT_EQ(same.output, std::string(row.storedSyntax) + " True\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Storescp, ContextChoice, ::testing::Values(
  ChoiceRow{"JpegFileOnTheJpegContext", {"SC_J2K", "SC_JPEG"},
    [](int app, int association) { return sendMessage(app, association, kJpegFile, nullptr); },
    1, kJpegBaselineUid, ""},
  ChoiceRow{"JpegFileWithoutAJpegContext", {"SC_J2K", "SC_EXPLICIT"},
    [](int app, int association) { return sendMessage(app, association, kJpegFile, nullptr); },
    QV_UNACCEPTABLE_SERVICE, "",
    "holds pixel data encoded in JPEG Baseline and no presentation context of that transfer "
    "syntax was accepted"},
  ChoiceRow{"JpegFileWithItsSyntaxForgotten", {"SC_J2K", "SC_JPEG"},
    [](int app, int association) {
      int message = storeFrom(app, std::string(kPydicomFiles) + kJpegFile);
      EXPECT_EQ(QV_Reset_Message_Transfer_Syntax(message), 1);
      const int status = QV_Send_Request_Message(association, message);
      QV_Free_Message(&message);
      return status;
    },
    QV_UNACCEPTABLE_SERVICE, "", "holds encapsulated pixel data but names no transfer syntax"},
  ChoiceRow{"JpegFileNamingAServiceOfAnotherSyntax", {"SC_JPEG", "SC_J2K"},
    [](int app, int association) { return sendMessage(app, association, kJpegFile, "SC_J2K"); },
    QV_UNACCEPTABLE_SERVICE, "", ""},
  ChoiceRow{"RunTimeServiceNamed", {"SC_J2K", "SC_EXPLICIT"},
    [](int app, int association) {
      return sendMessage(app, association, kNativeFile, "SC_EXPLICIT");
    },
    1, kExplicitUid, ""},
  ChoiceRow{"RunTimeServiceNamedForAStream", {"SC_J2K", "SC_EXPLICIT"},
    [](int, int association) {
      std::ifstream in(std::string(kPydicomFiles) + kNativeFile, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
      return QV_Send_Request_For_Service(association, "SC_EXPLICIT", nullptr, &bytes, wholeFile);
    },
    1, kExplicitUid, ""}
));
// clang-format on

}  // namespace
