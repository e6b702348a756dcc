// The creators of content items outside any tree, and of the document.
#include "reports/content_create.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "reports/content_items.h"

namespace qv::reports {

// True only when the text holds a character other than a space. Null, "" and "   " count as no
// value, while "  5" counts from its third character. Only the space counts as blank, so a tab
// counts as a value.
bool hasNumericValue(const char* numericValue) {
  if (numericValue == nullptr) return false;
  for (const char* c = numericValue; *c != '\0'; ++c) {
    if (*c != ' ') return true;
  }
  return false;
}

namespace {

// A numeric value needs its three units texts.
bool unitsMissing(const char* numericValue, const char* unitsCode, const char* unitsScheme,
                  const char* unitsMeaning) {
  // Units are demanded only alongside a real value, so a NUM with a null or all-blank value and
  // null units passes this check.
  return hasNumericValue(numericValue) &&
         (unitsCode == nullptr || unitsScheme == nullptr || unitsMeaning == nullptr);
}

}  // namespace

// Creates the item through createSrContentItem, then stores value under tag. If storing the value
// fails, *itemId already names the created item and the failure status is returned; freeing the
// item is left to the caller, as buildWhole does.
int createTextLike(const char* valueType, uint32_t tag, const char* codeValue,
                   const char* codingScheme, const char* codeMeaning, const char* value,
                   int* itemId) {
  const int created = createSrContentItem(valueType, codeValue, codingScheme, codeMeaning, itemId);
  if (created != QV_NORMAL_COMPLETION) return created;
  return QV_Set_Value_From_String(*itemId, tag, value);
}

// The coded value goes into the item's Concept Code Sequence, apart from the concept texts passed
// to createSrContentItem. As in createTextLike, a failure after creation leaves the item for the
// caller.
int createCode(const char* codeValue, const char* codingScheme, const char* codeMeaning,
               const char* valueCode, const char* valueScheme, const char* valueMeaning,
               int* itemId) {
  const int created = createSrContentItem("CODE", codeValue, codingScheme, codeMeaning, itemId);
  if (created != QV_NORMAL_COMPLETION) return created;
  return fillThenAttachCodedEntry(*itemId, kConceptCodeSequence, valueCode, valueScheme,
                                  valueMeaning);
}

int createNum(const char* codeValue, const char* codingScheme, const char* codeMeaning,
              const char* numericValue, const char* unitsCode, const char* unitsScheme,
              const char* unitsMeaning, int* itemId) {
  if (unitsMissing(numericValue, unitsCode, unitsScheme, unitsMeaning)) {
    return QV_NULL_POINTER_PARAMETER;
  }
  const int created = createSrContentItem("NUM", codeValue, codingScheme, codeMeaning, itemId);
  if (created != QV_NORMAL_COMPLETION) return created;
  // An empty value would make a measured value item whose Numeric Value,
  // which readers require, is empty.
  if (!hasNumericValue(numericValue)) return setNoMeasuredValue(*itemId);
  int measured = 0;
  // measured is a free item until attachItem succeeds; a failed open leaves nothing to discard.
  int status = QV_Open_Item(&measured, kMeasuredValue);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(measured, kNumericValue, numericValue);
  if (status == QV_NORMAL_COMPLETION) {
    status = fillThenAttachCodedEntry(measured, kMeasurementUnitsCodeSequence, unitsCode,
                                      unitsScheme, unitsMeaning);
  }
  // Attaching last means a failure in the value or the units never leaves a half-filled measured
  // value on the NUM item.
  if (status == QV_NORMAL_COMPLETION)
    status = attachItem(*itemId, kMeasuredValueSequence, measured);
  // Discarded on any failure, including a failed attach; after success it belongs to the NUM item.
  // The NUM item itself is not discarded here.
  if (status != QV_NORMAL_COMPLETION) discardItem(measured);
  return status;
}

// Builds one item of type referenceItem holding the class and instance UIDs and attaches it to the
// Referenced SOP Sequence of itemId. It follows the same open, fill, attach-last and
// discard-on-failure steps as the measured value in createNum, so itemId never gets a partial
// reference.
int attachObjectReference(int itemId, const char* referenceItem, const char* sopClassUid,
                          const char* sopInstanceUid) {
  int reference = 0;
  int status = QV_Open_Item(&reference, referenceItem);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(reference, kReferencedSopClassUid, sopClassUid);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(reference, kReferencedSopInstanceUid, sopInstanceUid);
  }
  if (status == QV_NORMAL_COMPLETION)
    status = attachItem(itemId, kReferencedSopSequence, reference);
  if (status != QV_NORMAL_COMPLETION) discardItem(reference);
  return status;
}

