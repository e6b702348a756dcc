// Loading CharLS on first use.
#include "charls_library.h"

#include <dlfcn.h>

#include <mutex>

namespace picx {
namespace {

// Binds `slot` to the symbol `name` of `library`; false when it is missing.
template <class Function>
bool bind(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

// Binds the symbols in order and stops at the first one missing, because && short-circuits. Slots
// bound before that keep their values but are never handed out.
bool bindAll(void* library, CharlsFunctions& f) {
  return bind(library, "charls_jpegls_encoder_create", f.encoderCreate) &&
         bind(library, "charls_jpegls_encoder_destroy", f.encoderDestroy) &&
         bind(library, "charls_jpegls_encoder_set_frame_info", f.encoderSetFrameInfo) &&
         bind(library, "charls_jpegls_encoder_set_near_lossless", f.encoderSetNearLossless) &&
         bind(library, "charls_jpegls_encoder_set_interleave_mode", f.encoderSetInterleaveMode) &&
         bind(library, "charls_jpegls_encoder_get_estimated_destination_size",
              f.encoderEstimatedSize) &&
         bind(library, "charls_jpegls_encoder_set_destination_buffer", f.encoderSetDestination) &&
         bind(library, "charls_jpegls_encoder_encode_from_buffer", f.encoderEncode) &&
         bind(library, "charls_jpegls_encoder_get_bytes_written", f.encoderBytesWritten) &&
         bind(library, "charls_jpegls_decoder_create", f.decoderCreate) &&
         bind(library, "charls_jpegls_decoder_destroy", f.decoderDestroy) &&
         bind(library, "charls_jpegls_decoder_set_source_buffer", f.decoderSetSource) &&
         bind(library, "charls_jpegls_decoder_read_header", f.decoderReadHeader) &&
         bind(library, "charls_jpegls_decoder_get_frame_info", f.decoderFrameInfo) &&
         bind(library, "charls_jpegls_decoder_get_interleave_mode", f.decoderInterleaveMode) &&
         bind(library, "charls_jpegls_decoder_decode_to_buffer", f.decoderDecode);
}

// gLoaded is the only thing callers see. It points at gFunctions only after every slot is bound,
// and stays nullptr otherwise.
std::once_flag gLoadOnce;
CharlsFunctions gFunctions{};
const CharlsFunctions* gLoaded = nullptr;

void load() {
  // QV_CHARLS_LIBRARY is the file name the build linked against
  // (libcharls.so.<major>), found along the loader's search path.
  void* library = dlopen(QV_CHARLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  // A library that fails to open leaves gLoaded nullptr. Because load returns normally, call_once
  // never runs it again, so the failure is final.
  if (library == nullptr) return;
  if (!bindAll(library, gFunctions)) {
    // Half-bound functions are useless, so the library is unloaded and gLoaded stays nullptr.
    dlclose(library);
    return;
  }
  // Set last, so gLoaded never points at a partly filled table.
  gLoaded = &gFunctions;
}

}  // namespace

const CharlsFunctions* charlsFunctions() {
  // call_once runs load once for all threads and makes its writes visible to every caller after it
  // returns.
  std::call_once(gLoadOnce, load);
  return gLoaded;
}

}  // namespace picx
