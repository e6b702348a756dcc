// The association requester against dcmtk's storescp (TCP_NODELAY=1, a free
// port, stopped by its pid): the contexts storescp accepted are the
// library's valid contexts, its implementation and maximum PDU are shown,
// the user identity and TLS reach it; and the failures of an open, with and
// without a peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "network/requester_fixture.h"
#include "network/storescp_open_modes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tls/openssl_adapter.h"

namespace {

using qv::core::IntSetting;
using qv::test::PeerProcess;
using Clock = std::chrono::steady_clock;

// No PORT_NUMBER in the peer's section: the caller's port is used.
constexpr const char* kApplications =
    "[SCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SCP_LIST\n"
    "[NO_PORT]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SCP_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[EXPLICIT_FIRST]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN\n"
    "[BIG_FIRST]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = EXPLICIT_BIG_ENDIAN\n"
    "SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN\n"
    "[SCP_LIST]\nSERVICES_SUPPORTED = 3\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = EXPLICIT_FIRST\n"
    "SERVICE_3 = STANDARD_MR\nSYNTAX_LIST_3 = BIG_FIRST\n"
    "[TOO_MANY]\nSYNTAXES_SUPPORTED = 27\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "SYNTAX_2 = EXPLICIT_LITTLE_ENDIAN\nSYNTAX_3 = EXPLICIT_BIG_ENDIAN\n"
    "SYNTAX_4 = DEFLATED_EXPLICIT_LITTLE_ENDIAN\nSYNTAX_5 = RLE\nSYNTAX_6 = JPEG_BASELINE\n"
    "SYNTAX_7 = JPEG_EXTENDED_2_4\nSYNTAX_8 = JPEG_EXTENDED_3_5\nSYNTAX_9 = "
    "JPEG_SPEC_NON_HIER_6_8\n"
    "SYNTAX_10 = JPEG_SPEC_NON_HIER_7_9\nSYNTAX_11 = JPEG_FULL_PROG_NON_HIER_10_12\n"
    "SYNTAX_12 = JPEG_FULL_PROG_NON_HIER_11_13\nSYNTAX_13 = JPEG_LOSSLESS_NON_HIER_14\n"
    "SYNTAX_14 = JPEG_LOSSLESS_NON_HIER_15\nSYNTAX_15 = JPEG_EXTENDED_HIER_16_18\n"
    "SYNTAX_16 = JPEG_EXTENDED_HIER_17_19\nSYNTAX_17 = JPEG_SPEC_HIER_20_22\n"
    "SYNTAX_18 = JPEG_SPEC_HIER_21_23\nSYNTAX_19 = JPEG_FULL_PROG_HIER_24_26\n"
    "SYNTAX_20 = JPEG_FULL_PROG_HIER_25_27\nSYNTAX_21 = JPEG_LOSSLESS_HIER_28\n"
    "SYNTAX_22 = JPEG_LOSSLESS_HIER_29\nSYNTAX_23 = JPEG_LOSSLESS_HIER_14\n"
    "SYNTAX_24 = JPEG_2000_LOSSLESS_ONLY\nSYNTAX_25 = JPEG_2000\nSYNTAX_26 = JPEG_LS_LOSSLESS\n"
    "SYNTAX_27 = JPEG_LS_LOSSY\n"
    "[TOO_MANY_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = TOO_MANY\n";

class RequesterBase : public qv::test::RequesterFixture {
 protected:
  const char* applications() const override { return kApplications; }
};

// {context ID, accepted syntax UID} of each accepted context.
using Accepted = std::map<int, std::string>;

// Reads storescp's dump after "Association Acknowledged". A "Context ID: n (Accepted)" line opens
// a context, and the next "Accepted Transfer Syntax: =Name" line records it. Any other "Context
// ID:" line clears the open context, so a rejected context's syntax is not taken. For example,
// context 3 followed by "=LittleEndianExplicit" gives {3: "1.2.840.10008.1.2.1"}.
Accepted acceptedBy(const std::string& storescpOutput) {
  static const std::map<std::string, std::string> kUids{
      {"LittleEndianImplicit", "1.2.840.10008.1.2"},
      {"LittleEndianExplicit", "1.2.840.10008.1.2.1"},
      {"BigEndianExplicit", "1.2.840.10008.1.2.2"}};
  Accepted out;
  const std::size_t acknowledged = storescpOutput.find("Association Acknowledged");
  // Without an acknowledgement the map is empty, and it then equals the library's result only if
  // nothing was accepted.
  if (acknowledged == std::string::npos) return out;
  std::istringstream in(storescpOutput.substr(acknowledged));
  const std::regex context(R"(Context ID:\s+(\d+) \(Accepted\))");
  const std::regex syntax(R"(Accepted Transfer Syntax: =(\w+))");
  int current = -1;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, context)) {
      current = std::stoi(m[1]);
    } else if (current > 0 && std::regex_search(line, m, syntax)) {
      // Names missing from kUids are kept as text. They then match no UID from the library, and
      // the comparison fails with the name visible.
      out[current] = kUids.count(m[1]) ? kUids.at(m[1]) : std::string(m[1]);
      current = -1;
    } else if (line.find("Context ID:") != std::string::npos) {
      current = -1;
    }
  }
  return out;
}

