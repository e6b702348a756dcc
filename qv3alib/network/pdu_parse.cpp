// Parsing a received A-ASSOCIATE-RQ or -AC into the decoded record.
//
// The PDU is outside input.  Every length is checked against what is left
// of its container before it is used: a field against its sub-item, a
// sub-item against its item, an item against the PDU, the PDU against the
// bytes held.  Sub-items whose fields must fill them exactly (54H, 56H, 57H,
// 58H, 59H) are refused when they do not.  The first violation ends the
// parse with its line and -1998 (-1990 for an unknown item or sub-item).
// Nothing is allocated: the record has fixed capacities, and extended
// negotiation and identity bytes are referred to inside the PDU.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exception_guard.h"
#include "network/pdu_formats.h"
#include "qv3msg.h"

using namespace qv::network;

namespace {

// What is left of a container.
struct Span {
  // `at` points at the next unread byte and `left` counts the container's bytes from there on.
  // `skip` does no check of its own, so every caller first confirms that `bytes <= left`. Without
  // that check the unsigned `left` would wrap to a huge value and later bounds would pass.
  const uint8_t* at;
  uint64_t left;
  void skip(uint64_t bytes) {
    at += bytes;
    left -= bytes;
  }
  // Reads the two bytes at `at` without consuming them. Callers check `left >= 2` before calling
  // it.
  uint16_t big16() const { return readBig16(at); }
};

// Formats the message into 400 bytes (vsnprintf cuts longer text), logs it as an error and returns
// -1998, so each check can end with `return deformed(...)`. The attribute lets the compiler match
// the arguments against the format.
int deformed(const char* format, ...) __attribute__((format(printf, 1, 2)));
int deformed(const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QVlog(QV_LOG_ERROR, "%s", text);
  return kPduDeformed;
}

// Same as `deformed`, but the error line is logged under the given function name. It is used for
// duplicate user information sub-items and for the user information item's overflow.
int deformedIn(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
int deformedIn(const char* function, const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QVlog_Function(function, QV_LOG_ERROR, "%s", text);
  return kPduDeformed;
}

// Function names under which some messages are logged, so that those lines carry a parse stage.
constexpr const char* kUserInfo = "parse_user_info";
constexpr const char* kContext = "parse_pres_context";

// Narrows a span's byte count to int only for the %d fields of log messages. The parse never
// relies on the result.
int remaining(const Span& span) {
  return static_cast<int>(span.left);
}

// Copies `length` bytes (at most the text's capacity, already checked) of
// the span into a text and consumes them.
void takeText(Span& span, uint16_t length, PduText& text) {
  // Zeroing the whole text first leaves a NUL after the copied bytes, since callers keep length at
  // most 64 and the array holds 65. For example, length 10 leaves `text[10]` at 0.
  text = PduText{};
  text.length = length;
  std::memcpy(text.text, span.at, length);
  span.skip(length);
}

// An AE title field: at most 16 characters, up to a NUL, trailing blanks off.
void takeTitle(const uint8_t* field, char* title) {
  // Counts up to 16 bytes, stopping early at a NUL, so a title field without a NUL is still read
  // only within its 16 bytes.
  std::size_t length = 0;
  while (length < kAETitleCapacity && field[length] != 0) ++length;
  std::memcpy(title, field, length);
  while (length > 0 && title[length - 1] == ' ') --length;
  title[length] = '\0';
}

// A 2-byte length and the UID after it, inside `field`.  The messages name
// the field; `tooLong` is the line for a UID above 64 characters.
int takeLengthPrefixedUid(Span& field, PduText& uid, const char* missing,
                          const char* overflowFormat, const char* tooLongFormat, int subItemType,
                          const char* function = nullptr) {
  // The two-byte length must itself fit in the field. When `function` is given, the missing line
  // is logged under that name.
  if (field.left < 2) {
    return function != nullptr ? deformedIn(function, "%s", missing) : deformed("%s", missing);
  }
  const uint16_t length = field.big16();
  field.skip(2);
  // The overflow check comes before the 64-character check, so a length past the field gets the
  // overflow line. For example, a length of 80 with 30 bytes left reports "80, 30", not "exceeds
  // 64".
  if (length > field.left) return deformed(overflowFormat, length, remaining(field));
  if (length > kUidCapacity) return deformed(tooLongFormat, subItemType, length);
  takeText(field, length, uid);
  return kPduOk;
}

// The index a repeated sub-item of a capped kind is parsed into: in order up
// to the capacity, then always the last place (the first extra one logged).
int cappedIndex(int& kept, int& seen, int capacity, const char* tooMany, const char* function) {
  // `seen` counts every occurrence and `kept` stops at `capacity`. With a capacity of 128, the
  // 129th occurrence logs once and lands at index 127, replacing the 128th. The 130th lands there
  // too without a log, so the last place holds the latest extra.
  ++seen;
  if (kept < capacity) return kept++;
  if (seen == capacity + 1) {
    if (function != nullptr) {
      QVlog_Function(function, QV_LOG_ERROR, "%s", tooMany);
    } else {
      QVlog(QV_LOG_ERROR, "%s", tooMany);
    }
  }
  return capacity - 1;
}

int parsePresentationContext(Span& items, AssocReqObj& record) {
  // The caller has checked that eight bytes remain. They hold the type, a reserved byte, the
  // two-byte length, the context ID, a reserved byte, the result and a reserved byte, so reading
  // them before any length check stays inside the PDU.
  const uint8_t itemType = items.at[0];
  const uint16_t itemLength = readBig16(items.at + 2);
  PresentationContextItem item{};
  item.itemType = itemType;
  item.itemLength = itemLength;
  item.contextId = items.at[4];
  item.reserved5 = items.at[5];
  item.result = items.at[6];
  item.reserved7 = items.at[7];
  items.skip(8);
  // The item length counts the four bytes after the length field (ID, reserved, result, reserved)
  // plus the sub-items, so anything under 4 cannot hold them.
  if (itemLength < 4) {
    return deformed(
        "A-ASSOCIATE PDU - Presentation Context Item length should be at least 4. Actual value: "
        "%d.",
        itemLength);
  }
  // The subtraction cannot wrap, since `itemLength >= 4` here. An item length of 4 gives an item
  // with no sub-items.
  const uint64_t contentLength = itemLength - 4u;
  if (contentLength > items.left) {
    return deformed(
        "A-ASSOCIATE PDU - Presentation Context Item length overflows the PDU buffer: item "
        "length = %d, remaining PDU bytes: %d.",
        static_cast<int>(contentLength), remaining(items));
  }
  // The sub-items are parsed inside `content`, which ends at the item's end. `items` moves past
  // the whole item at once, so the outer loop resumes at the next item however the sub-items are
  // laid out.
  Span content{items.at, contentLength};
  items.skip(contentLength);

  // Each sub-item has a four-byte head (type, reserved, two-byte length), so fewer than four
  // leftover bytes cannot start one.
  while (content.left != 0) {
    if (content.left < 4) {
      return deformed("A-ASSOCIATE PDU - Presentation Context Item overflows the PDU buffer.");
    }
    const uint8_t subType = content.at[0];
    const uint16_t subLength = readBig16(content.at + 2);
    content.skip(4);
    // Any sub-item type other than 30H or 40H ends the parse with -1990, not -1998.
    if (subType != 0x30 && subType != 0x40) {
      QVlog_Function(kContext, QV_LOG_ERROR,
                     "A-ASSOCIATE PDU - Unknown Sub-item type (%02X) received.", subType);
      return kPduUnknownType;
    }
    // A second abstract syntax sub-item is refused, not overwritten.
    if (subType == 0x30 && item.abstractSyntaxCount != 0) {
      return deformed("A-ASSOCIATE_PDU - Too many Abstract Syntax Sub-items.");
    }
    // The sub-item is bounded by the item first, then by the 64-character UID limit, so `takeText`
    // copies only bytes inside the item and within the text's capacity.
    if (subLength > content.left) {
      return deformed(
          "A-ASSOCIATE PDU - sub-item length overflows the PDU buffer: sub-item length = %d, "
          "remaining PDU bytes: %d.",
          subLength, remaining(content));
    }
    if (subLength > kUidCapacity) {
      return deformed(
          "A-ASSOCIATE PDU - sub-item name exceeds maximum length (64): sub-item type = 0x%X, "
          "length = %d.",
          subType, subLength);
    }
    if (subType == 0x30) {
      item.abstractSyntaxCount = 1;
      takeText(content, subLength, item.abstractSyntax);
      continue;
    }
    // Every transfer syntax counts toward `transferSyntaxesSeen`, but at most 26 are kept. Each
    // extra one logs and overwrites slot 25. For example, 28 sub-items leave a count of 26, a seen
    // total of 28, the 28th in slot 25 and two log lines.
    ++item.transferSyntaxesSeen;
    int index = item.transferSyntaxCount;
    if (index < kMaxTransferSyntaxes) {
      ++item.transferSyntaxCount;
    } else {
      QVlog_Function(kContext, QV_LOG_ERROR,
                     "A-ASSOCIATE PDU - Too many Transfer Syntax Sub-items.");
      index = kMaxTransferSyntaxes - 1;
    }
    takeText(content, subLength, item.transferSyntaxes[index]);
  }

  // A 20H item needs an abstract syntax and at least one transfer syntax. A 21H item may carry no
  // abstract syntax. With result 0 it needs exactly one transfer syntax, and with a non-zero
  // result any number is accepted.
  if (itemType == 0x20) {
    if (item.abstractSyntaxCount == 0) {
      return deformed("A-ASSOCIATE-RQ PDU - No Abstract Syntax Sub-item present.");
    }
    if (item.transferSyntaxesSeen == 0) {
      return deformed("A-ASSOCIATE-RQ PDU - No Transfer Syntax Sub-item present.");
    }
  } else {
    if (item.abstractSyntaxCount != 0) {
      return deformed("A-ASSOCIATE-AC PDU - No Abstract Syntax Sub-item should be present.");
    }
    if (item.result == 0 && item.transferSyntaxesSeen == 0) {
      return deformed("A-ASSOCIATE-AC PDU - No Transfer Syntax Sub-item present.");
    }
    if (item.result == 0 && item.transferSyntaxesSeen > 1) {
      return deformed("A-ASSOCIATE-AC PDU - Only one Transfer Syntax Sub-item should be present.");
    }
  }
  // The item is counted and stored only after every check passed, so a refused item never reaches
  // `record.contexts`.
  const int index = cappedIndex(record.presentationContextCount, record.presentationContextsSeen,
                                kMaxPresentationContexts,
                                "A-ASSOCIATE PDU - Too many Presentation Context Items.", nullptr);
  record.contexts[index] = item;
  return kPduOk;
}

// A second 51H sub-item in one PDU is refused.
int parseMaxLength(Span& field, AssocReqObj& record) {
  if (record.maxLengthCount != 0) {
    return deformedIn(kUserInfo,
                      "A-ASSOCIATE PDU - User Information Item: Maximum Length Sub-item already "
                      "received.");
  }
  // `field` spans exactly the sub-item's content, so the content must be exactly four bytes: one
  // 32-bit value.
  if (field.left != 4) {
    return deformed(
        "A-ASSOCIATE PDU - Maximum Length Sub-Item: Item-length should be 4. Actual value: %d.",
        remaining(field));
  }
  uint32_t value = readBig32(field.at);
  // Only 1 to 7 are refused here, and 0 passes unchanged.
  if (value >= 1 && value <= 7) {
    return deformed(
        "A-ASSOCIATE PDU - Maximum Length Sub-Item: Maximum-length-received cannot be less than 8 "
        "bytes (6 for the PDV header + at least 2 for PDV data). Actual value: %d.",
        static_cast<int>(value));
  }
  // An odd value is lowered to even. For example, 16385 is kept as 16384.
  if (value % 2 != 0) --value;
  record.maxLengthCount = 1;
  record.maxLength = value;
  return kPduOk;
}

// The content holds a two-byte UID length, the UID, then the SCU and SCP role bytes.
int parseRoleSelection(Span& field, uint16_t subLength, AssocReqObj& record) {
  RoleSelectionItem role{};
  role.itemLength = subLength;
  if (field.left < 2) return deformed("A-ASSOCIATE PDU - SOP-class-uid overflows the PDU buffer.");
  const uint16_t uidLength = field.big16();
  // The UID length is checked against the field before anything is consumed. The two added bytes
  // are the length field itself.
  if (uint64_t{uidLength} + 2 > field.left) {
    return deformed(
        "A-ASSOCIATE PDU - Role Selection SOP-class-uid-length overflows the PDU buffer: sub-item "
        "length = %d, remaining PDU bytes: %d.",
        uidLength, remaining(field));
  }
  if (uidLength > kUidCapacity) {
    return deformed(
        "A-ASSOCIATE PDU - Role Selection SOP-class-UID exceeds maximum length (64): item type = "
        "0x%X, length = %d.",
        0x54, uidLength);
  }
  // The content must be filled exactly: two length bytes, the UID and two role bytes. For example,
  // a 20-character UID requires 24 bytes.
  if (field.left != uint64_t{uidLength} + 4) {
    return deformed(
        "A-ASSOCIATE PDU - Role Selection Sub-Item length should be %d. Actual value: %d.",
        uidLength + 4, subLength);
  }
  field.skip(2);
  takeText(field, uidLength, role.sopClass);
  role.scuRole = field.at[0];
  role.scpRole = field.at[1];
  field.skip(2);
  // SCU-role must be 0 or 1. The record is untouched when this fails, since the role is stored
  // only below.
  if (role.scuRole > 1) {
    return deformed("A-ASSOCIATE PDU - Invalid value for SCU-role: %d.", role.scuRole);
  }
  const int index =
      cappedIndex(record.roleCount, record.rolesSeen, kMaxSubItems,
                  "A-ASSOCIATE PDU - Too many SOP Role Selection Sub-items.", kUserInfo);
  record.roles[index] = role;
  return kPduOk;
}

int parseExtendedNegotiation(Span& field, uint16_t subLength, AssocReqObj& record) {
  ExtendedNegotiationItem item{};
  item.itemLength = subLength;
  // The first two bytes of the content give the SOP class UID's length. The helper bounds it by
  // the content and by 64 characters.
  const int status = takeLengthPrefixedUid(
      field, item.sopClass, "A-ASSOCIATE PDU - SOP-class-uid overflows the PDU buffer.",
      "A-ASSOCIATE PDU - SOP-class-uid-length overflows the PDU buffer: sub-item length = %d, "
      "remaining PDU bytes: %d.",
      "A-ASSOCIATE PDU - Extended Negotiation SOP Class UID exceeds maximum length (64): item "
      "type = 0x%X, length = %d.",
      0x56);
  if (status != kPduOk) return status;
  // The information bytes fill the rest of the sub-item.
  item.infoLength = static_cast<uint16_t>(field.left);
  item.info = field.at;
  field.skip(field.left);
  const int index = cappedIndex(
      record.extNegCount, record.extNegSeen, kMaxSubItems,
      "A-ASSOCIATE PDU - Too many SOP Class Extended Negotiation Sub-items.", kUserInfo);
  record.extNeg[index] = item;
  return kPduOk;
}

// The content holds two length-prefixed UIDs, then a two-byte length for the related UID list,
// which must fill the rest exactly.
int parseCommonExtendedNegotiation(Span& field, uint16_t subLength, AssocReqObj& record) {
  CommonExtendedNegotiationItem item{};
  item.itemLength = subLength;
  int status = takeLengthPrefixedUid(
      field, item.sopClass, "A-ASSOCIATE PDU - SOP-class-uid overflows the PDU buffer.",
      "A-ASSOCIATE PDU - SOP-class-uid-length overflows the PDU buffer: field length = %d, "
      "remaining PDU bytes: %d.",
      "A-ASSOCIATE PDU - SOP-class-uid exceeds maximum length (64): item type = 0x%X, length = "
      "%d.",
      0x57);
  if (status != kPduOk) return status;
  status = takeLengthPrefixedUid(
      field, item.serviceClass, "A-ASSOCIATE PDU - Service-class-uid overflows the PDU buffer.",
      "A-ASSOCIATE PDU - Service-class-uid-length overflows the PDU buffer: field length = %d, "
      "remaining PDU bytes: %d.",
      "A-ASSOCIATE PDU - Service Class UID exceeds maximum length (64): item type = 0x%X, length "
      "= %d.",
      0x57);
  if (status != kPduOk) return status;
  if (field.left < 2) {
    return deformed(
        "A-ASSOCIATE PDU - Related-general-sop-class-identification overflows the PDU buffer.");
  }
  item.relatedLength = field.big16();
  field.skip(2);
  // Exact fill. For example, with a sub-item length of 50, a 20-character SOP class UID (22 bytes)
  // and an 18-character service class UID (20 bytes), 6 bytes remain after the list's length
  // field, so the list length must be 6.
  if (item.relatedLength != field.left) {
    return deformed(
        "A-ASSOCIATE PDU - Related-general-sop-class-identification overflows the PDU buffer: "
        "sub-item length = %d, remaining PDU bytes: %d.",
        item.relatedLength, remaining(field));
  }
  // Each related UID is itself a two-byte length plus the UID, bounded by what is left of the
  // list.
  while (field.left != 0) {
    if (field.left < 2) {
      return deformed("A-ASSOCIATE PDU - Related-general-sop-class-uid overflows the PDU buffer.");
    }
    const uint16_t length = field.big16();
    field.skip(2);
    if (length > field.left) {
      return deformed(
          "A-ASSOCIATE PDU - Related-general-sop-class-uid overflows the PDU buffer: sub-field "
          "length = %d, remaining PDU bytes: %d.",
          length, remaining(field));
    }
    if (length > kUidCapacity) {
      return deformed(
          "A-ASSOCIATE PDU - Related General Class UID[%d] exceeds maximum length (64): item type "
          "= 0x%X, length = %d.",
          item.relatedCount, 0x57, length);
    }
    // At most nine related UIDs are kept. Each further one is still bounds-checked, then skipped
    // with a warning per UID.
    if (item.relatedCount < kMaxRelatedUidsKept) {
      takeText(field, length, item.related[item.relatedCount++]);
    } else {
      QVlog(QV_LOG_WARNING,
            "Too many related SOP classes contained in association request. Ignoring.");
      field.skip(length);
    }
  }
  const int index = cappedIndex(
      record.commonExtNegCount, record.commonExtNegSeen, kMaxSubItems,
      "A-ASSOCIATE PDU - Too many SOP Class Common Extended Negotiation Sub-items", kUserInfo);
  record.commonExtNeg[index] = item;
  return kPduOk;
}

// The 58H content holds the type byte, the positive-response flag, the two-byte primary length,
// the primary field, the two-byte secondary length and the secondary field.
int parseIdentityRequest(Span& field, uint16_t subLength, AssocReqObj& record) {
  if (field.left < 4)
    return deformed("A-ASSOCIATE-RQ PDU - Primary-field overflows the PDU buffer.");
  const uint8_t type = field.at[0];
  const uint8_t positive = field.at[1];
  const uint16_t primaryLength = readBig16(field.at + 2);
  field.skip(4);
  if (primaryLength > field.left) {
    return deformed(
        "A-ASSOCIATE-RQ PDU - Primary-field-length overflows the PDU buffer: field length = %d, "
        "remaining PDU bytes: %d.",
        primaryLength, remaining(field));
  }
  const uint8_t* primary = field.at;
  field.skip(primaryLength);
  if (field.left < 2) {
    return deformed("A-ASSOCIATE-RQ PDU - Secondary-field overflows the PDU buffer.");
  }
  const uint16_t secondaryLength = field.big16();
  field.skip(2);
  if (secondaryLength > field.left) {
    return deformed(
        "A-ASSOCIATE-RQ PDU - Secondary-field-length overflows the PDU buffer: field length = %d, "
        "remaining PDU bytes: %d.",
        secondaryLength, remaining(field));
  }
  // A secondary field may be non-empty only when the identity type is 2.
  if (secondaryLength != 0 && type != 2) {
    return deformed(
        "A-ASSOCIATE-RQ PDU - User Identity Secondary-field-length should be 0 for "
        "User-Identity-Type not 2.");
  }
  // The fields must fill the sub-item exactly; 6 is the four head bytes plus the secondary length
  // field. For example, a 5-byte primary with no secondary needs a sub-item length of 11.
  if (uint32_t{subLength} != uint32_t{primaryLength} + secondaryLength + 6) {
    return deformed("A-ASSOCIATE-RQ PDU - incorrect length or field length in User Identity.");
  }
  // Nothing is stored until every check has passed. `primary` and `secondary` point into the PDU,
  // and `identityLength` is then at least 6, which marks the identity as present.
  record.identityLength = subLength;
  record.identityType = type;
  record.positiveResponseRequested = positive;
  record.primaryLength = primaryLength;
  record.primary = primary;
  record.secondaryLength = secondaryLength;
  record.secondary = field.at;
  field.skip(secondaryLength);
  return kPduOk;
}

// The 59H content is a two-byte length and the server response. It must fill the sub-item exactly,
// so a 9-byte response needs a sub-item length of 11.
int parseIdentityResponse(Span& field, uint16_t subLength, AssocReqObj& record) {
  if (field.left < 2)
    return deformed("A-ASSOCIATE-AC PDU - Primary-field overflows the PDU buffer.");
  const uint16_t length = field.big16();
  field.skip(2);
  if (length > field.left) {
    return deformed(
        "A-ASSOCIATE-AC PDU - Server-response-length overflows the PDU buffer: field length = %d, "
        "remaining PDU bytes: %d.",
        length, remaining(field));
  }
  if (uint32_t{subLength} != uint32_t{length} + 2) {
    return deformed(
        "A-ASSOCIATE PDU - incorrect length or server response length in User Identity.");
  }
  // `responseItemLength` is at least 2 here, so a non-zero value marks the response as present.
  // `response` points into the PDU.
  record.responseItemLength = subLength;
  record.responseLength = length;
  record.response = field.at;
  field.skip(length);
  return kPduOk;
}

// One sub-item of the user information item; `field` spans its content.
int parseUserSubItem(uint8_t type, uint16_t subLength, Span& field, AssocReqObj& record) {
  // `pduType` was set from the PDU head before any item was parsed, so `request` tells RQ from AC.
  const bool request = record.pduType == kAssociateRQ;
  switch (type) {
    case 0x51:
      return parseMaxLength(field, record);
    case 0x52:
      // A second Implementation Class UID sub-item is refused.
      if (record.implementationClassCount != 0) {
        return deformedIn(kUserInfo,
                          "A-ASSOCIATE PDU - User Information Item: Implementation Class UID "
                          "Sub-item already received.");
      }
      // The whole content is the UID. `field` holds exactly `subLength` bytes, so after this cap
      // `takeText` stays inside both the sub-item and the text.
      if (subLength > kUidCapacity) {
        return deformed(
            "A-ASSOCIATE PDU - Implementation Class UID exceeds maximum length (64): item type = "
            "0x%X, length = %d.",
            type, subLength);
      }
      record.implementationClassCount = 1;
      takeText(field, subLength, record.implementationClass);
      return kPduOk;
    case 0x53:
      if (record.windowCount != 0) {
        return deformedIn(kUserInfo,
                          "A-ASSOCIATE PDU - User Information Item: Asynchronous Operations Window "
                          "Sub-item already received.");
      }
      // The content must be exactly two 16-bit counts: operations invoked, then operations
      // performed.
      if (subLength != 4) {
        return deformed(
            "A-ASSOCIATE PDU - Asynchronous Operations Window Sub-Item: Item-length should be 4. "
            "Actual value: %d.",
            subLength);
      }
      record.windowCount = 1;
      record.maxOpsInvoked = readBig16(field.at);
      record.maxOpsPerformed = readBig16(field.at + 2);
      field.skip(4);
      return kPduOk;
    case 0x54:
      return parseRoleSelection(field, subLength, record);
    case 0x55:
      if (record.versionNameCount != 0) {
        return deformedIn(kUserInfo,
                          "A-ASSOCIATE PDU, User Information Item: Implementation Version Name "
                          "Sub-item already received.");
      }
      // The version name is held in a `PduText` and capped at `kVersionNameCapacity`, checked
      // before the copy.
      if (subLength > kVersionNameCapacity) {
        return deformed(
            "A-ASSOCIATE PDU - Implementation Version Name exceeds maximum length (16): item type "
            "= 0x%X, length = %d.",
            type, subLength);
      }
      record.versionNameCount = 1;
      takeText(field, subLength, record.versionName);
      return kPduOk;
    case 0x56:
      return parseExtendedNegotiation(field, subLength, record);
    case 0x57:
      // 57H sub-items are accepted only in an RQ.
      if (!request) {
        return deformed(
            "A-ASSOCIATE-AC PDU: SOP Class Common Extended Negotiation Sub-Item should not be "
            "present");
      }
      return parseCommonExtendedNegotiation(field, subLength, record);
    case 0x58:
    case 0x59:
      // 58H is accepted only in an RQ and 59H only in an AC.
      if (type == 0x58 && !request) {
        return deformed(
            "A-ASSOCIATE-AC PDU: User Identity Negotiation Sub-Item type is for A-ASSOCIATE-RQ "
            "(58H)");
      }
      if (type == 0x59 && request) {
        return deformed(
            "A-ASSOCIATE-RQ PDU: User Identity Negotiation Sub-Item type is for A-ASSOCIATE-AC "
            "(59H)");
      }
      // One identity check covers both kinds: a stored request or response bars any further 58H or
      // 59H. This relies on the non-zero lengths set only after a successful parse.
      if (record.identityLength != 0 || record.responseItemLength != 0) {
        return deformedIn(kUserInfo,
                          "A-ASSOCIATE PDU - User Information Item: User Identity already "
                          "received.");
      }
      return type == 0x58 ? parseIdentityRequest(field, subLength, record)
                          : parseIdentityResponse(field, subLength, record);
    // An unknown user information sub-item type ends the parse with -1990.
    default:
      QVlog_Function(kUserInfo, QV_LOG_ERROR,
                     "A-ASSOCIATE PDU - Unknown Sub-item type (%02X) received.", type);
      return kPduUnknownType;
  }
}

// The overflow line of each sub-item kind whose length passes its item.
int subItemOverflow(uint8_t type, uint16_t subLength, const Span& item) {
  // Called only when a sub-item's length passes what is left of its item. It picks the message by
  // type, and an unknown type gets -1990 here as well.
  switch (type) {
    case 0x51:
      return deformed("A-ASSOCIATE PDU - Maximum Length Sub-Item overflows the PDU buffer.");
    case 0x52:
      return deformed(
          "A-ASSOCIATE PDU - Implementation Class UID Sub-Item length overflows the PDU buffer: "
          "sub-item length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x53:
      return deformed(
          "A-ASSOCIATE PDU - Asynchronous Operations Window Sub-Item overflows the PDU buffer.");
    case 0x54:
      return deformed(
          "A-ASSOCIATE PDU - Role Selection Sub-Item length overflows the PDU buffer: sub-item "
          "length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x55:
      return deformed(
          "A-ASSOCIATE PDU - Implementation Version Name Sub-Item length overflows the PDU "
          "buffer: sub-item length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x56:
      return deformed(
          "A-ASSOCIATE PDU - SOP Class Extended Negotiation sub-item length overflows the PDU "
          "buffer: sub-item length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x57:
      return deformed(
          "A-ASSOCIATE PDU - SOP Class Common Extended Negotiation sub-item length overflows the "
          "PDU buffer: sub-item length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x58:
      return deformed(
          "A-ASSOCIATE-RQ PDU - User Identity sub-item length overflows the PDU buffer: sub-item "
          "length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    case 0x59:
      return deformed(
          "A-ASSOCIATE-AC PDU - User Identity sub-item length overflows the PDU buffer: sub-item "
          "length = %d, remaining PDU bytes: %d.",
          subLength, remaining(item));
    default:
      QVlog_Function(kUserInfo, QV_LOG_ERROR,
                     "A-ASSOCIATE PDU - Unknown Sub-item type (%02X) received.", type);
      return kPduUnknownType;
  }
}

int parseUserInformation(Span& items, AssocReqObj& record) {
  // The caller has checked that four head bytes remain, so the length can be read before it is
  // checked.
  const uint16_t itemLength = readBig16(items.at + 2);
  items.skip(4);
  // The user information item must fit in what is left of the PDU.
  if (itemLength > items.left) {
    return deformedIn(kUserInfo,
                      "A-ASSOCIATE PDU - User Information Item length overflows the PDU buffer: "
                      "item length = %d, remaining PDU bytes: %d.",
                      itemLength, remaining(items));
  }
  // The item is marked as present before its sub-items are parsed. Any failure below ends the
  // whole parse anyway.
  record.userInfoCount = 1;
  record.userInfoLength = itemLength;
  Span item{items.at, itemLength};
  items.skip(itemLength);
  // Each sub-item needs its four-byte head (type, reserved, two-byte length) inside the item.
  while (item.left != 0) {
    if (item.left < 4) {
      return deformed("A-ASSOCIATE PDU - User Info sub-item overflows the PDU buffer.");
    }
    const uint8_t type = item.at[0];
    const uint16_t subLength = readBig16(item.at + 2);
    item.skip(4);
    if (subLength > item.left) return subItemOverflow(type, subLength, item);
    // `field` spans exactly one sub-item. The item is advanced past it beforehand, so the loop
    // always moves on by the declared length, and each sub-item parser sees only its own bytes.
    Span field{item.at, subLength};
    item.skip(subLength);
    const int status = parseUserSubItem(type, subLength, field, record);
    if (status != kPduOk) return status;
  }
  return kPduOk;
}

// Items follow the fixed part until the PDU length is used up. Each case checks its head against
// `items.left` before reading from it.
int parseItems(Span& items, AssocReqObj& record) {
  while (items.left != 0) {
    const uint8_t type = items.at[0];
    switch (type) {
      case 0x10: {
        // At most one application context item is accepted.
        if (record.applicationContextCount != 0) {
          return deformed("A-ASSOCIATE PDU - Too many Application Context Items.");
        }
        if (items.left < 4) {
          return deformed("A-ASSOCIATE PDU - Application Context Item overflows the PDU buffer.");
        }
        const uint16_t length = readBig16(items.at + 2);
        items.skip(4);
        if (length > items.left) {
          return deformed(
              "A-ASSOCIATE PDU - sub-item length overflows the PDU buffer: sub-item length = %d, "
              "remaining PDU bytes: %d.",
              length, remaining(items));
        }
        // The application context name is kept as a UID text, so it is capped at 64 characters
        // like the UIDs.
        if (length > kUidCapacity) {
          return deformed(
              "A-ASSOCIATE PDU - sub-item name exceeds maximum length (64): sub-item type = 0x%X, "
              "length = %d.",
              type, length);
        }
        record.applicationContextCount = 1;
        takeText(items, length, record.applicationContext);
        break;
      }
      case 0x20:
      case 0x21: {
        // 20H items belong only in an RQ and 21H items only in an AC. `pduType` was checked to be
        // one of these two before items are parsed.
        if (type == 0x20 && record.pduType == kAssociateAC) {
          return deformed(
              "A-ASSOCIATE-AC PDU: Presentation Context Item type is for A-ASSOCIATE-RQ (20H)");
        }
        if (type == 0x21 && record.pduType == kAssociateRQ) {
          return deformed(
              "A-ASSOCIATE-RQ PDU: Presentation Context Item type is for A-ASSOCIATE-AC (21H)");
        }
        // `parsePresentationContext` reads eight head bytes before checking anything, so they must
        // be present here.
        if (items.left < 8) {
          return deformed("A-ASSOCIATE PDU - Presentation Context Item overflows the PDU buffer.");
        }
        const int status = parsePresentationContext(items, record);
        if (status != kPduOk) return status;
        break;
      }
      case 0x50: {
        // At most one user information item is accepted.
        if (record.userInfoCount != 0) {
          return deformed("A-ASSOCIATE PDU - Too many User Information Items.");
        }
        if (items.left < 4) {
          return deformed("A-ASSOCIATE PDU - User Information Item Item overflows the PDU buffer.");
        }
        const int status = parseUserInformation(items, record);
        if (status != kPduOk) return status;
        break;
      }
      // An unknown item type ends the parse with -1990.
      default:
        QVlog(QV_LOG_ERROR, "A-ASSOCIATE PDU - Unknown PDU type received: %02x.", type);
        return kPduUnknownType;
    }
  }
  return kPduOk;
}

// The reset clears the counts that the parsers test for duplicates. Kind 0 is overwritten by the
// PDU's own type byte below.
int parse(const uint8_t* pdu, uint64_t bytesHeld, AssocReqObj& record) {
  resetAssociateRecord(record, 0);
  // The 6-byte head plus the 68-byte fixed part must be held before any field is read. For
  // example, 50 bytes held reports an actual length of 44.
  if (bytesHeld < 6 + uint64_t{kFixedAssociateLength}) {
    return deformed("A-ASSOCIATE PDU - length should be at least 68. Actual value: %d",
                    bytesHeld < 6 ? 0 : static_cast<int>(bytesHeld - 6));
  }
  record.pduType = pdu[0];
  record.reservedByte = pdu[1];
  record.pduLength = readBig32(pdu + 2);
  record.protocolVersion = readBig16(pdu + 6);
  record.reserved8to9[0] = pdu[8];
  record.reserved8to9[1] = pdu[9];
  // The type is checked before the length, so a non-associate PDU always gives -1990.
  if (record.pduType != kAssociateRQ && record.pduType != kAssociateAC) {
    QVlog(QV_LOG_ERROR, "A-ASSOCIATE PDU - Unknown PDU type received: %02x.", record.pduType);
    return kPduUnknownType;
  }
  // The PDU length counts the bytes after the 6-byte head, so the fixed part alone needs 68.
  if (record.pduLength < kFixedAssociateLength) {
    return deformed("%s PDU - length should be at least 68. Actual value: %u",
                    PDU_type_name(record.pduType), record.pduLength);
  }
  // The whole PDU must be held. For example, a PDU length of 200 needs at least 206 bytes. Bytes
  // beyond that are ignored.
  if (uint64_t{record.pduLength} + 6 > bytesHeld) {
    return deformed("%s PDU - length %u passes the %llu bytes received.",
                    PDU_type_name(record.pduType), record.pduLength,
                    static_cast<unsigned long long>(bytesHeld));
  }
  // The called AE title is at bytes 10 to 25, the calling AE title at 26 to 41, and reserved bytes
  // follow at 42 to 73.
  takeTitle(pdu + 10, record.calledAETitle);
  takeTitle(pdu + 26, record.callingAETitle);
  std::memcpy(record.reserved42to73, pdu + 42, 32);

  // Items start at byte 74 and span the PDU length less the 68 fixed bytes. With a length of 200,
  // that is 132 bytes.
  Span items{pdu + 74, record.pduLength - uint64_t{kFixedAssociateLength}};
  const int status = parseItems(items, record);
  if (status != kPduOk) return status;
  // The required items are checked only after every item was parsed. The presentation check uses
  // `presentationContextsSeen`, the count of every accepted item.
  if (record.applicationContextCount == 0) {
    return deformed("A-ASSOCIATE PDU - No Application Context Item present.");
  }
  if (record.presentationContextsSeen == 0) {
    return deformed("A-ASSOCIATE PDU - No Presentation Context Item present.");
  }
  if (record.userInfoCount == 0) {
    return deformed("A-ASSOCIATE PDU - No User Information Item present.");
  }
  return kPduOk;
}

}  // namespace

// `record` is dereferenced without a check, so callers pass a non-null record. On success, some of
// its fields point into `pdu` (extended negotiation information, identity fields and the
// response), so `pdu` must outlive their use.
int QVI_parseAssociate(const uint8_t* pdu, uint64_t bytesHeld, AssocReqObj* record) {
  return qv::core::runGuarded(kPduDeformed,
                              [&]() -> int { return parse(pdu, bytesHeld, *record); });
}
