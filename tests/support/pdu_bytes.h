// Readable builders of upper-layer PDU bytes for tests: items and
// sub-items by type and content, the lengths computed.
//
//   associate(1, {applicationContext(), contextRQ(1, kEchoUid, {kImplicitLE}),
//                 userInformation({maxLength(16384), implementationClass("1.2.3")})})
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv::test::pdu {

using Bytes = std::vector<uint8_t>;

constexpr const char* kApplicationContext = "1.2.840.10008.3.1.1.1";
constexpr const char* kEchoUid = "1.2.840.10008.1.1";
constexpr const char* kCtUid = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";

// Takes the left side by value and appends to it. Chains like u8(1) + u8(0) + u16(n) therefore
// build left to right without changing any operand passed in.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes u8(unsigned v) {
  return {static_cast<uint8_t>(v)};
}
// Most significant byte first, as in upper-layer PDUs. Only the low 16 bits are kept: 0x12345
// gives 23 45.
inline Bytes u16(unsigned v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// Four bytes, most significant first: 16384 gives 00 00 40 00.
inline Bytes u32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Concatenates the parts in order. An empty list gives an empty vector.
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An item or sub-item: type, reserved 0, 16-bit length, content.
inline Bytes item(unsigned type, const Bytes& content) {
  // The length is the content size, cut to 16 bits by u16 if the content passes 65535 bytes. A
  // 3-byte content gives a 7-byte item.
  return u8(type) + u8(0) + u16(static_cast<unsigned>(content.size())) + content;
}
// The same with a length that does not match the content (malformed input).
inline Bytes itemWithLength(unsigned type, unsigned length, const Bytes& content) {
  // The content is written whole whatever `length` says, so the two can disagree in either
  // direction.
  return u8(type) + u8(0) + u16(length) + content;
}
inline Bytes title(const std::string& t) {
  std::string padded = t;
  // resize pads with spaces up to 16 characters and also truncates longer titles to 16.
  padded.resize(16, ' ');
  return text(padded);
}
// A whole A-ASSOCIATE-RQ (type 1) or -AC (type 2) around its items.
inline Bytes associate(unsigned type, const Bytes& items, const std::string& called = "CALLED",
                       const std::string& calling = "CALLING") {
  // Always 68 bytes: protocol version 1, two zero bytes, the two 16-byte titles and 32 zero bytes.
  const Bytes fixed = u16(1) + u16(0) + title(called) + title(calling) + Bytes(32, 0);
  // The length counts the fixed part and the items, but not the 6 bytes of type, reserved byte and
  // length. echoRequest gives 68 + 98 = 166.
  return u8(type) + u8(0) + u32(static_cast<uint32_t>(fixed.size() + items.size())) + fixed + items;
}
inline Bytes applicationContext(const std::string& name = kApplicationContext) {
  return item(0x10, text(name));
}
inline Bytes contextRQ(unsigned id, const std::string& abstract,
                       const std::vector<std::string>& syntaxes) {
  // The ID, then three zero bytes (contextAC puts its result in the third), then one abstract
  // syntax and the transfer syntaxes in order. An empty list yields an item with no 40H sub-item.
  Bytes content = u8(id) + u8(0) + u8(0) + u8(0) + item(0x30, text(abstract));
  for (const std::string& s : syntaxes) content = content + item(0x40, text(s));
  return item(0x20, content);
}
inline Bytes contextAC(unsigned id, unsigned result, const std::vector<std::string>& syntaxes) {
  Bytes content = u8(id) + u8(0) + u8(result) + u8(0);
  for (const std::string& s : syntaxes) content = content + item(0x40, text(s));
  return item(0x21, content);
}
inline Bytes userInformation(std::initializer_list<Bytes> subItems) {
  return item(0x50, join(subItems));
}
// Sub-item 51H with a 4-byte value; 8 bytes in all.
inline Bytes maxLength(uint32_t value) {
  return item(0x51, u32(value));
}
inline Bytes implementationClass(const std::string& uid = "1.2.3.4") {
  return item(0x52, text(uid));
}
inline Bytes window(unsigned invoked, unsigned performed) {
  return item(0x53, u16(invoked) + u16(performed));
}
inline Bytes role(const std::string& uid, unsigned scu, unsigned scp) {
  // A 2-byte UID length, the UID, then one byte each for the SCU and SCP roles. That makes
  // uid.size() + 4 bytes of content.
  return item(0x54, u16(static_cast<unsigned>(uid.size())) + text(uid) + u8(scu) + u8(scp));
}
inline Bytes versionName(const std::string& name) {
  return item(0x55, text(name));
}
inline Bytes extendedNegotiation(const std::string& uid, const Bytes& info) {
  return item(0x56, u16(static_cast<unsigned>(uid.size())) + text(uid) + info);
}
inline Bytes commonExtendedNegotiation(const std::string& sopClass, const std::string& serviceClass,
                                       const std::vector<std::string>& related) {
  Bytes relatedBytes;
  for (const std::string& r : related) {
    // Each related UID gets its own 2-byte length prefix. The block's total length is written
    // after the service class.
    relatedBytes = relatedBytes + u16(static_cast<unsigned>(r.size())) + text(r);
  }
  return item(0x57, u16(static_cast<unsigned>(sopClass.size())) + text(sopClass) +
                        u16(static_cast<unsigned>(serviceClass.size())) + text(serviceClass) +
                        u16(static_cast<unsigned>(relatedBytes.size())) + relatedBytes);
}
inline Bytes identityRequest(unsigned type, unsigned positive, const std::string& primary,
                             const std::string& secondary) {
  // The secondary field always gets a 2-byte length, even when empty, which for type 1 gives a 0
  // length.
  return item(0x58, u8(type) + u8(positive) + u16(static_cast<unsigned>(primary.size())) +
                        text(primary) + u16(static_cast<unsigned>(secondary.size())) +
                        text(secondary));
}
inline Bytes identityResponse(const std::string& response) {
  return item(0x59, u16(static_cast<unsigned>(response.size())) + text(response));
}
// The usual user information of a request.
inline Bytes plainUserInformation() {
  return userInformation({maxLength(16384), implementationClass()});
}
// A well-formed echo request.
inline Bytes echoRequest() {
  return associate(
      1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) + plainUserInformation());
}
inline Bytes shortPdu(unsigned type, unsigned b6, unsigned b7, unsigned b8, unsigned b9) {
  // A 10-byte PDU whose length field is always 4, followed by the four given bytes.
  return u8(type) + u8(0) + u32(4) + u8(b6) + u8(b7) + u8(b8) + u8(b9);
}
// A P-DATA-TF of the given PDVs (context, control header, data).
struct Pdv {
  unsigned context;
  unsigned control;
  Bytes data;
};
inline Bytes pdata(const std::vector<Pdv>& pdvs) {
  Bytes body;
  for (const Pdv& p : pdvs) {
    // Each PDV's 4-byte length also covers the context ID and control header: 10 data bytes give a
    // length of 12.
    body = body + u32(static_cast<uint32_t>(p.data.size() + 2)) + u8(p.context) + u8(p.control) +
           p.data;
  }
  // Type 4, then the total of all PDVs including their own length fields.
  return u8(4) + u8(0) + u32(static_cast<uint32_t>(body.size())) + body;
}

inline std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first: 0x4a gives "4a".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
inline Bytes fromHex(const std::string& text) {
  Bytes out;
  // Reads pairs of digits. A trailing odd digit is ignored, and std::stoi throws on a pair that
  // does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace qv::test::pdu
