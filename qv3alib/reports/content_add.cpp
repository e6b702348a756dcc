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

// The Add functions of the TEXT to PNAME, CODE and NUM types require the
// concept name; a missing text is refused, with *itemId 0, before anything
// is opened.
int requireConcept(const char* codeValue, const char* codingScheme, const char* codeMeaning,
                   int* itemId) {
  // The start-up check comes first, so before start-up the caller's pointer is neither checked nor
  // written. *itemId is zeroed only once it is known to be non-null and before the three concept
  // texts are looked at, so a missing text still leaves 0 there.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *itemId = 0;
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return QV_NORMAL_COMPLETION;
}

// Builds the whole item, then links it as the parent's last child.  The
// link comes last and either succeeds whole or leaves the item out of the
// tree, where buildWhole frees it: a failed Add leaves the tree, the
// parent's Content Sequence and the objects as they were, and *itemId 0.
template <class Build>
int addWhole(int parentId, SrRelationshipType relationship, int* itemId, Build build) {
  // build gets the same pointer that is then passed to QV_SRH_Add_Child, so the id the build
  // writes there is the item that gets linked. A failing build returns its status and no link is
  // tried. The relationship is checked only inside QV_SRH_Add_Child, so an unknown relationship is
  // reported as QV_VALUE_NOT_ALLOWED after the item has been built.
  return buildWhole(itemId, [&](int* item) {
    const int built = build(item);
    if (built != QV_NORMAL_COMPLETION) return built;
    return QV_SRH_Add_Child(parentId, relationship, item);
  });
}

// Shared by the TEXT, DATETIME, DATE, TIME, UIDREF and PNAME Adds, which differ only in the
// value-type text and the tag the value is stored under. The concept check runs inside the build,
// against the pointer buildWhole hands it rather than the caller's itemId.
int addTextLike(int parentId, SrRelationshipType relationship, const char* valueType, uint32_t tag,
                const char* codeValue, const char* codingScheme, const char* codeMeaning,
                const char* value, int* itemId) {
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    const int checked = requireConcept(codeValue, codingScheme, codeMeaning, item);
    if (checked != QV_NORMAL_COMPLETION) return checked;
    return createTextLike(valueType, tag, codeValue, codingScheme, codeMeaning, value, item);
  });
}

// The numbers of a location ("1.2.3", or with blanks) in order; false when
// it holds none or one that no 32-bit value holds.
bool locationNumbers(const std::string& location, std::vector<uint32_t>* numbers) {
  // Splits the text at dots or blanks. An empty segment, as in "1..2" or after a leading blank, is
  // skipped because stop equals at. Trace for "1.2.3": stop 1 gives 1 and at 2; stop 3 gives 2 and
  // at 4; with no separator left, stop 5 gives 3 and at 6, and the loop ends with {1, 2, 3}.
  std::size_t at = 0;
  while (at < location.size()) {
    const std::size_t end = location.find_first_of(". ", at);
    const std::size_t stop = end == std::string::npos ? location.size() : end;
    if (stop > at) {
      uint32_t number = 0;
      const auto result = std::from_chars(location.data() + at, location.data() + stop, number);
      // from_chars refuses a sign or a non-digit start and reports out_of_range past 4294967295.
      // The ptr test refuses trailing text inside a segment, so "12a" fails instead of giving 12.
      if (result.ec != std::errc() || result.ptr != location.data() + stop) return false;
      numbers->push_back(number);
    }
    // When stop is the end of the string, at becomes size + 1 and the loop ends.
    at = stop + 1;
  }
  // Numbers are appended, so the caller passes an empty vector. An empty location, or one holding
  // only separators, yields false.
  return !numbers->empty();
}

// A target node's location, copied under the tree lock; false when the
// target is not a node.
bool targetLocation(int targetId, std::string* location) {
  // The lock covers both the lookup and the string copy, so the location copied belongs to the
  // node that was found. A node whose message object is not of kind kStructuredReportItem is
  // refused the same way as a missing one.
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* target = QVI_findSrRecObj(targetId);
  if (target == nullptr || target->msgObj->kind != kStructuredReportItem) return false;
  *location = target->location;
  return true;
}

// True when the id names any tree node, whatever its kind. QV_SRH_Add_Reference uses it to choose
// between linking a child node and appending to a Content Sequence.
bool isNode(int id) {
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  return QVI_findSrRecObj(id) != nullptr;
}

}  // namespace

}  // namespace qv::reports

using namespace qv::reports;

// Links an existing item, whose id is read from *itemId, under parentId. The relationship is
// checked before start-up, so an unknown value returns QV_VALUE_NOT_ALLOWED even before the
// library is started. The link and the relationship text are handed to addSrChild.
extern "C" QV_EXPORT StatusCode QV_SRH_Add_Child(int parentId, SrRelationshipType relationship,
                                                 int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  const char* name = kRelationshipNames.nameOf(relationship);
  if (name == nullptr) return QV_VALUE_NOT_ALLOWED;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemId == nullptr) return QV_NULL_POINTER_PARAMETER;
  return addSrChild(parentId, *itemId, 1, name);
} catch (...) {
  // The function-try-block turns any exception escaping the body into a status, so none leaves the
  // exported C function. __func__ passes the function's name along.
  return qv::core::statusOfEscapedException(__func__);
}

