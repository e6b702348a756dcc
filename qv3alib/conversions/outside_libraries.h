// libxml2 and jansson, which only the conversions use, opened and bound on
// first use, as ICU is: a program that never converts a document to or from
// native XML or JSON never loads them (nor the ICU that libxml2 pulls in).
// Their headers give the types only; every call goes through the tables
// below, whose entry points are found by name in Debian's shared objects.
#pragma once

#include <jansson.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlwriter.h>

namespace qv::conversions {

struct Libxml2Functions {
  decltype(&xmlInitParser) initParser = nullptr;
  decltype(&xmlCreatePushParserCtxt) createPushParser = nullptr;
  decltype(&xmlCtxtUseOptions) useOptions = nullptr;
  decltype(&xmlCtxtGetLastError) lastError = nullptr;
  decltype(&xmlParseChunk) parseChunk = nullptr;
  decltype(&xmlStopParser) stopParser = nullptr;
  decltype(&xmlFreeDoc) freeDoc = nullptr;
  decltype(&xmlFreeParserCtxt) freeParser = nullptr;
  decltype(&xmlSAX2GetEntity) getEntity = nullptr;
  decltype(&xmlStringLenDecodeEntities) decodeEntities = nullptr;
  xmlFreeFunc* free = nullptr;             // libxml2's variable xmlFree
  unsigned int* parserMaxDepth = nullptr;  // libxml2's variable xmlParserMaxDepth
  decltype(&xmlOutputBufferCreateIO) outputBufferCreateIO = nullptr;
  decltype(&xmlOutputBufferClose) outputBufferClose = nullptr;
  decltype(&xmlNewTextWriter) newTextWriter = nullptr;
  decltype(&xmlFreeTextWriter) freeTextWriter = nullptr;
  decltype(&xmlTextWriterSetIndent) setIndent = nullptr;
  decltype(&xmlTextWriterSetIndentString) setIndentString = nullptr;
  decltype(&xmlTextWriterStartDocument) startDocument = nullptr;
  decltype(&xmlTextWriterEndDocument) endDocument = nullptr;
  decltype(&xmlTextWriterStartElement) startElement = nullptr;
  decltype(&xmlTextWriterEndElement) endElement = nullptr;
  decltype(&xmlTextWriterWriteAttribute) writeAttribute = nullptr;
  decltype(&xmlTextWriterWriteRawLen) writeRawLen = nullptr;
  decltype(&xmlTextWriterFlush) flush = nullptr;
  // The calling thread's error handlers: libxml2 keeps them per thread.
  decltype(&__xmlGenericError) genericError = nullptr;
  decltype(&__xmlGenericErrorContext) genericErrorContext = nullptr;
  decltype(&__xmlStructuredError) structuredError = nullptr;
  decltype(&__xmlStructuredErrorContext) structuredErrorContext = nullptr;
};

struct JanssonFunctions {
  decltype(&json_load_callback) loadCallback = nullptr;
  decltype(&json_delete) deleteValue = nullptr;
  decltype(&json_object_size) objectSize = nullptr;
  decltype(&json_object_get) objectGet = nullptr;
  decltype(&json_object_iter) objectIter = nullptr;
  decltype(&json_object_iter_next) objectIterNext = nullptr;
  decltype(&json_object_iter_key) objectIterKey = nullptr;
  decltype(&json_object_iter_value) objectIterValue = nullptr;
  decltype(&json_array_size) arraySize = nullptr;
  decltype(&json_array_get) arrayGet = nullptr;
  decltype(&json_string_value) stringValue = nullptr;
  decltype(&json_string_length) stringLength = nullptr;
  decltype(&json_integer_value) integerValue = nullptr;
  decltype(&json_real_value) realValue = nullptr;

  // json_decref through the table.
  void release(json_t* value) const {
    if (value != nullptr && value->refcount != static_cast<size_t>(-1) &&
        __atomic_sub_fetch(&value->refcount, 1, __ATOMIC_RELEASE) == 0) {
      deleteValue(value);
    }
  }
};

// The bound entry points, the library opened and bound on the first call
// (libxml2's parser initialised); nullptr when it cannot be opened or lacks
// an entry point, after the log lines that say so ("Failed to load '%s'
// library, error %d: %s", "Failed to map '%s' call, error %d: %s").  A
// failed call is tried again by the next one.  Safe on any thread.
const Libxml2Functions* libxml2();
const JanssonFunctions* jansson();

// Tests point a library at another file (nullptr: Debian's again; the text
// must outlive the use) and make the next call open it anew; a library
// bound before stays loaded.
enum class OutsideLibrary { kLibxml2, kJansson };
void setOutsideLibraryFileForTests(OutsideLibrary library, const char* fileName);

}  // namespace qv::conversions
