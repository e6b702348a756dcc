// Opening libxml2 and jansson on first use and binding their entry points.
#include "conversions/outside_libraries.h"

#include "core/outside_library.h"

#ifndef QV_LIBXML2_SONAME
// The default file names can be replaced at build time by defining these macros.
#define QV_LIBXML2_SONAME "libxml2.so.2"
#endif
#ifndef QV_JANSSON_SONAME
#define QV_JANSSON_SONAME "libjansson.so.4"
#endif

namespace qv::conversions {
namespace {

using qv::core::OutsideBinder;
using qv::core::OutsideLibrarySlot;

// Constant-initialised: nothing runs when the library is loaded.
OutsideLibrarySlot<Libxml2Functions> gLibxml2{QV_LIBXML2_SONAME, nullptr, {}, {}, {}};
OutsideLibrarySlot<JanssonFunctions> gJansson{QV_JANSSON_SONAME, nullptr, {}, {}, {}};

// The binder chains one lookup per call and complete() reports whether every one succeeded.
// xmlFree and xmlParserMaxDepth are variables in libxml2, so their addresses are bound rather than
// functions. initParser runs only once the whole table is bound, so a partly bound library is
// never initialised.
bool bindLibxml2(void* handle, Libxml2Functions& f) {
  OutsideBinder bind(handle);
  bind("xmlInitParser", &f.initParser)("xmlCreatePushParserCtxt", &f.createPushParser)(
      "xmlCtxtUseOptions", &f.useOptions)("xmlCtxtGetLastError", &f.lastError)(
      "xmlParseChunk", &f.parseChunk)("xmlStopParser", &f.stopParser)("xmlFreeDoc", &f.freeDoc)(
      "xmlFreeParserCtxt", &f.freeParser)("xmlSAX2GetEntity", &f.getEntity)(
      "xmlStringLenDecodeEntities", &f.decodeEntities)("xmlFree", &f.free)(
      "xmlParserMaxDepth", &f.parserMaxDepth)("xmlOutputBufferCreateIO", &f.outputBufferCreateIO)(
      "xmlOutputBufferClose", &f.outputBufferClose)("xmlNewTextWriter", &f.newTextWriter)(
      "xmlFreeTextWriter", &f.freeTextWriter)("xmlTextWriterSetIndent", &f.setIndent)(
      "xmlTextWriterSetIndentString", &f.setIndentString)(
      "xmlTextWriterStartDocument", &f.startDocument)("xmlTextWriterEndDocument", &f.endDocument)(
      "xmlTextWriterStartElement", &f.startElement)("xmlTextWriterEndElement", &f.endElement)(
      "xmlTextWriterWriteAttribute", &f.writeAttribute)("xmlTextWriterWriteRawLen", &f.writeRawLen)(
      "xmlTextWriterFlush", &f.flush)("__xmlGenericError", &f.genericError)(
      "__xmlGenericErrorContext", &f.genericErrorContext)(
      "__xmlStructuredError", &f.structuredError)("__xmlStructuredErrorContext",
                                                  &f.structuredErrorContext);
  if (!bind.complete()) return false;
  // The parser's process-wide tables, once, before any parse.
  f.initParser();
  return true;
}

// The table is usable only when all fourteen entry points are found. Nothing is initialised, since
// these calls need no setup.
bool bindJansson(void* handle, JanssonFunctions& f) {
  OutsideBinder bind(handle);
  bind("json_load_callback", &f.loadCallback)("json_delete", &f.deleteValue)(
      "json_object_size", &f.objectSize)("json_object_get", &f.objectGet)(
      "json_object_iter", &f.objectIter)("json_object_iter_next", &f.objectIterNext)(
      "json_object_iter_key", &f.objectIterKey)("json_object_iter_value", &f.objectIterValue)(
      "json_array_size", &f.arraySize)("json_array_get", &f.arrayGet)(
      "json_string_value", &f.stringValue)("json_string_length", &f.stringLength)(
      "json_integer_value", &f.integerValue)("json_real_value", &f.realValue);
  return bind.complete();
}

}  // namespace

// Opening, caching and retrying after a failure all happen inside openOutsideLibrary. This
// function only supplies the slot and the binder.
const Libxml2Functions* libxml2() {
  return qv::core::openOutsideLibrary(gLibxml2, bindLibxml2);
}

const JanssonFunctions* jansson() {
  return qv::core::openOutsideLibrary(gJansson, bindJansson);
}

void setOutsideLibraryFileForTests(OutsideLibrary library, const char* fileName) {
  // Any value other than kLibxml2 repoints the jansson slot.
  if (library == OutsideLibrary::kLibxml2) {
    qv::core::pointOutsideLibraryAt(gLibxml2, fileName);
  } else {
    qv::core::pointOutsideLibraryAt(gJansson, fileName);
  }
}

}  // namespace qv::conversions
