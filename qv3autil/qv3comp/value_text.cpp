#include "value_text.h"

#include <vector>

#include "qv3msg.h"

namespace qv::qv3comp {

namespace {

bool isNumberVR(int vr) {
  return vr == SS || vr == US || vr == AT || vr == SL || vr == UL || vr == FL || vr == FD;
}

// Room for the text of a value of `length` bytes: numbers print in at most
// 32 characters; a text may grow when its character set is converted.
std::size_t textBufferSize(int vr, uint32_t length) {
  if (isNumberVR(vr)) return 32;
  return static_cast<std::size_t>(length) * 4 + 64;
}

}  // namespace

int readValueText(int objectId, uint32_t tag, int vr, int valueNumber, std::string* text) {
  uint32_t length = 0;
  if (QV_Get_Value_Length(objectId, tag, valueNumber, &length) != QV_NORMAL_COMPLETION) length = 0;
  std::vector<char> buffer(textBufferSize(vr, length), '\0');
  const int status = valueNumber == 1
                         ? QV_Get_Value_To_String(objectId, tag, buffer.size(), buffer.data())
                         : QV_Get_Next_Value_To_String(objectId, tag, buffer.size(), buffer.data());
  buffer.back() = '\0';
  text->assign(buffer.data());
  return status;
}

}  // namespace qv::qv3comp
