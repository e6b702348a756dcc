// Reading back a capture file of the built-in writer: its header words and
// each packet's record header, addresses, ports, TCP numbers and flags,
// data, and whether its IPv4 and TCP checksums hold.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv::test::capture {

// Holds what read() takes from one record. A record is 82 bytes plus its data: 28 bytes of record
// header (only the first 12 are read), 14 bytes before the IPv4 header at offset 42, then a
// 20-byte IPv4 header and a 20-byte TCP header.
struct Packet {
  uint32_t timeLow, timeHigh;
  uint16_t originalLength, includedLength;
  uint16_t ipTotalLength;
  // Read with little(), so on a little-endian host each value holds the same bytes as a
  // sockaddr_in's sin_addr.s_addr, and the tests compare the two directly.
  uint32_t source, destination;          // network byte order
  uint16_t sourcePort, destinationPort;  // host byte order
  uint32_t sequence, acknowledgement;
  uint8_t flags;
  std::vector<uint8_t> data;
  bool ipChecksumGood, tcpChecksumGood;
};

struct File {
  // Also false when the file is shorter than the 128-byte header, because read() returns before
  // the record loop.
  bool complete = false;  // the records fill the file exactly
  std::string magic, version;
  uint32_t startTime = 0, packetCount = 0, firstRecord = 0, endOffset = 0, lineSpeed = 0;
  std::size_t size = 0;
  std::vector<Packet> packets;
};

// Takes p[0] as the lowest byte and p[n-1] as the highest: bytes 0x80 0x00 with n = 2 give 0x0080,
// which is 128.
inline uint32_t little(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
// Takes p[0] as the highest byte: bytes 0x00 0x68 with n = 2 give 104.
inline uint32_t big(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// A one's-complement sum of big-endian 16-bit words, with an odd last byte padded by a zero low
// byte and carries folded back in. A header that already carries a correct checksum sums to
// 0xFFFF, whose complement is 0; read() tests for that 0.
inline uint16_t internetChecksum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A file that is missing or unreadable gives an empty buffer, so the result has size 0 and nothing
// else set.
inline File read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
  File f;
  f.size = b.size();
  if (b.size() < 128) return f;
  f.magic.assign(reinterpret_cast<const char*>(b.data()), 3);
  f.version.assign(reinterpret_cast<const char*>(b.data() + 4), 7);
  f.startTime = little(&b[12], 4);
  f.packetCount = little(&b[16], 4);
  f.firstRecord = little(&b[24], 4);
  f.endOffset = little(&b[28], 4);
  f.lineSpeed = little(&b[60], 4);
  // Records are always read from byte 128, whatever firstRecord says.
  std::size_t at = 128;
  // A tail shorter than 82 bytes stops the loop and leaves complete false.
  while (at + 82 <= b.size()) {
    const uint8_t* r = &b[at];
    Packet p{};
    p.timeLow = little(r, 4);
    p.timeHigh = little(r + 4, 4);
    p.originalLength = static_cast<uint16_t>(little(r + 8, 2));
    p.includedLength = static_cast<uint16_t>(little(r + 10, 2));
    const uint8_t* ip = r + 42;
    p.ipTotalLength = static_cast<uint16_t>(big(ip + 2, 2));
    p.source = little(ip + 12, 4);
    p.destination = little(ip + 16, 4);
    const uint8_t* tcp = ip + 20;
    p.sourcePort = static_cast<uint16_t>(big(tcp, 2));
    p.destinationPort = static_cast<uint16_t>(big(tcp + 2, 2));
    p.sequence = big(tcp + 4, 4);
    p.acknowledgement = big(tcp + 8, 4);
    p.flags = tcp[13];
    // includedLength counts the 54 header bytes (14 + 20 + 20) plus the data. For example, 32054
    // gives 32000 data bytes, and any value under 54 gives none.
    const std::size_t dataLength = p.includedLength >= 54 ? p.includedLength - 54u : 0;
    // A record whose data would run past the end of the file is dropped, and at stays where it
    // started, so complete ends up false.
    if (at + 82 + dataLength > b.size()) break;
    p.data.assign(tcp + 20, tcp + 20 + dataLength);
    p.ipChecksumGood = internetChecksum({ip, ip + 20}) == 0;
    // TCP pseudo-header: the 8 address bytes, a zero, protocol 6 and the TCP length. With 3 data
    // bytes the length is 23, sent as 0x00 0x17. The TCP header and data follow it.
    std::vector<uint8_t> pseudo{ip + 12, ip + 20};
    pseudo.insert(pseudo.end(), {0, 6, static_cast<uint8_t>((20 + dataLength) >> 8),
                                 static_cast<uint8_t>(20 + dataLength)});
    pseudo.insert(pseudo.end(), tcp, tcp + 20 + dataLength);
    p.tcpChecksumGood = internetChecksum(pseudo) == 0;
    f.packets.push_back(std::move(p));
    at += 82 + dataLength;
  }
  // True only when the last whole record ends exactly at the end of the file.
  f.complete = at == b.size();
  return f;
}

}  // namespace qv::test::capture
