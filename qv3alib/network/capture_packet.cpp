// Building the file header and the packet headers of a capture file.
#include "network/capture_packet.h"

#include <cstring>

namespace qv::network::capture {

namespace {

constexpr uint32_t kLineSpeed = 10000000;
constexpr uint16_t kIpIdentification = 1443;
constexpr uint8_t kTimeToLive = 100;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint16_t kWindow = 30000;

void putLittle16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void putLittle32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void putBig16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void putBig32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// Adds big-endian 16-bit words to `sum`, with an odd last byte taken as the high half, and folds
// carries back into 32 bits so that calls can be chained. For example, bytes 01 02 03 add 0x0102 +
// 0x0300 = 0x0402.
uint32_t onesComplementSum(const uint8_t* bytes, std::size_t length, uint32_t sum) {
  uint64_t wide = sum;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) wide += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < length) wide += static_cast<uint32_t>(bytes[i]) << 8;
  while (wide >> 32) wide = (wide & 0xFFFFFFFFu) + (wide >> 32);
  return static_cast<uint32_t>(wide);
}

// Folds to 16 bits and complements. For example, 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF, which gives
// 0x0000.
uint16_t foldChecksum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void buildFileHeader(uint8_t (&header)[kFileHeaderSize], uint32_t startTime) {
  // Zeroing first leaves every field not set below at zero.
  std::memset(header, 0, sizeof header);
  std::memcpy(header, "XCP", 4);
  std::memcpy(header + 4, "001.100", 8);
  putLittle32(header + 12, startTime);
  // The first-record and end offsets both start just past the header.
  putLittle32(header + kFirstRecordOffset, kFileHeaderSize);
  putLittle32(header + kEndOffset, kFileHeaderSize);
  putLittle32(header + 60, kLineSpeed);
}

void buildPacketHead(uint8_t (&head)[kPacketHeadSize], uint64_t timestamp, uint8_t flags,
                     const Endpoint& sender, const Endpoint& receiver, const uint8_t* data,
                     uint16_t dataLength) {
  // The Ethernet addresses and the unset IP and TCP fields stay zero from here on.
  std::memset(head, 0, sizeof head);
  // The frame covers the wire headers plus the data. For example, 100 data bytes give an IP total
  // of 140 (20 IP + 20 TCP + 100) and a TCP length of 120.
  const auto frameLength = static_cast<uint16_t>(kWireHeadersSize + dataLength);
  // The 64-bit timestamp is stored as its low then its high 32-bit half, each little-endian.
  putLittle32(head, static_cast<uint32_t>(timestamp));
  putLittle32(head + 4, static_cast<uint32_t>(timestamp >> 32));
  putLittle16(head + 8, frameLength);
  putLittle16(head + 10, frameLength);

  uint8_t* ethernet = head + kRecordHeaderSize;
  // 0x0800 marks IPv4 in the Ethernet type field.
  putBig16(ethernet + 12, 0x0800);

  uint8_t* ip = ethernet + 14;
  // 0x45 is IPv4 with a five-word, 20-byte header.
  ip[0] = 0x45;
  putBig16(ip + 2, static_cast<uint16_t>(40 + dataLength));
  putBig16(ip + 4, kIpIdentification);
  ip[8] = kTimeToLive;
  ip[9] = kProtocolTcp;
  // Addresses and ports are copied as the Endpoint stores them, with no byte-order conversion;
  // sequence numbers are written big-endian.
  std::memcpy(ip + 12, &sender.address, 4);
  std::memcpy(ip + 16, &receiver.address, 4);
  // The checksum field is still zero here, as the sum requires.
  putBig16(ip + 10, foldChecksum(onesComplementSum(ip, 20, 0)));

  uint8_t* tcp = ip + 20;
  std::memcpy(tcp, &sender.port, 2);
  std::memcpy(tcp + 2, &receiver.port, 2);
  putBig32(tcp + 4, sender.sequence);
  putBig32(tcp + 8, sender.acknowledgement);
  // 0x5000 puts a five-word data offset in the top four bits, with the flags below it.
  putBig16(tcp + 12, static_cast<uint16_t>(0x5000 | flags));
  putBig16(tcp + 14, kWindow);
  // Pseudo header: addresses, zero and protocol, TCP length.
  uint8_t pseudo[12] = {};
  std::memcpy(pseudo, ip + 12, 8);
  pseudo[9] = kProtocolTcp;
  putBig16(pseudo + 10, static_cast<uint16_t>(20 + dataLength));
  // The TCP checksum covers the pseudo header, the header with its checksum field still zero, and
  // the data.
  uint32_t sum = onesComplementSum(pseudo, sizeof pseudo, 0);
  sum = onesComplementSum(tcp, 20, sum);
  // The TCP header is 20 bytes, so the data starts on an even offset.
  if (dataLength > 0) sum = onesComplementSum(data, dataLength, sum);
  putBig16(tcp + 16, foldChecksum(sum));
}

}  // namespace qv::network::capture
