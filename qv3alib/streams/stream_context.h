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
  // The VR written for UN attributes (UNKNOWN_VR_CODE, read at the start).
  const char* unknownVRText = "UN";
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
  // The VR whose element size orders the bytes of the value being written
  // (the plan's VR; OD for SV, UV and OV held as UN).
  int valueVR = UN;
};

// The network reader's resume record (MsgObj::readState), made, renewed and
// freed by the network reader while a message is read in parts.  It begins
// with a marker word so that the stream code can tell it from anything else;
// the decoder writes the last tag read and the head bytes of the element it
// was reading.
constexpr uint32_t kPartialReadMarker = 0xF123FF87;
struct PartialRead {
  uint32_t marker;  // kPartialReadMarker
  uint32_t stopTag;
  unsigned char* savedBytes;  // owned (QVI_Malloc)
  uint32_t savedLength;
  int lastSeen;
  unsigned char pendingHead[12];
  int pendingCount;
  uint8_t presentationContextID;  // of the command set, when the data set is still unread
};

// The network reader's provider record (the user information of its read
// function) begins with the same marker word and the network status of its
// last read; 2020 means its read timed out, -1987 that another thread's
// abort ended it.
struct NetworkReadRecordHead {
  uint32_t marker;  // kPartialReadMarker
  int networkStatus;
};
constexpr int kNetworkReadTimeout = 2020;
constexpr int kNetworkReadAbortRequested = -1987;

// The deepest nesting of sequence items the decoder follows by default.
constexpr int kDefaultDecoderNestingLimit = 128;

struct StreamReadContext {
  uint32_t msgID = 0;
  // Its value-callback registrations are attached to OB..OF, UN and SQ
  // attributes as they are read.
  AppObj* application = nullptr;
  int nested = 0;
  int sequenceEnded = 0;
  void* userInfo = nullptr;
  int firstCall = 1;
  int logErrors = 0;
  char* fileName = nullptr;
  MessageReadFunction messageRead = nullptr;
  FileReadFunction fileRead = nullptr;
  int lastBlock = 0;
  uint32_t* errorTag = nullptr;
  // Offsets count the bytes handed to the decoder (after inflation): the
  // absolute offset of the next byte, and where the current nesting level
  // (top level or item) began.  consumed = streamOffset - offsetBase.
  uint64_t streamOffset = 0;
  uint64_t offsetBase = 0;
  // Length of the item being read: 0 none (top level), 0xFFFFFFFF undefined.
  uint32_t itemLength = 0;
  // Nothing may be read at or beyond this absolute offset: the end of the
  // innermost item or sequence of defined length (none: UINT64_MAX).
  uint64_t limit = ~uint64_t{0};
  // Join buffer for reads that straddle provider blocks.
  unsigned char* workBuffer = nullptr;
  uint32_t workCapacity = 0;
  // DICOMDIR record offsets collected while reading; NULL otherwise.
  RecordOffsetEntry* offsetTable = nullptr;
  uint32_t offsetCapacity = 0;
  uint32_t offsetCount = 0;
  // The current block (the provider's, or the inflater's output) and the
  // read position in it; bytes given back to the input come first (at most
  // a file's preamble and prefix, read again when they turn out to be data,
  // and one element header).
  const unsigned char* block = nullptr;
  uint32_t blockLength = 0;
  uint32_t position = 0;
  unsigned char givenBack[144] = {};
  uint32_t givenBackLength = 0;
  uint32_t givenBackPosition = 0;
  // The encoding of the bytes being read (100 or 101), recorded with saved
  // record streams.
  int elementSyntax = EXPLICIT_LITTLE_ENDIAN;
  int byteOrder = 100;
  int explicitVR = 1;
  int encapsulated = 0;
  int targetByteOrder = 100;
  int targetExplicitVR = 1;
  int targetEncapsulated = 0;
  int switchArmed = 0;
  uint64_t metaEnd = 0;
  uint64_t elementOffset = 0;
  uint64_t valueOffset = 0;
  int bypassCallbackValues = 0;
  // Inflate: the stream's syntax is deflated; bytes still come plain in the
  // raw phase (before the first element of group 0004 or above).
  int deflated = 0;
  int inflateNeedsInit = 1;
  int rawPhase = 0;
  qv::streams::InflateState* inflateStream = nullptr;
  int syntax = EXPLICIT_LITTLE_ENDIAN;
  // DICOMDIR records kept as raw streams.
  int streamRecords = 0;
  int keepRaw = 0;
  int keepDelimiters = 0;
  int keepRawPending = 0;
  uint32_t keepRawAfterTag = 0;
  unsigned char* rawBuffer = nullptr;
  uint64_t rawLength = 0;
  uint64_t rawCapacity = 0;
  // Files read by the file readers: preamble, prefix and the switch after
  // group 0002 (a file object decoded as a plain stream has neither).
  int fileLayout = 0;
  // Files: the data set's syntax is known (the switch after group 0002 was
  // made, or the data set began in the meta group's syntax).  Until then a
  // provider block of odd length is taken: a deflated file may be odd.
  int syntaxSettled = 0;
  // Odd provider blocks are accepted (values decoded from memory).
  int oddBlocksAllowed = 0;
  // The decode opens no carve run of its own: a read of one small item
  // (a directory record), whose run would take a carrier for a few values;
  // a run its caller opened still carves them.
  int noCarveRun = 0;
  uint32_t startTag = 0;
  uint32_t stopTag = 0xFFFFFFFF;
  int stopBeforeStopValue = 0;
  // Items inside items being read, and the most the run follows.
  int depth = 0;
  int maxDepth = kDefaultDecoderNestingLimit;
  // LARGE_DATA_STORE and LARGE_DATA_SIZE for the items the run makes, read
  // at its first item (0: not read yet in this call of the decoder).
  char itemLargeDataStore = 0;
  int64_t itemLargeDataSize = 0;
  // The next sequence read without an attribute (skipped) was inferred from
  // a UN value of undefined length: its items are examined for implicit VR.
  int skippedSequenceInferred = 0;
  // The last tag read at the current level.
  uint32_t lastTag = 0;
  int anyTagRead = 0;
};
