// libxml2's push parser events as a reader wants them: an element's start
// with its name and decoded properties, its end, and its character data
// (CDATA, references and the text of an entity of the document's subset
// included, in order).  libxml2's tree builder's limits hold: a run of text
// longer than its text-node limit, or elements nested deeper than its depth
// limit, stop the parser, and limitReached() says which.
#pragma once

#include <libxml/parser.h>

#include "conversions/outside_libraries.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conversions {

// The properties of a start tag, values decoded as libxml2 decodes them for
// its tree.  Valid until the next start tag.
class XmlProperties {
 public:
  std::size_t size() const { return items_.size(); }
  std::string_view name(std::size_t i) const { return items_[i].name; }
  std::string_view value(std::size_t i) const {
    return std::string_view(text_).substr(items_[i].begin, items_[i].end - items_[i].begin);
  }
  // A property's value; empty, and *present false, when there is none.
  std::string_view find(std::string_view wanted, bool* present = nullptr) const;

 private:
  friend class XmlEvents;
  struct Item {
    std::string_view name;  // in the parser's dictionary
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Item> items_;
  std::string text_;
};

class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // Routes the parser's element, text and reference events here.
  void attach(const Libxml2Functions& lx, xmlParserCtxt* parser);
  // The limit that stopped the parser, as a line for the log; empty when
  // none did.
  const std::string& limitReached() const { return limitReached_; }

 protected:
  virtual void onStart(std::string_view name, const XmlProperties& properties) = 0;
  virtual void onEnd() = 0;
  virtual void onText(const char* text, std::size_t length) = 0;
  // Stops the parser with a line for the log ("%ld" takes `value`).
  void stop(const char* limit, long value);

 private:
  static XmlEvents* of(void* context);
  static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int propertyCount, int defaultedCount, const xmlChar** properties);
  static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                         const xmlChar* uri);
  static void characters(void* context, const xmlChar* text, int length);
  static void reference(void* context, const xmlChar* name);
  void addText(const char* text, std::size_t length);
  void addPropertyValue(const xmlChar* value, const xmlChar* end);

  const Libxml2Functions* lx_ = nullptr;
  xmlParserCtxt* parser_ = nullptr;
  XmlProperties properties_;
  std::size_t depth_ = 0;
  bool rootSeen_ = false;
  std::size_t textRun_ = 0;
  std::string limitReached_;
};

}  // namespace qv::conversions
