// The elements of an XML document as libxml2's push parser reports them,
// kept in flat arrays instead of a libxml2 tree: no allocation per element,
// property or text.  An element's content is all character data inside it,
// in document order (as xmlNodeGetContent gives it); property values are
// decoded as libxml2 decodes them for its tree.  libxml2's tree builder's
// limits hold: a run of text longer than its text-node limit, or elements
// nested deeper than its depth limit, stop the parser.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conversions {

// An array grown in chunks that never move: growing copies nothing.
template <typename T>
class ChunkedArray {
 public:
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  const T& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  void push_back(const T& value) {
    if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<T[]>(kChunk));
    (*this)[size_++] = value;
  }

 private:
  static constexpr std::size_t kChunk = 16384;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

class XmlElementTree {
 public:
  static constexpr int kNone = -1;

  // Routes the parser's element, text and reference events into this tree.
  void attach(xmlParserCtxt* parser);
  // The limit that stopped the parser, as a line for the log; empty when
  // none did.
  const std::string& limitReached() const { return limitReached_; }

  // The first top-level element, or kNone.
  int root() const { return elements_.size() == 0 ? kNone : 0; }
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

  static XmlElementTree* of(void* context);
  static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int propertyCount, int defaultedCount, const xmlChar** properties);
  static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                         const xmlChar* uri);
  static void characters(void* context, const xmlChar* text, int length);
  static void reference(void* context, const xmlChar* name);
  void addText(const char* text, std::size_t length);
  void addPropertyValue(const xmlChar* value, const xmlChar* end);
  void stop(const char* limit, long value);

  xmlParserCtxt* parser_ = nullptr;
  ChunkedArray<Element> elements_;
  ChunkedArray<Property> properties_;
  std::vector<int> open_;
  std::string text_;
  std::size_t textRun_ = 0;
  std::string limitReached_;
};

}  // namespace qv::conversions
