// Helpers of the encapsulated pixel data tests: image objects, values laid
// into chosen pieces, value callbacks that serve bytes from a position,
// supply and receive functions, and a recording identity decompressor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"

namespace qv::test {

constexpr uint32_t kPixelData = 0x7FE00010;

inline void putLittle32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A whole encapsulated value: the offset table item, the fragments, the
// delimiter.
inline Bytes encapsulatedValue(const std::vector<uint32_t>& table,
                               const std::vector<Bytes>& fragments, bool delimiter = true) {
  Bytes out = itemHeader(static_cast<uint32_t>(table.size() * 4));
  for (uint32_t offset : table) putLittle32(out, offset);
  for (const Bytes& fragment : fragments) {
    const Bytes header = itemHeader(static_cast<uint32_t>(fragment.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), fragment.begin(), fragment.end());
  }
  if (delimiter) out.insert(out.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
  return out;
}

// The offsets a basic table gives fragments that are one frame each.
inline std::vector<uint32_t> offsetsOf(const std::vector<Bytes>& frames) {
  std::vector<uint32_t> offsets;
  uint32_t at = 0;
  for (const Bytes& frame : frames) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(frame.size()) + 8;
  }
  return offsets;
}

inline Bytes patternBytes(std::size_t length, uint8_t seed) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

struct ImageSpec {
  int syntax = JPEG_BASELINE;
  int rows = 4;
  int columns = 4;
  int samples = 1;
  int bitsAllocated = 8;
  int frames = 1;  // 0: no Number of Frames
  const char* photometric = "MONOCHROME2";
};

// A message of the syntax with the image attributes set.
inline int openImage(const ImageSpec& spec) {
  int id = -1;
  EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  QVI_FindMsgObj(id)->transferSyntax = spec.syntax;
  const int samples = spec.samples, rows = spec.rows, columns = spec.columns;
  const int bits = spec.bitsAllocated;
  EXPECT_EQ(QV_Set_Value(id, 0x00280002, Int, &samples), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280004, String, spec.photometric), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280010, Int, &rows), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280011, Int, &columns), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280100, Int, &bits), QV_NORMAL_COMPLETION);
  const int stored = bits == 1 ? 1 : bits, high = stored - 1, zero = 0;
  EXPECT_EQ(QV_Set_Value(id, 0x00280101, Int, &stored), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280102, Int, &high), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value(id, 0x00280103, Int, &zero), QV_NORMAL_COMPLETION);
  if (spec.frames > 0) {
    const std::string frames = std::to_string(spec.frames);
    EXPECT_EQ(QV_Set_Value(id, 0x00280008, String, frames.c_str()), QV_NORMAL_COMPLETION);
  }
  return id;
}

