// The floor of a send to a given receiver: a bare C-STORE of a DICOM file
// (explicit VR little endian, meta group first) over 127.0.0.1, written by
// hand with plain blocking sockets and nothing else: an A-ASSOCIATE-RQ with
// one presentation context, the command in one P-DATA-TF, the data set read
// in blocks with fread and sent as PDUs of the size the receiver accepts,
// each PDV's 12-byte head and its data gathered by writev straight from the
// block, the C-STORE response, the release.  Whatever such a sender takes
// is what the receiver allows.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

namespace bare_store {

// What the sender needs of the file's meta group.
struct FileMeta {
  std::string sopClass;
  std::string sopInstance;
  std::string transferSyntax;
  long dataSetOffset = 0;  // where the data set begins
};

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

inline std::string uidText(const uint8_t* value, uint32_t length) {
  std::string text(reinterpret_cast<const char*>(value), length);
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

// Reads the meta group (explicit VR little endian after the preamble and
// "DICM"); false when the file has none.
inline bool readMeta(std::FILE* file, FileMeta* meta) {
  uint8_t head[132];
  if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head + 128, "DICM", 4))
    return false;
  for (;;) {
    const long at = std::ftell(file);
    uint8_t element[12];
    if (std::fread(element, 1, 8, file) != 8) return false;
    if (le16(element) != 0x0002) {
      meta->dataSetOffset = at;
      return std::fseek(file, at, SEEK_SET) == 0;
    }
    const uint16_t number = le16(element + 2);
    const bool longForm = std::memcmp(element + 4, "OB", 2) == 0 ||
                          std::memcmp(element + 4, "UN", 2) == 0 ||
                          std::memcmp(element + 4, "SQ", 2) == 0;
    uint32_t length = le16(element + 6);
    if (longForm) {
      if (std::fread(element + 8, 1, 4, file) != 4) return false;
      length = le32(element + 8);
    }
    if (length > 1024) return false;
    uint8_t value[1024];
    if (std::fread(value, 1, length, file) != length) return false;
    if (number == 0x0002) meta->sopClass = uidText(value, length);
    if (number == 0x0003) meta->sopInstance = uidText(value, length);
    if (number == 0x0010) meta->transferSyntax = uidText(value, length);
  }
}

inline void putBe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v & 0xFFFF);
}
inline void putLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  putLe16(out, v & 0xFFFF);
  putLe16(out, v >> 16);
}

// An item (or sub-item) of an association PDU: type, reserved, length.
inline void putItem(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& value) {
  out.push_back(type);
  out.push_back(0);
  putBe16(out, static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}
inline std::vector<uint8_t> textValue(const std::string& text) {
  return {text.begin(), text.end()};
}
inline void putTitle(std::vector<uint8_t>& out, const char* title) {
  char padded[16];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, title, std::min<std::size_t>(std::strlen(title), sizeof padded));
  out.insert(out.end(), padded, padded + sizeof padded);
}

