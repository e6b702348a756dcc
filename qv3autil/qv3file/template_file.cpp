// Writing and reading the ASCII template.  Lines of any length are read
// whole, and a level ends only at its "[END]" line (or the end of the file).
#include "template_file.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "message_filler.h"
#include "qv3util.h"
#include "standard_output.h"

namespace qv::qv3file {
namespace {

// Each non-sequence value is fetched into a buffer of this many bytes.
constexpr std::size_t kValueBufferSize = 3000;

// Reads up to a newline, which is dropped; a '\r' stays in the line. It returns true if any
// character was read, so an empty line and a last line without a newline both count. It is false
// only at end of file with nothing read.
bool readWholeLine(std::FILE* file, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return any;
}

// The name on a header line: its first piece cut at "[", "-" and "]".
std::string headerName(const std::string& line) {
  // "[A-B]" gives "A"; a line made only of '[', '-' and ']' gives "".
  const std::size_t start = line.find_first_not_of("[-]");
  if (start == std::string::npos) return {};
  const std::size_t end = line.find_first_of("[-]", start);
  return line.substr(start, end == std::string::npos ? end : end - start);
}

bool isEndLine(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  // Leading spaces and tabs are skipped, so an indented nested "[END]" also matches, and anything
  // after it is ignored.
  return start != std::string::npos && line.compare(start, 5, "[END]") == 0;
}

}  // namespace

// Reads only the header, on a stream of its own. The service and command are taken from the next
// two lines that begin with '['. With fewer than two such lines, settings stay as they were and
// true is returned.
bool TemplateHeaderReader(RunSettings& settings) {
  std::FILE* file = std::fopen(settings.templatePath.c_str(), "r");
  if (file == nullptr) {
    const int error = errno;
    std::printf("\tError: Configuration file %s not found.\n", settings.templatePath.c_str());
    programs::reportFileError("qv3file", settings.templatePath.c_str(), error);
    return false;
  }
  std::printf("Reading %s.\n\n", settings.templatePath.c_str());
  std::string line;
  const bool headerRead = readWholeLine(file, &line);
  // The comparison ignores case, so "[qv3file]" passes, but any extra character, such as a
  // trailing space, fails.
  if (!headerRead || strcasecmp(line.c_str(), "[QV3FILE]") != 0) {
    std::printf("\tError: Invalid config file: %s\n", settings.templatePath.c_str());
    programs::reportFileError("qv3file", settings.templatePath.c_str(),
                              "not a template: its first line is not [QV3FILE]");
    std::fclose(file);
    return false;
  }
  std::vector<std::string> names;
  while (names.size() < 2 && readWholeLine(file, &line))
    if (!line.empty() && line[0] == '[') names.push_back(headerName(line));
  std::fclose(file);
  if (names.size() < 2) return true;
  settings.service = names[0];
  settings.command = names[1];
  settings.pairKnown = FindCommand(settings.service, settings.command, &settings.commandCode);
  if (!settings.pairKnown) {
    std::printf("\tError: Could not find service command pair: %s, %s\n", settings.service.c_str(),
                settings.command.c_str());
    return false;
  }
  return true;
}

// A template not closed (a failed run) is removed by output_.
TemplateFile::~TemplateFile() {
  // Only the reading stream is closed here; the written template is handled by output_.
  if (file_ != nullptr) std::fclose(file_);
}

bool TemplateFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  // When nothing was written, closing succeeds.
  if (output_.file() == nullptr) return true;
  return output_.commit() == OutputFile::Commit::Done;
}

