// libFuzzer target: compressed images and native Part 10 files fed to the
// JPEG 2000 library (libasj2k.so) through its decoding calls, as the
// library's adapter makes them: input, image information, raw output in the
// layout asked, decoder status.  No call may read or write outside what it
// was given or crash.
//
// Input: byte 0 the input form (bits 0-1: JPEG, JPEG 2000, found from the
// bytes, native Part 10 file; bit 2: planar output; bit 3: two bytes per
// sample asked), then the data.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "compression/asj2k_api.h"

namespace {

struct Library {
  as_j2k_create_fn create;
  as_j2k_destroy_fn destroy;
  as_j2k_free_fn free;
  as_j2k_set_input_image_fn setInputImage;
  as_j2k_set_input_image_type_fn setInputImageType;
  as_j2k_set_input_image_file_type_fn setInputImageFileType;
  as_j2k_get_input_image_info_fn getInputImageInfo;
  as_j2k_set_internal_option_fn setInternalOption;
  as_j2k_set_output_type_fn setOutputType;
  as_j2k_get_output_image_raw_ex_fn getOutputImageRawEx;
  as_j2k_get_input_j2k_decoder_status_fn getDecoderStatus;
};

template <typename T>
T bind(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<T>(symbol);
}

Library loadLibrary() {
  void* handle = dlopen("libasj2k.so", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::abort();
  return Library{
      bind<as_j2k_create_fn>(handle, "as_j2k_create"),
      bind<as_j2k_destroy_fn>(handle, "as_j2k_destroy"),
      bind<as_j2k_free_fn>(handle, "as_j2k_free"),
      bind<as_j2k_set_input_image_fn>(handle, "as_j2k_set_input_image"),
      bind<as_j2k_set_input_image_type_fn>(handle, "as_j2k_set_input_image_type"),
      bind<as_j2k_set_input_image_file_type_fn>(handle, "as_j2k_set_input_image_file_type"),
      bind<as_j2k_get_input_image_info_fn>(handle, "as_j2k_get_input_image_info"),
      bind<as_j2k_set_internal_option_fn>(handle, "as_j2k_set_internal_option"),
      bind<as_j2k_set_output_type_fn>(handle, "as_j2k_set_output_type"),
      bind<as_j2k_get_output_image_raw_ex_fn>(handle, "as_j2k_get_output_image_raw_ex"),
      bind<as_j2k_get_input_j2k_decoder_status_fn>(handle, "as_j2k_get_input_j2k_decoder_status"),
  };
}

// The data as a file the library can open by name.
int setFileInput(const Library& library, void* handle, const uint8_t* data, size_t size) {
  const int fd = memfd_create("asj2k-fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  int status = -1;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    status = library.setInputImageFileType(handle, path, qv::asj2k::kTypeDicomFile);
  }
  close(fd);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Library library = loadLibrary();
  if (size < 1 || size > (1u << 20)) return 0;
  const int form = data[0] & 3;
  const bool planar = (data[0] & 4) != 0;
  const bool wide = (data[0] & 8) != 0;
  ++data;
  --size;
  void* handle = nullptr;
  if (library.create(&handle) != 0) std::abort();
  int status = 0;
  switch (form) {
    case 0:
      status = library.setInputImageType(handle, qv::asj2k::kTypeJpeg, data,
                                         static_cast<uint32_t>(size));
      break;
    case 1:
      status =
          library.setInputImageType(handle, qv::asj2k::kTypeJ2k, data, static_cast<uint32_t>(size));
      break;
    case 2:
      status = library.setInputImage(handle, data, static_cast<uint32_t>(size));
      break;
    default:
      status = setFileInput(library, handle, data, size);
      break;
  }
  int columns = 0, rows = 0, bits = 0, channels = 0;
  if (status == 0) status = library.getInputImageInfo(handle, &columns, &rows, &bits, &channels);
  // The adapter decodes only images of the size its attributes give; keep
  // the fuzzer to images that size could be.
  if (status == 0 && form != 3 &&
      static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * channels <= (1u << 22)) {
    library.setInternalOption(handle, qv::asj2k::kOptionJ2kDecoding, 4);
    library.setInternalOption(handle, qv::asj2k::kOptionWideSamples, 1);
    library.setOutputType(handle, qv::asj2k::kTypeRaw);
    void* output = nullptr;
    uint32_t length = 0;
    if (library.getOutputImageRawEx(handle, &output, &length, &rows, &columns, &channels, &bits,
                                    channels * (wide ? 16 : 8), planar ? 0 : 1) == 0) {
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < length; i += 97) sink = sink + static_cast<uint8_t*>(output)[i];
      if (length > 0) sink = sink + static_cast<uint8_t*>(output)[length - 1];
      library.free(handle, output);
    }
    int decoder = 0;
    library.getDecoderStatus(handle, &decoder);
  }
  library.destroy(handle);
  return 0;
}
