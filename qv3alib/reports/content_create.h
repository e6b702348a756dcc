// The creators that the Add functions run before they link the new item.
#pragma once

#include <cstdint>

#include "qv3msg.h"

namespace qv::reports {

// Each checks its enumeration first, then builds the item into *itemId.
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

}  // namespace qv::reports
