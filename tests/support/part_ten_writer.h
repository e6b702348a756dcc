// Part 10 files in explicit VR little endian, written element by element
// for tests that need files of a given shape (many items, nesting); the
// benchmarks write their files with the same writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// Explicit VR little endian elements.
struct Writer {
  Bytes bytes;
  void u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void tag(uint32_t t) {
    u16(static_cast<uint16_t>(t >> 16));
    u16(static_cast<uint16_t>(t));
  }
  void shortHeader(uint32_t t, const char* vr, uint16_t length) {
    tag(t);
    bytes.push_back(static_cast<uint8_t>(vr[0]));
    bytes.push_back(static_cast<uint8_t>(vr[1]));
    u16(length);
  }
  void longHeader(uint32_t t, const char* vr, uint32_t length) {
    tag(t);
    bytes.push_back(static_cast<uint8_t>(vr[0]));
    bytes.push_back(static_cast<uint8_t>(vr[1]));
    u16(0);
    u32(length);
  }
  void text(uint32_t t, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    shortHeader(t, vr, static_cast<uint16_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  void sequenceStart(uint32_t t) { longHeader(t, "SQ", 0xFFFFFFFF); }
  void itemStart() {
    tag(0xFFFEE000);
    u32(0xFFFFFFFF);
  }
  void itemEnd() {
    tag(0xFFFEE00D);
    u32(0);
  }
  void sequenceEnd() {
    tag(0xFFFEE0DD);
    u32(0);
  }
};

constexpr const char* kImageClass = "1.2.840.10008.5.1.4.1.1.2";

inline Bytes partTen(const std::string& instance, const Writer& dataSet) {
  Writer meta;
  meta.text(0x00020002, "UI", kImageClass);
  meta.text(0x00020003, "UI", instance);
  meta.text(0x00020010, "UI", "1.2.840.10008.1.2.1");
  Writer file;
  file.bytes.assign(128, 0);
  for (char c : std::string("DICM")) file.bytes.push_back(static_cast<uint8_t>(c));
  file.shortHeader(0x00020000, "UL", 4);
  file.u32(static_cast<uint32_t>(meta.bytes.size()));
  file.bytes.insert(file.bytes.end(), meta.bytes.begin(), meta.bytes.end());
  file.bytes.insert(file.bytes.end(), dataSet.bytes.begin(), dataSet.bytes.end());
  return file.bytes;
}

// A FileReadFunction handing over a whole Bytes (the user info) at once.
inline int readWholeBytes(char*, void* user, uint32_t* length, void** data, int, int* last) {
  auto* bytes = static_cast<Bytes*>(user);
  *data = bytes->data();
  *length = static_cast<uint32_t>(bytes->size());
  *last = 1;
  return 1;
}

}  // namespace qv::test
