// The bare IJG 12-bit build: memory source and destination of our own (the
// build has no jpeg_mem_*), the library's default error handling.
#include "bare_ijg12.h"

#include <cstdio>

extern "C" {
#include "jpeglib.h"
}

namespace bench_ijg12 {
namespace {

// `pub` comes first so that the jpeg_destination_mgr pointer the library keeps in c->dest can be
// cast back to the whole Destination.
struct Destination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};

void destinationInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  // Compression starts with a 64 KiB buffer held in the caller's vector.
  d->out->resize(1 << 16);
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

// The library calls this only when the buffer is full, so its whole size is in use. 65536 bytes
// grow to 131072, and writing resumes at byte 65536. Returning TRUE tells the library space was
// made.
boolean destinationGrow(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  const std::size_t used = d->out->size();
  d->out->resize(used * 2);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void destinationTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  // Drops the unused tail, leaving the vector holding exactly the encoded bytes.
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// The whole input is supplied at once. When the library asks for more, it gets an end-of-image
// marker, so a truncated stream ends instead of waiting.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void sourceInit(j_decompress_ptr) {}
boolean sourceFill(j_decompress_ptr d) {
  d->src->next_input_byte = kEndOfImage;
  d->src->bytes_in_buffer = 2;
  return TRUE;
}
void sourceSkip(j_decompress_ptr d, long count) {
  const auto n = static_cast<std::size_t>(count);
  // A skip beyond the remaining bytes leaves only the end-of-image marker to read.
  if (n > d->src->bytes_in_buffer) {
    sourceFill(d);
    return;
  }
  d->src->next_input_byte += n;
  d->src->bytes_in_buffer -= n;
}
void sourceTerm(j_decompress_ptr) {}

}  // namespace

std::vector<uint8_t> encode(const std::vector<uint8_t>& frame, int side, bool lossless,
                            int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  std::vector<uint8_t> out;
  Destination dest{{}, &out};
  dest.pub.init_destination = destinationInit;
  dest.pub.empty_output_buffer = destinationGrow;
  dest.pub.term_destination = destinationTerm;
  c.dest = &dest.pub;
  c.image_width = c.image_height = static_cast<JDIMENSION>(side);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // This is set after jpeg_set_defaults, which would otherwise reset it.
  c.data_precision = 12;
  if (lossless) {
    // Uses predictor 1 with no point transform.
    jpeg_simple_lossless(&c, 1, 0);
  } else {
    jpeg_set_quality(&c, quality, TRUE);
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(side));
  JSAMPROW rowPointer = row.data();
  while (c.next_scanline < c.image_height) {
    const uint8_t* in = frame.data() + std::size_t{c.next_scanline} * side * 2;
    // Two little-endian bytes form one sample: 0x34 0x0A gives 0x0A34.
    for (int x = 0; x < side; ++x) row[x] = static_cast<JSAMPLE>(in[x * 2] | in[x * 2 + 1] << 8);
    jpeg_write_scanlines(&c, &rowPointer, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& encoded, int side) {
  jpeg_decompress_struct d;
  jpeg_error_mgr errors;
  d.err = jpeg_std_error(&errors);
  // The default error handler ends the process on a bad stream.
  jpeg_create_decompress(&d);
  jpeg_source_mgr source{};
  source.init_source = sourceInit;
  source.fill_input_buffer = sourceFill;
  source.skip_input_data = sourceSkip;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = sourceTerm;
  source.next_input_byte = encoded.data();
  source.bytes_in_buffer = encoded.size();
  d.src = &source;
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The size comes from the header; `side` is not used.
  std::vector<uint8_t> out(std::size_t{d.output_width} * d.output_height * 2);
  std::vector<JSAMPLE> row(d.output_width);
  JSAMPROW rowPointer = row.data();
  while (d.output_scanline < d.output_height) {
    uint8_t* o = out.data() + std::size_t{d.output_scanline} * d.output_width * 2;
    jpeg_read_scanlines(&d, &rowPointer, 1);
    for (std::size_t x = 0; x < d.output_width; ++x) {
      o[x * 2] = static_cast<uint8_t>(row[x]);
      // Each sample goes back out as two little-endian bytes, the layout that encode reads.
      o[x * 2 + 1] = static_cast<uint8_t>(row[x] >> 8);
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  (void)side;
  return out;
}

}  // namespace bench_ijg12
