// Reading the message-information file: signature, preamble, the message
// and item indexes, the command table and record headers.
//
// Layout (every number big-endian):
//   0   signature record F0 03 F0 03 00 00 00 00
//   8   preamble: msg offset u32, msg count u16, cmd offset u32,
//       item offset u32, item count u16, info offset u32
//       message index {service number u16, offset u32 from the command table}
//       item index {item number u16, offset u32 from the info data}
//       command table {command u16, offset u32 from the info data}, {0, 0}
//       after each service, {0xFFFF, 0} after the last
//       info data: per section a marker record, then attribute records
//
// The file is outside input: an index position, a list start or a section
// start is used only after it is checked against the file's size, and an
// index entry must carry the number it was read for.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/services.h"
#include "dictionary/templates.h"
#include "qv3msg.h"

namespace {

constexpr uint64_t kIndexEntryBytes = 6;
constexpr uint64_t kRecordHeaderBytes = 8;
constexpr uint16_t kCommandListEnd = 0;
constexpr uint16_t kCommandTableEnd = 0xFFFF;

std::string systemErrorText(int number) {
  char buffer[128];
  return strerror_r(number, buffer, sizeof(buffer));  // GNU form: returns the text
}

// Why a read came up short: a system error, or the end of the file.
std::string readFailureText(std::FILE* file) {
  if (std::ferror(file)) return systemErrorText(errno);
  return "unexpected end of file";
}

bool readBytes(InfoFile* file, void* into, std::size_t count) {
  return std::fread(into, 1, count, file->file) == count;
}

bool readU16(InfoFile* file, uint16_t* value) {
  unsigned char bytes[2];
  if (!readBytes(file, bytes, sizeof(bytes))) return false;
  *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

bool readU32(InfoFile* file, uint32_t* value) {
  unsigned char bytes[4];
  if (!readBytes(file, bytes, sizeof(bytes))) return false;
  *value = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return true;
}

// True when `needed` bytes from `position` lie inside the file; a position
// outside it is a damaged file and is logged.
bool withinFile(InfoFile* file, const char* function, uint64_t position, uint64_t needed) {
  if (position <= file->size && needed <= file->size - position) return true;
  QVlog_Function(function, QV_LOG_ERROR,
                 "Invalid format to %s: offset %" PRIu64
                 " lies beyond the end of the file (%" PRIu64 " bytes)",
                 file->path, position, file->size);
  return false;
}

// Positions the file at `position` after checking it as withinFile does.  A
// failed seek is logged only when `logSeek` is set.
bool seekWithin(InfoFile* file, const char* function, uint64_t position, uint64_t needed,
                bool logSeek = true) {
  if (!withinFile(file, function, position, needed)) return false;
  if (fseeko(file->file, static_cast<off_t>(position), SEEK_SET) != 0) {
    if (logSeek) {
      QVlog_Function(function, QV_LOG_ERROR, "Unable to seek in %s: %s", file->path,
                     systemErrorText(errno).c_str());
    }
    return false;
  }
  return true;
}

uint64_t currentPosition(InfoFile* file) {
  const off_t position = ftello(file->file);
  return position < 0 ? file->size : static_cast<uint64_t>(position);
}

}  // namespace

int QVI_ReadInfoRecordHeader(InfoFile* file, uint32_t* tag, uint16_t* parmId, uint16_t* length) {
  constexpr const char* kFunction = "QVI_ReadInfoRecordHeader";
  unsigned char bytes[4];
  const std::size_t got = std::fread(bytes, 1, sizeof(bytes), file->file);
  if (got == 0 && !std::ferror(file->file)) return 0;  // a clean end of the file
  if (got != sizeof(bytes)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading a tag from the message info file: %s",
                   readFailureText(file->file).c_str());
    return 0;
  }
  *tag = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  if (!readU16(file, parmId)) {
    QVlog_Function(kFunction, QV_LOG_ERROR,
                   "Error reading a param ID from the message info file: %s",
                   readFailureText(file->file).c_str());
    return 0;
  }
  if (!readU16(file, length)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading a length from the message info file: %s",
                   readFailureText(file->file).c_str());
    return 0;
  }
  return 1;
}

int QVI_CheckInfoSignature(InfoFile* file) {
  constexpr const char* kFunction = "QVI_CheckInfoSignature";
  uint32_t tag = 0;
  uint16_t parmId = 0;
  uint16_t length = 0;
  if (!readU32(file, &tag)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading file signature tag: %s.",
                   readFailureText(file->file).c_str());
    return 0;
  }
  if (!readU16(file, &parmId)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading file signature parm ID: %s.",
                   readFailureText(file->file).c_str());
    return 0;
  }
  if (!readU16(file, &length)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading file signature length: %s.",
                   readFailureText(file->file).c_str());
    return 0;
  }
  return tag == qv::dictionary::kInfoSignatureTag && parmId == 0 && length == 0 ? 1 : 0;
}

int QVI_ReadInfoPreamble(InfoFile* file, InfoPreamble* preamble) {
  constexpr const char* kFunction = "QVI_ReadInfoPreamble";
  struct Field {
    bool wide;
    void* into;
    const char* text;
  };
  const Field fields[] = {
      {true, &preamble->messageOffset, "Error reading preamble msg offset: %s."},
      {false, &preamble->messageCount, "Error reading preamble msg length: %s."},
      {true, &preamble->commandOffset, "Error reading preamble cmd offset: %s."},
      {true, &preamble->itemOffset, "Error reading preamble item offset: %s."},
      {false, &preamble->itemCount, "Error reading preamble item length: %s."},
      {true, &preamble->infoOffset, "Error reading preamble info offset: %s."},
  };
  for (const Field& field : fields) {
    const bool read = field.wide ? readU32(file, static_cast<uint32_t*>(field.into))
                                 : readU16(file, static_cast<uint16_t*>(field.into));
    if (!read) {
      QVlog_Function(kFunction, QV_LOG_ERROR, field.text, readFailureText(file->file).c_str());
      return 0;
    }
  }
  return 1;
}

