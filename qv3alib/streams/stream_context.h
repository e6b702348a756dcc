// The state of one encoding run (StreamWriteContext) and of one decoding run
// (StreamReadContext), and the small records that travel with them.  A
// context lives on its caller's stack for one run; the caller sets it up,
// provides the output or work buffer and releases the deflater or inflater
// at the end (qv::streams::WriteRun and ReadRun do that).
#pragma once

#include <cstdint>

#include "qv3msg.h"

struct AppObj;
struct MsgObj;

namespace qv::streams {
struct DeflateState;
struct InflateState;
}  // namespace qv::streams

// Destinations of an encoding run; each selects its export settings.
enum StreamDestination : int {
  kDestinationMedia = 0,    // files and DICOMDIRs
  kDestinationStream = 1,   // QV_Message_To_Stream, the lengths, XML and JSON
  kDestinationNetwork = 2,  // the network send paths
};

// A DICOMDIR record's item identifier and its byte offset in the file.
struct RecordOffsetEntry {
  uint32_t itemId;
  uint32_t offset;
};

// The preamble block of a file or DICOMDIR object (MsgObj::fileInfo).
struct FilePreambleBlock {
  unsigned char preamble[128];
  char prefix[4];
  char* fileName;  // owned (QVI_Malloc), may be NULL
};

constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

struct StreamWriteContext {
  uint32_t msgID = 0;
  int firstCall = 1;
  int destination = kDestinationStream;
  char* fileName = nullptr;
  // Exactly one of the three is set.
  MessageWriteFunction messageWrite = nullptr;
  FileWriteFunction fileWrite = nullptr;
  PDVWriteFunction pdvWrite = nullptr;
  void* userInfo = nullptr;
  // Output buffer: `capacity` bytes plus one spare; `fill` of them in use.
  unsigned char* outBuffer = nullptr;
  uint32_t capacity = 0;
  uint32_t fill = 0;
  // DICOMDIR record offsets of the directory being written, or NULL.
  RecordOffsetEntry* offsetTable = nullptr;
  int offsetCount = 0;
  // Its value-callback registrations are attached to OB..OF attributes.
  AppObj* application = nullptr;
  // The syntax in force.
  int syntax = EXPLICIT_LITTLE_ENDIAN;
  int byteOrder = 100;
  int explicitVR = 1;
  int encapsulated = 0;
  // Files: the syntax that takes over at the first group above 0002.
  int targetSyntax = EXPLICIT_LITTLE_ENDIAN;
  int targetByteOrder = 100;
  int targetExplicitVR = 1;
  int targetEncapsulated = 0;
  int switchPending = 0;
  // Deflate: the run's syntax is deflated; bytes still go out plain until
  // the first top-level element of group 0004 or above.
  int deflated = 0;
  int deflateNeedsInit = 1;
  int deflateNotStarted = 0;
  qv::streams::DeflateState* deflateStream = nullptr;
  uint64_t deflatedTotal = 0;
  // 1 while the attributes of a sequence item are written.
  int nested = 0;
  int undefinedLengthSQ = 0;
  // Zero-ended list of top-level tags (or groups as gggg0000) to write; NULL: all.
  const uint32_t* includeTags = nullptr;
  int noGroupLengths = 0;
  // Items inside items being written (bounded: see the encoder).
  int depth = 0;
  // Bytes handed to the output layer so far (before compression); the
  // encoder checks every defined length against it.
  uint64_t bytesWritten = 0;
};

// The network reader's resume record (MsgObj::readState).  It begins with
// a marker word so that the stream code can tell it from anything else.
constexpr uint32_t kPartialReadMarker = 0xF123FF87;

// The network reader's provider record begins with the same marker word and
// holds the network status of its last read (2020 after a time-out).
constexpr int kNetworkReadTimeout = 2020;
