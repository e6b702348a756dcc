// Reading content items back: concept names and the values of every value
// type, in caller buffers.
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "reports/content_items.h"

using namespace qv::reports;

namespace {

// Holds the text of an enumeration read in readEnumeration; a text that does not fit returns
// whatever status QV_Get_Value_To_String gives, and that status is passed on instead of a number.
constexpr std::size_t kNameBuffer = 100;
// The SCOORD3D reader copies all 65 bytes of this buffer into the block it hands out, so the block
// has this size whatever the UID's length: room for 64 characters and the terminator.
constexpr std::size_t kUidBuffer = 65;

// Both statuses mean "no value" to the NUM readers and the SCOORD3D frame-of-reference read; they
// blank or skip the value rather than fail.
bool isEmptyStatus(int status) {
  return status == QV_EMPTY_VALUE || status == QV_NULL_VALUE;
}

// A part of a coded entry or of a reference: the empty text when it cannot
// be read, the reader's status when the buffer is too short for it.
int readPart(int itemId, uint32_t tag, char* buffer, std::size_t size) {
  // A size of 0 counts as a missing buffer, because a failed read below writes buffer[0] and needs
  // at least one byte.
  if (buffer == nullptr || size == 0) return QV_NULL_POINTER_PARAMETER;
  const int status = QV_Get_Value_To_String(itemId, tag, size, buffer);
  // Only a buffer that is too short is reported, so the caller can retry with a larger one; every
  // other failure, such as an absent Coding Scheme Designator, blanks the part and counts as
  // success.
  if (status == QV_BUFFER_TOO_SMALL) return status;
  if (status != QV_NORMAL_COMPLETION) buffer[0] = '\0';
  return QV_NORMAL_COMPLETION;
}

// Reads the three parts of the first coded entry in the sequence `tag` of `holderId` into the
// caller's three buffers.
int readTriplet(int holderId, uint32_t tag, char* codeValue, std::size_t codeValueSize,
                char* codingScheme, std::size_t codingSchemeSize, char* codeMeaning,
                std::size_t codeMeaningSize) {
  // Several public readers reach the library only through this function, so this is their start
  // check.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  int entry = 0;
  const int found = firstSequenceItem(holderId, tag, &entry);
  // An absent sequence or a failed lookup returns that status with none of the three buffers
  // written.
  if (found != QV_NORMAL_COMPLETION) return found;
  // All three parts are read before any status is looked at, so each buffer is filled or blanked
  // even when an earlier part's buffer is too short.
  int status = readPart(entry, kCodeValue, codeValue, codeValueSize);
  const int scheme = readPart(entry, kCodingSchemeDesignator, codingScheme, codingSchemeSize);
  const int meaning = readPart(entry, kCodeMeaning, codeMeaning, codeMeaningSize);
  // The result is the first failing status in the order value, scheme, meaning: with a value that
  // fits and a meaning buffer too short, the call returns QV_BUFFER_TOO_SMALL after all three
  // reads.
  if (status == QV_NORMAL_COMPLETION) status = scheme;
  if (status == QV_NORMAL_COMPLETION) status = meaning;
  return status;
}

// Unlike readPart, it blanks nothing and checks no size: the reader's status, empty or too small
// included, reaches the caller unchanged.
int readText(int itemId, uint32_t tag, char* buffer, std::size_t size) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  return QV_Get_Value_To_String(itemId, tag, size, buffer);
}

// An enumeration held as text: its number in the table, limited to the
// first `known` names.
int readEnumeration(int itemId, uint32_t tag, const NameTable& names, int known, int* number) {
  char text[kNameBuffer];
  // A missing or empty attribute returns the reader's status and leaves *number unchanged.
  const int status = QV_Get_Value_To_String(itemId, tag, sizeof text, text);
  if (status != QV_NORMAL_COMPLETION) return status;
  // numberOf gives -1 for a text not in the table; `known` also turns away names past the first
  // `known` entries, so a reader can accept a prefix of the table only.
  const int found = names.numberOf(text);
  // Both cases give QV_INCOMPATIBLE_VALUE: for example, a graphic type after ellipse in the table
  // fails for the two-dimensional reader even though its name is known.
  if (found < 0 || found >= known) return QV_INCOMPATIBLE_VALUE;
  *number = found;
  return QV_NORMAL_COMPLETION;
}