int QVI_SeekInfoMessage(InfoFile* file, const InfoPreamble* preamble, const char* serviceName,
                        uint16_t command) {
  constexpr const char* kFunction = "QVI_SeekInfoMessage";
  const SopObj* service = QVI_FindServiceByName(serviceName);
  if (service == nullptr) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Cannot find requested service %s.", serviceName);
    return 0;
  }
  // Service numbers count from 1; 0 or below would index before the table.
  const int number = service->number;
  if (number <= 0 || number > preamble->messageCount) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "This service is not in the info file: %s.",
                   serviceName);
    return 0;
  }
  const uint64_t entry =
      preamble->messageOffset + static_cast<uint64_t>(number - 1) * kIndexEntryBytes;
  if (!seekWithin(file, kFunction, entry, kIndexEntryBytes, false)) return 0;
  uint16_t entryNumber = 0;
  if (!readU16(file, &entryNumber)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read msg from %s: %s", file->path,
                   readFailureText(file->file).c_str());
    return 0;
  }
  if (entryNumber != number) {
    QVlog_Function(kFunction, QV_LOG_ERROR,
                   "Invalid format to %s: private services numbered incorrectly", file->path);
    return 0;
  }
  uint32_t listOffset = 0;
  if (!readU32(file, &listOffset)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read msg offset from %s: %s", file->path,
                   readFailureText(file->file).c_str());
    return 0;
  }
  const uint64_t listStart = static_cast<uint64_t>(preamble->commandOffset) + listOffset;
  if (!seekWithin(file, kFunction, listStart, kIndexEntryBytes)) return 0;
  // The table lies before the info data; an entry read there would be data.
  const uint64_t tableEnd = preamble->infoOffset > listStart ? preamble->infoOffset : file->size;
  for (;;) {
    uint16_t entryCommand = 0;
    const bool insideTable = currentPosition(file) + kIndexEntryBytes <= tableEnd;
    if (insideTable && !readU16(file, &entryCommand)) {
      QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read cmd from %s: %s", file->path,
                     readFailureText(file->file).c_str());
      return 0;
    }
    if (!insideTable || entryCommand == kCommandListEnd || entryCommand == kCommandTableEnd) {
      QVlog_Function(kFunction, QV_LOG_ERROR,
                     "Unable to find %s in Info file. Incompatible quorra.srv and info.pfl files.",
                     serviceName);
      return 0;
    }
    uint32_t sectionOffset = 0;
    if (!readU32(file, &sectionOffset)) {
      QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read offset from %s: %s", file->path,
                     readFailureText(file->file).c_str());
      return 0;
    }
    if (entryCommand == command) {
      const uint64_t section = static_cast<uint64_t>(preamble->infoOffset) + sectionOffset;
      return seekWithin(file, kFunction, section, kRecordHeaderBytes) ? 1 : 0;
    }
  }
}

int QVI_SeekInfoItem(InfoFile* file, const InfoPreamble* preamble, const char* itemName) {
  constexpr const char* kFunction = "QVI_SeekInfoItem";
  const int number = QVI_FindItemNumber(itemName);
  if (number < 0) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unknown Item requested: %s.", itemName);
    return 0;
  }
  // Item numbers count from 1; 0 would index before the table.
  if (number == 0 || number > preamble->itemCount) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "This item is not in the info file: %s.", itemName);
    return 0;
  }
  uint16_t entryNumber = 0;
  const uint64_t entry =
      preamble->itemOffset + static_cast<uint64_t>(number - 1) * kIndexEntryBytes;
  if (!withinFile(file, kFunction, entry, kIndexEntryBytes)) return 0;
  if (fseeko(file->file, static_cast<off_t>(entry), SEEK_SET) != 0) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error seeking ITEM %ud in %s: %s", 0u, file->path,
                   systemErrorText(errno).c_str());
    return 0;
  }
  if (!readU16(file, &entryNumber)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read item from %s: %s", file->path,
                   readFailureText(file->file).c_str());
    return 0;
  }
  if (entryNumber != number) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Invalid format to %s: items numbered incorrectly",
                   file->path);
    return 0;
  }
  uint32_t sectionOffset = 0;
  if (!readU32(file, &sectionOffset)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read item offset from %s: %s", file->path,
                   readFailureText(file->file).c_str());
    return 0;
  }
  const uint64_t section = static_cast<uint64_t>(preamble->infoOffset) + sectionOffset;
  if (!withinFile(file, kFunction, section, kRecordHeaderBytes)) return 0;
  if (fseeko(file->file, static_cast<off_t>(section), SEEK_SET) != 0) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Error seeking ITEM %ud in %s: %s",
                   static_cast<unsigned>(entryNumber), file->path, systemErrorText(errno).c_str());
    return 0;
  }
  return 1;
}

int QVI_OpenInfoFile(InfoFile* file, const char* name, uint16_t command) {
  constexpr const char* kFunction = "QVI_OpenInfoFile";
  if (currentPosition(file) >= file->size) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "End of Info file reached.");
    return 0;
  }
  if (!QVI_CheckInfoSignature(file)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "%s is not a valid Quorra-3 Message Info file.",
                   file->path);
    return 0;
  }
  InfoPreamble preamble{};
  if (!QVI_ReadInfoPreamble(file, &preamble)) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "Unable to read preamble from %s.", file->path);
    return 0;
  }
  if (command != 0) return QVI_SeekInfoMessage(file, &preamble, name, command);
  return QVI_SeekInfoItem(file, &preamble, name);
}
