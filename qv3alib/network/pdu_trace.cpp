// The T9 trace of upper-layer PDUs: the fields of each PDU type, and the
// variable items of an A-ASSOCIATE PDU in hexadecimal.
//
// Nothing beyond the bytes the caller holds is read, and the user identity
// sub-items (user names, passcodes, tickets, server responses) are masked.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "network/pdu_formats.h"
#include "network/upper_layer.h"
#include "qv3msg.h"

using namespace qv::network;

namespace {

// Indexed by PDU type minus 1, for types 1 to 7.
constexpr const char* kNames[] = {"Assoc_RQ",     "Assoc_AC",     "Assoc_RJ",   "PDATA-TF",
                                  "Assoc_Rel_RQ", "Assoc_Rel_RP", "Assoc_ABORT"};

// Bytes as "%02x" with two blanks after every second byte.
std::string hexText(const uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  // Four bytes 00 00 00 04 become "0000  0004  ", with the blanks after the last pair as well.
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
    if (i % 2 == 1) text += "  ";
  }
  return text;
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  // Writes one line at the T9 level through the log's va_list entry; the format attribute lets the
  // compiler check the arguments.
  va_list args;
  va_start(args, format);
  (void)qv::core::logLine(QV_LOG_T9, nullptr, format, args);
  va_end(args);
}

// Marks the content of the 58H and 59H sub-items among the variable items.
std::vector<uint8_t> identityMask(const uint8_t* items, std::size_t count) {
  std::vector<uint8_t> mask(count, 0);
  std::size_t at = 0;
  // Each item is a type byte, a reserved byte and a big-endian 16-bit length; its end is clipped
  // to the bytes held.
  while (at + 4 <= count) {
    const std::size_t length = readBig16(items + at + 2);
    const std::size_t end = at + 4 + length < count ? at + 4 + length : count;
    // Inside a 50H item the sub-items, laid out the same way, are walked. Only the content of 58H
    // and 59H sub-items is marked, not their 4-byte headers, so a sub-item with 10 content bytes
    // marks 10 entries.
    if (items[at] == 0x50) {
      std::size_t sub = at + 4;
      while (sub + 4 <= end) {
        const std::size_t subEnd = sub + 4 + readBig16(items + sub + 2);
        const std::size_t last = subEnd < end ? subEnd : end;
        if (items[sub] == 0x58 || items[sub] == 0x59) {
          for (std::size_t i = sub + 4; i < last; ++i) mask[i] = 1;
        }
        sub = subEnd;
      }
    }
    at += 4 + length;
  }
  return mask;
}

void associateFields(const uint8_t* pdu, uint64_t count) {
  // The fixed part ends at byte 74: the 6-byte head plus 68.
  if (count < 74) return;
  trace("  Protocol Version: 0x%.02x 0x%.02x", pdu[6], pdu[7]);
  trace("  Reserved Bytes (9-10): %s", hexText(pdu + 8, 2).c_str());
  char title[17];
  std::memcpy(title, pdu + 10, 16);
  // The title is 16 bytes without a terminator; the title[16] set here stays in place for the
  // second copy.
  title[16] = '\0';
  trace("  Called AE Title  (11-26): %s %s", hexText(pdu + 10, 16).c_str(), title);
  std::memcpy(title, pdu + 26, 16);
  trace("  Calling AE Title (27-42): %s %s", hexText(pdu + 26, 16).c_str(), title);
  trace("  Reserved Bytes (43-58): %s", hexText(pdu + 42, 16).c_str());
  trace("  Reserved Bytes (59-74): %s", hexText(pdu + 58, 16).c_str());
  // The items as the length says, no more than the bytes held.
  const uint32_t length = readBig32(pdu + 2);
  // The items follow the 68 fixed bytes, so a PDU length of 200 with 150 bytes held gives 132,
  // capped to 76.
  uint64_t items = length > 68 ? length - 68u : 0;
  if (items > count - 74) items = count - 74;
  const std::vector<uint8_t> mask = identityMask(pdu + 74, items);
  QVI_LogHex(pdu + 74, static_cast<int64_t>(items), 1, mask.data());
}

}  // namespace