// Lays a value into (7FE0,0010) as pieces of `pieceLength` bytes (0: one
// piece), as the decoder or a setter would leave them in memory.
inline void layValue(int id, const Bytes& value, std::size_t pieceLength = 0, int vr = OB) {
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = nullptr;
  ASSERT_EQ(QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node), QV_NORMAL_COMPLETION);
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->vr = vr;
  const std::size_t step = pieceLength == 0 ? value.size() : pieceLength;
  for (std::size_t at = 0; at < value.size(); at += step) {
    const std::size_t n = std::min(step, value.size() - at);
    ASSERT_EQ(QVI_AppendValue(object, node, value.data() + at, n, 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
  }
}

// Lays a value in pieces of the given lengths (the last takes the rest).
inline void layValueInPieces(int id, const Bytes& value, const std::vector<std::size_t>& cuts) {
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = nullptr;
  ASSERT_EQ(QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node), QV_NORMAL_COMPLETION);
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->vr = OB;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    const std::size_t n = std::min(cut, value.size() - at);
    if (n == 0) continue;
    ASSERT_EQ(QVI_AppendValue(object, node, value.data() + at, n, 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
    at += n;
  }
  if (at < value.size()) {
    ASSERT_EQ(
        QVI_AppendValue(object, node, value.data() + at, value.size() - at, 0, 100, 0, nullptr),
        QV_NORMAL_COMPLETION);
  }
}

// What a receive function got: the frames (bytes up to each closing call).
struct Received {
  std::vector<Bytes> frames;
  Bytes current;
  int calls = 0;
  bool firstFlagsRight = true;
  int failAtCall = -1;
};

inline int receiveFrames(int, uint32_t, void* user, uint32_t length, void* data, int first,
                         int last) {
  auto* received = static_cast<Received*>(user);
  if (received->calls++ == received->failAtCall) return QV_CALLBACK_CANNOT_COMPLY;
  if (last) {
    received->frames.push_back(received->current);
    received->current.clear();
    return QV_NORMAL_COMPLETION;
  }
  if ((first != 0) != received->current.empty()) received->firstFlagsRight = false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  received->current.insert(received->current.end(), bytes, bytes + length);
  return QV_NORMAL_COMPLETION;
}

// A supply function over the pieces of one frame; an empty piece with last
// ends it.
struct Supply {
  std::vector<Bytes> pieces;
  std::size_t next = 0;
  int failAtCall = -1;
  int calls = 0;
  int oddLengthAtCall = -1;
};

inline int supplyPieces(int, uint32_t, int, void* user, int* length, void** data, int* last) {
  auto* supply = static_cast<Supply*>(user);
  if (supply->calls == supply->failAtCall) return QV_CALLBACK_CANNOT_COMPLY;
  const int call = supply->calls++;
  Bytes& piece = supply->pieces[supply->next];
  *length = static_cast<int>(piece.size());
  if (call == supply->oddLengthAtCall) *length = 3;
  *data = piece.empty() ? nullptr : piece.data();
  ++supply->next;
  *last = supply->next == supply->pieces.size() ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

// A decompressor that hands its input back and records the flags of each
// call: "F" first, "D" data, "L" last, "E" end call (last without input),
// "R" release; it can fail at a chosen call.
struct Recorder {
  std::string calls;
  int failAtCall = -1;
  int count = 0;
  int openContexts = 0;
};
inline Recorder*& activeRecorder() {
  static Recorder* recorder = nullptr;
  return recorder;
}

inline int recordingIdentity(int, void** context, uint32_t inputLength, void* input,
                             uint32_t* outputLength, void** output, int first, int last,
                             int release) {
  Recorder* recorder = activeRecorder();
  const int call = recorder->count++;
  if (release) {
    recorder->calls += "R";
    if (*context != nullptr) {
      delete static_cast<Bytes*>(*context);
      *context = nullptr;
      --recorder->openContexts;
    }
    return QV_NORMAL_COMPLETION;
  }
  if (*context == nullptr) {
    *context = new Bytes();
    ++recorder->openContexts;
  }
  if (outputLength != nullptr) *outputLength = 0;
  if (output != nullptr) *output = nullptr;
  recorder->calls += first ? "F" : "";
  recorder->calls += inputLength == 0 && last ? "E" : (last ? "L" : "D");
  if (call == recorder->failAtCall) return QV_CALLBACK_CANNOT_COMPLY;
  auto* held = static_cast<Bytes*>(*context);
  const auto* bytes = static_cast<const uint8_t*>(input);
  held->assign(bytes, bytes + inputLength);
  if (outputLength != nullptr && output != nullptr && !held->empty()) {
    *outputLength = static_cast<uint32_t>(held->size());
    *output = held->data();
  }
  return QV_NORMAL_COMPLETION;
}

// A value callback that keeps a value in memory: it takes pieces (302),
// tells the length (301) and serves from a position (307) in slices of
// `slice` bytes.
struct HeldValue {
  Bytes bytes;
  std::size_t slice = 0;
  std::size_t at = 0;
  int requests307 = 0;
};
inline HeldValue*& activeHeldValue() {
  static HeldValue* held = nullptr;
  return held;
}
inline int holdValue(int, uint32_t, void*, int request, uint32_t* length, void** data, int first,
                     int* last) {
  HeldValue* held = activeHeldValue();
  switch (request) {
    case QV_CALLBACK_TAKE_DATA:
    case QV_CALLBACK_REPLACE_DATA: {
      if (first && request == QV_CALLBACK_TAKE_DATA) held->bytes.clear();
      const auto* bytes = static_cast<const uint8_t*>(*data);
      if (request == QV_CALLBACK_REPLACE_DATA) {
        // Replaces the value's first item (the growing offset table).
        if (held->bytes.size() >= 8) {
          const uint32_t old = uint32_t{held->bytes[4]} | (uint32_t{held->bytes[5]} << 8) |
                               (uint32_t{held->bytes[6]} << 16) | (uint32_t{held->bytes[7]} << 24);
          held->bytes.erase(held->bytes.begin(), held->bytes.begin() + 8 + old);
        }
        held->bytes.insert(held->bytes.begin(), bytes, bytes + *length);
      } else {
        held->bytes.insert(held->bytes.end(), bytes, bytes + *length);
      }
      return QV_NORMAL_COMPLETION;
    }
    case QV_CALLBACK_GIVE_LENGTH:
      *length = static_cast<uint32_t>(held->bytes.size());
      return QV_NORMAL_COMPLETION;
    case QV_CALLBACK_GIVE_DATA_FROM:
    case QV_CALLBACK_GIVE_DATA: {
      if (first) {
        held->at = request == QV_CALLBACK_GIVE_DATA_FROM ? *length : 0;
        ++held->requests307;
      }
      const std::size_t left = held->at < held->bytes.size() ? held->bytes.size() - held->at : 0;
      const std::size_t n = held->slice == 0 ? left : std::min(left, held->slice);
      *data = held->bytes.data() + held->at;
      *length = static_cast<uint32_t>(n);
      held->at += n;
      *last = held->at >= held->bytes.size() ? 1 : 0;
      return QV_NORMAL_COMPLETION;
    }
    default:
      return QV_NORMAL_COMPLETION;
  }
}

}  // namespace qv::test
