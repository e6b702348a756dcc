// qv3file: builds test DICOM objects for one service-command pair and
// writes each to a file of its own, a raw stream (message.001, ...) or,
// with -m, a Part 10 file (file.001, ...).  Values come from default.pfl,
// from the program itself, or from an ASCII template (-c); -g writes that
// template instead of messages.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "default_values.h"
#include "file_options.h"
#include "helpers.h"
#include "message_filler.h"
#include "prune_conditionals.h"
#include "qv3util.h"
#include "standard_output.h"
#include "template_file.h"

namespace {

using namespace qv::qv3file;

constexpr const char* kDefaultsName = "default.pfl";
constexpr uint32_t kPixelData = 0x7FE00010;

// Standard output is checked once, where main ends.
int finish(int status) {
  return status;
}

// default.pfl in the current folder, else beside the message-information
// file the library is set to read.
std::string findDefaultsFile() {
  if (QVI_FileExists(kDefaultsName)) return kDefaultsName;
  // Receives the library's message-information file setting; an empty or unreadable setting ends
  // the search.
  char setting[4096] = "";
  if (QV_Get_String_Config_Value(MSG_INFO_FILE, sizeof(setting), setting) != QV_NORMAL_COMPLETION ||
      setting[0] == '\0') {
    std::printf("\tError: Defaults file %s not found.\n", kDefaultsName);
    return {};
  }
  std::string path = setting;
  const std::size_t slash = path.find_last_of('/');
  // Keeps everything up to and including the last '/': "/data/info.dat" gives "/data/default.pfl".
  // A setting with no '/' gives plain "default.pfl", which the first check has already failed.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kDefaultsName;
  if (!QVI_FileExists(path.c_str())) {
    std::printf("\tError: Defaults file %s not found.\n", path.c_str());
    return {};
  }
  return path;
}

std::string outputName(const RunSettings& settings) {
  const std::string& base = settings.part10 ? settings.fileBase : settings.streamBase;
  char name[64];
  // Takes the first number whose file does not exist: with message.001 and message.002 present, it
  // gives message.003. There is no upper bound, and %.3d gives at least three digits, so 1000
  // follows 999.
  for (int number = 1;; ++number) {
    std::snprintf(name, sizeof(name), "%s.%.3d", base.c_str(), number);
    if (!QVI_FileExists(name)) return name;
  }
}

// The syntax of a Part 10 file's data set: implicit little endian, explicit
// big endian, or explicit little endian for every other choice.
int fileSyntax(int syntax) {
  // For example, kImplicitLittle stays as it is, while any syntax that is neither implicit little
  // nor explicit big becomes kExplicitLittle.
  if (syntax == kImplicitLittle || syntax == kExplicitBig) return syntax;
  return kExplicitLittle;
}

// State shared across every createOnce call. The ids stay -1 until registration and opening
// succeed. The filler holds a pointer to defaults, and members are destroyed in reverse order, so
// the filler goes before the defaults it points to.
struct Run {
  RunSettings settings;
  DefaultValues defaults;
  std::unique_ptr<MessageFiller> filler;
  std::unique_ptr<TemplateFile> templateFile;
  int applicationId = -1;
  int objectId = -1;
};

// Releases the registered application and yields exit status 1; every failure after registration
// ends through it.
int fail(Run& run) {
  QV_Release_Application(&run.applicationId);
  return finish(1);
}

// Names the output that could not be written and why on standard error.
// What was written of it went beside it (OutputFile) and is gone.
void reportWriteFailure(const std::string& name, const CallbackFileInfo& info, int status) {
  qv::programs::reportFileError("qv3file", name.c_str(), CallbackFailureReason(info, status));
}

int writeStream(Run& run, const std::string& name) {
  // msgID tells the write callback which message it serves.
  auto info = std::make_unique<CallbackFileInfo>();
  info->msgID = run.objectId;
  OutputFile output;
  int status = ReserveOutput(output, name, *info);
  // The callback writes to the path reserved by OutputFile, which can differ from name.
  info->fileName = output.path();
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Message_To_Stream(run.objectId, 0, kPixelData, run.settings.syntax, info.get(),
                                  XmlWriteCallback);
  }
  // SettleOutput runs whether or not reservation or writing succeeded, and its returned status
  // alone decides the outcome.
  status = SettleOutput(output, *info, status);
  if (status != QV_NORMAL_COMPLETION) {
    PrintStepError("Error on QV_Message_To_Stream", status);
    reportWriteFailure(name, *info, status);
    QV_Free_Message(&run.objectId);
    return fail(run);
  }
  return 0;
}

int writePart10(Run& run, const std::string& name) {
  // Group 0002 elements are added before each write, using the data-set syntax chosen by
  // fileSyntax.
  if (AddGroupTwoElements(fileSyntax(run.settings.syntax), run.objectId, "QV3file") != 2)
    return fail(run);
  auto info = std::make_unique<CallbackFileInfo>();
  OutputFile output;
  int status = ReserveOutput(output, name, *info);
  if (status == QV_NORMAL_COMPLETION) {
    // The object was created as "file.001"; each write is pointed at the reserved path instead.
    QV_Reset_Filename(run.objectId, output.path().c_str());
    status = QV_Write_File(run.objectId, 0, info.get(), FileWriteCallback);
  }
  status = SettleOutput(output, *info, status);
  if (status != QV_NORMAL_COMPLETION) {
    std::printf("\tError on File To Media:\n\t%s\n", QV_Error_Message(status));
    reportWriteFailure(name, *info, status);
    return fail(run);
  }
  return 0;
}

