// A data set that holds every VR, nested sequences, an empty item, an empty
// sequence, private blocks, NULL and empty values and a command group with
// its group length,
// described once: the tests build the object from it and hand the same
// description to pydicom as JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "streams/stream_test_support.h"

namespace qv::test {

// One element of the description. buildFixture and fixtureJson both read its fields in the same
// order: a set groupLength comes first, then vr == SQ, which uses items and nullValue, then a
// non-empty texts, and only otherwise bytes.
struct FixtureElement {
  uint32_t tag = 0;
  int vr = 0;
  std::vector<std::optional<std::string>> texts;   // text VRs; nullopt: a NULL value
  Bytes bytes;                                     // other VRs: host-order bytes
  std::vector<std::vector<FixtureElement>> items;  // SQ
  bool nullValue = false;                          // one NULL value (SQ, binary)
  bool groupLength = false;                        // (gggg,0000): value computed
};
using FixtureItem = std::vector<FixtureElement>;

// An empty values list leaves texts empty, so the element falls through to the bytes branch of
// buildFixture and fixtureJson and becomes an empty binary value.
inline FixtureElement textElement(uint32_t tag, int vr,
                                  std::vector<std::optional<std::string>> values) {
  FixtureElement e;
  e.tag = tag;
  e.vr = vr;
  e.texts = std::move(values);
  return e;
}
// Copies each value's bytes in the host's order; on a little-endian host {7} as uint16_t gives 07
// 00.
template <class T>
FixtureElement numberElement(uint32_t tag, int vr, std::initializer_list<T> values) {
  FixtureElement e;
  e.tag = tag;
  e.vr = vr;
  for (T v : values) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    e.bytes.insert(e.bytes.end(), p, p + sizeof(T));
  }
  return e;
}
inline FixtureElement byteElement(uint32_t tag, int vr, Bytes bytes) {
  FixtureElement e;
  e.tag = tag;
  e.vr = vr;
  e.bytes = std::move(bytes);
  return e;
}
// An empty item list sets nullValue, which builds an empty sequence with no items. A list holding
// one empty FixtureItem leaves nullValue false and builds a single item with nothing in it.
inline FixtureElement sequenceElement(uint32_t tag, std::vector<FixtureItem> items) {
  FixtureElement e;
  e.tag = tag;
  e.vr = SQ;
  e.items = std::move(items);
  e.nullValue = e.items.empty();
  return e;
}

