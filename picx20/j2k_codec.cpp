// JPEG 2000 over OpenJPEG: lossless as the 5/3 wavelet with the reversible
// colour transform, lossy as the 9/7 wavelet with the irreversible one.
// Codestreams are read and written in memory; a JP2 file is read as well.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec.h"

namespace picx {
namespace {

// These let unique_ptr release OpenJPEG's codec, stream and image on every early return in
// encodeJ2k and decodeJ2k.
struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

void quiet(const char*, void*) {}

// With all three handlers discarding their text, OpenJPEG prints nothing and failures reach
// callers only through the returned status codes.
void silence(opj_codec_t* codec) {
  opj_set_info_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
}

// A read cursor over the caller's buffer. pos stays within [0, size] because skipIn and seekIn
// refuse any move past size.
struct MemoryIn {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// Copies up to count bytes from pos and advances. For example, with size 10, pos 8 and count 5 it
// copies 2 and leaves pos at 10, and the next call returns (OPJ_SIZE_T)-1, which OpenJPEG's stream
// reads as the end of data.
OPJ_SIZE_T readIn(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* in = static_cast<MemoryIn*>(user);
  if (in->pos >= in->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, in->size - in->pos);
  std::memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return n;
}
// Since pos never exceeds size, size - pos cannot wrap. A negative skip or one past the end
// returns -1 and leaves pos unmoved.
OPJ_OFF_T skipIn(OPJ_OFF_T count, void* user) {
  auto* in = static_cast<MemoryIn*>(user);
  if (count < 0 || static_cast<uint64_t>(count) > in->size - in->pos) return -1;
  in->pos += static_cast<std::size_t>(count);
  return count;
}
// Seeking to exactly size is allowed and leaves the cursor at the end. Anything beyond is refused.
OPJ_BOOL seekIn(OPJ_OFF_T at, void* user) {
  auto* in = static_cast<MemoryIn*>(user);
  if (at < 0 || static_cast<uint64_t>(at) > in->size) return OPJ_FALSE;
  in->pos = static_cast<std::size_t>(at);
  return OPJ_TRUE;
}

// A write cursor into a growing vector. seekOut can move pos back, so a later write may overwrite
// bytes already written instead of appending.
struct MemoryOut {
  std::vector<uint8_t>* out;
  std::size_t pos;
};

// The vector grows only when a write ends past its size. For example, with size 100, pos 40 and
// count 10, bytes 40 to 49 are overwritten and the size stays 100.
OPJ_SIZE_T writeOut(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* o = static_cast<MemoryOut*>(user);
  if (o->pos + count > o->out->size()) o->out->resize(o->pos + count);
  std::memcpy(o->out->data() + o->pos, buffer, count);
  o->pos += count;
  return count;
}
// Skipping past the end resizes the vector, which fills the gap with zero bytes so the skipped
// region exists before anything is written after it.
OPJ_OFF_T skipOut(OPJ_OFF_T count, void* user) {
  auto* o = static_cast<MemoryOut*>(user);
  if (count < 0) return -1;
  o->pos += static_cast<std::size_t>(count);
  if (o->pos > o->out->size()) o->out->resize(o->pos);
  return count;
}
// A seek back keeps the size. A seek past the end zero-fills the gap just as skipOut does.
OPJ_BOOL seekOut(OPJ_OFF_T at, void* user) {
  auto* o = static_cast<MemoryOut*>(user);
  if (at < 0) return OPJ_FALSE;
  o->pos = static_cast<std::size_t>(at);
  if (o->pos > o->out->size()) o->out->resize(o->pos);
  return OPJ_TRUE;
}

// A raw codestream's SIZ segment (it follows SOC) against the frame
// expected: checked before OpenJPEG builds its tile structures for it.
// Codestreams whose SIZ cannot be read are left to OpenJPEG to refuse.
bool sizMatches(const uint8_t* data, std::size_t size, const DecodeRequest& request) {
  StreamInfo info;
  if (!readStreamInfo(Family::kJ2k, data, size, info)) return true;
  // A raw codestream has no palette, so its component count must equal the expected one exactly.
  return info.components == request.layout.components &&
         isExpectedFrame(request, static_cast<uint64_t>(info.width),
                         static_cast<uint64_t>(info.height));
}

// The header OpenJPEG read, before it decodes: full-resolution components
// of the frame expected.  A JP2 palette may still make more components of
// them (its columns are checked apart), so there the count is only bounded.
bool headerMatches(const opj_image_t& image, const DecodeRequest& request, bool jp2) {
  const int components = static_cast<int>(image.numcomps);
  // An empty image area is refused here, so the subtractions passed to isExpectedFrame below give
  // positive sizes.
  if (components < 1 || components > request.layout.components ||
      (!jp2 && components != request.layout.components) || image.x1 <= image.x0 ||
      image.y1 <= image.y0) {
    return false;
  }
  // Every component must be full resolution, with a precision in the 1 to 16 range that encodeJ2k
  // also accepts.
  for (int c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 16) return false;
  }
  return isExpectedFrame(request, image.x1 - image.x0, image.y1 - image.y0);
}

// Starts at 1 and adds a level for each halving of the shorter side while it is at least 2, capped
// at 6. For example, 3x3 gives 2, 1x1 stays 1, and 100x40 reaches 6 at side 2.
int resolutionsFor(int width, int height) {
  int levels = 1;
  // Down to a lowest resolution of a few pixels: without decomposition a
  // lossy small image loses far more than its ratio needs.
  for (int side = std::min(width, height); side >= 2 && levels < 6; side /= 2) ++levels;
  return levels;
}

}  // namespace

int encodeJ2k(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
              std::vector<uint8_t>& out) {
  // The component limit of 4 matches the fixed parameters array below.
  if (layout.precision < 1 || layout.precision > 16 || layout.components < 1 ||
      layout.components > 4) {
    return kStatusBadParameters;
  }
  // Zeroing leaves the fields not set in the loop at 0 for every component.
  opj_image_cmptparm_t parameters[4];
  std::memset(parameters, 0, sizeof parameters);
  for (int c = 0; c < layout.components; ++c) {
    parameters[c].dx = parameters[c].dy = 1;
    parameters[c].w = static_cast<OPJ_UINT32>(layout.width);
    parameters[c].h = static_cast<OPJ_UINT32>(layout.height);
    parameters[c].prec = static_cast<OPJ_UINT32>(layout.precision);
    parameters[c].sgnd = layout.isSigned ? 1 : 0;
  }
  // Only three components are tagged sRGB. One, two or four are tagged gray.
  std::unique_ptr<opj_image_t, ImageDeleter> image(
      opj_image_create(static_cast<OPJ_UINT32>(layout.components), parameters,
                       layout.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) return kStatusNoMemory;
  image->x1 = static_cast<OPJ_UINT32>(layout.width);
  image->y1 = static_cast<OPJ_UINT32>(layout.height);
  const std::size_t samples = static_cast<std::size_t>(layout.width) * layout.height;
  for (int c = 0; c < layout.components; ++c) {
    OPJ_INT32* plane = image->comps[c].data;
    // The input is interleaved, so component c starts c * bytesPerSample bytes in and each next
    // pixel is step bytes on.
    const uint8_t* in = pixels + c * layout.bytesPerSample;
    const std::size_t step = static_cast<std::size_t>(layout.components) * layout.bytesPerSample;
    for (std::size_t i = 0; i < samples; ++i, in += step) {
      const int32_t value = readSample(in, layout.bytesPerSample);
      // Signed samples are sign-extended from precision bits. Unsigned ones keep only their low
      // precision bits, so at precision 12, 0x1ABC becomes 0xABC.
      plane[i] = layout.isSigned ? signExtend(value, layout.precision)
                                 : value & ((1 << layout.precision) - 1);
    }
  }
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  // A positive request is capped by resolutionsFor. Zero or less takes resolutionsFor as is.
  settings.numresolution =
      options.j2kResolutions > 0
          ? std::min(options.j2kResolutions, resolutionsFor(layout.width, layout.height))
          : resolutionsFor(layout.width, layout.height);
  // Clamping keeps the value within OpenJPEG's five progression orders, LRCP (0) to CPRL (4).
  settings.prog_order = static_cast<OPJ_PROG_ORDER>(std::clamp(options.j2kProgression, 0, 4));
  // The colour transform is used only for three components, matching the sRGB tag above.
  settings.tcp_mct = layout.components == 3 ? 1 : 0;
  if (options.lossless) {
    settings.irreversible = 0;
    // A rate of 0 on the single layer sets no compression target, so nothing is truncated.
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
  } else {
    settings.irreversible = 1;
    // A positive ratio drives rate allocation. Otherwise j2kPsnr is used as a fixed quality target
    // in the single layer.
    if (options.j2kRatio > 0) {
      settings.tcp_rates[0] = static_cast<float>(options.j2kRatio);
      settings.cp_disto_alloc = 1;
    } else {
      settings.tcp_distoratio[0] = static_cast<float>(options.j2kPsnr);
      settings.cp_fixed_quality = 1;
    }
  }
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return kStatusNoMemory;
  silence(codec.get());
  if (!opj_setup_encoder(codec.get(), &settings, image.get())) return kStatusBadParameters;
  if (options.threads > 1) opj_codec_set_threads(codec.get(), options.threads);
  out.clear();
  // Half the frame plus 1024 bytes is only a first guess. writeOut grows the vector past it as
  // needed.
  out.reserve(layout.frameBytes() / 2 + 1024);
  MemoryOut sink{&out, 0};
  // A 64 KiB buffer, with OPJ_FALSE making it an output stream.
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_FALSE));
  if (!stream) return kStatusNoMemory;
  opj_stream_set_write_function(stream.get(), writeOut);
  opj_stream_set_skip_function(stream.get(), skipOut);
  opj_stream_set_seek_function(stream.get(), seekOut);
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  // All three steps must succeed. On failure out is cleared so the caller never sees a partial
  // codestream.
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
    out.clear();
    return kStatusBadData;
  }
  return kStatusOk;
}

