// The codec dispatcher and the JPEG 2000 library (Astra_* cases) through
// QV_Standard_Compressor / _Decompressor against the bare codec libraries on
// the same frames: libjpeg-turbo for 8-bit baseline JPEG, the IJG 12-bit
// build for 12-bit extended and lossless JPEG, CharLS for JPEG-LS (lossless
// and NEAR 10), OpenJPEG for JPEG 2000.  Each Bare_* case runs just before its
// Ours_* and Astra_* cases, which report vs_bare: our time per frame over
// the bare library's (1.0 = no cost of our own).
#include <benchmark/benchmark.h>
#include <charls/charls.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <time.h>

#include "compression/bare_ijg12.h"
#include "core/runtime_libraries.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "support/bench_library.h"

namespace {

// Every frame is 512 x 512 samples of one component.
constexpr int kSide = 512;

std::vector<uint8_t> smoothFrame(int bytes) {
  std::vector<uint8_t> out(std::size_t{kSide} * kSide * bytes);
  const int top = bytes == 1 ? 255 : 4095;
  std::size_t at = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // A sine-cosine pattern scaled to the range, plus a ripple of 0..4. At x = y = 0 the 12-bit
      // value is 0.5 * 4095 = 2047. Values stay below 0.85 * top + 5, so 8-bit ones fit a byte.
      // Two-byte samples are stored little endian.
      const int v = static_cast<int>((0.5 + 0.35 * std::sin(x * 0.05) * std::cos(y * 0.03)) * top) +
                    (x * 7 + y * 13) % 5;
      out[at++] = static_cast<uint8_t>(v);
      if (bytes == 2) out[at++] = static_cast<uint8_t>(v >> 8);
    }
  }
  return out;
}

int openImage(int syntax, int bits) {
  qv::bench::startLibrary();
  // The static loads the dispatcher library once per process; later calls reuse it.
  static const int loaded = QVI_LoadLibrary(kCodecDispatcherLibrary);
  (void)loaded;
  int id = -1;
  QV_Open_Empty_Message(&id);
  QVI_FindMsgObj(id)->transferSyntax = syntax;
  // For 12 bits this sets 16 bits allocated, and then 12, 11 and 0 in the three tags that follow.
  // 8 bits give 8, 8, 7 and 0.
  const int one = 1, side = kSide, zero = 0, high = bits - 1;
  QV_Set_Value(id, 0x00280002, Int, &one);
  QV_Set_Value(id, 0x00280004, String, "MONOCHROME2");
  QV_Set_Value(id, 0x00280010, Int, &side);
  QV_Set_Value(id, 0x00280011, Int, &side);
  const int allocated = bits > 8 ? 16 : 8;
  QV_Set_Value(id, 0x00280100, Int, &allocated);
  QV_Set_Value(id, 0x00280101, Int, &bits);
  QV_Set_Value(id, 0x00280102, Int, &high);
  QV_Set_Value(id, 0x00280103, Int, &zero);
  TagObj* node = nullptr;
  // The pixel data attribute is created empty: OW for two-byte samples, OB for one.
  QVI_FindOrCreateAttribute(QVI_FindMsgObj(id), 0x7FE00010, nullptr, &node);
  node->vr = bits > 8 ? OW : OB;
  return id;
}

// Seconds per frame of each bare case, by the name its Ours_* case shares.
std::map<std::string, double>& bareSeconds() {
  // Keys are the shared names such as "jpeg_c"; the map lives for the whole process.
  static std::map<std::string, double> seconds;
  return seconds;
}

