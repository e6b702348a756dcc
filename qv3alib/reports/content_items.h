// What the content-item creators, setters and readers share: the names of
// the enumerations as the items hold them, the tags and item definitions,
// and the small steps every value type is built from.
#pragma once

#include <cstdint>

#include "qv3msg.h"

namespace qv::reports {

// Content item attributes.
constexpr uint32_t kConceptNameCodeSequence = 0x0040A043;
constexpr uint32_t kValueType = 0x0040A040;
constexpr uint32_t kRelationshipType = 0x0040A010;
constexpr uint32_t kTextValue = 0x0040A160;
constexpr uint32_t kConceptCodeSequence = 0x0040A168;
constexpr uint32_t kMeasuredValueSequence = 0x0040A300;
constexpr uint32_t kNumericValue = 0x0040A30A;
constexpr uint32_t kMeasurementUnitsCodeSequence = 0x004008EA;
constexpr uint32_t kNumericValueQualifierCodeSequence = 0x0040A301;
constexpr uint32_t kDateTime = 0x0040A120;
constexpr uint32_t kDate = 0x0040A121;
constexpr uint32_t kTime = 0x0040A122;
constexpr uint32_t kPersonName = 0x0040A123;
constexpr uint32_t kUid = 0x0040A124;
constexpr uint32_t kGraphicData = 0x00700022;
constexpr uint32_t kGraphicType = 0x00700023;
constexpr uint32_t kReferencedFrameOfReferenceUid = 0x30060024;
constexpr uint32_t kTemporalRangeType = 0x0040A130;
constexpr uint32_t kReferencedSamplePositions = 0x0040A132;
constexpr uint32_t kReferencedTimeOffsets = 0x0040A138;
constexpr uint32_t kReferencedDateTime = 0x0040A13A;
constexpr uint32_t kReferencedSopSequence = 0x00081199;
constexpr uint32_t kReferencedSopClassUid = 0x00081150;
constexpr uint32_t kReferencedSopInstanceUid = 0x00081155;
constexpr uint32_t kReferencedFrameNumber = 0x00081160;
constexpr uint32_t kReferencedWaveformChannels = 0x0040A0B0;
constexpr uint32_t kContinuityOfContent = 0x0040A050;
constexpr uint32_t kContentTemplateSequence = 0x0040A504;
constexpr uint32_t kMappingResource = 0x00080105;
constexpr uint32_t kTemplateIdentifier = 0x0040DB00;
constexpr uint32_t kReferencedContentItemIdentifier = 0x0040DB73;
constexpr uint32_t kCodeValue = 0x00080100;
constexpr uint32_t kCodingSchemeDesignator = 0x00080102;
constexpr uint32_t kCodeMeaning = 0x00080104;

// Item definitions of the message information.
constexpr const char* kContentItem = "SR_CONTENT";
constexpr const char* kCodedEntry = "CODE_SEQUENCE_MACRO";
constexpr const char* kMeasuredValue = "MEASURED_VALUE";
constexpr const char* kContentTemplate = "CONTENT_TEMPLATE";

// The names of the enumerations, by number.  An enumeration's names and
// its count stay together in one table.
struct NameTable {
  const char* const* names;
  int count;
  // The name of number n, or NULL outside the table.
  const char* nameOf(int n) const { return n >= 0 && n < count ? names[n] : nullptr; }
  // The number of a name (exact, case-sensitive), or -1.
  int numberOf(const char* name) const;
};
extern const NameTable kRelationshipNames;
extern const NameTable kGraphicTypeNames;
extern const NameTable kTemporalRangeNames;
extern const NameTable kContinuityNames;

// One value type name per node type (empty for the by-reference item).
const char* valueTypeName(SrNodeType type);

// Sets Code Value, Coding Scheme Designator and Code Meaning of a coded
// entry item, in this order; QV_NULL_POINTER_PARAMETER for a missing text.
int setCodeTriplet(int codedEntryId, const char* codeValue, const char* codingScheme,
                   const char* codeMeaning);
// Makes `itemId` the one value of the sequence `tag` of `holderId`; an item
// the sequence held before is freed when nothing else holds it.
int attachItem(int holderId, uint32_t tag, int itemId);
// Opens an item, makes it the value of `tag` of `holderId` and fills it with
// the triplet (attach first: the Add functions' order).  An item whose
// attaching failed is freed.
int attachCodedEntry(int holderId, uint32_t tag, const char* codeValue, const char* codingScheme,
                     const char* codeMeaning);
// Opens a coded entry, fills it, then attaches it (the creators' order).
int fillThenAttachCodedEntry(int holderId, uint32_t tag, const char* codeValue,
                             const char* codingScheme, const char* codeMeaning);
// Frees an item that no tree holds yet (a failed auxiliary item).
void discardItem(int itemId);

// Opens "SR_CONTENT", writes the concept name when its code value is given,
// and the Value Type.  On failure the item is freed; *itemId stays 0.
int createSrContentItem(const char* valueType, const char* codeValue, const char* codingScheme,
                        const char* codeMeaning, int* itemId);
// Continuity Of Content, and the Content Template Sequence when a template
// identifier is given.
int setContinuityAndTemplate(int itemId, SrContinuity continuity, const char* templateId);
// The item's relationship by its Relationship Type text.
int getRelationshipType(int itemId, SrRelationshipType* relationship);
// The first item of a sequence attribute.
int firstSequenceItem(int holderId, uint32_t tag, int* itemId);
// A NUM item without a numeric value: its Measured Value Sequence present
// and empty.  An item in it would need a Numeric Value and units, which
// readers require of every measured value.
int setNoMeasuredValue(int numItemId);

}  // namespace qv::reports
