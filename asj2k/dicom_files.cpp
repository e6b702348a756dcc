// The two Part 10 files the library reads and writes for YBR_FULL_422
// frames: a native file in explicit VR little endian in, a JPEG baseline
// file with the frame as one fragment out.  The reader walks the elements
// within the bytes read; it knows no dictionary.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "compression/asj2k_api.h"
#include "handle.h"

namespace asj2k {
namespace {

using namespace qv::asj2k;

// The preamble is 128 bytes and the four bytes "DICM" follow it, so the first meta element starts
// at byte 132.
constexpr std::size_t kPreamble = 128;
// Files larger than 2^32 bytes are refused before anything is read; a file of exactly 2^32 bytes
// is still read.
constexpr uint64_t kLargestFile = uint64_t{1} << 32;
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";

// These are little-endian reads: bytes 34 12 give 0x1234. The caller must already have checked
// that two or four bytes are there.
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Returns true for the value representations whose explicit VR little endian header has two
// reserved bytes and a 32-bit length (12 bytes in all). Every other VR has a 16-bit length right
// after its two letters (8 bytes). `vr` points at those two letters.
bool hasLongLength(const uint8_t* vr) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* name : kLong) {
    if (vr[0] == name[0] && vr[1] == name[1]) return true;
  }
  return false;
}

// Holds one element as nextElement parses it: its tag, where its header and its value start in the
// file bytes, and the value length.
struct Element {
  uint16_t group = 0;
  uint16_t element = 0;
  std::size_t start = 0;  // of its header
  std::size_t value = 0;  // of its value
  uint32_t length = 0;
};

// The element at `pos`; false when it does not fit in `size` bytes or has
// an undefined length.
bool nextElement(const std::vector<uint8_t>& bytes, std::size_t pos, Element& e) {
  const std::size_t size = bytes.size();
  // `pos > size` is tested first so that `size - pos` cannot wrap. Eight bytes is the shortest
  // header.
  if (pos > size || size - pos < 8) return false;
  const uint8_t* p = bytes.data() + pos;
  e.group = le16(p);
  e.element = le16(p + 2);
  e.start = pos;
  if (hasLongLength(p + 4)) {
    if (size - pos < 12) return false;
    e.length = le32(p + 8);
    e.value = pos + 12;
  } else {
    e.length = le16(p + 6);
    e.value = pos + 8;
  }
  // Refuses an undefined length (a sequence or encapsulated data, which this reader cannot walk)
  // and any value running past the end. For example, with 100 bytes and the value starting at 92,
  // a length of 9 fails.
  return e.length != 0xFFFFFFFFu && e.length <= size - e.value;
}

// Gives zero when the value is shorter than two bytes, so an empty number fails the checks in
// readNativeFile.
uint16_t usValue(const std::vector<uint8_t>& bytes, const Element& e) {
  return e.length >= 2 ? le16(bytes.data() + e.value) : 0;
}

