// The steps content items are built from: enumeration names, coded entries,
// attaching items to sequences, the content item itself, containers, and
// the classification of an item by its value type.
#include "reports/content_items.h"
#include "core/library_calls.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "objects/message_object.h"

namespace qv::reports {

namespace {

// The index of each name is its enumeration number: numberOf returns the index and
// getRelationshipType casts it to SrRelationshipType. For example, "INFERRED FROM" is 5.
constexpr const char* kRelationships[] = {"CONTAINS",        "HAS OBS CONTEXT", "HAS ACQ CONTEXT",
                                          "HAS CONCEPT MOD", "HAS PROPERTIES",  "INFERRED FROM",
                                          "SELECTED FROM"};
// The order is the enumeration order of SrGraphicType, as in every table here.
constexpr const char* kGraphicTypes[] = {"POINT",   "MULTIPOINT", "POLYLINE", "CIRCLE",
                                         "ELLIPSE", "POLYGON",    "ELLIPSOID"};
constexpr const char* kTemporalRanges[] = {"POINT",        "MULTIPOINT", "SEGMENT",
                                           "MULTISEGMENT", "BEGIN",      "END"};
constexpr const char* kContinuities[] = {"SEPARATE", "CONTINUOUS"};

// Value type names by node type; the TCOORD forms share one name.
constexpr const char* kValueTypes[] = {"TEXT",      "CODE",   "NUM",       "DATETIME", "DATE",
                                       "TIME",      "UIDREF", "PNAME",     "SCOORD",   "TCOORD",
                                       "TCOORD",    "TCOORD", "COMPOSITE", "IMAGE",    "WAVEFORM",
                                       "CONTAINER", "",       "SCOORD3D"};

// readName passes this size as the limit of the text it reads.
constexpr std::size_t kNameBuffer = 100;

// Passes the status out as well as returning success, so QV_SRH_Get_NodeType can tell which
// absence code it got.
bool readName(int itemId, uint32_t tag, char (&text)[kNameBuffer], int* status) {
  *status = QV_Get_Value_To_String(itemId, tag, sizeof text, text);
  return *status == QV_NORMAL_COMPLETION;
}

// A failed count lookup counts as no values.
bool hasValues(int itemId, uint32_t tag) {
  int count = 0;
  return QV_Get_Value_Count(itemId, tag, &count) == QV_NORMAL_COMPLETION && count > 0;
}

}  // namespace

// Counts come from std::size, so a name added to an array is counted without further change.
const NameTable kRelationshipNames{kRelationships, static_cast<int>(std::size(kRelationships))};
const NameTable kGraphicTypeNames{kGraphicTypes, static_cast<int>(std::size(kGraphicTypes))};
const NameTable kTemporalRangeNames{kTemporalRanges, static_cast<int>(std::size(kTemporalRanges))};
const NameTable kContinuityNames{kContinuities, static_cast<int>(std::size(kContinuities))};

// An exact, case-sensitive linear search that returns -1 when nothing matches; name must not be
// NULL because it goes to strcmp.
int NameTable::numberOf(const char* name) const {
  for (int n = 0; n < count; ++n) {
    if (std::strcmp(names[n], name) == 0) return n;
  }
  return -1;
}

const char* valueTypeName(SrNodeType type) {
  const int n = static_cast<int>(type);
  // An out-of-range type gives "", as does index 16, whose entry is empty; indexes 9, 10 and 11
  // all give "TCOORD".
  return n >= 0 && n < static_cast<int>(std::size(kValueTypes)) ? kValueTypes[n] : "";
}

void discardItem(int itemId) {
  // Identifiers of 0 or less are ignored, so the 0 from a failed build is harmless. The free gets
  // the address of the local copy, so the caller's variable keeps its value.
  if (itemId > 0) QV_Free_Item(&itemId);
}

int setCodeTriplet(int codedEntryId, const char* codeValue, const char* codingScheme,
                   const char* codeMeaning) {
  // All three are tested before any write, so a NULL leaves the entry untouched; after that, the
  // first failed write ends the call.
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  int status = QV_Set_Value_From_String(codedEntryId, kCodeValue, codeValue);
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(codedEntryId, kCodingSchemeDesignator, codingScheme);
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(codedEntryId, kCodeMeaning, codeMeaning);
  }
  return status;
}

