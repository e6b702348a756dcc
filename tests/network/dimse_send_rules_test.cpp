// The command group rules of messages sent, with the shipped services: the
// UPS class rule, the identifier of a query whose keys are all empty, and a
// data set that holds no value.  Each row is sent to the scripted peer and
// the command set it received is read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/dimse_peer.h"
#include "network/shipped_library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::test::ScriptedPeer;
using namespace qv::test::dimse;
using namespace qv::test::steps;

constexpr const char* kWorklist = "1.2.840.10008.5.1.4.31";
constexpr const char* kUpsPull = "1.2.840.10008.5.1.4.34.6.3";
constexpr const char* kUpsPush = "1.2.840.10008.5.1.4.34.6.1";

struct RuleRow {
  const char* name;
  const char* service;
  uint16_t command;
  int expected;
  const char* affectedClass;   // in the command received ("" none)
  const char* requestedClass;  // in the command received ("" none)
  const char* dataSetType;     // in the command received
};

class DimseSendRules : public qv::test::ShippedLibrary,
                       public ::testing::WithParamInterface<RuleRow> {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    // The worklist and the two UPS services, proposed on contexts 1, 3, 5.
    useApplications(
        "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = RULES_LIST\n"
        "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
        "[RULES_LIST]\nSERVICES_SUPPORTED = 3\nSERVICE_1 = MODALITY_WORKLIST_FIND\n"
        "SYNTAX_LIST_1 = IMPLICIT_ONLY\nSERVICE_2 = UPS_PULL_SOP\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n"
        "SERVICE_3 = UPS_PUSH_SOP\nSYNTAX_LIST_3 = IMPLICIT_ONLY\n");
    ASSERT_EQ(QV_Register_Application(&app_, "DIMSE_RULES"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }
  qv::test::TempFolder folder_;
  int app_ = -1;
};

TEST_P(DimseSendRules, Row) {
  const RuleRow& row = GetParam();
  using namespace qv::test::pdu;
  const Bytes accept = associate(
      2,
      applicationContext() + contextAC(1, 0, {kImplicitLE}) + contextAC(3, 0, {kImplicitLE}) +
          contextAC(5, 0, {kImplicitLE}) +
          userInformation({maxLength(16384), implementationClass("1.2.3.4"), window(0, 0)}),
      "STORESCP", "QVTEST");
  ScriptedPeer peer(folder_);
  const int port =
      peer.listen(script({recvPdu(), sendBytes(accept), "[\"recv_pdus\", 0.3]", "[\"close\"]"}));
  int association = -1;
  ASSERT_EQ(QV_Open_Association(app_, &association, "STORESCP", &port, nullptr, nullptr), 1);
  int message = -1;
  // The message as an application builds it for the service and command
  // (the services file need not list the command for the service).
  ASSERT_EQ(QV_Open_Empty_Message(&message), 1);
  ASSERT_EQ(QV_Set_Service_Command(message, row.service, row.command), 1);
  if (row.command == 0x0020) {
    // Query keys, all empty (zero length: an attribute without any value
    // is never encoded).
    ASSERT_EQ(QV_Add_Standard_Attribute(message, 0x00100010), 1);
    ASSERT_EQ(QV_Add_Standard_Attribute(message, 0x00100020), 1);
    ASSERT_EQ(QV_Set_Value_To_NULL(message, 0x00100010), 1);
    ASSERT_EQ(QV_Set_Value_To_NULL(message, 0x00100020), 1);
  }
  if (row.command == 0x0130) {
    ASSERT_EQ(QV_Set_Value_From_String(message, 0x00001001, "1.2.3.4.5.6"), 1);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(message, 0x00001008, 1), 1);
  }
  EXPECT_EQ(QV_Send_Request_Message(association, message), row.expected);
  QV_Free_Message(&message);
  int closing = association;
  QV_Abort_Association(&closing);
  const Joined joined = joinPdvs(receivedPdata(peer.finish()));
  if (row.expected != 1) {
    EXPECT_TRUE(joined.command.empty());
    return;
  }
  int command = decodeImplicit(joined.command);
  ASSERT_GT(command, 0);
  EXPECT_EQ(valueText(command, 0x00000002, ""), row.affectedClass);
  EXPECT_EQ(valueText(command, 0x00000003, ""), row.requestedClass);
  EXPECT_EQ(valueText(command, 0x00000800, ""), row.dataSetType);
  EXPECT_EQ(joined.data.empty(), std::string(row.dataSetType) != "0");
  QV_Free_Message(&command);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, DimseSendRules,
    ::testing::Values(
        // A query whose keys are all empty still carries its identifier.
        RuleRow{"WorklistQueryWithEmptyKeys", "MODALITY_WORKLIST_FIND", 0x0020, 1, kWorklist, "",
                "0"},
        RuleRow{"UpsActionTravelsAsPush", "UPS_PULL_SOP", 0x0130, 1, "", kUpsPush, "257"},
        RuleRow{"UpsPullQueryKeepsItsClass", "UPS_PULL_SOP", 0x0020, 1, kUpsPull, "", "0"},
        RuleRow{"UpsPushQueryIsRefused", "UPS_PUSH_SOP", 0x0020, QV_SYSTEM_ERROR, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
