// Appending data to content items: further numeric values, points and
// temporal references, and the frame numbers and channels of references.
#include <initializer_list>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "reports/content_create.h"
#include "reports/content_items.h"

using namespace qv::reports;

namespace {

// Refuses an item that is not of the node type the data belongs to.
int requireNodeType(int itemId, SrNodeType wanted) {
  // The start-up test lives here because the SCOORD and TCOORD entry points make no test of their
  // own; a type lookup that fails returns its own status unchanged.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  SrNodeType type = SR_NODE_TEXT;
  const int status = QV_SRH_Get_NodeType(itemId, &type);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A TCOORD item's type depends on which attribute already holds values, so an item read as
  // SR_NODE_TCOORD_R is refused with QV_INVALID_DATA_TYPE when offsets or a date-time are
  // appended.
  return type == wanted ? QV_NORMAL_COMPLETION : QV_INVALID_DATA_TYPE;
}

// Appends the values in order and stops at the first failure; values appended before that failure
// stay in Graphic Data.
int appendFloats(int itemId, std::initializer_list<float> values) {
  for (float value : values) {
    // Each call adds after the values already there, so one point adds two entries (x, y) and a 3D
    // point adds three.
    const int status = QV_Set_Next_Value_From_Float(itemId, kGraphicData, value);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// Replaces the values of `tag` in the item's first reference by the array.
template <class T, class Setter>
int writeReferenceValues(int itemId, uint32_t tag, const T* values, int count, Setter setter) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // The count is tested before the pointer, so a NULL array with a count of 0 gives
  // QV_VALUE_NOT_ALLOWED, not QV_NULL_POINTER_PARAMETER.
  if (count <= 0) return QV_VALUE_NOT_ALLOWED;
  if (values == nullptr) return QV_NULL_POINTER_PARAMETER;
  int reference = 0;
  // Only the first item of the Referenced SOP Sequence is written; an item without one returns the
  // status of this lookup.
  const int found = firstSequenceItem(itemId, kReferencedSopSequence, &reference);
  if (found != QV_NORMAL_COMPLETION) return found;
  for (int i = 0; i < count; ++i) {
    // The first value replaces what the tag held and the rest append, so the tag ends up holding
    // exactly the array: existing {1} and frames {3, 5, 7} give {3, 5, 7}. A failure partway
    // leaves the values written so far.
    const int status = setter(i == 0, reference, tag, values[i]);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// There is no node type test here; the item only needs a Measured Value Sequence with an item in
// it.
extern "C" QV_EXPORT StatusCode QV_SRH_Set_NUM_Next_Data(int itemId, const char* numericValue) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  int measured = 0;
  // A NUM item created without a value has an empty Measured Value Sequence, so this call fails on
  // it.
  const int found = firstSequenceItem(itemId, kMeasuredValueSequence, &measured);
  if (found != QV_NORMAL_COMPLETION) return found;
  // An empty value among the numbers is one that readers refuse.
  if (numericValue != nullptr && !hasNumericValue(numericValue)) return QV_VALUE_NOT_ALLOWED;
  return QV_Set_Next_Value_From_String(measured, kNumericValue, numericValue);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_SCOORD_Next_Data(int itemId, float x, float y) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = requireNodeType(itemId, SR_NODE_SCOORD);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  return appendFloats(itemId, {x, y});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_SCOORD3D_Next_Data(int itemId,
                                                              const SrPoint3D* point) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = requireNodeType(itemId, SR_NODE_SCOORD3D);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  // The node type is tested before the pointer, so a wrong item with a NULL point reports the type
  // error.
  if (point == nullptr) return QV_NULL_POINTER_PARAMETER;
  return appendFloats(itemId, {point->x, point->y, point->z});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_TCOORD_R_Next_Data(int itemId,
                                                              uint32_t samplePosition) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = requireNodeType(itemId, SR_NODE_TCOORD_R);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  // A TCOORD whose Referenced DateTime or Referenced Time Offsets hold values is read as _D or _O,
  // so this only accepts items with sample positions and neither of the other two.
  return QV_Set_Next_Value_From_ULongInt(itemId, kReferencedSamplePositions, samplePosition);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_TCOORD_O_Next_Data(int itemId,
                                                              const char* timeOffset) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = requireNodeType(itemId, SR_NODE_TCOORD_O);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  // The text is passed on as given; NULL is not refused here.
  return QV_Set_Next_Value_From_String(itemId, kReferencedTimeOffsets, timeOffset);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_TCOORD_D_Next_Data(int itemId,
                                                              const char* dateTime) try {
  const qv::core::LibraryCall libraryCall;
  const int checked = requireNodeType(itemId, SR_NODE_TCOORD_D);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  return QV_Set_Next_Value_From_String(itemId, kReferencedDateTime, dateTime);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_IMAGE_Frames(int itemId, const int* frames,
                                                        int count) try {
  const qv::core::LibraryCall libraryCall;
  // The lambda picks the setter that replaces for the first frame and the setter that appends for
  // the others.
  return writeReferenceValues(itemId, kReferencedFrameNumber, frames, count,
                              [](bool first, int reference, uint32_t tag, int frame) {
                                return first
                                           ? QV_Set_Value_From_LongInt(reference, tag, frame)
                                           : QV_Set_Next_Value_From_LongInt(reference, tag, frame);
                              });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_WAVEFORM_Channels(int itemId, const uint16_t* channels,
                                                             int count) try {
  const qv::core::LibraryCall libraryCall;
  // The same scheme as frames, but with unsigned short values.
  return writeReferenceValues(itemId, kReferencedWaveformChannels, channels, count,
                              [](bool first, int reference, uint32_t tag, uint16_t channel) {
                                return first ? QV_Set_Value_From_UShortInt(reference, tag, channel)
                                             : QV_Set_Next_Value_From_UShortInt(reference, tag,
                                                                                channel);
                              });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
