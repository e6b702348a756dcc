// The built-in capture writer: each connection's traffic as synthetic TCP
// packets in capture files that packet analysers read.
//
// One shared file takes every connection when a single file is configured or
// files have no size limit; otherwise each connection writes a numbered file
// of its own (tarn001.cap, tarn002.cap, ...), up to NUMBER_OF_CAP_FILES, and
// with REWRITE_CAPTURE_FILES the numbers start again at 1, skipping numbers a
// live connection still writes.  Files are created readable by their owner
// only: they hold patients' data.
//
// The shared file, its counters and the settings are used under
// S.captureSemaphore; a file of its own is used only by the thread of its
// connection.  Only IPv4 connections are written (IPv4-mapped IPv6
// addresses count as IPv4); IPv6 connections are passed over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/capture_packet.h"
#include "network/transport_lifecycle.h"
#include "qv3msg.h"

using qv::core::LockGuard;
using qv::core::S;
using namespace qv::network::capture;

namespace {

// Initial sequence numbers run from kFirstInitialSequence to kLastInitialSequence and then wrap;
// each SYN takes the next one.
constexpr uint32_t kFirstInitialSequence = 1000;
constexpr uint32_t kLastInitialSequence = 32000;
// The smallest size limit of a file of its own, 32 KiB. QVI_CAP_initialization raises any
// requested limit of 1 to 31 kilobytes to this value.
constexpr uint64_t kSmallestSizeLimit = 32768;

// The settings from QVI_CAP_initialization, together with the shared file and its counters.
// lastNumber is the file number handed out last. numbersInUse holds the numbers of files of their
// own that are still open, so that a rewrite skips them.
struct WriterState {
  uint32_t startTime = 0;
  std::string fileName = "./tarn.cap";
  uint64_t sizeLimit = 0;  // 0: none
  // Never below 1 once QVI_CAP_initialization has run, so takeFileNumber always tries at least one
  // number.
  int fileCount = 1;
  bool rewrite = false;
  FILE* sharedFile = nullptr;
  std::string sharedName;
  uint64_t sharedBytes = 0;
  uint32_t sharedPackets = 0;
  int lastNumber = 0;
  std::vector<int> numbersInUse;  // files of their own being written
};

// A function-local static, so the state is built on first use whatever order the statics are
// initialised in.
WriterState& writer() {
  static WriterState state;
  return state;
}

// These three counters are atomics because threads writing files of their own reach
// nextInitialSequence and timestampNow without holding S.captureSemaphore.
std::atomic<uint32_t> initialSequence{kFirstInitialSequence};
std::atomic<int64_t> currentSecond{-1};
std::atomic<uint32_t> packetsInSecond{0};

// The per-connection record behind the opaque handle. a and b are the two addresses given at open.
// shared decides whether writes go to the writer's shared file and counters or to this record's
// own file, name, limit and counts. stopped makes every later operation close the record's own
// file and write nothing.
struct CaptureRecord {
  Endpoint a{};
  Endpoint b{};
  bool ipv6 = false;
  bool shared = false;
  bool stopped = false;
  FILE* file = nullptr;  // a file of its own
  std::string fileName;
  int fileNumber = 0;
  uint64_t sizeLimit = 0;
  uint64_t bytesWritten = 0;
  uint32_t packetCount = 0;
};

// The IPv4 address and port of a socket address; false for anything else.
bool ipv4Of(const sockaddr* address, uint32_t* ip, uint16_t* port) {
  // A null address is treated like any other non-IPv4 address: the caller passes the connection
  // over.
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    *ip = v4->sin_addr.s_addr;
    *port = v4->sin_port;
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return false;
    std::memcpy(ip, v6->sin6_addr.s6_addr + 12, 4);
    *port = v6->sin6_port;
    return true;
  }
  return false;
}

