// Shared inside the encoder: the rules of a run, the plan of one element
// (what is written and how long it is: the one place where the encoder and
// the length computations take their decisions), the output helpers and the
// value writers.
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "streams/stream_context.h"

namespace qv::streams {

// The parameters that decide the bytes of a run.
struct EncodingRules {
  AppObj* application = nullptr;
  int syntax = EXPLICIT_LITTLE_ENDIAN;
  int explicitVR = 1;
  int byteOrder = 100;
  int encapsulated = 0;
  int destination = kDestinationStream;
  int undefinedLengthSQ = 0;
  int noGroupLengths = 0;            // encoder only
  const char* unknownVRText = "UN";  // the VR written for UN (explicit VR)
};

EncodingRules rulesOf(const StreamWriteContext& context);
// QV_INVALID_TRANSFER_SYNTAX for an unknown syntax.
int makeRules(int syntax, int destination, int undefinedLengthSQ, AppObj* application,
              EncodingRules* rules);

enum class PlanPurpose {
  kWrite,    // the encoder: logs its refusals, stores group length values
  kMeasure,  // the length computations
};

// How one attribute is encoded.
struct ElementPlan {
  bool skip = false;
  int vr = 0;               // the VR written (OB for encapsulated pixel data)
  int byteOrderVR = 0;      // the VR whose element size orders the value's bytes
  const char* vrText = "";  // its two letters (explicit VR)
  bool longForm = false;    // 12-byte explicit header
  uint32_t headerBytes = 8;
  uint32_t lengthField = 0;   // the length written; kUndefinedLength for undefined
  uint64_t valueBytes = 0;    // bytes of the value field; kUnknownBytes when undefined
  uint64_t contentBytes = 0;  // bytes before the pad byte
  bool padDue = false;
  char padByte = 0;
};
constexpr uint64_t kUnknownBytes = ~uint64_t{0};

// Decides whether and how an attribute is written.  `nested`: the attribute
// belongs to a sequence item; `objectEncapsulated`: the item's own syntax is
// encapsulated.  May change the attribute as the encoder must (pixel data VR,
// callback length, group length value).  `depth` bounds item recursion.
int planElement(const EncodingRules& rules, MsgObj* object, TagObj* node, bool nested,
                bool objectEncapsulated, PlanPurpose purpose, int depth, ElementPlan* plan);

// The encoded bytes of the attributes in [start, stop] (no preamble); 1 with
// kUndefinedLength when something has undefined length.
int measureRange(const EncodingRules& rules, MsgObj* object, uint32_t start, uint32_t stop,
                 bool nested, int depth, uint32_t* length);
// The value field of a sequence: its items with headers (and delimiters
// with rules.undefinedLengthSQ); kUndefinedLength when an item's length is
// undefined.  A failure status when an item's length cannot be computed.
int measureSequence(const EncodingRules& rules, TagObj* node, int depth, uint32_t* length);

// Whether the destination's export rules let an attribute through (UN and
// private attributes may be left out).
bool passesExportRules(int destination, const TagObj* node);
// Whether an attribute is private (odd group; 0001, 0003, 0005, 0007 and
// FFFF only with ALLOW_INVALID_PRIVATE_ATTRIBUTES).
bool isPrivateTag(uint32_t tag);
// Whether the object's syntax (MsgObj::transferSyntax) is encapsulated.
bool objectSyntaxEncapsulated(const MsgObj* object);

// ---- output helpers -------------------------------------------------------

// Makes `bytes` contiguous free bytes in the buffer (flushing first).
int ensureFree(StreamWriteContext* context, uint32_t bytes);
// Copies bytes into the buffer, flushing whenever it is full.
int putBytes(StreamWriteContext* context, const void* data, uint64_t length);
// Writes an item header or delimiter in the syntax in force.
int putItemHeader(StreamWriteContext* context, uint32_t tag, uint32_t length);
// Delivers every buffered byte as it is, odd count included, ahead of the
// start of compression.
int flushPlainPart(StreamWriteContext* context);

// ---- value writers (value_writer.cpp) -------------------------------------

int writeTextValue(StreamWriteContext* context, MsgObj* object, TagObj* node,
                   const ElementPlan& plan);
int writeBinaryValue(StreamWriteContext* context, MsgObj* object, TagObj* node);

}  // namespace qv::streams

int QVI_WriteCallbackValue(StreamWriteContext* context, MsgObj* object, TagObj* node);
int QVI_WriteStoredValuePieces(StreamWriteContext* context, MsgObj* object, TagObj* node);

// The carry of a byte-swapped value across pieces: bytes of an element
// that the previous piece began.
struct PartialElement {
  unsigned char bytes[8];
  uint32_t count = 0;
};
int QVI_WriteValuePiece(StreamWriteContext* context, MsgObj* object, TagObj* node, const void* data,
                        uint32_t length, uint64_t* remaining, PartialElement* partial);
