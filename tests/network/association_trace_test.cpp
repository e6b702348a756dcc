// The T3 trace of association parameters: golden request and response
// traces of hand-made records (clock and thread pinned), nothing while T3 is
// Off, and the A-ASSOCIATE-RQs that dcmtk's storescu and getscu sent,
// parsed by our PDU reader and traced with the contexts, roles and identity
// lengths that the tools' own debug logs show.  Run with QV_UPDATE_GOLDEN=1
// to rewrite the golden files, then review the diff.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/log_fixture.h"
#include "core/memory.h"
#include "network/association_parameters.h"
#include "network/association_trace.h"
#include "network/pdu_formats.h"
#include "network_fixture.h"

namespace {

using qv::core::LogClass;

// QV_TEST_SOURCE_DIR is a compile definition; the helper script sits under this directory, and the
// golden files and peer recordings under its data folder.
const std::string kSourceDir = std::string(QV_TEST_SOURCE_DIR) + "/network";
const std::string kDataDir = kSourceDir + "/data";

// Whole log lines as the simple callback gets them, and their messages as
// the enhanced callback gets them.
struct Lines {
  // Both callbacks lock this before appending, so the two vectors can be filled from whichever
  // thread logs.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};
// A function-local static, because the registered callbacks are plain function pointers with no
// user argument through which to reach a Lines object.
Lines& collected() {
  static Lines lines;
  return lines;
}
// Keeps the whole line for the golden comparison; the integer argument is ignored.
void collect(int, const char* line) {
  std::lock_guard<std::mutex> guard(collected().mutex);
  collected().lines.emplace_back(line);
}
// Keeps only the record's message field, which traceFacts parses by its leading spaces and keys.
void collectMessage(const EnhancedLogRecord* record) {
  std::lock_guard<std::mutex> guard(collected().mutex);
  collected().messages.emplace_back(record->message);
}

using qv::test::readFile;

// Gives unique_ptr the library's own free, so a test that stops at a fatal ASSERT still releases
// its parameters.
struct ParametersDeleter {
  void operator()(AssocParmsObj* parameters) const {
    qv::network::freeAssociationParameters(parameters);
  }
};
using Parameters = std::unique_ptr<AssocParmsObj, ParametersDeleter>;

Parameters newParameters() {
  return Parameters(qv::network::newAssociationParameters());
}

// Copies the characters without a terminating NUL, so callers set the matching length field
// themselves, e.g. 11 for "golden-user".
uint8_t* ownedBytes(const std::string& text) {
  uint8_t* bytes = nullptr;
  EXPECT_TRUE(qv::network::copyOwnedBytes(bytes, reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<uint32_t>(text.size())));
  return bytes;
}

// Allocates with QVI_Malloc and truncates each UID to the entry's field with snprintf; each slot
// in this file gets its list from one call only.
void setSyntaxes(PresentationContextSlot& slot, const std::vector<std::string>& uids) {
  slot.proposedSyntaxes =
      static_cast<TransferSyntaxEntry*>(QVI_Malloc(sizeof(TransferSyntaxEntry) * uids.size()));
  slot.proposedSyntaxCount = static_cast<int>(uids.size());
  for (std::size_t i = 0; i < uids.size(); ++i) {
    std::snprintf(slot.proposedSyntaxes[i].uid, sizeof slot.proposedSyntaxes[i].uid, "%s",
                  uids[i].c_str());
  }
}

class AssociationTrace : public qv::test::ShippedLibrary {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    // Routes the T3 class to memory, so DumpAssociationParameters reaches the two callbacks below.
    qv::core::activeConfig()->A4[static_cast<int>(LogClass::T3_MESSAGE)] = QV_LOG_TO_MEMORY;
    // A pinned clock and thread id keep the timestamp and thread parts of each line the same on
    // every run, which the byte-for-byte golden comparison needs.
    qv::core::setLogClockForTests(qv::test::pinnedClock);
    qv::core::setLogThreadIdForTests(qv::test::pinnedThread);
    QV_Register_MemoryLog_Function(collect);
    QV_Register_Enhanced_MemoryLog_Function(collectMessage);
  }
  void TearDown() override {
    // Undoes every hook SetUp installed, so later tests neither log into collected() nor see the
    // pinned clock and thread id.
    QV_Register_MemoryLog_Function(nullptr);
    QV_Register_Enhanced_MemoryLog_Function(nullptr);
    qv::core::setLogClockForTests(nullptr);
    qv::core::setLogThreadIdForTests(nullptr);
    ShippedLibrary::TearDown();
  }

