// Opening libxml2 and jansson on first use and binding their entry points.
#include "conversions/outside_libraries.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "qv3msg.h"

#ifndef QV_LIBXML2_SONAME
#define QV_LIBXML2_SONAME "libxml2.so.2"
#endif
#ifndef QV_JANSSON_SONAME
#define QV_JANSSON_SONAME "libjansson.so.4"
#endif

namespace qv::conversions {
namespace {

// One library: its file, the table bound from it (published once whole),
// and the lock under which a first call opens it.
template <class Functions>
struct LibrarySlot {
  const char* debianFile;
  const char* testFile;  // a test's file instead, or nullptr
  std::mutex opening;
  Functions table;
  std::atomic<const Functions*> bound{nullptr};
};

// Constant-initialised: nothing runs when the library is loaded.
LibrarySlot<Libxml2Functions> gLibxml2{QV_LIBXML2_SONAME, nullptr, {}, {}, {}};
LibrarySlot<JanssonFunctions> gJansson{QV_JANSSON_SONAME, nullptr, {}, {}, {}};

class Binder {
 public:
  explicit Binder(void* handle) : handle_(handle) {}
  // Binds `name` into `slot`; the first name missing is logged and fails
  // every later one.
  template <class Slot>
  Binder& operator()(const char* name, Slot* slot) {
    if (!complete_) return *this;
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
      const char* text = dlerror();
      QVlog(QV_LOG_ERROR, "Failed to map '%s' call, error %d: %s", name, 0,
            text != nullptr ? text : "symbol not found");
      complete_ = false;
      return *this;
    }
    *slot = reinterpret_cast<Slot>(address);
    return *this;
  }
  bool complete() const { return complete_; }

 private:
  void* handle_;
  bool complete_ = true;
};

bool bindLibxml2(void* handle, Libxml2Functions& f) {
  Binder bind(handle);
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
      "xmlTextWriterFlush", &f.flush);
  if (!bind.complete()) return false;
  // The parser's process-wide tables, once, before any parse.
  f.initParser();
  return true;
}

bool bindJansson(void* handle, JanssonFunctions& f) {
  Binder bind(handle);
  bind("json_load_callback", &f.loadCallback)("json_delete", &f.deleteValue)(
      "json_object_size", &f.objectSize)("json_object_get", &f.objectGet)(
      "json_object_iter", &f.objectIter)("json_object_iter_next", &f.objectIterNext)(
      "json_object_iter_key", &f.objectIterKey)("json_object_iter_value", &f.objectIterValue)(
      "json_array_size", &f.arraySize)("json_array_get", &f.arrayGet)(
      "json_string_value", &f.stringValue)("json_string_length", &f.stringLength)(
      "json_integer_value", &f.integerValue)("json_real_value", &f.realValue);
  return bind.complete();
}

template <class Functions>
const Functions* open(LibrarySlot<Functions>& slot, bool (*bindAll)(void*, Functions&)) {
  if (const Functions* table = slot.bound.load(std::memory_order_acquire)) return table;
  std::lock_guard<std::mutex> guard(slot.opening);
  if (const Functions* table = slot.bound.load(std::memory_order_acquire)) return table;
  const char* file = slot.testFile != nullptr ? slot.testFile : slot.debianFile;
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    QVlog(QV_LOG_ERROR, "Failed to load '%s' library, error %d: %s", file, 0,
          text != nullptr ? text : "unknown error");
    return nullptr;
  }
  Functions table;
  if (!bindAll(handle, table)) {
    dlclose(handle);
    return nullptr;
  }
  // Stays loaded for the life of the process, as the other outside
  // libraries do.
  slot.table = table;
  slot.bound.store(&slot.table, std::memory_order_release);
  return &slot.table;
}

template <class Functions>
void pointAt(LibrarySlot<Functions>& slot, const char* fileName) {
  std::lock_guard<std::mutex> guard(slot.opening);
  slot.testFile = fileName;
  slot.bound.store(nullptr, std::memory_order_release);
}

}  // namespace

const Libxml2Functions* libxml2() {
  return open(gLibxml2, bindLibxml2);
}

const JanssonFunctions* jansson() {
  return open(gJansson, bindJansson);
}

void setOutsideLibraryFileForTests(OutsideLibrary library, const char* fileName) {
  if (library == OutsideLibrary::kLibxml2) {
    pointAt(gLibxml2, fileName);
  } else {
    pointAt(gJansson, fileName);
  }
}

}  // namespace qv::conversions