int attachItem(int holderId, uint32_t tag, int itemId) {
  // The items the sequence held before: those nothing else holds once they
  // are replaced are freed, rather than left without an owner.
  std::vector<std::pair<int, MsgObj*>> previous;
  int count = 0;
  if (QV_Get_Value_Count(holderId, tag, &count) == QV_NORMAL_COMPLETION) {
    int id = 0;
    for (int status = QV_Get_Value_To_Int(holderId, tag, &id); status == QV_NORMAL_COMPLETION;
         status = QV_Get_Next_Value_To_Int(holderId, tag, &id)) {
      // The object is recorded with its id so the later test can tell whether the id now names a
      // different object.
      previous.emplace_back(id, QVI_FindMsgObj(id));
    }
  }
  // Setting the value replaces the whole sequence with this one item.
  const int status = QV_Set_Value_From_Int(holderId, tag, itemId);
  if (status != QV_NORMAL_COMPLETION) return status;
  for (auto& [id, object] : previous) {
    MsgObj* now = QVI_FindMsgObj(id);
    // An old item is freed only when it is still the same item object and its refCount is 0. Old
    // items {12, 15}, with 15 also held elsewhere (refCount 1), free only 12.
    if (now != nullptr && now == object && now->kind == kItemObject && now->refCount == 0) {
      discardItem(id);
    }
  }
  return QV_NORMAL_COMPLETION;
}

// The empty entry is attached before it is filled, so if filling fails (a NULL meaning, say) the
// entry stays in the sequence only partly filled.
int attachCodedEntry(int holderId, uint32_t tag, const char* codeValue, const char* codingScheme,
                     const char* codeMeaning) {
  int entry = 0;
  int status = QV_Open_Item(&entry, kCodedEntry);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = attachItem(holderId, tag, entry);
  if (status != QV_NORMAL_COMPLETION) {
    discardItem(entry);
    return status;
  }
  return setCodeTriplet(entry, codeValue, codingScheme, codeMeaning);
}

// Filled first and attached only when complete; on any failure the entry is freed.
int fillThenAttachCodedEntry(int holderId, uint32_t tag, const char* codeValue,
                             const char* codingScheme, const char* codeMeaning) {
  int entry = 0;
  int status = QV_Open_Item(&entry, kCodedEntry);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = setCodeTriplet(entry, codeValue, codingScheme, codeMeaning);
  if (status == QV_NORMAL_COMPLETION) status = attachItem(holderId, tag, entry);
  if (status != QV_NORMAL_COMPLETION) discardItem(entry);
  return status;
}

int createSrContentItem(const char* valueType, const char* codeValue, const char* codingScheme,
                        const char* codeMeaning, int* itemId) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // Setting *itemId to 0 before anything is opened lets buildWhole see that the builder got this
  // far.
  if (itemId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *itemId = 0;
  int item = 0;
  int status = QV_Open_Item(&item, kContentItem);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The concept name is optional, but with a code value, the scheme and meaning must be non-NULL
  // too, or QV_SRH_Set_Concept_Name refuses them.
  if (codeValue != nullptr) {
    status = QV_SRH_Set_Concept_Name(item, codeValue, codingScheme, codeMeaning);
  }
  if (status == QV_NORMAL_COMPLETION)
    status = QV_Set_Value_From_String(item, kValueType, valueType);
  if (status != QV_NORMAL_COMPLETION) {
    discardItem(item);
    return status;
  }
  *itemId = item;
  return QV_NORMAL_COMPLETION;
}

int setContinuityAndTemplate(int itemId, SrContinuity continuity, const char* templateId) {
  // A continuity outside the table gives NULL and is refused before anything is written.
  const char* name = kContinuityNames.nameOf(continuity);
  if (name == nullptr) return QV_VALUE_NOT_ALLOWED;
  int status = QV_Set_Value_From_String(itemId, kContinuityOfContent, name);
  // Continuity is written first, so a later template failure leaves it set; with no templateId the
  // call ends here.
  if (status != QV_NORMAL_COMPLETION || templateId == nullptr) return status;
  int templateItem = 0;
  status = QV_Open_Item(&templateItem, kContentTemplate);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QV_Set_Value_From_String(templateItem, kMappingResource, "DCMR");
  if (status == QV_NORMAL_COMPLETION) {
    status = QV_Set_Value_From_String(templateItem, kTemplateIdentifier, templateId);
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = attachItem(itemId, kContentTemplateSequence, templateItem);
  }
  // The template item is freed on any failure after it was opened, including a failed attach.
  if (status != QV_NORMAL_COMPLETION) discardItem(templateItem);
  return status;
}

