// Helpers of the Part 10 file tests: a write callback that keeps the file's
// bytes, a read callback over bytes in blocks, writing and reading objects
// through the file exports, and a canonical text of an object's values made
// through the getters (pydicom_canonical.py makes the same text from
// pydicom's reading of a file).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/services.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"

namespace qv::test {

// What a FileWriteFunction received.
struct FileSink {
  Bytes bytes;
  std::vector<std::string> names;  // the file name of each call
  int calls = 0;
  int lastCalls = 0;
  bool firstOnFirstCall = true;
};

inline int sinkFile(char* name, void* user, uint32_t length, void* data, int first, int last) {
  auto* sink = static_cast<FileSink*>(user);
  if ((first != 0) != (sink->calls == 0)) sink->firstOnFirstCall = false;
  ++sink->calls;
  sink->lastCalls += last ? 1 : 0;
  sink->names.emplace_back(name != nullptr ? name : "<null>");
  const auto* p = static_cast<const uint8_t*>(data);
  if (length > 0) sink->bytes.insert(sink->bytes.end(), p, p + length);
  return 1;
}

// A FileReadFunction over bytes, in blocks of `block` bytes (0: all at once).
struct FileSource {
  const Bytes* data = nullptr;
  std::size_t block = 0;
  std::size_t at = 0;
  std::vector<std::string> names;
};

inline int sourceFile(char* name, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* source = static_cast<FileSource*>(user);
  if (first) source->at = 0;
  source->names.emplace_back(name != nullptr ? name : "<null>");
  const std::size_t left = source->data->size() - source->at;
  const std::size_t n = source->block == 0 ? left : std::min(left, source->block);
  *data = const_cast<uint8_t*>(source->data->data()) + source->at;
  *length = static_cast<uint32_t>(n);
  source->at += n;
  *last = source->at == source->data->size() ? 1 : 0;
  return 1;
}

// Writes a file object; the bytes, or empty on failure (status in *status).
inline Bytes writeFileBytes(int fileId, int blockSize = 0, int* status = nullptr) {
  FileSink sink;
  const int result = QV_Write_File(fileId, blockSize, &sink, sinkFile);
  if (status != nullptr) *status = result;
  return result == QV_NORMAL_COMPLETION ? sink.bytes : Bytes{};
}

// Reads bytes into a new empty file object with QV_Open_File.
inline int openFileBytes(int applicationId, const Bytes& bytes, int* fileId,
                         std::size_t block = 0) {
  EXPECT_EQ(QV_Create_Empty_File(fileId, "read.dcm"), QV_NORMAL_COMPLETION);
  FileSource source;
  source.data = &bytes;
  source.block = block;
  return QV_Open_File(applicationId, *fileId, &source, sourceFile);
}

// A Part 10 file's bytes: zero preamble, prefix, group 0002 naming
// `syntaxUid` with its group length, then `dataSet` as given.
inline Bytes partTenFile(const char* syntaxUid, const Bytes& dataSet) {
  std::string uid(syntaxUid);
  if (uid.size() % 2 != 0) uid.push_back('\0');
  const Bytes syntax = explicitElement(0x00020010, "UI", text(uid));
  const Bytes length = explicitElement(0x00020000, "UL", u32le(syntax.size()));
  Bytes out(128, 0);
  const Bytes prefix = text("DICM");
  out.insert(out.end(), prefix.begin(), prefix.end());
  return cat({out, length, syntax, dataSet});
}

namespace canonical {

inline std::string hex(const uint8_t* data, std::size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

inline std::string rstripped(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

inline int collect(int, uint32_t, void* user, uint32_t length, void* data, int, int) {
  auto* bytes = static_cast<Bytes*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + length);
  return 1;
}

// Each backslash-separated piece without trailing blanks and NULs.
inline std::string looseText(const std::string& value) {
  std::string out, piece;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == '\\') {
      out += rstripped(piece);
      if (i < value.size()) out += '\\';
      piece.clear();
    } else {
      piece += value[i];
    }
  }
  return out;
}

inline bool isText(int vr) {
  return vr >= AE && vr <= UI;
}

inline void walk(int id, const std::string& prefix, uint32_t from, bool withVR,
                 std::vector<std::string>* out);

// One attribute: "path VR hex" (VR "--" when not asked for); text values
// without trailing blanks and NULs, numbers in little endian, an AT as
// group then element, sequences as their items' lines.  Without VRs every
// value is cut into pieces at backslashes and each piece loses its trailing
// blanks and NULs (either side may not know a private element's VR).
inline void element(int id, uint32_t tag, int vr, const std::string& prefix, bool withVR,
                    std::vector<std::string>* out) {
  char pathText[16];
  std::snprintf(pathText, sizeof(pathText), "%08X", tag);
  const std::string path = prefix + pathText;
  if (vr == SQ) {
    int count = 0;
    QV_Get_Value_Count(id, tag, &count);
    int items = 0;
    for (int i = 0; i < count; ++i) {
      int itemId = -1;
      const int status = i == 0 ? QV_Get_Value_To_Int(id, tag, &itemId)
                                : QV_Get_Next_Value_To_Int(id, tag, &itemId);
      if (status != QV_NORMAL_COMPLETION) continue;
      out->push_back(path + "[" + std::to_string(items) + "]");
      walk(itemId, path + "[" + std::to_string(items) + "].", 0, withVR, out);
      ++items;
    }
    if (items == 0) out->push_back(path + " empty");
    return;
  }
  const std::string vrText = withVR && vr >= AE && vr <= SQ ? kVRCodeNames[vr] : "--";
  std::string value;
  const bool creator = (tag >> 16) % 2 == 1 && (tag & 0xFFFF) >= 0x10 && (tag & 0xFFFF) <= 0xFF;
  if (isText(vr) || creator) {
    int count = 0;
    QV_Get_Value_Count(id, tag, &count);
    uint32_t longest = 0;
    for (int n = 1; n <= count; ++n) {
      uint32_t length = 0;
      if (QV_Get_Value_Length(id, tag, n, &length) == QV_NORMAL_COMPLETION && length > longest) {
        longest = length;
      }
    }
    std::vector<char> buffer(longest + 2);
    std::string joined;
    for (int n = 0; n < count; ++n) {
      buffer[0] = '\0';
      if (n == 0) {
        QV_Get_Value_To_String(id, tag, buffer.size(), buffer.data());
      } else {
        QV_Get_Next_Value_To_String(id, tag, buffer.size(), buffer.data());
      }
      if (n > 0) joined += '\\';
      joined += rstripped(buffer.data());
    }
    value = joined;
  } else {
    Bytes bytes;
    const TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), tag);
    if (tag == 0x7FE00010 && node != nullptr && node->storage == kStoredInMemory &&
        node->head != nullptr && node->head->next != nullptr && !isPackedBinaryVR(vr)) {
      // Encapsulated data: every stored piece (items, fragments, delimiter).
      for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
        if (chunk->data != nullptr)
          bytes.insert(bytes.end(), chunk->data, chunk->data + chunk->length);
      }
    } else {
      QV_Get_Value_To_Function(id, tag, &bytes, collect);
    }
    if (vr == AT) {
      Bytes swapped;
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        swapped.insert(swapped.end(), {bytes[i + 2], bytes[i + 3], bytes[i], bytes[i + 1]});
      }
      bytes = swapped;
    }
    // Encapsulated data is held with its sequence delimiter.
    static const uint8_t kDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    if (tag == 0x7FE00010 && bytes.size() >= 8 &&
        std::equal(bytes.end() - 8, bytes.end(), kDelimiter)) {
      bytes.resize(bytes.size() - 8);
    }
    value.assign(bytes.begin(), bytes.end());
  }
  // Without VRs to go by (implicit VR), every value is taken as text.
  if (!withVR) value = looseText(value);
  out->push_back(path + " " + vrText + " " +
                 hex(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

inline void walk(int id, const std::string& prefix, uint32_t from, bool withVR,
                 std::vector<std::string>* out) {
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  std::vector<std::pair<uint32_t, int>> attributes;
  for (int status = QV_Get_First_Attribute(id, &tag, &vr, &count); status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Attribute(id, &tag, &vr, &count)) {
    attributes.emplace_back(tag, vr);
  }
  for (const auto& [t, v] : attributes) {
    if (t < from || (t & 0xFFFF) == 0) continue;  // group lengths are the writer's
    int values = 0;
    const int counted = QV_Get_Value_Count(id, t, &values);
    if (counted == QV_EMPTY_VALUE && v != SQ) continue;  // never given a value
    element(id, t, v, prefix, withVR, out);
  }
}

}  // namespace canonical

// The canonical text of an object's attributes from `from` on (group
// lengths left out): one line per attribute, sorted as the tags are.
inline std::string canonicalDump(int id, bool withVR, uint32_t from = 0x00030000) {
  std::vector<std::string> lines;
  canonical::walk(id, "", from, withVR, &lines);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace qv::test
