// What libxml2 reports while the library reads or writes XML goes to the
// library's log: nothing reaches the process's standard error (which is
// the host's), nor the error handlers the host set for its own use of
// libxml2, which stay set, on its threads and on the calling one.
#include <dlfcn.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "conversions/conversion_support.h"
#include "core/failing_allocations.h"
#include "qv3msg.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"

namespace {

// What the process writes on file descriptor 2 while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    if (::pipe(pipe_) != 0) return;
    // A write that would fill the pipe fails instead of blocking the test.
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  ~StandardErrorCapture() { text(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Ends the capture; what was written.
  std::string text() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      ::close(pipe_[1]);
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;)
        captured_.append(buffer, n);
      ::close(pipe_[0]);
    }
    return captured_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string captured_;
};

// libxml2 as a host uses it, from the same shared object the library opens.
struct HostLibxml2 {
  HostLibxml2() {
    handle = ::dlopen("libxml2.so.2", RTLD_NOW);
    if (handle == nullptr) return;
    bind(setGeneric, "xmlSetGenericErrorFunc");
    bind(setStructured, "xmlSetStructuredErrorFunc");
    bind(generic, "__xmlGenericError");
    bind(structured, "__xmlStructuredError");
    bind(readMemory, "xmlReadMemory");
    bind(freeDoc, "xmlFreeDoc");
    bind(initParser, "xmlInitParser");
    if (initParser != nullptr) initParser();
  }
  ~HostLibxml2() {
    if (handle != nullptr) ::dlclose(handle);
  }
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
  }
  bool complete() const {
    return setGeneric && setStructured && generic && structured && readMemory && freeDoc;
  }
  // Parses a text the host's way; the document is dropped.
  void parse(const std::string& text) const {
    xmlDoc* doc = readMemory(text.data(), static_cast<int>(text.size()), "host.xml", nullptr, 0);
    if (doc != nullptr) freeDoc(doc);
  }

  void* handle = nullptr;
  decltype(&xmlSetGenericErrorFunc) setGeneric = nullptr;
  decltype(&xmlSetStructuredErrorFunc) setStructured = nullptr;
  decltype(&__xmlGenericError) generic = nullptr;
  decltype(&__xmlStructuredError) structured = nullptr;
  decltype(&xmlReadMemory) readMemory = nullptr;
  decltype(&xmlFreeDoc) freeDoc = nullptr;
  decltype(&xmlInitParser) initParser = nullptr;
};

// The messages a host's handlers received, one collector per thread.
struct HostMessages {
  std::vector<std::string> structured;
  int generic = 0;
};
thread_local HostMessages tHost;

void hostStructured(void*, xmlErrorPtr error) {
  tHost.structured.emplace_back(error != nullptr && error->message != nullptr ? error->message
                                                                              : "");
}
void hostGeneric(void*, const char*, ...) {
  ++tHost.generic;
}

// A read function that uses libxml2 itself, as the host would.
struct ReadingHost {
  qv::test::TextSource source;
  const HostLibxml2* host;
  bool ownHandlers = true;  // the host's handlers were in place at each call
};
int readAsHost(int id, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* reading = static_cast<ReadingHost*>(user);
  if (*reading->host->structured() != hostStructured) reading->ownHandlers = false;
  reading->host->parse("<InCallback><unclosed></InCallback>");
  return qv::test::readSource(id, &reading->source, length, data, first, last);
}

