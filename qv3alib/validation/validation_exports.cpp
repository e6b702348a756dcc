// QV_Validate_Message, QV_Validate_File and QV_Validate_Attribute: each
// prepares the object when it needs it, replaces its error list with a new
// one, runs the walk (or the check of one attribute) and hands back the
// first record.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "validation/condition_memo.h"
#include "validation/engine.h"
#include "validation/object_rules.h"

namespace {

// Runs `check` over a new error list of the object and hands back the first
// record.
template <class Check>
int validateInto(MsgObj* object, ValErrObj** firstError, Check check) {
  // The memo scope is declared before any other step, so it stays alive through the freeing, the
  // new list, the whole check and the reading of the first record, and ends only when this
  // function returns.
  const qv::validation::ConditionMemoScope memo;
  // The previous error list of the object is freed before a new one is made, so records handed out
  // by an earlier validation of this object are gone from here on.
  QVI_FreeValidationErrors(object);
  object->valErrors = QVI_ListNew();
  // When no list can be made, the object is left with no error list at all and `*firstError` keeps
  // the null the caller set.
  if (object->valErrors == nullptr) return QV_SYSTEM_ERROR;
  const int status = check(object->valErrors);
  // The cursor is set to the head even when the check failed, so whatever records were added
  // before the failure can still be walked.
  object->valErrCursor = object->valErrors->head;
  if (status != QV_NORMAL_COMPLETION) return status;
  // An empty list means the object validates, and `*firstError` stays null.
  if (object->valErrors->count == 0) return QV_MESSAGE_VALIDATES;
  *firstError = static_cast<ValErrObj*>(QVI_ListGetNext(&object->valErrCursor));
  return QV_DOES_NOT_VALIDATE;
}

// Shared by the message and file entry points: both ids are looked up with the same object search.
int validateMessage(int messageId, ValErrObj** firstError, int level) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (firstError == nullptr) return QV_NULL_POINTER_PARAMETER;
  *firstError = nullptr;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Only an object that needs binding is prepared, and a failed preparation ends the call before
  // the old error list is touched.
  if (object->needsBinding) {
    const int prepared =
        QVI_PrepareForValidation(object, nullptr, qv::validation::PrepareMode::Whole);
    if (prepared != QV_NORMAL_COMPLETION) return prepared;
  }
  return validateInto(object, firstError, [&](CObList* errors) {
    return QVI_ValidateObject(messageId, errors, level, 0);
  });
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Validate_Message(int messageId, ValErrObj** firstError,
                                                    int level) try {
  // The library-call guard lives for the whole call, including any exception caught below.
  const qv::core::LibraryCall libraryCall;
  return validateMessage(messageId, firstError, level);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Validate_File(int fileId, ValErrObj** firstError,
                                                 int level) try {
  const qv::core::LibraryCall libraryCall;
  return validateMessage(fileId, firstError, level);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Validate_Attribute(int messageId, uint32_t tag,
                                                      ValErrObj** firstError, int level) try {
  const qv::core::LibraryCall libraryCall;
  // Unlike the message path, the started state is taken from the guard object rather than asked of
  // the core again.
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (firstError == nullptr) return QV_NULL_POINTER_PARAMETER;
  *firstError = nullptr;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // The command and meta groups are never checked: nothing is added for them.
  if ((tag >> 16) <= 0x0002) return QV_INVALID_TAG;
  TagObj* node = nullptr;
  // The node found here is the one that both the preparation and the two checks below work on.
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (object->needsBinding) {
    const int prepared =
        QVI_PrepareForValidation(object, node, qv::validation::PrepareMode::Single);
    if (prepared != QV_NORMAL_COMPLETION) return prepared;
  }
  return validateInto(object, firstError, [&](CObList* errors) {
    // The dictionary VR check runs first; if it returns anything but normal completion, the
    // attribute's own rules are not run and that status is handed back.
    const int vrChecked = QVI_CheckVRAgainstDictionary(object, node, -1, errors, level, 0);
    if (vrChecked != QV_NORMAL_COMPLETION) return vrChecked;
    return QVI_ValidateAttribute(object, node, errors, level, 0);
  });
} catch (...) {
  // Any exception escaping the checks becomes a status, with the entry point's name passed along.
  return qv::core::statusOfEscapedException(__func__);
}
