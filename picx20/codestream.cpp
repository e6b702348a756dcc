// Finding a codestream's end and reading its frame header, by walking the
// marker segments.  Every read is bounded by the bytes given.
#include <cstring>

#include "codec.h"

namespace picx {
namespace {

uint32_t be16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
  return be16(p) << 16 | be16(p + 2);
}

bool isJpegFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

// JPEG and JPEG-LS share the marker syntax; in entropy-coded data 0xFF is
// followed by 0x00 (JPEG), a byte below 0x80 (JPEG-LS) or a restart marker.
std::ptrdiff_t jpegEnd(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] != 0xFF || data[1] != 0xD8) return -1;
  std::size_t pos = 2;
  while (true) {
    if (pos + 2 > size) return 0;
    if (data[pos] != 0xFF) return -1;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) return static_cast<std::ptrdiff_t>(pos + 2);
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8) return -1;
    if (pos + 4 > size) return 0;
    const uint32_t length = be16(data + pos + 2);
    if (length < 2) return -1;
    pos += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data up to the next marker.
    while (true) {
      if (pos + 2 > size) return 0;
      if (data[pos] != 0xFF) {
        const void* mark = std::memchr(data + pos, 0xFF, size - pos);
        if (mark == nullptr) return 0;
        pos = static_cast<std::size_t>(static_cast<const uint8_t*>(mark) - data);
        continue;
      }
      const uint8_t next = data[pos + 1];
      if (next < 0x80 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
      } else if (next == 0xFF) {
        ++pos;
      } else {
        break;
      }
    }
  }
}

std::ptrdiff_t j2kCodestreamEnd(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] != 0xFF || data[1] != 0x4F) return -1;
  std::size_t pos = 2;
  while (true) {
    if (pos + 2 > size) return 0;
    if (data[pos] != 0xFF) return -1;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xD9) return static_cast<std::ptrdiff_t>(pos + 2);
    if (pos + 4 > size) return 0;
    const uint32_t length = be16(data + pos + 2);
    if (length < 2) return -1;
    if (marker != 0x90) {
      pos += 2 + length;
      continue;
    }
    // Tile-part: its length (Psot) covers the whole part; 0 means it runs
    // to the end-of-codestream marker.
    if (pos + 10 > size) return 0;
    const uint32_t partLength = be32(data + pos + 6);
    if (partLength == 0) {
      for (std::size_t at = size; at >= pos + 2 + 2; --at) {
        if (data[at - 2] == 0xFF && data[at - 1] == 0xD9) return static_cast<std::ptrdiff_t>(at);
        if (data[at - 1] != 0) break;  // only padding may follow the marker
      }
      return 0;
    }
    if (partLength < 12) return -1;
    pos += partLength;
  }
}

// The head of a JP2 box: its type, the head's bytes and the box's length
// as written (0 in a short head: the box runs to the end).
struct BoxHead {
  uint32_t type = 0;
  std::size_t bytes = 8;
  uint64_t length = 0;
};

// The head of the box at data[pos], or false when it has not all come
// before `end`.
bool readBoxHead(const uint8_t* data, std::size_t pos, std::size_t end, BoxHead& box) {
  if (pos + 8 > end) return false;
  box.length = be32(data + pos);
  box.type = be32(data + pos + 4);
  box.bytes = 8;
  if (box.length == 1) {
    if (pos + 16 > end) return false;
    box.length = static_cast<uint64_t>(be32(data + pos + 8)) << 32 | be32(data + pos + 12);
    box.bytes = 16;
  }
  return true;
}

// A JP2 file: the offset of the contiguous codestream box's contents,
// found by walking the boxes; 0 while that box has not come, -1 when the
// boxes are broken.
std::ptrdiff_t jp2CodestreamStart(const uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  BoxHead box;
  while (readBoxHead(data, pos, size, box)) {
    if (box.type == 0x6A703263) return static_cast<std::ptrdiff_t>(pos + box.bytes);  // 'jp2c'
    if (box.length < box.bytes) return -1;
    if (box.length > size - pos) return 0;
    pos += static_cast<std::size_t>(box.length);
  }
  return 0;
}

std::ptrdiff_t jp2End(const uint8_t* data, std::size_t size) {
  const std::ptrdiff_t start = jp2CodestreamStart(data, size);
  if (start <= 0) return start;
  const std::size_t at = static_cast<std::size_t>(start);
  const std::ptrdiff_t end = j2kCodestreamEnd(data + at, size - at);
  return end <= 0 ? end : end + start;
}

const uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20};

bool isJp2(const uint8_t* data, std::size_t size) {
  return size >= sizeof kJp2Signature &&
         std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0;
}

// Fewer bytes than the JP2 signature that begin it: the file's start has
// not all come yet.
bool mayBeJp2Start(const uint8_t* data, std::size_t size) {
  return size < sizeof kJp2Signature && std::memcmp(data, kJp2Signature, size) == 0;
}

// Calls visit(type, contents' offset, contents' length) for each whole box
// in data[from, to) until it answers false; a box running past `to` ends
// the walk.
template <typename Visit>
void walkBoxes(const uint8_t* data, std::size_t from, std::size_t to, Visit visit) {
  std::size_t pos = from;
  BoxHead box;
  while (readBoxHead(data, pos, to, box)) {
    const bool toTheEnd = box.length == 0 && box.bytes == 8;  // the last box
    const uint64_t length = toTheEnd ? to - pos : box.length;
    if (length < box.bytes || length > to - pos) return;
    if (!visit(box.type, pos + box.bytes, static_cast<std::size_t>(length) - box.bytes)) return;
    pos += static_cast<std::size_t>(length);
  }
}

bool jpegInfo(const uint8_t* data, std::size_t size, StreamInfo& info) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return false;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    const uint32_t length = be16(data + pos + 2);
    if (length < 2) return false;
    if (isJpegFrameMarker(marker)) {
      if (length < 8 || pos + 10 > size) return false;
      info.precision = data[pos + 4];
      info.height = static_cast<int>(be16(data + pos + 5));
      info.width = static_cast<int>(be16(data + pos + 7));
      info.components = data[pos + 9];
      info.lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    pos += 2 + length;
  }
  return false;
}

bool j2kInfo(const uint8_t* data, std::size_t size, StreamInfo& info) {
  // A JP2 file's codestream is in its codestream box (bytes that look like
  // a codestream elsewhere in the file are not it); the SIZ segment follows
  // the codestream's SOC.
  std::size_t pos = 0;
  if (isJp2(data, size)) {
    const std::ptrdiff_t start = jp2CodestreamStart(data, size);
    if (start <= 0) return false;
    pos = static_cast<std::size_t>(start);
  }
  if (pos + 2 + 4 + 38 + 3 > size || data[pos] != 0xFF || data[pos + 1] != 0x4F) return false;
  const uint8_t* siz = data + pos + 2;
  if (siz[0] != 0xFF || siz[1] != 0x51) return false;
  const uint32_t width = be32(siz + 6) - be32(siz + 14);
  const uint32_t height = be32(siz + 10) - be32(siz + 18);
  info.width = static_cast<int>(width & 0x7FFFFFFF);
  info.height = static_cast<int>(height & 0x7FFFFFFF);
  info.components = static_cast<int>(be16(siz + 38));
  info.precision = (siz[40] & 0x7F) + 1;
  return true;
}

}  // namespace

int jp2PaletteColumns(const uint8_t* data, std::size_t size) {
  if (!isJp2(data, size)) return 0;
  constexpr uint32_t kHeaderBox = 0x6A703268;      // 'jp2h'
  constexpr uint32_t kCodestreamBox = 0x6A703263;  // 'jp2c'
  constexpr uint32_t kPaletteBox = 0x70636C72;     // 'pclr'
  int columns = 0;
  walkBoxes(data, 0, size, [&](uint32_t type, std::size_t at, std::size_t length) {
    if (type == kCodestreamBox) return false;  // the header box comes before it
    if (type != kHeaderBox) return true;
    walkBoxes(data, at, at + length,
              [&](uint32_t inner, std::size_t innerAt, std::size_t innerLength) {
                // Entries (two bytes), then the columns.
                if (inner == kPaletteBox && innerLength >= 3) columns = data[innerAt + 2];
                return inner != kPaletteBox;
              });
    return false;
  });
  return columns;
}

std::ptrdiff_t codestreamEnd(Family family, const uint8_t* data, std::size_t size) {
  if (family != Family::kJ2k) return jpegEnd(data, size);
  if (isJp2(data, size)) return jp2End(data, size);
  if (mayBeJp2Start(data, size)) return 0;
  return j2kCodestreamEnd(data, size);
}

bool readStreamInfo(Family family, const uint8_t* data, std::size_t size, StreamInfo& info) {
  return family == Family::kJ2k ? j2kInfo(data, size, info) : jpegInfo(data, size, info);
}

}  // namespace picx
