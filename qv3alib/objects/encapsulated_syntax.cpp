// Whether an object's pixel data is encapsulated, and in which syntax.
#include "dictionary/transfer_syntax.h"
#include "objects/encapsulated_info.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

// True only when the syntax lookup succeeds and reports the encapsulated flag; a syntax the lookup
// does not know counts as not encapsulated.
bool isEncapsulatedSyntax(int syntax) {
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  return QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) ==
             QV_NORMAL_COMPLETION &&
         encapsulated != 0;
}

}  // namespace

// Returns 1 and, when syntax is not NULL, stores the syntax found; returns 0 otherwise. The
// object's own transfer syntax is tried first; only a file object then falls back to the UID in
// its 0x00020010 attribute.
int QVI_GetEncapsulatedSyntax(MsgObj* object, int* syntax) {
  if (object == nullptr) return 0;
  if (isEncapsulatedSyntax(object->transferSyntax)) {
    if (syntax != nullptr) *syntax = object->transferSyntax;
    return 1;
  }
  if (object->kind != kFileObject) return 0;
  // Room for up to 64 characters plus the terminator, zeroed so a short read still ends in a
  // terminator.
  char uid[65] = {};
  if (QVI_GetTypedValue(1, object, 0x00020010, String, sizeof(uid), uid, nullptr) !=
      QV_NORMAL_COMPLETION) {
    return 0;
  }
  int fileSyntax = 0;
  if (QVI_ConvertSyntaxToEnum(uid, &fileSyntax) != QV_NORMAL_COMPLETION ||
      !isEncapsulatedSyntax(fileSyntax)) {
    return 0;
  }
  if (syntax != nullptr) *syntax = fileSyntax;
  return 1;
}
