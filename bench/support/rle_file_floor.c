/* What the machine allows an RLE file to native file conversion, without
 * the library: reads the file whole, finds the fragments of its pixel data
 * (7FE0,0010) of undefined length, decodes each frame of 16-bit grey
 * samples (two segments) into one buffer of every frame, and writes the
 * bytes before the pixel data, a native pixel data header and the frames.
 * Both buffers are mappings of huge pages where the system has them, as
 * the library's large values are.  No checks beyond what keeps it inside
 * its buffers: the floor for BM_RleFileToFileVsDcmdrle on the same machine
 * at the same moment.
 *
 *   rle_file_floor input.dcm output.dcm frame_bytes
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* `bytes` of anonymous memory on 2 MiB boundaries, huge pages asked for. */
static unsigned char* mapped(size_t bytes) {
  const size_t huge = (size_t)2 << 20;
  unsigned char* area =
      mmap(NULL, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return NULL;
  unsigned char* aligned = (unsigned char*)(((uintptr_t)area + huge - 1) & ~(uintptr_t)(huge - 1));
#ifdef MADV_HUGEPAGE
  madvise(aligned, bytes, MADV_HUGEPAGE);
#endif
  return aligned;
}

static uint32_t word(const unsigned char* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* One segment into every second byte of the frame from `start`. */
static void decodeSegment(const unsigned char* in, const unsigned char* end, unsigned char* out,
                          size_t plane) {
  size_t done = 0;
  while (in + 1 < end && done < plane) {
    const unsigned head = *in++;
    if (head < 128) {
      size_t count = head + 1u;
      if (count > plane - done || in + count > end) return;
      for (size_t j = 0; j < count; ++j) out[2 * (done + j)] = in[j];
      in += count;
      done += count;
    } else if (head > 128) {
      size_t count = 257u - head;
      if (count > plane - done) return;
      for (size_t j = 0; j < count; ++j) out[2 * (done + j)] = *in;
      ++in;
      done += count;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const size_t frameBytes = (size_t)strtoull(argv[3], NULL, 10);
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  unsigned char* bytes = mapped((size_t)size);
  if (bytes == NULL || fread(bytes, 1, (size_t)size, file) != (size_t)size) return 1;
  fclose(file);
  static const unsigned char kPixels[] = {0xE0, 0x7F, 0x10, 0x00, 'O',  'B',
                                          0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  size_t at = 0;
  while (at + sizeof(kPixels) <= (size_t)size && memcmp(bytes + at, kPixels, sizeof(kPixels)) != 0)
    ++at;
  const size_t head = at;
  at += sizeof(kPixels);
  /* The fragments after the offset table are the frames. */
  size_t frames = 0;
  for (size_t item = at; item + 8 <= (size_t)size && word(bytes + item) == 0xE000FFFEu;
       item += 8 + (size_t)word(bytes + item + 4)) {
    ++frames;
  }
  if (frames < 2) return 1;
  frames -= 1;
  unsigned char* native = mapped(frames * frameBytes);
  if (native == NULL) return 1;
  at += 8 + (size_t)word(bytes + at + 4);
  for (size_t f = 0; f < frames; ++f) {
    const uint32_t length = word(bytes + at + 4);
    const unsigned char* fragment = bytes + at + 8;
    at += 8 + (size_t)length;
    if (at > (size_t)size || length < 64) return 1;
    unsigned char* frame = native + f * frameBytes;
    const uint32_t high = word(fragment + 4), low = word(fragment + 8);
    if (high > length || low > length || high > low) return 1;
    decodeSegment(fragment + high, fragment + low, frame + 1, frameBytes / 2);
    decodeSegment(fragment + low, fragment + length, frame, frameBytes / 2);
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) return 1;
  unsigned char header[12] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
  const uint32_t total = (uint32_t)(frames * frameBytes);
  for (int b = 0; b < 4; ++b) header[8 + b] = (unsigned char)(total >> (8 * b));
  int ok = fwrite(bytes, 1, head, out) == head && fwrite(header, 1, 12, out) == 12 &&
           fwrite(native, 1, total, out) == total;
  ok = fclose(out) == 0 && ok;
  return ok ? 0 : 1;
}
