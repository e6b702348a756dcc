// Linking content items into a tree: the Add functions of every value type,
// QV_SRH_Add_Child and the by-reference items of QV_SRH_Add_Reference.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "objects/message_object.h"
#include "reports/content_create.h"
#include "reports/content_items.h"
#include "reports/reports.h"

using qv::core::S;

namespace qv::reports {

namespace {

// Frees an item that a failing Add function made but could not link (out of
// memory): it is in no tree, and the caller was given no item.
void discardUnlinked(int* itemId) {
  if (*itemId <= 0) return;
  {
    qv::core::LockGuard tree(S.SRRecListSemaphore);
    if (QVI_findSrRecObj(*itemId) != nullptr) return;
  }
  discardItem(*itemId);
  *itemId = 0;
}

// Opens a content item of the value type, links it under the parent and
// gives it its concept name, which the Add functions require.  The child is
// linked before the concept texts are looked at.
int addWithConcept(int parentId, SrRelationshipType relationship, const char* valueType,
                   const char* codeValue, const char* codingScheme, const char* codeMeaning,
                   int* itemId) {
  const int created = createSrContentItem(valueType, nullptr, nullptr, nullptr, itemId);
  if (created != QV_NORMAL_COMPLETION) return created;
  const int linked = QV_SRH_Add_Child(parentId, relationship, itemId);
  if (linked != QV_NORMAL_COMPLETION) {
    discardUnlinked(itemId);
    return linked;
  }
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return attachCodedEntry(*itemId, kConceptNameCodeSequence, codeValue, codingScheme, codeMeaning);
}

int addTextLike(int parentId, SrRelationshipType relationship, const char* valueType, uint32_t tag,
                const char* codeValue, const char* codingScheme, const char* codeMeaning,
                const char* value, int* itemId) {
  const int added = addWithConcept(parentId, relationship, valueType, codeValue, codingScheme,
                                   codeMeaning, itemId);
  if (added != QV_NORMAL_COMPLETION) return added;
  return QV_Set_Value_From_String(*itemId, tag, value);
}

// The creators that build the whole item first, then link it.
int linkCreated(int created, int parentId, SrRelationshipType relationship, int* itemId) {
  const int status =
      created == QV_NORMAL_COMPLETION ? QV_SRH_Add_Child(parentId, relationship, itemId) : created;
  if (status != QV_NORMAL_COMPLETION) discardUnlinked(itemId);
  return status;
}

// The numbers of a location ("1.2.3", or with blanks) in order; false when
// it holds none or one that no 32-bit value holds.
bool locationNumbers(const std::string& location, std::vector<uint32_t>* numbers) {
  std::size_t at = 0;
  while (at < location.size()) {
    const std::size_t end = location.find_first_of(". ", at);
    const std::size_t stop = end == std::string::npos ? location.size() : end;
    if (stop > at) {
      uint32_t number = 0;
      const auto result = std::from_chars(location.data() + at, location.data() + stop, number);
      if (result.ec != std::errc() || result.ptr != location.data() + stop) return false;
      numbers->push_back(number);
    }
    at = stop + 1;
  }
  return !numbers->empty();
}

// A target node's location, copied under the tree lock; false when the
// target is not a node.
bool targetLocation(int targetId, std::string* location) {
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* target = QVI_findSrRecObj(targetId);
  if (target == nullptr || target->msgObj->kind != kStructuredReportItem) return false;
  *location = target->location;
  return true;
}

bool isNode(int id) {
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  return QVI_findSrRecObj(id) != nullptr;
}

}  // namespace

}  // namespace qv::reports

using namespace qv::reports;