bool TemplateFile::TemplateWriter(int objectId, int indent) {
  // The first call opens the output and writes the header. Nested calls for sequence items find it
  // open and only add their own level.
  std::FILE* out = output_.file();
  if (out == nullptr) {
    // errno is cleared so that an open failing without setting errno reports 0 rather than an
    // older error.
    errno = 0;
    if (!output_.open(settings_.templatePath, "w")) {
      const int error = errno;
      std::printf("\tError: Unable to create %s\n", settings_.templatePath.c_str());
      programs::reportFileError("qv3file", settings_.templatePath.c_str(), error);
      return false;
    }
    out = output_.file();
    std::printf("\nCreating configuration file:  %s.\n", settings_.templatePath.c_str());
    std::fprintf(out, "[QV3FILE]\n[%s]\n[%s]\n", settings_.service.c_str(),
                 settings_.command.c_str());
  }
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  int status = QV_Get_First_Attribute(objectId, &tag, &vr, &count);
  if (status != QV_NORMAL_COMPLETION) {
    PrintStepError("Unable to get message attributes from sequence", status);
    return false;
  }
  // Each level is indented three more spaces: the top at 0, an item at 3, that item's item at 6.
  const std::string blanks(static_cast<std::size_t>(indent), ' ');
  std::vector<char> value(kValueBufferSize);
  for (; status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Attribute(objectId, &tag, &vr, &count)) {
    // A line starts as, for example, "[0008,0016] [UI] [".
    std::fprintf(out, "%s[%.4X,%.4X] [%s] [", blanks.c_str(), tag >> 16, tag & 0xFFFF,
                 QVI_VRCodeToName(vr));
    int lastItem = -1;
    for (int i = 0; i < count; ++i) {
      if (vr == SQ) {
        int item = -1;
        // The first item is read with Get_Value and later ones with Get_Next. Each item writes the
        // same name, the sequence's item name.
        const int got = i == 0 ? QV_Get_Value_To_Int(objectId, tag, &item)
                               : QV_Get_Next_Value_To_Int(objectId, tag, &item);
        if (got == QV_NORMAL_COMPLETION) {
          const std::string name = SequenceItemName(objectId, tag);
          std::fputs(name.empty() ? "NULL" : name.c_str(), out);
          lastItem = item;
        }
      } else if (vr <= FD) {
        const int got =
            i == 0 ? QV_Get_Value_To_String(objectId, tag, value.size(), value.data())
                   : QV_Get_Next_Value_To_String(objectId, tag, value.size(), value.data());
        std::fputs(got == QV_NORMAL_COMPLETION ? value.data() : "NULL", out);
      } else if (vr == OB || vr == OW) {
        // OB and OW are written as the placeholder PIXEL DATA, which applyLine answers by
        // generating data. Other VRs write nothing between the brackets.
        std::fputs("PIXEL DATA", out);
      }
      // Values are separated by a backslash: three values give "a\b\c".
      if (i + 1 < count) std::fputc('\\', out);
    }
    std::fputs("]\n", out);
    // Only the last item read gets its own level, written below this line at an indent three
    // spaces deeper.
    if (lastItem >= 0 && !TemplateWriter(lastItem, indent + 3)) return false;
  }
  // Every level, the top included, ends with [END] at its own indent.
  std::fprintf(out, "%s[END]\n", blanks.c_str());
  return true;
}

bool TemplateFile::openForReading() {
  // file_ stays open across nested TemplateReader calls, so an inner level continues reading where
  // its parent's line ended.
  file_ = std::fopen(settings_.templatePath.c_str(), "r");
  if (file_ == nullptr) {
    std::printf("\tError: Configuration file %s not found.\n", settings_.templatePath.c_str());
    return false;
  }
  std::string line;
  if (!readWholeLine(file_, &line) || strcasecmp(line.c_str(), "[QV3FILE]") != 0) {
    std::printf("\tError: Invalid config file: %s\n", settings_.templatePath.c_str());
    return false;
  }
  int names = 0;
  // The service and command lines are skipped without being checked, so the next read gives the
  // first attribute line.
  while (names < 2 && readWholeLine(file_, &line))
    if (!line.empty() && line[0] == '[') ++names;
  return true;
}

bool TemplateFile::readLine(std::string* line) {
  return readWholeLine(file_, line);
}

