// Every content item of a tree read back through the content readers, in
// the line format of sr_values.py, so that the readers and pydicom can be
// compared item by item.
#pragma once

#include <cstdio>
#include <string>

#include "qv3msg.h"

namespace qv::test {

// Names indexed directly by the SrRelationshipType value that readNode gets from the child walk,
// so the order here must follow that enumeration's values.
inline const char* const kRelationshipNames[] = {
    "CONTAINS",       "HAS OBS CONTEXT", "HAS ACQ CONTEXT", "HAS CONCEPT MOD",
    "HAS PROPERTIES", "INFERRED FROM",   "SELECTED FROM"};
// Indexed by the SrGraphicType that the SCOORD and SCOORD3D readers return; the name is printed
// ahead of the point list.
inline const char* const kGraphicNames[] = {"POINT",   "MULTIPOINT", "POLYLINE", "CIRCLE",
                                            "ELLIPSE", "POLYGON",    "ELLIPSOID"};
// Indexed by the SrTemporalRangeType that the TCOORD readers return, and printed ahead of the
// reference values.
inline const char* const kRangeNames[] = {"POINT",        "MULTIPOINT", "SEGMENT",
                                          "MULTISEGMENT", "BEGIN",      "END"};
// Indexed by SrNodeType in readNode. The three consecutive TCOORD entries let several node types
// print the same value type name.
inline const char* const kValueTypeNames[] = {
    "TEXT",      "CODE",  "NUM",      "DATETIME",  "DATE",   "TIME",
    "UIDREF",    "PNAME", "SCOORD",   "TCOORD",    "TCOORD", "TCOORD",
    "COMPOSITE", "IMAGE", "WAVEFORM", "CONTAINER", "",       "SCOORD3D"};

using TripletReader = StatusCode (*)(int, char*, size_t, char*, size_t, char*, size_t);

// Fills three bounded buffers and joins them as "code,scheme,meaning". Any status other than
// normal completion gives the empty string, which readValue takes to mean the triplet is absent,
// as it does for the NUM qualifier.
inline std::string readTriplet(TripletReader reader, int item) {
  char code[128], scheme[128], meaning[256];
  if (reader(item, code, sizeof code, scheme, sizeof scheme, meaning, sizeof meaning) !=
      QV_NORMAL_COMPLETION) {
    return "";
  }
  return std::string(code) + "," + scheme + "," + meaning;
}

// %g drops trailing zeros, so 2.0f prints as "2" and 1.5f as "1.5"; the float is widened to double
// because printf takes floats as doubles.
inline std::string floatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// The status is ignored; the buffer starts as an empty string, so a call that writes nothing
// yields an empty location.
inline std::string nodeLocation(int node) {
  char text[4096] = "";
  QV_SR_Get_Location(node, sizeof text, text);
  return text;
}

// The value of one item by its node type, as sr_values.py writes it.
inline std::string readValue(int item, SrNodeType type) {
  // One buffer serves every string-valued case. It starts empty, so an unchecked read that writes
  // nothing returns "".
  char text[4096] = "";
  std::string out;
  switch (type) {
    case SR_NODE_TEXT:
      // The plain string types do not check the status and return whatever the buffer holds.
      QV_SRH_Get_TEXT_Data(item, text, sizeof text);
      return text;
    case SR_NODE_DATETIME:
      QV_SRH_Get_DATETIME_Data(item, text, sizeof text);
      return text;
    case SR_NODE_DATE:
      QV_SRH_Get_DATE_Data(item, text, sizeof text);
      return text;
    case SR_NODE_TIME:
      QV_SRH_Get_TIME_Data(item, text, sizeof text);
      return text;
    case SR_NODE_UIDREF:
      QV_SRH_Get_UIDREF_Data(item, text, sizeof text);
      return text;
    case SR_NODE_PNAME:
      QV_SRH_Get_PNAME_Data(item, text, sizeof text);
      return text;
    case SR_NODE_CODE:
      return readTriplet(QV_SRH_Get_CODE_Data, item);
    // A NUM prints its first value, then any further values joined by backslashes, then the units
    // triplet; with three values this gives "1\2\3 units=C,S,M".
    case SR_NODE_NUM: {
      char code[64] = "", scheme[64] = "", meaning[256] = "";
      int count = 0;
      const int status = QV_SRH_Get_NUM_Data(item, text, sizeof text, &count, code, sizeof code,
                                             scheme, sizeof scheme, meaning, sizeof meaning);
      if (status == QV_NORMAL_COMPLETION) {
        out = text;
        // Starts at 1 because the first value came from QV_SRH_Get_NUM_Data, and stops early as
        // soon as a Next read does not answer 1.
        for (int i = 1; i < count && QV_SRH_Get_NUM_Next_Data(item, text, sizeof text) == 1; ++i) {
          out += std::string("\\") + text;
        }
        out += std::string(" units=") + code + "," + scheme + "," + meaning;
      }
      // Read whether or not the value read succeeded, so an item that has only a qualifier yields
      // " qualifier=..." with a leading space.
      const std::string qualifier = readTriplet(QV_SRH_Get_NUM_Qualifier, item);
      if (!qualifier.empty()) out += " qualifier=" + qualifier;
      return out;
    }
    case SR_NODE_SCOORD:
    case SR_NODE_SCOORD3D: {
      SrGraphicType graphic = SR_GRAPHIC_POINT;
      int count = 0;
      std::string points;
      // Only the 3D reader sets the frame, but it is handed to QV_SRH_Free_Text in both branches.
      char* frame = nullptr;
      if (type == SR_NODE_SCOORD) {
        float x = 0, y = 0;
        // The first-point readers are compared with 1, not with QV_NORMAL_COMPLETION; any other
        // answer prints "?".
        if (QV_SRH_Get_SCOORD_First_Data(item, &x, &y, &count, &graphic) != 1) return "?";
        // Points form one flat comma list, so two 2D points give "x1,y1,x2,y2" and 3D points add a
        // z to each.
        points = floatText(x) + "," + floatText(y);
        for (int i = 1; i < count && QV_SRH_Get_SCOORD_Next_Data(item, &x, &y) == 1; ++i) {
          points += "," + floatText(x) + "," + floatText(y);
        }
      } else {
        SrPoint3D p{};
        if (QV_SRH_Get_SCOORD3D_First_Data(item, &frame, &p, &count, &graphic) != 1) return "?";
        points = floatText(p.x) + "," + floatText(p.y) + "," + floatText(p.z);
        for (int i = 1; i < count && QV_SRH_Get_SCOORD3D_Next_Data(item, &p) == 1; ++i) {
          points += "," + floatText(p.x) + "," + floatText(p.y) + "," + floatText(p.z);
        }
      }
      // The result reads, for example, "POLYLINE 0,0,1,1", and a 3D value adds " frame=" followed
      // by its frame text.
      out = std::string(kGraphicNames[graphic]) + " " + points;
      if (type == SR_NODE_SCOORD3D) out += std::string(" frame=") + (frame ? frame : "");
      // Freed only after the frame text has been appended to out.
      QV_SRH_Free_Text(&frame);
      return out;
    }
    case SR_NODE_TCOORD_D:
    case SR_NODE_TCOORD_O: {
      // Date-time and offset references share one text shape and differ only in which reader pair
      // is called.
      const bool dates = type == SR_NODE_TCOORD_D;
      SrTemporalRangeType range = SR_TEMPORAL_POINT;
      int count = 0;
      const int status =
          dates ? QV_SRH_Get_TCOORD_D_First_Data(item, text, sizeof text, &count, &range)
                : QV_SRH_Get_TCOORD_O_First_Data(item, text, sizeof text, &count, &range);
      if (status != QV_NORMAL_COMPLETION) return "?";
      // The values are backslash-joined after the range name, e.g. "SEGMENT a\b".
      out = std::string(kRangeNames[range]) + " " + text;
      for (int i = 1; i < count; ++i) {
        if ((dates ? QV_SRH_Get_TCOORD_D_Next_Data(item, text, sizeof text)
                   : QV_SRH_Get_TCOORD_O_Next_Data(item, text, sizeof text)) != 1) {
          break;
        }
        out += std::string("\\") + text;
      }
      return out;
    }
    case SR_NODE_TCOORD_R: {
      SrTemporalRangeType range = SR_TEMPORAL_POINT;
      int count = 0;
      uint32_t position = 0;
      if (QV_SRH_Get_TCOORD_R_First_Data(item, &position, &count, &range) != 1) return "?";
      // Sample positions are unsigned integers, printed in decimal.
      out = std::string(kRangeNames[range]) + " " + std::to_string(position);
      for (int i = 1; i < count && QV_SRH_Get_TCOORD_R_Next_Data(item, &position) == 1; ++i) {
        out += "\\" + std::to_string(position);
      }
      return out;
    }
    case SR_NODE_COMPOSITE:
    case SR_NODE_IMAGE:
    case SR_NODE_WAVEFORM: {
      // 65 bytes holds a 64-character DICOM UID plus its terminator.
      char sopClass[65] = "", sopInstance[65] = "";
      int count = 0;
      // Only the IMAGE and WAVEFORM readers fill count; for COMPOSITE it stays 0, so no suffix is
      // added.
      int status = type == SR_NODE_COMPOSITE
                       ? QV_SRH_Get_COMPOSITE_Data(item, sopClass, sizeof sopClass, sopInstance,
                                                   sizeof sopInstance)
                   : type == SR_NODE_IMAGE
                       ? QV_SRH_Get_IMAGE_Data(item, sopClass, sizeof sopClass, sopInstance,
                                               sizeof sopInstance, &count)
                       : QV_SRH_Get_WAVEFORM_Data(item, sopClass, sizeof sopClass, sopInstance,
                                                  sizeof sopInstance, &count);
      // A failed reference read gives an empty value, not "?".
      if (status != QV_NORMAL_COMPLETION) return "";
      out = std::string(sopClass) + "," + sopInstance;
      // Frames go into a fixed array of 64. If the frame read does not answer 1, only " frames="
      // is written.
      if (count > 0 && type == SR_NODE_IMAGE) {
        int frames[64];
        status = QV_SRH_Get_IMAGE_Frames(item, frames, 64);
        out += " frames=";
        for (int i = 0; i < count && status == 1; ++i) {
          out += (i ? "\\" : "") + std::to_string(frames[i]);
        }
      } else if (count > 0) {
        uint16_t channels[64];
        status = QV_SRH_Get_WAVEFORM_Channels(item, channels, 64);
        out += " channels=";
        for (int i = 0; i < count && status == 1; ++i) {
          out += (i ? "\\" : "") + std::to_string(channels[i]);
        }
      }
      return out;
    }
    case SR_NODE_CONTAINER: {
      SrContinuity continuity = SR_SEPARATE;
      // Prints the continuity name, then a space and the buffer text when the buffer is not empty.
      if (QV_SRH_Get_CONTAINER_Data(item, &continuity, text, sizeof text) != 1) return "?";
      out = continuity == SR_SEPARATE ? "SEPARATE" : "CONTINUOUS";
      if (text[0] != '\0') out += std::string(" ") + text;
      return out;
    }
    // A by-reference item prints the location of its target, such as "1.2.3", instead of a value.
    case SR_NODE_BY_REFERENCE: {
      int target = 0;
      if (QV_SRH_Get_Reference(item, &target) != QV_NORMAL_COMPLETION) return "?";
      return nodeLocation(target);
    }
  }
  // Fallback for any node type without a case above.
  return "?";
}

// Turning CR and LF into the two-character escapes keeps each item on a single output line, so the
// line count equals the item count.
inline std::string escaped(std::string line) {
  std::string out;
  for (char c : line) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Depth first with the typed child walk; the root is read as a container.
inline void readNode(int node, const std::string& relationship, SrNodeType type, std::string* out) {
  *out += escaped(nodeLocation(node) + "|" + relationship + "|" + kValueTypeNames[type] + "|" +
                  readTriplet(QV_SRH_Get_Concept_Name, node) + "|" + readValue(node, type)) +
          "\n";
  // The child's relationship and node type come from the typed walk, not from the child itself.
  int child = 0, isLast = 0;
  SrRelationshipType childRelationship = SR_CONTAINS;
  SrNodeType childType = SR_NODE_TEXT;
  // Runs until a walk call fails or isLast is set. isLast is checked after the recursion, so the
  // last child is still written.
  for (int status = QV_SRH_Get_First_Child(node, &child, &childRelationship, &childType, &isLast);
       status == QV_NORMAL_COMPLETION;
       status = QV_SRH_Get_Next_Child(node, &child, &childRelationship, &childType, &isLast)) {
    // Recursion keeps the output depth first: a child's whole subtree comes before its next
    // sibling.
    readNode(child, kRelationshipNames[childRelationship], childType, out);
    if (isLast) break;
  }
}

// Each line reads "location|relationship|type|concept|value"; the root has an empty relationship.
inline std::string readTree(int root) {
  std::string out;
  readNode(root, "", SR_NODE_CONTAINER, &out);
  return out;
}

}  // namespace qv::test
