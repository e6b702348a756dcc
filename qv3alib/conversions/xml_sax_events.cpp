// The parser's events, limits and decoding for the XML readers.
#include "conversions/xml_sax_events.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>

namespace qv::conversions {

namespace {
std::string_view textOf(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}
}  // namespace

std::string_view XmlProperties::find(std::string_view wanted, bool* present) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].name != wanted) continue;
    if (present != nullptr) *present = true;
    return value(i);
  }
  if (present != nullptr) *present = false;
  return {};
}

void XmlEvents::attach(const Libxml2Functions& lx, xmlParserCtxt* parser) {
  lx_ = &lx;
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
XmlEvents* XmlEvents::of(void* context) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  if (parser == nullptr) return nullptr;
  auto* events = static_cast<XmlEvents*>(parser->_private);
  return events != nullptr && events->parser_ == parser ? events : nullptr;
}

void XmlEvents::startElement(void* context, const xmlChar* localName, const xmlChar*,
                             const xmlChar*, int, const xmlChar**, int propertyCount, int,
                             const xmlChar** properties) {
  XmlEvents* events = of(context);
  if (events == nullptr || !events->limitReached_.empty()) return;
  const unsigned int maxDepth = *events->lx_->parserMaxDepth;
  if (events->depth_ > maxDepth && (events->parser_->options & XML_PARSE_HUGE) == 0) {
    events->stop("elements nest at most %ld deep", static_cast<long>(maxDepth));
    return;
  }
  if (events->depth_ == 0) {
    if (events->rootSeen_) return;  // no second root (the parser refuses it)
    events->rootSeen_ = true;
  }
  XmlProperties& decoded = events->properties_;
  decoded.items_.clear();
  decoded.text_.clear();
  for (int i = 0; i < propertyCount; ++i) {
    const xmlChar** property = properties + 5 * i;  // name, prefix, URI, value, end
    const std::size_t begin = decoded.text_.size();
    events->addPropertyValue(property[3], property[4]);
    decoded.items_.push_back({textOf(property[0]), begin, decoded.text_.size()});
  }
  ++events->depth_;
  events->textRun_ = 0;
  events->onStart(textOf(localName), decoded);
}

void XmlEvents::endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  XmlEvents* events = of(context);
  if (events == nullptr || events->depth_ == 0) return;
  --events->depth_;
  events->textRun_ = 0;
  events->onEnd();
}

void XmlEvents::characters(void* context, const xmlChar* text, int length) {
  XmlEvents* events = of(context);
  if (events == nullptr || events->depth_ == 0 || length <= 0) return;
  events->addText(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// A reference to an entity of the document's own subset (entities are not
// substituted while parsing): its text, when it is plain text.  Anything
// else (an outside entity, text with markup or further references) adds
// nothing, as it is never loaded or expanded.
void XmlEvents::reference(void* context, const xmlChar* name) {
  XmlEvents* events = of(context);
  if (events == nullptr || events->depth_ == 0) return;
  xmlEntity* entity = events->lx_->getEntity(context, name);
  if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY ||
      entity->content == nullptr) {
    return;
  }
  const auto* content = reinterpret_cast<const char*>(entity->content);
  if (std::strpbrk(content, "&<") != nullptr) return;
  events->addText(content, std::strlen(content));
}

void XmlEvents::addText(const char* text, std::size_t length) {
  if (!limitReached_.empty()) return;
  textRun_ += length;
  if (textRun_ > XML_MAX_TEXT_LENGTH && (parser_->options & XML_PARSE_HUGE) == 0) {
    stop("a text node holds at most %ld bytes (a Base64 value of about 7.5 MB)",
         XML_MAX_TEXT_LENGTH);
    return;
  }
  onText(text, length);
}

void XmlEvents::stop(const char* limit, long value) {
  if (!limitReached_.empty()) return;
  char line[128];
  std::snprintf(line, sizeof(line), limit, value);
  limitReached_ = line;
  lx_->stopParser(parser_);
}

void XmlEvents::addPropertyValue(const xmlChar* value, const xmlChar* end) {
  if (value == nullptr || end == nullptr || end < value) return;
  std::string& text = properties_.text_;
  const auto length = static_cast<std::size_t>(end - value);
  // Without entity substitution the parser hands over "&#38;" for "&amp;"
  // and references of the subset as they are; libxml2's tree decodes them.
  if (std::memchr(value, '&', length) == nullptr) {
    text.append(reinterpret_cast<const char*>(value), length);
    return;
  }
  xmlChar* decoded =
      lx_->decodeEntities(parser_, value, static_cast<int>(length), XML_SUBSTITUTE_REF, 0, 0, 0);
  if (decoded == nullptr) return;
  text.append(reinterpret_cast<const char*>(decoded));
  (*lx_->free)(decoded);
}

}  // namespace qv::conversions
