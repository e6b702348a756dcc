// The message traces of the network: the command group of a DIMSE message
// at T7 and the whole message at T2.  Each tests its level first, so that
// nothing is looked up or converted while the level is off.
#include <cstdint>
#include <cstdio>

#include "core/log.h"
#include "core/services.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "network/upper_layer.h"
#include "objects/listing.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

// Logged by both traces when the message ID finds no object.
constexpr const char* kUnknownMessage = "Invalid message ID passed to QVlog_Command_Group_Elements";

// "Message (service<separator>command) sent|received on context n", or
// without a service name "Message sent|received on context n".
void logMessageLine(int level, const MsgObj& object, const char* separator, int received,
                    int contextId) {
  const char* direction = received != 0 ? "received" : "sent";
  // Only the low byte of the context ID is shown, so 0x1FF prints as 255.
  const int context = contextId & 0xFF;
  // A null or empty service name drops the parenthesised part, and with it the command name
  // lookup.
  if (object.name != nullptr && object.name[0] != '\0') {
    const char* command = QVI_CommandName(object.command);
    QVlog(level, "Message (%s%s%s) %s on context %d", object.name, separator,
          command != nullptr ? command : "", direction, context);
  } else {
    QVlog(level, "Message %s on context %d", direction, context);
  }
}

}  // namespace

int QVlog_Command_Group_Elements(int messageId, int received, int contextId) {
  // With T7 off nothing is looked up, and the call reports 0 as if it had logged.
  if (!qv::core::logLevelActive(QV_LOG_T7)) return 0;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) {
    QVlog(QV_LOG_ERROR, "%s", kUnknownMessage);
    return 4;
  }
  // The object's lock is held for the whole walk and every value read, until return.
  qv::core::LockGuard guard(object->lock);
  logMessageLine(QV_LOG_T7, *object, ", ", received, contextId);
  QVlog(QV_LOG_T7, "Group 0x0000 Elements:");
  // The walk stops at the first tag whose group is not 0000, so only the leading run of group 0000
  // nodes is listed.
  for (TagObj* node = object->attributes; node != nullptr && node->tag <= 0x0000FFFF;
       node = node->next) {
    // Nodes with no values are left out entirely, heading included.
    if (node->count == 0) continue;
    char name[128] = {};
    int vr = 0;
    uint16_t low = 0, high = 0;
    const int found = QVI_LookupTag(node->tag, "", &vr, &low, &high, name, sizeof name);
    // A name cut short by the 128-byte buffer is still printed; any other lookup failure prints
    // the placeholder.
    if (found != QV_NORMAL_COMPLETION && found != QV_BUFFER_TOO_SMALL) {
      std::snprintf(name, sizeof name, "Non-standard attribute");
    }
    const unsigned group = node->tag >> 16;
    const unsigned element = node->tag & 0xFFFF;
    QVlog(QV_LOG_T7, "  (%04x,%04x) %s", group, element, name);
    for (int value = 1; value <= node->count; ++value) {
      char text[128] = {};
      TagObj* attribute = nullptr;
      // The first argument is 1 for the first value and 0 for the later ones. A value too long for
      // the 128-byte text is printed cut short.
      const int status = QVI_GetTypedValue(value == 1 ? 1 : 0, object, node->tag, 0, sizeof text,
                                           text, &attribute);
      if (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Failed to get attribute info. Error %d (%s)", messageId,
              group, element, status, QV_Error_Message(status));
        // The lines already logged stay logged; the rest of the group is not listed.
        return 4;
      }
      QVlog(QV_LOG_T7, "    (%d): %s", value, text);
    }
  }
  return 0;
}

int QVlog_Message_Attributes(int messageId, int received, int contextId) {
  if (!qv::core::logLevelActive(QV_LOG_T2)) return 0;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) {
    QVlog(QV_LOG_ERROR, "%s", kUnknownMessage);
    return 4;
  }
  {
    // The lock covers only the heading line; the full listing runs after it is released.
    qv::core::LockGuard guard(object->lock);
    logMessageLine(QV_LOG_T2, *object, ",", received, contextId);
  }
  QVI_ListObject(messageId, nullptr, 0, 1);
  return 0;
}