double processCpuSeconds() {
  timespec now{};
  // Counts CPU time across every thread of the process.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `work` once per iteration; the process CPU time per frame (the
// machine may be shared, so wall time would measure the neighbours).
template <typename Work>
double secondsPerFrame(benchmark::State& state, std::size_t frameBytes, Work&& work) {
  const double start = processCpuSeconds();
  for (auto _ : state) work();
  const double seconds = processCpuSeconds() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
  // The max avoids dividing by zero when no iteration ran.
  return seconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

template <typename Work>
void measureBare(benchmark::State& state, const char* name, std::size_t frameBytes, Work&& work) {
  bareSeconds()[name] = secondsPerFrame(state, frameBytes, work);
}

template <typename Work>
void measureOurs(benchmark::State& state, const char* name, std::size_t frameBytes, Work&& work) {
  const double ours = secondsPerFrame(state, frameBytes, work);
  const auto bare = bareSeconds().find(name);
  // vs_bare is set only when the bare case of the same name ran earlier in this process with a
  // positive time. For example, 2.4 ms over 2.0 ms gives 1.2.
  if (bare != bareSeconds().end() && bare->second > 0)
    state.counters["vs_bare"] = ours / bare->second;
}

std::vector<uint8_t> runOurs(CompressionCallback codec, int id, std::vector<uint8_t>& in) {
  void* context = nullptr;
  uint32_t length = 0;
  void* output = nullptr;
  std::vector<uint8_t> out;
  // The codec returns 1 on success. The output is copied before the final call (last argument 1),
  // which runs whenever a context was set, success or not. An empty result is reported on stderr.
  if (codec(id, &context, static_cast<uint32_t>(in.size()), in.data(), &length, &output, 1, 1, 0) ==
          1 &&
      length > 0) {
    out.assign(static_cast<uint8_t*>(output), static_cast<uint8_t*>(output) + length);
  }
  if (context != nullptr) codec(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1);
  if (out.empty()) std::fprintf(stderr, "codec call failed\n");
  return out;
}

std::vector<uint8_t> bareJpegEncode(const std::vector<uint8_t>& frame) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the buffer, which is copied into a vector and released with free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = c.image_height = kSide;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // Quality 88 is the same quality the 12-bit extended case uses.
  jpeg_set_quality(&c, 88, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(frame.data()) + std::size_t{c.next_scanline} * kSide;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

std::vector<uint8_t> bareJpegDecode(std::vector<uint8_t>& encoded) {
  jpeg_decompress_struct d;
  jpeg_error_mgr errors;
  d.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, encoded.data(), encoded.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<uint8_t> out(std::size_t{d.output_width} * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + std::size_t{d.output_scanline} * d.output_width;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// 12 bits, at the dispatcher's quality for the default factors.
std::vector<uint8_t> bareJpegExtendedEncode(const std::vector<uint8_t>& frame) {
  return bench_ijg12::encode(frame, kSide, false, 88);
}
std::vector<uint8_t> bareJpegLosslessEncode(const std::vector<uint8_t>& frame) {
  return bench_ijg12::encode(frame, kSide, true, 0);
}
std::vector<uint8_t> bareJpeg12Decode(std::vector<uint8_t>& encoded) {
  return bench_ijg12::decode(encoded, kSide);
}

charls_frame_info jlsFrame() {
  return charls_frame_info{kSide, kSide, 12, 1};
}

std::vector<uint8_t> bareJpegLsEncodeNear(const std::vector<uint8_t>& frame, int near) {
  charls::jpegls_encoder encoder;
  encoder.frame_info(jlsFrame());
  encoder.near_lossless(near);
  // The estimate is an upper bound on the output size; the vector is then cut to the byte count
  // encode returns.
  std::vector<uint8_t> out(encoder.estimated_destination_size());
  encoder.destination(out);
  out.resize(encoder.encode(frame));
  return out;
}
std::vector<uint8_t> bareJpegLsEncode(const std::vector<uint8_t>& frame) {
  return bareJpegLsEncodeNear(frame, 0);
}
// NEAR 10: the dispatcher's near-lossless value.
std::vector<uint8_t> bareJpegLsNearEncode(const std::vector<uint8_t>& frame) {
  return bareJpegLsEncodeNear(frame, 10);
}

// OpenJPEG over memory: a codestream read from a vector and written to one.
struct OpjMemory {
  std::vector<uint8_t>* bytes;
  // The read and write position, shared by every callback; skips and seeks move it.
  std::size_t pos;
};

OPJ_SIZE_T opjRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // Returning (OPJ_SIZE_T)-1 tells OpenJPEG the stream has ended.
  if (m->pos >= m->bytes->size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, m->bytes->size() - m->pos);
  std::memcpy(buffer, m->bytes->data() + m->pos, n);
  m->pos += n;
  return n;
}
OPJ_SIZE_T opjWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // Writes grow the vector as needed, including after a seek past the end.
  if (m->pos + count > m->bytes->size()) m->bytes->resize(m->pos + count);
  std::memcpy(m->bytes->data() + m->pos, buffer, count);
  m->pos += count;
  return count;
}
OPJ_OFF_T opjSkip(OPJ_OFF_T count, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  m->pos += static_cast<std::size_t>(count);
  // Moving past the end extends the vector with zeros, so later writes land at `pos`.
  if (m->pos > m->bytes->size()) m->bytes->resize(m->pos);
  return count;
}
OPJ_BOOL opjSeek(OPJ_OFF_T at, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  m->pos = static_cast<std::size_t>(at);
  if (m->pos > m->bytes->size()) m->bytes->resize(m->pos);
  return OPJ_TRUE;
}

opj_stream_t* opjStream(OpjMemory& memory, bool input) {
  opj_stream_t* stream = opj_stream_default_create(input ? OPJ_TRUE : OPJ_FALSE);
  // No free function is given, because the OpjMemory belongs to the caller and must outlive the
  // stream.
  opj_stream_set_user_data(stream, &memory, nullptr);
  if (input) {
    opj_stream_set_user_data_length(stream, memory.bytes->size());
    opj_stream_set_read_function(stream, opjRead);
  } else {
    opj_stream_set_write_function(stream, opjWrite);
  }
  opj_stream_set_skip_function(stream, opjSkip);
  opj_stream_set_seek_function(stream, opjSeek);
  return stream;
}

// 12-bit grey, reversible 5/3: what a lossless JPEG 2000 frame asks of the
// bare library.
std::vector<uint8_t> bareJ2kEncodeAt(const std::vector<uint8_t>& frame, float ratio) {
  opj_image_cmptparm_t component{};
  component.dx = component.dy = 1;
  component.w = component.h = kSide;
  component.prec = 12;
  opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
  image->x1 = image->y1 = kSide;
  for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i) {
    image->comps[0].data[i] = frame[i * 2] | frame[i * 2 + 1] << 8;
  }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  // A rate of 0 asks OpenJPEG for lossless coding with the reversible 5/3 wavelet. A positive
  // ratio uses the irreversible 9/7 wavelet at that compression ratio, in one layer.
  parameters.tcp_rates[0] = ratio;
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = ratio > 0 ? 1 : 0;
  // Produces a raw codestream, without a JP2 wrapper.
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, image);
  std::vector<uint8_t> out;
  OpjMemory memory{&out, 0};
  opj_stream_t* stream = opjStream(memory, false);
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  // Any failed step yields an empty vector.
  if (!ok) out.clear();
  return out;
}

std::vector<uint8_t> bareJ2kEncode(const std::vector<uint8_t>& frame) {
  return bareJ2kEncodeAt(frame, 0);
}
// 9/7 at ratio 10: the JPEG 2000 library's 125 without a Modality.
std::vector<uint8_t> bareJ2kLossyEncode(const std::vector<uint8_t>& frame) {
  return bareJ2kEncodeAt(frame, 10);
}

std::vector<uint8_t> bareJ2kDecode(std::vector<uint8_t>& encoded) {
  OpjMemory memory{&encoded, 0};
  opj_stream_t* stream = opjStream(memory, true);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_setup_decoder(codec, &parameters);
  opj_image_t* image = nullptr;
  std::vector<uint8_t> out;
  if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
      opj_end_decompress(codec, stream)) {
    // The output size is the fixed frame size, and samples are written back as little-endian
    // pairs.
    out.resize(std::size_t{kSide} * kSide * 2);
    const OPJ_INT32* samples = image->comps[0].data;
    for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i) {
      out[i * 2] = static_cast<uint8_t>(samples[i]);
      out[i * 2 + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
  }
  opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return out;
}

std::vector<uint8_t> bareJpegLsDecode(std::vector<uint8_t>& encoded) {
  std::vector<uint8_t> out;
  // CharLS sizes `out` to the decoded frame.
  charls::jpegls_decoder::decode(encoded, out);
  return out;
}

using Encoder = std::vector<uint8_t> (*)(const std::vector<uint8_t>&);
using Decoder = std::vector<uint8_t> (*)(std::vector<uint8_t>&);

// One syntax's frame: 8-bit samples in one byte, 12-bit ones in two.
int frameBytesPerSample(int bits) {
  return bits > 8 ? 2 : 1;
}

void Bare_Compress(benchmark::State& state, Encoder encode, int bits, const char* name) {
  const std::vector<uint8_t> frame = smoothFrame(frameBytesPerSample(bits));
  // DoNotOptimize keeps each result alive so the encode is not optimised away.
  measureBare(state, name, frame.size(), [&] { benchmark::DoNotOptimize(encode(frame)); });
}
void Ours_Compress(benchmark::State& state, int syntax, int bits, const char* name) {
  const int id = openImage(syntax, bits);
  std::vector<uint8_t> frame = smoothFrame(frameBytesPerSample(bits));
  measureOurs(state, name, frame.size(),
              [&] { benchmark::DoNotOptimize(runOurs(QV_Standard_Compressor, id, frame)); });
}
void Bare_Decompress(benchmark::State& state, Encoder encode, Decoder decode, int bits,
                     const char* name) {
  const std::vector<uint8_t> frame = smoothFrame(frameBytesPerSample(bits));
  // Encoding is done once, outside the timed loop; only decoding is measured.
  std::vector<uint8_t> encoded = encode(frame);
  measureBare(state, name, frame.size(), [&] { benchmark::DoNotOptimize(decode(encoded)); });
}
void Ours_Decompress(benchmark::State& state, int syntax, int bits, const char* name) {
  const int id = openImage(syntax, bits);
  std::vector<uint8_t> frame = smoothFrame(frameBytesPerSample(bits));
  // Decompression times our own compressor's output, encoded once and untimed.
  std::vector<uint8_t> encoded = runOurs(QV_Standard_Compressor, id, frame);
  measureOurs(state, name, frame.size(),
              [&] { benchmark::DoNotOptimize(runOurs(QV_Standard_Decompressor, id, encoded)); });
}

// Decompression of the very bytes the bare case decoded (where the encoders'
// settings differ, and so the decoding work), the output left where the
// codec put it: the bare case's one allocation against ours.
void decompressBareBytes(benchmark::State& state, Encoder encode, int syntax, int bits,
                         const char* name) {
  const int id = openImage(syntax, bits);
  const std::vector<uint8_t> frame = smoothFrame(frameBytesPerSample(bits));
  // These are the same bytes the bare case decodes, so any difference in encoder settings does not
  // change the work being timed.
  std::vector<uint8_t> encoded = encode(frame);
  measureOurs(state, name, frame.size(), [&] {
    void* context = nullptr;
    uint32_t length = 0;
    void* output = nullptr;
    if (QV_Standard_Decompressor(id, &context, static_cast<uint32_t>(encoded.size()),
                                 encoded.data(), &length, &output, 1, 1, 0) != 1 ||
        length != frame.size()) {
      state.SkipWithError("decompression failed");
    }
    benchmark::DoNotOptimize(output);
    // The release call runs in every iteration, so its cost is part of the time.
    QV_Standard_Decompressor(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1);
  });
}

// 125 coded irreversibly by the dispatcher (COMPRESSION_WHEN_J2K_USE_LOSSY).
class DispatcherJ2kLossy {
 public:
  DispatcherJ2kLossy() {
    qv::bench::startLibrary();
    QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, 1);
  }
  // Sets the value back to 0 so cases after this one run with the default.
  ~DispatcherJ2kLossy() { QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, 0); }
};
void Ours_CompressJ2kLossy(benchmark::State& state, int bits, const char* name) {
  // Lives over the whole measured run.
  DispatcherJ2kLossy lossy;
  Ours_Compress(state, JPEG_2000, bits, name);
}
void Ours_DecompressBareBytes(benchmark::State& state, Encoder encode, int syntax, int bits,
                              const char* name) {
  decompressBareBytes(state, encode, syntax, bits, name);
}

