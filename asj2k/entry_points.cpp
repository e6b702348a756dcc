// libasj2k.so: our JPEG 2000 and JPEG library, speaking the as_j2k_ calls
// the library's JPEG 2000 adapter makes.  JPEG 2000 goes to OpenJPEG; JPEG
// to the same codecs as the codec dispatcher's (libjpeg-turbo and the IJG
// builds for 8, 12 and 16 bits).  State lives in the handle only.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/asj2k_api.h"
#include "handle.h"

// Gives each as_j2k_ function C linkage and default visibility, so it is exported under its plain
// name.
#define ASJ2K_EXPORT extern "C" __attribute__((visibility("default")))

namespace asj2k {

using namespace qv::asj2k;

// The vector moves into a list node, and list nodes never move. The handed-out address therefore
// stays valid as other buffers are added or freed, until as_j2k_free erases it. Callers cap the
// size at 0xFFFFFFFE first, so the length cast keeps every byte.
void Handle::handOut(std::vector<uint8_t>&& bytes, void** data, uint32_t* length) {
  handedOut.push_back(std::move(bytes));
  *data = handedOut.back().data();
  *length = static_cast<uint32_t>(handedOut.back().size());
}

namespace {

Handle* handleOf(void* handle) {
  return static_cast<Handle*>(handle);
}

// A JPEG 2000 codestream begins with the marker FF 4F. A JP2 file begins with its 12-byte
// signature box, whose length reads 00 00 00 0C. Any other start is taken as JPEG.
bool isJ2kStart(const uint8_t* data, std::size_t size) {
  return (size >= 2 && data[0] == 0xFF && data[1] == 0x4F) ||
         (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x0C);
}

// Any type other than kTypeJ2k is read as JPEG.
picx::Family familyOf(int type) {
  return type == kTypeJ2k ? picx::Family::kJ2k : picx::Family::kJpeg;
}

// The raw input as one interleaved frame (planar input is interleaved into
// `scratch`), with its layout.
int rawLayout(const Handle& h, picx::Layout& layout, const uint8_t*& pixels,
              std::vector<uint8_t>& scratch, bool jpegColour) {
  const RawInput& r = h.raw;
  // channelBits and storedBits are totals over the channels, so both must divide evenly. Three
  // channels with channelBits 24 give 1-byte samples; one channel with channelBits 16 and
  // storedBits 12 gives 2-byte samples of precision 12.
  if (r.channels < 1 || r.channels > 4 || r.channelBits % r.channels != 0 ||
      r.storedBits % r.channels != 0) {
    return kErrorParameter;
  }
  const int bitsPerChannel = r.channelBits / r.channels;
  if (bitsPerChannel != 8 && bitsPerChannel != 16) return kErrorParameter;
  layout.width = r.columns;
  layout.height = r.rows;
  layout.components = r.channels;
  layout.bytesPerSample = bitsPerChannel / 8;
  layout.precision = r.storedBits / r.channels;
  layout.isSigned = r.isSigned;
  if (layout.precision < 1 || layout.precision > bitsPerChannel) return kErrorParameter;
  // Lossy JPEG of several channels is coded through RGB to YCbCr; lossless JPEG and JPEG 2000 take
  // RGB as it is.
  layout.colour = r.channels == 1 ? picx::Colour::kGrey
                  : jpegColour    ? picx::Colour::kRgbToYcc
                                  : picx::Colour::kRgb;
  pixels = r.data;
  // Planar input holds each channel as a whole plane. Byte offset i of channel c moves to c *
  // sample + (i / sample) * sample * channels. For 8-bit RGB, R0 lands at 0, G0 at 1, B0 at 2 and
  // R1 at 3.
  if (!r.interleaved && r.channels > 1) {
    const std::size_t plane = static_cast<std::size_t>(r.rows) * r.columns * layout.bytesPerSample;
    const std::size_t sample = layout.bytesPerSample;
    scratch.resize(plane * r.channels);
    for (int c = 0; c < r.channels; ++c) {
      const uint8_t* in = r.data + c * plane;
      uint8_t* out = scratch.data() + c * sample;
      for (std::size_t i = 0; i < plane; i += sample, out += sample * r.channels) {
        std::memcpy(out, in + i, sample);
      }
    }
    pixels = scratch.data();
  }
  return kOk;
}

int encodeRaw(Handle& h, int type, std::vector<uint8_t>& out) {
  if (h.inputType != kTypeRaw) return kErrorNoInput;
  picx::Layout layout;
  const uint8_t* pixels = nullptr;
  std::vector<uint8_t> scratch;
  // A quality of -1 means lossless, so only a quality of 0 or more selects the colour conversion.
  const bool lossyJpeg = type == kTypeJpeg && h.jpegQuality >= 0;
  int status = rawLayout(h, layout, pixels, scratch, lossyJpeg);
  if (status != kOk) return status;
  picx::EncodeOptions options;
  if (type == kTypeJpeg) {
    options.lossless = h.jpegQuality < 0;
    // The clamp gives the encoder a value in 1..100 even when the quality is -1 for lossless.
    options.quality = std::clamp(h.jpegQuality, 1, 100);
    status = picx::encodeJpeg(layout, pixels, options, out);
  } else if (type == kTypeJ2k) {
    // JPEG 2000 is lossless only with transform 1 and no ratio. Transform 0 with ratio 0 is coded
    // at ratio 10, while transform 1 keeps whatever ratio it was given.
    options.lossless = h.j2kTransform == 1 && h.j2kRatio <= 0;
    options.j2kRatio = h.j2kTransform == 1 ? h.j2kRatio : (h.j2kRatio > 0 ? h.j2kRatio : 10);
    options.j2kProgression = h.j2kProgression;
    // Resolutions are one more than levels, so levels 5 give 6. The default of -1 passes 0.
    options.j2kResolutions = h.j2kLevels >= 0 ? h.j2kLevels + 1 : 0;
    status = picx::encodeJ2k(layout, pixels, options, out);
  } else {
    return kErrorUnsupported;
  }
  return status == picx::kStatusOk ? kOk : kErrorEncode;
}

// Reads the size of the compressed input.
bool streamInfo(const Handle& h, picx::StreamInfo& info) {
  // Returns false on a null stream, a failed header read, a zero dimension, more than 4
  // components, or a precision outside 1..16.
  return h.compressed != nullptr &&
         picx::readStreamInfo(familyOf(h.inputType), h.compressed, h.compressedLength, info) &&
         info.width > 0 && info.height > 0 && info.components >= 1 && info.components <= 4 &&
         info.precision >= 1 && info.precision <= 16;
}

int decodeCompressed(Handle& h, int channelBits, bool interleaved, std::vector<uint8_t>& out,
                     picx::StreamInfo& info) {
  if (h.inputType != kTypeJpeg && h.inputType != kTypeJ2k) return kErrorNoInput;
  if (!streamInfo(h, info)) return kErrorDecode;
  picx::DecodeRequest request;
  picx::Layout& layout = request.layout;
  layout.components = info.components;
  layout.precision = info.precision;
  // Samples above 8 bits take two bytes. A caller may widen 8-bit samples by asking 16 bits per
  // channel (channelBits 48 for 3 components). Any other request keeps the header's size, so
  // samples are never narrowed.
  layout.bytesPerSample = info.precision > 8 ? 2 : 1;
  if (channelBits > 0 && channelBits % info.components == 0) {
    const int asked = channelBits / info.components;
    if (asked == 16) layout.bytesPerSample = 2;
  }
  layout.colour = info.components == 1       ? picx::Colour::kGrey
                  : h.inputType == kTypeJpeg ? picx::Colour::kRgbToYcc
                                             : picx::Colour::kRgb;
  // The frame the header gave (and the caller checked): the decoder refuses
  // a codestream that declares another before allocating for it.
  const std::size_t expected =
      static_cast<std::size_t>(info.width) * info.height * info.components * layout.bytesPerSample;
  request.frameBytes = expected;
  const picx::DecodeResult result =
      h.inputType == kTypeJ2k ? picx::decodeJ2k(h.compressed, h.compressedLength, request, out)
                              : picx::decodeJpeg(h.compressed, h.compressedLength, request, out);
  // Only JPEG 2000 decodes update decoderStatus, which as_j2k_get_input_j2k_decoder_status
  // reports; JPEG decodes leave it as it was.
  if (result.outcome != picx::Outcome::kDone) {
    if (h.inputType == kTypeJ2k) h.decoderStatus = kDecoderPartial;
    return kErrorDecode;
  }
  if (h.inputType == kTypeJ2k) h.decoderStatus = kDecoderFull;
  // For example, a 512 x 512 grey 12-bit frame must come back as exactly 524288 bytes.
  if (out.size() != expected) return kErrorDecode;
  // Reverses the interleaving done in rawLayout: component c's samples are gathered into the c-th
  // plane, each plane being out.size() / components bytes.
  if (!interleaved && info.components > 1) {
    std::vector<uint8_t> planes(out.size());
    const std::size_t sample = layout.bytesPerSample;
    const std::size_t plane = out.size() / info.components;
    for (int c = 0; c < info.components; ++c) {
      const uint8_t* in = out.data() + c * sample;
      uint8_t* o = planes.data() + c * plane;
      for (std::size_t i = 0; i < plane; i += sample, in += sample * info.components) {
        std::memcpy(o + i, in, sample);
      }
    }
    out.swap(planes);
  }
  return kOk;
}

// Forgets an input of any kind. The file buffers are swapped with empty vectors so their memory is
// released, not just emptied.
void clearInput(Handle& h) {
  h.inputType = 0;
  h.raw = RawInput{};
  h.compressed = nullptr;
  h.compressedLength = 0;
  std::vector<uint8_t>().swap(h.fileFrame);
  std::vector<uint8_t>().swap(h.fileDataSet);
  h.decoderStatus = kDecoderFull;
}

// The checks run before clearInput, so a refused call keeps the input already set. The bytes are
// not copied, so the caller's buffer must outlive the output.
int setCompressed(Handle& h, int type, const void* data, uint32_t length) {
  if (data == nullptr || length == 0) return kErrorParameter;
  if (type != kTypeJpeg && type != kTypeJ2k) return kErrorUnsupported;
  clearInput(h);
  h.inputType = type;
  h.compressed = static_cast<const uint8_t*>(data);
  h.compressedLength = length;
  return kOk;
}

// YBR_FULL_422 as stored (Y0 Y1 Cb Cr) to the order the JPEG encoder takes
// (Y0 Cb Y1 Cr), then a baseline codestream without colour conversion.
int encodeFileFrame(const Handle& h, int rows, int columns, std::vector<uint8_t>& out) {
  // Works on a copy, so fileFrame stays as read. Each group of four bytes swaps its second and
  // third: Y0 Y1 Cb Cr becomes Y0 Cb Y1 Cr.
  std::vector<uint8_t> pairs(h.fileFrame);
  for (std::size_t i = 0; i + 3 < pairs.size(); i += 4) std::swap(pairs[i + 1], pairs[i + 2]);
  picx::Layout layout;
  layout.width = columns;
  layout.height = rows;
  layout.components = 3;
  layout.colour = picx::Colour::kYuy2;
  picx::EncodeOptions options;
  options.quality = std::clamp(h.jpegQuality, 1, 100);
  return picx::encodeJpeg(layout, pairs.data(), options, out) == picx::kStatusOk ? kOk
                                                                                 : kErrorEncode;
}

// Runs `call` while holding the handle's mutex, so calls on one handle from several threads take
// turns. A null handle gives kErrorHandle, and a std::bad_alloc inside gives kErrorMemory.
template <typename Call>
int locked(void* handle, Call call) {
  Handle* h = handleOf(handle);
  if (h == nullptr) return kErrorHandle;
  std::lock_guard<std::mutex> guard(h->lock);
  try {
    return call(*h);
  } catch (const std::bad_alloc&) {
    return kErrorMemory;
  }
}

}  // namespace
}  // namespace asj2k

