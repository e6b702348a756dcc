// Resolving the VR choices of the standard from the data set.
#include "objects/vr_resolution.h"

#include <cstring>

#include "dictionary/vr_choices.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace qv::dictionary {

namespace {

constexpr uint32_t kPixelRepresentation = 0x00280103;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kLutDescriptor = 0x00283002;
constexpr uint32_t kWaveformBitsAllocated = 0x54001004;
constexpr uint32_t kPixelData = 0x7FE00010;
// Bounds the walk up through parent objects, so a chain of parent ids that loops back on itself
// still ends.
constexpr int kMaximumParents = 64;  // items nest far less deeply

// The mask keeps the group's high byte and the element, so any tag (7Fxx,0010) counts as pixel
// data as well as (7FE0,0010).
bool isPixelData(uint32_t tag) {
  return tag == kPixelData || (tag & 0xFF00FFFF) == 0x7F000010;
}

// The first 16-bit value of a binary attribute held in memory.
bool firstShort(const MsgObj* object, uint32_t tag, uint16_t* value) {
  const TagObj* node = QVI_FindAttribute(const_cast<MsgObj*>(object), tag);
  // Only a value held in memory, of a binary VR and at least 2 bytes long, is read; anything else
  // answers false and the caller takes its default.
  if (node == nullptr || node->storage != kStoredInMemory || node->head == nullptr ||
      node->head->data == nullptr || node->head->length < 2 ||
      (node->vr != US && node->vr != SS && node->vr != OW && node->vr != UN)) {
    return false;
  }
  std::memcpy(value, node->head->data, 2);
  return true;
}

// The value in the object or, when it has none, in the objects that hold
// it (an item's sequence lies in its parent).
bool inheritedShort(const MsgObj* object, uint32_t tag, uint16_t* value) {
  for (int depth = 0; object != nullptr && depth < kMaximumParents; ++depth) {
    if (firstShort(object, tag, value)) return true;
    // A negative parent id, or one naming the object itself, ends the walk.
    if (object->parentId < 0 || static_cast<uint32_t>(object->parentId) == object->id) break;
    object = QVI_FindMsgObj(object->parentId);
  }
  return false;
}

bool signedPixels(const MsgObj* object) {
  uint16_t representation = 0;
  return inheritedShort(object, kPixelRepresentation, &representation) && representation == 1;
}

}  // namespace

int vrForValueWithoutVR(MsgObj* object, uint32_t tag, int vr, bool undefinedLength) {
  switch (vrChoiceOf(tag)) {
    case VrChoice::kUsOrSs:
      // Pixel Representation 1 gives SS; a missing or other value gives US.
      return signedPixels(object) ? SS : US;
    case VrChoice::kObOrOw:
      // Undefined length marks encapsulated pixel data, which is OB.
      return isPixelData(tag) && undefinedLength ? OB : OW;
    case VrChoice::kUsOrOw: {
      uint16_t entries = 0;
      // LUT Descriptor's first value is the entry count: 1 gives US, anything else or no
      // descriptor gives OW.
      return firstShort(object, kLutDescriptor, &entries) && entries == 1 ? US : OW;
    }
    default:
      return vr;
  }
}

int vrForExplicitWrite(MsgObj* object, const TagObj* node, uint64_t contentBytes,
                       bool encapsulatedPixelData) {
  const int vr = node->vr;
  switch (vrChoiceOf(node->tag)) {
    case VrChoice::kUsOrSs:
      // Only a US first choice turns into SS; an SS already set stays.
      return vr == US && signedPixels(object) ? SS : vr;
    case VrChoice::kObOrOw: {
      if (vr != OB || encapsulatedPixelData) return vr;
      uint16_t bits = 0;
      if (isPixelData(node->tag)) {
        return inheritedShort(object, kBitsAllocated, &bits) && bits > 8 ? OW : vr;
      }
      // Waveform bits are read from this object alone, not from its parents.
      if ((node->tag >> 16) == 0x5400) {
        return firstShort(object, kWaveformBitsAllocated, &bits) && bits > 8 ? OW : vr;
      }
      return vr;
    }
    case VrChoice::kUsOrOw:
    case VrChoice::kUsOrSsOrOw:
      // An explicit US header holds at most 0xFFFF bytes: 70000 bytes give OW.
      return vr == US && contentBytes > 0xFFFF ? OW : vr;
    default:
      return vr;
  }
}

}  // namespace qv::dictionary
