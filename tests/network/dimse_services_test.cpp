// DIMSE services with dcmtk's peers over associations the requester opens:
// worklist queries to wlmscpfs (pending responses, the final one, a cancel),
// C-GET and C-MOVE from dcmqrscp (the C-STORE sub-operations of a C-GET read
// and answered between its pending responses), and storescp made to abort
// or to stall.  Each suite starts its peers once, on free ports, and stops
// them by their ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "network/pydicom_equal.h"
#include "network/requester_fixture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace {

using qv::core::IntSetting;
using qv::test::PeerProcess;
using qv::test::TempFolder;
using Clock = std::chrono::steady_clock;

// Each peer is an application named by the AE title it answers to.
constexpr const char* kApplications =
    "[OFFIS]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = WORKLIST_LIST\n"
    "[QRSCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = RETRIEVE_LIST\n"
    "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = STORE_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[WORKLIST_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = MODALITY_WORKLIST_FIND\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "[RETRIEVE_LIST]\nSERVICES_SUPPORTED = 4\nSERVICE_1 = STUDY_ROOT_QR_GET\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\nSERVICE_2 = STUDY_ROOT_QR_MOVE\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n"
    "SERVICE_3 = STANDARD_CT\nSYNTAX_LIST_3 = IMPLICIT_ONLY\nROLE_3 = SCP\n"
    "SERVICE_4 = STUDY_ROOT_QR_FIND\nSYNTAX_LIST_4 = IMPLICIT_ONLY\n"
    "[STORE_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = "
    "IMPLICIT_ONLY\n";

class PeerServices : public qv::test::RequesterFixture {
 protected:
  const char* applications() const override { return kApplications; }

  int open(const char* title, int port) {
    int id = -1;
    EXPECT_EQ(QV_Open_Association(app_, &id, title, &port, nullptr, nullptr), 1) << allLogged();
    return id;
  }

  // A request of the service and command with the keys (an empty text
  // makes an empty key).
  static int request(const char* service, uint16_t command,
                     const std::vector<std::pair<uint32_t, std::string>>& keys) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), 1);
    EXPECT_EQ(QV_Set_Service_Command(id, service, command), 1);
    for (const auto& [tag, value] : keys) {
      if (tag >> 16 != 0) {
        EXPECT_EQ(QV_Add_Standard_Attribute(id, tag), 1);
      }
      EXPECT_EQ(value.empty() ? QV_Set_Value_To_NULL(id, tag)
                              : QV_Set_Value_From_String(id, tag, value.c_str()),
                1);
    }
    return id;
  }

  static unsigned statusOf(int message) {
    unsigned status = 0xFFFFFFFF;
    EXPECT_EQ(QV_Get_Value_To_UInt(message, 0x00000900, &status), 1);
    return status;
  }

  static std::string text(int message, uint32_t tag) {
    char value[128] = "";
    QV_Get_Value_To_String(message, tag, sizeof value, value);
    return value;
  }
};

// ---- wlmscpfs: dcmtk's example worklists, made with dump2dcm ----

