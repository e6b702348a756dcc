// Private attributes: creator elements, private blocks and the tags of
// private data elements.
//
// A creator element (gggg,00xx), xx from 0x10 to 0xFF, holds a creator code
// and reserves the block (gggg,xx00)..(gggg,xxFF); the data element with
// element byte ee of that creator is (gggg,xxee).  Creator codes are compared
// byte for byte, with case, after trailing blanks are removed from both;
// at most 512 characters take part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objects/records.h"

namespace qv::dictionary {

constexpr uint32_t kFirstCreatorElement = 0x0010;
constexpr uint32_t kLastCreatorElement = 0x00FF;

// The creator code as compared: the first 512 characters at most, without
// trailing blanks.  `code` holds kCreatorMaxChars + 1 characters.
void trimCreatorCode(const char* creator, char* code);

// True for a creator element: a private group and element 0x0010..0x00FF.
bool isCreatorElement(uint32_t tag);

// Stores a creator code as the one value of a creator element, by the road
// of the string setters (conversion, check, store).  Returns the setter's
// status.
[[nodiscard]] int setCreatorValue(MsgObj* object, uint32_t creatorTag, const char* code);

}  // namespace qv::dictionary

// Finds the creator's block in group `group` of the object.  4020 with the
// creator element's tag; 4067 with the first free creator element's tag;
// 4084 when the group holds 240 other creators; 4031 for a group that is not
// private; or the status of decoding a saved stream.  Takes the object's
// lock.
[[nodiscard]] int QVI_FindPrivateBlock(MsgObj* object, const char* creator, uint16_t group,
                                       uint32_t* tag);

// Creates the creator element `creatorTag` (VR LO, VM 1-n) and stores the
// code without trailing blanks.  1; 4071 NULL creator; the creation's status
// (4080 when present); 4079 when the code cannot be stored (the element
// stays) or memory runs out (it does not).
[[nodiscard]] int QVI_AddPrivateBlockTag(MsgObj* object, const char* creator, uint32_t creatorTag);
// The same, telling the two failures apart: 4041 for a code that cannot be
// stored, 4079 only when memory runs out.
[[nodiscard]] int QVI_AddPrivateCreator(MsgObj* object, const char* creator, uint32_t creatorTag);

// The full tag of (creator, group, element byte) when the creator's block
// exists: 4020 whether or not the attribute exists; 4067 when the block is
// missing or the group is full; 4037; 4031; a decoding status.
[[nodiscard]] int QVI_ResolvePrivateTag(int id, const char* creator, uint16_t group,
                                        uint8_t elementByte, MsgObj** object, uint32_t* tag);
// As QVI_ResolvePrivateTag, but 4020 only when the attribute exists too,
// else 4067.
[[nodiscard]] int QVI_FindPrivateAttribute(int id, const char* creator, uint16_t group,
                                           uint8_t elementByte, MsgObj** object, uint32_t* tag);

// Adds (gggg,xxee) with the dictionary's description of the creator's
// element, reserving the block when needed.  1 with the tag; 4041 when the
// dictionary does not know the element; 4079 when the block cannot be
// reserved or the attribute not created (logged).
[[nodiscard]] int QVI_AddPrivateAttributeFromDictionary(int id, const char* creator, uint16_t group,
                                                        uint8_t elementByte, uint32_t* tag);

// 1 when the creator's block in the group holds an attribute with at least
// one value, else 0.  The stream encoder and decoder ask it.
int QVI_PrivateBlockInUse(MsgObj* object, const char* creator, uint16_t group);