inline FixtureItem richFixture() {
  // pydicom writes the group lengths of groups 0000 to 0006 only.
  FixtureElement groupLength;
  // Only a tag and UL are given; buildFixture makes a bare node for it, with no value.
  groupLength.tag = 0x00000000;
  groupLength.vr = UL;
  groupLength.groupLength = true;
  FixtureElement nullBinary;
  nullBinary.tag = 0x00181063;  // Frame Time, DS: a NULL numeric text
  nullBinary.vr = DS;
  // A single nullopt makes the one value NULL; buildFixture appends it as a zero-length chunk.
  nullBinary.texts = {std::nullopt};
  FixtureItem referencedInstance1 = {
      textElement(0x00081150, UI, {"1.2.840.10008.5.1.4.1.1.2"}),
      textElement(0x00081155, UI, {"1.2.3.4.5.6.7"}),
  };
  FixtureItem referencedInstance2 = {
      textElement(0x00081150, UI, {"1.2.840.10008.5.1.4.1.1.4"}),
      textElement(0x00081155, UI, {"1.2.3.4.5.6.8"}),
  };
  FixtureItem series = {
      sequenceElement(0x0008114A, {referencedInstance1, referencedInstance2}),
      textElement(0x0020000E, UI, {"1.2.3.4.5.6"}),
  };
  FixtureItem privateItem = {
      textElement(0x00100010, PN, {"Item^Person"}),
      numberElement<uint16_t>(0x00280010, US, {7}),
  };
  const Bytes fourBytes = {0x01, 0x02, 0x03, 0x04};
  // The main object. 0x00081115 holds an item with a nested two-item sequence followed by an empty
  // item, and 0x00081140 has no items, so it is the empty sequence.
  return {
      groupLength,
      textElement(0x00000002, UI, {"1.2.840.10008.5.1.4.1.1.2"}),
      numberElement<uint16_t>(0x00000100, US, {0x0001}),
      numberElement<uint16_t>(0x00000800, US, {0x0000}),
      textElement(0x00080005, CS, {"ISO_IR 100"}),
      textElement(0x00080008, CS, {"ORIGINAL", "PRIMARY", std::nullopt, "AXIAL"}),
      textElement(0x00080012, DA, {"20240131"}),
      textElement(0x00080013, TM, {"101010.123"}),
      textElement(0x00080016, UI, {"1.2.840.10008.5.1.4.1.1.2"}),
      textElement(0x00080018, UI, {"1.2.3.4"}),
      textElement(0x0008002A, DT, {"20240131101010"}),
      textElement(0x00080050, SH, {std::nullopt}),
      textElement(0x00080054, AE, {"STORESCP"}),
      textElement(0x00080060, CS, {"CT"}),
      textElement(0x00080070, LO, {"ACME Medical"}),
      textElement(0x00080081, ST, {"1 Main Street, Town"}),
      textElement(0x00080090, PN, {std::nullopt}),
      textElement(0x00080119, UC, {"a long code value", "second"}),
      textElement(0x00080120, UR, {"http://example.com/x"}),
      sequenceElement(0x00081115, {series, FixtureItem{}}),
      sequenceElement(0x00081140, {}),
      textElement(0x00090010, LO, {"ACME 1.0"}),
      textElement(0x00090011, LO, {"OTHER"}),
      numberElement<int32_t>(0x00091001, SL, {-1, 2}),
      numberElement<uint32_t>(0x00091002, UL, {4000000000u}),
      numberElement<float>(0x00091003, FL, {1.5f, -0.25f}),
      byteElement(0x00091005, UN, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}),
      textElement(0x00091008, LO, {std::nullopt}),
      sequenceElement(0x00091009, {privateItem}),
      textElement(0x00091101, LO, {"other block"}),
      textElement(0x00100010, PN, {"Doe^John^^^"}),
      textElement(0x00100020, LO, {"12345"}),
      textElement(0x00100030, DA, {std::nullopt}),
      textElement(0x00101010, AS, {"042Y"}),
      textElement(0x00101020, DS, {"1.75"}),
      textElement(0x00101030, DS, {"70.5", "-2"}),
      textElement(0x001021B0, LT, {"line one\r\nline two"}),
      textElement(0x00180015, CS, {"HEAD"}),
      textElement(0x00181020, LO, {"v1", "v2"}),
      nullBinary,
      numberElement<double>(0x00189087, FD, {1000.5, -3.25}),
      numberElement<int16_t>(0x00189219, SS, {-5}),
      textElement(0x00200013, IS, {"12"}),
      numberElement<uint32_t>(0x00280009, AT, {0x00181063, 0x00181065}),
      numberElement<uint16_t>(0x00280010, US, {2}),
      numberElement<uint16_t>(0x00280011, US, {2}),
      numberElement<uint16_t>(0x00280100, US, {16}),
      textElement(0x0040A160, UT, {"free text value "}),
      byteElement(0x00661001, OF, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40}),  // 1.0f 2.0f
      numberElement<uint32_t>(0x00720078, UL, {1, 70000}),
      numberElement<float>(0x00720076, FL, {2.5f}),
      numberElement<int32_t>(0x0072007C, SL, {-70000}),
      byteElement(0x00720073, OD, {0, 0, 0, 0, 0, 0, 0x04, 0x40}),  // 2.5
      byteElement(0x00720075, OL, fourBytes),
      byteElement(0x7FE00008, OF, {0, 0, 0x80, 0xBF}),  // Float Pixel Data -1.0f
      byteElement(0x7FE00010, OW, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
      byteElement(0x00420011, OB, {0xAA, 0xBB, 0xCC}),  // odd: NUL pad
  };
}