// The same through the JPEG 2000 library back end.
class AstraBackEnd {
 public:
  AstraBackEnd() {
    qv::bench::startLibrary();
    // The static loads the library once, however many cases use it.
    static const int loaded = QVI_LoadLibrary(kJpeg2000Library);
    (void)loaded;
    QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, "ASTRA");
  }
  // Sets "PICTURA" back so later cases go through the dispatcher's own codecs.
  ~AstraBackEnd() { QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, "PICTURA"); }
};
void Astra_Compress(benchmark::State& state, int syntax, int bits, const char* name) {
  AstraBackEnd astra;
  Ours_Compress(state, syntax, bits, name);
}
void Astra_Decompress(benchmark::State& state, Encoder encode, int syntax, int bits,
                      const char* name) {
  AstraBackEnd astra;
  decompressBareBytes(state, encode, syntax, bits, name);
}

// Each bare case first: its Ours_* and Astra_* cases divide by its time.
// One syntax through the dispatcher: compression, then decompression.
#define QV_DISPATCHER_CASES(name, encode, decode, syntax, bits, key)                             \
  BENCHMARK_CAPTURE(Bare_Compress, name, encode, bits, key "_c")->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(Ours_Compress, name, syntax, bits, key "_c")->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(Bare_Decompress, name, encode, decode, bits, key "_d")                       \
      ->Unit(benchmark::kMicrosecond);                                                           \
  BENCHMARK_CAPTURE(Ours_Decompress, name, syntax, bits, key "_d")->Unit(benchmark::kMicrosecond)