// A PDU with its 6-byte head.
inline std::vector<uint8_t> pdu(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out{type, 0};
  putBe32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> associateRequest(const FileMeta& meta, const char* called,
                                             uint32_t ownMaximum) {
  std::vector<uint8_t> body;
  putBe16(body, 1);  // protocol version
  putBe16(body, 0);
  putTitle(body, called);
  putTitle(body, "BARESCU");
  body.insert(body.end(), 32, 0);
  putItem(body, 0x10, textValue("1.2.840.10008.3.1.1.1"));
  std::vector<uint8_t> context{1, 0, 0, 0};
  putItem(context, 0x30, textValue(meta.sopClass));
  putItem(context, 0x40, textValue(meta.transferSyntax));
  putItem(body, 0x20, context);
  std::vector<uint8_t> user;
  std::vector<uint8_t> maximum;
  putBe32(maximum, ownMaximum);
  putItem(user, 0x51, maximum);
  putItem(user, 0x52, textValue("2.25.1"));
  putItem(body, 0x50, user);
  return pdu(0x01, body);
}

// An implicit VR little endian element of the command set.
inline void putCommand(std::vector<uint8_t>& out, uint16_t element, const std::string& value) {
  std::string even = value;
  if (even.size() % 2 != 0) even.push_back('\0');
  putLe16(out, 0x0000);
  putLe16(out, element);
  putLe32(out, static_cast<uint32_t>(even.size()));
  out.insert(out.end(), even.begin(), even.end());
}
inline void putCommand(std::vector<uint8_t>& out, uint16_t element, uint16_t value) {
  putLe16(out, 0x0000);
  putLe16(out, element);
  putLe32(out, 2);
  putLe16(out, value);
}

// The C-STORE-RQ in one P-DATA-TF on presentation context 1.
inline std::vector<uint8_t> storeCommand(const FileMeta& meta) {
  std::vector<uint8_t> fields;
  putCommand(fields, 0x0002, meta.sopClass);
  putCommand(fields, 0x0100, uint16_t{0x0001});
  putCommand(fields, 0x0110, uint16_t{1});
  putCommand(fields, 0x0700, uint16_t{0});
  putCommand(fields, 0x0800, uint16_t{0x0000});
  putCommand(fields, 0x1000, meta.sopInstance);
  std::vector<uint8_t> command;
  putLe16(command, 0x0000);
  putLe16(command, 0x0000);
  putLe32(command, 4);
  putLe32(command, static_cast<uint32_t>(fields.size()));
  command.insert(command.end(), fields.begin(), fields.end());
  std::vector<uint8_t> body;
  putBe32(body, static_cast<uint32_t>(command.size() + 2));
  body.push_back(1);     // presentation context
  body.push_back(0x03);  // command, last
  body.insert(body.end(), command.begin(), command.end());
  return pdu(0x04, body);
}

inline bool sendAll(int socket, const uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends every byte the iovecs describe (they are consumed).
inline bool writeAll(int socket, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(socket, parts, count);
    if (n <= 0) return false;
    while (count > 0 && static_cast<std::size_t>(n) >= parts->iov_len) {
      n -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + n;
      parts->iov_len -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

inline bool receiveAll(int socket, uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(socket, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// One whole PDU: its type, and its body in `body`.
inline int receivePdu(int socket, std::vector<uint8_t>* body) {
  uint8_t head[6];
  if (!receiveAll(socket, head, sizeof head)) return -1;
  const uint32_t length = be32(head + 2);
  if (length > (1u << 24)) return -1;
  body->resize(length);
  if (!receiveAll(socket, body->data(), length)) return -1;
  return head[0];
}

// From an A-ASSOCIATE-AC: true when context 1 was accepted; the largest
// PDU the receiver takes (0: no limit) in `peerMaximum`.
inline bool acceptedContext(const std::vector<uint8_t>& body, uint32_t* peerMaximum) {
  bool accepted = false;
  for (std::size_t at = 68; at + 4 <= body.size();) {
    const uint8_t type = body[at];
    const std::size_t length = static_cast<std::size_t>(body[at + 2] << 8 | body[at + 3]);
    const std::size_t value = at + 4;
    if (value + length > body.size()) return false;
    if (type == 0x21 && length >= 4 && body[value] == 1) accepted = body[value + 2] == 0;
    if (type == 0x50) {
      for (std::size_t sub = value; sub + 8 <= value + length;) {
        const std::size_t subLength = static_cast<std::size_t>(body[sub + 2] << 8 | body[sub + 3]);
        if (body[sub] == 0x51 && subLength == 4) *peerMaximum = be32(&body[sub + 4]);
        sub += 4 + subLength;
      }
    }
    at = value + length;
  }
  return accepted;
}

// The status (0000,0900) of a response command, 0xFFFF when absent.
inline uint16_t responseStatus(const std::vector<uint8_t>& command) {
  for (std::size_t at = 0; at + 8 <= command.size();) {
    const uint16_t element = le16(&command[at + 2]);
    const uint32_t length = le32(&command[at + 4]);
    if (at + 8 + length > command.size()) break;
    if (le16(&command[at]) == 0 && element == 0x0900 && length == 2) return le16(&command[at + 8]);
    at += 8 + length;
  }
  return 0xFFFF;
}

// Reads P-DATA-TFs until the last fragment of a command: its status.
inline uint16_t readResponse(int socket) {
  std::vector<uint8_t> body;
  std::vector<uint8_t> command;
  for (;;) {
    if (receivePdu(socket, &body) != 0x04) return 0xFFFF;
    for (std::size_t at = 0; at + 6 <= body.size();) {
      const uint32_t length = be32(&body[at]);
      if (length < 2 || at + 4 + length > body.size()) return 0xFFFF;
      const uint8_t control = body[at + 5];
      command.insert(command.end(), body.begin() + static_cast<long>(at + 6),
                     body.begin() + static_cast<long>(at + 4 + length));
      if ((control & 0x03) == 0x03) return responseStatus(command);
      at += 4 + length;
    }
  }
}

// The `left` bytes of the data set, from blocks of a whole number of PDVs,
// as P-DATA-TFs of one PDV each: a PDV head in front of each slice of the
// block, written together by writev (at most IOV_MAX pieces a call).
inline bool sendDataSet(int socket, std::FILE* file, uint64_t left, uint32_t pdvData,
                        std::size_t blockSize) {
  const std::size_t pdvsPerBlock = blockSize / pdvData > 0 ? blockSize / pdvData : 1;
  std::vector<uint8_t> block(pdvsPerBlock * pdvData);
  std::vector<uint8_t> heads(pdvsPerBlock * 12);
  std::vector<iovec> parts(pdvsPerBlock * 2);
  while (left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(block.size(), left));
    if (std::fread(block.data(), 1, wanted, file) != wanted) return false;
    left -= wanted;
    std::size_t count = 0;
    for (std::size_t at = 0; at < wanted; at += pdvData, ++count) {
      const std::size_t length = std::min<std::size_t>(pdvData, wanted - at);
      const uint32_t pduLength = static_cast<uint32_t>(length + 6);
      const uint32_t pdvLength = static_cast<uint32_t>(length + 2);
      const bool last = left == 0 && at + length == wanted;
      const uint8_t head[12] = {0x04,
                                0,
                                static_cast<uint8_t>(pduLength >> 24),
                                static_cast<uint8_t>(pduLength >> 16),
                                static_cast<uint8_t>(pduLength >> 8),
                                static_cast<uint8_t>(pduLength),
                                static_cast<uint8_t>(pdvLength >> 24),
                                static_cast<uint8_t>(pdvLength >> 16),
                                static_cast<uint8_t>(pdvLength >> 8),
                                static_cast<uint8_t>(pdvLength),
                                1,
                                static_cast<uint8_t>(last ? 0x02 : 0x00)};
      std::memcpy(&heads[count * 12], head, sizeof head);
      parts[count * 2] = {&heads[count * 12], 12};
      parts[count * 2 + 1] = {&block[at], length};
    }
    for (std::size_t start = 0; start < count * 2; start += IOV_MAX) {
      const int pieces = static_cast<int>(std::min<std::size_t>(IOV_MAX, count * 2 - start));
      if (!writeAll(socket, &parts[start], pieces)) return false;
    }
  }
  return true;
}

}  // namespace bare_store

// One bare C-STORE of `path` to 127.0.0.1:`port` (called title `called`),
// file read in blocks of about `blockSize` bytes, the socket's buffers set
// to `buffers` (0: the system's sizing) and TCP_NODELAY when `noDelay`.
// Wall seconds from the connect to the release's answer; negative when the
// store did not succeed.
inline double bareStoreSeconds(const std::string& path, int port, const char* called,
                               std::size_t blockSize, int buffers, bool noDelay) {
  using namespace bare_store;
  const auto start = std::chrono::steady_clock::now();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  FileMeta meta;
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  bool ok = readMeta(file, &meta) && socket >= 0;
  if (ok && buffers > 0) {
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
  }
  const int on = noDelay ? 1 : 0;
  if (ok) setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok = ok && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  constexpr uint32_t kOwnMaximum = 16384;
  const std::vector<uint8_t> request = associateRequest(meta, called, kOwnMaximum);
  ok = ok && sendAll(socket, request.data(), request.size());
  std::vector<uint8_t> body;
  uint32_t peerMaximum = 0;
  ok = ok && receivePdu(socket, &body) == 0x02 && acceptedContext(body, &peerMaximum);
  // A PDV of the largest PDU the receiver takes (1 MiB when it sets no limit).
  const uint32_t pduBody = peerMaximum == 0 ? (1u << 20) : peerMaximum;
  const std::vector<uint8_t> command = storeCommand(meta);
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  ok = ok && !error && size > static_cast<uint64_t>(meta.dataSetOffset) &&
       sendAll(socket, command.data(), command.size()) &&
       sendDataSet(socket, file, size - static_cast<uint64_t>(meta.dataSetOffset), pduBody - 6,
                   blockSize) &&
       readResponse(socket) == 0x0000;
  const std::vector<uint8_t> release = pdu(0x05, {0, 0, 0, 0});
  ok = ok && sendAll(socket, release.data(), release.size()) && receivePdu(socket, &body) == 0x06;
  if (socket >= 0) ::close(socket);
  std::fclose(file);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? seconds : -1;
}

}  // namespace qv::bench
