// qv3echo: checks a DICOM peer with C-ECHO requests over one association
// that proposes only the verification service.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "echo_options.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace {

using qv::qv3echo::EchoOptions;

// Name of the service list the association is opened with.
constexpr const char* kServiceList = "RLN_ECHO_SERVICE_LIST";
// DICOM command field values: C-ECHO-RQ, and its response with the 0x8000 bit set.
constexpr uint16_t kEchoRequest = 0x0030;
constexpr uint16_t kEchoResponse = 0x8030;
// (0000,0900), the Status element of a DICOM response; 0 is success.
constexpr uint32_t kStatusTag = 0x00000900;
constexpr int kReadTimeoutSeconds = 15;
// The progress line is broken once its printed width, tab not counted, passes this.
constexpr int kLineColumns = 50;

// Ends the process with status 1 at once, so a failing step stops the run with nothing after it
// done, closing the association and releasing the application included.
[[noreturn]] void failStep(const char* step, const std::string& detail) {
  std::printf("\n\n%s:\n", step);
  std::printf("\t%s\n", detail.c_str());
  std::printf("Unable to do echo check\n");
  std::fflush(stdout);
  std::exit(1);
}

void check(int status, const char* step) {
  if (status != QV_NORMAL_COMPLETION) failStep(step, QV_Error_Message(status));
}

// Decimal digits of a non-negative number: 0 and 9 give 1, 25 gives 2, 1000 gives 4.
int digitsOf(int number) {
  int digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

// A response counts only as a C-ECHO-RSP whose status is success.
void checkResponse(int responseId, uint16_t command) {
  const char* step = "Error reading echo response";
  char detail[96];
  if (command != kEchoResponse) {
    std::snprintf(detail, sizeof(detail), "Response command 0x%04X is not a C-ECHO-RSP", command);
    failStep(step, detail);
  }
  unsigned short status = 0;
  // Reached only for a C-ECHO-RSP, as failStep does not return.
  const int read = QV_Get_Value_To_UShortInt(responseId, kStatusTag, &status);
  if (read != QV_NORMAL_COMPLETION) failStep(step, QV_Error_Message(read));
  if (status != 0) {
    std::snprintf(detail, sizeof(detail), "Response status %04XH", status);
    failStep(step, detail);
  }
}

// A new request object per echo, freed once sent.
void sendEcho(int associationId) {
  int messageId = -1;
  check(QV_Open_Message(&messageId, "STANDARD_ECHO", kEchoRequest),
        "Unable to open message object");
  check(QV_Send_Request_Message(associationId, messageId), "Error sending echo message");
  check(QV_Free_Message(&messageId), "Error freeing message object");
}

// The service name is not used; the response is freed only after it passes checkResponse.
void readEchoResponse(int associationId) {
  int responseId = -1;
  char* serviceName = nullptr;
  uint16_t command = 0;
  check(QV_Read_Message(associationId, kReadTimeoutSeconds, &responseId, &serviceName, &command),
        "Error reading echo response");
  checkResponse(responseId, command);
  check(QV_Free_Message(&responseId), "Error freeing response message object");
}

}  // namespace

static int run(int argc, char** argv) {
  std::printf("\nTarn DICOM Echo Check Facility, Version %s\n", QVI_VersionText());
  int exitStatus = qv::qv3echo::kBadCommandLine;
  const std::optional<EchoOptions> parsed = qv::qv3echo::parseArguments(argc, argv, &exitStatus);
  // 0 after help or version, 255 for a bad command line, both before the library is started.
  if (!parsed) return exitStatus;
  const EchoOptions& options = *parsed;

  const int started = QV_Library_Initialization(nullptr, nullptr, nullptr);
  // The startup errors are printed before check ends the process.
  if (started != QV_NORMAL_COMPLETION) PrintStartupErrors("qv3echo");
  check(started, "QV_Library_Initialization failure");
  int applicationId = -1;
  check(QV_Register_Application(&applicationId, options.localTitle.c_str()),
        "Unable to register application");
  int associationId = -1;
  // port only gives the pointer something to hold; with no -p a null pointer is passed, as is a
  // null host with no -r.
  int port = options.remotePort.value_or(0);
  check(
      QV_Open_Association(applicationId, &associationId, options.remoteTitle.c_str(),
                          options.remotePort ? &port : nullptr,
                          options.remoteHost ? options.remoteHost->c_str() : nullptr, kServiceList),
      "Unable to open association");

  const std::time_t start = std::time(nullptr);
  int column = 0;
  // Each echo prints its number, then "R " once its response checks out. Widths: 1 to 9 add 3
  // each, reaching 27; 10 to 15 add 4 each, reaching 51 after 15, so the first line holds 1 to 15.
  for (int i = 1; i <= options.count; ++i) {
    if (column == 0) std::printf("\t");
    std::printf("%d", i);
    // Flushed so the number shows while the response is awaited.
    std::fflush(stdout);
    column += digitsOf(i);
    sendEcho(associationId);
    readEchoResponse(associationId);
    std::printf("R ");
    column += 2;
    if (column > kLineColumns) {
      std::printf("\n");
      column = 0;
    }
  }
  std::printf("\n");
  check(QV_Close_Association(&associationId), "Error closing association");
  check(QV_Release_Application(&applicationId), "Error releasing application object");

  // time() counts whole seconds; count is at least 1, so the division is defined. 3 seconds for 25
  // echos prints 0.1.
  const long elapsed = static_cast<long>(std::time(nullptr) - start);
  const float perMessage = static_cast<float>(elapsed) / static_cast<float>(options.count);
  std::printf("\nElapsed time = %ld second%s - %d messages, %.1f", elapsed, elapsed == 1 ? "" : "s",
              options.count, static_cast<double>(perMessage));
  std::printf(" seconds per message\n");
  std::printf("\nEcho check successful\n\n");
  return 0;
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3echo", run(argc, argv));
}
