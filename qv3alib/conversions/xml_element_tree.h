// The elements of a piece of an XML document kept in flat arrays (no
// allocation per element, property or text), built from the parser's
// events (XmlEvents).  An element's content is all character data inside
// it, in document order (as xmlNodeGetContent gives it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversions/xml_sax_events.h"

namespace qv::conversions {

class XmlElementTree {
 public:
  static constexpr int kNone = -1;

  void clear();
  // The events of the piece, in document order; open() is false when the
  // piece would hold more elements or properties than the tree can index.
  bool open(std::string_view name, const XmlProperties& properties);
  void close();
  void text(const char* text, std::size_t length);
  // No element is open.
  bool closed() const { return open_.empty(); }

  // The first top-level element, or kNone.
  int root() const { return elements_.empty() ? kNone : 0; }
  std::string_view name(int element) const { return elements_[element].name; }
  bool named(int element, std::string_view wanted) const {
    return element != kNone && elements_[element].name == wanted;
  }
  int firstChild(int element) const { return elements_[element].firstChild; }
  int next(int element) const { return elements_[element].next; }
  std::string_view content(int element) const;
  // A property's value; empty, and *present false, when there is none.
  std::string_view property(int element, std::string_view wanted, bool* present = nullptr) const;

 private:
  struct Element {
    std::string_view name;  // in the parser's dictionary
    int firstChild = kNone;
    int lastChild = kNone;
    int next = kNone;
    uint32_t propertyBegin = 0;
    uint32_t propertyEnd = 0;
    std::size_t textBegin = 0;
    std::size_t textEnd = 0;
  };
  struct Property {
    std::string_view name;
    std::size_t begin;
    std::size_t end;
  };

  std::vector<Element> elements_;
  std::vector<Property> properties_;
  std::vector<int> open_;
  std::string text_;
};

}  // namespace qv::conversions