// Cases run in registration order, so each Bare_* case stores its time under its "_c" or "_d" key
// before the Ours_* and Astra_* cases of that key read it.
QV_DISPATCHER_CASES(JpegBaseline, bareJpegEncode, bareJpegDecode, JPEG_BASELINE, 8, "jpeg");
BENCHMARK_CAPTURE(Astra_Compress, JpegBaseline, JPEG_BASELINE, 8, "jpeg_c")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Astra_Decompress, JpegBaseline, bareJpegEncode, JPEG_BASELINE, 8, "jpeg_d")
    ->Unit(benchmark::kMicrosecond);
// The extended and lossless 12-bit cases share bareJpeg12Decode, since one IJG build decodes both.
QV_DISPATCHER_CASES(JpegExtended, bareJpegExtendedEncode, bareJpeg12Decode, JPEG_EXTENDED_2_4, 12,
                    "jpeg12");
QV_DISPATCHER_CASES(JpegLossless, bareJpegLosslessEncode, bareJpeg12Decode, JPEG_LOSSLESS_HIER_14,
                    12, "ljpeg");
QV_DISPATCHER_CASES(JpegLs, bareJpegLsEncode, bareJpegLsDecode, JPEG_LS_LOSSLESS, 12, "jls");
QV_DISPATCHER_CASES(JpegLsNear, bareJpegLsNearEncode, bareJpegLsDecode, JPEG_LS_LOSSY, 12,
                    "jls_near");
