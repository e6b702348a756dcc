// The codec dispatcher through QV_Standard_Compressor / _Decompressor
// against the bare codec libraries on the same frames: libjpeg-turbo for
// 8-bit baseline JPEG, CharLS for JPEG-LS.  Compare each Ours/Bare pair
// (the ratio is the adapter's and dispatcher's cost).
#include <benchmark/benchmark.h>
#include <charls/charls.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/runtime_libraries.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "support/bench_library.h"

namespace {

constexpr int kSide = 512;

std::vector<uint8_t> smoothFrame(int bytes) {
  std::vector<uint8_t> out(std::size_t{kSide} * kSide * bytes);
  const int top = bytes == 1 ? 255 : 4095;
  std::size_t at = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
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
  static const int loaded = QVI_LoadLibrary(kCodecDispatcherLibrary);
  (void)loaded;
  int id = -1;
  QV_Open_Empty_Message(&id);
  QVI_FindMsgObj(id)->transferSyntax = syntax;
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
  QVI_FindOrCreateAttribute(QVI_FindMsgObj(id), 0x7FE00010, nullptr, &node);
  node->vr = bits > 8 ? OW : OB;
  return id;
}

std::vector<uint8_t> runOurs(CompressionCallback codec, int id, std::vector<uint8_t>& in) {
  void* context = nullptr;
  uint32_t length = 0;
  void* output = nullptr;
  std::vector<uint8_t> out;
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
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = c.image_height = kSide;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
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

std::vector<uint8_t> bareJpegDecode(const std::vector<uint8_t>& encoded) {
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

void Ours_JpegBaseline_Compress(benchmark::State& state) {
  const int id = openImage(JPEG_BASELINE, 8);
  std::vector<uint8_t> frame = smoothFrame(1);
  for (auto _ : state) benchmark::DoNotOptimize(runOurs(QV_Standard_Compressor, id, frame));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Bare_JpegBaseline_Compress(benchmark::State& state) {
  const std::vector<uint8_t> frame = smoothFrame(1);
  for (auto _ : state) benchmark::DoNotOptimize(bareJpegEncode(frame));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Ours_JpegBaseline_Decompress(benchmark::State& state) {
  const int id = openImage(JPEG_BASELINE, 8);
  std::vector<uint8_t> frame = smoothFrame(1);
  std::vector<uint8_t> encoded = runOurs(QV_Standard_Compressor, id, frame);
  for (auto _ : state) benchmark::DoNotOptimize(runOurs(QV_Standard_Decompressor, id, encoded));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Bare_JpegBaseline_Decompress(benchmark::State& state) {
  const std::vector<uint8_t> encoded = bareJpegEncode(smoothFrame(1));
  for (auto _ : state) benchmark::DoNotOptimize(bareJpegDecode(encoded));
  state.SetBytesProcessed(state.iterations() * std::size_t{kSide} * kSide);
}

charls_frame_info jlsFrame() {
  return charls_frame_info{kSide, kSide, 12, 1};
}

void Ours_JpegLs_Compress(benchmark::State& state) {
  const int id = openImage(JPEG_LS_LOSSLESS, 12);
  std::vector<uint8_t> frame = smoothFrame(2);
  for (auto _ : state) benchmark::DoNotOptimize(runOurs(QV_Standard_Compressor, id, frame));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Bare_JpegLs_Compress(benchmark::State& state) {
  const std::vector<uint8_t> frame = smoothFrame(2);
  for (auto _ : state) {
    charls::jpegls_encoder encoder;
    encoder.frame_info(jlsFrame());
    std::vector<uint8_t> out(encoder.estimated_destination_size());
    encoder.destination(out);
    out.resize(encoder.encode(frame));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Ours_JpegLs_Decompress(benchmark::State& state) {
  const int id = openImage(JPEG_LS_LOSSLESS, 12);
  std::vector<uint8_t> frame = smoothFrame(2);
  std::vector<uint8_t> encoded = runOurs(QV_Standard_Compressor, id, frame);
  for (auto _ : state) benchmark::DoNotOptimize(runOurs(QV_Standard_Decompressor, id, encoded));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
void Bare_JpegLs_Decompress(benchmark::State& state) {
  const std::vector<uint8_t> frame = smoothFrame(2);
  charls::jpegls_encoder encoder;
  encoder.frame_info(jlsFrame());
  std::vector<uint8_t> encoded(encoder.estimated_destination_size());
  encoder.destination(encoded);
  encoded.resize(encoder.encode(frame));
  for (auto _ : state) {
    std::vector<uint8_t> out;
    charls::jpegls_decoder::decode(encoded, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * frame.size());
}

BENCHMARK(Ours_JpegBaseline_Compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare_JpegBaseline_Compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_JpegBaseline_Decompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare_JpegBaseline_Decompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_JpegLs_Compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare_JpegLs_Compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_JpegLs_Decompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare_JpegLs_Decompress)->Unit(benchmark::kMicrosecond);

}  // namespace