// Drops trailing spaces and NULs, because text values are padded to an even length: a 19-character
// UID is stored as 20 bytes.
std::string textValue(const std::vector<uint8_t>& bytes, const Element& e) {
  std::string text(reinterpret_cast<const char*>(bytes.data() + e.value), e.length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Any failure to open, seek, size or fully read gives kErrorFile. The unique_ptr closes the FILE
// on every return.
int readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return kErrorFile;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return kErrorFile;
  const off_t size = ftello(file.get());
  if (size < 0 || static_cast<uint64_t>(size) > kLargestFile) return kErrorFile;
  if (fseeko(file.get(), 0, SEEK_SET) != 0) return kErrorFile;
  bytes.resize(static_cast<std::size_t>(size));
  // An empty file skips the read, and the caller's size check then refuses it.
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return kErrorFile;
  }
  return kOk;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void putTag(std::vector<uint8_t>& out, uint16_t group, uint16_t element) {
  put16(out, group);
  put16(out, element);
}
// A 21-character UID gets length 22 and one trailing zero byte. A 22-character UID gets length 22
// with no padding.
void putUid(std::vector<uint8_t>& out, uint16_t element, const std::string& uid) {
  const std::size_t padded = uid.size() + uid.size() % 2;
  putTag(out, 0x0002, element);
  out.push_back('U');
  out.push_back('I');
  put16(out, static_cast<uint16_t>(padded));
  out.insert(out.end(), uid.begin(), uid.end());
  if (padded != uid.size()) out.push_back(0);
}

// Loops because write may take fewer bytes than asked. A result of 0 or less returns false, and
// the caller then removes the file.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int readNativeFile(const std::string& path, std::vector<uint8_t>& dataSet,
                   std::vector<uint8_t>& frame, int& rows, int& columns) {
  std::vector<uint8_t> bytes;
  int status = readWholeFile(path, bytes);
  if (status != kOk) return status;
  if (bytes.size() < kPreamble + 4 || std::memcmp(bytes.data() + kPreamble, "DICM", 4) != 0) {
    return kErrorDecode;
  }
  std::size_t pos = kPreamble + 4;
  Element e;
  std::string syntax;
  // Walks group 0002 elements until another group starts, keeping only the transfer syntax
  // element. `pos` is left at the first data set element.
  while (nextElement(bytes, pos, e) && e.group == 0x0002) {
    if (e.element == 0x0010) syntax = textValue(bytes, e);
    pos = e.value + e.length;
  }
  // Only explicit VR little endian is accepted, because nextElement reads every header in that
  // form.
  if (syntax != kExplicitLittle) return kErrorUnsupported;
  int samples = 0, bitsAllocated = 0;
  std::string photometric;
  bool pixels = false;
  rows = columns = 0;
  dataSet.clear();
  while (pos < bytes.size()) {
    // Every element up to the end must parse; a truncated or undefined-length element anywhere
    // gives kErrorDecode.
    if (!nextElement(bytes, pos, e)) return kErrorDecode;
    const uint32_t tag = (static_cast<uint32_t>(e.group) << 16) | e.element;
    switch (tag) {
      case 0x00280002:
        samples = usValue(bytes, e);
        break;
      case 0x00280004:
        photometric = textValue(bytes, e);
        break;
      case 0x00280010:
        rows = usValue(bytes, e);
        break;
      case 0x00280011:
        columns = usValue(bytes, e);
        break;
      case 0x00280100:
        bitsAllocated = usValue(bytes, e);
        break;
      default:
        break;
    }
    // The pixel data value becomes the frame. Elements with smaller tags are copied whole (header
    // and value) into dataSet in file order, ready to be written back ahead of new pixel data.
    if (tag == 0x7FE00010) {
      frame.assign(bytes.begin() + static_cast<std::ptrdiff_t>(e.value),
                   bytes.begin() + static_cast<std::ptrdiff_t>(e.value + e.length));
      pixels = true;
    } else if (tag < 0x7FE00010) {  // what follows the pixel data (padding) is left out
      dataSet.insert(dataSet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(e.value + e.length));
    }
    pos = e.value + e.length;
  }
  // YBR_FULL_422 shares one Cb and one Cr between two pixels, so the columns must be even, and
  // each pixel pair takes 4 bytes.
  if (!pixels || samples != 3 || bitsAllocated != 8 || photometric != "YBR_FULL_422" || rows < 1 ||
      columns < 2 || columns % 2 != 0) {
    return kErrorUnsupported;
  }
  // For example, 480 rows by 640 columns expect 614400 bytes. A longer value is cut to that size;
  // a shorter one is a decode error.
  const std::size_t expected = static_cast<std::size_t>(rows) * columns * 2;
  if (frame.size() < expected) return kErrorDecode;
  frame.resize(expected);
  return kOk;
}

int writeJpegFile(const std::string& path, const std::vector<uint8_t>& dataSet,
                  const std::vector<uint8_t>& codestream) {
  // The meta elements are built first so that their byte count can go into the group length
  // element written ahead of them.
  std::vector<uint8_t> meta;
  putTag(meta, 0x0002, 0x0001);
  // Writes an OB header: two reserved zero bytes, then a 32-bit length of 2 for the value 00 01.
  meta.insert(meta.end(), {'O', 'B', 0, 0});
  put32(meta, 2);
  meta.insert(meta.end(), {0, 1});
  putUid(meta, 0x0010, kJpegBaseline);
  std::vector<uint8_t> out(kPreamble, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  putTag(out, 0x0002, 0x0000);
  out.insert(out.end(), {'U', 'L'});
  put16(out, 4);
  put32(out, static_cast<uint32_t>(meta.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), dataSet.begin(), dataSet.end());
  // Fragment lengths must be even: a 1001-byte codestream becomes a 1002-byte fragment ending in a
  // zero byte. The cap keeps the length below 0xFFFFFFFF, the undefined length.
  const std::size_t fragment = codestream.size() + codestream.size() % 2;
  if (fragment > 0xFFFFFFF0u) return kErrorUnsupported;
  // Starts encapsulated pixel data: OB with undefined length, then items tagged (FFFE,E000),
  // closed by (FFFE,E0DD) with length 0.
  putTag(out, 0x7FE0, 0x0010);
  out.insert(out.end(), {'O', 'B', 0, 0});
  put32(out, 0xFFFFFFFFu);
  putTag(out, 0xFFFE, 0xE000);  // an empty offset table
  put32(out, 0);
  putTag(out, 0xFFFE, 0xE000);
  put32(out, static_cast<uint32_t>(fragment));
  out.insert(out.end(), codestream.begin(), codestream.end());
  if (fragment != codestream.size()) out.push_back(0);
  putTag(out, 0xFFFE, 0xE0DD);
  put32(out, 0);
  // O_EXCL makes the open fail when the path already exists, so nothing is overwritten. Mode 0600
  // gives access to the owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return kErrorFile;
  const bool written = writeAll(fd, out);
  // A failed write or close deletes the partly written file.
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return kErrorFile;
  }
  return kOk;
}

}  // namespace asj2k
