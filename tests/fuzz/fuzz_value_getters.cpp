// libFuzzer target: any bytes as the value of an attribute of any VR, as
// the stream decoder would store them, read back through every getter.
// Every read must stay inside the value, texts must come back terminated
// within their buffer, and text VRs must give their bytes as stored.
//
// Input: byte 0 the VR (code modulo 30, SQ left out), byte 1 flags (bit 0
// ALLOW_INVALID_LENGTH_FOR_VR, bit 1 RETURN_COMMA_IN_DS_FL_FD_STRINGS, bit 2
// a work buffer of 16 bytes so that packed runs lie in several chunks, bits
// 3-7 where the value is split into two pieces), then the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/lifecycle.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_library.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

constexpr uint32_t kTag = 0x00431010;

void* configuration() {
  return qv::fuzz::plainConfiguration();
}
void* emptyDictionary() {
  return qv::fuzz::emptyDictionary();
}

bool allowedStatus(int status) {
  switch (status) {
    case QV_NORMAL_COMPLETION:
    case QV_BUFFER_TOO_SMALL:
    case QV_INCOMPATIBLE_VR:
    case QV_INCOMPATIBLE_VALUE:
    case QV_VALUE_OUT_OF_RANGE:
    case QV_NO_MORE_VALUES:
    case QV_NULL_VALUE:
    case QV_EMPTY_VALUE:
    case QV_INVALID_VALUE_NUMBER:
      return true;
    default:
      return false;
  }
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

int receive(int, uint32_t, void* userInfo, uint32_t length, void* data, int, int) {
  // Touch every byte handed over.
  auto* sum = static_cast<uint32_t*>(userInfo);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) *sum += bytes[i];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started = [] {
    if (QV_Library_Initialization(configuration, emptyDictionary, nullptr) !=
        QV_NORMAL_COMPLETION) {
      return false;
    }
    qv::fuzz::logToTemporaryFolder();
    return true;
  }();
  if (!started) __builtin_trap();
  if (size < 2) return 0;
  const int vr = data[0] % 30;  // AE .. OF
  const uint8_t flags = data[1];
  const uint8_t* value = data + 2;
  const std::size_t length = size - 2;
  ConfigStructure* config = qv::core::activeConfig();
  config->A5[ALLOW_INVALID_LENGTH_FOR_VR] = flags & 1;
  config->A5[RETURN_COMMA_IN_DS_FL_FD_STRINGS] =
      (flags >> 1) & 1;
  config->A3[WORK_BUFFER_SIZE] = (flags & 4) ? 16 : 28672;

  int id = -1;
  if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) __builtin_trap();
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = nullptr;
  if (QVI_newTag(object, kTag, vr, 1, 255, &node) != QV_NORMAL_COMPLETION) __builtin_trap();
  // Text VRs keep one value per chunk; here the two pieces are two values.
  const std::size_t split = length == 0 ? 0 : (flags >> 3) % (length + 1);
  for (const auto& [start, n] : {std::pair{std::size_t{0}, split}, {split, length - split}}) {
    if (n == 0) continue;
    const int status =
        isPackedBinaryVR(vr)
            ? QVI_AppendPackedValue(object, node, value + start, n, 0, 100, 0, nullptr)
            : QVI_AppendValue(object, node, value + start, n, 0, 100, 0, nullptr);
    if (status != QV_NORMAL_COMPLETION) __builtin_trap();
  }

  for (int type = String; type <= Double; ++type) {
    for (int read = 0; read < 4; ++read) {
      char buffer[24];
      std::memset(buffer, 0x5A, sizeof(buffer));
      const int status = QVI_GetMessageValue(read == 0, id, kTag, type, sizeof(buffer), buffer);
      check(allowedStatus(status));
      if (type != String || (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL)) {
        continue;
      }
      const std::size_t textLength = strnlen(buffer, sizeof(buffer));
      check(textLength < sizeof(buffer));
      // A text VR gives its stored bytes, cut at a NUL or at the buffer.
      if (read == 0 && vr >= AE && vr <= UI && vr != UR && vr != UT && split > 0 &&
          (flags & 2) == 0) {
        const std::size_t stored = strnlen(reinterpret_cast<const char*>(value), split);
        check(textLength == std::min(stored, sizeof(buffer) - 1));
        check(std::memcmp(buffer, value, textLength) == 0);
      }
    }
  }
  int count = 0;
  check(allowedStatus(QVI_GetValueCount(node, &count)));
  for (int n = 1; n <= 3; ++n) {
    uint32_t valueLength = 0;
    check(allowedStatus(QV_Get_Value_Length(id, kTag, n, &valueLength)));
    check(valueLength <= length);
  }
  unsigned char whole[64];
  uint32_t wholeLength = 0;
  const int buffered = QV_Get_Value_To_Buffer(id, kTag, sizeof(whole), whole, &wholeLength);
  check(allowedStatus(buffered));
  if (buffered == QV_NORMAL_COMPLETION) {
    check(wholeLength == length && std::memcmp(whole, value, length) == 0);
  }
  uint32_t sum = 0;
  check(allowedStatus(QV_Get_Value_To_Function(id, kTag, &sum, receive)));
  QV_Free_Message(&id);
  return 0;
}