bool TemplateFile::applyLine(int objectId, const std::string& line, bool* received) {
  // "[GGGG,EEEE] [VR] [value]": the tag may hold letters (a group FFFA).
  const std::size_t open = line.find('[');
  // %x accepts hex letters. A group above 0xFFFF is rejected so that the shift fits in 32 bits.
  unsigned group = 0;
  unsigned element = 0;
  if (open == std::string::npos ||
      std::sscanf(line.c_str() + open + 1, "%x,%x", &group, &element) != 2 || group > 0xFFFF ||
      element > 0xFFFF) {
    std::printf("\tError: Template line not understood: %s\n", line.c_str());
    // Unreadable lines are reported and passed over; applyLine returns true in every case.
    return true;
  }
  const uint32_t tag = (group << 16) | element;
  const std::size_t tagClose = line.find(']', open);
  const std::size_t vrOpen = tagClose == std::string::npos ? tagClose : line.find('[', tagClose);
  const std::size_t vrClose = vrOpen == std::string::npos ? vrOpen : line.find(']', vrOpen);
  std::string vrName =
      vrOpen == std::string::npos ? "" : line.substr(vrOpen + 1, vrClose - vrOpen - 1);
  // The VR is UN when the name matches none of the codes from AE to SQ.
  int vr = UN;
  for (int code = AE; code <= SQ; ++code)
    if (vrName == QVI_VRCodeToName(code)) vr = code;

  const std::size_t valueOpen = vrClose == std::string::npos ? vrClose : line.find('[', vrClose);
  if (valueOpen == std::string::npos) return true;
  // The value ends at the line's last ']', so a value that contains ']' is kept whole.
  const std::size_t valueClose = line.rfind(']');
  if (valueClose == std::string::npos || valueClose <= valueOpen) return true;
  std::string value = line.substr(valueOpen + 1, valueClose - valueOpen - 1);
  // A single space stands for an empty value, and an empty value leaves the attribute as it is.
  if (value == " ") value.clear();
  if (value.empty()) return true;

  if (vr == OB || vr == OW) {
    // Only these three tags get generated data; any other OB or OW line is ignored.
    if (tag == 0x50003000 || tag == 0x60003000 || tag == 0x7FE00010) {
      if (filler_.AutoValue(objectId, tag, 0))
        *received = true;
      else
        std::printf("\tError creating pixel data (possible curve or overlay).\n");
    }
    return true;
  }
  if (vr == SQ) {
    const std::string itemName = SequenceItemName(objectId, tag);
    int itemId = -1;
    // When the item is unknown or cannot be opened, its nested level is skipped. Each [END] closes
    // one level, and each SQ line with a non-empty value opens one.
    if (itemName.empty() || QV_Open_Item(&itemId, itemName.c_str()) != QV_NORMAL_COMPLETION) {
      // The item's lines are passed over with the level they form.
      std::string skipped;
      int depth = 1;
      while (depth > 0 && readLine(&skipped)) {
        if (isEndLine(skipped))
          --depth;
        else if (skipped.find("] [SQ] [") != std::string::npos &&
                 skipped.find("] [SQ] []") == std::string::npos)
          ++depth;
      }
      return true;
    }
    // The item is attached before it is filled. If filling fails, the attribute is emptied and the
    // item freed.
    QV_Set_Value_From_Int(objectId, tag, itemId);
    // The nested lines are read from the same stream, up to the item's own [END].
    if (TemplateReader(itemId)) {
      *received = true;
    } else {
      std::printf("\tSequence attribute (%.4X,%.4X) %s could not be filled in.\n", group, element,
                  itemName.c_str());
      QV_Set_Value_To_Empty(objectId, tag);
      QV_Free_Item(&itemId);
    }
    return true;
  }
  // NULL in any case sets a null value. If the object lacks the tag, the standard attribute is
  // added and the set is tried again.
  if (strcasecmp(value.c_str(), "NULL") == 0) {
    int status = QV_Set_Value_To_NULL(objectId, tag);
    if (status == QV_INVALID_TAG) {
      QV_Add_Standard_Attribute(objectId, tag);
      status = QV_Set_Value_To_NULL(objectId, tag);
    }
    if (status != QV_NORMAL_COMPLETION)
      PrintSetError(tag, nullptr, status);
    else
      *received = true;
    return true;
  }
  // Every other value is handed to AppendValues.
  if (AppendValues(objectId, tag, value)) *received = true;
  return true;
}

bool TemplateFile::TemplateReader(int objectId) {
  // The first call opens the file; nested calls reuse file_.
  if (file_ == nullptr && !openForReading()) return false;
  bool received = false;
  std::string line;
  while (readLine(&line)) {
    // An [END] closes this level; at the top it stops reading, as does the end of the file.
    if (isEndLine(line)) break;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    applyLine(objectId, line, &received);
  }
  // True only if at least one attribute was set, so an item that sets nothing counts as a failure
  // and its caller empties it.
  return received;
}

}  // namespace qv::qv3file