  // Clears both vectors first, so the result holds only the lines of this one dump.
  static std::vector<std::string> trace(const AssocParmsObj& parameters,
                                        AssociationTraceKind kind) {
    collected().lines.clear();
    collected().messages.clear();
    DumpAssociationParameters(&parameters, kind);
    return collected().lines;
  }
  // The messages come from the same dump as trace's lines, without their line prefix.
  static std::vector<std::string> traceMessages(const AssocParmsObj& parameters,
                                                AssociationTraceKind kind) {
    trace(parameters, kind);
    return collected().messages;
  }

  // Each line, the last included, ends with a newline. QV_UPDATE_GOLDEN=1 rewrites the file and
  // returns without comparing, so that run passes whatever was traced; a missing or empty golden
  // file is a fatal failure.
  static void expectGolden(const std::vector<std::string>& lines, const std::string& name) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const std::string path = kDataDir + "/" + name;
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    const std::string golden = readFile(path);
    ASSERT_FALSE(golden.empty()) << "missing " << path;
    EXPECT_EQ(text, golden);
  }

  // A request with everything a trace shows: a window, a user identity,
  // an empty slot, unknown UIDs, an illegal role byte and 40 bytes of
  // extended negotiation.
  static Parameters handMadeRequest() {
    Parameters p = newParameters();
    std::strcpy(p->calledAETitle, "ARCHIVE");
    std::strcpy(p->callingAETitle, "MODALITY_1");
    std::strcpy(p->applicationContextName, "1.2.840.10008.3.1.1.1");
    p->maxPduLength = 28672;
    std::strcpy(p->implementationClassUID, "1.2.826.0.1.3680043.10.1");
    std::strcpy(p->implementationVersionName, "QV3_5110");
    std::strcpy(p->callingHostName, "modality.example");
    std::strcpy(p->calledHostName, "archive.example");
    std::strcpy(p->calledPortText, "11112");
    p->maxOpsInvoked = 5;
    // Invoked is 5 while performed has no window, so the trace shows both forms of the
    // asynchronous-operations window.
    p->maxOpsPerformed = qv::network::kNoWindow;
    p->userIdentityType = 2;
    p->positiveResponseRequested = 1;
    p->primaryField = ownedBytes("golden-user");
    // The two lengths match the strings' sizes, 11 and 18; GoldenRequest checks that neither
    // string reaches the trace.
    p->primaryFieldLength = 11;
    p->secondaryField = ownedBytes("golden-secret-word");
    p->secondaryFieldLength = 18;
    // Five slots; slot 1 keeps whatever allocation gave it and is counted, but not traced.
    EXPECT_TRUE(qv::network::allocatePresentationContexts(*p, 5));
    PresentationContextSlot* slots = p->presentationContexts;

    slots[0].presentationContextID = 1;
    std::strcpy(slots[0].abstractSyntaxUID, "1.2.840.10008.5.1.4.1.1.2");
    setSyntaxes(slots[0], {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1", "1.2.3.4.5.6"});
    slots[0].scuRole = 1;
    slots[0].scpRole = 0;
    std::string forty;
    // Byte i is i*7 taken modulo 256, so byte 29 is 203 (0xcb), the last pair of the 60 digits
    // GoldenRequest expects; byte 39 wraps to 273-256 = 17.
    for (int i = 0; i < 40; ++i) forty.push_back(static_cast<char>(i * 7));
    slots[0].extNegData = ownedBytes(forty);
    // Length and capacity are both 40 here; GoldenResponse later lowers only the length to 3.
    slots[0].extNegLength = slots[0].extNegCapacity = 40;
    std::strcpy(slots[0].serviceClassUID, "1.2.840.10008.4.2");
    slots[0].relatedGeneralCount = 2;
    // Two UIDs of 68 characters each, in one QVI_Malloc block; the second is not a known UID.
    slots[0].relatedGeneralUIDs = static_cast<char(*)[68]>(QVI_Malloc(2 * 68));
    std::strcpy(slots[0].relatedGeneralUIDs[0], "1.2.840.10008.5.1.4.1.1.4");
    std::strcpy(slots[0].relatedGeneralUIDs[1], "1.2.3.999");
    // slots[1] stays empty: not traced, but counted.
    slots[2].presentationContextID = 3;
    std::strcpy(slots[2].abstractSyntaxUID, "1.2.3.4.5");
    setSyntaxes(slots[2], {"1.2.840.10008.1.2"});
    std::strcpy(slots[2].serviceClassUID, "1.2.840.10008.4.3");
    slots[3].presentationContextID = 5;
    std::strcpy(slots[3].abstractSyntaxUID, "1.2.840.10008.1.1");
    setSyntaxes(slots[3], {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"});
    slots[3].scuRole = 0;
    slots[3].scpRole = 1;
    slots[4].presentationContextID = 7;
    std::strcpy(slots[4].abstractSyntaxUID, "1.2.840.10008.5.1.4.1.1.4");
    setSyntaxes(slots[4], {"1.2.840.10008.1.2.5"});
    // 7 is not a valid role byte; scpRole keeps its value from allocation.
    slots[4].scuRole = 7;
    return p;
  }
};

TEST_F(AssociationTrace, GoldenRequest) {
  Parameters p = handMadeRequest();
  const std::vector<std::string> lines = trace(*p, AssociationTraceKind::Request);
  expectGolden(lines, "association_trace_request.golden");
  // 40 bytes of extended negotiation show as their first 30, 60 digits.
  bool found = false;
  for (const std::string& line : lines) {
    // The prefix is 20 characters long, hence the offset; "(1)" is slot 0, the only slot with
    // extended negotiation, and found makes sure the check ran at all.
    const std::size_t at = line.find("(1)Ext_info_buffer: ");
    if (at == std::string::npos) continue;
    found = true;
    EXPECT_EQ(line.substr(at + 20), "00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cb");
  }
  EXPECT_TRUE(found);
  // The identity values themselves must never be traced; only their lengths may be.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("golden-user"), std::string::npos) << line;
    EXPECT_EQ(line.find("golden-secret-word"), std::string::npos) << line;
  }
}

// The request is turned into a response: result 0 accepts slots 0 and 3, slot 2 gets 3, slot 4
// gets 221, slot 0's SCP role is set to kNoRole and slot 3's to the invalid 9.
TEST_F(AssociationTrace, GoldenResponse) {
  Parameters p = handMadeRequest();
  std::strcpy(p->callingHostName, "localhost");
  std::strcpy(p->remoteAddressText, "127.0.0.1");
  p->maxOpsInvoked = qv::network::kNoWindow;
  p->maxOpsPerformed = 0;
  p->userIdentityType = 3;
  p->sendServerResponse = 1;
  p->serverResponse = ownedBytes("ticket");
  p->serverResponseLength = 6;
  PresentationContextSlot* slots = p->presentationContexts;
  slots[0].result = 0;
  std::strcpy(slots[0].acceptedSyntaxUID, "1.2.840.10008.1.2.4.50");
  slots[0].scpRole = qv::network::kNoRole;
  slots[0].extNegLength = 3;
  slots[2].result = 3;
  slots[3].result = 0;
  std::strcpy(slots[3].acceptedSyntaxUID, "1.2.3.4.5.6");
  slots[3].scuRole = 1;
  slots[3].scpRole = 9;
  slots[4].result = 221;
  expectGolden(trace(*p, AssociationTraceKind::Response), "association_trace_response.golden");

  // Results past the table, and a response without identity.
  slots[4].result = 9;
  p->sendServerResponse = 0;
  const std::vector<std::string> lines = trace(*p, AssociationTraceKind::Response);
  // Matches line endings, because each whole line carries a prefix before the message.
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has("  (5)Negotiation Result: ILLEGAL RESPONSE: 0x 9"));
  EXPECT_TRUE(has("  User Identity Response: Not Sent"));
}

TEST_F(AssociationTrace, NothingWhileT3IsOff) {
  Parameters p = handMadeRequest();
  // Turned off after SetUp has enabled it; neither kind of trace may then log anything.
  qv::core::activeConfig()->A4[static_cast<int>(LogClass::T3_MESSAGE)] = QV_LOG_OFF;
  EXPECT_TRUE(trace(*p, AssociationTraceKind::Request).empty());
  EXPECT_TRUE(trace(*p, AssociationTraceKind::Response).empty());
}

// ---------------------------------------------------------------------------
// The requests of independent peers.

std::vector<std::string> runHelper(const std::string& log) {
  // Runs the helper on a dcmtk debug log and takes each output line, without its newline, as one
  // fact; a line of 512 characters or more would be split across two entries.
  const std::string command =
      "/usr/bin/python3 '" + kSourceDir + "/dcmtk_associate_log.py' '" + log + "'";
  std::vector<std::string> lines;
  std::FILE* pipe = popen(command.c_str(), "r");
  // An empty result on popen failure makes the caller's check of more than 100 facts fail.
  if (pipe == nullptr) return lines;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

// What our trace shows, in the helper's words.
std::vector<std::string> traceFacts(const std::vector<std::string>& messages) {
  std::vector<std::string> facts;
  std::string contextId, abstract, scu, scp, implementationClass, version, calling, called, maxPdu;
  std::vector<std::string> syntaxes;
  bool inSyntaxes = false;
  int identityType = 0;
  std::string primary, secondary, response;
  // Returns the text after the first occurrence of key, or an empty string when key is absent.
  auto field = [](const std::string& text, const std::string& key) -> std::string {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? std::string() : text.substr(at + key.size());
  };
  auto flushContext = [&] {
    if (contextId.empty()) return;
    // dcmtk's words for the role selection sub-item.
    std::string role = "Default";
    if (scu != "Not sent (requestor supports SCU)" || scp != "Not sent (requestor supports SCP)") {
      const bool isScu = scu.rfind("1:", 0) == 0;
      const bool isScp = scp.rfind("1:", 0) == 0;
      role = isScu && isScp ? "SCP/SCU" : isScu ? "SCU" : isScp ? "SCP" : "None";
    }
    facts.push_back("context " + contextId + " " + abstract + " " + role);
    for (const std::string& syntax : syntaxes) facts.push_back("syntax " + syntax);
    // Only the id and syntaxes are cleared; the abstract syntax and the roles are read again for
    // each following context.
    contextId.clear();
    syntaxes.clear();
  };
  for (const std::string& text : messages) {
    // Lines beginning "  (" have their "(n)" prefix dropped, so "  (3)Pres_context_id: 5" is
    // matched as "Pres_context_id: 5".
    const std::size_t close = text.find(')');
    const std::string numbered = text.rfind("  (", 0) == 0 && close != std::string::npos
                                     ? text.substr(close + 1)
                                     : std::string();
    if (text.rfind("  Calling_application_title: ", 0) == 0) {
      calling = field(text, ": ");
    } else if (text.rfind("  Called_application_title: ", 0) == 0) {
      called = field(text, ": ");
    } else if (text.rfind("  PDU_maximum_length: ", 0) == 0) {
      maxPdu = field(text, ": ");
    } else if (text.rfind("  Implem_class_uid: ", 0) == 0) {
      implementationClass = field(text, ": ");
    } else if (text.rfind("  Version_name: ", 0) == 0) {
      version = field(text, ": ");
    } else if (text.rfind("  User Identity Type: ", 0) == 0) {
      // Only "Username and Passcode" maps to the helper's 2; any other type becomes -1, so it can
      // never match.
      identityType = field(text, ": ") == "Username and Passcode" ? 2 : -1;
    } else if (text == "  User Identity: Positive Response Requested") {
      response = "Yes";
    } else if (text == "  User Identity: Positive Response Not Requested") {
      response = "No";
    } else if (text.rfind("  User Identity Primary Field Length: ", 0) == 0) {
      primary = field(text, ": ");
    } else if (text.rfind("  User Identity Secondary Field Length: ", 0) == 0) {
      secondary = field(text, ": ");
    } else if (numbered.rfind("Pres_context_id: ", 0) == 0) {
      flushContext();
      contextId = field(numbered, ": ");
      inSyntaxes = false;
    } else if (numbered.rfind("Abstract_syntax: ", 0) == 0) {
      const std::string value = field(numbered, ": ");
      // Keeps the UID before the first space and drops the rest of the line.
      abstract = value.substr(0, value.find(' '));
    } else if (numbered == "Proposed Transfer Syntaxes:") {
      inSyntaxes = true;
    } else if (inSyntaxes && text.rfind("    ", 0) == 0) {
      syntaxes.push_back(text.substr(4, text.find(' ', 4) - 4));
    } else if (numbered.rfind("SCU Role: ", 0) == 0) {
      inSyntaxes = false;
      scu = field(numbered, ": ");
    } else if (numbered.rfind("SCP Role: ", 0) == 0) {
      scp = field(numbered, ": ");
    }
  }
  // The last context has no following Pres_context_id to flush it.
  flushContext();
  // The header facts go first, in the order the helper prints them.
  facts.insert(facts.begin(), {"implementation " + implementationClass + " " + version,
                               "calling " + calling, "called " + called, "max-pdu " + maxPdu});
  // identityType stays 0 only when no identity type line was traced, so a peer without identity
  // gets no identity fact.
  if (identityType != 0) {
    facts.push_back("identity " + std::to_string(identityType) + " " + primary + " " + secondary +
                    " " + response);
  }
  return facts;
}

struct PeerCase {
  const char* name;
  const char* recording;             // tests/network/data/<recording>.bin and .log
  // Each string must not appear in any traced message.
  std::vector<std::string> secrets;  // never in the trace
  // Must equal one traced message exactly.
  const char* identityLine;
};
void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.name;
}

class PeerRequests : public AssociationTrace, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerRequests, TracedAsThePeerSentThem) {
  const PeerCase& c = GetParam();
  const std::string bytes = readFile(kDataDir + "/" + c.recording + ".bin");
  // More than a PDU header, so the parser gets a body to read.
  ASSERT_GT(bytes.size(), 6u);
  qv::network::AssocReqObj* record = qv::network::newAssociateRecord();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(
      QVI_parseAssociate(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record),
      qv::network::kPduOk);
  Parameters p = newParameters();
  // The record is freed right after copyOutAssociate, before the copy's status is asserted, so a
  // failing copy does not keep it.
  const int copied = qv::network::copyOutAssociate(*record, qv::network::kAssociateRQ, *p, nullptr);
  qv::network::freeAssociateRecord(record);
  ASSERT_EQ(copied, qv::network::kPduOk);

