// Helpers of the stream tests: building objects value by value through the
// value store, a write callback that records every block, settings changed
// for one test, and the independent tools (pydicom, dcmtk, zlib).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// One call of a write callback.
struct Block {
  uint32_t length;
  uint32_t pending;
  int first;
  int last;
  const void* data;
};

// What a write callback received.
struct Recording {
  Bytes bytes;
  std::vector<Block> blocks;
  int failAtCall = -1;  // the call (from 0) that returns 0
  void add(const void* data, uint32_t length, uint32_t pending, int first, int last) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (length > 0) bytes.insert(bytes.end(), p, p + length);
    blocks.push_back({length, pending, first, last, data});
  }
};

inline int recordMessage(int, void* user, uint32_t length, void* data, int first, int last) {
  auto* r = static_cast<Recording*>(user);
  const int call = static_cast<int>(r->blocks.size());
  r->add(data, length, 0, first, last);
  return call == r->failAtCall ? 0 : 1;
}

inline int recordFile(char*, void* user, uint32_t length, void* data, int first, int last) {
  return recordMessage(0, user, length, data, first, last);
}

inline int recordPdv(void* user, uint32_t pending, uint32_t length, void* data, int first,
                     int last) {
  auto* r = static_cast<Recording*>(user);
  const int call = static_cast<int>(r->blocks.size());
  r->add(data, length, pending, first, last);
  return call == r->failAtCall ? 0 : 1;
}

// Encodes with QV_Message_To_Stream.
inline Bytes encode(int id, int syntax, int* status = nullptr, uint32_t start = 0,
                    uint32_t stop = 0xFFFFFFFF, Recording* recording = nullptr) {
  Recording local;
  Recording& r = recording != nullptr ? *recording : local;
  const int result = QV_Message_To_Stream(id, start, stop, syntax, &r, recordMessage);
  if (status != nullptr) *status = result;
  return r.bytes;
}

