// What the two text-dictionary tools, qv3dict and qv3dcomb, have in common:
// the owner line of their banners.  The tools share no code with the library.
#pragma once

namespace qv::dictionary_tools {

inline constexpr const char* kOwnerNotice =
    "Copyright (c) the Tarn DICOM Toolkit developers.  All rights reserved.";

}  // namespace qv::dictionary_tools