// The same through the acceptable-service queries, which end with
// QV_END_OF_LIST, also when asked again.
Accepted acceptedByUs(int associationId) {
  Accepted out;
  ServiceInfo info{};
  StatusCode status = QV_Get_First_Acceptable_Service(associationId, &info);
  for (; status == 1; status = QV_Get_Next_Acceptable_Service(associationId, &info)) {
    // 65 bytes holds a 64-character UID and its terminator.
    char uid[65] = {};
    EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(info.Syntax, uid, sizeof uid), 1);
    out[info.PresentationContextID] = uid;
    EXPECT_EQ(info.Role, 0);  // no role selection: the requester is the SCU
  }
  EXPECT_EQ(status, QV_END_OF_LIST);
  // Asking again after the end must still give QV_END_OF_LIST instead of restarting or failing
  // differently.
  EXPECT_EQ(QV_Get_Next_Acceptable_Service(associationId, &info), QV_END_OF_LIST);
  return out;
}

using qv::test::Open;

struct StorescpCase {
  const char* name;
  // The options are inserted after any TLS arguments and before the port, which is always the last
  // argument.
  std::vector<std::string> options;  // before the port
  Open open;
  std::function<void(int id, const std::string& storescpOutput)> check;
};
void PrintTo(const StorescpCase& c, std::ostream* os) {
  *os << c.name;
}

class RequesterStorescp : public RequesterBase,
                          public ::testing::WithParamInterface<StorescpCase> {};