// Adds a by-reference item under sourceId that points at targetId. Statuses come in this order:
// unknown relationship, library not started, target not an SR item node (QV_INVALID_SR_ID), then a
// target location with no numbers (QV_INVALID_ITEM_ID). Nothing is opened until all four checks
// pass.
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
  // A failed open leaves nothing to discard, so it returns directly.
  int status = QV_Open_Item(&item, kContentItem);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(item, kRelationshipType, name);
  // The loop stops at the first failure, and a failed relationship set skips it entirely. Location
  // "1.4.2" stores Referenced Content Item Identifier as three values, 1, 4 and 2: the first call
  // replaces and the later ones append.
  for (std::size_t i = 0; i < numbers.size() && status == QV_NORMAL_COMPLETION; ++i) {
    status = i == 0 ? QV_Set_Value_From_ULongInt(item, kReferencedContentItemIdentifier, numbers[i])
                    : QV_Set_Next_Value_From_ULongInt(item, kReferencedContentItemIdentifier,
                                                      numbers[i]);
  }
  if (status == QV_NORMAL_COMPLETION) {
    // Under a node the reference becomes a child node, so that the nodes'
    // locations stay the positions the encoded document gives its items.
    qv::core::LockGuard tree(S.SRRecListSemaphore);
    // addSrChild gets no relationship name here, because the relationship is already stored on the
    // item. Any other source id is treated as an object whose Content Sequence takes the item as
    // its next value.
    status = isNode(sourceId) ? addSrChild(sourceId, item, 1)
                              : QV_Set_Next_Value_From_Int(sourceId, kContentSequence, item);
  }
  // The item is discarded only on failure; after a successful link or append it belongs to the
  // source and must stay.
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
  // "TEXT" and kTextValue choose the value type and the attribute the text is stored in; this
  // function does not check the text itself.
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
  // Only the concept name is required before creating. The three value texts go to createCode as
  // given, whereas QV_SRH_Create_CODE_Node refuses a missing one up front.
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    const int checked = requireConcept(codeValue, codingScheme, codeMeaning, item);
    if (checked != QV_NORMAL_COMPLETION) return checked;
    return createCode(codeValue, codingScheme, codeMeaning, valueCode, valueScheme, valueMeaning,
                      item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_NUM_Child(
    int parentId, SrRelationshipType relationship, const char* codeValue, const char* codingScheme,
    const char* codeMeaning, const char* numericValue, const char* unitsCode,
    const char* unitsScheme, const char* unitsMeaning, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // createNum refuses a numeric value that lacks any of its three units texts with
  // QV_NULL_POINTER_PARAMETER. A null or all-blank value builds the item without a measured value.
  return addWhole(parentId, relationship, itemId, [&](int* item) -> int {
    const int checked = requireConcept(codeValue, codingScheme, codeMeaning, item);
    if (checked != QV_NORMAL_COMPLETION) return checked;
    return createNum(codeValue, codingScheme, codeMeaning, numericValue, unitsCode, unitsScheme,
                     unitsMeaning, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_SCOORD_Child(int parentId,
                                                        SrRelationshipType relationship, float x,
                                                        float y, SrGraphicType graphicType,
                                                        int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // No concept name is asked for, because createScoord creates the item without one. An unknown
  // graphic type is refused there before anything is created.
  return addWhole(parentId, relationship, itemId,
                  [&](int* item) { return createScoord(x, y, graphicType, item); });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_SCOORD3D_Child(
    int parentId, SrRelationshipType relationship, const char* frameOfReferenceUid,
    const SrPoint3D* point, SrGraphicType graphicType, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // This function makes no start-up check of its own before this one, so a null point returns here
  // with *itemId unwritten.
  if (point == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The build reads this local copy, so the point stored is the one given on entry.
  const SrPoint3D copy = *point;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    return createScoord3D(frameOfReferenceUid, copy, graphicType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_R_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          uint32_t samplePosition,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // The sample position becomes the only Referenced Sample Positions value; this form uses no
    // text.
    return createTcoord(SR_NODE_TCOORD_R, samplePosition, nullptr, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_O_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* timeOffset,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // The offset form ignores the 0 sample position; the text goes to Referenced Time Offsets.
    return createTcoord(SR_NODE_TCOORD_O, 0, timeOffset, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_TCOORD_D_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* dateTime,
                                                          SrTemporalRangeType rangeType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // Any form other than R and O takes createTcoord's default branch, which stores the text as
    // Referenced DateTime.
    return createTcoord(SR_NODE_TCOORD_D, 0, dateTime, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_COMPOSITE_Child(int parentId,
                                                           SrRelationshipType relationship,
                                                           const char* sopClassUid,
                                                           const char* sopInstanceUid,
                                                           int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // true makes both UIDs compulsory: if either is null, QV_NULL_POINTER_PARAMETER is returned
    // before the item is created.
    return createReferenceItem("COMPOSITE", "REF_SOP", true, sopClassUid, sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_IMAGE_Child(int parentId,
                                                       SrRelationshipType relationship,
                                                       const char* sopClassUid,
                                                       const char* sopInstanceUid,
                                                       int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // false lets either UID be null. The IMAGE item is then built with no Referenced SOP Sequence
    // rather than failing.
    return createReferenceItem("IMAGE", "REF_SOP_FOR_IMAGE_REF_MACRO", false, sopClassUid,
                               sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_WAVEFORM_Child(int parentId,
                                                          SrRelationshipType relationship,
                                                          const char* sopClassUid,
                                                          const char* sopInstanceUid,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return addWhole(parentId, relationship, itemId, [&](int* item) {
    // As for IMAGE, the reference is attached only when both UIDs are given.
    return createReferenceItem("WAVEFORM", "REF_SOP_FOR_WAVEFORM_REF_MACRO", false, sopClassUid,
                               sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Add_CONTAINER_Child(int parentId,
                                                           SrRelationshipType relationship,
                                                           SrContinuity continuity,
                                                           const char* templateId,
                                                           int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // setContinuityAndTemplate stores continuity and templateId; QV_SRH_Create_SR uses the same
  // helper on the document message.
  return addWhole(parentId, relationship, itemId,
                  [&](int* item) { return createContainer(continuity, templateId, item); });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