  const std::vector<std::string> messages = traceMessages(*p, AssociationTraceKind::Request);
  const std::vector<std::string> expected = runHelper(kDataDir + "/" + c.recording + ".log");
  // More than 100 facts, so an empty log or a failed helper cannot pass by matching nothing.
  ASSERT_GT(expected.size(), 100u);
  const std::vector<std::string> facts = traceFacts(messages);
  // Compares in order and stops at the first difference, naming its index; the size check after
  // the loop catches facts missing from either end.
  for (std::size_t i = 0; i < facts.size() && i < expected.size(); ++i) {
    ASSERT_EQ(facts[i], expected[i]) << "fact " << i;
  }
  EXPECT_EQ(facts.size(), expected.size());
  bool identityLineFound = false;
  for (const std::string& message : messages) {
    identityLineFound = identityLineFound || message == c.identityLine;
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
  EXPECT_TRUE(identityLineFound) << c.identityLine;
}

// The generator names each test after its case, e.g.
// Dcmtk/PeerRequests.TracedAsThePeerSentThem/GetscuWithScpRoles.
INSTANTIATE_TEST_SUITE_P(
    Dcmtk, PeerRequests,
    ::testing::Values(PeerCase{"StorescuWithUserAndPasscode",
                               "storescu_identity_rq",
                               {"trace-user-name", "trace-pass-word"},
                               "  User Identity: Positive Response Requested"},
                      PeerCase{"GetscuWithScpRoles", "getscu_rq", {}, "  User Identity: Not Sent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