int QVI_LogPDU(const uint8_t* pdu, uint64_t count, const uint8_t* pdv, int received) {
  // A null PDU returns 4 even when T9 is off; 0 means traced, or nothing to trace.
  if (pdu == nullptr) return 4;
  if (!qv::core::logLevelActive(QV_LOG_T9)) return 0;
  if (count < 1) return 4;
  const int type = pdu[0];
  if (type < 1 || type > 7) {
    trace("PDU type not correctly identified [ %d ].", type);
    return 4;
  }
  trace("PDU Type: 0x%.02x (%s) %s", type, kNames[type - 1], received != 0 ? "Received" : "Sent");
  // Fields past the type need the full 6-byte head.
  if (count < 6) return 4;
  trace("  Reserved Byte: 0x%.02x", pdu[1]);
  trace("  PDU length: %s (%ld bytes)", hexText(pdu + 2, 4).c_str(),
        static_cast<long>(readBig32(pdu + 2)));
  switch (type) {
    case kAssociateRQ:
    case kAssociateAC:
      associateFields(pdu, count);
      break;
    case kAssociateRJ:
      if (count < 10) break;
      trace("  Reserved Byte: 0x%.02x ", pdu[6]);
      trace("  Result: 0x%.02x ", pdu[7]);
      trace("  Source: 0x%.02x ", pdu[8]);
      trace("  Reason: 0x%.02x ", pdu[9]);
      break;
    case kPDataTF: {
      const uint8_t* item = pdv;
      // A sent P-DATA-TF shows the first PDV from its own bytes; a received one shows only the pdv
      // the caller passed.
      if (received == 0 && count >= 12) item = pdu + 6;
      if (item == nullptr) {
        trace("  PDV <not received>");
        break;
      }
      trace("  PDV length: %s (%ld bytes)", hexText(item, 4).c_str(),
            static_cast<long>(readBig32(item)));
      trace("  Presentation Context ID: %d (0x%.02x)", item[4], item[4]);
      trace("  Message Control Header:  0x%.02x", item[5]);
      break;
    }
    case kReleaseRQ:
    case kReleaseRP:
      if (count >= 10) trace("  Reserved Bytes (7-10): %s", hexText(pdu + 6, 4).c_str());
      break;
    default:
      // Only type 7, the abort, reaches here, with its source and reason bytes.
      if (count < 10) break;
      trace("  Reserved Bytes (7-8): 0x%.02x 0x%.02x", pdu[6], pdu[7]);
      trace("  Source: 0x%.02x", pdu[8]);
      trace("  Reason: 0x%.02x", pdu[9]);
      break;
  }
  return 0;
}

void QVI_LogHex(const uint8_t* data, int64_t count, int showPrintable, const uint8_t* mask) {
  trace("  PDU data in hex:");
  int64_t offset = 0;
  // A do-while, so a count of 0 still prints one offset line with no bytes.
  do {
    char line[160];
    int used =
        std::snprintf(line, sizeof line, "  Offset 0x%.04x: ", static_cast<unsigned>(offset));
    for (int64_t i = offset; i < count && i < offset + 16; ++i) {
      const uint8_t byte = data[i];
      // Masked bytes print as xx, printable ASCII as a blank and the character when showPrintable
      // is set, and the rest as two hex digits, so every byte takes two columns.
      if (mask != nullptr && mask[i] != 0) {
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "xx");
      } else if (showPrintable != 0 && byte >= 0x20 && byte <= 0x7E) {
        used +=
            std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %c", byte);
      } else {
        used +=
            std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "%02x", byte);
      }
      if ((i - offset) % 2 == 1) {
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "  ");
      }
    }
    trace("%s", line);
    offset += 16;
  } while (offset < count);
}