DecodeResult decodeJ2k(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                       std::vector<uint8_t>& out) {
  // The vector is wrapped in VectorOut, which supplies the frame buffer to the FrameOut overload.
  VectorOut frame(out);
  return decodeJ2k(data, size, request, frame);
}

DecodeResult decodeJ2k(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                       FrameOut& out) {
  DecodeResult result;
  // Any failure not given a more specific status returns kStatusBadData.
  result.status = kStatusBadData;
  // A JP2 file begins with a signature box of length 12, written as four bytes 0, 0, 0 and 0x0C.
  // Any other start is read as a raw codestream.
  const bool jp2 = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x0C;
  // A JP2 palette makes as many components as it has columns, each the
  // frame's size, once decoded: no more than the frame expected may come.
  if ((!jp2 && !sizMatches(data, size, request)) ||
      (jp2 && jp2PaletteColumns(data, size) > request.layout.components)) {
    result.status = kStatusBadParameters;
    return result;
  }
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return result;
  silence(codec.get());
  opj_dparameters_t settings;
  opj_set_default_decoder_parameters(&settings);
  if (!opj_setup_decoder(codec.get(), &settings)) return result;
  if (request.threads > 1) opj_codec_set_threads(codec.get(), request.threads);
  MemoryIn source{data, size, 0};
  // OPJ_TRUE makes it an input stream. The length set below tells OpenJPEG where the data ends.
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return result;
  opj_stream_set_read_function(stream.get(), readIn);
  opj_stream_set_skip_function(stream.get(), skipIn);
  opj_stream_set_seek_function(stream.get(), seekIn);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_image_t* raw = nullptr;
  // A failed header read may still have allocated an image, which has no owner yet and is
  // destroyed here.
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    if (raw != nullptr) opj_image_destroy(raw);
    return result;
  }
  std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
  // OpenJPEG allocates the components' samples when it decodes: the header
  // must give the frame expected first.
  if (!headerMatches(*image, request, jp2)) {
    result.status = kStatusBadParameters;
    return result;
  }
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return result;
  }
  const Layout& want = request.layout;
  // After decoding, a JP2 palette may have expanded the components, so the count must now equal
  // the expected one exactly.
  if (static_cast<int>(image->numcomps) != want.components) {
    result.status = kStatusBadParameters;
    return result;
  }
  const opj_image_comp_t& first = image->comps[0];
  // Every component is checked again after decoding: its samples must exist and match the first
  // component's size, at full resolution.
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || comp.w != first.w || comp.h != first.h || comp.prec > 16 ||
        comp.prec < 1 || comp.dx != 1 || comp.dy != 1) {
      result.status = kStatusBadParameters;
      return result;
    }
  }
  if (!isExpectedFrame(request, first.w, first.h)) {
    result.status = kStatusBadParameters;
    return result;
  }
  const std::size_t samples = static_cast<std::size_t>(first.w) * first.h;
  const int components = want.components;
  const int bytes = want.bytesPerSample;
  // A null return from out.frame means the frame's bytes could not be had.
  uint8_t* const frame = out.frame(samples * components * bytes);
  if (frame == nullptr) {
    result.status = kStatusNoMemory;
    return result;
  }
  // Converts the planes back to interleaved samples, reversing the layout encodeJ2k reads.
  for (int c = 0; c < components; ++c) {
    const OPJ_INT32* plane = image->comps[c].data;
    uint8_t* o = frame + c * bytes;
    const std::size_t step = static_cast<std::size_t>(components) * bytes;
    for (std::size_t i = 0; i < samples; ++i, o += step) writeSample(o, bytes, plane[i]);
  }
  result.outcome = Outcome::kDone;
  // A decoded image is kDone even when the request says the data is incomplete, but the status is
  // then kStatusBadEnd.
  result.status = request.complete ? kStatusOk : kStatusBadEnd;
  return result;
}

}  // namespace picx
