// Loading the binary dictionary file into the dictionary table.
//
// The file is a run of records with no count and no index: a signature
// record, then per element a big-endian tag, a 2-byte VR index, VM low and
// VM high bytes and the name up to a NUL (or in a fixed 64-byte field in the
// older layout), and after an element of an odd group a 513-byte block with
// its private creator code.  Everything in it is outside input: names are
// bounded, VR codes checked and the tag order verified before an entry is
// built.  The file may end between records or in the tag or creator block
// of its last record; anywhere else an end is a damaged file.  The file is
// read whole and parsed in memory; entries and names are carved from a few
// large blocks.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_files.h"
#include "core/ini_dir.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"

namespace qv::dictionary {

// The file's bytes, read front to back.
struct DictionaryBytes {
  const unsigned char* at;
  const unsigned char* end;
};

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

std::size_t bytesLeft(const DictionaryBytes* in) {
  return static_cast<std::size_t>(in->end - in->at);
}

// Takes `count` bytes into `into`; false (nothing taken) when fewer are left.
bool take(DictionaryBytes* in, void* into, std::size_t count) {
  if (bytesLeft(in) < count) return false;
  std::memcpy(into, in->at, count);
  in->at += count;
  return true;
}

void logReadError(const char* what, const char* reason = "unexpected end of file") {
  QVlog_Function("QVI_ReadDictionaryRecord", QV_LOG_ERROR,
                 "Error reading a %s from the data dictionary file: %s", what, reason);
}

// The name of the current layout: bytes up to a NUL, at most kNameMaxChars.
bool readTerminatedName(DictionaryBytes* in, char* name) {
  for (std::size_t length = 0;; ++length) {
    if (in->at == in->end) {
      logReadError("name");
      return false;
    }
    const char c = static_cast<char>(*in->at++);
    if (c == '\0') {
      name[length] = '\0';
      return true;
    }
    if (length == kNameMaxChars) {
      logReadError("name", "name longer than 99 characters");
      return false;
    }
    name[length] = c;
  }
}

// The name of the older layout: a 64-byte field, text up to its first NUL.
bool readFixedName(DictionaryBytes* in, char* name) {
  char field[kOldNameFieldBytes];
  if (!take(in, field, sizeof(field))) {
    logReadError("name");
    return false;
  }
  std::size_t length = 0;
  while (length < sizeof(field) && field[length] != '\0') ++length;
  std::memcpy(name, field, length);
  name[length] = '\0';
  return true;
}

// Entries and their texts, carved from a few large blocks instead of one
// allocation each.  The blocks live as long as the table: library release
// frees them with the rest of the library's memory.
class EntryArena {
 public:
  void* take(std::size_t bytes) {
    bytes = (bytes + alignof(DictEntry) - 1) & ~(alignof(DictEntry) - 1);
    if (bytes > left_) {
      const std::size_t size = bytes > kBlockBytes ? bytes : kBlockBytes;
      next_ = static_cast<unsigned char*>(QVI_Malloc(size));
      if (next_ == nullptr) return nullptr;
      left_ = size;
    }
    void* block = next_;
    next_ += bytes;
    left_ -= bytes;
    return block;
  }
  char* copyText(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(take(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1024 * 1024;
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
};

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

namespace {

int loadDictionaryBytes(DictionaryBytes* in, const char* path) {
  DictEntry** const buckets = S.dictionaryBuckets;
  EntryArena arena;
  uint32_t signature = 0;
  bool signatureRead = false;
  uint32_t previousTag = kNoTagYet;
  char previousCreator[kCreatorBlockBytes] = "";
  const char* sharedCreator = nullptr;  // copy of previousCreator, shared by its entries
  S.dictionaryFirstRecord = 1;

  for (;;) {
    DictElementRecord record;
    if (!QVI_ReadDictionaryRecord(in, &record, &signature)) return failLoad(path);
    if (record.endOfFile) break;
    if (S.dictionaryFirstRecord) {
      S.dictionaryFirstRecord = 0;
      signatureRead = true;
      continue;
    }

    const auto group = static_cast<uint16_t>(record.tag >> 16);
    char creator[kCreatorBlockBytes] = "";
    if ((group & 1) != 0) {
      // Cut inside the last creator block: that element is dropped.
      if (!take(in, creator, sizeof(creator))) return 1;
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

    auto* entry = static_cast<DictEntry*>(arena.take(sizeof(DictEntry)));
    char* name = arena.copyText(record.name);
    if (entry == nullptr || name == nullptr) return outOfMemory();
    if (privateGroup && sharedCreator == nullptr) {
      sharedCreator = arena.copyText(creator);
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

}  // namespace

int loadDictionaryStream(std::FILE* file, const char* path) {
  // The whole file in one buffer, then parsed in place.
  std::vector<unsigned char> bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
    std::rewind(file);
  }
  unsigned char block[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof(block), file);
    bytes.insert(bytes.end(), block, block + got);
    if (got < sizeof(block)) break;
  }
  if (std::ferror(file)) {
    logReadError("tag", systemErrorText(errno).c_str());
    return failLoad(path);
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  DictionaryBytes in{data, data + bytes.size()};
  return loadDictionaryBytes(&in, path);
}

}  // namespace qv::dictionary

int QVI_ReadDictionaryRecord(qv::dictionary::DictionaryBytes* in, DictElementRecord* record,
                             uint32_t* signature) {
  using qv::dictionary::logReadError;
  using qv::dictionary::take;
  record->endOfFile = false;
  record->name[0] = '\0';
  unsigned char header[4];
  if (!take(in, header, 4)) {
    record->endOfFile = true;  // cut inside a tag ends the dictionary there
    return 1;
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
  if (!take(in, header, 2)) {
    logReadError("VR");
    return 0;
  }
  record->vr = static_cast<uint16_t>(header[0] << 8 | header[1]);
  if (!take(in, &record->vmLow, 1)) {
    logReadError("VM_low");
    return 0;
  }
  if (!take(in, &record->vmHigh, 1)) {
    logReadError("VM_high");
    return 0;
  }
  const bool ok = *signature == qv::dictionary::kOldSignatureTag
                      ? qv::dictionary::readFixedName(in, record->name)
                      : qv::dictionary::readTerminatedName(in, record->name);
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