int createScoord(float x, float y, SrGraphicType graphicType, int* itemId) {
  const char* graphic = kGraphicTypeNames.nameOf(graphicType);
  if (graphic == nullptr) return QV_VALUE_NOT_ALLOWED;
  int status = createSrContentItem("SCOORD", nullptr, nullptr, nullptr, itemId);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(*itemId, kGraphicType, graphic);
  if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_Float(*itemId, kGraphicData, x);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Next_Value_From_Float(*itemId, kGraphicData, y);
  }
  return status;
}

// Works like createScoord, with a third Graphic Data value, z, after y. A null frameOfReferenceUid
// is skipped rather than refused, and status then keeps the normal completion of the create.
int createScoord3D(const char* frameOfReferenceUid, const SrPoint3D& point,
                   SrGraphicType graphicType, int* itemId) {
  const char* graphic = kGraphicTypeNames.nameOf(graphicType);
  if (graphic == nullptr) return QV_VALUE_NOT_ALLOWED;
  int status = createSrContentItem("SCOORD3D", nullptr, nullptr, nullptr, itemId);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The UID whole: a valid UID may be 64 characters long.
  if (frameOfReferenceUid != nullptr) {
    status = QV_Set_Value_From_String(*itemId, kReferencedFrameOfReferenceUid, frameOfReferenceUid);
  }
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_String(*itemId, kGraphicType, graphic);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_Float(*itemId, kGraphicData, point.x);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Next_Value_From_Float(*itemId, kGraphicData, point.y);
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Next_Value_From_Float(*itemId, kGraphicData, point.z);
  }
  return status;
}

// The range name is resolved before creating. form picks where the position goes: R stores
// samplePosition as one unsigned value, O stores text as Referenced Time Offsets, and any other
// form, D included, stores text as Referenced DateTime. The range type is set only after that
// succeeds.
int createTcoord(SrNodeType form, uint32_t samplePosition, const char* text,
                 SrTemporalRangeType rangeType, int* itemId) {
  const char* range = kTemporalRangeNames.nameOf(rangeType);
  if (range == nullptr) return QV_VALUE_NOT_ALLOWED;
  int status = createSrContentItem("TCOORD", nullptr, nullptr, nullptr, itemId);
  if (status != QV_NORMAL_COMPLETION) return status;
  switch (form) {
    case SR_NODE_TCOORD_R:
      status = QV_Set_Value_From_ULongInt(*itemId, kReferencedSamplePositions, samplePosition);
      break;
    case SR_NODE_TCOORD_O:
      status = QV_Set_Value_From_String(*itemId, kReferencedTimeOffsets, text);
      break;
    default:
      status = QV_Set_Value_From_String(*itemId, kReferencedDateTime, text);
      break;
  }
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_String(*itemId, kTemporalRangeType, range);
  return status;
}

// haveUids needs both UIDs. With uidsRequired false and either UID null, the item is created and
// returned without a reference, with normal completion. With both given, the reference item named
// by referenceItem is attached; if that fails, its status is returned and the item stays created.
int createReferenceItem(const char* valueType, const char* referenceItem, bool uidsRequired,
                        const char* sopClassUid, const char* sopInstanceUid, int* itemId) {
  const bool haveUids = sopClassUid != nullptr && sopInstanceUid != nullptr;
  if (uidsRequired && !haveUids) return QV_NULL_POINTER_PARAMETER;
  const int status = createSrContentItem(valueType, nullptr, nullptr, nullptr, itemId);
  if (status != QV_NORMAL_COMPLETION || !haveUids) return status;
  return attachObjectReference(*itemId, referenceItem, sopClassUid, sopInstanceUid);
}