TEST_P(RequesterStorescp, OpenShowAndClose) {
  const StorescpCase& c = GetParam();
  qv::test::tls::KeySet keys;
  qv::test::tls::Endpoint client;
  // -d makes storescp print the association dumps that acceptedBy and the checks read, and -od
  // points its output into the temp folder.
  std::vector<std::string> argv{"storescp", "-d", "-od", folder_.path()};
  if (c.open == Open::Tls) {
    ASSERT_TRUE(qv::test::prepareTls(folder_.path(), keys, client, argv));
  }
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  const int port = qv::test::freeLoopbackPort();
  argv.push_back(std::to_string(port));
  PeerProcess scp;
  // Starts storescp with TCP_NODELAY=1 in its environment. The open is only tried once waitForPort
  // has seen the port accept connections.
  ASSERT_TRUE(scp.start(argv, folder_.file("scp.out"), {"TCP_NODELAY=1"}));
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int id = -1;
  SecureSocketFunctions functions = qv::test::tls::functions();
  const StatusCode status = qv::test::openAs(c.open, app_, &id, &port, functions, client);
  ASSERT_EQ(status, 1) << allLogged() << scp.output();
  // The whole acknowledgement dump, not just its first accepted context.
  ASSERT_TRUE(scp.waitForOutput("END A-ASSOCIATE-AC", 5)) << scp.output();
  // The contexts the library treats as valid must match, ID by ID and syntax by syntax, the ones
  // storescp reports accepting.
  EXPECT_EQ(acceptedByUs(id), acceptedBy(scp.output())) << scp.output();
  if (c.check) c.check(id, scp.output());
  if (c.open == Open::Tls) {
    // Over TLS the client endpoint's establish hook must have run exactly once for the one
    // association.
    EXPECT_EQ(client.establishCalls, 1);
  }
  EXPECT_EQ(QV_Close_Association(&id), 1) << allLogged();
  EXPECT_EQ(id, -1);
  // storescp is stopped only after the close, so the release reaches a live peer.
  scp.stop();
  qv::test::tls::freeEndpoint(client);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Storescp, RequesterStorescp, ::testing::Values(
  StorescpCase{"VerificationAndTwoStorageServices", {}, Open::Plain,
    [](int id, const std::string& out) {
      // All three services in SCP_LIST are accepted, so the comparison above covers three entries.
      EXPECT_EQ(acceptedBy(out).size(), 3u);
      AssociationInfo info{};
      ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
      EXPECT_EQ(info.ProposedContexts, 3);
      EXPECT_EQ(info.AcceptedContexts, 3);
      EXPECT_STREQ(info.RemoteApplicationTitle, "SCP");
      EXPECT_STREQ(info.LocalApplicationTitle, "REQUESTER");
      EXPECT_STREQ(info.RemoteIPAddress, "127.0.0.1");
    }},
  StorescpCase{"ImplementationAndMaximumPdu", {"-pdu", "4096"}, Open::Plain,
    [](int id, const std::string&) {
      AssociationInfo info{};
      ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
      // Passing -pdu 4096 to storescp shows up as the remote maximum PDU the library reports.
      EXPECT_EQ(info.RemoteMaxPDU, 4096u);
      EXPECT_STREQ(info.RemoteImplementationClassUID, "1.2.276.0.7230010.3.0.3.6.7");
      EXPECT_STREQ(info.RemoteImplementationVersion, "OFFIS_DCMTK_367");
    }},
  StorescpCase{"UsernameAndPasscode", {}, Open::Identity,
    [](int id, const std::string& out) {
      // The identity open sends "alice" with "secret", and storescp's dump must show both.
      EXPECT_NE(out.find("Username: [alice]"), std::string::npos) << out;
      EXPECT_NE(out.find("Password: [secret]"), std::string::npos) << out;
      AssociationInfo info{};
      ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
      EXPECT_EQ(info.UserIdentityType, 2);
    }},
  StorescpCase{"OverTls", {}, Open::Tls, nullptr}
));
// clang-format on

struct FailureCase {
  const char* name;
  // An empty list starts no storescp, so the free port has no listener.
  std::vector<std::string> storescp;  // options; none: nothing listens on the port
  std::function<StatusCode(int app, int* id, int port, RejectCodes* codes)> open;
  StatusCode status;
  RejectCodes codes;
  std::vector<std::string> lines;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RequesterFailures : public RequesterBase,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RequesterFailures, StatusAndLines) {
  const FailureCase& c = GetParam();
  const int port = qv::test::freeLoopbackPort();
  PeerProcess scp;
  if (!c.storescp.empty()) {
    std::vector<std::string> argv{"storescp", "-od", folder_.path()};
    argv.insert(argv.end(), c.storescp.begin(), c.storescp.end());
    argv.push_back(std::to_string(port));
    ASSERT_TRUE(scp.start(argv, folder_.file("scp.out"), {"TCP_NODELAY=1"}));
    ASSERT_TRUE(qv::test::waitForPort(port, 10));
  }
  // Both the ID and the codes start at values no open produces, so every row proves they were
  // reset.
  int id = 777;
  RejectCodes codes{9, 9, 9};
  const auto start = Clock::now();
  EXPECT_EQ(c.open(app_, &id, port, &codes), c.status) << allLogged();
  // Every failure must return within one second, so none of them may wait out a network timer.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(codes.result, c.codes.result);
  EXPECT_EQ(codes.source, c.codes.source);
  EXPECT_EQ(codes.reason, c.codes.reason);
  for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << allLogged();
  scp.stop();
}