// *count is set to 0 first, so it holds 0 unless the library query writes it; count must not be
// null.
int valueCount(int itemId, uint32_t tag, int* count) {
  *count = 0;
  return QV_Get_Value_Count(itemId, tag, count);
}

// Reads the next `n` floats of Graphic Data (the first ones with `first`).
int readFloats(int itemId, bool first, float* const* out, int n) {
  for (int i = 0; i < n; ++i) {
    const int status = first && i == 0 ? QV_Get_Value_To_Float(itemId, kGraphicData, out[i])
                                       : QV_Get_Next_Value_To_Float(itemId, kGraphicData, out[i]);
    // The read stops at the first failure: coordinates before it are written, later ones keep
    // their old values.
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// Reads the graphic type, then the point count, then the first point; *graphicType is written even
// when a later step fails.
int firstScoord(int itemId, int graphicTypesKnown, int valuesPerPoint, float* const* point,
                int* count, SrGraphicType* graphicType) {
  int type = 0;
  int status = readEnumeration(itemId, kGraphicType, kGraphicTypeNames, graphicTypesKnown, &type);
  if (status != QV_NORMAL_COMPLETION) return status;
  *graphicType = static_cast<SrGraphicType>(type);
  int values = 0;
  status = valueCount(itemId, kGraphicData, &values);
  if (status != QV_NORMAL_COMPLETION) return status;
  *count = values / valuesPerPoint;
  // The first point, read with `first` set, so later next reads continue from it.
  return readFloats(itemId, true, point, valuesPerPoint);
}

// The temporal range type of a TCOORD item and the value count of the
// attribute that holds its points in time.
int readTcoordRange(int itemId, uint32_t tag, int* count, SrTemporalRangeType* rangeType) {
  // Every name of the temporal range table is accepted, and *rangeType is written before the value
  // count is read.
  int range = 0;
  const int status = readEnumeration(itemId, kTemporalRangeType, kTemporalRangeNames,
                                     kTemporalRangeNames.count, &range);
  if (status != QV_NORMAL_COMPLETION) return status;
  *rangeType = static_cast<SrTemporalRangeType>(range);
  return valueCount(itemId, tag, count);
}

// Shared by the date-time and time-offset readers: range type, value count of `tag`, then the
// first value as text.
int firstTcoordText(int itemId, uint32_t tag, char* buffer, std::size_t size, int* count,
                    SrTemporalRangeType* rangeType) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr || count == nullptr || rangeType == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  const int status = readTcoordRange(itemId, tag, count, rangeType);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The buffer size is not checked here; a short buffer is reported by the reader's status.
  return QV_Get_Value_To_String(itemId, tag, size, buffer);
}

// Reads the two UIDs of the first Referenced SOP Sequence item; when `count` is given it also
// counts the values of `countTag` in that item.
int readReference(int itemId, char* sopClassUid, std::size_t classSize, char* sopInstanceUid,
                  std::size_t instanceSize, uint32_t countTag, int* count) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (sopClassUid == nullptr || sopInstanceUid == nullptr) return QV_NULL_POINTER_PARAMETER;
  int reference = 0;
  const int found = firstSequenceItem(itemId, kReferencedSopSequence, &reference);
  if (found != QV_NORMAL_COMPLETION) return found;
  // A failed count is not an error: an image reference without Referenced Frame Numbers reads its
  // UIDs and reports 0 frames. With count null the query is skipped and countTag is unused.
  if (count != nullptr && valueCount(reference, countTag, count) != QV_NORMAL_COMPLETION) {
    *count = 0;
  }
  // Both UIDs are read before either status is used; the class UID's status wins over the instance
  // UID's.
  const int classRead = readPart(reference, kReferencedSopClassUid, sopClassUid, classSize);
  const int instanceRead =
      readPart(reference, kReferencedSopInstanceUid, sopInstanceUid, instanceSize);
  return classRead != QV_NORMAL_COMPLETION ? classRead : instanceRead;
}

