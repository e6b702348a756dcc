// Marks the decoder leaves on attributes (TagObj::decoderMark) for the
// encoder and for the decoding of items.
#pragma once

namespace qv::streams {

// A value read with undefined length (encapsulated pixel data and the like):
// the encoder writes it with undefined length again.
constexpr char kUndefinedLengthValueMark = 1;
// A sequence the decoder inferred from a UN value of undefined length: its
// items have their first element examined for implicit VR.
constexpr char kInferredSequenceMark = 127;

}  // namespace qv::streams