std::vector<std::string> linesWith(const std::string& words) {
  std::vector<std::string> found;
  for (const std::string& line : qv::test::LogCapture::messages()) {
    if (line.find(words) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A start tag its end tag does not match, on line 2.
const std::string kMismatched =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel><DicomAttribute "
    "tag=\"00100010\" vr=\"PN\"></NativeDicomModel>\n";
// Bytes no ISO-2022-JP text holds: libxml2's converter fails on them.
const std::string kUnconvertible =
    "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<NativeDicomModel>\x1b$B\xff\xfe\xfd"
    "</NativeDicomModel>\n";

class XmlErrorLog : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    qv::test::LogCapture::start();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    qv::core::failAllocationForTests(0);
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int readNative(const std::string& text) {
    qv::test::TextSource source{text};
    return QV_XML_Native_To_Message(id_, &source, qv::test::readSource);
  }
  int id_ = -1;
};

struct Malformed {
  const char* name;
  std::string text;
  const char* logged;  // words of libxml2's own text in the log line
};

TEST_F(XmlErrorLog, MalformedDocumentsAreLoggedNotPrinted) {
  const Malformed documents[] = {
      {"mismatched tags", kMismatched, "XML library, line 2: Opening and ending tag mismatch"},
      {"unconvertible bytes", kUnconvertible, "XML library: input conversion failed"},
  };
  for (const Malformed& document : documents) {
    SCOPED_TRACE(document.name);
    qv::test::LogCapture::clear();
    StandardErrorCapture standardError;
    EXPECT_EQ(readNative(document.text), QV_SYSTEM_ERROR);
    EXPECT_EQ(standardError.text(), "");
    const auto lines = linesWith(document.logged);
    EXPECT_FALSE(lines.empty()) << joined(qv::test::LogCapture::messages());
    for (const std::string& line : lines) {
      EXPECT_NE(line.back(), '\n') << line;
      EXPECT_NE(line.find("Msg ID (" + std::to_string(id_) + ")"), std::string::npos) << line;
    }
  }
  // The toolkit reader does without libxml2: a document of its own cut
  // short is refused, and nothing is printed either.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100010, "Roe^Patient"), QV_NORMAL_COMPLETION);
  qv::test::Recorded written;
  ASSERT_EQ(QV_Message_To_XML(id_, &written, 0, qv::test::recordOutput), QV_NORMAL_COMPLETION);
  StandardErrorCapture standardError;
  qv::test::TextSource toolkit{written.text.substr(0, written.text.size() / 2)};
  EXPECT_EQ(QV_XML_To_Message(id_, &toolkit, qv::test::readSource), QV_SYSTEM_ERROR);
  EXPECT_EQ(standardError.text(), "");
}

// The host's own handlers on the calling thread receive nothing of the
// library's documents, and are set again once the call returns.
TEST_F(XmlErrorLog, TheHostsHandlersStayItsOwn) {
  HostLibxml2 host;
  ASSERT_TRUE(host.complete());
  tHost = {};
  int context = 0;
  host.setStructured(&context, hostStructured);
  host.setGeneric(&context, hostGeneric);
  const xmlStructuredErrorFunc structured = *host.structured();
  const xmlGenericErrorFunc generic = *host.generic();

  StandardErrorCapture standardError;
  EXPECT_EQ(readNative(kMismatched), QV_SYSTEM_ERROR);
  EXPECT_EQ(readNative(kUnconvertible), QV_SYSTEM_ERROR);
  EXPECT_EQ(standardError.text(), "");
  EXPECT_EQ(tHost.structured.size(), 0u) << joined(tHost.structured);
  EXPECT_EQ(tHost.generic, 0);
  EXPECT_EQ(*host.structured(), structured);
  EXPECT_EQ(*host.generic(), generic);
  EXPECT_FALSE(linesWith("XML library, line 2").empty());

  // The host's own parse reaches its own handler, not the log, after the
  // call and inside its read function during one.
  qv::test::LogCapture::clear();
  host.parse("<host><unclosed></host>");
  const std::size_t perParse = tHost.structured.size();
  EXPECT_GT(perParse, 0u);
  EXPECT_TRUE(linesWith("XML library").empty());
  ReadingHost reading{{kMismatched, 16}, &host};
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &reading, readAsHost), QV_SYSTEM_ERROR);
  EXPECT_GT(reading.source.calls, 2);
  EXPECT_TRUE(reading.ownHandlers);
  EXPECT_EQ(tHost.structured.size(), perParse * (1 + reading.source.calls))
      << joined(tHost.structured);
  for (std::size_t i = perParse; i < tHost.structured.size(); ++i) {
    EXPECT_NE(tHost.structured[i].find("InCallback"), std::string::npos) << tHost.structured[i];
  }
  EXPECT_FALSE(linesWith("XML library, line 2").empty());
  EXPECT_TRUE(linesWith("InCallback").empty());
  host.setStructured(nullptr, nullptr);
  host.setGeneric(nullptr, nullptr);
}

// Each allocation of a write fails in turn: libxml2's complaints about its
// output ("write error") go to the log, none to the standard error.
TEST_F(XmlErrorLog, WriteErrorsAreLoggedNotPrinted) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100010, "Roe^Patient"), QV_NORMAL_COMPLETION);
  // A text longer than libxml2's output chunks, which it writes at once.
  const std::string text(20000, 'A');
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x0040A160, text.c_str()), QV_NORMAL_COMPLETION);
  int failures = 0;
  std::string printed;
  for (long nth = 1; nth < 1000; ++nth) {
    qv::test::Recorded recorded;
    StandardErrorCapture standardError;
    qv::core::failAllocationForTests(nth);
    const int status = QV_Message_To_XML_Native(id_, &recorded, 0, qv::test::recordOutput);
    const bool failed = qv::core::allocationsBeforeFailureForTests() == 0;
    qv::core::failAllocationForTests(0);
    printed += standardError.text();
    if (!failed) {
      EXPECT_EQ(status, QV_NORMAL_COMPLETION);
      break;
    }
    failures += status != QV_NORMAL_COMPLETION ? 1 : 0;
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(linesWith("XML library: write error").empty())
      << joined(qv::test::LogCapture::messages());
}

// Another thread of the host uses libxml2 with handlers of its own while
// the library reads malformed documents: each side sees its own messages
// only, and the host's handlers stay set throughout.
TEST_F(XmlErrorLog, AnotherThreadsHandlersAreUntouched) {
  HostLibxml2 host;
  ASSERT_TRUE(host.complete());
  std::atomic<bool> stop{false};
  std::atomic<int> foreign{0};
  std::atomic<int> hostParses{0};
  std::atomic<bool> handlersKept{true};
  std::thread hostThread([&] {
    tHost = {};
    int context = 0;
    host.setStructured(&context, hostStructured);
    host.setGeneric(&context, hostGeneric);
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      host.parse("<HostOnly><unclosed></HostOnly>");
      ++hostParses;
      if (*host.structured() != hostStructured) handlersKept = false;
    }
    for (const std::string& message : tHost.structured) {
      if (message.find("HostOnly") == std::string::npos) ++foreign;
    }
    if (tHost.generic != 0) ++foreign;
    host.setStructured(nullptr, nullptr);
    host.setGeneric(nullptr, nullptr);
  });
  StandardErrorCapture standardError;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(readNative(kMismatched), QV_SYSTEM_ERROR);
  stop = true;
  hostThread.join();
  EXPECT_EQ(standardError.text(), "");
  EXPECT_GT(hostParses.load(), 0);
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_TRUE(handlersKept.load());
  EXPECT_TRUE(linesWith("HostOnly").empty());
  EXPECT_FALSE(linesWith("XML library, line 2").empty());
}

}  // namespace