// A lock-free increment with wrap-around that returns the new value. From 1000 it gives 1001; from
// 32000 it gives 1000. The first SYN after start therefore carries 1001.
uint32_t nextInitialSequence() {
  uint32_t current = initialSequence.load(std::memory_order_relaxed);
  uint32_t next = 0;
  do {
    // On failure, compare_exchange_weak reloads current with the value another thread stored, and
    // next is recomputed from it.
    next = current + 1 > kLastInitialSequence ? kFirstInitialSequence : current + 1;
  } while (!initialSequence.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// Microseconds since the start time; packets within one second are told
// apart by their index in it.
uint64_t timestampNow(uint32_t startTime) {
  // A clock set back before the start time is clamped to second 0 rather than going negative.
  int64_t seconds = static_cast<int64_t>(std::time(nullptr)) - startTime;
  if (seconds < 0) seconds = 0;
  uint32_t index = 0;
  // The exchange records the current second. The first packet seen in a new second gets index 0
  // and sets the counter to 1. Later packets in that second get 1, 2 and so on, capped at 999999
  // so the index never spills into the next second. Example: the third packet in second 5 gets
  // 5000002.
  if (currentSecond.exchange(seconds, std::memory_order_relaxed) != seconds) {
    packetsInSecond.store(1, std::memory_order_relaxed);
  } else {
    index = std::min<uint32_t>(packetsInSecond.fetch_add(1, std::memory_order_relaxed), 999999);
  }
  return static_cast<uint64_t>(seconds) * 1000000u + index;
}

void releaseNumber(int number) {
  // Number 0 means no file number is held, as for a shared record or a failed open.
  if (number == 0) return;
  // numbersInUse is shared by every connection, so it is changed only under the semaphore.
  LockGuard guard(S.captureSemaphore);
  auto& used = writer().numbersInUse;
  used.erase(std::remove(used.begin(), used.end(), number), used.end());
}

void closeOwnFile(CaptureRecord& record) {
  // The shared file is never closed here. It stays open until CaptureCloseFile runs, or until
  // openCaptureFile sees a new name. Because file is set to null, a second call does nothing.
  if (record.shared || record.file == nullptr) return;
  std::fclose(record.file);
  record.file = nullptr;
  releaseNumber(record.fileNumber);
  record.fileNumber = 0;
}

void stopRecord(CaptureRecord& record) {
  closeOwnFile(record);
  record.stopped = true;
}

// Creates (or empties) a capture file, owner-only, and writes its header.
FILE* startNewFile(const std::string& name, uint32_t startTime) {
  constexpr const char* kName = "QVI_StartNewCapFile";
  // O_TRUNC empties a file left over from an earlier run under the same name. Once fdopen
  // succeeds, the FILE owns the descriptor, and fclose closes both.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
  if (file == nullptr) {
    if (fd >= 0) ::close(fd);
    QVlog_Function(kName, QV_LOG_ERROR, "Unable to open %s", name.c_str());
    return nullptr;
  }
  ::fchmod(fd, 0600);  // an existing file keeps its mode through O_CREAT
  uint8_t header[kFileHeaderSize];
  buildFileHeader(header, startTime);
  // The header is flushed at once, so the file is a valid capture with no packets even before the
  // first packet is written.
  if (std::fwrite(header, sizeof header, 1, file) != 1 || std::fflush(file) != 0) {
    QVlog_Function(kName, QV_LOG_ERROR, "Unable to write to %s", name.c_str());
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// The configured name with the file number before its extension.
std::string numberedName(const std::string& name, int number) {
  // The dot counts only when it comes after the last slash, so a dot in a directory name is not
  // taken for the extension. Examples: "./tarn.cap" with 3 gives "./tarn003.cap"; "dir.d/tarn"
  // with 12 gives "dir.d/tarn012". %.3d pads to three digits, and 1000 gives "1000".
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  const std::size_t cut =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : name.size();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", number);
  return name.substr(0, cut) + digits + name.substr(cut);
}

// The next file number for a connection of its own, or 0 when none may be
// written.
int takeFileNumber(WriterState& state) {
  // The caller holds S.captureSemaphore. At most fileCount numbers are tried. Example: fileCount
  // 3, lastNumber 3, rewrite on, 1 in use; 1 is tried and skipped, then 2 is returned. With
  // rewrite off, the call returns 0 as soon as the count is passed.
  for (int tried = 0; tried < state.fileCount; ++tried) {
    int number = state.lastNumber + 1;
    if (number > state.fileCount) {
      if (!state.rewrite) return 0;
      number = 1;
    }
    // lastNumber advances even past a number in use, so the next call goes on from there and does
    // not retry the same number.
    state.lastNumber = number;
    const auto& used = state.numbersInUse;
    if (std::find(used.begin(), used.end(), number) == used.end()) return number;
  }
  return 0;
}

// Returns 0 on success, or 1 after marking the record stopped. The shared case runs entirely under
// the lock. For a file of its own, the number is reserved under the lock, but the file is created
// after the lock is released, so a slow open does not hold up other connections.
int openCaptureFile(CaptureRecord& record) {
  WriterState& state = writer();
  uint32_t startTime = 0;
  {
    LockGuard guard(S.captureSemaphore);
    // Without a size limit there is nothing to rotate, so every connection shares one file even
    // when several files are configured.
    if (state.fileCount == 1 || state.sizeLimit == 0) {
      record.shared = true;
      // Another connection already opened the shared file under the current name, so this record
      // simply joins it.
      if (state.sharedFile != nullptr && state.sharedName == state.fileName) return 0;
      // The name changed since the shared file was opened. The old file is closed, and the
      // counters restart for the new file.
      if (state.sharedFile != nullptr) std::fclose(state.sharedFile);
      state.sharedFile = startNewFile(state.fileName, state.startTime);
      state.sharedName = state.fileName;
      state.sharedBytes = 0;
      state.sharedPackets = 0;
      if (state.sharedFile == nullptr) {
        record.stopped = true;
        return 1;
      }
      return 0;
    }
    const int number = takeFileNumber(state);
    if (number == 0) {
      record.stopped = true;
      return 1;
    }
    // The number is reserved before the lock is released, so no concurrent open can take the same
    // number.
    state.numbersInUse.push_back(number);
    record.fileNumber = number;
    record.fileName = numberedName(state.fileName, number);
    // The limit is copied, so a later QVI_CAP_initialization changes only files opened after it.
    record.sizeLimit = state.sizeLimit;
    startTime = state.startTime;
  }
  record.file = startNewFile(record.fileName, startTime);
  if (record.file == nullptr) {
    // A failed create gives the number back, so a later connection can use it.
    releaseNumber(record.fileNumber);
    record.fileNumber = 0;
    record.stopped = true;
    return 1;
  }
  return 0;
}

// Writes value as four little-endian bytes at an absolute offset. The file position is left there,
// which is why writePacket seeks to the end before each packet.
bool writeAt(FILE* file, long offset, uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 4, 1, file) == 1;
}

// Each packet is built in front of its data and then the file header is updated. A shared record
// holds the semaphore for the whole call. The references pick either the writer's shared counters
// or the record's own, so the code below works the same for both.
int writePacket(CaptureRecord& record, uint8_t flags, Endpoint& sender, Endpoint& receiver,
                const uint8_t* data, int32_t length) {
  constexpr const char* kName = "QVI_CAP_writePacket";
  WriterState& state = writer();
  std::optional<LockGuard> guard;
  if (record.shared) guard.emplace(S.captureSemaphore);
  FILE* file = record.shared ? state.sharedFile : record.file;
  const std::string& name = record.shared ? state.sharedName : record.fileName;
  uint64_t& written = record.shared ? state.sharedBytes : record.bytesWritten;
  uint32_t& packets = record.shared ? state.sharedPackets : record.packetCount;
  const uint64_t limit = record.shared ? state.sizeLimit : record.sizeLimit;

  if (record.stopped) {
    closeOwnFile(record);
    return 0;
  }
  if (file == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, "NULL pointer error");
    stopRecord(record);
    return 1;
  }
  // Null data means a bare control packet (SYN, FIN or ACK) with no payload. Non-null data with a
  // length of zero or less is an error.
  if (data != nullptr && length <= 0) {
    QVlog_Function(kName, QV_LOG_ERROR, "Invalid data length: %ld", static_cast<long>(length));
    stopRecord(record);
    return 1;
  }
  // Callers pass at most kMaxPacketData bytes, so the cast to 16 bits keeps the full length.
  const uint16_t dataLength = data != nullptr ? static_cast<uint16_t>(length) : 0;
  // The limit is checked before writing, so a file may end up to one packet past it. Example:
  // limit 32768, 32700 bytes written, then a 32000-byte packet brings the total to 64782, and
  // every later packet is dropped. At exactly the limit a packet is still written.
  if (limit != 0 && written > limit) return 0;  // full: dropped, the numbers go on
  // The fresh initial sequence number is stored before the head is built, so the SYN itself
  // carries it.
  if ((flags & kSyn) != 0) sender.sequence = nextInitialSequence();

  uint8_t head[kPacketHeadSize];
  buildPacketHead(head, timestampNow(state.startTime), flags, sender, receiver, data, dataLength);
  const char* failure = nullptr;
  if (std::fseek(file, 0, SEEK_END) != 0) {
    failure = "Unable to seek to end of %s";
  } else if (std::fwrite(head, sizeof head, 1, file) != 1 || std::fflush(file) != 0) {
    failure = "Unable to write ptk header in %s";
  } else {
    // written counts only the bytes after the 128-byte file header.
    written += sizeof head;
    if (dataLength > 0 && (std::fwrite(data, dataLength, 1, file) != 1 || std::fflush(file) != 0)) {
      failure = "Unable to write pkt data in %s";
    } else {
      written += dataLength;
    }
  }
  // The packet count and end offset are rewritten after every packet, so a file cut off at any
  // point still describes what it holds. Example: after one bare 82-byte packet, the count is 1
  // and the end offset is 210.
  if (failure == nullptr) {
    ++packets;
    if (!writeAt(file, kPacketCountOffset, packets) ||
        !writeAt(file, kEndOffset, static_cast<uint32_t>(kFileHeaderSize + written)) ||
        std::fflush(file) != 0) {
      failure = "Unable to update file header in %s";
    }
  }
  // A failure stops only this record. Other records on a shared file keep writing to it.
  if (failure != nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, failure, name.c_str());
    stopRecord(record);
    return 1;
  }
  // The sequence number advances by the data length, and SYN and FIN each count as one. Example: a
  // SYN from sequence 1001 leaves 1002, which also becomes the receiver's acknowledgement; 100
  // bytes of data then bring it to 1102.
  if (dataLength > 0) {
    sender.sequence += dataLength;
    receiver.acknowledgement = sender.sequence;
  }
  if ((flags & (kSyn | kFin)) != 0) {
    sender.sequence += 1;
    receiver.acknowledgement = sender.sequence;
  }
  return 0;
}

// The endpoint of a socket address (A when it matches A, else B).
Endpoint& endpointOf(CaptureRecord& record, const sockaddr* address) {
  uint32_t ip = 0;
  uint16_t port = 0;
  // Any address that does not match A, including one that is not IPv4, maps to B.
  if (ipv4Of(address, &ip, &port) && ip == record.a.address && port == record.a.port) {
    return record.a;
  }
  return record.b;
}
Endpoint& otherThan(CaptureRecord& record, const Endpoint& endpoint) {
  // Compares by object identity, so the argument must be a reference to one of the record's own
  // endpoints.
  return &endpoint == &record.a ? record.b : record.a;
}

// What an operation on a record does before anything is written: -1 to go
// on, else the operation's result.
int precheck(CaptureRecord* record, const sockaddr* address) {
  // A null record is an error (1). An IPv6 record or a non-IPv4 address is passed over silently
  // with 0.
  if (record == nullptr) return 1;
  uint32_t ip = 0;
  uint16_t port = 0;
  if (record->ipv6 || !ipv4Of(address, &ip, &port)) return 0;
  if (record->stopped) {
    closeOwnFile(*record);
    return 0;
  }
  return -1;
}

int QVI_CAP_initialization(void*, int32_t fileSizeKilobytes, const char* fileName, int fileCount,
                           int rewrite) {
  if (fileName == nullptr) {
    QVlog_Function("QVI_CAP_initialization", QV_LOG_ERROR, "NULL pointer error");
    return 1;
  }
  WriterState& state = writer();
  LockGuard guard(S.captureSemaphore);
  // Every call resets the start time. Timestamps of packets on files that are already open are
  // measured from the new start.
  state.startTime = static_cast<uint32_t>(std::time(nullptr));
  // Examples: 0 or a negative value means no limit; 10 gives 32768 bytes; 100 gives 102400 bytes.
  if (fileSizeKilobytes <= 0) {
    state.sizeLimit = 0;
  } else if (fileSizeKilobytes < 32) {
    state.sizeLimit = kSmallestSizeLimit;
  } else {
    state.sizeLimit = static_cast<uint64_t>(fileSizeKilobytes) * 1024u;
  }
  if (state.fileName != fileName) state.lastNumber = 0;  // a new name numbers from 1
  state.fileName = fileName;
  // A file count below 1 becomes 1, which makes every connection share one file.
  state.fileCount = fileCount < 1 ? 1 : fileCount;
  state.rewrite = rewrite != 0;
  return 0;
}

int CaptureCloseFile(void*) {
  WriterState& state = writer();
  LockGuard guard(S.captureSemaphore);
  // Only the shared file is closed here. Records still marked shared later find it null, log the
  // error and stop. Files of their own close with their connections.
  if (state.sharedFile != nullptr) std::fclose(state.sharedFile);
  state.sharedFile = nullptr;
  state.sharedName.clear();
  return 0;
}

void* CaptureOpenRecord(void*, const sockaddr* a, const sockaddr* b) {
  // Returns null only when allocation fails. A connection with a non-IPv4 address still gets a
  // record, marked ipv6, so later calls pass it over.
  auto* record = new (std::nothrow) CaptureRecord;
  if (record == nullptr) return nullptr;
  if (!ipv4Of(a, &record->a.address, &record->a.port) ||
      !ipv4Of(b, &record->b.address, &record->b.port)) {
    record->ipv6 = true;
    return record;
  }
  // A record whose file could not be opened is still returned, marked stopped, so every later call
  // writes nothing and returns 0.
  if (openCaptureFile(*record) != 0) record->stopped = true;
  return record;
}

void CaptureFreeRecord(void*, void* record) {
  auto* capture = static_cast<CaptureRecord*>(record);
  if (capture == nullptr) return;
  // The own file is closed, and its number released, before the record is deleted.
  closeOwnFile(*capture);
  delete capture;
}

int CaptureConnect(void*, void* opaque, const sockaddr* connecting, const sockaddr*) {
  auto* record = static_cast<CaptureRecord*>(opaque);
  const int early = precheck(record, connecting);
  if (early >= 0) return early;
  Endpoint& from = endpointOf(*record, connecting);
  Endpoint& to = otherThan(*record, from);
  // A three-way handshake with the connecting side as client. Each SYN draws a new initial
  // sequence number inside writePacket. The first failure stops the sequence.
  if (writePacket(*record, kSyn, from, to, nullptr, 0) != 0 ||
      writePacket(*record, kSyn | kAck, to, from, nullptr, 0) != 0 ||
      writePacket(*record, kAck, from, to, nullptr, 0) != 0) {
    return 1;
  }
  return 0;
}

int CaptureDisconnect(void*, void* opaque, const sockaddr* first, const sockaddr*) {
  auto* record = static_cast<CaptureRecord*>(opaque);
  const int early = precheck(record, first);
  if (early >= 0) return early;
  Endpoint& from = endpointOf(*record, first);
  Endpoint& to = otherThan(*record, from);
  // Each side sends FIN and the other acknowledges it, in four packets. After that only a file of
  // its own is closed; the shared file stays open.
  if (writePacket(*record, kFin | kAck, from, to, nullptr, 0) != 0 ||
      writePacket(*record, kAck, to, from, nullptr, 0) != 0 ||
      writePacket(*record, kFin | kAck, to, from, nullptr, 0) != 0 ||
      writePacket(*record, kAck, from, to, nullptr, 0) != 0) {
    return 1;
  }
  closeOwnFile(*record);
  return 0;
}

int QVI_CAP_dataSent(void*, void* opaque, const sockaddr* sender, const sockaddr*, const void* data,
                     int32_t length) {
  auto* record = static_cast<CaptureRecord*>(opaque);
  const int early = precheck(record, sender);
  if (early >= 0) return early;
  if (length < 0) {
    QVlog_Function("QVI_CAP_dataSent", QV_LOG_ERROR, "Invalid data length parm: %ld",
                   static_cast<long>(length));
    stopRecord(*record);
    return 1;
  }
  Endpoint& from = endpointOf(*record, sender);
  Endpoint& to = otherThan(*record, from);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Data is split into packets of at most 32000 bytes. Example: 70000 bytes go out as 32000, 32000
  // and 6000. A length of 0 writes nothing and returns 0.
  for (int32_t done = 0; done < length;) {
    const int32_t piece = std::min(length - done, kMaxPacketData);
    if (writePacket(*record, kPush | kAck, from, to, bytes + done, piece) != 0) return 1;
    done += piece;
  }
  return 0;
}

// The members follow the order of CaptureCallbacks, with a null userData first.
CaptureCallbacks builtInTable{nullptr,           QVI_CAP_initialization, CaptureCloseFile,
                              CaptureOpenRecord, CaptureFreeRecord,      CaptureConnect,
                              CaptureDisconnect, QVI_CAP_dataSent};

// Installs a complete table (NULL: the built-in writer) and hands it the
// capture settings.
StatusCode installCaptureTable(CaptureCallbacks* table) {
  CaptureCallbacks* chosen = table != nullptr ? table : &builtInTable;
  // Every entry except userData must be set. An incomplete table is refused before anything is
  // installed.
  if (chosen->init == nullptr || chosen->closeFile == nullptr || chosen->openRecord == nullptr ||
      chosen->freeRecord == nullptr || chosen->connect == nullptr ||
      chosen->disconnect == nullptr || chosen->data == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  qv::core::setCaptureCallbacks(chosen);
  qv::core::notifyCaptureSettings();
  return QV_NORMAL_COMPLETION;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Register_Network_Capture_Callbacks(CaptureCallbacks* table) try {
  const qv::core::LibraryCall libraryCall;
  // Fails with QV_LIBRARY_NOT_INITIALIZED when the library is not started. Any exception that
  // escapes is turned into a status code by the catch clause.
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return installCaptureTable(table);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

int QVI_InstallBuiltInCapture() {
  return installCaptureTable(nullptr);
}

void QVI_CloseCaptureFiles() {
  CaptureCallbacks* table = qv::core::captureCallbacks();
  // Closes through whichever table is installed, so a table supplied by the application gets its
  // own closeFile call.
  if (table != nullptr && table->closeFile != nullptr) table->closeFile(table->userData);
}
