// The creators of content items, which the Create functions hand out and
// the Add functions link, and the rule both keep: a call that fails leaves
// no item behind.
#pragma once

#include <cstdint>

#include "qv3msg.h"
#include "reports/content_items.h"

namespace qv::reports {

// The builders.  Each checks its own arguments first, then builds the item
// into *itemId; on a failure *itemId may hold what was made so far, which
// buildWhole frees.
// TEXT, DATETIME, DATE, TIME, UIDREF and PNAME: the value text in `tag`.
int createTextLike(const char* valueType, uint32_t tag, const char* codeValue,
                   const char* codingScheme, const char* codeMeaning, const char* value,
                   int* itemId);
int createCode(const char* codeValue, const char* codingScheme, const char* codeMeaning,
               const char* valueCode, const char* valueScheme, const char* valueMeaning,
               int* itemId);
// A numeric value needs its three units texts (QV_NULL_POINTER_PARAMETER
// before anything is made); without one (none, or only blanks) the
// Measured Value Sequence stays empty and the units are not looked at.
int createNum(const char* codeValue, const char* codingScheme, const char* codeMeaning,
              const char* numericValue, const char* unitsCode, const char* unitsScheme,
              const char* unitsMeaning, int* itemId);
int createScoord(float x, float y, SrGraphicType graphicType, int* itemId);
int createScoord3D(const char* frameOfReferenceUid, const SrPoint3D& point,
                   SrGraphicType graphicType, int* itemId);
// `form` is SR_NODE_TCOORD_R (samplePosition), _O or _D (text).
int createTcoord(SrNodeType form, uint32_t samplePosition, const char* text,
                 SrTemporalRangeType rangeType, int* itemId);
// COMPOSITE, IMAGE and WAVEFORM: the content item and, with both UIDs, its
// Referenced SOP Sequence item of the definition `referenceItem`.
int createReferenceItem(const char* valueType, const char* referenceItem, bool uidsRequired,
                        const char* sopClassUid, const char* sopInstanceUid, int* itemId);
int attachObjectReference(int itemId, const char* referenceItem, const char* sopClassUid,
                          const char* sopInstanceUid);
int createContainer(SrContinuity continuity, const char* templateId, int* itemId);

// Whether a numeric value text holds a value: not NULL, not empty, not
// only blanks (which a DS value drops).
bool hasNumericValue(const char* numericValue);

// Runs a builder into an identifier of its own.  On success *itemId is the
// item.  On a failure whatever the builder opened is freed and *itemId is
// 0; a builder that stopped before it set its item (an argument refused
// before the start-up test) leaves *itemId alone.  A NULL itemId reaches
// the builder as NULL, which refuses it in its turn.
template <class Build>
int buildWhole(int* itemId, Build build) {
  int item = -1;
  const int status = build(itemId != nullptr ? &item : nullptr);
  if (item == -1) return status;
  if (status != QV_NORMAL_COMPLETION) {
    discardItem(item);
    item = 0;
  }
  *itemId = item;
  return status;
}

}  // namespace qv::reports