// The values of `tag` in the item's first reference, in order.
template <class T, class Reader>
int readReferenceValues(int itemId, uint32_t tag, T* values, int capacity, Reader reader) {
  // Copies every value of `tag` of the first reference into `values`; `reader` is called with true
  // for the first value and false for the rest.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (values == nullptr) return QV_NULL_POINTER_PARAMETER;
  int reference = 0;
  int status = firstSequenceItem(itemId, kReferencedSopSequence, &reference);
  if (status != QV_NORMAL_COMPLETION) return status;
  int count = 0;
  status = valueCount(reference, tag, &count);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The capacity is checked before anything is read, so with capacity 4 and 6 values the call
  // returns QV_BUFFER_TOO_SMALL with `values` untouched. A count of 0 succeeds and writes nothing.
  if (capacity < count) return QV_BUFFER_TOO_SMALL;
  for (int i = 0; i < count; ++i) {
    status = reader(i == 0, reference, tag, &values[i]);
    // Stops on the first failed read; earlier values stay written.
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_SRH_Get_Concept_Name(int itemId, char* codeValue,
                                                        size_t codeValueSize, char* codingScheme,
                                                        size_t codingSchemeSize, char* codeMeaning,
                                                        size_t codeMeaningSize) try {
  const qv::core::LibraryCall libraryCall;
  // The concept name of any item; the library start check and the null checks happen in
  // readTriplet.
  return readTriplet(itemId, kConceptNameCodeSequence, codeValue, codeValueSize, codingScheme,
                     codingSchemeSize, codeMeaning, codeMeaningSize);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_CODE_Data(int itemId, char* codeValue,
                                                     size_t codeValueSize, char* codingScheme,
                                                     size_t codingSchemeSize, char* codeMeaning,
                                                     size_t codeMeaningSize) try {
  const qv::core::LibraryCall libraryCall;
  // The Concept Code Sequence of a CODE item, read the same way as a concept name.
  return readTriplet(itemId, kConceptCodeSequence, codeValue, codeValueSize, codingScheme,
                     codingSchemeSize, codeMeaning, codeMeaningSize);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_NUM_Qualifier(int itemId, char* codeValue,
                                                         size_t codeValueSize, char* codingScheme,
                                                         size_t codingSchemeSize, char* codeMeaning,
                                                         size_t codeMeaningSize) try {
  const qv::core::LibraryCall libraryCall;
  // The qualifier is read from the NUM item itself, while the units at the end of
  // QV_SRH_Get_NUM_Data come from the measured value item.
  return readTriplet(itemId, kNumericValueQualifierCodeSequence, codeValue, codeValueSize,
                     codingScheme, codingSchemeSize, codeMeaning, codeMeaningSize);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TEXT_Data(int itemId, char* buffer, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  // This and the text readers below return the reader's status unchanged, so an empty or too-long
  // value reaches the caller as the library reports it.
  return readText(itemId, kTextValue, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_SRH_Get_DATETIME_Data(int itemId, char* buffer,
                                                         size_t size) try {
  const qv::core::LibraryCall libraryCall;
  return readText(itemId, kDateTime, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_SRH_Get_DATE_Data(int itemId, char* buffer, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  return readText(itemId, kDate, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_SRH_Get_TIME_Data(int itemId, char* buffer, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  return readText(itemId, kTime, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_SRH_Get_UIDREF_Data(int itemId, char* buffer, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  return readText(itemId, kUid, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
extern "C" QV_EXPORT StatusCode QV_SRH_Get_PNAME_Data(int itemId, char* buffer, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  return readText(itemId, kPersonName, buffer, size);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_NUM_Data(int itemId, char* value, size_t valueSize,
                                                    int* count, char* unitsCode,
                                                    size_t unitsCodeSize, char* unitsScheme,
                                                    size_t unitsSchemeSize, char* unitsMeaning,
                                                    size_t unitsMeaningSize) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A valueSize of 0 is rejected because an empty value is stored as value[0] set to the
  // terminator.
  if (value == nullptr || valueSize == 0 || count == nullptr) return QV_NULL_POINTER_PARAMETER;
  int measured = 0;
  int status = firstSequenceItem(itemId, kMeasuredValueSequence, &measured);
  // Without a Measured Value Sequence item the call fails here, with *count and `value` not yet
  // written.
  if (status != QV_NORMAL_COMPLETION) return status;
  // A Numeric Value without values counts 0 and reads as the empty text.
  status = valueCount(measured, kNumericValue, count);
  if (status != QV_NORMAL_COMPLETION && !isEmptyStatus(status)) return status;
  // The first numeric value as text; later values come from QV_SRH_Get_NUM_Next_Data.
  status = QV_Get_Value_To_String(measured, kNumericValue, valueSize, value);
  if (isEmptyStatus(status)) {
    value[0] = '\0';
  } else if (status != QV_NORMAL_COMPLETION) {
    return status;
  }
  // The units are the coded entry of the measured value item; their buffers are null-checked in
  // readTriplet, after `value` and *count are already written.
  return readTriplet(measured, kMeasurementUnitsCodeSequence, unitsCode, unitsCodeSize, unitsScheme,
                     unitsSchemeSize, unitsMeaning, unitsMeaningSize);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_NUM_Next_Data(int itemId, char* value,
                                                         size_t valueSize) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (value == nullptr || valueSize == 0) return QV_NULL_POINTER_PARAMETER;
  int measured = 0;
  // Any failure to find the measured value item is reported as QV_EMPTY_VALUE, whatever status the
  // lookup gave.
  if (firstSequenceItem(itemId, kMeasuredValueSequence, &measured) != QV_NORMAL_COMPLETION) {
    return QV_EMPTY_VALUE;
  }
  // The status is returned as given, an empty one included; the buffer is blanked only for the two
  // empty statuses.
  const int status = QV_Get_Next_Value_To_String(measured, kNumericValue, valueSize, value);
  if (isEmptyStatus(status)) value[0] = '\0';
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_SCOORD_First_Data(int itemId, float* x, float* y,
                                                             int* count,
                                                             SrGraphicType* graphicType) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (x == nullptr || y == nullptr || count == nullptr || graphicType == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  // The pointer array lets readFloats fill x and then y from consecutive values.
  float* const point[] = {x, y};
  // The two-dimensional reader knows the first five graphic types only.
  return firstScoord(itemId, SR_GRAPHIC_ELLIPSE + 1, 2, point, count, graphicType);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_SCOORD_Next_Data(int itemId, float* x, float* y) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (x == nullptr || y == nullptr) return QV_NULL_POINTER_PARAMETER;
  float* const point[] = {x, y};
  // Reads the next two values with no graphic type or count check; reading past the last point
  // returns the reader's status.
  return readFloats(itemId, false, point, 2);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_SCOORD3D_First_Data(int itemId, char** frameOfReference,
                                                               SrPoint3D* point, int* count,
                                                               SrGraphicType* graphicType) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (frameOfReference == nullptr || point == nullptr || count == nullptr ||
      graphicType == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  *frameOfReference = nullptr;
  int type = 0;
  // The three-dimensional reader accepts every graphic type in the table.
  int status =
      readEnumeration(itemId, kGraphicType, kGraphicTypeNames, kGraphicTypeNames.count, &type);
  if (status != QV_NORMAL_COMPLETION) return status;
  *graphicType = static_cast<SrGraphicType>(type);
  // The UID whole, in a block the caller gives back with QV_SRH_Free_Text.
  char uid[kUidBuffer];
  status = QV_Get_Value_To_String(itemId, kReferencedFrameOfReferenceUid, sizeof uid, uid);
  // A UID read in full is copied into a library block the caller must give back with
  // QV_SRH_Free_Text.
  if (status == QV_NORMAL_COMPLETION) {
    auto* block = static_cast<char*>(QVI_Malloc(kUidBuffer));
    // If the block cannot be allocated the call fails with QV_SYSTEM_ERROR and *frameOfReference
    // stays null.
    if (block == nullptr) return QV_SYSTEM_ERROR;
    std::memcpy(block, uid, kUidBuffer);
    *frameOfReference = block;
  } else if (!isEmptyStatus(status) && status != QV_INVALID_TAG) {
    return status;
  }
  // x, y and z of the caller's point are filled in this order from consecutive values.
  float* const coordinates[] = {&point->x, &point->y, &point->z};
  int values = 0;
  status = valueCount(itemId, kGraphicData, &values);
  if (status == QV_NORMAL_COMPLETION) {
    *count = values / 3;
    status = readFloats(itemId, true, coordinates, 3);
  }
  // On a failed count or coordinate read, the frame-of-reference block goes back through
  // QV_SRH_Free_Text and *frameOfReference ends null; coordinates already read stay in *point.
  if (status != QV_NORMAL_COMPLETION) QV_SRH_Free_Text(frameOfReference);
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_SCOORD3D_Next_Data(int itemId, SrPoint3D* point) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (point == nullptr) return QV_NULL_POINTER_PARAMETER;
  float* const coordinates[] = {&point->x, &point->y, &point->z};
  // The next three values as the next point, with no type or count check.
  return readFloats(itemId, false, coordinates, 3);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Free_Text(char** text) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The function takes the pointer's address so it can null it after freeing, leaving the caller
  // no pointer to a freed block.
  if (text == nullptr) return QV_NULL_POINTER_PARAMETER;
  QVI_Free(*text);
  *text = nullptr;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_D_First_Data(int itemId, char* buffer,
                                                               size_t size, int* count,
                                                               SrTemporalRangeType* rangeType) try {
  const qv::core::LibraryCall libraryCall;
  // The date-time range reader: the first Referenced DateTime as text, with the range type and the
  // count of date-times.
  return firstTcoordText(itemId, kReferencedDateTime, buffer, size, count, rangeType);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_O_First_Data(int itemId, char* buffer,
                                                               size_t size, int* count,
                                                               SrTemporalRangeType* rangeType) try {
  const qv::core::LibraryCall libraryCall;
  // The time-offset range reader: the first Referenced Time Offset as text, with the range type
  // and the offset count.
  return firstTcoordText(itemId, kReferencedTimeOffsets, buffer, size, count, rangeType);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_D_Next_Data(int itemId, char* buffer,
                                                              size_t size) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The next date-time as text; the start and null checks are here because no helper makes them.
  return QV_Get_Next_Value_To_String(itemId, kReferencedDateTime, size, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_O_Next_Data(int itemId, char* buffer,
                                                              size_t size) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The next time offset as text, read like the next date-time.
  return QV_Get_Next_Value_To_String(itemId, kReferencedTimeOffsets, size, buffer);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_R_First_Data(int itemId, uint32_t* samplePosition,
                                                               int* count,
                                                               SrTemporalRangeType* rangeType) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (samplePosition == nullptr || count == nullptr || rangeType == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  // Sample positions are counted like the other temporal values but read as unsigned 32-bit
  // integers, not as text.
  const int status = readTcoordRange(itemId, kReferencedSamplePositions, count, rangeType);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QV_Get_Value_To_ULongInt(itemId, kReferencedSamplePositions, samplePosition);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_TCOORD_R_Next_Data(int itemId,
                                                              uint32_t* samplePosition) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (samplePosition == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The next sample position; reading past the last returns the reader's status.
  return QV_Get_Next_Value_To_ULongInt(itemId, kReferencedSamplePositions, samplePosition);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_COMPOSITE_Data(int itemId, char* sopClassUid,
                                                          size_t classSize, char* sopInstanceUid,
                                                          size_t instanceSize) try {
  const qv::core::LibraryCall libraryCall;
  // A composite reference has no value to count, so neither a count tag nor a count is passed.
  return readReference(itemId, sopClassUid, classSize, sopInstanceUid, instanceSize, 0, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_IMAGE_Data(int itemId, char* sopClassUid,
                                                      size_t classSize, char* sopInstanceUid,
                                                      size_t instanceSize, int* frameCount) try {
  const qv::core::LibraryCall libraryCall;
  if (frameCount == nullptr) return QV_NULL_POINTER_PARAMETER;
  *frameCount = 0;
  return readReference(itemId, sopClassUid, classSize, sopInstanceUid, instanceSize,
                       kReferencedFrameNumber, frameCount);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_WAVEFORM_Data(int itemId, char* sopClassUid,
                                                         size_t classSize, char* sopInstanceUid,
                                                         size_t instanceSize,
                                                         int* channelCount) try {
  const qv::core::LibraryCall libraryCall;
  if (channelCount == nullptr) return QV_NULL_POINTER_PARAMETER;
  *channelCount = 0;
  // Like the image reader, but counting Referenced Waveform Channels; the count is 0 on any later
  // failure.
  return readReference(itemId, sopClassUid, classSize, sopInstanceUid, instanceSize,
                       kReferencedWaveformChannels, channelCount);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_IMAGE_Frames(int itemId, int* frames, int capacity) try {
  const qv::core::LibraryCall libraryCall;
  // The frame numbers of the first reference, read as ints: the plain getter for the first, next
  // getters after it.
  return readReferenceValues(itemId, kReferencedFrameNumber, frames, capacity,
                             [](bool first, int reference, uint32_t tag, int* frame) {
                               return first ? QV_Get_Value_To_Int(reference, tag, frame)
                                            : QV_Get_Next_Value_To_Int(reference, tag, frame);
                             });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_WAVEFORM_Channels(int itemId, uint16_t* channels,
                                                             int capacity) try {
  const qv::core::LibraryCall libraryCall;
  return readReferenceValues(itemId, kReferencedWaveformChannels, channels, capacity,
                             [](bool first, int reference, uint32_t tag, uint16_t* channel) {
                               // The channel is read into an unsigned short and copied to the
                               // caller's uint16_t; *channel is written after every read, whatever
                               // its status.
                               unsigned short value = 0;
                               const int status =
                                   first ? QV_Get_Value_To_UShortInt(reference, tag, &value)
                                         : QV_Get_Next_Value_To_UShortInt(reference, tag, &value);
                               *channel = value;
                               return status;
                             });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_CONTAINER_Data(int itemId, SrContinuity* continuity,
                                                          char* templateId, size_t size) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A size of 0 is rejected because an item without a template writes templateId[0].
  if (continuity == nullptr || templateId == nullptr || size == 0) {
    return QV_NULL_POINTER_PARAMETER;
  }
  int number = 0;
  // Every continuity name in the table is accepted; an unknown text fails with
  // QV_INCOMPATIBLE_VALUE before the template is looked at.
  const int status = readEnumeration(itemId, kContinuityOfContent, kContinuityNames,
                                     kContinuityNames.count, &number);
  if (status != QV_NORMAL_COMPLETION) return status;
  *continuity = static_cast<SrContinuity>(number);
  int templateItem = 0;
  // Any failure to find a template item counts as "no template": the identifier is the empty text
  // and the call succeeds.
  if (firstSequenceItem(itemId, kContentTemplateSequence, &templateItem) != QV_NORMAL_COMPLETION) {
    templateId[0] = '\0';
    return QV_NORMAL_COMPLETION;
  }
  // The template identifier of the first template item; its status, a too-short buffer included,
  // is returned unchanged.
  return QV_Get_Value_To_String(templateItem, kTemplateIdentifier, size, templateId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
