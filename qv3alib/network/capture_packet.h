// The synthetic packets of a capture file: the 128-byte file header and, for
// each block of TCP data, a 28-byte record header followed by Ethernet, IPv4
// and TCP headers (54 bytes) with correct checksums, so that packet analysers
// decode the DICOM traffic as if it had been captured on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::network::capture {

constexpr std::size_t kFileHeaderSize = 128;
constexpr std::size_t kRecordHeaderSize = 28;
constexpr std::size_t kWireHeadersSize = 54;  // Ethernet 14, IPv4 20, TCP 20
constexpr std::size_t kPacketHeadSize = kRecordHeaderSize + kWireHeadersSize;
constexpr std::size_t kPacketCountOffset = 16;
constexpr std::size_t kFirstRecordOffset = 24;
constexpr std::size_t kEndOffset = 28;
// The largest data block of one packet.
constexpr int32_t kMaxPacketData = 32000;

enum TcpFlags : uint8_t {
  kFin = 0x01,
  kSyn = 0x02,
  kPush = 0x08,
  kAck = 0x10,
};

// One side of a connection: IPv4 address and port as they stand in a socket
// address (network byte order), and its sequence and acknowledgement numbers.
struct Endpoint {
  uint32_t address;
  uint16_t port;
  uint32_t sequence;
  uint32_t acknowledgement;
};

// The file header with the given start time (seconds since 1970), no packets
// and the first record right behind the header.
void buildFileHeader(uint8_t (&header)[kFileHeaderSize], uint32_t startTime);

// The 82 bytes in front of `dataLength` bytes of data sent from `sender` to
// `receiver`.  `timestamp` is in microseconds since the start time; the TCP
// checksum covers the data.
void buildPacketHead(uint8_t (&head)[kPacketHeadSize], uint64_t timestamp, uint8_t flags,
                     const Endpoint& sender, const Endpoint& receiver, const uint8_t* data,
                     uint16_t dataLength);

// The Internet checksum (one's complement of the one's complement sum of
// 16-bit big-endian words) of the bytes, starting from a partial sum.
uint32_t onesComplementSum(const uint8_t* bytes, std::size_t length, uint32_t sum);
uint16_t foldChecksum(uint32_t sum);

}  // namespace qv::network::capture