class WorklistFind : public PeerServices {
 public:
  static void SetUpTestSuite() {
    peerFolder_ = std::make_unique<TempFolder>();
    const std::string database = peerFolder_->file("OFFIS");
    std::filesystem::create_directories(database);
    qv::test::writeFile(database + "/lockfile", "");
    for (int n = 1; n <= 10; ++n) {
      const std::string name = "wklist" + std::to_string(n);
      const qv::test::ToolRun made =
          qv::test::runTool(peerFolder_->path(), "dump2dcm",
                            {"/usr/share/doc/dcmtk/examples/wlistdb/OFFIS/" + name + ".dump",
                             database + "/" + name + ".wl"});
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    port_ = qv::test::freeLoopbackPort();
    sleepingPort_ = qv::test::freeLoopbackPort();
    worklists_ = std::make_unique<PeerProcess>();
    sleeping_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(worklists_->start({"wlmscpfs", "-dfp", peerFolder_->path(), std::to_string(port_)},
                                  peerFolder_->file("wlm.out")));
    ASSERT_TRUE(sleeping_->start({"wlmscpfs", "-dfp", peerFolder_->path(), "--sleep-during", "1",
                                  std::to_string(sleepingPort_)},
                                 peerFolder_->file("sleeping.out")));
    ASSERT_TRUE(qv::test::waitForPort(port_, 10));
    ASSERT_TRUE(qv::test::waitForPort(sleepingPort_, 10));
  }
  static void TearDownTestSuite() {
    worklists_.reset();
    sleeping_.reset();
    peerFolder_.reset();
  }

 protected:
  struct Answer {
    std::vector<std::string> names;  // of the pending responses, in order
    unsigned finalStatus = 0xFFFFFFFF;
  };

  // Sends the query (and, when asked, a C-CANCEL-RQ right after it) and
  // reads every response up to the final one.
  Answer query(int association, const std::vector<std::pair<uint32_t, std::string>>& keys,
               bool cancel) {
    Answer answer;
    int find = request("MODALITY_WORKLIST_FIND", 0x0020, keys);
    EXPECT_EQ(QV_Send_Request_Message(association, find), 1) << allLogged();
    QV_Free_Message(&find);
    if (cancel) {
      int stop = request("MODALITY_WORKLIST_FIND", 0x0FFF, {});
      EXPECT_EQ(QV_Send_Request_Message(association, stop), 1) << allLogged();
      QV_Free_Message(&stop);
    }
    for (int responses = 0; responses < 20; ++responses) {
      int response = -1;
      char* service = nullptr;
      uint16_t command = 0;
      const int read = QV_Read_Message(association, 10, &response, &service, &command);
      EXPECT_EQ(read, 1) << allLogged();
      if (read != 1) break;
      EXPECT_EQ(command, 0x8020);
      EXPECT_STREQ(service, "MODALITY_WORKLIST_FIND");
      const unsigned status = statusOf(response);
      if (status == 0xFF00 || status == 0xFF01) {
        answer.names.push_back(text(response, 0x00100010));
        QV_Free_Message(&response);
        continue;
      }
      answer.finalStatus = status;
      QV_Free_Message(&response);
      break;
    }
    return answer;
  }

  static std::unique_ptr<TempFolder> peerFolder_;
  static std::unique_ptr<PeerProcess> worklists_;
  static std::unique_ptr<PeerProcess> sleeping_;
  static int port_;
  static int sleepingPort_;
};
std::unique_ptr<TempFolder> WorklistFind::peerFolder_;
std::unique_ptr<PeerProcess> WorklistFind::worklists_;
std::unique_ptr<PeerProcess> WorklistFind::sleeping_;
int WorklistFind::port_ = -1;
int WorklistFind::sleepingPort_ = -1;

struct WorklistRow {
  const char* name;
  std::vector<std::pair<uint32_t, std::string>> keys;
  std::vector<std::string> names;  // of the items found, sorted
};
void PrintTo(const WorklistRow& row, std::ostream* os) {
  *os << row.name;
}
class WorklistQueries : public WorklistFind, public ::testing::WithParamInterface<WorklistRow> {};

// Pending responses carry the items, then the final response ends the
// request: the association serves the next query.
TEST_P(WorklistQueries, PendingsThenFinal) {
  const WorklistRow& row = GetParam();
  int association = open("OFFIS", port_);
  ASSERT_GT(association, 0);
  for (int round = 0; round < 2; ++round) {
    Answer answer = query(association, row.keys, false);
    std::sort(answer.names.begin(), answer.names.end());
    EXPECT_EQ(answer.names, row.names) << "round " << round;
    EXPECT_EQ(answer.finalStatus, 0u) << "round " << round;
  }
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Wlmscpfs, WorklistQueries, ::testing::Values(
  WorklistRow{"AllKeysEmpty", {{0x00100010, ""}, {0x00100020, ""}},
    {"BEETHOVEN^LUDWIG^VAN", "BEETHOVEN^LUDWIG^VAN", "HAYDN^FRANZ^JOSEPH", "HAYDN^FRANZ^JOSEPH",
     "HAYDN^FRANZ^JOSEPH", "MOZART^WOLFGANG^AMADEUS", "MOZART^WOLFGANG^AMADEUS",
     "VIVALDI^ANTONIO", "VIVALDI^ANTONIO", "VIVALDI^ANTONIO"}},
  WorklistRow{"OnePatient", {{0x00100010, "HAYDN^FRANZ^JOSEPH"}},
    {"HAYDN^FRANZ^JOSEPH", "HAYDN^FRANZ^JOSEPH", "HAYDN^FRANZ^JOSEPH"}},
  WorklistRow{"WildcardPatient", {{0x00100010, "MOZ*"}},
    {"MOZART^WOLFGANG^AMADEUS", "MOZART^WOLFGANG^AMADEUS"}},
  WorklistRow{"NoMatch", {{0x00100010, "NOBODY^AT^ALL"}}, {}}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A C-CANCEL-RQ while the peer is between its pending responses: the final
// response says the request was cancelled, before every item came, and
// the association serves the next query.
TEST_F(WorklistFind, CancelEndsWithFE00) {
  int association = open("OFFIS", sleepingPort_);
  ASSERT_GT(association, 0);
  const Answer cancelled = query(association, {{0x00100010, ""}}, true);
  EXPECT_EQ(cancelled.finalStatus, 0xFE00u);
  EXPECT_LT(cancelled.names.size(), 10u);
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
}

// ---- dcmqrscp: two CT images of one study, indexed by dcmqridx ----

class Retrieve : public PeerServices {
 public:
  static void SetUpTestSuite() {
    peerFolder_ = std::make_unique<TempFolder>();
    const std::string database = peerFolder_->file("db");
    std::filesystem::create_directories(database);
    std::filesystem::create_directories(peerFolder_->file("moved"));
    // CT_small and a copy with another instance UID: one study, two images.
    const qv::test::ToolRun made =
        qv::test::runTool(peerFolder_->path(), "/usr/bin/python3",
                          {"-c",
                           "import pydicom,sys\n"
                           "a=pydicom.dcmread(sys.argv[1]+'CT_small.dcm')\n"
                           "a.save_as(sys.argv[2]+'/ct1.dcm')\n"
                           "a.SOPInstanceUID=a.SOPInstanceUID+'.2'\n"
                           "a.file_meta.MediaStorageSOPInstanceUID=a.SOPInstanceUID\n"
                           "a.save_as(sys.argv[2]+'/ct2.dcm')\n"
                           "print(a.StudyInstanceUID)\n",
                           qv::test::kPydicomFiles, peerFolder_->path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    study_ = made.output.substr(0, made.output.find('\n'));
    const qv::test::ToolRun indexed =
        qv::test::runTool(peerFolder_->path(), "dcmqridx",
                          {database, peerFolder_->file("ct1.dcm"), peerFolder_->file("ct2.dcm")});
    ASSERT_EQ(indexed.exitCode, 0) << indexed.output;

    port_ = qv::test::freeLoopbackPort();
    const int destinationPort = qv::test::freeLoopbackPort();
    qv::test::writeFile(peerFolder_->file("qr.cfg"),
                        "NetworkTCPPort = " + std::to_string(port_) +
                            "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                            "HostTable BEGIN\nstore = (STORESCP, 127.0.0.1, " +
                            std::to_string(destinationPort) +
                            ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                            "AETable BEGIN\nQRSCP " +
                            database + " RW (20, 64mb) ANY\nAETable END\n");
    destination_ = std::make_unique<PeerProcess>();
    archive_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(destination_->start(
        {"storescp", "-od", peerFolder_->file("moved"), "-uf", std::to_string(destinationPort)},
        peerFolder_->file("storescp.out")));
    // Fork mode: dcmqrscp 3.6.7's single-process mode fails after one association.
    ASSERT_TRUE(archive_->start({"dcmqrscp", "-c", peerFolder_->file("qr.cfg")},
                                peerFolder_->file("dcmqrscp.out")));
    ASSERT_TRUE(qv::test::waitForPort(destinationPort, 10));
    ASSERT_TRUE(qv::test::waitForPort(port_, 10));
  }
  static void TearDownTestSuite() {
    archive_.reset();
    destination_.reset();
    peerFolder_.reset();
  }

 protected:
  // The images of the study as {source, stored file} pairs for
  // pydicomEqual: the stored file is `prefix` + instance UID + `suffix`.
  static std::vector<std::pair<std::string, std::string>> expectedFiles(const std::string& prefix,
                                                                        const std::string& suffix) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* name : {"ct1.dcm", "ct2.dcm"}) {
      const std::string source = peerFolder_->file(name);
      const qv::test::ToolRun uid =
          qv::test::runTool(peerFolder_->path(), "dcmdump", {"+P", "0008,0018", "-s", source});
      const std::size_t open = uid.output.find('['), close = uid.output.find(']');
      const std::string stored = prefix + uid.output.substr(open + 1, close - open - 1) + suffix;
      EXPECT_TRUE(std::filesystem::exists(stored)) << stored;
      pairs.emplace_back(source, stored);
    }
    return pairs;
  }

  static std::unique_ptr<TempFolder> peerFolder_;
  static std::unique_ptr<PeerProcess> archive_;
  static std::unique_ptr<PeerProcess> destination_;
  static int port_;
  static std::string study_;
};
std::unique_ptr<TempFolder> Retrieve::peerFolder_;
std::unique_ptr<PeerProcess> Retrieve::archive_;
std::unique_ptr<PeerProcess> Retrieve::destination_;
int Retrieve::port_ = -1;
std::string Retrieve::study_;

// The image writer's callback: the bytes into the stream of userInfo.
int toStream(char*, void* userInfo, uint32_t length, void* data, int, int) {
  static_cast<std::ofstream*>(userInfo)->write(static_cast<const char*>(data), length);
  return 1;
}

// C-GET: each C-STORE sub-operation is read and answered on the same
// association, between the pending C-GET responses; the final response
// counts two completed sub-operations; the stored images equal the sources.
TEST_F(Retrieve, GetReadsAndAnswersStoreSubOperations) {
  int association = open("QRSCP", port_);
  ASSERT_GT(association, 0);
  int get = request("STUDY_ROOT_QR_GET", 0x0010, {{0x00080052, "STUDY"}, {0x0020000D, study_}});
  ASSERT_EQ(QV_Send_Request_Message(association, get), 1) << allLogged();
  QV_Free_Message(&get);
  std::string events;  // S: a C-STORE-RQ, P: a pending C-GET-RSP, F: the final one
  unsigned completed = 0;
  for (int messages = 0; messages < 10 && events.find('F') == std::string::npos; ++messages) {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(association, 10, &message, &service, &command), 1) << allLogged();
    if (command == 0x0001) {
      EXPECT_STREQ(service, "STANDARD_CT");
      events += 'S';
      const std::string instance = text(message, 0x00080018);
      EXPECT_EQ(text(message, 0x00001000), instance);
      // The data set kept as a file named by its instance UID.
      const std::string path = peerFolder_->file("got-" + instance + ".dcm");
      EXPECT_EQ(QV_Message_To_File(message, path.c_str()), 1);
      EXPECT_EQ(QV_Set_Value_From_String(message, 0x00020010, "1.2.840.10008.1.2.1"), 1);
      std::ofstream out(path, std::ios::binary);
      EXPECT_EQ(QV_Write_File(message, 0, &out, toStream), 1) << allLogged();
      QV_Free_File(&message);
      int response = -1;
      ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
      EXPECT_EQ(QV_Send_Response_Message(association, 0, response), 1) << allLogged();
      QV_Free_Message(&response);
      continue;
    }
    EXPECT_EQ(command, 0x8010);
    EXPECT_STREQ(service, "STUDY_ROOT_QR_GET");
    const unsigned status = statusOf(message);
    events += status == 0xFF00 ? 'P' : 'F';
    if (status != 0xFF00) {
      EXPECT_EQ(status, 0u);
      QV_Get_Value_To_UInt(message, 0x00001021, &completed);
    }
    QV_Free_Message(&message);
  }
  EXPECT_TRUE(std::regex_match(events, std::regex("SP+SP*F"))) << events;
  EXPECT_EQ(completed, 2u);
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
  std::string report;
  EXPECT_TRUE(qv::test::pydicomEqual(peerFolder_->path(),
                                     expectedFiles(peerFolder_->file("got-"), ".dcm"), &report))
      << report;
}

// C-FIND of the study root against dcmqrscp, one query per row: the pending
// responses carry the matches (their keys as dcmqrscp's index holds them),
// then a final success.
TEST_F(Retrieve, FindAnswersEachQuery) {
  struct Row {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> keys;
    uint32_t returnedKey;
    std::vector<std::string> matches;  // values of returnedKey, in order
  };
  const std::string series = [] {
    const qv::test::ToolRun uid = qv::test::runTool(
        peerFolder_->path(), "dcmdump", {"+P", "0020,000e", "-s", peerFolder_->file("ct1.dcm")});
    const std::size_t open = uid.output.find('['), close = uid.output.find(']');
    return uid.output.substr(open + 1, close - open - 1);
  }();
  const std::vector<Row> rows{
      {"Study", {{0x00080052, "STUDY"}, {0x0020000D, study_}}, 0x0020000D, {study_}},
      {"SeriesOfTheStudy",
       {{0x00080052, "SERIES"}, {0x0020000D, study_}, {0x0020000E, ""}},
       0x0020000E,
       {series}},
      {"ImagesOfTheSeries",
       {{0x00080052, "IMAGE"}, {0x0020000D, study_}, {0x0020000E, series}, {0x00200013, ""}},
       0x00200013,
       {"1", "1"}},
      {"NoSuchStudy", {{0x00080052, "STUDY"}, {0x0020000D, "1.2.3.4.5.999"}}, 0x0020000D, {}},
  };
  int association = open("QRSCP", port_);
  ASSERT_GT(association, 0);
  for (const Row& row : rows) {
    int find = request("STUDY_ROOT_QR_FIND", 0x0020, row.keys);
    ASSERT_EQ(QV_Send_Request_Message(association, find), 1) << row.name << allLogged();
    QV_Free_Message(&find);
    std::vector<std::string> matches;
    unsigned finalStatus = 0xFFFFFFFF;
    for (int messages = 0; messages < 10; ++messages) {
      int message = -1;
      char* service = nullptr;
      uint16_t command = 0;
      ASSERT_EQ(QV_Read_Message(association, 10, &message, &service, &command), 1) << allLogged();
      EXPECT_EQ(command, 0x8020);
      const unsigned status = statusOf(message);
      if (status == 0xFF00 || status == 0xFF01) {
        matches.push_back(text(message, row.returnedKey));
        QV_Free_Message(&message);
        continue;
      }
      finalStatus = status;
      QV_Free_Message(&message);
      break;
    }
    EXPECT_EQ(finalStatus, 0u) << row.name;
    std::sort(matches.begin(), matches.end());
    EXPECT_EQ(matches, row.matches) << row.name;
  }
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
}

// C-MOVE to a storescp: only C-MOVE responses come back here; storescp
// holds both images, equal to the sources.
TEST_F(Retrieve, MoveToStorescp) {
  int association = open("QRSCP", port_);
  ASSERT_GT(association, 0);
  int move = request("STUDY_ROOT_QR_MOVE", 0x0021,
                     {{0x00000600, "STORESCP"}, {0x00080052, "STUDY"}, {0x0020000D, study_}});
  ASSERT_EQ(QV_Send_Request_Message(association, move), 1) << allLogged();
  QV_Free_Message(&move);
  unsigned finalStatus = 0xFFFFFFFF, completed = 0;
  int pendings = 0;
  for (int messages = 0; messages < 10; ++messages) {
    int message = -1;
    char* service = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Read_Message(association, 10, &message, &service, &command), 1) << allLogged();
    EXPECT_EQ(command, 0x8021);
    const unsigned status = statusOf(message);
    if (status == 0xFF00) {
      ++pendings;
    } else {
      finalStatus = status;
      QV_Get_Value_To_UInt(message, 0x00001021, &completed);
    }
    QV_Free_Message(&message);
    if (status != 0xFF00) break;
  }
  EXPECT_EQ(finalStatus, 0u);
  EXPECT_EQ(completed, 2u);
  EXPECT_GE(pendings, 1);
  EXPECT_EQ(QV_Close_Association(&association), 1) << allLogged();
  std::string report;
  EXPECT_TRUE(qv::test::pydicomEqual(peerFolder_->path(),
                                     expectedFiles(peerFolder_->file("moved/CT."), ""), &report))
      << report;
}

// ---- storescp told to abort or to stall ----

struct StallRow {
  const char* name;
  std::vector<std::string> options;
  uint32_t pixelBytes;  // of the stored image
  int writeTimeout;
  // What the store (sent at storeStarted) and the reads after it give; `store`
  // is the request, to send again.
  std::function<void(int& association, int sent, int store)> check;
};
void PrintTo(const StallRow& row, std::ostream* os) {
  *os << row.name;
}

Clock::time_point storeStarted;

class StorescpStalls : public PeerServices, public ::testing::WithParamInterface<StallRow> {};

int readOnce(int association, int timeout, uint16_t* command) {
  int message = -1;
  char* service = nullptr;
  const int status = QV_Read_Message(association, timeout, &message, &service, command);
  if (status == 1) QV_Free_Message(&message);
  return status;
}

TEST_P(StorescpStalls, StoreThenRead) {
  const StallRow& row = GetParam();
  qv::core::activeConfig()->A3[static_cast<int>(IntSetting::WRITE_TIMEOUT)] = row.writeTimeout;
  std::vector<std::string> argv{"storescp", "-od", folder_.path()};
  argv.insert(argv.end(), row.options.begin(), row.options.end());
  const int port = qv::test::freeLoopbackPort();
  argv.push_back(std::to_string(port));
  PeerProcess scp;
  ASSERT_TRUE(scp.start(argv, folder_.file("scp.out")));
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int association = open("STORESCP", port);
  ASSERT_GT(association, 0);
  int store = request("STANDARD_CT", 0x0001,
                      {{0x00080016, "1.2.840.10008.5.1.4.1.1.2"},
                       {0x00080018, "1.2.826.0.1.3680043.2.1125.26.1"},
                       {0x00001000, "1.2.826.0.1.3680043.2.1125.26.1"},
                       {0x00100010, "STALL^TEST"}});
  std::vector<char> pixels(row.pixelBytes, '\x5A');
  ASSERT_EQ(QV_Add_Standard_Attribute(store, 0x7FE00010), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(store, 0x7FE00010, pixels.data(),
                                     static_cast<uint32_t>(pixels.size())),
            1);
  storeStarted = Clock::now();
  const int sent = QV_Send_Request_Message(association, store);
  row.check(association, sent, store);
  QV_Free_Message(&store);
  if (association != -1) QV_Abort_Association(&association);
  scp.stop();
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Storescp, StorescpStalls, ::testing::Values(
  // storescp aborts once the request is in, before it answers.
  StallRow{"AbortAfter", {"--abort-after"}, 1024, 15,
    [](int& association, int sent, int) {
      EXPECT_EQ(sent, 1);
      uint16_t command = 0;
      EXPECT_EQ(readOnce(association, 10, &command), QV_ASSOCIATION_ABORTED);
      association = -1;
    }},
  // storescp answers, then sleeps two seconds before it reads on: the
  // response to a second store comes late.  A one-second read times out
  // and keeps the association; the next read has the response.
  StallRow{"SleepAfter", {"--sleep-after", "2"}, 1024, 15,
    [](int& association, int sent, int store) {
      EXPECT_EQ(sent, 1);
      uint16_t command = 0;
      EXPECT_EQ(readOnce(association, 10, &command), 1);
      EXPECT_EQ(command, 0x8001);
      QV_Set_Value_To_Empty(store, 0x00000110);
      EXPECT_EQ(QV_Send_Request_Message(association, store), 1);
      EXPECT_EQ(readOnce(association, 1, &command), QV_TIMEOUT);
      EXPECT_EQ(readOnce(association, 10, &command), 1);
      EXPECT_EQ(command, 0x8001);
    }},
  // storescp sleeps in the middle of a 64 MB store: the write times out
  // after two seconds and the association is aborted.
  StallRow{"SleepDuring", {"--sleep-during", "5"}, 64u << 20, 2,
    [](int& association, int sent, int) {
      EXPECT_EQ(sent, QV_ASSOCIATION_ABORTED);
      EXPECT_LT(secondsSince(storeStarted), 4.0);
      association = -1;
    }}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