QV_DISPATCHER_CASES(J2kLossless, bareJ2kEncode, bareJ2kDecode, JPEG_2000_LOSSLESS_ONLY, 12, "j2k");
BENCHMARK_CAPTURE(Astra_Compress, J2kLossless, JPEG_2000_LOSSLESS_ONLY, 12, "j2k_c")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Astra_Decompress, J2kLossless, bareJ2kEncode, JPEG_2000_LOSSLESS_ONLY, 12,
                  "j2k_d")
    ->Unit(benchmark::kMicrosecond);
// Lossy JPEG 2000 is registered case by case: compression needs the lossy configuration, and
// decompression times the bare library's bytes.
BENCHMARK_CAPTURE(Bare_Compress, J2kLossy, bareJ2kLossyEncode, 12, "j2k_lossy_c")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours_CompressJ2kLossy, J2kLossy, 12, "j2k_lossy_c")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Astra_Compress, J2kLossy, JPEG_2000, 12, "j2k_lossy_c")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Bare_Decompress, J2kLossy, bareJ2kLossyEncode, bareJ2kDecode, 12, "j2k_lossy_d")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours_DecompressBareBytes, J2kLossy, bareJ2kLossyEncode, JPEG_2000, 12,
                  "j2k_lossy_d")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Astra_Decompress, J2kLossy, bareJ2kLossyEncode, JPEG_2000, 12, "j2k_lossy_d")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
