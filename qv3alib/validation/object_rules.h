// Checks of an attribute beyond what the template says of the attribute
// alone: its VR against the dictionary, the SOP Class UID of a stored
// instance against the service validated for, and the length of native
// pixel data against the image attributes.  Each records what it finds and
// returns 1, or the status of a record that could not be made.
#pragma once

#include "objects/records.h"
#include "qv3msg.h"

struct CObList;

// A standard attribute with a value whose VR (as an explicit-VR stream gave
// it, or the application) is not the one VR the dictionary gives its tag:
// error 4047.  Tags the standard gives a choice of VRs, tags the dictionary
// does not know, and attributes without a value (nothing is represented)
// are not judged.  `templateVR` is the VR the object's template gives the
// tag, -1 when it names none: an attribute of that VR needs no dictionary
// lookup.
[[nodiscard]] inline int QVI_CheckVRAgainstDictionary(MsgObj* object, TagObj* node, int templateVR,
                                                      CObList* errors, int level, int depth);

// The dictionary's part of that check, for an attribute the cheap tests
// leave to judge.
[[nodiscard]] int QVI_CompareVRWithDictionary(MsgObj* object, TagObj* node, CObList* errors,
                                              int level, int depth);

// The cheap tests here, inline: the check meets every attribute of every
// object validated, and nearly all of them pass on these.  Odd groups are
// private, or no group of the dictionary: not judged.
inline int QVI_CheckVRAgainstDictionary(MsgObj* object, TagObj* node, int templateVR,
                                        CObList* errors, int level, int depth) {
  if (node->vr == templateVR || node->vr == UN || ((node->tag >> 16) & 1) != 0 ||
      node->length == 0 || (node->tag & 0xFFFF) == 0) {
    return QV_NORMAL_COMPLETION;
  }
  return QVI_CompareVRWithDictionary(object, node, errors, level, depth);
}

// (0008,0016) of a message or file (not an item) of a service other than a
// query or retrieval: its value must be the service's SOP class UID, else
// error 4068 with value number 1.  Services without a UID (meta services,
// configurations that give none) are not judged.
[[nodiscard]] int QVI_CheckSopClassOfService(MsgObj* object, TagObj* node, CObList* errors,
                                             int level, int depth);

// Native Pixel Data (7FE0,0010) of a message or file: its length must hold
// Rows x Columns x Samples per Pixel x Bits Allocated for every frame of
// Number of Frames, else error 4035.  Encapsulated data, and images whose
// attributes do not give the size, are not judged.
[[nodiscard]] int QVI_CheckPixelDataLength(MsgObj* object, TagObj* node, CObList* errors, int level,
                                           int depth);
