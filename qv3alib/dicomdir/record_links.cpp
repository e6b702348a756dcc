// Record links: the item identifiers that (0004,1200), (0004,1202),
// (0004,1400), (0004,1420) and (0004,1504) hold while a DICOMDIR is in
// memory, read and written as unsigned numbers.
#include "dicomdir/records_internal.h"
#include "objects/attribute_list.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::dicomdir {

int readLink(MsgObj* object, uint32_t tag, uint32_t* value) {
  *value = 0;
  uint32_t read = 0;
  const int status = QVI_GetTypedValue(1, object, tag, UInt, sizeof(read), &read, nullptr);
  if (status == QV_NORMAL_COMPLETION) *value = read;
  return status;
}

int readLinkOrZero(MsgObj* object, uint32_t tag, uint32_t* value) {
  const int status = readLink(object, tag, value);
  if (status == QV_INVALID_TAG || status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) {
    *value = 0;
    return QV_NORMAL_COMPLETION;
  }
  return status;
}

int writeLink(MsgObj* object, uint32_t tag, uint32_t value) {
  return QVI_SetAttributeValue(1, object, tag, UInt, &value);
}

TagObj* recordSequence(MsgObj* dir) {
  return QVI_FindAttribute(dir, kRecordSequence);
}

}  // namespace qv::dicomdir
