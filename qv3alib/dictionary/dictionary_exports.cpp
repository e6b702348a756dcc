// The exported dictionary queries: argument checks, then the lookups of
// dictionary_lookup.cpp and tag_keyword.cpp.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "dictionary/dictionary.h"

namespace {

// Private element (gggg,10ee): the lookup clears the block byte again.
uint32_t privateTag(uint16_t group, int elementByte) {
  // For example, group 0x0029 and elementByte 0x20 give 0x00291020. Only the low byte of
  // elementByte is used.
  return static_cast<uint32_t>(group) << 16 | 0x1000 | (static_cast<uint32_t>(elementByte) & 0xFF);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_Tag_Info(uint32_t tag, char* name, int nameLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (name == nullptr) return QV_NULL_POINTER_PARAMETER;
  // A nameLength of 0 passes this check here, while the calls that also return VR and VM refuse
  // it.
  if (nameLength < 0) return QV_BUFFER_TOO_SMALL;
  return QVI_LookupTag(tag, nullptr, nullptr, nullptr, nullptr, name, nameLength);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Tags_Dict_Info(uint32_t tag, char* name, int nameLength,
                                                      int* vr, short* vmLow, short* vmHigh) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A tag of 0 is reported as a null parameter.
  if (name == nullptr || vr == nullptr || vmLow == nullptr || vmHigh == nullptr || tag == 0) {
    return QV_NULL_POINTER_PARAMETER;
  }
  if (nameLength <= 0) return QV_BUFFER_TOO_SMALL;
  // The VM bounds are read as 16-bit values and narrowed to short. The unbounded value 255 fits.
  uint16_t low = 0;
  uint16_t high = 0;
  const StatusCode status = QVI_LookupTag(tag, nullptr, vr, &low, &high, name, nameLength);
  // The VM is also delivered when only the name was too long. For any other status vmLow and
  // vmHigh keep what they held.
  if (status == QV_NORMAL_COMPLETION || status == QV_BUFFER_TOO_SMALL) {
    *vmLow = static_cast<short>(low);
    *vmHigh = static_cast<short>(high);
  }
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pTag_Info(const char* creator, uint16_t group,
                                                 int elementByte, char* name, int nameLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A creator is required here, although the lookup itself would take NULL.
  if (creator == nullptr || name == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (nameLength < 0) return QV_BUFFER_TOO_SMALL;
  return QVI_LookupTag(privateTag(group, elementByte), creator, nullptr, nullptr, nullptr, name,
                       nameLength);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pTags_Dict_Info(const char* creator, uint16_t group,
                                                       int elementByte, char* name, int nameLength,
                                                       int* vr, short* vmLow, short* vmHigh) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Every output must be given. The name, VR and VM of the private element are all looked up under
  // the creator code.
  if (creator == nullptr || name == nullptr || vr == nullptr || vmLow == nullptr ||
      vmHigh == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  if (nameLength <= 0) return QV_BUFFER_TOO_SMALL;
  uint16_t low = 0;
  uint16_t high = 0;
  const StatusCode status =
      QVI_LookupTag(privateTag(group, elementByte), creator, vr, &low, &high, name, nameLength);
  if (status == QV_NORMAL_COMPLETION || status == QV_BUFFER_TOO_SMALL) {
    *vmLow = static_cast<short>(low);
    *vmHigh = static_cast<short>(high);
  }
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Tag_Keyword(uint32_t tag, char* keyword,
                                                   int keywordLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (keyword == nullptr) return QV_NULL_POINTER_PARAMETER;
  // Private and unknown tags have no keyword and come back as QV_INVALID_TAG.
  if (keywordLength <= 0) return QV_BUFFER_TOO_SMALL;
  return QVI_GetTagKeyword(tag, keyword, keywordLength);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
