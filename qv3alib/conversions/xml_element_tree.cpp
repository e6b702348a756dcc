// The parser's events gathered into the flat element tree.
#include "conversions/xml_element_tree.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qv::conversions {

namespace {
std::string_view textOf(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}
}  // namespace

void XmlElementTree::attach(xmlParserCtxt* parser) {
  parser_ = parser;
  parser->_private = this;
  xmlSAXHandler* sax = parser->sax;
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = startElement;
  sax->endElementNs = endElement;
  sax->startElement = nullptr;
  sax->endElement = nullptr;
  sax->characters = characters;
  sax->cdataBlock = characters;
  sax->ignorableWhitespace = characters;
  sax->reference = reference;
  sax->comment = nullptr;
  sax->processingInstruction = nullptr;
}

// Events of a nested parse (libxml2 checks an entity's text with one) are
// not the document's.
XmlElementTree* XmlElementTree::of(void* context) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  if (parser == nullptr) return nullptr;
  auto* tree = static_cast<XmlElementTree*>(parser->_private);
  return tree != nullptr && tree->parser_ == parser ? tree : nullptr;
}

void XmlElementTree::startElement(void* context, const xmlChar* localName, const xmlChar*,
                                  const xmlChar*, int, const xmlChar**, int propertyCount, int,
                                  const xmlChar** properties) {
  XmlElementTree* tree = of(context);
  if (tree == nullptr || !tree->limitReached_.empty()) return;
  if (tree->open_.size() > xmlParserMaxDepth && (tree->parser_->options & XML_PARSE_HUGE) == 0) {
    tree->stop("elements nest at most %ld deep", static_cast<long>(xmlParserMaxDepth));
    return;
  }
  if (tree->elements_.size() >= INT32_MAX || tree->properties_.size() >= UINT32_MAX - 1024) {
    tree->stop("a document holds at most %ld elements", INT32_MAX);
    return;
  }
  const int index = static_cast<int>(tree->elements_.size());
  Element element;
  element.name = textOf(localName);
  element.propertyBegin = static_cast<uint32_t>(tree->properties_.size());
  for (int i = 0; i < propertyCount; ++i) {
    const xmlChar** property = properties + 5 * i;  // name, prefix, URI, value, end
    const std::size_t begin = tree->text_.size();
    tree->addPropertyValue(property[3], property[4]);
    tree->properties_.push_back({textOf(property[0]), begin, tree->text_.size()});
  }
  element.propertyEnd = static_cast<uint32_t>(tree->properties_.size());
  element.textBegin = element.textEnd = tree->text_.size();
  if (!tree->open_.empty()) {
    Element& parent = tree->elements_[tree->open_.back()];
    if (parent.lastChild == kNone) {
      parent.firstChild = index;
    } else {
      tree->elements_[parent.lastChild].next = index;
    }
    parent.lastChild = index;
  } else if (index != 0) {
    return;  // no second root (the parser refuses it)
  }
  tree->elements_.push_back(element);
  tree->open_.push_back(index);
  tree->textRun_ = 0;
}

void XmlElementTree::endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  XmlElementTree* tree = of(context);
  if (tree == nullptr || tree->open_.empty()) return;
  tree->elements_[tree->open_.back()].textEnd = tree->text_.size();
  tree->open_.pop_back();
  tree->textRun_ = 0;
}

void XmlElementTree::characters(void* context, const xmlChar* text, int length) {
  XmlElementTree* tree = of(context);
  if (tree == nullptr || tree->open_.empty() || length <= 0) return;
  tree->addText(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// A reference to an entity of the document's own subset (entities are not
// substituted while parsing): its text, when it is plain text.  Anything
// else (an outside entity, text with markup or further references) adds
// nothing, as it is never loaded or expanded.
void XmlElementTree::reference(void* context, const xmlChar* name) {
  XmlElementTree* tree = of(context);
  if (tree == nullptr || tree->open_.empty()) return;
  xmlEntity* entity = xmlSAX2GetEntity(context, name);
  if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY ||
      entity->content == nullptr) {
    return;
  }
  const auto* content = reinterpret_cast<const char*>(entity->content);
  if (std::strpbrk(content, "&<") != nullptr) return;
  tree->addText(content, std::strlen(content));
}

void XmlElementTree::addText(const char* text, std::size_t length) {
  if (!limitReached_.empty()) return;
  textRun_ += length;
  if (textRun_ > XML_MAX_TEXT_LENGTH && (parser_->options & XML_PARSE_HUGE) == 0) {
    stop("a text node holds at most %ld bytes (a Base64 value of about 7.5 MB)",
         XML_MAX_TEXT_LENGTH);
    return;
  }
  text_.append(text, length);
}

void XmlElementTree::stop(const char* limit, long value) {
  char line[128];
  std::snprintf(line, sizeof(line), limit, value);
  limitReached_ = line;
  xmlStopParser(parser_);
}

void XmlElementTree::addPropertyValue(const xmlChar* value, const xmlChar* end) {
  if (value == nullptr || end == nullptr || end < value) return;
  const auto length = static_cast<std::size_t>(end - value);
  // Without entity substitution the parser hands over "&#38;" for "&amp;"
  // and references of the subset as they are; libxml2's tree decodes them.
  if (std::memchr(value, '&', length) == nullptr) {
    text_.append(reinterpret_cast<const char*>(value), length);
    return;
  }
  xmlChar* decoded = xmlStringLenDecodeEntities(parser_, value, static_cast<int>(length),
                                                XML_SUBSTITUTE_REF, 0, 0, 0);
  if (decoded == nullptr) return;
  text_.append(reinterpret_cast<const char*>(decoded));
  xmlFree(decoded);
}

std::string_view XmlElementTree::content(int element) const {
  const Element& e = elements_[element];
  return std::string_view(text_).substr(e.textBegin, e.textEnd - e.textBegin);
}

std::string_view XmlElementTree::property(int element, std::string_view wanted,
                                          bool* present) const {
  const Element& e = elements_[element];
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
