// Helpers of the conversion tests: a recording output function, an input
// function over a text in blocks, and the JSON exports over strings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qv3msg.h"

namespace qv::test {

// What a MessageWriteFunction received.
struct Recorded {
  std::string text;
  std::vector<uint32_t> blocks;
  int calls = 0;
  int lastCalls = 0;
  bool firstOnFirstCallOnly = true;
  int failAtCall = -1;  // the call (from 0) that answers 0
};

inline int recordOutput(int, void* user, uint32_t length, void* data, int first, int last) {
  auto* r = static_cast<Recorded*>(user);
  if ((first != 0) != (r->calls == 0)) r->firstOnFirstCallOnly = false;
  if (r->calls++ == r->failAtCall) return 0;
  r->lastCalls += last ? 1 : 0;
  r->blocks.push_back(length);
  r->text.append(static_cast<const char*>(data), length);
  return 1;
}

// A ConversionReadFunction over a text in blocks (0: all at once).
struct TextSource {
  std::string text;
  std::size_t block = 0;
  std::size_t at = 0;
  int calls = 0;
  int failAtCall = -1;
};

inline int readSource(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* s = static_cast<TextSource*>(user);
  if (first) s->at = 0;
  if (s->calls++ == s->failAtCall) return 0;
  const std::size_t left = s->text.size() - s->at;
  const std::size_t n = s->block == 0 ? left : std::min(left, s->block);
  *data = s->text.data() + s->at;
  *length = static_cast<uint32_t>(n);
  s->at += n;
  *last = s->at == s->text.size() ? 1 : 0;
  return 1;
}

inline std::string toJson(int id, int options, int* status, Recorded* recorded = nullptr) {
  Recorded local;
  Recorded* r = recorded != nullptr ? recorded : &local;
  *status = QV_Message_To_Json(id, r, options, recordOutput);
  return r->text;
}

// Reads a text into a new empty message (*id), in blocks of `block` bytes.
inline int fromJson(const std::string& text, int* id, std::size_t block = 0) {
  EXPECT_EQ(QV_Open_Empty_Message(id), QV_NORMAL_COMPLETION);
  TextSource source{text, block};
  return QV_Json_To_Message(*id, &source, readSource);
}

}  // namespace qv::test
