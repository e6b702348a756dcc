// Loading the binary dictionary file into the dictionary table.
//
// The file is a run of records with no count and no index: a signature
// record, then per element a big-endian tag, a 2-byte VR index, VM low and
// VM high bytes and the name up to a NUL (or in a fixed 64-byte field in the
// older layout), and after an element of an odd group a 513-byte block with
// its private creator code.  Everything in it is outside input: names are
// bounded, VR codes checked and the tag order verified before an entry is
// built.  The file may end between records or in the tag or creator block
// of its last record; anywhere else an end is a damaged file.
#include <cerrno>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/config_files.h"
#include "core/ini_dir.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"

namespace qv::dictionary {
namespace {

using qv::core::S;

constexpr const char* kFunction = "QVI_LoadDictionary";
constexpr std::size_t kOldNameFieldBytes = 64;
constexpr uint32_t kNoTagYet = 12341234;  // previous tag before the first element
constexpr int kHighestVrCode = 30;

std::string systemErrorText(int number) {
  char buffer[128];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  return strerror_r(number, buffer, sizeof(buffer));
}

// The reason a short read failed: the end of the file or a system error.
std::string readFailureText(std::FILE* file) {
  if (std::ferror(file)) return systemErrorText(errno);
  return "unexpected end of file";
}

enum class ReadResult { Complete, EndOfFile, Error };

ReadResult readExactly(std::FILE* file, void* into, std::size_t count) {
  const std::size_t got = std::fread(into, 1, count, file);
  if (got == count) return ReadResult::Complete;
  return std::ferror(file) ? ReadResult::Error : ReadResult::EndOfFile;
}

void logReadError(const char* what, std::FILE* file) {
  QVlog_Function("QVI_ReadDictionaryRecord", QV_LOG_ERROR,
                 "Error reading a %s from the data dictionary file: %s", what,
                 readFailureText(file).c_str());
}

// The name of the current layout: bytes up to a NUL, at most kNameMaxChars.
bool readTerminatedName(std::FILE* file, char* name) {
  for (std::size_t length = 0;; ++length) {
    const int c = std::getc(file);
    if (c == EOF) {
      logReadError("name", file);
      return false;
    }
    if (c == '\0') {
      name[length] = '\0';
      return true;
    }
    if (length == kNameMaxChars) {
      QVlog_Function("QVI_ReadDictionaryRecord", QV_LOG_ERROR,
                     "Error reading a name from the data dictionary file: %s",
                     "name longer than 99 characters");
      return false;
    }
    name[length] = static_cast<char>(c);
  }
}

// The name of the older layout: a 64-byte field, text up to its first NUL.
bool readFixedName(std::FILE* file, char* name) {
  char field[kOldNameFieldBytes];
  if (readExactly(file, field, sizeof(field)) != ReadResult::Complete) {
    logReadError("name", file);
    return false;
  }
  std::size_t length = 0;
  while (length < sizeof(field) && field[length] != '\0') ++length;
  std::memcpy(name, field, length);
  name[length] = '\0';
  return true;
}

char* copyText(const char* text) {
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

int failLoad(const char* path) {
  QVlog_Function(kFunction, QV_LOG_ERROR, "Error reading %s", path);
  return QV_DICTIONARY_FILE_ERROR;
}

int outOfMemory() {
  QVlog_Function(kFunction, QV_LOG_ERROR, "Out of Memory!");
  return QV_SYSTEM_ERROR;
}

// UTF-8 form of a wide path, for the file system.
std::string utf8Path(const wchar_t* path) {
  std::string out;
  for (; *path != L'\0'; ++path) {
    auto c = static_cast<uint32_t>(*path);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The path as log lines show it: characters above 127 become '?'.
std::string narrowPath(const wchar_t* path) {
  std::string out;
  for (; *path != L'\0'; ++path) out += *path > 0x7F ? '?' : static_cast<char>(*path);
  return out;
}

}  // namespace

int loadDictionaryStream(std::FILE* file, const char* path) {
  DictEntry** const buckets = S.dictionaryBuckets;
  uint32_t signature = 0;
  bool signatureRead = false;
  uint32_t previousTag = kNoTagYet;
  char previousCreator[kCreatorBlockBytes] = "";
  const char* sharedCreator = nullptr;  // copy of previousCreator, shared by its entries
  S.dictionaryFirstRecord = 1;

  for (;;) {
    DictElementRecord record;
    if (!QVI_ReadDictionaryRecord(file, &record, &signature)) return failLoad(path);
    if (record.endOfFile) break;
    if (S.dictionaryFirstRecord) {
      S.dictionaryFirstRecord = 0;
      signatureRead = true;
      continue;
    }

    const auto group = static_cast<uint16_t>(record.tag >> 16);
    char creator[kCreatorBlockBytes] = "";
    if ((group & 1) != 0) {
      switch (readExactly(file, creator, sizeof(creator))) {
        case ReadResult::Complete:
          break;
        case ReadResult::EndOfFile:
          return 1;  // cut inside the last creator block: that element is dropped
        case ReadResult::Error:
          return failLoad(path);
      }
      creator[kCreatorBlockBytes - 1] = '\0';
    }

    const bool privateGroup = isPrivateGroup(group);
    if (privateGroup) {
      if (std::strcmp(creator, previousCreator) == 0 && previousTag != 0 &&
          record.tag <= previousTag) {
        QVlog_Function(kFunction, QV_LOG_ERROR,
                       "Private dictionary sequence: %8.8x,%s follows %8.8x,%s", record.tag,
                       creator, previousTag, previousCreator);
        return QV_DICTIONARY_FILE_ERROR;
      }
      if (std::strcmp(creator, previousCreator) != 0) {
        std::memcpy(previousCreator, creator, sizeof(previousCreator));
        sharedCreator = nullptr;
      }
    } else if (record.tag <= previousTag && previousTag != kNoTagYet) {
      QVlog_Function(kFunction, QV_LOG_ERROR, "Dictionary sequence: %8.8x follows %8.8x",
                     record.tag, previousTag);
      return QV_DICTIONARY_FILE_ERROR;
    }
    if (record.vr > kHighestVrCode) {
      QVlog_Function(kFunction, QV_LOG_ERROR,
                     "Dictionary element %8.8x in %s has the invalid VR code %u", record.tag, path,
                     static_cast<unsigned>(record.vr));
      return QV_DICTIONARY_FILE_ERROR;
    }

    auto* entry = static_cast<DictEntry*>(QVI_Malloc(sizeof(DictEntry)));
    char* name = copyText(record.name);
    if (entry == nullptr || name == nullptr) return outOfMemory();
    if (privateGroup && sharedCreator == nullptr) {
      sharedCreator = copyText(creator);
      if (sharedCreator == nullptr) return outOfMemory();
    }
    entry->tag = record.tag;
    entry->vr = record.vr;
    entry->vmLow = record.vmLow;
    entry->vmHigh = record.vmHigh;
    entry->name = name;
    entry->creator = privateGroup ? sharedCreator : nullptr;
    DictEntry*& head = buckets[record.tag % kBucketCount];
    entry->next = head;
    head = entry;
    previousTag = record.tag;
  }
  // A file without even its signature record is no dictionary.
  if (!signatureRead) return failLoad(path);
  return 1;
}

}  // namespace qv::dictionary

int QVI_ReadDictionaryRecord(std::FILE* file, DictElementRecord* record, uint32_t* signature) {
  using qv::dictionary::ReadResult;
  record->endOfFile = false;
  record->name[0] = '\0';
  unsigned char header[4];
  switch (qv::dictionary::readExactly(file, header, 4)) {
    case ReadResult::Complete:
      break;
    case ReadResult::EndOfFile:
      record->endOfFile = true;  // cut inside a tag ends the dictionary there
      return 1;
    case ReadResult::Error:
      qv::dictionary::logReadError("tag", file);
      return 0;
  }
  record->tag = static_cast<uint32_t>(header[0]) << 24 | static_cast<uint32_t>(header[1]) << 16 |
                static_cast<uint32_t>(header[2]) << 8 | header[3];
  if (qv::core::S.dictionaryFirstRecord) {
    if (record->tag != qv::dictionary::kSignatureTag &&
        record->tag != qv::dictionary::kOldSignatureTag) {
      QVlog_Function("QVI_ReadDictionaryRecord", QV_LOG_ERROR,
                     "A data dictionary generated by release 2.3.3 or later must be used");
      return 0;
    }
    *signature = record->tag;
  }
  if (qv::dictionary::readExactly(file, header, 2) != ReadResult::Complete) {
    qv::dictionary::logReadError("VR", file);
    return 0;
  }
  record->vr = static_cast<uint16_t>(header[0] << 8 | header[1]);
  if (qv::dictionary::readExactly(file, &record->vmLow, 1) != ReadResult::Complete) {
    qv::dictionary::logReadError("VM_low", file);
    return 0;
  }
  if (qv::dictionary::readExactly(file, &record->vmHigh, 1) != ReadResult::Complete) {
    qv::dictionary::logReadError("VM_high", file);
    return 0;
  }
  const bool ok = *signature == qv::dictionary::kOldSignatureTag
                      ? qv::dictionary::readFixedName(file, record->name)
                      : qv::dictionary::readTerminatedName(file, record->name);
  return ok ? 1 : 0;
}

StatusCode QVI_LoadDictionary() {
  using qv::core::S;
  const wchar_t* setting = qv::core::pathSetting(qv::core::StringSetting::DICTIONARY_FILE);
  if (setting[0] == L'\0') return QV_MISSING_CONFIG_PARAMETER;

  S.dictionaryBuckets = static_cast<DictEntry**>(
      QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
  if (S.dictionaryBuckets == nullptr) return qv::dictionary::outOfMemory();

  wchar_t expanded[kConfigPathChars + 1];
  const wchar_t* path = QVI_ExpandIniDir(setting, expanded) ? expanded : setting;
  const std::string shown = qv::dictionary::narrowPath(path);

  std::FILE* file = std::fopen(qv::dictionary::utf8Path(path).c_str(), "rb");
  if (file == nullptr) {
    const int error = errno;
    QVlog_Function(qv::dictionary::kFunction, QV_LOG_ERROR, "Can't open dictionary file %s",
                   shown.c_str());
    QVlog_Function(qv::dictionary::kFunction, QV_LOG_ERROR, "    Error: %d (%s)", error,
                   qv::dictionary::systemErrorText(error).c_str());
    return QV_DICTIONARY_FILE_ERROR;
  }
  const int status = qv::dictionary::loadDictionaryStream(file, shown.c_str());
  std::fclose(file);
  return status;
}
