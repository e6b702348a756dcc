// The standard compressor and decompressor: each forwards to the JPEG 2000
// library adapter when COMPRESSION_LIBRARY_TO_USE is exactly "ASTRA", else
// to the codec-dispatcher adapter.
#include <cstring>

#include "compression/codec_adapters.h"
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "qv3msg.h"

// The setting is read on every call; an unset setting (nullptr) or any other value, including a
// different case such as "astra", selects the codec-dispatcher adapters.
bool QVI_Jpeg2000LibrarySelected() {
  const char* library =
      qv::core::stringSetting(qv::core::StringSetting::COMPRESSION_LIBRARY_TO_USE);
  return library != nullptr && std::strcmp(library, "ASTRA") == 0;
}

extern "C" QV_EXPORT int QV_Standard_Compressor(int messageId, void** context, uint32_t inputLength,
                                                void* input, uint32_t* outputLength, void** output,
                                                int first, int last, int release) try {
  // The guard is built before the adapter is chosen and lives until the forwarded call has
  // returned.
  const qv::core::LibraryCall libraryCall;
  const CompressionCallback codec =
      QVI_Jpeg2000LibrarySelected() ? QVI_AstraCompressor : QVI_PicturaCompressor;
  // Every argument, including the context pointer the adapter keeps between the first and last
  // calls, is passed through unchanged.
  return codec(messageId, context, inputLength, input, outputLength, output, first, last, release);
} catch (...) {
  // An exception from the guard, the setting lookup or the adapter is turned into a status here,
  // named by this export's __func__, instead of leaving the extern "C" function.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT int QV_Standard_Decompressor(int messageId, void** context,
                                                  uint32_t inputLength, void* input,
                                                  uint32_t* outputLength, void** output, int first,
                                                  int last, int release) try {
  const qv::core::LibraryCall libraryCall;
  const CompressionCallback codec =
      QVI_Jpeg2000LibrarySelected() ? QVI_AstraDecompressor : QVI_PicturaDecompressor;
  return codec(messageId, context, inputLength, input, outputLength, output, first, last, release);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
