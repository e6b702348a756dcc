// The codec dispatcher's request record and its protocol, shared by the
// adapter in the library and by libpicx20.so, our own dispatcher.
//
// The record is a flat block of kRecordSize bytes; fields live at fixed byte
// offsets, several of them not aligned to their width, so every access goes
// through recordGet/recordSet (memcpy).  Both sides see the same layout.
#pragma once

#include <cstdint>
#include <cstring>

namespace qv::pictura {

inline constexpr uint32_t kRecordSize = 2968;
inline constexpr uint8_t kRecordVersion = 20;

// Requests the caller sends with Pictura().
enum Request : int32_t { kInit = 1, kExecute = 2, kContinue = 3, kTerminate = 4 };

// Responses: done, error, more input wanted, output waiting, continue wanted.
enum Response : int32_t {
  kDone = 1,
  kError = 2,
  kNeedInput = 3,
  kOutputWaiting = 4,
  kOutputFull = 7,
  kNeedStartInput = 8,
  kYield = 9,
};

// Opcodes: compression and decompression per codec family.
enum Opcode : int32_t {
  kJpegLsEncode = 60010,
  kJpegLsDecode = 61010,
  kLosslessJpegEncode = 62010,
  kLosslessJpegDecode = 63010,
  kJpegEncode = 64010,
  kJpegDecode = 65010,
  kJ2kEncode = 68010,
  kJ2kDecode = 69010,
};

// Byte offsets of the fields both sides use.
namespace field {
inline constexpr int kSize = 8;             // u32
inline constexpr int kVersion = 12;         // u8
inline constexpr int kMinorVersion = 13;    // u8
inline constexpr int kStatus = 16;          // i32
inline constexpr int kOpcode = 20;          // i32
inline constexpr int kHeaderSize = 24;      // u32
inline constexpr int kWidth = 28;           // i32
inline constexpr int kHeight = 32;          // i32
inline constexpr int kPlanes = 36;          // u16
inline constexpr int kBitCount = 38;        // u16
inline constexpr int kCompression = 40;     // u32, four characters
inline constexpr int kImageSize = 44;       // u32; decode: the frame's bytes expected, 0 unknown
inline constexpr int kJpegLsOption = 1152;  // u32
inline constexpr int kInputQueue = 1204;    // four pointers: start, front, rear, end
inline constexpr int kInputFlags = 1244;    // u32
inline constexpr int kOutputQueue = 1256;   // four pointers
inline constexpr int kRequestFlags = 1316;  // u32
inline constexpr int kThreads = 1644;       // i64
inline constexpr int kValueTable = 2424;    // pointer to u16[4096]
inline constexpr int kParameters = 2448;    // opcode parameters start here
inline constexpr int kState = 2960;         // pointer: the dispatcher's own state
}  // namespace field

// Parameter offsets per opcode family.
namespace jpeg {                               // 64010 / 65010
inline constexpr int kFlags = 2448;            // u32
inline constexpr int kFlags2 = 2452;           // u32
inline constexpr int kOutBitCount = 2456;      // u32 (decode)
inline constexpr int kLumFactor = 2464;        // i32 (encode)
inline constexpr int kChromFactor = 2468;      // i32 (encode)
inline constexpr int kColourTransform = 2472;  // u32: 1 = RGB through YCbCr
inline constexpr int kMaxValue = 2476;         // u32 (decode)
inline constexpr int kOutRowBytes = 2492;      // u32 (decode)
inline constexpr int kRowBytes = 2500;         // u32, written back on encoder init
inline constexpr int kInRowBytes = 2504;       // u32 (encode); decode: 1 = YUY2 raw output
inline constexpr int kYuy2Code = 2536;         // u32 (decode)
inline constexpr uint32_t kFlagGrey = 0x1;
inline constexpr uint32_t kFlagGreyOut = 0x100;
inline constexpr uint32_t kFlagYuy2 = 0x8000;  // set with 0x8200 on every JPEG record: not a test
inline constexpr uint32_t kFlagYuy2Out = 0x20;
inline constexpr uint32_t kFlagRgb = 0x1000000;
}  // namespace jpeg

// Lossless JPEG (62010/63010) and JPEG-LS (60010/61010) share a layout.
namespace lossless {
inline constexpr int kFlags = 2459;             // u8
inline constexpr int kChannelCode = 2460;       // u8: 4 colour, 2 grey
inline constexpr int kBits = 2461;              // u8: bits per sample, 24 for colour
inline constexpr int kColumns = 2462;           // i32
inline constexpr int kRows = 2466;              // i32
inline constexpr int kRowBytes = 2470;          // u32
inline constexpr int kLjpegOutRowBytes = 2482;  // u32 (63010)
inline constexpr int kJlsOutRowBytes = 2490;    // u32 (61010)
inline constexpr int kNear = 2502;              // u32 (60010)
inline constexpr int kInterleave = 2506;        // u32 (60010): 2 sample, 0 none
inline constexpr int kJpegFlags = 2448;         // u32 (63010): end-marker tolerance
inline constexpr uint8_t kFlagColour = 0x08;
inline constexpr uint8_t kFlagSigned = 0x10;
inline constexpr uint8_t kFlagWideContainer = 0x20;
}  // namespace lossless

namespace j2k {                            // 68010 / 69010
inline constexpr int kFlags2 = 2452;       // u32
inline constexpr int kOutRowBytes = 2472;  // u32 (decode)
inline constexpr int kFlags = 2479;        // u8
inline constexpr int kChannelCode = 2480;  // u8
inline constexpr int kBits = 2481;         // u8
inline constexpr int kColumns = 2482;      // i32 (encode)
inline constexpr int kRows = 2486;         // i32 (encode)
inline constexpr int kRowBytes = 2490;     // u32 (encode)
inline constexpr int kLossless = 2546;     // u32
inline constexpr int kQuality = 2662;      // u32
inline constexpr int kTargetBytes = 2674;  // u32
}  // namespace j2k

template <typename T>
T recordGet(const void* record, int offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
  return value;
}

template <typename T>
void recordSet(void* record, int offset, T value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(T));
}

