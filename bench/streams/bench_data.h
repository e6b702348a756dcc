// The data sets of the stream benchmarks: 100,000 small attributes (LO
// texts of 8 characters and US values, alternately, in even groups from
// 0x1000) and one OW value of 100 MB, built once in a library state without
// configuration files or dictionary.
#pragma once

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "dictionary/dictionary.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace qv::bench {

// A started library state without configuration files or dictionary: the
// objects are built through the value store directly.
struct Library {
  Library() {
    QVI_InitState();
    auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
    qv::core::setActiveConfig(nullptr);
    QVI_SetConfigDefaults(config);
    qv::core::S.dictionaryBuckets = static_cast<DictEntry**>(
        QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
    qv::core::setConfigurationInForce(true);
    qv::core::setLibraryStarted(true);
  }
};

inline Library& library() {
  static Library instance;
  return instance;
}

inline void addValue(MsgObj* object, uint32_t tag, int vr, const void* data, uint64_t length) {
  TagObj* node = nullptr;
  QVI_newTag(object, tag, vr, 1, 255, &node);
  if (isPackedBinaryVR(vr)) {
    QVI_AppendPackedValue(object, node, data, length, 0, 100, 0, nullptr);
  } else {
    QVI_AppendValue(object, node, data, length, 0, 100, 0, nullptr);
  }
}

// 100,000 attributes: LO texts of 8 characters and US values, alternately,
// in even groups from 0x1000.
inline int smallAttributes() {
  static int id = -1;
  if (id >= 0) return id;
  library();
  MsgObj* object = nullptr;
  QVI_CreateMessageObject(&id, &object, kMessageObject);
  for (uint32_t i = 0; i < 100000; ++i) {
    const uint32_t tag = ((0x1000 + 2 * (i / 0x4000)) << 16) | (0x0010 + i % 0x4000);
    if (i % 2 == 0) {
      char text[16];
      std::snprintf(text, sizeof(text), "value%03u", i % 1000);
      addValue(object, tag, LO, text, 8);
    } else {
      const uint16_t value = static_cast<uint16_t>(i);
      addValue(object, tag, US, &value, 2);
    }
  }
  return id;
}

// One OW value of 100 MB.
inline int largeValue() {
  static int id = -1;
  if (id >= 0) return id;
  library();
  MsgObj* object = nullptr;
  QVI_CreateMessageObject(&id, &object, kMessageObject);
  std::vector<uint8_t> data(100u << 20);
  std::mt19937 random(1);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const uint32_t word = random() & 0x0FFF0FFF;  // 12-bit samples
    std::memcpy(&data[i], &word, 4);
  }
  addValue(object, 0x7FE00010, OW, data.data(), data.size());
  return id;
}

}  // namespace qv::bench