using asj2k::Handle;
using asj2k::locked;
using namespace qv::asj2k;

// The nothrow new turns an allocation failure into kErrorMemory rather than an exception crossing
// the C interface.
ASJ2K_EXPORT int as_j2k_create(void** handle) {
  if (handle == nullptr) return kErrorParameter;
  *handle = new (std::nothrow) Handle;
  return *handle != nullptr ? kOk : kErrorMemory;
}

// Deleting the handle also releases every buffer it handed out and not yet freed, so pointers from
// the output calls are invalid afterwards.
ASJ2K_EXPORT int as_j2k_destroy(void* handle) {
  if (handle == nullptr) return kErrorHandle;
  delete static_cast<Handle*>(handle);
  return kOk;
}

// Only an address handed out by this handle and not yet freed matches, and erasing its node
// releases the bytes. Freeing it a second time, or passing any other pointer, gives
// kErrorParameter.
ASJ2K_EXPORT int as_j2k_free(void* handle, void* buffer) {
  return locked(handle, [buffer](Handle& h) {
    for (auto it = h.handedOut.begin(); it != h.handedOut.end(); ++it) {
      if (it->data() == buffer) {
        h.handedOut.erase(it);
        return kOk;
      }
    }
    return kErrorParameter;
  });
}

ASJ2K_EXPORT int as_j2k_set_input_image(void* handle, const void* data, uint32_t length) {
  return locked(handle, [&](Handle& h) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data is typed as JPEG here, and setCompressed then refuses it with kErrorParameter.
    const int type = bytes != nullptr && asj2k::isJ2kStart(bytes, length) ? kTypeJ2k : kTypeJpeg;
    return asj2k::setCompressed(h, type, data, length);
  });
}

