// The value text of a listed attribute: the values read back through the
// getters, separated by backslashes, with non-printable bytes escaped.
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/platform.h"
#include "objects/listing.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

// Written in place of a value the getter reports as null; sizeof counts its terminator, so a copy
// needs seven bytes of room.
constexpr char kNullText[] = "<null>";

// Buffer sizes of the value text: 25 bytes per value for SS..FD, 8 per value
// and the values' bytes for every other VR; 0 when they overflow.
uint64_t rawTextBytes(const TagObj* node) {
  // A negative count counts as no values.
  const auto count = static_cast<uint64_t>(node->count > 0 ? node->count : 0);
  // Packed binary values are sized by their text form, so the stored length plays no part here;
  // the product is checked against overflow first.
  if (isPackedBinaryVR(node->vr)) return count <= UINT64_MAX / 25 ? count * 25 : 0;
  if (count > (UINT64_MAX - 1) / 8) return 0;
  const uint64_t perValue = count * 8;
  // For example, 3 values of 20 bytes give 3*8 + 20 + 1 = 45 bytes, the 1 being the terminator.
  if (node->length > UINT64_MAX - 1 - perValue) return 0;
  return perValue + node->length + 1;
}

// The raw bytes of a UN value.
uint64_t fillUnknown(MsgObj* object, TagObj* node, char* buffer, uint64_t size) {
  uint32_t length = 0;
  // At most size-1 bytes are asked for, so the terminator always fits; a failed read leaves the
  // text empty.
  if (QV_Get_Value_To_Buffer(static_cast<int>(object->id), node->tag,
                             static_cast<std::size_t>(size - 1), buffer,
                             &length) != QV_NORMAL_COMPLETION) {
    length = 0;
  }
  // Clamped so that the terminator cannot land past the buffer even when the reported length is
  // larger.
  if (length > size - 1) length = static_cast<uint32_t>(size - 1);
  buffer[length] = '\0';
  return length;
}

// AT values as "group,element" pairs.
uint64_t fillTags(MsgObj* object, TagObj* node, char* buffer, uint64_t size) {
  uint64_t used = 0;
  buffer[0] = '\0';
  for (int first = 1;; first = 0) {
    uint32_t value = 0;
    if (QVI_GetTypedValue(first, object, node->tag, ULongInt, sizeof value, &value, nullptr) !=
        QV_NORMAL_COMPLETION) {
      break;
    }
    char pair[24];
    // The upper 16 bits are the group, unpadded, and the lower 16 are the element in four digits:
    // 0x00100020 gives "10,0020".
    const int length =
        QVI_Format(pair, sizeof pair, "%lx,%04lx", static_cast<unsigned long>(value >> 16),
                   static_cast<unsigned long>(value & 0xFFFF));
    const uint64_t needed = static_cast<uint64_t>(length) + (first ? 0 : 1);
    // A pair that would not fit with its separator and terminator ends the text after the last
    // whole pair.
    if (used + needed + 1 > size) break;
    if (!first) buffer[used++] = '\\';
    std::memcpy(buffer + used, pair, static_cast<std::size_t>(length));
    used += static_cast<uint64_t>(length);
    buffer[used] = '\0';
  }
  return used;
}

// Every other VR: each value as text into the space left.
uint64_t fillTexts(MsgObj* object, TagObj* node, char* buffer, uint64_t size) {
  uint64_t used = 0;
  buffer[0] = '\0';
  for (int first = 1;; first = 0) {
    // Every value after the first is read one byte further on, keeping that byte for its
    // separator.
    uint64_t at = used;
    if (!first) {
      // There must be room for at least a separator and a terminator.
      if (size - used < 2) break;
      ++at;
    }
    const int status =
        QVI_GetTypedValue(first, object, node->tag, String, size - at, buffer + at, nullptr);
    if (status == QV_NULL_VALUE) {
      if (size - at < sizeof kNullText) break;
      std::memcpy(buffer + at, kNullText, sizeof kNullText);
    } else if (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL) {
      break;
    }
    // The separator overwrites the previous value's terminator only once this value has been read,
    // so a failed read leaves the text ending at the last value.
    if (!first) buffer[used] = '\\';
    used = at + std::strlen(buffer + at);
    // A truncated value is kept as read and ends the text.
    if (status == QV_BUFFER_TOO_SMALL) break;
  }
  buffer[used] = '\0';
  return used;
}

}  // namespace

namespace qv::dictionary::listing {

char* valueText(MsgObj* object, TagObj* node) {
  const uint64_t size = rawTextBytes(node);
  // The escaped copy needs four bytes per raw byte, so its size must not overflow size_t.
  if (size == 0 || size > SIZE_MAX / 4) return nullptr;
  auto* raw = static_cast<char*>(QVI_Malloc(static_cast<std::size_t>(size)));
  auto* escaped = static_cast<char*>(QVI_Malloc(static_cast<std::size_t>(size) * 4));
  if (raw == nullptr || escaped == nullptr) {
    QVI_Free(raw);
    QVI_Free(escaped);
    return nullptr;
  }
  uint64_t length = 0;
  if (node->vr == UN) {
    length = fillUnknown(object, node, raw, size);
  } else if (node->vr == AT) {
    length = fillTags(object, node, raw, size);
  } else {
    length = fillTexts(object, node, raw, size);
  }
  char* out = escaped;
  for (uint64_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      *out++ = static_cast<char>(byte);
    } else {
      // Every other byte becomes four characters, as "\x09" for a tab; size 5 also fits the
      // terminator QVI_Format writes, which the next byte or the final terminator overwrites.
      out += QVI_Format(out, 5, "\\x%02X", byte);
    }
  }
  *out = '\0';
  QVI_Free(raw);
  return escaped;
}

}  // namespace qv::dictionary::listing
