// DIMSE messages with dcmtk's storescp: a C-ECHO, and C-STOREs of pydicom's
// test files in each transfer syntax storescp is told to prefer; the stored
// files must hold the data sets we sent, value for value, in pydicom.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/services.h"
#include "dictionary/transfer_syntax.h"
#include "network/dimse_peer.h"
#include "network/shipped_library_fixture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::test::PeerProcess;
using namespace qv::test::dimse;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

struct SyntaxRow {
  const char* name;
  const char* storescpOption;  // the syntax storescp prefers
  const char* uid;
};

class DimseInterop : public qv::test::ShippedLibrary,
                     public ::testing::WithParamInterface<SyntaxRow> {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "DIMSE_INTEROP"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }

  static std::string allLines() {
    std::string out;
    for (const std::string& l : qv::test::LogCapture::messages()) out += l + "\n";
    return out;
  }

  // A request proposing one syntax for each abstract syntax (contexts 1, 3, 5).
  static AssocParmsObj* requestParameters(const std::vector<const char*>& abstracts,
                                          const char* syntax) {
    AssocParmsObj* p = qv::network::newAssociationParameters();
    std::strcpy(p->calledAETitle, "STORESCP");
    std::strcpy(p->callingAETitle, "QVTEST");
    std::strcpy(p->applicationContextName, "1.2.840.10008.3.1.1.1");
    std::strcpy(p->implementationClassUID, "2.25.70706450900318777471594929855319085362");
    std::strcpy(p->implementationVersionName, "QV3ADV64_1_0");
    p->maxPduLength = 16384;
    const int count = static_cast<int>(abstracts.size());
    EXPECT_TRUE(qv::network::allocatePresentationContexts(*p, count));
    for (int i = 0; i < count; ++i) {
      PresentationContextSlot& slot = p->presentationContexts[i];
      slot.presentationContextID = static_cast<uint8_t>(2 * i + 1);
      std::strcpy(slot.abstractSyntaxUID, abstracts[i]);
      slot.proposedSyntaxes =
          static_cast<TransferSyntaxEntry*>(QVI_Malloc(sizeof(TransferSyntaxEntry)));
      slot.proposedSyntaxCount = 1;
      std::strcpy(slot.proposedSyntaxes[0].uid, syntax);
    }
    return p;
  }

  // Proposes verification, CT and MR storage in the row's syntax (and
  // implicit VR little endian) and enters the accepted contexts.
  int open(int port, const char* syntaxUid) {
    static const char* const kAbstracts[] = {qv::test::pdu::kEchoUid, qv::test::pdu::kCtUid,
                                             "1.2.840.10008.5.1.4.1.1.4"};
    static const char* const kServices[] = {"STANDARD_ECHO", "STANDARD_CT", "STANDARD_MR"};
    AssocParmsObj* p = requestParameters({kAbstracts[0], kAbstracts[1], kAbstracts[2]}, syntaxUid);
    std::strcpy(p->calledHostName, "127.0.0.1");
    std::snprintf(p->calledPortText, sizeof p->calledPortText, "%d", port);
    AssocObj* association = nullptr;
    if (DUL_associate_request(16384, p, &association, 0, nullptr, nullptr) != 1) {
      qv::network::freeAssociationParameters(p);
      return -1;
    }
    std::vector<ContextRow> accepted;
    std::vector<int> syntaxes;
    for (int i = 0; i < 3; ++i) {
      const PresentationContextSlot& slot = p->presentationContexts[i];
      if (slot.result != 0) continue;
      int syntax = 0;
      if (QVI_ConvertSyntaxToEnum(const_cast<char*>(slot.acceptedSyntaxUID), &syntax) != 1)
        continue;
      accepted.push_back({slot.presentationContextID, kServices[i], kAbstracts[i]});
      syntaxes.push_back(syntax);
    }
    SesObj* session = nullptr;
    const int id = qv::network::newSession(QVI_FindAppObj(app_), association, p, 1, &session);
    if (id < 0) return -1;
    session->validContexts =
        static_cast<ContextObj**>(QVI_Malloc(sizeof(ContextObj*) * (accepted.size() + 1)));
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      auto* context = qv::core::poolNew<ContextObj>(qv::core::PoolId::ContextObj);
      context->contextID = accepted[i].id;
      context->serviceNumber = QVI_FindServiceByName(accepted[i].service)->number;
      context->serviceType = kServiceBase;
      std::strcpy(context->abstractSyntaxUID, accepted[i].abstractUid);
      context->transferSyntax = syntaxes[i];
      session->validContexts[session->validContextCount++] = context;
    }
    return id;
  }

  // A pydicom test file as a message for a C-STORE-RQ.
  int storeRequestFrom(const std::string& file, const char* service) {
    std::ifstream in(kPydicomFiles + file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    int id = -1;
    EXPECT_EQ(QV_Create_Empty_File(&id, file.c_str()), 1);
    struct Source {
      const std::vector<char>* bytes;
      bool given;
    } source{&bytes_, false};
    EXPECT_EQ(QV_Open_File(app_, id, &source,
                           [](char*, void* user, uint32_t* length, void** data, int, int* last) {
                             auto* s = static_cast<Source*>(user);
                             *length = s->given ? 0 : static_cast<uint32_t>(s->bytes->size());
                             *data = const_cast<char*>(s->bytes->data());
                             *last = 1;
                             s->given = true;
                             return 1;
                           }),
              1)
        << allLines();
    EXPECT_EQ(QV_File_To_Message(id), 1);
    EXPECT_EQ(QV_Set_Service_Command(id, service, 0x0001), 1);
    char uid[65] = "";
    EXPECT_EQ(QV_Get_Value_To_String(id, 0x00080018, sizeof uid, uid), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00001000, uid), 1);
    return id;
  }

  static std::string readStatus(int message) {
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
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int association = open(port, row.uid);
  ASSERT_GT(association, 0) << allLines();

  int echo = -1;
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

  std::vector<std::string> sent;
  for (const auto& [file, serviceName] : std::vector<std::pair<std::string, const char*>>{
           {"CT_small.dcm", "STANDARD_CT"}, {"MR_small.dcm", "STANDARD_MR"}}) {
    int store = storeRequestFrom(file, serviceName);
    ASSERT_EQ(QV_Send_Request_Message(association, store), 1) << file << allLines();
    char uid[65] = "";
    QV_Get_Value_To_String(store, 0x00080018, sizeof uid, uid);
    sent.push_back(file + " " + uid);
    QV_Free_Message(&store);
    ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1) << allLines();
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(readStatus(response), "0") << file;
    QV_Free_Message(&response);
  }
  EXPECT_EQ(QV_Close_Association(&association), 1);
  scp.stop();

  // storescp wrote each file under its SOP instance UID: every element of
  // the source's data set is there with the same value (the pixels compared
  // as pixels: big endian files hold other bytes; the trailing padding
  // element is not kept).
  std::string script =
      "import glob,pydicom,sys\n"
      "root=sys.argv[1]\n"
      "bad=0\n"
      "for pair in sys.argv[2:]:\n"
      "  name,uid=pair.split(' ')\n"
      "  a=pydicom.dcmread('" +
      std::string(kPydicomFiles) +
      "'+name)\n"
      "  b=pydicom.dcmread(glob.glob(root+'/*'+uid+'*')[0])\n"
      "  for e in a:\n"
      "    if e.tag.group<8 or e.tag==0xFFFCFFFC: continue\n"
      "    if e.tag==0x7FE00010:\n"
      "      if (a.pixel_array!=b.pixel_array).any(): print(name,'pixels differ'); bad+=1\n"
      "      continue\n"
      "    if e.tag not in b or b[e.tag].value!=e.value:\n"
      "      print(name,e.tag,'differs'); bad+=1\n"
      "print('ok' if bad==0 else 'bad')\n";
  std::vector<std::string> arguments{"-c", script, folder_.path()};
  arguments.insert(arguments.end(), sent.begin(), sent.end());
  const qv::test::ToolRun result = qv::test::runTool(folder_.path(), "/usr/bin/python3", arguments);
  EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Syntax, DimseInterop,
                         ::testing::Values(SyntaxRow{"Implicit", "+xi", "1.2.840.10008.1.2"},
                                           SyntaxRow{"Explicit", "+xe", "1.2.840.10008.1.2.1"},
                                           SyntaxRow{"BigEndian", "+xb", "1.2.840.10008.1.2.2"},
                                           SyntaxRow{"Deflated", "+xd", "1.2.840.10008.1.2.1.99"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
