// The parser's events gathered into the flat element tree.
#include "conversions/xml_element_tree.h"

#include <cstdint>

namespace qv::conversions {

// All four arrays are emptied together, so element indexes from an earlier piece no longer mean
// anything.
void XmlElementTree::clear() {
  elements_.clear();
  properties_.clear();
  open_.clear();
  text_.clear();
}

bool XmlElementTree::open(std::string_view name, const XmlProperties& properties) {
  // These bounds keep element indexes within int and property offsets within uint32_t.
  if (elements_.size() >= INT32_MAX || properties_.size() + properties.size() >= UINT32_MAX) {
    return false;
  }
  const int index = static_cast<int>(elements_.size());
  Element element;
  element.name = name;
  element.propertyBegin = static_cast<uint32_t>(properties_.size());
  // Each property value is copied into text_ and recorded as a [begin, end) range. Names are
  // stored as views, not copies.
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::size_t begin = text_.size();
    text_.append(properties.value(i));
    properties_.push_back({properties.name(i), begin, text_.size()});
  }
  element.propertyEnd = static_cast<uint32_t>(properties_.size());
  element.textBegin = element.textEnd = text_.size();
  // A child is linked after its parent's lastChild, so adding a child takes constant time and
  // children keep document order.
  if (!open_.empty()) {
    Element& parent = elements_[open_.back()];
    if (parent.lastChild == kNone) {
      parent.firstChild = index;
    } else {
      elements_[parent.lastChild].next = index;
    }
    parent.lastChild = index;
  } else if (index != 0) {
    return true;  // one top-level element
  }
  elements_.push_back(element);
  open_.push_back(index);
  return true;
}

void XmlElementTree::close() {
  if (open_.empty()) return;
  elements_[open_.back()].textEnd = text_.size();
  open_.pop_back();
}

void XmlElementTree::text(const char* text, std::size_t length) {
  if (!open_.empty()) text_.append(text, length);
}

std::string_view XmlElementTree::content(int element) const {
  const Element& e = elements_[element];
  // The range runs from the element's open() to its close() in text_.
  return std::string_view(text_).substr(e.textBegin, e.textEnd - e.textBegin);
}

std::string_view XmlElementTree::property(int element, std::string_view wanted,
                                          bool* present) const {
  const Element& e = elements_[element];
  // Only this element's own property range is searched. If a name appears twice, the first one
  // wins.
  for (uint32_t i = e.propertyBegin; i < e.propertyEnd; ++i) {
    const Property& p = properties_[i];
    if (p.name != wanted) continue;
    if (present != nullptr) *present = true;
    return std::string_view(text_).substr(p.begin, p.end - p.begin);
  }
  if (present != nullptr) *present = false;
  return {};
}

}  // namespace qv::conversions