// Collects the log lines of the error, warning, information and T8 classes
// while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    for (int logClass : {ERROR_MESSAGE, INFO_MESSAGE, WARNING_MESSAGE, T8_MESSAGE}) {
      QV_Set_Log_Destination(logClass, logClass == ERROR_MESSAGE ? QV_LOG_TO_FILE | QV_LOG_TO_MEMORY
                                                                 : QV_LOG_TO_MEMORY);
    }
    QV_Register_MemoryLog_Function(collect);
  }
  ~LogCapture() { QV_Register_MemoryLog_Function(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock());
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string all() const {
    std::lock_guard<std::mutex> guard(lock());
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  // Codec tests log from several threads at once.
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static void collect(int, const char* line) {
    std::lock_guard<std::mutex> guard(lock());
    lines().emplace_back(line);
  }
};

inline void setBool(qv::core::BoolSetting id, bool on) {
  qv::core::activeConfig()->A5[static_cast<int>(id)] = on ? 1 : 0;
}
inline void setInt(qv::core::IntSetting id, int value) {
  qv::core::activeConfig()->A3[static_cast<int>(id)] = value;
}

// Builds an object through the value store (the setters' road).
class ObjectBuilder {
 public:
  explicit ObjectBuilder(int id) : id_(id), object_(QVI_FindMsgObj(id)) {}
  int id() const { return id_; }
  MsgObj* object() const { return object_; }

  // The attribute, created from the dictionary or, for tags it does not
  // know, with `vr`.
  TagObj* node(uint32_t tag, int vr) {
    TagObj* n = nullptr;
    if (QVI_FindOrCreateAttribute(object_, tag, nullptr, &n) != QV_NORMAL_COMPLETION) {
      EXPECT_EQ(QV_Add_Nonstandard_Attribute(id_, tag, vr), QV_NORMAL_COMPLETION)
          << std::hex << tag;
      n = QVI_FindAttribute(object_, tag);
    }
    n->vr = vr;
    return n;
  }
  // Text values; nullptr stands for a NULL (empty) value.
  ObjectBuilder& text(uint32_t tag, int vr, std::initializer_list<const char*> values) {
    TagObj* n = node(tag, vr);
    for (const char* v : values) {
      if (v == nullptr || *v == '\0') {
        QVI_AppendChunk(n, QVI_NewValueChunk(0));
        n->count += 1;
      } else {
        EXPECT_EQ(QVI_AppendValue(object_, n, v, std::strlen(v), 0, 100, 0, nullptr),
                  QV_NORMAL_COMPLETION);
      }
    }
    return *this;
  }
  // A value of raw host-order bytes (OB..OF, UN, or packed binary VRs).
  ObjectBuilder& bytes(uint32_t tag, int vr, const Bytes& data) {
    TagObj* n = node(tag, vr);
    if (data.empty()) {
      QVI_AppendChunk(n, QVI_NewValueChunk(0));
      n->count += 1;
    } else if (isPackedBinaryVR(vr)) {
      EXPECT_EQ(QVI_AppendPackedValue(object_, n, data.data(), data.size(), 0, 100, 0, nullptr),
                QV_NORMAL_COMPLETION);
    } else {
      EXPECT_EQ(QVI_AppendValue(object_, n, data.data(), data.size(), 0, 100, 0, nullptr),
                QV_NORMAL_COMPLETION);
    }
    return *this;
  }
  template <class T>
  ObjectBuilder& numbers(uint32_t tag, int vr, std::initializer_list<T> values) {
    Bytes data;
    for (T v : values) {
      const auto* p = reinterpret_cast<const uint8_t*>(&v);
      data.insert(data.end(), p, p + sizeof(T));
    }
    return bytes(tag, vr, data);
  }
  // An item appended to a sequence (a new empty item when itemId is -1);
  // returns the item's identifier.
  int item(uint32_t tag, int itemId = -1) {
    if (itemId < 0) {
      EXPECT_EQ(QV_Open_Empty_Item(&itemId), QV_NORMAL_COMPLETION);
    }
    TagObj* n = node(tag, SQ);
    EXPECT_EQ(QVI_AppendValue(object_, n, QVI_FindMsgObj(itemId), 1, 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
    return itemId;
  }
  // A sequence holding one NULL value (no item).
  ObjectBuilder& emptySequence(uint32_t tag) {
    TagObj* n = node(tag, SQ);
    QVI_AppendChunk(n, QVI_NewValueChunk(0));
    n->count += 1;
    return *this;
  }

 private:
  int id_;
  MsgObj* object_;
};

inline Bytes u16le(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A read provider that hands out a byte run in blocks whose lengths come
// from `splits` (repeated; 0 gives an empty block), the last block flagged.
struct Provider {
  const Bytes* data = nullptr;
  std::vector<std::size_t> splits;  // empty: one block
  std::size_t at = 0;
  std::size_t next = 0;
  int calls = 0;
  bool lastOnEmptyBlock = false;  // end with an extra empty block flagged last
};

inline int provide(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<Provider*>(user);
  if (first) p->at = p->next = 0;
  ++p->calls;
  const std::size_t left = p->data->size() - p->at;
  std::size_t n = left;
  if (!p->splits.empty()) {
    n = std::min(left, p->splits[p->next % p->splits.size()]);
    ++p->next;
  }
  *data = const_cast<uint8_t*>(p->data->data()) + p->at;
  *length = static_cast<uint32_t>(n);
  p->at += n;
  *last = p->at == p->data->size() && (!p->lastOnEmptyBlock || n == 0) ? 1 : 0;
  return 1;
}

// Decodes with QV_Stream_To_Message into a new message.
inline int decode(const Bytes& bytes, int syntax, int* id, uint32_t* errorTag = nullptr,
                  std::vector<std::size_t> splits = {}, uint32_t start = 0,
                  uint32_t stop = 0xFFFFFFFF) {
  Provider provider;
  provider.data = &bytes;
  provider.splits = std::move(splits);
  EXPECT_EQ(QV_Open_Empty_Message(id), QV_NORMAL_COMPLETION);
  uint32_t tag = 0;
  return QV_Stream_To_Message(*id, start, stop, syntax, errorTag != nullptr ? errorTag : &tag,
                              &provider, provide);
}

// Runs a command; its exit status and what it printed (stdout and stderr).
inline int runCommand(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inflates raw deflate data (no wrapper); bytes after the end of the
// compressed stream are reported in *trailing.
inline bool inflateRaw(const Bytes& in, Bytes* out, std::size_t* trailing = nullptr) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  uint8_t buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof(buffer);
    result = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  if (trailing != nullptr) *trailing = z.avail_in;
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

}  // namespace qv::test

namespace qv::test {

// Readable stream fixtures: explicit and implicit VR little endian elements.
inline Bytes tagBytes(uint32_t tag) {
  return {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24),
          static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8)};
}
inline Bytes u32le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An explicit VR little endian element; the long form for the VRs that have
// it, or `longForm` (a length of 0xFFFFFFFF may be given for undefined).
inline Bytes explicitElement(uint32_t tag, const char* vr, const Bytes& value,
                             uint32_t length = 0xFFFFFFFE) {
  const std::string v(vr);
  const bool longForm = v == "OB" || v == "OW" || v == "OL" || v == "OD" || v == "OF" ||
                        v == "SQ" || v == "UT" || v == "UN" || v == "UC" || v == "UR";
  const uint32_t n = length == 0xFFFFFFFE ? static_cast<uint32_t>(value.size()) : length;
  Bytes out = tagBytes(tag);
  out.push_back(static_cast<uint8_t>(vr[0]));
  out.push_back(static_cast<uint8_t>(vr[1]));
  if (longForm) {
    out.push_back(0);
    out.push_back(0);
    const Bytes l = u32le(n);
    out.insert(out.end(), l.begin(), l.end());
  } else {
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
inline Bytes implicitElement(uint32_t tag, const Bytes& value, uint32_t length = 0xFFFFFFFE) {
  return cat({tagBytes(tag),
              u32le(length == 0xFFFFFFFE ? static_cast<uint32_t>(value.size()) : length), value});
}
inline Bytes itemHeader(uint32_t length) {
  return cat({tagBytes(0xFFFEE000), u32le(length)});
}
inline Bytes itemEnd() {
  return cat({tagBytes(0xFFFEE00D), u32le(0)});
}
inline Bytes sequenceEnd() {
  return cat({tagBytes(0xFFFEE0DD), u32le(0)});
}

// The first value of an attribute as text (memory storage), "" when none.
inline std::string valueText(int id, uint32_t tag, int index = 0) {
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = object != nullptr ? QVI_FindAttribute(object, tag) : nullptr;
  if (node == nullptr) return "<absent>";
  const ValueChunk* chunk = node->head;
  for (int i = 0; i < index && chunk != nullptr; ++i) chunk = chunk->next;
  if (chunk == nullptr) return "<none>";
  if (chunk->data == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(chunk->data), chunk->length);
}

// The lines in which two texts differ (at most a few, cut to 160 characters).
inline std::string textDifferences(const std::string& ours, const std::string& theirs) {
  std::istringstream a(ours), b(theirs);
  std::string la, lb, out;
  int shown = 0;
  while (shown < 6) {
    const bool moreA = static_cast<bool>(std::getline(a, la));
    const bool moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) break;
    if (!moreA) la = "<end>";
    if (!moreB) lb = "<end>";
    if (la != lb) {
      out += "\n  ours:    " + la.substr(0, 160) + "\n  pydicom: " + lb.substr(0, 160);
      ++shown;
    }
  }
  return out;
}

}  // namespace qv::test