// One message (or the template): 0 to go on, else the exit status.
int createOnce(Run& run, int number) {
  RunSettings& settings = run.settings;
  std::string name;
  if (settings.writeTemplate) {
    std::printf("Reading in default values for message (%s,%s).\n", settings.service.c_str(),
                settings.command.c_str());
  } else {
    name = outputName(settings);
    std::printf("\nCreating message (%s,%s) in file %s.\n", settings.service.c_str(),
                settings.command.c_str(), name.c_str());
  }
  // When a template was read, the object already holds its values, so it is neither emptied nor
  // refilled and every message comes out the same.
  if (!settings.readTemplate) {
    if (settings.part10)
      QV_Empty_File(run.objectId);
    else
      QV_Empty_Message(run.objectId);
    // The time is stamped anew for each message, and number goes to FillMessage with it.
    run.filler->StampMessageTime();
    run.filler->FillMessage(run.objectId, "", number, true);
    // Pruning happens only for Part 10 output with pruning requested.
    if (settings.part10 && settings.prune) {
      const int status = PruneConditionals(run.objectId);
      if (status != QV_NORMAL_COMPLETION) {
        std::printf("\tError validating message:\n\t%s\n", QV_Error_Message(status));
        return finish(1);
      }
    }
  }
  if (settings.writeTemplate) {
    if (!run.templateFile->TemplateWriter(run.objectId, 0)) {
      // Only a stream message is freed before the application is released.
      if (!settings.part10) QV_Free_Message(&run.objectId);
      return fail(run);
    }
    return 0;
  }
  return settings.part10 ? writePart10(run, name) : writeStream(run, name);
}

}  // namespace

static int run(int argc, char** argv) {
  std::printf("QV3File: Message File Creation Utility, Version %s\n", QVI_VersionText());
  Run run;
  RunSettings& settings = run.settings;
  // ParseArgs can end the run before the library starts; a nonzero exitStatus gets a blank line
  // first.
  const ParseResult parsed = ParseArgs(argc, argv, settings);
  if (!parsed.proceed) {
    if (parsed.exitStatus != 0) std::printf("\n");
    return finish(parsed.exitStatus);
  }

  int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    PrintStepError("Unable to initialize library", status);
    PrintStartupErrors("qv3file");
    return finish(1);
  }
  status = QV_Register_Application(&run.applicationId, "qv3file");
  if (status != QV_NORMAL_COMPLETION) {
    std::printf("\tUnable to register \"qv3file\":\n\t%s\n", QV_Error_Message(status));
    return finish(1);
  }
  // The defaults file is searched for even when a template supplies the values, and not finding it
  // fails the run either way.
  const std::string defaultsPath = findDefaultsFile();
  if (defaultsPath.empty()) return fail(run);

  status = settings.part10
               ? QV_Create_File(&run.objectId, "file.001", settings.service.c_str(),
                                settings.commandCode)
               : QV_Open_Message(&run.objectId, settings.service.c_str(), settings.commandCode);
  if (status != QV_NORMAL_COMPLETION) {
    PrintStepError("Unable to open file/message", status);
    return fail(run);
  }

  // The filler points at run.defaults, which is loaded only further down. The template object uses
  // the filler for values it generates.
  run.filler = std::make_unique<MessageFiller>(settings, &run.defaults);
  run.templateFile = std::make_unique<TemplateFile>(settings, *run.filler);
  // UID roots are made once, before any message is built.
  run.filler->MakeUidRoots();
  // Writing a template takes exactly one pass of the loop below.
  if (settings.writeTemplate) settings.count = 1;

  if (settings.readTemplate) {
    if (settings.count > 1)
      std::printf(
          "Warning: Due to using a config file, all messages generated will be identical.\n");
    // The template is read into the object once, before the loop.
    if (!run.templateFile->TemplateReader(run.objectId)) return fail(run);
  } else if (!run.defaults.load(defaultsPath)) {
    std::printf("\n\tError: %s not found, check if QV3DB_DIR is set correctly.\n",
                defaultsPath.c_str());
    return fail(run);
  }

  for (int number = 1; number <= settings.count; ++number) {
    const int exitStatus = createOnce(run, number);
    if (exitStatus != 0) return exitStatus;
  }
  QV_Release_Application(&run.applicationId);
  // The application is already released here. close commits the template when one was written, and
  // on failure errno is reported.
  if (!run.templateFile->close()) {
    const int error = errno;
    std::printf("\tError: Unable to write %s\n", settings.templatePath.c_str());
    qv::programs::reportFileError("qv3file", settings.templatePath.c_str(), error);
    return finish(1);
  }
  std::printf("\n");
  return finish(0);
}

int main(int argc, char** argv) {
  // The run's exit status goes through exitStatusAfterOutput, where standard output gets its
  // single check.
  return qv::programs::exitStatusAfterOutput("qv3file", run(argc, argv));
}