template <typename T>
void recordOr(void* record, int offset, T bits) {
  recordSet<T>(record, offset, static_cast<T>(recordGet<T>(record, offset) | bits));
}

inline constexpr uint32_t fourCharacters(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// A ring queue in the record: bytes from front up to rear, wrapping at end
// back to start; front == rear is empty; a writer keeps one byte free.
struct Queue {
  uint8_t* start;
  uint8_t* front;
  uint8_t* rear;
  uint8_t* end;
};

inline Queue queueGet(const void* record, int offset) {
  Queue q;
  q.start = recordGet<uint8_t*>(record, offset);
  q.front = recordGet<uint8_t*>(record, offset + 8);
  q.rear = recordGet<uint8_t*>(record, offset + 16);
  q.end = recordGet<uint8_t*>(record, offset + 24);
  return q;
}

inline void queueSet(void* record, int offset, const Queue& q) {
  recordSet(record, offset, q.start);
  recordSet(record, offset + 8, q.front);
  recordSet(record, offset + 16, q.rear);
  recordSet(record, offset + 24, q.end);
}

inline uint64_t queueLevel(const Queue& q) {
  if (q.start == nullptr) return 0;
  if (q.rear >= q.front) return static_cast<uint64_t>(q.rear - q.front);
  return static_cast<uint64_t>((q.end - q.front) + (q.rear - q.start));
}

// Free bytes a writer may still add (one byte is always kept free).
inline uint64_t queueRoom(const Queue& q) {
  if (q.start == nullptr) return 0;
  const uint64_t capacity = static_cast<uint64_t>(q.end - q.start);
  const uint64_t level = queueLevel(q);
  return capacity > level + 1 ? capacity - level - 1 : 0;
}

}  // namespace qv::pictura

namespace qv::pictura {

// The dispatcher's entry points as the adapter calls them.
using PicturaFunction = int32_t (*)(void* record, int32_t request);
using PicturaQueryFunction = int32_t (*)(void* record);
using PicturaLoadFromResFunction = int32_t (*)(int32_t opcode, int32_t version, const char* path,
                                               int32_t flags);
using PicturaVoidFunction = int32_t (*)();

}  // namespace qv::pictura