// Creates a CONTAINER item without concept texts, then stores continuity and template. A failure
// in the second step leaves the created item in *itemId for the caller.
int createContainer(SrContinuity continuity, const char* templateId, int* itemId) {
  const int status = createSrContentItem("CONTAINER", nullptr, nullptr, nullptr, itemId);
  if (status != QV_NORMAL_COMPLETION) return status;
  return setContinuityAndTemplate(*itemId, continuity, templateId);
}

}  // namespace qv::reports

using namespace qv::reports;

// Builds the document as a message object. The service command, value type CONTAINER, continuity
// and template, and concept name are set on the message, and then QV_SR_Add_Root gives the root id
// the caller works with. Any failed step frees the message and returns with *rootId still 0; the
// root id is written only after every step has succeeded.
extern "C" QV_EXPORT StatusCode QV_SRH_Create_SR(const char* serviceName, const char* templateId,
                                                 SrContinuity continuity, const char* codeValue,
                                                 const char* codingScheme, const char* codeMeaning,
                                                 int* rootId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (rootId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *rootId = 0;
  int message = -1;
  int status = QV_Open_Empty_Message(&message);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Each step below runs only while status is still normal, so the first failure is the status
  // returned.
  status = QV_Set_Service_Command(message, serviceName, 1);
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_String(message, kValueType, "CONTAINER");
  if (status == QV_NORMAL_COMPLETION)
    status = setContinuityAndTemplate(message, continuity, templateId);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_SRH_Set_Concept_Name(message, codeValue, codingScheme, codeMeaning);
  }
  int root = 0;
  if (status == QV_NORMAL_COMPLETION) status = QV_SR_Add_Root(message, &root);
  if (status != QV_NORMAL_COMPLETION) {
    // The message is freed whichever step failed, including QV_SR_Add_Root, so no half-built
    // message stays open.
    QV_Free_Message(&message);
    return status;
  }
  *rootId = root;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // The function-try-block turns any exception escaping the body into a status, so none leaves the
  // exported C function. __func__ passes the function's name along.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_TEXT_Node(const char* codeValue,
                                                        const char* codingScheme,
                                                        const char* codeMeaning, const char* text,
                                                        int* itemId) try {
  // Unlike the Add functions, no concept-name check runs before the build; the three concept texts
  // go to createSrContentItem as given. The item is built outside any tree, and QV_SRH_Add_Child
  // can link it later.
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("TEXT", kTextValue, codeValue, codingScheme, codeMeaning, text, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_DATETIME_Node(const char* codeValue,
                                                            const char* codingScheme,
                                                            const char* codeMeaning,
                                                            const char* dateTime, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("DATETIME", kDateTime, codeValue, codingScheme, codeMeaning, dateTime,
                          item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_DATE_Node(const char* codeValue,
                                                        const char* codingScheme,
                                                        const char* codeMeaning, const char* date,
                                                        int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("DATE", kDate, codeValue, codingScheme, codeMeaning, date, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_TIME_Node(const char* codeValue,
                                                        const char* codingScheme,
                                                        const char* codeMeaning, const char* time,
                                                        int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("TIME", kTime, codeValue, codingScheme, codeMeaning, time, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_UIDREF_Node(const char* codeValue,
                                                          const char* codingScheme,
                                                          const char* codeMeaning, const char* uid,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("UIDREF", kUid, codeValue, codingScheme, codeMeaning, uid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_PNAME_Node(const char* codeValue,
                                                         const char* codingScheme,
                                                         const char* codeMeaning,
                                                         const char* personName, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTextLike("PNAME", kPersonName, codeValue, codingScheme, codeMeaning, personName,
                          item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_CODE_Node(
    const char* codeValue, const char* codingScheme, const char* codeMeaning, const char* valueCode,
    const char* valueScheme, const char* valueMeaning, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // This check runs before any start-up check, so a missing value text returns
  // QV_NULL_POINTER_PARAMETER in any library state and leaves *itemId unwritten.
  // QV_SRH_Add_CODE_Child makes no such check.
  if (valueCode == nullptr || valueScheme == nullptr || valueMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return buildWhole(itemId, [&](int* item) {
    return createCode(codeValue, codingScheme, codeMeaning, valueCode, valueScheme, valueMeaning,
                      item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode
QV_SRH_Create_NUM_Node(const char* codeValue, const char* codingScheme, const char* codeMeaning,
                       const char* numericValue, const char* unitsCode, const char* unitsScheme,
                       const char* unitsMeaning, int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // createNum applies the same units rule here as in QV_SRH_Add_NUM_Child; the concept texts are
  // not required up front.
  return buildWhole(itemId, [&](int* item) {
    return createNum(codeValue, codingScheme, codeMeaning, numericValue, unitsCode, unitsScheme,
                     unitsMeaning, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_SCOORD_Node(float x, float y,
                                                          SrGraphicType graphicType,
                                                          int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) { return createScoord(x, y, graphicType, item); });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_SCOORD3D_Node(const char* frameOfReferenceUid,
                                                            const SrPoint3D* point,
                                                            SrGraphicType graphicType,
                                                            int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // The graphic type and the point are refused before building, with *itemId unwritten.
  // createScoord3D checks the graphic type again inside the build.
  if (kGraphicTypeNames.nameOf(graphicType) == nullptr) return QV_VALUE_NOT_ALLOWED;
  if (point == nullptr) return QV_NULL_POINTER_PARAMETER;
  return buildWhole(itemId, [&](int* item) {
    // The point is read through the caller's pointer during the build, whereas the Add counterpart
    // copies it first.
    return createScoord3D(frameOfReferenceUid, *point, graphicType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_TCOORD_R_Node(uint32_t samplePosition,
                                                            SrTemporalRangeType rangeType,
                                                            int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // Each TCOORD Create passes the same arguments as its Add counterpart; only the linking step is
  // left out.
  return buildWhole(itemId, [&](int* item) {
    return createTcoord(SR_NODE_TCOORD_R, samplePosition, nullptr, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_TCOORD_O_Node(const char* timeOffset,
                                                            SrTemporalRangeType rangeType,
                                                            int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTcoord(SR_NODE_TCOORD_O, 0, timeOffset, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_TCOORD_D_Node(const char* dateTime,
                                                            SrTemporalRangeType rangeType,
                                                            int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createTcoord(SR_NODE_TCOORD_D, 0, dateTime, rangeType, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_COMPOSITE_Node(const char* sopClassUid,
                                                             const char* sopInstanceUid,
                                                             int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    // COMPOSITE requires both UIDs, while IMAGE and WAVEFORM below accept an item without a
    // reference.
    return createReferenceItem("COMPOSITE", "REF_SOP", true, sopClassUid, sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_IMAGE_Node(const char* sopClassUid,
                                                         const char* sopInstanceUid,
                                                         int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createReferenceItem("IMAGE", "REF_SOP_FOR_IMAGE_REF_MACRO", false, sopClassUid,
                               sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_WAVEFORM_Node(const char* sopClassUid,
                                                            const char* sopInstanceUid,
                                                            int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  return buildWhole(itemId, [&](int* item) {
    return createReferenceItem("WAVEFORM", "REF_SOP_FOR_WAVEFORM_REF_MACRO", false, sopClassUid,
                               sopInstanceUid, item);
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Create_CONTAINER_Node(SrContinuity continuity,
                                                             const char* templateId,
                                                             int* itemId) try {
  const qv::core::LibraryCall libraryCall;
  // The item has no concept texts; continuity and template are its only settings.
  return buildWhole(itemId,
                    [&](int* item) { return createContainer(continuity, templateId, item); });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