// Builds the description into an object (through the value store).
inline void buildFixture(int id, const FixtureItem& elements) {
  ObjectBuilder b(id);
  for (const FixtureElement& e : elements) {
    // The group length gets a UL node and nothing else.
    if (e.groupLength) {
      b.node(e.tag, UL);
    } else if (e.vr == SQ) {
      // The continue skips the item loop below, so an empty sequence is written as one empty
      // element.
      if (e.nullValue) {
        b.emptySequence(e.tag);
        continue;
      }
      // Each item gets its own identifier from the builder and is filled by recursion, so
      // sequences nest to any depth the description has.
      for (const FixtureItem& item : e.items) {
        const int itemId = b.item(e.tag);
        buildFixture(itemId, item);
      }
    } else if (!e.texts.empty()) {
      TagObj* node = b.node(e.tag, e.vr);
      for (const auto& v : e.texts) {
        // A NULL value is a zero-length chunk appended directly to the node. node->count is raised
        // by hand so that the chunk counts as one value.
        if (!v) {
          QVI_AppendChunk(node, QVI_NewValueChunk(0));
          node->count += 1;
        } else {
          EXPECT_EQ(QVI_AppendValue(b.object(), node, v->data(), v->size(), 0, 100, 0, nullptr),
                    QV_NORMAL_COMPLETION);
        }
      }
    } else {
      // Every other element, binary VRs included, gets its host-order bytes as one value.
      b.bytes(e.tag, e.vr, e.bytes);
    }
  }
}

inline std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", ch);
      out += buffer;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// Writes the description as a JSON array of objects. Each object has its tag as eight uppercase
// hex digits, its VR name, and then exactly one of group_length, items, texts or hex, chosen in
// the same order as buildFixture.
inline std::string fixtureJson(const FixtureItem& elements) {
  // e.vr indexes this list directly, so the list's order has to follow the values of the VR
  // constants.
  static const char* const kVRs[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                     "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT",
                                     "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD",
                                     "UN", "OB", "OW", "OL", "OD", "OF", "SQ"};
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const FixtureElement& e = elements[i];
    char head[64];
    std::snprintf(head, sizeof(head), "{\"tag\": \"%08X\", \"vr\": \"%s\"", e.tag, kVRs[e.vr]);
    out += i > 0 ? ", " : "";
    out += head;
    if (e.groupLength) {
      // No value is written; the reader is left to compute the group length.
      out += ", \"group_length\": true";
    } else if (e.vr == SQ) {
      out += ", \"items\": [";
      for (std::size_t k = 0; k < e.items.size(); ++k) {
        // Each item recurses into its own array. An empty item gives [], and a sequence without
        // items gives "items": [].
        out += (k > 0 ? ", " : "") + fixtureJson(e.items[k]);
      }
      out += "]";
    } else if (!e.texts.empty()) {
      out += ", \"texts\": [";
      for (std::size_t k = 0; k < e.texts.size(); ++k) {
        out += k > 0 ? ", " : "";
        // A NULL value is written as JSON null, and a real value as an escaped string.
        out += e.texts[k] ? jsonText(*e.texts[k]) : "null";
      }
      out += "]";
    } else {
      // Binary values are written as two lowercase hex digits per byte in host order. For example,
      // on a little-endian host the OF at 0x00661001 gives 0000803f00000040.
      out += ", \"hex\": \"";
      for (uint8_t byte : e.bytes) {
        // Two digits plus the NUL written by snprintf.
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", byte);
        out += hex;
      }
      out += "\"";
    }
    out += "}";
  }
  return out + "]";
}

}  // namespace qv::test