ASJ2K_EXPORT int as_j2k_set_input_image_type(void* handle, int type, const void* data,
                                             uint32_t length) {
  return locked(handle, [&](Handle& h) { return asj2k::setCompressed(h, type, data, length); });
}

ASJ2K_EXPORT int as_j2k_set_input_image_raw_ex(void* handle, const void* data, int rows,
                                               int columns, int channels, int channelBits,
                                               int storedBits, int interleaved) {
  return locked(handle, [&](Handle& h) {
    // Only the geometry is checked here. channelBits and storedBits are checked by rawLayout when
    // an output is encoded.
    if (data == nullptr || rows < 1 || columns < 1 || rows > 65535 || columns > 65535 ||
        channels < 1 || channels > 4) {
      return kErrorParameter;
    }
    asj2k::clearInput(h);
    h.inputType = kTypeRaw;
    h.raw.data = static_cast<const uint8_t*>(data);
    h.raw.rows = rows;
    h.raw.columns = columns;
    h.raw.channels = channels;
    h.raw.channelBits = channelBits;
    h.raw.storedBits = storedBits;
    h.raw.interleaved = interleaved != 0;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_input_image_file_type(void* handle, const char* path, int type) {
  return locked(handle, [&](Handle& h) {
    if (path == nullptr) return kErrorParameter;
    if (type != kTypeDicomFile) return kErrorUnsupported;
    asj2k::clearInput(h);
    int rows = 0;
    int columns = 0;
    const int status = asj2k::readNativeFile(path, h.fileDataSet, h.fileFrame, rows, columns);
    if (status != kOk) {
      // readNativeFile may fill the buffers before failing, so they are cleared again.
      asj2k::clearInput(h);
      return status;
    }
    h.inputType = kTypeDicomFile;
    // The raw fields are filled so that as_j2k_get_input_image_info reports the file frame as 3
    // channels of 8 bits (24 / 3).
    h.raw.rows = rows;
    h.raw.columns = columns;
    h.raw.channels = 3;
    h.raw.channelBits = h.raw.storedBits = 24;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_input_raw_channel_bpp(void* handle, int channel, int bits) {
  return locked(handle, [&](Handle& h) {
    if (h.inputType != kTypeRaw) return kErrorNoInput;
    // Accepts -16..16 except 0; a negative value marks the input signed. The magnitude is not
    // kept, and the one isSigned flag covers every channel.
    if (channel < 0 || channel >= h.raw.channels || bits == 0 || bits < -16 || bits > 16) {
      return kErrorParameter;
    }
    if (bits < 0) h.raw.isSigned = true;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_get_input_image_info(void* handle, int* columns, int* rows,
                                             int* bitsPerSample, int* channels) {
  return locked(handle, [&](Handle& h) {
    int c = 0, r = 0, bits = 0, n = 0;
    // Raw and file inputs report the sizes stored in the handle, while a compressed input is read
    // from its header on every call. Null out-pointers are skipped.
    if (h.inputType == kTypeRaw || h.inputType == kTypeDicomFile) {
      c = h.raw.columns;
      r = h.raw.rows;
      n = h.raw.channels;
      bits = h.raw.storedBits / h.raw.channels;
    } else if (h.inputType == kTypeJpeg || h.inputType == kTypeJ2k) {
      picx::StreamInfo info;
      if (!asj2k::streamInfo(h, info)) return kErrorDecode;
      c = info.width;
      r = info.height;
      n = info.components;
      bits = info.precision;
    } else {
      return kErrorNoInput;
    }
    if (columns != nullptr) *columns = c;
    if (rows != nullptr) *rows = r;
    if (bitsPerSample != nullptr) *bitsPerSample = bits;
    if (channels != nullptr) *channels = n;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_get_input_type(void* handle, int* type) {
  return locked(handle, [&](Handle& h) {
    if (type == nullptr) return kErrorParameter;
    *type = h.inputType;
    // The type is written even when no input is set (0), and then kErrorNoInput is returned.
    return h.inputType != 0 ? kOk : kErrorNoInput;
  });
}

ASJ2K_EXPORT int as_j2k_get_input_j2k_decoder_status(void* handle, int* status) {
  return locked(handle, [&](Handle& h) {
    if (status == nullptr) return kErrorParameter;
    *status = h.decoderStatus;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_type(void* handle, int type) {
  return locked(handle, [&](Handle& h) {
    if (type != kTypeRaw && type != kTypeJpeg && type != kTypeJ2k) return kErrorUnsupported;
    h.outputType = type;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_jpg_options(void* handle, int quality) {
  return locked(handle, [&](Handle& h) {
    if (quality != -1 && (quality < 1 || quality > 100)) return kErrorParameter;
    h.jpegQuality = quality;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_j2k_ratio(void* handle, float ratio) {
  return locked(handle, [&](Handle& h) {
    // Written as !(ratio >= 0) so that NaN is refused as well.
    if (!(ratio >= 0) || ratio > 1000) return kErrorParameter;
    h.j2kRatio = ratio;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_j2k_progression_order(void* handle, int order) {
  return locked(handle, [&](Handle& h) {
    if (order < 0 || order > 4) return kErrorParameter;
    h.j2kProgression = order;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_j2k_xform(void* handle, int transform, int levels) {
  return locked(handle, [&](Handle& h) {
    if ((transform != 0 && transform != 1) || levels < -1 || levels > 32) return kErrorParameter;
    h.j2kTransform = transform;
    h.j2kLevels = levels;
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_set_output_j2k_layers(void* handle, int layers) {
  return locked(handle, [&](Handle& h) {
    if (layers != 1) return kErrorUnsupported;
    h.j2kLayers = layers;
    return kOk;
  });
}

namespace {

int outputOfType(Handle& h, int type, void** data, uint32_t* length) {
  // The outputs are cleared first, so every failure leaves a null pointer and length 0. Raw output
  // decodes the compressed input; JPEG or JPEG 2000 output encodes the raw input. Any other input,
  // a file input included, returns kErrorNoInput.
  if (data == nullptr || length == nullptr) return kErrorParameter;
  *data = nullptr;
  *length = 0;
  std::vector<uint8_t> out;
  int status = kErrorUnsupported;
  if (type == kTypeRaw) {
    picx::StreamInfo info;
    status = asj2k::decodeCompressed(h, 0, true, out, info);
  } else if (type == kTypeJpeg || type == kTypeJ2k) {
    status = asj2k::encodeRaw(h, type, out);
  }
  if (status != kOk) return status;
  // The cap keeps the size within the uint32_t length that handOut writes.
  if (out.size() > 0xFFFFFFFEu) return kErrorUnsupported;
  h.handOut(std::move(out), data, length);
  return kOk;
}

}  // namespace

ASJ2K_EXPORT int as_j2k_get_output_image(void* handle, void** data, uint32_t* length) {
  return locked(handle, [&](Handle& h) { return outputOfType(h, h.outputType, data, length); });
}

ASJ2K_EXPORT int as_j2k_get_output_image_type(void* handle, int type, void** data,
                                              uint32_t* length) {
  return locked(handle, [&](Handle& h) { return outputOfType(h, type, data, length); });
}

ASJ2K_EXPORT int as_j2k_get_output_image_raw_ex(void* handle, void** data, uint32_t* length,
                                                int* rows, int* columns, int* channels,
                                                int* bitsPerSample, int channelBits,
                                                int interleaved) {
  // Works like raw output, but with the caller's channelBits and planar choice, and it reports the
  // frame's geometry. The bits reported are the header's precision even when samples were widened
  // to two bytes.
  return locked(handle, [&](Handle& h) {
    if (data == nullptr || length == nullptr) return kErrorParameter;
    *data = nullptr;
    *length = 0;
    std::vector<uint8_t> out;
    picx::StreamInfo info;
    const int status = asj2k::decodeCompressed(h, channelBits, interleaved != 0, out, info);
    if (status != kOk) return status;
    if (out.size() > 0xFFFFFFFEu) return kErrorUnsupported;
    if (rows != nullptr) *rows = info.height;
    if (columns != nullptr) *columns = info.width;
    if (channels != nullptr) *channels = info.components;
    if (bitsPerSample != nullptr) *bitsPerSample = info.precision;
    h.handOut(std::move(out), data, length);
    return kOk;
  });
}

ASJ2K_EXPORT int as_j2k_get_output_image_file_type(void* handle, const char* path, int type) {
  return locked(handle, [&](Handle& h) {
    if (path == nullptr) return kErrorParameter;
    if (type != kTypeDicomJpegFile) return kErrorUnsupported;
    // Only a native file input holds the frame and data set this call writes.
    if (h.inputType != kTypeDicomFile) return kErrorNoInput;
    std::vector<uint8_t> codestream;
    const int status = asj2k::encodeFileFrame(h, h.raw.rows, h.raw.columns, codestream);
    if (status != kOk) return status;
    return asj2k::writeJpegFile(path, h.fileDataSet, codestream);
  });
}

ASJ2K_EXPORT int as_j2k_set_internal_option(void* handle, int option, int value) {
  return locked(handle, [&](Handle&) {
    // Only these two settings are accepted; neither one changes the handle.
    if ((option == kOptionWideSamples && value == 1) ||
        (option == kOptionJ2kDecoding && value == 4)) {
      return kOk;  // the codecs behind this library need no setting for these
    }
    return kErrorUnsupported;
  });
}