int getRelationshipType(int itemId, SrRelationshipType* relationship) {
  char text[kNameBuffer];
  int status = QV_NORMAL_COMPLETION;
  if (!readName(itemId, kRelationshipType, text, &status)) return status;
  const int number = kRelationshipNames.numberOf(text);
  // A relationship text not in the table gives QV_INCOMPATIBLE_VALUE; read failures pass their own
  // status.
  if (number < 0) return QV_INCOMPATIBLE_VALUE;
  *relationship = static_cast<SrRelationshipType>(number);
  return QV_NORMAL_COMPLETION;
}

int firstSequenceItem(int holderId, uint32_t tag, int* itemId) {
  // Reading a sequence as an int gives the identifier of its first item.
  return QV_Get_Value_To_Int(holderId, tag, itemId);
}

int setNoMeasuredValue(int numItemId) {
  // Empties the Measured Value Sequence so the NUM item carries no value.
  return QV_Set_Value_To_NULL(numItemId, kMeasuredValueSequence);
}

}  // namespace qv::reports

using namespace qv::reports;

extern "C" QV_EXPORT StatusCode QV_SRH_Set_Concept_Name(int itemId, const char* codeValue,
                                                        const char* codingScheme,
                                                        const char* codeMeaning) try {
  const qv::core::LibraryCall libraryCall;
  // Pointers are tested before start-up, so NULL arguments give QV_NULL_POINTER_PARAMETER even
  // before the library is started.
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return attachCodedEntry(itemId, kConceptNameCodeSequence, codeValue, codingScheme, codeMeaning);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Set_NUM_Qualifier(int itemId, const char* codeValue,
                                                         const char* codingScheme,
                                                         const char* codeMeaning) try {
  const qv::core::LibraryCall libraryCall;
  if (codeValue == nullptr || codingScheme == nullptr || codeMeaning == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Because the entry is filled before it is attached, a failed qualifier leaves the existing
  // sequence unchanged.
  return fillThenAttachCodedEntry(itemId, kNumericValueQualifierCodeSequence, codeValue,
                                  codingScheme, codeMeaning);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_NodeType(int itemId, SrNodeType* nodeType) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (nodeType == nullptr) return QV_NULL_POINTER_PARAMETER;
  char text[kNameBuffer];
  int status = QV_NORMAL_COMPLETION;
  const bool read = readName(itemId, kValueType, text, &status);
  // No Value Type, or an empty one (an item opened from its definition has
  // every attribute, empty): a by-reference item when it has a relationship.
  const bool absent = status == QV_INVALID_TAG || status == QV_EMPTY_VALUE ||
                      status == QV_NULL_VALUE || (read && text[0] == '\0');
  if (absent) {
    SrRelationshipType relationship = SR_CONTAINS;
    if (getRelationshipType(itemId, &relationship) == QV_NORMAL_COMPLETION) {
      *nodeType = SR_NODE_BY_REFERENCE;
      return QV_NORMAL_COMPLETION;
    }
    // An empty Value Type that was read gives QV_INCOMPATIBLE_VALUE; otherwise the absence status
    // itself is returned, for example QV_INVALID_TAG.
    return read ? QV_INCOMPATIBLE_VALUE : status;
  }
  if (!read) return status;
  // The three TCOORD forms share one name, so the form is taken from the first attribute holding
  // values, tested in the order date-time, time offsets, sample positions.
  if (std::strcmp(text, "TCOORD") == 0) {
    if (hasValues(itemId, kReferencedDateTime)) {
      *nodeType = SR_NODE_TCOORD_D;
    } else if (hasValues(itemId, kReferencedTimeOffsets)) {
      *nodeType = SR_NODE_TCOORD_O;
    } else if (hasValues(itemId, kReferencedSamplePositions)) {
      *nodeType = SR_NODE_TCOORD_R;
    } else {
      return QV_INCOMPATIBLE_VALUE;
    }
    return QV_NORMAL_COMPLETION;
  }
  // Empty entries are skipped so an empty text can never match. The first match wins, so indexes
  // 10 and 11 are never reached, and "TCOORD" is handled above anyway.
  for (int n = 0; n < static_cast<int>(std::size(kValueTypes)); ++n) {
    if (kValueTypes[n][0] != '\0' && std::strcmp(kValueTypes[n], text) == 0) {
      *nodeType = static_cast<SrNodeType>(n);
      return QV_NORMAL_COMPLETION;
    }
  }
  return QV_INCOMPATIBLE_VALUE;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