// Passes a null host and service list, so the [SCP] section supplies HOST_NAME and SERVICE_LIST.
StatusCode openScp(int app, int* id, int port, RejectCodes* codes) {
  return QV_Open_Association_With_Reject_Info(app, id, "SCP", &port, nullptr, nullptr, codes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requester, RequesterFailures, ::testing::Values(
  FailureCase{"Refused", {"--refuse"}, openScp, QV_ASSOCIATION_REJECTED, {1, 1, 1},
    {"Association Rejected", "  Codes: Result 0x01 Source 0x01 Reason 0x01",
     "  Result code   1: "}},
  FailureCase{"ClosedPort", {}, openScp, QV_CONNECTION_REFUSED, {0, 0, 0}, {}},
  FailureCase{"IPv4LiteralUnderIPv6", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      EXPECT_EQ(QVI_SetStringParameter(qv::core::activeConfig(),
                                       static_cast<int>(qv::core::StringSetting::IP_TYPE),
                                       "IPV6"), 1);
      return openScp(app, id, port, codes);
    }, QV_UNKNOWN_HOST_NAME, {0, 0, 0}, {}},
  FailureCase{"TwentySevenSyntaxes", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      // TOO_MANY names 27 syntaxes for one service, which the library refuses before connecting.
      return QV_Open_Association_With_Reject_Info(app, id, "SCP", &port, nullptr,
                                                  "TOO_MANY_LIST", codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0},
    {"Max number of transfer syntaxes for a service exceeded"}},
  FailureCase{"NoPortAnywhereUses104", {},
    [](int app, int* id, int, RejectCodes* codes) {
      // With no port given and none in [NO_PORT], the library logs a fallback to 104. Nothing
      // listens there in this test, so the connection is refused.
      return QV_Open_Association_With_Reject_Info(app, id, "NO_PORT", nullptr, nullptr, nullptr,
                                                  codes);
    }, QV_CONNECTION_REFUSED, {0, 0, 0},
    {"  Unable to retrieve PORT_NUMBER for NO_PORT, using 104"}},
  FailureCase{"UnknownTitle", {},
    [](int app, int* id, int, RejectCodes* codes) {
      return QV_Open_Association_With_Reject_Info(app, id, "NOWHERE", nullptr, nullptr, nullptr,
                                                  codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0},
    {"Application title \"NOWHERE\" is not configured"}},
  FailureCase{"UnknownServiceList", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      return QV_Open_Association_With_Reject_Info(app, id, "SCP", &port, nullptr, "NO_LIST",
                                                  codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0}, {"Service List \"NO_LIST\" is not configured"}},
  FailureCase{"PasscodeWithoutPassword", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      // Type 2 with no secondary field is refused before any connection, as the logged line
      // requires.
      return QV_Open_Association_With_Identity_With_Reject_Info(
          app, id, "SCP", &port, nullptr, nullptr, nullptr, nullptr, 2, 0, "alice", 5, nullptr, 0,
          codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0},
    {"Secondary field must be supplied when Username and Passcode User-Identity-Type is "
     "specified."}},
  FailureCase{"UsernameWithPassword", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      // Type 1 with a secondary field of "x" is refused for the opposite reason.
      return QV_Open_Association_With_Identity_With_Reject_Info(
          app, id, "SCP", &port, nullptr, nullptr, nullptr, nullptr, 1, 0, "alice", 5, "x", 1,
          codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0},
    {"Secondary field should not be supplied when Username User-Identity-Type is specified."}},
  FailureCase{"UnknownIdentityType", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      return QV_Open_Association_With_Identity_With_Reject_Info(
          app, id, "SCP", &port, nullptr, nullptr, nullptr, nullptr, 9, 0, "alice", 5, nullptr, 0,
          codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0}, {"Unknown User Identity type: 9"}},
  FailureCase{"IdentityFieldsPastSixteenBits", {},
    [](int app, int* id, int port, RejectCodes* codes) {
      // The username fits in 16 bits, but with the 6-byte passcode the fields reach 65530 + 6 =
      // 65536, more than 65535.
      static const std::string big(65530, 'a');
      return QV_Open_Association_With_Identity_With_Reject_Info(
          app, id, "SCP", &port, nullptr, nullptr, nullptr, nullptr, 2, 0, big.c_str(),
          static_cast<uint16_t>(big.size()), "secret", 6, codes);
    }, QV_CONFIG_INFO_MISSING, {0, 0, 0}, {"too long to send"}}
));
// clang-format on

TEST_F(RequesterBase, ArgumentsCheckedBeforeAnything) {
  // id starts at 5 and ends at -1, so even a call that fails its argument checks clears the
  // caller's ID.
  int id = 5;
  // 70000 is above 65535, the largest TCP port.
  const int bad = 70000;
  const int port = 104;
  // A 40-character host name is rejected as too long, and "SEVENTEEN_LETTERS" has 17 characters,
  // one more than 16.
  const std::string host40(40, 'h');
  // A zeroed function table is accepted as a pointer but gives QV_NULL_VALUE, whereas a null table
  // gives QV_NULL_POINTER_PARAMETER.
  SecureSocketFunctions partial{};
  struct Row {
    StatusCode got, expected;
  };
  // The braced initializer runs each call in order before any result is checked.
  const Row rows[] = {
      {QV_Open_Association(app_, nullptr, "SCP", nullptr, nullptr, nullptr),
       QV_NULL_POINTER_PARAMETER},
      {QV_Open_Association(app_, &id, nullptr, nullptr, nullptr, nullptr),
       QV_NULL_POINTER_PARAMETER},
      {QV_Open_Association(app_ + 1000, &id, "SCP", nullptr, nullptr, nullptr),
       QV_INVALID_APPLICATION_ID},
      {QV_Open_Association(app_, &id, "SCP", &bad, nullptr, nullptr), QV_INVALID_PORT_NUMBER},
      {QV_Open_Association(app_, &id, "SCP", &port, nullptr, ""), QV_INVALID_SERVICE_LIST_NAME},
      {QV_Open_Association(app_, &id, "SCP", &port, "", nullptr), QV_INVALID_HOST_NAME},
      {QV_Open_Association(app_, &id, "SCP", &port, host40.c_str(), nullptr), QV_INVALID_HOST_NAME},
      {QV_Open_Association(app_, &id, "", &port, nullptr, nullptr), QV_INVALID_APPLICATION_TITLE},
      {QV_Open_Association(app_, &id, "SEVENTEEN_LETTERS", &port, nullptr, nullptr),
       QV_INVALID_APPLICATION_TITLE},
      {QV_Open_Secure_Association(app_, &id, "SCP", &port, nullptr, nullptr, nullptr, nullptr),
       QV_NULL_POINTER_PARAMETER},
      {QV_Open_Secure_Association(app_, &id, "SCP", &port, nullptr, nullptr, &partial, nullptr),
       QV_NULL_VALUE},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].got, rows[i].expected) << "row " << i;
  }
  EXPECT_EQ(id, -1);
}

}  // namespace
