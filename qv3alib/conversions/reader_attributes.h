// What the three readers and the three writers share about attributes:
// setting values through the standard or the private setters, creating the
// attribute a document describes, whether an attribute counts as private,
// and gathering a binary value into one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversions/text_helpers.h"
#include "objects/records.h"

namespace qv::conversions {

// Where a reader's values go: the standard setters, or the private ones when
// the creator code is not empty.
struct AttributeTarget {
  int objectId;
  uint32_t tag;
  const std::string& creator;
};

int setTypedValue(const AttributeTarget& target, int dataType, const void* value, bool first);
int setNullValue(const AttributeTarget& target, bool first);
int setBufferValue(const AttributeTarget& target, const void* data, uint32_t length);
// A binary value (InlineBinary, hexadecimal pairs) read from a document as
// `documentVR`, made whole by completeEncapsulatedValue.  A UN value of an
// attribute we know under a VR that is not binary is decoded into that VR
// as an implicit VR little endian stream would give it; bytes that do not
// decode stay, as UN (logged).
int setDocumentBinaryValue(MsgObj* object, const AttributeTarget& target, int documentVR,
                           std::vector<unsigned char>& bytes);

// An SV, UV or OV value (`letter` 'S', 'U' or 'O') from its little-endian
// bytes: held as UN in the object's byte order, the node marked with its
// letter so that it goes out under its own VR.  No bytes set a NULL value.
int setWideValue(MsgObj* object, const AttributeTarget& target, char letter,
                 std::vector<unsigned char>& bytes);

// Odd groups are private, except 0001, 0003, 0005, 0007 and FFFF while
// ALLOW_INVALID_PRIVATE_ATTRIBUTES is off.
bool isPrivateTag(uint32_t tag);
bool isCreatorElement(uint32_t tag);       // private, element 0010-00FF
bool isPrivateBlockElement(uint32_t tag);  // private, element 1000-FFFF

// Creates the attribute of the record in the object, or finds it:
// - a standard tag from the dictionary (the record's VR when the dictionary
//   does not know it), switched to the record's VR when the two are US and
//   SS or OB and OW;
// - a private block element (1000-FFFF) in the block of record.creator,
//   reserved when missing; with an empty record.creator the code is read
//   from the object's creator element first (and kept in the record);
// - private elements 0000-000F and 0100-0FFF with the record's VR, outside
//   any block.
// Creator elements are handled by addPrivateCreator.
int createReaderAttribute(MsgObj* object, ReaderAttributeRecord& record);

// Stores a creator code (already decoded) at the record's creator element,
// unless the object has a block of that creator in the group already.
int addPrivateCreator(MsgObj* object, const ReaderAttributeRecord& record, const std::string& code);

// The whole value of a UN, OB, OW, OL, OD or OF attribute, in the object's
// byte order made little endian for OW..OF; a value held by a callback is
// asked of it (4006 when it gives fewer bytes than it announced).
int gatherBinaryValue(MsgObj* object, TagObj* node, std::vector<unsigned char>& out);

// The Base64 text (no line breaks) of the value gatherBinaryValue gives,
// encoded piece by piece from where the value is held and handed to `sink`
// in slices as it is made; the same statuses, or the sink's failure.  A
// failure may come after some slices were handed over.  Encapsulated pixel
// data (OB, items) is written without its sequence delimiter, as other
// programs write it.
using Base64Sink = std::function<int(const char* text, std::size_t length)>;
int encodeBinaryValue(MsgObj* object, TagObj* node, const Base64Sink& sink);
// The same text whole in `out` (empty on failure).
int encodeBinaryValue(MsgObj* object, TagObj* node, std::string& out);

// The bytes of a binary value read from a document, made whole: the OB
// pixel data of a document that gives its items without the sequence
// delimiter (as other programs write it) gets the delimiter back.
void completeEncapsulatedValue(uint32_t tag, int vr, std::vector<unsigned char>& bytes);

// Whether encodeBinaryValue of the value cannot fail and gives text: every
// byte of it held in the object's memory (not a temporary file or a
// callback), in the order it is written (no byte swap), none missing.  A
// writer may then put the value's place in its document and encode it
// later, as long as the object does not change in between.
bool binaryValueHeldWhole(MsgObj* object, TagObj* node);

// Swaps OW, OL, OD and OF between big and little endian in a big-endian
// object (syntaxes 102 and 103); nothing otherwise.
void swapForByteOrder(MsgObj* object, int vr, uint32_t tag, std::vector<unsigned char>& bytes);

}  // namespace qv::conversions
