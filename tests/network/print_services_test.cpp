// N-services against dcmtk's print SCP (dcmprscp), over the Basic Grayscale
// Print Management META context, one step per row: N-GET of the printer,
// N-CREATE of a film session, N-SET of it, N-DELETE of it.  Each is sent
// for the META service; the response must answer it with success.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "network/requester_fixture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::test::PeerProcess;

constexpr const char* kApplications =
    "[PRINTSCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = PRINT_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[PRINT_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = BASIC_GRAYSCALE_PRINT_MANAGEMENT\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n";
constexpr const char* kMeta = "BASIC_GRAYSCALE_PRINT_MANAGEMENT";
// The UID sent as the printer's requested instance in the N-GET row.
constexpr const char* kPrinterInstance = "1.2.840.10008.5.1.1.17";

// Builds the dcmprscp configuration: its database and spool folders sit under `folder` and must
// exist before the SCP starts, and `port` must be the one the test later waits on and connects to.
std::string printConfig(const std::string& folder, int port) {
  return "[[GENERAL]]\n[DATABASE]\nDirectory = " + folder + "/db\n[PRINT]\nDirectory = " + folder +
         "/spool\nDetailedLog = false\n[[COMMUNICATION]]\n[PRINTSCP]\nAetitle = PRINTSCP\n"
         "Description = test printer\nHostname = localhost\nPort = " +
         std::to_string(port) +
         "\nType = LOCALPRINTER\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\n"
         "MagnificationType = REPLICATE\nMaxDensity = 320\nMinDensity = 20\nMaxPDU = 16384\n"
         "MediumType = PAPER\nImplicitOnly = true\n";
}

// A request of a print service with its command and attributes.
int request(const char* service, uint16_t command,
            const std::vector<std::pair<uint32_t, std::string>>& values) {
  int id = -1;
  EXPECT_EQ(QV_Open_Empty_Message(&id), 1);
  EXPECT_EQ(QV_Set_Service_Command(id, service, command), 1);
  for (const auto& [tag, value] : values) {
    // Only data set attributes, whose group is not zero, are added before their value is set;
    // command elements of group 0 are set directly.
    if (tag >> 16 != 0) EXPECT_EQ(QV_Add_Standard_Attribute(id, tag), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, tag, value.c_str()), 1);
  }
  return id;
}

std::string text(int message, uint32_t tag) {
  // The buffer starts empty, so a value the call does not write reads back as an empty string.
  char value[128] = "";
  QV_Get_Value_To_String(message, tag, sizeof value, value);
  return value;
}

struct Step {
  const char* name;
  const char* service;
  uint16_t command;
  // The request's values; `film` is the film session made by the N-CREATE.
  std::function<std::vector<std::pair<uint32_t, std::string>>(const std::string& film)> values;
  uint32_t shownTag;  // a value of the response to check (0 none)
  const char* shown;
};

class PrintServices : public qv::test::RequesterFixture {
 protected:
  const char* applications() const override { return kApplications; }
};

TEST_F(PrintServices, EachStepAnswered) {
  // The rows run in order and share `film`: the N-CREATE row stores the new film session's UID,
  // and the N-SET and N-DELETE rows address that UID.
  const std::vector<Step> steps{
      {"GetPrinter", "PRINTER", 0x0110,
       [](const std::string&) {
         return std::vector<std::pair<uint32_t, std::string>>{{0x00001001, kPrinterInstance}};
       },
       0x21100010, "NORMAL"},
      {"CreateFilmSession", "BASIC_FILM_SESSION", 0x0140,
       [](const std::string&) {
         return std::vector<std::pair<uint32_t, std::string>>{{0x20000010, "1"},
                                                              {0x20000030, "PAPER"}};
       },
       0, ""},
      {"SetFilmSession", "BASIC_FILM_SESSION", 0x0120,
       [](const std::string& film) {
         return std::vector<std::pair<uint32_t, std::string>>{{0x00001001, film},
                                                              {0x20000010, "2"}};
       },
       0, ""},
      {"DeleteFilmSession", "BASIC_FILM_SESSION", 0x0150,
       [](const std::string& film) {
         return std::vector<std::pair<uint32_t, std::string>>{{0x00001001, film}};
       },
       0, ""},
  };
  // The SCP listens on this port, written into its configuration, and the association is opened to
  // the same number.
  const int port = qv::test::freeLoopbackPort();
  std::filesystem::create_directories(folder_.file("db"));
  std::filesystem::create_directories(folder_.file("spool"));
  const std::string config = folder_.write("print.cfg", printConfig(folder_.path(), port));
  PeerProcess scp;
  ASSERT_TRUE(scp.start({"dcmprscp", "-c", config, "-p", "PRINTSCP"}, folder_.file("scp.out")));
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int association = -1;
  // The called port goes in through a pointer, so it needs a variable of its own.
  int target = port;
  ASSERT_EQ(QV_Open_Association(app_, &association, "PRINTSCP", &target, nullptr, nullptr), 1)
      << allLogged() << scp.output();
  std::string film;
  for (const Step& step : steps) {
    // `film` is still empty for the first two rows; neither of their value functions reads it.
    int message = request(step.service, step.command, step.values(film));
    ASSERT_EQ(QV_Send_Request_Message_For_Service(association, message, kMeta), 1)
        << step.name << allLogged();
    QV_Free_Message(&message);
    int response = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(association, 10, &response, &service, &command), 1)
        << step.name << allLogged() << scp.output();
    // A DIMSE response's command field is the request's with bit 0x8000 set, for example 0x0140
    // answered by 0x8140.
    EXPECT_EQ(command, step.command | 0x8000) << step.name;
    EXPECT_STREQ(service, step.service) << step.name;
    // Status starts at a nonzero value, so a response with no status element fails the check
    // instead of passing.
    unsigned status = 0xFFFF;
    QV_Get_Value_To_UInt(response, 0x00000900, &status);
    EXPECT_EQ(status, 0u) << step.name << scp.output();
    if (step.shownTag != 0) EXPECT_EQ(text(response, step.shownTag), step.shown) << step.name;
    // The N-CREATE response carries the created session's UID in its affected instance element;
    // the later rows send it back as their requested instance.
    if (step.command == 0x0140) film = text(response, 0x00001000);
    QV_Free_Message(&response);
    // This check comes after the response is freed, so a failed assertion does not leak it, and it
    // stops the loop before N-SET and N-DELETE go out with an empty UID.
    if (step.command == 0x0140) ASSERT_FALSE(film.empty());
  }
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
  scp.stop();
}

}  // namespace