extern "C" QV_EXPORT StatusCode QV_SRH_Add_Child(int parentId, SrRelationshipType relationship,
                                                 int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  const char* name = kRelationshipNames.nameOf(relationship);
  if (name == nullptr) return QV_VALUE_NOT_ALLOWED;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemId == nullptr) return QV_NULL_POINTER_PARAMETER;
  int status = QV_NORMAL_COMPLETION;
  {
    qv::core::LockGuard tree(S.SRRecListSemaphore);
    status = addSrChild(parentId, *itemId, 1);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  return QV_Set_Value_From_String(*itemId, kRelationshipType, name);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_Reference(int sourceId, SrRelationshipType relationship,
                                                     int targetId) try {
  const qv::core::LibraryCall libraryCall;
  const char* name = kRelationshipNames.nameOf(relationship);
  if (name == nullptr) return QV_VALUE_NOT_ALLOWED;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  std::string location;
  if (!targetLocation(targetId, &location)) return QV_INVALID_SR_ID;
  std::vector<uint32_t> numbers;
  if (!locationNumbers(location, &numbers)) return QV_INVALID_ITEM_ID;
  int item = 0;
  int status = QV_Open_Item(&item, kContentItem);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(item, kRelationshipType, name);
  for (std::size_t i = 0; i < numbers.size() && status == QV_NORMAL_COMPLETION; ++i) {
    status = i == 0 ? QV_Set_Value_From_ULongInt(item, kReferencedContentItemIdentifier, numbers[i])
                    : QV_Set_Next_Value_From_ULongInt(item, kReferencedContentItemIdentifier,
                                                      numbers[i]);
  }
  if (status == QV_NORMAL_COMPLETION) {
    // Under a node the reference becomes a child node, so that the nodes'
    // locations stay the positions the encoded document gives its items.
    qv::core::LockGuard tree(S.SRRecListSemaphore);
    status = isNode(sourceId) ? addSrChild(sourceId, item, 1)
                              : QV_Set_Next_Value_From_Int(sourceId, kContentSequence, item);
  }
  if (status != QV_NORMAL_COMPLETION) discardItem(item);
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TEXT_Child(int parentId, SrRelationshipType relationship,
                                                      const char* codeValue,
                                                      const char* codingScheme,
                                                      const char* codeMeaning, const char* text,
                                                      int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "TEXT", kTextValue, codeValue, codingScheme,
                     codeMeaning, text, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_DATETIME_Child(
    int parentId, SrRelationshipType relationship, const char* codeValue, const char* codingScheme,
    const char* codeMeaning, const char* dateTime, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "DATETIME", kDateTime, codeValue, codingScheme,
                     codeMeaning, dateTime, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_DATE_Child(int parentId, SrRelationshipType relationship,
                                                      const char* codeValue,
                                                      const char* codingScheme,
                                                      const char* codeMeaning, const char* date,
                                                      int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "DATE", kDate, codeValue, codingScheme, codeMeaning,
                     date, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TIME_Child(int parentId, SrRelationshipType relationship,
                                                      const char* codeValue,
                                                      const char* codingScheme,
                                                      const char* codeMeaning, const char* time,
                                                      int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "TIME", kTime, codeValue, codingScheme, codeMeaning,
                     time, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_UIDREF_Child(
    int parentId, SrRelationshipType relationship, const char* codeValue, const char* codingScheme,
    const char* codeMeaning, const char* uid, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "UIDREF", kUid, codeValue, codingScheme, codeMeaning,
                     uid, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_PNAME_Child(
    int parentId, SrRelationshipType relationship, const char* codeValue, const char* codingScheme,
    const char* codeMeaning, const char* personName, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addTextLike(parentId, relationship, "PNAME", kPersonName, codeValue, codingScheme,
                     codeMeaning, personName, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode
QV_SRH_Add_CODE_Child(int parentId, SrRelationshipType relationship, const char* codeValue,
                      const char* codingScheme, const char* codeMeaning, const char* valueCode,
                      const char* valueScheme, const char* valueMeaning, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  const int added =
      addWithConcept(parentId, relationship, "CODE", codeValue, codingScheme, codeMeaning, itemId);
  if (added != QV_NORMAL_COMPLETION) return added;
  return attachCodedEntry(*itemId, kConceptCodeSequence, valueCode, valueScheme, valueMeaning);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_NUM_Child(
    int parentId, SrRelationshipType relationship, const char* codeValue, const char* codingScheme,
    const char* codeMeaning, const char* numericValue, const char* unitsCode,
    const char* unitsScheme, const char* unitsMeaning, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  const int added =
      addWithConcept(parentId, relationship, "NUM", codeValue, codingScheme, codeMeaning, itemId);
  if (added != QV_NORMAL_COMPLETION) return added;
  if (numericValue == nullptr) return setNoMeasuredValue(*itemId);
  int measured = 0;
  int status = QV_Open_Item(&measured, kMeasuredValue);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = attachItem(*itemId, kMeasuredValueSequence, measured);
  if (status != QV_NORMAL_COMPLETION) {
    discardItem(measured);
    return status;
  }
  status = QV_Set_Value_From_String(measured, kNumericValue, numericValue);
  if (status != QV_NORMAL_COMPLETION) return status;
  return attachCodedEntry(measured, kMeasurementUnitsCodeSequence, unitsCode, unitsScheme,
                          unitsMeaning);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_SCOORD_Child(int parentId,
                                                        SrRelationshipType relationship, float x,
                                                        float y, SrGraphicType graphicType,
                                                        int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createScoord(x, y, graphicType, itemId), parentId, relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_SCOORD3D_Child(
    int parentId, SrRelationshipType relationship, const char* frameOfReferenceUid,
    const SrPoint3D* point, SrGraphicType graphicType, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  if (point == nullptr) return QV_NULL_POINTER_PARAMETER;
  const SrPoint3D copy = *point;
  return linkCreated(createScoord3D(frameOfReferenceUid, copy, graphicType, itemId), parentId,
                     relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_R_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          uint32_t samplePosition,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createTcoord(SR_NODE_TCOORD_R, samplePosition, nullptr, rangeType, itemId),
                     parentId, relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_O_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* timeOffset,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createTcoord(SR_NODE_TCOORD_O, 0, timeOffset, rangeType, itemId), parentId,
                     relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_D_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* dateTime,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createTcoord(SR_NODE_TCOORD_D, 0, dateTime, rangeType, itemId), parentId,
                     relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_COMPOSITE_Child(int parentId,
                                                           SrRelationshipType relationship,
                                                           const char* sopClassUid,
                                                           const char* sopInstanceUid,
                                                           int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(
      createReferenceItem("COMPOSITE", "REF_SOP", true, sopClassUid, sopInstanceUid, itemId),
      parentId, relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_IMAGE_Child(int parentId,
                                                       SrRelationshipType relationship,
                                                       const char* sopClassUid,
                                                       const char* sopInstanceUid,
                                                       int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createReferenceItem("IMAGE", "REF_SOP_FOR_IMAGE_REF_MACRO", false, sopClassUid,
                                         sopInstanceUid, itemId),
                     parentId, relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_WAVEFORM_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* sopClassUid,
                                                          const char* sopInstanceUid,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createReferenceItem("WAVEFORM", "REF_SOP_FOR_WAVEFORM_REF_MACRO", false,
                                         sopClassUid, sopInstanceUid, itemId),
                     parentId, relationship, itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_CONTAINER_Child(int parentId,
                                                           SrRelationshipType relationship,
                                                           SrContinuity continuity,
                                                           const char* templateId,
                                                           int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return linkCreated(createContainer(continuity, templateId, itemId), parentId, relationship,
                     itemId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
